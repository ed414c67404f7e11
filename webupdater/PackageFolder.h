#pragma once

// The package folder: Updates/ beside the executable, where a download's package goes; the
// package file created fresh in it, and what a failed download leaves of either.

#include "platform/Files.h"

#include <QString>

#include <cstdint>

namespace zlt::webupdater {

// Updates/ beside the executable.
QString PackageFolderPath();

// The file in Updates/ whose lock the folder's updater holds for its whole run (the start-up
// takes it): a folder that holds it alone was made for the run.
inline constexpr char RunLockName[] = "updater.lock";

// The package file, created fresh: when the name AFileName is taken (a download of the same
// second, or anything planted under the name), a numbered one beside it is used, and what
// stands under the taken name is left alone. The name made is recorded for the clean-up of a
// later run.
platform::TExclusiveFile CreatePackageFile(const QString& AFileName);

// Deletes AFileName when there is a file under it; an empty name is no file.
void DeleteIfExists(const QString& AFileName);

// Updates/ for one download: made when missing, refused when a link or a file stands under its
// name.
class TPackageFolder {
public:
    TPackageFolder();

    // Throws when a package of ADeclared bytes (0 or less: not declared) can't fit.
    void RequireRoom(std::int64_t ADeclared) const;

    // A failed update leaves the application's folder as it found it: the package goes, and
    // the folder too when this object made it and nothing else is in it.
    void Discard(const QString& AFileName) const;

private:
    QString FPath;
    bool FExisted;
};

} // namespace zlt::webupdater
