// MB/s of an encrypted byte stream between two engines in two processes beside a plain
// stream over the same line, in one run: each on its own session, the encrypted one keyed
// over the transport and its call bound to the key first (not timed).
//
//   crypt_bench [--form datagram|stream] [--seconds N]   (N per measurement, default 2)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "bench_setup.h"
#include "keyed_call.h"
#include "lib/qel/qel_config.h"
#include "lib/qtl/qtl3_stream.h"

using namespace pgr_test_line;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A fresh session carrying one stream of `type` from this station to the peer; MB/s, 0 on
// failure (said on stderr).
double StreamRun(Station& station, PeerProcess& peer, BYTE type, double budget) {
  QtlPort* port = nullptr;
  peer.Command("listen", 0);
  if (station.Call("STATION2", &port, 30000) != 0 || peer.ReadLine(30000) != "session") return 0;
  DWORD handle = 0;
  if (type == kQtl3TypeCrypt) {
    BYTE choice = 0;
    std::string error;
    handle = KeyedCall(station, peer, port, kQelAlgHigh, &choice, &error);
    if (!handle) {
      std::fprintf(stderr, "keyed call: %s\n", error.c_str());
      return 0;
    }
  }
  const std::string t = std::to_string(type);
  if (peer.Command("sopen recv " + t) != "sopen 0" || peer.Command("sopen send " + t + " 0") != "sopen 0" ||
      station.OpenReceiveStream(port, type, 10000) != 0 || peer.Command("sread 4 0 0") != "ok" ||
      station.OpenSendStream(port, type, 0, 10000, handle) != 0) {
    std::fprintf(stderr, "streams did not open\n");
    return 0;
  }
  std::uint64_t written = 0;
  auto run = [&](std::uint64_t bytes, double* seconds) {
    const auto start = Clock::now();
    if (station.WriteStream(bytes, 8, 120000, 65535) != 0) return false;
    written += bytes;
    const std::string answer = peer.Command("swait " + std::to_string(written) + " 120000", 125000);
    *seconds = Seconds(start);
    return answer == "sread " + std::to_string(written) + " faults 0 end 0";
  };
  double seconds = 0;
  constexpr std::uint64_t kWarm = 2 << 20;
  if (!run(kWarm, &seconds)) return 0;
  const std::uint64_t bytes = std::max<std::uint64_t>(kWarm, static_cast<std::uint64_t>(kWarm / seconds * budget));
  if (!run(bytes, &seconds)) return 0;
  return bytes / seconds / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const BenchArgs args = ParseBenchArgs(argc, argv, 2.0);
  const double budget = std::max(0.1, args.seconds);
  int fds[2];
  if (!MakeLinePair(args.form, fds)) return 1;
  PeerProcess peer;
  Station station;
  std::string error;
  if (!peer.Start(ExecutableDir() + "/qtl_peer", fds[1], {"--form", args.formName, "--id", "2", "--kx"}, &error)) {
    std::fprintf(stderr, "peer: %s\n", error.c_str());
    return 1;
  }
  StationOptions options;
  options.form = args.form;
  options.fd = fds[0];
  options.keyExchange = true;
  if (!station.Open(options, &error)) {
    std::fprintf(stderr, "station: %s\n", error.c_str());
    return 1;
  }
  std::printf("Byte stream between two processes over the %s test line, 64 KB writes, %.1f s per figure\n",
              args.formName, budget);
  const double plain = StreamRun(station, peer, kQtl3TypeBasic, budget);
  const double crypt = plain > 0 ? StreamRun(station, peer, kQtl3TypeCrypt, budget) : 0;
  std::printf("%-26s | %9s\n", "stream", "MB/s");
  std::printf("%-26s | %9.1f\n", "plain", plain);
  std::printf("%-26s | %9.1f\n", "encrypted (\"High\")", crypt);
  if (plain > 0) std::printf("encrypted / plain: %.1f%%\n", 100 * crypt / plain);
  peer.Command("quit");
  station.Close();
  return plain > 0 && crypt > 0 ? 0 : 1;
}
