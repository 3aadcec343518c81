#pragma once
// Small helpers that several of the base library's tests use alike.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>

#include "support/test_data.h"

namespace base_test {

using pgr::test::Bytes;

// What the code under test must leave alone behind the room it was given.
inline constexpr std::uint8_t kByteCanary = 0xC5;
inline constexpr char kCharCanary = '#';

inline Bytes Of(std::initializer_list<int> values) {
  Bytes b;
  for (int v : values) b.push_back(static_cast<std::uint8_t>(v));
  return b;
}

inline Bytes BytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// Bytes from a fixed linear congruential sequence: expected digests and encodings were
// worked out for exactly these.
inline Bytes Generated(std::size_t length) {
  Bytes data(length);
  std::uint32_t x = 1;
  for (auto& byte : data) {
    x = x * 1103515245u + 12345u;
    byte = static_cast<std::uint8_t>(x >> 16);
  }
  return data;
}

// The program's trace, caught by CaptureTrace (a pgr::base::TraceSink) for the tests that
// check what it says; some traces come from other threads, hence the lock.
inline std::mutex g_traceLock;
inline std::string g_trace;
inline void CaptureTrace(const char* text, std::size_t length) {
  std::lock_guard<std::mutex> guard(g_traceLock);
  g_trace.append(text, length);
}

}  // namespace base_test
