// Remote procedure calls against the scripted station: the client's request on the wire,
// its resends and its end, answers collected into the caller's buffer (and refused when
// they would not fit), servers on port 4 answering requests, and the engine's own name
// find.

#include "lib/qtl/qtl2_rpc.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "lib/base/kx_wire_le.h"
#include "lib/qtl/qtl2_engine.h"
#include "lib/qtl/qtl2_request.h"
#include "lib/qtl/qtl_name_forms.h"
#include "lib/qtl/qtl_testing.h"
#include "lib/qtl/tests/qtl2_rpc_peer_packet.h"
#include "qtl_test_helpers.h"
#include "scripted_peer.h"

namespace {

using pgr_test_peer::MakeBlock;
using pgr_test_peer::PeerOptions;
using pgr_test_peer::ScriptedPeer;
using pgr_test_peer::TextName;
using pgr_test_peer::WirePacket;
using qtl2_rpc_test::kRpcPeerPort;
using qtl2_rpc_test::PeerRequest;
using qtl_test::FindNameData;
using qtl_test::Whole;

std::vector<WirePacket> OfClass(const std::vector<WirePacket>& packets, BYTE packetClass) {
  std::vector<WirePacket> out;
  for (const WirePacket& w : packets)
    if (w.is(packetClass)) out.push_back(w);
  return out;
}

// A request in a caller's buffer: header to `dest`, service id, then `data`.
void WriteRequest(BYTE* buffer, std::size_t room, const QtlAddr& dest, WORD service,
                  const std::vector<BYTE>& data) {
  QtlPacketHeader h;
  h.flags = h.flagsCopy = kQtlFlagExtended;
  h.payloadLength = static_cast<WORD>(2 + data.size());
  h.destNet = dest.net;
  std::memcpy(h.destNode, dest.node, 6);
  ASSERT_NE(QtlWritePacketHeader(h, buffer, room), nullptr);
  buffer[26] = static_cast<BYTE>(service >> 8);
  buffer[27] = static_cast<BYTE>(service);
  if (!data.empty()) std::memcpy(buffer + 28, data.data(), data.size());
}

using qtl2_rpc_test::PeerPacket;

// The answer the scripted station gives to a request it saw on the wire.
std::vector<BYTE> PeerAnswer(const ScriptedPeer& peer, const WirePacket& request,
                             std::vector<BYTE> payload, const BYTE* fromNode = nullptr) {
  return PeerPacket(peer, kQtlClassRpcReturn, kQtlBroadcastPort, request.header.srcPort, payload,
                    fromNode);
}


// ---- the client ----

class QtlRpcClientTest : public ::testing::Test {
 protected:
  void SetUp() override { QtlRpcInstall(); }
  QtlDcb Call(WORD wanted, WORD retry, BYTE attempts, WORD room) {
    QtlDcb call = MakeBlock(kQtlCmdCallRemoteProc);
    WriteRequest(buffer.data(), buffer.size(), peer->PeerAddress(0), 0x3201, {0xA1, 0xA2, 0xA3});
    QtlRpcPrepareCall(&call, buffer.data(), room, wanted, retry, attempts);
    return call;
  }
  std::array<BYTE, 1024> buffer{};
  QtlDcb block{};
  std::unique_ptr<ScriptedPeer> peer = std::make_unique<ScriptedPeer>();
  void TearDown() override { peer.reset(); }
};

TEST_F(QtlRpcClientTest, AnswerIsAppendedBehindTheRequestAndCompletesTheCall) {
  block = Call(1, 20, 3, 512);
  EXPECT_EQ(peer->Submit(&block), kQtlRcPending);
  std::vector<WirePacket> sent = OfClass(peer->TakeSent(), kQtlClassRpcCall);
  ASSERT_EQ(sent.size(), 1u);
  const WirePacket& rq = sent[0];
  EXPECT_EQ(rq.header.flags, kQtlFlagExtended | kQtlFlagLast);
  EXPECT_EQ(rq.header.destPort, kQtlBroadcastPort);
  EXPECT_GE(rq.header.srcPort, kQtlFirstSessionPort);
  ASSERT_EQ(rq.payload.size(), 5u);
  EXPECT_EQ(rq.payload[0], 0x32);
  EXPECT_EQ(rq.payload[1], 0x01);
  EXPECT_EQ(block.length, 31);  // the length field became the request's length

  peer->Inject(PeerAnswer(*peer, rq, {0x32, 0x01, 0x77}));
  EXPECT_EQ(block.retCode, kQtlRcOk);
  EXPECT_EQ(QtlRpcWord(&block, kQtlRpcReceivedAt), 1);
  EXPECT_EQ(block.length, 31 + 29);
  EXPECT_EQ(buffer[31 + 7], kQtlClassRpcReturn);
  EXPECT_EQ(buffer[31 + 28], 0x77);
  EXPECT_EQ(QtlPortsInUse(), 1);  // the client's port went back; port 4 stays
}

TEST_F(QtlRpcClientTest, ResendsEveryIntervalAndEndsWithZeroAfterTheAttempts) {
  block = Call(1, 5, 3, 512);
  peer->Submit(&block);
  EXPECT_EQ(OfClass(peer->TakeSent(), kQtlClassRpcCall).size(), 1u);
  for (int attempt = 2; attempt <= 3; ++attempt) {
    peer->Tick(4);
    EXPECT_TRUE(OfClass(peer->TakeSent(), kQtlClassRpcCall).empty()) << attempt;
    peer->Tick(1);
    EXPECT_EQ(OfClass(peer->TakeSent(), kQtlClassRpcCall).size(), 1u) << attempt;
    EXPECT_EQ(block.retCode, kQtlRcPending);
  }
  peer->Tick(5);
  EXPECT_TRUE(OfClass(peer->TakeSent(), kQtlClassRpcCall).empty());
  EXPECT_EQ(block.retCode, kQtlRcOk);
  EXPECT_EQ(QtlRpcWord(&block, kQtlRpcReceivedAt), 0);
}

TEST_F(QtlRpcClientTest, WithoutAttemptsOneSendEndsTheCallAtOnce) {
  block = Call(1, 5, 0, 512);
  peer->Submit(&block);
  EXPECT_EQ(OfClass(peer->TakeSent(), kQtlClassRpcCall).size(), 1u);
  EXPECT_EQ(block.retCode, kQtlRcOk);
}

TEST_F(QtlRpcClientTest, CollectsSeveralAnswersOncePerSender) {
  block = Call(2, 20, 3, 512);
  peer->Submit(&block);
  const WirePacket rq = OfClass(peer->TakeSent(), kQtlClassRpcCall).at(0);
  const BYTE second[6] = {0x02, 0, 0, 0, 0, 0x03};
  peer->Inject(PeerAnswer(*peer, rq, {0x32, 0x01, 1}));
  peer->Inject(PeerAnswer(*peer, rq, {0x32, 0x01, 2}));  // same sender again: dropped
  EXPECT_EQ(QtlRpcWord(&block, kQtlRpcReceivedAt), 1);
  EXPECT_EQ(block.retCode, kQtlRcPending);
  peer->Inject(PeerAnswer(*peer, rq, {0x32, 0x01, 3}, second));
  EXPECT_EQ(QtlRpcWord(&block, kQtlRpcReceivedAt), 2);
  EXPECT_EQ(block.retCode, kQtlRcOk);
  EXPECT_EQ(block.length, 31 + 2 * 29);
  EXPECT_EQ(buffer[31 + 28], 1);
  EXPECT_EQ(buffer[31 + 29 + 28], 3);
}

TEST_F(QtlRpcClientTest, AnswerLongerThanTheRequestIsDropped) {
  block = Call(1, 20, 3, 512);
  peer->Submit(&block);
  const WirePacket rq = OfClass(peer->TakeSent(), kQtlClassRpcCall).at(0);
  peer->Inject(PeerAnswer(*peer, rq, {0x32, 0x01, 1, 2, 3, 4}));
  EXPECT_EQ(QtlRpcWord(&block, kQtlRpcReceivedAt), 0);
  EXPECT_EQ(block.retCode, kQtlRcPending);
}

// The caller's buffer holds the request and one answer: the second answer is refused
// with a code of its own and not a byte is written past the room.
TEST_F(QtlRpcClientTest, AnswerThatDoesNotFitTheBufferIsRefusedWithItsCode) {
  const WORD room = 31 + 29 + 10;
  std::fill(buffer.begin(), buffer.end(), 0xEE);
  block = Call(3, 20, 3, room);
  peer->Submit(&block);
  const WirePacket rq = OfClass(peer->TakeSent(), kQtlClassRpcCall).at(0);
  const BYTE second[6] = {0x02, 0, 0, 0, 0, 0x03};
  peer->Inject(PeerAnswer(*peer, rq, {0x32, 0x01, 1}));
  EXPECT_EQ(block.retCode, kQtlRcPending);
  peer->Inject(PeerAnswer(*peer, rq, {0x32, 0x01, 2}, second));
  EXPECT_EQ(block.retCode, kQtlRcRpcNoRoom);
  EXPECT_EQ(QtlRpcWord(&block, kQtlRpcReceivedAt), 1);
  EXPECT_EQ(block.length, 31 + 29);
  for (std::size_t i = 31 + 29; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xEE) << i;
  EXPECT_EQ(QtlPortsInUse(), 1);
}

TEST_F(QtlRpcClientTest, RequestLargerThanItsBufferIsRefused) {
  block = Call(1, 20, 3, 30);  // the request alone is 31 bytes
  EXPECT_EQ(peer->Submit(&block), kQtlRcRpcNoRoom);
  EXPECT_TRUE(peer->TakeSent().empty());
}

// ---- servers ----

struct EchoServer {
  static inline int calls = 0;
  static inline WORD answerLength = 0;
  static void Post(QtlDcb* block) {
    ++calls;
    BYTE* request = static_cast<BYTE*>(block->data);
    if (!request) return;
    request[28] = static_cast<BYTE>(request[28] + 1);
    if (answerLength != 0xFFFF) block->length = answerLength;
  }
};

class QtlRpcServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QtlRpcInstall();
    EchoServer::calls = 0;
    EchoServer::answerLength = 0xFFFF;
  }
  void TearDown() override { peer.reset(); }
  QtlDcb server = MakeBlock(kQtlCmdExecuteProc);
  QtlDcb other = MakeBlock(kQtlCmdExecuteProc);
  QtlDcb cancel = MakeBlock(kQtlCmdCancel);
  std::unique_ptr<ScriptedPeer> peer = std::make_unique<ScriptedPeer>();
};

