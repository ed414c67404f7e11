#include "install/Recovery.h"

#include "install/JournalPlaces.h"
#include "install/KeptVersion.h"
#include "install/NativePath.h"

#include "platform/Files.h"

#include <QDir>
#include <QSet>

#include <filesystem>
#include <optional>
#include <system_error>

namespace zlt::install {

namespace {

namespace fs = std::filesystem;

// How many journals that could not be applied are kept aside for a look, at most.
constexpr int SetAsideLimit = 9;

// Applies one journal to one folder, never beyond it.
class TRecoverer {
public:
    TRecoverer(const QString& ABase, TRecovery& AReport) : FPlaces(ABase), FReport(AReport) {}

    void Backwards(const TJournal& AJournal) {
        // The kept version being made is this commit's from its first rename on (TStaging::Commit).
        FSheltered = AJournal.CommitBegun && AJournal.KeepReplaced;
        FCommitted = AJournal.Committed;
        RemoveAsides(AJournal.Leftovers);
        for (auto step = AJournal.Steps.rbegin(); step != AJournal.Steps.rend(); ++step) Undo(*step);
        for (auto temporary = AJournal.Temporaries.rbegin(); temporary != AJournal.Temporaries.rend(); ++temporary)
            if (const auto place = FPlaces.Place(*temporary, ".tmp"); place && Exists(*place)) Remove(*place);
        for (auto folder = AJournal.Folders.rbegin(); folder != AJournal.Folders.rend(); ++folder) {
            std::error_code error;
            if (const auto place = FPlaces.Place(*folder)) fs::remove(*place, error); // only when empty
        }
    }

    void Forwards(const TJournal& AJournal) {
        std::vector<QByteArray> asides = AJournal.Leftovers;
        for (const TJournalStep& step : AJournal.Steps)
            if (!step.Aside.isEmpty()) asides.push_back(step.Aside);
        RemoveAsides(asides);
        for (const QByteArray& temporary : AJournal.Temporaries)
            if (const auto place = FPlaces.Place(temporary, ".tmp"); place && Exists(*place)) Remove(*place);
    }

    // Whether a file operation failed: a later try may do what this one could not.
    bool Failed() const { return FFailed; }

    // The steps whose names are not as a whole folder leaves them: every staged and temporary
    // name gone; going backwards, every aside name gone (its old file back) and every added
    // file; going forwards, every new file in place and every aside name gone but those in use.
    // Steps that name places that may not be touched are not ours to look at.
    QStringList NotWhole(const TJournal& AJournal, bool AForward) const {
        QStringList names;
        for (const QByteArray& temporary : AJournal.Temporaries)
            if (const auto place = FPlaces.Place(temporary, ".tmp"); place && Exists(*place)) names << Shown(temporary);
        const QSet<QByteArray> inUse(FReport.Kept.begin(), FReport.Kept.end());
        for (const TJournalStep& step : AJournal.Steps) {
            const std::optional<TStepPlaces> places = PlacesOf(step);
            if (!places) continue;
            const bool staged = places->Staged && Exists(*places->Staged);
            const bool aside = places->Aside && Exists(*places->Aside);
            const bool target = Exists(places->Target);
            const bool whole = AForward ? !staged && (step.Staged.isEmpty() || target) &&
                                              (!aside || inUse.contains(step.Aside))
                                        : !staged && !aside && (!step.Aside.isEmpty() || !target);
            if (!whole) names << Shown(step.Target);
        }
        return names;
    }

private:
    void RemoveAsides(const std::vector<QByteArray>& AAsides) {
        for (const QByteArray& aside : AAsides) {
            const auto place = FPlaces.Place(aside, ".old");
            if (!place || !Exists(*place)) continue;
            if (platform::RemoveFile(PathText(*place)).isEmpty())
                ++FReport.Removed;
            else
                FReport.Kept.push_back(aside); // a program or library still in use: a later run removes it
        }
    }

    struct TStepPlaces {
        fs::path Target;
        std::optional<fs::path> Staged;
        std::optional<fs::path> Aside;
    };

    // The places of a step's names, when it is one that an installation makes: each may be
    // touched, and the staged and aside names lie beside the target, in its folder.
    std::optional<TStepPlaces> PlacesOf(const TJournalStep& AStep) const {
        const auto target = FPlaces.Place(AStep.Target);
        const auto staged = AStep.Staged.isEmpty() ? std::nullopt : FPlaces.Place(AStep.Staged, ".tmp");
        const auto aside = AStep.Aside.isEmpty() ? std::nullopt : FPlaces.Place(AStep.Aside, ".old");
        const QByteArray folder = ParentWithSlash(AStep.Target);
        const bool beside = (AStep.Staged.isEmpty() || ParentWithSlash(AStep.Staged) == folder) &&
                            (AStep.Aside.isEmpty() || ParentWithSlash(AStep.Aside) == folder);
        if (!target || (!AStep.Staged.isEmpty() && !staged) || (!AStep.Aside.isEmpty() && !aside) || !beside ||
            (AStep.Staged.isEmpty() && AStep.Aside.isEmpty()))
            return std::nullopt;
        return TStepPlaces{*target, staged, aside};
    }

