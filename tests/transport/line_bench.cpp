// MB/s of a plain byte stream between two engines in two processes on the real line
// drivers, written in blocks of 1, 16 and 64 KB (read in 64 KB blocks), beside its bounds
// measured between the same two kinds of process in the same run:
//   bare TCP  the same bytes written in blocks of the same size to a connected loopback TCP
//             socket whose far end the peer program reads;
//   ceiling   bare TCP plus the fixed per-byte work of a stream line: the writes copied into
//             packets of the TCP line's size, and on the far side each packet checksummed
//             twice (the line's frame check and the core's) and its payload copied out;
//   bare UDP  datagrams of the UDP line's packet size over loopback, as many as arrive (the
//             loss beside it), the bound of the UDP line;
//   pipe      bare TCP through the proxy's CONNECT pipe, the bound of a tunnel that has a
//             CONNECT pipe through the proxy;
//   answers   plain HTTP through the proxy, one request at a time: a small POST and an answer
//             as large as the tunnel's server sends, on a connection the proxy keeps (on a
//             fresh one each time through a proxy that closes it after its answer), the
//             bound of a tunnel that carries its packets in HTTP answers.
// The proxy is squid unless told: it keeps connections open between requests, as the
// proxies users sit behind do, so the tunnel can probe the path with CONNECT. tinyproxy
// closes every client connection after one answer: a tunnel through it never keeps a
// connection long enough to probe, so both ways through it carry their packets in one
// request and one answer per connection.
// The ways:
//   tcp     the TCP line (the tunnel upgraded to raw packets)
//   connect the tunnel through the proxy that allows CONNECT
//   proxy   the HTTP tunnel through the proxy that refuses CONNECT, so every packet travels
//           in an HTTP request or answer the proxy passes on
//   udp     the UDP line between 127.0.0.2 and 127.0.0.3
// Every run must complete: one that fails says which way and write size, and the program
// ends with status 1. Beside each figure: the processor time both processes spent per MB
// moved (user and system, all threads), which a shared machine's load moves far less than
// it moves the MB/s.
//
//   line_bench [--seconds N] [--ways tcp,connect,proxy,udp] [--window W] [--log-kb K]
//              [--proxy squid|tinyproxy] [--loss-permille L]
//   (N seconds per measurement, default 2; W writes queued at once, default 8; K the trace
//   ring's size in KB for both stations, the product's 1000 unless told, 0 without a ring:
//   how much of a figure the trace costs; L, from 1 to 500: the UDP way is measured again
//   with both stations dropping one packet in 1000/L they send ([QTL] "SimPktLossSnd"), the
//   byte stream in the same write sizes and reliable records of 1 and 16 KB on a session of
//   their own, each beside the same loss-free in this run and their ratio)

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/lines/tcp_line.h"
#include "lib/lines/udp_line.h"
#include "lib/qtl/qtl3_stream.h"
#include "bench_setup.h"
#include "peer_process.h"
#include "station.h"
#include "support/test_proxy.h"

using namespace pgr_test_line;
using Clock = std::chrono::steady_clock;
using pgr::test::FreePort;
using pgr::test::ProxyProcess;
using pgr::test::Squid;
using pgr::test::TinyProxy;

