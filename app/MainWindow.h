#pragma once

#include "app/UpdateRun.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>

class QCloseEvent;
class QLabel;
class QProgressBar;
class QSessionManager;
class QShowEvent;
class QTimer;

namespace zlt {

namespace ui {
class TZLTPanel;
}

namespace app {

using ui::TZLTPanel;

class TfrmMainUpdater_;
// The one updater window, set by start-up.
extern QPointer<TfrmMainUpdater_> frmMainUpdater_;

// The updater's only window, the view of one run (TUpdateRun): it shows the product's name
// and the run's progress on its bar, starts the run a second after it is shown, and hands the
// run's component events to it. It closes when the run is over; user input changes nothing.
// The run blocks the window's thread, answering the system meanwhile (common/Answering.h): the
// window paints, answers the system's pings and hears the end of the session, while the user's
// input waits until the run is over.
class TfrmMainUpdater_ : public QWidget, public TRunView {
public:
    // Creates the controls, the timer and the view of ARun's component, sends Loaded to the
    // component, then runs FormCreate. Errors of FormCreate go to the application's default
    // error box and creation goes on. ARun outlives the window.
    explicit TfrmMainUpdater_(TUpdateRun& ARun);
    ~TfrmMainUpdater_() override;

    TUpdateRun& Run() { return FRun; }

    // Controls and parts, as the window lays them out; the component is the run's.
    TZLTPanel* cntFormMain____ = nullptr;
    TZLTPanel* cntContaTop____ = nullptr;
    TZLTPanel* cntFormIcon____ = nullptr;
    QLabel* imgFormImage___ = nullptr;
    TZLTPanel* cntContaClient_ = nullptr;
    TZLTPanel* cntContaBotton_ = nullptr;
    QLabel* lblUpdCaption__ = nullptr;
    QLabel* lblUpdProduct__ = nullptr;
    QLabel* lblUpdCaption2_ = nullptr;
    QProgressBar* pbrFormProgress = nullptr;
    QTimer* tmrFormTimer___ = nullptr;
    TZLTWebUpdater* wupPelmoraUpda = nullptr;

    // Handlers, public so that tests can drive them as the toolkit would.
    void FormCreate();
    void FormShow();
    void tmrFormTimer___Timer();
    void wupPelmoraUpdaDownLoadStart(TZLTWebUpdater* Sender, std::int32_t AMax);
    void wupPelmoraUpdaProgressEvent(TZLTWebUpdater* Sender, std::int32_t APosition);
    void wupPelmoraUpdaUpdateDownloaded(TZLTWebUpdater* Sender, QString AFileName);

    // The run's view: the bar.
    void ShowBar(int AMax) override;
    void MoveBar(int APosition) override;
    void FollowDownload(bool AOn) override;

    // The system asks the program to end (the session manager, WM_QUERYENDSESSION, SIGTERM).
    // Without a run the window closes. During one the run is asked to end (TUpdateRun::RequestEnd);
    // true while it may not end yet (it is changing the folder): the system is asked to wait,
    // with the cause shown where the system shows one, until the run is out of that step.
    bool SystemEndRequested();

    // Centres the window on its screen before it is first shown.
    void setVisible(bool AVisible) override;

protected:
    void showEvent(QShowEvent* AEvent) override;
    void closeEvent(QCloseEvent* AEvent) override; // FormClose

private:
    // The window's construction, in this order: its own look and size; the panels, the
    // picture, the labels and the bar; the start timer (running); the run's component with
    // its dialog options, the bar and the handlers.
    void SetUpWindow();
    void CreateControls();
    void CreateTimer();
    void ConnectUpdaterComponent();
    void RunUpdate();
    // The run's answerer: the toolkit answers, the bar follows, and a run asked to end gives way.
    void AnswerDuringRun();
    void SessionEnds(QSessionManager& AManager);
    void HoldSessionEnd(bool AHold);
    void ShowTransfer();
    // When the update did not happen: the window says why for the run's ReasonShownMs, answering
    // the system meanwhile but taking no input from the user.
    void ShowReason();
    void HideTitleBar(bool AHide);
    // A native progress bar clamps a position outside its range; QProgressBar would ignore it.
    static void SetBarPosition(QProgressBar* ABar, int APosition);

    TUpdateRun& FRun;
    QTimer* FTransferTimer = nullptr; // while the bar follows the download
    bool FHoldingEnd = false;         // the system is asked to wait
    bool FCentred = false;
    bool FRunning = false; // from the run's start until the run closes the window: no other close
};

} // namespace app

} // namespace zlt
