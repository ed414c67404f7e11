// The three downloads against real servers: nginx over HTTP and HTTPS, a forward proxy with
// basic authentication, and the fault server for drops, stalls, wrong lengths, error pages and
// redirects. After every failure nothing may be left behind.

#include "common/Errors.h"
#include "http/HttpClient.h"
#include "platform/Exception.h"
#include "tests/support/TestSupport.h"
#include "ui/Application.h"
#include "ui/WindowMessages.h"
#include "webupdater/ProgressDialog.h"
#include "webupdater/WebUpdater.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QRegularExpression>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace zlt::test {

using namespace zlt::webupdater;
using namespace zlt::http;
using namespace zlt::ui;

namespace {

enum class TTransport { Component, Rest, Platform };

const char* TransportName(TTransport ATransport) {
    switch (ATransport) {
    case TTransport::Component: return "DownloadUpdates";
    case TTransport::Rest: return "DownloadUpdatesRest";
    case TTransport::Platform: return "DownloadUpdatesNetHTTPClient";
    }
    return "?";
}

constexpr TTransport AllTransports[] = {TTransport::Component, TTransport::Rest, TTransport::Platform};

void Download(TZLTWebUpdater& AUpdater, TTransport ATransport) {
    switch (ATransport) {
    case TTransport::Component: AUpdater.DownloadUpdates(); break;
    case TTransport::Rest: AUpdater.DownloadUpdatesRest(); break;
    case TTransport::Platform: AUpdater.DownloadUpdatesNetHTTPClient(); break;
    }
}

// The host's main window, recording the registered messages it receives.
class TRecordingWindow : public QWidget {
public:
    TRecordingWindow() { Application().SetMainForm(this); }
    ~TRecordingWindow() override { Application().SetMainForm(nullptr); }
    std::vector<std::pair<quint32, QString>> Messages;

protected:
    bool event(QEvent* AEvent) override {
        if (AEvent->type() == ui::TWindowMessageEvent::EventType()) {
            const auto* message = static_cast<ui::TWindowMessageEvent*>(AEvent);
            Messages.emplace_back(message->Msg(), message->Text());
            return true;
        }
        return QWidget::event(AEvent);
    }
};

// One download run: a component in a temporary executable folder, the events it raises and
// whether the application was asked to quit.
class TDownloadRun {
public:
    TDownloadRun() {
        Application().ResetTerminated();
        Updater.OnDownLoadStart = [this](TZLTWebUpdater*, std::int32_t) { ++Starts; };
        Updater.OnProgressEvent = [this](TZLTWebUpdater*, std::int32_t APosition) {
            ++Steps;
            Positions.push_back(APosition);
        };
        Updater.OnLog = [this](TZLTWebUpdater* ASender, TLogLevel ALevel, const QString& AText) {
            EXPECT_EQ(ASender, &Updater);
            (ALevel == TLogLevel::llError ? Errors : ALevel == TLogLevel::llWarning ? Warnings : Infos) << AText;
        };
    }
    ~TDownloadRun() {
        Application().ResetTerminated();
        FreeUpdaterDialog();
    }
    void HandleDownloads() {
        Updater.OnUpdateDownloaded = [this](TZLTWebUpdater* ASender, QString AFileName) {
            EXPECT_EQ(ASender, &Updater);
            Handed << AFileName;
            HandedBytes = ReadFile(AFileName);
        };
    }
    // The files in Updates/ but the record of the packages made there.
    QStringList PackageFiles() const {
        QStringList files = QDir(Exe.Folder() + QStringLiteral("/Updates")).entryList(QDir::Files | QDir::Hidden);
        files.removeAll(QStringLiteral("packages.list"));
        return files;
    }
    // Whether the download failed whole: nothing handed on, no package file left, and one error,
    // which names ACause.
    ::testing::AssertionResult FailedWith(const QString& ACause) const {
        if (!Handed.isEmpty()) return ::testing::AssertionFailure() << "handed on: " << Handed.join(u' ').toStdString();
        if (!PackageFiles().isEmpty())
            return ::testing::AssertionFailure() << "left behind: " << PackageFiles().join(u' ').toStdString();
        if (Errors.size() != 1 || !Errors[0].contains(ACause))
            return ::testing::AssertionFailure() << "errors: " << Errors.join(u'|').toStdString();
        return ::testing::AssertionSuccess();
    }

    TExeFolder Exe;
    QObject Host;
    TZLTWebUpdater Updater{&Host};
    QStringList Handed;
    QByteArray HandedBytes;
    QStringList Errors; // what the component logged, by level
    QStringList Warnings;
    QStringList Infos;
    int Starts = 0;
    int Steps = 0;
    std::vector<std::int32_t> Positions;
};

class DownloadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Site = new TTempDir;
        WriteRandomFile(Site->File(QStringLiteral("pkg/acme.zip")), 3 * 1024 * 1024 + 17, 7);
        Package = new QByteArray(ReadFile(Site->File(QStringLiteral("pkg/acme.zip"))));
        Ca = new TTestCa;
        Http = new TNginx(Site->Path());
        TNginxOptions tls;
        tls.Ca = Ca;
        Https = new TNginx(Site->Path(), tls);
        Faults = new TFaultServer;
    }
    static void TearDownTestSuite() {
        delete Faults;
        delete Https;
        delete Http;
        delete Ca;
        delete Package;
        delete Site;
    }
    void SetUp() override { TZLTHttpDefaults::Instance().CaFile = Ca->CaFile; }

    const TScopedHttpDefaults FDefaults;

    static inline TTempDir* Site = nullptr;
    static inline QByteArray* Package = nullptr;
    static inline TTestCa* Ca = nullptr;
    static inline TNginx* Http = nullptr;
    static inline TNginx* Https = nullptr;
    static inline TFaultServer* Faults = nullptr;
};

