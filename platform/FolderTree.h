#pragma once

#include "platform/Files.h"
#include "platform/Handle.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace zlt::platform {

// What stands under a name, the name itself: a link is not followed.
struct TNameStatus {
    enum class TKind : std::uint8_t { None, File, Folder, Link, Other };
    TKind Kind = TKind::None;
    unsigned Permissions = 0; // the permission bits; on Windows 0644, or 0444 for a read-only file
    TFileIdentity Identity;   // valid unless Kind is None
};

// Why a folder on the way to a name can't be written through. RefuseFolder throws Exception with
// a text that names the folder, the cause, and how the user mends it (a folder moved to another
// disk and replaced by a link blocks every update until it is put back).
enum class TFolderRefusal : std::uint8_t { Link, NoFolder, OtherFileSystem };
[[noreturn]] void RefuseFolder(const QByteArray& AFolder, TFolderRefusal AWhy);

// A time stamp as an archive stores it: seconds since 1970 (UTC) and nanoseconds.
struct TFileTime {
    std::int64_t Seconds = 0;
    long Nanoseconds = 0;
};

// The names below one folder (the base), written and looked at only below it: never through a
// link, never on another file system, never above it. Names are relative names in their normal
// form (install::RelativeName), '/'-separated, UTF-8.
// On Linux the kernel enforces that (openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS |
// RESOLVE_NO_XDEV from a handle of the base folder); where it can't, each folder is walked
// level by level and each level is checked to be a real folder on the base's file system. A
// folder that was proven once is not proven again while the object lives: on POSIX systems its
// handle is kept, and whatever happens to its name, names below it are made in that folder.
// Everything that fails throws Exception with the system's text. Not thread-safe.
class TFolderTree {
public:
    // How a folder is proven: by the kernel's rule where the system has one, or (for tests of
    // the other way) by the walk alone.
    enum class TProof : std::uint8_t { Kernel, Walk };

    // Opens ABase (absolute; links in it are the caller's). Throws when it is no folder.
    explicit TFolderTree(const QString& ABase, TProof AProof = TProof::Kernel);
    TFolderTree(const TFolderTree&) = delete;
    TFolderTree& operator=(const TFolderTree&) = delete;
    ~TFolderTree();

    // The levels of AFolder (a folder's relative name; empty for the base) that are missing, the
    // outermost first. Throws when a level is a link, a file, or on another file system.
    QList<QByteArray> MissingFolders(const QByteArray& AFolder);
    // What stands at AName; None when nothing or its folder is missing. Throws as above when its
    // folder is no real folder below the base.
    TNameStatus Status(const QByteArray& AName);

    // Makes the folder AName (its folder stands) with the permission bits AMode exactly, the
    // process's umask notwithstanding; false when the name is taken.
    bool MakeFolder(const QByteArray& AName, unsigned AMode);
    // Creates the file AName fresh for writing, with the permission bits AMode; an invalid
    // handle when the name is taken (never opened, truncated or followed).
    TUniqueHandle NewFile(const QByteArray& AName, unsigned AMode);
    // Makes a symbolic link AName to ATarget (the link's text, '/'-separated); AFolder says it
    // leads to a folder (Windows makes the two kinds). False when the name is taken.
    bool MakeLink(const QByteArray& AName, const QByteArray& ATarget, bool AFolder);
    // Sets AName's times (a folder made here) and its permission bits, not through a link.
    void SetFolderAttributes(const QByteArray& AName, unsigned AMode, std::optional<TFileTime> AModified);

    // Writes ASize bytes at AOffset of a file that NewFile made.
    void WriteAt(const TUniqueHandle& AFile, const void* AData, std::size_t ASize, std::int64_t AOffset);
    // Gives a file that NewFile made its permission bits (AMode exactly; on Windows a mode
    // without the owner's write bit makes the file read-only) and its time of change, and
    // closes it. Throws on any failure, a late one of the close included.
    void Finish(TUniqueHandle& AFile, unsigned AMode, std::optional<TFileTime> AModified);

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

} // namespace zlt::platform
