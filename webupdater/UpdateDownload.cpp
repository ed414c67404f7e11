// The download routines: the three transports (DownloadUpdates on the component's client,
// DownloadUpdatesRest with its fixed headers and TLS 1.2, DownloadUpdatesNetHTTPClient on the
// platform's client), the checks of PrepareDownload, and the fetch and the hand-on they share.

#include "common/ScopeExit.h"
#include "common/Text.h"
#include "http/HttpClient.h"
#include "platform/Files.h"
#include "platform/Shell.h"
#include "ui/Answering.h"
#include "ui/Application.h"
#include "ui/WindowMessages.h"
#include "webupdater/DownloadFailure.h"
#include "webupdater/PackageFolder.h"
#include "webupdater/PackageTransfer.h"
#include "webupdater/ProgressDialog.h"
#include "webupdater/ReleaseChecks.h"
#include "webupdater/WebUpdater.h"

#include <exception>
#include <memory>
#include <optional>

namespace zlt::webupdater {

bool TZLTWebUpdater::PrepareDownload() {
    // The window and the dialog answer the system while the call blocks the thread.
    const ui::TAnsweringScope answering;
    FPrepared.reset();
    if (!MayDownload("PrepareDownload")) return false;
    const QString address = http::DisplayUrl(FstrDownloUrl);
    try {
        const std::unique_ptr<http::TZLTHttp> client = http::CreatePlatformHttpClient();
        TReleaseChecks checks = FetchReleaseChecks(*client);
        try {
            client->Probe(FstrDownloUrl);
        } catch (const Exception& error) {
            const QString cause = QStringLiteral("Package %1 is not available: %2")
                                      .arg(address, OneLine(error.Message()));
            Log(TLogLevel::llError, cause);
            Failed(TFailureKind::fkNetwork, cause);
            return false;
        }
        FPrepared = std::move(checks);
        FPreparedUrl = FstrDownloUrl;
        return true;
    } catch (const ETransferFailed& error) {
        Failed(error.Kind(), error.Message()); // logged where it was refused
        return false;
    } catch (const std::exception&) {
        const TDownloadFailure failure = FailureOf(std::current_exception());
        Log(TLogLevel::llError, QStringLiteral("Update not begun: %1").arg(failure.Cause));
        Failed(failure.Kind, failure.Cause);
        return false;
    }
}

void TZLTWebUpdater::FetchPackage(http::TZLTHttp& AClient, QString& AFileName) {
    const QString address = http::DisplayUrl(FstrDownloUrl);
    const TLog log = [this](TLogLevel ALevel, const QString& AText) { Log(ALevel, AText); };
    // The signature and the manifest first (unless checked just before, for this address): a
    // package that could never be accepted is not downloaded at all.
    const bool prepared = FPrepared && FPreparedUrl == FstrDownloUrl;
    const TReleaseChecks checks = prepared ? std::move(*FPrepared) : FetchReleaseChecks(AClient);
    FPrepared.reset();
    const std::optional<TSignatureCheck>& check = checks.Check;
    const std::optional<signature::TManifest>& manifest = checks.Manifest;
    FDeclaredUnpacked = manifest ? std::optional<std::int64_t>(manifest->UnpackedBytes()) : std::nullopt;
    const TPackageFolder folder;
    if (manifest && FftyFileType_ == TFileTypeExt::tfeZip && FetchChangedEntries(AClient, *manifest, AFileName)) return;
    FTransferState = {};
    TPackageTransfer transfer(CreatePackageFile(PackageFileName()), check || manifest, address, log);
    transfer.ReportTo(&FTransferState.Received);
    // Named for the caller only once this call has made the file: a failure may then delete
    // it, and never a file that another call made.
    AFileName = transfer.FileName();
    try {
        transfer.Run(AClient, FstrDownloUrl, [this, &folder](std::int64_t ADeclared) {
            FTransferState.Expected = ADeclared;
            folder.RequireRoom(ADeclared);
        });
        if (check || manifest) VerifyPackage(check, manifest, transfer.Size(), transfer.Digest(), address, log);
    } catch (...) {
        folder.Discard(AFileName);
        throw;
    }
}

void TZLTWebUpdater::Dispatch(const QString& AFileName) {
    if (OnUpdateDownloaded)
        OnUpdateDownloaded(this, AFileName);
    else if (FftyFileType_ == TFileTypeExt::tfeExe)
        ui::SendMessageToMainWindow(UpdateApplyMessage, AFileName, 0);
    else
        platform::ShellExecuteOpen(AFileName);
}

void TZLTWebUpdater::FinishDownload(const QString& AFileName) {
    if (!platform::FileExists(AFileName)) return;
    Dispatch(AFileName);
    if (TfrmUpdater* dialog = Dialog()) dialog->EndDownload();
    FbolActive___ = false;
    ui::Application().Terminate();
}

bool TZLTWebUpdater::MayDownload(const char* ARoutine) {
    FLastFailure = {};
    const auto refuse = [this, ARoutine](TFailureKind AKind, const QString& ACause) {
        Log(TLogLevel::llWarning, QStringLiteral("%1 refused: %2").arg(QLatin1String(ARoutine), ACause));
        Failed(AKind, ACause);
        return false;
    };
    if (FBolBusy_____) return refuse(TFailureKind::fkOther, QStringLiteral("a download is already running"));
    return true;
}

void TZLTWebUpdater::Failed(TFailureKind AKind, const QString& ACause) {
    FLastFailure = {AKind, OneLine(AKind == TFailureKind::fkNetwork ? WithConnectivity(ACause) : ACause)};
}

QString TZLTWebUpdater::WithConnectivity(const QString& ACause) {
    // The server is asked first, whatever the system says: its answer about the machine's
    // connection is a guess, which only explains a failure.
    return IsInternetConnected() ? ACause : ACause + QStringLiteral(" (the system reports no network connection)");
}

void TZLTWebUpdater::DownloadAbandoned(const QString& AFileName, const std::exception_ptr& AError) {
    DeleteIfExists(AFileName);
    const TDownloadFailure failure = FailureOf(AError);
    Failed(failure.Kind, failure.Cause);
    try {
        std::rethrow_exception(AError);
    } catch (const ETransferFailed&) {
        // Logged with its figures where the transfer failed.
    } catch (...) {
        Log(TLogLevel::llError, QStringLiteral("Update not completed: %1").arg(failure.Cause));
    }
}

void TZLTWebUpdater::DownloadUpdates() {
    const ui::TAnsweringScope answering;
    if (!MayDownload("DownloadUpdates")) return;
    FBolBusy_____ = true;
    if (FbolUseDefFrm) CreateUpdaterDialog();
    {
        const TScopeExit teardown([this] {
            if (TfrmUpdater* dialog = Dialog()) {
                dialog->EndDownload();
                FreeUpdaterDialog();
            }
            FbolActive___ = false;
        });
        if (TfrmUpdater* dialog = Dialog()) dialog->PrepareForDownload(*FdopDlgOption);
        http::TZLTHttp& client = EnsureHttpClient();
        client.UserAgent = FstrApplName_;
        QString fileName;
        try {
            FetchPackage(client, fileName);
        } catch (const ETransferFailed& error) {
            Failed(error.Kind(), error.Message());
            FBolBusy_____ = false;
            return;
        }
        FinishDownload(fileName);
    }
    // Reached only when nothing escaped: an error that did leaves the flag set.
    FBolBusy_____ = false;
}

void TZLTWebUpdater::RequireDialogForDownload() const {
    if (!FbolUseDefFrm) return;
    TfrmUpdater* dialog = Dialog();
    if (dialog == nullptr) throw Exception(QStringLiteral("No progress dialog is open to show the download in."));
    dialog->PrepareForDownload(*FdopDlgOption);
}

void TZLTWebUpdater::DownloadUpdatesRest() {
    const ui::TAnsweringScope answering;
    if (!MayDownload("DownloadUpdatesRest")) return;
    std::unique_ptr<http::TZLTSslHandler> handler;
    QString fileName;
    try {
        RequireDialogForDownload();
        http::TZLTHttp& client = PrepareRestClient(handler);
        FetchPackage(client, fileName);
        // This call's TLS handler goes as soon as the package is complete, before the hand-off
        // rather than at the end: a host handler that starts another transfer on the
        // component's client must find it without this call's TLS 1.2-only handler (the
        // client forgets a released handler by itself).
        if (platform::FileExists(fileName)) handler.reset();
        FinishDownload(fileName);
    } catch (...) {
        DownloadAbandoned(fileName, std::current_exception());
    }
}

void TZLTWebUpdater::DownloadUpdatesNetHTTPClient() {
    const ui::TAnsweringScope answering;
    if (!MayDownload("DownloadUpdatesNetHTTPClient")) return;
    QString fileName;
    try {
        const std::unique_ptr<http::TZLTHttp> client = http::CreatePlatformHttpClient();
        RequireDialogForDownload();
        FetchPackage(*client, fileName);
        FinishDownload(fileName);
    } catch (...) {
        DownloadAbandoned(fileName, std::current_exception());
    }
}

} // namespace zlt::webupdater
