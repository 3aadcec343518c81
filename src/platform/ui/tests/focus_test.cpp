// Activation, z-order with the topmost band and owned windows, keyboard focus, capture.

#include <gtest/gtest.h>

#include <vector>

#include <QApplication>
#include <QWidget>

#include "platform/ui/focus.h"
#include "platform/ui/testing/message_recorder.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"
#include "ui_test_window.h"

namespace {

using pgr::ui::test::ZOrder;
using pgr::ui::testing::MessageRecorder;

// Each window in these tests runs DefWindowProcW as its procedure, so the focus and activation
// behaviour checked here is the default handling, with no test code in between.
const WCHAR* FocusClass() {
  return pgr::ui::test::TestClass(u"UiFocusTest", DefWindowProcW);
}

// All windows get the same position and size, so top-level ones cover each other and only the
// z-order tells them apart. For a WS_CHILD window the menu argument of CreateWindowExW carries the
// child id, which is why id is widened to pointer size and cast to HMENU; the default 0 becomes a
// null menu for top-level windows.
HWND MakeFocusWindow(DWORD style, HWND parent = nullptr, DWORD exStyle = 0, int id = 0) {
  return CreateWindowExW(exStyle, FocusClass(), u"f", style, 20, 20, 200, 150, parent,
                         reinterpret_cast<HMENU>(static_cast<std::intptr_t>(id)), nullptr, nullptr);
}

class UiFocus : public pgr::ui::test::NoWindowsTest {
 protected:
  // Several tests end with windows still open, so the base teardown has to run first. The checks
  // after it make sure that no active or focus window is carried over into the next test.
  void TearDown() override {
    NoWindowsTest::TearDown();
    EXPECT_EQ(GetActiveWindow(), nullptr);
    EXPECT_EQ(GetFocus(), nullptr);
  }
};

TEST_F(UiFocus, ShowingActivatesHidingAndDestroyingActivateTheNextWindow) {
  const HWND a = MakeFocusWindow(WS_OVERLAPPEDWINDOW);
  const HWND b = MakeFocusWindow(WS_OVERLAPPEDWINDOW);
  const HWND c = MakeFocusWindow(WS_OVERLAPPEDWINDOW);
  EXPECT_EQ(GetActiveWindow(), nullptr);  // hidden windows are not activated

  ShowWindow(a, SW_SHOW);
  EXPECT_EQ(GetActiveWindow(), a);
  EXPECT_EQ(GetFocus(), a);  // DefWindowProcW's WM_ACTIVATE focuses the window
  ShowWindow(b, SW_SHOWNORMAL);
  EXPECT_EQ(GetActiveWindow(), b);
  EXPECT_EQ(ZOrder().front(), b);
  // SW_SHOWNOACTIVATE makes c visible without taking the activation from b.
  ShowWindow(c, SW_SHOWNOACTIVATE);
  EXPECT_EQ(GetActiveWindow(), b);
  // Raising c with SWP_NOACTIVATE leaves the top window and the active window different: c is in
  // front while b stays active. The hide step below depends on this, as it makes c the next
  // candidate.
  SetWindowPos(c, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  EXPECT_EQ(GetActiveWindow(), b);
  EXPECT_EQ(ZOrder(), (std::vector<HWND>{c, b, a}));

  ShowWindow(b, SW_HIDE);  // the next window in z-order that can be active
  EXPECT_EQ(GetActiveWindow(), c);
  EXPECT_EQ(GetFocus(), c);
  // b is hidden by now, so it is passed over and a becomes active.
  DestroyWindow(c);
  EXPECT_EQ(GetActiveWindow(), a);
  DestroyWindow(a);
  EXPECT_EQ(GetActiveWindow(), nullptr);  // b is hidden
  EXPECT_EQ(GetFocus(), nullptr);
}

TEST_F(UiFocus, OwnedWindowsStayAboveTheirOwnerWhichTakesOverWhenTheyGo) {
  const HWND owner = MakeFocusWindow(WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  const HWND other = MakeFocusWindow(WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  // For a WS_POPUP window the parent argument names the owner, not a parent. The popup therefore
  // stays a top-level window and has its own place in ZOrder(). Being created last and visible, it
  // is also the active one.
  const HWND popup = MakeFocusWindow(WS_POPUP | WS_CAPTION | WS_VISIBLE, owner);
  EXPECT_EQ(GetActiveWindow(), popup);
  // Only other moves to the front; popup and owner keep their order relative to each other.
  SetActiveWindow(other);
  EXPECT_EQ(ZOrder(), (std::vector<HWND>{other, popup, owner}));
  // Activating the owner brings its owned window along, above it.
  SetActiveWindow(owner);
  EXPECT_EQ(ZOrder(), (std::vector<HWND>{popup, owner, other}));
  SetActiveWindow(popup);
  // other is now above the popup but not active. If the z-order alone chose the successor,
  // destroying the popup would activate other, so the check for owner below tells the two rules
  // apart.
  SetWindowPos(other, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  EXPECT_EQ(ZOrder().front(), other);
  // The owner comes first when an owned active window goes, whatever lies above it.
  DestroyWindow(popup);
  EXPECT_EQ(GetActiveWindow(), owner);
}

TEST_F(UiFocus, TopmostBandStaysAboveTheRest) {
  const HWND topmost = MakeFocusWindow(WS_POPUP | WS_VISIBLE, nullptr, WS_EX_TOPMOST);
  const HWND normal = MakeFocusWindow(WS_POPUP | WS_VISIBLE);
  // Activation and z-order are separate: normal is active although the topmost window lies above
  // it.
  EXPECT_EQ(GetActiveWindow(), normal);
  EXPECT_EQ(ZOrder(), (std::vector<HWND>{topmost, normal}));

  // A new ordinary window enters at the head of its own band, above normal but still below
  // topmost.
  const HWND later = MakeFocusWindow(WS_POPUP | WS_VISIBLE);
  EXPECT_EQ(ZOrder(), (std::vector<HWND>{topmost, later, normal}));

  // HWND_TOPMOST does two things: it sets WS_EX_TOPMOST and puts the window at the front of the
  // topmost band, ahead of the one already there.
  SetWindowPos(normal, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  EXPECT_EQ(ZOrder(), (std::vector<HWND>{normal, topmost, later}));
  EXPECT_TRUE(GetWindowLongPtrW(normal, GWL_EXSTYLE) & WS_EX_TOPMOST);

  // HWND_NOTOPMOST clears the style and puts the window at the head of the ordinary band, so it
  // lands between topmost and later.
  SetWindowPos(normal, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  EXPECT_EQ(ZOrder(), (std::vector<HWND>{topmost, normal, later}));
  EXPECT_FALSE(GetWindowLongPtrW(normal, GWL_EXSTYLE) & WS_EX_TOPMOST);

  // Sending a topmost window to the bottom takes it out of its band, so the style bit must go too;
  // otherwise the flag and the position would contradict each other.
  SetWindowPos(topmost, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  EXPECT_EQ(ZOrder(), (std::vector<HWND>{normal, later, topmost}));
  EXPECT_FALSE(GetWindowLongPtrW(topmost, GWL_EXSTYLE) & WS_EX_TOPMOST);
}

TEST_F(UiFocus, ActivationTellsTheOldWindowFirstWithTheOtherWindow) {
  const HWND a = MakeFocusWindow(WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  const HWND b = MakeFocusWindow(WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  ASSERT_EQ(GetActiveWindow(), b);
  // The recorders are attached after both windows exist, so the messages from their creation and
  // first activation are not in the record.
  MessageRecorder ra(a, {WM_ACTIVATE, WM_SETFOCUS, WM_KILLFOCUS});
  MessageRecorder rb(b, {WM_ACTIVATE, WM_SETFOCUS, WM_KILLFOCUS});

  EXPECT_EQ(SetActiveWindow(a), b);
  ASSERT_NE(rb.Find(WM_ACTIVATE), nullptr);
  ASSERT_NE(ra.Find(WM_ACTIVATE), nullptr);
  // The state is in the low word of wParam only, since the high word tells whether the window is
  // minimised. lParam names the other window of the pair.
  EXPECT_EQ(LOWORD(rb.Find(WM_ACTIVATE)->wParam), WA_INACTIVE);
  EXPECT_EQ(rb.Find(WM_ACTIVATE)->lParam, reinterpret_cast<LPARAM>(a));
  EXPECT_EQ(LOWORD(ra.Find(WM_ACTIVATE)->wParam), WA_ACTIVE);
  EXPECT_EQ(ra.Find(WM_ACTIVATE)->lParam, reinterpret_cast<LPARAM>(b));
  // Windows' order: deactivate, activate, and the focus moves from inside the new
  // window's WM_ACTIVATE (recorded first, as it returns first).
  ASSERT_NE(rb.Find(WM_KILLFOCUS), nullptr);
  ASSERT_NE(ra.Find(WM_SETFOCUS), nullptr);
  // The order values are compared across the two recorders, which gives one sequence: b
  // deactivated, b loses the focus, a gains it, a's WM_ACTIVATE done.
  EXPECT_LT(rb.Find(WM_ACTIVATE)->order, rb.Find(WM_KILLFOCUS)->order);
  EXPECT_LT(rb.Find(WM_KILLFOCUS)->order, ra.Find(WM_SETFOCUS)->order);
  EXPECT_LT(ra.Find(WM_SETFOCUS)->order, ra.Find(WM_ACTIVATE)->order);
  EXPECT_EQ(QApplication::activeWindow(), pgr::ui::WidgetOf(a));
}

TEST_F(UiFocus, FocusMovesKillBeforeSetWithTheOtherWindowAndQtFollows) {
  const HWND top = MakeFocusWindow(WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  const HWND first = MakeFocusWindow(WS_CHILD | WS_VISIBLE, top, 0, 1);
  const HWND second = MakeFocusWindow(WS_CHILD | WS_VISIBLE, top, 0, 2);
  // The focus is placed before the recorders start, so r1 sees only the loss and r2 only the gain.
  SetFocus(first);
  MessageRecorder r1(first, {WM_SETFOCUS, WM_KILLFOCUS});
  MessageRecorder r2(second, {WM_SETFOCUS, WM_KILLFOCUS});

  EXPECT_EQ(SetFocus(second), first);
  EXPECT_EQ(GetFocus(), second);
  ASSERT_EQ(r1.Count(WM_KILLFOCUS), 1);
  ASSERT_EQ(r2.Count(WM_SETFOCUS), 1);
  // Each message names its counterpart: WM_KILLFOCUS the window that gains the focus, WM_SETFOCUS
  // the one that lost it.
  EXPECT_EQ(r1.Find(WM_KILLFOCUS)->wParam, reinterpret_cast<WPARAM>(second));
  EXPECT_EQ(r2.Find(WM_SETFOCUS)->wParam, reinterpret_cast<WPARAM>(first));
  EXPECT_LT(r1.Find(WM_KILLFOCUS)->order, r2.Find(WM_SETFOCUS)->order);
  EXPECT_EQ(QApplication::focusWidget(), pgr::ui::WidgetOf(second));

  // Focusing the same window again sends nothing.
  r1.Clear();
  r2.Clear();
  SetFocus(second);
  // r2 records both messages, so an empty record also rules out a kill and set pair sent to the
  // same window.
  EXPECT_TRUE(r2.Messages().empty());

  // A disabled window refuses the focus; disabling the focus window moves it up.
  EnableWindow(first, FALSE);
  EXPECT_EQ(SetFocus(first), nullptr);
  EXPECT_EQ(GetFocus(), second);
  EnableWindow(second, FALSE);
  EXPECT_EQ(GetFocus(), top);
  // Disabling, hiding and destroying are each tried from the same start, so the focus is put back
  // on second explicitly before each of the next two.
  EnableWindow(second, TRUE);
  SetFocus(second);
  ShowWindow(second, SW_HIDE);
  EXPECT_EQ(GetFocus(), top);
  ShowWindow(second, SW_SHOW);
  SetFocus(second);
  DestroyWindow(second);
  EXPECT_EQ(GetFocus(), top);
}

TEST_F(UiFocus, FocusingAWindowOfAnInactiveTopLevelActivatesIt) {
  const HWND a = MakeFocusWindow(WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  const HWND child = MakeFocusWindow(WS_CHILD | WS_VISIBLE, a, 0, 1);
  const HWND b = MakeFocusWindow(WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  ASSERT_EQ(GetActiveWindow(), b);
  MessageRecorder rb(b, {WM_ACTIVATE, WM_KILLFOCUS});
  // The result is b, the holder before the call, even though a is activated on the way. The focus
  // must then end on child and not on a, which its own WM_ACTIVATE handling would focus.
  EXPECT_EQ(SetFocus(child), b);
  EXPECT_EQ(GetActiveWindow(), a);
  EXPECT_EQ(GetFocus(), child);
  EXPECT_EQ(rb.Count(WM_ACTIVATE), 1);
  EXPECT_EQ(rb.Count(WM_KILLFOCUS), 1);
  EXPECT_EQ(QApplication::focusWidget(), pgr::ui::WidgetOf(child));
}

TEST_F(UiFocus, CaptureChangesAreAnnounced) {
  const HWND a = MakeFocusWindow(WS_POPUP | WS_VISIBLE);
  const HWND b = MakeFocusWindow(WS_POPUP | WS_VISIBLE);
  MessageRecorder ra(a, {WM_CAPTURECHANGED});
  MessageRecorder rb(b, {WM_CAPTURECHANGED});
  // SetCapture returns the previous holder, so the first call gives null and the second gives a.
  EXPECT_EQ(SetCapture(a), nullptr);
  EXPECT_EQ(SetCapture(b), a);
  ASSERT_EQ(ra.Count(WM_CAPTURECHANGED), 1);
  // lParam names the window that takes the capture.
  EXPECT_EQ(ra.Find(WM_CAPTURECHANGED)->lParam, reinterpret_cast<LPARAM>(b));
  EXPECT_TRUE(ReleaseCapture());
  EXPECT_EQ(GetCapture(), nullptr);
  // Releasing the capture is announced to its holder as well, not just a move to another window.
  EXPECT_EQ(rb.Count(WM_CAPTURECHANGED), 1);
  SetCapture(a);
  // Destroying the holder must clear the capture, or GetCapture would go on returning a dead
  // handle.
  DestroyWindow(a);
  EXPECT_EQ(GetCapture(), nullptr);
}

}  // namespace
