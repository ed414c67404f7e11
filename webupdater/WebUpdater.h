#pragma once

#include "common/Component.h"
#include "signature/Manifest.h"
#include "signature/Minisign.h"
#include "webupdater/Types.h"

#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>

class QProgressBar;

namespace zlt::http {
class TZLTHttp;
class TZLTCookieManager;
class TZLTSslHandler;
} // namespace zlt::http

namespace zlt::webupdater {

class TfrmUpdater;

// Id of the registered window message "MESAGE_UPDATE_APPLY"; 0 until a host registers it.
extern quint32 UpdateApplyMessage;

// The web updater: asks a server whether a newer version exists, downloads the update package
// through one of three transports, shows an optional progress dialog and writes the server's
// check script. Everything runs on the GUI thread and blocks it while a transfer runs.
class TZLTWebUpdater : public TComponent {
public:
    explicit TZLTWebUpdater(QObject* AOwner);
    ~TZLTWebUpdater() override;

    // Properties.
    TkvProxyParams PProxyParams() const { return FpprProxyPara; }
    void SetPProxyParams(const TkvProxyParams& AValue);
    // The check script's address, asked with "?ver=" and the installed version; or the address
    // of a release's manifest ("<package address>.manifest", as zlt-publish writes it), which
    // needs no script: a static server or a CDN serves it.
    const QString& PCheckUrl() const { return FstrCheckUrl_; }
    void SetPCheckUrl(const QString& AValue) { FstrCheckUrl_ = AValue; }
    const QString& PDownloadUrl() const { return FstrDownloUrl; }
    void SetPDownloadUrl(const QString& AValue) { FstrDownloUrl = AValue; }
    bool PUseDefaultForm() const { return FbolUseDefFrm; }
    void SetPUseDefaultForm(bool AValue) { FbolUseDefFrm = AValue; }
    TUpdateMode PUpdateMode() const { return FumdUpdateMod; }
    void SetPUpdateMode(TUpdateMode AValue) { FumdUpdateMod = AValue; }
    TkvDialogOptions* PDialogOptions() const { return FdopDlgOption.get(); }
    // Takes ownership of AValue; the options held before are released.
    void SetPDialogOptions(std::unique_ptr<TkvDialogOptions> AValue);
    // The host's bar, not owned; forgotten when the host releases it.
    QProgressBar* PProgressBar() const;
    void SetPProgressBar(QProgressBar* AValue);
    TFileTypeExt PFileType() const { return FftyFileType_; }
    void SetPFileType(TFileTypeExt AValue) { FftyFileType_ = AValue; }
    const QString& PVersionNumber() const { return FstrVerNumber; }
    void SetPVersionNumber(const QString& AValue) { FstrVerNumber = AValue; }
    const QString& PApplicationName() const { return FstrApplName_; }
    void SetPApplicationName(const QString& AValue) { FstrApplName_ = AValue; }
    // The minisign public keys (each the base64 line of a .pub file) of which one must have
    // signed a package. Empty: packages are taken unsigned. Otherwise every download first
    // fetches "<download address>.minisig", and the package is handed on only when its
    // signature is good; any doubt (no signature, a malformed one, an unknown key, a package
    // that does not match) fails the download like a broken transfer and leaves no file.
    const QStringList& PPublicKeys() const { return FPublicKeys; }
    void SetPPublicKeys(const QStringList& AValue) { FPublicKeys = AValue; }
    // The release a package must be, as its signed facts state them: the channel ("Produccion"
    // or "Pruebas") and the app (compared without regard to letter case); an empty value is
    // not checked. A release older than PVersionNumber is refused too. The facts come from
    // "<download address>.manifest" when the server has one (signed when keys are set, and
    // then with "<download address>.manifest.minisig"), whose package size and hash must then
    // match; else from the trusted comment of the package's signature.
    const QString& PReleaseChannel() const { return FReleaseChannel; }
    void SetPReleaseChannel(const QString& AValue) { FReleaseChannel = AValue; }
    const QString& PReleaseApp() const { return FReleaseApp; }
    void SetPReleaseApp(const QString& AValue) { FReleaseApp = AValue; }

    TNotifyEvent OnUpdateFound;
    TUpdateDownloadedEvent OnUpdateDownloaded;
    TOnProgressEvent OnProgressEvent;
    TOnDownloadStarEvent OnDownLoadStart;
    // What the checks and downloads did, and why one failed or was refused.
    TOnLogEvent OnLog;

