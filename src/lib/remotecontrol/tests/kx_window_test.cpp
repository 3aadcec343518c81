// The drawing window: the screen copy it makes through the drawing layer (sizes it refuses
// leave nothing behind, a new one replaces the old), the tile painted into it, its lock
// between threads, and that it gives every drawing object back.

#include "lib/remotecontrol/kx_window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/gdi/gdi.h"
#include "platform/sys/error.h"

namespace {

// A window whose tile the test sets, as the screen decoder will.
class TileWindow : public KxWindow {
 public:
  using KxWindow::KxWindow;
  void TakeTile(HBITMAP tile, int width, int height) { SetSmallBitmap(tile, width, height); }
  int invalidated = 0;
  RECT lastPart{};
  BOOL InvalidateRect(const RECT* rect, BOOL) override {
    ++invalidated;
    if (rect != nullptr) lastPart = *rect;
    return TRUE;
  }
};

COLORREF PixelOf(HBITMAP bitmap, int x, int y) {
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, bitmap);
  const COLORREF color = GetPixel(dc, x, y);
  SelectObject(dc, old);
  DeleteDC(dc);
  return color;
}

TEST(KxWindow, MakesTheScreenCopyAtTheDisplaysDepthAndRefusesWhatItCannotHold) {
  const int before = pgr::gdi::LiveObjectCount();
  {
    KxWindow window;
    EXPECT_EQ(window.GetLargeBitmap(), nullptr);
    EXPECT_EQ(window.GetSmallBitmap(), nullptr);
    EXPECT_EQ(window.GetPaletteHandle(), nullptr);

    // 0 and the true-colour depths take the display's; the bitmap really has the size.
    for (const int requested : {0, 15, 16, 24}) {
      SCOPED_TRACE(requested);
      ASSERT_TRUE(window.CreateBitmap(640, 480, requested));
      EXPECT_EQ(window.GetWidth(), 640u);
      EXPECT_EQ(window.GetHeight(), 480u);
      EXPECT_EQ(window.GetBitsPerPixel(), 24);
      BITMAP info{};
      ASSERT_NE(GetObjectW(window.GetLargeBitmap(), sizeof info, &info), 0);
      EXPECT_EQ(info.bmWidth, 640);
      EXPECT_EQ(info.bmHeight, 480);
    }
    // Each new copy replaced the one before: one bitmap is alive.
    EXPECT_EQ(pgr::gdi::LiveObjectCount(), before + 1);

    struct Refused {
      int width, height, requested;
      DWORD error;
    };
    for (const Refused& r : {Refused{0, 10, 0, ERROR_INVALID_PARAMETER},
                             Refused{10, 0, 0, ERROR_INVALID_PARAMETER},
                             Refused{0x10000, 0x2001, 0, ERROR_INVALID_PARAMETER},
                             Refused{64, 64, 8, ERROR_CALL_NOT_IMPLEMENTED},
                             Refused{64, 64, 1, ERROR_CALL_NOT_IMPLEMENTED},
                             Refused{64, 64, 32, ERROR_CALL_NOT_IMPLEMENTED}}) {
      SCOPED_TRACE(::testing::Message() << r.width << "x" << r.height << " " << r.requested);
      ASSERT_TRUE(window.CreateBitmap(32, 32, 0));
      SetLastError(0);
      EXPECT_FALSE(window.CreateBitmap(r.width, r.height, r.requested));
      EXPECT_EQ(GetLastError(), r.error);
      // A refusal leaves no half-made copy, and the old one is gone too.
      EXPECT_EQ(window.GetLargeBitmap(), nullptr);
      EXPECT_EQ(window.GetWidth(), 0u);
      EXPECT_EQ(window.GetHeight(), 0u);
      EXPECT_EQ(window.GetBitsPerPixel(), 1);
      EXPECT_EQ(pgr::gdi::LiveObjectCount(), before);
    }
    ASSERT_TRUE(window.CreateBitmap(8, 8, 0));
  }
  // The destructor gave the copy back.
  EXPECT_EQ(pgr::gdi::LiveObjectCount(), before);
}

TEST(KxWindow, PaintsTheTileIntoTheScreenCopyAndAsksTheViewToRepaintThatPart) {
  const int before = pgr::gdi::LiveObjectCount();
  {
    TileWindow window;
    ASSERT_TRUE(window.CreateBitmap(100, 80, 0));
    // Without a tile nothing is painted or asked for.
    window.PaintImage(0, 0, 10, 10, 0, 0);
    EXPECT_EQ(window.invalidated, 0);

    HBITMAP tile = CreateBitmap(16, 16, 1, 32, nullptr);
    ASSERT_NE(tile, nullptr);
    {
      HDC dc = CreateCompatibleDC(nullptr);
      HGDIOBJ old = SelectObject(dc, tile);
      HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
      const RECT all{0, 0, 16, 16};
      FillRect(dc, &all, red);
      DeleteObject(red);
      SelectObject(dc, old);
      DeleteDC(dc);
    }
    window.TakeTile(tile, 16, 16);
    // A part larger than the tile is cut to it.
    window.PaintImage(40, 30, 20, 8, 0, 0);
    EXPECT_EQ(PixelOf(window.GetLargeBitmap(), 40, 30), RGB(255, 0, 0));
    EXPECT_EQ(PixelOf(window.GetLargeBitmap(), 55, 37), RGB(255, 0, 0));
    EXPECT_NE(PixelOf(window.GetLargeBitmap(), 56, 30), RGB(255, 0, 0));
    EXPECT_NE(PixelOf(window.GetLargeBitmap(), 40, 38), RGB(255, 0, 0));
    EXPECT_EQ(window.invalidated, 1);
    EXPECT_EQ(window.lastPart.left, 40);
    EXPECT_EQ(window.lastPart.top, 30);
    EXPECT_EQ(window.lastPart.right, 56);
    EXPECT_EQ(window.lastPart.bottom, 38);
  }
  EXPECT_EQ(pgr::gdi::LiveObjectCount(), before);
}

TEST(KxWindow, ItsLockKeepsASecondThreadOutUntilUnlocked) {
  KxWindow window;
  window.Lock();
  std::atomic<bool> entered{false};
  std::thread other([&] {
    window.Lock();
    entered = true;
    window.Unlock();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(entered.load());
  window.Unlock();
  other.join();
  EXPECT_TRUE(entered.load());
  // And the lock is free again afterwards.
  window.Lock();
  window.Unlock();
}

TEST(KxWindow, WithoutAViewTheViewOperationsFailAndTheStretchRequestIsKept) {
  KxWindow window;
  POINT point{3, 4};
  EXPECT_FALSE(window.ClientToScreen(&point));
  EXPECT_EQ(point.x, 3);
  RECT rect{1, 2, 3, 4};
  EXPECT_FALSE(window.GetClientRect(&rect));
  EXPECT_EQ(rect.right, 0);
  EXPECT_FALSE(window.InvalidateRect(nullptr, TRUE));
  EXPECT_FALSE(window.RedrawRect(nullptr, 0));
  EXPECT_FALSE(window.MovePointer(1, 1, 800, 600));
  EXPECT_FALSE(window.GetStretch());
  window.SetStretch(true);
  EXPECT_TRUE(window.GetStretch());
}

}  // namespace
