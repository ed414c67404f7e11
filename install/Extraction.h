#pragma once

// Extraction: one run of TZLTUnZipper::ExtractFiles, from the archive's entries to the commit.

#include "install/Unzipper.h"
#include "install/ZipDirectory.h"

#include <QString>

#include <cstdint>

namespace zlt::install {

// Stages the entries of AArchive that match AMask below ABase (absolute, standing) and commits
// them (see TZLTUnZipper::ExtractFiles); AOwner's settings and handlers apply, and ACounts gets
// what was done. Any failure undoes everything and throws EInstallationUndone.
void ExtractArchive(TZLTUnZipper& AOwner, TZLTUnZipper::TCounts& ACounts, const QString& AArchive, const QString& ABase,
                    const TZipDirectory& ADirectory, const QString& AMask);

} // namespace zlt::install
