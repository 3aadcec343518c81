// Standard scroll bars: the range, page and position rules, bars appearing and going with
// what there is to scroll (the client area following), and the user's clicks and drags
// arriving as WM_VSCROLL / WM_HSCROLL codes, as a remote-control view scrolls its picture.

#include <gtest/gtest.h>

#include <vector>

#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>

#include "platform/ui/message.h"
#include "platform/ui/scrollbar.h"
#include "platform/ui/testing/message_recorder.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"
#include "support/ui_screens.h"
#include "ui_test_window.h"

namespace {

// Checks Win32 scroll bars on a child window whose bars are QScrollBar widgets, from both sides:
// the values the API reports and the widget the user clicks. The fixture creates a frame and a
// view for each test; tests set the bar's state through SetScrollInfo, then read it back or send
// mouse input to the widget. Input returns as scroll messages to the view's procedure, which logs
// them in a global list and, when a global switch is on, moves the position itself. With the
// switch off the view ignores input, so a test can tell a reported scroll from a performed one.
struct Heard {
  UINT message;
  WORD code;
  WORD thumb;
  int trackPos;  // SIF_TRACKPOS while the message is handled
};
// Global because the window procedure is a plain function with no way to the fixture. The list
// grows through a whole test, so later checks see the codes of earlier clicks too.
std::vector<Heard> g_heard;
bool g_scrollsItself = false;  // the view's rule: lines 60, pages 600, the thumb's place

LRESULT ScrollingViewProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_HSCROLL || message == WM_VSCROLL) {
    const int bar = message == WM_HSCROLL ? SB_HORZ : SB_VERT;
    // The state is read before the message is logged, because nTrackPos has to be taken while the
    // message is being handled.
    SCROLLINFO info{sizeof(SCROLLINFO), SIF_ALL, 0, 0, 0, 0, 0};
    GetScrollInfo(hwnd, bar, &info);
    g_heard.push_back({message, LOWORD(wParam), HIWORD(wParam), info.nTrackPos});
    if (g_scrollsItself) {
      int pos = info.nPos;
      switch (LOWORD(wParam)) {
        // The horizontal codes have the same values as the vertical ones (SB_LINELEFT equals
        // SB_LINEUP), so one switch serves both bars.
        case SB_LINEUP: pos -= 60; break;
        case SB_LINEDOWN: pos += 60; break;
        case SB_PAGEUP: pos -= 600; break;
        case SB_PAGEDOWN: pos += 600; break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION: pos = info.nTrackPos; break;
        default: break;
      }
      // The view stops at max - page, one short of the last position the bar itself allows (max -
      // page + 1). With 1999 and 299 that is 1700 against 1701.
      pos = std::clamp(pos, 0, info.nMax - static_cast<int>(info.nPage));
      // SIF_POS alone leaves range and page as they were; the zeros in those fields are not
      // applied.
      SCROLLINFO set{sizeof(SCROLLINFO), SIF_POS, 0, 0, 0, pos, 0};
      SetScrollInfo(hwnd, bar, &set, TRUE);
    }
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

class UiScrollBar : public pgr::ui::test::NoWindowsTest {
 protected:
  void SetUp() override {
    NoWindowsTest::SetUp();
    // Cleared before the windows exist, so that a message from their creation would land in a
    // fresh list.
    g_heard.clear();
    g_scrollsItself = false;
    const WCHAR* frameClass = pgr::ui::test::TestClass(u"UiScrollFrame", DefWindowProcW);
    const WCHAR* viewClass = pgr::ui::test::TestClass(u"UiScrollView", ScrollingViewProc);
    frame_ = CreateWindowExW(0, frameClass, u"frame", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 520, 420, nullptr,
                             nullptr, nullptr, nullptr);
    // For a child window the menu argument carries the control id, hence the cast from a number.
    // The view starts without scroll bar styles, so its client area is the full 400 by 300.
    view_ = CreateWindowExW(0, viewClass, u"view", WS_CHILD | WS_VISIBLE, 0, 0, 400, 300, frame_,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(0xE900)), nullptr, nullptr);
    ASSERT_NE(view_, nullptr);
  }
  void TearDown() override {
    g_heard.clear();
    NoWindowsTest::TearDown();
  }
  // Sets range, page and position in one call, with the range starting at 0. `extra` adds flags
  // such as SIF_DISABLENOSCROLL to the mask.
  void SetAll(int bar, int max, UINT page, int pos, UINT extra = 0) {
    SCROLLINFO info{sizeof(SCROLLINFO), SIF_ALL | extra, 0, max, page, pos, 0};
    SetScrollInfo(view_, bar, &info, TRUE);
  }
  SCROLLINFO Info(int bar) const {
    SCROLLINFO info{sizeof(SCROLLINFO), SIF_ALL, 0, 0, 0, 0, 0};
    EXPECT_TRUE(GetScrollInfo(view_, bar, &info));
    return info;
  }
  RECT Client() const {
    RECT r{};
    GetClientRect(view_, &r);
    return r;
  }
  // Where a part of the bar is, as the style draws it.
  static QRect PartOf(QScrollBar* bar, QStyle::SubControl part) {
    // QScrollBar's own initStyleOption is protected, so the option is filled by hand from the
    // bar's public state. A value left out here would move the computed parts away from where they
    // are drawn.
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.subControls = QStyle::SC_All;
    option.orientation = bar->orientation();
    if (bar->orientation() == Qt::Horizontal) option.state |= QStyle::State_Horizontal;
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    // The style places the thumb by sliderPosition, so a rectangle holds only until the bar next
    // moves and must be asked for again afterwards.
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    option.singleStep = bar->singleStep();
    option.pageStep = bar->pageStep();
    return bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, part, bar);
  }
  static std::vector<WORD> Codes() {
    std::vector<WORD> codes;
    for (const Heard& h : g_heard) codes.push_back(h.code);
    return codes;
  }

  HWND frame_ = nullptr;
  HWND view_ = nullptr;
};

