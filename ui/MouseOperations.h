#pragma once
// The nested busy cursor.

#include <cstdint>

namespace su::ui {

void BeginBusy();
void EndBusy();
void ResetBusy();
int16_t BusyCount();

// Busy for the lifetime of the guard.
class BusyGuard {
  public:
    BusyGuard() { BeginBusy(); }
    ~BusyGuard() { EndBusy(); }
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;
};

}  // namespace su::ui
