#pragma once
// One QApplication for the window tests, on the offscreen platform unless
// another was asked for.

#include <QApplication>
#include <cstdlib>

namespace su::ui::qt::test {

inline QApplication& App() {
    static QApplication* app = [] {
        if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "ui_qt_tests";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *app;
}

}  // namespace su::ui::qt::test
