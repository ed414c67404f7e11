#include "platform/Session.h"

#include "platform/win32/Win32.h"

#include <string>

namespace zlt::platform {

void WatchEndRequests(std::function<void()>) {}

void HoldSessionEnd(quintptr AWindow, const QString& AReason) {
    const auto window = reinterpret_cast<HWND>(AWindow);
    if (window == nullptr || IsWindow(window) == FALSE) return;
    if (AReason.isEmpty()) {
        ShutdownBlockReasonDestroy(window);
        return;
    }
    // A window that the system has asked already shows the new cause; a refused request still
    // leaves the answer to the session's end, which the toolkit gives, to hold it off.
    const std::wstring reason = AReason.toStdWString();
    ShutdownBlockReasonCreate(window, reason.c_str());
}

} // namespace zlt::platform
