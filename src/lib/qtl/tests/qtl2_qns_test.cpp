// The name-service client against a small name server played by the scripted station:
// registration and its refresh interval, withdrawal batches, a server that does not
// answer, replies from a station the client did not ask, and the look-up thread's end.

#include "lib/qtl/qtl2_qns.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/qtl_trace.h"
#include "lib/qtl/qtl2_engine.h"
#include "lib/qtl/qtl2_names.h"
#include "lib/qtl/qtl2_rpc.h"
#include "lib/qtl/qtl2_upper.h"
#include "lib/qtl/qtl_q0.h"
#include "lib/qtl/qtl_testing.h"
#include "qtl_test_helpers.h"
#include "scripted_peer.h"
#include "support/test_wait.h"

namespace {

using pgr::test::WaitUntil;
using qtl_test::kSecondaryNode;
using qtl_test::TypedName;

using pgr_test_peer::PeerOptions;
using pgr_test_peer::ScriptedPeer;
using pgr_test_peer::TextName;
using pgr_test_peer::WirePacket;

constexpr BYTE kClientCredential[8] = {0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8};
constexpr BYTE kStrangerNode[6] = {0x02, 0, 0, 0, 0, 0x09};

QnsStatus g_lastStatus;
int g_statusReports = 0;
void RecordStatusReport(const QnsStatus& status) {
  g_lastStatus = status;
  ++g_statusReports;
}

// The name server's side of one request seen on the wire.
struct NsRequest {
  WirePacket wire;
  BYTE op() const { return wire.bytes[kQnsOpAt]; }
  BYTE count() const { return wire.bytes[kQnsCountAt]; }
  const BYTE* entry(int i) const { return wire.bytes.data() + kQnsEntriesAt + i * kQnsEntrySize; }
  QtlName name(int i) const {
    QtlName n;
    std::memcpy(n.b, entry(i) + kQnsEntryNameAt, 32);
    return n;
  }
  const BYTE* destNode() const { return wire.header.destNode; }
};

class QnsClientTest : public ::testing::Test {
 protected:
  void Open(std::vector<QtlName> names = {}) {
    PeerOptions options;
    options.localNames = std::move(names);
    peer = std::make_unique<ScriptedPeer>(options);
    QtlRpcInstall();
    QtlQnsInstall();
    g_statusReports = 0;
    g_lastStatus = QnsStatus{};
    Q2QnsSetOwner(RecordStatusReport, 7, 0x1234, 1);
    ASSERT_EQ(Q2QnsOpenNameServerClient(kClientCredential), 0);
    ASSERT_TRUE(QnsLookupThreadRunningForTest());
  }
  void AddServers(bool secondary) {
    QtlAddr primary = peer->PeerAddress(0);
    QtlAddr second;
    if (secondary) {
      second = primary;
      std::memcpy(second.node, kSecondaryNode, 6);
    }
    WORD index = 99;
    ASSERT_TRUE(Q2QnsAddQtlAddrs(primary, second, &index, 0));
    EXPECT_EQ(index, 0);
  }
  // Name-service requests the engine put on the line since the last look.
  std::vector<NsRequest> Requests() {
    std::vector<NsRequest> out;
    for (const WirePacket& w : peer->TakeSent()) {
      if (!w.is(kQtlClassRpcCall) || w.bytes.size() < kQnsRequestSize) continue;
      if (w.bytes[26] != 0xFF || w.bytes[27] != 0x03) continue;
      out.push_back(NsRequest{w});
    }
    return out;
  }
  // The server's reply: the request with its return code, minutes and entries.
  void Answer(const NsRequest& rq, WORD code, WORD minutes, const BYTE* fromNode = nullptr,
              std::vector<std::vector<BYTE>> entries = {}) {
    std::vector<BYTE> payload(rq.wire.bytes.begin() + 26, rq.wire.bytes.end());
    payload[kQnsReturnCodeAt - 26] = static_cast<BYTE>(code);
    payload[kQnsReturnCodeAt - 26 + 1] = static_cast<BYTE>(code >> 8);
    payload[kQnsMinutesAt - 26] = static_cast<BYTE>(minutes);
    payload[kQnsMinutesAt - 26 + 1] = static_cast<BYTE>(minutes >> 8);
    if (!entries.empty()) {
      payload[kQnsCountAt - 26] = static_cast<BYTE>(entries.size());
      for (std::size_t i = 0; i < entries.size(); ++i)
        std::memcpy(payload.data() + kQnsEntriesAt - 26 + i * kQnsEntrySize, entries[i].data(),
                    kQnsEntrySize);
    }
    QtlPacketHeader h;
    h.flags = h.flagsCopy = kQtlFlagExtended;
    h.payloadLength = static_cast<WORD>(payload.size());
    h.byte7 = kQtlClassRpcReturn;
    h.destNet = 1;
    h.destPort = rq.wire.header.srcPort;
    std::memcpy(h.destNode, peer->options().localNode, 6);
    h.srcNet = 1;
    h.srcPort = kQtlBroadcastPort;
    std::memcpy(h.srcNode, fromNode ? fromNode : rq.destNode(), 6);
    peer->Inject(h, payload.data());
  }
  void TearDown() override {
    Q2QnsStopNameServerAndClient();
    peer.reset();
    Q2QnsSetOwner(nullptr, 0, 0, 0);
  }
  std::unique_ptr<ScriptedPeer> peer;
};

// ---- registration and refresh ----

TEST_F(QnsClientTest, RegistersEligibleNamesFirstFiveOnlyWithCredentialAndPublicFlag) {
  Open({TypedName(1, "one"), TextName("ALPHA"), TypedName(2, "two"), TextName("BRAVO"),
        TypedName(16, "sixteen"), TextName("CHARLIE"), TextName("DELTA"), TextName("ECHO"),
        TextName("FOXTROT")});
  AddServers(false);
  Q2QnsRefreshServers(kQnsOpRegister);
  peer->Tick();
  std::vector<NsRequest> sent = Requests();
  ASSERT_EQ(sent.size(), 1u);
  const NsRequest& rq = sent[0];
  EXPECT_EQ(rq.wire.bytes.size(), kQnsRequestSize);
  EXPECT_EQ(std::memcmp(rq.destNode(), peer->options().peerNode, 6), 0);
  EXPECT_EQ(rq.op(), kQnsOpRegister);
  EXPECT_EQ(rq.wire.bytes[kQnsFlagAt], 1);
  ASSERT_EQ(rq.count(), 5);
  const char* expected[] = {"ALPHA", "BRAVO", "CHARLIE", "DELTA", "ECHO"};
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(rq.name(i) == TextName(expected[i])) << i;
    EXPECT_EQ(std::memcmp(rq.entry(i) + kQnsEntryCredentialAt, kClientCredential, 8), 0) << i;
    EXPECT_EQ(rq.entry(i)[kQnsEntryPublicAt], 1) << i;
  }
  Answer(rq, 0, 10);
  EXPECT_EQ(QnsServersForTest()[0].interval, 10);
  EXPECT_EQ(QnsServersForTest()[0].down, 0);
  EXPECT_EQ(g_lastStatus.ownNet, 7);
  EXPECT_EQ(g_lastStatus.configured, 1);
  EXPECT_EQ(g_lastStatus.up, 1);
  EXPECT_TRUE(Requests().empty());  // one server, one request
}

