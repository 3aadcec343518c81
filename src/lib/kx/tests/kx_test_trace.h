#pragma once
// The program's trace, caught for the tests that check what it says (or must not say).

#include <cstddef>
#include <string>

namespace kx_test {

// What Tap caught since the test last cleared it; Tap is a pgr::base::TraceSink.
inline std::string g_trace;
inline void Tap(const char* text, std::size_t length) { g_trace.append(text, length); }

}  // namespace kx_test
