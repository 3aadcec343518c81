// Records per second and MB/s between two stations in two processes over the test line
// (the TCP line's 65280-byte packets; the stream form unless told), beside what bounds them
// in the same run:
//   bare TCP  the same records written to a loopback TCP socket whose far end the peer
//             program reads;
//   harness   the test harness alone (relay, test line and socket in both processes with
//             no engine) moving packets of the record's size plus a header.
// The ratios are the transport's share of each.
//
//   transport_bench [--form stream|datagram] [--seconds N]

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

// The records over bare loopback TCP, each written whole.
bool RawRun(WORD size, DWORD records, Figure* figure) {
  int fds[2];
  if (!MakeTcpPair(fds)) return false;
  PeerProcess sink;
  std::string error;
  const unsigned long long total = static_cast<unsigned long long>(size) * records;
  if (!sink.Start(ExecutableDir() + "/qtl_peer", fds[1], {"--raw-sink", "--total", std::to_string(total)}, &error)) {
    std::fprintf(stderr, "raw sink: %s\n", error.c_str());
    close(fds[0]);
    return false;
  }
  std::vector<BYTE> record(size);
  FillRecord(0, record.data(), size);
  const auto start = Clock::now();
  bool ok = true;
  for (DWORD i = 0; i < records && ok; ++i) {
    std::size_t done = 0;
    while (done < size && ok) {
      const ssize_t n = send(fds[0], record.data() + done, size - done, MSG_NOSIGNAL);
      ok = n > 0;
      if (ok) done += static_cast<std::size_t>(n);
    }
  }
  ok = ok && sink.ReadLine(60000) == "done";
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  close(fds[0]);
  *figure = Make(records, size, seconds);
  return ok;
}

bool TransportRun(Station& station, PeerProcess& peer, QtlPort* port, WORD size, DWORD records,
                  DWORD* first, Figure* figure) {
  const auto start = Clock::now();
  if (const BYTE rc = station.SendRecords(port, *first, records, size, 16, 120000); rc != 0) {
    std::fprintf(stderr, "send: code %u\n", unsigned{rc});
    return false;
  }
  *first += records;
  const std::string answer = peer.Command("wait " + std::to_string(*first) + " 120000", 125000);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  *figure = Make(records, size, seconds);
  if (answer == "received " + std::to_string(*first) + " bad 0 end 0") return true;
  std::fprintf(stderr, "receive: %s\n", answer.c_str());
  return false;
}

constexpr WORD kSizes[] = {64, 1024, 16384, 65535};

}  // namespace

int main(int argc, char** argv) {
  const BenchArgs args = ParseBenchArgs(argc, argv, 1.0, TestLineForm::kStream);
  const TestLineForm form = args.form;
  const char* formName = args.formName;
  const double budget = std::max(0.1, args.seconds);  // seconds per measurement, roughly

  // The harness runs its own relay, of which a process has one at a time: before the
  // stations.
  double harness[std::size(kSizes)];
  for (std::size_t i = 0; i < std::size(kSizes); ++i) {
    // A record travels with a header of up to 26 bytes: the harness's figure counts the
    // record's part of its packets.
    const WORD packet = static_cast<WORD>(std::min<DWORD>(kSizes[i] + 26u, kBenchPacket));
    harness[i] = HarnessMegabytesPerSecond(form, packet, budget / 2) * kSizes[i] / packet;
  }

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

  std::printf("Records between two processes over the %s test line (%u-byte packets, no faults), "
              "16 in flight, %.1f s per figure\n",
              formName, unsigned{kBenchPacket}, budget);
  std::printf("%8s | %10s %9s | %10s %9s %6s | %9s %6s\n", "record", "records/s", "MB/s", "TCP rec/s", "TCP MB/s",
              "ratio", "harness", "ratio");
  DWORD first = 0;
  int status = 0;
  for (std::size_t i = 0; i < std::size(kSizes); ++i) {
    const WORD size = kSizes[i];
    // A short run sizes the measured one to about the budget.
    Figure probe;
    const DWORD warm = size >= 16384 ? 20 : 200;
    Figure transport, raw;
    if (!TransportRun(station, peer, port, size, warm, &first, &probe) ||
        !TransportRun(station, peer, port, size,
                      std::max<DWORD>(warm, static_cast<DWORD>(probe.recordsPerSecond * budget)), &first,
                      &transport)) {
      std::fprintf(stderr, "FAILED: the transport run of %u-byte records\n", unsigned{size});
      status = 1;
      break;
    }
    // Bare TCP moves at least 64 MB, so its figure is not a start-up cost.
    const DWORD rawRecords = std::max<DWORD>(static_cast<DWORD>(transport.recordsPerSecond * budget),
                                             static_cast<DWORD>((64u << 20) / size));
    if (!RawRun(size, rawRecords, &raw)) {
      std::fprintf(stderr, "FAILED: bare TCP with %u-byte records\n", unsigned{size});
      status = 1;
      break;
    }
    std::printf("%8u | %10.0f %9.2f | %10.0f %9.2f %6.3f | %9.1f %6.3f\n", unsigned{size},
                transport.recordsPerSecond, transport.megabytesPerSecond, raw.recordsPerSecond,
                raw.megabytesPerSecond, transport.megabytesPerSecond / raw.megabytesPerSecond, harness[i],
                harness[i] > 0 ? transport.megabytesPerSecond / harness[i] : 0.0);
    std::fflush(stdout);
  }
  if (station.relay() != nullptr && station.relay()->LateWakes() != 0)
    std::printf("line wakes found only by the relay's idle sleep (this side): %u\n",
                unsigned{station.relay()->LateWakes()});
  station.HangUp(port, 10000);
  peer.Command("quit");
  station.Close();
  return status;
}