TEST_F(QnsClientTest, ServerIntervalOfTenMinutesRefreshesAfterTenMinuteTicks) {
  Open({TextName("ALPHA")});
  AddServers(false);
  Q2QnsMinuteProcedure(true);  // a new server registers on the first minute
  peer->Service();
  std::vector<NsRequest> sent = Requests();
  ASSERT_EQ(sent.size(), 1u);
  Answer(sent[0], 0, 10);
  for (int minute = 1; minute < 10; ++minute) {
    Q2QnsMinuteProcedure(true);
    peer->Service();
    EXPECT_TRUE(Requests().empty()) << minute;
  }
  Q2QnsMinuteProcedure(true);
  peer->Service();
  sent = Requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].op(), kQnsOpRegister);
  Answer(sent[0], 0, 10);
}

TEST_F(QnsClientTest, NewRegisteredNameAsksForARefreshOnTheNextTick) {
  Open({TextName("ALPHA")});
  AddServers(false);
  Q2QnsMinuteProcedure(true);
  peer->Service();
  std::vector<NsRequest> sent = Requests();
  ASSERT_EQ(sent.size(), 1u);
  Answer(sent[0], 0, 30);
  // A type-4 name coming in makes the engine call the client's refresh hook.
  ASSERT_EQ(QTL0AddName(TypedName(4, "REG")), 0);
  peer->Tick();
  sent = Requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].count(), 2);
  Answer(sent[0], 0, 30);
}

