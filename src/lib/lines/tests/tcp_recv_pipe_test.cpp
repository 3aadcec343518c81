// The pipelined raw receive: one thread reads the socket while another checks and hands the
// packets on. Whatever the way does to the bytes (pieces of one byte, pauses, a damaged
// packet, a close in the middle), whole packets arrive in order and intact, or the receive
// ends with a clear result; it never hangs.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "lib/base/q3hlp_globals.h"
#include "lib/base/q3hlp_sem.h"
#include "lib/lines/tcp_line.h"
#include "lib/lines/tunnel_exchange.h"
#include "lib/lines/tunnel_proto.h"
#include "lib/qtl/qtl_packet.h"

namespace {

using Bytes = std::vector<BYTE>;

// A data packet of `payload` bytes whose payload starts with its number and goes on with
// bytes drawn from it, so a packet that arrives changed or out of place shows.
Bytes NumberedPacket(DWORD number, WORD payload) {
  QtlPacketHeader h;
  h.flags = h.flagsCopy = kQtlFlagSession;
  h.payloadLength = payload;
  h.word5 = static_cast<WORD>(number);
  h.byte7 = static_cast<BYTE>(number);
  h.destNet = 1;
  h.destPort = 5;
  Bytes p(kQtlShortHeaderSize + payload);
  QtlWritePacketHeader(h, p.data(), p.size());
  std::mt19937 random(number);
  for (std::size_t i = kQtlShortHeaderSize; i < p.size(); ++i) p[i] = static_cast<BYTE>(random());
  for (int i = 0; i < 4 && kQtlShortHeaderSize + i < p.size(); ++i)
    p[kQtlShortHeaderSize + i] = static_cast<BYTE>(number >> (8 * i));
  QtlSetChecksum(p.data(), static_cast<DWORD>(p.size()));
  return p;
}

// `count` packets of sizes between `least` and `most` payload bytes.
std::vector<Bytes> Packets(int count, WORD least, WORD most, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> size(least, most);
  std::vector<Bytes> out;
  for (int i = 0; i < count; ++i)
    out.push_back(NumberedPacket(static_cast<DWORD>(i + 1), static_cast<WORD>(size(random))));
  return out;
}

Bytes Join(const std::vector<Bytes>& packets) {
  Bytes all;
  for (const Bytes& p : packets) all.insert(all.end(), p.begin(), p.end());
  return all;
}

std::vector<Bytes> Without(std::vector<Bytes> packets, std::size_t index) {
  packets.erase(packets.begin() + static_cast<std::ptrdiff_t>(index));
  return packets;
}

// A connected loopback TCP pair: [0] the receiver's end, [1] the way's.
bool TcpPair(int fds[2]) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
    ::close(listener);
    return false;
  }
  fds[0] = ::socket(AF_INET, SOCK_STREAM, 0);
  if (::connect(fds[0], reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(listener);
    ::close(fds[0]);
    return false;
  }
  fds[1] = ::accept(listener, nullptr, nullptr);
  ::close(listener);
  return fds[1] >= 0;
}

// ---- a hostile way between the sender and the receiver ----

struct Hostility {
  std::size_t leastPiece = 1;  // each write carries between these many bytes
  std::size_t mostPiece = 1;
  int pauseEveryPieces = 0;    // after so many pieces a pause of `pauseMs` (0: none)
  int pauseMs = 0;
  long damageAt = -1;          // this byte of the stream arrives with its bits turned
  long closeAt = -1;           // the way closes after this many bytes
  bool keepOpen = false;       // after the last byte the way stays open and silent
};

