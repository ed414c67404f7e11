/*
 * Covers the POSIX side of process setup: the executable's path read from the /proc/self/exe link,
 * the command line decoded from argv, a default TZ, a blocking sleep and a fixed font folder.
 */
#include "platform/System.h"

#include "platform/Native.h"

#include "platform/posix/ProcExe.h"

#include <QFile>

#include <chrono>
#include <thread>

namespace zlt::platform {

QString native::RunningExecutablePath() {
    return QFile::decodeName(posix::ReadExecutableLink("/proc/self/exe").c_str());
}

void SetCommandLine(int argc, char** argv) {
    QStringList arguments;
    // Each argument is decoded with the local 8-bit encoding before the list overload takes them
    // all.
    for (int index = 0; index < argc; ++index) arguments.append(QString::fromLocal8Bit(argv[index]));
    SetCommandLine(arguments);
}

void PrepareProcess() {
    const QString zoneFile = QStringLiteral("/etc/localtime");
    // Only an unset or empty TZ is filled, and the leading colon makes the value name a zone file,
    // giving ":/etc/localtime".
    if (qEnvironmentVariableIsEmpty("TZ") && QFile::exists(zoneFile)) qputenv("TZ", ":" + QFile::encodeName(zoneFile));
}

bool WindowedProgramHasNoConsole() { return false; }

void Sleep(unsigned AMilliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(AMilliseconds)); }

QString WindowsFontFolder() { return QStringLiteral("/usr/share/wine/fonts"); }

} // namespace zlt::platform
