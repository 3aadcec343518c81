#include "lib/lines/tcp_line.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/os_ini.h"
#include "lib/base/os_lock.h"
#include "lib/base/q3hlp_globals.h"
#include "lib/base/q3hlp_sem.h"
#include "lib/base/q3hlp_thread.h"
#include "lib/base/qtl_trace.h"
#include "lib/lines/sock_layer.h"
#include "lib/lines/tunnel_proto.h"
#include "lib/qtl/qtl2_engine.h"
#include "lib/qtl/qtl_queue.h"
#include "lib/qtl/qtl_sart.h"
#include "lib/qtl/qtl_testing.h"
#include "platform/net/wsa_errors.h"
#include "platform/sys/error.h"
#include "support/process_record.h"
#include "support/test_env.h"

namespace {

// ---- a small fake of the transport around the driver ----

std::mutex g_mutex;
std::string g_lineTrace;
std::vector<std::vector<BYTE>> g_delivered;  // packets the core was handed, with...
std::vector<std::vector<BYTE>> g_addresses;  // ...the line address each came with
int g_listenPosts = 0;
int g_noMoreSessionPosts = 0;

void CaptureLineTrace(const char* text, std::size_t length) {
  std::lock_guard<std::mutex> guard(g_mutex);
  g_lineTrace.append(text, length);
}
bool TraceHas(const std::string& text) {
  std::lock_guard<std::mutex> guard(g_mutex);
  return g_lineTrace.find(text) != std::string::npos;
}

void Notice(Q0Cb*, BYTE* packet, DWORD length, void* address) {
  std::lock_guard<std::mutex> guard(g_mutex);
  g_delivered.emplace_back(packet, packet + length);
  const BYTE* a = static_cast<const BYTE*>(address);
  g_addresses.emplace_back(a, a + kQtlLineAddressSize);
}
DWORD DropRoute(Q0Cb*, const BYTE*, const QtlAddr*, const QtlAddr&, WORD, DWORD, QtlSartEntry*, DWORD) {
  return 0;
}
bool NoPump(Q0Cb*) { return true; }
void NoWake() {}
const QtlQueueTestHooks kHooks = [] {
  QtlQueueTestHooks h;
  h.routeReceived = DropRoute;
  h.sendPump = NoPump;
  h.serviceWake = NoWake;
  h.canSndMore = NoWake;
  return h;
}();

void OwnerListenPost(Q0Cb*) { ++g_listenPosts; }
void OwnerNoMoreSession(Q0Cb*) { ++g_noMoreSessionPosts; }

std::array<QtlProtocolRecord, kQtlProtocolCount> g_table;

std::vector<BYTE> LinePacket(BYTE id, WORD payload) {
  QtlPacketHeader h;
  h.payloadLength = payload;
  h.word5 = id;
  h.byte7 = 0x01;
  h.destNet = 1;
  h.destPort = 2;
  std::vector<BYTE> p(kQtlShortHeaderSize + payload, static_cast<BYTE>(0x40 + id));
  QtlWritePacketHeader(h, p.data(), p.size());
  QtlSetChecksum(p.data(), static_cast<DWORD>(p.size()));
  return p;
}

std::vector<BYTE> TunnelMessage(WORD type, DWORD payload = 0) {
  QtlLineParams line;
  std::vector<BYTE> p(kQtlShortHeaderSize + payload);
  p.resize(TunnelBuildMessage(&line, p.data(), p.size(), type, nullptr, payload));
  return p;
}

// A connected loopback pair: `client` as the driver would hold it, `server` the far end.
struct LoopbackPair {
  SOCKET client = INVALID_SOCKET;
  SOCKET server = INVALID_SOCKET;
  LoopbackPair() {
    SOCKET listener = ws::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ws::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ws::listen(listener, 1);
    int len = sizeof a;
    ws::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    client = ws::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ws::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a);
    server = ws::accept(listener, nullptr, nullptr);
    closesocket(listener);
  }
  ~LoopbackPair() {
    if (client != INVALID_SOCKET) closesocket(client);
    if (server != INVALID_SOCKET) closesocket(server);
  }
};

// A listening loopback socket and its port; `Refused()` is a port nobody listens on.
struct Listener {
  SOCKET s = INVALID_SOCKET;
  WORD port = 0;
  explicit Listener(int family = AF_INET) {
    s = ws::socket(family, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_storage st{};
    int len;
    if (family == AF_INET) {
      auto* a = reinterpret_cast<sockaddr_in*>(&st);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof(sockaddr_in);
    } else {
      auto* a = reinterpret_cast<sockaddr_in6*>(&st);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_loopback;
      len = sizeof(sockaddr_in6);
    }
    ws::bind(s, reinterpret_cast<sockaddr*>(&st), len);
    ws::listen(s, 8);
    ws::getsockname(s, reinterpret_cast<sockaddr*>(&st), &len);
    port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&st)->sin_port
                                   : reinterpret_cast<sockaddr_in6*>(&st)->sin6_port);
  }
  ~Listener() {
    if (s != INVALID_SOCKET) closesocket(s);
  }
  SOCKET Accept(int ms = 5000) {
    if (ws::WaitSocket(s, false, ms) != 1) return INVALID_SOCKET;
    return ws::accept(s, nullptr, nullptr);
  }
  static WORD Refused() {
    Listener gone;
    const WORD port = gone.port;
    return port;  // closed on return: connects are refused
  }
};

SockAddrRec Loop4(WORD port) {
  SockAddrRec r;
  SockAddrInit(&r, AF_INET, port);
  r.addr.in4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  r.needsText = 1;
  SockAddrToText(&r, false);
  SockAddrSetDisplayPort(&r, port);
  return r;
}

class TcpLineTest : public ::testing::Test {
 protected:
  pgr::test::ScopedProcessRecord processRecord_{kQ3HlpStageQtl2Opening,
                                                 pgr::test::WithEngineLock::kYes};

