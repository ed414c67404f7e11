#include "platform/Native.h"

#include "platform/win32/Win32.h"

namespace zlt::platform {

bool native::SetInputEcho(bool AShown) {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    // A pipe or a file has no console mode.
    if (input == INVALID_HANDLE_VALUE || input == nullptr || GetConsoleMode(input, &mode) == 0) return false;
    SetConsoleMode(input, AShown ? (mode | ENABLE_ECHO_INPUT) : (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)));
    return true;
}

} // namespace zlt::platform
