#include "lib/lines/tunnel_exchange.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <future>
#include <set>

#include "lib/base/q3hlp_globals.h"
#include "lib/base/q3hlp_sem.h"
#include "lib/lines/tunnel_client.h"
#include "lib/lines/tunnel_proto.h"
#include "tunnel_test_peer.h"

namespace {

using namespace tunnel_test;

// ---- the transport core in miniature ----

struct ExchangeCore {
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::string> queue;
  bool onePerCall = true;  // one packet per fetch: each fetch shows up as its own send
  std::vector<DWORD> delivered;
  std::vector<WORD> messages;
  std::vector<DWORD> ends;
  int listenPosts = 0;
  TPC* line = nullptr;
};
ExchangeCore* g_exchangeCore = nullptr;

BYTE* CoreGet(Q0Cb*, BYTE* begin, BYTE* end) {
  std::lock_guard<std::mutex> lock(g_exchangeCore->m);
  if (g_exchangeCore->queue.empty()) return nullptr;
  BYTE* pos = begin;
  while (!g_exchangeCore->queue.empty()) {
    const std::string& p = g_exchangeCore->queue.front();
    if (p.size() > static_cast<std::size_t>(end - pos)) break;
    std::memcpy(pos, p.data(), p.size());
    pos += p.size();
    g_exchangeCore->queue.pop_front();
    if (g_exchangeCore->onePerCall) break;
  }
  return pos;
}
bool CoreAny(Q0Cb*) {
  std::lock_guard<std::mutex> lock(g_exchangeCore->m);
  return !g_exchangeCore->queue.empty();
}
// The exchange hands up one whole packet at a time; protocol messages go back to the
// driver with the line address, as the transport does.
const BYTE* CoreRecv(Q0Cb*, const BYTE* begin, const BYTE* end, const BYTE* lineAddress) {
  const std::string bytes(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin));
  const auto packets = ReadPackets(bytes);
  EXPECT_EQ(packets.size(), 1u);
  if (packets.empty()) return end;
  const Packet& p = packets[0];
  {
    std::lock_guard<std::mutex> lock(g_exchangeCore->m);
    if (p.message) g_exchangeCore->messages.push_back(p.type);
    else g_exchangeCore->delivered.push_back(p.id);
  }
  g_exchangeCore->cv.notify_all();
  if (p.message) {
    const DWORD header = QtlHeaderSize(begin[1]);
    HttpClnProtocolMessage(g_exchangeCore->line, p.type, begin + header, p.length - header,
                           lineAddress);
  }
  return begin + p.length;
}
void CoreListenPost(TPC* line, const SockAddrRec*, SOCKET) {
  {
    std::lock_guard<std::mutex> lock(g_exchangeCore->m);
    ++g_exchangeCore->listenPosts;
  }
  line->sessionPosted.store(1);
}
// As the driver's own: a hang-up stops the line gracefully, anything else aborts it.
void CoreEnd(TPC* line, bool, DWORD result) {
  {
    std::lock_guard<std::mutex> lock(g_exchangeCore->m);
    g_exchangeCore->ends.push_back(result);
  }
  g_exchangeCore->cv.notify_all();
  if (QtlLineResultCode(result) == kTcpErrHangupReceived) QtlTcpStopGraceful(line, true);
  else QtlTcpAbort(line);
}
const HttpClnCoreOps kExchangeOps = {&CoreGet, &CoreAny, &CoreRecv, &CoreListenPost, &CoreEnd};

// ---- the peer as the incoming server ----

enum PeerAct { kServe = 0, kCutNow = 1, kAnswered = 2 };

struct Policy {
  // Requests that carry data packets are answered only once the test signals.
  bool holdData = false;
  // >= 0: answers wait until more than this many requests are outstanding (or the signal).
  int keepOutstanding = -1;
  // A say in each request first (its number on this connection): kCutNow, kAnswered
  // (the script answered it), kServe.
  std::function<int(TunnelPeerConn&, const PeerRequest&, int)> script;
  // Requests outstanding when each request arrived, in order.
  std::vector<int>* outstanding = nullptr;
};

