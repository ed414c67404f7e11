#include "app/ApplicationStop.h"

#include "app/RunLog.h"
#include "common/Errors.h"
#include "common/Processes.h"
#include "platform/Processes.h"
#include "platform/System.h"

#include <QSet>

#include <utility>
#include <vector>

namespace zlt::app {

namespace {

// The processes that run another file of APPEXE's name, each recorded the first time it is seen.
class TNamesakes {
public:
    explicit TNamesakes(const QString& AProgram) : FProgram(AProgram) {}

    void Record(const std::vector<platform::TProcessEntry>& ANamesakes) {
        for (const platform::TProcessEntry& entry : ANamesakes) {
            if (FLogged.contains(entry.ProcessId)) continue;
            FLogged.insert(entry.ProcessId);
            RunLog().Info(QStringLiteral("Left running: process %1 runs %2, not %3")
                              .arg(entry.ProcessId)
                              .arg(entry.ExePath.isEmpty()
                                       ? entry.ExeFile + QStringLiteral(" (a file that can't be read)")
                                       : entry.ExePath,
                                   FProgram));
        }
    }

private:
    QString FProgram;
    QSet<quint32> FLogged;
};

} // namespace

void StopApplication(const QString& AProgram, const QString& AExeFile, int AAttempts, unsigned APauseMs) {
    TNamesakes namesakes(AProgram);
    quint32 processId = 0;
    quint32 logged = 0; // a copy is listed until it is gone: each one is recorded once
    const auto find = [&] {
        std::vector<platform::TProcessEntry> found;
        FindProgramCopy(AProgram, processId, &found);
        namesakes.Record(found);
    };
    find();
    for (int pass = 0; processId != 0; ++pass) {
        if (pass >= AAttempts) {
            RunLog().Error(QStringLiteral("Could not stop %1 (process %2): still running after %3 attempts")
                               .arg(AExeFile)
                               .arg(processId)
                               .arg(AAttempts));
            throw Exception(QStringLiteral("No se pudo detener la aplicación ") + AExeFile + u'.');
        }
        const bool stopped = KillProcess(processId);
        if (std::exchange(logged, processId) != processId) {
            if (stopped)
                RunLog().Info(QStringLiteral("Stopped %1 (process %2)").arg(AExeFile).arg(processId));
            else
                RunLog().Warning(QStringLiteral("Could not stop %1 (process %2)").arg(AExeFile).arg(processId));
        }
        platform::Sleep(APauseMs);
        find();
    }
}

} // namespace zlt::app
