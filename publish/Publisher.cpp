/*
 * Publishes a folder as a release into a channel folder of a server folder, or restores one kept
 * in that channel's history. Publish checks the options, reads the key, lists the folder, makes
 * sure the version is newer and unlocks the key last; then, under the channel's lock, it builds
 * the package, manifest, signatures and check script in a hidden staging folder, verifies them as
 * a published release would be verified, and hands the result to PutLive. Restore verifies a kept
 * release and copies its files into staging the same way. A failure before PutLive is reported as
 * an EPublishOutcome stating that nothing live changed, while an EPublishOutcome raised inside
 * passes through unchanged.
 */
#include "publish/Publisher.h"

#include "common/Errors.h"
#include "platform/Console.h"
#include "platform/Files.h"
#include "publish/Signer.h"
#include "publish/Verifier.h"
#include "signature/Manifest.h"
#include "signature/Release.h"
#include "webupdater/CheckScript.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <optional>

namespace zlt::publish {

namespace {

// The size is checked before reading, so a large file is refused without being loaded.
QByteArray ReadAll(const QString& AFileName, std::int64_t AMaxBytes) {
    QFile file(AFileName);
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("Cannot read \"%1\": %2").arg(AFileName, file.errorString()));
    if (file.size() > AMaxBytes)
        throw Exception(QStringLiteral("\"%1\" is larger than %2 bytes").arg(AFileName).arg(AMaxBytes));
    return file.readAll();
}

// NewOnly: writing over an existing file is an error, and the staging folder is new, so each name
// is written once.
void WriteNew(const QString& AFileName, const QByteArray& AContent) {
    QFile file(AFileName);
    if (!file.open(QIODevice::NewOnly) || file.write(AContent) != AContent.size() || !file.flush())
        throw Exception(QStringLiteral("Cannot write \"%1\": %2").arg(AFileName, file.errorString()));
}

// Empty means no expiry. Only 1 to 5 digits followed by lowercase d or h pass, and 0 is refused:
// "90d" gives ANow plus 90 days, "12h" gives ANow plus 43200 seconds, and "90D" throws.
std::optional<QDateTime> Expiry(const QString& AText, const QDateTime& ANow) {
    if (AText.isEmpty()) return std::nullopt;
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("^([0-9]{1,5})([dh])$")).match(AText);
    if (!match.hasMatch() || match.captured(1).toInt() == 0)
        throw Exception(
            QStringLiteral("--expires \"%1\" is not a duration such as 90d (days) or 12h (hours)").arg(AText));
    const int count = match.captured(1).toInt();
    return match.captured(2) == QLatin1String("d") ? ANow.addDays(count) : ANow.addSecs(qint64{count} * 3600);
}

