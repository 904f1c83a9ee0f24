#pragma once
// The signals that ask the run to stop, while the progress window is open.
// SIGTERM and SIGHUP are the Cancel button answered with Yes: the run stops
// at its next check and cleans up as after the user's abort. SIGINT (Ctrl+C)
// is the Cancel button; without anyone to answer the question it stops as
// SIGTERM does. The handlers only set flags; the interfaces read them.

namespace su::ui {

// Installs the handlers (once; later calls do nothing until restored).
// interruptStops: SIGINT stops without a question (nobody could answer it).
void InstallStopHandlers(bool interruptStops);
// Puts back the actions that were there before.
void RestoreStopHandlers();

// A SIGTERM or SIGHUP (or a SIGINT that stops) has come.
bool StopRequested();
// The number of SIGINTs since the last ClearInterrupts.
int InterruptCount();
void ClearInterrupts();
// Takes the count back (the Ctrl+Cs after it answered a message box).
void SetInterruptCount(int count);
// Forgets a stop request too (a new progress window).
void ClearStopRequest();

}  // namespace su::ui