// ---- a server that does not answer ----

TEST_F(QnsClientTest, ServerThatNeverAnswersIsMarkedDownAndKeepsItsInterval) {
  Open({TextName("ALPHA")});
  AddServers(false);
  Q2QnsMinuteProcedure(true);
  peer->Service();
  ASSERT_EQ(Requests().size(), 1u);
  peer->Tick(4 * 36 + 10);  // every attempt runs out
  EXPECT_GE(Requests().size(), 3u);  // the resends
  const QnsServer& server = QnsServersForTest()[0];
  EXPECT_EQ(server.down, 1);
  EXPECT_EQ(server.interval, 1);
  EXPECT_EQ(server.minutes, 1);
  EXPECT_EQ(g_lastStatus.configured, 1);
  EXPECT_EQ(g_lastStatus.up, 0);
  // A good reply later brings it up again.
  Q2QnsMinuteProcedure(true);
  peer->Service();
  std::vector<NsRequest> sent = Requests();
  ASSERT_EQ(sent.size(), 1u);
  Answer(sent[0], 0, 5);
  EXPECT_EQ(QnsServersForTest()[0].down, 0);
  EXPECT_EQ(g_lastStatus.up, 1);
}

TEST_F(QnsClientTest, ServerErrorCodeMarksDown) {
  Open({TextName("ALPHA")});
  AddServers(false);
  Q2QnsMinuteProcedure(true);
  peer->Service();
  std::vector<NsRequest> sent = Requests();
  ASSERT_EQ(sent.size(), 1u);
  Answer(sent[0], 12, 10);
  EXPECT_EQ(QnsServersForTest()[0].down, 1);
  EXPECT_EQ(QnsServersForTest()[0].interval, 1);
}

// ---- the source of a reply ----

TEST_F(QnsClientTest, ReplyFromAnotherStationIsDroppedAndTheServersOwnIsTaken) {
  Open({TextName("ALPHA")});
  AddServers(false);
  Q2QnsMinuteProcedure(true);
  peer->Service();
  std::vector<NsRequest> sent = Requests();
  ASSERT_EQ(sent.size(), 1u);
  Answer(sent[0], 0, 99, kStrangerNode);
  EXPECT_NE(QnsServersForTest()[0].interval, 99);
  sent = Requests();
  ASSERT_EQ(sent.size(), 1u);  // the request went out again to the server
  EXPECT_EQ(std::memcmp(sent[0].destNode(), peer->options().peerNode, 6), 0);
  Answer(sent[0], 0, 10);
  EXPECT_EQ(QnsServersForTest()[0].interval, 10);
  EXPECT_EQ(QnsServersForTest()[0].down, 0);
}

TEST_F(QnsClientTest, OnlyStrangersAnsweringCountsAsNoReply) {
  Open({TextName("ALPHA")});
  AddServers(false);
  Q2QnsMinuteProcedure(true);
  peer->Service();
  for (int round = 0; round < 4; ++round) {
    std::vector<NsRequest> sent = Requests();
    ASSERT_EQ(sent.size(), 1u) << round;
    Answer(sent[0], 0, 99, kStrangerNode);
  }
  EXPECT_TRUE(Requests().empty());
  EXPECT_EQ(QnsServersForTest()[0].down, 1);
  EXPECT_EQ(QnsServersForTest()[0].interval, 1);
}

// ---- withdrawal ----

TEST_F(QnsClientTest, SevenWithdrawnNamesGoInTwoBatchesToEveryServer) {
  Open({TextName("KEEP")});
  AddServers(true);
  for (int i = 0; i < 7; ++i) {
    std::string text = "GONE" + std::to_string(i);
    Q2QnsDeleteThisName(TextName(text.c_str()));
  }
  peer->Tick();  // the queued names clear the minute counters
  std::vector<NsRequest> sent = Requests();
  // The registration of both servers may run first; take the withdrawals.
  std::vector<NsRequest> withdrawals;
  auto collect = [&] {
    for (const NsRequest& rq : sent) {
      if (rq.op() == kQnsOpWithdraw) {
        withdrawals.push_back(rq);
        Answer(rq, 0, 0);
      } else {
        Answer(rq, 0, 30);
      }
    }
  };
  for (int round = 0; round < 8; ++round) {
    collect();
    sent = Requests();
    if (sent.empty()) {
      Q2QnsMinuteDelete(true);
      peer->Service();
      sent = Requests();
      if (sent.empty()) break;
    }
  }
  ASSERT_EQ(withdrawals.size(), 4u);
  const BYTE* nodes[] = {peer->options().peerNode, kSecondaryNode, peer->options().peerNode,
                         kSecondaryNode};
  const BYTE counts[] = {5, 5, 2, 2};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(std::memcmp(withdrawals[i].destNode(), nodes[i], 6), 0) << i;
    ASSERT_EQ(withdrawals[i].count(), counts[i]) << i;
    EXPECT_EQ(std::memcmp(withdrawals[i].entry(0) + kQnsEntryCredentialAt, kClientCredential, 8),
              0);
  }
  EXPECT_TRUE(withdrawals[0].name(0) == TextName("GONE0"));
  EXPECT_TRUE(withdrawals[2].name(1) == TextName("GONE6"));
}

