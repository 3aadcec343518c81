#include "products/winnt/guest/shell/device_bar_layout.h"

#include <cstdint>
#include <cstdlib>

std::vector<DeviceBarSectionLayout> ComputeDeviceBarLayout(
    const std::vector<DeviceBarSectionMetrics>& sections, int clientWidth, int clientHeight) {
  std::vector<DeviceBarSectionLayout> layout(sections.size());
  std::int64_t sumDesired = 0;
  std::int64_t sumMinimum = 0;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const DeviceBarSectionMetrics& in = sections[i];
    DeviceBarSectionLayout& out = layout[i];
    out.visibleCount = in.visibleCount;
    out.desiredHeight = in.itemHeight * in.visibleCount + kDeviceBarSectionExtra;
    out.minimumHeight = in.itemHeight * std::abs(in.rowHint) + kDeviceBarSectionExtra;
    out.needsScrolling = in.rowHint > 0 ? in.rowHint < in.visibleCount : true;
    sumDesired += out.desiredHeight;
    sumMinimum += out.minimumHeight;
  }

  const std::int64_t client = clientHeight;
  for (DeviceBarSectionLayout& out : layout) {
    if (client >= sumDesired) {
      out.height = out.desiredHeight;
    } else if (sumDesired - sumMinimum < 1 || client < sumMinimum) {
      out.height = out.minimumHeight;
    } else {
      const std::int64_t lack = out.desiredHeight - out.minimumHeight;
      out.height = static_cast<int>(out.minimumHeight +
                                    lack * (client - sumMinimum) / (sumDesired - sumMinimum));
    }
  }

  int y = kDeviceBarHeaderHeight;
  for (std::size_t i = 0; i < layout.size(); ++i) {
    DeviceBarSectionLayout& out = layout[i];
    const bool last = i + 1 == layout.size();
    int treeHeight = last ? clientHeight - y : out.height - kDeviceBarHeaderHeight;
    if (treeHeight < 0) treeHeight = 0;
    out.treeX = 0;
    out.treeY = y;
    out.treeWidth = clientWidth < 0 ? 0 : clientWidth;
    out.treeHeight = treeHeight;
    y += treeHeight + kDeviceBarHeaderHeight;
  }
  return layout;
}
