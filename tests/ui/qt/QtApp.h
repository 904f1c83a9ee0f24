#pragma once
// One QApplication for the window tests, on the offscreen platform unless
// another was asked for. It is made on first use and destroyed when the last
// test has run, before the program's exit handlers.

#include <QApplication>

namespace su::ui::qt::test {

QApplication& App();

}  // namespace su::ui::qt::test
