#pragma once
// Small helpers that several of the line and web tests use alike.

#include <arpa/inet.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/sys/types.h"

namespace lines_test {

// Wide text of an ASCII text.
inline std::u16string Wide(const std::string& ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

// An IPv4 address in network order, as the lines keep it.
inline DWORD Ip(const char* text) { return ::inet_addr(text); }

// The lines the HTTP traces wrote (KeepTraceLine is their hook), kept for the test that
// reads them; the exchanges trace from their own threads, hence the lock.
inline std::mutex g_traceLinesMutex;
inline std::vector<std::string> g_traceLines;
inline void KeepTraceLine(const char* line) {
  std::lock_guard lock(g_traceLinesMutex);
  g_traceLines.emplace_back(line);
}

}  // namespace lines_test
