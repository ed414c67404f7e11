/*
 * Drives the updater window in tests: CreateWindow builds a fresh TUpdateRun from FOptions and a
 * window over it, RunThroughTimer fires the window's start timer and waits for the run to end, and
 * TearDown deletes both. The window is held through a QPointer, so a window that its own close has
 * deleted reads as null instead of dangling. Every test starts and ends with the application's
 * terminated state reset.
 */
#include "tests/app/WindowFixture.h"
#include "app/RunSettings.h"

#include "ui/Application.h"

#include <QTimer>

namespace zlt::test {

using namespace zlt::app;
using namespace zlt::webupdater;
using namespace zlt::install;
using namespace zlt::ui;

void TWindowFixture::SetUp() { Application().ResetTerminated(); }

void TWindowFixture::TearDown() {
    // The window is deleted before the run it was built over. Deleting a null QPointer's data does
    // nothing, so this is harmless when the window already closed itself.
    delete FWindow.data();
    FRun.reset();
    Application().ResetTerminated();
}

void TWindowFixture::WriteSettings(const QString& AText) { WriteFile(FExe.SettingsFile(), AText.toUtf8()); }

QString TWindowFixture::Settings(const QString& AAppName, const QString& AAppExe, const QString& AServer,
                                 const QString& APath, const QString& AFilePhp, const QString& AFileZip) {
    return QStringLiteral("[UPDATE]\nAPPNAME=%1\nAPPEXE=%2\nSERVER1=%3\nPATHUPD=%4\nFILEPHP=%5\nFILEZIP=%6\n")
        .arg(AAppName, AAppExe, AServer, APath, AFilePhp, AFileZip);
}

TfrmMainUpdater_* TWindowFixture::CreateWindow() {
    delete FWindow.data(); // before its run
    // A run of its own for each window, made from FOptions as they stand now. Change FOptions
    // before this call for it to take effect.
    FRun = std::make_unique<TUpdateRun>(FOptions);
    FWindow = new TfrmMainUpdater_(*FRun);
    return FWindow.data();
}

bool TWindowFixture::RunThroughTimer(const TMessageBoxRecorder& ABoxes) {
    // Only a shown window can close or show a box. Without this check the wait below would spin
    // until it timed out.
    if (FWindow.isNull() || !FWindow->isVisible()) return false;
    // The box count is taken before the timer starts, so only boxes shown during this run end the
    // wait.
    const std::size_t boxesBefore = ABoxes.Calls.size();
    FWindow->tmrFormTimer___->start(0);
    // The wait lasts at most 120000 ms. A false return means the window is still open and no new
    // box appeared.
    return WaitFor([&] { return FWindow.isNull() || !FWindow->isVisible() || ABoxes.Calls.size() > boxesBefore; },
                   120000);
}

void TWindowFixture::RunExpectingOneErrorBox(const QString& AText, const QString& ACaption) {
    TMessageBoxRecorder boxes;
    CreateWindow()->show();
    // ASSERT stops this helper at once, so no box expectation is checked when the run never
    // finished.
    ASSERT_TRUE(RunThroughTimer(boxes)) << "the run neither ended nor showed a box";
    EXPECT_TRUE(OneBox(boxes, AText, ACaption, ui::MB_ICONERROR));
}

QString TWindowFixture::RunLogText() const {
    return QString::fromUtf8(ReadFile(FExe.Folder() + QStringLiteral("/updater.log")));
}

} // namespace zlt::test
