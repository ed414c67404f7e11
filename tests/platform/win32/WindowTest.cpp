// The title bar of a native window, taken away and put back with the system's window styles.

#include "platform/Window.h"
#include "platform/Exception.h"

#include <QPoint>
#include <QSize>

#include <gtest/gtest.h>

#include <windows.h>

namespace zlt::test {
namespace {

// A plain top-level window with a title bar and a sizeable frame, its client area 472 x 125.
class TPlainWindow {
public:
    // The class uses DefWindowProcW as its window procedure, so the window needs no message
    // handling of its own. The result of RegisterClassW is not checked.
    TPlainWindow() {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"ZltTitleBarTest";
        RegisterClassW(&windowClass);
        RECT area{0, 0, 472, 125};
        // AdjustWindowRect grows the wanted 472 x 125 client rectangle to the outer size that
        // WS_OVERLAPPEDWINDOW (without a menu) needs, so the created window's client area is
        // exactly 472 x 125.
        AdjustWindowRect(&area, WS_OVERLAPPEDWINDOW, FALSE);
        Handle = CreateWindowExW(0, L"ZltTitleBarTest", L"title bar test", WS_OVERLAPPEDWINDOW, 40, 30,
                                 area.right - area.left, area.bottom - area.top, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
    }
    ~TPlainWindow() {
        // Handle stays null when CreateWindowExW failed, and only a created window is destroyed.
        if (Handle != nullptr) DestroyWindow(Handle);
    }
    TPlainWindow(const TPlainWindow&) = delete;
    TPlainWindow& operator=(const TPlainWindow&) = delete;

    QSize Client() const {
        RECT area{};
        GetClientRect(Handle, &area);
        // GetClientRect always puts left and top at 0, so the size is right minus left and bottom
        // minus top.
        return {int(area.right - area.left), int(area.bottom - area.top)};
    }
    QPoint Position() const {
        RECT area{};
        // GetWindowRect gives the outer frame in screen coordinates; its top-left corner shows
        // whether a style change moved the window.
        GetWindowRect(Handle, &area);
        return {int(area.left), int(area.top)};
    }
    LONG Style() const { return GetWindowLongW(Handle, GWL_STYLE); }

    HWND Handle = nullptr;
};

TEST(NativeTitleBar, GoesAndComesBackWithTheClientAreaKept) {
    // The check stops the test at once where this platform has no native title bar, before a
    // window is made.
    ASSERT_TRUE(platform::HasNativeTitleBar());
    TPlainWindow window;
    ASSERT_NE(window.Handle, nullptr);
    ASSERT_EQ(window.Client(), QSize(472, 125));
    const QPoint position = window.Position();

    // The HWND is passed as an integer. Keeping the client area at 472 x 125 without the caption
    // means the outer window shrinks by the caption's height while its top-left corner stays put.
    platform::SetNativeTitleBar(quintptr(window.Handle), false);
    EXPECT_EQ(window.Style() & WS_CAPTION, 0) << "no caption bits";
    EXPECT_NE(window.Style() & WS_THICKFRAME, 0) << "the sizeable frame stays";
    EXPECT_EQ(window.Client(), QSize(472, 125));
    EXPECT_EQ(window.Position(), position) << "not moved";

    platform::SetNativeTitleBar(quintptr(window.Handle), true);
    // WS_CAPTION is two style bits (WS_BORDER | WS_DLGFRAME), so the masked style must equal the
    // whole mask, not merely be non-zero.
    EXPECT_EQ(window.Style() & WS_CAPTION, WS_CAPTION);
    EXPECT_EQ(window.Client(), QSize(472, 125));
    EXPECT_EQ(window.Position(), position);
}

TEST(NativeTitleBar, ANonWindowIsRefusedWithTheSystemsReason) {
    EXPECT_THROW(platform::SetNativeTitleBar(0, false), platform::Exception);
    // A null handle and a value that names no window are both refused with platform::Exception.
    EXPECT_THROW(platform::SetNativeTitleBar(quintptr(0x7654), false), platform::Exception);
}

} // namespace
} // namespace zlt::test
