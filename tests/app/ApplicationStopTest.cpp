// The stop of the application as the run's record tells it: only what was seen. The processes
// are the test's own list, given through the snapshot hook.

#include "app/ApplicationStop.h"
#include "common/Errors.h"
#include "platform/Processes.h"
#include "tests/support/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace zlt::test {
namespace {

using platform::TProcessEntry;

// A copy of the program's name whose executable can't be read (another user's, as Windows lists
// it) is not stopped, and the record says so once as a WARNING; a copy that is still listed is
// never called stopped.
TEST(ApplicationStop, TheRecordSaysOnlyWhatWasSeen) {
    const TExeFolder exe;
    const QString program = exe.Folder() + QStringLiteral("/Acme.exe");
    WriteFile(program, "the application");
    const std::optional<platform::TFileIdentity> identity = platform::FileIdentity(program);
    ASSERT_TRUE(identity);
    const TProcessEntry otherUsers{999999998u, QStringLiteral("acme.EXE"), std::nullopt, QString()};
    const TProcessEntry copy{999999999u, QStringLiteral("Acme.exe"), identity, program};
    const QString log = exe.Folder() + QStringLiteral("/updater.log");
    {
        SCOPED_TRACE("a copy of another user's, looked at three times");
        int looks = 0;
        const TScopedProcessSnapshotHook listed([&] {
            ++looks;
            return std::optional<std::vector<TProcessEntry>>(std::vector<TProcessEntry>{otherUsers});
        });
        app::StopApplication(program, QStringLiteral("Acme.exe"), 3, 1);
        app::StopApplication(program, QStringLiteral("Acme.exe"), 3, 1);
        const QString text = QString::fromUtf8(ReadFile(log));
        EXPECT_EQ(text.count(QLatin1String(" WARNING Process 999999998 runs acme.EXE, a file that can't be read: a "
                                           "copy may be running as another user and was not stopped\n")),
                  2)
            << "once per stop: " << text.toStdString();
        EXPECT_FALSE(text.contains(QLatin1String("Stopped"))) << text.toStdString();
    }
    QFile::remove(log);
    {
        SCOPED_TRACE("a copy that can't be ended");
        const TScopedProcessSnapshotHook listed(
            [&] { return std::optional<std::vector<TProcessEntry>>(std::vector<TProcessEntry>{copy}); });
        EXPECT_THROW(app::StopApplication(program, QStringLiteral("Acme.exe"), 3, 1), Exception);
        const QString text = QString::fromUtf8(ReadFile(log));
        EXPECT_FALSE(text.contains(QLatin1String("Stopped"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QLatin1String(" ERROR Could not stop Acme.exe (process 999999999)")))
            << text.toStdString();
    }
}

} // namespace
} // namespace zlt::test
