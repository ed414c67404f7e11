#include "ui/Answering.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

namespace zlt::ui {

namespace {

// Often enough that no request waits longer than a paint takes; rarely enough that a transfer
// handing over a piece every few microseconds does not spend its time looking for events.
constexpr qint64 AnswerSpacingMs = 15;

} // namespace

void AnswerSystem() {
    static QElapsedTimer last;
    if (last.isValid() && last.elapsed() < AnswerSpacingMs) return;
    last.start();
    if (QCoreApplication::instance() == nullptr) return;
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

TAnsweringScope::TAnsweringScope() {
    if (HasAnswerer()) return;
    SetAnswerer(&AnswerSystem);
    FInstalled = true;
}

TAnsweringScope::~TAnsweringScope() {
    if (FInstalled) SetAnswerer({});
}

} // namespace zlt::ui
