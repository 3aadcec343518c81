#pragma once
// Waiting in a test for a state another thread reaches with no event to tell the test.

#include <chrono>
#include <thread>

namespace pgr::test {

// Asks `condition` until it holds or `limit` has passed, sleeping `poll` between asks (a
// poll of zero yields instead). Returns whether it held: it is asked once more when the
// limit has passed, so a state reached at the last moment counts. The default limit is
// generous, so a loaded machine does not fail the test; a test that expects the state
// never to come passes a short one.
template <typename Condition>
bool WaitUntil(Condition&& condition,
               std::chrono::milliseconds limit = std::chrono::seconds(5),
               std::chrono::milliseconds poll = std::chrono::milliseconds(1)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    if (poll.count() > 0) {
      std::this_thread::sleep_for(poll);
    } else {
      std::this_thread::yield();
    }
  }
  return true;
}

}  // namespace pgr::test
