/*
 * Gives the verdict on a freshly installed version and logs how interrupted or reverted
 * installations were finished. StartProgram starts a program, through the watched start whenever a
 * trial length is passed. TTrial::Begin records the program, a copy of the installation journal
 * and a clock, then either keeps the watched process open or decides at once. Finish waits for the
 * process in short slices through WaitAnswering. Pass then finishes the installation keeping the
 * replaced files, while Fail finishes it by restoring them and starts the program again.
 * FinishInterruptedInstallation and RestoreKeptVersion log what the install layer's recovery and
 * put-back of the kept version did.
 */
#include "app/Verdict.h"

#include "app/RunLog.h"
#include "app/UpdateSettings.h"
#include "common/Answering.h"
#include "common/Errors.h"
#include "common/Text.h"
#include "install/JournalFormat.h"
#include "install/KeptVersion.h"
#include "install/Recovery.h"
#include "platform/System.h"

#include <QDir>

#include <algorithm>
#include <optional>
#include <utility>

namespace zlt::app {

namespace {

// The command line as logged, with no trailing blank when there are no parameters.
QString Command(const QString& AProgram, const QString& AParameters) {
    return AParameters.isEmpty() ? AProgram : AProgram + u' ' + AParameters;
}

// Records what a recovery or a verdict found wrong with the journal itself.
void RecordJournalState(const install::TRecovery& ARecovery) {
    // Each field of the recovery adds a log line only when it is set; an untouched journal logs
    // nothing.
    if (ARecovery.JournalPutBack)
        RunLog().Warning(QStringLiteral("The installation's journal was removed or changed while the new version "
                                        "ran; the one its commit wrote was put back"));
    for (const QByteArray& name : ARecovery.Lost)
        RunLog().Warning(QStringLiteral("Not restored: %1: its old file was neither aside nor kept (put back before "
                                        "an interruption, or removed by another program)")
                             .arg(Shown(name)));
    if (ARecovery.TornTail)
        RunLog().Info(QStringLiteral("The journal's last write never completed (a power cut or a kill); it was "
                                     "passed over"));
    if (ARecovery.Orphans > 0)
        RunLog().Info(QStringLiteral("Removed %1 temporary files that no journal record named").arg(ARecovery.Orphans));
    // A non-empty SetAside means the journal was moved aside; an empty Damage is then shown as
    // "records refused".
    if (!ARecovery.SetAside.isEmpty())
        RunLog().Warning(
            QStringLiteral("The journal could not be applied whole (%1); the folder was found wholly old "
                           "or wholly new, and the journal was moved to %2")
                .arg(OneLine(ARecovery.Damage.isEmpty() ? QStringLiteral("records refused") : ARecovery.Damage),
                     QDir::toNativeSeparators(ARecovery.SetAside)));
    for (const QByteArray& name : ARecovery.Unplaced)
        RunLog().Warning(
            QStringLiteral("Left in place: %1 may hold an old file whose record was lost").arg(Shown(name)));
}

// Records what a recovery or a verdict did that went wrong.
void RecordProblems(const install::TRecovery& ARecovery) {
    // Journal state first, then each problem as an error, then why the previous version is not
    // kept.
    RecordJournalState(ARecovery);
    for (const QString& problem : ARecovery.Problems)
        RunLog().Error(QStringLiteral("Not undone: %1").arg(OneLine(problem)));
    if (!ARecovery.PreviousNotKept.isEmpty())
        RunLog().Warning(QStringLiteral("The previous version is not kept: %1; its files were removed")
                             .arg(OneLine(ARecovery.PreviousNotKept)));
}

// What a recovery of an interrupted installation did, in one line.
void RecordRecovery(const install::TRecovery& ARecovery) {
    // The flags are tested in this order: PreviousKept, RolledBack, Forward. When none is set, the
    // interrupted installation was undone. Forward reports the size of Kept as the files still in
    // use.
    if (ARecovery.PreviousKept)
        RunLog().Info(QStringLiteral("The last installation was complete and no verdict on its version was given; "
                                     "taken as passed, the replaced files are kept in Updates/previous"));
    else if (ARecovery.RolledBack)
        RunLog().Warning(QStringLiteral("An interrupted rollback was finished: %1 old files restored, %2 files "
                                        "removed; the previous version is in place")
                             .arg(ARecovery.Restored)
                             .arg(ARecovery.Removed));
    else if (ARecovery.Forward)
        RunLog().Info(QStringLiteral("The last installation was complete; its clean-up is finished: %1 old files "
                                     "removed, %2 still in use")
                          .arg(ARecovery.Removed)
                          .arg(ARecovery.Kept.size()));
    else
        RunLog().Warning(QStringLiteral("An interrupted installation was undone: %1 old files restored, %2 new or "
                                        "temporary files removed; the application is as it was before it")
                             .arg(ARecovery.Restored)
                             .arg(ARecovery.Removed));
}

} // namespace

int TrialSeconds(const QString& AValue, bool* AValid) {
    // Example: "" or "abc" give DefaultTrialSeconds (the latter with AValid false), and a value
    // above MaxTrialSeconds is cut to it.
    return SettingsNumber(AValue, DefaultTrialSeconds, MaxTrialSeconds, AValid);
}

platform::TShellStart StartProgram(const QString& AProgram, const QString& AParameters,
                                   std::optional<int> ATrialSeconds) {
    // Any trial length, even 0, takes the watched start. Without one, the program is opened
    // plainly and carries an empty process handle.
    platform::TShellStart start = ATrialSeconds
                                      ? platform::ShellExecuteWatched(AProgram, AParameters)
                                      : platform::TShellStart{platform::ShellExecuteOpen(AProgram, AParameters), {}};
    const QString command = Command(AProgram, AParameters);
    // The "on trial" line is written only for a positive length with a watched process; a
    // zero-second trial is logged as a plain start.
    if (!start.Started)
        RunLog().Error(QStringLiteral("Could not start %1").arg(command));
    else if (ATrialSeconds && *ATrialSeconds > 0 && start.Program.Watched())
        RunLog().Info(QStringLiteral("Started %1 on trial for %2 s (process %3)")
                          .arg(command)
                          .arg(*ATrialSeconds)
                          .arg(start.Program.ProcessId()));
    else
        RunLog().Info(QStringLiteral("Started %1").arg(command));
    return start;
}

void TTrial::Begin(const QString& AProgram, const QString& AParameters, int ASeconds) {
    FProgramName = AProgram;
    FParameters = AParameters;
    FSeconds = ASeconds;
    // The journal is copied before the new version runs, and the same copy is handed to
    // FinishInstallation by Pass and by Fail.
    FJournal = install::JournalText(platform::ExecutableFolder());
    // The clock starts before the program does, so the trial's length includes its start-up.
    FClock.start();
    platform::TShellStart start = StartProgram(AProgram, AParameters, ASeconds);
    // Only this path leaves the trial open for Finish; every other path decides here.
    if (start.Started && ASeconds > 0 && start.Program.Watched()) {
        FProgram = std::move(start.Program);
        FOpen = true;
        return;
    }
    // A version that can't even start has failed; one without a process to watch can't be judged.
    if (!start.Started) return Fail(QStringLiteral("could not be started"));
    // A zero-second trial is "no trial"; a started program whose process can't be watched is "not
    // watched". Both commit the new version.
    Pass(ASeconds == 0 ? QStringLiteral("no trial") : QStringLiteral("not watched"));
}

bool TTrial::Finish() {
    // With no open trial, because Begin already decided or Finish already ran, nothing is waited
    // for and true is returned.
    if (!FOpen) return true;
    // Cleared before the wait, so a second call returns at once.
    FOpen = false;
    const std::optional<platform::TProgramEnd> end = WaitAnswering();
    const double seconds = static_cast<double>(FClock.nsecsElapsed()) / 1e9;
    // Only an end that reports a failure fails the trial. Example: FSeconds 30, the program ends
    // failed after 4.2 s, so Fail logs "ended with … after 4.2 s", the previous version is
    // restored and the program is started again. A clean end or a program still running passes.
    if (end && end->Failed()) {
        Fail(QStringLiteral("ended with %1 after %2 s").arg(end->Text()).arg(seconds, 0, 'f', 1));
        return false;
    }
    Pass(end ? QStringLiteral("ended with exit code 0 after %1 s").arg(seconds, 0, 'f', 1)
             : QStringLiteral("still running after %1 s").arg(seconds, 0, 'f', 1));
    return true;
}

std::optional<platform::TProgramEnd> TTrial::WaitAnswering() {
    // In short slices, so that the window answers the system throughout the trial.
    constexpr qint64 SliceMs = 50;
    for (;;) {
        // The time left never goes below zero, so a late slice waits 0 ms.
        const qint64 left = std::max<qint64>(0, qint64{FSeconds} * 1000 - FClock.elapsed());
        std::optional<platform::TProgramEnd> end = FProgram.WaitForEnd(static_cast<unsigned>(std::min(left, SliceMs)));
        // The loop returns when the process ended or when the last slice covered the time left.
        // Example: with 40 ms left, it waits 40 ms and returns nothing if the program still runs.
        if (end || left <= SliceMs) return end;
        KeepAnswering();
    }
}

void TTrial::Pass(const QString& AHow) {
    // true keeps the replaced files; the log then says whether a previous version actually ended
    // up kept.
    const install::TRecovery kept = install::FinishInstallation(platform::ExecutableFolder(), true, FJournal);
    RecordProblems(kept);
    RunLog().Info(QStringLiteral("Version on trial passed (%1); %2")
                      .arg(AHow, kept.PreviousKept ? QStringLiteral("the replaced files are kept in Updates/previous")
                                                   : QStringLiteral("no previous version is kept")));
}

void TTrial::Fail(const QString& AHow) {
    // Set before the restore, so the trial counts as rolled back even when the restore is only
    // partial.
    FRolledBack = true;
    const install::TRecovery restored = install::FinishInstallation(platform::ExecutableFolder(), false, FJournal);
    if (!restored.Problems.isEmpty())
        RunLog().Error(QStringLiteral("Version on trial %1; the previous version could not be restored whole, the "
                                      "next start tries again")
                           .arg(AHow));
    else if (!restored.Lost.empty())
        RunLog().Error(QStringLiteral("Version on trial %1; %2 of the previous version's files are restored, %3 are "
                                      "not: their kept copies were gone")
                           .arg(AHow)
                           .arg(restored.Restored)
                           .arg(restored.Lost.size()));
    else
        RunLog().Error(QStringLiteral("Version on trial %1; the previous version is restored").arg(AHow));
    RecordProblems(restored);
    // Started again with no trial length, so as a plain start that is not watched.
    StartProgram(FProgramName, FParameters);
}

void FinishInterruptedInstallation(bool AApplicationStopped) {
    // While the application runs and recovery must wait for its stop, the folder is left
    // untouched; a later call with AApplicationStopped true finishes it.
    if (!AApplicationStopped && install::RecoveryWaitsForStop(platform::ExecutableFolder())) {
        RunLog().Info(QStringLiteral("An interrupted installation is finished once the application is stopped"));
        return;
    }
    const install::TRecovery recovery = install::RecoverInstallation(platform::ExecutableFolder());
    // When no interrupted installation was found, nothing is logged.
    if (!recovery.Found) return;
    RecordRecovery(recovery);
    RecordProblems(recovery);
}

bool RestoreKeptVersion(const std::function<void(int APercent)>& AProgress) {
    try {
        const install::TRestored restored = install::RestorePreviousVersion(platform::ExecutableFolder(), AProgress);
        // The progress ends at 100 after a success, whatever the last report was.
        AProgress(100);
        const install::TRecovery& kept = restored.Kept;
        for (const QString& problem : kept.Problems)
            RunLog().Error(QStringLiteral("Not finished: %1").arg(OneLine(problem)));
        RunLog().Info(QStringLiteral("Rolled back: %1 files restored, %2 removed; the version rolled back from is %3")
                          .arg(restored.Committed.Replaced + restored.Committed.Added)
                          .arg(restored.Committed.Removed)
                          .arg(kept.PreviousKept ? QStringLiteral("kept in Updates/previous")
                                                 : QStringLiteral("not kept: ") + OneLine(kept.PreviousNotKept)));
        return true;
    } catch (const install::EInstallationUndone& error) {
        RunLog().Error(QStringLiteral("Rollback undone: %1: %2; the application is as it was")
                           .arg(error.File(), OneLine(error.Cause())));
    } catch (const Exception& error) {
        RunLog().Error(QStringLiteral("Rollback not begun: %1").arg(OneLine(error.Message())));
    }
    return false;
}

} // namespace zlt::app
