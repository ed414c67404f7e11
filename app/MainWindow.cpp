#include "app/MainWindow.h"

#include "app/RunLog.h"
#include "app/RunSettings.h"
#include "app/UpdaterIcon.h"
#include "common/Answering.h"
#include "common/Errors.h"
#include "common/ScopeExit.h"
#include "platform/Session.h"
#include "platform/System.h"
#include "platform/Window.h"
#include "ui/Answering.h"
#include "ui/Application.h"
#include "ui/BoldLabel.h"
#include "ui/Graphics.h"
#include "ui/Panel.h"
#include "ui/WindowMessages.h"
#include "webupdater/WebUpdater.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLabel>
#include <QPalette>
#include <QProgressBar>
#include <QScreen>
#include <QSessionManager>
#include <QShowEvent>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <utility>

namespace zlt::app {

// The window is drawn in the toolkit's vocabulary throughout.
using namespace ui;

QPointer<TfrmMainUpdater_> frmMainUpdater_;

namespace {

constexpr TColor clFrameBlue = RGBColor(0x78, 0xAD, 0xE9);  // the frame and the panels' lines
constexpr TColor clIconLine = RGBColor(0xB4, 0xDC, 0xF3);   // the lines of the icon's panel
constexpr TColor clTestYellow = RGBColor(0xFF, 0xFF, 0xB3); // the panels' fill in test mode

TZLTPanel* CreatePanel(QWidget* AParent, const char* AName, const QRect& AGeometry, TAlign AAlign, TColor AColor,
                       std::uint8_t ALines, TColor ALineColor, int ABorderWidth) {
    auto* panel = new TZLTPanel(AParent);
    panel->setObjectName(QString::fromLatin1(AName));
    panel->setGeometry(AGeometry);
    panel->SetColor(AColor);
    panel->SetLines(ALines);
    panel->SetLineColor(ALineColor);
    panel->SetBorderWidth(ABorderWidth);
    panel->SetAlign(AAlign);
    return panel;
}

void SetFontColor(QWidget* AControl, TColor AColor) {
    QPalette palette = AControl->palette();
    palette.setColor(QPalette::WindowText, ColorToQColor(AColor));
    AControl->setPalette(palette);
}

QLabel* CreateLabel(QWidget* AParent, const char* AName, const QRect& AGeometry, const QString& AText) {
    TFont font;
    font.Name = QStringLiteral("MS Sans Serif");
    font.Height = -11;
    font.Color = clWhite;
    font.Style = std::uint8_t(TFontStyle::fsBold);

    auto* label = new ui::TRasterBoldLabel(AText, AParent);
    label->setObjectName(QString::fromLatin1(AName));
    label->setGeometry(AGeometry);
    label->setFont(font.ToQFont());
    SetFontColor(label, font.Color);
    // Fixed width, no automatic sizing; the panel's fill shows through.
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setAutoFillBackground(false);
    return label;
}

} // namespace

TfrmMainUpdater_::TfrmMainUpdater_(TUpdateRun& ARun) : QWidget(nullptr), FRun(ARun) {
    SetUpWindow();
    CreateControls();
    CreateTimer();
    ConnectUpdaterComponent();
    FTransferTimer = new QTimer(this);
    FTransferTimer->setInterval(50);
    connect(FTransferTimer, &QTimer::timeout, this, [this] { ShowTransfer(); });
    connect(qApp, &QGuiApplication::commitDataRequest, this,
            [this](QSessionManager& AManager) { SessionEnds(AManager); });
    FRun.SetView(this);
    wupPelmoraUpda->Loaded();
    try {
        FormCreate();
    } catch (const std::exception& error) {
        Application().HandleException(error);
    }
}

TfrmMainUpdater_::~TfrmMainUpdater_() {
    // The run and its component outlive the window: nothing of it may be called from them.
    FRun.SetView(nullptr);
    wupPelmoraUpda->OnDownLoadStart = nullptr;
    wupPelmoraUpda->OnProgressEvent = nullptr;
    wupPelmoraUpda->OnUpdateDownloaded = nullptr;
    wupPelmoraUpda->SetPProgressBar(nullptr);
}

void TfrmMainUpdater_::SetUpWindow() {
    LoadWindowsFonts();
    setObjectName(QStringLiteral("frmMainUpdater_"));
    setWindowTitle(QStringLiteral("frmMainUpdater_"));
    setWindowIcon(UpdaterIcon());
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, ColorToQColor(clBtnFace));
    palette.setColor(QPalette::WindowText, ColorToQColor(clWindowText));
    setPalette(palette);
    setAutoFillBackground(true);
    setFont(TFont().ToQFont()); // "Tahoma", -11, window text
    resize(472, 125);
}

