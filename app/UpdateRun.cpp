#include "app/UpdateRun.h"

#include "app/ApplicationStop.h"
#include "app/PackageInstall.h"
#include "app/RunLog.h"
#include "app/RunSettings.h"
#include "common/Errors.h"
#include "common/Settings.h"
#include "common/Text.h"
#include "http/HttpClient.h"
#include "platform/Files.h"
#include "platform/System.h"
#include "signature/Minisign.h"
#include "signature/Release.h"
#include "webupdater/PackageRecord.h"
#include "webupdater/WebUpdater.h"

#include <QDir>

#include <utility>

namespace zlt::app {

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
}

// --- the settings --------------------------------------------------------------------------

void TUpdateRun::ConfigFileRead() {
    FUpdater->SetPCheckUrl(QString());
    FUpdater->SetPDownloadUrl(QString());
    FUpdater->SetPPublicKeys({});
    Guarded(QStringLiteral("ConfigFileRead"), [this] {
        const TUpdateSettings settings = ReadUpdateSettings();
        ApplySettings(settings);
        ApplyReleaseChecks(settings);
        bool trialValid = true;
        FTrialSeconds = TrialSeconds(settings.Trial, &trialValid);
        if (!trialValid)
            RunLog().Warning(QStringLiteral("Settings %1: TRIAL=%2 is no number of seconds; %3 s are used")
                                 .arg(SettingsFileName(), settings.Trial.trimmed())
                                 .arg(FTrialSeconds));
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
    StopApplication();
    FUpdater->DownloadUpdatesNetHTTPClient();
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
    const std::optional<platform::TFileIdentity> program = platform::FileIdentity(ApplicationProgram());
    if (program && program == platform::FileIdentity(platform::ExecutablePath())) {
        RunLog().Error(QStringLiteral("APPEXE %1 names the updater itself: nothing is stopped, updated or started")
                           .arg(strAppliExeFile));
        return false;
    }
    if (FUpdater->PCheckUrl().isEmpty() || FUpdater->PDownloadUrl().isEmpty()) {
        RunLog().Error(
            QStringLiteral("Update not begun: the settings give no %1 address; %2 was left running")
                .arg(FUpdater->PDownloadUrl().isEmpty() ? QStringLiteral("download") : QStringLiteral("check"),
                     strAppliExeFile));
        return false;
    }
    if (!FUpdater->PrepareDownload()) {
        RunLog().Warning(QStringLiteral("Update not begun; %1 was left running").arg(strAppliExeFile));
        return false;
    }
    return true;
}

void TUpdateRun::StopApplication() {
    app::StopApplication(ApplicationProgram(), strAppliExeFile, FOptions.StopAttempts, FOptions.StopPauseMs);
}

// --- the installation and the verdict ------------------------------------------------------

void TUpdateRun::InstallDownloaded(const QString& AFileName) {
    ShowBar(100);
    if (!IsZipPackage(AFileName)) {
        StartProgram(AFileName, QString());
        return;
    }
    // Owned by the run's component while it lives; released here on every path.
    const std::unique_ptr<TZLTUnZipper> unzipper = NewUnZipper();
    // A committed installation keeps what it replaced until the new version's trial.
    if (!InstallPackage(*unzipper, AFileName, strAppliExeFile) || !unzipper->Counts().AwaitsVerdict) {
        StartProgram(strAppliExeFile, QStringLiteral("Upd=1"));
        return;
    }
    TTrial trial;
    trial.Begin(strAppliExeFile, QStringLiteral("Upd=1"), FTrialSeconds);
    if (trial.Open()) FOutcome.Trial = std::move(trial);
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
    FOutcome.ExitCode = 1;
    StopApplication();
    ShowBar(100);
    if (RestoreKeptVersion([this](int APercent) { MoveBar(APercent); })) FOutcome.ExitCode = 0;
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
