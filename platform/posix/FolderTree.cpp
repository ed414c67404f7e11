#include "platform/FolderTree.h"

#include "platform/Exception.h"
#include "platform/posix/Posix.h"

#include <QFile>
#include <QHashFunctions>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <unordered_map>
#include <utility>

namespace zlt::platform {

using posix::Fd;
using posix::Own;
using posix::SystemErrorText;

namespace {

// A few hundred folders proven by handle; a package with more opens its folders again.
constexpr std::size_t MaxOpenFolders = 256;

QByteArray FolderOf(const QByteArray& AName) {
    const qsizetype slash = AName.lastIndexOf('/');
    return slash < 0 ? QByteArray() : AName.left(slash);
}

QByteArray LastOf(const QByteArray& AName) { return AName.mid(AName.lastIndexOf('/') + 1); }

[[noreturn]] void Fail(const QByteArray& AName, int AError) {
    throw Exception(QStringLiteral("%1: %2").arg(QString::fromUtf8(AName), SystemErrorText(AError)));
}

// The process's umask, read without changing it (umask() can only be read by setting it, and
// another thread could create a file in between); nullopt when the system does not say.
std::optional<mode_t> CurrentUmask() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return std::nullopt;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (!line.startsWith("Umask:")) continue;
        bool ok = false;
        const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
        if (ok) return static_cast<mode_t>(mask & 0777);
    }
    return std::nullopt;
}

#ifdef __linux__
// The kernel's own rule (Linux 5.6): the name is resolved below the folder's handle, through no
// link and onto no other mount, or not at all.
struct TOpenHow {
    std::uint64_t Flags;
    std::uint64_t Mode;
    std::uint64_t Resolve;
};
constexpr std::uint64_t ResolveNoXdev = 0x01;
constexpr std::uint64_t ResolveNoSymlinks = 0x04;
constexpr std::uint64_t ResolveBeneath = 0x08;
#ifdef SYS_openat2
constexpr long SysOpenat2 = SYS_openat2;
#else
constexpr long SysOpenat2 = 437;
#endif

int OpenBeneath(int ABase, const QByteArray& AFolder) {
    TOpenHow how{O_PATH | O_DIRECTORY | O_CLOEXEC, 0, ResolveBeneath | ResolveNoSymlinks | ResolveNoXdev};
    return static_cast<int>(::syscall(SysOpenat2, ABase, AFolder.constData(), &how, sizeof how));
}
#else
int OpenBeneath(int, const QByteArray&) {
    errno = ENOSYS;
    return -1;
}
#endif

} // namespace

struct TFolderTree::TImpl {
    TUniqueHandle Base;
    dev_t Device = 0;
    std::optional<mode_t> Umask;
    bool KernelRule = true; // cleared when the kernel lacks it
    struct THash {
        std::size_t operator()(const QByteArray& AName) const noexcept { return qHash(AName); }
    };
    std::unordered_map<QByteArray, TUniqueHandle, THash> Folders;

    // The proven folder's descriptor; -1 with errno ENOENT when a level is missing. Throws when
    // a level is refused.
    int Folder(const QByteArray& AFolder) {
        if (AFolder.isEmpty()) return Fd(Base);
        if (const auto known = Folders.find(AFolder); known != Folders.end()) return Fd(known->second);
        if (Folders.size() >= MaxOpenFolders) Folders.clear();
        if (KernelRule) {
            TUniqueHandle folder = Own(OpenBeneath(Fd(Base), AFolder));
            if (folder.Valid()) return Keep(AFolder, std::move(folder));
            if (errno == ENOENT) return -1;
            // Refused: the walk finds the level and says why.
            if (errno == ELOOP || errno == ENOTDIR || errno == EXDEV) return Walk(AFolder);
            if (errno != ENOSYS && errno != EINVAL && errno != EPERM && errno != EAGAIN) Fail(AFolder, errno);
            // No openat2 (an older kernel, a filter that forbids it), or a rename raced it.
            if (errno != EAGAIN) KernelRule = false;
        }
        return Walk(AFolder);
    }

    // Why the name APart in the folder AFolder is no folder to walk into.
    static TFolderRefusal LevelRefusal(int AFolder, const QByteArray& APart) {
        struct stat status {};
        if (::fstatat(AFolder, APart.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode))
            return TFolderRefusal::Link;
        return TFolderRefusal::NoFolder;
    }

