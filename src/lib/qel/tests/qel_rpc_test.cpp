// The key exchange's remote procedure over the transport: requests and replies of every
// size cut into packets and put together again, both ends in one engine (the engine's own
// station) and through the scripted far station, where the test sees every packet, loses
// some and plays a faulty server; the server's refusals, its reply cache, its session
// records, and what time-outs, a closing engine and the server's stop leave behind.

#include "lib/qel/qel_rpc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/qel/qel_messages.h"
#include "lib/qel/qel_testing.h"
#include "lib/qel/tests/qel_exchange_test_support.h"
#include "lib/qel/tests/qel_test_support.h"
#include "lib/qtl/qtl2_port.h"
#include "lib/qtl/qtl2_rpc.h"
#include "lib/qtl/qtl_packet.h"
#include "lib/qtl/tests/qtl2_rpc_peer_packet.h"
#include "scripted_peer.h"

namespace {

using pgr_test_peer::ScriptedPeer;
using pgr_test_peer::WirePacket;
using qel_test::Bytes;
using qel_test::kAttempts;
using qel_test::kTimeoutTicks;

constexpr BYTE kFarPort = 9;
constexpr DWORD kSessions = 64;
constexpr DWORD kLife = 10;
constexpr BYTE kOffer = kQelOpOffer;
constexpr WORD kServerHandleBase = 0x7100;

Bytes RandomUnits(DWORD count, unsigned seed) {
  return qel_test::RandomBytes(count * kQelUnitBytes, seed);
}

WORD Word(const Bytes& b, std::size_t at) { return static_cast<WORD>(b[at] | b[at + 1] << 8); }

// An RPC payload: procedure, sub-id, position, handle, units.
Bytes Payload(WORD position, WORD handle, const Bytes& units = {}, BYTE subId = kQelRpcSubId) {
  Bytes p(kQelRpcFieldBytes + units.size());
  p[0] = kQelRpcProcedure;
  p[1] = subId;
  KxStoreLe16(p.data() + 2, position);
  KxStoreLe16(p.data() + 4, handle);
  std::copy(units.begin(), units.end(), p.begin() + kQelRpcFieldBytes);
  return p;
}

WORD PositionOf(const WirePacket& w) { return Word(w.payload, 2); }
WORD HandleOf(const WirePacket& w) { return Word(w.payload, 4); }
DWORD PayloadUnits(const WirePacket& w) {
  return DWORD(w.payload.size() - kQelRpcFieldBytes) / kQelUnitBytes;
}

// ---- the key-exchange server's stand-in ---------------------------------------------------

// Answers like the real one: "not yet" to the first packet's call, a reply to the whole
// request, 0 to the release call after the reply went out and to a skip call.
struct FakeServer {
  static inline DWORD replyUnits = 1;
  static inline WORD failWith = 0;
  static inline int computed = 0;
  static inline int releases = 0;
  static inline int skips = 0;
  static inline int held = 0;
  static inline Bytes lastRequest;
  static inline BYTE lastOpcode = 0;
  static inline Bytes lastHeader;
  static inline std::deque<Bytes> replies;  // stable addresses while the server holds them

