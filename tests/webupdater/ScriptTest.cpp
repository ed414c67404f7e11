// CreateScript: the files byte for byte against the expected scripts kept beside this test,
// the boxes it shows, and what it does with a language it doesn't know or a folder it can't
// write to.

#include "tests/support/TestSupport.h"
#include "ui/MessageBox.h"
#include "webupdater/WebUpdater.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace zlt::test {

using namespace zlt::webupdater;
using namespace zlt::http;
using namespace zlt::ui;

namespace {

// Expected scripts are read from the source tree, so a change to any script line shows up as a
// byte mismatch.
QByteArray Fixture(const QString& AName) {
    return ReadFile(SourceDir() + QStringLiteral("/tests/webupdater/fixtures/") + AName);
}

TEST(Script, WritesEachLanguageByteForByteAndSaysSo) {
    // Each pass makes a fresh folder, recorder and updater, so neither files nor boxes carry over
    // from the other language.
    for (const char* language : {"PHP", "ASP"}) {
        SCOPED_TRACE(language);
        const QString name = QStringLiteral("checkUpdates.") + QString::fromLatin1(language).toLower();
        TExeFolder exe;
        TMessageBoxRecorder boxes;
        QObject host;
        TZLTWebUpdater updater(&host);
        updater.SetPVersionNumber(QStringLiteral("2.1.0"));
        updater.CreateScript(QString::fromLatin1(language));

        const QByteArray expected = Fixture(name);
        // Without this assertion, an empty expectation could pass against a script that was never
        // written.
        ASSERT_FALSE(expected.isEmpty());
        EXPECT_EQ(ReadFile(exe.Folder() + u'/' + name), expected);
        // Exactly one information box is expected, naming the file and the folder with a trailing
        // slash.
        EXPECT_TRUE(OneBox(boxes,
                           QStringLiteral("The script %1 has been correcly created in %2/").arg(name, exe.Folder()),
                           QStringLiteral("Application.Title"), ui::MB_ICONINFORMATION));
    }
}

TEST(Script, TheVersionGoesInUnchangedInTheAnsiCodePage) {
    TExeFolder exe;
    TMessageBoxRecorder boxes;
    QObject host;
    TZLTWebUpdater updater(&host);
    // The empty version must give empty quotes. The leading space and the accented letter must be
    // kept as given, encoded in the ANSI code page rather than UTF-8.
    for (const auto& [version, line] : {std::pair<QString, QByteArray>{QString(), "$newVersion = \"\";"},
                                        {QStringLiteral(" 3.0 versión"), "$newVersion = \" 3.0 versi\xf3n\";"}}) {
        SCOPED_TRACE(version.toStdString());
        updater.SetPVersionNumber(version);
        updater.CreateScript(QStringLiteral("PHP")); // a second call overwrites the first file
        const QByteArray script = ReadFile(exe.Folder() + QStringLiteral("/checkUpdates.php"));
        EXPECT_TRUE(script.endsWith("?>\r\n"));
        // Equal counts mean every LF is preceded by a CR.
        EXPECT_EQ(script.count("\r\n"), script.count('\n')) << "each line ended by CR LF";
        EXPECT_EQ(script.split('\n').value(1), line + '\r');
    }
}

TEST(Script, AnUnknownLanguageWritesAndShowsNothing) {
    // Matching is exact and case-sensitive, so lowercase, mixed case, empty and trailing-space
    // names are all rejected.
    for (const char* language : {"php", "Asp", "", "PHP "}) {
        SCOPED_TRACE(language);
        TExeFolder exe;
        TMessageBoxRecorder boxes;
        QObject host;
        TZLTWebUpdater updater(&host);
        updater.CreateScript(QString::fromLatin1(language));
        EXPECT_TRUE(boxes.Calls.empty());
        // No file of any name may appear in the folder.
        EXPECT_TRUE(QDir(exe.Folder()).entryList(QDir::Files).isEmpty());
    }
}

TEST(Script, AFolderItCannotWriteToShowsTheErrorBoxAlone) {
    TExeFolder exe;
    // A folder in the script's place: the file can't be created, not even by root.
    ASSERT_TRUE(QDir().mkpath(exe.Folder() + QStringLiteral("/checkUpdates.php")));
    TMessageBoxRecorder boxes;
    QObject host;
    TZLTWebUpdater updater(&host);
    // The failure is reported through the error box, not by an exception escaping CreateScript.
    EXPECT_NO_THROW(updater.CreateScript(QStringLiteral("PHP")));
    EXPECT_TRUE(OneBox(boxes,
                       QStringLiteral("Something has gone wrong creating Php script.\r\nNo file has been created."),
                       QStringLiteral("Application.Title"), ui::MB_ICONERROR));
    // The folder that blocked the write is left in place.
    EXPECT_TRUE(QFileInfo(exe.Folder() + QStringLiteral("/checkUpdates.php")).isDir());
}

} // namespace
} // namespace zlt::test
