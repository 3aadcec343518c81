// The wait window and its self-closing notice, driven on the layer's frozen tick.

#include "products/winnt/guest/framework/dlg_wait.h"

#include <gtest/gtest.h>

#include <QTest>

#include <string>
#include <vector>

#include "dialog_helpers.h"
#include "guest_test_fixture.h"
#include "platform/gdi/gdi.h"
#include "platform/sys/sys_testing.h"
#include "platform/sys/tick.h"
#include "platform/ui/afx_app.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/message.h"
#include "platform/ui/paint.h"
#include "platform/ui/resource.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"
#include "products/winnt/guest/framework/guest_language.h"
#include "products/winnt/guest/resources/guest_resources.h"
#include "support/ui_screens.h"
#include "window_texts.h"

namespace {

using guest_test::ChildRect;
using guest_test::Pump;
using guest_test::Text;

constexpr UINT kCancelled = WM_APP + 5;

// Tells the test when the object is gone.
class ProbeWait : public CDlgWait {
 public:
  ProbeWait(CWnd* parent, bool* deleted) : CDlgWait(parent), deleted_(deleted) {}
  ~ProbeWait() override {
    if (deleted_) *deleted_ = true;
  }

 private:
  bool* deleted_;
};

CRect WindowRectOf(HWND hwnd) {
  CRect r;
  GetWindowRect(hwnd, &r);
  return r;
}

class GuestDlgWait : public guest_test::GuestResourcesTest {
 protected:
  void SetUp() override {
    GuestResourcesTest::SetUp();
    pgr::sys::SetTickForTest(100000);
    ASSERT_TRUE(parent_.CreateEx(0, nullptr, u"Main", WS_POPUP | WS_VISIBLE, 100, 80, 640, 400,
                                 nullptr, nullptr));
  }
  void TearDown() override {
    parent_.DestroyWindow();
    Pump();
    pgr::sys::ReleaseTickForTest();
    GuestResourcesTest::TearDown();
  }

