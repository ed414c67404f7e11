/*
 * Checks a published release folder the way a client would, reporting one verdict line per check
 * and carrying on past failures. VerifyRelease makes the folder absolute and builds a
 * TReleaseCheck, whose constructor resolves the trusted keys and app from --pubkey or the settings
 * file. Run parses and checks the manifest first; every later check reads FManifest and FPackage,
 * which only CheckManifest sets, so nothing else runs without a manifest. Then come both
 * signatures (only when a key source was named), the package's size and hash, its entries, and the
 * check script; the outcome is folded from FFailed and whether signatures were checked.
 */
#include "publish/Verifier.h"

#include "common/Errors.h"
#include "platform/Profile.h"
#include "publish/Package.h"
#include "publish/Publisher.h"
#include "signature/Manifest.h"
#include "signature/Minisign.h"
#include "signature/Release.h"
#include "webupdater/CheckScript.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <map>
#include <optional>
#include <vector>

namespace zlt::publish {

namespace {

using TVerdictReport = std::function<void(TCheckVerdict AVerdict, const QString& ALine)>;

// Refuses a file larger than AMaxBytes before reading any of it, so an oversized file is reported
// instead of being read whole into memory; the size tested is the file's size when it is opened.
QByteArray ReadLimited(const QString& AFileName, std::int64_t AMaxBytes) {
    QFile file(AFileName);
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("cannot read %1: %2").arg(QFileInfo(AFileName).fileName(), file.errorString()));
    if (file.size() > AMaxBytes)
        throw Exception(QStringLiteral("%1 is too large").arg(QFileInfo(AFileName).fileName()));
    return file.readAll();
}

// Hashes the file in 1 MiB blocks, so a package of any size is hashed without holding it in
// memory; the loop stops at the first read that returns 0 (end) or -1 (error), and the digest
// covers the bytes read up to then.
signature::TDigest FileDigest(const QString& AFileName) {
    QFile file(AFileName);
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("cannot read %1: %2").arg(QFileInfo(AFileName).fileName(), file.errorString()));
    signature::TPrehash hash;
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    for (qint64 read; (read = file.read(block.data(), block.size())) > 0;)
        hash.Update(block.constData(), static_cast<std::size_t>(read));
    return hash.Final();
}

// The keys and the app that the options name.
struct TTrust {
    // The key lines for ParsePublicKeys; empty when neither --pubkey nor --cfi was given.
    QStringList Keys;
    // The app named by the settings file's APPEXE; it stays empty with --pubkey.
    QString App;
    // Names where the keys came from, for the report lines; empty means no key option was given,
    // which Run takes as signatures not to be checked.
    QString Source;
};

// --pubkey is used when both options are set (main refuses both together); a missing settings file
// throws, so VerifyRelease ends before any check is reported.
TTrust TrustOf(const TVerifyOptions& AOptions) {
    TTrust trust;
    if (!AOptions.PubKey.isEmpty()) {
        // A .pub file holds its key on its second line; anything else is the key itself.
        if (QFileInfo(AOptions.PubKey).isFile()) {
            // Trimming before the split drops a trailing newline, so last() is the key line rather
            // than an empty one; a one-line file yields that line.
            const QList<QByteArray> lines = ReadLimited(AOptions.PubKey, 16 * 1024).trimmed().split('\n');
            trust.Keys = {QString::fromLatin1(lines.last().trimmed())};
        } else {
            trust.Keys = {AOptions.PubKey};
        }
        trust.Source = QStringLiteral("--pubkey");
    } else if (!AOptions.Cfi.isEmpty()) {
        if (!QFileInfo(AOptions.Cfi).isFile())
            throw Exception(QStringLiteral("The settings file \"%1\" does not exist").arg(AOptions.Cfi));
        // Reads one key of the UPDATE section, empty when it is absent.
        const auto value = [&](const char* AKey) {
            return platform::GetPrivateProfileString(QStringLiteral("UPDATE"), QLatin1String(AKey), QString(),
                                                     AOptions.Cfi);
        };
        trust.Keys = signature::SplitKeyList(value("PUBKEY"));
        const QString appExe = value("APPEXE");
        if (!appExe.trimmed().isEmpty()) trust.App = signature::AppOfProgram(appExe.trimmed());
        // Only the file name appears in report lines, as in "trusted by updater.cfi".
        trust.Source = QFileInfo(AOptions.Cfi).fileName();
    }
    return trust;
}

