#include "install/RelativeName.h"

namespace zlt::install {

namespace {

bool IsControl(char ACharacter) {
    const auto code = static_cast<unsigned char>(ACharacter);
    return code < 0x20 || code == 0x7F;
}

// A character that no plain name holds on either system: a separator of the other system, a
// drive's or a stream's colon, a control character.
bool Forbidden(char ACharacter) { return ACharacter == '\\' || ACharacter == ':' || IsControl(ACharacter); }

// ".." and names of dots and spaces only, which Windows trims to a name that climbs.
bool Climbs(QByteArrayView APart) {
    for (const char character : APart)
        if (character != '.' && character != ' ') return false;
    return APart != ".";
}

} // namespace

std::optional<QByteArray> RelativeName(QByteArrayView AName) {
    if (AName.startsWith('/')) return std::nullopt;
    QByteArray normal;
    normal.reserve(AName.size());
    qsizetype start = 0;
    while (start <= AName.size()) {
        qsizetype end = AName.indexOf('/', start);
        if (end < 0) end = AName.size();
        const QByteArrayView part = AName.sliced(start, end - start);
        start = end + 1;
        if (part.isEmpty() || part == ".") continue;
        if (Climbs(part)) return std::nullopt;
        for (const char character : part)
            if (Forbidden(character)) return std::nullopt;
        if (!normal.isEmpty()) normal += '/';
        normal += part;
    }
    if (normal.isEmpty()) return std::nullopt;
    return normal;
}

std::optional<QString> RelativeName(QStringView AName) {
    const std::optional<QByteArray> normal = RelativeName(QByteArrayView(AName.toUtf8()));
    if (!normal) return std::nullopt;
    return QString::fromUtf8(*normal);
}

bool NamesTheFolderItself(QByteArrayView AName) {
    if (AName.isEmpty() || AName.startsWith('/')) return false;
    for (const char character : AName)
        if (character != '.' && character != '/') return false;
    // Dots and slashes only, and no part of two dots or more.
    return !AName.contains("..");
}

bool IsRelativeName(QByteArrayView AName) {
    const std::optional<QByteArray> normal = RelativeName(AName);
    return normal && *normal == AName;
}

bool IsRelativeName(QStringView AName) {
    const QByteArray bytes = AName.toUtf8();
    return IsRelativeName(QByteArrayView(bytes));
}

} // namespace zlt::install