  void SetUp() override {
    QtlSetProtocolTable(nullptr);
    QtlTcpInstall();
    const QtlProtocolRecord* installed = QtlGetProtocolTable();
    for (int i = 0; i < kQtlProtocolCount; ++i) g_table[i] = installed[i];
    g_table[kQtlProtocolTcp].entries.receiveNotice = Notice;
    g_table[kQtlProtocolTcpV6].entries.receiveNotice = Notice;
    QtlSetProtocolTable(g_table.data());
    QtlSetQueueTestHooks(&kHooks);
    pgr::base::SetTraceSink(CaptureLineTrace);
    QtlCore()->lcg = 0x2468;
    ASSERT_TRUE(QtlReceiveQueuesCreate());
    ASSERT_TRUE(SartInit(4));
    ASSERT_EQ(SocketLoadWinsock(kQtlProtocolTcp), 0);
    ini_ = (pgr::test::TestHome() / "tcp_line.ini").string();
    Ini("");
    ASSERT_TRUE(OsIniSetPathA(ini_.c_str()));
    {
      std::lock_guard<std::mutex> guard(g_mutex);
      g_lineTrace.clear();
      g_delivered.clear();
      g_addresses.clear();
    }
    g_listenPosts = g_noMoreSessionPosts = 0;
    QtlTcpSetNeighbours(nullptr);
  }
  void TearDown() override {
    QtlTcpSetNeighbours(nullptr);
    QtlTcpSetLineSettings(&cb_, nullptr);
    SocketUnload(kQtlProtocolTcp);
    SartTerm();
    QtlReceiveQueuesDestroy();
    QtlCore()->lcg = 0;
    pgr::base::SetTraceSink(nullptr);
    QtlSetQueueTestHooks(nullptr);
    QtlSetProtocolTable(nullptr);
    OsIniSetPathA(nullptr);
  }

  void Ini(const std::string& text) { pgr::test::WriteFile(ini_, text); }

  // An opened block of `protocol` with `settings` (ports host order), as the core leaves
  // it after OpenCb.
  Q0Cb* Block(BYTE protocol, const TcpLineSettings& settings, BYTE state = kQ0CbStatOpen) {
    cb_.protocol = protocol;
    cb_.state = state;
    cb_.net = 1;
    cb_.netAlias = 128;  // a sub-net the routing table takes
    cb_.master = &cb_;
    cb_.listenPost = OwnerListenPost;
    cb_.noMoreSessionPost = OwnerNoMoreSession;
    QtlTcpSetLineSettings(&cb_, &settings);
    QtlLineOpen(&cb_, protocol);
    return &cb_;
  }

  // A calling line record as the call builds it, with `addresses` as its list.
  TPC* CallLine(BYTE protocol, const std::vector<SockAddrRec>& addresses, TcpLineSettings settings = {}) {
    Q0Cb* cb = Block(protocol, settings, kQ0CbStatCalling);
    TPC* line = new TPC{};
    line->conns = new TPC_EACH[kTcpMaxConnections];
    for (int i = 0; i < kTcpMaxConnections; ++i) {
      line->conns[i].line = line;
      line->conns[i].index = static_cast<BYTE>(i);
    }
    EXPECT_EQ(QtlTcpInit(line, cb), 0u);
    line->callMode = 1;
    for (std::size_t i = 0; i < addresses.size(); ++i) line->addrList[i] = addresses[i];
    line->addrCount = static_cast<BYTE>(addresses.size());
    return line;
  }

  Q0Cb cb_;
  std::string ini_;
};

// ---- table, open and the line record ----

TEST_F(TcpLineTest, InstallFillsBothTcpProtocols) {
  for (BYTE n : {kQtlProtocolTcp, kQtlProtocolTcpV6}) {
    const QtlProtocolRecord* r = QtlProtocolRecordFor(n);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->present, 1);
    EXPECT_EQ(r->addrCmpOffset, 32);
    EXPECT_EQ(r->addrCmpLength, 17);
    EXPECT_EQ(r->entries.call, QTLTCPCall);
    EXPECT_EQ(r->entries.listen, QTLTCPListen);
    EXPECT_EQ(r->entries.hangUp, QTLTCPHangUp);
    EXPECT_EQ(r->entries.closeLine, QtlTcpPortsToNet);
    EXPECT_EQ(r->entries.derefSart, QTLTCPDerefSart);
    EXPECT_EQ(r->entries.protMsg, QTLTCPProtMsg);
    EXPECT_TRUE(QtlIsStreamDriver(r->entries));
    EXPECT_EQ(r->entries.sendPacket, nullptr);  // the core never pushes packets to a stream line
  }
  EXPECT_EQ(QtlProtocolRecordFor(11)->entries.loadProtocol, QtlTcpLoadProtocol);
  EXPECT_EQ(QtlProtocolRecordFor(13)->entries.loadProtocol, QtlTcpV6LoadProtocol);
  EXPECT_EQ(QtlProtocolRecordFor(13)->entries.openLine, QtlTcpV6LineOpen);
}

TEST_F(TcpLineTest, OpenTurnsPortsToNetworkOrderAndCloseTurnsThemBack) {
  TcpLineSettings s;
  s.ownPort = 1970;
  s.callPort = 0x1234;
  s.cfgMaxPacket = 7000;
  cb_.protocol = 0;
  cb_.extHeader = 1;
  QtlTcpSetLineSettings(&cb_, &s);
  QtlTcpV6LineOpen(&cb_);
  EXPECT_EQ(cb_.protocol, kQtlProtocolTcpV6);
  EXPECT_EQ(cb_.extHeader, 0);
  EXPECT_EQ(QtlTcpLineSettings(&cb_)->ownPort, htons(1970));
  EXPECT_EQ(QtlTcpLineSettings(&cb_)->callPort, 0x3412);
  // The transport sizes the block's buffers right after the open.
  EXPECT_EQ(cb_.maxPacketLen, 7000);
  EXPECT_EQ(cb_.readMaxPacketLen, 7000);
  QtlTcpPortsToNet(&cb_);
  EXPECT_EQ(QtlTcpLineSettings(&cb_)->ownPort, 1970);
  EXPECT_EQ(QtlTcpLineSettings(&cb_)->callPort, 0x1234);
}

