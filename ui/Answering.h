#pragma once

#include "common/Answering.h"

// The toolkit's answerer for long steps on the GUI thread (common/Answering.h): the events that
// have arrived are handled, paints and the system's requests among them, while the user's
// input waits until the step is over. GUI thread.

namespace zlt::ui {

// Handles the pending events but the user's input, at most every few milliseconds (calls in
// between return at once).
void AnswerSystem();

// Installs AnswerSystem as the answerer for its lifetime, unless one is installed already (a
// host's own, or the updater's run); then it changes nothing.
class TAnsweringScope {
public:
    TAnsweringScope();
    ~TAnsweringScope();
    TAnsweringScope(const TAnsweringScope&) = delete;
    TAnsweringScope& operator=(const TAnsweringScope&) = delete;

private:
    bool FInstalled = false;
};

} // namespace zlt::ui
