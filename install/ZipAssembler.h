#pragma once

#include "platform/Files.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zlt::install {

// An entry taken whole from another ZIP, and what the new directory states of it.
struct TAssembledEntry {
    QString Name;                // as stored, in UTF-8; a folder's ends with '/'
    std::int64_t SpanLength = 0; // its local header, name, extra field, data and data descriptor
    std::uint32_t Crc = 0;
    std::int64_t CompressedSize = 0;
    std::int64_t UncompressedSize = 0;
    int Mode = 0; // Unix permission bits
};

// A ZIP of some entries of another ZIP, written into a file from their spans as they arrive: the
// local headers and data copied as they are, and a new central directory that states what each
// TAssembledEntry gives, made on Unix with its mode, and the version, flags, method and time of
// its local header. Spans come whole, in the order of Begin calls; the entries, their sizes and
// offsets must fit a ZIP without ZIP64 records, since the local headers are copied as they are.
// Every call throws Exception with the cause when the spans break these rules.
class TZipAssembler {
public:
    explicit TZipAssembler(platform::TExclusiveFile& AFile);

    // Throws when the span begun before was not ended.
    void Begin(const TAssembledEntry& AEntry);
    // Bytes of the span begun; true when they complete it. Throws when no span is begun or when
    // they go past its end.
    bool Append(const char* AData, std::size_t ASize);
    // Ends the span just completed: throws when it does not begin with its entry's local header.
    void EndEntry();
    // Writes the central directory and the end record, and closes the file. Throws when a span
    // was not ended.
    void Finish();

private:
    struct TRecord {
        TAssembledEntry Entry;
        std::int64_t Offset = 0; // of its local header in this ZIP
        QByteArray Header;       // its local header, name and extra field
    };

    [[noreturn]] void CutShort() const;
    void KeepHeader(const char* AData, std::size_t ASize);
    void Write(const char* AData, std::size_t ASize);
    void Flush();
    QByteArray DirectoryRecord(const TRecord& ARecord) const;

    platform::TExclusiveFile& FFile;
    std::vector<TRecord> FRecords;
    bool FOpen = false;         // a span is begun and still takes bytes
    bool FUnended = false;      // a span is complete and EndEntry has yet to check it
    std::int64_t FSpanDone = 0; // of the span begun
    std::int64_t FWritten = 0;
    QByteArray FPending;
};

} // namespace zlt::install