TEST_F(QnsClientTest, DeletingALocalNameQueuesItForWithdrawal) {
  Open({TextName("KEEP"), TextName("LEAVING")});
  AddServers(false);
  ASSERT_EQ(QTL0DelName(TextName("LEAVING"), false), 0);
  Q2QnsMinuteDelete(true);
  peer->Service();
  std::vector<NsRequest> sent = Requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].op(), kQnsOpWithdraw);
  ASSERT_EQ(sent[0].count(), 1);
  EXPECT_TRUE(sent[0].name(0) == TextName("LEAVING"));
  Answer(sent[0], 0, 0);
}

// ---- pairs, trace and stopping ----

TEST_F(QnsClientTest, PairsAreCountedUpAndASecondaryAloneBecomesPrimary) {
  Open();
  QtlAddr a = peer->PeerAddress(0);
  QtlAddr none;
  WORD index = 99;
  EXPECT_FALSE(Q2QnsAddQtlAddrs(none, none, &index, 0));
  ASSERT_TRUE(Q2QnsAddQtlAddrs(none, a, &index, 0));
  EXPECT_EQ(index, 0);
  EXPECT_EQ(QnsServersForTest()[0].addr.net, a.net);
  EXPECT_EQ(QnsServersForTest()[1].addr.net, 0);
  ASSERT_TRUE(Q2QnsAddQtlAddrs(a, none, &index, 0));
  EXPECT_EQ(index, 0);
  EXPECT_EQ(QnsServersForTest()[0].useCount, 2);
  EXPECT_EQ(QnsServersForTest()[2].addr.net, 0);  // not stored a second time
  Q2QnsDelQtlAddrs(0);
  EXPECT_EQ(QnsServersForTest()[0].addr.net, 0);
}

TEST_F(QnsClientTest, CredentialNeverAppearsInTheTrace) {
  static std::string traced;
  traced.clear();
  pgr::base::SetTraceSink([](const char* text, std::size_t length) { traced.append(text, length); });
  Open({TextName("ALPHA")});
  AddServers(false);
  Q2QnsMinuteProcedure(true);
  peer->Service();
  std::vector<NsRequest> sent = Requests();
  ASSERT_EQ(sent.size(), 1u);
  Answer(sent[0], 0, 10);
  pgr::base::SetTraceSink(nullptr);
  EXPECT_NE(traced.find("Q2QnsMinuteProcedure"), std::string::npos);
  std::string upper = traced;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_NE(upper.find("KX NAME SERVICE"), std::string::npos);  // the request was printed
  for (const char* piece : {"C1C2", "C3C4", "C5C6", "C7C8", "C1 C2", "C5 C6"})
    EXPECT_EQ(upper.find(piece), std::string::npos) << piece;
  EXPECT_EQ(traced.find(std::string(reinterpret_cast<const char*>(kClientCredential), 8)),
            std::string::npos);
}

// ---- the look-up thread ----

// An "Add Name" packet for `wanted` as the UDP line hands it over.
std::vector<BYTE> AddNamePacket(const char* wanted) {
  QtlPacketHeader h;
  h.flags = h.flagsCopy = kQtlFlagExtended;
  h.byte7 = kQtlClassAddName;
  h.payloadLength = 36;
  std::vector<BYTE> packet(26 + 36, 0);
  QtlWritePacketHeader(h, packet.data(), packet.size());
  std::memcpy(packet.data() + 26 + 4, TextName(wanted).b, 32);
  return packet;
}

