// Qt input reaching windows as messages: keys through a subclassed Qt control, mouse
// clicks in client coordinates, double clicks by class, plain moves, activation by click,
// close requests.

#include <gtest/gtest.h>

#include <vector>

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QStyleHints>
#include <QTest>
#include <QWheelEvent>
#include <QWidget>

#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_qt.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/focus.h"
#include "platform/ui/message.h"
#include "platform/ui/testing/message_recorder.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"
#include "ui_test_window.h"

namespace {

using pgr::ui::testing::MessageRecorder;

LRESULT EditClassProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// A system class whose windows are QLineEdits, as the edit control's will be.
void RegisterTestEdit() {
  static const bool done = [] {
    pgr::ui::SystemClass sc;
    sc.name = u"UiInputTestEdit";
    sc.procedure = EditClassProc;
    sc.factory = [](HWND, const CREATESTRUCTW&, QWidget* parent) -> QWidget* {
      return new QLineEdit(parent);
    };
    pgr::ui::RegisterSystemClass(sc);
    return true;
  }();
  (void)done;
}

const WCHAR* InputClass() {
  return pgr::ui::test::TestClass(u"UiWindowInputTest", DefWindowProcW,
                                  [](WNDCLASSEXW& wc) { wc.style = CS_DBLCLKS; });
}

HWND MakeInputWindow(int x = 100) {
  return CreateWindowExW(0, InputClass(), u"input", WS_OVERLAPPEDWINDOW | WS_VISIBLE, x, 100, 300,
                         200, nullptr, nullptr, nullptr, nullptr);
}

class UiWindowInput : public pgr::ui::test::NoWindowsTest {};

// A pointer move over `widget`. QTest::mouseMove moves Qt's global cursor instead, which
// sends nothing when the cursor already stands there (as another test may have left it).
void MoveMouse(QWidget* widget, QPoint pos) {
  QMouseEvent move(QEvent::MouseMove, QPointF(pos), QPointF(widget->mapToGlobal(pos)), Qt::NoButton,
                   Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &move);
}

WNDPROC g_editProc = nullptr;
std::vector<WPARAM>* g_chars = nullptr;

// Swallows the letter x and F2; everything else goes on to the control.
LRESULT SwallowX(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CHAR && g_chars != nullptr) g_chars->push_back(wParam);
  if (message == WM_CHAR && (wParam == u'x' || wParam == u'X')) return 0;
  if (message == WM_KEYDOWN && wParam == VK_F2) return 0;
  return CallWindowProcW(g_editProc, hwnd, message, wParam, lParam);
}

TEST_F(UiWindowInput, SubclassedControlSwallowsKeysWhileOthersStillEdit) {
  RegisterTestEdit();
  const HWND top = MakeInputWindow();
  const HWND edit = CreateWindowExW(WS_EX_CLIENTEDGE, u"uiinputtestedit", u"", WS_CHILD | WS_VISIBLE | WS_TABSTOP,
                                    10, 10, 150, 24, top, reinterpret_cast<HMENU>(100), nullptr, nullptr);
  ASSERT_NE(edit, nullptr);
  auto* line = qobject_cast<QLineEdit*>(pgr::ui::WidgetOf(edit));
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(pgr::ui::WindowOf(line), edit);

  g_editProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(edit, GWLP_WNDPROC,
                                                           reinterpret_cast<LONG_PTR>(SwallowX)));
  ASSERT_EQ(g_editProc, EditClassProc);
  std::vector<WPARAM> chars;
  g_chars = &chars;
  MessageRecorder keys(edit, {WM_KEYDOWN, WM_KEYUP});

  SetFocus(edit);
  // Our focus is Qt's focus, so keys typed "at the keyboard" reach the control.
  ASSERT_EQ(QApplication::focusWidget(), line);
  QTest::keyClicks(QApplication::focusWidget(), "axbx");
  QTest::keyClick(line, Qt::Key_F2);
  g_chars = nullptr;

  EXPECT_EQ(line->text(), QString("ab"));
  EXPECT_EQ(chars, (std::vector<WPARAM>{u'a', u'x', u'b', u'x'}));
  ASSERT_GE(keys.Count(WM_KEYDOWN), 5);
  EXPECT_EQ(keys.Find(WM_KEYDOWN, 0)->wParam, static_cast<WPARAM>('A'));
  EXPECT_EQ(keys.Find(WM_KEYDOWN, 4)->wParam, VK_F2);
  // Key-up lParam: previous state and transition bits set, repeat count 1.
  const auto up = static_cast<std::uint32_t>(keys.Find(WM_KEYUP)->lParam);
  EXPECT_EQ(up & 0xFFFFu, 1u);
  EXPECT_EQ(up >> 30, 3u);

  // A key the control ignores stays with it: the parent window never sees it.
  MessageRecorder parentKeys(top, {WM_KEYDOWN, WM_CHAR});
  QTest::keyClick(line, Qt::Key_Escape);
  EXPECT_TRUE(parentKeys.Messages().empty());

  // Removing the subclass gives the control every key again.
  SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_editProc));
  QTest::keyClick(line, Qt::Key_X);
  EXPECT_EQ(line->text(), QString("abx"));
}

