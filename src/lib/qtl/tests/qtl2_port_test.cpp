// Ports and the connection state machine, driven packet by packet through the scripted
// peer: the engine runs without its threads and time moves only when a test ticks.

#include "lib/qtl/qtl2_port.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/base/qtl_trace.h"
#include "lib/qtl/qtl2_engine.h"
#include "lib/qtl/qtl2_request.h"
#include "lib/qtl/qtl_dcb.h"
#include "lib/qtl/qtl_sart.h"
#include "qtl_test_helpers.h"
#include "qtl_trace_capture.h"
#include "scripted_peer.h"

namespace {

using qtl_test::CaptureTrace;
using qtl_test::ClearTrace;
using qtl_test::g_trace;
using qtl_test::g_traceMutex;
using qtl_test::kPeerPort;

using pgr_test_peer::MakeBlock;
using pgr_test_peer::PeerOptions;
using pgr_test_peer::ScriptedPeer;
using pgr_test_peer::TextName;
using pgr_test_peer::WirePacket;

// A name of the "specific listen" kind: type byte 16, then text.
QtlName SpecificName(const char* text) {
  QtlName name = TextName(text);
  std::memmove(name.b + 1, name.b, sizeof name.b - 1);
  name.b[0] = 16;
  return name;
}

class QtlPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> lock(g_traceMutex);
      g_trace.clear();
    }
    previousSink_ = pgr::base::SetTraceSink(CaptureTrace);
  }
  void TearDown() override {
    peer_.reset();
    pgr::base::SetTraceSink(previousSink_);
  }

  ScriptedPeer& Open(const PeerOptions& options = {}) {
    peer_ = std::make_unique<ScriptedPeer>(options);
    return *peer_;
  }

  static bool Traced(const std::string& text) {
    std::lock_guard<std::mutex> lock(g_traceMutex);
    return g_trace.find(text) != std::string::npos;
  }
  static void ClearTrace() {
    std::lock_guard<std::mutex> lock(g_traceMutex);
    g_trace.clear();
  }

  static std::vector<WirePacket> OfClass(const std::vector<WirePacket>& sent, BYTE packetClass) {
    std::vector<WirePacket> out;
    for (const WirePacket& w : sent)
      if (w.is(packetClass)) out.push_back(w);
    return out;
  }
  std::vector<WirePacket> TakeClass(BYTE packetClass) {
    return OfClass(peer_->TakeSent(), packetClass);
  }

  // The port whose command chain holds the block (a call or listen not yet in session).
  static QtlPort* PortOf(const QtlDcb& block) {
    QtlPort* table = QtlPortTable();
    for (WORD i = 0; i < QtlPortCount(); ++i)
      if (table[i].number != 0 && table[i].chain == &block) return &table[i];
    return nullptr;
  }

  // Blocks live in the fixture: a block still pending when a test ends is completed by the
  // close in TearDown, after the test's own frame is gone.
  QtlDcb& Block(BYTE command) { return blocks_.emplace_back(MakeBlock(command)); }
  QtlDcb& Listen() { return Block(kQtlCmdListen); }
  QtlDcb& Call(BYTE net) {
    QtlDcb& block = Block(kQtlCmdCall);
    const QtlName own = ScriptedPeer::DefaultName();
    const QtlName called = TextName("FARSTATION");
    std::memcpy(block.name, own.b, sizeof block.name);
    std::memcpy(block.remoteName, called.b, sizeof block.remoteName);
    block.length = net;
    return block;
  }

  std::deque<QtlDcb> blocks_;
  std::vector<std::vector<BYTE>> buffers_;
  std::unique_ptr<ScriptedPeer> peer_;
  pgr::base::TraceSink previousSink_ = nullptr;
};

// ---- setting a session up ----

TEST_F(QtlPortTest, EngineCallsAndTheSessionComesUpOnTheAnswer) {
  ScriptedPeer& peer = Open();
  QtlDcb& call = Call(peer.options().net);
  EXPECT_EQ(peer.Submit(&call), kQtlRcPending);

  auto calls = TakeClass(kQtlClassCall);
  ASSERT_EQ(calls.size(), 1u);
  const WirePacket& c = calls[0];
  EXPECT_EQ(c.header.destPort, kQtlControlPort);
  EXPECT_EQ(c.header.payloadLength, kQtlControlPayload);
  EXPECT_EQ(std::vector<BYTE>(c.header.destNode, c.header.destNode + 6), std::vector<BYTE>(6, 0));
  ASSERT_EQ(c.payload.size(), kQtlControlPayload);
  EXPECT_EQ(c.payload[2], 21);  // the caller's configuration byte
  EXPECT_EQ(0, std::memcmp(c.payload.data() + 4, call.name, 32));
  EXPECT_EQ(0, std::memcmp(c.payload.data() + 36, call.remoteName, 32));
  EXPECT_EQ(c.payload[68], 0);
  const BYTE enginePort = c.header.srcPort;
  EXPECT_GE(enginePort, kQtlFirstSessionPort);

  peer.Inject(peer.CallReturn(kPeerPort, enginePort));
  auto configs = TakeClass(kQtlClassSessionConfig);
  ASSERT_EQ(configs.size(), 1u);
  EXPECT_EQ(configs[0].header.word5, 0);  // a request
  EXPECT_EQ(configs[0].header.destPort, kPeerPort);
  ASSERT_GE(configs[0].payload.size(), 4u);
  EXPECT_EQ(configs[0].payload[2], 21);
  EXPECT_EQ(call.retCode, kQtlRcPending);

  peer.Inject(peer.SessionConfig(kPeerPort, enginePort, true, 1400));
  EXPECT_EQ(call.retCode, kQtlRcOk);
  ASSERT_NE(call.port, nullptr);
  EXPECT_EQ(call.port->number, enginePort);
  EXPECT_EQ(call.port->state, kPortSession);
  EXPECT_EQ(call.port->timer, kQtlTimerOff);
  EXPECT_EQ(call.port->remote.port, kPeerPort);
  // A datagram line starts at the smallest packet size and probes upwards later.
  EXPECT_EQ(call.port->packetSize, 512);
  EXPECT_EQ(call.port->segmentSize, 512 - 26);
  // An answer is not answered.
  EXPECT_TRUE(TakeClass(kQtlClassSessionConfig).empty());
}