// Carries `stream` to the receiver's socket in pieces as `hostility` says, then closes
// (or stays open until Release).
class HostileWay {
 public:
  HostileWay(int fd, Bytes stream, Hostility hostility) : fd_(fd) {
    const int on = 1;  // each piece its own segment
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    thread_ = std::thread([this, s = std::move(stream), h = hostility] { Run(s, h); });
  }
  ~HostileWay() {
    Release();
    thread_.join();
    ::close(fd_);
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  void Run(Bytes stream, const Hostility& h) {
    if (h.damageAt >= 0 && static_cast<std::size_t>(h.damageAt) < stream.size())
      stream[static_cast<std::size_t>(h.damageAt)] ^= 0x5A;
    std::size_t length = stream.size();
    if (h.closeAt >= 0 && static_cast<std::size_t>(h.closeAt) < length) length = static_cast<std::size_t>(h.closeAt);
    std::mt19937 random(11);
    std::uniform_int_distribution<std::size_t> piece(h.leastPiece, h.mostPiece);
    int pieces = 0;
    for (std::size_t at = 0; at < length;) {
      const std::size_t n = std::min(piece(random), length - at);
      if (::send(fd_, stream.data() + at, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) break;
      at += n;
      if (h.pauseEveryPieces && ++pieces % h.pauseEveryPieces == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(h.pauseMs));
    }
    if (h.keepOpen) {
      std::unique_lock<std::mutex> lock(mutex_);
      cv_.wait(lock, [&] { return released_; });
    }
    ::shutdown(fd_, SHUT_WR);
  }

  int fd_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool released_ = false;
  std::thread thread_;
};

// ---- the pipe alone ----

// Feeds as a stream line does: whole packets by the frame check, a byte skipped where none
// starts; a packet of class 0xF9 stops.
struct PipeSink {
  QtlLineParams line;
  std::mutex mutex;
  std::vector<Bytes> packets;
  int fd = -1;
  std::atomic<int> wakes{0};
  std::thread::id feedThread;
};

int ReadFd(void* context, BYTE* into, DWORD room) {
  const ssize_t n = ::recv(static_cast<PipeSink*>(context)->fd, into, room, 0);
  return n < 0 ? -1 : static_cast<int>(n);
}

BYTE* FeedPackets(void* context, BYTE* begin, BYTE* end, bool* stop) {
  PipeSink* s = static_cast<PipeSink*>(context);
  s->feedThread = std::this_thread::get_id();
  while (end - begin >= static_cast<std::ptrdiff_t>(kQtlShortHeaderSize)) {
    const DWORD found = QtlFrameCheck(&s->line, begin, static_cast<std::size_t>(end - begin));
    if (found == 0) {
      ++begin;
      continue;
    }
    if (found > static_cast<DWORD>(end - begin)) break;
    if (begin[7] == kQtlClassProtocolMsg && !(begin[1] & kQtlFlagSession)) {
      *stop = true;
      return end;
    }
    std::lock_guard<std::mutex> lock(s->mutex);
    s->packets.emplace_back(begin, begin + found);
    begin += found;
  }
  return begin;
}

void WakeFd(void* context) {
  PipeSink* s = static_cast<PipeSink*>(context);
  ++s->wakes;
  ::shutdown(s->fd, SHUT_RD);
}

struct PipeCase {
  const char* what;
  std::vector<Bytes> sent;
  Hostility way;
  DWORD bufferSize;
  TcpPipeEnd end;
  std::vector<Bytes> delivered;
};

class TcpRecvPipe : public ::testing::Test {
 protected:
  // Runs the pipe on one end of a socket pair while the hostile way writes the other.
  void Play(const PipeCase& k, const Bytes& held = {}) {
    SCOPED_TRACE(k.what);
    int fds[2];
    ASSERT_TRUE(TcpPair(fds));
    PipeSink sink;
    sink.fd = fds[0];
    auto way = std::make_unique<HostileWay>(fds[1], Join(k.sent), k.way);
    DWORD longest = 0;
    for (const Bytes& packet : k.sent) longest = std::max<DWORD>(longest, static_cast<DWORD>(packet.size()));
    const TcpRawPipe pipe{&ReadFd, &FeedPackets, &WakeFd, nullptr, &sink, longest};
    int lastRead = 99;
    auto run = std::async(std::launch::async, [&] {
      return QtlTcpPipedReceive(pipe, k.bufferSize, held.data(), static_cast<DWORD>(held.size()), &lastRead);
    });
    const bool ended = run.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!ended) ::shutdown(fds[0], SHUT_RDWR);  // so the test can fail instead of hanging
    EXPECT_TRUE(ended) << "the receive hung";
    EXPECT_EQ(run.get(), k.end);
    way.reset();
    ::close(fds[0]);
    EXPECT_EQ(sink.packets.size(), k.delivered.size());
    EXPECT_TRUE(sink.packets == k.delivered) << "packets changed, lost or out of order";
    if (!sink.packets.empty()) {
      EXPECT_NE(sink.feedThread, std::this_thread::get_id());
    }
    if (k.end == TcpPipeEnd::kReadEnded) {
      EXPECT_EQ(lastRead, 0);
    }
    EXPECT_EQ(sink.wakes.load(), k.end == TcpPipeEnd::kStopped ? 1 : 0);
  }
};

TEST_F(TcpRecvPipe, WholePacketsInOrderWhateverTheWayDoes) {
  const std::vector<Bytes> small = Packets(40, 0, 700, 1);
  const std::vector<Bytes> large = Packets(120, 0, 6000 - kQtlShortHeaderSize, 2);
  const DWORD tight = 16000;  // slides every few packets
  std::size_t tenth = 0;
  for (int i = 0; i < 10; ++i) tenth += small[i].size();
  const PipeCase cases[] = {
      {"pieces of one byte", small, {1, 1}, tight, TcpPipeEnd::kReadEnded, small},
      {"pieces of one byte with pauses", small, {1, 1, 97, 2}, tight, TcpPipeEnd::kReadEnded, small},
      {"random pieces and pauses, many slides", large, {1, 9000, 5, 1}, tight, TcpPipeEnd::kReadEnded, large},
      {"large writes into the line's own buffer size", large, {30000, 70000}, QtlTcpPipeBufferSize(6000),
       TcpPipeEnd::kReadEnded, large},
      // The reader runs on behind the front while the checker finishes the buffer's tail.
      {"random pieces into the line's own buffer size, many runs", large, {1, 20000, 7, 1},
       QtlTcpPipeBufferSize(6000), TcpPipeEnd::kReadEnded, large},
      // The checksum catches the damage: that packet goes, the way finds the next one.
      {"a damaged packet", small, {1, 300, 0, 0, static_cast<long>(tenth + 20)}, tight, TcpPipeEnd::kReadEnded,
       Without(small, 10)},
      {"a damaged header", small, {1, 300, 0, 0, static_cast<long>(tenth + 3)}, tight, TcpPipeEnd::kReadEnded,
       Without(small, 10)},
      // What was whole before the close goes on; the unfinished packet does not.
      {"a close in the middle of a packet", small, {1, 64, 0, 0, -1, static_cast<long>(tenth + 30)}, tight,
       TcpPipeEnd::kReadEnded, std::vector<Bytes>(small.begin(), small.begin() + 10)},
  };
  for (const PipeCase& k : cases) Play(k);
}

TEST_F(TcpRecvPipe, BytesHeldFromBeforeGoFirst) {
  const std::vector<Bytes> packets = Packets(8, 10, 3000, 3);
  const Bytes all = Join(packets);
  // The first packet and a half came with the head, before the pipe started.
  const std::size_t cut = packets[0].size() + packets[1].size() / 2;
  const Bytes held(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(cut));
  std::vector<Bytes> rest;
  rest.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(cut), all.end());
  Play({"held bytes", rest, {1, 500}, 16000, TcpPipeEnd::kReadEnded, packets}, held);
}