TEST_F(UiWindowInput, MouseClickArrivesInClientCoordinates) {
  RegisterTestEdit();
  const HWND top = MakeInputWindow();
  const HWND child =
      CreateWindowExW(0, InputClass(), u"", WS_CHILD | WS_VISIBLE | WS_BORDER, 30, 40, 100, 50, top,
                      reinterpret_cast<HMENU>(5), nullptr, nullptr);
  const HWND edit = CreateWindowExW(WS_EX_CLIENTEDGE, u"UiInputTestEdit", u"", WS_CHILD | WS_VISIBLE,
                                    30, 120, 100, 24, top, reinterpret_cast<HMENU>(6), nullptr, nullptr);
  MessageRecorder rc(child, [](UINT m) { return m >= WM_LBUTTONDOWN && m <= WM_LBUTTONDBLCLK; });
  MessageRecorder rt(top, [](UINT m) { return m >= WM_LBUTTONDOWN && m <= WM_LBUTTONDBLCLK; });
  MessageRecorder re(edit, {WM_LBUTTONDOWN, WM_LBUTTONUP});

  QTest::mouseClick(pgr::ui::WidgetOf(child), Qt::LeftButton, Qt::ShiftModifier, QPoint(5, 7));
  ASSERT_EQ(rc.Sequence(), (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP}));
  EXPECT_EQ(GET_X_LPARAM(rc.Find(WM_LBUTTONDOWN)->lParam), 5);
  EXPECT_EQ(GET_Y_LPARAM(rc.Find(WM_LBUTTONDOWN)->lParam), 7);
  EXPECT_EQ(rc.Find(WM_LBUTTONDOWN)->wParam, MK_LBUTTON | MK_SHIFT);
  EXPECT_EQ(rc.Find(WM_LBUTTONUP)->wParam, MK_SHIFT);
  EXPECT_TRUE(rt.Messages().empty());  // a child's input is not the parent's
  POINT cursor;
  GetCursorPos(&cursor);
  POINT expected{5, 7};
  ClientToScreen(child, &expected);
  EXPECT_EQ(cursor.x, expected.x);
  EXPECT_EQ(cursor.y, expected.y);

  // A control's widget covers its frame: its client area starts inside the 2-pixel edge.
  QTest::mouseClick(pgr::ui::WidgetOf(edit), Qt::LeftButton, {}, QPoint(12, 9));
  ASSERT_EQ(re.Count(WM_LBUTTONDOWN), 1);
  EXPECT_EQ(GET_X_LPARAM(re.Find(WM_LBUTTONDOWN)->lParam), 10);
  EXPECT_EQ(GET_Y_LPARAM(re.Find(WM_LBUTTONDOWN)->lParam), 7);
  // The control kept Qt's click handling, which focused it, and our model followed.
  EXPECT_EQ(GetFocus(), edit);

  // A double click is a double-click message for a CS_DBLCLKS class.
  rc.Clear();
  QTest::mouseDClick(pgr::ui::WidgetOf(child), Qt::LeftButton, {}, QPoint(1, 1));
  EXPECT_EQ(rc.Count(WM_LBUTTONDBLCLK), 1);
}

