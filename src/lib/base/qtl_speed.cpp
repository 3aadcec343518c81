#include "lib/base/qtl_speed.h"

std::uint32_t QtlSpeedBytesPerSecond(std::uint32_t speedBytes, std::uint32_t speedTicks) {
  const std::uint64_t perTick = speedTicks ? speedBytes / speedTicks : speedBytes;
  const std::uint64_t perSecond = perTick * 18;
  if (perSecond == 0) return 1;
  return perSecond > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(perSecond);
}
