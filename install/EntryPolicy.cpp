/*
 * Holds the rules one entry must pass: which kinds are refused, whether a symbolic link's target
 * stays below the base folder, which permission bits it gets, and how far its data may reach
 * against the sizes declared for it and for the archive.
 */
#include "install/EntryPolicy.h"

#include <QDir>
#include <QList>

#include <archive_entry.h>

namespace zlt::install {

QString KindRefusal(archive_entry* AEntry, unsigned AType) {
    if (AType == AE_IFDIR) return {};
    // A hard link is refused by its link field before its type is looked at.
    if (archive_entry_hardlink(AEntry) != nullptr) return QStringLiteral("hard links are not supported");
    if (AType != AE_IFREG && AType != AE_IFLNK) return QStringLiteral("entries of this kind are not supported");
    return {};
}

bool LinkStaysInside(const QByteArray& ALinkPath, const QByteArray& ARawTarget) {
    // Read in either system's spelling: '\' separates too, and a drive ("C:/"), a server
    // ("//host/share") or a stream (":") makes a target that no relative walk describes.
    QByteArray target = ARawTarget;
    target.replace('\\', '/');
    if (target.isEmpty() || target.startsWith('/') || target.contains(':')) return false;
    // Counts the folder levels the link itself sits in: link "a/b/l" gives 2, so target "../x"
    // climbs to 1 and passes, while "../../../x" reaches 0 first and fails.
    qsizetype depth = 0;
    const QList<QByteArray> linkParts = ALinkPath.split('/');
    for (qsizetype i = 0; i + 1 < linkParts.size(); ++i) {
        const QByteArray& part = linkParts[i];
        if (part.isEmpty() || part == ".") continue;
        if (part == "..") return false;
        ++depth;
    }
    bool leading = true;
    for (const QByteArray& part : target.split('/')) {
        if (part.isEmpty() || part == ".") continue;
        if (part == "..") {
            if (!leading || depth == 0) return false;
            --depth;
        } else {
            // After the first name, any ".." refuses: "a/../x" fails.
            leading = false;
        }
    }
    return true;
}

unsigned EntryPermissions(archive_entry* AEntry, unsigned AType, const TModeSource& ASource) {
    if (ASource.StoresMode) {
        // The mask 0775 drops setuid, setgid, sticky and write for others; 0500 keeps the program
        // readable and runnable by its owner.
        const unsigned stored = static_cast<unsigned>(archive_entry_perm(AEntry)) & 0775u;
        return AType != AE_IFDIR && ASource.IsProgram ? stored | 0500u : stored;
    }
    if (AType == AE_IFDIR) return 0755u;
    if (ASource.Replaced) return *ASource.Replaced & 0775u;
    return ASource.IsProgram ? 0755u : 0644u;
}

QByteArray ProgramPath(const QString& AProgramName) {
    QString path = QDir::fromNativeSeparators(AProgramName);
    while (path.startsWith(QLatin1String("./"))) path.remove(0, 2);
    return path.toUtf8();
}

// For example, 100,000,000 declared bytes give 1,000,000 + 16,777,216 = 17,777,216.
std::int64_t SpaceMargin(std::int64_t ADeclared) { return ADeclared / 100 + (std::int64_t{16} << 20); }

QString TSizeCaps::Refusal(archive_entry* AEntry, std::int64_t AEnd) const {
    if (archive_entry_size_is_set(AEntry) != 0 && AEnd > archive_entry_size(AEntry))
        return QStringLiteral("the entry holds more data than the %1 bytes it declares")
            .arg(archive_entry_size(AEntry));
    // FUnwritten already lacks what earlier entries wrote, so this caps the total over all
    // entries.
    if (AEnd > FUnwritten) return QStringLiteral("the entries hold more data than the archive's directory declares");
    return {};
}

} // namespace zlt::install
