// Helpers that several of the system layer's tests share.
#pragma once

#include <cstdlib>

#include "platform/sys/types.h"

namespace pgr::sys_test {

// A wait that only a fault lets run out, long enough for a loaded machine.
inline constexpr DWORD kFaultTimeout = 10000;

// Sets an environment variable, or removes it for nullptr: how tests put back the values
// they saved.
inline void SetOrUnset(const char* name, const char* value) {
  if (value) setenv(name, value, 1);
  else unsetenv(name);
}

}  // namespace pgr::sys_test
