// The pie-chart window's geometry and behaviour: colours lightened and darkened, sizes
// that follow the window, angles projected onto the tilted pie, the front walls, slices
// added and refused, and the slice a click selects, on its top face or on its wall.

#include "products/winnt/guest/framework/pie_chart.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/ui/message.h"
#include "platform/ui/window.h"

namespace {

TEST(PieChartGeometry, ColoursLightenAndDarkenChannelByChannel) {
  EXPECT_EQ(pie_chart::Lighten(0xFF000000, 120), 0xFF787878u);
  EXPECT_EQ(pie_chart::Lighten(0x80FF0000, 200), 0xFFFFC8C8u) << "alpha 255, capped at 255";
  EXPECT_EQ(pie_chart::Darken(0xFFFFFFFF, 10), 0xFFF5F5F5u);
  EXPECT_EQ(pie_chart::Darken(0xFF000000, 10), 0xFF000000u) << "not below 0";
}

TEST(PieChartGeometry, SizesFollowTheWindow) {
  const pie_chart::Metrics wide = pie_chart::ComputeMetrics(600, 400);
  EXPECT_EQ(wide.rightBound, 400);
  EXPECT_EQ(wide.legendGap, 30);
  EXPECT_EQ(wide.side, 310) << "the height leaves less room than the pie area";
  const pie_chart::Metrics small = pie_chart::ComputeMetrics(260, 180);
  EXPECT_EQ(small.rightBound, 180);
  EXPECT_EQ(small.side, 150);
  EXPECT_EQ(small.rowHeight, 10);
  EXPECT_EQ(small.rowGap, 7);
  EXPECT_EQ(small.boxWidth, 18);
  const pie_chart::Metrics large = pie_chart::ComputeMetrics(1200, 900);
  EXPECT_EQ(large.side, 770);
  EXPECT_EQ(large.rowHeight, 25);
  EXPECT_EQ(large.rowGap, 18);
  EXPECT_EQ(large.boxWidth, 46);
}

TEST(PieChartGeometry, AnglesProjectOntoTheTiltedEllipse) {
  const int side = 300;
  const float d = pie_chart::Squash(side, 20);
  EXPECT_FLOAT_EQ(d, 300.0f * 20 / 180);
  for (const float axis : {0.0f, 90.0f, 180.0f, 270.0f}) {
    EXPECT_NEAR(pie_chart::ProjectAngle(axis, side, d), axis, 1e-3) << axis;
  }
  EXPECT_NEAR(pie_chart::ProjectAngle(30, side, 0), 30, 1e-3) << "no tilt, no change";
  const float expected =
      static_cast<float>(std::atan((150.0 - d) / 150.0) * 180.0 / 3.14159265358979323846);
  EXPECT_NEAR(pie_chart::ProjectAngle(45, side, d), expected, 1e-3);
  EXPECT_NEAR(pie_chart::ProjectAngle(-45, side, d), 360 - expected, 1e-3) << "kept in 0 to 360";
  float start = -1;
  const auto sweeps = pie_chart::ProjectSweeps(0, {90, 90, 180}, side, d, &start);
  EXPECT_NEAR(start, 0, 1e-3);
  ASSERT_EQ(sweeps.size(), 3u);
  EXPECT_NEAR(sweeps[0] + sweeps[1] + sweeps[2], 360, 1e-3);
  EXPECT_NEAR(sweeps[2], 180, 1e-3);
  EXPECT_EQ(pie_chart::ProjectSweeps(0, {360}, side, d, nullptr), std::vector<float>{360});
}

TEST(PieChartGeometry, OnlyTheFrontHalfGetsWalls) {
  using Parts = std::vector<std::pair<float, float>>;
  struct Case {
    const char* what;
    float a, w;
    Parts parts;
  } cases[] = {
      {"wholly behind", 200, 100, {}},
      {"from behind round to the front", 300, 120, {{0, 60}}},
      {"from behind over the whole front", 300, 300, {{0, 180}}},
      {"wholly in front", 20, 100, {{20, 100}}},
      {"from the front round to the back", 100, 150, {{100, 80}}},
      {"from the front past 360", 100, 300, {{0, 40}, {100, 80}}},
  };
  for (const Case& c : cases) EXPECT_EQ(pie_chart::WallParts(c.a, c.w), c.parts) << c.what;
}

class PieChartWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(parent_.CreateEx(0, AfxRegisterWndClass(0), u"Charts", WS_OVERLAPPEDWINDOW, 0, 0, 700, 500,
                                 nullptr, nullptr));
    ASSERT_TRUE(chart_.CreateChart(u"Operating systems", RECT{0, 0, 600, 400}, &parent_, 1));
    chart_.SetTilt(20);
  }
  void TearDown() override {
    if (chart_.GetSafeHwnd() != nullptr) chart_.DestroyWindow();
    if (parent_.GetSafeHwnd() != nullptr) parent_.DestroyWindow();
  }
  void Paint() {
    pgr::ui::gdiplus::Bitmap bitmap(600, 400);
    chart_.Render(bitmap);
  }
  CWnd parent_;
  CWndPieChart chart_;
};

