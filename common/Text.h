#pragma once

#include <QByteArray>
#include <QString>

namespace zlt {

// true when AText is empty or holds only characters with codes 0 to 32.
bool StringIsEmpty(const QString& AText);

// true when ASubText occurs in AText, letter case disregarded; false when either is empty.
bool TextContains(const QString& AText, const QString& ASubText);

// AText with a to z upper-cased and every other character as it is: letters of other scripts
// must not turn into a key or an extension ("uſr=" stays unknown).
QString AsciiUpperCase(QString AText);

// AText as one line of a record: its own line breaks (CR LF, LF, CR) become " / ".
QString OneLine(QString AText);

// A stored name (an archive's entry, a journal's or a list's record: UTF-8 bytes) as messages and
// handlers show it. Bytes that are no UTF-8 show as replacement characters.
QString Shown(const QByteArray& AStoredName);

} // namespace zlt