// Refuses options that would make a release no client can take, before anything is read.
void CheckOptions(TPublishOptions& AOptions) {
    // Takes the options by reference because it fills in Package and uppercases Script for the
    // rest of the run.
    if (!signature::IsVersion(AOptions.Version))
        throw Exception(QStringLiteral("--version \"%1\" is not a version (numbers separated by dots, such as 2.0.1)")
                            .arg(AOptions.Version));
    // Exact, case-sensitive names; "pruebas" is refused.
    if (AOptions.Channel != QLatin1String("Produccion") && AOptions.Channel != QLatin1String("Pruebas"))
        throw Exception(QStringLiteral("--channel \"%1\" is neither Produccion nor Pruebas").arg(AOptions.Channel));
    // The app goes into the signature's trusted comment, whose fields blanks separate.
    if (AOptions.App.isEmpty() || AOptions.App.contains(QRegularExpression(QStringLiteral("[\\s:/\\\\]"))))
        throw Exception(QStringLiteral("--app \"%1\" must be a name without blanks, ':' or slashes").arg(AOptions.App));
    // With no --package, the app name decides it: App gives "App.zip".
    if (AOptions.Package.isEmpty()) AOptions.Package = AOptions.App + QStringLiteral(".zip");
    // A leading '.' is refused along with blanks and slashes, so the package can't take a hidden
    // name such as the lock file and staging folders use.
    if (AOptions.Package.contains(QRegularExpression(QStringLiteral("[\\s/\\\\]"))) ||
        AOptions.Package.startsWith(u'.'))
        throw Exception(
            QStringLiteral("--package \"%1\" must be a file name without blanks or folders").arg(AOptions.Package));
    if (AOptions.Package == QLatin1String("history"))
        throw Exception(QStringLiteral("--package \"history\" is the name of the folder of the releases replaced"));
    if (AOptions.Keep < 0) throw Exception(QStringLiteral("--keep %1 is below 0").arg(AOptions.Keep));
    // Uppercased first, so "php" passes as PHP.
    AOptions.Script = AOptions.Script.toUpper();
    if (webupdater::CheckScriptName(AOptions.Script).isEmpty())
        throw Exception(QStringLiteral("--script \"%1\" is neither PHP nor ASP").arg(AOptions.Script));
    if (!AOptions.Key.isEmpty() && !QFileInfo(AOptions.Key).isFile())
        throw Exception(QStringLiteral("The key file \"%1\" does not exist").arg(AOptions.Key));
    // Called only for its failure: it throws when minisign can't be found, before any work is
    // done.
    if (!AOptions.Key.isEmpty()) MinisignProgram(); // there, or the cause
    // StrictMode rejects loosely formed addresses. An empty --url is allowed, and the addresses
    // reported then contain a placeholder.
    const QUrl url(AOptions.Url, QUrl::StrictMode);
    if (!AOptions.Url.isEmpty() && (!url.isValid() || url.host().isEmpty() ||
                                    (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")) ||
                                    url.hasQuery() || url.hasFragment()))
        throw Exception(
            QStringLiteral("--url \"%1\" is not the http:// or https:// address of a folder").arg(AOptions.Url));
}

// What goes into the package. A folder without a file is most likely the wrong folder, or one
// whose build failed: its release would install nothing.
std::vector<TPackageItem> FolderItems(const TPublishOptions& AOptions) {
    // A folder holding only subfolders counts as empty too, since none_of looks for a single file.
    std::vector<TPackageItem> items = ListFolder(AOptions.From);
    const bool noFile = std::none_of(items.begin(), items.end(),
                                     [](const TPackageItem& AItem) { return !AItem.Folder; });
    if (noFile && !AOptions.AllowEmpty)
        throw Exception(
            QStringLiteral("The folder \"%1\" holds no files: its release would install nothing; --allow-empty "
                           "publishes it anyway")
                .arg(AOptions.From));
    return items;
}

// An existing release that can't be read stops the run unless --force is given. Nothing published,
// or a version that isn't one, lets the release through; otherwise it must be strictly newer, so
// 2.0.1 over 2.0.1 also needs --force.
void CheckNewer(const TPublishOptions& AOptions, const QString& AChannelFolder, const TReport& AReport) {
    QString published;
    try {
        published = PublishedVersion(AChannelFolder, AOptions.Package);
    } catch (const Exception& error) {
        if (!AOptions.Force) throw Exception(QStringLiteral("%1; --force publishes anyway").arg(error.Message()));
        AReport(QStringLiteral("Published version unknown (%1); published anyway (--force)").arg(error.Message()));
        return;
    }
    if (published.isEmpty() || !signature::IsVersion(published) ||
        signature::CompareVersions(AOptions.Version, published) > 0)
        return;
    if (!AOptions.Force)
        throw Exception(QStringLiteral("Version %1 is not newer than %2, already published in \"%3\"; --force "
                                       "publishes it anyway")
                            .arg(AOptions.Version, published, AChannelFolder));
    AReport(QStringLiteral("Version %1 replaces %2 (--force)").arg(AOptions.Version, published));
}

// The release's files, made in AStaging under their final names.
void MakeRelease(const TPublishOptions& AOptions, const std::vector<TPackageItem>& AItems,
                 const std::optional<TSigningKey>& AKey, const QString& AStaging, const TReport& AReport,
                 const TProgress& AProgress) {
    // The package is made in staging under its final name, so PutLive works with the names clients
    // will fetch.
    const QString package = AStaging + u'/' + AOptions.Package;
    const TPackageFacts facts = WritePackage(AItems, package,
                                             [&AProgress](const QString& AStep, std::int64_t ADone,
                                                          std::int64_t ATotal) {
                                                 // Called on every progress report, so an interrupt
                                                 // is noticed while a large folder is still being
                                                 // packed.
                                                 StopIfInterrupted();
                                                 AProgress(AStep, ADone, ATotal);
                                             });
    AReport(QStringLiteral("Package %1: %2 files, %3 bytes")
                .arg(AOptions.Package)
                .arg(facts.Entries.size())
                .arg(facts.Size));

    signature::TManifest manifest;
    manifest.App = AOptions.App;
    manifest.Version = AOptions.Version;
    manifest.Channel = AOptions.Channel;
    // Creation time is UTC, and the expiry is counted from that same instant.
    manifest.Created = QDateTime::currentDateTimeUtc();
    manifest.Expires = Expiry(AOptions.Expires, manifest.Created);
    manifest.PackageName = AOptions.Package;
    manifest.PackageSize = facts.Size;
    manifest.PackageHash = facts.Hash;
    manifest.Entries = facts.Entries;
    manifest.Folders = facts.Folders;
    // The name PublishedVersion and the reported static check address both expect:
    // "<package>.manifest".
    const QString manifestFile = package + QStringLiteral(".manifest");
    WriteNew(manifestFile, signature::ManifestJson(manifest));
    if (AKey) {
        AReport(QStringLiteral("Signing with %1").arg(AKey->File));
        // Both the package and the manifest are signed, with one trusted comment carrying version,
        // channel, app and expiry.
        SignFiles(*AKey, {package, manifestFile},
                  signature::TrustedComment(AOptions.Version, AOptions.Channel, AOptions.App, manifest.Expires));
        StopIfInterrupted();
    }
    // The check script is written last, carrying the new version.
    WriteNew(AStaging + u'/' + webupdater::CheckScriptName(AOptions.Script),
             webupdater::CheckScriptBytes(AOptions.Script, AOptions.Version));
}

// AFolder's release checked as --verify checks a published one, with the signatures when
// APubKey or ACfi names keys; returns its package's name. Throws Exception with the failed
// checks.
QString CheckRelease(const QString& AFolder, const QString& AChannel, const QString& APackage, const QString& APubKey,
                     const QString& ACfi) {
    // With neither a public key nor a settings file, signatures are skipped and only the release's
    // files and hashes are checked.
    TVerifyOptions verify;
    verify.Folder = AFolder;
    verify.Channel = AChannel;
    verify.Package = APackage;
    verify.PubKey = APubKey;
    verify.Cfi = ACfi;
    verify.NoSignatures = APubKey.isEmpty() && ACfi.isEmpty();
    QStringList failed;
    // Only failed lines are kept, so the thrown message lists just what failed, joined by "; ".
    const TVerifyOutcome outcome = VerifyRelease(verify, [&failed](TCheckVerdict AVerdict, const QString& ALine) {
        if (AVerdict == TCheckVerdict::cvFailed) failed << ALine;
    });
    if (outcome == TVerifyOutcome::voFailed)
        throw Exception(QStringLiteral("The release in \"%1\" does not verify: %2")
                            .arg(QDir::toNativeSeparators(AFolder), failed.join(QStringLiteral("; "))));
    if (!APackage.isEmpty()) return APackage;
    // The one manifest there, as the check found it.
    const QString manifest = QDir(AFolder).entryList({QStringLiteral("*.manifest")}, QDir::Files).value(0);
    // Strips ".manifest": "App.zip.manifest" gives "App.zip".
    return manifest.chopped(QStringLiteral(".manifest").size());
}

// Where clients ask for this release: the check script, or on a server that runs no scripts the
// manifest. Whole addresses when the address of the server folder is known.
void ReportCheckAddresses(const TPublishOptions& AOptions, const TReport& AReport) {
    // Without --url, a placeholder names the server folder; a '/' is added only when missing, then
    // the channel: "<url>/Pruebas/" followed by the script or manifest name.
    QString folder = AOptions.Url.isEmpty()
                         ? QStringLiteral("<address of %1>").arg(QDir::toNativeSeparators(AOptions.To))
                         : AOptions.Url;
    if (!folder.endsWith(u'/')) folder += u'/';
    folder += AOptions.Channel + u'/';
    AReport(
        QStringLiteral("Check address (the script): %1").arg(folder + webupdater::CheckScriptName(AOptions.Script)));
    AReport(QStringLiteral("Check address without a script (static servers, CDNs): %1")
                .arg(folder + AOptions.Package + QStringLiteral(".manifest")));
}

} // namespace