void TfrmMainUpdater_::CreateControls() {
    cntFormMain____ = CreatePanel(this, "cntFormMain____", {0, 0, 472, 125}, TAlign::alClient, clFrameBlue,
                                  psLeft | psTop | psRight, clFrameBlue, 2);
    cntContaTop____ = CreatePanel(cntFormMain____, "cntContaTop____", {3, 3, 466, 14}, TAlign::alTop, clBlack, psAll,
                                  clFrameBlue, 0);
    cntFormIcon____ = CreatePanel(cntFormMain____, "cntFormIcon____", {3, 17, 86, 93}, TAlign::alLeft, clBlack, psAll,
                                  clIconLine, 0);
    imgFormImage___ = new QLabel(cntFormIcon____);
    imgFormImage___->setObjectName(QStringLiteral("imgFormImage___"));
    imgFormImage___->setGeometry(27, 25, 32, 32);
    imgFormImage___->setPixmap(QPixmap::fromImage(DrawUpdaterIcon(32)));
    imgFormImage___->setScaledContents(true);
    cntContaClient_ = CreatePanel(cntFormMain____, "cntContaClient_", {89, 17, 380, 93}, TAlign::alClient, clBlack,
                                  psAll, clFrameBlue, 0);
    cntContaBotton_ = CreatePanel(cntFormMain____, "cntContaBotton_", {3, 110, 466, 13}, TAlign::alBottom, clBlack,
                                  psAll, clFrameBlue, 0);

    lblUpdCaption__ = CreateLabel(cntContaClient_, "lblUpdCaption__", {62, 6, 286, 13},
                                  QStringLiteral("ZELT Updater está Instalando actualizaciones de"));
    lblUpdProduct__ = CreateLabel(cntContaClient_, "lblUpdProduct__", {62, 25, 286, 13}, QString());
    lblUpdCaption2_ = CreateLabel(cntContaClient_, "lblUpdCaption2_", {62, 44, 286, 13},
                                  QStringLiteral("Por favor espere un momento"));

    pbrFormProgress = new QProgressBar(cntContaClient_);
    pbrFormProgress->setObjectName(QStringLiteral("pbrFormProgress"));
    pbrFormProgress->setGeometry(6, 71, 363, 16);
    pbrFormProgress->setTextVisible(false);
    pbrFormProgress->setRange(0, 100);
    pbrFormProgress->setValue(0);
    pbrFormProgress->setVisible(true);
}

void TfrmMainUpdater_::CreateTimer() {
    tmrFormTimer___ = new QTimer(this);
    tmrFormTimer___->setObjectName(QStringLiteral("tmrFormTimer___"));
    tmrFormTimer___->setInterval(1000);
    connect(tmrFormTimer___, &QTimer::timeout, this, [this] {
        // Nothing may leave a Qt handler: the error goes to the default error box.
        // The run is over either way: after the error box the window closes and the program
        // ends, so that a run that failed (an application that can't be stopped) never leaves
        // an updater waiting, and every later one refused.
        try {
            tmrFormTimer___Timer();
        } catch (const std::exception& error) {
            Application().HandleException(error);
            FRunning = false;
            close();
        }
    });
    tmrFormTimer___->start();
}

void TfrmMainUpdater_::ConnectUpdaterComponent() {
    wupPelmoraUpda = &FRun.Updater();
    webupdater::TkvDialogOptions* options = wupPelmoraUpda->PDialogOptions();
    options->SetPTitleCaption(QStringLiteral("Please, wait while downloading updates..."));
    options->SetPProgressCaption(QStringLiteral("Percentage"));
    options->SetPCheckingCaption(QStringLiteral("Checking for updates..."));
    TFont dialogFont;
    dialogFont.Name = QStringLiteral("Tahoma");
    dialogFont.Height = -11;
    dialogFont.Color = clWindowText;
    dialogFont.Style = 0;
    dialogFont.Charset = DEFAULT_CHARSET;
    options->PTitleLabelFont().Assign(dialogFont);
    options->PProgressLabelFont().Assign(dialogFont);
    options->PCheckingLabelFont().Assign(dialogFont);
    wupPelmoraUpda->SetPProgressBar(pbrFormProgress);
    wupPelmoraUpda->OnDownLoadStart = [this](TZLTWebUpdater* Sender, std::int32_t AMax) {
        wupPelmoraUpdaDownLoadStart(Sender, AMax);
    };
    wupPelmoraUpda->OnProgressEvent = [this](TZLTWebUpdater* Sender, std::int32_t APosition) {
        wupPelmoraUpdaProgressEvent(Sender, APosition);
    };
    wupPelmoraUpda->OnUpdateDownloaded = [this](TZLTWebUpdater* Sender, webupdater::TFileName AFileName) {
        wupPelmoraUpdaUpdateDownloaded(Sender, std::move(AFileName));
    };
}

