/*
 * Keeps packages.list in the package folder as a newline-separated list of file names.
 * RecordPackage appends one name per created package. RemoveRecordedPackages reads the names back,
 * deletes each listed regular file still in the folder, then deletes the list.
 */
#include "webupdater/PackageRecord.h"

#include "install/RelativeName.h"
#include "platform/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <system_error>

namespace zlt::webupdater {

namespace {

namespace fs = std::filesystem;

// Whether APath is a regular file itself, or (AMayBeMissing) nothing at all.
bool PlainFile(const QString& APath, bool AMayBeMissing) {
    std::error_code error;
    // symlink_status does not follow links, so a link to a regular file is not plain; the error
    // code overload keeps a failed query from throwing.
    const fs::file_status status = fs::symlink_status(platform::FileSystemPath(APath), error);
    return fs::is_regular_file(status) || (AMayBeMissing && !fs::exists(status));
}

} // namespace

QString PackageRecordFile(const QString& AFolder) { return QDir(AFolder).filePath(QStringLiteral("packages.list")); }

void RecordPackage(const QString& AFileName) {
    const QFileInfo package(AFileName);
    const QString record = PackageRecordFile(package.absolutePath());
    if (!PlainFile(record, true)) return;
    QFile file(record);
    if (file.open(QIODevice::Append)) file.write(package.fileName().toUtf8() + '\n');
}

int RemoveRecordedPackages(const QString& AFolder) {
    const QString record = PackageRecordFile(AFolder);
    if (!PlainFile(record, false)) return 0;
    QFile file(record);
    if (!file.open(QIODevice::ReadOnly)) return 0;
    int removed = 0;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QString name = QString::fromUtf8(line);
        // A name of the record's own folder: one part, by the one rule for names below a folder.
        if (!install::IsRelativeName(QStringView(name)) || name.contains(u'/')) continue;
        const QString path = QDir(AFolder).filePath(name);
        // A file counts towards the result only when RemoveFile returns an empty message.
        if (PlainFile(path, false) && platform::RemoveFile(path).isEmpty()) ++removed;
    }
    file.close();
    // The record goes even when some listed files could not be removed.
    platform::RemoveFile(record);
    return removed;
}

} // namespace zlt::webupdater