// Answers at once, in order, as the incoming server would: CONNECT with the self answer,
// the upgrade request with a refusal (a 200), the hang-up request with 404 and data
// requests with an empty body; the policy holds some of them back.
void Serve(TunnelPeer& peer, TunnelPeerConn& conn, const Policy& policy) {
  struct Answer {
    std::string bytes;
    bool held;
  };
  std::deque<Answer> pending;
  auto flush = [&](bool force) {
    while (!pending.empty()) {
      bool go = force || peer.signal() >= 1;
      if (!go && policy.keepOutstanding >= 0) go = static_cast<int>(pending.size()) > policy.keepOutstanding;
      else if (!go) go = !pending.front().held;
      if (!go) return;
      conn.Send(pending.front().bytes);
      pending.pop_front();
    }
  };
  conn.onIdle = [&] { flush(false); };
  PeerRequest r;
  for (int number = 0; conn.ReadRequest(&r); ++number) {
    // Written by this thread only; the test reads it once the peer has stopped.
    if (policy.outstanding) policy.outstanding->push_back(static_cast<int>(pending.size()));
    if (policy.script) {
      const int act = policy.script(conn, r, number);
      if (act == kCutNow) {
        conn.Cut();
        return;
      }
      if (act == kAnswered) continue;
    }
    const auto packets = ReadPackets(r.body);
    const bool hangUp = !packets.empty() && packets[0].message && packets[0].type == kTunnelMsgHangUp;
    Answer a{DataResponse(""), false};
    if (r.Connect()) {
      a.bytes = "HTTP/1.1 200 OK Connecting to self\r\nConnection: keep-alive\r\n\r\n";
    } else if (hangUp) {
      a.bytes = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    } else if (!r.Upgrade()) {
      a.held = policy.holdData && !DataIds(r.body).empty();
    }
    pending.push_back(a);
    flush(hangUp);
    if (hangUp) return;
  }
}

int CountIf(const std::vector<PeerRequest>& log, const std::function<bool(const PeerRequest&)>& f) {
  return static_cast<int>(std::count_if(log.begin(), log.end(), f));
}
bool CarriesHangUp(const PeerRequest& r) {
  const auto p = ReadPackets(r.body);
  return !p.empty() && p[0].message && p[0].type == kTunnelMsgHangUp;
}
std::vector<DWORD> IdsOf(const std::vector<PeerRequest>& log) {
  std::vector<DWORD> ids;
  for (const auto& r : log)
    for (DWORD id : DataIds(r.body)) ids.push_back(id);
  return ids;
}