TEST_F(TcpRecvPipe, AStopEndsTheReadAndNothingBehindItGoesOn) {
  std::vector<Bytes> packets = Packets(12, 10, 2000, 4);
  QtlLineParams line;
  Bytes stop(kQtlShortHeaderSize);
  stop.resize(TunnelBuildMessage(&line, stop.data(), stop.size(), kTunnelMsgHangUp, nullptr, 0));
  ASSERT_FALSE(stop.empty());
  std::vector<Bytes> sent(packets.begin(), packets.begin() + 6);
  sent.push_back(stop);
  sent.insert(sent.end(), packets.begin() + 6, packets.end());
  // The way stays open: only the pipe's own wake can end the read.
  Hostility open{1, 700};
  open.keepOpen = true;
  Play({"stop with the way open", sent, open, 16000, TcpPipeEnd::kStopped,
        std::vector<Bytes>(packets.begin(), packets.begin() + 6)});
}

// A feed that keeps every byte (it never finds a packet's end) must not stop the reads
// for good: the bytes are dropped, said so, and the reads go on to the end.
BYTE* KeepAll(void* context, BYTE* begin, BYTE*, bool*) {
  static_cast<PipeSink*>(context)->feedThread = std::this_thread::get_id();
  return begin;
}
void CountDiscard(void* context) { ++static_cast<PipeSink*>(context)->wakes; }

