// The run log: its line format, its rotation at the bound, and that it is never fatal.

#include "app/RunLog.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace zlt::test {

using namespace zlt::app;

namespace {

TEST(RunLog, OneLinePerEventWithTheLocalTimeItsOffsetAndTheLevel) {
    TTempDir dir;
    TRunLog log(dir.File(QStringLiteral("updater.log")));
    log.Info(QStringLiteral("first"));
    log.Error(QStringLiteral("Error al ejecutar la función FormShow.\r\nNo se pudo detener la aplicación acme."));
    log.Warning(QStringLiteral("third\nline"));
    const QStringList lines = QString::fromUtf8(ReadFile(log.FileName())).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3);
    const QRegularExpression stamp(
        QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d (\w+) (.*)$)"));
    const char* expected[][2] = {
        {"INFO", "first"},
        {"ERROR", "Error al ejecutar la función FormShow. / No se pudo detener la aplicación acme."},
        {"WARNING", "third / line"},
    };
    for (int i = 0; i < 3; ++i) {
        const QRegularExpressionMatch match = stamp.match(lines[i]);
        ASSERT_TRUE(match.hasMatch()) << lines[i].toStdString();
        EXPECT_EQ(match.captured(1), QString::fromUtf8(expected[i][0]));
        EXPECT_EQ(match.captured(2), QString::fromUtf8(expected[i][1]));
    }
}

TEST(RunLog, PassingTheBoundStartsANewFileAndKeepsOneOlder) {
    TTempDir dir;
    TRunLog log(dir.File(QStringLiteral("updater.log")));
    WriteFile(log.FileName() + QStringLiteral(".1"), "the oldest, replaced");
    const QString text = QString(200, u'x');
    qint64 written = 0;
    while (written <= TRunLog::RotateBytes) {
        log.Info(text);
        written = QFileInfo(log.FileName()).size();
        ASSERT_LE(written, TRunLog::RotateBytes) << "the file passed the bound";
        if (QFileInfo(log.FileName() + QStringLiteral(".1")).size() > TRunLog::RotateBytes / 2) break;
    }
    const QByteArray older = ReadFile(log.FileName() + QStringLiteral(".1"));
    EXPECT_GT(older.size(), TRunLog::RotateBytes - 400);
    EXPECT_FALSE(older.contains("the oldest")) << "the older file is replaced";
    EXPECT_LT(QFileInfo(log.FileName()).size(), 400) << "a new file starts";
    log.Info(QStringLiteral("after"));
    EXPECT_TRUE(ReadFile(log.FileName()).contains("after"));
}

// A record that can't be written beside the updater (a folder the user may not change, here
// a folder in the file's place) goes to the user's own copy, and nothing throws.
TEST(RunLog, ALineThatCannotBeWrittenBesideGoesToTheUsersCopy) {
    TTempDir dir;
    // The user's data folder: XDG_DATA_HOME on Linux; Windows asks the system for it.
    const TScopedEnvironmentVariable data("XDG_DATA_HOME", dir.File(QStringLiteral("data")).toUtf8());
    const QString copy = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                         QStringLiteral("/zlt-updater/blocked-beside.log");
    QFile::remove(copy);
    const auto removeCopy = qScopeGuard([&] { QFile::remove(copy); });
    ASSERT_TRUE(QDir().mkpath(dir.File(QStringLiteral("blocked-beside.log"))));
    TRunLog log(dir.File(QStringLiteral("blocked-beside.log")));
    EXPECT_NO_THROW(log.Error(QStringLiteral("goes to the user's copy")));
    EXPECT_TRUE(QFileInfo(log.FileName()).isDir());
    EXPECT_TRUE(ReadFile(copy).contains("ERROR goes to the user's copy")) << copy.toStdString();
}

TEST(RunLog, APasswordNeverAppears) {
    const char* cases[][2] = {
        {"PWD=s3cret", "PWD=***"}, {"pwd=s3cret", "PWD=***"},  {"xPwD=s3cret", "PWD=***"},
        {"USR=ana", "USR=ana"},    {"VER=2.5.1", "VER=2.5.1"},
    };
    for (const auto& [parameter, shown] : cases)
        EXPECT_EQ(ParameterForLog(QString::fromLatin1(parameter)), QString::fromLatin1(shown));
}

