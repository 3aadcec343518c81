#pragma once
// The hand-timed benchmarks' loop: runs `round` in batches until `seconds` have passed and
// answers the nanoseconds per round. Batches of 1000 keep the clock's own cost out of
// figures of a few nanoseconds; rounds of milliseconds want batches of 1 (at least 3 of
// them run, so a slow round is never timed alone).

#include <chrono>

namespace pgr::bench {

template <class Round>
double NanosecondsPerRound(double seconds, Round&& round, int batch = 1000) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto until = start + std::chrono::duration<double>(seconds);
  long rounds = 0;
  Clock::time_point now;
  do {
    for (int i = 0; i < batch; ++i) round();
    rounds += batch;
    now = Clock::now();
  } while (now < until || rounds < 3);
  return std::chrono::duration<double, std::nano>(now - start).count() / double(rounds);
}

}  // namespace pgr::bench