TEST_F(TcpLineTest, MaxPacketOutsideRangeBecomesLargest) {
  const struct {
    DWORD configured, expected;
  } cases[] = {{0, 65280}, {5999, 65280}, {6000, 6000}, {30000, 30000}, {65280, 65280}, {65281, 65280}};
  for (const auto& c : cases) {
    TcpLineSettings s;
    s.cfgMaxPacket = static_cast<WORD>(c.configured);
    Q0Cb* cb = Block(kQtlProtocolTcp, s);
    TPC* line = new TPC{};
    ASSERT_EQ(QtlTcpInit(line, cb), 0u);
    EXPECT_EQ(cb->maxPacketLen, c.expected) << c.configured;
    EXPECT_EQ(cb->readMaxPacketLen, c.expected) << c.configured;
    EXPECT_EQ(line->requestBufSize, c.expected * 4 + 5120) << c.configured;
    EXPECT_EQ(QtlTcpLineSettings(cb)->cfgMaxPacket, c.expected) << c.configured;
    EXPECT_EQ(cb->lineData, line);
    QtlTcpWaitAndFree(line);
    EXPECT_EQ(cb->lineData, nullptr);
  }
}

TEST_F(TcpLineTest, InitTakesFamilyOwnAddressAndBindMode) {
  const struct {
    BYTE protocol;
    bool ownAddress;
    const char* ini;
    int family;
    const char* address;
    BYTE bindMode;
  } cases[] = {
      {kQtlProtocolTcp, false, "", AF_INET, "0.0.0.0", kTcpBindAuto},
      {kQtlProtocolTcpV6, false, "[TCP]\nBindToRecvPort=0\n", AF_INET6, "::", kTcpBindNever},
      {kQtlProtocolTcp, true, "[TCP]\nBindToRecvPort=1\n", AF_INET, "127.0.0.1", kTcpBindAlways},
      {kQtlProtocolTcpV6, true, "[TCP]\nBindToRecvPort=2\n", AF_INET6, "::1", kTcpBindAuto},
  };
  for (const auto& c : cases) {
    Ini(c.ini);
    TcpLineSettings s;
    s.ownPort = 1970;
    s.fastCall = 1;
    if (c.ownAddress) {
      s.ownAddress.b[0] = 2;  // IPv4, least significant byte first
      s.ownAddress.b[1] = 1;
      s.ownAddress.b[4] = 127;
    }
    Q0Cb* cb = Block(c.protocol, s);
    std::memset(cb->ownNode, 0x77, 6);
    TPC* line = new TPC{};
    ASSERT_EQ(QtlTcpInit(line, cb), 0u);
    EXPECT_EQ(line->bindAddr.addr.sa.sa_family, c.family) << c.ini;
    EXPECT_EQ(line->ipv6Line, c.family == AF_INET6 ? 1 : 0);
    EXPECT_EQ(SockAddrPort(&line->bindAddr), 1970) << c.ini;
    char text[64];
    const void* where = c.family == AF_INET ? static_cast<const void*>(&line->bindAddr.addr.in4.sin_addr)
                                            : static_cast<const void*>(&line->bindAddr.addr.in6.sin6_addr);
    inet_ntop(c.family, where, text, sizeof text);
    EXPECT_STREQ(text, c.address) << c.ini;
    EXPECT_EQ(line->bindRecvPortMode, c.bindMode) << c.ini;
    EXPECT_EQ(line->pathReady, 1);
    EXPECT_TRUE(QtlNodeIsZero(cb->ownNode));
    QtlTcpWaitAndFree(line);
  }
}

TEST_F(TcpLineTest, GracefulTimeoutWrapsAtSixteenBits) {
  const struct {
    const char* ini;
    DWORD expected;
  } cases[] = {{"", 4464}, {"[TIMEOUT]\nTcpGracefulHangupTimeout=70000\n", 4464},
               {"[TIMEOUT]\nTcpGracefulHangupTimeout=1500\n", 1500}};
  for (const auto& c : cases) {
    Ini(c.ini);
    EXPECT_EQ(QtlTcpGracefulTimeout(), c.expected) << c.ini;
  }
}

// ---- raw framing on a TCP byte stream ----

// Reads from the socket into the connection's buffer and feeds the raw receiver until
// `until` holds or the peer closes; returns the unconsumed bytes.
std::vector<BYTE> Pump(TPC_EACH* conn, SOCKET s, bool inBody, TcpRawOutcome* outcome,
                       const std::function<bool()>& until) {
  std::vector<BYTE> buffer(70000);
  std::size_t held = 0;
  *outcome = TcpRawOutcome::kMore;
  while (!until()) {
    const int n = SocketRecvTimeout(s, reinterpret_cast<char*>(buffer.data() + held), buffer.size() - held, 5000);
    if (n <= 0) break;
    held += static_cast<std::size_t>(n);
    BYTE* rest = QtlTcpRawReceive(conn, buffer.data(), buffer.data() + held, inBody, outcome);
    held = static_cast<std::size_t>(buffer.data() + held - rest);
    std::memmove(buffer.data(), rest, held);
    if (*outcome != TcpRawOutcome::kMore) break;
  }
  return std::vector<BYTE>(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(held));
}

std::size_t Delivered() {
  std::lock_guard<std::mutex> guard(g_mutex);
  return g_delivered.size();
}