void TfrmMainUpdater_::FormCreate() {
    FRun.ConfigFileRead();
    lblUpdProduct__->setText(FRun.strAppliName___);
    setWindowTitle(QStringLiteral("Pelmora actualizador - ") + FRun.strAppliName___);
    Application().SetTitle(windowTitle());
    webupdater::UpdateApplyMessage = RegisterWindowMessage(QStringLiteral("MESAGE_UPDATE_APPLY"));
    HideTitleBar(true);
    if (!tmrFormTimer___->isActive()) tmrFormTimer___->start();
}

void TfrmMainUpdater_::HideTitleBar(bool AHide) {
    // The guard carries the settings routine's label on purpose: HideTitleBar is part of
    // setting the window up from its settings, and a failure here reads as that step's.
    Guarded(QStringLiteral("ConfigFileRead"), [this, AHide] {
        // On Windows the caption bits of the window's style go, with the system's calls, on the
        // window's handle (made now if it is not there yet): the sizeable frame stays and the
        // client area keeps its size. Not on the offscreen platform, whose windows are no
        // system windows.
        if (platform::HasNativeTitleBar() && QGuiApplication::platformName() == QLatin1String("windows")) {
            platform::SetNativeTitleBar(quintptr(winId()), !AHide);
            return;
        }
        // Elsewhere Qt's counterpart: a customised frame without the title bar hint. On X11, Qt
        // asks the window manager for no decorations at all for such a window, so the whole
        // frame goes, border included, and the window is the client area alone. The widget's
        // size is the client area, kept as it is.
        constexpr Qt::WindowFlags titleBar = Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                             Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint;
        const QSize client = size();
        const bool wasVisible = isVisible();
        Qt::WindowFlags flags = windowFlags() | Qt::Window | Qt::CustomizeWindowHint;
        flags = AHide ? (flags & ~titleBar) : (flags | titleBar);
        setWindowFlags(flags); // hides a visible window
        resize(client);
        if (wasVisible) show();
    });
}

void TfrmMainUpdater_::setVisible(bool AVisible) {
    if (AVisible && !FCentred && isWindow()) {
        FCentred = true;
        QScreen* screen = this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
        if (screen != nullptr) {
            const QRect area = screen->geometry();
            move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
        }
    }
    QWidget::setVisible(AVisible);
}

void TfrmMainUpdater_::showEvent(QShowEvent* AEvent) {
    QWidget::showEvent(AEvent);
    try {
        FormShow();
    } catch (const std::exception& error) {
        Application().HandleException(error);
    }
}

void TfrmMainUpdater_::FormShow() {
    Guarded(QStringLiteral("FormShow"), [this] {
        if (!TestMode) return;
        for (TZLTPanel* panel : {cntContaTop____, cntFormMain____, cntFormIcon____, cntContaBotton_, cntContaClient_})
            panel->SetColor(clTestYellow);
        for (QLabel* label : {lblUpdCaption__, lblUpdProduct__, lblUpdCaption2_}) SetFontColor(label, clBlack);
    });
}

void TfrmMainUpdater_::closeEvent(QCloseEvent* AEvent) {
    // Once the run has begun, only the run closes the window: a close box, Alt+F4 or the quit
    // that the component asks for once it has handed its package on (which closes every window)
    // changes nothing while the window still says why the update did not happen.
    if (FRunning) {
        AEvent->ignore();
        return;
    }
    // The close action frees the window; being the main window, its closing ends the program.
    setAttribute(Qt::WA_DeleteOnClose);
    AEvent->accept();
}

// --- the run ------------------------------------------------------------------------------

void TfrmMainUpdater_::tmrFormTimer___Timer() {
    Guarded(QStringLiteral("tmrFormTimer___Timer"), [this] {
        tmrFormTimer___->stop();
        FRunning = true;
        const TAnswerer before = SetAnswerer([this] { AnswerDuringRun(); });
        const TScopeExit restore([&before, this] {
            SetAnswerer(before);
            HoldSessionEnd(false);
        });
        try {
            PauseAnswering(FRun.Options().DelayMs);
        } catch (const EEndRequested&) {
            // Nothing was begun: the program just ends.
            FRunning = false;
            close();
            return;
        }
        RunUpdate();
    });
}

void TfrmMainUpdater_::AnswerDuringRun() {
    ui::AnswerSystem();
    // The folder is whole again: the system need not wait any longer.
    if (FHoldingEnd && !FRun.Installing()) HoldSessionEnd(false);
    FRun.GiveWayIfEnding();
}

bool TfrmMainUpdater_::SystemEndRequested() {
    if (!FRunning) {
        close();
        return false;
    }
    const bool hold = FRun.RequestEnd();
    HoldSessionEnd(hold);
    return hold;
}

