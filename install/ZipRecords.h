#pragma once

// The records of ZipFormat.h as bytes: an entry's local header and its directory record, the end
// records, and the fixed part of a local header read back. Every writer of a ZIP in this project
// writes through these, so that one place knows where each field goes.

#include "install/ZipFormat.h"

#include <QByteArray>

#include <optional>

namespace zlt::install {

// What an entry's local header and its directory record state.
struct TZipRecordFields {
    QByteArray Name;           // as stored
    quint16 VersionMadeBy = 0; // directory record only: the host system in the high byte
    quint16 VersionNeeded = 0;
    quint16 Flags = 0;
    quint16 Method = 0;
    quint16 Time = 0; // MS-DOS time and date
    quint16 Date = 0;
    quint32 Crc = 0;
    quint64 CompressedSize = 0;
    quint64 UncompressedSize = 0;
    quint32 ExternalAttributes = 0; // directory record only
    quint64 LocalHeaderOffset = 0;  // directory record only
    // Both sizes go in a ZIP64 extra field even when they fit 32 bits, as zip -fz writes them.
    // They go there anyway when either does not fit.
    bool Zip64 = false;
};

// The local header, the name and, when the sizes need it, the ZIP64 extra field with both sizes.
QByteArray LocalHeaderRecord(const TZipRecordFields& AFields);

// The directory record, the name and, when a value needs it, the ZIP64 extra field with the
// values that do not fit (the sizes, as in the local header, and the local header's offset). No
// comment.
QByteArray DirectoryRecord(const TZipRecordFields& AFields);

// Where the directory lies, for the records that end the archive.
struct TZipEndFields {
    quint64 EntryCount = 0;
    quint64 DirectorySize = 0;
    quint64 DirectoryOffset = 0; // the end records follow the directory right away
    // The ZIP64 end record and its locator even when every value fits, as zip -fz writes them.
    // They are written anyway when a value does not fit.
    bool Zip64 = false;
};

// The end record, without a comment; before it, when ZIP64 is needed or asked for, the ZIP64 end
// record and its locator, and then every field of the end record holds the marker.
QByteArray EndRecords(const TZipEndFields& AFields);

// Whether EndRecords writes the ZIP64 records for AFields.
bool NeedsZip64End(const TZipEndFields& AFields);

// The fixed part of a local header.
struct TLocalHeaderFields {
    quint32 Signature = 0; // TLocalHeader::Signature when it is one
    quint16 VersionNeeded = 0;
    quint16 Flags = 0;
    quint16 Method = 0;
    quint16 Time = 0;
    quint16 Date = 0;
    quint32 Crc = 0;
    quint32 CompressedSize = 0;
    quint32 UncompressedSize = 0;
    quint16 NameLength = 0;
    quint16 ExtraLength = 0;

    // The header with its name and extra field.
    qint64 Length() const { return TLocalHeader::Size + NameLength + ExtraLength; }
};

// The fixed part of the local header at the start of AHeader, whatever its signature says;
// nullopt when AHeader is shorter than it.
std::optional<TLocalHeaderFields> ReadLocalHeader(const QByteArray& AHeader);

} // namespace zlt::install