TEST_F(TcpLineTest, RawStreamDropsGarbageDeliversWholePacketsAndKeepsTheSplitOne) {
  LoopbackPair pair;
  TPC* line = CallLine(kQtlProtocolTcp, {Loop4(1970)});
  TPC_EACH* conn = &line->conns[0];
  conn->socket = pair.client;
  std::memset(conn->lineAddress + 32, 0xAB, 17);
  conn->lineAddress[0] = 0x55;

  const auto p1 = LinePacket(1, 40), p2 = LinePacket(2, 0), p3 = LinePacket(3, 300);
  std::vector<BYTE> stream = {0x00, 0x17, 0xD3, 0x99, 0x42};  // garbage, one byte a false start
  stream.insert(stream.end(), p1.begin(), p1.end());
  stream.insert(stream.end(), p2.begin(), p2.end());
  stream.insert(stream.end(), p3.begin(), p3.begin() + 100);  // the rest never comes
  // Sent in small chunks so that headers are split across reads.
  std::thread sender([&] {
    for (std::size_t i = 0; i < stream.size(); i += 7)
      ws::send(pair.server, reinterpret_cast<const char*>(stream.data() + i),
               static_cast<int>(std::min<std::size_t>(7, stream.size() - i)), 0);
    ws::shutdown(pair.server, SD_SEND);  // the receiver reads until it sees the end
  });
  TcpRawOutcome outcome;
  const auto rest = Pump(conn, pair.client, false, &outcome, [] { return false; });
  sender.join();
  EXPECT_EQ(rest, std::vector<BYTE>(p3.begin(), p3.begin() + 100));
  if (Delivered() != 2) {
    std::lock_guard<std::mutex> guard(g_mutex);
    ADD_FAILURE() << g_lineTrace;
  }
  {
    std::lock_guard<std::mutex> guard(g_mutex);
    ASSERT_EQ(g_delivered.size(), 2u);
    EXPECT_EQ(g_delivered[0], p1);
    EXPECT_EQ(g_delivered[1], p2);
    // Each packet carries the connection's line address: peer, then the tunnel id.
    EXPECT_EQ(0, std::memcmp(g_addresses[0].data(), conn->lineAddress, kQtlLineAddressSize));
  }
  EXPECT_EQ(outcome, TcpRawOutcome::kMore);
  // The first packet made the session: the block moved on and the owner heard of it once.
  EXPECT_EQ(conn->firstPacketSeen, 1);
  EXPECT_EQ(line->sessionPosted, 1);
  EXPECT_EQ(cb_.state, kQ0CbStatSession);
  EXPECT_EQ(g_listenPosts, 1);
  EXPECT_FALSE(QtlNodeIsZero(cb_.ownNode));
  conn->socket = INVALID_SOCKET;  // the pair closes it
  QtlTcpWaitAndFree(line);
}

TEST_F(TcpLineTest, RawReceiverKeepsExactlyTheUnfinishedPacket) {
  TPC* line = CallLine(kQtlProtocolTcp, {Loop4(1970)});
  TPC_EACH* conn = &line->conns[0];
  const auto p1 = LinePacket(1, 20), p2 = LinePacket(2, 50);
  const struct {
    std::size_t cut;  // bytes of p2 present
  } cases[] = {{0}, {5}, {12}, {61}};
  for (const auto& c : cases) {
    std::vector<BYTE> buf(p1);
    buf.insert(buf.end(), p2.begin(), p2.begin() + static_cast<std::ptrdiff_t>(c.cut));
    TcpRawOutcome outcome;
    BYTE* rest = QtlTcpRawReceive(conn, buf.data(), buf.data() + buf.size(), false, &outcome);
    EXPECT_EQ(static_cast<std::size_t>(rest - buf.data()), p1.size()) << c.cut;
  }
  QtlTcpWaitAndFree(line);
}

TEST_F(TcpLineTest, StoppingLineOnlyListensForTheHangUp) {
  TPC* line = CallLine(kQtlProtocolTcp, {Loop4(1970)});
  TPC_EACH* conn = &line->conns[0];
  conn->firstPacketSeen = 1;
  line->sessionPosted = 1;
  line->stopping = 1;
  std::vector<BYTE> buf = LinePacket(1, 10);
  const auto keepAlive = TunnelMessage(kTunnelMsgFiller);
  const auto hangUp = TunnelMessage(kTunnelMsgHangUp);
  const auto after = LinePacket(2, 10);
  buf.insert(buf.end(), keepAlive.begin(), keepAlive.end());
  buf.insert(buf.end(), hangUp.begin(), hangUp.end());
  buf.insert(buf.end(), after.begin(), after.end());
  TcpRawOutcome outcome;
  BYTE* rest = QtlTcpRawReceive(conn, buf.data(), buf.data() + buf.size(), false, &outcome);
  EXPECT_EQ(outcome, TcpRawOutcome::kHangUp);
  EXPECT_EQ(rest, buf.data() + buf.size());
  EXPECT_EQ(Delivered(), 0u);
  EXPECT_EQ(line->hangupReceived, 1);
  EXPECT_EQ(conn->stop, 1);
  // Once the hang-up is in, everything is dropped.
  BYTE* again = QtlTcpRawReceive(conn, buf.data(), buf.data() + buf.size(), false, &outcome);
  EXPECT_EQ(again, buf.data() + buf.size());
  EXPECT_EQ(Delivered(), 0u);
  QtlTcpWaitAndFree(line);
}

TEST_F(TcpLineTest, HangUpAsFirstPacketOfABodyEndsTheLineUndelivered) {
  TPC* line = CallLine(kQtlProtocolTcp, {Loop4(1970)});
  TPC_EACH* conn = &line->conns[0];
  auto buf = TunnelMessage(kTunnelMsgHangUp);
  const auto p = LinePacket(1, 4);
  buf.insert(buf.end(), p.begin(), p.end());
  TcpRawOutcome outcome;
  QtlTcpRawReceive(conn, buf.data(), buf.data() + buf.size(), true, &outcome);
  EXPECT_EQ(outcome, TcpRawOutcome::kLineEnded);
  EXPECT_EQ(line->stopping, 1);
  EXPECT_EQ(line->hangupReceived, 1);
  EXPECT_EQ(Delivered(), 0u);
  EXPECT_EQ(g_listenPosts, 0);
  QtlTcpWaitAndFree(line);
}

// ---- connecting one connection ----