TEST_F(UiScrollBar, PageAndPositionStayWithinTheRange) {
  struct Case {
    const char* name;
    int max;
    UINT page;
    int pos;
    UINT wantPage;
    int wantPos;
  };
  // The last position is max - page + 1: for 999 and 300 that is 700, so 900 becomes 700. A page
  // is cut to the size of the range: 500 over 0..99 becomes 100, which leaves 0 as the one
  // position. A page of 0 lets the position reach max itself.
  const Case cases[] = {
      {"inside", 999, 300, 100, 300, 100},
      {"position past the last page", 999, 300, 900, 300, 700},
      {"negative position", 999, 300, -5, 300, 0},
      {"page larger than the range", 99, 500, 50, 100, 0},
      {"no page", 99, 0, 99, 0, 99},
  };
  for (const auto& c : cases) {
    SCROLLINFO info{sizeof(SCROLLINFO), SIF_ALL, 0, c.max, c.page, c.pos, 0};
    // The return value is the position after limiting, not the one asked for.
    EXPECT_EQ(SetScrollInfo(view_, SB_VERT, &info, TRUE), c.wantPos) << c.name;
    const SCROLLINFO back = Info(SB_VERT);
    EXPECT_EQ(back.nMax, c.max) << c.name;
    EXPECT_EQ(back.nPage, c.wantPage) << c.name;
    EXPECT_EQ(back.nPos, c.wantPos) << c.name;
    // With no drag going on, the track position equals the position.
    EXPECT_EQ(back.nTrackPos, c.wantPos) << c.name;
  }
  // Position alone, and the older calls over the same state.
  SetAll(SB_HORZ, 999, 300, 0);
  // SetScrollPos returns the previous position, here 0, while the new one is limited to 700 by the
  // page set just before.
  EXPECT_EQ(SetScrollPos(view_, SB_HORZ, 2000, TRUE), 0);
  EXPECT_EQ(GetScrollPos(view_, SB_HORZ), 700);
  int lo = -1;
  int hi = -1;
  ASSERT_TRUE(GetScrollRange(view_, SB_HORZ, &lo, &hi));
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 999);
  // A cbSize that is not the structure's size makes the call fail.
  SCROLLINFO bad{3, SIF_ALL, 0, 0, 0, 0, 0};
  EXPECT_FALSE(GetScrollInfo(view_, SB_VERT, &bad));
  EXPECT_FALSE(GetScrollInfo(view_, SB_CTL, &bad));
}