  static void Reset() {
    replyUnits = 1;
    failWith = 0;
    computed = releases = skips = held = 0;
    lastRequest.clear();
    lastHeader.clear();
    replies.clear();
  }
  static WORD Post(bool retry, bool skip, BYTE opcode, const BYTE* request, DWORD units,
                   const BYTE** reply, DWORD* outUnits, const BYTE* header) {
    if (*reply) {
      ++releases;
      --held;
      return 0;
    }
    if (skip) {
      ++skips;
      return 0;
    }
    if (retry) return kQelRpcDone;
    ++computed;
    lastOpcode = opcode;
    lastRequest.assign(request, request + units * kQelUnitBytes);
    lastHeader.assign(header, header + kQelRpcUnitsAt);
    if (failWith) return failWith;
    Bytes r = RandomUnits(replyUnits, 1000u + computed);
    r[kQelMsgStatus] = r[kQelMsgStatus + 1] = 0;
    KxStoreLe32(r.data() + kQelMsgServerHandle, kServerHandleBase + computed);
    replies.push_back(std::move(r));
    *reply = replies.back().data();
    *outUnits = replyUnits;
    ++held;
    return kQelErrReplyReady;
  }
};

struct Completions {
  static inline int count = 0;
  static inline WORD error = 0xFFFF;
  static inline Bytes reply;
  static inline void* context = nullptr;
  static inline bool lastPacket = false;
  static void Reset() {
    count = 0;
    error = 0xFFFF;
    reply.clear();
    context = nullptr;
    lastPacket = false;
  }
  static void Done(WORD e, const BYTE* r, DWORD units, void* ctx, const BYTE* last) {
    ++count;
    error = e;
    reply.assign(r, r + (r ? units * kQelUnitBytes : 0));
    context = ctx;
    lastPacket = last != nullptr;
  }
};

// ---- the far station -------------------------------------------------------------------

using qtl2_rpc_test::PeerPacket;

std::vector<WirePacket> OfClass(const std::vector<WirePacket>& packets, BYTE packetClass) {
  std::vector<WirePacket> out;
  for (const WirePacket& w : packets)
    if (w.is(packetClass)) out.push_back(w);
  return out;
}

class QelRpcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QtlRpcInstall();
    FakeServer::Reset();
    Completions::Reset();
    previousSink_ = qel_test::StartTraceCapture();
    peer = std::make_unique<ScriptedPeer>();
    own[0] = 2;
    own[1] = kQtlBroadcastPort;
    std::memcpy(own + 2, peer->options().localNode, 6);
    const QtlAddr a = peer->PeerAddress(kQtlBroadcastPort);
    far[0] = a.net;
    far[1] = a.port;
    std::memcpy(far + 2, a.node, 6);
  }
  void TearDown() override {
    QEL2CPkS_StopRPCServer();
    peer.reset();
    pgr::base::SetTraceSink(previousSink_);
    QelRpcSetClockForTest(nullptr);
    QelRpcSetRandomForTest(nullptr);
    EXPECT_EQ(QelRpcClientsLiveForTest(), 0u);
    EXPECT_EQ(QelRpcServerBuffersLiveForTest(), 0u);
    EXPECT_EQ(FakeServer::held, 0);
  }

  void StartServer(DWORD sessions = kSessions) {
    ASSERT_EQ(StartRPCServer(sessions, kLife, FakeServer::Post, 16, 15), 0);
  }
  // Submits the request and lets the engine run what it queued. The client reads the
  // request's units until it completes, so the fixture keeps them (until the next Send).
  WORD Send(const BYTE* address, const Bytes& request, BYTE opcode = kOffer) {
    request_ = request;
    const WORD rc = QEL2CPk_SendRPCPacket(address, opcode, this, request_.data(),
                                          DWORD(request_.size() / kQelUnitBytes), kTimeoutTicks,
                                          kAttempts, Completions::Done);
    peer->Service();
    return rc;
  }

  // A request from the far station straight to the engine's server; its answer, if any.
  bool Ask(const Bytes& payload, Bytes* answer = nullptr) {
    peer->Inject(PeerPacket(*peer, kQtlClassRpcCall, kFarPort, kQtlBroadcastPort, payload));
    std::vector<WirePacket> returns = OfClass(peer->TakeSent(), kQtlClassRpcReturn);
    if (returns.empty()) return false;
    if (answer) *answer = returns.back().payload;
    return true;
  }

  // The engine's client calls the far station, whose requests the test hands to the
  // engine's own server and whose answers it hands back, keeping both. `lose` drops an
  // answer (by its index among all answers) on its way back.
  void Relay(const std::function<bool(std::size_t)>& lose = nullptr) {
    for (int rounds = 0; rounds < 1000; ++rounds) {
      std::vector<WirePacket> sent = peer->TakeSent();
      if (sent.empty()) return;
      for (const WirePacket& w : sent) {
        if (w.is(kQtlClassRpcCall)) {
          requests.push_back(w);
          clientPort_ = w.header.srcPort;
          peer->Inject(PeerPacket(*peer, kQtlClassRpcCall, kFarPort, kQtlBroadcastPort, w.payload));
        } else if (w.is(kQtlClassRpcReturn) && w.header.destPort == kFarPort) {
          answers.push_back(w);
          if (lose && lose(answers.size() - 1)) continue;
          peer->Inject(PeerPacket(*peer, kQtlClassRpcReturn, kQtlBroadcastPort, clientPort_, w.payload));
        }
      }
    }
    ADD_FAILURE() << "the relay never ran dry";
  }

  // The client's requests to the far station answered by `answer` (the test as the server)
  // until the client completes.
  void PlayServer(const std::function<Bytes(const WirePacket&, int)>& answer) {
    for (int round = 0; round < 100 && Completions::count == 0; ++round) {
      std::vector<WirePacket> sent = OfClass(peer->TakeSent(), kQtlClassRpcCall);
      if (sent.empty()) return;
      const WirePacket& rq = sent.back();
      peer->Inject(PeerPacket(*peer, kQtlClassRpcReturn, kQtlBroadcastPort, rq.header.srcPort,
                             answer(rq, round)));
    }
  }

  std::unique_ptr<ScriptedPeer> peer;
  Bytes request_;
  BYTE own[8] = {};
  BYTE far[8] = {};
  std::vector<WirePacket> requests;
  std::vector<WirePacket> answers;

 private:
  pgr::base::TraceSink previousSink_ = nullptr;
  BYTE clientPort_ = 0;
};

