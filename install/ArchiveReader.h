#pragma once

// The archive handle: libarchive's reader of the ZIP format, owned once.

#include <QString>

#include <cstddef>
#include <utility>

struct archive;

namespace zlt::install {

// Large enough that a stored entry of some megabytes costs few reads; the seekable ZIP reader
// moves forward inside this buffer from one small entry to the next without a system call.
inline constexpr std::size_t ReadBlockSize = 256 * 1024;

// Owns one libarchive reader and frees it once. Move-only.
class TArchiveReader {
public:
    // Throws Exception when AHandle is null (libarchive is out of memory).
    explicit TArchiveReader(archive* AHandle);
    TArchiveReader(TArchiveReader&& AOther) noexcept : FHandle(std::exchange(AOther.FHandle, nullptr)) {}
    TArchiveReader& operator=(TArchiveReader&& AOther) noexcept;
    TArchiveReader(const TArchiveReader&) = delete;
    TArchiveReader& operator=(const TArchiveReader&) = delete;
    ~TArchiveReader();

    archive* Get() const noexcept { return FHandle; }

private:
    archive* FHandle = nullptr;
};

// libarchive's text for the last error of AArchive.
QString ErrorText(archive* AArchive);

// A reader of the ZIP format only, opened on AFileName: a tar or 7z file, or an error page saved
// as the package, is refused at opening instead of being unpacked as whatever it happens to be.
// Throws Exception with libarchive's cause.
TArchiveReader OpenZipReader(const QString& AFileName);

} // namespace zlt::install