TEST_F(UiWindowInput, ClickActivatesAnInactiveWindowAndDisabledWindowsGetNoInput) {
  const HWND a = MakeInputWindow(100);
  const HWND b = MakeInputWindow(600);
  ASSERT_EQ(GetActiveWindow(), b);
  MessageRecorder ra(a, {WM_LBUTTONDOWN, WM_ACTIVATE});
  QTest::mouseClick(pgr::ui::WidgetOf(a), Qt::LeftButton, {}, QPoint(3, 3));
  EXPECT_EQ(GetActiveWindow(), a);
  ASSERT_EQ(ra.Count(WM_ACTIVATE), 1);
  EXPECT_LT(ra.Find(WM_ACTIVATE)->order, ra.Find(WM_LBUTTONDOWN)->order);

  ra.Clear();
  EnableWindow(a, FALSE);
  QTest::mouseClick(pgr::ui::WidgetOf(a), Qt::LeftButton, {}, QPoint(3, 3));
  EXPECT_EQ(ra.Count(WM_LBUTTONDOWN), 0);
}

TEST_F(UiWindowInput, WheelNotchIs120AndUnhandledTurnsGoToTheParent) {
  const HWND top = MakeInputWindow();
  const HWND child = CreateWindowExW(0, InputClass(), u"", WS_CHILD | WS_VISIBLE, 30, 40, 100, 50,
                                     top, reinterpret_cast<HMENU>(5), nullptr, nullptr);
  MessageRecorder rt(top, {WM_MOUSEWHEEL});
  MessageRecorder rc(child, {WM_MOUSEWHEEL});
  QWidget* widget = pgr::ui::WidgetOf(child);
  const QPointF local(4, 6);
  QWheelEvent wheel(local, widget->mapToGlobal(local), QPoint(), QPoint(0, -240), Qt::NoButton,
                    Qt::ControlModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(widget, &wheel);
  ASSERT_EQ(rc.Count(WM_MOUSEWHEEL), 1);
  ASSERT_EQ(rt.Count(WM_MOUSEWHEEL), 1);  // DefWindowProcW passed it up
  EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(rc.Find(WM_MOUSEWHEEL)->wParam), -240);
  EXPECT_EQ(GET_KEYSTATE_WPARAM(rc.Find(WM_MOUSEWHEEL)->wParam), MK_CONTROL);
  // Wheel messages carry screen coordinates.
  POINT expected{4, 6};
  ClientToScreen(child, &expected);
  EXPECT_EQ(GET_X_LPARAM(rt.Find(WM_MOUSEWHEEL)->lParam), expected.x);
  EXPECT_EQ(GET_Y_LPARAM(rt.Find(WM_MOUSEWHEEL)->lParam), expected.y);
}

TEST_F(UiWindowInput, ClassCursorIsSetOverTheClientAreaUnlessTheParentDecides) {
  static const ATOM atom = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.hCursor = LoadCursorW(nullptr, IDC_HAND);
    wc.lpszClassName = u"UiWindowInputHand";
    return RegisterClassExW(&wc);
  }();
  ASSERT_NE(atom, 0);
  const HWND top = MakeInputWindow();
  const HWND child = CreateWindowExW(0, u"UiWindowInputHand", u"", WS_CHILD | WS_VISIBLE, 10, 10,
                                     50, 50, top, reinterpret_cast<HMENU>(1), nullptr, nullptr);
  QWidget* widget = pgr::ui::WidgetOf(child);
  MoveMouse(widget, QPoint(5, 5));
  EXPECT_EQ(pgr::gdi::CursorShapeOf(GetCursor()), Qt::PointingHandCursor);
  EXPECT_EQ(widget->cursor().shape(), Qt::PointingHandCursor);

  // A parent answering WM_SETCURSOR TRUE keeps its own cursor over its children.
  SetCursor(LoadCursorW(nullptr, IDC_ARROW));
  SetWindowLongPtrW(top, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(+[](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_SETCURSOR) {
      SetCursor(LoadCursorW(nullptr, IDC_WAIT));
      return TRUE;
    }
    return DefWindowProcW(h, m, w, l);
  }));
  MoveMouse(widget, QPoint(6, 6));
  EXPECT_EQ(pgr::gdi::CursorShapeOf(GetCursor()), Qt::WaitCursor);
  EXPECT_EQ(widget->cursor().shape(), Qt::WaitCursor);
}

