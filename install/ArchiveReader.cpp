#include "install/ArchiveReader.h"

#include "common/Errors.h"
#include "platform/Files.h"

#include <QDir>

#include <archive.h>

#include <string>
#include <type_traits>

namespace zlt::install {

namespace {

// Opens the file in the system's form of its name: libarchive would turn bytes into a Windows
// name through the ANSI code page, which holds few of the names a folder may have. Where the
// names are UTF-16, the names that an entry stores without the UTF-8 mark are handed over as
// Latin-1, which keeps every byte as it is stored (StoredName takes them back). That is also
// what libarchive does by itself in the C library's default locale, which this program keeps,
// so a system without the Latin-1 code page loses nothing by the option's failure.
template <typename TChar>
int OpenArchiveFile(archive* AReader, const std::basic_string<TChar>& APath) {
    if constexpr (std::is_same_v<TChar, wchar_t>) {
        archive_read_set_format_option(AReader, "zip", "hdrcharset", "ISO-8859-1");
        return archive_read_open_filename_w(AReader, APath.c_str(), ReadBlockSize);
    } else {
        return archive_read_open_filename(AReader, APath.c_str(), ReadBlockSize);
    }
}

} // namespace

TArchiveReader::TArchiveReader(archive* AHandle) : FHandle(AHandle) {
    if (FHandle == nullptr)
        throw Exception(QStringLiteral("libarchive could not create an archive reader (out of memory)"));
}

TArchiveReader& TArchiveReader::operator=(TArchiveReader&& AOther) noexcept {
    if (this != &AOther) {
        if (FHandle != nullptr) archive_read_free(FHandle);
        FHandle = std::exchange(AOther.FHandle, nullptr);
    }
    return *this;
}

TArchiveReader::~TArchiveReader() {
    if (FHandle != nullptr) archive_read_free(FHandle);
}

QString ErrorText(archive* AArchive) {
    const char* text = archive_error_string(AArchive);
    return text != nullptr ? QString::fromLocal8Bit(text) : QStringLiteral("unknown libarchive error");
}

TArchiveReader OpenZipReader(const QString& AFileName) {
    TArchiveReader reader(archive_read_new());
    if (archive_read_support_format_zip_seekable(reader.Get()) != ARCHIVE_OK)
        throw Exception(QStringLiteral("The ZIP reader is not available: %1").arg(ErrorText(reader.Get())));
    if (OpenArchiveFile(reader.Get(), platform::FileSystemPath(AFileName).native()) != ARCHIVE_OK)
        throw Exception(QStringLiteral("\"%1\" is not a readable ZIP archive: %2")
                            .arg(QDir::toNativeSeparators(AFileName), ErrorText(reader.Get())));
    return reader;
}

} // namespace zlt::install
