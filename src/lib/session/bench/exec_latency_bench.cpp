// Post-to-deliver latency of engine events with 1, 4 and 8 producers posting at once,
// beside a bare hand-off (one mutex, one condition variable, one consumer) doing the same
// in the same run.
//
// Each producer posts one event carrying its post time and waits until that event has
// been delivered before it posts the next, so the figures are latencies under contention,
// not queue depth. The engine runs with its defaults: the trace ring on (every post and
// every delivery writes its trace line), the exec loop on its own thread.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/os_ini.h"
#include "lib/base/q3hlp_globals.h"
#include "lib/base/qtl_trace.h"
#include "lib/session/app_object.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 20000;  // per producer

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

struct Figures {
  double meanNs = 0;
  double p50Ns = 0;
  double p99Ns = 0;
};

Figures Summarise(std::vector<std::int64_t>& samples) {
  Figures f;
  if (samples.empty()) return f;
  std::sort(samples.begin(), samples.end());
  double sum = 0;
  for (auto s : samples) sum += static_cast<double>(s);
  f.meanNs = sum / static_cast<double>(samples.size());
  f.p50Ns = static_cast<double>(samples[samples.size() / 2]);
  f.p99Ns = static_cast<double>(samples[samples.size() * 99 / 100]);
  return f;
}

// One producer's slot: the delivery side writes the latency and raises the flag.
struct Slot {
  alignas(64) std::atomic<bool> delivered{false};
  std::int64_t latency = 0;
};

void AwaitDelivery(Slot& slot) {
  while (!slot.delivered.load(std::memory_order_acquire)) std::this_thread::yield();
  slot.delivered.store(false, std::memory_order_relaxed);
}

// ---- the engine ----

class BenchApp : public KxApp {
 public:
  DWORD Open() override {
    SetStatus(kx_app_status::kOpening);
    return 0;
  }
};

class Target : public Kx {
 public:
  const char* GetClassName() const override { return "KxBenchTarget"; }
  bool ProcessEventI(KxEvent* event) override {
    const std::int64_t now = NowNs();
    Slot& slot = (*slots)[event->param1];
    slot.latency = now - static_cast<std::int64_t>(event->param4);
    slot.delivered.store(true, std::memory_order_release);
    delete event;
    return true;
  }
  std::vector<Slot>* slots = nullptr;
};

Figures RunEngine(int producers) {
  std::vector<Slot> slots(producers);
  Target target;
  target.slots = &slots;
  BenchApp app;
  app.Open();
  app.ExecThread();
  std::vector<std::vector<std::int64_t>> samples(producers);
  std::vector<std::thread> threads;
  for (int p = 0; p < producers; ++p) {
    threads.emplace_back([&, p] {
      samples[p].reserve(kRounds);
      for (int r = 0; r < kRounds; ++r) {
        app.PostEvent(KxEvent::NewArgs(&target, 5000, static_cast<std::uint32_t>(p), 0, 0,
                                       static_cast<std::uintptr_t>(NowNs())));
        AwaitDelivery(slots[p]);
        samples[p].push_back(slots[p].latency);
      }
    });
  }
  for (auto& t : threads) t.join();
  app.PostEvent(KxEvent::NewArgs(&app, kx_event::kAppClosed));
  app.WaitExecEnded(10000);
  std::vector<std::int64_t> all;
  for (auto& s : samples) all.insert(all.end(), s.begin(), s.end());
  return Summarise(all);
}

// ---- the bare hand-off ----

Figures RunBare(int producers) {
  struct Item {
    int producer;
    std::int64_t posted;
  };
  std::mutex lock;
  std::condition_variable wake;
  std::deque<Item> queue;
  bool stop = false;
  std::vector<Slot> slots(producers);
  std::thread consumer([&] {
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
      wake.wait(hold, [&] { return stop || !queue.empty(); });
      if (queue.empty()) return;
      Item item = queue.front();
      queue.pop_front();
      hold.unlock();
      Slot& slot = slots[item.producer];
      slot.latency = NowNs() - item.posted;
      slot.delivered.store(true, std::memory_order_release);
      hold.lock();
    }
  });
  std::vector<std::vector<std::int64_t>> samples(producers);
  std::vector<std::thread> threads;
  for (int p = 0; p < producers; ++p) {
    threads.emplace_back([&, p] {
      samples[p].reserve(kRounds);
      for (int r = 0; r < kRounds; ++r) {
        {
          std::lock_guard<std::mutex> hold(lock);
          queue.push_back({p, NowNs()});
        }
        wake.notify_one();
        AwaitDelivery(slots[p]);
        samples[p].push_back(slots[p].latency);
      }
    });
  }
  for (auto& t : threads) t.join();
  {
    std::lock_guard<std::mutex> hold(lock);
    stop = true;
  }
  wake.notify_one();
  consumer.join();
  std::vector<std::int64_t> all;
  for (auto& s : samples) all.insert(all.end(), s.begin(), s.end());
  return Summarise(all);
}

