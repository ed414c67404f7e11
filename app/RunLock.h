#pragma once

#include "platform/Files.h"

#include <QString>

#include <optional>

namespace zlt::app {

// The file in AFolder (Updates/) whose lock the updater of the folder holds for its whole run,
// whatever the updater's own name: one updater per folder.
QString RunLockFile(const QString& AFolder);

// One updater per folder, whatever its name: the lock in Updates/ beside the executable (the
// folder made for the run when missing, and removed after it when nothing else went in), held
// for the object's life.
class TRunLock {
public:
    TRunLock();
    TRunLock(const TRunLock&) = delete;
    TRunLock& operator=(const TRunLock&) = delete;
    ~TRunLock();

    // false, with the cause recorded, when another updater holds the lock or it can't be taken.
    bool Take();

private:
    QString FFolder;
    bool FMadeFolder;
    std::optional<platform::TLockFile> FLock;
};

} // namespace zlt::app