// With --package, the manifest is taken to be <package>.manifest whether it exists or not, and
// ReadLimited reports it if it cannot be opened. Without --package, exactly one *.manifest must be
// in the folder: none throws, and two or more throw with the names in name order, e.g. "2
// manifests in the folder (a.manifest, b.manifest)".
QString ManifestFile(const TVerifyOptions& AOptions) {
    if (!AOptions.Package.isEmpty()) return AOptions.Folder + u'/' + AOptions.Package + QStringLiteral(".manifest");
    const QStringList found = QDir(AOptions.Folder).entryList({QStringLiteral("*.manifest")}, QDir::Files, QDir::Name);
    if (found.size() != 1)
        throw Exception(found.isEmpty()
                            ? QStringLiteral("no manifest (*.manifest) in the folder")
                            : QStringLiteral("%1 manifests in the folder (%2): name the package with --package")
                                  .arg(found.size())
                                  .arg(found.join(QStringLiteral(", "))));
    return AOptions.Folder + u'/' + found.first();
}

// One run of the checks over one folder; FFailed records whether any Check failed, so every
// check's verdict is reported and the run continues past a failure.
class TReleaseCheck {
public:
    TReleaseCheck(const TVerifyOptions& AOptions, TVerdictReport AReport)
        : FOptions(AOptions), FReport(std::move(AReport)), FTrust(TrustOf(AOptions)) {}
    TVerifyOutcome Run();

private:
    // Runs ACheck, which returns the line of a check passed or throws the cause of a failure.
    void Check(const QString& AWhat, const std::function<QString()>& ACheck) {
        // Only Exception is caught; the verdict line is the check's name followed by its result or
        // its cause, e.g. "manifest: The manifest is malformed: ...". Any other exception type
        // leaves Run.
        try {
            FReport(TCheckVerdict::cvPassed, AWhat + QStringLiteral(": ") + ACheck());
        } catch (const Exception& error) {
            FFailed = true;
            FReport(TCheckVerdict::cvFailed, AWhat + QStringLiteral(": ") + error.Message());
        }
    }
    QString CheckManifest();
    QString CheckSignature(const QString& AFile);
    QString CheckPackage();
    QString CheckEntries();
    QString CheckScript();

    TVerifyOptions FOptions;
    TVerdictReport FReport;
    TTrust FTrust;
    // Set before CheckRelease runs, so a manifest that parses but fails its release checks stays
    // set and the later checks still run against it.
    std::optional<signature::TManifest> FManifest;
    // The folder joined with the manifest's package name; CheckSignature compares against it to
    // tell the package from the manifest.
    QString FPackage; // its path
    bool FFailed = false;
};

// expected.File is the manifest's name without its last suffix, so acme.zip.manifest gives
// acme.zip for CheckRelease to match against the package named in the manifest. With no channel
// given, the folder's last component is expected, e.g. /srv/up/Pruebas expects Pruebas.
QString TReleaseCheck::CheckManifest() {
    const QString file = ManifestFile(FOptions);
    FManifest = signature::ParseManifest(ReadLimited(file, signature::MaxManifestBytes));
    FPackage = FOptions.Folder + u'/' + FManifest->PackageName;
    signature::TExpectedRelease expected;
    expected.Channel = FOptions.Channel.isEmpty() ? QFileInfo(FOptions.Folder).fileName() : FOptions.Channel;
    expected.App = FTrust.App;
    expected.File = QFileInfo(file).completeBaseName();
    expected.Now = QDateTime::currentDateTimeUtc();
    signature::CheckRelease(FManifest->Facts(), expected);
    return QStringLiteral("%1: app %2, version %3, channel %4, %5 entries%6")
        .arg(QFileInfo(file).fileName(), FManifest->App, FManifest->Version, FManifest->Channel)
        .arg(FManifest->Entries.size())
        .arg(FManifest->Expires ? QStringLiteral(", expires %1").arg(FManifest->Expires->toString(Qt::ISODate))
                                : QString());
}