TEST_F(QtlRpcServerTest, ServerAnswersTheRequestInPlace) {
  QtlRpcPrepareServer(&server, kQtlCmdExecuteProc, 0x32, kQtlTimerOff, EchoServer::Post);
  EXPECT_EQ(peer->Submit(&server), kQtlRcPending);
  peer->Inject(PeerRequest(*peer, 0x3205, {41, 0, 0}));
  EXPECT_EQ(EchoServer::calls, 1);
  std::vector<WirePacket> answers = OfClass(peer->TakeSent(), kQtlClassRpcReturn);
  ASSERT_EQ(answers.size(), 1u);
  const WirePacket& a = answers[0];
  EXPECT_EQ(a.header.flags, kQtlFlagExtended);
  EXPECT_EQ(a.header.srcPort, kQtlBroadcastPort);
  EXPECT_EQ(a.header.destPort, kRpcPeerPort);
  EXPECT_EQ(std::memcmp(a.header.destNode, peer->options().peerNode, 6), 0);
  ASSERT_EQ(a.payload.size(), 5u);
  EXPECT_EQ(a.payload[1], 0x05);
  EXPECT_EQ(a.payload[2], 42);
}

TEST_F(QtlRpcServerTest, AnswerLengthSetByTheServerCutsOrSuppressesTheAnswer) {
  struct Case {
    WORD length;
    std::size_t payload;  // SIZE_MAX: nothing sent
  };
  const Case cases[] = {{0, SIZE_MAX}, {28, 2}, {29, 3}};
  QtlRpcPrepareServer(&server, kQtlCmdExecuteProc, 0x32, kQtlTimerOff, EchoServer::Post);
  peer->Submit(&server);
  for (const Case& c : cases) {
    EchoServer::answerLength = c.length;
    peer->Inject(PeerRequest(*peer, 0x3205, {1, 2, 3, 4}));
    std::vector<WirePacket> answers = OfClass(peer->TakeSent(), kQtlClassRpcReturn);
    if (c.payload == SIZE_MAX) {
      EXPECT_TRUE(answers.empty()) << c.length;
    } else {
      ASSERT_EQ(answers.size(), 1u) << c.length;
      EXPECT_EQ(answers[0].payload.size(), c.payload) << c.length;
    }
  }
}