// ---- whole exchanges --------------------------------------------------------------------

TEST_F(QelRpcTest, RequestAndReplyOfEverySizeArriveWholeInOneEngine) {
  struct Case {
    DWORD request;
    DWORD reply;
  };
  // 1, 14 and 15 units sit at the edges of one packet; 125 units are 4000 bytes.
  const Case cases[] = {{1, 1},  {14, 14}, {15, 15},  {125, 125}, {1, 125},
                        {125, 1}, {3, 30},  {40, 3},   {14, 15},   {15, 14}};
  StartServer();
  unsigned seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.request << " -> " << c.reply);
    FakeServer::Reset();
    Completions::Reset();
    FakeServer::replyUnits = c.reply;
    const Bytes request = RandomUnits(c.request, seed++);
    ASSERT_EQ(Send(own, request), 0);
    ASSERT_EQ(Completions::count, 1);
    EXPECT_EQ(Completions::error, 0);
    EXPECT_EQ(Completions::context, this);
    EXPECT_TRUE(Completions::lastPacket);
    EXPECT_EQ(FakeServer::computed, 1);
    EXPECT_EQ(FakeServer::lastOpcode, kOffer);
    EXPECT_EQ(FakeServer::lastRequest, request);
    ASSERT_EQ(FakeServer::replies.size(), 1u);
    EXPECT_EQ(Completions::reply, FakeServer::replies.back());
    EXPECT_EQ(FakeServer::releases, 1);
    EXPECT_EQ(QelRpcClientsLiveForTest(), 0u);
    EXPECT_EQ(QelRpcServerBuffersLiveForTest(), 0u);
  }
}

