#include "app/ApplicationStop.h"

#include "app/RunLog.h"
#include "common/Answering.h"
#include "common/Errors.h"
#include "common/Processes.h"
#include "platform/Processes.h"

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
            // A program that can't be read may be this one run by another user: its files are
            // replaced as the system allows, but the user should know it was not stopped.
            if (entry.ExePath.isEmpty())
                RunLog().Warning(QStringLiteral("Process %1 runs %2, a file that can't be read: a copy may be running "
                                                "as another user and was not stopped")
                                     .arg(entry.ProcessId)
                                     .arg(entry.ExeFile));
            else
                RunLog().Info(QStringLiteral("Left running: process %1 runs %2, not %3")
                                  .arg(entry.ProcessId)
                                  .arg(entry.ExePath, FProgram));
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
    // The copy last asked to end: "Stopped" only once it is seen gone. The system lists processes
    // in the same order from one look to the next, so the first copy found stays first for as
    // long as it runs: once another one (or none) is first, it is gone.
    quint32 ending = 0;
    const auto find = [&] {
        std::vector<platform::TProcessEntry> found;
        FindProgramCopy(AProgram, processId, &found);
        namesakes.Record(found);
        if (ending != 0 && ending != processId) {
            RunLog().Info(QStringLiteral("Stopped %1 (process %2)").arg(AExeFile).arg(ending));
            ending = 0;
        }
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
        const bool asked = KillProcess(processId);
        if (std::exchange(ending, processId) != processId && !asked)
            RunLog().Warning(QStringLiteral("Could not stop %1 (process %2)").arg(AExeFile).arg(processId));
        PauseAnswering(APauseMs);
        find();
    }
}

} // namespace zlt::app
