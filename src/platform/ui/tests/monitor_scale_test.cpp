// Per-monitor scale factors: what a test sets for a monitor, 100 otherwise on the pinned
// layout, and the refusals.

#include <gtest/gtest.h>

#include "platform/ui/monitor.h"
#include "platform/ui/monitor_scale.h"

namespace pgr::ui {
namespace {

class UiMonitorScale : public ::testing::Test {
 protected:
  void TearDown() override {
    SetMonitorScalesForTesting({});
    SetMonitorLayout({});
  }
};

TEST_F(UiMonitorScale, EachMonitorHasItsOwnFactor) {
  SetMonitorLayout({{RECT{0, 0, 1920, 1080}, RECT{0, 0, 1920, 1040}, true},
                    {RECT{1920, 0, 3840, 2160}, RECT{1920, 0, 3840, 2120}, false}});
  SetMonitorScalesForTesting({{RECT{1920, 0, 3840, 2160}, 150}});
  DEVICE_SCALE_FACTOR scale = 0;
  ASSERT_EQ(GetScaleFactorForMonitor(MonitorFromPoint(POINT{100, 100}, MONITOR_DEFAULTTONULL), &scale), 0);
  EXPECT_GE(scale, 100);
  ASSERT_EQ(GetScaleFactorForMonitor(MonitorFromPoint(POINT{2000, 100}, MONITOR_DEFAULTTONULL), &scale), 0);
  EXPECT_EQ(scale, 150);
}

TEST_F(UiMonitorScale, AStaleOrMissingMonitorIsRefused) {
  const HMONITOR old = MonitorFromPoint(POINT{10, 10}, MONITOR_DEFAULTTOPRIMARY);
  SetMonitorLayout({{RECT{0, 0, 800, 600}, RECT{0, 0, 800, 560}, true}});
  DEVICE_SCALE_FACTOR scale = 0;
  EXPECT_NE(GetScaleFactorForMonitor(old, &scale), 0);
  EXPECT_NE(GetScaleFactorForMonitor(nullptr, &scale), 0);
  EXPECT_NE(GetScaleFactorForMonitor(MonitorFromPoint(POINT{10, 10}, MONITOR_DEFAULTTOPRIMARY), nullptr), 0);
}

}  // namespace
}  // namespace pgr::ui