// Scans the script as Latin-1 for a line starting with $newVersion = "…" (PHP) or newVersion = "…"
// (ASP) and returns the quoted text, or an empty string when no line matches.
QString ScriptVersion(const QByteArray& AScript) {
    static const QRegularExpression line(QStringLiteral("^(?:\\$newVersion|newVersion) = \"([^\"]*)\""),
                                         QRegularExpression::MultilineOption);
    return line.match(QString::fromLatin1(AScript)).captured(1);
}

// The manifest wins when present, and a parse failure is reported with its path. Otherwise the PHP
// script is tried before the ASP one; an empty result means nothing was found.
QString PublishedVersion(const QString& AChannelFolder, const QString& APackage) {
    const QString manifest = AChannelFolder + u'/' + APackage + QStringLiteral(".manifest");
    if (QFileInfo::exists(manifest)) {
        try {
            return signature::ParseManifest(ReadAll(manifest, signature::MaxManifestBytes)).Version;
        } catch (const Exception& error) {
            throw Exception(QStringLiteral("\"%1\": %2").arg(manifest, error.Message()));
        }
    }
    for (const QString& lang : {QStringLiteral("PHP"), QStringLiteral("ASP")}) {
        const QString script = AChannelFolder + u'/' + webupdater::CheckScriptName(lang);
        if (QFileInfo::exists(script)) return ScriptVersion(ReadAll(script, 64 * 1024));
    }
    return {};
}

