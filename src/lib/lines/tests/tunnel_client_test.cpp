#include "lib/lines/tunnel_client.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/q3hlp_globals.h"
#include "lib/base/q3hlp_sem.h"
#include "lib/lines/tunnel_exchange.h"
#include "lib/lines/tunnel_proto.h"
#include "lib/qtl/qtl_packet.h"
#include "support/test_wait.h"

namespace {

using pgr::test::WaitUntil;

// ---- the send decision on one record ----

// A ring with `unanswered` single requests outstanding, oldest in slot 0.
void FillRing(TPC_EACH& c, int unanswered) {
  c.respIndex = HttpClnIndex(0, 0);
  c.sendIndex = HttpClnIndex(unanswered, 0);
  for (int i = 0; i < unanswered; ++i) {
    c.slots[i].bodyLength = 10;
    c.slots[i].kind = kClnKindData;
  }
}

TEST(TunnelClientDecide, KindAndActionByModeAndLine) {
  struct Case {
    const char* what;
    BYTE index;
    signed char mode;
    SHORT depth;
    int unanswered;
    bool hasSocket, stopping, pathReady, conn0RawSettled;
    BYTE kind, action;
    signed char modeAfter;
  } cases[] = {
      {"first request is urgent", 0, 1, 0, 0, true, false, false, false, kClnKindData, kClnActNow, 1},
      {"depth 3 lets a third request out", 0, 9, 3, 2, true, false, true, false, kClnKindData, kClnActNow, 9},
      {"a full ring waits for its permit", 0, 9, 3, 3, true, false, true, false, kClnKindData, kClnActWaitPermit, 9},
      {"no pipelining before the way is settled", 0, 2, 0, 1, true, false, false, false, kClnKindData, kClnActWaitPermit, 2},
      {"upgrade request needs an empty ring", 0, 11, 0, 0, true, false, true, false, kClnKindUpgrade, kClnActEmpty, 11},
      {"upgrade request waits behind answers", 0, 11, 0, 1, true, false, true, false, kClnKindUpgrade, kClnActWaitPermit, 11},
      {"CONNECT probe", 0, 7, 0, 0, true, false, false, false, kClnKindConnect, kClnActEmpty, 7},
      {"beside raw connection 0 with a socket: one last request", 1, 2, 0, 0, true, false, true, true, kClnKindLast, kClnActEmpty, 14},
      {"beside raw connection 0 without a socket: unneeded", 1, 0, 0, 0, false, false, true, true, kClnKindNone, kClnActUnneeded, 0},
      {"stopping raw line sends the raw hang-up", 0, 12, 0, 0, true, true, true, false, kClnKindRawHangUp, kClnActEmpty, 13},
      {"stopping HTTP line sends the hang-up request", 0, 9, 1, 0, true, true, true, false, kClnKindHttpHangUp, kClnActEmpty, 14},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    TPC_EACH c;
    c.index = k.index;
    c.mode = k.mode;
    c.depth = k.depth;
    c.requestSeq = 5;
    FillRing(c, k.unanswered);
    HttpClnView view;
    view.index = k.index;
    view.hasSocket = k.hasSocket;
    view.lineStopping = k.stopping;
    view.sessionPosted = true;
    view.pathReady = k.pathReady;
    view.conn0RawSettled = k.conn0RawSettled;
    view.otherInRawSettled = k.conn0RawSettled;
    view.probeOwner = 0;
    const HttpClnDecision d = HttpClnDecideOn(c, view);
    EXPECT_EQ(d.kind, k.kind);
    EXPECT_EQ(d.action, k.action);
    EXPECT_EQ(c.mode, k.modeAfter);
    const bool closes = k.kind == kClnKindLast || k.kind == kClnKindNone || k.kind == kClnKindRawHangUp ||
                        k.kind == kClnKindHttpHangUp;
    EXPECT_EQ(c.closeAfter.load() != 0, closes);
    EXPECT_EQ(c.waitingForSend.load() != 0, k.action == kClnActWaitPermit);
  }
}

TEST(TunnelClientDecide, WayMovesOfTheProbeOwner) {
  struct Case {
    const char* what;
    signed char mode;
    BYTE backoff, esetCount, tcpRefused, connectDepth;
    SHORT depth;
    signed char modeAfter;
  } cases[] = {
      {"no backoff probes with CONNECT", 5, 0, 0, 0, 0, 0, 7},
      {"an odd backoff chooses the way again", 5, 1, 0, 0, 0, 0, 9},
      {"an even backoff waits first", 5, 2, 0, 0, 0, 0, 6},
      {"waiting ends at depth 5", 6, 2, 0, 0, 5, 0, 7},
      {"settled with a quiet path asks for raw", 9, 0, 0, 0, 4, 1, 11},
      {"after refused switches it waits", 9, 0, 0, 3, 4, 1, 10},
      {"seven refusals give plain HTTP", 9, 0, 0, 7, 4, 1, 14},
      {"a negative depth gives plain HTTP", 9, 0, 0, 0, 0, -1, 14},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    TPC_EACH c;
    c.mode = k.mode;
    c.backoff = k.backoff;
    c.esetCount = k.esetCount;
    c.tcpRefused = k.tcpRefused;
    c.depth = k.depth;
    HttpClnView view;
    view.hasSocket = true;
    view.pathReady = true;
    view.probeOwner = 0;
    view.connectDepth = k.connectDepth;
    HttpClnDecideOn(c, view);
    EXPECT_EQ(c.mode, k.modeAfter);
  }
}

TEST(TunnelClientRing, ResendTakesTheUnansweredBodiesAndSkipsTheirLateAnswers) {
  TPC_EACH c;
  // Slot 0 answered, slots 1 and 2 sent and unanswered; slot 2 was an empty GET.
  c.slots[0].bodyLength = 5;
  c.slots[1].bodyLength = 7;
  c.slots[1].extraCount = 1;
  c.slots[2].bodyLength = 0;
  c.respIndex = HttpClnIndex(1, 0);
  c.sendIndex = HttpClnIndex(3, 0);
  EXPECT_EQ(HttpClnUnanswered(c), 3);
  HttpClnMarkForResend(c, 1);
  EXPECT_EQ(c.skipCount, 3);
  EXPECT_EQ(c.retryIndex, HttpClnIndex(1, 0));
  EXPECT_TRUE(c.closingAfterSkip);
  for (const auto& slot : c.slots) EXPECT_EQ(slot.extraCount, 0);

  // A slot that was partly answered is not sent again; the next one with a body is.
  TPC_EACH d;
  d.slots[1].bodyLength = 7;
  d.slots[1].extraCount = 1;
  d.slots[2].bodyLength = 9;
  d.respIndex = HttpClnIndex(1, 1);
  d.sendIndex = HttpClnIndex(3, 0);
  HttpClnMarkForResend(d, 1);
  EXPECT_EQ(d.skipCount, 2);
  EXPECT_EQ(d.retryIndex, HttpClnIndex(2, 0));
}

TEST(TunnelClientRing, FullAfterThreeSlots) {
  TPC_EACH c;
  FillRing(c, 3);
  EXPECT_TRUE(HttpClnRingFull(c));
  FillRing(c, 2);
  EXPECT_FALSE(HttpClnRingFull(c));
  FillRing(c, 0);
  EXPECT_TRUE(HttpClnRingEmpty(c));
}

// ---- one connection against a scripted peer on loopback ----

struct FakeCore {
  std::mutex mutex;
  std::deque<std::vector<BYTE>> queue;
  std::vector<WORD> received;  // class-0xF9 sub-types seen, 0xFFFF for others
  std::atomic<int> listenPosts{0};
  std::vector<DWORD> ends;
  TPC* line = nullptr;
};
FakeCore* g_clientCore = nullptr;

BYTE* FakeGet(Q0Cb*, BYTE* begin, BYTE* end) {
  std::lock_guard<std::mutex> lock(g_clientCore->mutex);
  if (g_clientCore->queue.empty()) return nullptr;
  auto& p = g_clientCore->queue.front();
  if (p.size() > static_cast<std::size_t>(end - begin)) return begin;
  std::memcpy(begin, p.data(), p.size());
  BYTE* r = begin + p.size();
  g_clientCore->queue.pop_front();
  return r;
}
bool FakeAny(Q0Cb*) {
  std::lock_guard<std::mutex> lock(g_clientCore->mutex);
  return !g_clientCore->queue.empty();
}
const BYTE* FakeRecv(Q0Cb*, const BYTE* begin, const BYTE* end, const BYTE* lineAddress) {
  const DWORD header = QtlHeaderSize(begin[1]);
  const bool message = begin[7] == 0xF9;
  const WORD type = static_cast<WORD>(begin[5] | (begin[6] << 8));
  {
    std::lock_guard<std::mutex> lock(g_clientCore->mutex);
    g_clientCore->received.push_back(message ? type : 0xFFFF);
  }
  // As the transport does: protocol messages go back to the driver with the line address.
  if (message) {
    HttpClnProtocolMessage(g_clientCore->line, type, begin + header,
                           static_cast<DWORD>(end - begin) - header, lineAddress);
  }
  return end;
}
void FakeClientListenPost(TPC* line, const SockAddrRec*, SOCKET) {
  ++g_clientCore->listenPosts;
  line->sessionPosted.store(1);
  line->q0cb->state = kQ0CbStatSession;
}
// The driver's end of a session stops the line and wakes its send threads; the wake is
// what matters here.
void FakeEnd(TPC* line, bool, DWORD result) {
  {
    std::lock_guard<std::mutex> lock(g_clientCore->mutex);
    g_clientCore->ends.push_back(result);
  }
  Q3HlpSemUnlock(line->sendWakeSem);
}
const HttpClnCoreOps kFakeOps = {&FakeGet, &FakeAny, &FakeRecv, &FakeClientListenPost, &FakeEnd};

// How the scripted peer answers.
struct Script {
  std::vector<std::string> connect;  // per CONNECT: "self", "200", "403"; the last repeats
  std::string upgrade;               // "101" or "200"
  // After a 101 the peer stays on the raw connection: it sends one filler, so the client
  // sees its first raw packet, and then only reads.
  bool stayRaw = false;
};

std::string MessageText(const QtlLineParams& params, WORD type) {
  BYTE buffer[64];
  const DWORD n = TunnelBuildMessage(&params, buffer, sizeof(buffer), type, nullptr, 0);
  return std::string(reinterpret_cast<char*>(buffer), n);
}

// Plays the incoming server (and the proxies in front of it) for one connection.
class ScriptedPeer {
 public:
  explicit ScriptedPeer(Script script) : script_(std::move(script)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    ::listen(listener_, 4);
    socklen_t len = sizeof(a);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    params_.maxSendSize = 6000;
    params_.maxReceiveSize = 6000;
    thread_ = std::thread([this] { Run(); });
  }
  // Ends the peer's side of the connection (the client sees the peer close).
  void Cut() { ::shutdown(accepted_.load(), SHUT_RDWR); }
  ~ScriptedPeer() {
    Cut();
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  WORD port() const { return port_; }
  std::vector<std::string> heads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return heads_;
  }
  std::string firstBody() {
    std::lock_guard<std::mutex> lock(mutex_);
    return firstBody_;
  }
  std::uint64_t rawBytes() const { return rawBytes_.load(); }

