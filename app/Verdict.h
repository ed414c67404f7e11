#pragma once

#include "platform/Shell.h"

#include <QElapsedTimer>
#include <QString>

#include <functional>
#include <optional>

// The verdict on an installed version, the updater's side: the trial of a new version, the
// rollback to the kept one, the finishing of an installation that a kill interrupted, and the
// start of the application that each ends with. Each writes its own lines in the run's log.
// GUI thread.

namespace zlt::app {

// TRIAL= in [UPDATE]: how many seconds the new version is watched after an installation.
inline constexpr int DefaultTrialSeconds = 10;
// Nobody waits longer than this for a verdict, whatever the settings say.
inline constexpr int MaxTrialSeconds = 600;

// The seconds that a TRIAL value gives: a whole number from 0 (no trial) up to MaxTrialSeconds
// (larger ones are cut to it); empty, or anything else, gives DefaultTrialSeconds. AValid tells
// whether the value was empty or such a number.
int TrialSeconds(const QString& AValue, bool* AValid = nullptr);

// Starts AProgram (from the updater's folder) with AParameters through the shell and records
// the start, or that it failed. With ATrialSeconds it is started so that it can be watched
// (platform::ShellExecuteWatched), and a watched start for a trial of some seconds says so.
platform::TShellStart StartProgram(const QString& AProgram, const QString& AParameters,
                                   std::optional<int> ATrialSeconds = std::nullopt);

// The new version on trial. Once an installation is committed with its replaced files kept for
// a verdict, Begin starts the application watched; Finish, once the window has closed, waits
// for the rest of the trial and gives the verdict. The version fails when its process ends
// within the trial with a non-zero exit code, a signal or an exception: the previous files are
// put back through the installation's journal, the added ones removed, the application started
// again, and one ERROR line says so. It passes when it still runs at the end or ended with
// code 0: the replaced files go into Updates/previous/. A version that does not start at all (its
// program missing, empty, of another system, or no program) fails at once in the same way.
// Without a trial (ASeconds 0, or nothing that can be watched) the verdict is "passed" at once.
// Move-only.
class TTrial {
public:
    // Starts AProgram (from the updater's folder) with AParameters, recording the start.
    void Begin(const QString& AProgram, const QString& AParameters, int ASeconds);
    // Waits for the verdict of a trial that Begin left open and acts on it; nothing otherwise.
    // false when the version failed and the previous one was put back. The wait answers the
    // system (KeepAnswering); what the answerer throws ends it with no verdict given, left to
    // the next start.
    bool Finish();
    bool Open() const { return FOpen; }
    // The version failed at its start, and the previous one is back.
    bool RolledBack() const { return FRolledBack; }

private:
    std::optional<platform::TProgramEnd> WaitAnswering();
    void Pass(const QString& AHow);
    void Fail(const QString& AHow);

    platform::TWatchedProgram FProgram;
    QByteArray FJournal; // the installation's journal as the commit left it, for the verdict
    QString FProgramName;
    QString FParameters;
    QElapsedTimer FClock;
    int FSeconds = 0;
    bool FOpen = false;
    bool FRolledBack = false;
};

// An installation that a kill or a power cut interrupted is finished: undone, or only its
// clean-up finished when its commit was done. Nothing when none was. Before the stop
// (AApplicationStopped false), one whose recovery would move files that the running application
// may hold waits for the stop (install::RecoveryWaitsForStop), and the record says so.
void FinishInterruptedInstallation(bool AApplicationStopped);

// Puts the version kept in Updates/previous back (ROLLBACK), reporting its progress from 0 to
// 100 through AProgress, and records the outcome. true when the kept version is back; false
// when it was undone or could not begin: the folder is then as it was.
bool RestoreKeptVersion(const std::function<void(int APercent)>& AProgress);

} // namespace zlt::app