BYTE g_udpNet = 0;
std::vector<BYTE> g_udpEntry;
void KeepUdpEntry(BYTE net, const BYTE* entry) {
  g_udpNet = net;
  g_udpEntry.assign(entry, entry + kQnsEntrySize);
}

TEST_F(QnsClientTest, LookupInstallsTheAddressAndSendsTheAskingPacketOnToTheFoundNode) {
  Open();
  AddServers(false);
  Q2QnsSetUdpAddressRoutine(KeepUdpEntry);
  const int served = QnsLookupsServedForTest();
  const std::vector<BYTE> packet = AddNamePacket("WANTED");
  ASSERT_TRUE(QnsQueueLookup(packet.data(), static_cast<DWORD>(packet.size()), peer->options().net));
  ASSERT_TRUE(WaitUntil([] { return QnsLookupOutForTest(); }));
  peer->Service();
  std::vector<NsRequest> sent = Requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].op(), kQnsOpLookup);
  EXPECT_EQ(sent[0].wire.bytes[kQnsLookupLengthAt], 32 + 8);
  EXPECT_EQ(sent[0].wire.bytes[kQnsLookupLength2At], 32 + 8);
  EXPECT_EQ(std::memcmp(sent[0].entry(0) + kQnsEntryCredentialAt, kClientCredential, 8), 0);
  EXPECT_TRUE(sent[0].name(0) == TextName("WANTED"));

  std::vector<BYTE> entry(kQnsEntrySize, 0);
  std::memcpy(entry.data() + kQnsEntryNameAt, TextName("WANTED").b, 32);
  entry[kQnsEntryAddrAt] = 0x33;
  std::memcpy(entry.data() + kQnsEntryAddrAt + 2, peer->options().peerNode, 6);
  entry[kQnsEntryProtocolAt] = kQnsProtocolUdp;
  const BYTE ip[4] = {192, 0, 2, 7};
  std::memcpy(entry.data() + kQnsEntryIpAt, ip, 4);
  Answer(sent[0], 0, 0, nullptr, {entry});
  ASSERT_TRUE(WaitUntil([&] { return QnsLookupsServedForTest() > served; }));
  Q2QnsSetUdpAddressRoutine(nullptr);
  EXPECT_EQ(g_udpNet, peer->options().net);
  ASSERT_EQ(g_udpEntry.size(), kQnsEntrySize);
  EXPECT_EQ(g_udpEntry[kQnsEntryAddrAt], 1);  // the address is on the line's own net
  EXPECT_EQ(std::memcmp(g_udpEntry.data() + kQnsEntryIpAt, ip, 4), 0);

  peer->Service();
  bool forwarded = false;
  for (const WirePacket& w : peer->TakeSent())
    if (w.is(kQtlClassAddName) && std::memcmp(w.header.destNode, peer->options().peerNode, 6) == 0 &&
        w.payload.size() == 36 && std::memcmp(w.payload.data() + 4, TextName("WANTED").b, 32) == 0)
      forwarded = true;
  EXPECT_TRUE(forwarded);
}

TEST_F(QnsClientTest, LookupWithEveryServerOfThePairDownIsDropped) {
  Open({TextName("ALPHA")});
  AddServers(false);
  Q2QnsMinuteProcedure(true);
  peer->Service();
  std::vector<NsRequest> sent = Requests();
  ASSERT_EQ(sent.size(), 1u);
  Answer(sent[0], 12, 10);  // the only server of the pair fails
  ASSERT_EQ(QnsServersForTest()[0].down, 1);
  const int served = QnsLookupsServedForTest();
  const std::vector<BYTE> packet = AddNamePacket("WANTED");
  ASSERT_TRUE(QnsQueueLookup(packet.data(), static_cast<DWORD>(packet.size()), peer->options().net));
  ASSERT_TRUE(WaitUntil([&] { return QnsLookupsServedForTest() > served; }));
  peer->Service();
  EXPECT_TRUE(Requests().empty());
}