bool RunLatency(const char* folder);

void WriteSettings(const std::string& folder, const char* qtl) {
  std::ofstream(folder + "/pelgar/Pelgar.INI") << "[QTL]\n" << qtl;
  OsIniSetPathA(nullptr);
}

}  // namespace

// session_records_bench.cpp
bool RunSessionRecordsBench(double seconds);

// [--latency-only | --records-only] [--seconds N] (per records figure, 2 by default)
int main(int argc, char** argv) {
  bool latency = true, records = true;
  double seconds = 2.0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--latency-only") == 0) records = false;
    if (std::strcmp(argv[i], "--records-only") == 0) latency = false;
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) seconds = std::max(0.2, std::atof(argv[i + 1]));
  }
  // A private configuration and runtime folder: the trace ring's mapping lives in the latter.
  char folder[] = "/tmp/pgr-bench-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  setenv("XDG_CONFIG_HOME", folder, 1);
  setenv("XDG_RUNTIME_DIR", folder, 1);
  std::filesystem::create_directories(std::string(folder) + "/pelgar");

  bool ok = true;
  if (latency) ok = RunLatency(folder);
  if (records) {
    // The product's defaults: the trace ring on.
    WriteSettings(folder, "");
    ok = RunSessionRecordsBench(seconds) && ok;
  }
  std::filesystem::remove_all(folder);
  return ok ? 0 : 1;
}

namespace {

bool RunLatency(const char* folder) {
  // What the trace costs: the engine once with the log off, for comparison only.
  WriteSettings(folder, "QTLLOGKB=0\nLogToFile=0\n");
  Q3HlpGlobalsOpen();
  Figures traceOff[3];
  {
    int i = 0;
    for (int producers : {1, 4, 8}) {
      RunEngine(producers);
      traceOff[i++] = RunEngine(producers);
    }
  }
  Q3HlpGlobalsClose();

  // The product's defaults: the ring on at the size a user gets when nothing is configured.
  WriteSettings(folder, "");
  Q3HlpGlobalsOpen();
  std::uint32_t ringSize = 0;
  if (!QtlLogGetBuffer(&ringSize)) {
    std::fprintf(stderr, "the trace ring did not open\n");
    return false;
  }

  std::printf("post-to-deliver latency, %d rounds per producer, trace ring of %u bytes on\n",
              kRounds, ringSize);
  std::printf("%-10s %-22s %10s %10s %10s\n", "producers", "path", "mean us", "p50 us",
              "p99 us");
  int row = 0;
  for (int producers : {1, 4, 8}) {
    // Both once to warm up, then measured in turns.
    RunBare(producers);
    RunEngine(producers);
    const Figures bare = RunBare(producers);
    const Figures engine = RunEngine(producers);
    std::printf("%-10d %-22s %10.2f %10.2f %10.2f\n", producers, "engine event", engine.meanNs / 1e3,
                engine.p50Ns / 1e3, engine.p99Ns / 1e3);
    std::printf("%-10d %-22s %10.2f %10.2f %10.2f\n", producers, "bare cv hand-off",
                bare.meanNs / 1e3, bare.p50Ns / 1e3, bare.p99Ns / 1e3);
    const Figures& quiet = traceOff[row++];
    std::printf("%-10d %-22s %10.2f %10.2f %10.2f\n", producers, "engine, trace off",
                quiet.meanNs / 1e3, quiet.p50Ns / 1e3, quiet.p99Ns / 1e3);
    std::printf("%-10d ratio engine/bare: mean %.2f, p50 %.2f, p99 %.2f"
                " (trace off: mean %.2f)\n",
                producers, engine.meanNs / bare.meanNs, engine.p50Ns / bare.p50Ns,
                engine.p99Ns / bare.p99Ns, quiet.meanNs / bare.meanNs);
  }
  Q3HlpGlobalsClose();
  return true;
}

}  // namespace
