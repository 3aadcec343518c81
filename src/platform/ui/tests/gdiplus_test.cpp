// The GDI+ stand-in: clockwise angles, arcs and pie segments with their hit tests, gradient
// fills on the ARGB bitmap, and fonts in points with the sans-serif fallback.

#include "platform/ui/gdiplus.h"

#include <gtest/gtest.h>

namespace {

namespace gp = pgr::ui::gdiplus;

// Extracts one 8-bit channel of an ARGB value: shift 24 is alpha, 16 red, 8 green and 0 blue.
int GpChannel(gp::Argb c, int shift) { return static_cast<int>((c >> shift) & 0xFF); }

TEST(GdiPlus, ClockwiseDegreesBecomeQtsCounterClockwiseOnes) {
  EXPECT_DOUBLE_EQ(gp::QtDegrees(90), -90);
  EXPECT_DOUBLE_EQ(gp::QtDegrees(-30), 30);
}

TEST(GdiPlus, APieSegmentRunsClockwiseFromItsStart) {
  gp::Path pie;
  // 0 to 90 degrees clockwise: the lower right quarter (y grows downwards).
  pie.AddPie(gp::RectF{0, 0, 100, 100}, 0, 90);
  EXPECT_TRUE(pie.IsVisible({70, 70}));
  // Around the centre (50, 50) this point is in the upper right quarter and the next in the lower
  // left, so a sweep in the wrong direction or of the wrong length would show.
  EXPECT_FALSE(pie.IsVisible({70, 30}));
  EXPECT_FALSE(pie.IsVisible({30, 70}));
  EXPECT_FALSE(pie.IsVisible({99, 99})) << "outside the ellipse";
}

TEST(GdiPlus, ArcsJoinIntoOneClosedFigureWithoutAStrayStart) {
  gp::Path wall;
  // The first arc runs right to left along the lower half of one ellipse, the second back along
  // the lower half of the other. At x = 50 they pass y = 80 and y = 60, so the closed band holds
  // (50, 70) but not (50, 40).
  wall.AddArc(gp::RectF{0, 20, 100, 60}, 0, 180);
  wall.AddArc(gp::RectF{0, 0, 100, 60}, 180, -180);
  wall.CloseFigure();
  // Between the lower halves of the two ellipses.
  EXPECT_TRUE(wall.IsVisible({50, 70}));
  EXPECT_FALSE(wall.IsVisible({50, 40})) << "inside both ellipses: the alternate rule";
  EXPECT_FALSE(wall.IsVisible({2, 2})) << "no line from the origin";
  gp::Path empty;
  EXPECT_TRUE(empty.IsEmpty());
  empty.AddPath(wall);
  EXPECT_FALSE(empty.IsEmpty());
}

TEST(GdiPlus, GradientsRunFromTheirFirstPointToTheirSecond) {
  gp::Bitmap bitmap(100, 10);
  {
    // The inner scope ends the drawing before the pixels are read.
    gp::Graphics g(bitmap);
    g.FillRectangleGradient(gp::RectF{0, 0, 100, 10}, 0xFF000000, gp::PointF{0, 0}, 0xFFFFFFFF,
                            gp::PointF{100, 0});
  }
  // The gradient is linear, so red is about 5 at x = 2, 128 at x = 50 and 247 at x = 97.
  EXPECT_LT(GpChannel(bitmap.Pixel(2, 5), 16), 20);
  EXPECT_GT(GpChannel(bitmap.Pixel(97, 5), 16), 235);
  EXPECT_NEAR(GpChannel(bitmap.Pixel(50, 5), 16), 128, 12);
  EXPECT_EQ(bitmap.Pixel(50, 5) >> 24, 0xFFu) << "opaque";
}

TEST(GdiPlus, FontsAreSizedInPointsAndAnUnknownFamilyStillDraws) {
  gp::Bitmap bitmap(200, 60);
  gp::Graphics g(bitmap);
  const gp::RectF eleven = g.MeasureString(u"100.00%", gp::Font{u"", 11, 0});
  const gp::RectF twenty = g.MeasureString(u"100.00%", gp::Font{u"No Such Family Anywhere", 22, 0});
  EXPECT_GT(eleven.width, 0);
  EXPECT_NEAR(twenty.width / eleven.width, 2.0, 0.25) << "twice the points, twice the width";
  g.FillRectangle(gp::RectF{0, 0, 200, 60}, 0xFFFFFFFF);
  g.DrawString(u"Windows", gp::Font{u"No Such Family Anywhere", 14, gp::kFontBold},
               gp::RectF{0, 0, 200, 60}, 0xFF000000, 0);
  // Black text on white: counting pixels with a low green value shows that glyphs were drawn,
  // without depending on their shapes.
  int dark = 0;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 200; ++x) dark += GpChannel(bitmap.Pixel(x, y), 8) < 100 ? 1 : 0;
  EXPECT_GT(dark, 30) << "the fallback family drew the text";
}

}  // namespace
