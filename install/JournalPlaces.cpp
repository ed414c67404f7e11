#include "install/JournalPlaces.h"

#include "install/NativePath.h"

#include "platform/Files.h"

#include <QList>
#include <QRegularExpression>

#include <system_error>

namespace zlt::install {

namespace fs = std::filesystem;

TJournalPlaces::TJournalPlaces(const QString& ABase)
    : FBase(platform::FileSystemPath(ABase)), FFileSystem(platform::FileSystemOf(ABase)) {}

std::optional<fs::path> TJournalPlaces::Place(const QByteArray& APath, const char* ASuffix) const {
    static const QRegularExpression reserved(QStringLiteral("^\\.zlt-[0-9a-f]{1,16}\\.(tmp|old)$"));
    const QList<QByteArray> parts = APath.split('/');
    for (const QByteArray& part : parts)
        if (part.isEmpty() || part == "." || part == ".." || part.contains('\\') || part.contains(':'))
            return std::nullopt;
    if (ASuffix != nullptr &&
        (!parts.back().endsWith(ASuffix) || !reserved.match(QString::fromLatin1(parts.back())).hasMatch()))
        return std::nullopt;
    fs::path place = FBase;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        place /= NativePath(parts[i]);
        if (i + 1 == parts.size()) break;
        std::error_code error;
        const fs::file_status status = fs::symlink_status(place, error);
        if (!fs::is_directory(status) || platform::FileSystemOf(PathText(place)) != FFileSystem) return std::nullopt;
    }
    return place;
}

bool TJournalPlaces::RealFolder(const fs::path& APath) const {
    std::error_code error;
    return fs::is_directory(fs::symlink_status(APath, error)) && platform::FileSystemOf(PathText(APath)) == FFileSystem;
}

bool Exists(const fs::path& APath) {
    std::error_code error;
    return fs::exists(fs::symlink_status(APath, error));
}

QString Shown(const QByteArray& APath) { return QString::fromUtf8(APath); }

} // namespace zlt::install
