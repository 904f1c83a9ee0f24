/*
 * Turns SIGINT, SIGTERM and SIGHUP into flags that ordinary code polls. The handlers do no more
 * than write these flags, and the mode given to InstallStopHandlers decides whether SIGINT also
 * requests a stop. The earlier actions are saved for RestoreStopHandlers, which leaves the flags
 * as they are.
 */
#include "ui/Signals.h"

#include <csignal>

namespace su::ui {
namespace {

// Signal handlers can reach nothing but such flags.
volatile std::sig_atomic_t stopRequested = 0;
volatile std::sig_atomic_t interrupts = 0;
volatile std::sig_atomic_t interruptStops = 0;

extern "C" void OnStopSignal(int) {
    stopRequested = 1;
}

extern "C" void OnInterruptSignal(int) {
    interrupts = interrupts + 1;
    if (interruptStops != 0) stopRequested = 1;
}

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

struct Saved {
    bool installed = false;
    // previous[i] belongs to kSignals[i]; the install and restore loops both count on these three
    // places.
    struct sigaction previous[3]{};
};

Saved& SavedActions() {
    static Saved saved;
    return saved;
}

}  // namespace

void InstallStopHandlers(bool stopOnInterrupt) {
    // Set before the test below, so a repeated call still changes what Ctrl+C does.
    interruptStops = stopOnInterrupt ? 1 : 0;
    Saved& saved = SavedActions();
    // Installing twice would save our own handlers as the previous actions, and a restore would
    // then leave them in place.
    if (saved.installed) return;
    for (int i = 0; i < 3; ++i) {
        struct sigaction action {};
        action.sa_handler = kSignals[i] == SIGINT ? OnInterruptSignal : OnStopSignal;
        sigemptyset(&action.sa_mask);
        // Reads go on after a signal; the console polls the flags while it waits.
        action.sa_flags = SA_RESTART;
        sigaction(kSignals[i], &action, &saved.previous[i]);
    }
    saved.installed = true;
}

void RestoreStopHandlers() {
    Saved& saved = SavedActions();
    if (!saved.installed) return;
    for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &saved.previous[i], nullptr);
    saved.installed = false;
}

bool StopRequested() {
    return stopRequested != 0;
}

int InterruptCount() {
    return interrupts;
}

void ClearInterrupts() {
    interrupts = 0;
}

void SetInterruptCount(int count) {
    interrupts = count;
}

void ClearStopRequest() {
    stopRequested = 0;
    interrupts = 0;
}

}  // namespace su::ui