TEST_F(DownloadTest, EachTransportStoresThePackageAndHandsItOn) {
    const QRegularExpression name(QStringLiteral("^.*/Updates/update(\\d{8}_\\d{6})\\.zip$"));
    for (const TNginx* server : {Http, Https}) {
        for (const TTransport transport : AllTransports) {
            SCOPED_TRACE(std::string(TransportName(transport)) + (server == Https ? " over HTTPS" : " over HTTP"));
            TDownloadRun run;
            run.HandleDownloads();
            run.Updater.SetPDownloadUrl(server->Url(QStringLiteral("/pkg/acme.zip")));
            const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
            Download(run.Updater, transport);
            const QDateTime after = QDateTime::currentDateTime().addSecs(1);

            ASSERT_EQ(run.Handed.size(), 1);
            const QRegularExpressionMatch match = name.match(run.Handed[0]);
            ASSERT_TRUE(match.hasMatch()) << run.Handed[0].toStdString();
            EXPECT_TRUE(run.Handed[0].startsWith(run.Exe.Folder() + QStringLiteral("/Updates/")));
            const QDateTime stamp = QDateTime::fromString(match.captured(1), QStringLiteral("yyyyMMdd_HHmmss"));
            EXPECT_TRUE(stamp >= before && stamp <= after) << match.captured(1).toStdString();
            EXPECT_TRUE(run.HandedBytes == *Package) << "the bytes differ";
            EXPECT_TRUE(Application().Terminated()) << "the quit request follows the dispatch";
            EXPECT_FALSE(run.Updater.Busy());
            EXPECT_FALSE(run.Updater.Active());
            EXPECT_EQ(run.Starts > 0, transport != TTransport::Platform) << "only the component's client reports";
        }
    }
}

TEST_F(DownloadTest, EachTransportThroughAForwardProxyWithBasicAuthentication) {
    TTinyProxy proxy(QStringLiteral("zlt"), QStringLiteral("secret"));
    const TkvProxyParams params{true, QStringLiteral("127.0.0.1"), proxy.Port(), QStringLiteral("zlt"),
                                QStringLiteral("secret")};
    int seen = 0;
    for (const TTransport transport : AllTransports) {
        SCOPED_TRACE(TransportName(transport));
        TDownloadRun run;
        run.HandleDownloads();
        run.Updater.SetPDownloadUrl(Http->Url(QStringLiteral("/pkg/acme.zip")));
        // The platform client takes the system's proxy, as the environment names it.
        run.Updater.SetPProxyParams(params);
        const TScopedEnvironmentVariable systemProxy(
            "http_proxy", QStringLiteral("http://zlt:secret@127.0.0.1:%1").arg(proxy.Port()).toUtf8());
        Download(run.Updater, transport);
        ASSERT_EQ(run.Handed.size(), 1);
        EXPECT_TRUE(run.HandedBytes == *Package);
        // Two requests: the release's manifest beside the package (there is none), then the package.
        EXPECT_EQ(proxy.RequestsSeen(), seen += 2) << "the request did not go through the proxy";
    }
}

TEST_F(DownloadTest, WithoutAHandlerAnExecutableGoesToTheMainWindowAndAZipToTheShell) {
    const TScopedValue<quint32> message(UpdateApplyMessage,
                                        ui::RegisterWindowMessage(QStringLiteral("MESAGE_UPDATE_APPLY")));
    for (const TTransport transport : AllTransports) {
        for (const TFileTypeExt type : {TFileTypeExt::tfeExe, TFileTypeExt::tfeZip}) {
            SCOPED_TRACE(std::string(TransportName(transport)) + (type == TFileTypeExt::tfeExe ? " exe" : " zip"));
            TRecordingWindow window;
            TShellRecorder shell;
            TDownloadRun run;
            run.Updater.SetPFileType(type);
            run.Updater.SetPDownloadUrl(Http->Url(QStringLiteral("/pkg/acme.zip")));
            Download(run.Updater, transport);
            const QStringList files = run.PackageFiles();
            ASSERT_EQ(files.size(), 1);
            const QString path = run.Exe.Folder() + QStringLiteral("/Updates/") + files[0];
            EXPECT_TRUE(ReadFile(run.Exe.Folder() + QStringLiteral("/Updates/packages.list"))
                            .split('\n')
                            .contains(files[0].toUtf8()))
                << "the package is recorded for the clean-up";
            if (type == TFileTypeExt::tfeExe) {
                EXPECT_TRUE(path.endsWith(QStringLiteral(".exe")));
                ASSERT_EQ(window.Messages.size(), 1u);
                EXPECT_EQ(window.Messages[0].first, UpdateApplyMessage);
                EXPECT_EQ(window.Messages[0].second, path);
                EXPECT_TRUE(shell.Calls.empty());
            } else {
                EXPECT_TRUE(window.Messages.empty());
                ASSERT_EQ(shell.Calls.size(), 1u);
                EXPECT_EQ(shell.Calls[0].FileName, path);
                EXPECT_TRUE(shell.Calls[0].Parameters.isEmpty());
            }
            EXPECT_TRUE(Application().Terminated());
        }
    }
}