TEST_F(TcpLineTest, ConnectMovesOnFromARefusedAddress) {
  Listener server;
  TPC* line = CallLine(kQtlProtocolTcp, {Loop4(Listener::Refused()), Loop4(server.port)});
  TPC_EACH* conn = &line->conns[0];
  DWORD result = 1;
  ASSERT_TRUE(QtlTcpConnect(conn, &result));
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(conn->addrIndex, 1);
  EXPECT_NE(conn->socket.load(), INVALID_SOCKET);
  EXPECT_EQ(std::string(conn->hostText), "127.0.0.1:" + std::to_string(server.port));
  EXPECT_EQ(0, std::memcmp(conn->lineAddress, line->addrList[1].addr.raw, 32));
  const SOCKET accepted = server.Accept();
  EXPECT_NE(accepted, INVALID_SOCKET);
  closesocket(accepted);
  EXPECT_TRUE(TraceHas("connect failed err=10061"));
  QtlTcpWaitAndFree(line);
}

std::size_t TraceCount(const std::string& text) {
  std::lock_guard<std::mutex> guard(g_mutex);
  std::size_t n = 0;
  for (std::size_t at = g_lineTrace.find(text); at != std::string::npos;
       at = g_lineTrace.find(text, at + 1))
    ++n;
  return n;
}

TEST_F(TcpLineTest, ConnectionZeroWithoutAnyAddressLeftFailsTheCall) {
  // In the automatic mode a quick failure with the own port bound is tried once more
  // without it; the other modes try each address once.
  const struct {
    const char* ini;
    bool ownPort;
    std::size_t attempts;
  } cases[] = {
      {"", true, 2},
      {"", false, 1},
      {"[TCP]\nBindToRecvPort=1\n", true, 1},
      {"[TCP]\nBindToRecvPort=0\n", true, 1},
  };
  for (const auto& c : cases) {
    Ini(c.ini);
    {
      std::lock_guard<std::mutex> guard(g_mutex);
      g_lineTrace.clear();
    }
    g_listenPosts = 0;
    TcpLineSettings s;
    if (c.ownPort) s.ownPort = Listener::Refused();
    TPC* line = CallLine(kQtlProtocolTcp, {Loop4(Listener::Refused())}, s);
    cb_.err = cb_.protErr = 0;
    DWORD result = 0;
    EXPECT_FALSE(QtlTcpConnect(&line->conns[0], &result));
    EXPECT_EQ(result, QtlLineResult(kTcpErrConnect, WSAECONNREFUSED));
    EXPECT_EQ(TraceCount("connect failed err=10061"), c.attempts) << c.ini << " own port " << c.ownPort;
    EXPECT_EQ(cb_.state, kQ0CbStatFailed);
    EXPECT_EQ(cb_.err, kTcpErrConnect);
    EXPECT_EQ(cb_.protErr, WSAECONNREFUSED);
    EXPECT_EQ(g_listenPosts, 1);  // the failure reaches the owner through the listen post
    EXPECT_EQ(line->stopping, 1);
    QtlTcpWaitAndFree(line);
  }
}

TEST_F(TcpLineTest, StatisticsOfAConnectedSocket) {
  LoopbackPair pair;
  TcpStatsRow row;
  ASSERT_TRUE(QtlTcpIpHlpInit(pair.client, &row));
  EXPECT_EQ(row.family, AF_INET);
  EXPECT_TRUE(QtlTcpIpHlpIdle(&row));
  TcpStatsRow bad;
  bad.family = 9;
  EXPECT_FALSE(QtlTcpIpHlpInit(INVALID_SOCKET, &bad));
  EXPECT_EQ(bad.family, 0);
  EXPECT_TRUE(QtlTcpIpHlpIdle(&bad));  // unknown counts as idle
  EXPECT_TRUE(TraceHas("IpHlp init fail: Bad arg"));
}

TEST_F(TcpLineTest, OwnPortIsBoundOnlyWhereTheModeSays) {
  const struct {
    const char* ini;
    int index;
    bool bound;
  } cases[] = {
      {"[TCP]\nBindToRecvPort=1\n", 0, true},
      {"", 0, true},
      {"[TCP]\nBindToRecvPort=0\n", 0, false},
      {"[TCP]\nBindToRecvPort=1\n", 1, false},  // only connection 0 binds the own port
  };
  for (const auto& c : cases) {
    Ini(c.ini);
    Listener server;
    const WORD own = Listener::Refused();
    TcpLineSettings s;
    s.ownPort = own;
    TPC* line = CallLine(kQtlProtocolTcp, {Loop4(server.port)}, s);
    TPC_EACH* conn = &line->conns[c.index];
    DWORD result = 0;
    ASSERT_TRUE(QtlTcpConnect(conn, &result)) << c.ini;
    SockAddrRec local;
    ASSERT_EQ(SocketGetName(conn->socket, &local), 0u);
    EXPECT_EQ(SockAddrPort(&local) == own, c.bound) << c.ini << " conn " << c.index;
    const SOCKET accepted = server.Accept();
    closesocket(accepted);
    QtlTcpWaitAndFree(line);
  }
}

// ---- the call and its hang-up, with a fake tunnel client ----

// Connects like a tunnel connection thread would and then waits: for the line's send wake
// when `cooperative`, else for its send permit, which only the abort gives.
std::atomic<bool> g_cooperative{true};
std::atomic<int> g_started{0};
void FakeConnectionThread(void* argument) {
  TPC_EACH* conn = static_cast<TPC_EACH*>(argument);
  DWORD result = 0;
  QtlTcpConnect(conn, &result);
  // A graceful stop wakes the send side once; only the abort releases every permit.
  Q3HlpSemLock(g_cooperative ? conn->line->sendWakeSem : conn->sendPermitSem);
  // One wake runs through every send thread of a stopping line.
  if (g_cooperative && conn->line->stopping) Q3HlpSemUnlock(conn->line->sendWakeSem);
  conn->running = 0;
  Q3HlpSemUnlock(conn->threadSem);
}
bool FakeStartConnection(TPC_EACH* conn) {
  if (!QtlTcpConnAllocate(conn)) return false;
  ++g_started;
  conn->running = 1;
  conn->thread = Q3HlpBeginThread(FakeConnectionThread, 0, conn, 0);
  return conn->thread != -1;
}

