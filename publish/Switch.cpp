/*
 * Puts a staged release live in a channel's folder and keeps the release it replaces in history.
 * PutLive reads what is live (ReadLive), copies a whole live release into history through the
 * staging folder (KeepInHistory), then lets TSwitch move each staged file over its served name in
 * a fixed order, and last prunes history to Keep versions. TSwitch records the state of every
 * served name so that a failure can say which version's files are live and how to undo.
 * PublishStep numbers each step for an optional hook, and StopIfInterrupted ends the work between
 * steps.
 */
#include "publish/Switch.h"

#include "publish/Publisher.h"

#include "platform/Console.h"
#include "platform/Files.h"
#include "signature/Manifest.h"
#include "signature/Release.h"
#include "webupdater/CheckScript.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <map>

namespace zlt::publish {

namespace {

std::function<void(int, const QString&)>& StepHook() {
    // A function-local static, so the hook exists before any step reports, whatever the order in
    // which statics start.
    static std::function<void(int, const QString&)> hook;
    return hook;
}

QString Native(const QString& APath) { return QDir::toNativeSeparators(APath); }

// What stands under a served name: nothing, a file, or anything else (a link, a folder), which a
// publish never replaces.
bool IsThere(const QString& APath) {
    const QFileInfo info(APath);
    // exists() is false for a link whose target is gone, so isSymLink catches such a link too.
    return info.exists() || info.isSymLink();
}

void RequireFile(const QString& APath) {
    const QFileInfo info(APath);
    // A link counts as not a file even when it leads to one, so a link under a served name is
    // never replaced or copied.
    if (info.isSymLink() || !info.isFile())
        throw Exception(QStringLiteral("\"%1\" is %2, not a file: zlt-publish replaces files only; remove it")
                            .arg(Native(APath), info.isSymLink() ? QStringLiteral("a link")
                                                : info.isDir()   ? QStringLiteral("a folder")
                                                                 : QStringLiteral("something else")));
}

// The version a check script in AFolder names, read as PublishedVersion reads it, but passing
// over a script that can't be read.
QString VersionOfScripts(const QString& AFolder) {
    for (const QString& lang : {QStringLiteral("PHP"), QStringLiteral("ASP")}) {
        QFile script(AFolder + u'/' + webupdater::CheckScriptName(lang));
        // The size check bounds what is read; a missing file has size 0 and fails to open. PHP is
        // tried before ASP, and the first script that opens decides, even when it names no
        // version.
        if (script.size() <= 64 * 1024 && script.open(QIODevice::ReadOnly)) return ScriptVersion(script.readAll());
    }
    return {};
}

// The release live in a channel's folder: which of its names are there, whether it is whole
// (its package is there), and its version, which names its folder in history: the manifest's,
// else the check script's, else "unversioned".
struct TLive {
    QStringList Names;
    bool Whole = false;
    QString Version;
};

TLive ReadLive(const QString& AChannelFolder, const QString& APackage) {
    TLive live;
    for (const QString& name : ReleaseNames(APackage)) {
        const QString path = AChannelFolder + u'/' + name;
        if (!IsThere(path)) continue;
        // Anything but a plain file under a served name stops the whole publish here, before
        // anything changed.
        RequireFile(path);
        live.Names << name;
    }
    // Whole means only that the package itself is there; missing signatures or scripts do not make
    // it partial.
    live.Whole = live.Names.contains(APackage);
    QFile manifest(AChannelFolder + u'/' + APackage + QStringLiteral(".manifest"));
    try {
        // A manifest larger than MaxManifestBytes is not read at all and leaves the version to the
        // scripts.
        if (manifest.size() <= signature::MaxManifestBytes && manifest.open(QIODevice::ReadOnly))
            live.Version = signature::ParseManifest(manifest.readAll()).Version;
    } catch (const Exception&) {
        // Not a manifest of ours: the script may say more.
    }
    if (live.Version.isEmpty()) live.Version = VersionOfScripts(AChannelFolder);
    // The version names a folder: never anything but numbers and dots.
    if (!signature::IsVersion(live.Version)) live.Version = QStringLiteral("unversioned");
    return live;
}

// Copies the release live into history/<version>/, through a folder of the staging: history
// holds a version's folder whole or not at all. Returns that folder's name in history.
QString KeepInHistory(const TSwitchPlan& APlan, const TLive& ALive, const TReport& AReport) {
    PublishStep(QStringLiteral("copy the release %1 aside").arg(ALive.Version));
    // The copy is built in the staging folder first, so history only ever gets the finished
    // folder, by one rename.
    const QString kept = APlan.Staging + QStringLiteral("/.kept");
    if (!QDir().mkpath(kept)) throw Exception(QStringLiteral("Cannot create the folder \"%1\"").arg(Native(kept)));
    for (const QString& name : ALive.Names) CopyReleaseFile(APlan.ChannelFolder, kept, name);
    PublishStep(QStringLiteral("keep %1 in history/%1").arg(ALive.Version));
    StopIfInterrupted();
    const QString history = HistoryFolder(APlan.ChannelFolder);
    const QString target = history + u'/' + ALive.Version;
    // Nothing is kept through a link that leads out of the channel's folder.
    if (!QDir().mkpath(history) || !platform::IsRealFolder(history))
        throw Exception(QStringLiteral("Cannot keep the release %1 in \"%2\": not a folder of its own (a link?)")
                            .arg(ALive.Version, Native(history)));
    const QString replaced = APlan.Staging + QStringLiteral("/.replaced");
    // An earlier copy of the same version is moved aside into staging rather than deleted, so it
    // can come back if the new copy can't be put in.
    if (IsThere(target)) {
        const QString error = platform::RenameToNewName(target, replaced);
        if (!error.isEmpty())
            throw Exception(QStringLiteral("Cannot make room in \"%1\": %2").arg(Native(target), error));
    }
    const QString error = platform::RenameToNewName(kept, target);
    if (!error.isEmpty()) {
        // Only when the new copy failed to move is the earlier one put back; history then holds
        // what it held before.
        if (IsThere(replaced)) platform::RenameToNewName(replaced, target);
        throw Exception(
            QStringLiteral("Cannot keep the release %1 in \"%2\": %3").arg(ALive.Version, Native(target), error));
    }
    AReport(QStringLiteral("Kept the release %1 in %2%3")
                .arg(ALive.Version, Native(target),
                     IsThere(replaced) ? QStringLiteral(" (in place of an earlier copy of %1)").arg(ALive.Version)
                                       : QString()));
    return ALive.Version;
}

// The files put in place one at a time, in an order that leaves no package while the files that
// describe it change; what stands under each name is recorded, to say what is live on a failure.
class TSwitch {
public:
    TSwitch(const TSwitchPlan& APlan, const TLive& ALive, QString AKept, TReport AReport)
        : FPlan(APlan), FOldVersion(ALive.Version), FKept(std::move(AKept)), FReport(std::move(AReport)) {
        // Each served name starts as sOld when it is live and sNone otherwise; Put and Take move
        // it to sNew or sNone.
        for (const QString& name : ReleaseNames(FPlan.Package))
            FState[name] = ALive.Names.contains(name) ? TState::sOld : TState::sNone;
    }
    void Run();

private:
    enum class TState { sNone, sOld, sNew };

