#pragma once

namespace zlt::app {

// The updater's exit code: what a caller (the application, a script, a scheduled task) learns
// of the run. 0 whenever there was nothing wrong; each kind of failure has a code of its own.
// The README lists them; a caller that ignores them sees nothing change.
enum class TExitCode : int {
    ecDone = 0,           // updated, already up to date, or no parameter given
    ecRollbackFailed = 1, // ROLLBACK: no version is kept, or it could not be put back
    ecSettings = 2,       // the settings file is missing, unreadable or wrong: nothing was stopped
    ecNetwork = 3,        // the server could not be reached, or the download broke off
    ecRefused = 4,        // the release was refused: signature, hash, manifest or release facts
    ecNotInstalled = 5,   // the installation was undone, found no room, or could not begin
    ecRolledBack = 6,     // the new version failed its trial; the previous one is back
    ecStopFailed = 7,     // a running copy of the application could not be stopped
    ecNotNow = 8,         // another updater runs in the folder, or this one can't write it
    ecEnded = 9,          // the system ended the session before the installation: nothing installed
};

inline int ExitCodeValue(TExitCode ACode) { return static_cast<int>(ACode); }

} // namespace zlt::app
