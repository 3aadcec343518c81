// A thread of ours that is still ending while the process exits (a detached worker, a
// close thread that was told to stop) frees its OpenSSL thread state as it ends. That
// state must still be whole then, whatever exit handlers ran before.

#include <gtest/gtest.h>

#include <openssl/rand.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

// Detached threads that each hold OpenSSL thread state and end together, at the moment
// the process starts its exit: their ends overlap whatever the exit handlers free.
[[noreturn]] void ExitWhileThreadsEnd(int threads) {
  auto* ready = new std::atomic<int>{0};
  auto* go = new std::atomic<bool>{false};
  for (int i = 0; i < threads; ++i) {
    std::thread([ready, go] {
      unsigned char bytes[32];
      // Gives the thread its own random generator state, freed when it ends.
      if (RAND_bytes(bytes, sizeof bytes) != 1) std::abort();
      ready->fetch_add(1);
      while (!go->load()) std::this_thread::yield();
    }).detach();
  }
  while (ready->load() != threads) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  go->store(true);
  std::exit(0);
}

TEST(OpenSslAtExit, ThreadsEndingWhileTheProcessExitsFindTheirCryptoStateWhole) {
  // Fresh processes, as a program ends.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EXIT(ExitWhileThreadsEnd(16), ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