// What travels: the first packet announces the size with the opcode, later ones name the
// session and the units sent so far; a reply longer than the packet it answers is pulled
// with zero units.
TEST_F(QelRpcTest, PacketsOnTheWireCarryPositionsHandlesAndPulls) {
  struct PacketShape {
    WORD position;
    DWORD units;
    bool session;  // the handle is the session id (else the opcode)
  };
  struct Case {
    DWORD request;
    DWORD reply;
    std::vector<PacketShape> requests;
    std::vector<PacketShape> answers;
  };
  const WORD c = kQelRpcContinued;
  const Case cases[] = {
      {3, 3, {{3, 3, false}}, {{3, 3, false}}},
      {3, 5, {{3, 3, false}, {WORD(c + 3), 2, true}}, {{5, 3, true}, {WORD(c + 3), 2, true}}},
      {40, 3,
       {{40, 14, false}, {WORD(c + 14), 14, true}, {WORD(c + 28), 12, true}},
       {{c, 0, true}, {WORD(c + 14), 0, true}, {3, 3, true}}},
      {3, 30,
       {{3, 3, false}, {WORD(c + 3), 14, true}, {WORD(c + 17), 13, true}},
       {{30, 3, true}, {WORD(c + 3), 14, true}, {WORD(c + 17), 13, true}}},
  };
  StartServer();
  // Every case sends other units: the server's cache answers a request it has seen.
  unsigned seed = 20;
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.request << " -> " << k.reply);
    FakeServer::Reset();
    Completions::Reset();
    requests.clear();
    answers.clear();
    FakeServer::replyUnits = k.reply;
    const Bytes request = RandomUnits(k.request, seed++);
    ASSERT_EQ(Send(far, request), 0);
    Relay();
    ASSERT_EQ(Completions::count, 1);
    EXPECT_EQ(Completions::error, 0);
    ASSERT_EQ(FakeServer::replies.size(), 1u);
    EXPECT_EQ(Completions::reply, FakeServer::replies.back());
    const auto check = [](const std::vector<WirePacket>& seen, const std::vector<PacketShape>& want,
                          WORD session) {
      ASSERT_EQ(seen.size(), want.size());
      for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].payload[0], kQelRpcProcedure);
        EXPECT_EQ(seen[i].payload[1], kQelRpcSubId);
        EXPECT_EQ(PositionOf(seen[i]), want[i].position);
        EXPECT_EQ(PayloadUnits(seen[i]), want[i].units);
        EXPECT_EQ(HandleOf(seen[i]), want[i].session ? session : kOffer);
      }
    };
    // The handler sees the first packet's header, whichever packet completed the request:
    // it names the client, whom a key kill is later sent to.
    ASSERT_EQ(FakeServer::lastHeader.size(), kQelRpcUnitsAt);
    EXPECT_EQ(Word(FakeServer::lastHeader, kQelRpcPositionAt), k.request);
    EXPECT_EQ(FakeServer::lastHeader[19], kFarPort);
    EXPECT_EQ(std::memcmp(FakeServer::lastHeader.data() + 20, peer->options().peerNode, 6), 0);
    const WORD session = HandleOf(answers.front()) >= 256 ? HandleOf(answers.front()) : 0;
    check(requests, k.requests, session);
    check(answers, k.answers, session);
    // Pull packets carry zeros; request packets carry the request.
    for (const WirePacket& w : requests) {
      const DWORD at = PositionOf(w) & 0x7FFF;
      const bool first = !(PositionOf(w) & kQelRpcContinued);
      const Bytes units(w.payload.begin() + kQelRpcFieldBytes, w.payload.end());
      const DWORD from = first ? 0 : at;
      if (from >= k.request) {
        EXPECT_EQ(units, Bytes(units.size(), 0));
      } else {
        EXPECT_TRUE(std::equal(units.begin(), units.end(), request.begin() + from * kQelUnitBytes));
      }
    }
  }
}

// ---- losses and retransmissions ----------------------------------------------------------

TEST_F(QelRpcTest, LostAnswersAreRecoveredWithoutRunningTheHandlerTwice) {
  struct Case {
    const char* what;
    DWORD request;
    DWORD reply;
    std::size_t lost;  // index of the answer lost
    bool fromCache;
  };
  const Case cases[] = {
      {"single packet each way", 3, 3, 0, true},
      {"a middle answer of a long request", 40, 30, 1, false},
      {"a pull's answer", 3, 30, 1, true},
      {"the last answer of a long exchange", 40, 30, 4, true},
  };
  StartServer();
  unsigned seed = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeServer::Reset();
    Completions::Reset();
    requests.clear();
    answers.clear();
    qel_test::StartTraceCapture();
    FakeServer::replyUnits = c.reply;
    const Bytes request = RandomUnits(c.request, seed++);
    ASSERT_EQ(Send(far, request), 0);
    Relay([&](std::size_t i) { return i == c.lost; });
    ASSERT_EQ(Completions::count, 0);
    // The transport sends the same packet again after its interval.
    peer->Tick(kTimeoutTicks);
    Relay();
    ASSERT_EQ(Completions::count, 1);
    EXPECT_EQ(Completions::error, 0);
    ASSERT_EQ(FakeServer::replies.size(), 1u);
    EXPECT_EQ(Completions::reply, FakeServer::replies.back());
    EXPECT_EQ(FakeServer::computed, 1);
    ASSERT_GT(answers.size(), c.lost + 1);
    EXPECT_EQ(requests[c.lost].payload, requests[c.lost + 1].payload);
    EXPECT_EQ(answers[c.lost].payload, answers[c.lost + 1].payload);
    EXPECT_EQ(qel_test::Trace().find("resend saved reply") != std::string::npos, c.fromCache);
  }
}

