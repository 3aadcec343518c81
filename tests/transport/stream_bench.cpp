// MB/s of a byte stream between two stations in two processes over the test line (the TCP
// line's 65280-byte packets; the stream form unless told), written and read in 65535-byte
// blocks, at each compression level, beside what bounds it, all in one run:
//   raw    the same bytes over bare loopback TCP between the same two kinds of process in
//          the same blocks (the wire's own cost; a compressing stream puts fewer bytes on
//          it, so its wire limit is raw / coded ratio);
//   coder  the stream's coder alone on the same bytes in this process (zlib at the stream
//          level's strength, the own run-length codec for level 2), input MB/s.
// The limit of a row is the smaller of the two; the ratio is the stream's share of it.
// The harness alone (relay, test line and socket, no engine) is measured too, to show it
// is not what limits the stream. The bytes are the tests' agreed sequence: text-like runs
// between random runs.
//
//   stream_bench [--form stream|datagram] [--seconds N] [--bounds-only]
//   (N per measurement, default 2; --bounds-only: the raw and harness figures alone)

#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lib/base/kx_codec.h"
#include "lib/qtl/qtl3_compress.h"
#include "lib/qtl/qtl3_stream.h"
#include "bench_setup.h"
#include "peer_process.h"
#include "station.h"

using namespace pgr_test_line;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

constexpr WORD kBlock = 65535;

// The stream's coder alone, fed as the stream feeds it: zlib takes whole write blocks into
// 7000-byte output buffers; the own codec takes inputs of 6300 bytes.
double CoderMegabytesPerSecond(BYTE level, double budget) {
  const std::vector<BYTE>& sample = StreamSample();
  std::uint64_t done = 0;
  const auto start = Clock::now();
  if (level == 2) {
    std::vector<BYTE> out(kQtl3CmprBlock);
    while (Seconds(start) < budget) {
      for (std::size_t at = 0; at + kQtl3CmprLowInput <= sample.size(); at += kQtl3CmprLowInput) {
        std::uint16_t length = 0;
        KxCompress(nullptr, 2, out.data(), &length, kQtl3CmprBlock, sample.data() + at, kQtl3CmprLowInput);
      }
      done += sample.size() / kQtl3CmprLowInput * kQtl3CmprLowInput;
    }
    return done / Seconds(start) / 1e6;
  }
  const int strength = level == 3 ? 1 : level == 4 ? 4 : 9;
  z_stream z{};
  if (deflateInit(&z, strength) != Z_OK) return 0;
  std::vector<BYTE> out(kQtl3CmprBlock);
  while (Seconds(start) < budget) {
    for (std::size_t at = 0; at < sample.size(); at += 65535) {
      z.next_in = const_cast<BYTE*>(sample.data() + at);
      z.avail_in = static_cast<uInt>(std::min<std::size_t>(65535, sample.size() - at));
      while (z.avail_in > 0) {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        if (deflate(&z, Z_NO_FLUSH) == Z_STREAM_ERROR) {
          deflateEnd(&z);
          return 0;
        }
      }
    }
    done += sample.size();
  }
  deflateEnd(&z);
  return done / Seconds(start) / 1e6;
}

struct StreamFigure {
  double megabytesPerSecond = 0;
  double codedRatio = 1;  // bytes put into records / bytes written
};

