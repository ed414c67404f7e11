// The run without its window: what it shows through its view, and the outcome it gives back to
// the start-up (the exit code and a new version still on trial) after an installation and a
// rollback.

#include "app/UpdateRun.h"
#include "app/RunLog.h"
#include "app/RunSettings.h"
#include "install/KeptVersion.h"
#include "platform/Processes.h"
#include "platform/System.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace zlt::test {
namespace {

using namespace zlt::app;

// What the run asked its view to show.
class TRecordingView : public TRunView {
public:
    void ShowBar(int AMax) override { Maxima.push_back(AMax); }
    void MoveBar(int APosition) override { Positions.push_back(APosition); }

    std::vector<int> Maxima;
    std::vector<int> Positions;
};

class UpdateRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveProgram(QStringLiteral("zip"))) GTEST_SKIP() << "needs zip, not installed";
    }

    // A run of a settings file that names AProgram and gives TRIAL=ATrial, shown on FView.
    std::unique_ptr<TUpdateRun> NewRun(const QString& AProgram, int ATrial) {
        WriteFile(FExe.SettingsFile(),
                  QStringLiteral("[UPDATE]\nAPPNAME=Acme\nAPPEXE=%1\nTRIAL=%2\n").arg(AProgram).arg(ATrial).toUtf8());
        auto run = std::make_unique<TUpdateRun>(TRunOptions{.DelayMs = 0, .StopAttempts = 3, .StopPauseMs = 1});
        run->SetView(&FView);
        run->ConfigFileRead();
        return run;
    }

    // A package that puts "new" into data.txt.
    QString Package() {
        TTempDir content;
        WriteFile(content.File(QStringLiteral("data.txt")), QByteArray("new"));
        const QString zip = FPackages.File(QStringLiteral("update.zip"));
        QFile::remove(zip);
        EXPECT_EQ(ZipFolder(content.Path(), zip), 0);
        return zip;
    }

    QString Installed(const QString& ARelative) const { return FExe.Folder() + u'/' + ARelative; }
    QString LogText() const { return QString::fromUtf8(ReadFile(Installed(QStringLiteral("updater.log")))); }

    TExeFolder FExe;
    TTempDir FPackages;
    TRecordingView FView;
    TScopedValue<bool> FTestMode{TestMode, false};
    TScopedValue<bool> FRollBack{RollBackMode, false};
};