  CWnd parent_;
};

// The colour a user sees at a point of the window's client area.
COLORREF PixelAt(HWND window, int x, int y) {
  const QImage image = pgr::ui::WidgetOf(window)->grab().toImage();
  const QColor c = image.pixelColor(x, y);
  return static_cast<COLORREF>(c.red() | (c.green() << 8) | (c.blue() << 16));
}

// Every look as a user sees it: the background below the message field and, in a styled
// window, the colour the message is written in. Aqua and the system's look keep the
// system's colours, and so does a window that is not styled, whatever the look.
TEST_F(GuestDlgWait, AStyledOrCustomBackgroundIsWhatTheWindowShows) {
  const auto face = static_cast<COLORREF>(GetSysColor(COLOR_3DFACE));
  const auto buttonText = static_cast<COLORREF>(GetSysColor(COLOR_BTNTEXT));
  struct Case {
    const char* name;
    int look;
    bool styled;
    bool custom;
    COLORREF expected;
    COLORREF text;  // of the message, in a styled window
  } cases[] = {
      {"styled blue", kLookBlue, true, false, 0xFDEFE4, 0x8B3608},
      {"styled black", kLookBlack, true, false, 0x5A5A5A, 0xFFFFFF},
      {"styled silver, custom colour ignored", kLookSilver, true, true, 0xE0E0E0, 0x000000},
      {"styled aqua", kLookAqua, true, false, face, buttonText},
      {"styled, the system's look", kLookSystem, true, false, face, buttonText},
      {"plain under blue", kLookBlue, false, false, face, 0},
      {"custom colour", kLookBlack, false, true, 0x3050A0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CDlgWait::SetFrameworkLook(c.look);
    CDlgWait wait(&parent_);
    wait.SetStyled(c.styled);
    if (c.custom) wait.SetBackgroundColor(0x3050A0);
    ASSERT_TRUE(wait.Create(IDD_WAIT, &parent_));
    wait.SetText(u"Connecting ...");
    wait.ShowWindow(SW_SHOW);
    // Below the message field, left of the hidden buttons: only the background is there.
    CRect field = ChildRect(wait.m_hWnd, IDC_WAIT_MESSAGE);
    EXPECT_EQ(PixelAt(wait.m_hWnd, 2, field.bottom + 4), c.expected);
    if (c.styled || c.custom) {
      // The field is asked for its colours, as it is before it paints.
      HDC dc = GetDC(wait.m_hWnd);
      const auto brush = reinterpret_cast<HBRUSH>(
          SendMessageW(wait.m_hWnd, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                       reinterpret_cast<LPARAM>(GetDlgItem(wait.m_hWnd, IDC_WAIT_MESSAGE))));
      const COLORREF text = GetTextColor(dc);
      ReleaseDC(wait.m_hWnd, dc);
      if (c.styled) {
        EXPECT_EQ(text, c.text);
      } else {
        // A custom colour reaches the field through its brush.
        LOGBRUSH info{};
        ASSERT_NE(brush, nullptr);
        GetObjectW(brush, sizeof(info), &info);
        EXPECT_EQ(info.lbColor, 0x3050A0u);
      }
    }
    wait.DestroyWindow();
  }
  CDlgWait::SetFrameworkLook(kLookSystem);
}

// A module holding the real notice template and a message of our choosing, so that the
// message can be made exactly as long as three lines of the field need.
class GuestDlgWaitNotice : public GuestDlgWait {
 protected:
  static constexpr UINT kCaption = 1;
  static constexpr UINT kMessage = 2;

  void UseMessage(const std::u16string& message) {
    message_ = message;
    strings_ = {{kCaption, u"Information"}, {kMessage, message_}};
    notice_ = *pgr::ui::FindDialogTemplate(instance_, IDD_WAIT_NOTICE, 1033);
    language_ = {1033, strings_.data(), strings_.size(), &notice_, 1, nullptr, 0, nullptr, 0};
    module_ = {"wait-notice-test", &language_, 1};
    pgr::ui::RegisterResourceModule(module_, kTestModule);
    AfxSetResourceHandle(kTestModule);
  }
  void TearDown() override {
    AfxSetResourceHandle(instance_);
    pgr::ui::UnregisterResourceModule(kTestModule);
    GuestDlgWait::TearDown();
  }

  const HINSTANCE kTestModule = reinterpret_cast<HINSTANCE>(0x7D10);
  std::u16string message_;
  std::vector<pgr::ui::ResString> strings_;
  pgr::ui::ResDialog notice_{};
  pgr::ui::ResLanguage language_{};
  pgr::ui::ResModule module_{};
};

TEST_F(GuestDlgWaitNotice, AThreeLineMessageGrowsTheNoticeAndPlacesItOverTheParent) {
  // First a one-word notice, to learn the field's font and usable width.
  UseMessage(u"Short");
  bool firstGone = false;
  auto* probe = new ProbeWait(&parent_, &firstGone);
  ASSERT_TRUE(probe->ShowModeless(kCaption, kMessage, 0));
  const HWND probeWindow = probe->m_hWnd;
  const HWND probeField = GetDlgItem(probeWindow, IDC_WAIT_MESSAGE);
  const CRect oneLine = WindowRectOf(probeWindow);
  EXPECT_EQ(Text(probeWindow), u"Information");
  EXPECT_EQ(Text(probeField), u"Short");
  EXPECT_TRUE(GetWindowLongW(probeField, GWL_STYLE) & ES_CENTER);

  HDC dc = GetDC(probeField);
  SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(probeField, WM_GETFONT, 0, 0)));
  auto measure = [&](const std::u16string& s) {
    SIZE size{};
    GetTextExtentPoint32W(dc, s.c_str(), static_cast<int>(s.size()), &size);
    return size;
  };
  CRect field;
  GetClientRect(probeField, &field);
  const int usable = field.Width() - 10;
  std::u16string text;
  while (measure(text).cx < usable * 5 / 2) text += u"word ";
  const SIZE extent = measure(text);
  ReleaseDC(probeField, dc);
  ASSERT_GE(extent.cx, 2 * usable);
  ASSERT_LT(extent.cx, 3 * usable);
  DestroyWindow(probeWindow);
  EXPECT_TRUE(firstGone);

  UseMessage(text);
  bool gone = false;
  auto* notice = new ProbeWait(&parent_, &gone);
  ASSERT_TRUE(notice->ShowModeless(kCaption, kMessage, 0));
  const HWND window = notice->m_hWnd;
  const CRect rect = WindowRectOf(window);
  const CRect parent = WindowRectOf(parent_.m_hWnd);
  ASSERT_GT(3 * extent.cy, oneLine.Height() - 20) << "the message must not fit as it is";
  EXPECT_EQ(rect.Height(), 3 * extent.cy + 20);
  EXPECT_EQ(rect.Width(), oneLine.Width());
  EXPECT_EQ(rect.left, parent.left + (parent.Width() - rect.Width()) / 2);
  EXPECT_EQ(rect.top, parent.top + (parent.Height() - rect.Height()) / 5);
  const CRect placed = ChildRect(window, IDC_WAIT_MESSAGE);
  EXPECT_EQ(placed.left, 5);
  EXPECT_EQ(placed.top, 10);
  EXPECT_EQ(placed.Width(), rect.Width() - 10);
  EXPECT_EQ(placed.Height(), rect.Height() - 20);
  // Alone on the desktop, in the topmost band.
  EXPECT_EQ(GetParent(window), nullptr);
  EXPECT_TRUE(GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOPMOST);
  EXPECT_TRUE(IsWindowVisible(window));
  pgr::test::SaveScreen(pgr::ui::WidgetOf(window), "guest_wait_notice_971");