TEST_F(UiWindowInput, TrackedWindowGetsOneMouseLeaveWhenThePointerGoes) {
  const HWND top = MakeInputWindow();
  const HWND child = CreateWindowExW(0, InputClass(), u"", WS_CHILD | WS_VISIBLE, 10, 10, 50, 50,
                                     top, reinterpret_cast<HMENU>(1), nullptr, nullptr);
  MessageRecorder rc(child, {WM_MOUSELEAVE});
  MoveMouse(pgr::ui::WidgetOf(child), QPoint(5, 5));
  TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE, child, HOVER_DEFAULT};
  ASSERT_TRUE(TrackMouseEvent(&track));
  MoveMouse(pgr::ui::WidgetOf(child), QPoint(6, 6));
  pgr::ui::PumpMessages();
  EXPECT_EQ(rc.Count(WM_MOUSELEAVE), 0);
  MoveMouse(pgr::ui::WidgetOf(top), QPoint(100, 100));
  MoveMouse(pgr::ui::WidgetOf(top), QPoint(101, 100));
  pgr::ui::PumpMessages();
  EXPECT_EQ(rc.Count(WM_MOUSELEAVE), 1);  // once: tracking ends with it

  // Asking while the pointer is elsewhere answers at once; Qt's leave event counts too.
  ASSERT_TRUE(TrackMouseEvent(&track));
  pgr::ui::PumpMessages();
  EXPECT_EQ(rc.Count(WM_MOUSELEAVE), 2);
  MoveMouse(pgr::ui::WidgetOf(child), QPoint(5, 5));
  ASSERT_TRUE(TrackMouseEvent(&track));
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(pgr::ui::WidgetOf(child), &leave);
  pgr::ui::PumpMessages();
  EXPECT_EQ(rc.Count(WM_MOUSELEAVE), 3);
}

LRESULT DestroyOnClick(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_LBUTTONDOWN) {
    DestroyWindow(hwnd);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

TEST_F(UiWindowInput, WindowMayDestroyItselfInsideAQtEvent) {
  const HWND top = MakeInputWindow();
  SetWindowLongPtrW(top, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(DestroyOnClick));
  QPointer<QWidget> widget = pgr::ui::WidgetOf(top);
  QTest::mouseClick(widget.data(), Qt::LeftButton, {}, QPoint(3, 3));
  EXPECT_FALSE(IsWindow(top));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(widget.isNull());
}

LRESULT RefuseClose(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CLOSE) return 0;
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

TEST_F(UiWindowInput, CloseRequestIsWmCloseWhichDestroysByDefault) {
  const HWND keeps = MakeInputWindow();
  SetWindowLongPtrW(keeps, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(RefuseClose));
  EXPECT_FALSE(pgr::ui::WidgetOf(keeps)->close());
  EXPECT_TRUE(IsWindowVisible(keeps));
  EXPECT_TRUE(pgr::ui::WidgetOf(keeps)->isVisible());

  const HWND goes = MakeInputWindow();
  pgr::ui::WidgetOf(goes)->close();
  EXPECT_FALSE(IsWindow(goes));
}

// ---- presses and plain moves as Qt reports them ----------------------------------------

// Qt 6 reports the second press of a double click as a press and then as a double click;
// a window whose class lacks CS_DBLCLKS gets one WM_LBUTTONDOWN for it, as on Windows.
TEST_F(UiWindowInput, ASecondPressIsOneMessage) {
  const HWND top = MakeInputWindow();
  const WCHAR* noDoubleClicks = pgr::ui::test::TestClass(u"UiWindowInputSingle", DefWindowProcW);
  HWND plain = CreateWindowExW(0, noDoubleClicks, u"", WS_CHILD | WS_VISIBLE, 10, 100, 60, 20, top,
                               nullptr, nullptr, nullptr);
  ASSERT_NE(plain, nullptr);
  MessageRecorder rc(plain, {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK});
  QWidget* w = pgr::ui::WidgetOf(plain);
  const QPoint at(5, 5);
  const QPointF global = w->mapToGlobal(QPointF(at));
  auto send = [&](QEvent::Type type, Qt::MouseButtons buttons, quint64 time) {
    QMouseEvent e(type, QPointF(at), global, Qt::LeftButton, buttons, Qt::NoModifier);
    e.setTimestamp(time);
    QApplication::sendEvent(w, &e);
  };
  send(QEvent::MouseButtonPress, Qt::LeftButton, 5000);
  send(QEvent::MouseButtonRelease, Qt::NoButton, 5050);
  send(QEvent::MouseButtonPress, Qt::LeftButton, 5100);
  send(QEvent::MouseButtonDblClick, Qt::LeftButton, 5100);
  send(QEvent::MouseButtonRelease, Qt::NoButton, 5150);
  EXPECT_EQ(rc.Sequence(),
            (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDOWN, WM_LBUTTONUP}));
  DestroyWindow(plain);
}

