#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>

// The end of the user's session (a log-off, a shutdown) as it reaches a program with a window,
// beside what the toolkit's session management already passes on.

namespace zlt::platform {

// Calls AOnEnd from the event loop of the calling thread (the GUI thread, with the toolkit's
// application object made) when the system asks the program to end by a way that the toolkit
// does not pass on: SIGTERM or SIGHUP on Linux, which is how the end of a session, a shutdown
// or a plain kill reach a program. Nothing on Windows, where a session's end reaches the windows
// (WM_QUERYENDSESSION) and the toolkit passes it on. A later call replaces AOnEnd. Throws when
// the system refuses.
void WatchEndRequests(std::function<void()> AOnEnd);

// Asks the system to hold the end of the session off while AReason is not empty, showing
// AReason to the user as the cause (Windows, for the native top-level window AWindow); an empty
// AReason lets the session end again. Nothing where the system shows no cause.
void HoldSessionEnd(quintptr AWindow, const QString& AReason);

} // namespace zlt::platform
