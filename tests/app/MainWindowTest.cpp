// The updater window: its look on a grabbed image, the settings file and the addresses it
// builds, and the update run with its error chains, driven through the real start timer.

#include "app/MainWindow.h"
#include "app/RunSettings.h"
#include "common/Errors.h"
#include "common/Processes.h"
#include "common/Settings.h"
#include "common/Text.h"
#include "platform/Exception.h"
#include "platform/Processes.h"
#include "tests/app/WindowFixture.h"
#include "tests/support/TestSupport.h"
#include "ui/Application.h"
#include "ui/MessageBox.h"
#include "ui/Panel.h"
#include "ui/WindowMessages.h"
#include "webupdater/WebUpdater.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QScopeGuard>
#include <QScreen>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <memory>
#include <vector>

namespace zlt::test {

using namespace zlt::app;
using namespace zlt::webupdater;
using namespace zlt::install;
using namespace zlt::ui;

namespace {

// The product name the settings give. The same text is expected in the caption, the product label
// and the run's application name, so one constant keeps those expectations in step.
const QString AcmeName = QStringLiteral("Acme Contabilidad");
// Compares colours as "#rrggbb" text, so a failing EXPECT_EQ prints readable colours rather than
// raw integers. QColor::name() leaves out alpha, so only the red, green and blue parts are
// compared.
QString Hex(QRgb AColor) { return QColor(AColor).name(); }

// --- the look ------------------------------------------------------------------------------

struct TPixel {
    // X and Y are client coordinates in the grabbed image. What names the point in failure
    // messages. Production and Test are the colours expected there in each mode.
    int X;
    int Y;
    const char* What;
    QRgb Production;
    QRgb Test;
};

// Written with full alpha, as QRgb values read from an RGB32 image always have it; Hex compares
// only the colour part anyway.
constexpr QRgb Blue = 0xFF78ADE9;  // frame and most lines
constexpr QRgb Light = 0xFFB4DCF3; // lines of the icon panel
constexpr QRgb Black = 0xFF000000;
constexpr QRgb Yellow = 0xFFFFFFB3; // every panel in test mode

// Points of the panels, in client coordinates: lines keep their colours in test mode, fills
// turn light yellow.
const TPixel Pixels[] = {
    {0, 60, "left line of cntFormMain____", Blue, Blue},
    {200, 0, "top line of cntFormMain____", Blue, Blue},
    {471, 60, "right line of cntFormMain____", Blue, Blue},
    {1, 60, "border of cntFormMain____", Blue, Yellow},
    {200, 124, "bottom of cntFormMain____ (no line there)", Blue, Yellow},
    {3, 10, "left line of cntContaTop____", Blue, Blue},
    {200, 3, "top line of cntContaTop____", Blue, Blue},
    {200, 16, "bottom line of cntContaTop____", Blue, Blue},
    {200, 10, "fill of cntContaTop____", Black, Yellow},
    {3, 60, "left line of cntFormIcon____", Light, Light},
    {45, 17, "top line of cntFormIcon____", Light, Light},
    {88, 60, "right line of cntFormIcon____", Light, Light},
    {45, 109, "bottom line of cntFormIcon____", Light, Light},
    {10, 100, "fill of cntFormIcon____", Black, Yellow},
    {89, 60, "left line of cntContaClient_", Blue, Blue},
    {468, 60, "right line of cntContaClient_", Blue, Blue},
    {95, 30, "fill of cntContaClient_", Black, Yellow},
    {200, 110, "top line of cntContaBotton_", Blue, Blue},
    {200, 116, "fill of cntContaBotton_", Black, Yellow},
    {200, 122, "bottom line of cntContaBotton_", Blue, Blue},
    {468, 116, "right line of cntContaBotton_", Blue, Blue},
};

// The columns of a label's rectangle (client coordinates) that hold text pixels.
struct TInk {
    // Count is the number of pixels that matched; Left and Right are the outermost matching
    // columns. With no match, Left stays greater than Right.
    int Count = 0;
    int Left = 0;
    int Right = 0;
};
// Scans every pixel of ARect. Dark ink means all three channels are below 80; light ink means all
// three are above 180, so mid-tone anti-aliasing counts as neither. Left starts at the right edge
// and Right at the left edge, so the first hit sets both. For example, hits only at columns 200
// and 388 give Left 200 and Right 388, a centre of 294.
TInk InkIn(const QImage& AImage, const QRect& ARect, bool ADarkInk) {
    TInk ink;
    ink.Left = ARect.right();
    ink.Right = ARect.left();
    // QRect::right() and bottom() are inclusive, hence <= in both loops.
    for (int y = ARect.top(); y <= ARect.bottom(); ++y)
        for (int x = ARect.left(); x <= ARect.right(); ++x) {
            const QColor c = AImage.pixelColor(x, y);
            const bool hit = ADarkInk ? (c.red() < 80 && c.green() < 80 && c.blue() < 80)
                                      : (c.red() > 180 && c.green() > 180 && c.blue() > 180);
            if (!hit) continue;
            ++ink.Count;
            ink.Left = std::min(ink.Left, x);
            ink.Right = std::max(ink.Right, x);
        }
    return ink;
}

using MainWindowLookTest = TWindowFixture;

// Builds the window twice, once per mode, and checks its size, position, panel colours, labels,
// bar, picture and caption on a grabbed image. Each pass deletes the previous window, so the mode
// set before CreateWindow is the one the new window is built in.
TEST_F(MainWindowLookTest, ProductionAndTestModeOnTheGrabbedImage) {
    WriteSettings(Settings(AcmeName, QStringLiteral("Acme.exe"), QStringLiteral("http://127.0.0.1:9/"),
                           QStringLiteral("acme"), QStringLiteral("checkUpdates.php"), QStringLiteral("acme.zip")));
    for (const bool testMode : {false, true}) {
        SCOPED_TRACE(testMode ? "test mode" : "production");
        TestMode = testMode;
        // FWindow holds the fixture's window and may be empty on the first pass; deleting a null
        // pointer does nothing.
        delete FWindow.data();
        TfrmMainUpdater_* window = CreateWindow();
        window->show();
        // RGB32 makes pixel() return opaque 0xFFRRGGBB values, which is what the colour constants
        // and Hex expect.
        const QImage image = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QString file = QStringLiteral(ZLT_BINARY_DIR "/updater-window-%1.png")
                                 .arg(testMode ? QStringLiteral("test") : QStringLiteral("production"));
        // The image is saved into the build folder so the look can be inspected. A failed save
        // fails only this expectation, not the rest of the pass.
        EXPECT_TRUE(image.save(file)) << file.toStdString();

        // The client area keeps its size when the title bar goes; what the frame does on a real
        // X server is the end-to-end test UpdaterWindow.OnX11TheWholeFrameGoes.
        EXPECT_EQ(window->size(), QSize(472, 125));
        // The grabbed image covers the client area only, so it has the window's size and client
        // coordinates index it directly.
        EXPECT_EQ(image.size(), QSize(472, 125));
        // Centred means origin plus half the spare room on each axis. For example, a 1920 x 1080
        // screen at (0, 0) gives (724, 477).
        const QRect screen = window->screen()->geometry();
        EXPECT_EQ(window->pos(),
                  QPoint(screen.x() + (screen.width() - 472) / 2, screen.y() + (screen.height() - 125) / 2))
            << "centred on the screen";

        // Each probe point is checked against the colour for the current mode. The point's name
        // and coordinates go into the failure message.
        for (const TPixel& pixel : Pixels) {
            const QRgb expected = testMode ? pixel.Test : pixel.Production;
            EXPECT_EQ(Hex(image.pixel(pixel.X, pixel.Y)), Hex(expected))
                << pixel.What << " at " << pixel.X << "," << pixel.Y;
        }
        // The client panel's rectangle is fixed; the labels' positions below are measured against
        // this layout.
        EXPECT_EQ(window->cntContaClient_->geometry(), QRect(89, 17, 380, 93));

        // The three labels: texts, one bold font, white (black in test mode), centred.
        const struct {
            QLabel* Label;
            QString Text;
        } labels[] = {{window->lblUpdCaption__, QStringLiteral("ZELT Updater está Instalando actualizaciones de")},
                      {window->lblUpdProduct__, AcmeName},
                      {window->lblUpdCaption2_, QStringLiteral("Por favor espere un momento")}};
        for (const auto& [label, text] : labels) {
            SCOPED_TRACE(label->objectName().toStdString());
            EXPECT_EQ(label->text(), text);
            // QFontInfo reports the family actually resolved, not the one requested, so this holds
            // only where that family is available under that name.
            EXPECT_EQ(QFontInfo(label->font()).family(), QStringLiteral("MS Sans Serif"));
            EXPECT_TRUE(label->font().bold());
            EXPECT_EQ(label->font().pixelSize(), 11);
            const QRect area(label->mapTo(window, QPoint(0, 0)), label->size());
            EXPECT_EQ(area.left(), 151);
            EXPECT_EQ(area.width(), 286);
            // In test mode the text is expected in black (dark ink); in production it is expected
            // in white.
            const TInk ink = InkIn(image, area, testMode);
            EXPECT_GT(ink.Count, 30) << "text drawn in " << (testMode ? "black" : "white");
            // The middle of the ink must lie within 3 px of the label's middle: 151 + 286 / 2 =
            // 294.
            EXPECT_NEAR((ink.Left + ink.Right) / 2.0, area.left() + 143, 3.0) << "centred in the fixed width";
            if (testMode) {
                // Yellow's blue channel is 0xB3 = 179, just under the light-ink threshold of 180,
                // so the yellow fill itself never counts as white text here.
                EXPECT_EQ(InkIn(image, area, false).Count, 0) << "no white text left";
            }
            // The label's corner shows the panel's fill, so the label paints no background of its
            // own.
            EXPECT_EQ(Hex(image.pixel(area.left(), area.top())), Hex(testMode ? Yellow : Black))
                << "the label shows its panel's fill";
        }

        // The bar: empty, text hidden, drawn over the panel.
        QProgressBar* bar = window->pbrFormProgress;
        EXPECT_TRUE(bar->isVisible());
        EXPECT_FALSE(bar->isTextVisible());
        EXPECT_EQ(bar->minimum(), 0);
        EXPECT_EQ(bar->maximum(), 100);
        EXPECT_EQ(bar->value(), 0);
        EXPECT_EQ(QRect(bar->mapTo(window, QPoint(0, 0)), bar->size()), QRect(95, 88, 363, 16));
        // (276, 96) is the middle of the bar's 363 x 16 rectangle. A colour there other than the
        // panel fill shows that a groove is drawn.
        EXPECT_NE(Hex(image.pixel(95 + 181, 88 + 8)), Hex(testMode ? Yellow : Black)) << "the bar's groove";

        // The picture: the icon at 32 x 32, an orange arrow over a blue globe.
        const QRect picture(QPoint(30, 42), QSize(32, 32));
        // The picture widget is placed so the 32 x 32 icon sits at (30, 42) in client coordinates.
        EXPECT_EQ(QRect(window->imgFormImage___->mapTo(window, QPoint(0, 0)), window->imgFormImage___->size()),
                  picture);
        // Coarse colour classes. Orange is strong red, middling green and little blue, so (255,
        // 140, 0) counts. Blue is a blue channel above 120 that also exceeds red by more than 60.
        int orange = 0;
        int blue = 0;
        for (int y = picture.top(); y <= picture.bottom(); ++y)
            for (int x = picture.left(); x <= picture.right(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.red() > 200 && c.green() > 70 && c.green() < 200 && c.blue() < 90) ++orange;
                if (c.blue() > c.red() + 60 && c.blue() > 120) ++blue;
            }
        // Of the 1024 pixels of the picture, at least 21 must be orange and at least 101 blue.
        EXPECT_GT(orange, 20);
        EXPECT_GT(blue, 100);
        EXPECT_FALSE(window->windowIcon().isNull());

        // Caption and application title.
        EXPECT_EQ(window->windowTitle(), QStringLiteral("Pelmora actualizador - ") + AcmeName);
        // The application title follows the window's caption.
        EXPECT_EQ(Application().Title(), window->windowTitle());
        // The one-second timer is already running after creation; it is what starts the run.
        EXPECT_EQ(window->tmrFormTimer___->interval(), 1000);
        EXPECT_TRUE(window->tmrFormTimer___->isActive());
    }
}

// Caption and application title both follow APPNAME. With an empty APPNAME, only the prefix with
// its trailing " - " remains.
TEST_F(MainWindowLookTest, CaptionAndTitleFollowAppName) {
    const struct {
        const char* Name;
        QString AppName;
        QString Caption;
    } cases[] = {
        {"with a name", QStringLiteral("Acme"), QStringLiteral("Pelmora actualizador - Acme")},
        {"empty APPNAME", QString(), QStringLiteral("Pelmora actualizador - ")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // A settings file holding only APPNAME is enough for the caption and the product label.
        WriteSettings(QStringLiteral("[UPDATE]\nAPPNAME=%1\n").arg(c.AppName));
        delete FWindow.data();
        // The title is set to something else first, so the check below shows that creation
        // overwrote it.
        Application().SetTitle(QStringLiteral("before"));
        TfrmMainUpdater_* window = CreateWindow();
        EXPECT_EQ(window->windowTitle(), c.Caption);
        EXPECT_EQ(Application().Title(), c.Caption);
        EXPECT_EQ(window->lblUpdProduct__->text(), c.AppName);
    }
}

// --- the settings file ---------------------------------------------------------------------

using ConfigFileReadTest = TWindowFixture;

// How the addresses are built is BuildUpdateAddresses' table (UpdateSettingsTest.cpp); here the
// window reads the file and hands on what is ready.
TEST_F(ConfigFileReadTest, ReadsTheFileAndHandsOnTheReadyAddresses) {
    // The server base without a trailing slash; each row adds "/" where the settings need it.
    const QString s = QStringLiteral("http://127.0.0.1:8080/upd");
    const struct {
        const char* Name;
        QString Settings;
        bool TestMode;
        QString CheckUrl;
        QString DownloadUrl;
        QString Product;
    } cases[] = {
        {"production", Settings(AcmeName, "Acme.exe", s + "/", "acme", "checkUpdates.php", "acme.zip"), false,
         s + "/acme/Produccion/checkUpdates.php", s + "/acme/Produccion/acme.zip", AcmeName},
        {"test", Settings(AcmeName, "Acme.exe", s + "/", "acme", "checkUpdates.php", "acme.zip"), true,
         s + "/acme/Pruebas/checkUpdates.php", s + "/acme/Pruebas/acme.zip", AcmeName},
        {"FILEZIP blank", Settings(AcmeName, "Acme.exe", s + "/", "acme", "checkUpdates.php", "\" \""), false,
         s + "/acme/Produccion/checkUpdates.php", QString(), AcmeName},
        {"lower-case keys, blanks around the values",
         QStringLiteral("[update]\nappname = %1 \nappexe=Acme.exe\nserver1 =  %2/  \npathupd=acme\n"
                        "filephp=checkUpdates.php\nfilezip=acme.zip\n")
             .arg(AcmeName, s),
         false, s + "/acme/Produccion/checkUpdates.php", s + "/acme/Produccion/acme.zip", AcmeName},
        {"keys in another section",
         QString(Settings(AcmeName, "Acme.exe", s + "/", "acme", "checkUpdates.php", "acme.zip"))
             .replace(QStringLiteral("[UPDATE]"), QStringLiteral("[OTHER]")),
         false, QString(), QString(), QString()},
        {"no settings file", QString(), false, QString(), QString(), QString()},
    };
    // Each row removes the settings file first, so the row without a file really has none and no
    // row inherits an earlier one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        QFile::remove(FExe.SettingsFile());
        // A null Settings means no file at all, which differs from an empty file.
        if (!c.Settings.isNull()) WriteSettings(c.Settings);
        TestMode = c.TestMode;
        delete FWindow.data();
        TfrmMainUpdater_* window = CreateWindow();
        // Only ready addresses reach the component. A row with a missing piece expects an empty
        // address, not a partial one.
        EXPECT_EQ(window->wupPelmoraUpda->PCheckUrl(), c.CheckUrl);
        EXPECT_EQ(window->wupPelmoraUpda->PDownloadUrl(), c.DownloadUrl);
        EXPECT_EQ(window->lblUpdProduct__->text(), c.Product);
        // The run's application name is the same text as the product label.
        EXPECT_EQ(window->Run().strAppliName___, c.Product);
    }
}

TEST_F(ConfigFileReadTest, KeepsTheValuesAsReadAndTheHalfBuiltAddresses) {
    // APPEXE as a Windows path, and PATHUPD left empty.
    WriteSettings(Settings(AcmeName, "C:\\Apps\\Acme.exe", "http://h/", "", "checkUpdates.php", "acme.zip"));
    TfrmMainUpdater_* window = CreateWindow();
    EXPECT_EQ(window->Run().strAppliExeFile, QStringLiteral("C:\\Apps\\Acme.exe"));
    EXPECT_EQ(window->Run().strUpdaServer__, QStringLiteral("http://h/"));
    EXPECT_EQ(window->Run().strUpdaFilePhp_, QStringLiteral("checkUpdates.php"));
    EXPECT_EQ(window->Run().strUpdaFileZip_, QStringLiteral("acme.zip"));
    // PATHUPD blank: both fields hold SERVER1, neither address is handed over.
    EXPECT_EQ(window->Run().strUpdaCheckUrl, QStringLiteral("http://h/"));
    // The download field holds the same half-built value as the check field.
    EXPECT_EQ(window->Run().strUpdaDownlUrl, QStringLiteral("http://h/"));
    EXPECT_TRUE(window->wupPelmoraUpda->PCheckUrl().isEmpty());
    EXPECT_TRUE(window->wupPelmoraUpda->PDownloadUrl().isEmpty());
}

// --- creation and the update run ------------------------------------------------------------

using MainWindowRunTest = TWindowFixture;

// A failing read of the settings file shows one error box. The rest of creation is skipped, but
// the timer still starts a run that does nothing and closes.
TEST_F(MainWindowRunTest, FailingSettingsReadSkipsTheRestOfCreationButTheRunStillStarts) {
    WriteSettings(Settings(AcmeName, "Acme.exe", "http://127.0.0.1:9/", "acme", "checkUpdates.php", "acme.zip"));
    // A system whose reading of the file fails, which no real file makes ours do.
    const TScopedProfileReadHook failingRead(
        [](const QString&) -> std::optional<QByteArray> { throw Exception(QStringLiteral("disco ilegible")); });
    // Counts every look at the running processes; this test expects none.
    int snapshots = 0;
    const TScopedProcessSnapshotHook noProcesses([&snapshots] {
        ++snapshots;
        return std::optional<std::vector<platform::TProcessEntry>>(std::vector<platform::TProcessEntry>{});
    });
    Application().SetTitle(QStringLiteral("updater"));
    // Starts UpdateApplyMessage at 0, so the check below shows whether creation registered the
    // message.
    const TScopedValue<quint32> message(UpdateApplyMessage, 0u);

    TMessageBoxRecorder boxes;
    TfrmMainUpdater_* window = CreateWindow();
    // One box whose text chains the guards from the outer ConfigFileRead to IniFileLoad, then the
    // cause with a period. Its caption is "updater", the title set above, because creation stopped
    // before setting its own.
    EXPECT_TRUE(OneBox(boxes, GuardLine("ConfigFileRead") + GuardLine("IniFileLoad") + "disco ilegible.",
                       QStringLiteral("updater"), ui::MB_ICONERROR));
    // The rest of FormCreate was skipped; the addresses stay empty.
    EXPECT_EQ(window->windowTitle(), QStringLiteral("frmMainUpdater_"));
    EXPECT_EQ(Application().Title(), QStringLiteral("updater"));
    EXPECT_EQ(UpdateApplyMessage, 0u);
    // CustomizeWindowHint is not set, so the native title bar is still there.
    EXPECT_FALSE(window->windowFlags().testFlag(Qt::CustomizeWindowHint)) << "the title bar stays";
    EXPECT_TRUE(window->wupPelmoraUpda->PDownloadUrl().isEmpty());
    EXPECT_TRUE(window->tmrFormTimer___->isActive());

    // The timer still starts the run: without addresses it stops nothing, downloads nothing and
    // closes.
    window->show();
    ASSERT_TRUE(RunThroughTimer(boxes));
    // Still exactly the one box from creation; the run adds none.
    EXPECT_EQ(boxes.Calls.size(), 1u);
    EXPECT_EQ(snapshots, 0) << "the application was looked for, to be stopped";
    EXPECT_TRUE(FWindow.isNull() || !FWindow->isVisible());
    // Passes when the Updates folder is missing or empty, so nothing was downloaded into it.
    EXPECT_FALSE(QDir(FExe.Folder() + QStringLiteral("/Updates")).exists() &&
                 !QDir(FExe.Folder() + QStringLiteral("/Updates")).isEmpty());
}

TEST_F(MainWindowRunTest, SuccessfulCreationRegistersTheMessage) {
    const TScopedValue<quint32> message(UpdateApplyMessage, 0u);
    CreateWindow();
    EXPECT_NE(UpdateApplyMessage, 0u);
    // The registered id is the one RegisterWindowMessage returns for the same name, which the
    // check expects to be the same each time.
    EXPECT_EQ(UpdateApplyMessage, ui::RegisterWindowMessage(QStringLiteral("MESAGE_UPDATE_APPLY")));
}

// nginx serving acme/Produccion/acme.zip, which a run may ask for but must not fetch.
struct TServedPackage {
    // Serves a small file at the package's address. The tests that use this check the access log
    // to show it was never requested.
    TServedPackage() : Nginx(std::make_unique<TNginx>(Www.Path())) {
        WriteFile(Www.File(QStringLiteral("acme/Produccion/acme.zip")), QByteArray("not fetched"));
    }
    TTempDir Www;
    std::unique_ptr<TNginx> Nginx;
};

// After the error box of a failed run the window closes, so that the program ends: an updater
// left waiting would keep every later one from starting.
TEST_F(MainWindowRunTest, FindProcessFailureShowsTheFourLinesAndTheRunEnds) {
    const TServedPackage served;
    TNginx& nginx = *served.Nginx;
    WriteSettings(
        Settings(AcmeName, "Acme.exe", nginx.Url(QStringLiteral("/")), "acme", "checkUpdates.php", "acme.zip"));
    // The process snapshot throws, so looking for the application fails with "boom".
    const TScopedProcessSnapshotHook failingSnapshot(
        []() -> std::optional<std::vector<platform::TProcessEntry>> { throw Exception(QStringLiteral("boom")); });
    TShellRecorder shell;
    // The guard lines run from the timer handler inwards to FindProcess, then the cause; the
    // caption is the one built from the settings.
    RunExpectingOneErrorBox(GuardLine("tmrFormTimer___Timer") + GuardLine("FormShow") + GuardLine("FindProcess") +
                                QStringLiteral("boom."),
                            QStringLiteral("Pelmora actualizador - ") + AcmeName);
    EXPECT_TRUE(FWindow.isNull() || !FWindow->isVisible()) << "the window stays open after a failed run";
    // The trailing space after the path keeps this from matching a longer path that merely starts
    // the same way.
    EXPECT_FALSE(nginx.AccessLog().contains("GET /acme/Produccion/acme.zip ")) << nginx.AccessLog().toStdString();
    EXPECT_TRUE(shell.Calls.empty());
}

TEST_F(MainWindowRunTest, ApplicationThatCannotBeStoppedEndsTheRunWithoutDownloading) {
    const TServedPackage served;
    TNginx& nginx = *served.Nginx;
    WriteSettings(
        Settings(AcmeName, "Acme.exe", nginx.Url(QStringLiteral("/")), "acme", "checkUpdates.php", "acme.zip"));
    // A copy that is always listed and can't be ended: an id above any real process id, so the
    // termination fails without touching any process; it runs this folder's Acme.exe.
    const QString program = FExe.Folder() + QStringLiteral("/Acme.exe");
    WriteFile(program, "the application");
    const std::optional<platform::TFileIdentity> identity = platform::FileIdentity(program);
    ASSERT_TRUE(identity);
    // Captured by value, so every snapshot returns the same entry and the copy is always still
    // running.
    const TScopedProcessSnapshotHook alwaysListed([identity, program] {
        return std::optional<std::vector<platform::TProcessEntry>>(
            std::vector<platform::TProcessEntry>{{999999999u, QStringLiteral("Acme.exe"), identity, program}});
    });
    // Three attempts, which the ERROR line below names as "after 3 attempts".
    FOptions.StopAttempts = 3;
    TShellRecorder shell;
    RunExpectingOneErrorBox(GuardLine("tmrFormTimer___Timer") + GuardLine("FormShow") +
                                QStringLiteral("No se pudo detener la aplicación Acme.exe."),
                            QStringLiteral("Pelmora actualizador - ") + AcmeName);
    EXPECT_FALSE(nginx.AccessLog().contains("GET /acme/Produccion/acme.zip ")) << nginx.AccessLog().toStdString();
    EXPECT_FALSE(QDir(FExe.Folder() + QStringLiteral("/Updates")).exists());
    const QString log = RunLogText();
    // Each failed attempt logs a WARNING; the ERROR follows once all attempts are used up.
    EXPECT_TRUE(log.contains(QLatin1String(" WARNING Could not stop Acme.exe (process 999999999)\n")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(
        QLatin1String(" ERROR Could not stop Acme.exe (process 999999999): still running after 3 attempts\n")))
        << log.toStdString();
    EXPECT_FALSE(log.contains(QLatin1String("Downloaded"))) << log.toStdString();
    EXPECT_TRUE(shell.Calls.empty());
    // The run ended through the error box, not through a quit request; compare the whole run
    // below, where Terminated() is true.
    EXPECT_FALSE(Application().Terminated());
    EXPECT_TRUE(FWindow.isNull() || !FWindow->isVisible()) << "the run ends after the box";
}

// Check first, stop last: an update that can't happen ends the run before the application is
// looked for, with the cause in the record, the window's reason and the exit code. Each row gets
// a run whose package would otherwise be fetched; the control row shows that the same run does
// look for the application.
TEST_F(MainWindowRunTest, AnUpdateThatCannotHappenStopsNothing) {
    TTempDir www;
    WriteFile(www.File(QStringLiteral("acme/Produccion/acme.zip")), QByteArray("not a package"));
    TNginx nginx(www.Path());
    const QString server = nginx.Url(QStringLiteral("/"));
    // A key text used as the PUBKEY value in the rows that need one.
    const QString key = QStringLiteral("RWRUN1gf5tuPg39r04lQ/hO7lJ6k1nMSkla/OF3HuD8mCgCruH/w8CoE");
    // Valid settings; rows append a line to it or replace one value.
    const QString ready = Settings(AcmeName, "Acme.exe", server, "acme", "checkUpdates.php", "acme.zip");
    const struct {
        const char* What;
        QString Settings; // the file's text; null: no file at all
        // What the system reports about the network during the row, set through
        // TScopedConnectedState.
        bool Connected;
        const char* Cause; // in the record; empty for the control
        TExitCode Code;
        const char* Reason; // the window's
    } cases[] = {
        {"no settings file", QString(), true, " is missing; nothing was stopped\n", TExitCode::ecSettings,
         "falta el archivo de configuración"},
        {"no [UPDATE]", QStringLiteral("[UPDATES]\nSERVER1=") + server + u'\n', true, " has no [UPDATE] section",
         TExitCode::ecSettings, "la configuración no tiene [UPDATE]"},
        {"PUBLICKEY for PUBKEY", ready + "PUBLICKEY=" + key + "\n", true,
         ": the key \"PUBLICKEY\" in [UPDATE] is not read as PUBKEY;", TExitCode::ecSettings,
         "clave no válida en la configuración: PUBLICKEY"},
        {"no SERVER1", Settings(AcmeName, "Acme.exe", QString(), "acme", "checkUpdates.php", "acme.zip"), true,
         " ERROR Update not begun (exit code 2): the settings give no download address; Acme.exe was left running\n",
         TExitCode::ecSettings, "la configuración no da la dirección del servidor"},
        {"no FILEPHP", Settings(AcmeName, "Acme.exe", server, "acme", QString(), "acme.zip"), true,
         " ERROR Update not begun (exit code 2): the settings give no check address", TExitCode::ecSettings,
         "la configuración no da la dirección del servidor"},
        {"the server down, and the system says offline",
         Settings(AcmeName, "Acme.exe", QStringLiteral("http://127.0.0.1:%1/").arg(FreePort()), "acme",
                  "checkUpdates.php", "acme.zip"),
         false, " (the system reports no network connection); Acme.exe was left running\n", TExitCode::ecNetwork,
         "no se pudo descargar la actualización"},
        {"signature missing", ready + "PUBKEY=" + key + "\n", true, "acme/Produccion/acme.zip refused: The signature ",
         TExitCode::ecRefused, "la actualización recibida no es válida"},
        {"PUBKEY naming no key", ready + "PUBKEY= , ,\n", true,
         "acme/Produccion/acme.zip refused: No usable public key is set", TExitCode::ecRefused,
         "la actualización recibida no es válida"},
        {"package missing", Settings(AcmeName, "Acme.exe", server, "acme", "checkUpdates.php", "nothing.zip"), true,
         "acme/Produccion/nothing.zip is not available: HTTP/1.1 404 Not Found", TExitCode::ecNetwork,
         "no se pudo descargar la actualización"},
        {"APPEXE is the updater", Settings(AcmeName, "updater", server, "acme", "checkUpdates.php", "acme.zip"), true,
         " ERROR Update not begun (exit code 2): APPEXE updater names the updater itself;", TExitCode::ecSettings,
         "APPEXE nombra el propio actualizador"},
        {"control: a package there", ready, true, "", TExitCode::ecDone, ""},
    };
    // The updater's own executable must exist for the row whose APPEXE names the updater.
    WriteFile(FExe.ExePath(), "the updater");
    // Each row starts from no log, no window and no settings file, so what it finds in the record
    // is its own.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        QFile::remove(FExe.Folder() + QStringLiteral("/updater.log"));
        delete FWindow.data();
        QFile::remove(FExe.Folder() + QStringLiteral("/updater.cfi"));
        if (!c.Settings.isNull()) WriteSettings(c.Settings);
        const TScopedConnectedState connection(c.Connected);
        int snapshots = 0;
        const TScopedProcessSnapshotHook counted([&snapshots] {
            ++snapshots;
            return std::optional<std::vector<platform::TProcessEntry>>(std::vector<platform::TProcessEntry>{});
        });
        TMessageBoxRecorder boxes;
        TShellRecorder shell;
        CreateWindow()->show();
        ASSERT_TRUE(RunThroughTimer(boxes));
        const QString log = RunLogText();
        // An empty Cause marks the control row. It only shows that the same run does look for the
        // application, which gives the other rows' zero counts their meaning.
        if (*c.Cause == '\0') {
            EXPECT_GE(snapshots, 1) << log.toStdString();
            continue;
        }
        EXPECT_EQ(snapshots, 0) << "the application was looked for, to be stopped";
        EXPECT_TRUE(shell.Calls.empty());
        EXPECT_TRUE(boxes.Calls.empty()) << "no box: the window says why";
        EXPECT_TRUE(FWindow.isNull() || !FWindow->isVisible());
        // The cause is matched as a substring of the record; the exit code and the window's reason
        // are checked separately.
        EXPECT_TRUE(log.contains(QString::fromUtf8(c.Cause))) << log.toStdString();
        EXPECT_FALSE(log.contains(QLatin1String("Downloaded"))) << log.toStdString();
        EXPECT_EQ(FRun->Outcome().Code, c.Code);
        EXPECT_EQ(FRun->Outcome().Reason, QString::fromUtf8(c.Reason));
        // The reason the window shows also goes into the record as its own INFO line.
        EXPECT_TRUE(log.contains(QStringLiteral(" INFO The window says why: ") + QString::fromUtf8(c.Reason) + u'\n'))
            << log.toStdString();
    }
}

// While the window says why the update did not happen, it stays shown and keeps answering (the
// probe's timer fires meanwhile), with the reason below its caption; then it closes by itself.
TEST_F(MainWindowRunTest, TheWindowSaysWhyForAWhileThenCloses) {
    // Shortens the time the reason stays shown, so the test ends quickly.
    FOptions.ReasonShownMs = 300;
    // No settings file, so the reason shown is the one for a missing file.
    QFile::remove(FExe.Folder() + QStringLiteral("/updater.cfi"));
    TMessageBoxRecorder boxes;
    TShellRecorder shell;
    CreateWindow()->show();
    QStringList seen; // caption | line, while the window was visible
    // Every 20 ms, records the caption and the second line while the window is visible. The probe
    // firing at all shows that the event loop kept running.
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (!FWindow.isNull() && FWindow->isVisible() && !FWindow->grab().isNull())
            seen.append(FWindow->lblUpdCaption__->text() + u'|' + FWindow->lblUpdCaption2_->text());
    });
    probe.start(20);
    ASSERT_TRUE(RunThroughTimer(boxes));
    probe.stop();
    // The failure caption and the reason were seen together while the window was shown.
    EXPECT_TRUE(seen.contains(QStringLiteral("ZELT Updater no pudo actualizar|falta el archivo de configuración")))
        << seen.join(u'\n').toStdString();
    EXPECT_TRUE(FWindow.isNull() || !FWindow->isVisible());
    EXPECT_TRUE(boxes.Calls.empty());
    EXPECT_EQ(FRun->Outcome().Code, TExitCode::ecSettings);
}

