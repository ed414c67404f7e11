// The updater against releases that zlt-publish made, served by nginx: a release is installed
// only when its signed facts are the ones this updater expects; and a static server alone, where
// the component checks against the release's manifest.

#include "tests/support/TestSupport.h"
#include "webupdater/WebUpdater.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>

namespace zlt::test {

namespace {

struct TRelease {
    QString Version = QStringLiteral("2.0");
    QString Channel = QStringLiteral("Produccion");
    QString App = QStringLiteral("acme");
};

class ReleaseEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ZLT_REQUIRE_PROGRAM(QStringLiteral("minisign"));
        // Names of this program's own: no other test's processes are stopped.
        AppExe = QStringLiteral("acme") + ProgramSuffix();
        UpdaterName = QStringLiteral("updater-release-%1").arg(QCoreApplication::applicationPid());
    }

    // zlt-publish makes ARelease of a folder holding version.txt into www/acme, and the release
    // is signed as zlt-publish signs it (minisign, the release in the trusted comment). Under
    // Wine zlt-publish can't wait for minisign, a Linux program: the test signs for it.
    void Publish(const QString& ARoot, const TRelease& ARelease, const QStringList& AMore = {},
                 QByteArray* AOutput = nullptr) const {
        const QString from = ARoot + QStringLiteral("/release");
        WriteFile(from + QStringLiteral("/version.txt"), ARelease.Version.toUtf8() + '\n');
        QDir().mkpath(ARoot + QStringLiteral("/www/acme"));
        QByteArray output;
        ASSERT_EQ(RunProgram(BinProgram(QStringLiteral("zlt-publish")),
                             QStringList{QStringLiteral("--from"), from, QStringLiteral("--version"), ARelease.Version,
                                         QStringLiteral("--app"), ARelease.App, QStringLiteral("--channel"),
                                         ARelease.Channel, QStringLiteral("--to"), ARoot + QStringLiteral("/www/acme"),
                                         QStringLiteral("--package"), QStringLiteral("acme.zip")} +
                                 AMore,
                             &output),
                  0)
            << output.toStdString();
        if (AOutput) *AOutput = output;
        const QString channel = ARoot + QStringLiteral("/www/acme/") + ARelease.Channel;
        const QString comment = QStringLiteral("version:%1 channel:%2 app:%3 manifest:yes")
                                    .arg(ARelease.Version, ARelease.Channel, ARelease.App);
        Key.SignWithComment(channel + QStringLiteral("/acme.zip"), comment);
        Key.SignWithComment(channel + QStringLiteral("/acme.zip.manifest"), comment);
    }

    // The application folder at version 1.0 with the updater, run with VER=1.0 against nginx
    // serving AWww; returns the run's log. AInstalled tells whether 2.0 came in.
    QString Run(const QString& ARoot, const QString& AWww, bool ASigned, bool& AInstalled) const {
        const QString app = ARoot + QStringLiteral("/app");
        WriteFile(app + QStringLiteral("/version.txt"), "1.0\n");
        int code = -1;
        const QString log = RunUpdater(app, AWww, ASigned, QStringLiteral("1.0"), code);
        // The run's record tells whether it installed the release; only then is there a start of
        // the new version to wait for (a run that failed after the stop starts the old one).
        AInstalled = log.contains(QStringLiteral(" INFO Installed ")) &&
                     WaitFor([&] { return ReadFile(app + QStringLiteral("/sample_app.log")).contains("args=Upd=1"); });
        EXPECT_EQ(ReadFile(app + QStringLiteral("/version.txt")), AInstalled ? "2.0\n" : "1.0\n");
        return log;
    }

    // The application at AVersion in AApp, running: a copy of the sample application, started.
    std::unique_ptr<QProcess> RunningApplication(const QString& AApp, const QByteArray& AVersion) const {
        WriteFile(AApp + QStringLiteral("/version.txt"), AVersion);
        EXPECT_TRUE(QFile::copy(BinProgram(QStringLiteral("zlt_sample_app")), AApp + u'/' + AppExe));
        auto running = std::make_unique<QProcess>();
        running->setWorkingDirectory(AApp);
        running->start(AApp + u'/' + AppExe, {});
        EXPECT_TRUE(running->waitForStarted());
        // Running once it has written its line: a process that has only just been created may not
        // be listed yet (under Wine), and the updater would find nothing to stop.
        EXPECT_TRUE(WaitFor([&] { return ReadFile(AApp + QStringLiteral("/sample_app.log")).contains("pid="); }));
        return running;
    }

