// The control's drawing window: the tile reaches the screen copy through the drawing
// layer, pixel for pixel at the origin, and the control is asked to repaint that part;
// the drawing area is the control's less the skin's offset, and the Host's pointer moves
// the local one only over this window.

#include "products/control/engine/kx_window_x.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/session/engine_object.h"
#include "lib/skins/skin_view.h"
#include "platform/gdi/gdi.h"
#include "products/control/control_object.h"

namespace {

class TileWindowX : public KxWindowX {
 public:
  using KxWindowX::KxWindowX;
  void TakeTile(HBITMAP tile, int width, int height) { SetSmallBitmap(tile, width, height); }
};

COLORREF PixelOf(HBITMAP bitmap, int x, int y) {
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, bitmap);
  const COLORREF color = GetPixel(dc, x, y);
  SelectObject(dc, old);
  DeleteDC(dc);
  return color;
}

// A 12 x 8 tile: a colour per pixel, so a shifted or mirrored copy shows.
COLORREF TileColour(int x, int y) { return RGB(20 * x, 30 * y, 255 - 10 * x - 5 * y); }

HBITMAP MakeTile() {
  HBITMAP tile = CreateBitmap(12, 8, 1, 32, nullptr);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, tile);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 12; ++x) SetPixel(dc, x, y, TileColour(x, y));
  }
  SelectObject(dc, old);
  DeleteDC(dc);
  return tile;
}

TEST(KxWindowX, CopiesTheWholeTileToTheOriginAndHasTheControlRepaintIt) {
  const int before = pgr::gdi::LiveObjectCount();
  {
    CQRavixCtrl control;
    TileWindowX window(&control);
    EXPECT_EQ(window.GetInstance(), QRavixModule::Instance().GetInstanceValue());
    // Without a tile or without a screen copy: nothing drawn, nothing repainted.
    window.BitbltSmallToLarge();
    ASSERT_TRUE(window.CreateBitmap(40, 30, 0));
    window.BitbltSmallToLarge();
    EXPECT_TRUE(control.Invalidated().empty());
    EXPECT_EQ(PixelOf(window.GetLargeBitmap(), 0, 0), RGB(0, 0, 0));

    window.TakeTile(MakeTile(), 12, 8);
    window.BitbltSmallToLarge();
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 12; ++x) {
        ASSERT_EQ(PixelOf(window.GetLargeBitmap(), x, y), TileColour(x, y)) << x << "," << y;
      }
    }
    // Nothing beyond the tile changed.
    EXPECT_EQ(PixelOf(window.GetLargeBitmap(), 12, 0), RGB(0, 0, 0));
    EXPECT_EQ(PixelOf(window.GetLargeBitmap(), 0, 8), RGB(0, 0, 0));
    const auto parts = control.Invalidated();
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].left, 0);
    EXPECT_EQ(parts[0].top, 0);
    EXPECT_EQ(parts[0].right, 12);
    EXPECT_EQ(parts[0].bottom, 8);
  }
  // The device contexts and bitmaps were all given back.
  EXPECT_EQ(pgr::gdi::LiveObjectCount(), before);
}

// The debug lines written while it is installed.
class WindowXDebugLines : public KxDebugSink {
 public:
  WindowXDebugLines() : before_(KxSetDebugSink(this)) {}
  ~WindowXDebugLines() override { KxSetDebugSink(before_); }
  void Text(const char* text) override { texts.emplace_back(text); }
  std::vector<std::string> texts;

 private:
  KxDebugSink* before_;
};

// A missing bitmap is told by its own debug line, the tile's first, and leaves the screen
// copy and the control's view alone.
TEST(KxWindowX, AMissingBitmapOnlyWritesItsDebugLine) {
  const int before = pgr::gdi::LiveObjectCount();
  {
    CQRavixCtrl control;
    TileWindowX window(&control);
    {
      WindowXDebugLines lines;
      window.BitbltSmallToLarge();
      EXPECT_EQ(lines.texts,
                (std::vector<std::string>{"KxWindowX::BitbltSmallToLarge m_hBitmapSmall NULL"}));
    }
    ASSERT_TRUE(window.CreateBitmap(40, 30, 0));
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, window.GetLargeBitmap());
    SetPixel(dc, 3, 2, RGB(1, 2, 3));
    SelectObject(dc, old);
    DeleteDC(dc);
    {
      WindowXDebugLines lines;
      window.BitbltSmallToLarge();
      EXPECT_EQ(lines.texts,
                (std::vector<std::string>{"KxWindowX::BitbltSmallToLarge m_hBitmapSmall NULL"}));
    }
    EXPECT_TRUE(control.Invalidated().empty());
    EXPECT_EQ(PixelOf(window.GetLargeBitmap(), 3, 2), RGB(1, 2, 3));
    EXPECT_EQ(PixelOf(window.GetLargeBitmap(), 0, 0), RGB(0, 0, 0));

    TileWindowX noScreen(&control);
    noScreen.TakeTile(MakeTile(), 12, 8);
    {
      WindowXDebugLines lines;
      noScreen.BitbltSmallToLarge();
      EXPECT_EQ(lines.texts,
                (std::vector<std::string>{"KxWindowX::BitbltSmallToLarge m_hBitmapLarge NULL"}));
    }
    EXPECT_TRUE(control.Invalidated().empty());
  }
  // The two device contexts made for the copy were given back all the same.
  EXPECT_EQ(pgr::gdi::LiveObjectCount(), before);
}