class TunnelExchange : public ::testing::Test {
 protected:
  void SetUp() override {
    Q3HlpGlobalsOpen();
    ASSERT_EQ(SocketLoadWinsock(kQtlProtocolTcp), 0);
    g_exchangeCore = &core_;
    core_.line = &line_;
    HttpClnSetCoreOps(&kExchangeOps);
    conns_ = new TPC_EACH[kTcpMaxConnections];
    line_.lineLock = SemAlloc();
    line_.sendWakeSem = SemAlloc();
    SemInit(line_.sendWakeSem);
    Size(6000);
  }
  void TearDown() override {
    for (int i = 0; i < kTcpMaxConnections; ++i) {
      const SOCKET s = conns_[i].socket.load();
      if (s != INVALID_SOCKET && s < kFakeSocket) ::close(static_cast<int>(s));
      QtlTcpConnRelease(&conns_[i]);
    }
    delete[] conns_;
    SemFree(line_.lineLock);
    SemFree(line_.sendWakeSem);
    if (line_.callGateSem.load()) SemFree(line_.callGateSem.load());
    HttpClnSetCoreOps(nullptr);
    g_exchangeCore = nullptr;
    SocketUnload(kQtlProtocolTcp);
  }
  // A fresh line and core for the next case of a table.
  void Renew() {
    TearDown();
    core_.~ExchangeCore();
    new (&core_) ExchangeCore();
    line_.~TPC();
    new (&line_) TPC();
    cb_ = Q0Cb{};
    SetUp();
  }
  // The line's maximum packet (before anything is allocated).
  void Size(DWORD maxPacket) {
    cb_.protocol = kQtlProtocolTcp;
    cb_.maxPacketLen = static_cast<WORD>(maxPacket);
    cb_.readMaxPacketLen = static_cast<WORD>(maxPacket);
    cb_.state = kQ0CbStatCalling;
    line_.q0cb = &cb_;
    line_.maxPacket = maxPacket;
    line_.requestBufSize = maxPacket * 4 + 5120;
    line_.bindRecvPortMode = kTcpBindNever;
    line_.callMode = 1;
    line_.probeOwner = 0;
    SockAddrInit(&line_.bindAddr, AF_INET, 0);
    for (int i = 0; i < kTcpMaxConnections; ++i) {
      conns_[i].line = &line_;
      conns_[i].index = static_cast<BYTE>(i);
    }
    line_.conns = conns_;
  }
  // A connection record on a socket already connected to the peer.
  TPC_EACH& Attach(int index, const TunnelPeer& peer) {
    TPC_EACH& c = conns_[index];
    EXPECT_TRUE(QtlTcpConnAllocate(&c));
    c.socket.store(static_cast<SOCKET>(peer.ConnectClient()));
    std::snprintf(c.hostText, sizeof(c.hostText), "127.0.0.1:%u", peer.port());
    for (std::size_t k = 0; k < kTunnelRandomSize; ++k) c.lineAddress[kQtlSockAddrSize + k] = static_cast<BYTE>(k + 1);
    return c;
  }
  // The line's one address: the peer.
  void CallTo(const TunnelPeer& peer) {
    SockAddrInit(&line_.addrList[0], AF_INET, peer.port());
    SockAddrFromText(&line_.addrList[0], "127.0.0.1", peer.port());
    line_.addrCount = 1;
  }
  // `flags`: the packets' header flags (a session's records carry kQtlFlagSession).
  void Queue(std::initializer_list<DWORD> ids, bool wake = true, BYTE flags = 0) {
    {
      std::lock_guard<std::mutex> lock(core_.m);
      for (DWORD id : ids) {
        std::string p = DataPacket(id);
        p[1] = p[2] = static_cast<char>(flags);  // the flags and their copy
        QtlSetChecksum(reinterpret_cast<BYTE*>(p.data()), static_cast<DWORD>(p.size()));
        core_.queue.push_back(p);
      }
    }
    if (wake) HttpClnSendWake(&line_);
  }
  bool WaitCore(const std::function<bool(const ExchangeCore&)>& pred, int ms = 8000) {
    std::unique_lock<std::mutex> lock(core_.m);
    return core_.cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return pred(core_); });
  }
  std::vector<DWORD> Delivered() {
    std::lock_guard<std::mutex> lock(core_.m);
    return core_.delivered;
  }
  std::vector<WORD> Messages() {
    std::lock_guard<std::mutex> lock(core_.m);
    return core_.messages;
  }

  // The two loops of one connection, each followed by its end, as the connection's threads
  // run them.
  void StartLoops(TPC_EACH* c) {
    recv_ = std::async(std::launch::async, [this, c] {
      const DWORD r = HttpClnRecvLoop(&line_, c);
      HttpClnRecvLoopEnd(&line_, c, r);
      return r;
    });
    send_ = std::async(std::launch::async, [this, c] {
      const DWORD r = HttpClnSendLoop(&line_, c);
      HttpClnSendLoopEnd(&line_, c, r);
      return r;
    });
  }
  // Both loops end within the time; otherwise the line is aborted so the test can fail.
  bool JoinLoops() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    const bool ended = send_.wait_until(deadline) == std::future_status::ready &&
                       recv_.wait_until(deadline) == std::future_status::ready;
    if (!ended) QtlTcpAbort(&line_);
    sendResult_ = send_.get();
    recvResult_ = recv_.get();
    return ended;
  }
  // Every started connection thread ends within the time.
  bool ThreadsEnded(int count) {
    bool all = true;
    for (int i = 0; i < count; ++i) all = Q3HlpSemLockTimeout(conns_[i].threadSem, 8000) == 1 && all;
    if (!all) {
      QtlTcpAbort(&line_);
      for (int i = 0; i < count; ++i) Q3HlpSemLockTimeout(conns_[i].threadSem, 8000);
    }
    return all;
  }

  static constexpr SOCKET kFakeSocket = 1 << 24;  // never a real descriptor
  ExchangeCore core_;
  Q0Cb cb_;
  TPC line_;
  TPC_EACH* conns_ = nullptr;
  std::future<DWORD> recv_, send_;
  DWORD recvResult_ = 0, sendResult_ = 0;
};

// A ring with `count` requests sent and unanswered, each a slot of `kind`.
void Unanswered(TPC_EACH& c, int count, BYTE kind = kClnKindData) {
  c.respIndex = HttpClnIndex(0, 0);
  c.sendIndex = HttpClnIndex(count, 0);
  for (int i = 0; i < count; ++i) {
    c.slots[i].bodyLength = 1;
    c.slots[i].kind = kind;
  }
}

const DWORD kPeerClosed = QtlLineResult(kClnErrRecv, 0);

// ---- the receive loop on what the peer sends ----

struct StreamCase {
  const char* what;
  signed char mode;
  BYTE connectDepth;
  int unanswered;
  BYTE kind;  // of the unanswered requests
  std::string stream;
  std::vector<DWORD> delivered;
  std::vector<WORD> messages;
  DWORD result;
  DWORD maxPacket = 6000;
};