TEST(TcpRecvPipeOverflow, KeptBytesThatFillTheBufferAreDropped) {
  int fds[2];
  ASSERT_TRUE(TcpPair(fds));
  PipeSink sink;
  sink.fd = fds[0];
  const DWORD size = 16000;
  auto way = std::make_unique<HostileWay>(fds[1], Bytes(5 * size, 0xD3), Hostility{1, 4000});
  const TcpRawPipe pipe{&ReadFd, &KeepAll, nullptr, &CountDiscard, &sink};
  int lastRead = 99;
  auto run = std::async(std::launch::async, [&] { return QtlTcpPipedReceive(pipe, size, nullptr, 0, &lastRead); });
  const bool ended = run.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  if (!ended) ::shutdown(fds[0], SHUT_RDWR);
  ASSERT_TRUE(ended) << "the receive hung";
  EXPECT_EQ(run.get(), TcpPipeEnd::kReadEnded);
  EXPECT_EQ(lastRead, 0);
  EXPECT_GE(sink.wakes.load(), 4);  // about once per buffer's worth
  way.reset();
  ::close(fds[0]);
}

TEST(TcpRecvPipeArgs, WhatCannotRunStartsNothing) {
  PipeSink sink;
  const TcpRawPipe pipe{&ReadFd, &FeedPackets, &WakeFd, nullptr, &sink};
  const TcpRawPipe noFeed{&ReadFd, nullptr, &WakeFd, nullptr, &sink};
  const Bytes held(15000, 0xD3);
  int lastRead = 7;
  EXPECT_EQ(QtlTcpPipedReceive(noFeed, 16000, nullptr, 0, &lastRead), TcpPipeEnd::kNotStarted);
  EXPECT_EQ(QtlTcpPipedReceive(pipe, 16000, nullptr, 10, &lastRead), TcpPipeEnd::kNotStarted);
  // Held bytes that leave no room to read into.
  EXPECT_EQ(QtlTcpPipedReceive(pipe, 16000, held.data(), 15000, &lastRead), TcpPipeEnd::kNotStarted);
  EXPECT_EQ(QtlTcpPipedReceive(pipe, 4, nullptr, 0, &lastRead), TcpPipeEnd::kNotStarted);
  EXPECT_EQ(lastRead, 0);
  EXPECT_GE(QtlTcpPipeBufferSize(65280), 4u * 65280);
  EXPECT_GE(QtlTcpPipeBufferSize(6000), 4u * 6000);
}

// ---- the connection's receive loop on a raw connection ----

struct PipeCore {
  std::mutex mutex;
  std::vector<Bytes> delivered;
};
PipeCore* g_pipeCore = nullptr;

BYTE* NoSend(Q0Cb*, BYTE*, BYTE*) { return nullptr; }
bool NoneToSend(Q0Cb*) { return false; }
const BYTE* Deliver(Q0Cb*, const BYTE* begin, const BYTE* end, const BYTE*) {
  std::lock_guard<std::mutex> lock(g_pipeCore->mutex);
  g_pipeCore->delivered.emplace_back(begin, end);
  return end;
}
void Posted(TPC* line, const SockAddrRec*, SOCKET) { line->sessionPosted.store(1); }
void Ended(TPC*, bool, DWORD) {}
const HttpClnCoreOps kPipeOps = {&NoSend, &NoneToSend, &Deliver, &Posted, &Ended};