// ---- a faulty server, seen by the client ------------------------------------------------

TEST_F(QelRpcTest, ClientRefusesAnswersThatBreakTheExchange) {
  using Answer = std::function<Bytes(const WirePacket&, int)>;
  struct Case {
    const char* what;
    DWORD request;
    Answer answer;
    WORD error;
  };
  const WORD session = 0x1234;
  const Case cases[] = {
      {"another opcode", 1, [](const WirePacket&, int) { return Payload(1, 2, RandomUnits(1, 3)); },
       kQelRpcErrMismatch},
      {"another session id", 20,
       [=](const WirePacket& rq, int round) {
         return round == 0 ? Payload(kQelRpcContinued, session)
                           : Payload(PositionOf(rq), session + 1);
       },
       kQelRpcErrMismatch},
      {"a position out of order", 20,
       [=](const WirePacket& rq, int round) {
         return round == 0 ? Payload(kQelRpcContinued, session) : Payload(PositionOf(rq) - 1, session);
       },
       kQelRpcErrPosition},
      {"a reply too large", 1,
       [=](const WirePacket&, int) { return Payload(kQelRpcMaxUnits, session, RandomUnits(1, 3)); },
       kQelRpcErrTooBig},
      {"the retired sub-id", 1,
       [](const WirePacket&, int) {
         return Payload(1, kOffer, RandomUnits(1, 3), kQelRpcRetiredSubId);
       },
       kQelRpcErrSubId},
      {"a long request without a session", 20,
       [](const WirePacket&, int) { return Payload(kQelRpcContinued, kOffer); },
       kQelRpcErrNoSession},
      {"a second reply start", 3,
       [=](const WirePacket&, int round) {
         Bytes units = RandomUnits(round == 0 ? 3 : 2, 3);
         units[kQelMsgStatus] = units[kQelMsgStatus + 1] = 0;
         return Payload(round == 0 ? 5 : 4, session, units);
       },
       kQelRpcErrSecondReply},
      {"an answer shorter than the fields", 1,
       [](const WirePacket&, int) {
         return Bytes{kQelRpcProcedure, kQelRpcSubId, 1, 0};
       },
       kQelRpcErrShort},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Completions::Reset();
    ASSERT_EQ(Send(far, RandomUnits(c.request, 5)), 0);
    PlayServer(c.answer);
    ASSERT_EQ(Completions::count, 1);
    EXPECT_EQ(Completions::error, c.error);
    EXPECT_TRUE(Completions::reply.empty());
    EXPECT_EQ(QelRpcClientsLiveForTest(), 0u);
  }
}

TEST_F(QelRpcTest, UnitsMissingFromAReplyPacketCountAsZeros) {
  ASSERT_EQ(Send(far, RandomUnits(3, 5)), 0);
  const Bytes unit = RandomUnits(1, 9);
  PlayServer([&](const WirePacket&, int) { return Payload(3, kOffer, unit); });
  ASSERT_EQ(Completions::count, 1);
  EXPECT_EQ(Completions::error, 0);
  Bytes expected = unit;
  expected.resize(3 * kQelUnitBytes, 0);
  EXPECT_EQ(Completions::reply, expected);
}

TEST_F(QelRpcTest, RequestsTheClientCannotCarryAreRefusedAtOnce) {
  const Bytes huge((kQelRpcMaxUnits + 1) * kQelUnitBytes, 1);
  EXPECT_EQ(Send(far, huge), kQelRpcErrTooLong);
  EXPECT_EQ(Send(far, Bytes{}), kQelRpcDone);
  EXPECT_TRUE(OfClass(peer->TakeSent(), kQtlClassRpcCall).empty());
  EXPECT_EQ(Completions::count, 0);
}

// ---- the server's refusals ----------------------------------------------------------------