TEST_F(QtlRpcServerTest, FirstServerOfAClassGetsTheRequestAndOthersAreIgnored) {
  QtlRpcPrepareServer(&server, kQtlCmdExecuteProc, 0x32, kQtlTimerOff, EchoServer::Post);
  static int otherCalls = 0;
  otherCalls = 0;
  QtlRpcPrepareServer(&other, kQtlCmdExecuteProc, 0x32, kQtlTimerOff,
                      [](QtlDcb*) { ++otherCalls; });
  peer->Submit(&server);
  peer->Submit(&other);
  peer->Inject(PeerRequest(*peer, 0x3201, {0}));
  peer->Inject(PeerRequest(*peer, 0x3301, {0}));  // no server of class 0x33
  EXPECT_EQ(EchoServer::calls, 1);
  EXPECT_EQ(otherCalls, 0);
  EXPECT_EQ(OfClass(peer->TakeSent(), kQtlClassRpcReturn).size(), 1u);
}

TEST_F(QtlRpcServerTest, CancelUnchainsTheServerWithoutPostingIt) {
  QtlRpcPrepareServer(&server, kQtlCmdExecuteProc, 0x32, kQtlTimerOff, EchoServer::Post);
  peer->Submit(&server);
  cancel.data = &server;
  EXPECT_EQ(peer->Submit(&cancel), kQtlRcOk);
  EXPECT_EQ(server.retCode, kQtlRcPending);
  peer->Inject(PeerRequest(*peer, 0x3201, {0}));
  EXPECT_EQ(EchoServer::calls, 0);
  EXPECT_TRUE(OfClass(peer->TakeSent(), kQtlClassRpcReturn).empty());
}