namespace {

// One publish at a time in a channel's folder: its lock taken, and what a publish that was
// killed or interrupted left there (its staging folders) removed.
platform::TLockFile LockChannel(const QString& AChannelFolder, const TReport& AReport) {
    // Fails at once when another run holds the lock. Leftovers are removed only after the lock is
    // held, so a running publish's staging folder is never touched.
    std::optional<platform::TLockFile> lock = platform::TLockFile::Acquire(AChannelFolder +
                                                                           QStringLiteral("/.zlt-publish.lock"));
    if (!lock) throw Exception(QStringLiteral("Another zlt-publish is publishing into \"%1\"").arg(AChannelFolder));
    // Hidden is needed because the names start with '.'; NoSymLinks keeps a link from being
    // followed into removeRecursively.
    const QFileInfoList left = QDir(AChannelFolder)
                                   .entryInfoList({QStringLiteral(".zlt-publish-*")},
                                                  QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QFileInfo& folder : left) {
        QDir(folder.absoluteFilePath()).removeRecursively();
        AReport(QStringLiteral("Removed what an interrupted publish left: %1").arg(folder.fileName()));
    }
    // Returned by move: the lock lasts as long as the caller keeps the returned object.
    return std::move(*lock);
}

// A failure before anything live changed: its cause (the interrupt, when one came: a minisign
// ended by the same Ctrl-C fails as well), and what stays live.
EPublishOutcome NothingChanged(const Exception& AError, const QString& AChannelFolder, const QString& APackage,
                               const QString& AWhat) {
    // Returns rather than throws; the callers throw the result. An interrupt replaces the error's
    // own message, since a minisign stopped by the same Ctrl-C fails with a less useful one.
    const QString interrupt = platform::Interruption();
    const QString cause = interrupt.isEmpty() ? AError.Message() : QStringLiteral("Interrupted (%1)").arg(interrupt);
    QString version;
    try {
        // A failure here is dropped: the message is then given without a release version.
        version = PublishedVersion(AChannelFolder, APackage);
    } catch (const Exception&) {
        // Said as it is: the folder is as it was.
    }
    // For example: "<cause>\nNothing was published: "<channel folder>" is as it was (release
    // 2.0.0)."
    return EPublishOutcome(QStringLiteral("%1\nNothing was %2: \"%3\" is as it was%4.")
                               .arg(cause, AWhat, QDir::toNativeSeparators(AChannelFolder),
                                    version.isEmpty() ? QString() : QStringLiteral(" (release %1)").arg(version)));
}

// A QTemporaryDir that couldn't create its folder is reported as a failure to write in the channel
// folder.
QString MakeStaging(QTemporaryDir& AStaging, const QString& AChannelFolder) {
    if (!AStaging.isValid())
        throw Exception(QStringLiteral("Cannot write in \"%1\": %2").arg(AChannelFolder, AStaging.errorString()));
    return AStaging.path();
}

} // namespace

