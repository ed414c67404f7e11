// The window during a run: it answers the system throughout, its bar follows a slow download,
// the user's input changes nothing, and the end of the session ends the run cleanly (before the
// installation) or waits for it (during the installation).

#include "app/MainWindow.h"
#include "tests/app/WindowFixture.h"
#include "tests/support/TestSupport.h"
#include "webupdater/WebUpdater.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QProgressBar>
#include <QRandomGenerator>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace zlt::test {
namespace {

// A thread posts an event to the window every 50 ms, as the system pings a window; the window's
// thread notes how long each took to arrive.
class TPingProbe : public QObject {
public:
    explicit TPingProbe(QObject* AWindow) : FWindow(AWindow) {
        AWindow->installEventFilter(this);
        FThread = std::thread([this] {
            while (!FStop) {
                QCoreApplication::postEvent(FWindow, new TPing(Clock()));
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
    }
    ~TPingProbe() override { Stop(); }
    void Stop() {
        FStop = true;
        if (FThread.joinable()) FThread.join();
    }
    qint64 LongestMs() const { return FLongestMs; }
    int Answered() const { return FAnswered; }

    bool eventFilter(QObject* AObject, QEvent* AEvent) override {
        if (AEvent->type() != TPing::Type) return QObject::eventFilter(AObject, AEvent);
        FLongestMs = std::max(FLongestMs, Clock() - static_cast<TPing*>(AEvent)->Sent);
        ++FAnswered;
        return true;
    }

private:
    struct TPing : QEvent {
        static constexpr QEvent::Type Type = static_cast<QEvent::Type>(QEvent::User + 341);
        explicit TPing(qint64 ASent) : QEvent(Type), Sent(ASent) {}
        qint64 Sent;
    };
    static qint64 Clock() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    QObject* FWindow;
    std::thread FThread;
    std::atomic<bool> FStop{false};
    qint64 FLongestMs = 0;
    int FAnswered = 0;
};

// The filled share of the bar as drawn: the columns of its middle row in the highlight colour,
// coarsely (the style shades its chunk).
double FilledShare(QProgressBar* ABar) {
    const QImage image = ABar->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QColor highlight = ABar->palette().color(QPalette::Highlight);
    const int y = image.height() / 2;
    int filled = 0;
    for (int x = 0; x < image.width(); ++x) {
        const QColor pixel(image.pixel(x, y));
        const int distance = std::abs(pixel.red() - highlight.red()) + std::abs(pixel.green() - highlight.green()) +
                             std::abs(pixel.blue() - highlight.blue());
        if (distance < 90) ++filled;
    }
    return image.width() > 0 ? double(filled) / image.width() : 0.0;
}

class AnsweringTest : public TWindowFixture {
protected:
    // A package of AFiles small files and one of ABigBytes that does not compress, served at
    // ARate ("400k"), with the settings that fetch it; the application is "Acme.exe".
    void ServePackage(int AFiles, int ABigBytes, const QString& ARate) {
        TTempDir package;
        QByteArray big(ABigBytes, Qt::Uninitialized);
        QRandomGenerator generator(34);
        for (char& byte : big) byte = static_cast<char>(generator.bounded(256));
        WriteFile(package.File(QStringLiteral("big.bin")), big);
        WriteFile(package.File(QStringLiteral("app.bin")), QByteArray("new program"));
        for (int i = 0; i < AFiles; ++i)
            WriteFile(package.File(QStringLiteral("data/%1/f%2.txt").arg(i / 100).arg(i)), QByteArray::number(i));
        ASSERT_EQ(ZipFolder(package.Path(), FWww.File(QStringLiteral("acme/Produccion/acme.zip"))), 0);
        FNginx = std::make_unique<TNginx>(FWww.Path(), TNginxOptions{.LimitRate = ARate, .ExtraServerConfig = {}});
        WriteSettings(Settings(QStringLiteral("Acme"), "Acme.exe", FNginx->Url(QStringLiteral("/")), "acme", "x.php",
                               "acme.zip"));
        WriteFile(FExe.Folder() + QStringLiteral("/app.bin"), QByteArray("old program"));
    }

    // Runs ATick every 40 ms while the run goes, from the window's answers.
    void EveryTick(std::function<void()> ATick) {
        QObject::connect(&FTicks, &QTimer::timeout, std::move(ATick));
        FTicks.start(40);
    }

    qsizetype PackagesLeft() const {
        return QDir(FExe.Folder() + QStringLiteral("/Updates"))
            .entryList({QStringLiteral("update2*")}, QDir::Files)
            .size();
    }

    TTempDir FWww;
    std::unique_ptr<TNginx> FNginx;
    QTimer FTicks;
};

// A download of about three seconds, then the installation: the window answers every ping in
// time, the bar shows the bytes arriving, and a click, Alt+F4 and a close change nothing.
TEST_F(AnsweringTest, TheWindowAnswersAndTheBarFollowsASlowDownload) {
    ZLT_REQUIRE_PROGRAM(QStringLiteral("zip"));
    ServePackage(20, 1200 * 1024, QStringLiteral("400k"));
    TMessageBoxRecorder boxes;
    TShellRecorder shell;
    TfrmMainUpdater_* window = CreateWindow();
    window->show();
    QProgressBar* bar = window->pbrFormProgress;
    std::vector<double> shares; // of the bar as drawn, while it counts the download's thousandths
    bool inputSent = false;
    EveryTick([&] {
        if (FWindow.isNull() || bar->maximum() != 1000) return;
        shares.push_back(FilledShare(bar));
        if (inputSent || FWindow->wupPelmoraUpda->TransferState().Received == 0) return;
        inputSent = true;
        const QPointF centre(bar->rect().center());
        QMouseEvent press(QEvent::MouseButtonPress, centre, bar->mapToGlobal(centre), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, centre, bar->mapToGlobal(centre), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QKeyEvent altF4(QEvent::KeyPress, Qt::Key_F4, Qt::AltModifier);
        QCoreApplication::sendEvent(bar, &press);
        QCoreApplication::sendEvent(bar, &release);
        QCoreApplication::sendEvent(FWindow, &altF4);
        // What the close box and Alt+F4 become when the window manager passes them on.
        FWindow->close();
    });
    TPingProbe probe(window);
    ASSERT_TRUE(RunThroughTimer(boxes));
    probe.Stop();
    FTicks.stop();

    EXPECT_TRUE(inputSent) << "the download was never seen under way";
    EXPECT_TRUE(boxes.Calls.empty());
    EXPECT_EQ(FRun->Outcome().Code, TExitCode::ecDone);
    EXPECT_EQ(ReadFile(FExe.Folder() + QStringLiteral("/app.bin")), QByteArray("new program"));
    ASSERT_EQ(shell.Calls.size(), 1u);
    EXPECT_EQ(shell.Calls[0].Parameters, QStringLiteral("Upd=1"));
    // Timings belong to the benchmark: only a window that stops answering fails here.
    EXPECT_GT(probe.Answered(), 20);
    EXPECT_LE(probe.LongestMs(), 2000) << "the window went " << probe.LongestMs() << " ms without an answer";
    // The bar as drawn fills as the bytes arrive: several shares on the way, never going back.
    std::vector<double> between;
    for (const double share : shares)
        if (share > 0.05 && share < 0.95) between.push_back(share);
    QStringList seen;
    for (const double share : shares) seen.append(QString::number(share, 'f', 2));
    EXPECT_GE(between.size(), 3u) << "the drawn bar did not move through the download: "
                                  << seen.join(u' ').toStdString();
    EXPECT_TRUE(std::is_sorted(between.begin(), between.end())) << seen.join(u' ').toStdString();
    if (between.size() >= 2) {
        EXPECT_GT(between.back() - between.front(), 0.2) << seen.join(u' ').toStdString();
    }
}

// The end of the session during the download: the application is started again at once, the
// transfer ends within a moment, nothing is installed and the partial package is gone.
TEST_F(AnsweringTest, AnEndOfTheSessionDuringTheDownloadInstallsNothing) {
    ZLT_REQUIRE_PROGRAM(QStringLiteral("zip"));
    ServePackage(0, 2000 * 1024, QStringLiteral("200k"));
    TMessageBoxRecorder boxes;
    TShellRecorder shell;
    CreateWindow()->show();
    bool held = true;
    std::size_t startsAtRequest = 99;
    QElapsedTimer sinceRequest;
    EveryTick([&] {
        if (sinceRequest.isValid() || FWindow.isNull() || FWindow->wupPelmoraUpda->TransferState().Received == 0)
            return;
        sinceRequest.start();
        held = FWindow->SystemEndRequested();
        startsAtRequest = shell.Calls.size();
    });
    ASSERT_TRUE(RunThroughTimer(boxes));
    FTicks.stop();

    ASSERT_TRUE(sinceRequest.isValid()) << "the download was never seen under way";
    EXPECT_LT(sinceRequest.elapsed(), 2000) << "the run did not give way at once";
    EXPECT_FALSE(held) << "nothing was being installed; the session need not wait";
    EXPECT_EQ(startsAtRequest, 1u) << "the application is started before the system is answered";
    ASSERT_EQ(shell.Calls.size(), 1u);
    EXPECT_EQ(shell.Calls[0].FileName, QStringLiteral("Acme.exe"));
    EXPECT_EQ(shell.Calls[0].Parameters, QStringLiteral("Upd=1"));
    EXPECT_TRUE(boxes.Calls.empty());
    EXPECT_EQ(FRun->Outcome().Code, TExitCode::ecEnded);
    EXPECT_EQ(ReadFile(FExe.Folder() + QStringLiteral("/app.bin")), QByteArray("old program"));
    EXPECT_EQ(PackagesLeft(), 0);
    EXPECT_TRUE(RunLogText().contains(QLatin1String("the session ended during the download")))
        << RunLogText().toStdString();
}

// The end of the session during the installation waits for it: the system is asked to hold
// off, the folder is updated whole, and the application started.
TEST_F(AnsweringTest, AnEndOfTheSessionDuringTheInstallationWaitsForIt) {
    ZLT_REQUIRE_PROGRAM(QStringLiteral("zip"));
    ServePackage(3000, 1024, QString());
    TMessageBoxRecorder boxes;
    TShellRecorder shell;
    CreateWindow()->show();
    std::optional<bool> held;
    EveryTick([&] {
        if (held || FWindow.isNull() || !FRun->Installing()) return;
        held = FWindow->SystemEndRequested();
    });
    ASSERT_TRUE(RunThroughTimer(boxes));
    FTicks.stop();

    ASSERT_TRUE(held.has_value()) << "the installation was never seen under way";
    EXPECT_TRUE(*held);
    EXPECT_TRUE(boxes.Calls.empty());
    EXPECT_EQ(ReadFile(FExe.Folder() + QStringLiteral("/app.bin")), QByteArray("new program"));
    EXPECT_EQ(ReadFile(FExe.Folder() + QStringLiteral("/data/29/f2999.txt")), QByteArray("2999"));
    ASSERT_EQ(shell.Calls.size(), 1u);
    EXPECT_EQ(shell.Calls[0].Parameters, QStringLiteral("Upd=1"));
    const QString log = RunLogText();
    EXPECT_TRUE(log.contains(QLatin1String("The end of the session waits until the installation is complete")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QLatin1String("The end of the session need not wait any longer"))) << log.toStdString();
}

} // namespace
} // namespace zlt::test
