#include "app/UpdateRun.h"

#include "app/ApplicationStop.h"
#include "app/PackageInstall.h"
#include "app/RunLog.h"
#include "app/RunSettings.h"
#include "common/Answering.h"
#include "common/Errors.h"
#include "common/ScopeExit.h"
#include "common/Settings.h"
#include "common/Text.h"
#include "http/HttpClient.h"
#include "install/Recovery.h"
#include "platform/Files.h"
#include "platform/System.h"
#include "signature/Minisign.h"
#include "signature/Release.h"
#include "webupdater/PackageRecord.h"
#include "webupdater/WebUpdater.h"

#include <QDir>
#include <QFileInfo>

#include <exception>
#include <utility>

namespace zlt::app {

namespace {

// Why an update did not happen, in the window's words (the window's other texts are Spanish too).
const QString ReasonNotDownloaded = QStringLiteral("no se pudo descargar la actualización");
const QString ReasonRefused = QStringLiteral("la actualización recibida no es válida");
const QString ReasonNoRoom = QStringLiteral("no hay espacio suficiente en el disco");
const QString ReasonNotInstalled = QStringLiteral("no se pudo instalar la actualización");
const QString ReasonUndone = QStringLiteral("la instalación se deshizo");
const QString ReasonDidNotStart = QStringLiteral("la nueva versión no arrancó; vuelve la anterior");
const QString ReasonTrialFailed = QStringLiteral("la nueva versión falló; vuelve la anterior");
const QString ReasonNotRolledBack = QStringLiteral("no se pudo volver a la versión anterior");
const QString ReasonNoAddress = QStringLiteral("la configuración no da la dirección del servidor");
const QString ReasonAppExeIsUpdater = QStringLiteral("APPEXE nombra el propio actualizador");
const QString ReasonEnded = QStringLiteral("el sistema se apaga; la actualización se detuvo");

struct TFailureOutcome {
    TExitCode Code;
    QString Reason; // in the window's words
};

// What a failure of the component's check or download means for the run.
TFailureOutcome OutcomeOf(const webupdater::TDownloadFailure& AFailure) {
    switch (AFailure.Kind) {
    case webupdater::TFailureKind::fkRefused: return {TExitCode::ecRefused, ReasonRefused};
    case webupdater::TFailureKind::fkNoRoom: return {TExitCode::ecNotInstalled, ReasonNoRoom};
    default: return {TExitCode::ecNetwork, ReasonNotDownloaded};
    }
}

QString ExitCodeText(TExitCode ACode) { return QStringLiteral("exit code %1").arg(ExitCodeValue(ACode)); }

} // namespace

TUpdateRun::TUpdateRun(TRunOptions AOptions) : FOptions(AOptions), FUpdater(std::make_unique<TZLTWebUpdater>(nullptr)) {
    FUpdater->SetName(QStringLiteral("wupPelmoraUpda"));
    FUpdater->SetPUseDefaultForm(false);
    FUpdater->SetPUpdateMode(webupdater::TUpdateMode::umAuto);
    FUpdater->OnLog = [](TZLTWebUpdater*, webupdater::TLogLevel ALevel, const QString& AText) {
        RunLog().Write(ALevel, AText);
    };
}

TUpdateRun::~TUpdateRun() = default;

TRunOutcome TUpdateRun::TakeOutcome() { return std::exchange(FOutcome, TRunOutcome{}); }

void TUpdateRun::ShowBar(int AMax) {
    if (FView != nullptr) FView->ShowBar(AMax);
}

void TUpdateRun::MoveBar(int APosition) {
    if (FView != nullptr) FView->MoveBar(APosition);
    // The installation's and the rollback's steps are where they answer the system.
    KeepAnswering();
}

void TUpdateRun::FollowDownload(bool AOn) {
    if (FView != nullptr) FView->FollowDownload(AOn);
}

// --- the settings --------------------------------------------------------------------------

void TUpdateRun::ConfigFileRead() {
    FUpdater->SetPCheckUrl(QString());
    FUpdater->SetPDownloadUrl(QString());
    FUpdater->SetPPublicKeys({});
    Guarded(QStringLiteral("ConfigFileRead"), [this] {
        const TUpdateSettings settings = ReadUpdateSettings();
        FSettings = InspectSettingsFile(SettingsFileName());
        for (const QString& key : std::as_const(FSettings.UnknownKeys))
            RunLog().Warning(QStringLiteral("Settings %1: the key %2 in [UPDATE] is not one the updater knows; it is "
                                            "ignored")
                                 .arg(SettingsFileName(), key));
        ApplySettings(settings);
        ApplyReleaseChecks(settings);
        bool valid = true;
        FTrialSeconds = TrialSeconds(settings.Trial, &valid);
        if (!valid)
            RunLog().Warning(QStringLiteral("Settings %1: TRIAL=%2 is no number of seconds; %3 s are used")
                                 .arg(SettingsFileName(), settings.Trial.trimmed())
                                 .arg(FTrialSeconds));
        FMaxUnpackMiB = SettingsNumber(settings.MaxUnpack, DefaultMaxUnpackMiB, MaxUnpackMiBLimit, &valid);
        if (!valid)
            RunLog().Warning(QStringLiteral("Settings %1: MAXUNPACK=%2 is no number of MiB; %3 MiB are used")
                                 .arg(SettingsFileName(), settings.MaxUnpack.trimmed())
                                 .arg(FMaxUnpackMiB));
        LogSettings();
    });
}

void TUpdateRun::ApplySettings(const TUpdateSettings& ASettings) {
    strAppliName___ = ASettings.AppName;
    strAppliExeFile = ASettings.AppExe;
    strUpdaServer__ = ASettings.Server;
    strUpdaPath____ = ASettings.Path;
    strUpdaFilePhp_ = ASettings.FilePhp;
    strUpdaFileZip_ = ASettings.FileZip;
    const TUpdateAddresses addresses = BuildUpdateAddresses(ASettings, TestMode);
    if (!StringIsEmpty(ASettings.Server)) {
        strUpdaCheckUrl = addresses.CheckUrl;
        strUpdaDownlUrl = addresses.DownloadUrl;
    }
    if (addresses.CheckReady) FUpdater->SetPCheckUrl(addresses.CheckUrl);
    if (addresses.DownloadReady) FUpdater->SetPDownloadUrl(addresses.DownloadUrl);
}

void TUpdateRun::ApplyReleaseChecks(const TUpdateSettings& ASettings) {
    // Optional: with keys, a package is installed only when one of them signed it.
    QStringList keys = signature::SplitKeyList(ASettings.PublicKeys);
    if (ASettings.PublicKeysGiven && keys.isEmpty()) {
        // A line that names no key (blanks, commas) is a mistake, never a way to switch
        // signing off: no package passes until it names one.
        RunLog().Error(QStringLiteral("Settings %1: PUBKEY names no key; no package is taken until it names one")
                           .arg(SettingsFileName()));
        keys = QStringList{QString()};
    }
    FUpdater->SetPPublicKeys(keys);
    // A release must be of this channel and of this application.
    FUpdater->SetPReleaseChannel(TestMode ? QStringLiteral("Pruebas") : QStringLiteral("Produccion"));
    FUpdater->SetPReleaseApp(StringIsEmpty(ASettings.AppExe) ? QString()
                                                             : signature::AppOfProgram(ASettings.AppExe.trimmed()));
}

void TUpdateRun::LogSettings() const {
    const auto shown = [](const QString& AURL) {
        return AURL.isEmpty() ? QStringLiteral("(none)") : http::DisplayUrl(AURL);
    };
    const qsizetype keys = FUpdater->PPublicKeys().size();
    RunLog().Info(QStringLiteral("Settings %1: check address %2, download address %3, %4")
                      .arg(SettingsFileName(), shown(FUpdater->PCheckUrl()), shown(FUpdater->PDownloadUrl()),
                           keys == 0 ? QStringLiteral("packages taken unsigned")
                                     : QStringLiteral("packages must be signed (%1 public keys)").arg(keys)));
}

// --- the run up to the download ------------------------------------------------------------

void TUpdateRun::Run() {
    FUpdater->SetPVersionNumber(ParamVersion);
    RemoveLeftovers();
    if (RollBackMode) return RollBackToPrevious();
    // Check first, stop last: an update that can't happen leaves the application running.
    if (!ReadyToUpdate()) return;
    // Until it is done: an application that can't be stopped ends the run through the guard.
    FOutcome.Code = TExitCode::ecStopFailed;
    if (!StopApplication()) return;
    FOutcome.Code = TExitCode::ecDone;
    FollowDownload(true);
    const TScopeExit unfollow([this] { FollowDownload(false); });
    try {
        FUpdater->DownloadUpdatesNetHTTPClient();
    } catch (const std::exception& error) {
        // The component absorbs its own failures; this is anything else on the way.
        if (!FPackageHanded)
            return NotDone(TExitCode::ecNetwork, ReasonNotDownloaded, OneLine(QString::fromUtf8(error.what())));
    }
    if (FPackageHanded) return;
    if (FEndRequested) return EndedBySystem(QStringLiteral("during the download"));
    const TFailureOutcome failure = OutcomeOf(FUpdater->LastFailure());
    NotDone(failure.Code, failure.Reason, FUpdater->LastFailure().Cause);
}

void TUpdateRun::RemoveLeftovers() {
    // The packages of earlier runs, a partial one of a killed run among them: only the files
    // that downloads recorded making, nothing else a user keeps in Updates/. (The start-up has
    // applied the installation's journal already.)
    const QString updates = platform::ExecutableFolder() + QStringLiteral("Updates");
    if (!platform::IsRealFolder(updates)) return;
    if (const int removed = webupdater::RemoveRecordedPackages(updates); removed > 0)
        RunLog().Info(QStringLiteral("Removed %1 packages of earlier runs").arg(removed));
}

QString TUpdateRun::ApplicationProgram() const {
    return QDir(platform::ExecutableFolder()).absoluteFilePath(strAppliExeFile);
}

bool TUpdateRun::ReadyToUpdate() {
    if (!FSettings.Problem.isEmpty()) return NotBegun(TExitCode::ecSettings, FSettings.Reason, FSettings.Problem);
    const std::optional<platform::TFileIdentity> program = platform::FileIdentity(ApplicationProgram());
    if (program && program == platform::FileIdentity(platform::ExecutablePath()))
        return NotBegun(TExitCode::ecSettings, ReasonAppExeIsUpdater,
                        QStringLiteral("APPEXE %1 names the updater itself").arg(strAppliExeFile));
    if (FUpdater->PCheckUrl().isEmpty() || FUpdater->PDownloadUrl().isEmpty())
        return NotBegun(TExitCode::ecSettings, ReasonNoAddress,
                        QStringLiteral("the settings give no %1 address")
                            .arg(FUpdater->PDownloadUrl().isEmpty() ? QStringLiteral("download")
                                                                    : QStringLiteral("check")));
    if (!FUpdater->PrepareDownload()) {
        const TFailureOutcome failure = OutcomeOf(FUpdater->LastFailure());
        return NotBegun(failure.Code, failure.Reason, FUpdater->LastFailure().Cause);
    }
    // A folder that an interrupted installation left half done is not up to date, whatever it holds.
    if (!install::RecoveryWaitsForStop(platform::ExecutableFolder()) &&
        FUpdater->PreparedReleaseInstalled(platform::ExecutableFolder())) {
        RunLog().Info(QStringLiteral("Already up to date: version %1 is installed as its manifest lists it; %2 was "
                                     "left running")
                          .arg(ParameterForLog(ParamVersion), strAppliExeFile));
        return false;
    }
    return true;
}

bool TUpdateRun::NotBegun(TExitCode ACode, const QString& AReason, const QString& ACause) {
    FOutcome.Code = ACode;
    FOutcome.Reason = AReason;
    RunLog().Error(QStringLiteral("Update not begun (%1): %2; %3")
                       .arg(ExitCodeText(ACode), OneLine(ACause),
                            strAppliExeFile.trimmed().isEmpty()
                                ? QStringLiteral("nothing was stopped")
                                : strAppliExeFile + QStringLiteral(" was left running")));
    return false;
}

void TUpdateRun::NotDone(TExitCode ACode, const QString& AReason, const QString& ACause) {
    FOutcome.Code = ACode;
    FOutcome.Reason = AReason;
    RunLog().Error(QStringLiteral("Update not done (%1): %2; %3 is started again as it was")
                       .arg(ExitCodeText(ACode), OneLine(ACause), strAppliExeFile));
    if (!FRestarted) StartProgram(strAppliExeFile, QStringLiteral("Upd=1"));
}

bool TUpdateRun::StopApplication() {
    FStage = TStage::sgStopped;
    try {
        app::StopApplication(ApplicationProgram(), strAppliExeFile, FOptions.StopAttempts, FOptions.StopPauseMs);
    } catch (const EEndRequested&) {
        EndedBySystem(QStringLiteral("during the stop"));
        return false;
    }
    FinishInterruptedInstallation(true);
    return true;
}

// --- the end of the session ----------------------------------------------------------------

bool TUpdateRun::RequestEnd() {
    if (!FEndRequested)
        RunLog().Warning(QStringLiteral("The system asks the updater to end (a log-off or a shutdown)"));
    FEndRequested = true;
    if (FStage == TStage::sgInstalling) return true;
    // Whatever the system does next, the application must not stay down: it is started now,
    // before the answer, and the run only unwinds after it.
    if (FStage == TStage::sgStopped && !FRestarted) {
        FRestarted = true;
        RunLog().Info(QStringLiteral("Nothing was installed; %1 is started again as it was").arg(strAppliExeFile));
        StartProgram(strAppliExeFile, QStringLiteral("Upd=1"));
    }
    return false;
}

void TUpdateRun::GiveWayIfEnding() const {
    if (FEndRequested && FStage != TStage::sgInstalling) throw EEndRequested(QStringLiteral("The session ends"));
}

void TUpdateRun::EndedBySystem(const QString& AWhen) {
    FOutcome.Code = TExitCode::ecEnded;
    FOutcome.Reason = ReasonEnded;
    RunLog().Error(QStringLiteral("Update not done (%1): the session ended %2; nothing was installed")
                       .arg(ExitCodeText(FOutcome.Code), AWhen));
    if (!FRestarted) StartProgram(strAppliExeFile, QStringLiteral("Upd=1"));
    FRestarted = true;
}

// --- the installation and the verdict ------------------------------------------------------

void TUpdateRun::InstallDownloaded(const QString& AFileName) {
    FPackageHanded = true;
    // From here on a request to end waits until the folder is whole.
    FStage = TStage::sgInstalling;
    const TScopeExit installed([this] { FStage = TStage::sgStarted; });
    FollowDownload(false);
    ShowBar(100);
    if (!IsZipPackage(AFileName)) {
        StartProgram(AFileName, QString());
        return;
    }
    try {
        InstallZip(AFileName);
    } catch (const install::ENotEnoughSpace& error) {
        NotDone(TExitCode::ecNotInstalled, ReasonNoRoom, error.Message());
    } catch (const std::exception& error) {
        NotDone(TExitCode::ecNotInstalled, ReasonNotInstalled, QString::fromUtf8(error.what()));
    }
}

void TUpdateRun::InstallZip(const QString& AFileName) {
    // Owned by the run's component while it lives; released here on every path.
    const std::unique_ptr<TZLTUnZipper> unzipper = NewUnZipper();
    unzipper->MaxUnpackedBytes = UnpackedBytesAllowed(FUpdater->DeclaredUnpackedBytes(), QFileInfo(AFileName).size(),
                                                      FMaxUnpackMiB);
    if (!InstallPackage(*unzipper, AFileName, strAppliExeFile))
        return NotDone(TExitCode::ecNotInstalled, ReasonUndone,
                       QStringLiteral("the installation was undone or could not begin"));
    // A committed installation keeps what it replaced until the new version's trial.
    if (!unzipper->Counts().AwaitsVerdict) {
        StartProgram(strAppliExeFile, QStringLiteral("Upd=1"));
        return;
    }
    TTrial trial;
    trial.Begin(strAppliExeFile, QStringLiteral("Upd=1"), FTrialSeconds);
    if (trial.RolledBack()) {
        FOutcome.Code = TExitCode::ecRolledBack;
        FOutcome.Reason = ReasonDidNotStart;
    }
    if (trial.Open()) FOutcome.Trial = std::move(trial);
}

void TUpdateRun::FinishTrial() {
    if (!FOutcome.Trial) return;
    bool passed = true;
    try {
        passed = FOutcome.Trial->Finish();
    } catch (const EEndRequested&) {
        RunLog().Warning(QStringLiteral("The session ends during the trial; the verdict is left to the next start"));
    }
    FOutcome.Trial.reset();
    if (passed) return;
    FOutcome.Code = TExitCode::ecRolledBack;
    FOutcome.Reason = ReasonTrialFailed;
}

std::unique_ptr<TZLTUnZipper> TUpdateRun::NewUnZipper() {
    auto unzipper = std::make_unique<TZLTUnZipper>(FUpdater.get());
    unzipper->OnArchiveProgress = [this](TZLTUnZipper* Sender, std::uint8_t Progress, bool& Abort) {
        UnZipperArchiveProgress(Sender, Progress, Abort);
    };
    unzipper->OnConfirmOverwrite = [this](TZLTUnZipper* Sender, QString& Name, bool& Confirm) {
        UnZipperConfirmOverwrite(Sender, Name, Confirm);
    };
    unzipper->OnConfirmProcessItem = [this](TZLTUnZipper* Sender, const TZLTZipItem& Item, TZLTProcessType ProcessType,
                                            bool& Confirm) {
        UnZipperConfirmProcessItem(Sender, Item, ProcessType, Confirm);
    };
    unzipper->CreateDirs = true;
    unzipper->RestorePath = true;
    return unzipper;
}

void TUpdateRun::RollBackToPrevious() {
    RunLog().Info(QStringLiteral("Rollback to the previous version kept in Updates/previous"));
    // Until it is done: an application that can't be stopped ends the run through the guard.
    FOutcome.Code = TExitCode::ecStopFailed;
    if (!StopApplication()) return;
    FOutcome.Code = TExitCode::ecRollbackFailed;
    ShowBar(100);
    FStage = TStage::sgInstalling;
    if (RestoreKeptVersion([this](int APercent) { MoveBar(APercent); }))
        FOutcome.Code = TExitCode::ecDone;
    else
        FOutcome.Reason = ReasonNotRolledBack;
    FStage = TStage::sgStarted;
    StartProgram(strAppliExeFile, QStringLiteral("Upd=1"));
}

void TUpdateRun::UnZipperArchiveProgress(TZLTUnZipper* /*Sender*/, std::uint8_t Progress, bool& /*Abort*/) {
    Guarded(QStringLiteral("UnZipperArchiveProgress"), [this, Progress] { MoveBar(Progress); });
}

void TUpdateRun::UnZipperConfirmOverwrite(TZLTUnZipper* /*Sender*/, QString& /*Name*/, bool& Confirm) {
    Guarded(QStringLiteral("UnZipperConfirmOverwrite"), [&Confirm] { Confirm = true; });
}

void TUpdateRun::UnZipperConfirmProcessItem(TZLTUnZipper* /*Sender*/, const TZLTZipItem& /*Item*/,
                                            TZLTProcessType /*ProcessType*/, bool& Confirm) {
    Guarded(QStringLiteral("UnZipperConfirmProcessItem"), [&Confirm] { Confirm = true; });
}

} // namespace zlt::app
