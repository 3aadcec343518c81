// The scripted peer drives the whole connection engine in this process, so these tests are
// also the first proof that the layers fit together: a session set up from either end, a
// record each way, the end of a session from either end, and a time-out that fires after
// exactly the ticks it should.

#include "scripted_peer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

#include "lib/qtl/qtl_q0.h"
#include "platform/sys/tick.h"

namespace pgr_test_peer {
namespace {

constexpr BYTE kPeerPort = 7;

std::vector<WirePacket> OfClass(const std::vector<WirePacket>& packets, BYTE packetClass) {
  std::vector<WirePacket> out;
  for (const WirePacket& w : packets)
    if (w.is(packetClass)) out.push_back(w);
  return out;
}

std::vector<WirePacket> DataPackets(const std::vector<WirePacket>& packets) {
  std::vector<WirePacket> out;
  for (const WirePacket& w : packets)
    if (w.isData()) out.push_back(w);
  return out;
}

// ---- the peer's own machinery ----

TEST(ScriptedPeerTest, OpensTheLineInSessionWithTheOptionsValues) {
  PeerOptions o;
  o.maxPacket = 1200;
  ScriptedPeer peer(o);
  Q0Cb* cb = peer.line();
  ASSERT_NE(cb, nullptr);
  EXPECT_EQ(cb->state, kQ0CbStatSession);
  EXPECT_EQ(cb->maxPacketLen, 1200);
  EXPECT_EQ(cb->net, o.net);
  EXPECT_EQ(std::memcmp(cb->ownNode, o.localNode, 6), 0);
  EXPECT_TRUE(peer.TakeSent().empty());
}

TEST(ScriptedPeerTest, TickMovesTheFrozenClockByOneEngineTickEach) {
  ScriptedPeer peer;
  const DWORD before = GetTickCount();
  peer.Tick(3);
  EXPECT_EQ(GetTickCount() - before, 3u * 55u);
  peer.AdvanceMs(7);
  EXPECT_EQ(GetTickCount() - before, 3u * 55u + 7u);
}

TEST(ScriptedPeerTest, BuildersWriteTheFieldsTheEngineReads) {
  ScriptedPeer peer;
  const BYTE data[3] = {1, 2, 3};
  QtlPacketHeader h;
  const std::vector<BYTE> d = peer.Data(9, 5, 4, 300, data, 3, true, true);
  ASSERT_NE(QtlReadPacketHeader(d.data(), d.size(), &h), nullptr);
  EXPECT_EQ(h.flags, kQtlFlagExtended | kQtlFlagSession | kQtlFlagLast | kQtlFlagResend);
  EXPECT_EQ(h.flagsCopy, h.flags);
  EXPECT_EQ(h.word5, 300);
  EXPECT_EQ(h.byte7, 4);
  EXPECT_EQ(h.srcPort, 9);
  EXPECT_EQ(h.destPort, 5);
  ASSERT_EQ(d.size(), kQtlLongHeaderSize + 3);
  EXPECT_EQ(d[kQtlLongHeaderSize + 2], 3);
  EXPECT_EQ(QtlChecksum(d.data(), static_cast<DWORD>(d.size())), h.checksum);

  const std::vector<BYTE> nak = peer.Nak(9, 5, 4, 0x120, 0x345);
  ASSERT_NE(QtlReadPacketHeader(nak.data(), nak.size(), &h), nullptr);
  EXPECT_EQ(h.flags & 0xB0, 0x30);
  EXPECT_EQ(h.word5, 0x120);
  ASSERT_EQ(h.payloadLength, 2);
  EXPECT_EQ(nak[kQtlLongHeaderSize] | nak[kQtlLongHeaderSize + 1] << 8, 0x345);

  const std::vector<BYTE> ack = peer.Ack(9, 5, 4, 12);
  ASSERT_NE(QtlReadPacketHeader(ack.data(), ack.size(), &h), nullptr);
  EXPECT_EQ(h.flags & 0xB0, 0xB0);
  EXPECT_EQ(h.word5, 12);
  EXPECT_EQ(h.payloadLength, 0);

  const std::vector<BYTE> sc = peer.SessionConfig(9, 5, true, 4000, 21, 1);
  ASSERT_NE(QtlReadPacketHeader(sc.data(), sc.size(), &h), nullptr);
  EXPECT_EQ(h.byte7, kQtlClassSessionConfig);
  EXPECT_EQ(h.word5, 1);
  EXPECT_EQ(sc[26] | sc[27] << 8, 4000);
  EXPECT_EQ(sc[28], 21);
  EXPECT_EQ(sc[29], 1);
}

// ---- sessions ----

struct ConnectCase {
  const char* name;
  bool engineCalls;
  bool extendedHeaders;
};

class ScriptedPeerConnectTest : public ::testing::TestWithParam<ConnectCase> {};

TEST_P(ScriptedPeerConnectTest, SessionComesUpWithThePeersAddress) {
  PeerOptions o;
  o.extendedHeaders = GetParam().extendedHeaders;
  ScriptedPeer peer(o);
  QtlPort* port = peer.Connect(GetParam().engineCalls, kPeerPort);
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(port->state, kPortSession);
  EXPECT_GE(port->number, kQtlFirstSessionPort);
  const QtlAddr want = peer.PeerAddress(kPeerPort);
  EXPECT_EQ(port->remote.net, want.net);
  EXPECT_EQ(port->remote.port, want.port);
  EXPECT_EQ(std::memcmp(port->remote.node, want.node, 6), 0);
  EXPECT_EQ(port->outgoing, GetParam().engineCalls ? 1 : 0);
  EXPECT_EQ((port->sessionFlags & kSessExtended) != 0, GetParam().extendedHeaders);
  EXPECT_TRUE(peer.TakeSent().empty());

  // A record each way in the session's header form.
  const BYTE enginePort = static_cast<BYTE>(port->number);
  std::vector<BYTE> out = Pattern(50, 2);
  QtlDcb send = MakeBlock(kQtlCmdSend);
  send.port = port;
  send.data = out.data();
  send.length = 50;
  peer.Submit(&send);
  const std::vector<WirePacket> data = DataPackets(peer.TakeSent());
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ((data[0].header.flags & kQtlFlagExtended) != 0, GetParam().extendedHeaders);
  EXPECT_EQ(data[0].payload, out);
  peer.Inject(peer.Ack(kPeerPort, enginePort, 0));
  EXPECT_EQ(send.retCode, kQtlRcOk);

  std::vector<BYTE> buffer(100);
  QtlDcb receive = MakeBlock(kQtlCmdReceive);
  receive.port = port;
  receive.data = buffer.data();
  receive.length = 100;
  peer.Submit(&receive);
  const std::vector<BYTE> in = Pattern(60, 4);
  peer.Inject(peer.Data(kPeerPort, enginePort, 0, 0, in.data(), 60, true));
  EXPECT_EQ(receive.retCode, kQtlRcOk);
  EXPECT_EQ(receive.length, 60);
}

INSTANTIATE_TEST_SUITE_P(Directions, ScriptedPeerConnectTest,
                         ::testing::Values(ConnectCase{"EngineCalls", true, true},
                                           ConnectCase{"EngineListens", false, true},
                                           ConnectCase{"EngineCallsShortHeaders", true, false},
                                           ConnectCase{"EngineListensShortHeaders", false, false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(ScriptedPeerTest, EngineCallCarriesNamesAndConfigurationToTheControlPort) {
  ScriptedPeer peer;
  QtlDcb call = MakeBlock(kQtlCmdCall);
  const QtlName own = ScriptedPeer::DefaultName();
  const QtlName called = TextName("FARSTATION");
  std::memcpy(call.name, own.b, 32);
  std::memcpy(call.remoteName, called.b, 32);
  call.length = peer.options().net;
  peer.Submit(&call);
  const std::vector<WirePacket> calls = OfClass(peer.TakeSent(), kQtlClassCall);
  ASSERT_EQ(calls.size(), 1u);
  const WirePacket& w = calls[0];
  EXPECT_EQ(w.header.destPort, kQtlControlPort);
  const BYTE zero[6] = {};
  EXPECT_EQ(std::memcmp(w.header.destNode, zero, 6), 0);  // everyone on the net
  EXPECT_EQ(std::memcmp(w.header.srcNode, peer.options().localNode, 6), 0);
  ASSERT_GE(w.bytes.size(), 95u);
  EXPECT_EQ(w.bytes[28], 21);
  EXPECT_EQ(std::memcmp(w.bytes.data() + 30, own.b, 32), 0);
  EXPECT_EQ(std::memcmp(w.bytes.data() + 62, called.b, 32), 0);
  EXPECT_EQ(w.bytes[94], 0);
  EXPECT_EQ(call.retCode, kQtlRcPending);
}

TEST(ScriptedPeerTest, RecordFromTheEngineCompletesWhenThePeerAcknowledgesIt) {
  ScriptedPeer peer;
  QtlPort* port = peer.Connect(true, kPeerPort);
  ASSERT_NE(port, nullptr);
  const BYTE enginePort = static_cast<BYTE>(port->number);
  std::vector<BYTE> record = Pattern(300, 3);
  QtlDcb send = MakeBlock(kQtlCmdSend);
  send.port = port;
  send.data = record.data();
  send.length = static_cast<WORD>(record.size());
  peer.Submit(&send);

  const std::vector<WirePacket> data = DataPackets(peer.TakeSent());
  ASSERT_EQ(data.size(), 1u);
  const WirePacket& w = data[0];
  EXPECT_EQ(w.header.byte7, 0);  // first record of the session
  EXPECT_EQ(w.header.word5, 0);
  EXPECT_NE(w.header.flags & kQtlFlagLast, 0);
  EXPECT_EQ(w.header.srcPort, enginePort);
  EXPECT_EQ(w.header.destPort, kPeerPort);
  EXPECT_EQ(w.payload, record);
  EXPECT_EQ(send.retCode, kQtlRcPending);

  peer.Inject(peer.Ack(kPeerPort, enginePort, 0));
  EXPECT_EQ(send.retCode, kQtlRcOk);
  EXPECT_EQ(port->state, kPortSession);
}

TEST(ScriptedPeerTest, RecordFromThePeerFillsAPostedReceiveAndIsAcknowledged) {
  ScriptedPeer peer;
  QtlPort* port = peer.Connect(false, kPeerPort);
  ASSERT_NE(port, nullptr);
  const BYTE enginePort = static_cast<BYTE>(port->number);
  std::vector<BYTE> buffer(1000, 0xEE);
  QtlDcb receive = MakeBlock(kQtlCmdReceive);
  receive.port = port;
  receive.data = buffer.data();
  receive.length = static_cast<WORD>(buffer.size());
  peer.Submit(&receive);
  EXPECT_EQ(receive.retCode, kQtlRcPending);

  const std::vector<BYTE> record = Pattern(200, 11);
  peer.Inject(peer.Data(kPeerPort, enginePort, 0, 0, record.data(), 200, true));
  EXPECT_EQ(receive.retCode, kQtlRcOk);
  EXPECT_EQ(receive.length, 200);
  EXPECT_TRUE(std::equal(record.begin(), record.end(), buffer.begin()));

  bool acked = false;
  for (const WirePacket& w : peer.TakeSent())
    if (w.isAck() && w.header.byte7 == 0 && w.header.destPort == kPeerPort) acked = true;
  EXPECT_TRUE(acked);
}

// A record longer than one packet: the engine cuts it at the session's segment size, and
// a NAK from the peer brings back exactly the segment asked for.
TEST(ScriptedPeerTest, LongRecordCrossesInSegmentsAndANakBringsOneBack) {
  ScriptedPeer peer;
  QtlPort* port = peer.Connect(true, kPeerPort);
  ASSERT_NE(port, nullptr);
  const BYTE enginePort = static_cast<BYTE>(port->number);
  const WORD segment = port->segmentSize;
  ASSERT_GT(segment, 0);
  std::vector<BYTE> record = Pattern(segment * 2 + 100, 5);
  QtlDcb send = MakeBlock(kQtlCmdSend);
  send.port = port;
  send.data = record.data();
  send.length = static_cast<WORD>(record.size());
  peer.Submit(&send);

  const std::vector<WirePacket> data = DataPackets(peer.TakeSent());
  ASSERT_EQ(data.size(), 3u);
  std::vector<BYTE> joined;
  for (std::size_t i = 0; i < data.size(); ++i) {
    EXPECT_EQ(data[i].header.word5, i * segment);
    EXPECT_EQ((data[i].header.flags & kQtlFlagLast) != 0, i == 2);
    EXPECT_EQ(data[i].bytes.size(), data[i].payload.size() + kQtlLongHeaderSize);
    joined.insert(joined.end(), data[i].payload.begin(), data[i].payload.end());
  }
  EXPECT_EQ(joined, record);

  peer.Inject(peer.Nak(kPeerPort, enginePort, 0, segment, 0));
  const std::vector<WirePacket> again = DataPackets(peer.TakeSent());
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].header.word5, segment);
  EXPECT_NE(again[0].header.flags & kQtlFlagResend, 0);
  EXPECT_EQ(again[0].payload, std::vector<BYTE>(record.begin() + segment, record.begin() + 2 * segment));
  EXPECT_EQ(send.retCode, kQtlRcPending);

  peer.Inject(peer.Ack(kPeerPort, enginePort, 0));
  EXPECT_EQ(send.retCode, kQtlRcOk);
}

// More than the first burst allowance: the engine stops for pacing and the tick carries
// the rest out. One ACK for the newest record completes every older one.
TEST(ScriptedPeerTest, BurstBeyondTheSendCreditIsFinishedByTheTick) {
  ScriptedPeer peer;
  QtlPort* port = peer.Connect(true, kPeerPort);
  ASSERT_NE(port, nullptr);
  const BYTE enginePort = static_cast<BYTE>(port->number);
  constexpr int kRecords = 10;
  constexpr WORD kLength = 60000;
  std::vector<std::vector<BYTE>> records;
  std::vector<QtlDcb> sends(kRecords);
  for (int i = 0; i < kRecords; ++i) records.push_back(Pattern(kLength, static_cast<BYTE>(i * 31)));
  std::vector<std::vector<BYTE>> got(kRecords, std::vector<BYTE>(kLength));
  std::vector<DWORD> bytes(kRecords, 0);
  auto collect = [&] {
    for (const WirePacket& w : DataPackets(peer.TakeSent())) {
      const BYTE seq = w.header.byte7;
      ASSERT_LT(seq, kRecords);
      ASSERT_LE(w.header.word5 + w.payload.size(), kLength);
      std::copy(w.payload.begin(), w.payload.end(), got[seq].begin() + w.header.word5);
      bytes[seq] += static_cast<DWORD>(w.payload.size());
    }
  };
  for (int i = 0; i < kRecords; ++i) {
    sends[i] = MakeBlock(kQtlCmdSend);
    sends[i].port = port;
    sends[i].data = records[i].data();
    sends[i].length = kLength;
    peer.Submit(&sends[i]);
    collect();
  }
  DWORD before = 0;
  for (DWORD b : bytes) before += b;
  EXPECT_LT(before, DWORD{kRecords} * kLength) << "nothing held back for pacing";
  for (int t = 0; t < 100 && bytes[kRecords - 1] < kLength; ++t) {
    peer.Tick();
    collect();
  }
  for (int i = 0; i < kRecords; ++i) {
    EXPECT_EQ(bytes[i], kLength) << "record " << i;
    EXPECT_EQ(got[i], records[i]) << "record " << i;
    EXPECT_EQ(sends[i].retCode, kQtlRcPending);
  }
  peer.Inject(peer.Ack(kPeerPort, enginePort, kRecords - 1));
  for (int i = 0; i < kRecords; ++i) EXPECT_EQ(sends[i].retCode, kQtlRcOk) << "record " << i;
}

// Records at the segment boundaries and at the largest size, each way, one after another
// on one session (so the sequence numbers move on too).
TEST(ScriptedPeerTest, RecordsOfBoundarySizesArriveWholeEachWay) {
  ScriptedPeer peer;
  QtlPort* port = peer.Connect(true, kPeerPort);
  ASSERT_NE(port, nullptr);
  const BYTE enginePort = static_cast<BYTE>(port->number);
  const WORD seg = port->segmentSize;
  const std::vector<WORD> sizes = {1,       static_cast<WORD>(seg - 1), seg,
                                   static_cast<WORD>(seg + 1), static_cast<WORD>(2 * seg), 65535};
  BYTE sequence = 0;
  for (WORD size : sizes) {
    SCOPED_TRACE(size);
    std::vector<BYTE> record = Pattern(size, static_cast<BYTE>(size));
    QtlDcb send = MakeBlock(kQtlCmdSend);
    send.port = port;
    send.data = record.data();
    send.length = size;
    peer.Submit(&send);
    std::vector<BYTE> got;
    for (const WirePacket& w : DataPackets(peer.TakeSent())) {
      EXPECT_EQ(w.header.byte7, sequence);
      EXPECT_EQ(w.header.word5, got.size());
      got.insert(got.end(), w.payload.begin(), w.payload.end());
    }
    EXPECT_EQ(got, record);
    peer.Inject(peer.Ack(kPeerPort, enginePort, sequence));
    EXPECT_EQ(send.retCode, kQtlRcOk);

    std::vector<BYTE> buffer(65535);
    QtlDcb receive = MakeBlock(kQtlCmdReceive);
    receive.port = port;
    receive.data = buffer.data();
    receive.length = 65535;
    peer.Submit(&receive);
    for (DWORD at = 0; at < size; at += seg) {
      const WORD n = static_cast<WORD>(std::min<DWORD>(seg, size - at));
      peer.Inject(peer.Data(kPeerPort, enginePort, sequence, static_cast<WORD>(at),
                            record.data() + at, n, at + n == size));
    }
    EXPECT_EQ(receive.retCode, kQtlRcOk);
    EXPECT_EQ(receive.length, size);
    EXPECT_TRUE(std::equal(record.begin(), record.end(), buffer.begin()));
    peer.TakeSent();
    ++sequence;
  }
}

TEST(ScriptedPeerTest, HoleInAnIncomingRecordIsAskedForAndFilled) {
  ScriptedPeer peer;
  QtlPort* port = peer.Connect(false, kPeerPort);
  ASSERT_NE(port, nullptr);
  const BYTE enginePort = static_cast<BYTE>(port->number);
  const WORD seg = 400;
  const std::vector<BYTE> record = Pattern(3 * seg, 9);
  std::vector<BYTE> buffer(4000);
  QtlDcb receive = MakeBlock(kQtlCmdReceive);
  receive.port = port;
  receive.data = buffer.data();
  receive.length = static_cast<WORD>(buffer.size());
  peer.Submit(&receive);

  peer.Inject(peer.Data(kPeerPort, enginePort, 0, 0, record.data(), seg, false));
  peer.Inject(peer.Data(kPeerPort, enginePort, 0, 2 * seg, record.data() + 2 * seg, seg, true));
  EXPECT_EQ(receive.retCode, kQtlRcPending);
  bool asked = false;
  for (const WirePacket& w : peer.TakeSent()) {
    if (!w.isNak()) continue;
    ASSERT_GE(w.payload.size(), 2u);
    EXPECT_EQ(w.header.byte7, 0);
    EXPECT_EQ(w.header.word5, seg);
    EXPECT_EQ(w.payload[0] | w.payload[1] << 8, seg);
    asked = true;
  }
  EXPECT_TRUE(asked);

  peer.Inject(peer.Data(kPeerPort, enginePort, 0, seg, record.data() + seg, seg, false, true));
  EXPECT_EQ(receive.retCode, kQtlRcOk);
  EXPECT_EQ(receive.length, record.size());
  EXPECT_TRUE(std::equal(record.begin(), record.end(), buffer.begin()));
}

TEST(ScriptedPeerTest, PacketWithABadChecksumNeverReachesTheSession) {
  ScriptedPeer peer;
  QtlPort* port = peer.Connect(false, kPeerPort);
  ASSERT_NE(port, nullptr);
  std::vector<BYTE> buffer(100);
  QtlDcb receive = MakeBlock(kQtlCmdReceive);
  receive.port = port;
  receive.data = buffer.data();
  receive.length = 100;
  peer.Submit(&receive);
  const BYTE data[4] = {1, 2, 3, 4};
  std::vector<BYTE> bad = peer.Data(kPeerPort, static_cast<BYTE>(port->number), 0, 0, data, 4, true);
  bad[8] ^= 0x5A;
  const DWORD errorsBefore = peer.line()->counters[kQ0CntChecksum];
  peer.InjectRaw(bad);
  EXPECT_EQ(receive.retCode, kQtlRcPending);
  EXPECT_EQ(peer.line()->counters[kQ0CntChecksum], errorsBefore + 1);
  EXPECT_TRUE(peer.TakeSent().empty());
  // The same packet intact is taken.
  peer.Inject(bad);
  EXPECT_EQ(receive.retCode, kQtlRcOk);
}

TEST(ScriptedPeerTest, EngineHangUpSendsHangUpAndEndsThePortsBlocks) {
  ScriptedPeer peer;
  QtlPort* port = peer.Connect(true, kPeerPort);
  ASSERT_NE(port, nullptr);
  const BYTE enginePort = static_cast<BYTE>(port->number);
  std::vector<BYTE> buffer(100);
  QtlDcb receive = MakeBlock(kQtlCmdReceive);
  receive.port = port;
  receive.data = buffer.data();
  receive.length = 100;
  peer.Submit(&receive);
  QtlDcb hangup = MakeBlock(kQtlCmdHangup);
  hangup.port = port;
  peer.Submit(&hangup);
  const std::vector<WirePacket> sent = OfClass(peer.TakeSent(), kQtlClassHangUp);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header.destPort, kPeerPort);
  EXPECT_EQ(sent[0].header.srcPort, enginePort);

  peer.Inject(peer.HangUp(kPeerPort, enginePort));
  EXPECT_EQ(receive.retCode, kQtlRcHungUp);
  // The close completes the port's receive list, the HANGUP with it, with "hung up".
  EXPECT_EQ(hangup.retCode, kQtlRcHungUp);
  EXPECT_EQ(port->number, 0);  // the record is free again
}

TEST(ScriptedPeerTest, PeerHangUpEndsTheSessionAndPendingReceive) {
  ScriptedPeer peer;
  QtlPort* port = peer.Connect(false, kPeerPort);
  ASSERT_NE(port, nullptr);
  const BYTE enginePort = static_cast<BYTE>(port->number);
  std::vector<BYTE> buffer(100);
  QtlDcb receive = MakeBlock(kQtlCmdReceive);
  receive.port = port;
  receive.data = buffer.data();
  receive.length = 100;
  peer.Submit(&receive);
  peer.Inject(peer.HangUp(kPeerPort, enginePort));
  EXPECT_EQ(receive.retCode, kQtlRcHungUp);
  // The engine confirms the end to the peer before it lets the port go.
  EXPECT_FALSE(OfClass(peer.TakeSent(), kQtlClassHangUp).empty());
}

TEST(ScriptedPeerTest, DeadLineEndsItsSessionsAndComesBackForANewOne) {
  ScriptedPeer peer;
  QtlPort* port = peer.Connect(true, kPeerPort);
  ASSERT_NE(port, nullptr);
  std::vector<BYTE> buffer(100);
  QtlDcb receive = MakeBlock(kQtlCmdReceive);
  receive.port = port;
  receive.data = buffer.data();
  receive.length = 100;
  peer.Submit(&receive);
  peer.SetLineDead(true);
  EXPECT_EQ(receive.retCode, kQtlRcHungUp);
  EXPECT_NE(peer.line()->state, kQ0CbStatSession);

  peer.SetLineDead(false);
  EXPECT_EQ(peer.line()->state, kQ0CbStatSession);
  EXPECT_NE(peer.Connect(false, kPeerPort + 1), nullptr);
}

// ---- time ----

TEST(ScriptedPeerTest, UnansweredCallIsRetriedEvery54TicksAndGivesUpAfterTenCalls) {
  ScriptedPeer peer;
  QtlDcb call = MakeBlock(kQtlCmdCall);
  const QtlName own = ScriptedPeer::DefaultName();
  std::memcpy(call.name, own.b, 32);
  std::memcpy(call.remoteName, own.b, 32);
  call.length = peer.options().net;
  peer.Submit(&call);
  std::size_t calls = OfClass(peer.TakeSent(), kQtlClassCall).size();
  ASSERT_EQ(calls, 1u);

  peer.Tick(53);
  EXPECT_TRUE(OfClass(peer.TakeSent(), kQtlClassCall).empty());
  peer.Tick(1);
  EXPECT_EQ(OfClass(peer.TakeSent(), kQtlClassCall).size(), 1u);
  calls = 2;

  peer.Tick(10 * 54 - 54 - 1);
  calls += OfClass(peer.TakeSent(), kQtlClassCall).size();
  EXPECT_EQ(calls, 10u);
  EXPECT_EQ(call.retCode, kQtlRcPending);
  peer.Tick(1);
  EXPECT_EQ(call.retCode, kQtlRcNoAnswer);
  EXPECT_TRUE(OfClass(peer.TakeSent(), kQtlClassCall).empty());
}

TEST(ScriptedPeerTest, UnansweredHangUpIsRepeatedEvery14TicksThenThePortCloses) {
  ScriptedPeer peer;
  QtlPort* port = peer.Connect(true, kPeerPort);
  ASSERT_NE(port, nullptr);
  QtlDcb hangup = MakeBlock(kQtlCmdHangup);
  hangup.port = port;
  peer.Submit(&hangup);
  EXPECT_EQ(OfClass(peer.TakeSent(), kQtlClassHangUp).size(), 1u);
  for (int attempt = 2; attempt <= 3; ++attempt) {
    peer.Tick(13);
    EXPECT_TRUE(OfClass(peer.TakeSent(), kQtlClassHangUp).empty()) << "attempt " << attempt;
    peer.Tick(1);
    EXPECT_EQ(OfClass(peer.TakeSent(), kQtlClassHangUp).size(), 1u) << "attempt " << attempt;
  }
  peer.Tick(13);
  EXPECT_EQ(hangup.retCode, kQtlRcPending);
  peer.Tick(1);
  EXPECT_EQ(hangup.retCode, kQtlRcHungUp);
  EXPECT_TRUE(peer.TakeSent().empty());
}

// Settings reach the engine's open, and go away with the peer: the next peer runs on the
// defaults again.
TEST(ScriptedPeerTest, SettingsApplyToThisPeerOnly) {
  auto countCalls = [](ScriptedPeer& peer, int ticks, QtlDcb* call) {
    const QtlName own = ScriptedPeer::DefaultName();
    std::memcpy(call->name, own.b, 32);
    std::memcpy(call->remoteName, own.b, 32);
    call->length = peer.options().net;
    peer.Submit(call);
    std::size_t calls = OfClass(peer.TakeSent(), kQtlClassCall).size();
    for (int t = 0; t < ticks && call->retCode == kQtlRcPending; ++t) {
      peer.Tick();
      calls += OfClass(peer.TakeSent(), kQtlClassCall).size();
    }
    return calls;
  };
  {
    PeerOptions o;
    o.settings = {{"CallRetry", "3"}, {"CallTimeout", "10"}};
    ScriptedPeer peer(o);
    QtlDcb call = MakeBlock(kQtlCmdCall);
    EXPECT_EQ(countCalls(peer, 29, &call), 3u);
    EXPECT_EQ(call.retCode, kQtlRcPending);
    peer.Tick();
    EXPECT_EQ(call.retCode, kQtlRcNoAnswer);
  }
  ScriptedPeer peer;
  QtlDcb call = MakeBlock(kQtlCmdCall);
  EXPECT_EQ(countCalls(peer, 54 * 3, &call), 4u);
  EXPECT_EQ(call.retCode, kQtlRcPending);
}

TEST(ScriptedPeerTest, UnacknowledgedRecordIsSentAgainAfterItsTimeOut) {
  ScriptedPeer peer;
  QtlPort* port = peer.Connect(true, kPeerPort);
  ASSERT_NE(port, nullptr);
  // A long round trip: the record is left to its time-out (a short one draws an earlier
  // end check).
  port->roundTripAvg = 2000;
  port->roundTrip = 64;
  std::vector<BYTE> record = Pattern(100, 1);
  QtlDcb send = MakeBlock(kQtlCmdSend);
  send.port = port;
  send.data = record.data();
  send.length = 100;
  peer.Submit(&send);
  ASSERT_EQ(DataPackets(peer.TakeSent()).size(), 1u);
  const int timeout = port->timer;
  ASSERT_GT(timeout, 1);
  ASSERT_LT(timeout, kQtlTimerOff);
  peer.Tick(timeout - 1);
  EXPECT_TRUE(DataPackets(peer.TakeSent()).empty());
  peer.Tick(1);
  const std::vector<WirePacket> again = DataPackets(peer.TakeSent());
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(again[0].header.byte7, 0);
  EXPECT_EQ(send.retCode, kQtlRcPending);
  peer.Inject(peer.Ack(kPeerPort, static_cast<BYTE>(port->number), 0));
  EXPECT_EQ(send.retCode, kQtlRcOk);
}

}  // namespace
}  // namespace pgr_test_peer
