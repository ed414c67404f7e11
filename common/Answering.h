#pragma once

#include "common/Errors.h"

#include <functional>

// A long step on the GUI thread (a transfer, a pause, an installation, a wait for a program)
// keeps the program's windows answering the system: it calls KeepAnswering at least every
// 100 ms, and the answerer that the window's side installs handles what has arrived meanwhile,
// the user's input held back. Without an answerer KeepAnswering does nothing. GUI thread.

namespace zlt {

using TAnswerer = std::function<void()>;

// Installs AAnswerer (empty: none) and returns the one it replaces.
TAnswerer SetAnswerer(TAnswerer AAnswerer);
bool HasAnswerer();

// Runs the answerer. What it throws reaches the caller: EEndRequested when the system asked
// the program to end and the step is to give way.
void KeepAnswering();

// Pauses the calling thread for AMilliseconds, answering meanwhile.
void PauseAnswering(unsigned AMilliseconds);

// The system asked the program to end (a log-off, a shutdown) and the step gave way.
class EEndRequested : public Exception {
public:
    using Exception::Exception;
};

} // namespace zlt