// The whole road: two running copies of the application are ended, the package comes from a
// real server, is unpacked beside the executable, the application is started with "Upd=1",
// and the window closes and is freed.
TEST_F(MainWindowRunTest, WholeRunStopsEveryCopyDownloadsInstallsAndCloses) {
    ZLT_REQUIRE_PROGRAM(QStringLiteral("zip"));
    // The application: a copy of the sample program under a name no other test run uses.
    const QString appName = QStringLiteral("acme_app_%1").arg(QCoreApplication::applicationPid()) + ProgramSuffix();
    const QString appPath = FExe.Folder() + u'/' + appName;
    ASSERT_TRUE(QFile::copy(BinDir() + QStringLiteral("/zlt_sample_app") + ProgramSuffix(), appPath));
    std::vector<std::unique_ptr<QProcess>> copies;
    std::vector<qint64> ids;
    // Two copies started with "wait". Their ids are kept for the "Stopped" lines the record must
    // hold.
    for (int i = 0; i < 2; ++i) {
        copies.push_back(std::make_unique<QProcess>());
        copies.back()->start(appPath, {QStringLiteral("wait")});
        ASSERT_TRUE(copies.back()->waitForStarted());
        ids.push_back(copies.back()->processId());
    }

    // The package holds app.bin and data/base.db, which are checked after the installation.
    TTempDir package;
    WriteFile(package.File(QStringLiteral("app.bin")), QByteArray("new program"));
    WriteFile(package.File(QStringLiteral("data/base.db")), QByteArray("new data"));
    TTempDir www;
    ASSERT_EQ(ZipFolder(package.Path(), www.File(QStringLiteral("acme/Produccion/acme.zip"))), 0);
    TNginx nginx(www.Path());
    WriteSettings(Settings(AcmeName, appName, nginx.Url(QStringLiteral("/")), "acme", "checkUpdates.php", "acme.zip"));
    ParamVersion = QStringLiteral("2.5.1");
    // What earlier runs left: packages that they recorded making, a partial one among them;
    // beside them files of the same kind of name that are not ours, some in a file system
    // mounted inside the folder (where the system lets the test mount one).
    const QString folder = FExe.Folder();
    for (const char* leftover : {"/Updates/update20200101_000000.zip", "/Updates/update20200101_000000_2.exe"})
        WriteFile(folder + QString::fromLatin1(leftover), "left by a killed run");
    // The list of packages earlier runs made. The record must say "Removed 2 packages", so only
    // the two names inside Updates are removed as packages.
    WriteFile(folder + QStringLiteral("/Updates/packages.list"),
              "update20200101_000000.zip\nupdate20200101_000000_2.exe\n../app.bin\n");
    const QString mounted = folder + QStringLiteral("/mounted");
    QDir().mkpath(mounted);
    // Mounting tmpfs needs privileges. When it fails, mount is false, those rows are left out and
    // a note is printed at the end.
    const bool mount = RunProgram(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"),
                                                            QStringLiteral("zlt-test"), mounted}) == 0;
    // Unmounts when the test leaves by any path, including a failed ASSERT.
    const auto unmount = qScopeGuard([&] {
        if (mount) RunProgram(QStringLiteral("umount"), {mounted});
    });
    // Files whose names resemble temporaries or packages, yet are not in packages.list. Each must
    // still read "the user's" after the run.
    std::vector<const char*> kept{"/notes.tmp",
                                  "/data/zlt-0123.tmp",
                                  "/Updates/readme.txt",
                                  "/.zlt-0123456789abcdef.tmp",
                                  "/data/.zlt-fedcba9876543210.tmp",
                                  "/Updates/update_manual_backup.zip",
                                  "/Updates/update20190101_000000.zip"};
    if (mount)
        kept.insert(kept.end(), {"/mounted/.zlt-0123456789abcdef.tmp", "/mounted/Updates/update20200101_000000.zip"});
    for (const char* name : kept) WriteFile(folder + QString::fromLatin1(name), "the user's");

    TMessageBoxRecorder boxes;
    TShellRecorder shell;
    TfrmMainUpdater_* window = CreateWindow();
    QProgressBar* bar = window->pbrFormProgress;
    // Records every value the bar takes, so the last one can be checked.
    std::vector<int> positions;
    QObject::connect(bar, &QProgressBar::valueChanged, [&positions](int AValue) { positions.push_back(AValue); });
    window->show();
    ASSERT_TRUE(RunThroughTimer(boxes));

    // gtest evaluates the streamed message only on failure, so front() runs only when the list is
    // not empty.
    EXPECT_TRUE(boxes.Calls.empty()) << boxes.Calls.front().Text.toStdString();
    for (const std::unique_ptr<QProcess>& copy : copies) {
        // The window answered during the run, and its events may have seen the copy end already.
        EXPECT_TRUE(copy->state() == QProcess::NotRunning || copy->waitForFinished(10000));
        // Checked only where a killed process reports a crash exit.
        if (sys::KilledProcessReadsAsCrash()) {
            EXPECT_EQ(copy->exitStatus(), QProcess::CrashExit) << "ended by the updater";
        }
    }
    EXPECT_TRUE(nginx.AccessLog().contains(QStringLiteral("GET /acme/Produccion/acme.zip")))
        << nginx.AccessLog().toStdString();
    EXPECT_EQ(ReadFile(FExe.Folder() + QStringLiteral("/app.bin")), QByteArray("new program"));
    EXPECT_EQ(ReadFile(FExe.Folder() + QStringLiteral("/data/base.db")), QByteArray("new data"));
    ASSERT_EQ(shell.Calls.size(), 1u);
    EXPECT_EQ(shell.Calls[0].FileName, appName);
    EXPECT_EQ(shell.Calls[0].Parameters, QStringLiteral("Upd=1"));
    ASSERT_FALSE(positions.empty());
    // The bar ends full, at 100.
    EXPECT_EQ(positions.back(), 100);
    EXPECT_TRUE(Application().Terminated()) << "the component's quit request";
    const QString log = RunLogText();
    // Each expected line is a substring of the record, from the settings summary through the
    // stopped copies, the download, the installation and the cleanup to the start of the
    // application.
    for (const QString& line :
         {QStringLiteral(" INFO Settings %1/updater.cfi: check address %2acme/Produccion/checkUpdates.php, download "
                         "address %2acme/Produccion/acme.zip, packages taken unsigned\n")
              .arg(FExe.Folder(), nginx.Url(QStringLiteral("/"))),
          QStringLiteral(" INFO Stopped %1 (process %2)\n").arg(appName).arg(ids[0]),
          QStringLiteral(" INFO Stopped %1 (process %2)\n").arg(appName).arg(ids[1]),
          QStringLiteral(" INFO Downloaded %1acme/Produccion/acme.zip into ").arg(nginx.Url(QStringLiteral("/"))),
          QStringLiteral(": HTTP 200, "), QStringLiteral(" INFO Installed 3 entries into %1/ in ").arg(FExe.Folder()),
          QStringLiteral(" s: 0 files replaced, 2 added\n"),
          QStringLiteral(" INFO Removed 2 packages of earlier runs\n"),
          QStringLiteral(" INFO Started %1 Upd=1\n").arg(appName)})
        EXPECT_TRUE(log.contains(line)) << line.toStdString() << "\nnot in:\n" << log.toStdString();
    for (const char* leftover : {"/Updates/update20200101_000000.zip", "/Updates/update20200101_000000_2.exe"})
        EXPECT_FALSE(QFile::exists(folder + QString::fromLatin1(leftover))) << leftover;
    for (const char* name : kept) EXPECT_EQ(ReadFile(folder + QString::fromLatin1(name)), "the user's") << name;
    if (!mount) std::cout << "no file system could be mounted inside the folder; that row is not tried\n";
    // update2*.zip also matches the user's update20190101_000000.zip, which must stay, so 2 means
    // that file plus this run's package.
    EXPECT_EQ(QDir(folder + QStringLiteral("/Updates")).entryList({QStringLiteral("update2*.zip")}, QDir::Files).size(),
              2)
        << "this run's package";

    // Closed, and freed once the event loop gets to it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The window was deleted with deleteLater; once the DeferredDelete event is delivered, FWindow
    // becomes null.
    EXPECT_TRUE(FWindow.isNull());
}