    // true when the server reports a newer version; OnUpdateFound fires just before. Against a
    // manifest: when it is the release expected (signed by one of PPublicKeys when they are set,
    // else read unsigned with a warning; of PReleaseChannel and PReleaseApp; not expired) and its
    // version is newer than PVersionNumber by numbers (2.10 is newer than 2.9), or
    // PVersionNumber is empty. A manifest missing, a page in its place, a refused one or an
    // installed version that is not dotted numbers answers false and is kept for LastFailure.
    // CheckForUpdates lets an exception of the dialog or of OnUpdateFound reach the caller;
    // CheckForUpdatesRest absorbs every failure and releases the component's HTTP client.
    bool CheckForUpdates();
    bool CheckForUpdatesRest();

    // Download the package into Updates/ beside the executable and hand it on, then ask the
    // application to quit. Failed transfers leave no file and return quietly. DownloadUpdates
    // lets errors outside the transfer reach the caller; the other two absorb them.
    void DownloadUpdates();
    void DownloadUpdatesRest();
    void DownloadUpdatesNetHTTPClient();

    // The checks before the application is stopped, without writing anything: a network
    // connection, the download address's signature and manifest fetched and accepted (as the
    // download would), and the package's address answering with 2xx. false, with the cause
    // logged, when an update can't happen now. The next download of the same address takes the
    // signature and manifest checked here.
    bool PrepareDownload();
    // After a PrepareDownload that returned true: whether the release it checked is the version
    // PVersionNumber, as its manifest states, and every file and folder of that manifest is
    // installed below AFolder as listed. false without a manifest: nothing then tells.
    bool PreparedReleaseInstalled(const QString& AFolder) const;

    // The system's guess whether the machine has a network. The checks and downloads never
    // refuse on it: they ask the server, and a failure to reach it says what the system guessed.
    bool IsInternetConnected();

    // Writes checkUpdates.php ("PHP") or checkUpdates.asp ("ASP") beside the executable and
    // tells the user in a message box. Raises nothing.
    void CreateScript(const QString& Lang);

    void Loaded() override;

    // State that hosts and tests may read.
    http::TZLTHttp* HttpClient() const { return FIdHttp.get(); }
    http::TZLTCookieManager* CookieManager() const { return FckmCookie___.get(); }
    bool Running() const { return FbolRunning__; }
    bool Active() const { return FbolActive___; }
    bool Busy() const { return FBolBusy_____; }
    // Why the last PrepareDownload or download ended without a package, or a check against a
    // manifest without an answer; fkNone after one that handed its package on (or answered).
    // Cleared when the next one begins.
    const TDownloadFailure& LastFailure() const { return FLastFailure; }
    // What the manifest of the package last handed on declares its files to unpack to (the sum
    // of its entries' sizes): the most an installation of it should write. nullopt when the
    // package came without a manifest.
    std::optional<std::int64_t> DeclaredUnpackedBytes() const { return FDeclaredUnpacked; }

    // The package's transfer as it goes, for a host that shows it without the progress events
    // (the platform's transport fires none): the bytes of the package in its file so far
    // (back to 0 when the transfer starts over) and its declared size, -1 while unknown. Reset
    // when a download fetches its package; kept after it.
    struct TTransferState {
        std::int64_t Received = 0;
        std::int64_t Expected = -1;
    };
    const TTransferState& TransferState() const { return FTransferState; }

    // The package file name for the current local time.
    QString PackageFileName() const;

private:
    void Activate(bool AValue);
    void DoWorkBegin(std::int64_t AWorkCountMax);
    void DoWork(std::int64_t AWorkCount);
    void AttachWorkHandlers(http::TZLTHttp& AClient);
    http::TZLTHttp& EnsureHttpClient();
    void ReleaseHttpClient();
    // The client of the Rest routines (made plain when there is none) with their fixed
    // headers and a TLS 1.2-only handler that the caller owns through AHandler.
    http::TZLTHttp& PrepareRestClient(std::unique_ptr<http::TZLTSslHandler>& AHandler);
    // The default dialog while it is in use, else nullptr.
    TfrmUpdater* Dialog() const;
    // Whether the check address names a release's manifest (its path ends with ".manifest"):
    // the check then reads that static file instead of asking a script.
    bool ManifestCheck() const;
    QString CheckRequestUrl() const;
    // Whether the check address says that a newer version exists. A script's answer says so
    // when it holds "Outdated"; a failed request throws. A manifest says so when it is good and
    // its version is newer than PVersionNumber; any failure is logged, kept for LastFailure, and
    // answers false.
    bool AskCheckUrl(http::TZLTHttp& AClient);
    // Sets AResult (before OnUpdateFound runs, so that a raising handler keeps it) or clears
    // the active flag.
    void ReadCheckAnswer(bool AOutdated, bool& AResult);
    // Names, creates and fills the package file. Errors in naming or creating the file pass;
    // a failed transfer deletes the partial file and throws ETransferFailed.
    void FetchPackage(http::TZLTHttp& AClient, QString& AFileName);
    // The entries of the package that differ from the installed files, fetched alone by HTTP
    // ranges into a ZIP of their own in Updates/, each checked against AManifest. false, with
    // the cause logged and no file left, when the whole package must travel instead.
    bool FetchChangedEntries(http::TZLTHttp& AClient, const signature::TManifest& AManifest, QString& AFileName);
    // The package's signature, fetched and parsed, and the trusted key that made it; throws
    // the cause of a refusal.
public:
    struct TSignatureCheck {
        signature::TSignature Signature;
        signature::TPublicKey Key;
    };

