#include "install/EntryName.h"

#include "install/RelativeName.h"

#include "platform/AnsiCodePage.h"

#include <QDir>
#include <QHash>
#include <QStringDecoder>

#include <archive_entry.h>

#include <algorithm>
#include <filesystem>
#include <type_traits>

namespace zlt::install {

namespace {

// The bytes of an entry's name as the archive stores them. Where the system's names are bytes,
// libarchive hands them over unchanged; where they are UTF-16, it decodes the names marked
// UTF-8 as UTF-8 and the others as Latin-1 (OpenZipReader), and the archive's directory tells
// which of the two a name was.
template <typename TChar>
QByteArray StoredName(archive_entry* AEntry, const TZipDirectory& ADirectory) {
    if constexpr (std::is_same_v<TChar, wchar_t>) {
        const wchar_t* wide = archive_entry_pathname_w(AEntry);
        if (wide == nullptr) return {};
        const QString text = QString::fromWCharArray(wide);
        const QByteArray asUtf8 = text.toUtf8();
        if (std::any_of(text.begin(), text.end(), [](QChar ACharacter) { return ACharacter.unicode() > 0xFF; }))
            return asUtf8;
        const QByteArray asBytes = text.toLatin1();
        if (ADirectory.Knows(asUtf8) && (ADirectory.IsUtf8(asUtf8) || !ADirectory.Knows(asBytes))) return asUtf8;
        return asBytes;
    } else {
        const char* raw = archive_entry_pathname(AEntry);
        return raw != nullptr ? QByteArray(raw) : QByteArray();
    }
}

bool ValidUtf8(const QByteArray& ABytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(ABytes);
    return !decoder.hasError();
}

} // namespace

QString DecodedName(const QByteArray& AStored, const TZipDirectory& ADirectory) {
    if (ADirectory.IsUtf8(AStored)) return QString::fromUtf8(AStored);
    const bool unixMade = !ADirectory.Knows(AStored) || ADirectory.HasUnixMode(AStored);
    if (unixMade && ValidUtf8(AStored)) return QString::fromUtf8(AStored);
    return platform::FromOemCodePage(AStored);
}

TEntryName EntryName(archive_entry* AEntry, const TZipDirectory& ADirectory) {
    const QByteArray stored = StoredName<std::filesystem::path::value_type>(AEntry, ADirectory);
    const QString shown = DecodedName(stored, ADirectory);
    return {stored, shown, shown.toUtf8()};
}

void CheckDistinctNames(const TZipDirectory& ADirectory) {
    QHash<QString, QString> seen; // normal name -> the entry's name
    for (const TZipEntry& entry : ADirectory.Entries) {
        const QString name = DecodedName(entry.StoredName, ADirectory);
        // A name that can't be normalised is refused at the installation, before anything is
        // written; here it only must not hide a pair.
        const QString normal = RelativeName(QStringView(name)).value_or(QDir::cleanPath(name));
        if (const auto other = seen.constFind(normal); other != seen.constEnd())
            throw EMalformedZip(QStringLiteral("the entries \"%1\" and \"%2\" name the same file").arg(*other, name));
        seen.insert(normal, name);
    }
}

std::optional<QString> FirstNameOutside(const TZipDirectory& ADirectory) {
    for (const TZipEntry& entry : ADirectory.Entries) {
        const QString name = DecodedName(entry.StoredName, ADirectory);
        const QByteArray bytes = name.toUtf8();
        if (!RelativeName(QByteArrayView(bytes)) && !NamesTheFolderItself(QByteArrayView(bytes))) return name;
    }
    return std::nullopt;
}

QByteArray LastComponent(const QByteArray& APath) {
    QByteArray path = APath;
    while (path.endsWith('/')) path.chop(1);
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? path : path.mid(slash + 1);
}

} // namespace zlt::install
