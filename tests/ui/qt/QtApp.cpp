/*
 * Creates the shared QApplication at the first call of App() and keeps it in a file-level pointer,
 * which a googletest environment registered during static initialisation clears after the last
 * test.
 */
#include "tests/ui/qt/QtApp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace su::ui::qt::test {

namespace {

std::unique_ptr<QApplication> application;

class QtEnvironment : public ::testing::Environment {
  public:
    void TearDown() override { application.reset(); }
};

// googletest takes ownership of the environment and deletes it, so nothing here may do so.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace

QApplication& App() {
    if (!application) {
        // QApplication keeps references to argc and argv for as long as it lives, so they must be
        // static.
        static int argc = 1;
        static char name[] = "ui_qt_tests";
        static char* argv[] = {name, nullptr};
        // Has to come before the constructor, which reads the variable. A platform that is already
        // set is kept.
        if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
        application = std::make_unique<QApplication>(argc, argv);
    }
    return *application;
}

}  // namespace su::ui::qt::test
