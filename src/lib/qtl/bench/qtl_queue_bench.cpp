// What queueing a packet on a line and taking it out again costs with the trace log off,
// beside two plain copies of the same bytes (in and out), the least any queue can do.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "lib/base/os_ini.h"
#include "lib/base/os_lock.h"
#include "lib/base/q3hlp_globals.h"
#include "lib/qtl/q3hlp_stream_cir.h"
#include "lib/qtl/qtl_queue.h"

namespace {

constexpr DWORD kQueueSize = 1 << 20;

struct Setup {
  Q0Cb cb;
  QtlSartEntry route{};
  std::vector<BYTE> packet;
  std::vector<BYTE> out;

  explicit Setup(DWORD length) : packet(length, 0x5A), out(length) {
    cb.protocol = kQtlProtocolUdp;
    cb.state = kQ0CbStatSession;
    cb.maxPacketLen = 0xFF00;
    cb.readMaxPacketLen = 0xFF00;
    cb.extHeader = 1;
    cb.net = 1;
    cb.master = &cb;
    cb.sendPending = 1;  // keeps the line off the lines-with-work list
    Q3HlpStreamCirAlloc(&cb.sendQueue.ring, kQueueSize);
    cb.sendQueue.ready = 1;
    route.net = 5;
    route.stamp = -1;
    route.physChain = -1;
    route.cb = &cb;
    route.result = 1;
    QtlPacketHeader h;
    h.flags = h.flagsCopy = 0x11;  // session data: the duplicate scan runs too
    h.payloadLength = static_cast<WORD>(length - kQtlLongHeaderSize);
    h.destNet = 1;
    h.srcNet = 1;  // a stream line takes no packet from net 0
    QtlWritePacketHeader(h, packet.data(), packet.size());
  }
  ~Setup() { Q3HlpStreamCirDeAlloc(&cb.sendQueue.ring); }
};

void QueueAndExtract(benchmark::State& state) {
  Setup s(static_cast<DWORD>(state.range(0)));
  QtlSartEntry taken;
  // The engine lock is held across the loop: its own cost is the platform lock's, not the
  // queue's, and would hide what the queue and its trace calls cost.
  QtlEngineLock();
  for (auto _ : state) {
    QtlSartEntry route = s.route;
    QtlQueueForRoutes(&route, 1, nullptr, s.packet.data(), static_cast<DWORD>(s.packet.size()),
                      false);
    benchmark::DoNotOptimize(Qtl1v2ExtractPkt(&s.cb.sendQueue, &s.cb, &taken, s.out.data(),
                                              static_cast<DWORD>(s.out.size())));
  }
  QtlEngineUnlock();
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

DWORD RouteToSelf(Q0Cb*, const BYTE*, const QtlAddr*, const QtlAddr&, WORD, DWORD,
                  QtlSartEntry* results, DWORD) {
  std::memset(results, 0, sizeof *results);
  results->net = 2;
  results->flags = kSartFlagLocal;
  return 1;
}

// The receive side, whose every packet passes several trace calls: a stream buffer of one
// packet split, routed (to this station) and taken out by the service thread.
void ReceiveAndExtract(benchmark::State& state) {
  Setup s(static_cast<DWORD>(state.range(0)));
  s.cb.protocol = kQtlProtocolTcp;
  QtlSetChecksum(s.packet.data(), static_cast<DWORD>(s.packet.size()));
  QtlQueueTestHooks hooks;
  hooks.routeReceived = RouteToSelf;
  hooks.serviceWake = [] {};
  QtlSetQueueTestHooks(&hooks);
  QtlSartEntry taken;
  const BYTE* end = s.packet.data() + s.packet.size();
  QtlEngineLock();  // as above: the platform lock's cost is not the subject here
  for (auto _ : state) {
    benchmark::DoNotOptimize(QtlRecvStream(&s.cb, s.packet.data(), end, nullptr));
    if (Qtl1v2ExtractPkt(QtlBulkQueue(), nullptr, &taken, s.out.data(),
                         static_cast<DWORD>(s.out.size())) != s.packet.size()) {
      state.SkipWithError("the packet did not come through");
      break;
    }
  }
  QtlEngineUnlock();
  QtlSetQueueTestHooks(nullptr);
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void PlainCopies(benchmark::State& state) {
  Setup s(static_cast<DWORD>(state.range(0)));
  std::vector<BYTE> ring(kQtlRouteRecordSize + s.packet.size());
  for (auto _ : state) {
    std::memcpy(ring.data(), &s.route, kQtlRouteRecordSize);
    std::memcpy(ring.data() + kQtlRouteRecordSize, s.packet.data(), s.packet.size());
    benchmark::ClobberMemory();
    std::memcpy(&s.route, ring.data(), kQtlRouteRecordSize);
    std::memcpy(s.out.data(), ring.data() + kQtlRouteRecordSize, s.packet.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) nanoseconds[run.benchmark_name()] = run.GetAdjustedCPUTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> nanoseconds;
};

constexpr long kSizes[] = {64, 1400, 16384};

}  // namespace

void PrintPacketChecksumRatios(const std::map<std::string, double>& nanoseconds);

int main(int argc, char** argv) {
  // A private configuration folder with the log switched off.
  char folder[] = "/tmp/pgr-bench-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  setenv("XDG_CONFIG_HOME", folder, 1);
  setenv("XDG_RUNTIME_DIR", folder, 1);
  std::filesystem::create_directories(std::string(folder) + "/pelgar");
  std::ofstream(std::string(folder) + "/pelgar/Pelgar.INI") << "[QTL]\nQTLLOGKB=0\nLogToFile=0\n";
  OsIniSetPathA(nullptr);
  Q3HlpGlobalsOpen();
  Q3HlpGlobalsSetStage(kQ3HlpStageQtl2Opening);
  OsLockInit(&Q3HlpGlobals()->engineLock);
  if (!QtlReceiveQueuesCreate()) return 1;

  for (long size : kSizes) {
    benchmark::RegisterBenchmark("queue and extract, log off", QueueAndExtract)->Arg(size);
    benchmark::RegisterBenchmark("receive and extract, log off", ReceiveAndExtract)->Arg(size);
    benchmark::RegisterBenchmark("plain copies", PlainCopies)->Arg(size);
  }
  benchmark::Initialize(&argc, argv);
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\n");
  for (long size : kSizes) {
    const std::string arg = "/" + std::to_string(size);
    const double queued = reporter.nanoseconds["queue and extract, log off" + arg];
    const double received = reporter.nanoseconds["receive and extract, log off" + arg];
    const double copies = reporter.nanoseconds["plain copies" + arg];
    if (queued > 0 && received > 0 && copies > 0) {
      std::printf("%5ld-byte packet: plain copies %.1f ns; queue and extract %.1f ns (ratio %.2f);"
                  " receive and extract %.1f ns (ratio %.2f)\n",
                  size, copies, queued, queued / copies, received, received / copies);
    }
  }
  PrintPacketChecksumRatios(reporter.nanoseconds);
  QtlReceiveQueuesDestroy();
  OsLockDelete(&Q3HlpGlobals()->engineLock);
  Q3HlpGlobalsLowerStage(kQ3HlpStageRecord);
  Q3HlpGlobalsClose();
  std::filesystem::remove_all(folder);
  return 0;
}