// A package the server doesn't have: the record names the address and the server's status,
// and nothing is started.
TEST_F(MainWindowRunTest, AMissingPackageIsRecordedWithItsStatus) {
    TTempDir www;
    TNginx nginx(www.Path());
    WriteSettings(
        Settings(AcmeName, "Acme.exe", nginx.Url(QStringLiteral("/")), "acme", "checkUpdates.php", "acme.zip"));
    TMessageBoxRecorder boxes;
    TShellRecorder shell;
    TfrmMainUpdater_* window = CreateWindow();
    window->show();
    ASSERT_TRUE(RunThroughTimer(boxes));
    EXPECT_TRUE(shell.Calls.empty());
    const QString log = RunLogText();
    const QString line = QStringLiteral(
                             " ERROR Package %1acme/Produccion/acme.zip is not available: HTTP/1.1 404 Not Found\n")
                             .arg(nginx.Url(QStringLiteral("/")));
    // The record names the full address and the status line the server sent.
    EXPECT_TRUE(log.contains(line)) << log.toStdString();
    EXPECT_FALSE(log.contains(QLatin1String("Started"))) << log.toStdString();
}

// A record that can't be written changes nothing of the run: here a folder stands where the
// log file goes.
TEST_F(MainWindowRunTest, AnUnwritableLogLeavesTheRunUnchanged) {
    ZLT_REQUIRE_PROGRAM(QStringLiteral("zip"));
    TTempDir package;
    WriteFile(package.File(QStringLiteral("app.bin")), QByteArray("new program"));
    TTempDir www;
    ASSERT_EQ(ZipFolder(package.Path(), www.File(QStringLiteral("acme/Produccion/acme.zip"))), 0);
    TNginx nginx(www.Path());
    WriteSettings(
        Settings(AcmeName, "Acme.exe", nginx.Url(QStringLiteral("/")), "acme", "checkUpdates.php", "acme.zip"));
    // A folder at the log file's path, so the log can't be opened as a file.
    ASSERT_TRUE(QDir().mkpath(FExe.Folder() + QStringLiteral("/updater.log")));
    TMessageBoxRecorder boxes;
    TShellRecorder shell;
    TfrmMainUpdater_* window = CreateWindow();
    window->show();
    ASSERT_TRUE(RunThroughTimer(boxes));
    EXPECT_TRUE(boxes.Calls.empty());
    EXPECT_EQ(ReadFile(FExe.Folder() + QStringLiteral("/app.bin")), QByteArray("new program"));
    ASSERT_EQ(shell.Calls.size(), 1u);
    EXPECT_EQ(shell.Calls[0].Parameters, QStringLiteral("Upd=1"));
}

TEST_F(MainWindowRunTest, ProgressHandlersDriveTheBar) {
    TfrmMainUpdater_* window = CreateWindow();
    QProgressBar* bar = window->pbrFormProgress;
    // The bar starts hidden, at 40 of 100, so each reset done by the start handler can be seen.
    bar->setRange(0, 100);
    bar->setValue(40);
    bar->hide();

    // A start with 2000 bytes shows the bar, sets its range to 0 to 2000 and its value to 0.
    window->wupPelmoraUpdaDownLoadStart(window->wupPelmoraUpda, 2000);
    EXPECT_FALSE(bar->isHidden());
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 2000);

    window->wupPelmoraUpdaProgressEvent(window->wupPelmoraUpda, 1500);
    EXPECT_EQ(bar->value(), 1500);
    // A native bar clamps a position beyond its range.
    window->wupPelmoraUpdaProgressEvent(window->wupPelmoraUpda, 2500);
    // QProgressBar::setValue ignores a value outside its range, so the bar would have stayed at
    // 1500. Reading 2000 shows the handler clamps the position to the maximum before setting it.
    EXPECT_EQ(bar->value(), 2000);
}

} // namespace
} // namespace zlt::test