// A new version that can be watched is on trial when the run ends: the outcome hands it to the
// start-up, whose Finish gives the verdict. The sample program ends at once with the code that
// trial.txt beside it names.
TEST_F(UpdateRunTest, TheVersionOnTrialTravelsInTheOutcome) {
    const QString app = QStringLiteral("acme_trial_%1").arg(QCoreApplication::applicationPid()) + ProgramSuffix();
    ASSERT_TRUE(QFile::copy(BinDir() + QStringLiteral("/zlt_sample_app") + ProgramSuffix(), Installed(app)));
    const struct {
        const char* Name;
        const char* Trial; // trial.txt; nullptr: none, the program ends with code 0
        QByteArray Data;   // data.txt after the verdict
        const char* Logged;
        int Starts; // of the program: a failed version's is started again
    } cases[] = {
        {"passes", nullptr, "new", " INFO Version on trial passed (ended with exit code 0 after ", 1},
        {"fails", "exit 3", "old", " ERROR Version on trial ended with exit code 3 after ", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteFile(Installed(QStringLiteral("data.txt")), "old");
        QFile::remove(Installed(QStringLiteral("trial.txt")));
        QFile::remove(Installed(QStringLiteral("sample_app.log")));
        if (c.Trial != nullptr) WriteFile(Installed(QStringLiteral("trial.txt")), c.Trial);
        const std::unique_ptr<TUpdateRun> run = NewRun(app, 30);
        run->InstallDownloaded(Package());
        EXPECT_EQ(ReadFile(Installed(QStringLiteral("data.txt"))), "new");
        TRunOutcome outcome = run->TakeOutcome();
        EXPECT_EQ(outcome.Code, TExitCode::ecDone);
        ASSERT_TRUE(outcome.Trial.has_value()) << LogText().toStdString();
        EXPECT_TRUE(outcome.Trial->Open());
        EXPECT_FALSE(run->TakeOutcome().Trial.has_value()) << "handed over once";

        outcome.Trial->Finish();
        EXPECT_EQ(ReadFile(Installed(QStringLiteral("data.txt"))), c.Data);
        EXPECT_TRUE(LogText().contains(QLatin1String(c.Logged))) << LogText().toStdString();
        // Each start writes one line; the last one must be written before the folder goes.
        EXPECT_TRUE(
            WaitFor([&] { return ReadFile(Installed(QStringLiteral("sample_app.log"))).count('\n') >= c.Starts; }));
    }
}

// A new version that can't start at all has failed its trial at once: the previous files come
// back, and the outcome says so (exit code 6, the window's reason). Only the program in the
// updater's folder is ever started: one of the same name on PATH is not.
TEST_F(UpdateRunTest, AVersionThatCannotStartIsRolledBackAtOnce) {
    const QString suffix = ProgramSuffix();
    const QString unique = QStringLiteral("acme_nostart_%1").arg(QCoreApplication::applicationPid()) + suffix;
    const struct {
        const char* Name;
        QString Program;
        std::optional<QByteArray> Content; // the program's file; nullopt: none
    } cases[] = {
        {"missing from the folder", unique, std::nullopt},
        {"an empty program", unique, QByteArray()},
        {"text that is no program", unique, QByteArray("echo I am not a program\n")},
        {"missing, with a program of its name on PATH", suffix.isEmpty() ? QStringLiteral("sh") : "cmd" + suffix,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteFile(Installed(QStringLiteral("data.txt")), "old");
        QFile::remove(Installed(unique));
        QFile::remove(Installed(QStringLiteral("updater.log")));
        if (c.Content) {
            WriteFile(Installed(c.Program), *c.Content);
            QFile::setPermissions(Installed(c.Program), QFile::permissions(Installed(c.Program)) | QFile::ExeOwner);
        }
        const std::unique_ptr<TUpdateRun> run = NewRun(c.Program, 30);
        run->InstallDownloaded(Package());
        const TRunOutcome outcome = run->TakeOutcome();
        EXPECT_EQ(outcome.Code, TExitCode::ecRolledBack);
        EXPECT_EQ(outcome.Reason, QStringLiteral("la nueva versión no arrancó; vuelve la anterior"));
        EXPECT_FALSE(outcome.Trial.has_value());
        EXPECT_EQ(ReadFile(Installed(QStringLiteral("data.txt"))), "old");
        EXPECT_TRUE(LogText().contains(
            QLatin1String(" ERROR Version on trial could not be started; the previous version is restored\n")))
            << LogText().toStdString();
    }
}

// ROLLBACK's exit code comes back in the outcome: 0 once the kept version is back, 1 when
// there is none to put back; the application is started either way.
TEST_F(UpdateRunTest, TheRollbackGivesItsExitCodeInTheOutcome) {
    const TScopedProcessSnapshotHook noProcesses(
        [] { return std::optional<std::vector<platform::TProcessEntry>>(std::vector<platform::TProcessEntry>{}); });
    WriteFile(Installed(QStringLiteral("data.txt")), "old");
    {
        SCOPED_TRACE("an installation whose start can't be watched: the verdict is given at once");
        TShellRecorder shell;
        const std::unique_ptr<TUpdateRun> run = NewRun(QStringLiteral("Acme.exe"), 30);
        run->InstallDownloaded(Package());
        const TRunOutcome outcome = run->TakeOutcome();
        EXPECT_EQ(outcome.Code, TExitCode::ecDone);
        EXPECT_FALSE(outcome.Trial.has_value());
        EXPECT_EQ(ReadFile(Installed(QStringLiteral("data.txt"))), "new");
        EXPECT_EQ(FView.Maxima, std::vector<int>{100});
        ASSERT_FALSE(FView.Positions.empty());
        EXPECT_EQ(FView.Positions.back(), 100);
    }
    RollBackMode = true;
    const struct {
        const char* Name;
        bool RemoveKept; // before the run
        TExitCode Code;
        QByteArray Data;
        const char* Logged;
    } cases[] = {
        {"the kept version", false, TExitCode::ecDone, "old", " INFO Rolled back: 1 files restored, 0 removed;"},
        {"the version rolled back from, kept in its turn", false, TExitCode::ecDone, "new",
         " INFO Rolled back: 1 files restored, 0 removed; the version rolled back from is kept"},
        {"nothing kept", true, TExitCode::ecRollbackFailed, "new", " ERROR Rollback not begun: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.RemoveKept) {
            ASSERT_TRUE(install::RemovePreviousVersion(platform::ExecutableFolder()));
        }
        QFile::remove(Installed(QStringLiteral("updater.log")));
        FView.Maxima.clear();
        FView.Positions.clear();
        TShellRecorder shell;
        const std::unique_ptr<TUpdateRun> run = NewRun(QStringLiteral("Acme.exe"), 30);
        run->Run();
        EXPECT_EQ(run->TakeOutcome().Code, c.Code);
        EXPECT_EQ(ReadFile(Installed(QStringLiteral("data.txt"))), c.Data);
        EXPECT_TRUE(LogText().contains(QLatin1String(c.Logged))) << LogText().toStdString();
        EXPECT_EQ(FView.Maxima, std::vector<int>{100});
        ASSERT_EQ(shell.Calls.size(), 1u);
        EXPECT_EQ(shell.Calls[0].FileName, QStringLiteral("Acme.exe"));
        EXPECT_EQ(shell.Calls[0].Parameters, QStringLiteral("Upd=1"));
    }
}

} // namespace
} // namespace zlt::test
