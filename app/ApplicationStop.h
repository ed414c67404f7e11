#pragma once

#include <QString>

namespace zlt::app {

// Ends every running copy of AProgram (APPEXE in the updater's folder, whose name as the
// settings give it is AExeFile) before the update touches its files. Only copies of this
// folder's program are ours: a program of the same name elsewhere is left running, and said so
// once. Each pass ends the first copy found and pauses APauseMs, since a termination does not
// wait for the process to go; after AAttempts passes with a copy still listed (one that can't
// be ended, not ours) it records the failure and throws Exception with the message the user
// is shown. A copy is recorded as stopped only once it is seen gone; a process of the name whose
// program can't be read (another user's copy) is recorded once as a WARNING and left alone.
// Listing the processes fails through the guard "FindProcess". The pauses answer the system
// (KeepAnswering), and what the answerer throws (EEndRequested) ends the stop.
void StopApplication(const QString& AProgram, const QString& AExeFile, int AAttempts, unsigned APauseMs);

} // namespace zlt::app
