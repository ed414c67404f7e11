#include "install/Extraction.h"

#include "install/ArchiveReader.h"
#include "install/EntryName.h"
#include "install/EntryPolicy.h"
#include "install/NativePath.h"
#include "install/RelativeName.h"
#include "install/Staging.h"

#include "platform/Files.h"
#include "platform/FolderTree.h"

#include <QDir>
#include <QSet>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace zlt::install {

namespace {

using platform::TNameStatus;
using TKind = TNameStatus::TKind;

std::optional<platform::TFileTime> ModifiedTime(archive_entry* AEntry) {
    if (archive_entry_mtime_is_set(AEntry) == 0) return std::nullopt;
    return platform::TFileTime{archive_entry_mtime(AEntry), archive_entry_mtime_nsec(AEntry)};
}

QByteArray FolderOf(const QByteArray& APath) {
    const qsizetype slash = APath.lastIndexOf('/');
    return slash < 0 ? QByteArray() : APath.left(slash);
}

// A folder that an entry made: its own permission bits and time are given at the end, once
// nothing more goes into it (a folder without its owner's write bit takes no file).
struct TFolderFix {
    QByteArray Path;
    unsigned Mode = 0;
    std::optional<platform::TFileTime> Modified;
};

// One run of ExtractFiles: the reader, the folder below which everything is written, and the
// staging. Every name is written below the folder through the folder's own handles (see
// TFolderTree), never through a link, and never by the process's working folder.
class TExtraction {
public:
    TExtraction(TZLTUnZipper& AOwner, TZLTUnZipper::TCounts& ACounts, const QString& AArchive, const QString& ABase,
                const TZipDirectory& ADirectory)
        : FOwner(AOwner), FCounts(ACounts), FBase(ABase), FDirectory(ADirectory), FCaps(ADirectory.DeclaredBytes),
          FProgramPath(ProgramPath(AOwner.ProgramName)), FStaging(ABase), FReader(OpenZipReader(AArchive)),
          FTree(ABase), FArchive(platform::FileIdentity(AArchive)),
          FJournal(platform::FileIdentity(JournalFileName(ABase))) {}

    // Stages the entries matching AMask, then commits them. Any failure undoes everything and
    // throws EInstallationUndone.
    void Run(const QString& AMask) {
        try {
            Stage(AMask);
        } catch (const EInstallationUndone& failure) {
            throw Undone(failure.File(), failure.Cause());
        } catch (const Exception& failure) {
            throw Undone(FCurrent, failure.Message());
        }
        if (FOwner.KeepReplaced) FStaging.KeepReplaced();
        const TStaging::TCommitted committed = FStaging.Commit();
        FCounts.Replaced = committed.Replaced;
        FCounts.Added = committed.Added;
        FCounts.InUse = committed.InUse;
        FCounts.AwaitsVerdict = committed.AwaitsVerdict;
        bool abort = false;
        Progress(100, abort); // too late to stop: the new version is in place
    }

private:
    void Stage(const QString& AMask) {
        const std::int64_t count = FDirectory.EntryCount;
        std::int64_t done = 0;
        bool abort = false;
        archive_entry* entry = nullptr;
        for (;;) {
            const int result = archive_read_next_header(FReader.Get(), &entry);
            if (result == ARCHIVE_EOF) break;
            if (result == ARCHIVE_FATAL) Stop();
            ExtractEntry(entry, result, AMask);
            ++done;
            const std::int64_t share = count > 0 ? done * 100 / count : 100;
            Progress(static_cast<std::uint8_t>(std::min<std::int64_t>(share, 100)), abort);
            if (abort) Fail(FCurrent, QStringLiteral("the installation was stopped by its progress handler"));
        }
        try {
            for (auto fix = FFolderFixes.rbegin(); fix != FFolderFixes.rend(); ++fix)
                FTree.SetFolderAttributes(fix->Path, fix->Mode, fix->Modified);
        } catch (const Exception& failure) {
            Fail(QStringLiteral("(folder attributes)"), failure.Message());
        }
    }