TEST_F(QelRpcTest, ServerAnswersNothingToPacketsItCannotTake) {
  struct Case {
    const char* reason;
    std::function<Bytes(WORD session)> packet;
    WORD handlerError;
  };
  const WORD c = kQelRpcContinued;
  const Case cases[] = {
      {"QEL1RPC disabled",
       [](WORD) { return Payload(1, kOffer, RandomUnits(1, 1), kQelRpcRetiredSubId); }, 0},
      {"wrong SubID", [](WORD) { return Payload(1, kOffer, RandomUnits(1, 1), 7); }, 0},
      {"short call", [](WORD) { return Payload(1, kOffer); }, 0},
      {"first too incomplete", [](WORD) { return Payload(20, kOffer, RandomUnits(5, 1)); }, 0},
      {"Opcode too big", [](WORD) { return Payload(1, 300, RandomUnits(1, 1)); }, 0},
      {"Handle out of range", [=](WORD) { return Payload(c + 14, 0xFF, RandomUnits(1, 1)); }, 0},
      {"Handle not found", [=](WORD s) { return Payload(c + 14, s ^ 0x4000, RandomUnits(1, 1)); },
       0},
      {"Bad or future index", [=](WORD s) { return Payload(c + 28, s, RandomUnits(1, 1)); }, 0},
      {"Post error", [](WORD) { return Payload(1, kQelOpRpc, RandomUnits(1, 1)); }, 0},
      {"Final Post error", [](WORD) { return Payload(1, kOffer, RandomUnits(1, 1)); },
       kQelErrNotEnabled},
  };
  StartServer();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.reason);
    FakeServer::failWith = 0;
    // A session in progress: 14 of 40 units received.
    Bytes opened;
    ASSERT_TRUE(Ask(Payload(40, kOffer, RandomUnits(14, 2)), &opened));
    const WORD session = Word(opened, 4);
    ASSERT_GE(session, 256);
    FakeServer::failWith = k.handlerError;
    qel_test::StartTraceCapture();
    const int computed = FakeServer::computed;
    EXPECT_FALSE(Ask(k.packet(session)));
    EXPECT_NE(qel_test::Trace().find(std::string("QEL2CPkS Failed because ") + k.reason + "]"),
              std::string::npos)
        << qel_test::Trace();
    // The retired protocol's opcode never reaches the handler.
    EXPECT_EQ(FakeServer::computed, computed + (k.handlerError ? 1 : 0));
  }
}

// ---- session records ------------------------------------------------------------------------

DWORD g_rpcNow = 1000;
DWORD RpcTestClock() { return g_rpcNow; }

TEST_F(QelRpcTest, SessionRecordsAreTakenBackOnlyWhenFinishedOrOutlived) {
  g_rpcNow = 1000;
  QelRpcSetClockForTest(RpcTestClock);
  StartServer(2);
  const auto open = [&](WORD* id) {
    Bytes answer;
    if (!Ask(Payload(40, kOffer, RandomUnits(14, 2)), &answer)) return false;
    *id = Word(answer, 4);
    return true;
  };
  const auto goesOn = [&](WORD id) {
    return Ask(Payload(kQelRpcContinued + 14, id, RandomUnits(14, 2)));
  };
  WORD a = 0, b = 0, c = 0, d = 0;
  ASSERT_TRUE(open(&a));
  ASSERT_TRUE(open(&b));
  // Both records are in progress and young: a third request is given up.
  qel_test::StartTraceCapture();
  EXPECT_FALSE(open(&c));
  EXPECT_NE(qel_test::Trace().find("No Session state available"), std::string::npos);
  // A finished exchange keeps its record for retransmissions for a second.
  FakeServer::replyUnits = 2;
  ASSERT_TRUE(goesOn(b));
  Bytes last;
  ASSERT_TRUE(Ask(Payload(kQelRpcContinued + 28, b, RandomUnits(12, 2)), &last));
  EXPECT_EQ(Word(last, 2), 2);  // the reply starts: its size
  EXPECT_FALSE(open(&c));
  g_rpcNow += 1;
  qel_test::StartTraceCapture();
  ASSERT_TRUE(open(&c));
  EXPECT_NE(qel_test::Trace().find("Old retransmit session discarded"), std::string::npos);
  EXPECT_TRUE(goesOn(a));
  // Past the session life the oldest exchange in progress goes, its request buffer with it.
  EXPECT_EQ(QelRpcServerBuffersLiveForTest(), 2u);
  g_rpcNow += kLife + 1;
  qel_test::StartTraceCapture();
  ASSERT_TRUE(open(&d));
  EXPECT_NE(qel_test::Trace().find("Old session discarded"), std::string::npos);
  EXPECT_EQ(QelRpcServerBuffersLiveForTest(), 2u);
  EXPECT_FALSE(goesOn(a));
  EXPECT_TRUE(goesOn(c));
}

