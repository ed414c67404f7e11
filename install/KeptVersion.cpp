#include "install/KeptVersion.h"

#include "install/RelativeName.h"

#include "install/EntryPolicy.h"
#include "install/JournalPlaces.h"
#include "install/NativePath.h"

#include "platform/Files.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <filesystem>
#include <system_error>
#include <utility>

namespace zlt::install {

namespace {

namespace fs = std::filesystem;

constexpr char ListHeader[] = "zlt-previous 1";

using platform::IsRealFolder;

// The kept file of APath below AKept: a file or a link reached through real folders, and a
// link that stays inside the folder by the rule a package's link follows. Empty with the cause
// when it is not.
std::optional<fs::path> KeptFile(const fs::path& AKept, const QByteArray& APath, QString& ACause) {
    ACause = QStringLiteral("missing from the kept previous version");
    if (!IsRelativeName(QByteArrayView(APath))) return std::nullopt;
    fs::path place = AKept;
    const QList<QByteArray> parts = APath.split('/');
    for (qsizetype i = 0; i < parts.size(); ++i) {
        place /= NativePath(parts[i]);
        if (i + 1 < parts.size() && !IsRealFolder(place)) return std::nullopt;
    }
    std::error_code error;
    const fs::file_status status = fs::symlink_status(place, error);
    if (fs::is_symlink(status)) {
        const fs::path target = fs::read_symlink(place, error);
        ACause = QStringLiteral("its kept link leads out of the folder");
        if (error || !LinkStaysInside(APath, PathText(target).toUtf8())) return std::nullopt;
    } else if (!fs::is_regular_file(status)) {
        return std::nullopt;
    }
    return place;
}

// Makes the folders of ATarget's place that are missing, each recorded first; a level that is
// a link or no folder stops the restore.
void MakeFolders(TStaging& AStaging, const fs::path& ABase, const QByteArray& ATarget) {
    const QList<QByteArray> parts = ATarget.split('/');
    QByteArray relative;
    fs::path place = ABase;
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        relative += (i == 0 ? QByteArray() : QByteArray("/")) + parts[i];
        place /= NativePath(parts[i]);
        std::error_code error;
        if (!fs::exists(fs::symlink_status(place, error))) {
            AStaging.WillMakeFolder(relative);
            fs::create_directory(place, error);
        }
        if (!IsRealFolder(place))
            throw EInstallationUndone(Shown(ATarget), QStringLiteral("its folder is no real folder"));
    }
}

// A copy of AKeptFile beside ATarget's place under a temporary name, recorded first.
QByteArray StageCopy(TStaging& AStaging, const fs::path& ABase, const QByteArray& ATarget, const fs::path& AKeptFile) {
    std::error_code error;
    const bool link = fs::is_symlink(fs::symlink_status(AKeptFile, error));
    for (int attempt = 0;; ++attempt) {
        const QByteArray staged = ParentWithSlash(ATarget) + NewTemporaryName();
        AStaging.WillMakeTemporary(staged);
        const fs::path place = ABase / NativePath(staged);
        error.clear();
        if (link)
            fs::copy_symlink(AKeptFile, place, error);
        else
            fs::copy_file(AKeptFile, place, fs::copy_options::none, error); // never over a name that is taken
        if (!error) return staged;
        AStaging.NotMade(staged);
        if (error != std::errc::file_exists || attempt == 3)
            throw EInstallationUndone(Shown(ATarget), QString::fromLocal8Bit(error.message().c_str()));
    }
}

// The folders that the version rolled back from made, deepest first, when nothing is left in them.
void RemoveEmptyFolders(const fs::path& ABase, const std::vector<QByteArray>& AFolders) {
    for (auto folder = AFolders.rbegin(); folder != AFolders.rend(); ++folder) {
        if (!IsRelativeName(QByteArrayView(*folder))) continue;
        fs::path place = ABase;
        bool real = true;
        for (const QByteArray& part : folder->split('/')) real = real && IsRealFolder(place /= NativePath(part));
        std::error_code error;
        if (real) fs::remove(place, error); // only when empty
    }
}

} // namespace

