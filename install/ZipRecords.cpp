/*
 * Builds each ZIP record as bytes: a zero-filled buffer of the record's fixed size, with each
 * field written little-endian at its offset from ZipFormat.h, then the name and any ZIP64 extra
 * field appended. SizesNeedZip64 makes one choice per entry, so its local header and its directory
 * record always agree on where the sizes are. NeedsZip64End makes the same kind of choice for the
 * end records. ReadLocalHeader reads back the fixed part that LocalHeaderRecord writes.
 */
#include "install/ZipRecords.h"

#include "common/Errors.h"

#include <QtEndian>

#include <vector>

namespace zlt::install {

namespace {

// A record of a fixed size, its fields put in little-endian at their offsets.
class TRecordBytes {
public:
    // The buffer starts as zeros, so every field that is never put stays 0: version made by in the
    // local header, disk numbers, internal attributes, comment lengths.
    explicit TRecordBytes(qint64 ASize) : FBytes(static_cast<qsizetype>(ASize), '\0') {}
    // The value is cast to the field's width before it is written, so only its low 16 (or 32) bits
    // are stored.
    void Put16(qint64 AAt, quint64 AValue) { qToLittleEndian<quint16>(static_cast<quint16>(AValue), At(AAt, 2)); }
    void Put32(qint64 AAt, quint64 AValue) { qToLittleEndian<quint32>(static_cast<quint32>(AValue), At(AAt, 4)); }
    void Put64(qint64 AAt, quint64 AValue) { qToLittleEndian<quint64>(AValue, At(AAt, 8)); }
    QByteArray& Bytes() { return FBytes; }

private:
    // Checked at run time: it also tells the compiler that no write goes past the record.
    char* At(qint64 AAt, qint64 AWidth) {
        // For example, Put32 at 42 in the 46-byte directory header ends exactly at 46 and passes,
        // while Put32 at 44 would end at 48 and throw.
        if (AAt < 0 || AAt + AWidth > FBytes.size())
            throw Exception(QStringLiteral("A field at byte %1 lies outside its ZIP record").arg(AAt));
        return FBytes.data() + AAt;
    }
    QByteArray FBytes;
};

// The test is strict: 0xFFFFFFFF itself does not fit, because a reader would take it for the
// marker.
bool Fits32(quint64 AValue) { return AValue < Zip64Marker32; }

bool SizesNeedZip64(const TZipRecordFields& AFields) {
    return AFields.Zip64 || !Fits32(AFields.CompressedSize) || !Fits32(AFields.UncompressedSize);
}

// The ZIP64 extra field holding AValues, in their order; empty when there are none.
QByteArray Zip64Extra(const std::vector<quint64>& AValues) {
    if (AValues.empty()) return {};
    // The length field counts only the data, not the id and length. Two values give 16, so the
    // whole field is 20 bytes, which is TZip64Extra::SizeWithBothSizes.
    const auto length = static_cast<qint64>(AValues.size()) * 8;
    TRecordBytes field(TExtraField::HeaderSize + length);
    field.Put16(TExtraField::Id, TZip64Extra::Id);
    field.Put16(TExtraField::Length, static_cast<quint64>(length));
    for (std::size_t i = 0; i < AValues.size(); ++i)
        field.Put64(TExtraField::HeaderSize + 8 * static_cast<qint64>(i), AValues[i]);
    return field.Bytes();
}

// The sizes that a header holds in its ZIP64 extra field: both or none, uncompressed first.
std::vector<quint64> Zip64Sizes(const TZipRecordFields& AFields) {
    if (!SizesNeedZip64(AFields)) return {};
    // Uncompressed before compressed, the order that TZip64Extra's offsets read them in.
    return {AFields.UncompressedSize, AFields.CompressedSize};
}

quint64 SizeField(const TZipRecordFields& AFields, quint64 AValue) {
    // When ZIP64 is used, both 32-bit size fields hold the marker, even one whose value would fit,
    // because the extra field carries both sizes.
    return SizesNeedZip64(AFields) ? Zip64Marker32 : AValue;
}

} // namespace

QByteArray LocalHeaderRecord(const TZipRecordFields& AFields) {
    // The extra field is built first because its length goes into the header's ExtraLength.
    const QByteArray extra = Zip64Extra(Zip64Sizes(AFields));
    TRecordBytes header(TLocalHeader::Size);
    header.Put32(0, TLocalHeader::Signature);
    header.Put16(TLocalHeader::VersionNeeded, AFields.VersionNeeded);
    header.Put16(TLocalHeader::Flags, AFields.Flags);
    header.Put16(TLocalHeader::Method, AFields.Method);
    header.Put16(TLocalHeader::Time, AFields.Time);
    header.Put16(TLocalHeader::Date, AFields.Date);
    header.Put32(TLocalHeader::Crc, AFields.Crc);
    header.Put32(TLocalHeader::CompressedSize, SizeField(AFields, AFields.CompressedSize));
    header.Put32(TLocalHeader::UncompressedSize, SizeField(AFields, AFields.UncompressedSize));
    header.Put16(TLocalHeader::NameLength, static_cast<quint64>(AFields.Name.size()));
    header.Put16(TLocalHeader::ExtraLength, static_cast<quint64>(extra.size()));
    return header.Bytes() + AFields.Name + extra;
}

QByteArray DirectoryRecord(const TZipRecordFields& AFields) {
    std::vector<quint64> zip64 = Zip64Sizes(AFields);
    const bool offsetFits = Fits32(AFields.LocalHeaderOffset);
    // The offset goes after the sizes. With small sizes and an offset of 5 GiB, the extra field
    // holds the offset alone: 4 + 8 = 12 bytes.
    if (!offsetFits) zip64.push_back(AFields.LocalHeaderOffset);
    const QByteArray extra = Zip64Extra(zip64);
    TRecordBytes record(TDirectoryHeader::Size);
    record.Put32(0, TDirectoryHeader::Signature);
    record.Put16(TDirectoryHeader::VersionMadeBy, AFields.VersionMadeBy);
    record.Put16(TDirectoryHeader::VersionNeeded, AFields.VersionNeeded);
    record.Put16(TDirectoryHeader::Flags, AFields.Flags);
    record.Put16(TDirectoryHeader::Method, AFields.Method);
    record.Put16(TDirectoryHeader::Time, AFields.Time);
    record.Put16(TDirectoryHeader::Date, AFields.Date);
    record.Put32(TDirectoryHeader::Crc, AFields.Crc);
    record.Put32(TDirectoryHeader::CompressedSize, SizeField(AFields, AFields.CompressedSize));
    record.Put32(TDirectoryHeader::UncompressedSize, SizeField(AFields, AFields.UncompressedSize));
    record.Put16(TDirectoryHeader::NameLength, static_cast<quint64>(AFields.Name.size()));
    record.Put16(TDirectoryHeader::ExtraLength, static_cast<quint64>(extra.size()));
    record.Put32(TDirectoryHeader::ExternalAttributes, AFields.ExternalAttributes);
    record.Put32(TDirectoryHeader::LocalHeaderOffset, offsetFits ? AFields.LocalHeaderOffset : Zip64Marker32);
    return record.Bytes() + AFields.Name + extra;
}

bool NeedsZip64End(const TZipEndFields& AFields) {
    // A count of 0xFFFF already needs ZIP64, because that value in the 16-bit fields is the
    // marker.
    return AFields.Zip64 || AFields.EntryCount >= Zip64Marker16 || !Fits32(AFields.DirectorySize) ||
           !Fits32(AFields.DirectoryOffset);
}

namespace {

QByteArray Zip64EndRecords(const TZipEndFields& AFields) {
    TRecordBytes end(TZip64End::Size);
    end.Put32(0, TZip64End::Signature);
    // The record size leaves out the signature and the size field itself, which together are 12
    // bytes, the offset of VersionMadeBy: 56 - 12 = 44.
    end.Put64(TZip64End::RecordSize, TZip64End::Size - TZip64End::VersionMadeBy);
    // Made by Unix, format version 4.5, in the same high-byte/low-byte layout as MadeByUnix20.
    end.Put16(TZip64End::VersionMadeBy, quint64{UnixHost} << 8 | VersionZip64);
    end.Put16(TZip64End::VersionNeeded, VersionZip64);
    end.Put64(TZip64End::DiskEntryCount, AFields.EntryCount);
    end.Put64(TZip64End::EntryCount, AFields.EntryCount);
    end.Put64(TZip64End::DirectorySize, AFields.DirectorySize);
    end.Put64(TZip64End::DirectoryOffset, AFields.DirectoryOffset);
    TRecordBytes locator(TZip64Locator::Size);
    locator.Put32(0, TZip64Locator::Signature);
    // EndRecords puts these records right after the directory, so the ZIP64 end record starts at
    // DirectoryOffset + DirectorySize. The disk fields stay 0 for a single disk.
    locator.Put64(TZip64Locator::EndOffset, AFields.DirectoryOffset + AFields.DirectorySize);
    locator.Put32(TZip64Locator::DiskCount, 1);
    return end.Bytes() + locator.Bytes();
}

} // namespace

QByteArray EndRecords(const TZipEndFields& AFields) {
    const bool zip64 = NeedsZip64End(AFields);
    TRecordBytes end(TEndRecord::Size);
    end.Put32(0, TEndRecord::Signature);
    end.Put16(TEndRecord::DiskEntryCount, zip64 ? Zip64Marker16 : AFields.EntryCount);
    end.Put16(TEndRecord::EntryCount, zip64 ? Zip64Marker16 : AFields.EntryCount);
    end.Put32(TEndRecord::DirectorySize, zip64 ? Zip64Marker32 : AFields.DirectorySize);
    end.Put32(TEndRecord::DirectoryOffset, zip64 ? Zip64Marker32 : AFields.DirectoryOffset);
    // The order on disk is the ZIP64 end record, then its locator, then the end record, so the
    // locator stands right before the end record.
    return (zip64 ? Zip64EndRecords(AFields) : QByteArray()) + end.Bytes();
}

std::optional<TLocalHeaderFields> ReadLocalHeader(const QByteArray& AHeader) {
    // Only the length is checked, not the signature. The caller compares Signature with
    // TLocalHeader::Signature.
    if (AHeader.size() < TLocalHeader::Size) return std::nullopt;
    const char* at = AHeader.constData();
    const auto get16 = [at](qint64 AOffset) { return qFromLittleEndian<quint16>(at + AOffset); };
    const auto get32 = [at](qint64 AOffset) { return qFromLittleEndian<quint32>(at + AOffset); };
    TLocalHeaderFields fields;
    fields.Signature = get32(0);
    fields.VersionNeeded = get16(TLocalHeader::VersionNeeded);
    fields.Flags = get16(TLocalHeader::Flags);
    fields.Method = get16(TLocalHeader::Method);
    fields.Time = get16(TLocalHeader::Time);
    fields.Date = get16(TLocalHeader::Date);
    fields.Crc = get32(TLocalHeader::Crc);
    fields.CompressedSize = get32(TLocalHeader::CompressedSize);
    fields.UncompressedSize = get32(TLocalHeader::UncompressedSize);
    fields.NameLength = get16(TLocalHeader::NameLength);
    fields.ExtraLength = get16(TLocalHeader::ExtraLength);
    return fields;
}

} // namespace zlt::install