TEST_F(TcpLineTest, CallConnectsAndHangUpEndsAsSoonAsThreadsDo) {
  const struct {
    bool cooperative;
    const char* ini;
    DWORD minWait, maxWait;
  } cases[] = {
      {true, "[TIMEOUT]\nTcpGracefulHangupTimeout=8000\n", 0, 7000},
      {false, "[TIMEOUT]\nTcpGracefulHangupTimeout=1500\n", 1400, 7000},
  };
  for (const auto& c : cases) {
    Ini(c.ini);
    g_cooperative = c.cooperative;
    g_started = 0;
    TcpLineNeighbours n;
    n.startConnection = FakeStartConnection;
    QtlTcpSetNeighbours(&n);
    Listener server;
    TcpLineSettings s;
    std::snprintf(s.httpHost, sizeof s.httpHost, "127.0.0.1:%u", static_cast<unsigned>(server.port));
    Q0Cb* cb = Block(kQtlProtocolTcp, s, kQ0CbStatCalling);
    QTLTCPCall(cb);
    ASSERT_EQ(cb->state, kQ0CbStatCalling) << "err " << cb->err << "/" << cb->protErr;
    TPC* line = static_cast<TPC*>(cb->lineData);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->callMode, 1);
    EXPECT_EQ(line->viaProxy, 0);
    EXPECT_EQ(line->addrCount, 1);
    EXPECT_FALSE(QtlNodeIsZero(cb->ownNode));
    const SOCKET accepted = server.Accept();
    ASSERT_NE(accepted, INVALID_SOCKET);
    EXPECT_EQ(g_started.load(), 1);  // the others wait for the gate

    const DWORD waited = QtlTcpPgrClnHangUp(line, kTcpHangUpByCore);
    EXPECT_GE(waited, c.minWait) << c.ini;
    EXPECT_LT(waited, c.maxWait) << c.ini;
    EXPECT_EQ(cb->lineData, nullptr);
    EXPECT_EQ(g_started.load(), 1);
    // The far end sees the connection go.
    char byte;
    EXPECT_EQ(SocketRecvTimeout(accepted, &byte, 1, 5000), 0);
    closesocket(accepted);
  }
}

std::mutex g_startMutex;
std::condition_variable g_startCv;
bool CountingStart(TPC_EACH* conn) {
  const bool ok = FakeStartConnection(conn);
  std::lock_guard<std::mutex> guard(g_startMutex);
  g_startCv.notify_all();
  return ok;
}
bool WaitStarted(int count) {
  std::unique_lock<std::mutex> lock(g_startMutex);
  return g_startCv.wait_for(lock, std::chrono::seconds(8), [&] { return g_started.load() >= count; });
}

TEST_F(TcpLineTest, OpenGateOnASettledPathStartsTheOtherConnections) {
  TcpLineNeighbours n;
  n.startConnection = CountingStart;
  QtlTcpSetNeighbours(&n);
  g_cooperative = true;
  g_started = 0;
  Ini("[TIMEOUT]\nTcpGracefulHangupTimeout=8000\n");
  Listener server;
  TcpLineSettings s;
  s.fastCall = 1;  // the path is known: no pause before the others
  std::snprintf(s.httpHost, sizeof s.httpHost, "127.0.0.1:%u", static_cast<unsigned>(server.port));
  Q0Cb* cb = Block(kQtlProtocolTcp, s, kQ0CbStatCalling);
  QTLTCPCall(cb);
  ASSERT_EQ(cb->state, kQ0CbStatCalling);
  TPC* line = static_cast<TPC*>(cb->lineData);
  ASSERT_TRUE(WaitStarted(1));
  std::vector<SOCKET> accepted{server.Accept()};
  EXPECT_EQ(g_started.load(), 1);
  QtlTcpOpenGate(line);  // as connection 0's first settled send would
  ASSERT_TRUE(WaitStarted(kTcpMaxConnections));
  for (int i = 1; i < kTcpMaxConnections; ++i) accepted.push_back(server.Accept());
  for (SOCKET a : accepted) EXPECT_NE(a, INVALID_SOCKET);
  EXPECT_TRUE(TraceHas("Starting remaining call threads"));
  QTLTCPHangUp(cb);
  EXPECT_EQ(cb->lineData, nullptr);
  // The block forgets where it called.
  EXPECT_EQ(QtlTcpLineSettings(cb)->httpHost[0], 0);
  for (SOCKET a : accepted) closesocket(a);
}

TEST_F(TcpLineTest, CallKeepsOnlyAddressesTheFilterAllows) {
  TcpLineNeighbours n;
  n.startConnection = FakeStartConnection;
  QtlTcpSetNeighbours(&n);
  g_cooperative = true;
  Ini("[TIMEOUT]\nTcpGracefulHangupTimeout=8000\n");
  Listener server;
  const std::string loop = "127.0.0.1:" + std::to_string(server.port);
  BYTE allowed[1][6] = {{0x01, 0x00, 0x00, 0x7F, 0x00, 0x00}};  // the node of 127.0.0.1
  BYTE other[1][6] = {{0x02, 0x00, 0x00, 0x7F, 0x00, 0x00}};
  const struct {
    std::string host;
    BYTE (*filter)[6];
    bool ok;
    const char* trace;
  } cases[] = {
      {"::1", nullptr, false, "QtlTcpPgrClnTPCFillStep3 L0: zero addresses in list"},  // IPv6 on IPv4
      {loop, other, false, "127.0.0.1, a call address not in MAC list, removed."},
      {loop, allowed, true, nullptr},
  };
  for (const auto& c : cases) {
    QtlTransportParams params;
    params.layer1.hwFilter.list = c.filter;
    params.layer1.hwFilter.count = c.filter ? 1 : 0;
    params.layer1.hwFilter.room = c.filter ? 1 : 0;
    QtlTransportParams* previous = QtlSetLineLayerParamsForTest(&params);
    TcpLineSettings s;
    std::snprintf(s.httpHost, sizeof s.httpHost, "%s", c.host.c_str());
    Q0Cb* cb = Block(kQtlProtocolTcp, s, kQ0CbStatCalling);
    cb->err = cb->protErr = 0;
    QTLTCPCall(cb);
    QtlSetLineLayerParamsForTest(previous);
    if (c.trace) {
      EXPECT_TRUE(TraceHas(c.trace)) << c.host;
    }
    if (!c.ok) {
      EXPECT_EQ(cb->state, kQ0CbStatFailed) << c.host;
      EXPECT_EQ(cb->err, kTcpErrNoAddress) << c.host;
      EXPECT_EQ(cb->protErr, WSAEADDRNOTAVAIL) << c.host;
      EXPECT_EQ(cb->lineData, nullptr) << c.host;
      continue;
    }
    ASSERT_EQ(cb->state, kQ0CbStatCalling);
    const SOCKET accepted = server.Accept();
    EXPECT_NE(accepted, INVALID_SOCKET);
    QTLTCPHangUp(cb);
    EXPECT_EQ(cb->lineData, nullptr);
    closesocket(accepted);
  }
}

