#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace zlt::install {
class TZLTUnZipper;
}

namespace zlt::app {

// Whether a downloaded package is a ZIP to install: its extension (from the last "." of the
// name part, the folders' dots aside) holds "ZIP" in any case. Any other file is opened as it is.
bool IsZipPackage(const QString& AFileName);

// MAXUNPACK= in [UPDATE]: the MiB that a package without a manifest may unpack to, whatever its
// own size; up to MaxUnpackMiBLimit (1 PiB: no bound but the disk).
inline constexpr int DefaultMaxUnpackMiB = 1024;
inline constexpr int MaxUnpackMiBLimit = 1 << 30;
// A package without a manifest may also unpack to this many times its own size.
inline constexpr int UnpackRatio = 100;

// The most that a package of APackageBytes may unpack to: what its manifest declares (ADeclared,
// the sum of its files' sizes), or without one the larger of AMaxUnpackMiB and UnpackRatio
// times its size. A 2 MB download never fills the disk with 2 GiB.
std::int64_t UnpackedBytesAllowed(std::optional<std::int64_t> ADeclared, std::int64_t APackageBytes, int AMaxUnpackMiB);

// Installs the ZIP package AFileName over the updater's folder through AUnZipper, whose events
// and options the caller has set: all or nothing, the replaced files kept for a verdict,
// AProgram (APPEXE) named so that its copy in use can be replaced. A package that does not fit
// first makes room by removing the kept previous version when that is enough. Records the
// outcome. true when the installation was committed; false when it was undone or could not
// begin, the folder as it was. Throws the refusal (ENotEnoughSpace, or a package that can't be
// opened) when nothing was written and the application must not be started as if updated.
bool InstallPackage(install::TZLTUnZipper& AUnZipper, const QString& AFileName, const QString& AProgram);

} // namespace zlt::app