void TfrmMainUpdater_::SessionEnds(QSessionManager& AManager) {
    if (!SystemEndRequested()) return;
    // The answer to the system: not yet.
    AManager.allowsInteraction();
    AManager.cancel();
}

void TfrmMainUpdater_::HoldSessionEnd(bool AHold) {
    if (AHold == FHoldingEnd) return;
    FHoldingEnd = AHold;
    RunLog().Info(AHold ? QStringLiteral("The end of the session waits until the installation is complete")
                        : QStringLiteral("The end of the session need not wait any longer"));
    try {
        platform::HoldSessionEnd(quintptr(internalWinId()),
                                 AHold ? QStringLiteral("Se está instalando una actualización; por favor espere")
                                       : QString());
    } catch (const std::exception& error) {
        RunLog().Warning(QStringLiteral("Could not ask the system to wait: %1").arg(QString::fromUtf8(error.what())));
    }
}

void TfrmMainUpdater_::RunUpdate() {
    // The run is what showing the window sets going, so its failures carry the label of the
    // show handler: the error box then names the step the user saw begin.
    Guarded(QStringLiteral("FormShow"), [this] {
        FRun.Run();
        // While the new version is on trial the user sees it, not the window; the window comes
        // back only to say that it failed.
        if (FRun.Outcome().Trial) {
            hide();
            FRun.FinishTrial();
            if (!FRun.Outcome().Reason.isEmpty()) show();
        }
        ShowReason();
        FRunning = false;
        close();
    });
}

void TfrmMainUpdater_::ShowReason() {
    const QString reason = FRun.Outcome().Reason;
    // At the end of the session nobody is there to read it.
    if (reason.isEmpty() || FRun.EndRequested()) return;
    lblUpdCaption__->setText(QStringLiteral("ZELT Updater no pudo actualizar"));
    lblUpdCaption2_->setText(reason);
    RunLog().Info(QStringLiteral("The window says why: %1").arg(reason));
    // Events are handled as they come, the user's held back; a posted quit (the component asks
    // for one once it has handed a package on) only ends the main loop after this.
    QTimer tick;
    tick.start(50);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < static_cast<qint64>(FRun.Options().ReasonShownMs) && !FRun.EndRequested())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::ExcludeUserInputEvents);
}

void TfrmMainUpdater_::wupPelmoraUpdaDownLoadStart(TZLTWebUpdater* /*Sender*/, std::int32_t AMax) {
    Guarded(QStringLiteral("wupPelmoraUpdaDownLoadStart"), [this, AMax] { ShowBar(AMax); });
}

void TfrmMainUpdater_::wupPelmoraUpdaProgressEvent(TZLTWebUpdater* /*Sender*/, std::int32_t APosition) {
    Guarded(QStringLiteral("wupPelmoraUpdaProgressEvent"), [this, APosition] { MoveBar(APosition); });
}

void TfrmMainUpdater_::wupPelmoraUpdaUpdateDownloaded(TZLTWebUpdater* /*Sender*/, QString AFileName) {
    Guarded(QStringLiteral("wupPelmoraUpdaUpdateDownloaded"),
            [this, &AFileName] { FRun.InstallDownloaded(AFileName); });
}

// --- the bar -------------------------------------------------------------------------------

void TfrmMainUpdater_::SetBarPosition(QProgressBar* ABar, int APosition) {
    ABar->setValue(std::clamp(APosition, ABar->minimum(), std::max(ABar->minimum(), ABar->maximum())));
}

void TfrmMainUpdater_::ShowBar(int AMax) {
    pbrFormProgress->setVisible(true);
    pbrFormProgress->setMinimum(0);
    SetBarPosition(pbrFormProgress, 0);
    pbrFormProgress->setMaximum(AMax);
}

void TfrmMainUpdater_::MoveBar(int APosition) { SetBarPosition(pbrFormProgress, APosition); }

void TfrmMainUpdater_::FollowDownload(bool AOn) {
    if (!AOn) {
        FTransferTimer->stop();
        return;
    }
    ShowTransfer();
    FTransferTimer->start();
}

void TfrmMainUpdater_::ShowTransfer() {
    // In thousandths of the size, so that a package beyond the bar's 32 bits still fits.
    constexpr int Steps = 1000;
    const TZLTWebUpdater::TTransferState& transfer = wupPelmoraUpda->TransferState();
    pbrFormProgress->setVisible(true);
    if (transfer.Expected <= 0) {
        pbrFormProgress->setRange(0, 0); // busy
        return;
    }
    pbrFormProgress->setRange(0, Steps);
    SetBarPosition(pbrFormProgress,
                   static_cast<int>(std::min(transfer.Received, transfer.Expected) * Steps / transfer.Expected));
}

} // namespace zlt::app