class TunnelExchangeStream : public TunnelExchange {
 protected:
  // Runs the receive loop on a connection in `k.mode` while the peer sends the stream and
  // closes.
  void Play(const StreamCase& k) {
    TunnelPeer peer([&](TunnelPeerConn& conn) {
      conn.Send(k.stream);
      conn.Cut();
    });
    TPC_EACH& c = Attach(0, peer);
    c.mode = k.mode;
    line_.connectDepth = k.connectDepth;
    Unanswered(c, k.unanswered, k.kind);
    result_ = HttpClnRecvLoop(&line_, &c);
    EXPECT_EQ(result_, k.result);
    EXPECT_EQ(Delivered(), k.delivered);
    EXPECT_EQ(Messages(), k.messages);
  }
  DWORD result_ = 0;
};

TEST_F(TunnelExchangeStream, WholePacketsAreDeliveredAndWhatIsNoPacketIsDropped) {
  const std::string p1 = DataPacket(1), p2 = DataPacket(2), p3 = DataPacket(3);
  const std::string garbageNoNul = "\x01\x02zz\xD3\xD3junk";
  // A packet whose length field gained 0x100 on the way: it claims bytes that never come.
  std::string raised = DataPacket(4);
  raised[4] = static_cast<char>(raised[4] + 1);
  const StreamCase cases[] = {
      {"garbage before the packets of a body", 2, 0, 1, kClnKindData,
       DataResponse(garbageNoNul + p1 + p2), {1, 2}, {}, kPeerClosed},
      {"a cut packet at the end of a body is dropped, the next response is read", 2, 0, 2, kClnKindData,
       DataResponse(p1 + p2.substr(0, 20)) + DataResponse(p3), {1, 3}, {}, kPeerClosed},
      {"garbage before the first packet of a raw stream", kClnModeRaw, 1, 0, kClnKindData,
       garbageNoNul + p1 + p2, {1, 2}, {}, kPeerClosed},
      {"a cut packet at the end of a raw stream never reaches the transport", kClnModeRawSettled, 1, 0,
       kClnKindData, p1 + p2.substr(0, 30), {1}, {}, kPeerClosed},
      {"packets where a head is expected are taken, the head after them still read", 2, 0, 1, kClnKindData,
       p1 + DataResponse(p2), {1, 2}, {}, kPeerClosed},
      {"a closing response without a length carries packets up to the close", 2, 0, 1, kClnKindData,
       "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + p1 + "zz" + p2, {1, 2}, {}, kPeerClosed},
      {"the server's keep-alive in a body", 14, 0, 1, kClnKindData,
       DataResponse(p1 + Message(kTunnelMsgFiller)), {1}, {kTunnelMsgFiller}, kPeerClosed},
      {"a full-size filler in a body", 14, 0, 1, kClnKindData,
       DataResponse(p1 + Message(kTunnelMsgFiller, kTunnelFillerPayload)) + DataResponse(p2), {1, 2},
       {kTunnelMsgFiller}, kPeerClosed, kTcpMaxPacket},
      {"a full-size filler in a raw stream", kClnModeRawSettled, 1, 0, kClnKindData,
       p1 + Message(kTunnelMsgFiller, kTunnelFillerPayload) + p2, {1, 2}, {kTunnelMsgFiller}, kPeerClosed,
       kTcpMaxPacket},
      {"a length raised on the way does not hold back the packets behind it", kClnModeRawSettled, 1, 0,
       kClnKindData, raised + p1 + p2, {1, 2}, {}, kPeerClosed},
  };
  for (const StreamCase& k : cases) {
    SCOPED_TRACE(k.what);
    Renew();
    Size(k.maxPacket);
    Play(k);
  }
}

TEST_F(TunnelExchangeStream, RawPacketsInPlaceOfAHeadOnASettledWayMeanLostFraming) {
  // A filter on the way that passes the server's bytes but eats its HTTP framing: the
  // packet is still taken, and the connection gives up on pipelined HTTP.
  StreamCase k{"", kClnModeSettled, 2, 2, kClnKindData, DataPacket(7) + DataPacket(8), {7}, {}, kClnLoopOk};
  Play(k);
  EXPECT_EQ(conns_[0].mode, kClnModePlain);
  EXPECT_EQ(conns_[0].esetCount, 1);
  EXPECT_TRUE(conns_[0].errorSeen);
  EXPECT_TRUE(line_.pathReady.load());
}

TEST_F(TunnelExchangeStream, HangUpFromThePeerEndsTheLine) {
  const std::string p1 = DataPacket(1);
  const std::string bye = Message(kTunnelMsgHangUp);
  const StreamCase cases[] = {
      // The first packet of a body: the line ends at once, nothing is handed up.
      {"as the first packet of a body", 2, 0, 1, kClnKindData, DataResponse(bye + p1), {}, {}, 0},
      // Later in a body or in a raw stream it reaches the transport, which hands it back.
      {"later in a body", 2, 0, 2, kClnKindData, DataResponse(p1 + bye) + DataResponse(DataPacket(2)), {1}, {0}, 0},
      {"in a raw stream", kClnModeRawSettled, 1, 0, kClnKindData, p1 + bye + DataPacket(2), {1}, {0}, 0},
      {"404 to the hang-up request", 14, 0, 1, kClnKindHttpHangUp,
       "HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nabc", {}, {}, 0},
      {"200 to the hang-up request", 14, 0, 1, kClnKindHttpHangUp, DataResponse(""), {}, {}, 0},
  };
  for (const StreamCase& k : cases) {
    SCOPED_TRACE(k.what);
    Renew();
    Play(k);
    EXPECT_TRUE(line_.hangupReceived.load());
    EXPECT_TRUE(line_.stopping.load());
  }
}

// ---- the send side ----

TEST_F(TunnelExchange, LineEndSendsTheHangUpInTheConnectionsFraming) {
  struct Case {
    const char* what;
    signed char mode;
  } cases[] = {{"HTTP", 9}, {"raw", kClnModeRaw}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Renew();
    std::promise<PeerRequest> seen;
    TunnelPeer peer([&](TunnelPeerConn& conn) {
      PeerRequest r;
      if (HttpClnRawMode(k.mode)) {
        conn.ReadRaw(&r.body, kQtlShortHeaderSize);
      } else {
        conn.ReadRequest(&r);
      }
      seen.set_value(r);
    });
    TPC_EACH& c = Attach(0, peer);
    c.mode = k.mode;
    c.requestSeq = 3;
    line_.sessionPosted.store(1);
    line_.stopping.store(1);
    EXPECT_EQ(HttpClnSendLoop(&line_, &c), kClnLoopOk);
    auto f = seen.get_future();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(8)), std::future_status::ready);
    const PeerRequest r = f.get();
    const auto packets = ReadPackets(r.body);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_TRUE(packets[0].message);
    EXPECT_EQ(packets[0].type, kTunnelMsgHangUp);
    if (HttpClnRawMode(k.mode)) {
      EXPECT_EQ(r.body.size(), packets[0].length);  // nothing but the message
      EXPECT_EQ(c.mode, kClnModeRawSettled);
    } else {
      EXPECT_EQ(r.head.rfind("POST /qtw/", 0), 0u) << r.head;
      EXPECT_TRUE(r.Closes());
      EXPECT_EQ(r.sequence, 3u);
      EXPECT_EQ(c.mode, kClnModePlain);
    }
  }
}