 private:
  void Send(int s, const std::string& text) { ::send(s, text.data(), text.size(), MSG_NOSIGNAL); }
  std::string Data(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/x-qtl\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: keep-alive\r\n\r\n" + body;
  }

  void Run() {
    const int s = ::accept(listener_, nullptr, nullptr);
    if (s < 0) return;
    accepted_.store(s);
    std::string in;
    char chunk[8192];
    int connects = 0;
    int data = 0;
    bool hangUpNext = false;
    for (;;) {
      std::size_t headEnd;
      while ((headEnd = in.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = ::recv(s, chunk, sizeof(chunk), 0);
        if (n <= 0) {
          ::close(s);
          return;
        }
        in.append(chunk, static_cast<std::size_t>(n));
      }
      const std::string head = in.substr(0, headEnd + 4);
      in.erase(0, headEnd + 4);
      std::size_t length = 0;
      const auto cl = head.find("Content-Length: ");
      if (cl != std::string::npos) length = std::stoul(head.substr(cl + 16));
      while (in.size() < length) {
        const ssize_t n = ::recv(s, chunk, sizeof(chunk), 0);
        if (n <= 0) {
          ::close(s);
          return;
        }
        in.append(chunk, static_cast<std::size_t>(n));
      }
      const std::string body = in.substr(0, length);
      in.erase(0, length);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        heads_.push_back(head.substr(0, head.find("\r\n")) +
                         (head.find("Upgrade: ") != std::string::npos ? " +upgrade" : ""));
        if (heads_.size() == 1) firstBody_ = body;
      }
      if (head.rfind("CONNECT ", 0) == 0) {
        const std::string& how = script_.connect[std::min<std::size_t>(connects, script_.connect.size() - 1)];
        ++connects;
        if (how == "self") Send(s, "HTTP/1.1 200 OK Connecting to self\r\nConnection: keep-alive\r\n\r\n");
        else if (how == "200") Send(s, "HTTP/1.1 200 Connection established\r\n\r\n");
        else Send(s, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
      } else if (head.find("Upgrade: ") != std::string::npos) {
        if (script_.upgrade == "101" && script_.stayRaw) {
          Send(s,
               "HTTP/1.1 101 Upgrading to X-QTL\r\nUpgrade: X-PelgarQTL/10.0\r\n"
               "Connection: Upgrade\r\n\r\n" +
                   MessageText(params_, kTunnelMsgFiller));
          rawBytes_ += in.size();
          for (;;) {
            const ssize_t n = ::recv(s, chunk, sizeof(chunk), 0);
            if (n <= 0) break;
            rawBytes_ += static_cast<std::uint64_t>(n);
          }
          ::close(s);
          return;
        } else if (script_.upgrade == "101") {
          // Raw from the next byte on: the hang-up ends the line at once.
          Send(s,
               "HTTP/1.1 101 Upgrading to X-QTL\r\nUpgrade: X-PelgarQTL/10.0\r\n"
               "Connection: Upgrade\r\n\r\n" +
                   MessageText(params_, kTunnelMsgHangUp));
        } else {
          Send(s, Data(""));
          hangUpNext = true;
        }
      } else if (data++ == 0) {
        Send(s, Data(MessageText(params_, kTunnelMsgFiller)));
      } else {
        Send(s, Data(hangUpNext ? MessageText(params_, kTunnelMsgHangUp) : std::string()));
        hangUpNext = false;
      }
    }
  }

  Script script_;
  int listener_ = -1;
  std::atomic<int> accepted_{-1};
  WORD port_ = 0;
  QtlLineParams params_;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> heads_;
  std::string firstBody_;
  std::atomic<std::uint64_t> rawBytes_{0};
};

class TunnelClientLoopback : public ::testing::Test {
 protected:
  void SetUp() override {
    Q3HlpGlobalsOpen();
    ASSERT_EQ(SocketLoadWinsock(kQtlProtocolTcp), 0);
    g_clientCore = &core_;
    HttpClnSetCoreOps(&kFakeOps);
    cb_.protocol = kQtlProtocolTcp;
    cb_.maxPacketLen = 6000;
    cb_.readMaxPacketLen = 6000;
    cb_.state = kQ0CbStatCalling;
    line_.q0cb = &cb_;
    line_.maxPacket = 6000;
    line_.requestBufSize = 6000 * 4 + 5120;
    line_.lineLock = SemAlloc();
    line_.sendWakeSem = SemAlloc();
    SemInit(line_.sendWakeSem);
    line_.bindRecvPortMode = kTcpBindNever;
    line_.probeOwner = 0;
    line_.callMode = 1;
    SockAddrInit(&line_.bindAddr, AF_INET, 0);
    conns_ = new TPC_EACH[kTcpMaxConnections];
    for (int i = 0; i < kTcpMaxConnections; ++i) {
      conns_[i].line = &line_;
      conns_[i].index = static_cast<BYTE>(i);
    }
    line_.conns = conns_;
    core_.line = &line_;
  }
  void TearDown() override {
    for (int i = 0; i < kTcpMaxConnections; ++i) QtlTcpConnRelease(&conns_[i]);
    delete[] conns_;
    SemFree(line_.lineLock);
    SemFree(line_.sendWakeSem);
    HttpClnSetCoreOps(nullptr);
    g_clientCore = nullptr;
    SocketUnload(kQtlProtocolTcp);
  }
  void Call(WORD port) {
    SockAddrInit(&line_.addrList[0], AF_INET, port);
    line_.addrList[0].addr.in4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    SockAddrFromText(&line_.addrList[0], "127.0.0.1", port);
    line_.addrCount = 1;
    ASSERT_TRUE(HttpClnStartConnection(&conns_[0]));
  }
  // The connection thread ends by itself once the peer's hang-up has arrived.
  bool WaitEnded() { return Q3HlpSemLockTimeout(conns_[0].threadSem, 8000) == 1; }

