// The program's own path and command line.

#include "platform/System.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace zlt::test {
namespace {

// The executable's path is compared through canonicalFilePath on both sides, so links and relative
// parts in how the runner was started do not matter.
TEST(System, ExecutablePathAndFolder) {
    const QString real = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    EXPECT_EQ(QFileInfo(platform::ExecutablePath()).canonicalFilePath(), real);
    EXPECT_TRUE(platform::ExecutableFolder().endsWith(u'/'));

    {
        const QString root = sys::FileSystemRoot();
        // TScopedExecutablePath overrides the path only while it lives: once the block closes, the
        // real canonical path comes back, as the last check shows.
        const TScopedExecutablePath acme(root + QStringLiteral("opt/acme/Upd.exe"));
        EXPECT_EQ(platform::ExecutablePath(), root + QStringLiteral("opt/acme/Upd.exe"));
        EXPECT_EQ(platform::ExecutableFolder(), root + QStringLiteral("opt/acme/"));
        // A second override is nested over the first. A program directly under the root gives the
        // root itself as its folder, trailing slash included.
        const TScopedExecutablePath atTheRoot(root + QStringLiteral("updater"));
        EXPECT_EQ(platform::ExecutableFolder(), root);
    }
    EXPECT_EQ(QFileInfo(platform::ExecutablePath()).canonicalFilePath(), real) << "the real path is back";
}

TEST(System, CommandLineCountsParametersWithoutTheProgram) {
    // Item 0 is the program itself, so three items give a ParamCount of 2. ParamStr(0) still
    // returns the program, and an index past the end or below zero gives an empty string.
    platform::SetCommandLine({QStringLiteral("/opt/acme/updater"), QStringLiteral("VER=2.5"), QStringLiteral("PRB")});
    EXPECT_EQ(platform::ParamCount(), 2);
    EXPECT_EQ(platform::ParamStr(0), QStringLiteral("/opt/acme/updater"));
    EXPECT_EQ(platform::ParamStr(2), QStringLiteral("PRB"));
    EXPECT_EQ(platform::ParamStr(3), QString());
    EXPECT_EQ(platform::ParamStr(-1), QString());

    // An empty list, without even the program, counts as 0 parameters rather than -1.
    platform::SetCommandLine(QStringList{});
    EXPECT_EQ(platform::ParamCount(), 0);
}

} // namespace
} // namespace zlt::test