TEST_F(DownloadTest, FailedTransfersLeaveNothingBehind) {
    struct TCase {
        const char* Name;
        const char* Path;
        const char* Cause = ""; // part of the recorded failure
    };
    const TCase cases[] = {
        {"connection dropped mid-body", "/drop/2000000"},
        {"Content-Length longer than the body", "/short/2000000"},
        {"stall without bytes", "/stall", "no data received for 150 ms"},
        {"404 with a body", "/status/404"},
        {"500 with a body", "/status/500"},
        {"redirect loop", "/loop"},
        {"nothing listening", nullptr},
        {"a byte every half second", "/drip/100000", "too slow"},
        {"no length and no end", "/endless"},
        {"a declared length beyond the cap", "/declare/600000000"},
        {"a declared length beyond the free space", "/declare/1000000000000000000"},
    };
    // The fixture's guard gives the defaults back. Resumptions are no part of this test (the
    // resumption tests have them): each failure is met once. The limits are as short as the
    // cases allow: the stall guard must not end the drip (a byte every 500 ms), which only the
    // average speed over a second ends, and that must not end the stall before the stall guard.
    TZLTHttpDefaults& defaults = TZLTHttpDefaults::Instance();
    defaults.MaxResumptions = 0;
    defaults.LowSpeedBytesPerSecond = 100;
    for (const TCase& c : cases) {
        const bool stall = QByteArrayView(c.Path).startsWith("/stall");
        const bool drip = QByteArrayView(c.Path).startsWith("/drip");
        defaults.StallTimeoutMs = stall ? 150 : 1500;
        defaults.LowSpeedSeconds = drip ? 1 : 2;
        // The free space is judged only when the cap lets the length pass. The cap is above
        // every body that breaks off, and low enough that the endless one reaches it soon.
        defaults.MaxBodyBytes = QByteArrayView(c.Name).contains("free space") ? 0 : std::int64_t{8} << 20;
        for (const TTransport transport : AllTransports) {
            SCOPED_TRACE(std::string(c.Name) + ", " + TransportName(transport));
            TDownloadRun run;
            run.HandleDownloads();
            run.Updater.SetPDownloadUrl(c.Path != nullptr
                                            ? Faults->Url(QString::fromLatin1(c.Path))
                                            : QStringLiteral("http://127.0.0.1:%1/x.zip").arg(FreePort()));
            TShellRecorder shell;
            Download(run.Updater, transport);
            EXPECT_TRUE(run.Handed.isEmpty());
            EXPECT_TRUE(shell.Calls.empty());
            EXPECT_TRUE(run.PackageFiles().isEmpty()) << run.PackageFiles().join(u' ').toStdString();
            EXPECT_FALSE(QDir(run.Exe.Folder() + QStringLiteral("/Updates")).exists()) << "the folder it made goes too";
            EXPECT_FALSE(Application().Terminated());
            EXPECT_FALSE(run.Updater.Busy());
            // The host's record gets the address and the cause, once.
            ASSERT_EQ(run.Errors.size(), 1) << run.Errors.join(u'|').toStdString();
            EXPECT_TRUE(run.Errors[0].startsWith(
                QStringLiteral("Download of %1 failed after ").arg(run.Updater.PDownloadUrl())))
                << run.Errors[0].toStdString();
            EXPECT_TRUE(run.Errors[0].contains(QString::fromLatin1(c.Cause))) << run.Errors[0].toStdString();
            EXPECT_TRUE(run.Warnings.isEmpty()) << run.Warnings.join(u'|').toStdString();
        }
    }
}

// Links planted in Updates/ are never followed: a link under the name the package would get
// (for this second and the next few) and Updates/ itself as a link leading out. The package is
// then stored under a name of its own, or refused, and nothing outside changes.
TEST_F(DownloadTest, PlantedLinksAreNeverFollowed) {
    for (const bool folderIsLink : {false, true}) {
        for (const TTransport transport : AllTransports) {
            SCOPED_TRACE(std::string(folderIsLink ? "Updates/ is a link" : "links under the package names") + ", " +
                         TransportName(transport));
            TTempDir outside;
            const QString victim = outside.File(QStringLiteral("victim.txt"));
            WriteFile(victim, "not the updater's");
            TDownloadRun run;
            run.HandleDownloads();
            run.Updater.SetPDownloadUrl(Http->Url(QStringLiteral("/pkg/acme.zip")));
            const QString updates = run.Exe.Folder() + QStringLiteral("/Updates");
            if (folderIsLink) {
                ASSERT_TRUE(QFile::link(outside.Path(), updates));
            } else {
                ASSERT_TRUE(QDir().mkpath(updates));
                const QDateTime now = QDateTime::currentDateTime();
                for (int second = 0; second < 5; ++second) {
                    const QString name = QStringLiteral("/update%1.zip")
                                             .arg(now.addSecs(second).toString(QStringLiteral("yyyyMMdd_HHmmss")));
                    ASSERT_TRUE(QFile::link(victim, updates + name));
                }
            }

            // DownloadUpdates lets a file it can't create reach the caller; the others absorb it.
            if (folderIsLink && transport == TTransport::Component)
                EXPECT_THROW(Download(run.Updater, transport), Exception);
            else
                Download(run.Updater, transport);
            EXPECT_EQ(ReadFile(victim), "not the updater's");
            EXPECT_EQ(QDir(outside.Path()).entryList(QDir::Files | QDir::NoDotAndDotDot).size(), 1);
            if (folderIsLink) {
                EXPECT_TRUE(run.Handed.isEmpty());
                EXPECT_FALSE(Application().Terminated());
            } else {
                ASSERT_EQ(run.Handed.size(), 1);
                EXPECT_FALSE(QFileInfo(run.Handed[0]).isSymLink());
                EXPECT_EQ(run.HandedBytes, *Package);
                EXPECT_EQ(run.PackageFiles().size(), 6) << "the five links stay as they were";
            }
        }
    }
}