TEST_F(QtlPortTest, DirectCallGoesToTheGivenStationsControlPort) {
  ScriptedPeer& peer = Open();
  QtlDcb& call = Call(0x77);  // the net of a broadcast, unused with a direct address
  QtlAddr target = peer.PeerAddress(0x21);
  QtlSetDirectCall(&call, target);
  EXPECT_EQ(peer.Submit(&call), kQtlRcPending);
  auto calls = TakeClass(kQtlClassCall);
  ASSERT_EQ(calls.size(), 1u);
  // A "Call" is served by the control port whatever port byte the address carries.
  EXPECT_EQ(calls[0].header.destPort, kQtlControlPort);
  EXPECT_EQ(0, std::memcmp(calls[0].header.destNode, target.node, 6));
  EXPECT_TRUE(Traced("Direct Call specified:"));
}

TEST_F(QtlPortTest, EngineListensAnswersTheCallAndTheRequest) {
  ScriptedPeer& peer = Open();
  QtlDcb& listen = Listen();
  EXPECT_EQ(peer.Submit(&listen), kQtlRcPending);
  const QtlName caller = TextName("THECALLER");
  peer.Inject(peer.Call(kPeerPort, caller, ScriptedPeer::DefaultName()));

  auto returns = TakeClass(kQtlClassCallReturn);
  ASSERT_EQ(returns.size(), 1u);
  EXPECT_EQ(returns[0].header.destPort, kPeerPort);
  const BYTE enginePort = returns[0].header.srcPort;
  QtlPort* port = QtlFindPort(enginePort);
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(port->state, kPortAnswered);
  EXPECT_EQ(0, std::memcmp(listen.remoteName, caller.b, 32));

  peer.Inject(peer.SessionConfig(kPeerPort, enginePort, false));
  auto configs = TakeClass(kQtlClassSessionConfig);
  // Its own request (it was still waiting for one) and then the answer.
  ASSERT_EQ(configs.size(), 2u);
  EXPECT_EQ(configs[0].header.word5, 0);
  EXPECT_EQ(configs[1].header.word5, 1);
  EXPECT_EQ(listen.retCode, kQtlRcOk);
  EXPECT_EQ(listen.port, port);
  EXPECT_EQ(port->state, kPortSession);
}

TEST_F(QtlPortTest, CallToOwnStationConnectsBothEndsWithinTheSend) {
  ScriptedPeer& peer = Open();
  QtlDcb& listen = Listen();
  peer.Submit(&listen);
  QtlDcb& call = Call(2);
  std::memcpy(call.remoteName, call.name, sizeof call.name);  // a name of this station
  peer.Submit(&call);

  // The whole handshake runs through local delivery inside the first send: the call's own
  // timer must not be armed again behind the session it started.
  EXPECT_EQ(call.retCode, kQtlRcOk);
  EXPECT_EQ(listen.retCode, kQtlRcOk);
  ASSERT_NE(call.port, nullptr);
  ASSERT_NE(listen.port, nullptr);
  EXPECT_EQ(call.port->state, kPortSession);
  EXPECT_EQ(listen.port->state, kPortSession);
  EXPECT_EQ(call.port->timer, kQtlTimerOff);
  EXPECT_EQ(call.port->timerKind, kTimerNone);
  EXPECT_EQ(call.port->remote.port, listen.port->number);
  // The peer of a local session accepts any size; no packet can pass the largest one.
  EXPECT_EQ(call.port->packetSize, kQtlMaxPacketLength);
  peer.Tick(200);
  EXPECT_EQ(call.port->state, kPortSession);
}

// ---- time-outs ----

TEST_F(QtlPortTest, UnansweredCallGivesUpWith18AfterCallRetryAttempts) {
  ScriptedPeer& peer = Open();
  const WORD inUse = QtlPortsInUse();
  QtlDcb& call = Call(peer.options().net);
  peer.Submit(&call);
  EXPECT_EQ(TakeClass(kQtlClassCall).size(), 1u);
  for (int attempt = 2; attempt <= 10; ++attempt) {
    peer.Tick(53);
    EXPECT_TRUE(TakeClass(kQtlClassCall).empty()) << attempt;
    peer.Tick(1);
    EXPECT_EQ(TakeClass(kQtlClassCall).size(), 1u) << attempt;
  }
  EXPECT_EQ(call.retCode, kQtlRcPending);
  peer.Tick(54);
  EXPECT_EQ(call.retCode, kQtlRcNoAnswer);
  EXPECT_TRUE(TakeClass(kQtlClassCall).empty());
  EXPECT_EQ(QtlPortsInUse(), inUse);
}