TEST_F(QtlRpcServerTest, ResubmittingTheServerWithdrawsItWithEleven) {
  QtlRpcPrepareServer(&server, kQtlCmdExecuteProc, 0x32, kQtlTimerOff, EchoServer::Post);
  peer->Submit(&server);
  EXPECT_EQ(peer->Submit(&server), kQtlRcPending);  // has a post routine
  EXPECT_EQ(server.retCode, kQtlRcCancelled);
  EXPECT_EQ(EchoServer::calls, 0);
  peer->Inject(PeerRequest(*peer, 0x3201, {0}));
  EXPECT_EQ(EchoServer::calls, 0);
}

TEST_F(QtlRpcServerTest, TimerCallsTheServerOnceWithoutData) {
  QtlRpcPrepareServer(&server, kQtlCmdExecuteProc, 0x32, 3, EchoServer::Post);
  peer->Submit(&server);
  peer->Tick(2);
  EXPECT_EQ(EchoServer::calls, 0);
  peer->Tick(1);
  EXPECT_EQ(EchoServer::calls, 1);
  EXPECT_EQ(QtlRpcWord(&server, kQtlExecTimerAt), kQtlTimerOff);
  peer->Tick(10);
  EXPECT_EQ(EchoServer::calls, 1);
}

// An EXECUTE PROC 2 server answers later with REPLY PROC; the buffer is gone after the
// first reply, so a second one is refused without touching it.
struct LaterServer {
  static inline BYTE* request = nullptr;
  static void Post(QtlDcb* argument) { request = reinterpret_cast<BYTE*>(argument); }
};