namespace {

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Processor seconds (user and system, every thread) of this process, or of process `pid`;
// a negative figure when it cannot be read.
double OwnCpuSeconds() {
  rusage use{};
  if (getrusage(RUSAGE_SELF, &use) != 0) return -1;
  auto s = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return s(use.ru_utime) + s(use.ru_stime);
}

double ProcessCpuSeconds(pid_t pid) {
  if (pid <= 0) return -1;
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!f) return -1;
  char line[1024] = {};
  const bool got = std::fgets(line, sizeof line, f) != nullptr;
  std::fclose(f);
  // The name may hold spaces: the fields are counted from its closing parenthesis.
  const char* at = got ? std::strrchr(line, ')') : nullptr;
  if (!at) return -1;
  std::istringstream fields(at + 2);
  std::string skip;
  for (int i = 3; i < 14; ++i) fields >> skip;  // state .. cmajflt
  unsigned long long user = 0, system = 0;
  if (!(fields >> user >> system)) return -1;
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

constexpr WORD kWriteSizes[] = {1024, 16384, 65535};
constexpr WORD kReadSize = 65535;
DWORD g_window = 8;  // writes queued at once
std::string g_logKb;  // the trace ring's size in KB; empty: the product's
// The UDP line's simulated loss on both stations: one packet in `g_lossDivisor` sent is
// dropped ([QTL] "SimPktLossSnd"); 0 without loss.
WORD g_lossDivisor = 0;
// The stream layer's packets on the TCP line: a long header, then the payload.
constexpr std::size_t kPacketHeader = 26;
// The UDP line's packet size, as a line gets it unless told otherwise.
const WORD kUdpPacket = [] { return UdpLine{}.udpPacketSize; }();

bool SendAll(int fd, const BYTE* data, std::size_t length) {
  while (length > 0) {
    const ssize_t n = send(fd, data, length, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

// `total` bytes written in blocks of `block` bytes, each copied into packets of the TCP
// line's size that go whole to loopback TCP; the peer program's ceiling sink checks each
// twice and copies its payload out. MB/s, 0 on failure.
double CeilingRun(WORD block, std::uint64_t total) {
  int fds[2];
  if (!MakeTcpPair(fds)) return 0;
  PeerProcess sink;
  std::string error;
  if (!sink.Start(ExecutableDir() + "/qtl_peer", fds[1], {"--ceiling-sink", "--total", std::to_string(total)},
                  &error)) {
    std::fprintf(stderr, "ceiling sink: %s\n", error.c_str());
    close(fds[0]);
    return 0;
  }
  const std::vector<BYTE>& sample = StreamSample();
  std::vector<BYTE> packet(kTcpMaxPacket);
  std::size_t fill = kPacketHeader;
  bool ok = true;
  auto flush = [&] {
    const std::uint32_t length = static_cast<std::uint32_t>(fill);
    std::memcpy(packet.data(), &length, 4);
    ok = ok && SendAll(fds[0], packet.data(), fill);
    fill = kPacketHeader;
  };
  const auto start = Clock::now();
  std::size_t at = 0;
  for (std::uint64_t done = 0; done < total && ok;) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block, total - done));
    if (at + n > sample.size()) at = 0;
    const BYTE* from = sample.data() + at;
    at += n;
    done += n;
    while (n > 0) {
      const std::size_t k = std::min(n, packet.size() - fill);
      std::memcpy(packet.data() + fill, from, k);
      fill += k;
      from += k;
      n -= k;
      if (fill == packet.size()) flush();
    }
  }
  if (fill > kPacketHeader) flush();
  ok = ok && sink.ReadLine(120000) == "done";
  const double seconds = Seconds(start);
  close(fds[0]);
  return ok ? total / seconds / 1e6 : 0;
}

double CeilingMegabytesPerSecond(WORD block, double budget) {
  return SizedRun([block](std::uint64_t total) { return CeilingRun(block, total); }, 32 << 20, budget);
}

// `total` bytes in datagrams of the UDP line's packet size from 127.0.0.2 to the peer
// program's UDP sink on 127.0.0.3; MB/s of what arrived, between the first and the last
// datagram, and the share lost. 0 on failure.
struct UdpFigure {
  double megabytesPerSecond = 0;
  double lost = 0;
};

UdpFigure BareUdpRun(std::uint64_t total) {
  UdpFigure figure;
  const int in = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int out = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(0x7F000003);
  socklen_t length = sizeof a;
  int room = 4 << 20;
  if (setsockopt(in, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room) != 0)
    setsockopt(in, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  sockaddr_in b{};
  b.sin_family = AF_INET;
  b.sin_addr.s_addr = htonl(0x7F000002);
  if (in < 0 || out < 0 || bind(in, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(in, reinterpret_cast<sockaddr*>(&a), &length) != 0 ||
      bind(out, reinterpret_cast<sockaddr*>(&b), sizeof b) != 0 ||
      connect(out, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (in >= 0) close(in);
    if (out >= 0) close(out);
    return figure;
  }
  PeerProcess sink;
  std::string error;
  if (!sink.Start(ExecutableDir() + "/qtl_peer", in, {"--udp-sink", "--total", std::to_string(total)}, &error)) {
    std::fprintf(stderr, "udp sink: %s\n", error.c_str());
    close(out);
    return figure;
  }
  const std::vector<BYTE>& sample = StreamSample();
  std::size_t at = 0;
  for (std::uint64_t sent = 0; sent < total;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kUdpPacket, total - sent));
    if (at + n > sample.size()) at = 0;
    if (send(out, sample.data() + at, n, MSG_NOSIGNAL) < 0 && errno != ENOBUFS) break;
    at += n;
    sent += n;
  }
  close(out);
  std::istringstream answer(sink.ReadLine(60000));
  std::string done;
  std::uint64_t got = 0;
  double seconds = 0;
  answer >> done >> got >> seconds;
  if (done == "done" && got > 0 && seconds > 0) {
    figure.megabytesPerSecond = got / seconds / 1e6;
    figure.lost = 1 - static_cast<double>(got) / total;
  }
  return figure;
}

UdpFigure BareUdp(double budget) {
  const UdpFigure probe = BareUdpRun(32 << 20);
  if (probe.megabytesPerSecond <= 0) return probe;
  return BareUdpRun(std::max<std::uint64_t>(32 << 20, static_cast<std::uint64_t>(probe.megabytesPerSecond * 1e6 * budget)));
}

// ---- the proxy's own limits ----

// A socket connected to `port` on loopback, or -1.
int ConnectLoopback(WORD port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const timeval limit{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
  }
  if (fd >= 0) close(fd);
  return -1;
}

// A loopback socket listening on a port the system picks; -1 on failure.
int ListenLoopback(WORD* port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd, 64) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0) {
    *port = ntohs(a.sin_port);
    return fd;
  }
  if (fd >= 0) close(fd);
  return -1;
}

