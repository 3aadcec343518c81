// Events and waits of the layer beside the bare C++ primitives they stand on, in the same
// run: a SetEvent -> WaitForSingleObject ping-pong between two threads beside the same
// ping-pong on a bare std::mutex and std::condition_variable, and one thread signalling
// and taking its own auto-reset event (the signalled fast path) beside a bare lock and
// unlock. Each line prints both figures and their ratio.
//
//   pgr_platform_sys_bench [--seconds S]

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/sys/sync.h"
#include "support/bench_rounds.h"

namespace {

using pgr::bench::NanosecondsPerRound;

double EventPingPong(double seconds) {
  HANDLE ping = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE pong = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread partner([&] {
    while (WaitForSingleObject(ping, INFINITE) == WAIT_OBJECT_0) {
      if (WaitForSingleObject(stop, 0) == WAIT_OBJECT_0) break;
      SetEvent(pong);
    }
  });
  const double ns = NanosecondsPerRound(seconds, [&] {
    SetEvent(ping);
    WaitForSingleObject(pong, INFINITE);
  });
  SetEvent(stop);
  SetEvent(ping);
  partner.join();
  CloseHandle(ping);
  CloseHandle(pong);
  CloseHandle(stop);
  return ns;
}

double BarePingPong(double seconds) {
  std::mutex mutex;
  std::condition_variable pingCv, pongCv;
  bool ping = false, pong = false, stop = false;
  std::thread partner([&] {
    std::unique_lock lock(mutex);
    for (;;) {
      pingCv.wait(lock, [&] { return ping; });
      ping = false;
      if (stop) break;
      pong = true;
      pongCv.notify_one();
    }
  });
  const double ns = NanosecondsPerRound(seconds, [&] {
    std::unique_lock lock(mutex);
    ping = true;
    pingCv.notify_one();
    pongCv.wait(lock, [&] { return pong; });
    pong = false;
  });
  {
    std::lock_guard lock(mutex);
    stop = true;
    ping = true;
  }
  pingCv.notify_one();
  partner.join();
  return ns;
}

double EventSignalledFastPath(double seconds) {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  const double ns = NanosecondsPerRound(seconds, [&] {
    SetEvent(event);
    WaitForSingleObject(event, INFINITE);
  });
  CloseHandle(event);
  return ns;
}

double BareLockPair(double seconds) {
  std::mutex mutex;
  bool flag = false;
  return NanosecondsPerRound(seconds, [&] {
    {
      std::lock_guard lock(mutex);
      flag = true;
    }
    std::lock_guard lock(mutex);
    flag = false;
  });
}

void Print(const char* what, double ns, const char* limitName, double limit) {
  std::printf("%s: %.0f ns; %s: %.0f ns; ratio %.2f\n", what, ns, limitName, limit, ns / limit);
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 1.0;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
  }
  if (seconds <= 0) {
    std::fprintf(stderr, "usage: %s [--seconds S]\n", argv[0]);
    return 2;
  }
  const double events = EventPingPong(seconds);
  const double bare = BarePingPong(seconds);
  Print("ping-pong round trip, SetEvent/WaitForSingleObject", events,
        "bare mutex and condition variable", bare);
  const double fast = EventSignalledFastPath(seconds);
  const double pair = BareLockPair(seconds);
  Print("SetEvent then WaitForSingleObject on a signalled event, one thread", fast,
        "two bare lock/unlock pairs", pair);
  return 0;
}
