// Update regions, WM_PAINT and WM_ERASEBKGND, and what a window's widget shows.

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QImage>
#include <QWidget>

#include "platform/gdi/gdi.h"
#include "platform/sys/error.h"
#include "platform/ui/message.h"
#include "platform/ui/paint.h"
#include "platform/ui/testing/message_recorder.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"
#include "support/ui_screens.h"
#include "ui_test_window.h"

namespace {

using pgr::ui::testing::MessageRecorder;

// What the window draws in WM_PAINT; null leaves it to DefWindowProcW.
std::function<void(HWND, HDC, const PAINTSTRUCT&)> g_paint;

// BeginPaint validates the update rectangle, so the callback must run between it and EndPaint.
// WM_ERASEBKGND has no case here and goes to DefWindowProcW, which fills with the class brush even
// while g_paint is set.
LRESULT PaintProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PAINT && g_paint) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    g_paint(hwnd, dc, ps);
    EndPaint(hwnd, &ps);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

const WCHAR* PaintClass() {
  return pgr::ui::test::TestClass(u"UiPaintTest", PaintProc, [](WNDCLASSEXW& wc) {
    // A system colour index plus one stands in for a brush handle; the pixel checks against
    // GetSysColor(COLOR_WINDOW) rest on it.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<std::intptr_t>(COLOR_WINDOW + 1));
  });
}

HWND MakePaintWindow(DWORD style, HWND parent = nullptr, int x = 50, int y = 50, int cx = 208,
                     int cy = 158) {
  // For a child window the menu argument carries the control id, here 1; a top-level window gets
  // no menu.
  return CreateWindowExW(0, PaintClass(), u"Paint", style, x, y, cx, cy, parent,
                         parent ? reinterpret_cast<HMENU>(1) : nullptr, nullptr, nullptr);
}

QColor Rgb(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }

class UiPaint : public pgr::ui::test::NoWindowsTest {
 protected:
  // The callbacks capture locals of the test body by reference, and those are gone by now.
  // Clearing g_paint before the base step keeps a late WM_PAINT from calling into them.
  void TearDown() override {
    g_paint = nullptr;
    NoWindowsTest::TearDown();
  }
};

TEST_F(UiPaint, RectanglePaintedInWmPaintShowsInTheWidget) {
  HBRUSH red = CreateSolidBrush(RGB(200, 0, 0));
  HBRUSH blue = CreateSolidBrush(RGB(0, 0, 220));
  g_paint = [&](HWND hwnd, HDC dc, const PAINTSTRUCT&) {
    RECT r{20, 10, 120, 60};
    FillRect(dc, &r, red);
    // A child window paints its own surface; the parent's drawing stays out of it.
    (void)hwnd;
  };
  const HWND top = MakePaintWindow(WS_OVERLAPPEDWINDOW | WS_VISIBLE);  // client 200 x 127
  // Both windows share the class and so g_paint. The child's one-pixel border puts its client
  // origin at (131, 71) in the parent, so its red starts at (151, 81): pixel (160, 90) is red,
  // (150, 90) is one column short of it.
  const HWND child = MakePaintWindow(WS_CHILD | WS_VISIBLE | WS_BORDER, top, 130, 70, 50, 40);
  ASSERT_TRUE(top && child);
  // No UpdateWindow comes first, so the pixels below also show that grabbing the widget carries
  // out the pending paint.
  const QImage picture = pgr::ui::WidgetOf(top)->grab().toImage();
  ASSERT_EQ(picture.size(), QSize(200, 127));
  EXPECT_EQ(picture.pixelColor(30, 20), QColor(200, 0, 0));
  EXPECT_EQ(picture.pixelColor(5, 5), Rgb(GetSysColor(COLOR_WINDOW)));
  EXPECT_EQ(picture.pixelColor(160, 90), QColor(200, 0, 0));  // the child drew the same
  EXPECT_EQ(picture.pixelColor(150, 90), Rgb(GetSysColor(COLOR_WINDOW)));

  // Only the update rectangle is painted again; the rest of the surface is kept.
  g_paint = [&](HWND, HDC dc, const PAINTSTRUCT&) {
    RECT all{0, 0, 200, 127};
    FillRect(dc, &all, blue);
  };
  // The callback now fills the whole client in blue, yet only this 10 x 10 corner is invalid.
  // Pixel (5, 5) turns blue while (30, 20) keeps its old red, and the child, not invalidated,
  // keeps its own.
  RECT part{0, 0, 10, 10};
  InvalidateRect(top, &part, FALSE);
  const QImage again = pgr::ui::WidgetOf(top)->grab().toImage();
  EXPECT_EQ(again.pixelColor(5, 5), QColor(0, 0, 220));
  EXPECT_EQ(again.pixelColor(30, 20), QColor(200, 0, 0));
  EXPECT_EQ(again.pixelColor(160, 90), QColor(200, 0, 0));

  EXPECT_FALSE(pgr::test::SaveScreen(pgr::ui::WidgetOf(top), "ui_window_paint").empty());
  DeleteObject(red);
  DeleteObject(blue);
}