TEST_F(TcpLineTest, CallThroughAProxyResolvesTheProxyAndKeepsTheTargetAsHost) {
  TcpLineNeighbours n;
  n.startConnection = FakeStartConnection;
  QtlTcpSetNeighbours(&n);
  g_cooperative = true;
  Listener proxy;
  const std::string proxyText = "127.0.0.1:" + std::to_string(proxy.port);
  const struct {
    const char* name;
    std::string ini;
    const char* httpHost;
    std::string httpUri;
    WORD callPort;
    const char* hostText;
  } cases[] = {
      {"configured override", "[HTTP]\nProxyOverrule=" + proxyText + "\n", "peer.example", "", 1970,
       "peer.example:1970"},
      {"next hop named beside the host", "", "peer.example", proxyText, 80, "peer.example"},
  };
  for (const auto& c : cases) {
    Ini("[TIMEOUT]\nTcpGracefulHangupTimeout=8000\n" + c.ini);
    TcpLineSettings s;
    std::snprintf(s.httpHost, sizeof s.httpHost, "%s", c.httpHost);
    std::snprintf(s.httpUri, sizeof s.httpUri, "%s", c.httpUri.c_str());
    s.callPort = c.callPort;
    Q0Cb* cb = Block(kQtlProtocolTcp, s, kQ0CbStatCalling);
    QTLTCPCall(cb);
    ASSERT_EQ(cb->state, kQ0CbStatCalling) << c.name;
    TPC* line = static_cast<TPC*>(cb->lineData);
    EXPECT_EQ(line->viaProxy, 1) << c.name;
    ASSERT_EQ(line->addrCount, 1) << c.name;
    EXPECT_EQ(SockAddrPort(&line->addrList[0]), proxy.port) << c.name;
    const SOCKET accepted = proxy.Accept();
    ASSERT_NE(accepted, INVALID_SOCKET) << c.name;
    // The Host the requests will carry is the called machine, not the proxy.
    EXPECT_STREQ(line->conns[0].hostText, c.hostText) << c.name;
    QTLTCPHangUp(cb);
    closesocket(accepted);
  }
}

// ---- the forwarding entries ----

struct Seen {
  int client = 0, server = 0, wakes = 0, slaveWakes = 0, derefs = 0, hangUps = 0;
  WORD type = 0xFFFF;
  std::vector<BYTE> payload;
  const BYTE* address = nullptr;
} g_seen;

TEST_F(TcpLineTest, EntriesForwardByMasterOrSlave) {
  TcpLineNeighbours n;
  n.clientProtMsg = [](TPC*, WORD type, const BYTE* payload, DWORD length, const BYTE* address) {
    ++g_seen.client;
    g_seen.type = type;
    g_seen.payload.assign(payload, payload + length);
    g_seen.address = address;
  };
  n.protMsg = [](Q0Cb*, WORD type, const BYTE*, DWORD, const BYTE*) {
    ++g_seen.server;
    g_seen.type = type;
  };
  n.clientSendWake = [](TPC*) { ++g_seen.wakes; };
  n.sendWake = [](Q0Cb*) { ++g_seen.slaveWakes; };
  n.derefSart = [](Q0Cb*, QtlSartEntry*) { ++g_seen.derefs; };
  n.hangUpSlave = [](Q0Cb*, int reason) { g_seen.hangUps += reason; };
  QtlTcpSetNeighbours(&n);

  TPC line;
  Q0Cb master;
  master.master = &master;
  master.lineData = &line;
  Q0Cb slave;
  slave.master = &master;
  int slaveRecord = 0;
  slave.lineData = &slaveRecord;
  Q0Cb bare;
  bare.master = &bare;

  BYTE info[68] = {};
  info[0] = 3;
  QtlLineParams params;
  params.extendedHeaders = true;
  std::vector<BYTE> ext(26 + 68);
  ext.resize(TunnelBuildMessage(&params, ext.data(), ext.size(), kTunnelMsgConnInfo, info, 68));
  BYTE address[kQtlLineAddressSize] = {7};

  g_seen = Seen{};
  QTLTCPProtMsg(&master, ext.data(), static_cast<DWORD>(ext.size()), address);
  EXPECT_EQ(g_seen.client, 1);
  EXPECT_EQ(g_seen.type, kTunnelMsgConnInfo);
  EXPECT_EQ(g_seen.payload, std::vector<BYTE>(info, info + 68));  // past the 26-byte header
  EXPECT_EQ(g_seen.address, address);

  auto hang = TunnelMessage(kTunnelMsgHangUp);
  QTLTCPProtMsg(&slave, hang.data(), static_cast<DWORD>(hang.size()), address);
  EXPECT_EQ(g_seen.server, 1);
  EXPECT_EQ(g_seen.type, kTunnelMsgHangUp);

  // Bad arguments are traced and go nowhere.
  QTLTCPProtMsg(&bare, hang.data(), static_cast<DWORD>(hang.size()), address);
  QTLTCPProtMsg(&master, hang.data(), 11, address);
  QTLTCPProtMsg(&master, hang.data(), static_cast<DWORD>(hang.size()), nullptr);
  EXPECT_EQ(g_seen.client + g_seen.server, 2);
  EXPECT_TRUE(TraceHas("QTLTCPProtMsg(") && TraceHas("Bad args! "));

  QTLTCPSendWake(&master);
  QTLTCPSendWake(&slave);
  QTLTCPSendWake(&bare);
  EXPECT_EQ(g_seen.wakes, 1);
  EXPECT_EQ(g_seen.slaveWakes, 1);

  QTLTCPDerefSart(&slave, nullptr);
  QTLTCPDerefSart(&master, nullptr);  // only slaves have routes to drop
  EXPECT_EQ(g_seen.derefs, 1);
  EXPECT_TRUE(TraceHas("QTLTCPDerefSart("));

  QTLTCPHangUp(&slave);
  QTLTCPHangUp(&bare);
  EXPECT_EQ(g_seen.hangUps, kTcpHangUpByCore);
  EXPECT_TRUE(TraceHas("QTLTCPHangUp("));
}

