#pragma once

// The reading rules of profile (INI) files, shared by every platform's GetPrivateProfileString:
// the platforms differ only in how they read a file's bytes.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace zlt::platform {

// The text of a profile file. A byte order mark decides: UTF-16 LE, or UTF-8. Without one,
// bytes that are valid UTF-8 are read as UTF-8 and anything else as the ANSI code page. Windows'
// own reader takes every file without a mark as ANSI; we read valid UTF-8 as UTF-8 on every
// platform, so that a file saved without a mark by today's editors and tools reads as written.
// An ANSI file that is by chance valid UTF-8 needs a run of accented characters arranged as
// UTF-8's lead and trail bytes, which plain text in Windows-1252 practically never contains.
QString DecodeProfile(const QByteArray& ABytes);

// The value of AKey in ASection of the file's bytes AContent (nullopt: the file could not be
// read), with the rules that Profile.h describes.
QString ProfileValue(const std::optional<QByteArray>& AContent, const QString& ASection, const QString& AKey,
                     const QString& ADefault, qsizetype ABufferSize);

// One key line of a profile text: the section it stands in and its name, as written but for the
// blanks around them. Section is empty for a key before any section; Repeated is true in the
// second and later sections of a name, which the reader never searches.
struct TProfileKey {
    QString Section;
    QString Key;
    bool Repeated = false;
};

// The outline of a profile text: its sections' names in order, and every key line.
struct TProfileOutline {
    QStringList Sections;
    std::vector<TProfileKey> Keys;
};
TProfileOutline ProfileOutline(const QString& AText);

} // namespace zlt::platform