struct LoopCase {
  const char* what;
  std::vector<Bytes> sent;
  Hostility way;
  bool stopping;
  DWORD result;
  std::vector<Bytes> delivered;
  DWORD maxPacket = 6000;
};

class TcpRawReceiveLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    Q3HlpGlobalsOpen();
    g_pipeCore = &core_;
    HttpClnSetCoreOps(&kPipeOps);
  }
  void TearDown() override {
    HttpClnSetCoreOps(nullptr);
    g_pipeCore = nullptr;
  }

  void Play(const LoopCase& k) {
    SCOPED_TRACE(k.what);
    const DWORD maxPacket = k.maxPacket;
    core_.delivered.clear();
    Q0Cb cb;
    cb.protocol = kQtlProtocolTcp;
    cb.maxPacketLen = static_cast<WORD>(maxPacket);
    cb.readMaxPacketLen = static_cast<WORD>(maxPacket);
    cb.state = kQ0CbStatSession;
    TPC line;
    line.q0cb = &cb;
    line.maxPacket = maxPacket;
    line.requestBufSize = maxPacket * 4 + 5120;
    line.connectDepth = 1;
    line.lineLock = SemAlloc();
    line.stopping.store(k.stopping ? 1 : 0);
    TPC_EACH c;
    c.line = &line;
    ASSERT_TRUE(QtlTcpConnAllocate(&c));
    c.mode = kClnModeRawSettled;
    int fds[2];
    ASSERT_TRUE(TcpPair(fds));
    c.socket.store(static_cast<SOCKET>(fds[0]));
    auto way = std::make_unique<HostileWay>(fds[1], Join(k.sent), k.way);
    auto run = std::async(std::launch::async, [&] { return HttpClnRecvLoop(&line, &c); });
    const bool ended = run.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    if (!ended) ::shutdown(fds[0], SHUT_RDWR);
    EXPECT_TRUE(ended) << "the receive loop hung";
    EXPECT_EQ(run.get(), k.result);
    way.reset();
    ::close(fds[0]);
    QtlTcpConnRelease(&c);
    SemFree(line.lineLock);
    EXPECT_EQ(core_.delivered.size(), k.delivered.size());
    EXPECT_TRUE(core_.delivered == k.delivered) << "packets changed, lost or out of order";
  }

  PipeCore core_;
};

TEST_F(TcpRawReceiveLoop, WholePacketsOrAClearEnd) {
  const DWORD closed = QtlLineResult(kClnErrRecv, 0);
  const std::vector<Bytes> small = Packets(30, 0, 900, 5);
  const std::vector<Bytes> large = Packets(150, 0, 65280 - kQtlShortHeaderSize, 6);
  std::size_t tenth = 0;
  for (int i = 0; i < 10; ++i) tenth += small[i].size();
  QtlLineParams params;
  Bytes hangUp(kQtlShortHeaderSize);
  hangUp.resize(TunnelBuildMessage(&params, hangUp.data(), hangUp.size(), kTunnelMsgHangUp, nullptr, 0));
  std::vector<Bytes> withHangUp(small.begin(), small.begin() + 5);
  withHangUp.push_back(hangUp);
  withHangUp.insert(withHangUp.end(), small.begin() + 5, small.end());
  Hostility open{1, 200};
  open.keepOpen = true;
  const LoopCase cases[] = {
      {"pieces of one byte with pauses", small, {1, 1, 211, 1}, false, closed, small},
      {"largest packets in random pieces", large, {1, 200000, 7, 1}, false, closed, large, 65280},
      {"a damaged packet", small, {1, 400, 0, 0, static_cast<long>(tenth + 40)}, false, closed, Without(small, 10)},
      {"a close in the middle of a packet", small, {1, 64, 0, 0, -1, static_cast<long>(tenth + 7)}, false, closed,
       std::vector<Bytes>(small.begin(), small.begin() + 10)},
      // A stopping line hands nothing on and ends at the hang-up, the way still open.
      {"the hang-up on a stopping line", withHangUp, open, true, 0, {}},
  };
  for (const LoopCase& k : cases) Play(k);
}

}  // namespace
