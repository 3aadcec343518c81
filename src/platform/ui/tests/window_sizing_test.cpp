// Sizing a top-level window: track sizes (WM_GETMINMAXINFO), the user's size-move as the
// window manager reports it (WM_SIZING, WM_MOVING, WM_ENTERSIZEMOVE, WM_EXITSIZEMOVE),
// system commands with the WM_SIZE kinds they lead to, window placement, and the Qt
// window's flags following run-time style changes.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QWidget>

#include "platform/ui/layered_window.h"
#include "platform/ui/message.h"
#include "platform/ui/monitor.h"
#include "platform/ui/testing/message_recorder.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"
#include "ui_test_window.h"

namespace {

using pgr::ui::testing::MessageRecorder;

// What the test procedure does with the messages a program's frame would answer.
struct SizingRules {
  POINT minTrack{0, 0};  // 0: leave the default
  POINT maxTrack{0, 0};
  bool keepAspect = false;     // WM_SIZING: height = width / 2
  bool refuseCommands = false;  // WM_SYSCOMMAND is swallowed
};
SizingRules g_rules;

LRESULT SizingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_GETMINMAXINFO: {
      auto* mmi = reinterpret_cast<MINMAXINFO*>(lParam);
      if (g_rules.minTrack.x != 0) mmi->ptMinTrackSize = g_rules.minTrack;
      if (g_rules.maxTrack.x != 0) mmi->ptMaxTrackSize = g_rules.maxTrack;
      return 0;
    }
    case WM_SIZING:
      if (g_rules.keepAspect) {
        auto* r = reinterpret_cast<RECT*>(lParam);
        r->bottom = r->top + (r->right - r->left) / 2;
      }
      return TRUE;
    case WM_SYSCOMMAND:
      if (g_rules.refuseCommands) return 0;
      break;
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

class UiWindowSizing : public pgr::ui::test::NoWindowsTest {
 protected:
  void SetUp() override {
    NoWindowsTest::SetUp();
    g_rules = SizingRules{};
  }
  void TearDown() override {
    g_rules = SizingRules{};
    pgr::ui::SetMonitorLayout({});
    NoWindowsTest::TearDown();
  }
  static HWND MakeFrame(DWORD style = WS_OVERLAPPEDWINDOW | WS_VISIBLE, int x = 100, int y = 100,
                        int cx = 400, int cy = 300) {
    const WCHAR* cls = pgr::ui::test::TestClass(u"UiWindowSizingTest", SizingProc);
    return CreateWindowExW(0, cls, u"sizing", style, x, y, cx, cy, nullptr, nullptr, nullptr, nullptr);
  }
  static RECT WindowRect(HWND hwnd) {
    RECT r{};
    GetWindowRect(hwnd, &r);
    return r;
  }
};

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Runs Qt's events until `done` holds, for at most five seconds.
template <class Predicate>
bool ProcessUntil(Predicate done) {
  QDeadlineTimer deadline(5000);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

TEST_F(UiWindowSizing, TrackSizesBoundEverySizeOfASizableWindow) {
  g_rules.minTrack = POINT{300, 200};
  g_rules.maxTrack = POINT{640, 480};
  const HWND hwnd = MakeFrame();
  ASSERT_NE(hwnd, nullptr);
  struct Case {
    const char* name;
    int cx, cy;
    LONG wantCx, wantCy;
  };
  const Case cases[] = {
      {"too small", 100, 50, 300, 200},
      {"too large", 1000, 900, 640, 480},
      {"within", 500, 250, 500, 250},
      {"mixed", 100, 900, 300, 480},
  };
  for (const auto& c : cases) {
    SetWindowPos(hwnd, nullptr, 0, 0, c.cx, c.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    const RECT r = WindowRect(hwnd);
    EXPECT_EQ(r.right - r.left, c.wantCx) << c.name;
    EXPECT_EQ(r.bottom - r.top, c.wantCy) << c.name;
  }
  // The Qt window shows the client area: its limits lose the frame (4 each side, caption 23).
  QWidget* widget = pgr::ui::WidgetOf(hwnd);
  ASSERT_NE(widget, nullptr);
  EXPECT_EQ(widget->minimumSize(), QSize(300 - 8, 200 - 8 - 23));
  EXPECT_EQ(widget->maximumSize(), QSize(640 - 8, 480 - 8 - 23));

  // Windows without a sizing frame take any size.
  const HWND fixed = MakeFrame(WS_POPUP | WS_CAPTION | WS_VISIBLE);
  SetWindowPos(fixed, nullptr, 0, 0, 50, 40, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  const RECT f = WindowRect(fixed);
  EXPECT_EQ(f.right - f.left, 50);
  EXPECT_EQ(f.bottom - f.top, 40);
}

TEST_F(UiWindowSizing, UserResizeIsASizeMoveWhoseRectangleTheHandlerMayChange) {
  g_rules.keepAspect = true;
  const HWND hwnd = MakeFrame();
  QWidget* widget = pgr::ui::WidgetOf(hwnd);
  ASSERT_NE(widget, nullptr);
  MessageRecorder recorder(hwnd, {WM_SYSCOMMAND, WM_ENTERSIZEMOVE, WM_SIZING, WM_MOVING, WM_EXITSIZEMOVE});
  const QRect client = widget->geometry();

  // The window manager drags the bottom-right corner: the client grows by 100 x 20.
  widget->resize(client.width() + 100, client.height() + 20);
  ASSERT_EQ(recorder.Count(WM_SIZING), 1);
  EXPECT_EQ(recorder.Find(WM_SYSCOMMAND)->wParam, SC_SIZE | WMSZ_BOTTOMRIGHT);
  EXPECT_EQ(recorder.Find(WM_SIZING)->wParam, WMSZ_BOTTOMRIGHT);
  EXPECT_EQ(recorder.Count(WM_ENTERSIZEMOVE), 1);
  // The handler kept the aspect: 500 wide, 250 high, and the Qt window follows.
  EXPECT_TRUE(SameRect(WindowRect(hwnd), RECT{100, 100, 600, 350}));
  EXPECT_EQ(widget->size(), QSize(500 - 8, 250 - 8 - 23));

  // The left edge: the window grows leftwards in the same size-move.
  const QRect g = widget->geometry();
  widget->setGeometry(g.left() - 50, g.top(), g.width() + 50, g.height());
  ASSERT_EQ(recorder.Count(WM_SIZING), 2);
  EXPECT_EQ(recorder.Find(WM_SIZING, 1)->wParam, WMSZ_LEFT);
  EXPECT_EQ(recorder.Count(WM_ENTERSIZEMOVE), 1);
  EXPECT_TRUE(SameRect(WindowRect(hwnd), RECT{50, 100, 600, 375}));

  // The steps stop: the size-move ends by itself.
  EXPECT_TRUE(ProcessUntil([&] { return recorder.Count(WM_EXITSIZEMOVE) == 1; }));
  EXPECT_FALSE(pgr::ui::detail::InUserSizeMove(hwnd));

  // A move is a size-move of its own, told by SC_MOVE with the caption hit code.
  recorder.Clear();
  const QRect h = widget->geometry();
  widget->setGeometry(h.translated(30, 10));
  EXPECT_EQ(recorder.Find(WM_SYSCOMMAND)->wParam, SC_MOVE | 2);
  EXPECT_EQ(recorder.Count(WM_MOVING), 1);
  EXPECT_EQ(recorder.Count(WM_SIZING), 0);
  EXPECT_TRUE(SameRect(WindowRect(hwnd), RECT{80, 110, 630, 385}));
  pgr::ui::detail::EndUserSizeMove(hwnd);
  EXPECT_EQ(recorder.Count(WM_EXITSIZEMOVE), 1);
  pgr::ui::detail::EndUserSizeMove(hwnd);
  EXPECT_EQ(recorder.Count(WM_EXITSIZEMOVE), 1);
}

TEST_F(UiWindowSizing, AWindowThatSwallowsTheCommandIsNotDragged) {
  g_rules.refuseCommands = true;
  const HWND hwnd = MakeFrame();
  QWidget* widget = pgr::ui::WidgetOf(hwnd);
  MessageRecorder recorder(hwnd, {WM_ENTERSIZEMOVE, WM_MOVING});
  const QRect before = widget->geometry();
  widget->setGeometry(before.translated(40, 0));
  EXPECT_EQ(recorder.Count(WM_ENTERSIZEMOVE), 0);
  EXPECT_EQ(recorder.Count(WM_MOVING), 0);
  EXPECT_TRUE(SameRect(WindowRect(hwnd), RECT{100, 100, 500, 400}));
  EXPECT_EQ(widget->geometry(), before);
}

// A window manager confirms each request late: a confirmation of a geometry the program
// has moved on from is no drag of the user's.
TEST_F(UiWindowSizing, LateConfirmationsOfOwnRequestsAreNoUserMoves) {
  const HWND hwnd = MakeFrame();
  QWidget* widget = pgr::ui::WidgetOf(hwnd);
  MessageRecorder recorder(hwnd, {WM_SYSCOMMAND, WM_ENTERSIZEMOVE, WM_MOVING, WM_SIZING});
  SetWindowPos(hwnd, nullptr, 200, 150, 400, 300, SWP_NOZORDER | SWP_NOACTIVATE);
  const QRect first = widget->geometry();
  SetWindowPos(hwnd, nullptr, 300, 180, 450, 320, SWP_NOZORDER | SWP_NOACTIVATE);
  const QRect second = widget->geometry();
  widget->setGeometry(first);   // the late confirmation of the first request
  widget->setGeometry(second);  // and of the second
  EXPECT_TRUE(recorder.Messages().empty());
  EXPECT_TRUE(SameRect(WindowRect(hwnd), RECT{300, 180, 750, 500}));
  // A geometry nobody asked for is the user's.
  widget->setGeometry(second.translated(10, 0));
  EXPECT_EQ(recorder.Count(WM_MOVING), 1);
  EXPECT_TRUE(SameRect(WindowRect(hwnd), RECT{310, 180, 760, 500}));
}

// The WM_SIZE kinds a frame's window-state tracking relies on, in Windows' order.
TEST_F(UiWindowSizing, SystemCommandsMinimiseMaximiseAndRestoreWithTheirSizeKinds) {
  const HWND hwnd = MakeFrame();
  MessageRecorder sizes(hwnd, {WM_SIZE, WM_GETMINMAXINFO});
  const auto kinds = [&] {
    std::vector<WPARAM> k;
    for (const auto& m : sizes.Messages()) {
      if (m.message == WM_SIZE) k.push_back(m.wParam);
    }
    return k;
  };
  SendMessageW(hwnd, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
  EXPECT_TRUE(IsZoomed(hwnd));
  EXPECT_GE(sizes.Count(WM_GETMINMAXINFO), 1);
  EXPECT_TRUE(SameRect(WindowRect(hwnd), RECT{-4, -4, 1924, 1044}));
  SendMessageW(hwnd, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  EXPECT_TRUE(IsIconic(hwnd));
  // Restoring a window minimised from maximised maximises it again; the next restore
  // brings the normal rectangle back.
  SendMessageW(hwnd, WM_SYSCOMMAND, SC_RESTORE, 0);
  EXPECT_TRUE(IsZoomed(hwnd));
  EXPECT_FALSE(IsIconic(hwnd));
  SendMessageW(hwnd, WM_SYSCOMMAND, SC_RESTORE | 3, 0);  // the low bits are the system's
  EXPECT_FALSE(IsZoomed(hwnd));
  EXPECT_TRUE(SameRect(WindowRect(hwnd), RECT{100, 100, 500, 400}));
  SendMessageW(hwnd, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  SendMessageW(hwnd, WM_SYSCOMMAND, SC_RESTORE, 0);
  EXPECT_EQ(kinds(), (std::vector<WPARAM>{SIZE_MAXIMIZED, SIZE_MINIMIZED, SIZE_MAXIMIZED, SIZE_RESTORED,
                                          SIZE_MINIMIZED, SIZE_RESTORED}));
  // SC_CLOSE closes (the default WM_CLOSE destroys).
  SendMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_FALSE(IsWindow(hwnd));
}

TEST_F(UiWindowSizing, WindowManagerStatesBecomeSystemCommands) {
  const HWND hwnd = MakeFrame();
  QWidget* widget = pgr::ui::WidgetOf(hwnd);
  MessageRecorder commands(hwnd, {WM_SYSCOMMAND});
  widget->setWindowState(Qt::WindowMinimized);
  ASSERT_EQ(commands.Count(WM_SYSCOMMAND), 1);
  EXPECT_EQ(commands.Find(WM_SYSCOMMAND)->wParam, SC_MINIMIZE);
  EXPECT_TRUE(IsIconic(hwnd));
  // Minimised, the window stays with the window manager (iconified), not unmapped.
  EXPECT_TRUE(widget->isVisible());
  EXPECT_TRUE(widget->windowState() & Qt::WindowMinimized);
  widget->setWindowState(Qt::WindowNoState);
  EXPECT_EQ(commands.Find(WM_SYSCOMMAND, 1)->wParam, SC_RESTORE);
  EXPECT_FALSE(IsIconic(hwnd));
  EXPECT_FALSE(widget->windowState() & Qt::WindowMinimized);
  widget->setWindowState(Qt::WindowMaximized);
  EXPECT_EQ(commands.Find(WM_SYSCOMMAND, 2)->wParam, SC_MAXIMIZE);
  EXPECT_TRUE(IsZoomed(hwnd));

  // A window that refuses the command keeps its state; Qt is put back.
  const HWND other = MakeFrame();
  g_rules.refuseCommands = true;
  QWidget* otherWidget = pgr::ui::WidgetOf(other);
  otherWidget->setWindowState(Qt::WindowMinimized);
  EXPECT_FALSE(IsIconic(other));
  EXPECT_FALSE(otherWidget->windowState() & Qt::WindowMinimized);
}

TEST_F(UiWindowSizing, PlacementKeepsTheNormalRectangleInWorkspaceCoordinates) {
  // A task bar at the top: workspace coordinates start 40 pixels lower.
  pgr::ui::SetMonitorLayout({{RECT{0, 0, 1920, 1080}, RECT{0, 40, 1920, 1080}, true}});
  const HWND hwnd = MakeFrame();
  WINDOWPLACEMENT p{};
  p.length = sizeof p;
  ASSERT_TRUE(GetWindowPlacement(hwnd, &p));
  EXPECT_EQ(p.showCmd, static_cast<UINT>(SW_SHOWNORMAL));
  EXPECT_TRUE(SameRect(p.rcNormalPosition, RECT{100, 60, 500, 360}));

  ShowWindow(hwnd, SW_SHOWMAXIMIZED);
  ASSERT_TRUE(GetWindowPlacement(hwnd, &p));
  EXPECT_EQ(p.showCmd, static_cast<UINT>(SW_SHOWMAXIMIZED));
  EXPECT_TRUE(SameRect(p.rcNormalPosition, RECT{100, 60, 500, 360}));
  ShowWindow(hwnd, SW_MINIMIZE);
  ASSERT_TRUE(GetWindowPlacement(hwnd, &p));
  EXPECT_EQ(p.showCmd, static_cast<UINT>(SW_SHOWMINIMIZED));
  EXPECT_EQ(p.flags, WPF_RESTORETOMAXIMIZED);

  // Setting: the normal rectangle, then the show command.
  const HWND second = MakeFrame();
  WINDOWPLACEMENT set{};
  set.length = sizeof set;
  set.showCmd = SW_SHOWMAXIMIZED;
  set.rcNormalPosition = RECT{10, 20, 610, 420};
  ASSERT_TRUE(SetWindowPlacement(second, &set));
  EXPECT_TRUE(IsZoomed(second));
  ShowWindow(second, SW_RESTORE);
  EXPECT_TRUE(SameRect(WindowRect(second), RECT{10, 60, 610, 460}));
  set.showCmd = SW_SHOWNORMAL;
  set.rcNormalPosition = RECT{0, 0, 300, 200};
  ASSERT_TRUE(SetWindowPlacement(second, &set));
  EXPECT_TRUE(SameRect(WindowRect(second), RECT{0, 40, 300, 240}));

  // Round trip over placements: what is set reads back.
  const RECT rects[] = {{0, 0, 200, 150}, {700, 300, 1500, 900}, {-50, -30, 400, 300}};
  const UINT commands[] = {SW_SHOWNORMAL, SW_SHOWMAXIMIZED, SW_SHOWMINIMIZED};
  for (const RECT& r : rects) {
    for (UINT command : commands) {
      ShowWindow(second, SW_RESTORE);
      ShowWindow(second, SW_RESTORE);
      set.showCmd = command;
      set.rcNormalPosition = r;
      ASSERT_TRUE(SetWindowPlacement(second, &set));
      WINDOWPLACEMENT back{};
      back.length = sizeof back;
      ASSERT_TRUE(GetWindowPlacement(second, &back));
      EXPECT_EQ(back.showCmd, command);
      EXPECT_TRUE(SameRect(back.rcNormalPosition, r)) << r.left << "," << r.top << " cmd " << command;
    }
  }

  WINDOWPLACEMENT bad{};
  bad.length = 3;
  EXPECT_FALSE(GetWindowPlacement(hwnd, &bad));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(SetWindowPlacement(hwnd, &bad));
}

// A device skin becomes a borderless layered window at run time; full screen goes on the
// topmost band. Qt's window follows both.
TEST_F(UiWindowSizing, RunTimeStyleChangesReachTheQtWindow) {
  const HWND hwnd = MakeFrame();
  QWidget* widget = pgr::ui::WidgetOf(hwnd);
  ASSERT_NE(widget, nullptr);
  EXPECT_FALSE(widget->windowFlags() & Qt::FramelessWindowHint);
  const LONG style = GetWindowLongW(hwnd, GWL_STYLE);
  SetWindowLongW(hwnd, GWL_STYLE, style & ~static_cast<LONG>(WS_CAPTION | WS_THICKFRAME));
  SetWindowLongW(hwnd, GWL_EXSTYLE, GetWindowLongW(hwnd, GWL_EXSTYLE) | static_cast<LONG>(WS_EX_LAYERED));
  SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
  EXPECT_TRUE(widget->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(widget->isVisible());
  RECT client;
  GetClientRect(hwnd, &client);
  EXPECT_EQ(client.right, 400);
  EXPECT_EQ(client.bottom, 300);
  EXPECT_TRUE(SetLayeredWindowAttributes(hwnd, 0, 200, LWA_ALPHA));

  SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  EXPECT_TRUE(GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST);
  EXPECT_TRUE(widget->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(widget->windowFlags() & Qt::FramelessWindowHint);
  SetWindowPos(hwnd, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  EXPECT_FALSE(GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST);
  EXPECT_FALSE(widget->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(widget->isVisible());
}

}  // namespace