TEST_F(TunnelExchange, PipelinedRequestsStayWithinTheDepthThePathReports) {
  std::vector<int> outstanding;
  Policy policy;
  policy.keepOutstanding = 2;
  policy.outstanding = &outstanding;
  TunnelPeer peer([&](TunnelPeerConn& conn) { Serve(peer, conn, policy); });
  TPC_EACH& c = Attach(0, peer);
  c.mode = kClnModeSettled;
  c.depth = 3;
  c.requestSeq = 5;
  line_.pathReady.store(1);
  line_.sessionPosted.store(1);
  Queue({1, 2, 3, 4, 5, 6}, false);
  StartLoops(&c);
  ASSERT_TRUE(peer.WaitFor([](const std::vector<PeerRequest>& log) { return IdsOf(log).size() >= 6; }));
  // The end of the line: the peer lets everything through, the client hangs up.
  peer.Signal(1);
  QtlTcpStopGraceful(&line_, true);
  ASSERT_TRUE(JoinLoops());
  EXPECT_EQ(recvResult_, 0u);
  EXPECT_EQ(sendResult_, kClnLoopOk);
  peer.Stop();
  const auto log = peer.log();
  ASSERT_GE(log.size(), 6u);
  // The first send on an empty ring packs `depth` extra requests behind its own, each a
  // POST with a one-space body on connection 0, each with its own id.
  EXPECT_EQ(DataIds(log[0].body), (std::vector<DWORD>{1}));
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(log[i].head.rfind("POST /qtw/", 0), 0u);
    EXPECT_EQ(log[i].body, " ");
    EXPECT_EQ(log[i].sequence, 5u + i);
  }
  // After that the client keeps as many requests out as the depth allows, and no more:
  // requests arrive while two are unanswered, never while three are.
  ASSERT_EQ(outstanding.size(), log.size());
  const int most = *std::max_element(outstanding.begin() + 4, outstanding.end());
  EXPECT_EQ(most, 2);
  // Every packet went out once, in order; the hang-up came last.
  EXPECT_EQ(IdsOf(log), (std::vector<DWORD>{1, 2, 3, 4, 5, 6}));
  EXPECT_TRUE(CarriesHangUp(log.back()));
  EXPECT_TRUE(HttpClnRingEmpty(c));
}