TEST_F(QtlPortTest, CallThatCannotBeSentEndsAtOnce) {
  ScriptedPeer& peer = Open();
  const WORD inUse = QtlPortsInUse();
  peer.SetLineDead(true);  // the only line takes no more packets
  QtlDcb& call = Call(peer.options().net);
  EXPECT_EQ(peer.Submit(&call), kQtlRcNoAnswer);
  EXPECT_TRUE(Traced("Cancel remaining CALL attempts."));
  EXPECT_EQ(QtlPortsInUse(), inUse);
}

TEST_F(QtlPortTest, ListenerAsksItselfAfter550TicksAndGivesUpAfter15Requests) {
  ScriptedPeer& peer = Open();
  const WORD inUse = QtlPortsInUse();
  QtlDcb& listen = Listen();
  peer.Submit(&listen);
  peer.Inject(peer.Call(kPeerPort, TextName("THECALLER"), ScriptedPeer::DefaultName()));
  peer.TakeSent();

  peer.Tick(549);
  EXPECT_TRUE(TakeClass(kQtlClassSessionConfig).empty());
  peer.Tick(1);
  EXPECT_EQ(TakeClass(kQtlClassSessionConfig).size(), 1u);
  for (int request = 2; request <= 15; ++request) {
    peer.Tick(54);
    auto configs = TakeClass(kQtlClassSessionConfig);
    ASSERT_EQ(configs.size(), 1u) << request;
    EXPECT_EQ(configs[0].header.word5, 0);
  }
  EXPECT_EQ(listen.retCode, kQtlRcPending);
  peer.Tick(54);
  EXPECT_EQ(listen.retCode, kQtlRcNoSessionConfig);
  EXPECT_TRUE(TakeClass(kQtlClassSessionConfig).empty());
  EXPECT_EQ(QtlPortsInUse(), inUse);
}

TEST_F(QtlPortTest, HangUpIsSentEvery14TicksThreeTimesThenThePortCloses) {
  ScriptedPeer& peer = Open();
  QtlPort* port = peer.Connect(true, kPeerPort);
  ASSERT_NE(port, nullptr);
  const WORD inUse = QtlPortsInUse();
  std::vector<BYTE>& buffer = buffers_.emplace_back(100);
  QtlDcb& receive = Block(kQtlCmdReceive);
  receive.port = port;
  receive.data = buffer.data();
  receive.length = 100;
  peer.Submit(&receive);

  QtlDcb& hangUp = Block(kQtlCmdHangup);
  hangUp.port = port;
  EXPECT_EQ(peer.Submit(&hangUp), kQtlRcPending);
  EXPECT_EQ(TakeClass(kQtlClassHangUp).size(), 1u);
  EXPECT_EQ(port->state, kPortHangingUp);
  for (int n = 2; n <= 3; ++n) {
    peer.Tick(13);
    EXPECT_TRUE(TakeClass(kQtlClassHangUp).empty());
    peer.Tick(1);
    EXPECT_EQ(TakeClass(kQtlClassHangUp).size(), 1u) << n;
  }
  peer.Tick(13);
  EXPECT_EQ(hangUp.retCode, kQtlRcPending);
  peer.Tick(1);
  EXPECT_EQ(hangUp.retCode, kQtlRcHungUp);
  EXPECT_EQ(receive.retCode, kQtlRcHungUp);
  EXPECT_TRUE(TakeClass(kQtlClassHangUp).empty());
  EXPECT_EQ(QtlPortsInUse(), inUse - 1);
}

TEST_F(QtlPortTest, DirectHangUpSendsOnePacketAndClosesAtOnce) {
  ScriptedPeer& peer = Open();
  QtlPort* port = peer.Connect(false, kPeerPort);
  ASSERT_NE(port, nullptr);
  std::vector<BYTE>& buffer = buffers_.emplace_back(100);
  QtlDcb& receive = Block(kQtlCmdReceive);
  receive.port = port;
  receive.data = buffer.data();
  receive.length = 100;
  peer.Submit(&receive);

  QtlDcb& hangUp = Block(kQtlCmdHangup);
  hangUp.port = port;
  hangUp.length = 1;
  EXPECT_EQ(peer.Submit(&hangUp), kQtlRcHungUp);
  EXPECT_EQ(receive.retCode, kQtlRcHungUp);
  EXPECT_EQ(port->number, 0);
  peer.Tick(60);
  EXPECT_EQ(TakeClass(kQtlClassHangUp).size(), 1u);
}

TEST_F(QtlPortTest, HangUpOfTheUnsettledLengthTwoFormIsRefusedAndLeavesTheSession) {
  ScriptedPeer& peer = Open();
  QtlPort* port = peer.Connect(true, kPeerPort);
  ASSERT_NE(port, nullptr);
  QtlDcb& hangUp = Block(kQtlCmdHangup);
  hangUp.port = port;
  hangUp.length = 2;
  EXPECT_EQ(peer.Submit(&hangUp), kQtlRcBadCommand);
  EXPECT_EQ(port->state, kPortSession);
  EXPECT_TRUE(TakeClass(kQtlClassHangUp).empty());
}