  // Time 0: no clock ends it; its owner does.
  pgr::sys::AdvanceTickForTest(600000);
  Pump();
  EXPECT_TRUE(IsWindow(window));
  EXPECT_FALSE(gone);
  DestroyWindow(window);
  EXPECT_TRUE(gone);
}

TEST_F(GuestDlgWait, ANoticeClosesAndDeletesItselfWhenItsTimeHasRun) {
  bool gone = false;
  auto* notice = new ProbeWait(&parent_, &gone);
  ASSERT_TRUE(notice->ShowModeless(20372, 11081, 2000));
  const HWND window = notice->m_hWnd;
  EXPECT_EQ(Text(window), u"Information");
  EXPECT_EQ(Text(GetDlgItem(window, IDC_WAIT_MESSAGE)), u"Successfully blanked screen");

  pgr::sys::AdvanceTickForTest(1999);
  Pump();
  EXPECT_TRUE(IsWindow(window));
  EXPECT_FALSE(gone);
  pgr::sys::AdvanceTickForTest(1);
  Pump();
  EXPECT_FALSE(IsWindow(window));
  EXPECT_TRUE(gone);
}

TEST_F(GuestDlgWait, AMissingTextShowsAQuestionMark) {
  auto* notice = new CDlgWait(nullptr);
  ASSERT_TRUE(notice->ShowModeless(20372, 9, 0));
  EXPECT_EQ(Text(GetDlgItem(notice->m_hWnd, IDC_WAIT_MESSAGE)), u"?");
  notice->DestroyWindow();
}