TEST_F(TunnelExchange, PacketsAreBatchedIntoOneRequestOnlyWhenTheOtherConnectionsAreBusy) {
  struct Case {
    const char* what;
    int busyOthers;
    BYTE flags;
    std::vector<DWORD> firstBody;
  } cases[] = {
      {"five busy connections beside it: the short waits gather the packets", 5, 0, {1, 2, 3, 4, 5}},
      // A session's record number comes round fast; a late acknowledgement would complete
      // records the far end never had.
      {"a session's numbered packets wait only the first short round", 5, kQtlFlagSession | kQtlFlagLast, {1, 2}},
      {"nothing else going on: the packet goes at once", 0, 0, {1}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Renew();
    TunnelPeer peer([&](TunnelPeerConn& conn) { Serve(peer, conn, Policy{}); });
    TPC_EACH& c = Attach(0, peer);
    c.mode = 3;
    c.requestSeq = 5;
    line_.pathReady.store(1);
    for (int i = 1; i <= k.busyOthers; ++i) {
      conns_[i].socket.store(kFakeSocket + i);
      conns_[i].mode = 2;
      conns_[i].sendIndex = HttpClnIndex(1, 0);
    }
    Queue({1, 2, 3, 4, 5}, false, k.flags);
    StartLoops(&c);
    ASSERT_TRUE(peer.WaitFor([](const std::vector<PeerRequest>& log) { return IdsOf(log).size() >= 5; }));
    EXPECT_EQ(DataIds(peer.log()[0].body), k.firstBody);
    QtlTcpStopGraceful(&line_, true);
    EXPECT_TRUE(JoinLoops());
    for (int i = 1; i <= k.busyOthers; ++i) conns_[i].socket.store(INVALID_SOCKET);
    EXPECT_EQ(IdsOf(peer.log()), (std::vector<DWORD>{1, 2, 3, 4, 5}));
  }
}

TEST_F(TunnelExchange, AnIdleConnectionSendsTwoFullSizeFillers) {
  struct Case {
    const char* what;
    BYTE index;
    signed char mode;
    // Sends before the connection counts as idle again: a raw connection never hears
    // whether its sends arrived, so only once they have gone round the request ring.
    DWORD sendsBetween;
  } cases[] = {
      {"raw connection 0", 0, kClnModeRawSettled, kTcpRingSlots - 1},
      {"plain HTTP beside it", 3, kClnModePlain, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Renew();
    Size(kTcpMaxPacket);
    std::vector<Packet> got;
    std::mutex gotLock;
    auto fillers = [&] {
      std::lock_guard<std::mutex> lock(gotLock);
      return std::count_if(got.begin(), got.end(), [](const Packet& p) {
        return p.message && p.type == kTunnelMsgFiller && p.length == kTcpMaxPacket;
      });
    };
    TunnelPeer peer([&](TunnelPeerConn& conn) {
      if (HttpClnRawMode(k.mode)) {
        std::string stream, chunk;
        while (conn.ReadRaw(&chunk)) {
          stream += chunk;
          std::string rest;
          auto packets = ReadPackets(stream, &rest);
          stream = rest;
          {
            std::lock_guard<std::mutex> lock(gotLock);
            got.insert(got.end(), packets.begin(), packets.end());
          }
          peer.Notify();  // not under gotLock: a waiter holds the peer's lock, then takes it
        }
        return;
      }
      Policy policy;
      policy.script = [&](TunnelPeerConn&, const PeerRequest& r, int) {
        auto packets = ReadPackets(r.body);
        {
          std::lock_guard<std::mutex> lock(gotLock);
          got.insert(got.end(), packets.begin(), packets.end());
        }
        peer.Notify();
        return static_cast<int>(kServe);
      };
      Serve(peer, conn, policy);
    });
    TPC_EACH& c = Attach(k.index, peer);
    c.mode = k.mode;
    c.requestSeq = 5;
    line_.pathReady.store(1);
    line_.sessionPosted.store(1);
    StartLoops(&c);
    auto sent = [&](DWORD id) {
      return peer.WaitFor([&](const std::vector<PeerRequest>&) {
        std::lock_guard<std::mutex> lock(gotLock);
        return std::any_of(got.begin(), got.end(), [&](const Packet& p) { return !p.message && p.id == id; });
      });
    };
    ASSERT_TRUE(peer.WaitFor([&](const std::vector<PeerRequest>&) { return fillers() >= 1; }));
    DWORD id = 1;
    for (; id <= k.sendsBetween; ++id) {
      Queue({id});
      ASSERT_TRUE(sent(id));
    }
    ASSERT_TRUE(peer.WaitFor([&](const std::vector<PeerRequest>&) { return fillers() >= 2; }));
    // Traffic and idle times after that never bring a third.
    for (const DWORD last = id + 2 * kTcpRingSlots; id < last; ++id) {
      Queue({id});
      ASSERT_TRUE(sent(id));
    }
    peer.Signal(1);
    QtlTcpStopGraceful(&line_, true);
    EXPECT_TRUE(JoinLoops());
    peer.Stop();
    EXPECT_EQ(fillers(), 2);
  }
}

TEST_F(TunnelExchange, RawModeSettlesAfterTheSwitchAndCarriesPacketsBothWays) {
  std::string fromClient;
  std::mutex lock;
  TunnelPeer peer([&](TunnelPeerConn& conn) {
    PeerRequest r;
    if (!conn.ReadRequest(&r) || !r.Upgrade()) return;
    conn.Send("HTTP/1.1 101 Upgrading to X-QTL\r\nUpgrade: X-PelgarQTL/10.0\r\nServer: PelgarQtl/10.0\r\n"
              "Connection: Upgrade\r\n\r\n" + DataPacket(101));
    std::string chunk;
    while (conn.ReadRaw(&chunk)) {
      std::lock_guard<std::mutex> hold(lock);
      fromClient += chunk;
      for (const Packet& p : ReadPackets(fromClient)) {
        if (!p.message && p.id == 4) conn.Send(DataPacket(102) + DataPacket(103));
        if (p.message && p.type == kTunnelMsgHangUp) return;
      }
    }
  });
  TPC_EACH& c = Attach(0, peer);
  c.mode = kClnModeUpgrade;
  c.requestSeq = 5;
  c.tcpRefused = 2;
  c.firstPacketSeen.store(1);  // the HTTP answers before the switch carried packets
  line_.pathReady.store(1);
  line_.sessionPosted.store(1);
  StartLoops(&c);
  // The switch counts from the server's first raw packet on.
  ASSERT_TRUE(WaitCore([](const ExchangeCore& k) { return !k.delivered.empty(); }));
  for (DWORD id = 1; id <= 4; ++id) Queue({id});
  ASSERT_TRUE(WaitCore([](const ExchangeCore& k) { return k.delivered.size() >= 3; }));
  QtlTcpStopGraceful(&line_, true);
  ASSERT_TRUE(JoinLoops());
  EXPECT_EQ(Delivered(), (std::vector<DWORD>{101, 102, 103}));
  // Settled: the refusals of earlier attempts are forgotten.
  EXPECT_EQ(c.tcpRefused, 0);
  std::lock_guard<std::mutex> hold(lock);
  std::string rest;
  const auto packets = ReadPackets(fromClient, &rest);
  // No HTTP framing: the stream is the connection-start message, the packets and the
  // hang-up, back to back.
  ASSERT_EQ(packets.size(), 6u);
  std::size_t total = 0;
  for (const auto& p : packets) total += p.length;
  EXPECT_EQ(total, fromClient.size());
  EXPECT_TRUE(packets[0].message);
  EXPECT_EQ(packets[0].type, kTunnelMsgConnStart);
  for (DWORD i = 1; i <= 4; ++i) EXPECT_EQ(packets[i].id, i);
  EXPECT_TRUE(packets[5].message);
  EXPECT_EQ(packets[5].type, kTunnelMsgHangUp);
}

// ---- whole connections: the connection threads ----

TEST_F(TunnelExchange, ABrokenConnectionResendsWhatWasLeftUnanswered) {
  struct Case {
    const char* what;
    std::string answer;  // to the second request: empty means the peer goes away instead
    bool resent;
    std::vector<DWORD> delivered;
  } cases[] = {
      {"the peer goes away", "", true, {100}},
      {"the peer answers with an error", "HTTP/1.1 500 Oops\r\nContent-Length: 40\r\n\r\n" + DataPacket(200), true,
       {100}},
      {"the peer answers and closes", DataResponse(DataPacket(200), true), false, {100, 200}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Renew();
    line_.pathReady.store(1);
    line_.probeOwner = kClnNoProbeOwner;
    Queue({1, 2, 3}, false);
    Policy policy;
    policy.script = [&](TunnelPeerConn& conn, const PeerRequest&, int number) {
      if (conn.number() != 0) return static_cast<int>(kServe);
      if (number == 0) {
        conn.Send(DataResponse(DataPacket(100)));
        return static_cast<int>(kAnswered);
      }
      if (k.answer.empty()) return static_cast<int>(kCutNow);
      conn.Send(k.answer);
      return static_cast<int>(kAnswered);
    };
    TunnelPeer peer([&](TunnelPeerConn& conn) { Serve(peer, conn, policy); });
    CallTo(peer);
    ASSERT_TRUE(HttpClnStartConnection(&conns_[0]));
    ASSERT_TRUE(peer.WaitFor([](const std::vector<PeerRequest>& log) {
      for (const auto& r : log)
        if (r.conn == 1 && !DataIds(r.body).empty() && DataIds(r.body).back() == 3) return true;
      return false;
    }));
    QtlTcpStopGraceful(&line_, true);
    EXPECT_TRUE(ThreadsEnded(1));
    peer.Stop();
    const auto log = peer.log();
    std::vector<PeerRequest> first, second;
    for (const auto& r : log) (r.conn == 0 ? first : second).push_back(r);
    ASSERT_EQ(first.size(), 2u);
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(DataIds(first[1].body), (std::vector<DWORD>{2}));
    if (k.resent) {
      // The same body again, under a new id.
      EXPECT_EQ(second[0].body, first[1].body);
      EXPECT_GT(second[0].sequence, first[1].sequence);
      EXPECT_EQ(IdsOf(log), (std::vector<DWORD>{1, 2, 2, 3}));
    } else {
      EXPECT_EQ(IdsOf(log), (std::vector<DWORD>{1, 2, 3}));
    }
    // What the peer sent reached the transport once; an error answer's body never.
    EXPECT_EQ(Delivered(), k.delivered);
  }
}

TEST_F(TunnelExchange, RemainingConnectionsStartBehindTheGateCarryTrafficAndEndWithTheLine) {
  line_.callGateSem.store(SemAlloc());
  SemInit(line_.callGateSem.load());
  Policy policy;
  policy.holdData = true;
  TunnelPeer peer([&](TunnelPeerConn& conn) { Serve(peer, conn, policy); });
  CallTo(peer);
  ASSERT_TRUE(HttpClnStartConnection(&conns_[0]));
  // Connection 0 opens the gate once it settles the way (its CONNECT probe here).
  ASSERT_EQ(Q3HlpSemLockTimeout(line_.callGateSem.load(), 8000), 1);
  ASSERT_TRUE(peer.WaitFor([](const std::vector<PeerRequest>& log) {
    return CountIf(log, [](const PeerRequest& r) { return r.Connect(); }) > 0;
  }));
  for (int i = 1; i < kTcpMaxConnections; ++i) ASSERT_TRUE(HttpClnStartConnection(&conns_[i]));
  std::initializer_list<DWORD> ids = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  Queue(ids);
  // The peer holds every request that carries packets: each connection can take one.
  const bool spread = peer.WaitFor([](const std::vector<PeerRequest>& log) {
    std::set<int> carried;
    for (const auto& r : log)
      if (!DataIds(r.body).empty()) carried.insert(r.connIndex);
    return carried.size() == kTcpMaxConnections;
  });
  peer.Signal(1);
  QtlTcpStopGraceful(&line_, true);
  EXPECT_TRUE(spread);
  EXPECT_TRUE(ThreadsEnded(kTcpMaxConnections));
  peer.Stop();
  // The line said goodbye with the hang-up request (the first acknowledgement ends the
  // line, so not every connection needs to send one).
  std::set<int> hungUp;
  for (const auto& r : peer.log())
    if (CarriesHangUp(r)) hungUp.insert(r.connIndex);
  EXPECT_FALSE(hungUp.empty());
  // Nothing went out twice.
  auto sent = IdsOf(peer.log());
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(std::adjacent_find(sent.begin(), sent.end()), sent.end());
}

}  // namespace