// Text from a server or a package can't make a line of its own: every control character and
// every line or paragraph separator is written escaped. The control: plain text and a non-ASCII
// letter go through as they are.
TEST(RunLog, ControlCharactersAndSeparatorsCannotForgeALine) {
    struct TCase {
        const char* What;
        QString Text;
        const char* Shown;
    };
    const TCase cases[] = {
        {"NEL", QStringLiteral("a") + QChar(0x85) + QStringLiteral("1999-01-01 ERROR forged"),
         "a\\x851999-01-01 ERROR forged"},
        {"LINE SEPARATOR", QStringLiteral("a") + QChar(0x2028) + QStringLiteral("b"), "a\\u2028b"},
        {"PARAGRAPH SEPARATOR", QStringLiteral("a") + QChar(0x2029) + QStringLiteral("b"), "a\\u2029b"},
        {"VT, FF, FS",
         QStringLiteral("a\x0B\x0C\x1C"
                        "b"),
         "a\\x0B\\x0C\\x1Cb"},
        {"ESC", QStringLiteral("a\x1B[2Kb"), "a\\x1B[2Kb"},
        {"NUL, TAB, DEL", QStringLiteral("a") + QChar(0) + QStringLiteral("\tb\x7F"), "a\\x00\\x09b\\x7F"},
        {"control: plain text", QStringLiteral("versión 2.0 \\ ok"), "versión 2.0 \\ ok"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TTempDir dir;
        TRunLog log(dir.File(QStringLiteral("updater.log")));
        log.Info(c.Text);
        const QString text = QString::fromUtf8(ReadFile(log.FileName()));
        ASSERT_TRUE(text.endsWith(u'\n'));
        const QString line = text.chopped(1);
        EXPECT_EQ(line.count(u'\n'), 0);
        EXPECT_TRUE(line.endsWith(QStringLiteral(" INFO ") + QString::fromUtf8(c.Shown))) << line.toStdString();
    }
}

// A user name and password in an address never reach the record, whether the address parses or not.
TEST(RunLog, CredentialsInAnyAddressAreMasked) {
    const char* cases[][2] = {
        {"Bad address http://ana:s3cret@exa mple/acme", "Bad address http://***@exa"},
        {"GET http://ana:s3cret@127.0.0.1:1/acme.zip failed", "GET http://***@127.0.0.1:1/acme.zip failed"},
        {"GET https://ana:p@ss@[::1/x failed", "GET https://***@[::1/x failed"},
        {"control: http://127.0.0.1/acme.zip", "control: http://127.0.0.1/acme.zip"},
    };
    for (const auto& [text, shown] : cases) {
        SCOPED_TRACE(text);
        TTempDir dir;
        TRunLog log(dir.File(QStringLiteral("updater.log")));
        log.Error(QString::fromUtf8(text));
        const QString line = QString::fromUtf8(ReadFile(log.FileName()));
        EXPECT_FALSE(line.contains(QLatin1String("s3cret")) || line.contains(QLatin1String("ss@")))
            << line.toStdString();
        EXPECT_TRUE(line.contains(QString::fromUtf8(shown))) << line.toStdString();
    }
}

// Only a regular file of its own is written: a link planted under the log's name is not
// followed, and a FIFO neither holds the run nor is written to; the lines go to standard error.
TEST(RunLog, APlantedLinkOrFifoIsNeverWrittenThrough) {
    if (ProgramSuffix() == QLatin1String(".exe")) GTEST_SKIP() << "links and FIFOs are planted with POSIX calls";
    TTempDir dir;
    const TScopedEnvironmentVariable data("XDG_DATA_HOME", dir.File(QStringLiteral("data")).toUtf8());
    const QString target = dir.File(QStringLiteral("elsewhere.txt"));
    WriteFile(target, "the user's file\n");
    const QString linked = dir.File(QStringLiteral("linked.log"));
    ASSERT_TRUE(QFile::link(target, linked));
    TRunLog(linked).Info(QStringLiteral("through the link"));
    EXPECT_EQ(ReadFile(target), "the user's file\n");

    const QString fifo = dir.File(QStringLiteral("fifo.log"));
    ASSERT_EQ(RunProgram(QStringLiteral("mkfifo"), {fifo}), 0);
    TRunLog(fifo).Info(QStringLiteral("into the FIFO")); // would block for ever without a reader
    EXPECT_FALSE(QFileInfo(fifo).isFile());

    // The control: a regular file under the name is written.
    const QString plain = dir.File(QStringLiteral("plain.log"));
    TRunLog(plain).Info(QStringLiteral("written"));
    EXPECT_TRUE(ReadFile(plain).contains("written"));
}

} // namespace
} // namespace zlt::test
