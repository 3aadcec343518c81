#pragma once

#include "platform/sys/types.h"

namespace kx_test {

// A time-out, in milliseconds, that only a fault reaches.
inline constexpr DWORD kFaultOnlyTimeout = 10000;

}  // namespace kx_test
