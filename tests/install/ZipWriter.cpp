/*
 * Builds ZIP archive images in memory for tests. Chained calls such as File, Folder, Link and
 * WindowsFile queue entries, and Unmarked or Zip64 adjust them. Write then lays out, in order:
 * each local header with its stored bytes, the central directory built from the same fields, and
 * the end records. It records every offset in a TZipImage, so a test can overwrite fields with
 * Put16, Put32 or Put64 before Save. Crc32 and Deflate supply the checksum and the raw deflate
 * data.
 */
#include "tests/install/ZipWriter.h"

#include "install/ZipRecords.h"

#include "tests/support/TestSupport.h"

#include <algorithm>
#include <array>

namespace zlt::test {

using install::DosArchive;
using install::DosFolder;
using install::DosReadOnly;
using install::MethodDeflated;
using install::MethodStored;
using install::UnixFileType;
using install::UnixFolderType;
using install::UnixLinkType;
using install::UnixModeShift;
using install::UnixTypeMask;
using install::VersionDeflated;
using install::VersionStored;
using install::VersionZip64;

namespace {

// 2020-01-02 03:04:06 in the DOS form of the headers.
constexpr quint16 DosTime = (3 << 11) | (4 << 5) | (6 / 2);
// The year counts from 1980, so 2020 is 40. That gives 40<<9 = 20480, plus January 1<<5 = 32, plus
// day 2, which is 20514. In DosTime the seconds are halved, so 6 is stored as 3.
constexpr quint16 DosDate = ((2020 - 1980) << 9) | (1 << 5) | 2;

// Writes the value low byte first: 0x1234 with width 2 at offset 10 puts 0x34 at 10 and 0x12 at
// 11. The array must already hold AAt + AWidth bytes.
void Put(QByteArray& ABytes, qint64 AAt, quint64 AValue, int AWidth) {
    for (int i = 0; i < AWidth; ++i)
        ABytes[static_cast<qsizetype>(AAt + i)] = static_cast<char>((AValue >> (8 * i)) & 0xFFu);
}

// Any byte of 0x80 or above makes the name non-ASCII, and such names get the UTF-8 flag. An empty
// name counts as ASCII.
bool IsAscii(const QByteArray& AName) {
    return std::all_of(AName.begin(), AName.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

} // namespace

void TZipImage::Put16(qint64 AAt, quint64 AValue) { Put(Bytes, AAt, AValue, 2); }
void TZipImage::Put32(qint64 AAt, quint64 AValue) { Put(Bytes, AAt, AValue, 4); }
void TZipImage::Put64(qint64 AAt, quint64 AValue) { Put(Bytes, AAt, AValue, 8); }
void TZipImage::Save(const QString& APath) const { WriteFile(APath, Bytes); }

TZipWriter& TZipWriter::File(const QByteArray& AName, const QByteArray& AData, quint32 AMode, TMethod AMethod) {
    // The Unix type and permission bits sit above UnixModeShift in the external attributes, which
    // is where HasLinks reads them back.
    FEntries.push_back({AName, AData, AMethod, UnixHost, (UnixFileType | AMode) << UnixModeShift, !IsAscii(AName)});
    return *this;
}

TZipWriter& TZipWriter::Folder(const QByteArray& AName, quint32 AMode) {
    // DosFolder is also set in the low bits, so a reader that looks only at DOS attributes still
    // sees a folder.
    const QByteArray name = AName.endsWith('/') ? AName : AName + '/';
    FEntries.push_back({name, QByteArray(), TMethod::Stored, UnixHost,
                        ((UnixFolderType | AMode) << UnixModeShift) | DosFolder, !IsAscii(name)});
    return *this;
}

TZipWriter& TZipWriter::Link(const QByteArray& AName, const QByteArray& ATarget) {
    FEntries.push_back(
        {AName, ATarget, TMethod::Stored, UnixHost, (UnixLinkType | 0777) << UnixModeShift, !IsAscii(AName)});
    return *this;
}

TZipWriter& TZipWriter::WindowsFile(const QByteArray& AName, const QByteArray& AData, bool AReadOnly) {
    // These entries are always deflated and never flagged UTF-8, whatever bytes the name holds.
    FEntries.push_back({AName, AData, TMethod::Deflated, MsDosHost, AReadOnly ? DosReadOnly : DosArchive, false});
    return *this;
}

TZipWriter& TZipWriter::Unmarked() {
    // Acts on the most recently added entry, so at least one entry must come first.
    FEntries.back().MarkedUtf8 = false;
    return *this;
}

TZipWriter& TZipWriter::Zip64() {
    // Read only in Write, so it covers every entry and the end records whenever it is called.
    FZip64 = true;
    return *this;
}

bool TZipWriter::HasLinks() const {
    return std::any_of(FEntries.begin(), FEntries.end(), [](const TEntry& AEntry) {
        return (AEntry.ExternalAttributes >> UnixModeShift & UnixTypeMask) == UnixLinkType;
    });
}

namespace {

// The facts of an entry that both its records state; AData is as stored.
install::TZipRecordFields RecordFields(const QByteArray& AName, const QByteArray& AContent, const QByteArray& AData,
                                       bool ADeflated, bool AZip64) {
    install::TZipRecordFields fields;
    fields.Name = AName;
    // ZIP64 takes precedence over the method when choosing the version needed.
    fields.VersionNeeded = AZip64 ? VersionZip64 : ADeflated ? VersionDeflated : VersionStored;
    fields.Method = ADeflated ? MethodDeflated : MethodStored;
    fields.Time = DosTime;
    fields.Date = DosDate;
    // The CRC and uncompressed size come from the content, while the compressed size comes from
    // the bytes as stored. For stored entries the two sizes are equal.
    fields.Crc = Crc32(AContent);
    fields.CompressedSize = static_cast<quint64>(AData.size());
    fields.UncompressedSize = static_cast<quint64>(AContent.size());
    fields.Zip64 = AZip64;
    return fields;
}

// The end records after the directory, and their places.
void AppendEndRecords(TZipImage& AImage, quint64 ACount, bool AZip64) {
    // Write calls this straight after the directory, so the bytes since Directory are exactly the
    // directory's size.
    const install::TZipEndFields end{ACount, static_cast<quint64>(AImage.Bytes.size() - AImage.Directory),
                                     static_cast<quint64>(AImage.Directory), AZip64};
    // Otherwise Zip64End and Zip64Locator stay -1. The locator follows the ZIP64 end record
    // directly.
    if (install::NeedsZip64End(end)) {
        AImage.Zip64End = AImage.Bytes.size();
        AImage.Zip64Locator = AImage.Zip64End + TZip64End::Size;
    }
    AImage.Bytes += install::EndRecords(end);
    AImage.EndRecord = AImage.Bytes.size() - TEndRecord::Size;
}

} // namespace

TZipImage TZipWriter::Write() const {
    TZipImage image;
    std::vector<install::TZipRecordFields> records;
    for (const TEntry& entry : FEntries) {
        const bool deflated = entry.Method == TMethod::Deflated;
        // Compressing up front means the local header can state the compressed size before the
        // data follows.
        const QByteArray data = deflated ? Deflate(entry.Data) : entry.Data;
        install::TZipRecordFields fields = RecordFields(entry.Name, entry.Data, data, deflated, FZip64);
        fields.VersionMadeBy = static_cast<quint16>(entry.Host << 8 | fields.VersionNeeded);
        fields.Flags = entry.MarkedUtf8 ? install::Utf8NameFlag : quint16{0};
        fields.ExternalAttributes = entry.ExternalAttributes;
        TZipImage::TEntryPlace place;
        // Offsets are taken before each append. Entries and records grow together, so index i
        // names the same entry in both.
        place.LocalHeader = image.Bytes.size();
        fields.LocalHeaderOffset = static_cast<quint64>(place.LocalHeader);
        image.Bytes += install::LocalHeaderRecord(fields);
        place.Data = image.Bytes.size();
        image.Bytes += data;
        image.Entries.push_back(place);
        records.push_back(std::move(fields));
    }
    image.Directory = image.Bytes.size();
    for (std::size_t i = 0; i < records.size(); ++i) {
        image.Entries[i].DirectoryHeader = image.Bytes.size();
        image.Bytes += install::DirectoryRecord(records[i]);
    }
    AppendEndRecords(image, static_cast<quint64>(records.size()), FZip64);
    return image;
}

quint32 Crc32(const QByteArray& AData) {
    // The table is built once, on the first call, from the reflected CRC-32 polynomial.
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> values{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            values[n] = c;
        }
        return values;
    }();
    // The register starts at all ones and is inverted at the end, so empty data gives 0.
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : AData) crc = table[(crc ^ static_cast<unsigned char>(byte)) & 0xFFu] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

QByteArray Deflate(const QByteArray& AData) {
    // An empty stream: one final block of fixed codes that holds only its end.
    if (AData.isEmpty()) return QByteArray("\x03\x00", 2);
    // qCompress gives the size (4 bytes, big-endian), then the zlib format: a 2-byte header, the
    // deflate stream, the Adler-32 of the data (4 bytes).
    constexpr qsizetype SizePrefix = 4;
    constexpr qsizetype ZlibHeader = 2;
    constexpr qsizetype ZlibTrailer = 4;
    const QByteArray compressed = qCompress(AData);
    // For a qCompress result of N bytes, this keeps the N-10 bytes starting at offset 6.
    return compressed.mid(SizePrefix + ZlibHeader, compressed.size() - SizePrefix - ZlibHeader - ZlibTrailer);
}

} // namespace zlt::test