TEST_F(TcpLineTest, ListenRegistersWithTheServerOrFailsTheBlock) {
  static DWORD s_answer = 0;
  static int s_opens = 0, s_closes = 0;
  const struct {
    bool server;
    DWORD answer;
    BYTE state;
    WORD err, protErr;
  } cases[] = {
      {true, 0, kQ0CbStatListen, 0, 0},
      {true, QtlLineResult(2111, WSAEADDRINUSE), kQ0CbStatFailed, 2111, WSAEADDRINUSE},
      {false, 0, kQ0CbStatFailed, kSockErrNoFunction, ERROR_FILE_NOT_FOUND},
  };
  for (const auto& c : cases) {
    s_answer = c.answer;
    s_opens = s_closes = 0;
    TcpLineNeighbours n;
    if (c.server) {
      n.listenOpen = [](TPC*) {
        ++s_opens;
        return s_answer;
      };
      n.listenClose = [](TPC*) { ++s_closes; };
    }
    QtlTcpSetNeighbours(&n);
    TcpLineSettings s;
    Q0Cb* cb = Block(kQtlProtocolTcp, s, kQ0CbStatListenRequested);
    cb->err = cb->protErr = 0;
    QTLTCPListen(cb);
    EXPECT_EQ(cb->state, c.state) << c.answer;
    EXPECT_EQ(cb->err, c.err);
    EXPECT_EQ(cb->protErr, c.protErr);
    EXPECT_EQ(s_opens, c.server ? 1 : 0);
    if (c.state == kQ0CbStatListen) {
      EXPECT_EQ(QtlTcpLineSettings(cb)->listenFlag, 1);
      TPC* line = static_cast<TPC*>(cb->lineData);
      ASSERT_NE(line, nullptr);
      EXPECT_EQ(line->callMode, 0);
      EXPECT_EQ(line->conns, nullptr);
      int marker = 0;
      line->listener = reinterpret_cast<HttpSrvListener*>(&marker);  // as the server would
      QTLTCPHangUp(cb);
      EXPECT_EQ(s_closes, 1);
    }
    EXPECT_EQ(cb->lineData, nullptr);
  }
}

// ---- no-more-session posts ----

TEST_F(TcpLineTest, NoMoreSessionPostDependsOnTheBlockState) {
  const struct {
    BYTE state;
    bool sendSide;
    DWORD result;
    BYTE stateAfter;
    int listenPosts, noMorePosts;
    WORD err, protErr, sndErr, sndProtErr;
  } cases[] = {
      {kQ0CbStatCalling, true, QtlLineResult(kTcpErrConnect, 10060), kQ0CbStatFailed, 1, 0, 2114, 10060, 0, 0},
      {kQ0CbStatSession, false, QtlLineResult(kTcpErrRecv, 10054), kQ0CbStatNoMoreSession, 0, 1, 2117, 10054, 0, 0},
      {kQ0CbStatSession, true, QtlLineResult(kTcpErrSend, 10054), kQ0CbStatNoMoreSession, 0, 1, 0, 0, 2118, 10054},
      {kQ0CbStatSession, false, QtlLineResult(0, 77), kQ0CbStatNoMoreSession, 0, 1, 305, 77, 0, 0},
      {kQ0CbStatSession, false, QtlLineResult(kTcpErrHangupReceived, 0), kQ0CbStatNoMoreSession, 0, 1, 323, 0, 0, 0},
      {kQ0CbStatHangingUp, false, QtlLineResult(kTcpErrRecv, 1), kQ0CbStatHangingUp, 0, 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    TPC* line = CallLine(kQtlProtocolTcp, {Loop4(1970)});
    cb_.state = c.state;
    cb_.err = cb_.protErr = cb_.sndErr = cb_.sndProtErr = 0;
    g_listenPosts = g_noMoreSessionPosts = 0;
    QtlTcpPgrDoNoMoreSessionPost(line, c.sendSide, c.result);
    EXPECT_EQ(cb_.state, c.stateAfter) << int(c.state) << " " << c.result;
    EXPECT_EQ(g_listenPosts, c.listenPosts);
    EXPECT_EQ(g_noMoreSessionPosts, c.noMorePosts);
    EXPECT_EQ(cb_.err, c.err);
    EXPECT_EQ(cb_.protErr, c.protErr);
    EXPECT_EQ(cb_.sndErr, c.sndErr);
    EXPECT_EQ(cb_.sndProtErr, c.sndProtErr);
    EXPECT_EQ(line->sessionPosted, 1);
    // Only a posted end stops the line; the hang-up message stops it gracefully.
    const bool posted = c.listenPosts + c.noMorePosts > 0;
    EXPECT_EQ(line->stopping, posted ? 1 : 0);
    EXPECT_EQ(line->hangupReceived, posted && QtlLineResultCode(c.result) != kTcpErrHangupReceived ? 1 : 0);
    QtlTcpWaitAndFree(line);
  }
}

}  // namespace