// For a class with CS_DBLCLKS the second press of a double click is WM_LBUTTONDBLCLK in
// place of the WM_LBUTTONDOWN, and a third press starts over; presses too far apart in time
// or place are two clicks.
TEST_F(UiWindowInput, ASecondPressIsADoubleClickForAClassThatWantsThem) {
  const HWND top = MakeInputWindow();
  HWND target = CreateWindowExW(0, InputClass(), u"", WS_CHILD | WS_VISIBLE, 10, 100, 60, 20, top,
                                nullptr, nullptr, nullptr);
  ASSERT_NE(target, nullptr);
  MessageRecorder rc(target, {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK});
  QWidget* w = pgr::ui::WidgetOf(target);
  const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
  auto send = [&](QEvent::Type type, Qt::MouseButtons buttons, quint64 time, QPoint at) {
    QMouseEvent e(type, QPointF(at), w->mapToGlobal(QPointF(at)), Qt::LeftButton, buttons,
                  Qt::NoModifier);
    e.setTimestamp(time);
    QApplication::sendEvent(w, &e);
  };
  auto click = [&](quint64 time, QPoint at, bool qtDouble) {
    send(QEvent::MouseButtonPress, Qt::LeftButton, time, at);
    if (qtDouble) send(QEvent::MouseButtonDblClick, Qt::LeftButton, time, at);
    send(QEvent::MouseButtonRelease, Qt::NoButton, time + 10, at);
  };
  const QPoint at(5, 5);
  click(10000, at, false);
  click(10100, at, true);   // the double click
  click(10200, at, false);  // a third press starts over
  const std::vector<UINT> doubleClick{WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK,
                                      WM_LBUTTONUP,   WM_LBUTTONDOWN, WM_LBUTTONUP};
  EXPECT_EQ(rc.Sequence(), doubleClick);

  MessageRecorder apart(target, {WM_LBUTTONDOWN, WM_LBUTTONDBLCLK});
  click(20000, at, false);
  click(20000 + static_cast<quint64>(interval) + 50, at, false);  // too late
  click(30000, at, false);
  click(30050, at + QPoint(30, 0), false);  // too far
  EXPECT_EQ(apart.Sequence(), (std::vector<UINT>(4, WM_LBUTTONDOWN)));
  DestroyWindow(target);
}

WNDPROC g_staticProc = nullptr;
int g_moves = 0;

LRESULT CountingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_MOUSEMOVE && wParam == 0) ++g_moves;
  return CallWindowProcW(g_staticProc, hwnd, message, wParam, lParam);
}

// Qt delivers a move with no button only to widgets that track the mouse; every window
// hears of it all the same.
TEST_F(UiWindowInput, EveryWindowHearsOfPlainMovesOverIt) {
  const HWND top = MakeInputWindow();
  HWND label = CreateWindowExW(0, u"Static", u"hover me", WS_CHILD | WS_VISIBLE | SS_NOTIFY, 10, 100,
                               100, 16, top, nullptr, nullptr, nullptr);
  ASSERT_NE(label, nullptr);
  g_staticProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(label, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CountingProc)));
  g_moves = 0;
  MoveMouse(pgr::ui::WidgetOf(label), QPoint(5, 5));
  MoveMouse(pgr::ui::WidgetOf(label), QPoint(9, 6));
  EXPECT_EQ(g_moves, 2);
  DestroyWindow(label);
}

}  // namespace
