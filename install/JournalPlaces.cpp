/*
 * Maps paths recorded in the journal to places below the base folder, or to nothing when a path is
 * not relative, lacks the reserved suffix asked for, or passes through a folder that is not real
 * on the base's file system. Folders found real are remembered across calls.
 */
#include "install/JournalPlaces.h"

#include "install/JournalFormat.h"
#include "install/NativePath.h"
#include "install/RelativeName.h"

#include "platform/Files.h"

#include <QList>

#include <system_error>

namespace zlt::install {

namespace fs = std::filesystem;

TJournalPlaces::TJournalPlaces(const QString& ABase)
    : FBase(platform::FileSystemPath(ABase)), FFileSystem(platform::FileSystemOf(ABase)) {}

std::optional<fs::path> TJournalPlaces::Place(const QByteArray& APath, const char* ASuffix) const {
    if (!IsRelativeName(QByteArrayView(APath))) return std::nullopt;
    const QList<QByteArray> parts = APath.split('/');
    if (ASuffix != nullptr && (!parts.back().endsWith(ASuffix) || !IsReservedName(parts.back()))) return std::nullopt;
    fs::path place = FBase;
    QByteArray folder;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        place /= NativePath(parts[i]);
        // Only the folders before the last part are checked: for "a/b/c.tmp" these are "a" and
        // "a/b", and the last part need not exist.
        if (i + 1 == parts.size()) break;
        folder += (folder.isEmpty() ? QByteArray() : QByteArray("/")) + parts[i];
        if (FProven.contains(folder)) continue;
        if (!platform::IsRealFolder(place, FFileSystem)) return std::nullopt;
        FProven.insert(folder);
    }
    return place;
}

bool Exists(const fs::path& APath) {
    std::error_code error;
    return fs::exists(fs::symlink_status(APath, error));
}

} // namespace zlt::install