TEST_F(QtlRpcServerTest, SecondKindServerAnswersLaterWithReplyProc) {
  LaterServer::request = nullptr;
  QtlRpcPrepareServer(&server, kQtlCmdExecuteProc2, 0x32, kQtlTimerOff, LaterServer::Post);
  peer->Submit(&server);
  peer->Inject(PeerRequest(*peer, 0x3202, {5, 6}));
  ASSERT_NE(LaterServer::request, nullptr);
  EXPECT_TRUE(OfClass(peer->TakeSent(), kQtlClassRpcReturn).empty());
  EXPECT_EQ(QtlRpcCaller(LaterServer::request).port, kRpcPeerPort);
  LaterServer::request[28] = 99;

  QtlDcb reply = MakeBlock(kQtlCmdReplyProc);
  reply.data = LaterServer::request;
  EXPECT_EQ(peer->Submit(&reply), kQtlRcOk);
  std::vector<WirePacket> answers = OfClass(peer->TakeSent(), kQtlClassRpcReturn);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].payload.at(2), 99);

  QtlDcb again = MakeBlock(kQtlCmdReplyProc);
  again.data = LaterServer::request;
  EXPECT_EQ(peer->Submit(&again), kQtlRcNoSession);
  EXPECT_TRUE(peer->TakeSent().empty());
}

TEST_F(QtlRpcServerTest, ReplyLongerThanTheRequestIsNotSent) {
  LaterServer::request = nullptr;
  QtlRpcPrepareServer(&server, kQtlCmdExecuteProc2, 0x32, kQtlTimerOff, LaterServer::Post);
  peer->Submit(&server);
  peer->Inject(PeerRequest(*peer, 0x3202, {5, 6}));
  ASSERT_NE(LaterServer::request, nullptr);
  LaterServer::request[3] = 5;  // payload 5 > the request's 4
  QtlDcb reply = MakeBlock(kQtlCmdReplyProc);
  reply.data = LaterServer::request;
  EXPECT_EQ(peer->Submit(&reply), kQtlRcNoData);
  EXPECT_TRUE(OfClass(peer->TakeSent(), kQtlClassRpcReturn).empty());
}

TEST_F(QtlRpcServerTest, RequestsAboveTheStackSizeAreServedFromTheHeap) {
  QtlRpcPrepareServer(&server, kQtlCmdExecuteProc, 0x32, kQtlTimerOff, EchoServer::Post);
  peer->Submit(&server);
  for (std::size_t total : {std::size_t{286}, std::size_t{287}, std::size_t{1000}}) {
    std::vector<BYTE> data(total - 28, 0);
    data[0] = 7;
    peer->Inject(PeerRequest(*peer, 0x3201, data));
    std::vector<WirePacket> answers = OfClass(peer->TakeSent(), kQtlClassRpcReturn);
    ASSERT_EQ(answers.size(), 1u) << total;
    EXPECT_EQ(answers[0].bytes.size(), total);
    EXPECT_EQ(answers[0].payload[2], 8);
  }
}

// ---- the engine's own name find ----

class QtlRpcFindNameTest : public ::testing::Test {
 protected:
  void SetUp() override { QtlRpcInstall(); }
  void TearDown() override {
    peer.reset();
    *QtlRpcOwner() = QtlRpcOwnerHooks{};
  }
  std::unique_ptr<ScriptedPeer> peer = std::make_unique<ScriptedPeer>();
};

TEST_F(QtlRpcFindNameTest, AnswersForALocalNameAndNotForAnUnknownOne) {
  const QtlName local = ScriptedPeer::DefaultName();
  peer->Inject(PeerRequest(*peer, kQtlServiceFindName, FindNameData(local, 0x02, Whole(local), 2)));
  std::vector<WirePacket> answers = OfClass(peer->TakeSent(), kQtlClassRpcReturn);
  ASSERT_EQ(answers.size(), 1u);
  const std::vector<BYTE>& bytes = answers[0].bytes;
  ASSERT_EQ(bytes.size(), 32u + 64u);
  EXPECT_EQ(std::memcmp(bytes.data() + 32, local.b, 32), 0);

  peer->Inject(PeerRequest(*peer, kQtlServiceFindName, FindNameData(TextName("NOSUCH"), 0x02, Whole(TextName("NOSUCH")), 2)));
  EXPECT_TRUE(OfClass(peer->TakeSent(), kQtlClassRpcReturn).empty());
}

