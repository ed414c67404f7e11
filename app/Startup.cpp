#include "app/Startup.h"

#include "app/MainWindow.h"
#include "app/RunLock.h"
#include "app/RunLog.h"
#include "app/RunSettings.h"
#include "app/UpdateRun.h"
#include "app/Verdict.h"
#include "common/Text.h"
#include "install/JournalFormat.h"
#include "install/KeptVersion.h"
#include "install/Recovery.h"
#include "platform/Files.h"
#include "platform/Session.h"
#include "platform/Shell.h"
#include "platform/System.h"
#include "ui/Application.h"
#include "ui/Graphics.h"
#include "ui/MessageBox.h"

#include <QApplication>
#include <QDir>

#include <cstdio>
#include <exception>
#include <optional>

namespace zlt::app {

namespace {

// Why files can't be made and renamed in AFolder, found by doing it with a probe of the
// installation's own temporary names; empty when they can.
QString FolderWriteProblem(const QString& AFolder) {
    const QString first = AFolder + QString::fromLatin1(install::NewTemporaryName());
    const QString second = AFolder + QString::fromLatin1(install::NewTemporaryName());
    try {
        std::optional<platform::TExclusiveFile> probe = platform::TExclusiveFile::CreateNew(first);
        if (!probe) return {}; // someone else's file of that name: a file was there to be made
        probe->Close();
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
    const QString problem = platform::RenameOver(first, second);
    platform::RemoveFile(problem.isEmpty() ? second : first);
    return problem;
}

// The run and its window, until the window closes and the event loop ends.
TRunOutcome RunWindow() {
    std::optional<TUpdateRun> run;
    try {
        run.emplace();
        auto* window = new TfrmMainUpdater_(*run);
        ui::Application().Own(window);
        ui::Application().SetMainForm(window);
        frmMainUpdater_ = window;
        window->show();
        QApplication::exec();
    } catch (const std::exception& error) {
        ui::Application().HandleException(error);
    }
    ui::Application().ReleaseOwned();
    return run ? run->TakeOutcome() : TRunOutcome{};
}

const char* const Usage = R"(Usage:
  updater VER=<installed version> [PRB]   update the application beside the updater (PRB: test channel)
  updater ROLLBACK                        put back the version kept before the last update
  updater --help | --version
The settings come from the .cfi file beside the updater, and the run's record goes to the .log
file beside it. Exit codes: 0 updated or already up to date; 1 no kept version to roll back to,
or it could not be put back; 2 settings missing or wrong; 3 server not reached or download
broken off; 4 release refused (signature, hash, manifest); 5 installation not done; 6 the new
version failed its trial and the previous one is back; 7 the application could not be stopped;
8 another updater runs in the folder, or the folder can't be written; 9 the session ended before the
installation, which did not happen.
)";

} // namespace

bool AnswerInformationRequest(const QStringList& AParameters) {
    if (AParameters.size() != 1) return false;
    const QString version = QStringLiteral("ZELT Updater ") + QLatin1String(ZLT_VERSION);
    QString text;
    if (AParameters.front() == QLatin1String("--version"))
        text = version + u'\n';
    else if (AParameters.front() == QLatin1String("--help"))
        text = version + u'\n' + QString::fromUtf8(Usage);
    else
        return false;
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
    if (!platform::WindowedProgramHasNoConsole()) return true;
    std::optional<QApplication> application;
    int toolkitArgc = 1;
    char name[] = "updater";
    char* toolkitArgv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr) application.emplace(toolkitArgc, toolkitArgv);
    ui::MessageBox(text.trimmed(), version, ui::MB_ICONINFORMATION);
    return true;
}