// Two downloads of the same second each get a file of their own, and a download started again
// from a handler while the first is still writing never deletes the first one's file.
TEST_F(DownloadTest, EveryCallKeepsToTheFileItMade) {
    TDownloadRun run;
    QStringList handed;
    run.Updater.OnUpdateDownloaded = [&](TZLTWebUpdater*, QString AFileName) { handed << AFileName; };
    run.Updater.SetPDownloadUrl(Http->Url(QStringLiteral("/pkg/acme.zip")));
    run.Updater.DownloadUpdatesRest();
    run.Updater.DownloadUpdatesRest();
    ASSERT_EQ(handed.size(), 2);
    EXPECT_NE(handed[0], handed[1]);
    for (const QString& file : handed) EXPECT_EQ(ReadFile(file), *Package) << file.toStdString();

    // Nested: the first progress event starts a second download, which fails.
    handed.clear();
    bool nested = false;
    run.Updater.OnProgressEvent = [&](TZLTWebUpdater* ASender, std::int32_t) {
        if (std::exchange(nested, true)) return;
        const QString url = ASender->PDownloadUrl();
        ASender->SetPDownloadUrl(Faults->Url(QStringLiteral("/status/404")));
        ASender->DownloadUpdatesNetHTTPClient();
        ASender->SetPDownloadUrl(url);
    };
    run.Updater.DownloadUpdatesRest();
    EXPECT_TRUE(nested);
    ASSERT_EQ(handed.size(), 1) << "the first download was spoiled by the nested one";
    EXPECT_EQ(ReadFile(handed[0]), *Package);
}

TEST_F(DownloadTest, ARedirectChainIsFollowedByEveryTransport) {
    for (const TTransport transport : AllTransports) {
        SCOPED_TRACE(TransportName(transport));
        TDownloadRun run;
        run.HandleDownloads();
        run.Updater.SetPDownloadUrl(Faults->Url(QStringLiteral("/redirect/3")));
        Download(run.Updater, transport);
        ASSERT_EQ(run.Handed.size(), 1);
        EXPECT_EQ(run.HandedBytes.size(), 100);
    }
}

// A full disk is a small memory file system mounted over Updates/.
TEST_F(DownloadTest, AFullDiskTakesTheFailurePath) {
    TDownloadRun run;
    const QString updates = run.Exe.Folder() + QStringLiteral("/Updates");
    ASSERT_TRUE(QDir().mkpath(updates));
    ZLT_SKIP_UNLESS(sys::MountSmallFileSystem(updates, 1 << 20),
                    "cannot mount a small file system here (needs root and CAP_SYS_ADMIN)");
    run.HandleDownloads();
    run.Updater.SetPDownloadUrl(Http->Url(QStringLiteral("/pkg/acme.zip")));
    for (const TTransport transport : AllTransports) {
        SCOPED_TRACE(TransportName(transport));
        Download(run.Updater, transport);
        EXPECT_TRUE(run.Handed.isEmpty());
        EXPECT_TRUE(run.PackageFiles().isEmpty());
        EXPECT_FALSE(Application().Terminated());
        EXPECT_FALSE(run.Updater.Busy());
    }
    sys::Unmount(updates);
}

TEST_F(DownloadTest, AHandlerThatRaises) {
    {
        SCOPED_TRACE("DownloadUpdates lets it through and stays busy");
        TDownloadRun run;
        run.Updater.SetPDownloadUrl(Http->Url(QStringLiteral("/pkg/acme.zip")));
        run.Updater.OnUpdateDownloaded = [](TZLTWebUpdater*, QString) { throw std::runtime_error("install failed"); };
        EXPECT_THROW(run.Updater.DownloadUpdates(), std::runtime_error);
        EXPECT_EQ(run.PackageFiles().size(), 1) << "the file stays";
        EXPECT_TRUE(run.Updater.Busy());
        EXPECT_FALSE(Application().Terminated());
        const QString before = Http->AccessLog();
        run.Updater.DownloadUpdates();
        run.Updater.DownloadUpdatesRest();
        run.Updater.DownloadUpdatesNetHTTPClient();
        EXPECT_EQ(Http->AccessLog(), before) << "a busy component must not start another transfer";
        EXPECT_EQ(run.PackageFiles().size(), 1);
    }
    for (const TTransport transport : {TTransport::Rest, TTransport::Platform}) {
        SCOPED_TRACE(std::string(TransportName(transport)) + " absorbs it and loses the file");
        TDownloadRun run;
        run.Updater.SetPDownloadUrl(Http->Url(QStringLiteral("/pkg/acme.zip")));
        run.Updater.OnUpdateDownloaded = [](TZLTWebUpdater*, QString) {
            throw Exception(QStringLiteral("install failed"));
        };
        EXPECT_NO_THROW(Download(run.Updater, transport));
        EXPECT_TRUE(run.PackageFiles().isEmpty());
        EXPECT_FALSE(Application().Terminated());
        EXPECT_FALSE(run.Updater.Busy());
    }
}