    // Level by level, each opened without following a link and checked to be a folder on the
    // base's file system.
    int Walk(const QByteArray& AFolder) {
        int current = Fd(Base);
        QByteArray walked;
        for (const QByteArray& part : AFolder.split('/')) {
            walked += (walked.isEmpty() ? "" : "/") + part;
            if (const auto known = Folders.find(walked); known != Folders.end()) {
                current = Fd(known->second);
                continue;
            }
            TUniqueHandle level = Own(
                ::openat(current, part.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!level.Valid()) {
                if (errno == ENOENT) return -1;
                if (errno == ELOOP || errno == ENOTDIR) RefuseFolder(walked, LevelRefusal(current, part));
                Fail(walked, errno);
            }
            struct stat status {};
            if (::fstat(Fd(level), &status) != 0) Fail(walked, errno);
            if (!S_ISDIR(status.st_mode)) RefuseFolder(walked, TFolderRefusal::NoFolder);
            if (status.st_dev != Device) RefuseFolder(walked, TFolderRefusal::OtherFileSystem);
            current = Keep(walked, std::move(level));
        }
        return current;
    }

    int Keep(const QByteArray& AFolder, TUniqueHandle AHandle) {
        const int fd = Fd(AHandle);
        Folders.insert_or_assign(AFolder, std::move(AHandle));
        return fd;
    }

    // The folder of AName, which must stand.
    int StandingFolder(const QByteArray& AName) {
        const QByteArray folder = FolderOf(AName);
        const int fd = Folder(folder);
        if (fd < 0) Fail(folder, ENOENT);
        return fd;
    }

    // Whether the permission bits that a new file or folder got from AMode are all of them.
    bool UmaskKept(unsigned AMode) const { return Umask && (AMode & *Umask) == 0; }
};

TFolderTree::TFolderTree(const QString& ABase, TProof AProof) : FImpl(std::make_unique<TImpl>()) {
    FImpl->Base = Own(::open(QFile::encodeName(ABase).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat status {};
    if (!FImpl->Base.Valid() || ::fstat(Fd(FImpl->Base), &status) != 0)
        throw Exception(QStringLiteral("Cannot open the folder \"%1\": %2").arg(ABase, SystemErrorText(errno)));
    FImpl->Device = status.st_dev;
    FImpl->Umask = CurrentUmask();
    FImpl->KernelRule = AProof == TProof::Kernel;
}

TFolderTree::~TFolderTree() = default;

QList<QByteArray> TFolderTree::MissingFolders(const QByteArray& AFolder) {
    if (AFolder.isEmpty() || FImpl->Folder(AFolder) >= 0) return {};
    QList<QByteArray> missing;
    QByteArray walked;
    for (const QByteArray& part : AFolder.split('/')) {
        walked += (walked.isEmpty() ? "" : "/") + part;
        if (missing.isEmpty() && FImpl->Folder(walked) >= 0) continue;
        missing.push_back(walked);
    }
    return missing;
}

TNameStatus TFolderTree::Status(const QByteArray& AName) {
    const int folder = FImpl->Folder(FolderOf(AName));
    if (folder < 0) return {};
    struct stat status {};
    if (::fstatat(folder, LastOf(AName).constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return {};
        Fail(AName, errno);
    }
    using TKind = TNameStatus::TKind;
    TNameStatus result;
    result.Kind = S_ISREG(status.st_mode)   ? TKind::File
                  : S_ISDIR(status.st_mode) ? TKind::Folder
                  : S_ISLNK(status.st_mode) ? TKind::Link
                                            : TKind::Other;
    result.Permissions = status.st_mode & 07777;
    result.Identity = {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
    return result;
}

bool TFolderTree::MakeFolder(const QByteArray& AName, unsigned AMode) {
    const int folder = FImpl->StandingFolder(AName);
    const QByteArray last = LastOf(AName);
    if (::mkdirat(folder, last.constData(), AMode & 0777) != 0) {
        if (errno == EEXIST) return false;
        Fail(AName, errno);
    }
    if (!FImpl->UmaskKept(AMode)) SetFolderAttributes(AName, AMode, std::nullopt);
    return true;
}

TUniqueHandle TFolderTree::NewFile(const QByteArray& AName, unsigned AMode) {
    const int folder = FImpl->StandingFolder(AName);
    TUniqueHandle file = Own(::openat(folder, LastOf(AName).constData(),
                                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, AMode & 0777));
    if (!file.Valid() && errno != EEXIST) Fail(AName, errno);
    return file;
}

bool TFolderTree::MakeLink(const QByteArray& AName, const QByteArray& ATarget, bool /*AFolder*/) {
    const int folder = FImpl->StandingFolder(AName);
    if (::symlinkat(ATarget.constData(), folder, LastOf(AName).constData()) == 0) return true;
    if (errno == EEXIST) return false;
    Fail(AName, errno);
}

void TFolderTree::SetFolderAttributes(const QByteArray& AName, unsigned AMode, std::optional<TFileTime> AModified) {
    const int parent = FImpl->StandingFolder(AName);
    // Opened, not named: fchmodat would follow a link that took the folder's place.
    const TUniqueHandle folder = Own(
        ::openat(parent, LastOf(AName).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.Valid() || ::fchmod(Fd(folder), AMode & 0777) != 0) Fail(AName, errno);
    if (!AModified) return;
    const timespec times[2] = {{0, UTIME_NOW}, {static_cast<time_t>(AModified->Seconds), AModified->Nanoseconds}};
    if (::futimens(Fd(folder), times) != 0) Fail(AName, errno);
}

void TFolderTree::WriteAt(const TUniqueHandle& AFile, const void* AData, std::size_t ASize, std::int64_t AOffset) {
    const char* data = static_cast<const char*>(AData);
    while (ASize > 0) {
        const ssize_t written = ::pwrite(Fd(AFile), data, std::min<std::size_t>(ASize, SSIZE_MAX), AOffset);
        if (written < 0 && errno == EINTR) continue;
        // A regular file takes nothing only when the device is full.
        if (written <= 0) throw Exception(SystemErrorText(written < 0 ? errno : ENOSPC));
        data += written;
        ASize -= static_cast<std::size_t>(written);
        AOffset += written;
    }
}

void TFolderTree::Finish(TUniqueHandle& AFile, unsigned AMode, std::optional<TFileTime> AModified) {
    if (!FImpl->UmaskKept(AMode) && ::fchmod(Fd(AFile), AMode & 0777) != 0) throw Exception(SystemErrorText(errno));
    if (AModified) {
        const timespec times[2] = {{0, UTIME_NOW}, {static_cast<time_t>(AModified->Seconds), AModified->Nanoseconds}};
        if (::futimens(Fd(AFile), times) != 0) throw Exception(SystemErrorText(errno));
    }
    // The descriptor is gone after close() whatever it reports, so it is never closed twice.
    if (::close(static_cast<int>(AFile.Release())) != 0 && errno != EINTR) throw Exception(SystemErrorText(errno));
}

} // namespace zlt::platform
