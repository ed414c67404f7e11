#pragma once

// Name decoding: what an entry's stored bytes stand for, and where it goes.

#include "install/ZipDirectory.h"

#include <QByteArray>
#include <QString>

#include <optional>

struct archive_entry;

namespace zlt::install {

// An entry's name: the bytes the archive stores, the name they stand for (as the handlers and
// the record of a failure show it), and that name in UTF-8, the form of every path of the
// staging and its journal.
struct TEntryName {
    QByteArray Stored;
    QString Shown;
    QByteArray Path;
};

// Stored names are decoded as their makers meant them, on every system alike: a name marked
// UTF-8 is UTF-8; an unmarked name made on Unix is UTF-8 when its bytes are; any other is in
// the OEM code page (the system's on Windows, 850 elsewhere), as Windows' own tools store it.
// A name the directory does not know (libarchive took it from an extra field) is taken as
// UTF-8 when it can be.
QString DecodedName(const QByteArray& AStored, const TZipDirectory& ADirectory);

// The name of the entry that libarchive just read.
TEntryName EntryName(archive_entry* AEntry, const TZipDirectory& ADirectory);

// Throws EMalformedZip when two entries whose names, decoded and normalised, name the same file:
// the second would silently take the first one's place.
void CheckDistinctNames(const TZipDirectory& ADirectory);

// The first entry, as shown, whose decoded name is no relative name below the folder
// (RelativeName); nullopt when every name is one.
std::optional<QString> FirstNameOutside(const TZipDirectory& ADirectory);

// The last name of a '/'-separated path ("a/b/c" gives "c").
QByteArray LastComponent(const QByteArray& APath);

} // namespace zlt::install
