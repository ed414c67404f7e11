#include "app/PackageInstall.h"

#include "app/RunLog.h"
#include "common/Errors.h"
#include "common/Text.h"
#include "install/JournalFormat.h"
#include "install/KeptVersion.h"
#include "install/Recovery.h"
#include "install/Unzipper.h"
#include "platform/System.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cstdint>
#include <exception>

namespace zlt::app {

namespace {

// The extension of a file name: from the last "." of the name part, dot included; empty when
// the name part has no dot (so "a.d/pkg" has none).
QString ExtractFileExt(const QString& AFileName) {
    const qsizetype dot = AFileName.lastIndexOf(u'.');
    const qsizetype delimiter = std::max(AFileName.lastIndexOf(u'/'), AFileName.lastIndexOf(u'\\'));
    if (dot < 0 || dot < delimiter) return {};
    return AFileName.mid(dot);
}

// Removes the kept previous version when that frees what the package lacks; true then. The
// version before the current one is worth less than the update: it goes when, and only when,
// its space is what the update lacks.
bool MakeRoom(const install::ENotEnoughSpace& AShortage) {
    const QString base = platform::ExecutableFolder();
    const std::int64_t kept = install::PreviousVersionBytes(base);
    if (kept == 0 || AShortage.Available() + kept < AShortage.Needed()) return false;
    if (!install::RemovePreviousVersion(base)) return false;
    RunLog().Warning(QStringLiteral("%1; the previous version kept in Updates/previous (%2 bytes) was removed to "
                                    "make room")
                         .arg(AShortage.Message())
                         .arg(kept));
    return true;
}

void LogInstallation(const install::TZLTUnZipper& AUnZipper, double ASeconds) {
    const install::TZLTUnZipper::TCounts& counts = AUnZipper.Counts();
    RunLog().Info(QStringLiteral("Installed %1 entries into %2 in %3 s: %4 files replaced, %5 added")
                      .arg(counts.Extracted)
                      .arg(AUnZipper.BaseDirectory)
                      .arg(ASeconds, 0, 'f', 2)
                      .arg(counts.Replaced)
                      .arg(counts.Added));
    if (counts.InUse > 0)
        RunLog().Info(QStringLiteral("%1 replaced files are still in use; a later run removes them").arg(counts.InUse));
}

} // namespace

bool IsZipPackage(const QString& AFileName) {
    return AsciiUpperCase(ExtractFileExt(AFileName)).contains(QStringLiteral("ZIP"));
}

std::int64_t UnpackedBytesAllowed(std::optional<std::int64_t> ADeclared, std::int64_t APackageBytes,
                                  int AMaxUnpackMiB) {
    if (ADeclared) return *ADeclared;
    return std::max(std::int64_t{AMaxUnpackMiB} * 1024 * 1024, UnpackRatio * APackageBytes);
}

bool InstallPackage(install::TZLTUnZipper& AUnZipper, const QString& AFileName, const QString& AProgram) {
    AUnZipper.Open(AFileName);
    AUnZipper.BaseDirectory = platform::ExecutableFolder();
    AUnZipper.ProgramName = AProgram;
    AUnZipper.KeepReplaced = true;
    for (bool roomMade = false;; roomMade = true) {
        QElapsedTimer clock;
        clock.start();
        try {
            AUnZipper.ExtractFiles(QStringLiteral("*"));
            LogInstallation(AUnZipper, static_cast<double>(clock.nsecsElapsed()) / 1e9);
            return true;
        } catch (const install::ENotEnoughSpace& error) {
            if (!roomMade && MakeRoom(error)) continue;
            // Nothing was written: like a package that can't be opened, it is deleted and
            // the application is not started as if it had been updated.
            RunLog().Error(QStringLiteral("Installation refused: %1").arg(error.Message()));
            throw;
        } catch (const install::EInstallationUndone& error) {
            // The folder holds the old version whole; the application is started as it is.
            RunLog().Error(QStringLiteral("Installation undone: %1: %2; the application is as it was")
                               .arg(error.File(), OneLine(error.Cause())));
        } catch (const std::exception& error) {
            // Nothing was begun (no journal could be made); the application is started.
            RunLog().Error(QStringLiteral("Installation not begun: %1").arg(QString::fromUtf8(error.what())));
        }
        return false;
    }
}

} // namespace zlt::app