void Publish(const TPublishOptions& AOptions, const TReport& AReport, const TReport& AWarning,
             const TProgress& AProgress) {
    // A copy, since CheckOptions rewrites Package and Script.
    TPublishOptions options = AOptions;
    CheckOptions(options);
    std::optional<TSigningKey> key;
    if (!options.Key.isEmpty()) key = ReadSigningKey(options.Key);
    const std::vector<TPackageItem> items = FolderItems(options);
    if (!QFileInfo(options.To).isDir())
        throw Exception(QStringLiteral("The server folder \"%1\" does not exist").arg(options.To));
    const QString channelFolder = QDir(options.To).absoluteFilePath(options.Channel);
    // Reads the live release before the lock is taken; the same channel is locked only later, in
    // LockChannel.
    CheckNewer(options, channelFolder, AReport);
    // Last of the checks, as it asks for the password.
    if (key)
        UnlockSigningKey(*key, options.Password);
    else
        AWarning(QStringLiteral("no --key: the release is not signed, and updaters with PUBKEY= in their settings "
                                "will refuse it"));
    StopIfInterrupted();
    // Records whether this run creates the channel folder, so a failure removes it and leaves the
    // server folder as it found it.
    const bool made = !QFileInfo::exists(channelFolder);
    if (made && !QDir().mkpath(channelFolder))
        throw Exception(QStringLiteral("Cannot create the folder \"%1\"").arg(channelFolder));
    try {
        // Held until the end of the try block, covering staging, checking and PutLive.
        const platform::TLockFile lock = LockChannel(channelFolder, AReport);
        PublishStep(QStringLiteral("make the release %1").arg(options.Version));
        // The staging folder sits inside the channel folder under the prefix LockChannel clears,
        // and QTemporaryDir removes it when it goes out of scope.
        QTemporaryDir staging(channelFolder + QStringLiteral("/.zlt-publish-XXXXXX"));
        const TSwitchPlan plan{options.To,      options.Channel,
                               channelFolder,   MakeStaging(staging, channelFolder),
                               options.Package, options.Version,
                               options.Keep,    QStringLiteral("run this zlt-publish again, with --force")};
        MakeRelease(options, items, key, plan.Staging, AReport, AProgress);
        // The staged release is verified without signatures, as --verify would check it once
        // published.
        CheckRelease(plan.Staging, options.Channel, options.Package, {}, {});
        PutLive(plan, AReport);
    } catch (const EPublishOutcome&) {
        throw;
    } catch (const Exception& error) {
        if (made) QDir(channelFolder).removeRecursively();
        throw NothingChanged(error, channelFolder, options.Package, QStringLiteral("published"));
    }
    // Reached only after PutLive returns without throwing.
    ReportCheckAddresses(options, AReport);
}

