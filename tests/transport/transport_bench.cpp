// Records per second and MB/s between two stations in two processes over the test line,
// beside a raw local socket moving the same records between the same two kinds of process
// in the same run. The ratio is what the transport costs over the bare socket.
//
//   transport_bench [--form datagram|stream] [--seconds N]

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_setup.h"
#include "peer_process.h"
#include "station.h"

using namespace pgr_test_line;
using Clock = std::chrono::steady_clock;

namespace {

struct Figure {
  double recordsPerSecond = 0;
  double megabytesPerSecond = 0;
};

Figure Make(DWORD records, WORD size, double seconds) {
  Figure f;
  f.recordsPerSecond = records / seconds;
  f.megabytesPerSecond = records * static_cast<double>(size) / seconds / 1e6;
  return f;
}

bool RawRun(TestLineForm form, WORD size, DWORD records, Figure* figure) {
  int fds[2];
  if (!MakeLinePair(form, fds)) return false;
  PeerProcess sink;
  std::string error;
  const unsigned long long total = static_cast<unsigned long long>(size) * records;
  if (!sink.Start(ExecutableDir() + "/qtl_peer", fds[1], {"--raw-sink", "--total", std::to_string(total)}, &error)) {
    std::fprintf(stderr, "raw sink: %s\n", error.c_str());
    return false;
  }
  std::vector<BYTE> record(size);
  FillRecord(0, record.data(), size);
  const auto start = Clock::now();
  for (DWORD i = 0; i < records; ++i) {
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = send(fds[0], record.data() + done, size - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
  }
  const bool ok = sink.ReadLine(60000) == "done";
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  close(fds[0]);
  *figure = Make(records, size, seconds);
  return ok;
}

bool TransportRun(Station& station, PeerProcess& peer, QtlPort* port, WORD size, DWORD records,
                  DWORD* first, Figure* figure) {
  const auto start = Clock::now();
  if (station.SendRecords(port, *first, records, size, 16, 120000) != 0) return false;
  *first += records;
  const std::string answer = peer.Command("wait " + std::to_string(*first) + " 120000", 125000);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  *figure = Make(records, size, seconds);
  return answer == "received " + std::to_string(*first) + " bad 0 end 0";
}

}  // namespace

int main(int argc, char** argv) {
  const BenchArgs args = ParseBenchArgs(argc, argv, 1.0);
  const TestLineForm form = args.form;
  const char* formName = args.formName;
  const double budget = args.seconds;  // seconds per transport measurement, roughly

  PeerProcess peer;
  Station station;
  if (!StartPeerAndStation(form, formName, peer, station)) return 1;
  QtlPort* port = nullptr;
  peer.Command("listen", 0);
  if (station.Call("STATION2", &port, 30000) != 0 || peer.ReadLine(30000) != "session") {
    std::fprintf(stderr, "no session\n");
    return 1;
  }
  peer.Command("receive 32 65535 0 0");

  std::printf("Two processes over the %s test line (no faults), records sent with 16 in flight\n", formName);
  std::printf("%8s | %12s %10s | %12s %10s | %8s\n", "record", "transport/s", "MB/s", "raw/s", "MB/s", "ratio");
  DWORD first = 0;
  for (WORD size : {WORD{64}, WORD{1024}, WORD{16384}, WORD{65535}}) {
    // A short run sizes the measured one to about the budget.
    Figure probe;
    const DWORD warm = size >= 16384 ? 20 : 200;
    if (!TransportRun(station, peer, port, size, warm, &first, &probe)) {
      std::fprintf(stderr, "transport run failed at %u bytes\n", size);
      return 1;
    }
    const DWORD records = std::max<DWORD>(warm, static_cast<DWORD>(probe.recordsPerSecond * budget));
    Figure transport, raw;
    if (!TransportRun(station, peer, port, size, records, &first, &transport) ||
        !RawRun(form, size, records, &raw)) {
      std::fprintf(stderr, "run failed at %u bytes\n", size);
      return 1;
    }
    std::printf("%8u | %12.0f %10.2f | %12.0f %10.2f | %7.1f%%\n", size, transport.recordsPerSecond,
                transport.megabytesPerSecond, raw.recordsPerSecond, raw.megabytesPerSecond,
                100.0 * transport.megabytesPerSecond / raw.megabytesPerSecond);
  }
  station.HangUp(port, 10000);
  peer.Command("quit");
  station.Close();
  return 0;
}