  FakeCore core_;
  Q0Cb cb_;
  TPC line_;
  TPC_EACH* conns_ = nullptr;
};

int Count(const std::vector<std::string>& heads, const char* prefix) {
  int n = 0;
  for (const auto& h : heads) n += h.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

TEST_F(TunnelClientLoopback, CourseOfConnectionZeroByPeerBehaviour) {
  struct Case {
    const char* what;
    Script script;
    int connects;
    bool upgradeSent;
    signed char finalMode;  // 12: raw (the hang-up then forces nothing); 14: plain HTTP
    BYTE backoff, tcpRefused;
  } cases[] = {
      {"the server answers CONNECT itself and accepts raw packets", {{"self"}, "101"}, 1, true, 12, 0, 0},
      {"a proxy refuses CONNECT", {{"403"}, "101"}, 1, true, 12, 11, 0},
      {"a chain of proxies that never ends", {{"200"}, "101"}, 6, true, 12, 1, 0},
      {"the server refuses the switch with 200", {{"self"}, "200"}, 1, true, 14, 0, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    TearDown();
    core_.~FakeCore();
    new (&core_) FakeCore();
    line_.~TPC();
    new (&line_) TPC();
    cb_ = Q0Cb{};
    SetUp();
    ScriptedPeer peer(k.script);
    Call(peer.port());
    const bool ended = WaitEnded();
    const auto heads = peer.heads();
    if (!ended) {
      for (const auto& h : heads) ADD_FAILURE() << h;
      ADD_FAILURE() << "mode " << int(conns_[0].mode) << " hangup " << int(line_.hangupReceived.load());
      peer.Cut();
      ASSERT_TRUE(WaitEnded());
    }
    ASSERT_FALSE(heads.empty());
    // The first request of a call is a POST whose body starts with the connection-start
    // message, so the server resets its counters for this connection.
    EXPECT_EQ(heads[0].rfind("POST /qtw/", 0), 0u) << heads[0];
    const std::string first = peer.firstBody();
    ASSERT_GE(first.size(), 12u);
    EXPECT_EQ(static_cast<BYTE>(first[0]), 0xD3);
    EXPECT_EQ(static_cast<BYTE>(first[7]), 0xF9);
    EXPECT_EQ(first[5], kTunnelMsgConnStart);
    EXPECT_EQ(Count(heads, "CONNECT "), k.connects);
    int upgrades = 0;
    for (const auto& h : heads) upgrades += h.find("+upgrade") != std::string::npos ? 1 : 0;
    EXPECT_EQ(upgrades, k.upgradeSent ? 1 : 0);
    EXPECT_EQ(conns_[0].mode, k.finalMode);
    EXPECT_EQ(conns_[0].backoff, k.backoff);
    EXPECT_EQ(conns_[0].tcpRefused, k.tcpRefused);
    // The first packet made the session post; the hang-up came back as a message.
    EXPECT_EQ(core_.listenPosts.load(), 1);
    EXPECT_TRUE(line_.hangupReceived.load());
    ASSERT_FALSE(core_.ends.empty());
    EXPECT_EQ(QtlLineResultCode(core_.ends.front()), kTcpErrHangupReceived);
  }
}

TEST_F(TunnelClientLoopback, ConnectionInfoUpdatesDepthAndAddressOnlyForItsOwnId) {
  conns_[0].mode = kClnModeSettled;
  const BYTE ownId[17] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0};
  std::memcpy(conns_[0].lineAddress + kQtlSockAddrSize, ownId, sizeof(ownId));
  conns_[0].lock = SemAlloc();
  conns_[0].sendPermitSem = SemAlloc();
  SemInit(conns_[0].sendPermitSem);
  struct Case {
    const char* what;
    bool sameId;
    SHORT depth;
    bool addressTaken;
  } cases[] = {
      {"own id", true, 3, true},
      {"another tunnel's id", false, 4, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    conns_[0].ourAddrAsSeen = sockaddr_storage{};
    TunnelConnInfo info;
    info.depth = k.depth;
    auto* in = reinterpret_cast<sockaddr_in*>(&info.peer);
    in->sin_family = AF_INET;
    in->sin_port = htons(4711);
    in->sin_addr.s_addr = htonl(0x0A000001);
    std::memcpy(info.random, ownId, 16);
    if (!k.sameId) info.random[0] ^= 0xFF;
    BYTE payload[kTunnelConnInfoSize];
    TunnelConnInfoWrite(payload, info);
    HttpClnProtocolMessage(&line_, kTunnelMsgConnInfo, payload, sizeof(payload), conns_[0].lineAddress);
    EXPECT_EQ(conns_[0].depth, k.depth);
    EXPECT_EQ(conns_[0].ourAddrAsSeen.ss_family == AF_INET, k.addressTaken);
  }
  // A message that names none of the line's connections changes nothing.
  BYTE stray[kQtlLineAddressSize] = {};
  BYTE payload[2] = {9, 0};
  HttpClnProtocolMessage(&line_, kTunnelMsgConnInfo, payload, sizeof(payload), stray);
  EXPECT_EQ(conns_[0].depth, 4);
}

// ---- the line's wake reaches the connection that sends ----

// The conditions below feed the line as they look, so they are asked at a steady pace.
constexpr std::chrono::milliseconds kPoll{2};

// Threads blocked on a slot that is held.
std::int32_t Waiters(DWORD slot) {
  return __atomic_load_n(&Q3HlpGlobalsRaw()->sem.slots[slot].count, __ATOMIC_SEQ_CST);
}

// Connection 0 on a raw connection, the five others idle beside it as the first call thread
// leaves them: all six wait on the line's one wake. Each wake of the transport (one packet
// queued, one wake, as the engine does for a line whose queue was idle) must bring the
// packet out; one that an idle connection swallows stalls the line for good, since the
// engine wakes a line again only after its sender has found the queue empty.
TEST_F(TunnelClientLoopback, EveryWakeOfTheTransportReachesTheRawSender) {
  Script script{{"self"}, "101"};
  script.stayRaw = true;
  ScriptedPeer peer(script);
  Call(peer.port());
  auto queue = [&](BYTE tag) {
    std::lock_guard<std::mutex> lock(core_.mutex);
    core_.queue.push_back(std::vector<BYTE>(200, tag));
  };
  auto drained = [&] {
    std::lock_guard<std::mutex> lock(core_.mutex);
    return core_.queue.empty();
  };
  // Packets settle the raw connection (each raw send after the switch counts). Settled, the
  // sender waits for its wake without a time limit once it no longer looks for a chance to
  // send fillers (after four idle looks, or at once while requests count as unanswered).
  BYTE tag = 1;
  ASSERT_TRUE(WaitUntil(
      [&] {
        if (conns_[0].mode == kClnModeRawSettled) return true;
        if (drained()) {
          queue(tag++);
          HttpClnSendWake(&line_);
        }
        return false;
      },
      std::chrono::seconds(8), kPoll))
      << "mode " << int(conns_[0].mode);
  ASSERT_TRUE(WaitUntil(
      [&] {
        return drained() && Waiters(line_.sendWakeSem) == 1 &&
               (conns_[0].fillerCount >= 4 || !HttpClnRingEmpty(conns_[0]));
      },
      std::chrono::seconds(3), kPoll))
      << "fillers " << int(conns_[0].fillerCount) << " waiters " << Waiters(line_.sendWakeSem);
  for (int i = 1; i < kTcpMaxConnections; ++i) ASSERT_TRUE(HttpClnStartConnection(&conns_[i]));
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(WaitUntil([&] { return Waiters(line_.sendWakeSem) == kTcpMaxConnections; },
                          std::chrono::seconds(5), kPoll))
        << "waiters " << Waiters(line_.sendWakeSem);
    const std::uint64_t before = peer.rawBytes();
    queue(tag++);
    HttpClnSendWake(&line_);
    ASSERT_TRUE(WaitUntil(drained, std::chrono::seconds(3), kPoll))
        << "the packet stayed queued after its wake";
    EXPECT_TRUE(
        WaitUntil([&] { return peer.rawBytes() >= before + 200; }, std::chrono::seconds(3), kPoll));
  }
  QtlTcpAbort(&line_);
  for (int i = 0; i < kTcpMaxConnections; ++i) {
    EXPECT_EQ(Q3HlpSemLockTimeout(conns_[i].threadSem, 8000), 1) << "connection " << i;
  }
}

}  // namespace
