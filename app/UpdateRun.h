#pragma once

#include "app/ExitCode.h"
#include "app/PackageInstall.h"
#include "app/UpdateSettings.h"
#include "app/Verdict.h"
#include "install/Unzipper.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace zlt::webupdater {
class TZLTWebUpdater;
}

namespace zlt::app {

using install::TZLTProcessType;
using install::TZLTUnZipper;
using install::TZLTZipItem;
using webupdater::TZLTWebUpdater;

// How a run paces itself; tests make the waits short.
struct TRunOptions {
    // How long the run waits once its window's start timer fires.
    unsigned DelayMs = 1000;
    // The stop gives up on an application that is still listed after StopAttempts passes,
    // pausing StopPauseMs after each termination (500 x 20 ms: about ten seconds).
    int StopAttempts = 500;
    unsigned StopPauseMs = 20;
    // How long the window shows why an update did not happen before it closes.
    unsigned ReasonShownMs = 4000;
};

// What a run gives back to the start-up once its window has closed.
struct TRunOutcome {
    TExitCode Code = TExitCode::ecDone;
    // Why the update did not happen, in the window's words; empty when it did, or when there
    // was nothing to do.
    QString Reason;
    // The new version on trial, whose verdict is still to come (see TTrial::Finish).
    std::optional<TTrial> Trial;
};

// How a run shows its progress: the window implements it. Called on the run's thread.
class TRunView {
public:
    virtual ~TRunView() = default;
    // The bar shown and empty, from 0 to AMax.
    virtual void ShowBar(int AMax) = 0;
    // The bar at APosition, clamped into its range.
    virtual void MoveBar(int APosition) = 0;
    // While AOn, the bar follows the package's transfer as the component counts it
    // (TZLTWebUpdater::TransferState): the bytes against the size, or busy while it is unknown.
    // A view without a bar for the download leaves it.
    virtual void FollowDownload(bool /*AOn*/) {}
};

// One run of the updater, the steps in their order: the settings file, the checks, the stop of
// the application, the download by the component, its verification, the installation, the
// start of the new version on trial, and the outcome; or, with ROLLBACK, the stop, the kept
// version put back and the start. It owns the web-updater component that fetches the package.
// Errors of a step leave as Exception, each labelled by the step's guard; the caller shows them.
// GUI thread.
class TUpdateRun {
public:
    explicit TUpdateRun(TRunOptions AOptions = {});
    ~TUpdateRun();
    TUpdateRun(const TUpdateRun&) = delete;
    TUpdateRun& operator=(const TUpdateRun&) = delete;

    TRunOptions& Options() { return FOptions; }
    TZLTWebUpdater& Updater() { return *FUpdater; }
    // The view that shows the run; nullptr shows nothing. The view outlives its setting.
    void SetView(TRunView* AView) { FView = AView; }

    // Reads the settings file and hands the addresses, keys and release checks that it gives
    // on to the component; errors leave through the guard "ConfigFileRead", with the addresses
    // cleared.
    void ConfigFileRead();

    // The settings as read and the addresses as built.
    QString strAppliName___;
    QString strAppliExeFile;
    QString strUpdaServer__;
    QString strUpdaPath____;
    QString strUpdaFilePhp_;
    QString strUpdaFileZip_;
    QString strUpdaCheckUrl;
    QString strUpdaDownlUrl;

    // The run up to the download: the leftovers of earlier runs removed, the checks (an update
    // that can't happen, or a release that is installed already, stops nothing), the stop, and
    // the download, whose package the component hands to InstallDownloaded. With ROLLBACK: the
    // kept version put back instead. Once the application is stopped, every failure starts it
    // again as it was; only a stop that fails leaves through the guard (and its box).
    void Run();

    // The downloaded package AFileName: a ZIP is installed over the updater's folder and the
    // application started (on trial when the installation keeps its replaced files); any other
    // file is opened as it is. An installation that is undone, finds no room or fails in any
    // other way starts the application as it was.
    void InstallDownloaded(const QString& AFileName);

