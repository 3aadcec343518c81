#include "platform/ui/monitor_scale.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cmath>

#include "platform/ui/message.h"

namespace {

std::vector<pgr::ui::MonitorScaleForTest>& Scales() {
  static std::vector<pgr::ui::MonitorScaleForTest> scales;
  return scales;
}

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

}  // namespace

LONG GetScaleFactorForMonitor(HMONITOR monitor, DEVICE_SCALE_FACTOR* scale) {
  constexpr LONG kInvalidArg = static_cast<LONG>(0x80070057);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (scale == nullptr || monitor == nullptr || !GetMonitorInfoW(monitor, &info)) return kInvalidArg;
  for (const pgr::ui::MonitorScaleForTest& s : Scales()) {
    if (SameRect(s.monitor, info.rcMonitor)) {
      *scale = s.scale;
      return 0;
    }
  }
  *scale = SCALE_100_PERCENT;
  if (qGuiApp == nullptr) return 0;
  const QPoint centre((info.rcMonitor.left + info.rcMonitor.right) / 2,
                      (info.rcMonitor.top + info.rcMonitor.bottom) / 2);
  QScreen* screen = QGuiApplication::screenAt(centre);
  if (screen == nullptr) return 0;
  const double byDpi = screen->logicalDotsPerInch() / 96.0;
  const double factor = std::max(byDpi, screen->devicePixelRatio());
  *scale = std::max(SCALE_100_PERCENT, static_cast<int>(std::lround(factor * 100.0)));
  return 0;
}

namespace pgr::ui {

void SetMonitorScalesForTesting(const std::vector<MonitorScaleForTest>& scales) { Scales() = scales; }

}  // namespace pgr::ui
