// The nested busy cursor.

#include <gtest/gtest.h>

#include "ui/MouseOperations.h"
#include "ui/ScriptedUi.h"

namespace su::ui {
namespace {

TEST(MouseOperationsTest, NestingAndUnpairedEnds) {
    ScriptedUi user;
    // BusyCount() is not held by user but shared through free functions, so it is cleared first; a
    // section left open elsewhere would otherwise shift every number below.
    ResetBusy();
    BeginBusy();
    BeginBusy();
    EXPECT_EQ(BusyCount(), 2);
    EndBusy();
    EXPECT_TRUE(user.Busy) << "the outer section is still busy";
    EndBusy();
    EXPECT_FALSE(user.Busy);
    // Two begins have met two ends, so the count is already 0. These extra ends must leave it at
    // 0: at -2, the next BeginBusy would reach only -1.
    EndBusy();
    EndBusy();
    EXPECT_EQ(BusyCount(), 0);
    EXPECT_FALSE(user.Busy);
    BeginBusy();
    EXPECT_TRUE(user.Busy);
    EXPECT_EQ(BusyCount(), 1) << "extra ends must not be owed";
    EndBusy();
    EXPECT_FALSE(user.Busy);
}

TEST(MouseOperationsTest, ResetClearsAnyNesting) {
    ScriptedUi user;
    ResetBusy();
    {
        BusyGuard outer;
        BeginBusy();
        BeginBusy();
        ResetBusy();
        EXPECT_EQ(BusyCount(), 0);
        EXPECT_FALSE(user.Busy);
    }
    // outer was made before the reset and leaves its scope with nothing left to end, so its
    // destructor must not take the count below 0.
    EXPECT_EQ(BusyCount(), 0);
}

}  // namespace
}  // namespace su::ui
