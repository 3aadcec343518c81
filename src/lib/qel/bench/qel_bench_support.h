// What the key-exchange benchmarks share: each times its own code and OpenSSL's on the same
// buffers inside one loop, then reports both rates side by side.

#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>

namespace qel_bench {

// Counters for `length` bytes a run: the MB/s of ours and of EVP, and "ours/evp" (above 1
// means ours is faster). Nothing is reported when a side took no measurable time.
inline void ReportOursBesideEvp(benchmark::State& state, std::size_t length,
                                std::chrono::steady_clock::duration oursTime,
                                std::chrono::steady_clock::duration evpTime) {
  const double megabytes = double(length) * double(state.iterations()) / 1e6;
  const double oursSeconds = std::chrono::duration<double>(oursTime).count();
  const double evpSeconds = std::chrono::duration<double>(evpTime).count();
  if (oursSeconds > 0 && evpSeconds > 0) {
    state.counters["ours_MBps"] = megabytes / oursSeconds;
    state.counters["evp_MBps"] = megabytes / evpSeconds;
    state.counters["ours/evp"] = evpSeconds / oursSeconds;
  }
}

}  // namespace qel_bench
