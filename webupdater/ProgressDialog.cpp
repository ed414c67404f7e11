/*
 * Builds and drives the updater's default progress window. The constructor lays out a fixed tool
 * window with a picture label at the bottom and three hidden labels and a hidden bar above it.
 * PrepareForCheck and PrepareForDownload reveal one phase's controls, and ApplyOptions restyles,
 * recaptions, centres and shows the window. EndCheck and EndDownload hide the controls again, and
 * BeginProgress and ShowProgress move the bar. The global frmUpdater tracks the current dialog
 * between CreateUpdaterDialog and FreeUpdaterDialog.
 */
#include "webupdater/ProgressDialog.h"

#include "common/Errors.h"
#include "ui/Application.h"
#include "ui/Graphics.h"
#include "webupdater/Types.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QLabel>
#include <QPalette>
#include <QPixmap>
#include <QProgressBar>
#include <QScreen>

namespace zlt::webupdater {

// Being a QPointer, it reads null once the dialog is destroyed by its owner.
QPointer<TfrmUpdater> frmUpdater;

using ui::ColorToQColor;

namespace {

constexpr int ClientWidth = 311;
constexpr int ClientHeight = 122;

// The text colour goes through the palette's WindowText role, which labels draw their text with.
void ApplyFont(QWidget* AControl, const TFont& AFont) {
    AControl->setFont(AFont.ToQFont());
    QPalette palette = AControl->palette();
    palette.setColor(QPalette::WindowText, ColorToQColor(AFont.Color));
    AControl->setPalette(palette);
}

QLabel* NewLabel(QWidget* AParent, const QString& ACaption, int ALeft, int ATop, int AWidth, int AHeight,
                 const TFont& AFont) {
    auto* label = new QLabel(ACaption, AParent);
    label->setGeometry(ALeft, ATop, AWidth, AHeight);
    // Translucent so the picture beneath shows through the label.
    label->setAttribute(Qt::WA_TranslucentBackground);
    ApplyFont(label, AFont);
    // Every label starts hidden; the Prepare calls reveal those of their phase.
    label->setVisible(false);
    return label;
}

TFont DialogFont(int AHeight, TColor AColor) {
    TFont font;
    font.Name = QStringLiteral("MS Sans Serif");
    font.Height = AHeight;
    font.Color = AColor;
    return font;
}

// A label sized to its text keeps its top-left corner.
void SetCaption(QLabel* ALabel, const QString& ACaption) {
    ALabel->setText(ACaption);
    ALabel->adjustSize();
}

} // namespace

// CustomizeWindowHint with only the title hint keeps a title bar without the system buttons.
TfrmUpdater::TfrmUpdater() : QWidget(nullptr, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName(QStringLiteral("frmUpdater"));
    setWindowTitle(QString());
    setFixedSize(ClientWidth, ClientHeight);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, ColorToQColor(ui::clBtnFace));
    setPalette(palette);
    ApplyFont(this, DialogFont(-11, ui::clWindowText));

    // Created bottom to top: the picture lies under the labels and the bar.
    img1 = new QLabel(this);
    img1->setObjectName(QStringLiteral("img1"));
    img1->setGeometry(0, 0, ClientWidth, ClientHeight);
    img1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    img1->setAttribute(Qt::WA_TranslucentBackground);
    lblProgress = NewLabel(this, QStringLiteral("Percentage"), 37, 44, 55, 13, DialogFont(-11, ui::clWindowText));
    lblProgress->setObjectName(QStringLiteral("lblProgress"));
    lblTitle = NewLabel(this, QStringLiteral("Please, wait while downloading updates..."), 37, 22, 246, 16,
                        DialogFont(-13, ui::clWindowText));
    lblTitle->setObjectName(QStringLiteral("lblTitle"));
    lblChecking = NewLabel(this, QStringLiteral("Checking for updates..."), 88, 53, 135, 16,
                           DialogFont(-13, ui::clBlack));
    lblChecking->setObjectName(QStringLiteral("lblChecking"));
    prb1 = new QProgressBar(this);
    prb1->setObjectName(QStringLiteral("prb1"));
    prb1->setGeometry(37, 75, 236, 17);
    prb1->setRange(0, 100);
    prb1->setValue(0);
    prb1->setTextVisible(false);
    prb1->setVisible(false);
}

TfrmUpdater::~TfrmUpdater() = default;

