// The trace text a test provokes. One store for the whole program: the trace sink is a
// plain function, and tests run one at a time; a test empties it before it looks.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>

namespace qtl_test {

inline std::mutex g_traceMutex;
inline std::string g_trace;

inline void CaptureTrace(const char* text, std::size_t length) {
  std::lock_guard<std::mutex> hold(g_traceMutex);
  g_trace.append(text, length);
}

inline std::string Trace() {
  std::lock_guard<std::mutex> hold(g_traceMutex);
  return g_trace;
}

inline void ClearTrace() {
  std::lock_guard<std::mutex> hold(g_traceMutex);
  g_trace.clear();
}

}  // namespace qtl_test
