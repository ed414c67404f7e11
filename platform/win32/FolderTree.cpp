#include "platform/FolderTree.h"

#include "platform/Exception.h"
#include "platform/win32/Win32.h"

#include <QSet>

#include <algorithm>
#include <utility>

namespace zlt::platform {

using win32::SystemErrorText;
using win32::WidePath;

namespace {

#ifndef SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
#define SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE 0x2
#endif

QByteArray FolderOf(const QByteArray& AName) {
    const qsizetype slash = AName.lastIndexOf('/');
    return slash < 0 ? QByteArray() : AName.left(slash);
}

[[noreturn]] void Fail(const QByteArray& AName, DWORD AError) {
    throw Exception(QStringLiteral("%1: %2").arg(QString::fromUtf8(AName), SystemErrorText(AError)));
}

bool Missing(DWORD AError) { return AError == ERROR_FILE_NOT_FOUND || AError == ERROR_PATH_NOT_FOUND; }

// A time of the archive in the system's unit: 100 ns since 1601.
LARGE_INTEGER SystemTime(const TFileTime& ATime) {
    constexpr std::int64_t SecondsFrom1601To1970 = 11644473600;
    LARGE_INTEGER ticks{};
    ticks.QuadPart = (ATime.Seconds + SecondsFrom1601To1970) * 10000000 + ATime.Nanoseconds / 100;
    return ticks;
}

// The name itself, a link or a junction included, for its attributes and times.
TUniqueHandle OpenName(const QString& APath, DWORD AAccess) {
    return win32::Own(::CreateFileW(WidePath(APath).c_str(), AAccess,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

} // namespace

// Windows opens no name relative to a handle through its documented calls: each folder is
// walked by its full name, level by level, once.
struct TFolderTree::TImpl {
    QString Base;
    std::optional<std::uint64_t> Volume;
    QSet<QByteArray> Proven;

    QString Path(const QByteArray& AName) const {
        if (AName.isEmpty()) return Base;
        const bool separated = Base.endsWith(u'/') || Base.endsWith(u'\\');
        return Base + (separated ? QString() : QStringLiteral("/")) + QString::fromUtf8(AName);
    }

    // True when the folder stands and is proven; false when a level is missing. Throws when a
    // level is a junction, a link, a file, or on another volume.
    bool Folder(const QByteArray& AFolder) {
        if (AFolder.isEmpty() || Proven.contains(AFolder)) return true;
        QByteArray walked;
        for (const QByteArray& part : AFolder.split('/')) {
            walked += (walked.isEmpty() ? "" : "/") + part;
            if (Proven.contains(walked)) continue;
            const QString path = Path(walked);
            const DWORD attributes = ::GetFileAttributesW(WidePath(path).c_str());
            if (attributes == INVALID_FILE_ATTRIBUTES) {
                const DWORD error = ::GetLastError();
                if (Missing(error)) return false;
                Fail(walked, error);
            }
            // A junction or a link is a folder with a reparse point.
            if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) RefuseFolder(walked, TFolderRefusal::Link);
            if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) RefuseFolder(walked, TFolderRefusal::NoFolder);
            if (FileSystemOf(path) != Volume) RefuseFolder(walked, TFolderRefusal::OtherFileSystem);
            Proven.insert(walked);
        }
        return true;
    }

    void StandingFolder(const QByteArray& AName) {
        const QByteArray folder = FolderOf(AName);
        if (!Folder(folder)) Fail(folder, ERROR_PATH_NOT_FOUND);
    }
};

TFolderTree::TFolderTree(const QString& ABase, TProof /*AProof*/) : FImpl(std::make_unique<TImpl>()) {
    FImpl->Base = ABase;
    const DWORD attributes = ::GetFileAttributesW(WidePath(FImpl->Base).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        throw Exception(QStringLiteral("Cannot open the folder \"%1\": %2")
                            .arg(ABase, SystemErrorText(attributes == INVALID_FILE_ATTRIBUTES ? ::GetLastError()
                                                                                              : ERROR_DIRECTORY)));
    FImpl->Volume = FileSystemOf(FImpl->Base);
}

TFolderTree::~TFolderTree() = default;

QList<QByteArray> TFolderTree::MissingFolders(const QByteArray& AFolder) {
    if (AFolder.isEmpty() || FImpl->Folder(AFolder)) return {};
    QList<QByteArray> missing;
    QByteArray walked;
    for (const QByteArray& part : AFolder.split('/')) {
        walked += (walked.isEmpty() ? "" : "/") + part;
        if (missing.isEmpty() && FImpl->Folder(walked)) continue;
        missing.push_back(walked);
    }
    return missing;
}

TNameStatus TFolderTree::Status(const QByteArray& AName) {
    if (!FImpl->Folder(FolderOf(AName))) return {};
    const TUniqueHandle handle = OpenName(FImpl->Path(AName), FILE_READ_ATTRIBUTES);
    if (!handle.Valid()) {
        const DWORD error = ::GetLastError();
        if (Missing(error)) return {};
        Fail(AName, error);
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (::GetFileInformationByHandle(win32::Native(handle), &information) == FALSE) Fail(AName, ::GetLastError());
    using TKind = TNameStatus::TKind;
    const DWORD attributes = information.dwFileAttributes;
    TNameStatus result;
    result.Kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? TKind::Link
                  : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0   ? TKind::Folder
                                                                   : TKind::File;
    result.Permissions = (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444u : 0644u;
    result.Identity = {information.dwVolumeSerialNumber,
                       (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow};
    return result;
}

bool TFolderTree::MakeFolder(const QByteArray& AName, unsigned /*AMode*/) {
    FImpl->StandingFolder(AName);
    if (::CreateDirectoryW(WidePath(FImpl->Path(AName)).c_str(), nullptr) != FALSE) return true;
    const DWORD error = ::GetLastError();
    if (error == ERROR_ALREADY_EXISTS) return false;
    Fail(AName, error);
}

TUniqueHandle TFolderTree::NewFile(const QByteArray& AName, unsigned /*AMode*/) {
    FImpl->StandingFolder(AName);
    const QString path = FImpl->Path(AName);
    // CREATE_NEW never opens what stands under the name, a link included; no sharing, so
    // nobody else reads, writes or deletes the file while it is written.
    TUniqueHandle file = win32::Own(::CreateFileW(WidePath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (file.Valid()) return file;
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return {};
    // A folder under the name answers "access denied"; it is a name that is taken all the same.
    if (error == ERROR_ACCESS_DENIED && ::GetFileAttributesW(WidePath(path).c_str()) != INVALID_FILE_ATTRIBUTES)
        return {};
    Fail(AName, error);
}

bool TFolderTree::MakeLink(const QByteArray& AName, const QByteArray& ATarget, bool AFolder) {
    FImpl->StandingFolder(AName);
    QString target = QString::fromUtf8(ATarget);
    target.replace(u'/', u'\\');
    const std::wstring path = WidePath(FImpl->Path(AName));
    const DWORD kind = AFolder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0;
    // Without developer mode the unprivileged flag is refused as unknown by older systems.
    if (::CreateSymbolicLinkW(path.c_str(), target.toStdWString().c_str(),
                              kind | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != FALSE ||
        (::GetLastError() == ERROR_INVALID_PARAMETER &&
         ::CreateSymbolicLinkW(path.c_str(), target.toStdWString().c_str(), kind) != FALSE))
        return true;
    const DWORD error = ::GetLastError();
    if (error == ERROR_ALREADY_EXISTS) return false;
    Fail(AName, error);
}

void TFolderTree::SetFolderAttributes(const QByteArray& AName, unsigned /*AMode*/, std::optional<TFileTime> AModified) {
    FImpl->StandingFolder(AName);
    if (!AModified) return;
    const TUniqueHandle folder = OpenName(FImpl->Path(AName), FILE_WRITE_ATTRIBUTES);
    FILE_BASIC_INFO information{};
    information.LastWriteTime = SystemTime(*AModified);
    if (!folder.Valid() ||
        ::SetFileInformationByHandle(win32::Native(folder), FileBasicInfo, &information, sizeof information) == FALSE)
        Fail(AName, ::GetLastError());
}

void TFolderTree::WriteAt(const TUniqueHandle& AFile, const void* AData, std::size_t ASize, std::int64_t AOffset) {
    const char* data = static_cast<const char*>(AData);
    while (ASize > 0) {
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(ASize, 1u << 30));
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(AOffset) & 0xFFFFFFFFu);
        at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(AOffset) >> 32);
        DWORD written = 0;
        if (::WriteFile(win32::Native(AFile), data, piece, &written, &at) == FALSE || written == 0) {
            // A file that takes nothing without an error is on a full disk.
            const DWORD error = written == 0 && ::GetLastError() == ERROR_SUCCESS ? ERROR_DISK_FULL : ::GetLastError();
            throw Exception(SystemErrorText(error));
        }
        data += written;
        ASize -= written;
        AOffset += written;
    }
}

void TFolderTree::Finish(TUniqueHandle& AFile, unsigned AMode, std::optional<TFileTime> AModified) {
    // Zero leaves a field as it is.
    FILE_BASIC_INFO information{};
    if ((AMode & 0200u) == 0) information.FileAttributes = FILE_ATTRIBUTE_READONLY;
    if (AModified) information.LastWriteTime = SystemTime(*AModified);
    if ((information.FileAttributes != 0 || AModified) &&
        ::SetFileInformationByHandle(win32::Native(AFile), FileBasicInfo, &information, sizeof information) == FALSE)
        throw Exception(SystemErrorText(::GetLastError()));
    // The handle is gone after CloseHandle whatever it reports, so it is never closed twice.
    if (::CloseHandle(reinterpret_cast<HANDLE>(AFile.Release())) == FALSE)
        throw Exception(SystemErrorText(::GetLastError()));
}

} // namespace zlt::platform
