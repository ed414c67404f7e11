/*
 * Copies whole entry spans from another ZIP into the file, then writes a new central directory and
 * end records for them. Each entry takes Begin, then Append calls until one returns true, then
 * EndEntry; Finish comes after the last entry. While bytes pass through, KeepHeader saves each
 * span's leading header bytes, and Write buffers all output and counts it in FWritten. That count
 * gives each record's offset and the directory's offset and size. DirectoryRecord then rebuilds
 * each directory entry from the saved header and the caller's values.
 */
#include "install/ZipAssembler.h"

#include "common/Errors.h"
#include "install/ZipRecords.h"

#include <algorithm>

namespace zlt::install {

namespace {

// Pending bytes go to the file once they reach 1 MiB, so small Appends do not each cost a file
// write.
constexpr qsizetype WriteBlock = 1024 * 1024;

} // namespace

TZipAssembler::TZipAssembler(platform::TExclusiveFile& AFile) : FFile(AFile) { FPending.reserve(WriteBlock); }

void TZipAssembler::CutShort() const {
    throw Exception(QStringLiteral("The span of %1 was cut short").arg(FRecords.back().Entry.Name));
}

void TZipAssembler::Begin(const TAssembledEntry& AEntry) {
    if (FOpen || FUnended) CutShort();
    // FWritten counts bytes still pending too, so it is exactly where this span's local header
    // lands in the output.
    FRecords.push_back({AEntry, FWritten, {}});
    FOpen = true;
    FSpanDone = 0;
}

bool TZipAssembler::Append(const char* AData, std::size_t ASize) {
    const auto size = static_cast<std::int64_t>(ASize);
    // FOpen is tested first, so back() is reached only after a Begin; the message still guards an
    // empty list for an Append before any Begin.
    if (!FOpen || FSpanDone + size > FRecords.back().Entry.SpanLength)
        throw Exception(QStringLiteral("More bytes than the span of %1 holds")
                            .arg(FRecords.empty() ? QString() : FRecords.back().Entry.Name));
    KeepHeader(AData, ASize);
    Write(AData, ASize);
    FSpanDone += size;
    // The span must be filled exactly: only the Append that reaches SpanLength returns true and
    // hands over to EndEntry.
    if (FSpanDone < FRecords.back().Entry.SpanLength) return false;
    FOpen = false;
    FUnended = true;
    return true;
}

// The local header, name and extra field are kept for the directory; they are the span's first
// bytes, and their lengths stand in the header's fixed part.
void TZipAssembler::KeepHeader(const char* AData, std::size_t ASize) {
    QByteArray& header = FRecords.back().Header;
    // Recomputed on each pass: until the fixed part is whole it asks for TLocalHeader::Size, then
    // for the full length that part declares. One chunk can thus fill both in two passes.
    const auto wanted = [&header] {
        const std::optional<TLocalHeaderFields> fields = ReadLocalHeader(header);
        return fields ? fields->Length() : TLocalHeader::Size;
    };
    // Stops when the header is whole or the chunk is used up; a header split across Appends is
    // resumed by the next call.
    for (qsizetype taken = 0; header.size() < wanted() && taken < static_cast<qsizetype>(ASize);) {
        const qsizetype piece = std::min<qsizetype>(wanted() - header.size(), static_cast<qsizetype>(ASize) - taken);
        header.append(AData + taken, piece);
        taken += piece;
    }
}

void TZipAssembler::EndEntry() {
    if (!FUnended) throw Exception(QStringLiteral("No span of the changed entries awaits its end"));
    FUnended = false;
    const TRecord& record = FRecords.back();
    // The caller vouches for the span's bytes; this vouches for what the directory will say.
    const std::optional<TLocalHeaderFields> fields = ReadLocalHeader(record.Header);
    // The name check ties the copied local header to the entry whose values the directory will
    // state.
    if (!fields || fields->Signature != TLocalHeader::Signature ||
        record.Header.mid(TLocalHeader::Size, fields->NameLength) != record.Entry.Name.toUtf8())
        throw Exception(QStringLiteral("The span of %1 does not begin with its local header").arg(record.Entry.Name));
}

void TZipAssembler::Write(const char* AData, std::size_t ASize) {
    FPending.append(AData, static_cast<qsizetype>(ASize));
    FWritten += static_cast<std::int64_t>(ASize);
    if (FPending.size() >= WriteBlock) Flush();
}

void TZipAssembler::Flush() {
    FFile.Write(FPending.constData(), static_cast<std::size_t>(FPending.size()));
    FPending.resize(0);
}

QByteArray TZipAssembler::DirectoryRecord(const TRecord& ARecord) const {
    const std::optional<TLocalHeaderFields> header = ReadLocalHeader(ARecord.Header);
    if (!header) throw Exception(QStringLiteral("A header of the changed entries is cut short"));
    const TAssembledEntry& entry = ARecord.Entry;
    TZipRecordFields fields;
    fields.Name = entry.Name.toUtf8();
    fields.VersionMadeBy = MadeByUnix20;
    fields.VersionNeeded = header->VersionNeeded;
    fields.Flags = header->Flags;
    fields.Method = header->Method;
    fields.Time = header->Time;
    fields.Date = header->Date;
    fields.Crc = entry.Crc;
    fields.CompressedSize = static_cast<quint64>(entry.CompressedSize);
    fields.UncompressedSize = static_cast<quint64>(entry.UncompressedSize);
    // A trailing '/' selects the folder type; type and mode bits are shifted together into the
    // external attributes.
    const quint32 type = entry.Name.endsWith(u'/') ? UnixFolderType : UnixFileType;
    fields.ExternalAttributes = (type | static_cast<quint32>(entry.Mode)) << UnixModeShift;
    fields.LocalHeaderOffset = static_cast<quint64>(ARecord.Offset);
    return install::DirectoryRecord(fields);
}

void TZipAssembler::Finish() {
    if (FOpen || FUnended) CutShort();
    // The directory starts right after the last span, since FWritten counts every byte so far.
    const std::int64_t directoryOffset = FWritten;
    for (const TRecord& record : FRecords) {
        const QByteArray bytes = DirectoryRecord(record);
        Write(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    }
    const QByteArray end = EndRecords({static_cast<quint64>(FRecords.size()),
                                       static_cast<quint64>(FWritten - directoryOffset),
                                       static_cast<quint64>(directoryOffset), false});
    Write(end.constData(), static_cast<std::size_t>(end.size()));
    // Writes the remainder below WriteBlock before the file is closed.
    Flush();
    FFile.Close();
}

} // namespace zlt::install