namespace {

// Builds a kept version from a committed journal, never beyond the base folder.
class TKeptVersionBuilder {
public:
    explicit TKeptVersionBuilder(const QString& ABase) : FPlaces(ABase) {}

    QString Build(const TJournal& AJournal) {
        TPreviousVersion version;
        TAsides asides;
        if (const QString failure = Gather(AJournal, version, asides); !failure.isEmpty()) return failure;
        const fs::path fresh = *FPlaces.Place(PreviousBuildName);
        // Every file moved and the folders swapped, before the mark that says so.
        if (asides.empty() && !version.Replaced.empty() && !Exists(fresh)) return {};
        if (const QString failure = MoveAll(asides); !failure.isEmpty()) return failure;
        return Swap(fresh, version);
    }

    // The aside files into the fresh kept version now, the list and the swap left for the verdict.
    QString Shelter(const TJournal& AJournal) {
        TPreviousVersion version;
        TAsides asides;
        if (const QString failure = Gather(AJournal, version, asides); !failure.isEmpty()) return failure;
        return MoveAll(asides);
    }

    // What was moved into a kept version that could not be finished goes as the aside files would.
    void DropFresh() {
        if (const auto fresh = FPlaces.Place(PreviousBuildName);
            fresh && platform::IsRealFolder(*fresh, FPlaces.FileSystem()))
            platform::RemoveTree(PathText(*fresh));
    }

private:
    using TAsides = std::vector<std::pair<QByteArray, fs::path>>; // target, aside file still there

    // What AJournal's committed steps make a kept version of: the replaced files, whose aside
    // files that are still there go into it, and the added files and folders.
    QString Gather(const TJournal& AJournal, TPreviousVersion& AVersion, TAsides& AAsides) const {
        if (!FPlaces.Place(PreviousBuildName))
            return QStringLiteral("Updates/ is no folder of this installation's own");
        QSet<QByteArray> seen;
        for (const TJournalStep& step : AJournal.Steps) {
            // A later entry of the same name went over the first one: its aside file is new.
            if (seen.contains(step.Target)) continue;
            seen.insert(step.Target);
            if (step.Aside.isEmpty()) {
                AVersion.Added.push_back(step.Target);
                continue;
            }
            // The list's own name can't be a kept file's too.
            if (step.Target == PreviousListName)
                return QStringLiteral("%1: a file of that name can't be kept").arg(Shown(step.Target));
            AVersion.Replaced.push_back(step.Target);
            const auto aside = FPlaces.Place(step.Aside, ".old");
            if (!aside)
                return QStringLiteral("%1: the journal names a place outside the folder").arg(Shown(step.Target));
            if (Exists(*aside)) AAsides.emplace_back(step.Target, *aside);
        }
        AVersion.Folders = AJournal.Folders;
        return {};
    }

    // Moves AAsides into the fresh kept version, made when missing.
    QString MoveAll(const TAsides& AAsides) const {
        const fs::path fresh = *FPlaces.Place(PreviousBuildName);
        std::error_code error;
        fs::create_directory(fresh, error);
        if (!platform::IsRealFolder(fresh, FPlaces.FileSystem()))
            return QStringLiteral("%1 can't be made").arg(PathText(fresh));
        for (const auto& [target, aside] : AAsides)
            if (const QString failure = MoveInto(fresh, target, aside); !failure.isEmpty()) return failure;
        return {};
    }

    // Moves the file at AAside to ATarget's place below AFolder, making the folders between.
    QString MoveInto(const fs::path& AFolder, const QByteArray& ATarget, const fs::path& AAside) const {
        fs::path place = AFolder;
        const QList<QByteArray> parts = ATarget.split('/');
        for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
            place /= NativePath(parts[i]);
            std::error_code error;
            fs::create_directory(place, error);
            if (!platform::IsRealFolder(place, FPlaces.FileSystem()))
                return QStringLiteral("%1: its folder can't be made in the kept version").arg(Shown(ATarget));
        }
        place /= NativePath(parts.back());
        if (const QString failure = platform::RenameOver(PathText(AAside), PathText(place)); !failure.isEmpty())
            return QStringLiteral("%1: %2").arg(Shown(ATarget), failure);
        return {};
    }