    // What a package is checked against: its signature (with keys) and its manifest.
    struct TReleaseChecks {
        std::optional<TSignatureCheck> Check;
        std::optional<signature::TManifest> Manifest;
    };

private:
    // The signature and the manifest of the download address, fetched and checked against the
    // release expected; a refusal is logged and thrown as a failed transfer.
    TReleaseChecks FetchReleaseChecks(http::TZLTHttp& AClient);
    TSignatureCheck FetchSignature(http::TZLTHttp& AClient);
    // The file APackageUrl + ASuffix (AWhat names it in errors), at most AMaxBytes; nullopt
    // when AOptional and the server answers that there is none.
    std::optional<QByteArray> FetchBeside(http::TZLTHttp& AClient, const QString& APackageUrl, const QString& ASuffix,
                                          const QString& AWhat, std::int64_t AMaxBytes, bool AOptional);
    // The manifest of the package at APackageUrl, verified when keys are set (ESignatureRefused
    // when it is not). Optional: nullopt when the server has none. Required: a manifest that
    // can't be fetched throws the transfer's Exception, and a page in its place is refused.
    std::optional<signature::TManifest> FetchManifest(http::TZLTHttp& AClient, const QString& APackageUrl,
                                                      bool ARequired);
    // "<package>.manifest.minisig" fetched and checked against AText; returns who signed it.
    QString VerifyManifestSignature(http::TZLTHttp& AClient, const QString& APackageUrl, const QByteArray& AText);
    // The channel, app and time every release is checked against.
    signature::TExpectedRelease ExpectedRelease() const;
    // Refuses a release whose signed facts are not the ones this component expects.
    void CheckReleaseFacts(const std::optional<TSignatureCheck>& ACheck,
                           const std::optional<signature::TManifest>& AManifest);
    // The check against a manifest: the manifest of the package at APackageUrl, required,
    // verified and of the channel, app and time expected, whatever its version. Throws
    // ETransferFailed: fkNetwork when it can't be fetched, fkRefused otherwise.
    signature::TManifest FetchCheckManifest(http::TZLTHttp& AClient, const QString& APackageUrl);
    void RequireDialogForDownload() const;
    void FinishDownload(const QString& AFileName);
    void Dispatch(const QString& AFileName);
    // Hands a line to OnLog; a failing handler never changes the transfer.
    void Log(TLogLevel ALevel, const QString& AText);
    // The guards every download passes: not already busy, and a network connection.
    bool MayDownload(const char* ARoutine);
    // An absorbed failure of a download routine: the partial package goes, the cause is logged
    // and kept as the last failure.
    void DownloadAbandoned(const QString& AFileName, const std::exception_ptr& AError);
    // Keeps the failure that ended a check or a download for LastFailure.
    void Failed(TFailureKind AKind, const QString& ACause);
    // ACause, with the system's guess about the connection when it says there is none.
    QString WithConnectivity(const QString& ACause);

    bool FbolUseDefFrm = false;
    QString FstrCheckUrl_;
    QString FstrDownloUrl;
    TUpdateMode FumdUpdateMod = TUpdateMode::umAuto;
    std::unique_ptr<TkvDialogOptions> FdopDlgOption;
    QPointer<QProgressBar> FpgbProgreBar;
    TFileTypeExt FftyFileType_ = TFileTypeExt::tfeZip;
    QString FstrVerNumber;
    QString FstrApplName_;
    TkvProxyParams FpprProxyPara;
    QStringList FPublicKeys;
    // Checked by PrepareDownload for the address FPreparedUrl; taken by the next download.
    std::optional<TReleaseChecks> FPrepared;
    QString FPreparedUrl;
    std::optional<std::int64_t> FDeclaredUnpacked;
    TTransferState FTransferState;
    QString FReleaseChannel;
    QString FReleaseApp;
    // Both are children of the component too (its owner releases what it owns); the pointers
    // decide when they go, and deleting a child takes it off its parent's list.
    std::unique_ptr<http::TZLTCookieManager> FckmCookie___;
    std::unique_ptr<http::TZLTHttp> FIdHttp;
    bool FbolRunning__ = false;
    bool FbolActive___ = false;
    bool FBolBusy_____ = false;
    TDownloadFailure FLastFailure;
};

} // namespace zlt::webupdater
