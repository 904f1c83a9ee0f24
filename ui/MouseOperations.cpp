/*
 * Counts nested busy requests, so that an inner EndBusy leaves the cursor busy and the end of the
 * outermost one clears it.
 */
#include "ui/MouseOperations.h"

#include "ui/UserInterface.h"

namespace su::ui {

namespace {

int16_t busyCount = 0;

}  // namespace

void BeginBusy() {
    Ui().SetBusyCursor(true);
    ++busyCount;
}

void EndBusy() {
    --busyCount;
    if (busyCount < 0) busyCount = 0;
    if (busyCount == 0) Ui().SetBusyCursor(false);
}

void ResetBusy() {
    Ui().SetBusyCursor(false);
    busyCount = 0;
}

int16_t BusyCount() {
    return busyCount;
}

}  // namespace su::ui
