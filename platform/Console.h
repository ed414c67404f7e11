#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace zlt::platform {

// Asks for a secret on the console: writes APrompt to the standard error, then reads one line
// of the standard input (at most 1023 bytes, as minisign reads a password) without showing what
// is typed when the input is a terminal. Returns the line's bytes up to its first CR or LF;
// nullopt when the input ends before a line.
std::optional<QByteArray> ReadSecretLine(const QString& APrompt);

// From this call on, an interrupt no longer ends the process at once: SIGINT and SIGTERM on
// POSIX systems, Ctrl-C and Ctrl-Break on a Windows console. It is recorded instead, for the
// program to end its work cleanly at its next step (Interruption). A read of the console that
// waits (ReadSecretLine) ends with nothing when the interrupt comes. Call it once, early, from
// the main thread.
void CatchInterrupts();

// The interrupt recorded since CatchInterrupts, by its name ("SIGINT", "SIGTERM", "Ctrl-C",
// "Ctrl-Break"); empty when none came. Safe from any thread.
QString Interruption();

} // namespace zlt::platform