    // One step back: the names tell how far it got. The old file under its aside name means the
    // first rename was done; the new file under its staged name, that the second was not. A step
    // that only removes has no staged name.
    void Undo(const TJournalStep& AStep) {
        const std::optional<TStepPlaces> places = PlacesOf(AStep);
        if (!places) {
            ++FReport.Refused;
            Problem(AStep.Target, QStringLiteral("the journal names a place outside the folder"));
            return;
        }
        const auto& [target, staged, aside] = *places;
        if (const std::optional<fs::path> old = OldFile(AStep, aside)) {
            if (Exists(target) && !Remove(target)) return;
            if (const QString failure = platform::RenameOver(PathText(*old), PathText(target)); !failure.isEmpty()) {
                FFailed = true;
                return Problem(AStep.Target, failure);
            }
            ++FReport.Restored; // the staged file, if still there, goes with the temporaries
        } else if (FSheltered && FCommitted && aside) {
            // Committed: its old file was aside or sheltered, and neither holds it now. Put back
            // by a rollback that a kill cut short, or removed by another hand: not restored here.
            FReport.Lost.push_back(AStep.Target);
        } else if (staged && Exists(*staged)) {
            Remove(*staged);
        } else if (AStep.Aside.isEmpty() && Exists(target)) {
            Remove(target);
        }
    }

    // Where the old file of AStep is: aside beside its place, or, once a commit that keeps its
    // replaced files is done, sheltered in the kept version being made (ShelterReplacedFiles).
    std::optional<fs::path> OldFile(const TJournalStep& AStep, const std::optional<fs::path>& AAside) const {
        if (!AAside) return std::nullopt;
        if (Exists(*AAside)) return AAside;
        if (!FSheltered) return std::nullopt;
        const auto sheltered = FPlaces.Place(QByteArray(PreviousBuildName) + '/' + AStep.Target);
        if (sheltered && Exists(*sheltered)) return sheltered;
        return std::nullopt;
    }

    bool Remove(const fs::path& APath) {
        if (const QString failure = platform::RemoveFile(PathText(APath)); !failure.isEmpty()) {
            FFailed = true;
            FReport.Problems << QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(PathText(APath)), failure);
            return false;
        }
        ++FReport.Removed;
        return true;
    }

    void Problem(const QByteArray& APath, const QString& ACause) {
        FReport.Problems << QStringLiteral("%1: %2").arg(Shown(APath), ACause);
    }