    // The updater and the application installed into AApp (once), run with VER=AVersion against
    // nginx serving AWww; returns the run's log and its exit code.
    QString RunUpdater(const QString& AApp, const QString& AWww, bool ASigned, const QString& AVersion,
                       int& ACode) const {
        const QString& app = AApp;
        const QString updater = InstallUpdater(app, UpdaterName);
        if (!QFileInfo::exists(app + u'/' + AppExe)) {
            EXPECT_TRUE(QFile::copy(BinProgram(QStringLiteral("zlt_sample_app")), app + u'/' + AppExe));
        }
        TNginx server(AWww);
        WriteFile(app + u'/' + UpdaterName + QStringLiteral(".cfi"),
                  QStringLiteral(
                      "[UPDATE]\r\nAPPNAME=Acme\r\nAPPEXE=%1\r\nSERVER1=http://127.0.0.1:%2/\r\nPATHUPD=acme\r\n"
                      "FILEPHP=checkUpdates.php\r\nFILEZIP=acme.zip\r\n%3")
                      .arg(AppExe)
                      .arg(server.Port())
                      .arg(ASigned ? QStringLiteral("PUBKEY=%1\r\n").arg(Key.PublicKeyLine()) : QString())
                      .toUtf8());
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(app);
        process.start(updater, {QStringLiteral("VER=") + AVersion});
        EXPECT_TRUE(process.waitForFinished(60000)) << "the updater did not end";
        ACode = process.exitCode();
        return QString::fromUtf8(ReadFile(app + u'/' + UpdaterName + QStringLiteral(".log")));
    }

    TMinisignKey Key;
    QString AppExe;
    QString UpdaterName;
};

// Rewrites the manifest of AChannel with AChange and signs it again as a publisher would.
void ChangeManifest(const TMinisignKey& AKey, const QString& AChannel,
                    const std::function<void(QJsonObject&)>& AChange) {
    const QString file = AChannel + QStringLiteral("/acme.zip.manifest");
    QJsonObject manifest = QJsonDocument::fromJson(ReadFile(file)).object();
    AChange(manifest);
    WriteFile(file, QJsonDocument(manifest).toJson());
    AKey.SignWithComment(file, QStringLiteral("version:%1 channel:Produccion app:acme")
                                   .arg(manifest[QStringLiteral("version")].toString()));
}

} // namespace