namespace {

// The folder of history that ARestore names; throws Exception when there is none.
QString KeptRelease(const TRestoreOptions& ARestore, const QString& AChannelFolder) {
    // Only a version, or "unversioned", is accepted as a name, so a value such as "../x" can't
    // point outside the history folder. The error lists the folders there, sorted by name.
    const QString history = HistoryFolder(AChannelFolder);
    const QString kept = history + u'/' + ARestore.Version;
    // A version names a folder of history, never a path elsewhere.
    const bool named = signature::IsVersion(ARestore.Version) || ARestore.Version == QLatin1String("unversioned");
    if (named && platform::IsRealFolder(history) && platform::IsRealFolder(kept)) return kept;
    const QStringList there = QDir(history).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    throw Exception(QStringLiteral("Version %1 is not in the history of \"%2\" (%3)")
                        .arg(ARestore.Version, QDir::toNativeSeparators(AChannelFolder),
                             there.isEmpty() ? QStringLiteral("it holds none")
                                             : QStringLiteral("it holds %1").arg(there.join(QStringLiteral(", ")))));
}

} // namespace

// Channel and --keep are checked as Publish checks them; the package name comes from the kept
// release itself rather than from an option.
void Restore(const TRestoreOptions& AOptions, const TReport& AReport) {
    if (AOptions.Channel != QLatin1String("Produccion") && AOptions.Channel != QLatin1String("Pruebas"))
        throw Exception(QStringLiteral("--channel \"%1\" is neither Produccion nor Pruebas").arg(AOptions.Channel));
    if (AOptions.Keep < 0) throw Exception(QStringLiteral("--keep %1 is below 0").arg(AOptions.Keep));
    const QString channelFolder = QDir(AOptions.To).absoluteFilePath(AOptions.Channel);
    // Outside the try: a missing kept release is reported as a plain Exception, without the
    // nothing-changed wrapping.
    const QString kept = KeptRelease(AOptions, channelFolder);
    QString package;
    try {
        const platform::TLockFile lock = LockChannel(channelFolder, AReport);
        package = CheckRelease(kept, AOptions.Channel, {}, AOptions.PubKey, AOptions.Cfi);
        AReport(QStringLiteral("Checked %1: its release %2")
                    .arg(QDir::toNativeSeparators(kept), AOptions.PubKey.isEmpty() && AOptions.Cfi.isEmpty()
                                                             ? QStringLiteral("verifies (its signatures not "
                                                                              "checked: no --pubkey or --cfi)")
                                                             : QStringLiteral("and its signatures verify")));
        PublishStep(QStringLiteral("copy %1 out of history").arg(AOptions.Version));
        QTemporaryDir staging(channelFolder + QStringLiteral("/.zlt-publish-XXXXXX"));
        const TSwitchPlan plan{
            AOptions.To,   AOptions.Channel,
            channelFolder, MakeStaging(staging, channelFolder),
            package,       AOptions.Version,
            AOptions.Keep, QStringLiteral("run this zlt-publish --restore %1 again").arg(AOptions.Version)};
        // Only release files present in the kept folder are copied; a release kept without, for
        // example, signatures is restored without them.
        for (const QString& name : ReleaseNames(package))
            if (QFileInfo::exists(kept + u'/' + name)) CopyReleaseFile(kept, plan.Staging, name);
        StopIfInterrupted();
        PutLive(plan, AReport);
    } catch (const EPublishOutcome&) {
        throw;
    } catch (const Exception& error) {
        // package is still empty when the failure comes before CheckRelease returns.
        throw NothingChanged(error, channelFolder, package, QStringLiteral("restored"));
    }
}

} // namespace zlt::publish