// Reads AFile.minisig, picks from the trusted keys the one the signature names, and verifies the
// signature over the file's BLAKE2b prehash. The trusted comment's facts must then agree with the
// manifest's channel and app, and any version in it must compare equal to the manifest's. A
// signature made with a good key for a different release therefore still fails.
QString TReleaseCheck::CheckSignature(const QString& AFile) {
    const signature::TSignature signature = signature::ParseSignature(
        ReadLimited(AFile + QStringLiteral(".minisig"), signature::MaxSignatureFileBytes));
    const std::vector<signature::TPublicKey> keys = signature::ParsePublicKeys(FTrust.Keys);
    if (keys.empty()) throw Exception(QStringLiteral("%1 names no public key").arg(FTrust.Source));
    // AFile equal to FPackage is labelled as the package; the only other file passed here is the
    // manifest.
    const QString signedFile = QStringLiteral("%1 %2").arg(AFile == FPackage ? QStringLiteral("The package")
                                                                             : QStringLiteral("The manifest"),
                                                           QFileInfo(AFile).fileName());
    const signature::TPublicKey& key = signature::SigningKey(keys, signature, signedFile);
    signature::Verify(key, signature, FileDigest(AFile), signedFile);
    // The signed facts must be the manifest's.
    const signature::TReleaseFacts facts = signature::ParseTrustedComment(signature.TrustedComment);
    signature::TExpectedRelease expected;
    expected.Channel = FManifest->Channel;
    expected.App = FManifest->App;
    signature::CheckRelease(facts, expected);
    if (facts.Version && signature::CompareVersions(*facts.Version, FManifest->Version) != 0)
        throw Exception(
            QStringLiteral("signed as version %1, the manifest says %2").arg(*facts.Version, FManifest->Version));
    return QStringLiteral("good, key %1 (trusted by %2), trusted comment \"%3\"")
        .arg(signature::KeyIdText(key.KeyId), FTrust.Source, QString::fromUtf8(signature.TrustedComment));
}

// A missing package, or a name that is not a regular file, fails here before any hashing.
QString TReleaseCheck::CheckPackage() {
    const QFileInfo info(FPackage);
    if (!info.isFile()) throw Exception(QStringLiteral("%1 is missing").arg(info.fileName()));
    signature::CheckPackage(*FManifest, info.size(), FileDigest(FPackage));
    return QStringLiteral("%1 bytes, BLAKE2b-512 as the manifest says").arg(info.size());
}

// Matches the ZIP's entries with the manifest's by name. Each entry found in the package is
// removed from listed, so whatever remains afterwards is missing from the package. A name that
// appears twice in the package is found the first time and then reported as not in the manifest.
// Files and folders are then checked together against where their zip spans place them. All
// differences are gathered and thrown as one message joined by semicolons.
QString TReleaseCheck::CheckEntries() {
    std::map<QString, signature::TManifestEntry> listed;
    for (const signature::TManifestEntry& entry : FManifest->Entries) listed.emplace(entry.Name, entry);
    const std::vector<signature::TManifestEntry> held = ReadPackageEntries(FPackage);
    QStringList differ;
    for (const signature::TManifestEntry& entry : held) {
        const auto it = listed.find(entry.Name);
        if (it == listed.end())
            differ << QStringLiteral("%1 is not in the manifest").arg(entry.Name);
        else if (it->second.Size != entry.Size || it->second.Hash != entry.Hash)
            differ << QStringLiteral("%1 differs from the manifest").arg(entry.Name);
        if (it != listed.end()) listed.erase(it);
    }
    for (const auto& [name, entry] : listed) differ << QStringLiteral("%1 is missing from the package").arg(name);
    std::vector<signature::TManifestEntry> placed = FManifest->Entries;
    placed.insert(placed.end(), FManifest->Folders.begin(), FManifest->Folders.end());
    for (const QString& name : MisplacedEntries(placed, FPackage))
        differ << QStringLiteral("%1 is not where the manifest places it").arg(name);
    if (!differ.isEmpty()) throw Exception(differ.join(QStringLiteral("; ")));
    // The count is of the entries held in the package.
    return QStringLiteral("%1 files, each as the manifest says").arg(held.size());
}

