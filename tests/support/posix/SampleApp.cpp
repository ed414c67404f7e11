/*
 * POSIX side of the sample application: holding a file open, crashing without a core file, naming
 * the updater.
 */
#include "tests/support/sample_app/SampleSystem.h"

#include <QFile>

#include <csignal>
#include <cstdlib>
#include <sys/resource.h>

namespace zlt::sample {

void Hold(const QString& AFileName) {
    // Static, so the file stays open until the process ends.
    static QFile file(AFileName);
    file.open(QIODevice::ReadOnly);
}

void Crash() {
    // No core file in the application's folder.
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    std::raise(SIGSEGV);
    std::abort();
}

QString UpdaterName() { return QStringLiteral("updater"); }

} // namespace zlt::sample