    TJournalPlaces FPlaces;
    TRecovery& FReport;
    bool FFailed = false;
    bool FSheltered = false; // the old files may lie in the kept version being made
    bool FCommitted = false; // every old file went aside
};

// Whether a journal's file can't be trusted whole: unreadable, without its header, or with
// damaged records.
bool Damaged(const std::optional<TJournalReading>& AReading) {
    return !AReading || !AReading->Header || AReading->Damaged > 0;
}

// Applies AJournal through ARecoverer into AReport; AMayKeep: the journal can be trusted to list
// every replaced file, so that a kept version built from it is whole.
void Apply(const QString& ABase, const TJournal& AJournal, bool AMayKeep, TRecoverer& ARecoverer, TRecovery& AReport) {
    AReport.Found = true;
    AReport.Forward = AJournal.Committed && !AJournal.RollBack;
    AReport.RolledBack = AJournal.Committed && AJournal.RollBack;
    if (!AReport.Forward) {
        ARecoverer.Backwards(AJournal);
        // The kept version being made held only old files that are back now.
        if (AJournal.CommitBegun && AJournal.KeepReplaced && !ARecoverer.Failed()) DropKeptVersionBuild(ABase);
        return;
    }
    if (AJournal.KeepReplaced && !AJournal.Kept) {
        AReport.PreviousNotKept =
            AMayKeep ? BuildKeptVersion(ABase, AJournal)
                     : QStringLiteral("the installation's journal is damaged: the replaced files can't be known whole");
        AReport.PreviousKept = AReport.PreviousNotKept.isEmpty();
        if (AReport.PreviousKept)
            MarkJournal(ABase, "kept"); // a kill now leaves only the clean-up to do again
        else
            DropKeptVersionBuild(ABase);
    }
    ARecoverer.Forwards(AJournal);
}

// Every name of the installation's reserved form below the base folder that AJournal does not
// record, outside Updates/, links and other file systems, as '/'-separated relative paths.
std::vector<QByteArray> OrphanNames(const QString& ABase, const TJournal& AJournal) {
    QSet<QByteArray> recorded(AJournal.Temporaries.begin(), AJournal.Temporaries.end());
    recorded.unite(QSet<QByteArray>(AJournal.Leftovers.begin(), AJournal.Leftovers.end()));
    for (const TJournalStep& step : AJournal.Steps) recorded << step.Staged << step.Aside;
    const TJournalPlaces places(ABase);
    std::vector<QByteArray> orphans;
    std::error_code error;
    for (fs::recursive_directory_iterator it(places.Base(), fs::directory_options::skip_permission_denied, error), end;
         !error && it != end; it.increment(error)) {
        const std::u8string relative = it->path().lexically_relative(places.Base()).generic_u8string();
        const QByteArray path(reinterpret_cast<const char*>(relative.data()), static_cast<qsizetype>(relative.size()));
        std::error_code status;
        if (it->is_directory(status) && !it->is_symlink(status)) {
            // Updates/ holds the updater's own files; the kept version holds files by their names.
            if ((it.depth() == 0 && path.toLower() == "updates") ||
                !platform::IsRealFolder(it->path(), places.FileSystem()))
                it.disable_recursion_pending();
            continue;
        }
        if (IsReservedName(path.mid(path.lastIndexOf('/') + 1)) && !recorded.contains(path)) orphans.push_back(path);
    }
    return orphans;
}

// Removes the orphaned reserved names below ABase (see RecoverInstallation); aside names are
// left when AKeepAside: unless the commit is known done, an aside name that no record names may
// hold the only copy of an old file whose place was lost with its record.
void RemoveOrphans(const QString& ABase, const TJournal& AJournal, bool AKeepAside, TRecovery& AReport) {
    const fs::path base = platform::FileSystemPath(ABase);
    for (const QByteArray& orphan : OrphanNames(ABase, AJournal)) {
        if (AKeepAside && orphan.endsWith(".old")) {
            AReport.Unplaced.push_back(orphan);
        } else if (platform::RemoveFile(PathText(base / NativePath(orphan))).isEmpty()) {
            ++AReport.Orphans;
            ++AReport.Removed;
        }
    }
}

// Moves the journal's file AFile aside, beside it, under the first free numbered name (over the
// last one when every one is taken). The name it took; empty, with the file removed, when it
// can't be moved.
QString SetAside(const QString& AFile) {
    QString aside;
    for (int number = 1; number <= SetAsideLimit; ++number) {
        aside = AFile + QStringLiteral(".bad-%1").arg(number);
        if (!Exists(platform::FileSystemPath(aside))) break;
    }
    if (platform::RenameOver(AFile, aside).isEmpty()) return aside;
    platform::RemoveFile(AFile);
    return {};
}

// What was wrong with a journal's file that can't be read whole; empty when nothing.
QString DamageOf(const std::optional<TJournalReading>& AReading) {
    if (!AReading) return QStringLiteral("no regular file");
    if (!AReading->Header) return QStringLiteral("no journal's header");
    if (AReading->Damaged > 0) return QStringLiteral("%1 damaged records").arg(AReading->Damaged);
    return {};
}

} // namespace

TRecovery ApplyJournal(const QString& ABase, const TJournal& AJournal) {
    TRecovery report;
    TRecoverer recoverer(ABase, report);
    Apply(ABase, AJournal, true, recoverer, report);
    return report;
}

TRecovery RecoverInstallation(const QString& ABase) {
    const QString file = JournalFileName(ABase);
    if (!Exists(platform::FileSystemPath(file))) return {};
    const std::optional<TJournalReading> reading = ReadJournal(file);
    const TJournal journal = reading && reading->Header ? reading->Journal : TJournal();
    const bool damaged = Damaged(reading);
    TRecovery report;
    TRecoverer recoverer(ABase, report);
    Apply(ABase, journal, !damaged, recoverer, report);
    report.TornTail = reading && reading->TornTail;
    report.Damage = DamageOf(reading);
    // Lines lost to a power cut can only be those of a staging, which syncs nothing before its
    // commit begins, or those the tear or damage shows.
    if (damaged || report.TornTail || !journal.CommitBegun) RemoveOrphans(ABase, journal, !report.Forward, report);
    // Old files sheltered by a commit whose records are lost: left for the user too.
    if (damaged && Exists(platform::FileSystemPath(ABase) / NativePath(PreviousBuildName)))
        report.Unplaced.push_back(PreviousBuildName);
    if (recoverer.Failed()) return report; // the next run tries again
    if (damaged || report.Refused > 0) {
        const QStringList notWhole = recoverer.NotWhole(journal, report.Forward);
        for (const QString& name : notWhole) report.Problems << name + QStringLiteral(": not put back whole");
        if (!notWhole.isEmpty()) return report;
        report.SetAside = SetAside(file);
    } else {
        platform::RemoveFile(file);
    }
    // The aside files still in use stay recorded, so that a later run removes them.
    if (!report.Kept.empty()) {
        TJournalWriter leftovers(ABase);
        for (const QByteArray& aside : report.Kept) leftovers.Leftover(aside);
        leftovers.Sync();
    }
    return report;
}

bool RecoveryWaitsForStop(const QString& ABase) {
    const QString file = JournalFileName(ABase);
    if (!Exists(platform::FileSystemPath(file))) return false;
    const std::optional<TJournalReading> reading = ReadJournal(file);
    if (Damaged(reading)) return true;
    const TJournal& journal = reading->Journal;
    return journal.CommitBegun && (!journal.Committed || journal.RollBack);
}

} // namespace zlt::install
