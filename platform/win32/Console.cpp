#include "platform/Console.h"
#include "platform/Native.h"

#include "platform/win32/Win32.h"

#include <atomic>

namespace zlt::platform {

namespace {

// The console's control handler runs on a thread of its own.
std::atomic<DWORD> CaughtEvent{0};
std::atomic<bool> Caught{false};

BOOL WINAPI RecordControlEvent(DWORD AEvent) {
    if (AEvent != CTRL_C_EVENT && AEvent != CTRL_BREAK_EVENT) return FALSE; // the system's default
    CaughtEvent = AEvent;
    Caught = true;
    return TRUE;
}

} // namespace

bool native::SetInputEcho(bool AShown) {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    // A pipe or a file has no console mode.
    if (input == INVALID_HANDLE_VALUE || input == nullptr || GetConsoleMode(input, &mode) == 0) return false;
    SetConsoleMode(input, AShown ? (mode | ENABLE_ECHO_INPUT) : (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)));
    return true;
}

void CatchInterrupts() { SetConsoleCtrlHandler(&RecordControlEvent, TRUE); }

QString Interruption() {
    if (!Caught) return {};
    return CaughtEvent == CTRL_BREAK_EVENT ? QStringLiteral("Ctrl-Break") : QStringLiteral("Ctrl-C");
}

} // namespace zlt::platform