TEST_F(ReleaseEndToEnd, OnlyTheReleaseThisUpdaterExpectsIsInstalled) {
    struct TCase {
        const char* Name;
        TRelease Release;
        std::function<void(const QString& ARoot, const QString& AChannel)> Spoil; // after publishing
        bool Signed;
        QString Logged; // in the run's log: the refusal's cause, or what a taken release notes
        bool Installed;
    };
    const auto noManifest = [](const QString& AChannel) {
        QFile::remove(AChannel + QStringLiteral("/acme.zip.manifest"));
        QFile::remove(AChannel + QStringLiteral("/acme.zip.manifest.minisig"));
    };
    // A host that answers a missing manifest with a page of its own.
    const auto hostPage = [&](const QString&, const QString& AChannel) {
        noManifest(AChannel);
        WriteFile(AChannel + QStringLiteral("/acme.zip.manifest"), "<html><body>Not here</body></html>\n");
    };
    const QList<TCase> cases = {
        {"a good release", {}, {}, true, QStringLiteral("Signature of http://127.0.0.1:"), true},
        {"an older signed release",
         {QStringLiteral("0.9")},
         {},
         true,
         QStringLiteral("refused: version 0.9 is older than the installed 1.0"),
         false},
        {"a release of the other channel",
         {QStringLiteral("2.0"), QStringLiteral("Pruebas")},
         [](const QString& ARoot, const QString&) {
             QDir(ARoot + QStringLiteral("/www/acme/Produccion")).removeRecursively();
             QDir().rename(ARoot + QStringLiteral("/www/acme/Pruebas"), ARoot + QStringLiteral("/www/acme/Produccion"));
         },
         true,
         QStringLiteral("package of channel Pruebas offered on Produccion"),
         false},
        {"another app's release",
         {QStringLiteral("2.0"), QStringLiteral("Produccion"), QStringLiteral("other")},
         {},
         true,
         QStringLiteral("package of app other offered for acme"),
         false},
        {"an expired manifest",
         {},
         [this](const QString&, const QString& AChannel) {
             ChangeManifest(Key, AChannel, [](QJsonObject& AManifest) {
                 AManifest[QStringLiteral("expires")] = QStringLiteral("2020-01-01T00:00:00Z");
             });
         },
         true,
         QStringLiteral("release expired on 2020-01-01T00:00:00Z"),
         false},
        {"a manifest whose package was swapped",
         {},
         [this](const QString&, const QString& AChannel) {
             // Another package, validly signed: only the manifest tells it is not this release's.
             WriteFile(AChannel + QStringLiteral("/acme.zip"), ReadFile(AChannel + QStringLiteral("/acme.zip")) + "x");
             Key.SignWithComment(AChannel + QStringLiteral("/acme.zip"),
                                 QStringLiteral("version:2.0 channel:Produccion app:acme"));
         },
         true,
         QStringLiteral("where the manifest says"),
         false},
        {"a signature whose file: names another file",
         {},
         [&, this](const QString&, const QString& AChannel) {
             noManifest(AChannel);
             Key.SignWithComment(AChannel + QStringLiteral("/acme.zip"),
                                 QStringLiteral("timestamp:1\tfile:other.zip\thashed"));
         },
         true,
         QStringLiteral("signature of file other.zip offered as acme.zip"),
         false},
        {"minisign's comment with an older version: after a tab",
         {},
         [&, this](const QString&, const QString& AChannel) {
             noManifest(AChannel);
             Key.SignWithComment(AChannel + QStringLiteral("/acme.zip"),
                                 QStringLiteral("timestamp:1\tfile:acme.zip\thashed\tversion:0.9"));
         },
         true,
         QStringLiteral("version 0.9 is older than the installed 1.0"),
         false},
        {"an unversioned signature",
         {},
         [&, this](const QString&, const QString& AChannel) {
             noManifest(AChannel);
             Key.SignWithComment(AChannel + QStringLiteral("/acme.zip"),
                                 QStringLiteral("timestamp:1\tfile:acme.zip\thashed"));
         },
         true,
         QStringLiteral("unversioned signature"),
         true},
        {"a signed release whose manifest is withheld",
         {},
         [&](const QString&, const QString& AChannel) { noManifest(AChannel); },
         true,
         QStringLiteral("refused: its signature says that a manifest comes with it, and the server gives none"),
         false},
        {"a signed release whose manifest is a host's page",
         {},
         hostPage,
         true,
         QStringLiteral("refused: its signature says that a manifest comes with it, and the server gives none"),
         false},
        {"an expiry in the package's signature",
         {},
         [this](const QString&, const QString& AChannel) {
             Key.SignWithComment(AChannel + QStringLiteral("/acme.zip"),
                                 QStringLiteral("version:2.0 channel:Produccion app:acme manifest:yes "
                                                "expires:2020-01-01T00:00:00Z"));
         },
         true,
         QStringLiteral("release expired on 2020-01-01T00:00:00Z"),
         false},
        {"unsigned, made by hand, on a host that answers a page for a missing manifest",
         {},
         hostPage,
         false,
         QStringLiteral(" WARNING The manifest of http://127.0.0.1:"),
         true},
        {"unsigned: a manifest of the other channel",
         {QStringLiteral("2.0"), QStringLiteral("Pruebas")},
         [](const QString& ARoot, const QString&) {
             QDir().rename(ARoot + QStringLiteral("/www/acme/Pruebas"), ARoot + QStringLiteral("/www/acme/Produccion"));
         },
         false,
         QStringLiteral("package of channel Pruebas offered on Produccion"),
         false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TTempDir root;
        // A file that the installed folder lacks makes most of the package: the whole package
        // travels, and its own checks are what these rows show.
        WriteRandomFile(root.File(QStringLiteral("release/payload.bin")), 64 * 1024);
        ASSERT_NO_FATAL_FAILURE(Publish(root.Path(), c.Release));
        if (c.Spoil) c.Spoil(root.Path(), root.Path() + QStringLiteral("/www/acme/") + c.Release.Channel);
        bool installed = false;
        const QString log = Run(root.Path(), root.Path() + QStringLiteral("/www"), c.Signed, installed);
        EXPECT_EQ(installed, c.Installed) << log.toStdString();
        EXPECT_TRUE(log.contains(c.Logged)) << log.toStdString();
        if (!c.Installed) {
            EXPECT_TRUE(log.contains(QStringLiteral(" ERROR Package http://127.0.0.1:"))) << log.toStdString();
        }
    }
}

// A server of static files alone (nginx, no script runs): the check address that zlt-publish
// prints for it is checked by the component against the signed manifest, and the updater
// installs the release. The check script there is served as its text, which says Outdated to
// every version: the fault of a scripted check on such a server.
TEST_F(ReleaseEndToEnd, AStaticServerAloneIsCheckedAndInstallsTheRelease) {
    const TTempDir root;
    const QString www = root.File(QStringLiteral("www"));
    QDir().mkpath(www);
    const TNginx server(www);
    QByteArray output;
    ASSERT_NO_FATAL_FAILURE(
        Publish(root.Path(), {}, {QStringLiteral("--url"), server.Url(QStringLiteral("/acme"))}, &output));
    const auto printed = [&output](const char* AWhat) {
        return QRegularExpression(QStringLiteral("^Check address %1: (\\S+)\\r?$").arg(QLatin1String(AWhat)),
                                  QRegularExpression::MultilineOption)
            .match(QString::fromUtf8(output))
            .captured(1);
    };
    const QString manifestUrl = printed("without a script \\(static servers, CDNs\\)");
    const QString scriptUrl = printed("\\(the script\\)");
    ASSERT_EQ(manifestUrl, server.Url(QStringLiteral("/acme/Produccion/acme.zip.manifest"))) << output.toStdString();
    ASSERT_EQ(scriptUrl, server.Url(QStringLiteral("/acme/Produccion/checkUpdates.php"))) << output.toStdString();

    const auto check = [this](const QString& AUrl, const QString& AInstalled) {
        QObject host;
        webupdater::TZLTWebUpdater updater(&host);
        updater.SetPCheckUrl(AUrl);
        updater.SetPVersionNumber(AInstalled);
        updater.SetPPublicKeys({Key.PublicKeyLine()});
        updater.SetPReleaseChannel(QStringLiteral("Produccion"));
        updater.SetPReleaseApp(QStringLiteral("acme"));
        return updater.CheckForUpdatesRest();
    };
    EXPECT_TRUE(check(scriptUrl, QStringLiteral("2.0"))) << "the script's text says Outdated to the same version";
    ASSERT_TRUE(QFile::remove(root.File(QStringLiteral("www/acme/Produccion/checkUpdates.php"))));
    EXPECT_TRUE(check(manifestUrl, QStringLiteral("1.0")));
    EXPECT_FALSE(check(manifestUrl, QStringLiteral("2.0")));

    bool installed = false;
    const QString log = Run(root.Path(), www, true, installed);
    EXPECT_TRUE(installed) << log.toStdString();
}

// An application folder that holds most of a signed release already: only the changed file
// travels, checked against the signed manifest, and the installation brings the release.
TEST_F(ReleaseEndToEnd, OnlyTheChangedFileOfASignedReleaseTravels) {
    const TTempDir root;
    for (int i = 0; i < 20; ++i) {
        const QString name = QStringLiteral("/data/f%1.bin").arg(i);
        WriteRandomFile(root.File(QStringLiteral("release") + name), 32 * 1024, static_cast<std::uint32_t>(i + 1));
        WriteRandomFile(root.File(QStringLiteral("app") + name), 32 * 1024, static_cast<std::uint32_t>(i + 1));
    }
    ASSERT_NO_FATAL_FAILURE(Publish(root.Path(), {}));
    bool installed = false;
    const QString log = Run(root.Path(), root.Path() + QStringLiteral("/www"), true, installed);
    EXPECT_TRUE(installed) << log.toStdString();
    // 21 files and the folder data/.
    EXPECT_TRUE(log.contains(QStringLiteral("Fetched 1 of 22 entries"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("21 unchanged"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("Downloaded http://"))) << "the whole package did not travel";
    EXPECT_EQ(ReadFile(root.File(QStringLiteral("app/data/f7.bin"))),
              ReadFile(root.File(QStringLiteral("release/data/f7.bin"))));
}

// The release offered is the version installed, and the folder holds its files as the manifest
// lists them: nothing is stopped or fetched, and the run ends with code 0. A folder where a file
// differs is updated all the same (a repair).
TEST_F(ReleaseEndToEnd, AReleaseAlreadyInstalledStopsNothing) {
    const struct {
        const char* Name;
        QByteArray Installed; // version.txt in the folder
        bool UpToDate;
    } cases[] = {{"as listed", "2.0\n", true}, {"a file differs", "2.0, damaged\n", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TTempDir root;
        WriteRandomFile(root.File(QStringLiteral("release/data/base.db")), 64 * 1024, 7);
        WriteRandomFile(root.File(QStringLiteral("app/data/base.db")), 64 * 1024, 7);
        ASSERT_NO_FATAL_FAILURE(Publish(root.Path(), {}));
        const QString app = root.File(QStringLiteral("app"));
        const std::unique_ptr<QProcess> running = RunningApplication(app, c.Installed);
        int code = -1;
        const QString log = RunUpdater(app, root.File(QStringLiteral("www")), true, QStringLiteral("2.0"), code);
        EXPECT_EQ(code, 0) << log.toStdString();
        EXPECT_EQ(log.contains(QLatin1String(" INFO Already up to date: version 2.0 is installed as its manifest "
                                             "lists it; ")),
                  c.UpToDate)
            << log.toStdString();
        if (c.UpToDate) {
            EXPECT_FALSE(running->waitForFinished(0)) << "the application was stopped";
        } else {
            EXPECT_TRUE(running->waitForFinished(10000)) << "the application was not stopped";
        }
        EXPECT_EQ(log.contains(QLatin1String(" INFO Stopped ")), !c.UpToDate) << log.toStdString();
        if (!c.UpToDate) {
            EXPECT_TRUE(WaitFor([&] { return ReadFile(app + QStringLiteral("/version.txt")) == "2.0\n"; }));
        }
        // The version started with Upd=1 ends by itself.
        running->kill();
        running->waitForFinished(10000);
    }
}

// A publish killed when the manifest and signatures of 2.0 are in place and no package is there
// stops nothing: the updater refuses before the stop, and the application runs on. The same
// folder, once the publish is finished, installs 2.0 (the control).
TEST_F(ReleaseEndToEnd, AHalfDonePublishStopsNothingAndItsFinishInstalls) {
    if (!ProgramSuffix().isEmpty()) GTEST_SKIP() << "zlt-publish.exe under Wine can't run minisign, a Linux program";
    const TTempDir root;
    ASSERT_NO_FATAL_FAILURE(Publish(root.Path(), {QStringLiteral("1.0")}));
    WriteFile(root.File(QStringLiteral("release/version.txt")), "2.0\n");
    const QStringList publish{QStringLiteral("--from"),    root.File(QStringLiteral("release")),
                              QStringLiteral("--version"), QStringLiteral("2.0"),
                              QStringLiteral("--app"),     QStringLiteral("acme"),
                              QStringLiteral("--channel"), QStringLiteral("Produccion"),
                              QStringLiteral("--to"),      root.File(QStringLiteral("www/acme")),
                              QStringLiteral("--key"),     Key.SecretKeyFile()};
    QProcess killed;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ZLT_PUBLISH_TEST_PAUSE_AT"), QStringLiteral("put acme.zip in place"));
    killed.setProcessEnvironment(environment);
    killed.start(BinProgram(QStringLiteral("zlt-publish")), publish);
    QByteArray said;
    while (!said.contains("paused before step") && killed.waitForReadyRead(60000))
        said += killed.readAllStandardOutput();
    ASSERT_TRUE(said.contains("paused before step")) << said.toStdString();
    killed.kill();
    killed.waitForFinished(60000);
    ASSERT_FALSE(QFileInfo::exists(root.File(QStringLiteral("www/acme/Produccion/acme.zip"))));
    for (const bool finished : {false, true}) {
        SCOPED_TRACE(finished ? "finished" : "killed midway");
        if (finished) {
            QByteArray output;
            ASSERT_EQ(RunProgram(BinProgram(QStringLiteral("zlt-publish")),
                                 publish + QStringList{QStringLiteral("--force")}, &output),
                      0)
                << output.toStdString();
        }
        const QString app = root.File(finished ? QStringLiteral("app-finished") : QStringLiteral("app-killed"));
        const std::unique_ptr<QProcess> running = RunningApplication(app, "1.0\n");
        int code = -1;
        const QString log = RunUpdater(app, root.File(QStringLiteral("www")), true, QStringLiteral("1.0"), code);
        EXPECT_EQ(log.contains(QLatin1String(" INFO Stopped ")), finished) << log.toStdString();
        if (finished) {
            EXPECT_TRUE(WaitFor([&] { return ReadFile(app + QStringLiteral("/version.txt")) == "2.0\n"; }));
        } else {
            EXPECT_TRUE(log.contains(QLatin1String("acme.zip is not available"))) << log.toStdString();
            EXPECT_FALSE(running->waitForFinished(0)) << "the application was stopped";
            EXPECT_EQ(ReadFile(app + QStringLiteral("/version.txt")), "1.0\n");
        }
        running->kill();
        running->waitForFinished(10000);
    }
}

} // namespace zlt::test
