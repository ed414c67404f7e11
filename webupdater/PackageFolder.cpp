/*
 * Prepares the Updates folder beside the executable for one download and cleans up after a failed
 * one. The constructor makes the folder and notes whether it already stood. CreatePackageFile
 * opens a fresh package under a free name and records it. Discard deletes the package and, when
 * the folder was made for this run, its record and the folder.
 */
#include "webupdater/PackageFolder.h"

#include "common/Errors.h"
#include "platform/System.h"
#include "webupdater/DownloadFailure.h"
#include "webupdater/PackageRecord.h"
#include "webupdater/WebUpdater.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

#include <optional>

namespace zlt::webupdater {

namespace {

// A folder that the run's lock alone stands in was made for this run: it goes with it.
bool HoldsOnlyTheRunLock(const QString& AFolder) {
    // The listing must be exactly the lock file; hidden and system entries count too, so any other
    // entry marks the folder as pre-existing.
    return platform::IsRealFolder(AFolder) &&
           QDir(AFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot) ==
               QStringList{QString::fromLatin1(RunLockName)};
}

} // namespace

QString PackageFolderPath() { return platform::ExecutableFolder() + QStringLiteral("Updates"); }

QString TZLTWebUpdater::PackageFileName() const {
    const QString extension = FftyFileType_ == TFileTypeExt::tfeExe ? QStringLiteral(".exe") : QStringLiteral(".zip");
    return PackageFolderPath() + QStringLiteral("/update") +
           platform::LocalNow().toString(QStringLiteral("yyyyMMdd_HHmmss")) + extension;
}

platform::TExclusiveFile CreatePackageFile(const QString& AFileName) {
    constexpr int MaxAttempts = 100;
    const qsizetype dot = AFileName.lastIndexOf(u'.');
    for (int attempt = 1; attempt <= MaxAttempts; ++attempt) {
        // Attempt 1 uses the name as given; attempt n inserts _n before the last dot, so
        // update.zip becomes update_2.zip, then update_3.zip.
        const QString name = attempt == 1
                                 ? AFileName
                                 : AFileName.left(dot) + QStringLiteral("_%1").arg(attempt) + AFileName.mid(dot);
        if (std::optional<platform::TExclusiveFile> file = platform::TExclusiveFile::CreateNew(name)) {
            RecordPackage(name); // for the clean-up of a later run
            return std::move(*file);
        }
    }
    return platform::TExclusiveFile::Create(AFileName); // raises "File exists" with the name
}

void DeleteIfExists(const QString& AFileName) {
    if (!AFileName.isEmpty() && platform::FileExists(AFileName)) platform::DeleteFile(AFileName);
}

TPackageFolder::TPackageFolder()
    : FPath(PackageFolderPath()),
      FExisted((QFileInfo::exists(FPath) || QFileInfo(FPath).isSymLink()) && !HoldsOnlyTheRunLock(FPath)) {
    if (FExisted && !platform::IsRealFolder(FPath))
        throw Exception(
            QStringLiteral("Cannot create the package file. \"%1\" is not a folder of its own (a link or a file).")
                .arg(FPath));
    platform::ForceDirectories(FPath);
}

void TPackageFolder::RequireRoom(std::int64_t ADeclared) const {
    const qint64 available = QStorageInfo(FPath).bytesAvailable();
    // A declared size of 0 or less, or a negative free-space reading, skips the check; 500 bytes
    // declared with 400 free throws.
    if (ADeclared > 0 && available >= 0 && ADeclared > available)
        throw EPackageTooLarge(QStringLiteral("The package (%1 bytes) does not fit on the disk (%2 bytes free)")
                                   .arg(ADeclared)
                                   .arg(available));
}

void TPackageFolder::Discard(const QString& AFileName) const {
    DeleteIfExists(AFileName);
    // A folder that was already there keeps its record and stays.
    if (FExisted) return;
    platform::RemoveFile(PackageRecordFile(FPath)); // it names this package alone
    QDir().rmdir(FPath);                            // leaves a folder with files
}

} // namespace zlt::webupdater
