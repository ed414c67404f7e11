#include "platform/Native.h"

#include <termios.h>
#include <unistd.h>

namespace zlt::platform {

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

} // namespace zlt::platform
