// Where the window manager draws the frame, the program has no title bar of its own to change.

#include "platform/Window.h"
#include "platform/Exception.h"

#include <gtest/gtest.h>

namespace zlt::test {
namespace {

TEST(NativeTitleBar, TheWindowManagerDrawsTheFrameHere) {
    EXPECT_FALSE(platform::HasNativeTitleBar());
    EXPECT_THROW(platform::SetNativeTitleBar(0, false), platform::Exception);
}

} // namespace
} // namespace zlt::test