TEST_F(QtlRpcFindNameTest, DisableKeepsAnswersBackUntilEnable) {
  const QtlName local = ScriptedPeer::DefaultName();
  const auto find = [&] {
    peer->Inject(PeerRequest(*peer, kQtlServiceFindName, FindNameData(local, 0x02, Whole(local), 1)));
    return OfClass(peer->TakeSent(), kQtlClassRpcReturn).size();
  };
  peer->Inject(PeerRequest(*peer, kQtlServiceFindName, FindNameData(local, 0x40, 0, 1)));
  EXPECT_TRUE(peer->TakeSent().empty());
  EXPECT_EQ(find(), 0u);
  peer->Inject(PeerRequest(*peer, kQtlServiceFindName, FindNameData(local, 0x80, 0, 1)));
  EXPECT_EQ(find(), 1u);
}

TEST_F(QtlRpcFindNameTest, PauseEndsByItselfAfterFifteenSeconds) {
  const QtlName local = ScriptedPeer::DefaultName();
  peer->Inject(PeerRequest(*peer, kQtlServiceFindName, FindNameData(local, 0x40, 0, 1)));
  peer->Tick(18 * 16);
  peer->Inject(PeerRequest(*peer, kQtlServiceFindName, FindNameData(local, 0x02, Whole(local), 1)));
  EXPECT_EQ(OfClass(peer->TakeSent(), kQtlClassRpcReturn).size(), 1u);
}

TEST_F(QtlRpcFindNameTest, ClientCollectsFindNameAnswersAndKeepsTypeFourNames) {
  QtlRecentAnswersClear();
  std::array<BYTE, 512> buffer{};
  QtlName wanted;
  wanted.b[0] = 4;
  std::memcpy(wanted.b + 1, "group", 5);
  WriteRequest(buffer.data(), buffer.size(), peer->PeerAddress(0), kQtlServiceFindName,
               FindNameData(wanted, 0x02, 0, 1));
  QtlDcb block = MakeBlock(kQtlCmdCallRemoteProc);
  QtlRpcPrepareCall(&block, buffer.data(), 512, 1, 20, 2);
  peer->Submit(&block);
  EXPECT_EQ(KxLoadLe16(buffer.data() + 28), Whole(wanted));  // the search length became the name's
  const WirePacket rq = OfClass(peer->TakeSent(), kQtlClassRpcCall).at(0);
  peer->Inject(PeerAnswer(*peer, rq, rq.payload));
  EXPECT_EQ(block.retCode, kQtlRcOk);
  EXPECT_EQ(QtlRecentAnswerNext(), 1u);
  // The same name again replaces its record instead of taking a second one.
  QtlDcb again = MakeBlock(kQtlCmdCallRemoteProc);
  QtlRpcPrepareCall(&again, buffer.data(), 512, 1, 20, 2);
  WriteRequest(buffer.data(), buffer.size(), peer->PeerAddress(0), kQtlServiceFindName,
               FindNameData(wanted, 0x02, 0, 1));
  peer->Submit(&again);
  const WirePacket rq2 = OfClass(peer->TakeSent(), kQtlClassRpcCall).at(0);
  peer->Inject(PeerAnswer(*peer, rq2, rq2.payload));
  EXPECT_EQ(QtlRecentAnswerNext(), 1u);
}

TEST_F(QtlRpcFindNameTest, HelpCancelMarkHoldsUntilTheCallEnds) {
  std::array<BYTE, 256> buffer{};
  WriteRequest(buffer.data(), buffer.size(), peer->PeerAddress(0), kQtlServiceFindName,
               FindNameData(TextName("X"), kQtlFnTypeCancelHelp, 0, 1));
  QtlDcb block = MakeBlock(kQtlCmdCallRemoteProc);
  QtlRpcPrepareCall(&block, buffer.data(), 256, 1, 20, 2);
  peer->Submit(&block);
  EXPECT_EQ(QtlEngine()->cancelHelp, &block);
  peer->Tick(40);
  EXPECT_EQ(block.retCode, kQtlRcOk);
  EXPECT_EQ(QtlEngine()->cancelHelp, nullptr);
}