    // The ZIP reader's handlers during the installation.
    void UnZipperArchiveProgress(TZLTUnZipper* Sender, std::uint8_t Progress, bool& Abort);
    void UnZipperConfirmOverwrite(TZLTUnZipper* Sender, QString& Name, bool& Confirm);
    void UnZipperConfirmProcessItem(TZLTUnZipper* Sender, const TZLTZipItem& Item, TZLTProcessType ProcessType,
                                    bool& Confirm);

    // Waits for the verdict on the new version on trial, if there is one (TTrial::Finish); a
    // version that failed makes the outcome say so (exit code 6, the window's reason). A wait
    // that gives way to the end of the session leaves the verdict to the next start.
    void FinishTrial();

    // The system asks the program to end (a log-off, a shutdown). Before the installation the
    // run gives way: once the application is stopped, it is started again as it was at once,
    // and the next GiveWayIfEnding ends the step (the package is never installed; exit code 9).
    // During an installation or a rollback the request waits until the folder is whole: true,
    // and the caller holds the session's end off meanwhile.
    bool RequestEnd();
    bool EndRequested() const { return FEndRequested; }
    // Whether an installation or a rollback is changing the folder now.
    bool Installing() const { return FStage == TStage::sgInstalling; }
    // Throws EEndRequested when an end was asked for and the run may give way now; the run's
    // answerer calls it whenever the window has answered the system.
    void GiveWayIfEnding() const;

    // The outcome so far; TakeOutcome hands it over and the run keeps none of it.
    const TRunOutcome& Outcome() const { return FOutcome; }
    TRunOutcome TakeOutcome();

private:
    void ApplySettings(const TUpdateSettings& ASettings);
    void ApplyReleaseChecks(const TUpdateSettings& ASettings);
    void LogSettings() const;
    void RemoveLeftovers();
    // APPEXE in the updater's folder.
    QString ApplicationProgram() const;
    // The checks before anything is stopped: the settings file can be used, APPEXE is not the
    // updater itself, both addresses are set, the component can start the download, and the
    // release is not the one installed. false, with the cause recorded: the run ends and the
    // application is left running.
    bool ReadyToUpdate();
    // Ends a run whose update did not happen, before anything was stopped: ACause in the log.
    bool NotBegun(TExitCode ACode, const QString& AReason, const QString& ACause);
    // Ends a run whose update failed after the stop: the application is started again as it
    // was, with Upd=1, and ACause is logged.
    void NotDone(TExitCode ACode, const QString& AReason, const QString& ACause);
    // false when the stop gave way to the end of the session: the application is started again.
    bool StopApplication();
    void EndedBySystem(const QString& AWhen);
    void InstallZip(const QString& AFileName);
    void RollBackToPrevious();
    std::unique_ptr<TZLTUnZipper> NewUnZipper();
    void ShowBar(int AMax);
    void MoveBar(int APosition);
    void FollowDownload(bool AOn);

    TRunOptions FOptions;
    std::unique_ptr<TZLTWebUpdater> FUpdater;
    TRunView* FView = nullptr;
    int FTrialSeconds = DefaultTrialSeconds; // TRIAL=, as read
    int FMaxUnpackMiB = DefaultMaxUnpackMiB; // MAXUNPACK=, as read
    TSettingsReport FSettings;               // what is wrong with the settings file
    bool FPackageHanded = false;             // the component handed a package on
    // How far the run is, for a request to end: nothing stopped yet; the application stopped
    // (or being stopped); the folder being changed; the application started again.
    enum class TStage : std::uint8_t { sgBegun, sgStopped, sgInstalling, sgStarted };
    TStage FStage = TStage::sgBegun;
    bool FEndRequested = false;
    bool FRestarted = false; // the application was started again for the end of the session
    TRunOutcome FOutcome;
};

} // namespace zlt::app
