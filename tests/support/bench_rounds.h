#pragma once
// The hand-timed benchmarks' loop: runs `round` in batches of 1000 until `seconds` have
// passed and answers the nanoseconds per round. Batches keep the clock's own cost out of
// figures of a few nanoseconds.

#include <chrono>

namespace pgr::bench {

template <class Round>
double NanosecondsPerRound(double seconds, Round&& round) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto until = start + std::chrono::duration<double>(seconds);
  long rounds = 0;
  Clock::time_point now;
  do {
    for (int i = 0; i < 1000; ++i) round();
    rounds += 1000;
    now = Clock::now();
  } while (now < until);
  return std::chrono::duration<double, std::nano>(now - start).count() / double(rounds);
}

}  // namespace pgr::bench