void TfrmUpdater::PrepareForCheck(const TkvDialogOptions& AOptions) {
    lblChecking->setVisible(true);
    ApplyFont(lblChecking, AOptions.PCheckingLabelFont());
    ApplyOptions(AOptions);
}

void TfrmUpdater::PrepareForDownload(const TkvDialogOptions& AOptions) {
    lblProgress->setVisible(true);
    lblTitle->setVisible(true);
    prb1->setVisible(true);
    ApplyFont(lblProgress, AOptions.PProgressLabelFont());
    ApplyFont(lblTitle, AOptions.PTitleLabelFont());
    ApplyOptions(AOptions);
}

void TfrmUpdater::EndCheck() { lblChecking->setVisible(false); }

void TfrmUpdater::EndDownload() {
    lblProgress->setVisible(false);
    lblTitle->setVisible(false);
    prb1->setVisible(false);
}

void TfrmUpdater::BeginProgress(std::int32_t AMax) { prb1->setMaximum(AMax); }

void TfrmUpdater::ShowProgress(std::int64_t ADone) {
    // The bar carries 32-bit values: the low 32 bits of the count.
    prb1->setValue(static_cast<std::int32_t>(static_cast<std::uint32_t>(ADone)));
    const QString caption = QStringLiteral("%1 of %2 bytes").arg(ADone).arg(prb1->maximum());
    // The label is sized to its text; its size changes only with the text's length.
    const bool resize = caption.size() != lblProgress->text().size();
    lblProgress->setText(caption);
    if (resize) lblProgress->adjustSize();
}

void TfrmUpdater::ApplyOptions(const TkvDialogOptions& AOptions) {
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, ColorToQColor(AOptions.PDialogColor()));
    setPalette(palette);
    // Captions are set after the Prepare calls applied the fonts, so adjustSize measures with the
    // phase's font.
    SetCaption(lblTitle, AOptions.PTitleCaption());
    SetCaption(lblProgress, AOptions.PProgressCaption());
    SetCaption(lblChecking, AOptions.PCheckingCaption());
    // An empty picture name hides the picture and clears any image from an earlier call; a picture
    // that fails to load throws before the window is moved or shown.
    if (!AOptions.PPicture().isEmpty()) {
        img1->setPixmap(LoadPicture(AOptions.PPicture()));
        img1->setVisible(true);
    } else {
        img1->clear();
        img1->setVisible(false);
    }
    // Centred on the primary screen's full geometry; with no screen the window stays where it is.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) move(screen->geometry().center() - rect().center());
    show();
}

QPixmap LoadPicture(const QString& AFileName) {
    const QString extension = QFileInfo(AFileName).suffix().toLower();
    // Metafiles are refused by name first, so their error differs from an unknown extension's; the
    // match ignores case because the extension was lowered.
    static const QStringList Metafiles{QStringLiteral("wmf"), QStringLiteral("emf")};
    static const QStringList Drawable{QStringLiteral("bmp"),  QStringLiteral("ico"), QStringLiteral("tif"),
                                      QStringLiteral("tiff"), QStringLiteral("jpg"), QStringLiteral("jpeg"),
                                      QStringLiteral("png"),  QStringLiteral("gif")};
    if (Metafiles.contains(extension))
        throw Exception(QStringLiteral("Metafile pictures can't be drawn on this platform: %1").arg(AFileName));
    if (!Drawable.contains(extension))
        throw Exception(QStringLiteral("Unknown picture file extension (.%1)").arg(extension));
    // The lowered extension is given to the reader as the format to decode.
    QImageReader reader(AFileName, extension.toLatin1());
    const QImage image = reader.read();
    if (image.isNull())
        throw Exception(QStringLiteral("Cannot load picture %1: %2").arg(AFileName, reader.errorString()));
    return QPixmap::fromImage(image);
}

TfrmUpdater* CreateUpdaterDialog() {
    auto* dialog = new TfrmUpdater;
    // Ownership goes to the application object; frmUpdater only watches the dialog.
    ui::Application().Own(dialog);
    frmUpdater = dialog;
    return dialog;
}

void FreeUpdaterDialog() {
    delete frmUpdater.data();
    // Reset explicitly, though the QPointer would also null itself when the dialog is destroyed.
    frmUpdater = nullptr;
}

} // namespace zlt::webupdater
