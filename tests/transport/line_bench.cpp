// MB/s of a plain byte stream between two engines in two processes on the real line
// drivers, beside bare TCP on loopback between the same two kinds of process at the same
// write sizes, all in one run:
//   tcp     the TCP line (the tunnel upgraded to raw packets)
//   connect the tunnel through tinyproxy, which opens a byte pipe with CONNECT
//   proxy   the HTTP tunnel through tinyproxy that allows no CONNECT, so every packet
//           travels in an HTTP request or answer the proxy passes on
//   udp     the UDP line between 127.0.0.2 and 127.0.0.3
// The bare figure is the bound: the same bytes written in blocks of the same size to a
// connected loopback TCP socket whose far end the peer program reads.
//
//   line_bench [--seconds N] [--ways tcp,connect,proxy,udp]   (N per measurement, default 2)

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "lib/qtl/qtl3_stream.h"
#include "bench_setup.h"
#include "peer_process.h"
#include "station.h"
#include "support/test_proxy.h"

using namespace pgr_test_line;
using Clock = std::chrono::steady_clock;
using pgr::test::FreePort;
using pgr::test::TinyProxy;

namespace {

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

constexpr WORD kWriteSizes[] = {1024, 16384, 65535};

// A connected loopback TCP pair: [0] this process's end, [1] the one for the sink.
bool TcpPair(int fds[2]) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
    close(listener);
    return false;
  }
  fds[0] = socket(AF_INET, SOCK_STREAM, 0);
  if (connect(fds[0], reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(listener);
    close(fds[0]);
    return false;
  }
  fds[1] = accept(listener, nullptr, nullptr);
  close(listener);
  return fds[1] >= 0;
}

// `total` bytes in blocks of `block` bytes to the peer program's raw sink over loopback
// TCP; MB/s, 0 on failure.
double RawRun(WORD block, std::uint64_t total) {
  int fds[2];
  if (!TcpPair(fds)) return 0;
  return RawSinkRun(fds, block, total);
}

double RawMegabytesPerSecond(WORD block, double budget) {
  const double probe = RawRun(block, 32 << 20);
  if (probe <= 0) return 0;
  return RawRun(block, std::max<std::uint64_t>(32 << 20, static_cast<std::uint64_t>(probe * 1e6 * budget)));
}

// One way: this process listens on a TCP line (or sits on 127.0.0.2), the peer calls it
// (through the proxy when one is given), and the peer reads one plain stream this station
// writes in blocks of each size in turn.
class Way {
 public:
  bool Connect(RealLine real, const std::string& proxy) {
    StationOptions options;
    options.real = real;
    options.id = 1;
    std::vector<std::string> args{"--id", "2"};
    std::string error;
    if (real == RealLine::kTcp) {
      options.ownPort = FreePort("127.0.0.1", SOCK_STREAM);
      args.insert(args.end(), {"--real", "tcp", "--call-line", "--peer-addr", "127.0.0.1", "--peer-port",
                               std::to_string(options.ownPort)});
      if (!proxy.empty()) args.insert(args.end(), {"--proxy", proxy});
    } else {
      options.ownPort = FreePort("127.0.0.2", SOCK_DGRAM);
      options.ownAddress = "127.0.0.2";
      options.peerAddress = "127.0.0.3";
      args.insert(args.end(), {"--real", "udp", "--own-addr", "127.0.0.3", "--peer-addr", "127.0.0.2",
                               "--own-port", std::to_string(options.ownPort)});
    }
    if (!station_.Open(options, &error) || !peer_.Start(ExecutableDir() + "/qtl_peer", -1, args, &error)) {
      std::fprintf(stderr, "stations: %s\n", error.c_str());
      return false;
    }
    BYTE listened = 0xFF;
    QtlPort* port = nullptr;
    std::thread listener([&] { listened = station_.Listen(&port, 30000); });
    const std::string called = peer_.Command("call STATION1");
    listener.join();
    if (called != "session" || listened != 0) return false;
    return peer_.Command("sopen recv " + std::to_string(kQtl3TypeBasic)) == "sopen 0" &&
           peer_.Command("sread 4 0 0") == "ok" &&
           station_.OpenSendStream(port, kQtl3TypeBasic, 0, 10000) == 0;
  }