// A connection accepted on `listener` within 10 s (read with a 10 s limit too), or -1.
int AcceptWithin(int listener) {
  pollfd one{listener, POLLIN, 0};
  if (poll(&one, 1, 10000) != 1) return -1;
  const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd >= 0) {
    const timeval limit{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  return fd;
}

// Reads a head up to its empty line and `body` bytes behind it (nothing more comes before
// this side answers); false when the peer closes first.
bool ReadHead(int fd, std::string* head, std::size_t body = 0) {
  head->clear();
  char chunk[4096];
  while (head->size() < 65536) {
    const std::size_t end = head->find("\r\n\r\n");
    if (end != std::string::npos && head->size() >= end + 4 + body) return true;
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    head->append(chunk, static_cast<std::size_t>(n));
  }
  return false;
}

// Bare TCP through the proxy's CONNECT pipe: the same bytes as bare TCP, written in blocks of
// `block` bytes to the proxy, which passes them on to the peer program's raw sink. MB/s, 0 on
// failure.
double ProxyPipeRun(WORD proxyPort, WORD block, std::uint64_t total) {
  WORD port = 0;
  const int listener = ListenLoopback(&port);
  const int out = listener >= 0 ? ConnectLoopback(proxyPort) : -1;
  std::string request = "CONNECT 127.0.0.1:" + std::to_string(port) + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                        std::to_string(port) + "\r\n\r\n";
  int in = -1;
  std::string head;
  if (out >= 0 && SendAll(out, reinterpret_cast<const BYTE*>(request.data()), request.size())) {
    in = AcceptWithin(listener);
  }
  if (listener >= 0) close(listener);
  if (in < 0 || !ReadHead(out, &head) || head.find(" 200") == std::string::npos) {
    std::fprintf(stderr, "proxy pipe: %s\n", in < 0 ? "no connection through the proxy" : head.c_str());
    if (in >= 0) close(in);
    if (out >= 0) close(out);
    return 0;
  }
  int fds[2] = {out, in};
  return RawSinkRun(fds, block, total);
}

double ProxyPipeMegabytesPerSecond(WORD proxyPort, WORD block, double budget) {
  return SizedRun([&](std::uint64_t total) { return ProxyPipeRun(proxyPort, block, total); }, 16 << 20, budget);
}

// The largest answer body the tunnel's server sends: its send buffer less the room kept for
// the answer's head.
constexpr std::size_t kLargestAnswer = 262144 - 1024;

// What the proxy's answers carry.
struct AnswersFigure {
  double megabytesPerSecond = 0;
  double perConnection = 0;  // answers each connection to the proxy carried
};

// The head of an answer read from `fd`, with whatever body bytes came behind it in `body`;
// false when the peer closes first.
bool ReadAnswerHead(int fd, std::string* head, std::size_t* body) {
  if (!ReadHead(fd, head)) return false;
  const std::size_t end = head->find("\r\n\r\n") + 4;
  *body = head->size() - end;
  head->resize(end);
  for (char& c : *head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return true;
}

// Plain HTTP through the proxy as the tunnel uses it, one request at a time: a small POST
// and an answer of `body` bytes from a server in this process, on the same connection for
// as long as the proxy keeps it, on a fresh one once the proxy has closed it; repeated
// until `total` body bytes have come. Body bytes per second, 0 on failure.
AnswersFigure ProxyAnswersRun(WORD proxyPort, std::size_t body, std::uint64_t total) {
  WORD port = 0;
  const int listener = ListenLoopback(&port);
  if (listener < 0) return {};
  const std::string answerHead = "HTTP/1.1 200 OK\r\nContent-Type: application/x-qtl\r\nContent-Length: " +
                                 std::to_string(body) + "\r\nConnection: keep-alive\r\n\r\n";
  std::vector<BYTE> answer(answerHead.begin(), answerHead.end());
  answer.insert(answer.end(), StreamSample().begin(), StreamSample().begin() + static_cast<std::ptrdiff_t>(body));
  std::atomic<bool> stop{false};
  std::thread server([&] {
    while (!stop.load()) {
      const int fd = AcceptWithin(listener);
      if (fd < 0) break;
      std::string head;
      while (ReadHead(fd, &head, 1) && SendAll(fd, answer.data(), answer.size())) {
      }
      close(fd);
    }
  });
  const std::string request = "POST http://127.0.0.1:" + std::to_string(port) + "/qtw/0 HTTP/1.1\r\nHost: 127.0.0.1:" +
                              std::to_string(port) + "\r\nContent-Length: 1\r\nConnection: keep-alive\r\n\r\n ";
  std::vector<BYTE> in(1 << 20);
  std::uint64_t got = 0, answers = 0, connections = 0;
  bool ok = true;
  int fd = -1;
  const auto start = Clock::now();
  while (ok && got < total) {
    std::string head;
    std::size_t bytes = 0;
    // A proxy may close a kept connection without saying so (tinyproxy does after every
    // answer): the request then goes again on a fresh one.
    for (bool fresh = fd < 0;; fresh = true) {
      if (fd < 0) {
        fd = ConnectLoopback(proxyPort);
        ++connections;
      }
      ok = fd >= 0 && SendAll(fd, reinterpret_cast<const BYTE*>(request.data()), request.size()) &&
           ReadAnswerHead(fd, &head, &bytes);
      if (ok || fresh) break;
      close(fd);
      fd = -1;
    }
    ok = ok && head.find(" 200") != std::string::npos;
    // Without a length the answer runs to the close.
    const bool sized = head.find("content-length: " + std::to_string(body) + "\r\n") != std::string::npos;
    const bool closing = !sized || head.find("connection: close") != std::string::npos;
    while (ok && (!sized || bytes < body)) {
      const ssize_t n = recv(fd, in.data(), sized ? std::min(in.size(), body - bytes) : in.size(), 0);
      if (n <= 0) break;
      bytes += static_cast<std::size_t>(n);
    }
    ok = ok && bytes >= body;
    if (fd >= 0 && (!ok || closing)) {
      close(fd);
      fd = -1;
    }
    got += body;
    ++answers;
  }
  const double seconds = Seconds(start);
  if (fd >= 0) close(fd);
  stop.store(true);
  shutdown(listener, SHUT_RDWR);
  close(listener);
  server.join();
  if (!ok) return {};
  return {got / seconds / 1e6, static_cast<double>(answers) / static_cast<double>(std::max<std::uint64_t>(1, connections))};
}

AnswersFigure ProxyAnswersMegabytesPerSecond(WORD proxyPort, double budget) {
  AnswersFigure figure;
  SizedRun(
      [&](std::uint64_t total) {
        figure = ProxyAnswersRun(proxyPort, kLargestAnswer, total);
        return figure.megabytesPerSecond;
      },
      8 << 20, budget);
  return figure;
}

// The proxy the tunnel ways go through, started for one use: "squid" (keeps connections)
// or "tinyproxy" (closes each after one answer).
std::unique_ptr<ProxyProcess> StartProxy(const std::string& kind, bool allowConnect, const std::string& dir,
                                         std::string* error) {
  if (kind == "squid") {
    auto proxy = std::make_unique<Squid>();
    if (proxy->Start(allowConnect, error)) return proxy;
  } else {
    auto proxy = std::make_unique<TinyProxy>();
    if (!TinyProxy::Installed())
      *error = "tinyproxy is not installed";
    else if (proxy->Start(allowConnect, dir, error))
      return proxy;
  }
  return nullptr;
}

// One way: this process listens on a TCP line (or sits on 127.0.0.2), the peer calls it
// (through the proxy when one is given), and the peer reads one plain stream this station
// writes in blocks of each size in turn.
class Way {
 public:
  // `streams`: open the plain byte stream this station writes and the peer reads; without
  // them the session carries records (RunRecords).
  bool Connect(RealLine real, const std::string& proxy, std::string* why, WORD lossDivisor = 0, bool streams = true) {
    StationOptions options;
    options.real = real;
    options.id = 1;
    std::vector<std::string> args{"--id", "2"};
    if (lossDivisor != 0) {
      options.settings.emplace_back("SimPktLossSnd", std::to_string(lossDivisor));
      args.insert(args.end(), {"--set", "SimPktLossSnd=" + std::to_string(lossDivisor)});
    }
    if (!g_logKb.empty()) {
      options.settings.emplace_back("QTLLOGKB", g_logKb);
      args.insert(args.end(), {"--set", "QTLLOGKB=" + g_logKb});
    }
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
    std::string error;
    if (!station_.Open(options, &error)) {
      *why = "this station did not open: " + error;
      return false;
    }
    if (!peer_.Start(ExecutableDir() + "/qtl_peer", -1, args, &error)) {
      *why = "the peer did not start: " + error;
      return false;
    }
    BYTE listened = 0xFF;
    QtlPort* port = nullptr;
    std::thread listener([&] { listened = station_.Listen(&port, 30000); });
    const std::string called = peer_.Command("call STATION1");
    listener.join();
    if (called != "session" || listened != 0) {
      *why = "no session (the peer's call: \"" + called + "\", the listen's code " + std::to_string(listened) + ")";
      return false;
    }
    port_ = port;
    if (!streams) return true;
    if (const std::string opened = peer_.Command("sopen recv " + std::to_string(kQtl3TypeBasic)); opened != "sopen 0") {
      *why = "the peer's receive stream did not open (" + opened + ")";
      return false;
    }
    if (peer_.Command("sread 4 0 0 " + std::to_string(kReadSize)) != "ok") {
      *why = "the peer does not read";
      return false;
    }
    if (const BYTE rc = station_.OpenSendStream(port, kQtl3TypeBasic, 0, 10000); rc != 0) {
      *why = "the send stream did not open (code " + std::to_string(rc) + ")";
      return false;
    }
    return true;
  }

  // MB/s of the stream in blocks of `block` bytes; 0 with `why` set on failure.
  double Run(WORD block, double budget, std::string* why) {
    auto run = [&](std::uint64_t bytes, double* seconds) {
      const auto start = Clock::now();
      if (const BYTE rc = station_.WriteStream(bytes, g_window, 120000, block); rc != 0) {
        *why = "the write ended with code " + std::to_string(rc) +
               (rc == kQtlRcPending ? " (no completion within 120 s)" : "") + ", " + std::to_string(written_) +
               " bytes into the way";
        return false;
      }
      written_ += bytes;
      const std::string answer = peer_.Command("swait " + std::to_string(written_) + " 120000", 125000);
      *seconds = Seconds(start);
      if (answer == "sread " + std::to_string(written_) + " faults 0 end 0") return true;
      *why = "the reader answered \"" + answer + "\" waiting for " + std::to_string(written_) + " bytes";
      return false;
    };
    double seconds = 0;
    constexpr std::uint64_t kWarm = 2 << 20;
    if (!run(kWarm, &seconds)) return 0;
    const std::uint64_t bytes = std::max<std::uint64_t>(kWarm, static_cast<std::uint64_t>(kWarm / seconds * budget));
    const double ownBefore = OwnCpuSeconds();
    const double peerBefore = ProcessCpuSeconds(peer_.Pid());
    if (!run(bytes, &seconds)) return 0;
    const double own = OwnCpuSeconds() - ownBefore;
    const double peer = ProcessCpuSeconds(peer_.Pid()) - peerBefore;
    cpuPerMegabyte_ = ownBefore >= 0 && peerBefore >= 0 ? (own + peer) / (bytes / 1e6) : -1;
    return bytes / seconds / 1e6;
  }

  // MB/s of reliable records of `size` bytes, `g_window` in flight, offered for `budget`
  // seconds and all of them arrived and checked on the far side; 0 with `why` set on failure.
  double RunRecords(WORD size, double budget, std::string* why) {
    if (!receiving_) {
      if (peer_.Command("receive " + std::to_string(g_window) + " 65535 1 0") != "ok") {
        *why = "the peer does not receive";
        return 0;
      }
      receiving_ = true;
    }
    auto run = [&](double seconds, double* spent) -> DWORD {
      Station::RecordRun offer;
      offer.seconds = seconds;
      const auto start = Clock::now();
      if (const BYTE rc = station_.SendRecords(port_, records_, 0xFFFFFFFFu - records_, size, g_window, 120000, &offer);
          rc != 0) {
        *why = "a record ended with code " + std::to_string(rc);
        return 0;
      }
      records_ += offer.sent;
      const std::string want = "received " + std::to_string(records_) + " bad 0 end 0";
      const std::string answer = peer_.Command("wait " + std::to_string(records_) + " 120000", 125000);
      *spent = Seconds(start);
      if (answer == want) return offer.sent;
      *why = "the receiver answered \"" + answer + "\" waiting for " + std::to_string(records_) + " records";
      return 0;
    };
    double spent = 0;
    if (run(std::min(budget, 0.5), &spent) == 0) return 0;
    const DWORD sent = run(budget, &spent);
    return sent ? sent * static_cast<double>(size) / spent / 1e6 : 0;
  }

  // Processor seconds both processes spent per MB in the last measured run; -1 unknown.
  double CpuPerMegabyte() const { return cpuPerMegabyte_; }

  ~Way() {
    peer_.Command("quit");
    station_.Close();
  }

 private:
  PeerProcess peer_;
  Station station_;
  QtlPort* port_ = nullptr;
  bool receiving_ = false;
  DWORD records_ = 0;
  std::uint64_t written_ = 0;
  double cpuPerMegabyte_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
  double budget = 2.0;
  std::string ways = "tcp,connect,proxy,udp";
  std::string proxyKind = "squid";
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0) budget = std::max(0.1, std::atof(argv[i + 1]));
    if (std::strcmp(argv[i], "--ways") == 0) ways = argv[i + 1];
    if (std::strcmp(argv[i], "--window") == 0) g_window = static_cast<DWORD>(std::max(1, std::atoi(argv[i + 1])));
    if (std::strcmp(argv[i], "--log-kb") == 0) g_logKb = std::to_string(std::max(0, std::atoi(argv[i + 1])));
    if (std::strcmp(argv[i], "--proxy") == 0) proxyKind = argv[i + 1];
    if (std::strcmp(argv[i], "--loss-permille") == 0) {
      char* end = nullptr;
      const long permille = std::strtol(argv[i + 1], &end, 10);
      if (end == argv[i + 1] || *end != '\0' || permille < 1 || permille > 500) {
        std::fprintf(stderr, "line_bench: --loss-permille takes a whole number from 1 to 500, not \"%s\"\n", argv[i + 1]);
        return 2;
      }
      // The line drops one packet in N it sends: the nearest N.
      g_lossDivisor = static_cast<WORD>((1000 + permille / 2) / permille);
    }
  }
  std::printf("Plain byte stream between two engines in two processes on real lines, %.1f s per figure,\n"
              "%u-byte reads, trace ring %s\n",
              budget, unsigned{kReadSize}, g_logKb.empty() ? "1000 KB (the product's)" : (g_logKb + " KB").c_str());
  constexpr std::size_t kSizes = std::size(kWriteSizes);
  double bare[kSizes], ceiling[kSizes];
  std::printf("Bounds measured in this run:\n%8s | %9s | %9s\n", "block", "bare TCP", "ceiling");
  for (std::size_t i = 0; i < kSizes; ++i) {
    bare[i] = BareTcpMegabytesPerSecond(kWriteSizes[i], budget);
    ceiling[i] = CeilingMegabytesPerSecond(kWriteSizes[i], budget);
    std::printf("%8u | %9.1f | %9.1f\n", unsigned{kWriteSizes[i]}, bare[i], ceiling[i]);
  }
  const bool wantUdp = ways.find("udp") != std::string::npos;
  const UdpFigure udp = wantUdp ? BareUdp(budget) : UdpFigure{};
  if (wantUdp)
    std::printf("bare UDP, %u-byte datagrams: %.1f MB/s arrived (%.1f%% lost)\n", unsigned{kUdpPacket},
                udp.megabytesPerSecond, 100 * udp.lost);
  const std::string proxyDir = (std::filesystem::temp_directory_path() / ("line_bench." + std::to_string(getpid()))).string();
  std::filesystem::create_directories(proxyDir);
  // The proxy's own limits, for the ways through it: bare TCP through its CONNECT pipe, and
  // plain HTTP answers of the tunnel server's largest size, one request at a time, as the
  // proxy passes them on.
  double pipe[kSizes] = {}, answers = 0;
  const bool wantProxy = ways.find("connect") != std::string::npos || ways.find("proxy") != std::string::npos;
  if (wantProxy) {
    std::string error;
    if (const auto proxy = StartProxy(proxyKind, true, proxyDir, &error)) {
      std::printf("Through %s in this run:\n%8s | %9s\n", proxyKind.c_str(), "block", "pipe");
      for (std::size_t i = 0; i < kSizes; ++i) {
        pipe[i] = ProxyPipeMegabytesPerSecond(proxy->Port(), kWriteSizes[i], budget);
        std::printf("%8u | %9.1f\n", unsigned{kWriteSizes[i]}, pipe[i]);
      }
      const AnswersFigure figure = ProxyAnswersMegabytesPerSecond(proxy->Port(), budget);
      answers = figure.megabytesPerSecond;
      std::printf("answers of %zu bytes, one request at a time: %.1f MB/s (%.0f per connection to the proxy)\n",
                  kLargestAnswer, answers, figure.perConnection);
    } else {
      std::printf("%s did not start for the bounds: %s\n", proxyKind.c_str(), error.c_str());
    }
  }
  std::printf("\n%-8s | %6s | %9s | %8s | %8s | %8s | %8s | %8s | %s\n", "way", "block", "MB/s", "/bare TCP", "/ceiling",
              "/pipe", "/answers", "/bare UDP", "CPU us/MB");
  std::fflush(stdout);

  std::vector<std::string> failures;
  struct Row {
    const char* name;
    RealLine real;
    bool proxy;
    bool allowConnect;
  };
  double tcpLargest = 0, tunnelLargest[2] = {0, 0};
  double udpFree[kSizes] = {};
  for (const Row& row : {Row{"tcp", RealLine::kTcp, false, false}, Row{"connect", RealLine::kTcp, true, true},
                         Row{"proxy", RealLine::kTcp, true, false}, Row{"udp", RealLine::kUdp, false, false}}) {
    if (ways.find(row.name) == std::string::npos) continue;
    std::string error;
    const auto proxy = row.proxy ? StartProxy(proxyKind, row.allowConnect, proxyDir, &error) : nullptr;
    if (row.proxy && !proxy) {
      std::printf("%-8s | no %s: %s\n", row.name, proxyKind.c_str(), error.c_str());
      failures.push_back(std::string(row.name) + ": no " + proxyKind);
      continue;
    }
    Way way;
    std::string why;
    if (!way.Connect(row.real, proxy ? proxy->Address() : std::string(), &why)) {
      std::printf("%-8s | FAILED before the first write: %s\n", row.name, why.c_str());
      failures.push_back(std::string(row.name) + ": " + why);
      continue;
    }
    for (std::size_t i = 0; i < kSizes; ++i) {
      const double figure = way.Run(kWriteSizes[i], budget, &why);
      if (figure <= 0) {
        std::printf("%-8s | %6u | FAILED: %s\n", row.name, unsigned{kWriteSizes[i]}, why.c_str());
        failures.push_back(std::string(row.name) + " at " + std::to_string(kWriteSizes[i]) + "-byte writes: " + why);
        for (std::size_t j = i + 1; j < kSizes; ++j)
          std::printf("%-8s | %6u | not run (the session failed)\n", row.name, unsigned{kWriteSizes[j]});
        break;
      }
      char udpRatio[16] = "-";
      if (row.real == RealLine::kUdp && udp.megabytesPerSecond > 0)
        std::snprintf(udpRatio, sizeof udpRatio, "%.3f", figure / udp.megabytesPerSecond);
      char pipeRatio[16] = "-", answersRatio[16] = "-";
      if (row.proxy && pipe[i] > 0) std::snprintf(pipeRatio, sizeof pipeRatio, "%.3f", figure / pipe[i]);
      if (row.proxy && answers > 0) std::snprintf(answersRatio, sizeof answersRatio, "%.3f", figure / answers);
      char cpu[16] = "-";
      if (way.CpuPerMegabyte() >= 0) std::snprintf(cpu, sizeof cpu, "%.0f", way.CpuPerMegabyte() * 1e6);
      std::printf("%-8s | %6u | %9.1f | %8.3f | %8.3f | %8s | %8s | %8s | %s\n", row.name, unsigned{kWriteSizes[i]}, figure,
                  bare[i] > 0 ? figure / bare[i] : 0.0, ceiling[i] > 0 ? figure / ceiling[i] : 0.0, pipeRatio,
                  answersRatio, udpRatio, cpu);
      std::fflush(stdout);
      if (row.real == RealLine::kUdp) udpFree[i] = figure;
      if (i + 1 == kSizes) {
        if (std::strcmp(row.name, "tcp") == 0) tcpLargest = figure;
        if (std::strcmp(row.name, "connect") == 0) tunnelLargest[0] = figure;
        if (std::strcmp(row.name, "proxy") == 0) tunnelLargest[1] = figure;
      }
    }
  }
  std::filesystem::remove_all(proxyDir);

  // The UDP line under loss, each figure beside the same loss-free in this run: the stream
  // above, and reliable records on a session of their own.
  constexpr WORD kRecordSizes[] = {1024, 16384};
  double streamLossy[kSizes] = {}, recordFree[2] = {}, recordLossy[2] = {};
  const bool lossRun = wantUdp && g_lossDivisor != 0;
  if (lossRun) {
    std::printf("\nThe UDP line with 1 packet in %u lost as each station sends (%.1f%% each way), beside\n"
                "the same loss-free in this run:\n%-12s | %6s | %9s | %9s | %6s\n",
                unsigned{g_lossDivisor}, 100.0 / g_lossDivisor, "way", "size", "MB/s", "loss-free", "ratio");
    std::fflush(stdout);
    auto row = [](const char* name, WORD size, double lossy, double free) {
      std::printf("%-12s | %6u | %9.2f | %9.2f | %6.3f\n", name, unsigned{size}, lossy, free, free > 0 ? lossy / free : 0.0);
      std::fflush(stdout);
    };
    {
      Way way;
      std::string why;
      if (!way.Connect(RealLine::kUdp, {}, &why, g_lossDivisor)) {
        std::printf("udp stream   | FAILED before the first write: %s\n", why.c_str());
        failures.push_back("udp stream under loss: " + why);
      } else {
        for (std::size_t i = 0; i < kSizes; ++i) {
          streamLossy[i] = way.Run(kWriteSizes[i], budget, &why);
          if (streamLossy[i] <= 0) {
            std::printf("udp stream   | %6u | FAILED: %s\n", unsigned{kWriteSizes[i]}, why.c_str());
            failures.push_back("udp stream under loss at " + std::to_string(kWriteSizes[i]) + "-byte writes: " + why);
            break;
          }
          row("udp stream", kWriteSizes[i], streamLossy[i], udpFree[i]);
        }
      }
    }
    for (int lossy = 0; lossy < 2; ++lossy) {
      Way way;
      std::string why;
      if (!way.Connect(RealLine::kUdp, {}, &why, lossy ? g_lossDivisor : WORD{0}, false)) {
        std::printf("udp records  | FAILED before the first record%s: %s\n", lossy ? " (loss)" : "", why.c_str());
        failures.push_back(std::string("udp records") + (lossy ? " under loss: " : ": ") + why);
        continue;
      }
      for (std::size_t i = 0; i < std::size(kRecordSizes); ++i) {
        double& figure = lossy ? recordLossy[i] : recordFree[i];
        figure = way.RunRecords(kRecordSizes[i], budget, &why);
        if (figure <= 0) {
          std::printf("udp records  | %6u | FAILED%s: %s\n", unsigned{kRecordSizes[i]}, lossy ? " (loss)" : "", why.c_str());
          failures.push_back("udp records of " + std::to_string(kRecordSizes[i]) + " bytes" +
                             (lossy ? " under loss: " : ": ") + why);
          break;
        }
        if (lossy) row("udp records", kRecordSizes[i], recordLossy[i], recordFree[i]);
      }
    }
  }

  const std::size_t last = kSizes - 1;
  auto met = [](bool yes) { return yes ? "met" : "not met"; };
  std::printf("\nGoals at %u-byte writes:\n", unsigned{kWriteSizes[last]});
  if (ways.find("tcp") != std::string::npos)
    std::printf("  tcp >= 0.5 of bare TCP: %.3f, %s; >= 0.8 of the ceiling: %.3f, %s\n", tcpLargest / bare[last],
                met(tcpLargest >= 0.5 * bare[last]), tcpLargest / ceiling[last], met(tcpLargest >= 0.8 * ceiling[last]));
  const char* tunnels[] = {"connect", "proxy"};
  for (int t = 0; t < 2; ++t)
    if (ways.find(tunnels[t]) != std::string::npos)
      std::printf("  %s >= 0.3 of bare TCP: %.3f, %s\n", tunnels[t], tunnelLargest[t] / bare[last],
                  met(tunnelLargest[t] >= 0.3 * bare[last]));
  if (wantProxy && bare[last] > 0)
    std::printf("  (the proxy alone in this run: its pipe %.3f of bare TCP, its answers %.3f)\n",
                pipe[last] / bare[last], answers / bare[last]);
  if (lossRun) {
    std::printf("  udp stream under loss >= 0.25 of loss-free: %.3f, %s\n",
                udpFree[last] > 0 ? streamLossy[last] / udpFree[last] : 0.0,
                met(udpFree[last] > 0 && streamLossy[last] >= 0.25 * udpFree[last]));
    for (std::size_t i = 0; i < std::size(kRecordSizes); ++i)
      std::printf("  udp records of %u bytes under loss >= 0.25 of loss-free: %.3f, %s\n", unsigned{kRecordSizes[i]},
                  recordFree[i] > 0 ? recordLossy[i] / recordFree[i] : 0.0,
                  met(recordFree[i] > 0 && recordLossy[i] >= 0.25 * recordFree[i]));
  }
  std::printf("  every run completes: %s\n", met(failures.empty()));
  if (failures.empty()) return 0;
  std::printf("\n%zu run(s) FAILED:\n", failures.size());
  for (const std::string& f : failures) std::printf("  %s\n", f.c_str());
  return 1;
}
