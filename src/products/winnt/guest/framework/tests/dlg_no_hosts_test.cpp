// The no-Host panel inside a pane: its picture, notice and link laid out at two sizes as
// its layout promises, the link's address, and its German texts.

#include "products/winnt/guest/framework/dlg_no_hosts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <QTest>

#include "lib/kx/kx_guest_config.h"
#include "platform/sys/codepage.h"
#include "platform/ui/afx_rect.h"
#include "platform/ui/testing/shell_recorder.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"
#include "products/winnt/guest/framework/guest_language.h"
#include "products/winnt/guest/framework/guest_settings.h"
#include "products/winnt/guest/framework/resource_manager.h"
#include "support/ui_screens.h"
#include "guest_test_fixture.h"
#include "window_texts.h"

namespace {

using guest_test::ChildRect;
using guest_test::Text;
using pgr::ui::WidgetOf;

class GuestDlgNoHosts : public guest_test::GuestResourcesTest {
 protected:
  void SetUp() override {
    GuestResourcesTest::SetUp();
    pane_ = CreateWindowExW(0, guest_test::PlainParentClass(u"NoHostsPane"), u"pane",
                            WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 900, 700, nullptr, nullptr,
                            nullptr, nullptr);
    ASSERT_NE(pane_, nullptr);
    paneWnd_.Attach(pane_);
    ASSERT_TRUE(panel_.CreatePanel(&paneWnd_));
  }
  void TearDown() override {
    panel_.DestroyWindow();
    paneWnd_.Detach();
    guest_test::DestroyAllTopLevel();
    GuestResourcesTest::TearDown();
  }

  void Resize(int cx, int cy) { MoveWindow(panel_.GetSafeHwnd(), 0, 0, cx, cy, TRUE); }
  CRect Rect(int id) const { return ChildRect(panel_.GetSafeHwnd(), id); }

  // What the layout promises at the panel's size.
  void ExpectLayout(int cx, int cy, int firstLinkHeight) {
    const CRect margins = panel_.LayoutMargins();
    const int spacing = panel_.LayoutSpacing();
    const double aspect = panel_.PictureAspect();
    ASSERT_GT(aspect, 0);
    const int room = cx - margins.left - margins.right;

    EXPECT_EQ(Rect(IDC_NO_HOSTS_FRAME), CRect(0, 0, cx, cy));
    const CRect picture = Rect(IDC_NO_HOSTS_PICTURE);
    if (cy / 2 * aspect <= room) {
      EXPECT_EQ(picture.Height(), cy / 2);
    } else {
      EXPECT_EQ(picture.Width(), room);
      EXPECT_LT(picture.Height(), cy / 2);
    }
    // The aspect within a pixel's rounding, the picture centred.
    EXPECT_NEAR(picture.Width(), picture.Height() * aspect, 1.0);
    EXPECT_NEAR(picture.left, cx - picture.right, 1);
    EXPECT_EQ(picture.top, margins.top);

    const CRect text = Rect(IDC_NO_HOSTS_TEXT);
    EXPECT_EQ(text.top, picture.bottom + spacing);
    EXPECT_EQ(text.left, margins.left);
    EXPECT_EQ(text.Width(), room);
    EXPECT_EQ(text.Height(), panel_.GetTextHeightForWidth(panel_.GetDlgItem(IDC_NO_HOSTS_TEXT), room));
    EXPECT_GT(text.Height(), 0);

    const CRect link = Rect(IDC_NO_HOSTS_LINK);
    EXPECT_EQ(link.top, text.bottom + spacing);
    EXPECT_EQ(link.Height(), firstLinkHeight);
    EXPECT_NEAR(link.left, cx - link.right, 1);
  }

  HWND pane_ = nullptr;
  CWnd paneWnd_;
  CDlgNimbaraNoHostsOnline panel_;
};

TEST_F(GuestDlgNoHosts, ShowsThePictureTheNoticeAndTheLink) {
  EXPECT_TRUE(IsWindowVisible(panel_.GetSafeHwnd()));
  EXPECT_EQ(GetParent(panel_.GetSafeHwnd()), pane_);
  auto* picture = dynamic_cast<CStaticPng*>(panel_.GetDlgItem(IDC_NO_HOSTS_PICTURE));
  ASSERT_NE(picture, nullptr);
  EXPECT_TRUE(picture->HasPicture());
  EXPECT_EQ(picture->GetPictureSize(), CSize(96, 72));
  EXPECT_EQ(Text(GetDlgItem(panel_.GetSafeHwnd(), IDC_NO_HOSTS_TEXT)).rfind(
                u"No devices are currently online.", 0),
            0u);
  EXPECT_EQ(Text(GetDlgItem(panel_.GetSafeHwnd(), IDC_NO_HOSTS_LINK)), u"Log in to Nimbara");
  // The link opens the hosted service's Hosts page.
  pgr::ui::testing::ScopedShellRecorder shell;
  const HWND link = GetDlgItem(panel_.GetSafeHwnd(), IDC_NO_HOSTS_LINK);
  QTest::mouseClick(WidgetOf(link), Qt::LeftButton, {}, QPoint(10, WidgetOf(link)->height() / 2));
  const auto requests = shell.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].file,
            u"https://" + pgr::sys::Utf8ToUtf16String(KxGuestGetInstallation().serviceHost) +
                u"/Hosts");
}

TEST_F(GuestDlgNoHosts, LaysItselfOutAtEverySize) {
  const int firstLinkHeight = Rect(IDC_NO_HOSTS_LINK).Height();
  const double aspect = panel_.PictureAspect();
  ASSERT_GT(firstLinkHeight, 0);

  // Wide: the height rules (half the panel's).
  Resize(640, 420);
  ExpectLayout(640, 420, firstLinkHeight);
  pgr::test::SaveScreen(WidgetOf(panel_.GetSafeHwnd()), "guest_no_hosts_746_en");
  // Narrow and tall: the width rules (the panel less its margins).
  Resize(220, 600);
  ExpectLayout(220, 600, firstLinkHeight);
  EXPECT_EQ(Rect(IDC_NO_HOSTS_PICTURE).Width(),
            220 - panel_.LayoutMargins().left - panel_.LayoutMargins().right);
  pgr::test::SaveScreen(WidgetOf(panel_.GetSafeHwnd()), "guest_no_hosts_746_narrow_en");
  // The aspect is the first one, however often the picture was resized.
  EXPECT_EQ(panel_.PictureAspect(), aspect);
  Resize(640, 420);
  ExpectLayout(640, 420, firstLinkHeight);
}

TEST_F(GuestDlgNoHosts, ALanguageSwitchShowsTheGermanTextsLaidOutAgain) {
  const int firstLinkHeight = Rect(IDC_NO_HOSTS_LINK).Height();
  Resize(420, 360);
  GuestLanguageSwitch(1031, [](LANGID) {});
  panel_.Localize(CResourceManager::Instance());
  EXPECT_EQ(Text(GetDlgItem(panel_.GetSafeHwnd(), IDC_NO_HOSTS_LINK)), u"Bei Nimbara anmelden");
  EXPECT_EQ(Text(GetDlgItem(panel_.GetSafeHwnd(), IDC_NO_HOSTS_TEXT)).rfind(
                u"Zurzeit sind keine Geräte online.", 0),
            0u);
  ExpectLayout(420, 360, firstLinkHeight);
  pgr::test::SaveScreen(WidgetOf(panel_.GetSafeHwnd()), "guest_no_hosts_746_de");
}

}  // namespace