TEST_F(DownloadTest, GuardsAndTheRoutinesWithoutProgress) {
    {
        // The system's guess about the connection stops nothing: the server is asked, and the
        // guess only explains a server that can't be reached.
        SCOPED_TRACE("the system says offline");
        TDownloadRun run;
        run.HandleDownloads();
        const TScopedConnectedState offline(false);
        run.Updater.SetPDownloadUrl(Http->Url(QStringLiteral("/pkg/acme.zip")));
        for (const TTransport transport : AllTransports) Download(run.Updater, transport);
        EXPECT_EQ(run.Handed.size(), 3) << "each transport asked the server, which answered";
        run.Updater.SetPDownloadUrl(QStringLiteral("http://127.0.0.1:%1/pkg/acme.zip").arg(FreePort()));
        EXPECT_FALSE(run.Updater.PrepareDownload());
        EXPECT_TRUE(
            run.Updater.LastFailure().Cause.endsWith(QLatin1String(" (the system reports no network connection)")))
            << run.Updater.LastFailure().Cause.toStdString();
    }
    {
        SCOPED_TRACE("after CheckForUpdatesRest released the client");
        TDownloadRun run;
        run.HandleDownloads();
        run.Updater.SetPCheckUrl(Faults->Url(QStringLiteral("/ok/8")));
        run.Updater.SetPDownloadUrl(Http->Url(QStringLiteral("/pkg/acme.zip")));
        TTinyProxy proxy(QStringLiteral("zlt"), QStringLiteral("secret"));
        run.Updater.SetPProxyParams(
            {true, QStringLiteral("127.0.0.1"), proxy.Port(), QStringLiteral("zlt"), QStringLiteral("secret")});
        run.Updater.CheckForUpdatesRest();
        const int afterCheck = run.Starts;
        ASSERT_EQ(run.Updater.HttpClient(), nullptr);
        run.Updater.DownloadUpdatesRest();
        ASSERT_EQ(run.Handed.size(), 1);
        EXPECT_EQ(run.Starts, afterCheck);
        EXPECT_EQ(proxy.RequestsSeen(), 1) << "only the check went through the proxy";
        // DownloadUpdates works on a plain client of its own too.
        run.Updater.DownloadUpdates();
        EXPECT_EQ(run.Handed.size(), 2);
    }
    {
        SCOPED_TRACE("the platform client reports no progress at any time");
        TDownloadRun run;
        run.HandleDownloads();
        run.Updater.SetPDownloadUrl(Http->Url(QStringLiteral("/pkg/acme.zip")));
        run.Updater.DownloadUpdatesNetHTTPClient();
        ASSERT_EQ(run.Handed.size(), 1);
        EXPECT_EQ(run.Starts, 0);
        EXPECT_EQ(run.Steps, 0);
    }
}

TEST_F(DownloadTest, TheDefaultDialogOfEachDownload) {
    {
        SCOPED_TRACE("DownloadUpdates frees its dialog on success and failure");
        for (const char* path : {"/pkg/acme.zip", "/missing.zip"}) {
            TDownloadRun run;
            run.HandleDownloads();
            run.Updater.SetPUseDefaultForm(true);
            run.Updater.SetPDownloadUrl(Http->Url(QString::fromLatin1(path)));
            bool shown = false;
            run.Updater.OnProgressEvent = [&](TZLTWebUpdater*, std::int32_t) {
                shown = !frmUpdater.isNull() && frmUpdater->isVisible() &&
                        Control<QProgressBar>(frmUpdater.data(), "prb1")->isVisible();
            };
            run.Updater.DownloadUpdates();
            EXPECT_EQ(shown, run.Handed.size() == 1);
            EXPECT_TRUE(frmUpdater.isNull());
        }
    }
    {
        SCOPED_TRACE("without an open dialog the Rest and platform downloads write nothing");
        for (const TTransport transport : {TTransport::Rest, TTransport::Platform}) {
            TDownloadRun run;
            run.HandleDownloads();
            run.Updater.SetPUseDefaultForm(true);
            run.Updater.SetPDownloadUrl(Http->Url(QStringLiteral("/pkg/acme.zip")));
            Download(run.Updater, transport);
            EXPECT_TRUE(run.Handed.isEmpty());
            EXPECT_FALSE(QDir(run.Exe.Folder() + QStringLiteral("/Updates")).exists());
        }
    }
}

