#pragma once

// The updater window and its run in a temporary executable folder, with the run settings put
// back after each test.

#include "app/MainWindow.h"
#include "app/RunSettings.h"
#include "app/UpdateRun.h"
#include "tests/support/TestSupport.h"

#include <QPointer>
#include <QString>

#include <memory>

#include <gtest/gtest.h>

namespace zlt::test {

using namespace zlt::app;
using namespace zlt::webupdater;
using namespace zlt::install;
using namespace zlt::ui;

class TWindowFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The settings file beside the executable, as UTF-8 text.
    void WriteSettings(const QString& AText);
    // "[UPDATE]" with the six keys; SERVER1 and the rest as given.
    static QString Settings(const QString& AAppName, const QString& AAppExe, const QString& AServer,
                            const QString& APath, const QString& AFilePhp, const QString& AFileZip);

    // Creates a run with FOptions and its window (the window's construction and FormCreate),
    // in place of the ones before. The fixture deletes the window unless its own close did.
    TfrmMainUpdater_* CreateWindow();

    // Fires the start timer at once through the event loop, as the program would a second after
    // start-up, and waits until the run is over: the window closed, or a further error box shown.
    // The window must be visible. false when neither happened in time.
    bool RunThroughTimer(const TMessageBoxRecorder& ABoxes);

    // Creates and shows the window, runs it through its timer, and expects the run to end with
    // exactly one error box, showing AText under ACaption.
    void RunExpectingOneErrorBox(const QString& AText, const QString& ACaption);

    // What the runs recorded in the log beside the executable.
    QString RunLogText() const;

    TExeFolder FExe;
    // The options of the runs that CreateWindow makes: no wait before the run unless a test says
    // otherwise.
    TRunOptions FOptions{.DelayMs = 0, .ReasonShownMs = 0};
    std::unique_ptr<TUpdateRun> FRun;
    QPointer<TfrmMainUpdater_> FWindow;

private:
    // Production mode and no version unless a test says otherwise.
    TScopedValue<bool> FTestMode{TestMode, false};
    TScopedValue<QString> FVersion{ParamVersion, QString()};
};

} // namespace zlt::test