  // MB/s of the stream in blocks of `block` bytes; 0 on failure.
  double Run(WORD block, double budget) {
    auto run = [&](std::uint64_t bytes, double* seconds) {
      const auto start = Clock::now();
      if (const BYTE rc = station_.WriteStream(bytes, 8, 120000, block); rc != 0) {
        std::fprintf(stderr, "write: %u\n", unsigned{rc});
        return false;
      }
      written_ += bytes;
      const std::string answer = peer_.Command("swait " + std::to_string(written_) + " 120000", 125000);
      *seconds = Seconds(start);
      if (answer == "sread " + std::to_string(written_) + " faults 0 end 0") return true;
      std::fprintf(stderr, "read: %s\n", answer.c_str());
      return false;
    };
    double seconds = 0;
    constexpr std::uint64_t kWarm = 2 << 20;
    if (!run(kWarm, &seconds)) return 0;
    const std::uint64_t bytes = std::max<std::uint64_t>(kWarm, static_cast<std::uint64_t>(kWarm / seconds * budget));
    if (!run(bytes, &seconds)) return 0;
    return bytes / seconds / 1e6;
  }

  ~Way() {
    peer_.Command("quit");
    station_.Close();
  }

 private:
  PeerProcess peer_;
  Station station_;
  std::uint64_t written_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  double budget = 2.0;
  std::string ways = "tcp,connect,proxy,udp";
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0) budget = std::max(0.1, std::atof(argv[i + 1]));
    if (std::strcmp(argv[i], "--ways") == 0) ways = argv[i + 1];
  }
  std::printf("Plain byte stream between two engines in two processes on real lines, %.1f s per figure\n", budget);
  double raw[std::size(kWriteSizes)];
  for (std::size_t i = 0; i < std::size(kWriteSizes); ++i) raw[i] = RawMegabytesPerSecond(kWriteSizes[i], budget);
  std::printf("%-8s | %6s | %9s | %9s | %7s\n", "way", "block", "MB/s", "bare TCP", "ratio");

  const std::string proxyDir = (std::filesystem::temp_directory_path() / ("line_bench." + std::to_string(getpid()))).string();
  std::filesystem::create_directories(proxyDir);
  int status = 0;
  struct Row {
    const char* name;
    RealLine real;
    bool proxy;
    bool allowConnect;
  };
  for (const Row& row : {Row{"tcp", RealLine::kTcp, false, false}, Row{"connect", RealLine::kTcp, true, true},
                         Row{"proxy", RealLine::kTcp, true, false}, Row{"udp", RealLine::kUdp, false, false}}) {
    if (ways.find(row.name) == std::string::npos) continue;
    TinyProxy proxy;
    std::string error;
    if (row.proxy && (!TinyProxy::Installed() || !proxy.Start(row.allowConnect, proxyDir, &error))) {
      std::printf("%-8s | no tinyproxy here %s\n", row.name, error.c_str());
      continue;
    }
    Way way;
    if (!way.Connect(row.real, row.proxy ? proxy.Address() : std::string())) {
      std::fprintf(stderr, "%s: no session\n", row.name);
      status = 1;
      continue;
    }
    for (std::size_t i = 0; i < std::size(kWriteSizes); ++i) {
      const double figure = way.Run(kWriteSizes[i], budget);
      if (figure <= 0) {
        std::fprintf(stderr, "%s: the stream failed at %u-byte blocks\n", row.name, unsigned{kWriteSizes[i]});
        status = 1;
        break;
      }
      std::printf("%-8s | %6u | %9.1f | %9.1f | %6.1f%%\n", row.name, unsigned{kWriteSizes[i]}, figure, raw[i],
                  raw[i] > 0 ? 100 * figure / raw[i] : 0.0);
      std::fflush(stdout);
    }
  }
  std::filesystem::remove_all(proxyDir);
  return status;
}