TEST_F(UiPaint, UpdateRegionIsTheBoundingRectangleAndPaintValidatesIt) {
  std::vector<RECT> painted;
  g_paint = [&](HWND, HDC, const PAINTSTRUCT& ps) { painted.push_back(ps.rcPaint); };
  const HWND hwnd = MakePaintWindow(WS_POPUP | WS_VISIBLE, nullptr, 0, 0, 100, 100);
  UpdateWindow(hwnd);  // the first paint after showing
  ASSERT_EQ(painted.size(), 1u);
  EXPECT_EQ(painted[0].right, 100);
  // Dropping the first paint lets the later size check count only the one that PumpMessages
  // causes.
  painted.clear();

  RECT update;
  EXPECT_FALSE(GetUpdateRect(hwnd, &update, FALSE));
  HWND pending = nullptr;
  EXPECT_FALSE(pgr::ui::detail::NextWindowNeedingPaint(&pending));

  RECT a{10, 10, 20, 20};
  RECT b{30, 40, 50, 45};
  // The two rectangles do not touch; their union runs from the smallest left and top to the
  // largest right and bottom: {10, 10, 50, 45}.
  InvalidateRect(hwnd, &a, FALSE);
  InvalidateRect(hwnd, &b, FALSE);
  EXPECT_TRUE(GetUpdateRect(hwnd, &update, FALSE));
  EXPECT_EQ(update.left, 10);
  EXPECT_EQ(update.top, 10);
  EXPECT_EQ(update.right, 50);
  EXPECT_EQ(update.bottom, 45);
  EXPECT_TRUE(pgr::ui::detail::NextWindowNeedingPaint(&pending));
  EXPECT_EQ(pending, hwnd);

  // Validating a side shrinks the rectangle; the queue then paints what is left.
  RECT left{0, 0, 25, 100};
  // The strip covers the update rectangle's full height, so what remains is still a rectangle:
  // {10, 10, 50, 45} becomes {25, 10, 50, 45}.
  ValidateRect(hwnd, &left);
  GetUpdateRect(hwnd, &update, FALSE);
  EXPECT_EQ(update.left, 25);
  pgr::ui::PumpMessages();
  ASSERT_EQ(painted.size(), 1u);
  EXPECT_EQ(painted[0].left, 25);
  EXPECT_EQ(painted[0].bottom, 45);
  EXPECT_FALSE(GetUpdateRect(hwnd, &update, FALSE));

  // Hidden windows are not painted; UpdateWindow sends nothing when all is valid.
  MessageRecorder rec(hwnd, {WM_PAINT});
  UpdateWindow(hwnd);
  ShowWindow(hwnd, SW_HIDE);
  InvalidateRect(hwnd, nullptr, TRUE);
  EXPECT_FALSE(pgr::ui::detail::NextWindowNeedingPaint(&pending));
  // Zero covers both cases: the UpdateWindow on a valid window and the full invalidation made
  // while hidden.
  EXPECT_EQ(rec.Count(WM_PAINT), 0);
}

