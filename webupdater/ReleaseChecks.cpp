/*
 * Fetches and checks what vouches for a package around its download. FetchReleaseChecks gets the
 * package's minisign signature when public keys are set, plus its optional manifest, verified
 * against those keys when there are any, then checks their release facts against the expected
 * channel, app, version and file. VerifyPackage later matches the written package's size and
 * digest against both. Every file beside the package is read through FetchBeside, with a size cap
 * and the host's progress callbacks switched off. Signature and manifest problems travel as
 * ESignatureRefused and leave as ETransferFailed of kind fkRefused; FetchCheckManifest checks a
 * manifest on its own.
 */
#include "webupdater/ReleaseChecks.h"

#include "common/ScopeExit.h"
#include "common/Text.h"
#include "http/HttpClient.h"

#include <QByteArray>
#include <QDateTime>
#include <QRegularExpression>
#include <QUrl>

#include <utility>
#include <vector>

namespace zlt::webupdater {

namespace {

// A package that is not signed by a trusted key, or whose signature cannot be had.
class ESignatureRefused : public Exception {
public:
    using Exception::Exception;
};

// Where the path of AAddress ends: before any query or fragment.
qsizetype PathEnd(const QString& AAddress) {
    // For pkg.zip?x=1 the end is 7, the index of the question mark, so a suffix goes before the
    // query.
    const qsizetype end = AAddress.indexOf(QRegularExpression(QStringLiteral("[?#]")));
    return end < 0 ? AAddress.size() : end;
}

const QString ManifestSuffix = QStringLiteral(".manifest");

// A package that can't be accepted: the refusal recorded, and the failure to throw.
ETransferFailed Refusal(const TLog& ALog, const QString& AAddress, const QString& AReason) {
    ALog(TLogLevel::llError, QStringLiteral("Package %1 refused: %2").arg(AAddress, OneLine(AReason)));
    return ETransferFailed(TFailureKind::fkRefused, AReason);
}

} // namespace

QString PackageOfManifest(const QString& AAddress) {
    const qsizetype pathEnd = PathEnd(AAddress);
    // pkg.zip.manifest?v=2 becomes pkg.zip?v=2; an address whose path does not end in .manifest
    // yields an empty string.
    if (!AAddress.left(pathEnd).endsWith(ManifestSuffix)) return {};
    return QString(AAddress).remove(pathEnd - ManifestSuffix.size(), ManifestSuffix.size());
}

std::optional<QByteArray> TZLTWebUpdater::FetchBeside(http::TZLTHttp& AClient, const QString& APackageUrl,
                                                      const QString& ASuffix, const QString& AWhat,
                                                      std::int64_t AMaxBytes, bool AOptional) {
    // The suffix goes at the path's end, so pkg.zip?t=1 with .minisig asks for
    // pkg.zip.minisig?t=1.
    const QString address = QString(APackageUrl).insert(PathEnd(APackageUrl), ASuffix);
    // Files beside the package are no part of it: the host's progress shows the package alone.
    const auto workBegin = std::exchange(AClient.OnWorkBegin, nullptr);
    const auto work = std::exchange(AClient.OnWork, nullptr);
    // The callbacks are put back however the fetch ends, including by exception.
    const TScopeExit restore([&] {
        AClient.OnWorkBegin = workBegin;
        AClient.OnWork = work;
    });
    QByteArray text;
    try {
        AClient.Get(address, [&text, AMaxBytes](const char* AData, std::size_t ASize) {
            // The cap is checked before appending, so a reply of exactly AMaxBytes passes and one
            // byte more aborts the transfer through the throw.
            if (text.size() + static_cast<qsizetype>(ASize) > AMaxBytes)
                throw Exception(QStringLiteral("larger than %1 bytes").arg(AMaxBytes));
            text.append(AData, static_cast<qsizetype>(ASize));
        });
    } catch (const Exception& error) {
        const QString cause = QStringLiteral("The %1 %2 could not be fetched: %3")
                                  .arg(AWhat, http::DisplayUrl(address), OneLine(error.Message()));
        if (!AOptional) throw Exception(cause);
        // Whoever can make it fail can as well answer that there is none: the package's own
        // signature then states the facts. The record tells the two apart.
        if (AClient.ResponseCode() != 404 && AClient.ResponseCode() != 410)
            Log(TLogLevel::llInfo, cause + QStringLiteral("; the package is checked without it"));
        return std::nullopt;
    }
    return text;
}

TZLTWebUpdater::TSignatureCheck TZLTWebUpdater::FetchSignature(http::TZLTHttp& AClient) {
    TSignatureCheck check;
    try {
        const std::vector<signature::TPublicKey> keys = signature::ParsePublicKeys(FPublicKeys);
        // An empty key list fails inside the try, so it too becomes a refusal.
        if (keys.empty()) throw Exception(QStringLiteral("No usable public key is set"));
        // Not optional, so FetchBeside throws rather than return nothing, and the dereference is
        // reached only with text.
        const QByteArray text = *FetchBeside(AClient, FstrDownloUrl, QStringLiteral(".minisig"),
                                             QStringLiteral("signature"), signature::MaxSignatureFileBytes, false);
        check.Signature = signature::ParseSignature(text);
        check.Key = signature::SigningKey(keys, check.Signature);
        // Known now, so refused before the package is fetched, let alone anything stopped.
        if (!check.Signature.Prehashed)
            throw Exception(QStringLiteral("The package carries a legacy signature (not prehashed); only prehashed "
                                           "signatures are accepted: sign it with a current minisign"));
    } catch (const Exception& error) {
        // Every Exception here becomes a refusal, including a failed fetch of the signature.
        throw ESignatureRefused(error.Message());
    }
    return check;
}

std::optional<signature::TManifest> TZLTWebUpdater::FetchManifest(http::TZLTHttp& AClient, const QString& APackageUrl,
                                                                  bool ARequired) {
    // A required manifest that can't be had fails as its transfer failed: it is no refusal.
    const std::optional<QByteArray> text = FetchBeside(AClient, APackageUrl, ManifestSuffix, QStringLiteral("manifest"),
                                                       signature::MaxManifestBytes, !ARequired);
    if (!text) return std::nullopt;
    // Only failures from here on are refusals; the manifest's signature fetch is inside, so its
    // absence refuses the package.
    try {
        // A page that a host answers for any missing file is no manifest: it counts as none.
        // Withholding a manifest drops nothing signed: the package's signature says whether a
        // manifest comes with the release (CheckReleaseFacts).
        if (!signature::LooksLikeManifest(*text)) {
            const QString cause = QStringLiteral("The manifest of %1 is no manifest (not JSON with a format)")
                                      .arg(http::DisplayUrl(APackageUrl));
            if (ARequired) throw Exception(cause + QStringLiteral("; is a host's page in its place?"));
            Log(TLogLevel::llWarning, cause + QStringLiteral("; the package is checked without it"));
            return std::nullopt;
        }
        // With no public keys the manifest is taken unverified and logged as unsigned.
        const QString signedBy = FPublicKeys.isEmpty() ? QStringLiteral("unsigned")
                                                       : VerifyManifestSignature(AClient, APackageUrl, *text);
        signature::TManifest manifest = signature::ParseManifest(*text);
        Log(TLogLevel::llInfo,
            QStringLiteral("Manifest of %1 read (%2): app %3, version %4, channel %5")
                .arg(http::DisplayUrl(APackageUrl), signedBy, manifest.App, manifest.Version, manifest.Channel));
        return manifest;
    } catch (const Exception& error) {
        throw ESignatureRefused(QStringLiteral("Manifest: %1").arg(error.Message()));
    }
}

QString TZLTWebUpdater::VerifyManifestSignature(http::TZLTHttp& AClient, const QString& APackageUrl,
                                                const QByteArray& AText) {
    // Once keys are set, the manifest's signature is required; the manifest is then hashed whole
    // and verified with the key that SigningKey selects.
    const signature::TSignature manifestSignature = signature::ParseSignature(
        *FetchBeside(AClient, APackageUrl, ManifestSuffix + QStringLiteral(".minisig"),
                     QStringLiteral("manifest's signature"), signature::MaxSignatureFileBytes, false));
    const std::vector<signature::TPublicKey> keys = signature::ParsePublicKeys(FPublicKeys);
    // signedFile names the manifest in the messages of SigningKey and Verify, as The manifest
    // pkg.zip.manifest.
    const QString signedFile = QStringLiteral("The manifest %1").arg(QUrl(APackageUrl).fileName() + ManifestSuffix);
    const signature::TPublicKey& key = signature::SigningKey(keys, manifestSignature, signedFile);
    signature::TPrehash hash;
    hash.Update(AText.constData(), static_cast<std::size_t>(AText.size()));
    signature::Verify(key, manifestSignature, hash.Final(), signedFile);
    return QStringLiteral("signed by key %1").arg(signature::KeyIdText(key.KeyId));
}

signature::TExpectedRelease TZLTWebUpdater::ExpectedRelease() const {
    signature::TExpectedRelease expected;
    expected.Channel = FReleaseChannel;
    expected.App = FReleaseApp;
    // The current UTC time is taken per call, for CheckRelease to judge against.
    expected.Now = QDateTime::currentDateTimeUtc();
    return expected;
}

void TZLTWebUpdater::CheckReleaseFacts(const std::optional<TSignatureCheck>& ACheck,
                                       const std::optional<signature::TManifest>& AManifest) {
    signature::TExpectedRelease expected = ExpectedRelease();
    // The installed version and the package's file name are added only here; FetchCheckManifest
    // leaves them out, so an older release is not refused there.
    expected.InstalledVersion = FstrVerNumber;
    expected.File = QUrl(FstrDownloUrl).fileName();
    try {
        // The manifest's facts are checked first, then the signature's trusted comment, so with
        // both present both must match.
        if (AManifest) signature::CheckRelease(AManifest->Facts(), expected);
        if (!ACheck) return;
        const signature::TReleaseFacts facts = signature::ParseTrustedComment(ACheck->Signature.TrustedComment);
        signature::CheckRelease(facts, expected);
        // A signature that announces a manifest stops a withheld manifest from passing, since the
        // optional fetch turns absence into no manifest.
        if (facts.Manifest && !AManifest)
            throw Exception(QStringLiteral("its signature says that a manifest comes with it, and the server gives "
                                           "none"));
        // Reached only with a signature: with neither a manifest nor version facts, the package
        // rests on the signature alone, which is logged.
        if (!AManifest && !facts.Versioned())
            Log(TLogLevel::llInfo,
                QStringLiteral("Package %1 has an unversioned signature: its trusted comment states no version, "
                               "channel or app, so only its signature is checked")
                    .arg(http::DisplayUrl(FstrDownloUrl)));
    } catch (const Exception& error) {
        throw ESignatureRefused(error.Message());
    }
}

signature::TManifest TZLTWebUpdater::FetchCheckManifest(http::TZLTHttp& AClient, const QString& APackageUrl) {
    try {
        // Required, so FetchManifest either returns a manifest or throws.
        signature::TManifest manifest = *FetchManifest(AClient, APackageUrl, true);
        // The version is the caller's to compare: an older release is no refusal here, only
        // no update. The package's name is the download's to check.
        try {
            signature::CheckRelease(manifest.Facts(), ExpectedRelease());
        } catch (const Exception& error) {
            throw ESignatureRefused(error.Message());
        }
        return manifest;
    } catch (const ESignatureRefused& error) {
        // ESignatureRefused is an Exception too, so it must be caught first to map to fkRefused
        // rather than fkNetwork.
        throw ETransferFailed(TFailureKind::fkRefused, error.Message());
    } catch (const Exception& error) {
        // Anything else, a failed fetch included, counts as a network failure.
        throw ETransferFailed(TFailureKind::fkNetwork, error.Message());
    }
}

TZLTWebUpdater::TReleaseChecks TZLTWebUpdater::FetchReleaseChecks(http::TZLTHttp& AClient) {
    TReleaseChecks checks;
    try {
        // Without keys no signature is sought and Check stays empty.
        if (!FPublicKeys.isEmpty()) checks.Check = FetchSignature(AClient);
        // The manifest is optional here; the signature's trusted comment decides in
        // CheckReleaseFacts whether its absence refuses the package.
        checks.Manifest = FetchManifest(AClient, FstrDownloUrl, false);
        CheckReleaseFacts(checks.Check, checks.Manifest);
    } catch (const ESignatureRefused& error) {
        // Refusal logs before it returns the exception, so each refusal is recorded once with the
        // display address.
        throw Refusal([this](TLogLevel ALevel, const QString& AText) { Log(ALevel, AText); },
                      http::DisplayUrl(FstrDownloUrl), error.Message());
    }
    return checks;
}

// The package as written against its manifest and its signature; a mismatch is a refusal.
void VerifyPackage(const std::optional<TZLTWebUpdater::TSignatureCheck>& ACheck,
                   const std::optional<signature::TManifest>& AManifest, std::int64_t ASize,
                   const signature::TDigest& ADigest, const QString& AAddress, const TLog& ALog) {
    try {
        // The manifest check comes first, so a size or digest mismatch is reported from the
        // manifest before the signature is tried.
        if (AManifest) signature::CheckPackage(*AManifest, ASize, ADigest);
        if (ACheck) signature::Verify(ACheck->Key, ACheck->Signature, ADigest);
    } catch (const Exception& error) {
        throw Refusal(ALog, AAddress, error.Message());
    }
    // With no signature there is nothing verified to log.
    if (!ACheck) return;
    ALog(TLogLevel::llInfo, QStringLiteral("Signature of %1 verified: key %2, trusted comment \"%3\"")
                                .arg(AAddress, signature::KeyIdText(ACheck->Key.KeyId),
                                     OneLine(QString::fromUtf8(ACheck->Signature.TrustedComment))));
}

} // namespace zlt::webupdater