// The visibility of the dialog's controls through a check and a download on one dialog.
TEST_F(DownloadTest, VisibilityThroughACheckAndADownloadOnOneDialog) {
    struct TRow {
        bool Image, Title, Progress, Bar, Checking;
        bool operator==(const TRow&) const = default;
    };
    const auto rowOf = [](const TfrmUpdater& ADialog) {
        return TRow{Control<QLabel>(&ADialog, "img1")->isVisibleTo(&ADialog),
                    Control<QLabel>(&ADialog, "lblTitle")->isVisibleTo(&ADialog),
                    Control<QLabel>(&ADialog, "lblProgress")->isVisibleTo(&ADialog),
                    Control<QProgressBar>(&ADialog, "prb1")->isVisibleTo(&ADialog),
                    Control<QLabel>(&ADialog, "lblChecking")->isVisibleTo(&ADialog)};
    };
    TDownloadRun run;
    run.Updater.SetPUseDefaultForm(true);
    run.Updater.SetPCheckUrl(Faults->Url(QStringLiteral("/ok/8")));
    run.Updater.SetPDownloadUrl(Http->Url(QStringLiteral("/pkg/acme.zip")));
    std::vector<TRow> rows;
    run.Updater.OnDownLoadStart = [&](TZLTWebUpdater*, std::int32_t) { rows.push_back(rowOf(*frmUpdater)); };
    run.Updater.OnUpdateDownloaded = [&](TZLTWebUpdater*, QString) { rows.push_back(rowOf(*frmUpdater)); };

    const TfrmUpdater fresh;
    rows.push_back(rowOf(fresh));
    run.Updater.CheckForUpdatesRest();
    ASSERT_FALSE(frmUpdater.isNull());
    rows.push_back(rowOf(*frmUpdater));
    run.Updater.DownloadUpdatesRest();
    rows.push_back(rowOf(*frmUpdater));

    const std::vector<TRow> expected = {
        {true, false, false, false, false},  // created
        {false, false, false, false, true},  // prepared for the check (no picture)
        {false, false, false, false, false}, // check answered
        {false, true, true, true, false},    // prepared for the download
        {false, false, false, false, false}, // package dispatched
    };
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_TRUE(rows[i] == expected[i]) << "moment " << i;
}

TEST_F(DownloadTest, TheRestDownloadLeavesTheDialogShowingItsProgressAfterAFailure) {
    TDownloadRun run;
    run.Updater.SetPUseDefaultForm(true);
    run.Updater.SetPDownloadUrl(Http->Url(QStringLiteral("/missing.zip")));
    CreateUpdaterDialog();
    run.Updater.DownloadUpdatesRest();
    ASSERT_FALSE(frmUpdater.isNull());
    EXPECT_TRUE(Control<QProgressBar>(frmUpdater.data(), "prb1")->isVisibleTo(frmUpdater.data()));
    EXPECT_TRUE(Control<QLabel>(frmUpdater.data(), "lblTitle")->isVisibleTo(frmUpdater.data()));
}

} // namespace
} // namespace zlt::test

