#include "app/RunLock.h"

#include "app/RunLog.h"
#include "platform/System.h"
#include "webupdater/PackageFolder.h"

#include <QDir>
#include <QFileInfo>

#include <exception>

namespace zlt::app {

QString RunLockFile(const QString& AFolder) { return AFolder + u'/' + QString::fromLatin1(webupdater::RunLockName); }

TRunLock::TRunLock()
    : FFolder(platform::ExecutableFolder() + QStringLiteral("Updates")),
      FMadeFolder(!QFileInfo::exists(FFolder) && !QFileInfo(FFolder).isSymLink() &&
                  platform::ForceDirectories(FFolder)) {}

TRunLock::~TRunLock() {
    if (FLock) FLock->Release();
    if (FMadeFolder) QDir().rmdir(FFolder); // only when nothing else is in it
}

bool TRunLock::Take() {
    try {
        FLock = platform::TLockFile::Acquire(RunLockFile(FFolder));
    } catch (const std::exception& error) {
        RunLog().Error(QStringLiteral("Start refused: %1").arg(QString::fromUtf8(error.what())));
        return false;
    }
    if (!FLock)
        RunLog().Warning(
            QStringLiteral("Start refused: another updater runs for %1").arg(platform::ExecutableFolder()));
    return FLock.has_value();
}

} // namespace zlt::app