TEST_F(UiPaint, EraseComesFirstOnlyWhenAskedFor) {
  std::vector<BOOL> eraseFlags;
  g_paint = [&](HWND, HDC, const PAINTSTRUCT& ps) { eraseFlags.push_back(ps.fErase); };
  const HWND hwnd = MakePaintWindow(WS_POPUP | WS_VISIBLE, nullptr, 0, 0, 60, 60);
  // Attached after creation but before UpdateWindow, the recorder still sees the first paint,
  // because showing the window only leaves it pending.
  MessageRecorder rec(hwnd, {WM_ERASEBKGND, WM_PAINT});
  UpdateWindow(hwnd);
  ASSERT_EQ(rec.Sequence(), (std::vector<UINT>{WM_ERASEBKGND, WM_PAINT}));
  EXPECT_EQ(rec.Find(WM_ERASEBKGND)->result, 1);  // the class brush filled it
  // fErase tells the painter that the background is still to be erased. DefWindowProcW answered 1
  // to WM_ERASEBKGND, so the flag is FALSE.
  EXPECT_EQ(eraseFlags, (std::vector<BOOL>{FALSE}));

  rec.Clear();
  InvalidateRect(hwnd, nullptr, FALSE);
  UpdateWindow(hwnd);
  EXPECT_EQ(rec.Sequence(), (std::vector<UINT>{WM_PAINT}));
}

TEST_F(UiPaint, InvalidatingFromAWorkerNeverWaitsAndReachesTheGuiThread) {
  const HWND hwnd = MakePaintWindow(WS_POPUP | WS_VISIBLE, nullptr, 0, 0, 60, 60);
  // Validates the window first, so that any update rectangle found later can only come from the
  // worker.
  UpdateWindow(hwnd);
  const HWND stale = MakePaintWindow(WS_POPUP);
  DestroyWindow(stale);
  // Each result starts as the opposite of what is expected, so a call that never ran cannot pass.
  BOOL live = FALSE;
  BOOL gone = TRUE;
  DWORD goneError = 0;
  std::thread worker([&] {
    const RECT r{1, 2, 3, 4};
    live = InvalidateRect(hwnd, &r, FALSE);
    gone = InvalidateRect(stale, &r, FALSE);
    // The last error is kept per thread, so it has to be read on the worker, straight after the
    // failing call.
    goneError = GetLastError();
  });
  worker.join();  // returned without the GUI thread doing anything
  EXPECT_TRUE(live);
  EXPECT_FALSE(gone);
  EXPECT_EQ(goneError, ERROR_INVALID_WINDOW_HANDLE);
  RECT update;
  // The worker's request is still queued: TRUE meant accepted, not yet applied. Sending the posted
  // events on this thread is what turns it into the update rectangle {1, 2, 3, 4}.
  EXPECT_FALSE(GetUpdateRect(hwnd, &update, FALSE));
  QCoreApplication::sendPostedEvents();
  ASSERT_TRUE(GetUpdateRect(hwnd, &update, FALSE));
  EXPECT_EQ(update.left, 1);
  EXPECT_EQ(update.bottom, 4);
}

TEST_F(UiPaint, GetDcDrawsOnTheSurfaceTheWidgetShows) {
  const HWND hwnd = MakePaintWindow(WS_POPUP | WS_VISIBLE, nullptr, 0, 0, 40, 30);
  // Uses up the first paint and its erase; left pending, it would run at the grab and wipe out the
  // green square.
  UpdateWindow(hwnd);
  HDC dc = GetDC(hwnd);
  ASSERT_NE(dc, nullptr);
  HBRUSH green = CreateSolidBrush(RGB(0, 160, 0));
  RECT r{0, 0, 10, 10};
  FillRect(dc, &r, green);
  EXPECT_EQ(ReleaseDC(hwnd, dc), 1);
  // The first release ended the DC, so a second one for the same handle reports 0.
  EXPECT_EQ(ReleaseDC(hwnd, dc), 0);
  const QImage picture = pgr::ui::WidgetOf(hwnd)->grab().toImage();
  EXPECT_EQ(picture.pixelColor(5, 5), QColor(0, 160, 0));
  EXPECT_EQ(picture.pixelColor(20, 20), Rgb(GetSysColor(COLOR_WINDOW)));
  DeleteObject(green);
  // The screen DC exists for measuring.
  HDC screen = GetDC(nullptr);
  EXPECT_NE(screen, nullptr);
  EXPECT_EQ(ReleaseDC(nullptr, screen), 1);
}

}  // namespace