    // The failure, once everything the staging made is gone.
    EInstallationUndone Undone(const QString& AFile, QString ACause) {
        const QStringList problems = FStaging.Undo();
        if (!problems.isEmpty()) ACause += QStringLiteral("; not put back: ") + problems.join(QStringLiteral("; "));
        return EInstallationUndone(AFile, ACause);
    }

    [[noreturn]] void Stop() const {
        throw EInstallationUndone(
            FCurrent, QStringLiteral("the archive cannot be read further: %1").arg(ErrorText(FReader.Get())));
    }

    [[noreturn]] static void Fail(const QString& AName, const QString& AReason) {
        throw EInstallationUndone(AName, AReason);
    }

    void Progress(std::uint8_t AShare, bool& AAbort) {
        if (FOwner.OnArchiveProgress) FOwner.OnArchiveProgress(&FOwner, AShare, AAbort);
    }

    void ExtractEntry(archive_entry* AEntry, int AHeaderResult, const QString& AMask) {
        const TEntryName name = EntryName(AEntry, FDirectory);
        FCurrent = name.Shown;
        if (AHeaderResult == ARCHIVE_FAILED) Fail(name.Shown, ErrorText(FReader.Get()));
        if (name.Path.isEmpty()) Fail(name.Shown, QStringLiteral("the entry has no name"));
        if (!platform::MatchesWildcard(AMask, name.Shown) || !Confirmed(AEntry, name.Shown)) return;

        const unsigned type = archive_entry_filetype(AEntry);
        if (NamesTheFolderItself(QByteArrayView(name.Path))) return TheFolderItself(name.Shown, type);
        const QByteArray target = TargetPath(name);
        if (const QString refusal = Refusal(AEntry, target, type); !refusal.isEmpty()) Fail(name.Shown, refusal);
        if (type == AE_IFDIR) return ExtractFolder(name, target, AEntry);
        const TNameStatus standing = FTree.Status(target);
        if (!MayReplace(name.Shown, target, standing)) return;
        const bool stands = standing.Kind != TKind::None;
        if (type == AE_IFLNK) return ExtractLink(name.Shown, target, AEntry, stands);
        ExtractFile(name.Shown, target, AEntry, Mode(AEntry, name.Stored, target, standing), stands);
    }

    // An entry that names the base folder (bsdtar stores "./"): the folder stands already.
    void TheFolderItself(const QString& AName, unsigned AType) {
        if (AType != AE_IFDIR) Fail(AName, QStringLiteral("the entry's name is no file name"));
        if (FOwner.RestorePath && FOwner.CreateDirs) ++FCounts.Extracted;
    }

    // Whether the handler lets in an entry that matches the mask.
    bool Confirmed(archive_entry* AEntry, const QString& AName) {
        if (!FOwner.OnConfirmProcessItem) return true;
        const TZLTZipItem item{AName, archive_entry_filetype(AEntry) == AE_IFDIR, archive_entry_size(AEntry)};
        bool confirm = true;
        FOwner.OnConfirmProcessItem(&FOwner, item, TZLTProcessType::ptExtract, confirm);
        return confirm;
    }

    // Where the entry goes in the base folder: the normal form of its stored path, or only the
    // last name of it when the paths are not kept.
    QByteArray TargetPath(const TEntryName& AName) const {
        const std::optional<QByteArray> normal = RelativeName(QByteArrayView(AName.Path));
        if (!normal) Fail(AName.Shown, QStringLiteral("the path leads outside the target folder"));
        return FOwner.RestorePath ? *normal : LastComponent(*normal);
    }

    // Why the entry must not be written to ATarget; empty when nothing in the entry itself
    // forbids it.
    QString Refusal(archive_entry* AEntry, const QByteArray& ATarget, unsigned AType) const {
        // A path the system can't hold is refused before anything of it is made.
        if (!FitsTheSystem(ATarget)) return QStringLiteral("the path is longer than the system allows");
        if (QString refusal = KindRefusal(AEntry, AType); !refusal.isEmpty()) return refusal;
        // A file or link of this package, staged, takes the place of a folder of this path at
        // the commit: the entry would end up behind a link, or nowhere.
        for (qsizetype slash = ATarget.indexOf('/'); slash >= 0; slash = ATarget.indexOf('/', slash + 1))
            if (FStagedNames.contains(ATarget.left(slash)))
                return QStringLiteral("a file or link of the package stands where its folder goes");
        if (AType == AE_IFDIR && FStagedNames.contains(ATarget))
            return QStringLiteral("a file of the package stands where the folder goes");
        return {};
    }

