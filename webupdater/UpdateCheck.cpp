#include "webupdater/WebUpdater.h"

#include "common/ScopeExit.h"
#include "common/Text.h"
#include "http/HttpClient.h"
#include "signature/Release.h"
#include "ui/Answering.h"
#include "webupdater/DownloadFailure.h"
#include "webupdater/ProgressDialog.h"
#include "webupdater/ReleaseChecks.h"

#include <exception>
#include <memory>

namespace zlt::webupdater {

void TZLTWebUpdater::ReadCheckAnswer(bool AOutdated, bool& AResult) {
    Log(TLogLevel::llInfo,
        QStringLiteral("Update check %1: %2")
            .arg(http::DisplayUrl(CheckRequestUrl()),
                 AOutdated ? QStringLiteral("a newer version exists") : QStringLiteral("no newer version")));
    if (AOutdated) {
        AResult = true;
        if (OnUpdateFound) OnUpdateFound(this);
    } else {
        FbolActive___ = false;
    }
}

bool TZLTWebUpdater::ManifestCheck() const { return !PackageOfManifest(FstrCheckUrl_).isEmpty(); }

QString TZLTWebUpdater::CheckRequestUrl() const {
    // A manifest is a static file: asked for as it is, by every client alike.
    if (ManifestCheck()) return FstrCheckUrl_;
    return FstrCheckUrl_ + QStringLiteral("?ver=") + FstrVerNumber;
}

bool TZLTWebUpdater::AskCheckUrl(http::TZLTHttp& AClient) {
    if (!ManifestCheck()) return TextContains(AClient.GetText(CheckRequestUrl()), QStringLiteral("Outdated"));
    FLastFailure = {};
    const QString address = http::DisplayUrl(FstrCheckUrl_);
    try {
        const signature::TManifest manifest = FetchCheckManifest(AClient, PackageOfManifest(FstrCheckUrl_));
        if (FPublicKeys.isEmpty())
            Log(TLogLevel::llWarning, QStringLiteral("Update check %1: the manifest is not signed (no public key is "
                                                     "set); its version is taken on trust")
                                          .arg(address));
        // An empty version is older than any, as the check script answers it.
        return FstrVerNumber.isEmpty() || signature::CompareVersions(manifest.Version, FstrVerNumber) > 0;
    } catch (const ETransferFailed& error) {
        const bool refused = error.Kind() == TFailureKind::fkRefused;
        Log(refused ? TLogLevel::llError : TLogLevel::llWarning,
            QStringLiteral("Update check %1 %2: %3")
                .arg(address, refused ? QStringLiteral("refused") : QStringLiteral("failed"),
                     OneLine(error.Message())));
        Failed(error.Kind(), error.Message());
    } catch (const Exception& error) {
        // The installed version is not one to compare by numbers.
        Log(TLogLevel::llError, QStringLiteral("Update check %1 failed: %2").arg(address, OneLine(error.Message())));
        Failed(TFailureKind::fkOther, error.Message());
    }
    return false;
}

bool TZLTWebUpdater::CheckForUpdates() {
    // The window and the dialog answer the system while the call blocks the thread.
    const ui::TAnsweringScope answering;
    if (!FbolRunning__) return false;
    if (FbolUseDefFrm) CreateUpdaterDialog();
    const TScopeExit releaseDialog([this] {
        if (FbolUseDefFrm) FreeUpdaterDialog();
    });
    if (TfrmUpdater* dialog = Dialog()) dialog->PrepareForCheck(*FdopDlgOption);

    http::TZLTHttp& client = EnsureHttpClient();
    // The client owns the handlers it is given and releases them with itself.
    client.SetIOHandler(new http::TZLTSslHandler(&client));
    client.UserAgent = FstrApplName_;
    bool outdated = false;
    try {
        outdated = AskCheckUrl(client);
    } catch (const std::exception& error) {
        // A failed request is an empty answer: no newer version known.
        Log(TLogLevel::llWarning,
            QStringLiteral("Update check failed: %1").arg(WithConnectivity(QString::fromUtf8(error.what()))));
        outdated = false;
    } catch (...) {
        outdated = false;
    }
    if (TfrmUpdater* dialog = Dialog()) dialog->EndCheck();
    bool result = false;
    ReadCheckAnswer(outdated, result);
    return result;
}

bool TZLTWebUpdater::CheckForUpdatesRest() {
    const ui::TAnsweringScope answering;
    bool result = false;
    std::unique_ptr<http::TZLTSslHandler> handler;
    try {
        if (FbolRunning__) {
            if (FbolUseDefFrm) CreateUpdaterDialog()->PrepareForCheck(*FdopDlgOption);
            http::TZLTHttp& client = PrepareRestClient(handler);
            const bool outdated = AskCheckUrl(client);
            if (TfrmUpdater* dialog = Dialog()) dialog->EndCheck();
            ReadCheckAnswer(outdated, result);
        }
    } catch (const std::exception& error) {
        // Every failure means "no newer version known" here, or keeps a true already reached.
        Log(TLogLevel::llWarning,
            QStringLiteral("Update check failed: %1").arg(WithConnectivity(QString::fromUtf8(error.what()))));
    }
    handler.reset();
    ReleaseHttpClient();
    return result;
}

} // namespace zlt::webupdater