TEST_F(PieChartWindow, OneSliceCoversThePieAndRepeatsAndEmptyValuesAreRefused) {
  ASSERT_NE(chart_.AddSlice(u"Windows", u"Windows", 0xFF0000FF, 5), nullptr);
  EXPECT_EQ(chart_.AddSlice(u"Windows", u"Windows", 0xFF0000FF, 3), nullptr);
  EXPECT_EQ(chart_.AddSlice(u"", u"Nothing", 0xFF0000FF, 3), nullptr);
  EXPECT_EQ(chart_.AddSlice(u"Zero", u"Zero", 0xFF0000FF, 0), nullptr);
  ASSERT_EQ(chart_.Slices().size(), 1u);
  const CWndPieChart::Slice& slice = *chart_.Slices().begin()->second;
  EXPECT_DOUBLE_EQ(chart_.Total(), 5);
  EXPECT_FLOAT_EQ(slice.sweep, 360);
  EXPECT_EQ(slice.light, pie_chart::Lighten(0xFF0000FF, 120));
  chart_.RemoveAllSlices();
  EXPECT_TRUE(chart_.Slices().empty());
  EXPECT_DOUBLE_EQ(chart_.Total(), 0);
  EXPECT_EQ(chart_.Title(), u"Operating systems") << "the title stays";
}

TEST_F(PieChartWindow, AClickSelectsTheSliceUnderItOnItsFaceOrItsWall) {
  chart_.AddSlice(u"A", u"A", 0xFF0000FF, 1);  // 0 to 90: lower right, in front
  chart_.AddSlice(u"B", u"B", 0xFF00FF00, 1);  // 90 to 180: lower left, in front
  chart_.AddSlice(u"C", u"C", 0xFFFF0000, 2);  // 180 to 360: the back half
  Paint();
  const pie_chart::Metrics& m = chart_.Metrics();
  const int cx = m.left + m.side / 2;
  const float d = pie_chart::Squash(m.side, 20);
  const int cy = static_cast<int>(m.top + d - 0.25f * d + (m.side - 2 * d) / 2);
  EXPECT_EQ(chart_.SliceAt(cx + 20, cy + 20), 0);
  EXPECT_EQ(chart_.SliceAt(cx - 20, cy + 20), 1);
  EXPECT_EQ(chart_.SliceAt(cx, cy - 40), 2);
  // Just below the top face's lowest point, on the front wall of A and B's border: the
  // wall of the slice on the right.
  const int faceBottom = static_cast<int>(m.top + d - 0.25f * d + (m.side - 2 * d));
  EXPECT_EQ(chart_.SliceAt(cx + 10, faceBottom + 3), 0);
  EXPECT_EQ(chart_.SliceAt(5, 5), -1) << "outside the pie";

  ::SendMessageW(chart_.GetSafeHwnd(), WM_LBUTTONDOWN, 0, MAKELPARAM(cx - 20, cy + 20));
  std::vector<int> selected;
  for (const auto& [id, slice] : chart_.Slices()) selected.push_back(slice->selected);
  EXPECT_EQ(selected, (std::vector<int>{0, 1, 0}));
  ::SendMessageW(chart_.GetSafeHwnd(), WM_LBUTTONDOWN, 0, MAKELPARAM(5, 5));
  for (const auto& [id, slice] : chart_.Slices()) EXPECT_EQ(slice->selected, 0) << "a click outside clears";
}

TEST_F(PieChartWindow, TheBackgroundAndItsGradientFollowTheColour) {
  chart_.SetBackgroundColour(0xFFD2D2D2);
  EXPECT_EQ(chart_.GradientUpper(), pie_chart::Lighten(0xFFD2D2D2, 200));
  chart_.SetSoftGradient();
  EXPECT_EQ(chart_.GradientUpper(), pie_chart::Lighten(0xFFD2D2D2, 80));
}

}  // namespace