TEST(KxWindowX, WithoutTheControlsWindowThereIsNoDrawingAreaAndThePointerStays) {
  CQRavixCtrl control;
  KxSkinView skin;
  skin.SetWindowOffset(4, 6);
  control.skin = &skin;
  KxWindowX window(&control);
  RECT area{1, 2, 3, 4};
  EXPECT_FALSE(window.GetClientRect(&area));
  EXPECT_EQ(area.right, 0);
  EXPECT_EQ(area.bottom, 0);
  EXPECT_FALSE(window.MovePointer(10, 10, 100, 100));
  // The stretch request stays cleared: the control's view scales.
  window.SetStretch(true);
  EXPECT_FALSE(window.GetStretch());
  // A null part is not handed on.
  window.InvalidateRect(nullptr, FALSE);
  EXPECT_TRUE(control.Invalidated().empty());
}

}  // namespace

// ---- with windows of the window layer ----

#include "platform/ui/focus.h"
#include "platform/ui/message.h"
#include "platform/ui/window.h"
#include "products/control/engine/tests/gui_application.h"
#include "products/control/engine/ui_task.h"

namespace {

TEST(KxWindowX, TheDrawingAreaIsTheControlsClientAreaLessTheSkinOffset) {
  EnsureGuiApplication();
  CQRavixCtrl control;
  control.window = CreateWindowExW(0, u"STATIC", u"", WS_POPUP, 0, 0, 200, 120, nullptr,
                                   nullptr, nullptr, nullptr);
  ASSERT_NE(control.window, nullptr);
  KxSkinView skin;
  skin.SetWindowOffset(10, 20);
  control.skin = &skin;
  KxWindowX window(&control);
  EXPECT_EQ(window.GetWindowHandle(), control.window);
  RECT area{};
  ASSERT_TRUE(window.GetClientRect(&area));
  EXPECT_EQ(area.left, 0);
  EXPECT_EQ(area.top, 0);
  EXPECT_EQ(area.right, 190);
  EXPECT_EQ(area.bottom, 100);
  control.skin = nullptr;
  DestroyWindow(control.window);
}

// The Host's pointer moves the local one only where this window is the one under it (or,
// where it is hidden, its frame): not onto a sibling that covers it, though the two share
// their frame.
TEST(KxWindowX, TheHostsPointerMovesTheLocalOneOnlyWhereThisWindowIsUnderIt) {
  EnsureGuiApplication();
  const HWND frame = CreateWindowExW(0, u"STATIC", u"", WS_POPUP | WS_VISIBLE, 50, 40, 300, 200,
                                     nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(frame, nullptr);
  CQRavixCtrl control;
  control.window = CreateWindowExW(0, u"STATIC", u"", WS_CHILD | WS_VISIBLE, 20, 10, 200, 120,
                                   frame, nullptr, nullptr, nullptr);
  const HWND cover = CreateWindowExW(0, u"STATIC", u"", WS_CHILD | WS_VISIBLE, 120, 60, 60, 40,
                                     frame, nullptr, nullptr, nullptr);
  ASSERT_NE(control.window, nullptr);
  ASSERT_NE(cover, nullptr);
  ASSERT_TRUE(SetWindowPos(cover, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE));
  KxSkinView skin;
  control.skin = &skin;
  KxWindowX window(&control);
  auto screenOf = [&](int x, int y) {
    POINT point{x, y};
    ClientToScreen(control.window, &point);
    return point;
  };
  auto cursor = [] {
    POINT point{};
    GetCursorPos(&point);
    return point;
  };

  ASSERT_TRUE(SetCursorPos(1, 1));
  EXPECT_TRUE(window.MovePointer(10, 10, 100, 100));
  EXPECT_EQ(cursor().x, screenOf(10, 10).x);
  EXPECT_EQ(cursor().y, screenOf(10, 10).y);

  // (130, 70) of the window lies under the sibling.
  ASSERT_EQ(WindowFromPoint(screenOf(130, 70)), cover);
  ASSERT_TRUE(SetCursorPos(1, 1));
  EXPECT_FALSE(window.MovePointer(130, 70, 100, 100));
  EXPECT_EQ(cursor().x, 1);
  EXPECT_EQ(cursor().y, 1);

  // Outside the sibling the window is under the point again.
  EXPECT_TRUE(window.MovePointer(90, 70, 100, 100));
  EXPECT_EQ(cursor().x, screenOf(90, 70).x);

  // Hidden, the window leaves its frame under the point, which counts as this window.
  ShowWindow(control.window, SW_HIDE);
  ASSERT_EQ(WindowFromPoint(screenOf(10, 20)), frame);
  EXPECT_TRUE(window.MovePointer(10, 20, 100, 100));
  EXPECT_EQ(cursor().y, screenOf(10, 20).y);

  control.skin = nullptr;
  DestroyWindow(frame);
  control.window = nullptr;
}

TEST(ControlUiTasks, AControlWithATaskWindowRunsTheGluesTasksOnTheGuiThread) {
  EnsureGuiApplication();
  CQRavixCtrl control;
  ASSERT_TRUE(QRavix::UI::CreateUiTaskWindow(&control));
  ASSERT_TRUE(control.PostUiTask([](CQRavixCtrl& c) { c.OnErrorMsg(2091, u"text"); }));
  EXPECT_EQ(control.PendingUiTasks(), 0u);
  for (int round = 0; round < 100 && control.RaisedEvents().empty(); ++round) {
    pgr::ui::PumpMessages();
  }
  ASSERT_EQ(control.RaisedNames(), (std::vector<std::string>{"OnErrorMsg"}));
  QRavix::UI::DestroyUiTaskWindow(&control);
  // Without the window the task is kept for the control's own loop.
  ASSERT_TRUE(control.PostUiTask([](CQRavixCtrl& c) { c.OnInfoMsg(1, u"x"); }));
  EXPECT_EQ(control.RunUiTasks(), 1);
}

}  // namespace