TEST_F(QelRpcTest, AnOutlivedSessionHoldingAReplyGivesItBack) {
  g_rpcNow = 1000;
  QelRpcSetClockForTest(RpcTestClock);
  StartServer(2);
  FakeServer::replyUnits = 30;
  // A 30-unit reply to 3 units: the server keeps it for pulls that never come.
  Bytes answer;
  ASSERT_TRUE(Ask(Payload(3, kOffer, RandomUnits(3, 4)), &answer));
  ASSERT_TRUE(Ask(Payload(3, kOffer, RandomUnits(3, 5)), &answer));
  EXPECT_EQ(FakeServer::held, 2);
  g_rpcNow += kLife + 1;
  ASSERT_TRUE(Ask(Payload(40, kOffer, RandomUnits(14, 2)), &answer));
  EXPECT_EQ(FakeServer::held, 1);
  EXPECT_EQ(FakeServer::skips, 0);  // the discard is the release call of the held reply
}

// A table smaller than the opcode range still gives ids the client takes for sessions.
TEST_F(QelRpcTest, SmallSessionTableStillGivesIdsAboveTheOpcodes) {
  QelRpcSetRandomForTest([]() -> DWORD { return 0; });
  StartServer(3);
  FakeServer::replyUnits = 20;
  for (unsigned seed = 0; seed < 3; ++seed) {
    Completions::Reset();
    answers.clear();
    ASSERT_EQ(Send(far, RandomUnits(20, seed)), 0);
    Relay();
    ASSERT_EQ(Completions::count, 1);
    EXPECT_EQ(Completions::error, 0);
    EXPECT_GE(HandleOf(answers.front()), 256);
  }
}

// ---- ends that never come ------------------------------------------------------------------

TEST_F(QelRpcTest, AStationThatNeverAnswersEndsTheRequestAfterTheAttempts) {
  ASSERT_EQ(Send(far, RandomUnits(20, 1)), 0);
  for (int tick = 0; tick < 100 && Completions::count == 0; ++tick) peer->Tick();
  ASSERT_EQ(Completions::count, 1);
  EXPECT_EQ(Completions::error, kQelRpcErrIncomplete);
  EXPECT_EQ(OfClass(peer->TakeSent(), kQtlClassRpcCall).size(), kAttempts);
}

TEST_F(QelRpcTest, ClosingTheTransportEndsARequestInFlight) {
  ASSERT_EQ(Send(far, RandomUnits(20, 1)), 0);
  ASSERT_EQ(Completions::count, 0);
  peer.reset();
  ASSERT_EQ(Completions::count, 1);
  EXPECT_GT(Completions::error, kQelRpcErrTransport);
}

TEST_F(QelRpcTest, StoppingTheServerGivesBackHeldRepliesAndAnswersNoMore) {
  StartServer();
  FakeServer::replyUnits = 30;
  Bytes answer;
  ASSERT_TRUE(Ask(Payload(3, kOffer, RandomUnits(3, 4)), &answer));
  ASSERT_TRUE(Ask(Payload(40, kOffer, RandomUnits(14, 2)), &answer));
  EXPECT_EQ(FakeServer::held, 1);
  EXPECT_EQ(QelRpcServerBuffersLiveForTest(), 2u);
  QEL2CPkS_StopRPCServer();
  EXPECT_EQ(FakeServer::held, 0);
  EXPECT_EQ(QelRpcServerBuffersLiveForTest(), 0u);
  EXPECT_FALSE(Ask(Payload(3, kOffer, RandomUnits(3, 4))));
  // And it starts again as new.
  StartServer();
  FakeServer::replyUnits = 1;
  EXPECT_TRUE(Ask(Payload(1, kOffer, RandomUnits(1, 4))));
}

}  // namespace