// One session per row: a stream's records share the session's receives, so a session
// carries one stream each way, and the next row starts on a fresh one.
bool StreamRun(Station& station, PeerProcess& peer, BYTE type, BYTE level, double budget, StreamFigure* figure) {
  QtlPort* port = nullptr;
  peer.Command("listen", 0);
  if (station.Call("STATION2", &port, 30000) != 0 || peer.ReadLine(30000) != "session") return false;
  if (peer.Command("sopen recv " + std::to_string(type)) != "sopen 0") return false;
  if (peer.Command("sread 4 1 0 " + std::to_string(kBlock)) != "ok") return false;
  if (station.OpenSendStream(port, type, level, 10000) != 0) return false;
  std::uint64_t written = 0;
  auto run = [&](std::uint64_t bytes, double* seconds) {
    const auto start = Clock::now();
    if (const BYTE rc = station.WriteStream(bytes, 8, 120000, kBlock); rc != 0) {
      std::fprintf(stderr, "write: code %u\n", unsigned{rc});
      return false;
    }
    written += bytes;
    const std::string answer = peer.Command("swait " + std::to_string(written) + " 120000", 125000);
    *seconds = Seconds(start);
    if (answer == "sread " + std::to_string(written) + " faults 0 end 0") return true;
    std::fprintf(stderr, "read: %s\n", answer.c_str());
    return false;
  };
  // The warm-up also lets the stream grow its records and window to the session.
  double seconds = 0;
  constexpr std::uint64_t kWarm = 4 << 20;
  if (!run(kWarm, &seconds)) return false;
  StreamShape before;
  station.GetStreamShape(kQtl3DirSend, &before);
  const std::uint64_t bytes = std::max<std::uint64_t>(kWarm, static_cast<std::uint64_t>(kWarm / seconds * budget));
  if (!run(bytes, &seconds)) return false;
  StreamShape after;
  station.GetStreamShape(kQtl3DirSend, &after);
  figure->megabytesPerSecond = bytes / seconds / 1e6;
  // The counters are 32 bits wide and wrap; their difference over one run does not.
  const DWORD in = after.bytesIn - before.bytesIn;
  const DWORD out = after.bytesOut - before.bytesOut;
  figure->codedRatio = in ? static_cast<double>(out) / in : 1;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const BenchArgs args = ParseBenchArgs(argc, argv, 2.0, TestLineForm::kStream);
  const TestLineForm form = args.form;
  const char* formName = args.formName;
  const double budget = std::max(0.1, args.seconds);

  // The harness runs its own relay, of which a process has one at a time: before the
  // stations.
  const double harness = HarnessMegabytesPerSecond(form, kBenchPacket, budget);
  const double raw = BareTcpMegabytesPerSecond(kBlock, budget);

  std::printf("Byte stream between two processes over the %s test line (%u-byte packets, no faults), "
              "%u-byte writes and reads, %.1f s per figure\n",
              formName, unsigned{kBenchPacket}, unsigned{kBlock}, budget);
  std::printf("raw: bare loopback TCP between the same two kinds of process: %.1f MB/s\n", raw);
  std::printf("harness alone (relay, test line and socket in both processes, no engine): %.1f MB/s\n", harness);
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--bounds-only") == 0) return raw > 0 && harness > 0 ? 0 : 1;
  PeerProcess peer;
  Station station;
  if (!StartPeerAndStation(form, formName, peer, station)) return 1;
  std::printf("%-22s | %9s %7s | %9s %9s %9s | %7s\n", "stream", "MB/s", "coded", "wire lim", "coder", "limit",
              "ratio");
  struct Row {
    BYTE type;
    BYTE level;
    const char* name;
  };
  const Row rows[] = {{kQtl3TypeBasic, 0, "0 plain"},          {kQtl3TypeCompress, 1, "1 blocks, no coder"},
                      {kQtl3TypeCompress, 2, "2 own run-length"}, {kQtl3TypeCompress, 3, "3 zlib 1"},
                      {kQtl3TypeCompress, 4, "4 zlib 4"},          {kQtl3TypeCompress, 5, "5 zlib 9"}};
  int status = 0;
  for (const Row& row : rows) {
    StreamFigure stream;
    if (!StreamRun(station, peer, row.type, row.level, budget, &stream)) {
      std::fprintf(stderr, "FAILED: the stream run at %s\n", row.name);
      status = 1;
      break;
    }
    const double wire = raw / stream.codedRatio;
    const bool coded = row.level >= 2;
    const double coder = coded ? CoderMegabytesPerSecond(row.level, budget / 2) : 0;
    const double limit = coded ? std::min(wire, coder) : wire;
    char coderText[16] = "-";
    if (coded) std::snprintf(coderText, sizeof coderText, "%.1f", coder);
    std::printf("%-22s | %9.1f %6.1f%% | %9.1f %9s %9.1f | %6.1f%%\n", row.name, stream.megabytesPerSecond,
                100 * stream.codedRatio, wire, coderText, limit, 100 * stream.megabytesPerSecond / limit);
    std::fflush(stdout);
  }
  if (station.relay() != nullptr && station.relay()->LateWakes() != 0)
    std::printf("line wakes found only by the relay's idle sleep (this side): %u\n",
                unsigned{station.relay()->LateWakes()});
  peer.Command("quit");
  station.Close();
  return status;
}
