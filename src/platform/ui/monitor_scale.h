#pragma once
// The scale factor of a monitor, as Windows' per-monitor scaling reports it (100 for 96
// dpi, 125, 150, ...): from the Qt screen that holds the monitor's centre (its logical dpi
// against 96, or its device pixel ratio, whichever is larger), 100 while the layout is the
// pinned one, or what a test set for the monitor at that rectangle. GUI thread only.

#include <vector>

#include "platform/ui/monitor.h"

using DEVICE_SCALE_FACTOR = int;
inline constexpr DEVICE_SCALE_FACTOR SCALE_100_PERCENT = 100;

// S_OK (0) with the factor; E_INVALIDARG for a stale or null monitor or a null out.
PGR_UI_API LONG GetScaleFactorForMonitor(HMONITOR monitor, DEVICE_SCALE_FACTOR* scale);

namespace pgr::ui {

// The factor of the monitor whose rectangle is `monitor` (left, top, right, bottom) from
// now on; an empty list forgets every one set.
struct MonitorScaleForTest {
  RECT monitor;
  int scale;
};
PGR_UI_API void SetMonitorScalesForTesting(const std::vector<MonitorScaleForTest>& scales);

}  // namespace pgr::ui