    QString Live(const QString& AName) const { return FPlan.ChannelFolder + u'/' + AName; }
    bool Staged(const QString& AName) const { return QFileInfo::exists(FPlan.Staging + u'/' + AName); }
    void Take(const QString& AName);
    void Put(const QString& AName);
    // A staged file replaces its name; an unstaged one takes an old file away, so no file of the
    // old release outlives the switch; a name neither staged nor live is left alone.
    void PutOrTake(const QString& AName) {
        if (Staged(AName))
            Put(AName);
        else if (FState[AName] == TState::sOld)
            Take(AName);
    }
    [[noreturn]] void Fail(const QString& ACause) const;
    QString NowLive() const;

    const TSwitchPlan& FPlan;
    QString FOldVersion;
    QString FKept;
    TReport FReport;
    std::map<QString, TState> FState;
    bool FChanged = false;
};

void TSwitch::Run() {
    // ReleaseNames gives package, its signature, manifest, manifest signature, then the two
    // scripts. So the old package goes first, the signature and manifest change while no package
    // is there, the new package comes next, and the scripts, which name the version, change last.
    const QStringList names = ReleaseNames(FPlan.Package);
    if (FState[FPlan.Package] == TState::sOld) Take(FPlan.Package);
    for (const QString& name : names.mid(1, 3)) PutOrTake(name);
    Put(FPlan.Package);
    for (const QString& name : names.mid(4)) PutOrTake(name);
}

void TSwitch::Take(const QString& AName) {
    PublishStep(QStringLiteral("take %1 away").arg(AName));
    const QString error = platform::RemoveFile(Live(AName));
    if (!error.isEmpty()) Fail(QStringLiteral("Cannot remove \"%1\": %2").arg(Native(Live(AName)), error));
    FState[AName] = TState::sNone;
    FChanged = true;
    FReport(QStringLiteral("Removed %1 of the release %2").arg(Native(Live(AName)), FOldVersion));
}

void TSwitch::Put(const QString& AName) {
    PublishStep(QStringLiteral("put %1 in place").arg(AName));
    // RenameOver moves the staged file onto its served name, so the file leaves the staging folder
    // and Staged turns false for it.
    const QString error = platform::RenameOver(FPlan.Staging + u'/' + AName, Live(AName));
    if (!error.isEmpty()) Fail(QStringLiteral("Cannot put \"%1\" in place: %2").arg(Native(Live(AName)), error));
    FState[AName] = TState::sNew;
    FChanged = true;
    FReport(QStringLiteral("Published %1").arg(Native(Live(AName))));
}

QString TSwitch::NowLive() const {
    QStringList fresh, old, gone;
    for (const auto& [name, state] : FState) {
        if (state == TState::sNew) fresh << name;
        if (state == TState::sOld) old << name;
    }
    for (const QString& name : ReleaseNames(FPlan.Package))
        if (FState.at(name) == TState::sNone && Staged(name)) gone << name;
    QStringList parts;
    if (!fresh.isEmpty()) parts << QStringLiteral("of %1: %2").arg(FPlan.Version, fresh.join(QStringLiteral(", ")));
    if (!old.isEmpty()) parts << QStringLiteral("of %1: %2").arg(FOldVersion, old.join(QStringLiteral(", ")));
    if (!gone.isEmpty()) parts << QStringLiteral("not yet there: %1").arg(gone.join(QStringLiteral(", ")));
    return QStringLiteral("Now live in \"%1\": %2.").arg(Native(FPlan.ChannelFolder), parts.join(QStringLiteral("; ")));
}

void TSwitch::Fail(const QString& ACause) const {
    // Before the first change the channel's folder is as it was, so a plain Exception tells the
    // caller nothing was written.
    if (!FChanged) throw Exception(ACause);
    QStringList lines{ACause, NowLive()};
    // The last words depend on whether the new package is live yet: before it, clients find no
    // package; after it, only the scripts may still name the old version.
    if (FState.at(FPlan.Package) != TState::sNew)
        lines << QStringLiteral("With no package there, updaters refuse the update before they stop the application "
                                "(the package is not available).");
    else
        lines << QStringLiteral("The package of %1 and the files that describe it are in place: clients are offered "
                                "%1 once the check script names it.")
                     .arg(FPlan.Version);
    // FKept is empty when no whole release was live; then no restore is offered.
    if (!FKept.isEmpty())
        lines << QStringLiteral("The release %1 is whole in \"%2\"; to undo: zlt-publish --restore %1 --to \"%3\" "
                                "--channel %4")
                     .arg(FKept, Native(HistoryFolder(FPlan.ChannelFolder) + u'/' + FKept), Native(FPlan.To),
                          FPlan.Channel);
    lines << QStringLiteral("To finish: %1.").arg(FPlan.FinishHint);
    throw EPublishOutcome(lines.join(u'\n'));
}

// History keeps the AKeep newest versions (those named by no version count as oldest); a folder
// that can't be removed is reported and kept.
void PruneHistory(const QString& AChannelFolder, int AKeep, const TReport& AReport) {
    const QString history = HistoryFolder(AChannelFolder);
    QStringList versions = QDir(history).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Nothing is sorted or removed while history holds AKeep folders or fewer.
    if (versions.size() <= AKeep) return;
    // Versions come first, greatest first as CompareVersions ranks them, then other names in text
    // order. With AKeep 2 and folders 1.0, 2.0, 3.0 and unversioned, 1.0 and unversioned are
    // removed.
    std::sort(versions.begin(), versions.end(), [](const QString& A, const QString& B) {
        const bool a = signature::IsVersion(A);
        const bool b = signature::IsVersion(B);
        if (a != b) return a;
        return a ? signature::CompareVersions(A, B) > 0 : A < B;
    });
    PublishStep(QStringLiteral("prune the history"));
    for (const QString& version : versions.mid(AKeep)) {
        const QString folder = history + u'/' + version;
        // A link in history is removed as a link, so nothing it leads to is deleted.
        if (QFileInfo(folder).isSymLink() ? QFile::remove(folder) : QDir(folder).removeRecursively())
            AReport(QStringLiteral("Removed %1 (history keeps %2 releases: --keep)").arg(Native(folder)).arg(AKeep));
        else
            AReport(QStringLiteral("Could not remove %1; it stays").arg(Native(folder)));
    }
}

} // namespace

QStringList ReleaseNames(const QString& APackage) {
    return {APackage,
            APackage + QStringLiteral(".minisig"),
            APackage + QStringLiteral(".manifest"),
            APackage + QStringLiteral(".manifest.minisig"),
            webupdater::CheckScriptName(QStringLiteral("PHP")),
            webupdater::CheckScriptName(QStringLiteral("ASP"))};
}

QString HistoryFolder(const QString& AChannelFolder) { return AChannelFolder + QStringLiteral("/history"); }

void CopyReleaseFile(const QString& AFrom, const QString& ATo, const QString& AName) {
    const QString source = AFrom + u'/' + AName;
    RequireFile(source);
    QFile file(source);
    // QFile::copy does not overwrite, so a name already in ATo fails the copy instead of being
    // replaced.
    if (!file.copy(ATo + u'/' + AName))
        throw Exception(
            QStringLiteral("Cannot copy \"%1\" into \"%2\": %3").arg(Native(source), Native(ATo), file.errorString()));
}

void PutLive(const TSwitchPlan& APlan, const TReport& AReport) {
    const TLive live = ReadLive(APlan.ChannelFolder, APlan.Package);
    QString kept;
    // Only a whole live release is kept; a partial one is reported, not kept, and its files are
    // still taken away by the switch.
    if (live.Whole)
        kept = KeepInHistory(APlan, live, AReport);
    else if (!live.Names.isEmpty())
        AReport(QStringLiteral("No whole release is live (no package %1): %2 not kept in history")
                    .arg(APlan.Package, live.Names.join(QStringLiteral(", "))));
    // This is the last point at which an interrupt leaves the channel's files untouched; Run
    // itself never checks, so a started switch always finishes.
    StopIfInterrupted();
    TSwitch(APlan, live, kept, AReport).Run();
    const QString interrupt = platform::Interruption();
    // An interrupt during Run is reported only after it, as EPublishOutcome because files changed,
    // and history is then not pruned.
    if (!interrupt.isEmpty())
        throw EPublishOutcome(QStringLiteral("Interrupted (%1) while the release was put in place, which was finished "
                                             "first: %2 is live and whole in \"%3\"")
                                  .arg(interrupt, APlan.Version, Native(APlan.ChannelFolder)));
    PruneHistory(APlan.ChannelFolder, APlan.Keep, AReport);
}

void SetPublishStepHook(std::function<void(int AStep, const QString& AWhat)> AHook) { StepHook() = std::move(AHook); }

void PublishStep(const QString& AWhat) {
    // One count for the whole process: steps are numbered from 0 across every publish or restore
    // it runs, and it advances even when no hook is set.
    static int count = 0;
    if (StepHook()) StepHook()(count, AWhat);
    ++count;
}

void StopIfInterrupted() {
    const QString interrupt = platform::Interruption();
    // A plain Exception: callers use it only at points where what is live has not yet been
    // changed.
    if (!interrupt.isEmpty()) throw Exception(QStringLiteral("Interrupted (%1)").arg(interrupt));
}

} // namespace zlt::publish