TEST_F(QtlRpcFindNameTest, SubnetInfoAnswersOnlyInServerModeForARemoteCaller) {
  std::vector<BYTE> data(97 - 28, 0);
  data[36 - 28] = 1;  // from the first line-table position on
  peer->Inject(PeerRequest(*peer, kQtlServiceSubnet, data));
  EXPECT_TRUE(OfClass(peer->TakeSent(), kQtlClassRpcReturn).empty());

  QtlParams()->layer1.serverMode = 1;
  peer->Inject(PeerRequest(*peer, kQtlServiceSubnet, data));
  std::vector<WirePacket> answers = OfClass(peer->TakeSent(), kQtlClassRpcReturn);
  ASSERT_EQ(answers.size(), 1u);
  const std::vector<BYTE>& a = answers[0].bytes;
  ASSERT_EQ(a.size(), 97u);
  EXPECT_EQ(KxLoadLe16(a.data() + 29), 0);
  EXPECT_EQ(a[35], peer->line()->state);
  EXPECT_EQ(a[36], peer->options().net);
  EXPECT_GE(a[38], 1);
  EXPECT_EQ(a[96], peer->line()->protocol);

  data[36 - 28] = 64;  // past every used entry
  peer->Inject(PeerRequest(*peer, kQtlServiceSubnet, data));
  answers = OfClass(peer->TakeSent(), kQtlClassRpcReturn);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].bytes[36], 255);
  EXPECT_EQ(KxLoadLe16(answers[0].bytes.data() + 29), 4);
}

// ---- the bounded pool of the built-in services ----

struct PowerOnGate {
  static inline std::mutex mutex;
  static inline std::condition_variable cv;
  static inline bool open = false;
  static inline int running = 0;
  static inline int most = 0;
  static inline int done = 0;
  static void Run(const BYTE*) {
    std::unique_lock<std::mutex> hold(mutex);
    most = std::max(most, ++running);
    cv.notify_all();
    cv.wait(hold, [] { return open; });
    --running;
    ++done;
  }
};

TEST_F(QtlRpcFindNameTest, PowerOnRequestsRunOnABoundedPool) {
  QtlParams()->layer1.serverMode = 1;
  QtlRpcOwner()->powerOn = PowerOnGate::Run;
  const DWORD droppedBefore = QtlRpcPoolDroppedForTest();
  const int sent = kQtlRpcPoolThreads + kQtlRpcPoolQueue + 3;
  {
    std::unique_lock<std::mutex> hold(PowerOnGate::mutex);
    PowerOnGate::open = false;
    PowerOnGate::running = PowerOnGate::most = PowerOnGate::done = 0;
  }
  for (int i = 0; i < sent; ++i)
    peer->Inject(PeerRequest(*peer, kQtlServicePowerOn, {0, 0, 0, 0, 1, 2, 3, 4, 5, static_cast<BYTE>(i)}));
  // Each request comes back as its own answer.
  EXPECT_EQ(OfClass(peer->TakeSent(), kQtlClassRpcReturn).size(), static_cast<std::size_t>(sent));
  {
    std::unique_lock<std::mutex> hold(PowerOnGate::mutex);
    EXPECT_TRUE(PowerOnGate::cv.wait_for(hold, std::chrono::seconds(5), [] {
      return PowerOnGate::running == static_cast<int>(kQtlRpcPoolThreads);
    }));
    PowerOnGate::open = true;
  }
  PowerOnGate::cv.notify_all();
  ASSERT_TRUE(QtlRpcPoolIdleForTest(5000));
  EXPECT_EQ(PowerOnGate::most, static_cast<int>(kQtlRpcPoolThreads));
  EXPECT_GE(QtlRpcPoolDroppedForTest() - droppedBefore, 1u);
  EXPECT_EQ(PowerOnGate::done + static_cast<int>(QtlRpcPoolDroppedForTest() - droppedBefore), sent);
}

}  // namespace