TEST_F(UiScrollBar, BarsComeAndGoWithWhatThereIsToScroll) {
  pgr::ui::testing::MessageRecorder sizes(view_, {WM_SIZE});
  EXPECT_EQ(Client().right, 400);
  EXPECT_EQ(pgr::ui::ScrollBarOf(view_, SB_VERT), nullptr);

  // A picture taller than the view: the vertical bar takes 17 pixels of the client area.
  SetAll(SB_VERT, 1079, 299, 0);
  EXPECT_TRUE(GetWindowLongW(view_, GWL_STYLE) & WS_VSCROLL);
  EXPECT_EQ(Client().right, 400 - 17);
  ASSERT_GE(sizes.Count(WM_SIZE), 1);
  // WM_SIZE carries the client width in the low word, so the window hears 383 and not its outer
  // width.
  EXPECT_EQ(LOWORD(static_cast<std::uintptr_t>(sizes.Messages().back().lParam)), 400 - 17);
  QScrollBar* bar = pgr::ui::ScrollBarOf(view_, SB_VERT);
  ASSERT_NE(bar, nullptr);
  EXPECT_TRUE(bar->isVisible());
  EXPECT_TRUE(bar->isEnabled());
  EXPECT_EQ(bar->geometry(), QRect(400 - 17, 0, 17, 300));
  // The widget's maximum is the last position, not the end of the range: 1079 - 299 + 1 = 781.
  EXPECT_EQ(bar->maximum(), 1079 - 298);
  EXPECT_EQ(bar->pageStep(), 299);

  // A position alone changes nothing about the bar's being there.
  SCROLLINFO pos{sizeof(SCROLLINFO), SIF_POS, 0, 0, 0, 120, 0};
  SetScrollInfo(view_, SB_VERT, &pos, TRUE);
  EXPECT_EQ(bar->value(), 120);

  // Both bars: the horizontal one below the client area, the corner between them.
  SetAll(SB_HORZ, 1919, 382, 0);
  EXPECT_EQ(Client().bottom, 300 - 17);
  QScrollBar* across = pgr::ui::ScrollBarOf(view_, SB_HORZ);
  ASSERT_NE(across, nullptr);
  // Each bar gives way to the other: the horizontal one is 383 wide and the vertical one 283 high,
  // leaving a 17 by 17 corner.
  EXPECT_EQ(across->geometry(), QRect(0, 300 - 17, 400 - 17, 17));
  EXPECT_EQ(bar->geometry(), QRect(400 - 17, 0, 17, 300 - 17));
  // The bars lie inside the view's widget; the client area shrinks, the widget does not.
  EXPECT_EQ(pgr::ui::WidgetOf(view_)->size(), QSize(400, 300));
  EXPECT_FALSE(pgr::test::SaveScreen(pgr::ui::WidgetOf(frame_), "scrollbar_view_both_bars").empty());

  // Nothing to scroll: the bar goes (without SIF_DISABLENOSCROLL) or stays disabled.
  SetAll(SB_HORZ, 0, 382, 0);
  EXPECT_FALSE(GetWindowLongW(view_, GWL_STYLE) & WS_HSCROLL);
  EXPECT_EQ(Client().bottom, 300);
  EXPECT_EQ(pgr::ui::ScrollBarOf(view_, SB_HORZ), nullptr);
  // 100 units fit in a page of 300, so there is nothing to scroll. The flag keeps the bar, and
  // `bar` still points at the same widget, now disabled.
  SetAll(SB_VERT, 99, 300, 0, SIF_DISABLENOSCROLL);
  EXPECT_TRUE(GetWindowLongW(view_, GWL_STYLE) & WS_VSCROLL);
  EXPECT_FALSE(bar->isEnabled());

  // ShowScrollBar sets the style outright.
  ASSERT_TRUE(ShowScrollBar(view_, SB_BOTH, FALSE));
  EXPECT_EQ(Client().right, 400);
  EXPECT_EQ(Client().bottom, 300);
  // The horizontal range is still 0..0 from above, yet the bar appears: the call does not look at
  // what there is to scroll.
  ASSERT_TRUE(ShowScrollBar(view_, SB_HORZ, TRUE));
  EXPECT_EQ(Client().bottom, 300 - 17);
  EXPECT_FALSE(ShowScrollBar(view_, 7, TRUE));
}