    // Writes the list into AFresh, brings everything to the disk, and puts AFresh in the place of
    // the kept version before; the old one is removed last, and a kill before that leaves it for
    // the next keep.
    QString Swap(const fs::path& AFresh, const TPreviousVersion& AVersion) const {
        const fs::path& base = FPlaces.Base();
        if (const QString failure = WriteFreshFile(PathText(base), PathText(AFresh / PreviousListName),
                                                   PreviousListText(AVersion));
            !failure.isEmpty())
            return failure;
        const fs::path kept = base / NativePath(PreviousFolderName);
        const fs::path retired = base / NativePath(PreviousRetiredName);
        // Read-only files (as a package or a user may leave them) never keep a version from going.
        if (const QString failure = platform::RemoveTree(PathText(retired)); !failure.isEmpty())
            return QStringLiteral("%1: %2").arg(PathText(retired), failure);
        std::error_code error;
        if (Exists(kept)) fs::rename(kept, retired, error);
        if (!error) fs::rename(AFresh, kept, error);
        if (error) return QStringLiteral("%1: %2").arg(PathText(kept), QString::fromLocal8Bit(error.message().c_str()));
        platform::RemoveTree(PathText(retired)); // a kill before this leaves it for the next keep
        return {};
    }

    TJournalPlaces FPlaces;
};

} // namespace

bool AwaitsVerdict(const TJournal& AJournal) {
    return AJournal.Committed && AJournal.KeepReplaced && !AJournal.RollBack && !AJournal.Kept;
}

bool InstallationAwaitsVerdict(const QString& ABase) {
    const std::optional<TJournalReading> reading = ReadJournal(JournalFileName(ABase));
    return reading && AwaitsVerdict(reading->Journal);
}

TRecovery FinishInstallation(const QString& ABase, bool APassed, const QByteArray& AJournalAtCommit) {
    const bool putBack = PutJournalBack(ABase, AJournalAtCommit);
    TRecovery report;
    // The mark reaches the disk before the first file moves back, or a kill midway would be
    // finished forwards, over a folder half old.
    if (!APassed && !MarkJournal(ABase, "rollback")) {
        report.Found = true;
        report.Problems << QStringLiteral("%1: the rollback can't be recorded")
                               .arg(QDir::toNativeSeparators(JournalFileName(ABase)));
    } else {
        report = RecoverInstallation(ABase);
    }
    report.JournalPutBack = putBack;
    return report;
}

QString BuildKeptVersion(const QString& ABase, const TJournal& AJournal) {
    return TKeptVersionBuilder(ABase).Build(AJournal);
}

void DropKeptVersionBuild(const QString& ABase) { TKeptVersionBuilder(ABase).DropFresh(); }

QString ShelterReplacedFiles(const QString& ABase, const TJournal& AJournal) {
    return TKeptVersionBuilder(ABase).Shelter(AJournal);
}

QByteArray PreviousListText(const TPreviousVersion& AVersion) {
    QByteArray text = QByteArray(ListHeader) + '\n';
    for (const QByteArray& path : AVersion.Replaced) text += "replaced " + path.toPercentEncoding("/") + '\n';
    for (const QByteArray& path : AVersion.Added) text += "added " + path.toPercentEncoding("/") + '\n';
    for (const QByteArray& path : AVersion.Folders) text += "folder " + path.toPercentEncoding("/") + '\n';
    return text;
}

