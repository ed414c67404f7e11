#include "platform/Console.h"
#include "platform/Native.h"

#include <csignal>
#include <termios.h>
#include <unistd.h>

namespace zlt::platform {

namespace {

volatile std::sig_atomic_t CaughtSignal = 0;

void RecordSignal(int ASignal) { CaughtSignal = ASignal; }

} // namespace

bool native::SetInputEcho(bool AShown) {
    termios settings{};
    if (isatty(STDIN_FILENO) == 0 || tcgetattr(STDIN_FILENO, &settings) != 0) return false;
    if (AShown)
        settings.c_lflag |= ECHO;
    else
        settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // TCSAFLUSH: what was typed before the prompt is not taken for the secret.
    tcsetattr(STDIN_FILENO, AShown ? TCSANOW : TCSAFLUSH, &settings);
    return true;
}

void CatchInterrupts() {
    struct sigaction action {};
    action.sa_handler = &RecordSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a read that waits for the console (a password) ends with EINTR.
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

QString Interruption() {
    switch (CaughtSignal) {
    case 0: return {};
    case SIGINT: return QStringLiteral("SIGINT");
    case SIGTERM: return QStringLiteral("SIGTERM");
    default: return QStringLiteral("signal %1").arg(static_cast<int>(CaughtSignal));
    }
}

} // namespace zlt::platform