// ---- port records and numbers ----

struct ExhaustionCase {
  const char* name;
  WORD portCount;
  int listens;             // taken before the CALL that finds nothing
  const char* extraTrace;  // besides the "no free record" trace
};

class QtlPortExhaustionTest : public QtlPortTest,
                              public ::testing::WithParamInterface<ExhaustionCase> {};

TEST_P(QtlPortExhaustionTest, CallFindsNoPortAndCompletesWith4) {
  const ExhaustionCase& c = GetParam();
  PeerOptions options;
  options.portCount = c.portCount;
  ScriptedPeer& peer = Open(options);
  for (int i = 0; i < c.listens; ++i) ASSERT_EQ(peer.Submit(&Listen()), kQtlRcPending);
  ClearTrace();
  QtlDcb& call = Call(peer.options().net);
  EXPECT_EQ(peer.Submit(&call), kQtlRcNoPortRecord);
  EXPECT_TRUE(Traced("No more free qtl2 port entries.!!!!!"));
  if (c.extraTrace) {
    EXPECT_TRUE(Traced(c.extraTrace));
  }
  EXPECT_TRUE(TakeClass(kQtlClassCall).empty());
}

INSTANTIATE_TEST_SUITE_P(QtlPort, QtlPortExhaustionTest,
                         ::testing::Values(
                             // Port 4 holds one of the twelve records.
                             ExhaustionCase{"AllRecordsBusy", 12, 11, nullptr},
                             // 251 numbers (5..255) for 254 free records.
                             ExhaustionCase{"AllNumbersUsed", 255, 251,
                                            "All Port numbers in use! "}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(QtlPortTest, PortNumbersWrapFrom255To5AndSkipNumbersInUse) {
  ScriptedPeer& peer = Open();
  QtlParams()->lastPortNumber = 254;
  QtlDcb& a = Listen();
  QtlDcb& b = Listen();
  QtlDcb& c = Listen();
  peer.Submit(&a);
  peer.Submit(&b);
  ASSERT_NE(PortOf(a), nullptr);
  ASSERT_NE(PortOf(b), nullptr);
  EXPECT_EQ(PortOf(a)->number, 255);
  EXPECT_EQ(PortOf(b)->number, 5);
  // Number 6 is taken by hand: the next one passes over it.
  QtlParams()->lastPortNumber = 5;
  PortOf(a)->number = 6;
  peer.Submit(&c);
  ASSERT_NE(PortOf(c), nullptr);
  EXPECT_EQ(PortOf(c)->number, 7);
}

// ---- incoming calls ----

struct DuplicateCallCase {
  const char* name;
  bool sessionUp;
  std::size_t returns;
  const char* trace;
};

class QtlPortDuplicateCallTest : public QtlPortTest,
                                 public ::testing::WithParamInterface<DuplicateCallCase> {};

TEST_P(QtlPortDuplicateCallTest, SecondCallFromTheSameCaller) {
  const DuplicateCallCase& c = GetParam();
  ScriptedPeer& peer = Open();
  const QtlName caller = TextName("THECALLER");
  const QtlName called = ScriptedPeer::DefaultName();
  QtlDcb& listen = Listen();
  QtlPort* port = nullptr;
  if (c.sessionUp) {
    port = peer.Connect(false, kPeerPort, called);
  } else {
    peer.Submit(&listen);
    peer.Inject(peer.Call(kPeerPort, caller, called));
    peer.TakeSent();
    port = PortOf(listen);
  }
  ASSERT_NE(port, nullptr);
  const BYTE state = port->state;
  ClearTrace();
  peer.Inject(peer.Call(kPeerPort, c.sessionUp ? TextName("PEERSTATION") : caller, called));
  auto returns = TakeClass(kQtlClassCallReturn);
  ASSERT_EQ(returns.size(), c.returns);
  for (const WirePacket& w : returns) EXPECT_EQ(w.header.srcPort, port->number);
  EXPECT_EQ(port->state, state);
  EXPECT_TRUE(Traced(c.trace));
}

INSTANTIATE_TEST_SUITE_P(
    QtlPort, QtlPortDuplicateCallTest,
    ::testing::Values(DuplicateCallCase{"AnsweredAgainWhileWaiting", false, 1, "same reply"},
                      DuplicateCallCase{"IgnoredInSession", true, 0, "ignore spurious dup"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

struct CallTargetCase {
  const char* name;
  bool toNode;
  bool localName;
  bool answered;
};

class QtlPortCallTargetTest : public QtlPortTest,
                              public ::testing::WithParamInterface<CallTargetCase> {};

TEST_P(QtlPortCallTargetTest, PlainListenAnswers) {
  const CallTargetCase& c = GetParam();
  ScriptedPeer& peer = Open();
  QtlDcb& listen = Listen();
  peer.Submit(&listen);
  const QtlName called = c.localName ? ScriptedPeer::DefaultName() : TextName("NOSUCHNAME");
  peer.Inject(peer.Call(kPeerPort, TextName("THECALLER"), called, c.toNode));
  EXPECT_EQ(TakeClass(kQtlClassCallReturn).size(), c.answered ? 1u : 0u);
  ASSERT_NE(PortOf(listen), nullptr);
  EXPECT_EQ(PortOf(listen)->state, c.answered ? kPortAnswered : kPortListening);
}

INSTANTIATE_TEST_SUITE_P(
    QtlPort, QtlPortCallTargetTest,
    ::testing::Values(CallTargetCase{"BroadcastForUnknownName", false, false, false},
                      CallTargetCase{"BroadcastForLocalName", false, true, true},
                      CallTargetCase{"ToThisNodeForAnyName", true, false, true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(QtlPortTest, ListenSpecificTakesItsNameBeforeAnEarlierPlainListen) {
  ScriptedPeer& peer = Open();
  QtlDcb& plain = Listen();
  peer.Submit(&plain);
  QtlDcb& specific = Block(kQtlCmdListenSpecific);
  const QtlName name = SpecificName("SERVICE");
  std::memcpy(specific.name, name.b, sizeof specific.name);
  EXPECT_EQ(peer.Submit(&specific), kQtlRcPending);

  peer.Inject(peer.Call(kPeerPort, TextName("THECALLER"), name, true));
  auto returns = TakeClass(kQtlClassCallReturn);
  ASSERT_EQ(returns.size(), 1u);
  ASSERT_NE(PortOf(specific), nullptr);
  EXPECT_EQ(returns[0].header.srcPort, PortOf(specific)->number);
  EXPECT_EQ(PortOf(plain)->state, kPortListening);
}

TEST_F(QtlPortTest, SpecificNameWithoutItsListenIsNotTakenByAPlainListen) {
  ScriptedPeer& peer = Open();
  QtlDcb& plain = Listen();
  peer.Submit(&plain);
  peer.Inject(peer.Call(kPeerPort, TextName("THECALLER"), SpecificName("SERVICE"), true));
  EXPECT_TRUE(TakeClass(kQtlClassCallReturn).empty());
  EXPECT_TRUE(Traced("No Specific listen found"));
  EXPECT_EQ(PortOf(plain)->state, kPortListening);
}

TEST_F(QtlPortTest, ListenSpecificRefusesANameOfAnotherType) {
  ScriptedPeer& peer = Open();
  const WORD inUse = QtlPortsInUse();
  QtlDcb& specific = Block(kQtlCmdListenSpecific);
  const QtlName name = TextName("SERVICE");
  std::memcpy(specific.name, name.b, sizeof specific.name);
  EXPECT_EQ(peer.Submit(&specific), kQtlRcBadListenName);
  EXPECT_EQ(QtlPortsInUse(), inUse);
}

TEST_F(QtlPortTest, MultiCallCountIsRefusedAndFreesThePort) {
  ScriptedPeer& peer = Open();
  const WORD inUse = QtlPortsInUse();
  QtlDcb& listen = Listen();
  listen.work[kQtlCallMultiCountAt] = 1;
  EXPECT_EQ(peer.Submit(&listen), kQtlRcBadCommand);
  EXPECT_EQ(QtlPortsInUse(), inUse);
}

TEST_F(QtlPortTest, CallWithAnOwnNameNotInTheTableCompletesWith21) {
  ScriptedPeer& peer = Open();
  const WORD inUse = QtlPortsInUse();
  QtlDcb& call = Call(peer.options().net);
  const QtlName stranger = TextName("STRANGER");
  std::memcpy(call.name, stranger.b, sizeof call.name);
  EXPECT_EQ(peer.Submit(&call), kQtlRcNameNotFound);
  EXPECT_TRUE(TakeClass(kQtlClassCall).empty());
  EXPECT_EQ(QtlPortsInUse(), inUse);
}

TEST_F(QtlPortTest, RequestInSessionIsOnlyAnswered) {
  ScriptedPeer& peer = Open();
  QtlDcb& call = Call(peer.options().net);
  peer.Submit(&call);
  const BYTE enginePort = TakeClass(kQtlClassCall).at(0).header.srcPort;
  peer.Inject(peer.CallReturn(kPeerPort, enginePort));
  peer.Inject(peer.SessionConfig(kPeerPort, enginePort, true));
  ASSERT_EQ(call.retCode, kQtlRcOk);
  peer.TakeSent();
  // The peer missed the answer and asks again: it is answered, and nothing else happens.
  call.retCode = 77;
  peer.Inject(peer.SessionConfig(kPeerPort, enginePort, false));
  auto configs = TakeClass(kQtlClassSessionConfig);
  ASSERT_EQ(configs.size(), 1u);
  EXPECT_EQ(configs[0].header.word5, 1);
  EXPECT_EQ(call.retCode, 77);
  EXPECT_EQ(call.port->state, kPortSession);
}

// ---- ending sessions ----

TEST_F(QtlPortTest, PeerHangUpInSessionIsAnsweredTwiceAndClosesThePort) {
  ScriptedPeer& peer = Open();
  QtlPort* port = peer.Connect(true, kPeerPort);
  ASSERT_NE(port, nullptr);
  const BYTE number = static_cast<BYTE>(port->number);
  std::vector<BYTE>& buffer = buffers_.emplace_back(100);
  QtlDcb& receive = Block(kQtlCmdReceive);
  receive.port = port;
  receive.data = buffer.data();
  receive.length = 100;
  peer.Submit(&receive);

  peer.Inject(peer.HangUp(kPeerPort, number));
  auto hangUps = TakeClass(kQtlClassHangUp);
  ASSERT_EQ(hangUps.size(), 2u);
  EXPECT_EQ(hangUps[0].header.destPort, kPeerPort);
  EXPECT_EQ(receive.retCode, kQtlRcHungUp);
  EXPECT_EQ(port->number, 0);
  EXPECT_TRUE(Traced("HANGING UP Port="));
}

TEST_F(QtlPortTest, PeerHangUpBeforeTheSessionIsIgnored) {
  ScriptedPeer& peer = Open();
  QtlDcb& listen = Listen();
  peer.Submit(&listen);
  peer.Inject(peer.Call(kPeerPort, TextName("THECALLER"), ScriptedPeer::DefaultName()));
  peer.TakeSent();
  QtlPort* port = PortOf(listen);
  ASSERT_NE(port, nullptr);
  peer.Inject(peer.HangUp(kPeerPort, static_cast<BYTE>(port->number)));
  EXPECT_TRUE(TakeClass(kQtlClassHangUp).empty());
  EXPECT_EQ(port->state, kPortAnswered);
  EXPECT_EQ(listen.retCode, kQtlRcPending);
}

TEST_F(QtlPortTest, DeadLineClosesItsSessionsWithoutHangUpPackets) {
  ScriptedPeer& peer = Open();
  QtlPort* port = peer.Connect(true, kPeerPort);
  ASSERT_NE(port, nullptr);
  std::vector<BYTE>& buffer = buffers_.emplace_back(100);
  QtlDcb& receive = Block(kQtlCmdReceive);
  receive.port = port;
  receive.data = buffer.data();
  receive.length = 100;
  peer.Submit(&receive);
  peer.SetLineDead(true);
  EXPECT_EQ(receive.retCode, kQtlRcHungUp);
  EXPECT_EQ(port->number, 0);
  EXPECT_TRUE(TakeClass(kQtlClassHangUp).empty());
}

struct ForceCase {
  const char* name;
  bool sameNode;
  int result;
};

class QtlPortForceTest : public QtlPortTest, public ::testing::WithParamInterface<ForceCase> {};

TEST_P(QtlPortForceTest, HangsUpSessionsToTheStationWhateverItsPort) {
  const ForceCase& c = GetParam();
  ScriptedPeer& peer = Open();
  QtlPort* port = peer.Connect(true, kPeerPort);
  ASSERT_NE(port, nullptr);
  QtlAddr addr = port->remote;
  addr.port = 0x33;
  if (!c.sameNode) addr.node[5] ^= 0x40;
  EXPECT_EQ(QtlForceHangUp(addr), c.result);
  peer.Service();
  EXPECT_EQ(TakeClass(kQtlClassHangUp).size(), c.sameNode ? 1u : 0u);
  EXPECT_EQ(port->number == 0, c.sameNode);
}

INSTANTIATE_TEST_SUITE_P(QtlPort, QtlPortForceTest,
                         ::testing::Values(ForceCase{"SameStation", true, 1},
                                           ForceCase{"OtherStation", false, 0}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(QtlPortTest, LastSessionToAStationGivesBackItsRoutingMark) {
  ScriptedPeer& peer = Open();
  QtlPort* port = peer.Connect(true, kPeerPort);
  ASSERT_NE(port, nullptr);
  const QtlAddr station = port->remote;
  QtlSartEntry record{};
  ASSERT_TRUE(SartFindAddrRecord(station, nullptr, &record));
  // Session traffic marked the station so that routing keeps it.
  ASSERT_NE(record.flags & kSartFlagPreferred, 0);
  QtlDcb& hangUp = Block(kQtlCmdHangup);
  hangUp.port = port;
  hangUp.length = 1;
  peer.Submit(&hangUp);
  ASSERT_TRUE(SartFindAddrRecord(station, nullptr, &record));
  EXPECT_EQ(record.flags & kSartFlagPreferred, 0);
}

struct SameNetCase {
  const char* name;
  bool sameNet;
  BYTE rc;
};

class QtlPortSameNetTest : public QtlPortTest, public ::testing::WithParamInterface<SameNetCase> {};

TEST_P(QtlPortSameNetTest, HangsUpOnlySessionsOfThatNet) {
  const SameNetCase& c = GetParam();
  ScriptedPeer& peer = Open();
  QtlPort* port = peer.Connect(true, kPeerPort);
  ASSERT_NE(port, nullptr);
  QtlDcb& block = Block(kQtlCmdHangupSameNet);
  block.length = c.sameNet ? port->remote.net : static_cast<BYTE>(port->remote.net + 1);
  EXPECT_EQ(peer.Submit(&block), c.rc);
  EXPECT_EQ(TakeClass(kQtlClassHangUp).size(), c.sameNet ? 1u : 0u);
  EXPECT_EQ(port->number == 0, c.sameNet);
}

INSTANTIATE_TEST_SUITE_P(QtlPort, QtlPortSameNetTest,
                         ::testing::Values(SameNetCase{"SessionOnTheNet", true, kQtlRcOk},
                                           SameNetCase{"NoSessionOnTheNet", false,
                                                       kQtlRcNoSessionOnNet}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

struct HangUpAllCase {
  const char* name;
  int cancelRequests;
  int all;
  bool listenClosed;
  bool serversUnchained;
};

class QtlPortHangUpAllTest : public QtlPortTest,
                             public ::testing::WithParamInterface<HangUpAllCase> {};

TEST_P(QtlPortHangUpAllTest, ClosesWhatTheFlagsSay) {
  const HangUpAllCase& c = GetParam();
  ScriptedPeer& peer = Open();
  QtlPort* session = peer.Connect(true, kPeerPort);
  ASSERT_NE(session, nullptr);
  QtlDcb& listen = Listen();
  peer.Submit(&listen);
  QtlPort* broadcast = QtlFindPort(kQtlBroadcastPort);
  ASSERT_NE(broadcast, nullptr);
  QtlDcb* server = broadcast->chain;
  ASSERT_NE(server, nullptr);
  const BYTE serverCode = server->retCode;

  ASSERT_TRUE(QtlReserve(kQtlReserveService));
  const bool closed = QtlHangUpAll(c.cancelRequests, c.all);
  QtlUnreserve(kQtlReserveService);
  EXPECT_TRUE(closed);
  EXPECT_EQ(session->number, 0);
  EXPECT_EQ(listen.retCode, c.listenClosed ? kQtlRcHungUp : kQtlRcPending);
  EXPECT_EQ(broadcast->number, kQtlBroadcastPort);
  EXPECT_EQ(broadcast->chain == nullptr, c.serversUnchained);
  // Servers leave without being told: the transport they served is going away.
  EXPECT_EQ(server->retCode, serverCode);
  if (c.serversUnchained) {
    EXPECT_TRUE(Traced("Unlisten _EXEC"));
  }
}

INSTANTIATE_TEST_SUITE_P(QtlPort, QtlPortHangUpAllTest,
                         ::testing::Values(HangUpAllCase{"SessionsOnly", 0, 0, false, false},
                                           HangUpAllCase{"AndListens", 0, 1, true, false},
                                           HangUpAllCase{"AndRequestsAndServers", 1, 1, true,
                                                         true}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// ---- CANCEL ----

TEST_F(QtlPortTest, CancelOfAPendingListenCompletesItWith11AndFreesThePort) {
  ScriptedPeer& peer = Open();
  const WORD inUse = QtlPortsInUse();
  QtlDcb& listen = Listen();
  peer.Submit(&listen);
  QtlDcb& cancel = Block(kQtlCmdCancel);
  cancel.data = &listen;
  EXPECT_EQ(peer.Submit(&cancel), kQtlRcOk);
  EXPECT_EQ(listen.retCode, kQtlRcCancelled);
  EXPECT_EQ(QtlPortsInUse(), inUse);
}

TEST_F(QtlPortTest, CancelOfACallStopsItsAttempts) {
  ScriptedPeer& peer = Open();
  QtlDcb& call = Call(peer.options().net);
  peer.Submit(&call);
  peer.TakeSent();
  QtlDcb& cancel = Block(kQtlCmdCancel);
  cancel.data = &call;
  EXPECT_EQ(peer.Submit(&cancel), kQtlRcOk);
  EXPECT_EQ(call.retCode, kQtlRcCancelled);
  peer.Tick(54 * 3);
  EXPECT_TRUE(TakeClass(kQtlClassCall).empty());
}

TEST_F(QtlPortTest, CancelOfABlockInNoChainFindsNothing) {
  ScriptedPeer& peer = Open();
  QtlDcb& stray = Block(kQtlCmdReceive);
  stray.retCode = 77;
  QtlDcb& cancel = Block(kQtlCmdCancel);
  cancel.data = &stray;
  EXPECT_EQ(peer.Submit(&cancel), kQtlRcCancelNotFound);
  EXPECT_EQ(stray.retCode, 77);
  EXPECT_TRUE(Traced("NOT FOUND NOT CANCELED"));
}

TEST_F(QtlPortTest, CancelOfAServerUnchainsItWithoutCompletingIt) {
  ScriptedPeer& peer = Open();
  QtlPort* broadcast = QtlFindPort(kQtlBroadcastPort);
  ASSERT_NE(broadcast, nullptr);
  QtlDcb* server = broadcast->chain;
  ASSERT_NE(server, nullptr);
  ASSERT_TRUE(server->command == kQtlCmdExecuteProc || server->command == kQtlCmdExecuteProc2);
  const BYTE before = server->retCode;
  QtlDcb& cancel = Block(kQtlCmdCancel);
  cancel.data = server;
  EXPECT_EQ(peer.Submit(&cancel), kQtlRcOk);
  EXPECT_EQ(server->retCode, before);
  EXPECT_EQ(broadcast->chain, nullptr);
  // The servers' port outlives its servers.
  EXPECT_EQ(broadcast->number, kQtlBroadcastPort);
}

TEST_F(QtlPortTest, CancelOfAReceiveKeepsTheSession) {
  ScriptedPeer& peer = Open();
  QtlPort* port = peer.Connect(true, kPeerPort);
  ASSERT_NE(port, nullptr);
  std::vector<BYTE>& buffer = buffers_.emplace_back(100);
  QtlDcb& receive = Block(kQtlCmdReceive);
  receive.port = port;
  receive.data = buffer.data();
  receive.length = 100;
  peer.Submit(&receive);
  QtlDcb& cancel = Block(kQtlCmdCancel);
  cancel.data = &receive;
  EXPECT_EQ(peer.Submit(&cancel), kQtlRcOk);
  EXPECT_EQ(receive.retCode, kQtlRcCancelled);
  EXPECT_EQ(port->state, kPortSession);
  EXPECT_EQ(port->receives, nullptr);
}

TEST_F(QtlPortTest, CancelOfTheHangUpKeepsAPortThatStillHoldsUnacknowledgedRecords) {
  ScriptedPeer& peer = Open();
  QtlPort* port = peer.Connect(true, kPeerPort);
  ASSERT_NE(port, nullptr);
  std::vector<BYTE>& record = buffers_.emplace_back(10, 0x5A);
  QtlDcb& send = Block(kQtlCmdSend);
  send.port = port;
  send.data = record.data();
  send.length = 10;
  peer.Submit(&send);
  ASSERT_NE(port->unacked, nullptr);  // sent, never acknowledged
  QtlDcb& hangUp = Block(kQtlCmdHangup);
  hangUp.port = port;
  peer.Submit(&hangUp);
  QtlDcb& cancel = Block(kQtlCmdCancel);
  cancel.data = &hangUp;
  EXPECT_EQ(peer.Submit(&cancel), kQtlRcOk);
  EXPECT_EQ(hangUp.retCode, kQtlRcCancelled);
  EXPECT_NE(port->number, 0);
  EXPECT_EQ(send.retCode, kQtlRcPending);
  // The hang-up goes on and the record ends with the session, not lost with the port.
  peer.Tick(3 * 14);
  EXPECT_EQ(send.retCode, kQtlRcHungUp);
  EXPECT_EQ(port->number, 0);
}

// ---- the port check of session commands ----

struct CheckCase {
  const char* name;
  BYTE state;
  BYTE command;
  bool withData;
  bool passes;
  BYTE rc;  // when it does not pass
};

class QtlPortCheckTest : public QtlPortTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(QtlPortCheckTest, CodesByStateAndCommand) {
  const CheckCase& c = GetParam();
  ScriptedPeer& peer = Open();
  QtlPort* port = peer.Connect(true, kPeerPort);
  ASSERT_NE(port, nullptr);
  BYTE data[4] = {};
  QtlDcb& block = Block(c.command);
  block.port = port;
  block.retCode = kQtlRcPending;
  if (c.withData) {
    block.data = data;
    block.length = sizeof data;
  }
  port->state = c.state;
  ASSERT_TRUE(QtlReserve(kQtlReserveService));
  QtlPort* result = QtlCheckDcbPort(&block);
  QtlUnreserve(kQtlReserveService);
  port->state = kPortSession;
  if (c.passes) {
    EXPECT_EQ(result, port);
    EXPECT_EQ(block.retCode, kQtlRcPending);
  } else {
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(block.retCode, c.rc);
  }
}

INSTANTIATE_TEST_SUITE_P(
    QtlPort, QtlPortCheckTest,
    ::testing::Values(
        CheckCase{"SendInSession", kPortSession, kQtlCmdSend, true, true, 0},
        CheckCase{"SendWithoutData", kPortSession, kQtlCmdSend, false, false, kQtlRcNoData},
        CheckCase{"ReceiveWithoutData", kPortSession, kQtlCmdReceive, false, false, kQtlRcNoData},
        CheckCase{"SendWhileHangingUp", kPortHangingUp, kQtlCmdSend, true, false, kQtlRcBadCommand},
        CheckCase{"HangUpWhileHangingUp", kPortHangingUp, kQtlCmdHangup, false, true, 0},
        CheckCase{"SendWhenHungUp", kPortHungUp, kQtlCmdSend, true, false, kQtlRcHungUp},
        CheckCase{"HangUpWhenHungUp", kPortHungUp, kQtlCmdHangup, false, false, kQtlRcOk},
        CheckCase{"SendBeforeSession", kPortAnswered, kQtlCmdSend, true, false, kQtlRcNoSession}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(QtlPortTest, CheckWithoutAPortOrOnAFreedRecordGives8) {
  ScriptedPeer& peer = Open();
  QtlPort* port = peer.Connect(true, kPeerPort);
  ASSERT_NE(port, nullptr);
  BYTE data[4] = {};
  QtlDcb& none = Block(kQtlCmdSend);
  none.data = data;
  none.length = sizeof data;
  EXPECT_EQ(peer.Submit(&none), kQtlRcNoSession);

  QtlDcb& direct = Block(kQtlCmdHangup);
  direct.port = port;
  direct.length = 1;
  peer.Submit(&direct);
  ASSERT_EQ(port->number, 0);
  QtlDcb& late = Block(kQtlCmdSend);
  late.port = port;
  late.data = data;
  late.length = sizeof data;
  EXPECT_EQ(peer.Submit(&late), kQtlRcNoSession);
}

}  // namespace