    // Whether the system holds the entry's path below the base folder, and the temporary name
    // that stands in for its last name while it is staged.
    bool FitsTheSystem(const QByteArray& APath) const {
        const QString target = QString::fromUtf8(APath);
        const QString staged = QString::fromUtf8(ParentWithSlash(APath) + NewTemporaryName());
        return platform::PathFits(QDir(FBase).filePath(target)) && platform::PathFits(QDir(FBase).filePath(staged));
    }

    // Whether a file or a link may take the place of what stands at ATarget: not a folder, not
    // the archive being read nor the journal, and the handler agrees. False when the handler
    // declines it; throws when it must not be replaced.
    bool MayReplace(const QString& AName, const QByteArray& ATarget, const TNameStatus& AStanding) {
        if (AStanding.Kind == TKind::None) return true;
        if (AStanding.Kind == TKind::Folder) Fail(AName, QStringLiteral("a folder stands where the file goes"));
        if (FArchive && AStanding.Identity == *FArchive)
            Fail(AName, QStringLiteral("the archive itself cannot be replaced"));
        if (FJournal && AStanding.Identity == *FJournal)
            Fail(AName, QStringLiteral("the installation's journal cannot be replaced"));
        if (!FOwner.OnConfirmOverwrite) return true;
        QString fullName = QDir(FBase).filePath(QString::fromUtf8(ATarget));
        bool confirm = true;
        FOwner.OnConfirmOverwrite(&FOwner, fullName, confirm);
        return confirm;
    }

    unsigned Mode(archive_entry* AEntry, const QByteArray& AStored, const QByteArray& ATarget,
                  const TNameStatus& AStanding) const {
        TModeSource source{FDirectory.HasUnixMode(AStored), ATarget == FProgramPath, std::nullopt};
        if (AStanding.Kind == TKind::File) source.Replaced = AStanding.Permissions;
        return EntryPermissions(AEntry, archive_entry_filetype(AEntry), source);
    }

    // The missing levels of AFolder, each recorded in the journal before it is made.
    void MakeFolders(const QString& AName, const QByteArray& AFolder) {
        if (AFolder.isEmpty()) return;
        const QList<QByteArray> missing = FTree.MissingFolders(AFolder);
        if (!missing.isEmpty() && !FOwner.CreateDirs) Fail(AName, QStringLiteral("its folder does not exist"));
        for (const QByteArray& folder : missing) {
            FStaging.WillMakeFolder(folder);
            FTree.MakeFolder(folder, 0755u);
        }
    }

    // A folder's header is the whole entry. One that stands already is left as it is: its
    // permissions and times are not the package's to change, nor would they come back if the
    // installation were undone; a file in its place is not the package's to delete.
    void ExtractFolder(const TEntryName& AName, const QByteArray& APath, archive_entry* AEntry) {
        if (!FOwner.RestorePath || !FOwner.CreateDirs) return;
        const TNameStatus standing = FTree.Status(APath);
        if (standing.Kind != TKind::None && standing.Kind != TKind::Folder)
            Fail(AName.Shown, QStringLiteral("a file stands where the folder goes"));
        if (standing.Kind == TKind::None) {
            MakeFolders(AName.Shown, APath);
            const TModeSource source{FDirectory.HasUnixMode(AName.Stored), false, std::nullopt};
            FFolderFixes.push_back({APath, EntryPermissions(AEntry, AE_IFDIR, source), ModifiedTime(AEntry)});
        }
        ++FCounts.Extracted;
    }

