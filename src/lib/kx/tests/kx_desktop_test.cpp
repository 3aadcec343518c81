#include "lib/kx/kx_desktop.h"

#include <gtest/gtest.h>

#include <vector>

#include "kx_fake_desktop.h"
#include "platform/sys/error.h"

namespace {

using kx_test::FakeDesktop;
using kx_test::FakeWindow;
using kx_test::InstalledDesktop;

TEST(Desktop, WithoutAWindowLayerTheAnswersAreThoseOfNoScreen) {
  KxRect rect{1, 2, 3, 4};
  GetVirtualScreenRect(&rect);
  EXPECT_EQ(rect.left, 0);
  EXPECT_EQ(rect.right, 0);
  EXPECT_EQ(rect.bottom, 0);
  EXPECT_FALSE(HasMultipleMonitors());
  EXPECT_EQ(GetMonitorScaleFactor(10, 10), 100u);
  EXPECT_FALSE(GetWorkAreaForRect({0, 0, 10, 10}, &rect));
  EXPECT_EQ(GetLastError(), ERROR_CALL_NOT_IMPLEMENTED);
  EXPECT_FALSE(GetWorkAreaForWindow(FakeWindow(8), &rect));
  EXPECT_FALSE(SetWindowTopmost(FakeWindow(8), true));
  EXPECT_FALSE(CopyInstallerAddressToClipboard());
}

TEST(Desktop, WorkAreasFollowTheMonitorsAndTheirCount) {
  FakeDesktop desktop;
  InstalledDesktop installed(&desktop);
  KxRect area{};
  KxRect virtualScreen{};
  GetVirtualScreenRect(&virtualScreen);
  EXPECT_EQ(virtualScreen.left, -1280);
  EXPECT_EQ(virtualScreen.right, -1280 + 3200);
  EXPECT_EQ(virtualScreen.bottom, 1080);
  EXPECT_TRUE(HasMultipleMonitors());

  ASSERT_TRUE(GetWorkAreaForWindow(FakeWindow(8), &area));
  EXPECT_EQ(area.left, -1280);  // the window's monitor
  ASSERT_TRUE(GetWorkAreaForWindow(nullptr, &area));
  EXPECT_EQ(area.left, 0);  // no window: the primary
  ASSERT_TRUE(GetWorkAreaForRect({-500, 0, -100, 100}, &area));
  EXPECT_EQ(area.left, -1280);

  desktop.monitors = 1;
  EXPECT_FALSE(HasMultipleMonitors());
  ASSERT_TRUE(GetWorkAreaForWindow(FakeWindow(8), &area));
  EXPECT_EQ(area.left, 0);
  EXPECT_EQ(area.bottom, 1040);

  EXPECT_EQ(GetMonitorScaleFactor(100, 100), 150u);
  EXPECT_EQ(GetMonitorScaleFactor(-100, 100), 100u);
}

TEST(Desktop, TopmostComesToTheForegroundOnlyWhenSwitchedOn) {
  FakeDesktop desktop;
  InstalledDesktop installed(&desktop);
  EXPECT_TRUE(SetWindowTopmost(FakeWindow(8), true));
  EXPECT_TRUE(SetWindowTopmost(FakeWindow(8), false));
  ASSERT_EQ(desktop.topmostCalls.size(), 2u);
  EXPECT_TRUE(desktop.topmostCalls[0].second);
  EXPECT_FALSE(desktop.topmostCalls[1].second);
  EXPECT_EQ(desktop.foregroundCalls, std::vector<HWND>{FakeWindow(8)});

  EXPECT_TRUE(CopyInstallerAddressToClipboard());
  EXPECT_EQ(desktop.clipboard, kInstallerAddress);
}

}  // namespace