TEST_F(GuestDlgWait, CancelPostsItsNotificationOnceAndTheWindowStays) {
  CWnd target;
  ASSERT_TRUE(target.CreateEx(0, nullptr, u"target", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr));
  CDlgWait wait(&parent_);
  ASSERT_TRUE(wait.Create(IDD_WAIT, &parent_));
  EXPECT_EQ(Text(wait.m_hWnd), u"Please wait ...");
  wait.SetText(u"Connecting ...");
  wait.SetCancelNotify(true, target.m_hWnd, kCancelled, 77);
  wait.ShowWindow(SW_SHOW);
  const HWND cancel = GetDlgItem(wait.m_hWnd, IDCANCEL);
  ASSERT_TRUE(IsWindowVisible(cancel));
  EXPECT_FALSE(IsWindowVisible(GetDlgItem(wait.m_hWnd, IDOK)));
  EXPECT_FALSE(IsWindowVisible(GetDlgItem(wait.m_hWnd, IDC_WAIT_PROGRESS)));

  QTest::mouseClick(pgr::ui::WidgetOf(cancel), Qt::LeftButton);
  // Once disabled, neither a second click nor Escape nor the close box tells it again.
  QTest::mouseClick(pgr::ui::WidgetOf(cancel), Qt::LeftButton);
  SendMessageW(wait.m_hWnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  SendMessageW(wait.m_hWnd, WM_CLOSE, 0, 0);
  std::vector<std::pair<WPARAM, LPARAM>> posted;
  MSG msg{};
  while (PeekMessageW(&msg, target.m_hWnd, kCancelled, kCancelled, PM_REMOVE)) {
    posted.emplace_back(msg.wParam, msg.lParam);
  }
  EXPECT_EQ(posted, (std::vector<std::pair<WPARAM, LPARAM>>{{0, 77}}));
  EXPECT_FALSE(IsWindowEnabled(cancel));
  Pump();
  EXPECT_TRUE(IsWindow(wait.m_hWnd));

  // OK does nothing either.
  SendMessageW(wait.m_hWnd, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  Pump();
  EXPECT_TRUE(IsWindow(wait.m_hWnd));

  // Without a notification Cancel only disables itself.
  wait.SetCancelNotify(false, target.m_hWnd, kCancelled, 78);
  EXPECT_FALSE(IsWindowVisible(cancel));
  wait.SetCancelNotify(true, nullptr, 0, 0);
  EXPECT_TRUE(IsWindowEnabled(cancel));
  QTest::mouseClick(pgr::ui::WidgetOf(cancel), Qt::LeftButton);
  EXPECT_FALSE(IsWindowEnabled(cancel));
  EXPECT_FALSE(PeekMessageW(&msg, target.m_hWnd, kCancelled, kCancelled, PM_REMOVE));
  wait.DestroyWindow();
}

TEST_F(GuestDlgWait, ProgressShortensTheFieldOnceAndKeepsItsRange) {
  CDlgWait wait(&parent_);
  ASSERT_TRUE(wait.Create(IDD_WAIT, &parent_));
  wait.SetText(u"Downloading skin ...");
  const CRect field = ChildRect(wait.m_hWnd, IDC_WAIT_MESSAGE);
  const CRect bar = ChildRect(wait.m_hWnd, IDC_WAIT_PROGRESS);
  ASSERT_LT(bar.top, field.bottom);
  const HWND progress = GetDlgItem(wait.m_hWnd, IDC_WAIT_PROGRESS);

  wait.SetProgress(true, 12, 40);
  EXPECT_TRUE(IsWindowVisible(progress) || !IsWindowVisible(wait.m_hWnd));
  EXPECT_TRUE(GetWindowLongW(progress, GWL_STYLE) & WS_VISIBLE);
  CRect shortened = ChildRect(wait.m_hWnd, IDC_WAIT_MESSAGE);
  EXPECT_EQ(shortened.top, field.top);
  EXPECT_EQ(shortened.left, field.left);
  EXPECT_EQ(shortened.right, field.right);
  EXPECT_EQ(shortened.bottom, bar.top);
  PBRANGE range{};
  SendMessageW(progress, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
  EXPECT_EQ(range.iLow, 0);
  EXPECT_EQ(range.iHigh, 40);
  EXPECT_EQ(SendMessageW(progress, PBM_GETPOS, 0, 0), 12);

  wait.SetProgress(true, 30, 99);  // already shown: only the position moves
  SendMessageW(progress, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
  EXPECT_EQ(range.iHigh, 40);
  EXPECT_EQ(SendMessageW(progress, PBM_GETPOS, 0, 0), 30);
  wait.ShowWindow(SW_SHOW);
  pgr::test::SaveScreen(pgr::ui::WidgetOf(wait.m_hWnd), "guest_wait_progress_970");

  wait.SetProgress(false, 0, 40);
  EXPECT_FALSE(GetWindowLongW(progress, GWL_STYLE) & WS_VISIBLE);
  EXPECT_EQ(ChildRect(wait.m_hWnd, IDC_WAIT_MESSAGE).bottom, bar.top);
  wait.DestroyWindow();
}

TEST_F(GuestDlgWait, DelayShowShowsTheWindowWhenItsTimeComes) {
  CDlgWait wait(&parent_);
  ASSERT_TRUE(wait.Create(IDD_WAIT, &parent_));
  ASSERT_FALSE(IsWindowVisible(wait.m_hWnd));
  wait.DelayShow(500);
  pgr::sys::AdvanceTickForTest(499);
  Pump();
  EXPECT_FALSE(IsWindowVisible(wait.m_hWnd));
  pgr::sys::AdvanceTickForTest(1);
  Pump();
  EXPECT_TRUE(IsWindowVisible(wait.m_hWnd));
  // The timer stopped: hiding it again stays hidden.
  wait.ShowWindow(SW_HIDE);
  pgr::sys::AdvanceTickForTest(5000);
  Pump();
  EXPECT_FALSE(IsWindowVisible(wait.m_hWnd));
  wait.DestroyWindow();
}

TEST_F(GuestDlgWait, TopmostIsAppliedWhenTheWindowExistsAndKeptOtherwise) {
  CDlgWait wait(&parent_);
  wait.SetTopmost(true);  // kept for initialisation
  ASSERT_TRUE(wait.Create(IDD_WAIT, &parent_));
  EXPECT_TRUE(GetWindowLongW(wait.m_hWnd, GWL_EXSTYLE) & WS_EX_TOPMOST);
  wait.SetTopmost(false);
  EXPECT_FALSE(GetWindowLongW(wait.m_hWnd, GWL_EXSTYLE) & WS_EX_TOPMOST);
  wait.SetTopmost(true);
  EXPECT_TRUE(GetWindowLongW(wait.m_hWnd, GWL_EXSTYLE) & WS_EX_TOPMOST);
  wait.DestroyWindow();
}

}  // namespace
