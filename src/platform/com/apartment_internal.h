#pragma once
// What the runtime's own sources share; included by nothing outside src/platform/com.

#include <string>

namespace pgr::com {

// One line to the program's trace sink (SetTraceSink), keeping the caller's last error.
void Trace(const std::string& line);

}  // namespace pgr::com