TEST_F(QnsClientTest, StopEndsTheLookupThreadWaitingOnAServerBeforeFreeing) {
  Open();
  AddServers(false);
  const std::vector<BYTE> packet = AddNamePacket("WANTED");
  ASSERT_TRUE(QnsQueueLookup(packet.data(), static_cast<DWORD>(packet.size()), peer->options().net));
  EXPECT_FALSE(QnsQueueLookup(packet.data(), static_cast<DWORD>(packet.size()), 99));  // no server pair for that net
  ASSERT_TRUE(WaitUntil([] { return QnsLookupOutForTest(); }));
  Q2QnsStopNameServerAndClient();  // must end the thread's call and join it
  EXPECT_EQ(QnsLookupThreadsLiveForTest(), 0);
  EXPECT_FALSE(QnsActiveForTest());
  EXPECT_EQ(QnsServersForTest(), nullptr);
  std::vector<NsRequest> sent = Requests();
  peer->Service();
  for (const NsRequest& rq : Requests()) sent.push_back(rq);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].op(), kQnsOpLookup);
  EXPECT_EQ(sent[0].wire.bytes[kQnsLookupLengthAt], 32 + 8);
  EXPECT_TRUE(sent[0].name(0) == TextName("WANTED"));
  // The client opens again afterwards with a fresh thread.
  ASSERT_EQ(Q2QnsOpenNameServerClient(kClientCredential), 0);
  EXPECT_TRUE(QnsLookupThreadRunningForTest());
}

// ---- the look-up queue's room ----

std::vector<BYTE> PacketOfLength(DWORD total, bool extended = true) {
  QtlPacketHeader h;
  h.flags = h.flagsCopy = extended ? kQtlFlagExtended : 0;
  h.byte7 = kQtlClassAddName;
  const DWORD header = extended ? 26 : 12;
  h.payloadLength = static_cast<WORD>(total - header);
  std::vector<BYTE> packet(total, 0);
  if (extended) {
    QtlWritePacketHeader(h, packet.data(), packet.size());
  } else {
    QtlWritePacketHeader8(h, packet.data(), packet.size());
  }
  return packet;
}

// The look-up side and the line's side share one ring and one rule: a record (net byte and
// packet) enters only when the free space exceeds the packet's length plus one.
TEST_F(QnsClientTest, QueueTakesARecordOnlyWhenFreeSpaceExceedsItsLengthPlusOne) {
  Open();
  AddServers(false);
  const BYTE net = peer->options().net;
  // The first record keeps the thread busy with its server, so later ones stay queued.
  const std::vector<BYTE> first = AddNamePacket("WANTED");
  ASSERT_TRUE(QnsQueueLookup(first.data(), static_cast<DWORD>(first.size()), net));
  ASSERT_TRUE(WaitUntil([] { return QnsLookupOutForTest(); }));
  // 2560 bytes less the one a ring keeps free: 2559 free now.
  const std::vector<BYTE> big = PacketOfLength(2000);
  ASSERT_TRUE(QnsQueueLookup(big.data(), 2000, net));  // 558 free after it

  Q0Cb line;
  line.netAlias = static_cast<WORD>(0x100 | net);  // only the low byte names the net
  const std::vector<BYTE> exact = PacketOfLength(557);  // free == length + 1
  EXPECT_FALSE(QtlRelayQueue(exact.data(), &line));
  EXPECT_FALSE(QnsQueueLookup(exact.data(), 557, net));
  const std::vector<BYTE> fits = PacketOfLength(556);  // free == length + 2
  EXPECT_TRUE(QtlRelayQueue(fits.data(), &line));
  // 1 byte free: the record took exactly its net byte and the packet.
  const std::vector<BYTE> tiny = PacketOfLength(26);
  EXPECT_FALSE(QtlRelayQueue(tiny.data(), &line));
  EXPECT_FALSE(QnsQueueLookup(tiny.data(), 26, net));
}

TEST_F(QnsClientTest, RelayRefusesWithoutClientThreadOrServerForTheNet) {
  const std::vector<BYTE> packet = PacketOfLength(62);
  Q0Cb line;
  line.netAlias = 0x33;
  EXPECT_FALSE(QtlRelayQueue(packet.data(), &line));  // no client
  Open();
  AddServers(false);
  EXPECT_FALSE(QtlRelayQueue(packet.data(), &line));  // no pair for net 0x33
  line.netAlias = peer->options().net;
  const std::vector<BYTE> shortHeader = PacketOfLength(40, false);
  EXPECT_FALSE(QtlRelayQueue(shortHeader.data(), &line));  // the thread reads 26-byte headers
  EXPECT_TRUE(QtlRelayQueue(packet.data(), &line));
  Q2QnsStopNameServerAndClient();
  EXPECT_FALSE(QtlRelayQueue(packet.data(), &line));  // stopped
}

}  // namespace