TEST_F(UiScrollBar, ClicksAreCodesAndTheBarMovesOnlyWhenTheWindowSaysSo) {
  SetAll(SB_VERT, 1999, 299, 0);
  QScrollBar* bar = pgr::ui::ScrollBarOf(view_, SB_VERT);
  ASSERT_NE(bar, nullptr);

  // The window ignores the click: the thumb stays.
  QTest::mouseClick(bar, Qt::LeftButton, {}, PartOf(bar, QStyle::SC_ScrollBarAddLine).center());
  ASSERT_EQ(Codes(), std::vector<WORD>{SB_LINEDOWN});
  EXPECT_EQ(g_heard[0].message, WM_VSCROLL);
  EXPECT_EQ(bar->value(), 0);
  EXPECT_EQ(Info(SB_VERT).nPos, 0);

  // The view's own rule moves it: 60 a line, 600 a page, never past max - page.
  g_scrollsItself = true;
  QTest::mouseClick(bar, Qt::LeftButton, {}, PartOf(bar, QStyle::SC_ScrollBarAddLine).center());
  EXPECT_EQ(Info(SB_VERT).nPos, 60);
  EXPECT_EQ(bar->value(), 60);
  // Three pages reach the end (60 + 1800 is past it).
  for (int i = 0; i < 3; ++i) {
    // The part is looked up again for each click, as the thumb's move changes the area beyond it.
    // Positions run 660, 1260, then 1860 cut to 1700.
    QTest::mouseClick(bar, Qt::LeftButton, {}, PartOf(bar, QStyle::SC_ScrollBarAddPage).center());
  }
  EXPECT_EQ(Info(SB_VERT).nPos, 1999 - 299);
  EXPECT_EQ(bar->value(), 1999 - 299);
  QTest::mouseClick(bar, Qt::LeftButton, {}, PartOf(bar, QStyle::SC_ScrollBarSubPage).center());
  EXPECT_EQ(Info(SB_VERT).nPos, 1999 - 299 - 600);
  // The list includes the first, ignored click. A click gives its one code here, with no
  // SB_ENDSCROLL after it, unlike a drag.
  EXPECT_EQ(Codes(), (std::vector<WORD>{SB_LINEDOWN, SB_LINEDOWN, SB_PAGEDOWN, SB_PAGEDOWN, SB_PAGEDOWN,
                                        SB_PAGEUP}));
}

TEST_F(UiScrollBar, ADragTracksTheThumbAndEndsWithItsPosition) {
  SetAll(SB_HORZ, 3839, 383, 0);
  QScrollBar* bar = pgr::ui::ScrollBarOf(view_, SB_HORZ);
  ASSERT_NE(bar, nullptr);
  const QRect thumb = PartOf(bar, QStyle::SC_ScrollBarSlider);
  ASSERT_TRUE(thumb.isValid());
  const QPoint start = thumb.center();
  const QPoint end = start + QPoint(60, 0);
  QMouseEvent press(QEvent::MouseButtonPress, start, bar->mapToGlobal(start), Qt::LeftButton, Qt::LeftButton, {});
  QApplication::sendEvent(bar, &press);
  // A move names no button of its own; the held left button in the buttons argument is what makes
  // it a drag.
  QMouseEvent move(QEvent::MouseMove, end, bar->mapToGlobal(end), Qt::NoButton, Qt::LeftButton, {});
  QApplication::sendEvent(bar, &move);
  ASSERT_FALSE(g_heard.empty());
  // Copied, not referenced: the release below adds to the list and may move its storage.
  const Heard track = g_heard.back();
  EXPECT_EQ(track.code, SB_THUMBTRACK);
  EXPECT_GT(track.thumb, 0);
  EXPECT_EQ(track.trackPos, track.thumb);  // SIF_TRACKPOS reads the thumb during the drag
  EXPECT_EQ(Info(SB_HORZ).nPos, 0);        // the window has not moved yet
  QMouseEvent release(QEvent::MouseButtonRelease, end, bar->mapToGlobal(end), Qt::LeftButton, Qt::NoButton, {});
  QApplication::sendEvent(bar, &release);
  ASSERT_GE(g_heard.size(), 3u);
  // The release ends the drag with two messages in a fixed order, the final thumb position and
  // then the end code, so they are read from the back of the list.
  EXPECT_EQ(g_heard[g_heard.size() - 2].code, SB_THUMBPOSITION);
  EXPECT_EQ(g_heard[g_heard.size() - 2].thumb, track.thumb);
  EXPECT_EQ(g_heard.back().code, SB_ENDSCROLL);
  // Not taken by the window: the thumb goes back.
  EXPECT_EQ(bar->value(), 0);
  EXPECT_EQ(Info(SB_HORZ).nTrackPos, 0);
}

}  // namespace