namespace zlt::test {

// Signed packages, with keys and signatures made by the real minisign and served by nginx. Every
// doubt takes the path of a failed transfer: nothing handed on, no file left, the cause recorded.
TEST_F(DownloadTest, SignedPackagesAreHandedOnOnlyWhenATrustedKeySignedThem) {
    ZLT_REQUIRE_PROGRAM(QStringLiteral("minisign"));
    const TMinisignKey key;
    const TMinisignKey other;
    TTempDir site;
    const auto publish = [&site](const QString& AName, const QByteArray& ABytes) {
        WriteFile(site.File(AName), ABytes);
        return site.File(AName);
    };
    key.Sign(publish(QStringLiteral("good.zip"), *Package));
    // Signed as it was, then changed on the server.
    key.Sign(publish(QStringLiteral("tampered.zip"), *Package));
    QByteArray tampered = *Package;
    tampered[1000] = static_cast<char>(tampered[1000] ^ 0x20);
    publish(QStringLiteral("tampered.zip"), tampered);
    publish(QStringLiteral("unsigned.zip"), *Package);
    publish(QStringLiteral("html.zip"), *Package);
    WriteFile(site.File(QStringLiteral("html.zip.minisig")), "<!DOCTYPE html><html><body>Welcome!</body></html>\n");
    other.Sign(publish(QStringLiteral("foreign.zip"), *Package));
    key.Sign(publish(QStringLiteral("legacy.zip"), *Package), true);
    TNginx server(site.Path());

    struct TCase {
        const char* File;
        QStringList Keys;
        const char* Refusal; // nullptr: handed on
        bool Downloaded;     // whether the package itself was fetched
    };
    const std::vector<TCase> cases = {
        {"good.zip", {key.PublicKeyLine()}, nullptr, true},
        {"good.zip", {other.PublicKeyLine(), key.PublicKeyLine()}, nullptr, true},
        {"good.zip?channel=beta",
         {key.PublicKeyLine()},
         nullptr,
         true}, // the signature is good.zip.minisig?channel=beta
        {"tampered.zip", {key.PublicKeyLine()}, "does not match its signature", true},
        {"unsigned.zip", {key.PublicKeyLine()}, "404 Not Found", false},
        {"html.zip", {key.PublicKeyLine()}, "malformed", false},
        {"foreign.zip", {key.PublicKeyLine()}, "not a trusted key", false},
        {"legacy.zip", {key.PublicKeyLine()}, "legacy signature", false},
        {"good.zip", {QStringLiteral("RWQ-not-a-key")}, "RWQ-not-a-key", false},
    };
    for (const TCase& c : cases) {
        for (const TTransport transport : AllTransports) {
            SCOPED_TRACE(std::string(c.File) + " with " + std::to_string(c.Keys.size()) + " keys, " +
                         TransportName(transport));
            TDownloadRun run;
            run.HandleDownloads();
            run.Updater.SetPPublicKeys(c.Keys);
            const QString url = server.Url(QStringLiteral("/") + QString::fromLatin1(c.File));
            run.Updater.SetPDownloadUrl(url);
            const qsizetype requestsBefore = server.AccessLog().count(
                QStringLiteral("GET /%1 ").arg(QString::fromLatin1(c.File)));
            Download(run.Updater, transport);
            WaitFor([&] { return server.AccessLog().contains(QStringLiteral(".minisig")); });
            if (c.Refusal == nullptr) {
                ASSERT_EQ(run.Handed.size(), 1) << run.Errors.join(u'|').toStdString();
                EXPECT_TRUE(run.HandedBytes == *Package);
                EXPECT_TRUE(run.Infos.filter(QStringLiteral("Signature of %1 verified").arg(url)).size() == 1)
                    << run.Infos.join(u'|').toStdString();
                // The signature's own transfer is no part of the progress.
                EXPECT_EQ(run.Starts, transport == TTransport::Platform ? 0 : 1);
            } else {
                EXPECT_TRUE(run.Handed.isEmpty());
                EXPECT_TRUE(run.PackageFiles().isEmpty()) << run.PackageFiles().join(u' ').toStdString();
                EXPECT_FALSE(QDir(run.Exe.Folder() + QStringLiteral("/Updates")).exists());
                EXPECT_FALSE(Application().Terminated());
                ASSERT_EQ(run.Errors.size(), 1) << run.Errors.join(u'|').toStdString();
                EXPECT_TRUE(run.Errors[0].startsWith(QStringLiteral("Package %1 refused: ").arg(url)) &&
                            run.Errors[0].contains(QString::fromLatin1(c.Refusal)))
                    << run.Errors[0].toStdString();
            }
            const qsizetype requests = server.AccessLog().count(
                QStringLiteral("GET /%1 ").arg(QString::fromLatin1(c.File)));
            EXPECT_EQ(requests - requestsBefore, c.Downloaded ? 1 : 0)
                << "a package that can't be accepted is not fetched";
        }
    }
}

// A transfer broken twice goes on where it stopped, with one start event and progress that
// never goes back; one broken more often than the tries allow leaves nothing behind.
TEST_F(DownloadTest, BrokenTransfersAreResumedByEveryTransport) {
    // The fixture's guard gives the defaults back. No pauses between the tries here:
    // TheResumptionsAndTheirPausesAreTheTransferSettings has them.
    TZLTHttpDefaults::Instance().MaxResumptions = 3;
    TZLTHttpDefaults::Instance().ResumeBackoffMs = 0;
    int path = 0;
    for (const TTransport transport : AllTransports) {
        for (const int cuts : {2, 4}) {
            SCOPED_TRACE(std::string(TransportName(transport)) + ", cut " + std::to_string(cuts) + " times");
            TDownloadRun run;
            run.HandleDownloads();
            run.Updater.SetPDownloadUrl(
                Faults->Url(QStringLiteral("/range/good/3000000/%1/p%2").arg(cuts).arg(++path)));
            Download(run.Updater, transport);
            EXPECT_EQ(run.Warnings.size(), std::min(cuts, 3)) << run.Warnings.join(u'|').toStdString();
            if (cuts <= 3) {
                ASSERT_EQ(run.Handed.size(), 1) << run.Errors.join(u'|').toStdString();
                EXPECT_EQ(run.HandedBytes, QByteArray("0123456789").repeated(300000));
                EXPECT_TRUE(run.Warnings[0].contains(QStringLiteral("resuming from byte 1500000 (try 2 of 4)")))
                    << run.Warnings[0].toStdString();
                EXPECT_TRUE(
                    run.Infos.filter(QStringLiteral("3000000 bytes")).filter(QStringLiteral("2 resumptions")).size() ==
                    1)
                    << run.Infos.join(u'|').toStdString();
                if (transport != TTransport::Platform) {
                    EXPECT_EQ(run.Starts, 1);
                    EXPECT_TRUE(std::is_sorted(run.Positions.begin(), run.Positions.end()));
                    ASSERT_FALSE(run.Positions.empty());
                    EXPECT_EQ(run.Positions.back(), 3000000);
                }
            } else {
                EXPECT_TRUE(run.FailedWith(QStringLiteral("and 3 resumptions")));
            }
        }
    }
}

// The number of tries and the pause before each come from the transfer settings: here one
// resumption, after a pause, and the record counts the tries the settings allow.
TEST_F(DownloadTest, TheResumptionsAndTheirPausesAreTheTransferSettings) {
    TZLTHttpDefaults::Instance().MaxResumptions = 1;
    TZLTHttpDefaults::Instance().ResumeBackoffMs = 200;
    int path = 0;
    for (const TTransport transport : AllTransports) {
        SCOPED_TRACE(TransportName(transport));
        TDownloadRun run;
        run.HandleDownloads();
        run.Updater.SetPDownloadUrl(Faults->Url(QStringLiteral("/range/good/300000/2/s%1").arg(++path)));
        QElapsedTimer clock;
        clock.start();
        Download(run.Updater, transport);
        EXPECT_GE(clock.elapsed(), 200) << "no pause before the resumption";
        EXPECT_TRUE(run.FailedWith(QStringLiteral("and 1 resumptions")));
        ASSERT_EQ(run.Warnings.size(), 1) << run.Warnings.join(u'|').toStdString();
        EXPECT_TRUE(run.Warnings[0].contains(QStringLiteral("resuming from byte 150000 (try 2 of 2)")))
            << run.Warnings[0].toStdString();
    }
}

// A resumption answered with the whole of another file, two thirds the size of the first: the
// package is that file alone, never the new bytes over the rest of the old ones, and the
// progress starts again from 0 at the new size.
TEST_F(DownloadTest, StartingOverWithAFileOfAnotherSizeKeepsThatFileAlone) {
    TZLTHttpDefaults::Instance().MaxResumptions = 3;
    TZLTHttpDefaults::Instance().ResumeBackoffMs = 0;
    int path = 0;
    for (const TTransport transport : AllTransports) {
        SCOPED_TRACE(TransportName(transport));
        TDownloadRun run;
        run.HandleDownloads();
        std::vector<std::int32_t> maxima;
        run.Updater.OnDownLoadStart = [&maxima](TZLTWebUpdater*, std::int32_t AMaximum) { maxima.push_back(AMaximum); };
        run.Updater.SetPDownloadUrl(Faults->Url(QStringLiteral("/range/resize/3000000/1/z%1").arg(++path)));
        Download(run.Updater, transport);
        ASSERT_EQ(run.Handed.size(), 1) << run.Errors.join(u'|').toStdString();
        EXPECT_TRUE(run.HandedBytes == QByteArray("abcdefghij").repeated(200000))
            << "a package of " << run.HandedBytes.size() << " bytes";
        ASSERT_EQ(run.Warnings.size(), 1) << run.Warnings.join(u'|').toStdString();
        EXPECT_TRUE(run.Warnings[0].contains(QStringLiteral("resuming from byte 1500000 (try 2 of 4)")))
            << run.Warnings[0].toStdString();
        EXPECT_TRUE(
            run.Infos.filter(QStringLiteral(" 2000000 bytes in ")).filter(QStringLiteral("1 resumptions")).size() == 1)
            << run.Infos.join(u'|').toStdString();
        if (transport == TTransport::Platform) continue; // it reports no progress
        EXPECT_EQ(maxima, (std::vector<std::int32_t>{3000000, 2000000}));
        ASSERT_FALSE(run.Positions.empty());
        EXPECT_EQ(run.Positions.back(), 2000000);
        // One step back, to 0, where the new file begins; in order before and after it.
        const auto back = std::is_sorted_until(run.Positions.begin(), run.Positions.end());
        ASSERT_NE(back, run.Positions.end());
        EXPECT_EQ(*back, 0);
        EXPECT_TRUE(std::is_sorted(back, run.Positions.end()));
    }
}

// A signed package whose transfer starts over, nginx answering the resumption with the whole
// file (ranges off): the hash starts over with the file, and the signature holds.
TEST_F(DownloadTest, ASignedPackageThatStartsOverIsVerifiedAsAWhole) {
    ZLT_REQUIRE_PROGRAM(QStringLiteral("minisign"));
    TZLTHttpDefaults::Instance().MaxResumptions = 3;
    TZLTHttpDefaults::Instance().ResumeBackoffMs = 0;
    const TMinisignKey key;
    TTempDir site;
    WriteFile(site.File(QStringLiteral("acme.zip")), *Package);
    key.Sign(site.File(QStringLiteral("acme.zip")));
    TNginxOptions options;
    options.ExtraServerConfig = QStringLiteral("max_ranges 0;");
    TNginx server(site.Path(), options);
    // Each transport's first connection brings the signature and asks for the release's
    // manifest, which is not there (the refused answer ends the connection). The next one,
    // the package's, is cut after two of the blocks that the hash takes in (1 MiB each) have
    // gone to it; the one after, the resumption's, passes whole.
    constexpr std::int64_t Cut = 2500000;
    constexpr std::int64_t Whole = std::int64_t{1} << 40;
    TCutProxy proxy(server.Port(), {Whole, Cut, Whole, Whole, Cut, Whole, Whole, Cut, Whole});
    for (const TTransport transport : AllTransports) {
        SCOPED_TRACE(TransportName(transport));
        TDownloadRun run;
        run.HandleDownloads();
        run.Updater.SetPPublicKeys({key.PublicKeyLine()});
        run.Updater.SetPDownloadUrl(QStringLiteral("http://127.0.0.1:%1/acme.zip").arg(proxy.Port()));
        Download(run.Updater, transport);
        ASSERT_EQ(run.Handed.size(), 1) << run.Errors.join(u'|').toStdString();
        EXPECT_TRUE(run.HandedBytes == *Package);
        ASSERT_EQ(run.Warnings.size(), 1) << run.Warnings.join(u'|').toStdString();
        EXPECT_TRUE(run.Warnings[0].contains(QStringLiteral("resuming from byte"))) << run.Warnings[0].toStdString();
        EXPECT_EQ(run.Infos.filter(QStringLiteral("Signature of ")).size(), 1) << run.Infos.join(u'|').toStdString();
    }
}

} // namespace zlt::test
