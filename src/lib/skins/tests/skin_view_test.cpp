// The device skin's face toward the drawing window: the offset it takes and the mapping of
// Host points, and the Host's skin values it keeps.

#include "lib/skins/skin_view.h"

#include <gtest/gtest.h>

#include <vector>

TEST(KxSkinView, MapsHostPointsByItsOffsetAndRefusesPointsOffTheScreen) {
  KxSkinView skin;
  int x = -1, y = -1;
  ASSERT_TRUE(skin.MapHostPoint(10, 20, &x, &y));
  EXPECT_EQ(x, 10);
  EXPECT_EQ(y, 20);
  skin.SetWindowOffset(30, 40);
  int dx = 0, dy = 0;
  skin.GetWindowOffset(&dx, &dy);
  EXPECT_EQ(dx, 30);
  EXPECT_EQ(dy, 40);
  ASSERT_TRUE(skin.MapHostPoint(10, 20, &x, &y));
  EXPECT_EQ(x, 40);
  EXPECT_EQ(y, 60);
  EXPECT_FALSE(skin.MapHostPoint(-1, 0, &x, &y));
  EXPECT_FALSE(skin.MapHostPoint(0, -1, &x, &y));
  skin.OnRcNotice(1, 2);
  skin.OnRcNotice(3, 4);
  ASSERT_EQ(skin.Notices().size(), 2u);
  EXPECT_EQ(skin.Notices()[1], (std::pair<DWORD, DWORD>{3, 4}));
}

// Without a skin the painter has the control draw the remote screen from the window offset
// on, with source offsets of zero; window points map back through the same offset; no
// button, frame or menu area takes anything.
TEST(KxSkinView, WithoutASkinThePainterDrawsTheScreenAtTheOffsetAndTakesNoMouse) {
  KxSkinView skin;
  struct Draw {
    HDC target;
    int left, top, right, bottom;
    POINT corner;
  };
  std::vector<Draw> draws;
  const HDC dc = reinterpret_cast<HDC>(0x10);
  skin.Paint(dc, RECT{0, 0, 100, 80});  // no callback yet: nothing
  skin.SetDrawCallback([&](HDC target, int l, int t, int r, int b, POINT corner) {
    draws.push_back({target, l, t, r, b, corner});
  });
  skin.SetWindowOffset(5, 7);
  skin.Paint(dc, RECT{0, 0, 100, 80});
  skin.Paint(dc, RECT{10, 10, 10, 50});   // empty
  skin.Paint(dc, RECT{0, 0, 4, 80});      // the offset leaves no room
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0].target, dc);
  EXPECT_EQ(draws[0].left, 5);
  EXPECT_EQ(draws[0].top, 7);
  EXPECT_EQ(draws[0].right, 100);
  EXPECT_EQ(draws[0].bottom, 80);
  EXPECT_EQ(draws[0].corner.x - draws[0].right, 0) << "source offset x";
  EXPECT_EQ(draws[0].corner.y - draws[0].bottom, 0) << "source offset y";

  POINT screen{-1, -1};
  ASSERT_TRUE(skin.MapWindowPoint(POINT{15, 27}, &screen));
  EXPECT_EQ(screen.x, 10);
  EXPECT_EQ(screen.y, 20);
  EXPECT_FALSE(skin.MapWindowPoint(POINT{4, 27}, &screen)) << "left of the screen";
  // A Host point mapped in and back out is itself.
  int wx = 0, wy = 0;
  ASSERT_TRUE(skin.MapHostPoint(33, 44, &wx, &wy));
  ASSERT_TRUE(skin.MapWindowPoint(POINT{wx, wy}, &screen));
  EXPECT_EQ(screen.x, 33);
  EXPECT_EQ(screen.y, 44);

  int ox = 0, oy = 0;
  skin.RefreshOrigin(&ox, &oy);
  EXPECT_EQ(ox, 5);
  EXPECT_EQ(oy, 7);
  EXPECT_FALSE(skin.HandleButtonMessage(0x0201, POINT{1, 1}));
  EXPECT_FALSE(skin.IsMovableWindowSkin());
  EXPECT_FALSE(skin.IsOnMenuArea(POINT{1, 1}));
  skin.SetClientSize(640, 480);
  int w = 0, h = 0;
  skin.GetClientSize(&w, &h);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
}