    void ExtractLink(const QString& AName, const QByteArray& APath, archive_entry* AEntry, bool AStands) {
        const char* link = archive_entry_symlink(AEntry);
        if (link == nullptr || !LinkStaysInside(APath, QByteArray(link)))
            Fail(AName, QStringLiteral("the link leads outside the target folder"));
        MakeFolders(AName, FolderOf(APath));
        const bool toFolder = archive_entry_symlink_type(AEntry) == AE_SYMLINK_TYPE_DIRECTORY;
        const QByteArray staged = StageName(AName, APath, [&](const QByteArray& ATemporary) {
            return FTree.MakeLink(ATemporary, QByteArray(link), toFolder);
        });
        Staged(APath, staged, AStands);
    }

    // The data goes into a new file beside its place, to be renamed over it at the commit, when
    // every entry was read without error, checksum included: a damaged entry never replaces a
    // good file, and an interruption never leaves a cut one in its place.
    void ExtractFile(const QString& AName, const QByteArray& APath, archive_entry* AEntry, unsigned AMode,
                     bool AStands) {
        MakeFolders(AName, FolderOf(APath));
        platform::TUniqueHandle file;
        const QByteArray staged = StageName(AName, APath, [&](const QByteArray& ATemporary) {
            file = FTree.NewFile(ATemporary, AMode);
            return file.Valid();
        });
        const std::int64_t written = CopyData(AName, AEntry, file);
        FTree.Finish(file, AMode, ModifiedTime(AEntry));
        FCaps.Written(written);
        Staged(APath, staged, AStands);
    }

    std::int64_t CopyData(const QString& AName, archive_entry* AEntry, const platform::TUniqueHandle& AFile) {
        std::int64_t written = 0;
        for (;;) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            const int result = archive_read_data_block(FReader.Get(), &block, &size, &offset);
            if (result == ARCHIVE_EOF) return written;
            // WARN is a damaged entry (bad checksum, wrong size).
            if (result != ARCHIVE_OK) Fail(AName, ErrorText(FReader.Get()));
            const std::int64_t end = offset + static_cast<std::int64_t>(size);
            if (const QString refusal = FCaps.Refusal(AEntry, end); !refusal.isEmpty()) Fail(AName, refusal);
            FTree.WriteAt(AFile, block, size, offset);
            written = std::max(written, end);
        }
    }

    // A new temporary name beside APath, recorded in the journal before AMake makes it. A random
    // name, never probed first: one that turns out to be taken is drawn again.
    template <typename TMake>
    QByteArray StageName(const QString& AName, const QByteArray& APath, const TMake& AMake) {
        for (int attempt = 0; attempt < 4; ++attempt) {
            const QByteArray staged = ParentWithSlash(APath) + NewTemporaryName();
            FStaging.WillMakeTemporary(staged);
            if (AMake(staged)) return staged;
            FStaging.NotMade(staged);
        }
        Fail(AName, QStringLiteral("four temporary names beside it were taken"));
    }

    void Staged(const QByteArray& APath, const QByteArray& ATemporary, bool AStands) {
        FStaging.Staged(APath, ATemporary, AStands);
        FStagedNames.insert(APath);
        ++FCounts.Extracted;
    }

    TZLTUnZipper& FOwner;
    TZLTUnZipper::TCounts& FCounts;
    QString FBase;
    const TZipDirectory& FDirectory;
    TSizeCaps FCaps;
    QByteArray FProgramPath;
    QString FCurrent; // the entry being staged, for the record of a failure
    // Declared first of the three, so that it goes last: what it undoes must not be held.
    TStaging FStaging;
    TArchiveReader FReader;
    platform::TFolderTree FTree;
    std::optional<platform::TFileIdentity> FArchive;
    std::optional<platform::TFileIdentity> FJournal;
    QSet<QByteArray> FStagedNames; // the files and links staged so far
    std::vector<TFolderFix> FFolderFixes;
};

} // namespace

void ExtractArchive(TZLTUnZipper& AOwner, TZLTUnZipper::TCounts& ACounts, const QString& AArchive, const QString& ABase,
                    const TZipDirectory& ADirectory, const QString& AMask) {
    TExtraction(AOwner, ACounts, AArchive, ABase, ADirectory).Run(AMask);
}

} // namespace zlt::install
