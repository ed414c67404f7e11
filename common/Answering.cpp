#include "common/Answering.h"

#include "platform/System.h"

#include <QElapsedTimer>

#include <algorithm>
#include <utility>

namespace zlt {

namespace {

TAnswerer& Answerer() {
    static TAnswerer answerer;
    return answerer;
}

// The pause between two looks at the answerer: short enough for a window that answers within
// a tenth of a second, long enough to cost nothing.
constexpr unsigned PauseSliceMs = 10;

} // namespace

TAnswerer SetAnswerer(TAnswerer AAnswerer) { return std::exchange(Answerer(), std::move(AAnswerer)); }

bool HasAnswerer() { return static_cast<bool>(Answerer()); }

void KeepAnswering() {
    if (const TAnswerer& answerer = Answerer()) answerer();
}

void PauseAnswering(unsigned AMilliseconds) {
    QElapsedTimer clock;
    clock.start();
    KeepAnswering();
    for (qint64 left = AMilliseconds; left > 0; left = AMilliseconds - clock.elapsed()) {
        platform::Sleep(static_cast<unsigned>(std::min<qint64>(left, PauseSliceMs)));
        KeepAnswering();
    }
}

} // namespace zlt