// Looks for both the PHP and the ASP script. Either may be absent, but at least one must be
// present, and each one found must match byte for byte what CheckScriptBytes produces for the
// manifest's version. The first mismatch throws, naming the version the script does carry or
// (none), so the ASP script is not examined when the PHP one differs.
QString TReleaseCheck::CheckScript() {
    QStringList found;
    for (const QString& lang : {QStringLiteral("PHP"), QStringLiteral("ASP")}) {
        const QString name = webupdater::CheckScriptName(lang);
        const QString file = FOptions.Folder + u'/' + name;
        if (!QFileInfo::exists(file)) continue;
        const QByteArray script = ReadLimited(file, 64 * 1024);
        if (script != webupdater::CheckScriptBytes(lang, FManifest->Version))
            throw Exception(QStringLiteral("%1 names version %2, the manifest %3")
                                .arg(name,
                                     ScriptVersion(script).isEmpty() ? QStringLiteral("(none)") : ScriptVersion(script),
                                     FManifest->Version));
        found << name;
    }
    if (found.isEmpty()) throw Exception(QStringLiteral("no check script (checkUpdates.php or checkUpdates.asp)"));
    return QStringLiteral("%1 names version %2").arg(found.join(QStringLiteral(", ")), FManifest->Version);
}

// The manifest check comes first because every later check reads FManifest and FPackage; without a
// parsed manifest the run ends at once as failed.
TVerifyOutcome TReleaseCheck::Run() {
    Check(QStringLiteral("manifest"), [this] { return CheckManifest(); });
    if (!FManifest) return TVerifyOutcome::voFailed;
    // The manifest path is derived from the package name inside the manifest, so the signature
    // checked is <package>.manifest.minisig.
    const QString manifest = FPackage + QStringLiteral(".manifest");
    const bool signatures = !FTrust.Source.isEmpty();
    if (signatures) {
        Check(QStringLiteral("signature of %1").arg(QFileInfo(manifest).fileName()),
              [&] { return CheckSignature(manifest); });
        Check(QStringLiteral("signature of %1").arg(FManifest->PackageName),
              [this] { return CheckSignature(FPackage); });
    } else {
        FReport(TCheckVerdict::cvSkipped, FOptions.NoSignatures
                                              ? QStringLiteral("signatures: not checked (--no-signatures)")
                                              : QStringLiteral("signatures: not checked (no --pubkey or --cfi)"));
    }
    Check(QStringLiteral("package %1").arg(FManifest->PackageName), [this] { return CheckPackage(); });
    Check(QStringLiteral("entries of %1").arg(FManifest->PackageName), [this] { return CheckEntries(); });
    Check(QStringLiteral("check script"), [this] { return CheckScript(); });
    // Any failure wins. Otherwise checked signatures give voVerified. Unchecked signatures give
    // voVerifiedUnsigned only when --no-signatures asked for them to be skipped, and
    // voSignaturesUnchecked otherwise.
    if (FFailed) return TVerifyOutcome::voFailed;
    if (signatures) return TVerifyOutcome::voVerified;
    return FOptions.NoSignatures ? TVerifyOutcome::voVerifiedUnsigned : TVerifyOutcome::voSignaturesUnchecked;
}

} // namespace

// Throws only for a folder that does not exist and, through TrustOf in the constructor, for an
// unreadable key file or a missing settings file; every other problem becomes a verdict line. The
// folder is made absolute so that its fileName, the default channel, names the folder itself even
// for a relative path such as ".".
TVerifyOutcome VerifyRelease(const TVerifyOptions& AOptions, const TVerdictReport& AReport) {
    if (!QFileInfo(AOptions.Folder).isDir())
        throw Exception(QStringLiteral("\"%1\" is not a folder").arg(AOptions.Folder));
    TVerifyOptions options = AOptions;
    options.Folder = QFileInfo(AOptions.Folder).absoluteFilePath();
    return TReleaseCheck(options, AReport).Run();
}

} // namespace zlt::publish