bool EnsureWritableFolder(const QString& AFolder, const QStringList& AParameters) {
    const QString problem = FolderWriteProblem(AFolder);
    if (problem.isEmpty()) return true;
    const QString cause = QStringLiteral("The updater can't make and rename files in %1 (%2); nothing was stopped")
                              .arg(QDir::toNativeSeparators(AFolder), OneLine(problem));
    const QString marker = QString::fromLatin1(ElevatedMarker);
    if (AParameters.contains(marker)) {
        RunLog().Error(cause + QStringLiteral(", even with the administrator rights it was started with"));
        return false;
    }
    const QString refusal = platform::StartElevated(platform::ExecutablePath(), AParameters + QStringList{marker});
    if (refusal.isEmpty())
        RunLog().Warning(cause + QStringLiteral(", and the updater starts again with administrator rights"));
    else
        RunLog().Error(cause +
                       QStringLiteral(", and it can't start with administrator rights: %1").arg(OneLine(refusal)));
    return false;
}

int RunStartup(int argc, char** argv) {
    platform::PrepareProcess();
    platform::SetCommandLine(argc, argv);
    QStringList parameters;
    for (int index = 1; index <= platform::ParamCount(); ++index) parameters.append(platform::ParamStr(index));
    if (AnswerInformationRequest(parameters)) return ExitCodeValue(TExitCode::ecDone);
    // Every check comes before the windowed application exists: a refused start shows nothing
    // and needs no display.
    if (!parameters.isEmpty() && !EnsureWritableFolder(platform::ExecutableFolder(), parameters))
        return ExitCodeValue(TExitCode::ecNotNow);
    parameters.removeAll(QString::fromLatin1(ElevatedMarker));
    TRunLock lock;
    if (!lock.Take()) return ExitCodeValue(TExitCode::ecNotNow);
    if (parameters.isEmpty()) return ExitCodeValue(TExitCode::ecDone);
    FinishInterruptedInstallation(false);

    QStringList shown;
    for (const QString& parameter : std::as_const(parameters)) shown.append(ParameterForLog(parameter));
    ParseParameters(parameters);
    RunLog().Info(QStringLiteral("Start: %1, version %2, channel %3, parameters: %4")
                      .arg(platform::ExecutablePath(), ParameterForLog(ParamVersion),
                           TestMode ? QStringLiteral("Pruebas") : QStringLiteral("Produccion"), shown.join(u' ')));
    if (RollBackMode && !install::ReadPreviousVersion(platform::ExecutableFolder())) {
        const QString kept = platform::ExecutableFolder() + QStringLiteral("Updates/previous");
        RunLog().Error(
            QStringLiteral("Rollback refused: no previous version is kept in %1; nothing was stopped or changed")
                .arg(QDir::toNativeSeparators(kept)));
        return ExitCodeValue(TExitCode::ecRollbackFailed);
    }

    // The toolkit gets the program's name alone: the parameters are ours, and an option the
    // toolkit would take for its own ("-platform", "-style") must neither change nor abort
    // the run. It keeps references to both for its whole life.
    int toolkitArgc = 1;
    char* toolkitArgv[] = {argv[0], nullptr};
    QApplication application(toolkitArgc, toolkitArgv);
    ui::LoadWindowsFonts();
    ui::Application().OnError = [](const QString& AText) { RunLog().Error(AText); };
    // A session's end that reaches the program outside the toolkit (SIGTERM on Linux) ends the
    // run as the session manager's request does.
    try {
        platform::WatchEndRequests([] {
            if (!frmMainUpdater_.isNull()) frmMainUpdater_->SystemEndRequested();
        });
    } catch (const std::exception& error) {
        RunLog().Warning(QString::fromUtf8(error.what()));
    }
    TRunOutcome outcome = RunWindow();
    // The window gives the verdict on a version on trial; one that it could not (its run ended
    // through an error) is given here. The lock stays held, so no second updater runs meanwhile.
    if (outcome.Trial && !outcome.Trial->Finish()) outcome.Code = TExitCode::ecRolledBack;
    RunLog().Info(QStringLiteral("End (exit code %1)").arg(ExitCodeValue(outcome.Code)));
    return ExitCodeValue(outcome.Code);
}

} // namespace zlt::app