std::optional<TPreviousVersion> ReadPreviousVersion(const QString& ABase) {
    const fs::path kept = platform::FileSystemPath(ABase) / NativePath(PreviousFolderName);
    if (!IsRealFolder(kept)) return std::nullopt;
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(kept / PreviousListName, error))) return std::nullopt;
    QFile list(PathText(kept / PreviousListName));
    if (!list.open(QIODevice::ReadOnly)) return std::nullopt;
    const QList<QByteArray> lines = list.readAll().split('\n');
    if (lines.front() != ListHeader) return std::nullopt;
    TPreviousVersion version;
    for (const QByteArray& line : lines.mid(1)) {
        const qsizetype blank = line.indexOf(' ');
        const QByteArray path = QByteArray::fromPercentEncoding(line.mid(blank + 1));
        // Updates/ is the updater's own: its journal, its lock and the kept version itself.
        if (blank < 0 || !IsRelativeName(QByteArrayView(path)) || path.split('/').front().toLower() == "updates")
            continue;
        if (line.startsWith("replaced "))
            version.Replaced.push_back(path);
        else if (line.startsWith("added "))
            version.Added.push_back(path);
        else if (line.startsWith("folder "))
            version.Folders.push_back(path);
    }
    return version;
}

std::int64_t PreviousVersionBytes(const QString& ABase) {
    const fs::path kept = platform::FileSystemPath(ABase) / NativePath(PreviousFolderName);
    if (!IsRealFolder(kept)) return 0;
    std::int64_t bytes = 0;
    std::error_code error;
    // The iterator does not enter links to folders unless asked to.
    for (fs::recursive_directory_iterator it(kept, error), end; !error && it != end; it.increment(error))
        if (it->is_regular_file(error) && !it->is_symlink(error))
            bytes += static_cast<std::int64_t>(it->file_size(error));
    return bytes;
}

bool RemovePreviousVersion(const QString& ABase) {
    const fs::path base = platform::FileSystemPath(ABase);
    if (!IsRealFolder(base / "Updates")) return false;
    bool removed = false;
    for (const char* name : {PreviousFolderName, PreviousBuildName, PreviousRetiredName}) {
        const fs::path place = base / NativePath(name);
        // A link goes itself, never what it leads to; read-only files go too.
        removed = (Exists(place) && platform::RemoveTree(PathText(place)).isEmpty()) || removed;
    }
    return removed;
}

TRestored RestorePreviousVersion(const QString& ABase, const std::function<void(int APercent)>& AProgress) {
    const std::optional<TPreviousVersion> version = ReadPreviousVersion(ABase);
    if (!version)
        throw Exception(
            QStringLiteral("No previous version is kept in %1")
                .arg(QDir::toNativeSeparators(QDir(ABase).filePath(QString::fromLatin1(PreviousFolderName)))));
    const fs::path base = platform::FileSystemPath(ABase);
    const fs::path kept = base / NativePath(PreviousFolderName);
    // Every kept file is there before anything is touched.
    std::vector<fs::path> sources;
    for (const QByteArray& path : version->Replaced) {
        QString cause;
        const std::optional<fs::path> source = KeptFile(kept, path, cause);
        if (!source) throw Exception(QStringLiteral("%1: %2").arg(Shown(path), cause));
        sources.push_back(*source);
    }
    TStaging staging(ABase);
    staging.KeepReplaced();
    try {
        for (std::size_t i = 0; i < sources.size(); ++i) {
            const QByteArray& target = version->Replaced[i];
            MakeFolders(staging, base, target);
            staging.Staged(target, StageCopy(staging, base, target, sources[i]));
            if (AProgress) AProgress(static_cast<int>((i + 1) * 100 / sources.size()));
        }
    } catch (const EInstallationUndone& failure) {
        const QStringList problems = staging.Undo();
        throw EInstallationUndone(failure.File(), problems.isEmpty()
                                                      ? failure.Cause()
                                                      : failure.Cause() + QStringLiteral("; not put back: ") +
                                                            problems.join(QStringLiteral("; ")));
    }
    for (const QByteArray& path : version->Added) staging.StagedRemoval(path);
    TRestored restored{staging.Commit(), FinishInstallation(ABase, true)};
    RemoveEmptyFolders(base, version->Folders);
    return restored;
}

} // namespace zlt::install
