// The engine services' desktop as the program installs it: what those services find and do
// through it must be what the window layer shows.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "lib/kx/kx_desktop.h"
#include "platform/ui/clipboard_mime.h"
#include "platform/ui/window.h"
#include "products/winnt/guest/framework/tests/guest_test_fixture.h"
#include "products/winnt/guest/framework/window_desktop.h"

namespace {

class WindowDesktop : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = InstallGuestWindowDesktop(); }
  void TearDown() override {
    if (window_) DestroyWindow(window_);
    KxSetDesktop(previous_);
  }
  HWND window_ = nullptr;
  KxDesktop* previous_ = nullptr;
};

TEST_F(WindowDesktop, FindsATopLevelWindowByItsClassAndNoneOfAnUnknownClass) {
  window_ = CreateWindowExW(0, guest_test::PlainParentClass(u"DesktopFindMe"), u"find me",
                            WS_OVERLAPPEDWINDOW, 0, 0, 120, 80, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window_, nullptr);
  EXPECT_EQ(KxCurrentDesktop().FindTopLevelWindow(u"DesktopFindMe"), window_);
  EXPECT_EQ(KxCurrentDesktop().FindTopLevelWindow(u"DesktopNobodyHasThisClass"), nullptr);
}

TEST_F(WindowDesktop, WorkAreasAndMetricsAreTheLayersOwn) {
  RECT work{};
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
  KxRect area{};
  ASSERT_TRUE(KxCurrentDesktop().PrimaryWorkArea(&area));
  EXPECT_EQ(area.right - area.left, work.right - work.left);
  EXPECT_EQ(area.bottom - area.top, work.bottom - work.top);
  KxRect nearest{};
  ASSERT_TRUE(KxCurrentDesktop().WorkAreaNearestRect({10, 10, 20, 20}, &nearest));
  EXPECT_EQ(nearest.right, area.right);
  EXPECT_EQ(KxCurrentDesktop().SystemMetric(SM_CMONITORS), GetSystemMetrics(SM_CMONITORS));
  // No scale factor known: the services fall back to 100 %.
  EXPECT_EQ(GetMonitorScaleFactor(5, 5), 100u);
}

TEST_F(WindowDesktop, TextPlacedOnTheClipboardIsUnicodeTextWithItsTerminator) {
  ASSERT_TRUE(CopyInstallerAddressToClipboard());
  std::vector<pgr::ui::ClipboardItem> items;
  ASSERT_TRUE(pgr::ui::ReadClipboardItems(&items));
  const pgr::ui::ClipboardItem* unicode = nullptr;
  for (const auto& item : items) {
    if (item.format == CF_UNICODETEXT) unicode = &item;
  }
  ASSERT_NE(unicode, nullptr);
  std::u16string text(unicode->bytes.size() / 2, u'\0');
  std::memcpy(text.data(), unicode->bytes.data(), text.size() * 2);
  EXPECT_EQ(text, std::u16string(kInstallerAddress) + u'\0');
}

}  // namespace
