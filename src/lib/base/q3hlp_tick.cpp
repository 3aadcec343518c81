/*
 * Passes on the platform's 32-bit millisecond count, which wraps after about 49.7 days.
 */
#include "lib/base/q3hlp_tick.h"

#include "platform/sys/tick.h"

std::uint32_t Q3HlpGetTickTime() { return GetTickCount(); }
