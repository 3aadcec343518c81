// Window and client rectangles, coordinate mapping, size and move messages, hit testing.

#include <gtest/gtest.h>

#include <QWidget>

#include "platform/ui/focus.h"
#include "platform/ui/testing/message_recorder.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"
#include "ui_test_window.h"

namespace {

// Builds windows through the Win32-style API and compares rectangles, coordinate mapping, messages
// and hit tests with pixel values worked out by hand. The tests create their windows through one
// helper and one class whose procedure is DefWindowProcW, so they measure default behaviour.
// Expected numbers derive from fixed frame metrics, which the last test pins on their own. Some
// tests also check that the Qt widget behind a window has the matching client geometry.
const WCHAR* GeometryClass() {
  return pgr::ui::test::TestClass(u"UiWindowGeometryTest", DefWindowProcW);
}

// cx and cy are the outer window size, not the client size. The id travels in the menu parameter,
// which CreateWindowExW reads as a control id only for WS_CHILD windows, so top-level callers
// leave it 0.
HWND Make(DWORD exStyle, DWORD style, int x, int y, int cx, int cy, HWND parent = nullptr,
          int id = 0) {
  return CreateWindowExW(exStyle, GeometryClass(), u"g", style, x, y, cx, cy, parent,
                         reinterpret_cast<HMENU>(static_cast<std::intptr_t>(id)), nullptr, nullptr);
}

class UiWindowGeometry : public pgr::ui::test::NoWindowsTest {};

struct InsetCase {
  const char* name;
  DWORD style;
  DWORD exStyle;
  // Expected client size, written in the table as the window size minus its frame parts: an
  // overlapped window gives 300 - 8 = 292 by 200 - 23 - 8 = 169.
  LONG clientWidth;
  LONG clientHeight;
};

// A 300x200 window: caption 23, sizing frame 4, dialog frame 3, border 1, client edge 2,
// scroll bar 17.
TEST_F(UiWindowGeometry, ClientAreaIsWindowMinusCaptionFramesAndScrollBars) {
  const InsetCase cases[] = {
      {"overlapped window", WS_OVERLAPPEDWINDOW, 0, 300 - 8, 200 - 23 - 8},
      {"dialog", WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, 300 - 6, 200 - 23 - 6},
      {"modal frame without caption", WS_POPUP, WS_EX_DLGMODALFRAME, 300 - 6, 200 - 6},
      {"bordered popup", WS_POPUP | WS_BORDER, 0, 298, 198},
      {"plain popup", WS_POPUP, 0, 300, 200},
      {"client edge", WS_POPUP, WS_EX_CLIENTEDGE, 296, 196},
      {"tool window caption", WS_POPUP | WS_CAPTION, WS_EX_TOOLWINDOW, 294, 200 - 17 - 6},
      {"scroll bars", WS_POPUP | WS_VSCROLL | WS_HSCROLL, 0, 283, 183},
  };
  for (const auto& c : cases) {
    const HWND hwnd = Make(c.exStyle, c.style, 100, 50, 300, 200);
    ASSERT_NE(hwnd, nullptr) << c.name;
    RECT window;
    RECT client;
    GetWindowRect(hwnd, &window);
    GetClientRect(hwnd, &client);
    EXPECT_EQ(window.left, 100) << c.name;
    // Right and bottom edges are exclusive: top 50 plus height 200 gives 250.
    EXPECT_EQ(window.bottom, 250) << c.name;
    EXPECT_EQ(client.left, 0) << c.name;
    EXPECT_EQ(client.right, c.clientWidth) << c.name;
    EXPECT_EQ(client.bottom, c.clientHeight) << c.name;
    // AdjustWindowRectEx is the inverse.
    RECT back = client;
    // FALSE means no menu bar. The result is relative to the client origin, so left and top turn
    // negative: the overlapped case gives {-4, -27, 296, 173}, and only the differences are
    // compared.
    AdjustWindowRectEx(&back, c.style, FALSE, c.exStyle);
    EXPECT_EQ(back.right - back.left, 300) << c.name;
    EXPECT_EQ(back.bottom - back.top, 200) << c.name;
    DestroyWindow(hwnd);
  }
}

TEST_F(UiWindowGeometry, ChildCoordinatesAreInTheParentsClientArea) {
  const HWND top = Make(0, WS_OVERLAPPEDWINDOW, 100, 50, 300, 200);
  const HWND child = Make(0, WS_CHILD | WS_VISIBLE, 10, 20, 50, 30, top, 7);
  const HWND inner = Make(0, WS_CHILD | WS_VISIBLE | WS_BORDER, 5, 6, 20, 10, child, 8);

  // The top-level client area starts at (100 + 4, 50 + 23 + 4).
  POINT origin{0, 0};
  ClientToScreen(top, &origin);
  EXPECT_EQ(origin.x, 104);
  EXPECT_EQ(origin.y, 77);
  RECT r;
  GetWindowRect(child, &r);
  EXPECT_EQ(r.left, 114);
  EXPECT_EQ(r.top, 97);
  EXPECT_EQ(r.right, 164);
  EXPECT_EQ(r.bottom, 127);
  GetWindowRect(inner, &r);
  // The child has no frame, so its client area starts at its window corner: 114 + 5 = 119 and 97 +
  // 6 = 103.
  EXPECT_EQ(r.left, 119);
  EXPECT_EQ(r.top, 103);

  POINT p{120, 100};
  ScreenToClient(child, &p);
  EXPECT_EQ(p.x, 6);
  EXPECT_EQ(p.y, 3);
  p = POINT{0, 0};
  ScreenToClient(inner, &p);  // inside the 1-pixel border
  // The inner client area starts at screen (119 + 1, 103 + 1), so the screen's origin lies at
  // minus that.
  EXPECT_EQ(p.x, -120);
  EXPECT_EQ(p.y, -104);

  POINT pts[2] = {{0, 0}, {1, 2}};
  const int offset = MapWindowPoints(child, top, pts, 2);
  EXPECT_EQ(pts[0].x, 10);
  EXPECT_EQ(pts[0].y, 20);
  EXPECT_EQ(pts[1].x, 11);
  EXPECT_EQ(pts[1].y, 22);
  // The return value packs the x shift in the low word and the y shift in the high word; the SHORT
  // casts keep a negative shift negative.
  EXPECT_EQ(static_cast<SHORT>(LOWORD(static_cast<DWORD>(offset))), 10);
  EXPECT_EQ(static_cast<SHORT>(HIWORD(static_cast<DWORD>(offset))), 20);

  // The widgets show client areas: the top-level's at its client's screen position, a
  // child's in its parent's client coordinates (inside its own border).
  EXPECT_EQ(pgr::ui::WidgetOf(top)->geometry(), QRect(104, 77, 292, 169));
  EXPECT_EQ(pgr::ui::WidgetOf(child)->geometry(), QRect(10, 20, 50, 30));
  // The border moves the origin to (5 + 1, 6 + 1) and takes 2 from each dimension: 20 x 10 becomes
  // 18 x 8.
  EXPECT_EQ(pgr::ui::WidgetOf(inner)->geometry(), QRect(6, 7, 18, 8));
}

TEST_F(UiWindowGeometry, SizeAndMoveMessagesCarryClientSizeAndSignedOrigin) {
  const HWND top = Make(0, WS_OVERLAPPEDWINDOW, 100, 50, 300, 200);
  // Attached after creation, so the messages sent while the window is created are not counted.
  pgr::ui::testing::MessageRecorder rec(top, {WM_SIZE, WM_MOVE, WM_WINDOWPOSCHANGED});

  ASSERT_TRUE(SetWindowPos(top, nullptr, 0, 0, 500, 300, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE));
  ASSERT_EQ(rec.Count(WM_SIZE), 1);
  EXPECT_EQ(rec.Find(WM_SIZE)->wParam, SIZE_RESTORED);
  // Client size, not window size: 500 - 8 = 492 and 300 - 23 - 8 = 269.
  EXPECT_EQ(GET_X_LPARAM(rec.Find(WM_SIZE)->lParam), 492);
  EXPECT_EQ(GET_Y_LPARAM(rec.Find(WM_SIZE)->lParam), 269);
  EXPECT_EQ(rec.Count(WM_MOVE), 0);  // nothing moved
  EXPECT_EQ(pgr::ui::WidgetOf(top)->size(), QSize(492, 269));

  rec.Clear();
  ASSERT_TRUE(MoveWindow(top, -50, -30, 500, 300, TRUE));
  EXPECT_EQ(rec.Count(WM_SIZE), 0);  // same size
  ASSERT_EQ(rec.Count(WM_MOVE), 1);
  // WM_MOVE carries the client origin: -50 + 4 = -46 and -30 + 23 + 4 = -3. The signed macros
  // matter here, as LOWORD would read -46 as 65490.
  EXPECT_EQ(GET_X_LPARAM(rec.Find(WM_MOVE)->lParam), -46);
  EXPECT_EQ(GET_Y_LPARAM(rec.Find(WM_MOVE)->lParam), -3);
  EXPECT_EQ(rec.Count(WM_WINDOWPOSCHANGED), 1);

  rec.Clear();
  SetWindowPos(top, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  EXPECT_EQ(rec.Count(WM_SIZE) + rec.Count(WM_MOVE), 0);
}

TEST_F(UiWindowGeometry, WindowFromPointFindsTheDeepestVisibleWindowTopmostFirst) {
  // A borderless popup at (0, 0) makes its client and screen coordinates equal, so the same points
  // serve both kinds of lookup below. The second popup is created later and lies above it.
  const HWND back = Make(0, WS_POPUP | WS_VISIBLE, 0, 0, 400, 400);
  const HWND front = Make(0, WS_POPUP | WS_VISIBLE, 200, 200, 100, 100);
  const HWND child = Make(0, WS_CHILD | WS_VISIBLE | WS_DISABLED, 10, 10, 30, 30, back, 1);
  const HWND hidden = Make(0, WS_CHILD, 50, 50, 30, 30, back, 2);

  EXPECT_EQ(WindowFromPoint(POINT{250, 250}), front);
  EXPECT_EQ(WindowFromPoint(POINT{15, 15}), child);  // disabled windows are found too
  EXPECT_EQ(WindowFromPoint(POINT{55, 55}), back);   // hidden ones are not
  EXPECT_EQ(WindowFromPoint(POINT{1000, 1000}), nullptr);
  ShowWindow(front, SW_HIDE);
  EXPECT_EQ(WindowFromPoint(POINT{250, 250}), back);

  // Without flags this lookup also returns hidden children. When no child qualifies, the parent
  // itself is the answer; a point outside the parent gives null.
  EXPECT_EQ(ChildWindowFromPoint(back, POINT{55, 55}), hidden);
  EXPECT_EQ(ChildWindowFromPointEx(back, POINT{55, 55}, CWP_SKIPINVISIBLE), back);
  EXPECT_EQ(ChildWindowFromPointEx(back, POINT{15, 15}, CWP_SKIPDISABLED), back);
  EXPECT_EQ(ChildWindowFromPoint(back, POINT{500, 5}), nullptr);
}

// The size expectations above hard-code these metrics, so a change to a value here also means
// reworking those numbers.
TEST_F(UiWindowGeometry, ScreenAndMetricsArePinned) {
  RECT work;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
  EXPECT_EQ(work.right, 1920);
  EXPECT_EQ(work.bottom, 1040);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 1080);
  EXPECT_EQ(GetSystemMetrics(SM_CYCAPTION), 23);
  EXPECT_EQ(GetSystemMetrics(SM_CYDLGFRAME), 3);
  EXPECT_EQ(GetSystemMetrics(SM_CXVSCROLL), 17);
  EXPECT_EQ(GetSystemMetrics(SM_CXSMICON), 16);
}

}  // namespace
