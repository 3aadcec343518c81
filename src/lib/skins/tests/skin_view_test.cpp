// The device skin's face toward the drawing window: the offset it takes and the mapping of
// Host points, and the Host's skin values it keeps.

#include "lib/skins/skin_view.h"

#include <gtest/gtest.h>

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
