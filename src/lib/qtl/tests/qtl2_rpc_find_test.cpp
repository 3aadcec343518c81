// The name-find paths of the engine's own server against the scripted station: the
// gateway's look-up among its lines, which station names each line may give away, the
// browse of a station that shows only public names, the alternative forms of a found
// name, the packet-size probe, the help service's name sums, and the other built-in
// procedures.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "lib/base/q3hlp_globals.h"
#include "lib/base/q3hlp_sem.h"
#include "lib/base/qtl_trace.h"
#include "lib/qtl/qtl2_engine.h"
#include "lib/qtl/qtl2_names.h"
#include "lib/qtl/qtl2_request.h"
#include "lib/qtl/qtl2_rpc.h"
#include "lib/qtl/qtl2_upper.h"
#include "lib/qtl/qtl_name_forms.h"
#include "lib/qtl/qtl_q1.h"
#include "lib/qtl/qtl_snm.h"
#include "lib/qtl/qtl_snm_blocks.h"
#include "lib/qtl/qtl_testing.h"
#include "lib/qtl/tests/qtl2_rpc_peer_packet.h"
#include "qtl_test_helpers.h"
#include "qtl_trace_capture.h"
#include "scripted_peer.h"

namespace {

using qtl2_rpc_test::kRpcPeerPort;
using qtl2_rpc_test::PeerRequest;
using qtl_test::CaptureTrace;
using qtl_test::ClearTrace;
using qtl_test::FindNameData;
using qtl_test::g_trace;
using qtl_test::g_traceMutex;
using qtl_test::StationName;
using qtl_test::Whole;

using pgr_test_peer::MakeBlock;
using pgr_test_peer::ScriptedPeer;
using pgr_test_peer::TextName;
using pgr_test_peer::WirePacket;

std::vector<WirePacket> Answers(ScriptedPeer& peer) {
  std::vector<WirePacket> out;
  for (const WirePacket& w : peer.TakeSent())
    if (w.is(kQtlClassRpcReturn)) out.push_back(w);
  return out;
}

// A text name padded with zeros, as an owner gives a line its name.
QtlName ZeroPadded(const char* text) {
  QtlName name;
  std::memcpy(name.b, text, std::min<std::size_t>(std::strlen(text), 32));
  return name;
}

QtlName SlotOf(const std::vector<BYTE>& packet, std::size_t slot) {
  QtlName n;
  std::memcpy(n.b, packet.data() + 32 + 32 * slot, 32);
  return n;
}

std::string NameText(const QtlName& n) {
  char text[100];
  QtlNameToText(n, text, sizeof text);
  return text;
}

// A request as a server sees it: the stash (caller's address, marker, payload length)
// in front of the packet.
class StashedRequest {
 public:
  StashedRequest(const QtlAddr& caller, WORD service, const std::vector<BYTE>& data)
      : bytes_(kQtlRpcStashSize + 28 + data.size(), 0) {
    BYTE* s = bytes_.data();
    s[0] = caller.net;
    s[1] = caller.port;
    std::memcpy(s + 2, caller.node, 6);
    for (int i = 0; i < 4; ++i) s[8 + i] = static_cast<BYTE>(kQtlRpcStashMarker >> (8 * i));
    const WORD payload = static_cast<WORD>(2 + data.size());
    s[12] = static_cast<BYTE>(payload);
    s[13] = static_cast<BYTE>(payload >> 8);
    BYTE* r = request();
    r[0] = kQtlSignature;
    r[1] = r[2] = kQtlFlagExtended | kQtlFlagLast;
    r[3] = s[12];
    r[4] = s[13];
    r[7] = kQtlClassRpcCall;
    std::memcpy(r + 18, s, 8);
    r[26] = static_cast<BYTE>(service >> 8);
    r[27] = static_cast<BYTE>(service);
    std::memcpy(r + 28, data.data(), data.size());
  }
  BYTE* request() { return bytes_.data() + kQtlRpcStashSize; }
  WORD length() const { return static_cast<WORD>(bytes_.size() - kQtlRpcStashSize); }
  QtlName slot(std::size_t k) {
    QtlName n;
    std::memcpy(n.b, request() + 32 + 32 * k, 32);
    return n;
  }

 private:
  std::vector<BYTE> bytes_;
};

std::size_t Occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class QtlRpcFindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QtlRpcInstall();
    previousSink_ = pgr::base::SetTraceSink(CaptureTrace);
    ClearTrace();
  }
  void TearDown() override {
    // Lines the test put into the line table go before the engine closes.
    Q3HlpSemLock(kSemLineTable);
    QtlLayer1Params& l1 = QtlParams()->layer1;
    for (Q0Cb* extra : extraLines_)
      for (WORD i = 0; i < l1.lineCount; ++i)
        if (l1.lineTable[i].cb == extra) l1.lineTable[i] = Cb0tEntry{};
    Q3HlpSemUnlock(kSemLineTable);
    peer.reset();
    *QtlRpcOwner() = QtlRpcOwnerHooks{};
    pgr::base::SetTraceSink(previousSink_);
  }

  // The caller's address as the engine stashes it for a request of the scripted station.
  QtlAddr Caller() const { return peer->PeerAddress(kRpcPeerPort); }

  // A further line (no session manager block) in the first free entry of the line table.
  Q0Cb* AddLine(WORD net, const BYTE* node, BYTE state = kQ0CbStatListen) {
    auto cb = std::make_unique<Q0Cb>();
    cb->net = cb->netAlias = net;
    cb->state = state;
    cb->protocol = kQtlProtocolUdp;
    std::memcpy(cb->ownNode, node, 6);
    std::memcpy(cb->sessionNode, node, 6);
    Q0Cb* raw = cb.get();
    lines_.push_back(std::move(cb));
    Q3HlpSemLock(kSemLineTable);
    Cb0tEntry* free = Q1xSearchCB0T(kCb0tSearchFree, 0, nullptr);
    if (free) {
      free->cb = raw;
      extraLines_.push_back(raw);
    }
    Q3HlpSemUnlock(kSemLineTable);
    EXPECT_NE(free, nullptr);
    return raw;
  }

  std::vector<std::unique_ptr<Q0Cb>> lines_;  // outlive the peer
  std::vector<Q0Cb*> extraLines_;
  std::unique_ptr<ScriptedPeer> peer = std::make_unique<ScriptedPeer>();
  pgr::base::TraceSink previousSink_ = nullptr;
};

// ---- which station names a line gives away ----

// Names of types 1 and 2 describe a station's address on one net: a request that came
// over a line is answered only with the node name of that line, and with the IPv4 names
// of lines on its subnet (its number or its alias).
TEST_F(QtlRpcFindTest, StationNamesAreAnsweredOnlyOnTheirOwnSubnet) {
  QtlRpcOwner()->flagByte = 0x01;  // not public-only: every name may be asked for
  Q0Cb* line = peer->line();
  ASSERT_EQ(std::memcmp(line->ownNode, peer->options().localNode, 6), 0);
  line->netAlias = 128;
  const BYTE onAlias[6] = {0x0A, 0, 0, 0x80, 0x15, 0xB3};
  const BYTE otherNet[6] = {0x0A, 0, 0, 0x0B, 0x15, 0xB3};
  const BYTE noLine[6] = {0x0A, 0, 0, 0x63, 0x15, 0xB3};
  AddLine(128, onAlias);
  AddLine(11, otherNet);
  struct Case {
    QtlName name;
    bool answered;
  };
  const Case cases[] = {
      {StationName(kQtlNameIpv4, peer->options().localNode), true},
      {StationName(kQtlNameIpv4, onAlias), true},
      {StationName(kQtlNameIpv4, otherNet), false},
      {StationName(kQtlNameIpv4, noLine), false},
      {StationName(kQtlNameNode, peer->options().localNode), true},
      {StationName(kQtlNameNode, onAlias), false},
  };
  for (const Case& c : cases) {
    const WORD rc = QTL0AddName(c.name);
    ASSERT_TRUE(rc == 0 || rc == 13) << NameText(c.name);
  }
  for (const Case& c : cases) {
    peer->Inject(PeerRequest(*peer, kQtlServiceFindName,
                             FindNameData(c.name, kQtlFnTypeLowNames | 0x02, Whole(c.name), 2)));
    const std::vector<WirePacket> answers = Answers(*peer);
    if (!c.answered) {
      EXPECT_TRUE(answers.empty()) << NameText(c.name);
      continue;
    }
    ASSERT_EQ(answers.size(), 1u) << NameText(c.name);
    EXPECT_TRUE(SlotOf(answers[0].bytes, 0) == c.name) << NameText(c.name);
  }
}

// ---- the browse of a station that shows only public names ----

TEST_F(QtlRpcFindTest, PublicOnlyBrowseGivesJustTheLineStationName) {
  const BYTE* node = peer->options().localNode;
  for (BYTE type : {kQtlNameNode, kQtlNameIpv4}) {
    const WORD rc = QTL0AddName(StationName(type, node));
    ASSERT_TRUE(rc == 0 || rc == 13);
  }
  struct Case {
    BYTE protocol;
    BYTE flagByte;
    int found;      // the result
    BYTE slotType;  // the type of the name in slot 0 (0: the request's slot untouched)
  };
  const Case cases[] = {
      {kQtlProtocolUdp, 0x00, 1, kQtlNameIpv4},
      {kQtlProtocolTcp, 0x00, 1, kQtlNameIpv4},
      {1, 0x00, 1, kQtlNameNode},
      {3, 0x00, 0, 0},  // a serial line: nothing to browse
  };
  Q0Cb* line = peer->line();
  const BYTE protocol = line->protocol;
  for (const Case& c : cases) {
    QtlRpcOwner()->flagByte = c.flagByte;
    StashedRequest rq(Caller(), kQtlServiceFindName,
                      FindNameData(QtlName{}, kQtlFnTypeLowNames | 0x02, 0, 4));
    line->protocol = c.protocol;
    const int found = Q2RpcFnFindProc(rq.request(), rq.length());
    line->protocol = protocol;
    EXPECT_EQ(found, c.found) << int{c.protocol};
    if (c.slotType) {
      EXPECT_TRUE(rq.slot(0) == StationName(c.slotType, node)) << int{c.protocol};
    }
    // Never the station's other names.
    for (std::size_t k = 0; k < 4; ++k)
      EXPECT_FALSE(rq.slot(k) == ScriptedPeer::DefaultName()) << int{c.protocol} << " slot " << k;
  }

  // A station that shows all its names lists them to a browser.
  QtlRpcOwner()->flagByte = 0x01;
  StashedRequest all(Caller(), kQtlServiceFindName,
                     FindNameData(QtlName{}, kQtlFnTypeLowNames | 0x02, 0, 8));
  EXPECT_EQ(Q2RpcFnFindProc(all.request(), all.length()), 1);
  bool listed = false;
  for (std::size_t k = 0; k < 8; ++k) listed = listed || all.slot(k) == ScriptedPeer::DefaultName();
  EXPECT_TRUE(listed);
}

// ---- the alternative forms of a found name ----

TEST_F(QtlRpcFindTest, AlternativeFormsFollowTheFoundNameUpToTheRoom) {
  const QtlName name = TextName("Office");
  ASSERT_EQ(QTL0AddName(name), 0);
  QtlName alt[kQtlAltFormCount];
  QtlNameAltForms(name, alt);
  struct Case {
    WORD type;
    int slots;
    std::size_t names;  // name + forms written
  };
  const Case cases[] = {{0x02, 8, 1}, {0x402, 8, 1 + kQtlAltFormCount}, {0x402, 3, 3}};
  for (const Case& c : cases) {
    peer->Inject(PeerRequest(*peer, kQtlServiceFindName, FindNameData(name, c.type, Whole(name), c.slots)));
    const std::vector<WirePacket> answers = Answers(*peer);
    ASSERT_EQ(answers.size(), 1u) << c.type;
    const std::vector<BYTE>& a = answers[0].bytes;
    ASSERT_EQ(a.size(), 32u + 32u * c.slots);
    EXPECT_TRUE(SlotOf(a, 0) == name);
    for (std::size_t k = 1; k < static_cast<std::size_t>(c.slots); ++k) {
      if (k < c.names) {
        EXPECT_TRUE(SlotOf(a, k) == alt[k - 1]) << c.type << " slot " << k;
      } else {
        EXPECT_TRUE(SlotOf(a, k) == QtlName{}) << c.type << " slot " << k;
      }
    }
  }
}

// ---- the packet-size probe ----

TEST_F(QtlRpcFindTest, PacketSizeProbeIsAnsweredOnlyWithinASession) {
  const auto probe = [&] {
    peer->Inject(PeerRequest(*peer, kQtlServiceFindName, FindNameData(QtlName{}, 0, 0, 1)));
    return Answers(*peer);
  };
  EXPECT_TRUE(probe().empty());
  ASSERT_NE(peer->Connect(false), nullptr);
  const std::vector<WirePacket> answers = probe();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].payload.size(), 6u);
  // A status-only request without names is never answered this way.
  peer->Inject(PeerRequest(*peer, kQtlServiceFindName, FindNameData(QtlName{}, kQtlFnTypeStatusOnly, 0, 1)));
  EXPECT_TRUE(Answers(*peer).empty());
}

// ---- the help service ----

struct HelpSpy {
  static inline int calls = 0;
  static inline DWORD sum = 0;
  static void Help(BYTE* request, WORD length) {
    ++calls;
    if (length >= 164)
      sum = static_cast<DWORD>(request[160] | request[161] << 8 | request[162] << 16) |
            static_cast<DWORD>(request[163]) << 24;
  }
};

DWORD FormValue(const QtlName& name, int value) {
  BYTE form[kQtlAddressFormSize];
  QtlNameAddressForm(form, name);
  const BYTE* at = form + 4 * value;
  return static_cast<DWORD>(at[0] | at[1] << 8 | at[2] << 16) | static_cast<DWORD>(at[3]) << 24;
}

// A help request names a registered name by any of its sums; the help routine sees the
// primary one, and the request keeps what the caller sent.
TEST_F(QtlRpcFindTest, HelpServiceSeesThePrimarySumOfARegisteredName) {
  QtlName group;
  group.b[0] = 4;
  std::memcpy(group.b + 1, "support", 7);
  ASSERT_EQ(QTL0AddName(group), 0);
  QtlRpcOwner()->help = HelpSpy::Help;
  QtlRpcOwner()->flagByte = 0x01;
  const DWORD upper = FormValue(group, 2);
  const DWORD primary = FormValue(group, 1);
  ASSERT_NE(upper, primary);
  struct Case {
    DWORD sent;
    bool called;
    DWORD seen;
  };
  const Case cases[] = {{upper, true, primary}, {primary, true, primary}, {0, true, 0},
                        {0x12345678, false, 0}};
  for (const Case& c : cases) {
    HelpSpy::calls = 0;
    HelpSpy::sum = 0xFFFFFFFF;
    std::vector<BYTE> data = FindNameData(QtlName{}, kQtlFnTypeHelp | kQtlFnTypeStatusOnly, 0, 5);
    ASSERT_GE(data.size() + 28, 164u);
    for (int i = 0; i < 4; ++i) data[160 - 28 + i] = static_cast<BYTE>(c.sent >> (8 * i));
    StashedRequest rq(Caller(), kQtlServiceFindName, data);
    const WORD answer = QtlFindNameHelp(rq.request(), rq.length());
    EXPECT_EQ(HelpSpy::calls, c.called ? 1 : 0) << std::hex << c.sent;
    if (!c.called) {
      EXPECT_EQ(answer, 0) << std::hex << c.sent;
      continue;
    }
    EXPECT_EQ(HelpSpy::sum, c.seen) << std::hex << c.sent;
    EXPECT_EQ(answer, rq.length());
    const BYTE* r = rq.request();
    EXPECT_EQ(static_cast<DWORD>(r[160] | r[161] << 8 | r[162] << 16) | static_cast<DWORD>(r[163]) << 24,
              c.sent);
    // Status word: the flag byte in the high half, "help service" in the low one.
    EXPECT_EQ(r[30] | r[31] << 8, 0x0104);
  }
}

// ---- the other built-in procedures ----

WORD SecurityHook(const BYTE*, WORD) { return 0xBEEF; }

TEST_F(QtlRpcFindTest, SecurityFlagsOnlyForThisStationAndOtherProceduresUnanswered) {
  QtlParams()->layer1.serverMode = 1;  // remote callers reach the procedures at all
  QtlRpcOwner()->securityFlags = SecurityHook;
  QtlAddr local;
  local.net = 2;
  struct Case {
    WORD service;
    bool fromThisStation;
    bool answered;
  };
  const Case cases[] = {
      {kQtlServiceSecFlag, true, true},   {kQtlServiceSecFlag, false, false},
      {0xFF03, true, false},              {0xFF05, true, false},
      {0xFF07, false, false},             {0xFFFF, true, false},
  };
  for (const Case& c : cases) {
    StashedRequest rq(c.fromThisStation ? local : Caller(), c.service, std::vector<BYTE>(20, 0));
    QtlDcb block = MakeBlock(kQtlCmdExecuteProc);
    block.data = rq.request();
    block.length = rq.length();
    QtlBuiltinServer(&block);
    EXPECT_EQ(block.length, c.answered ? rq.length() : 0) << std::hex << c.service;
    if (c.answered) {
      EXPECT_EQ(rq.request()[34] | rq.request()[35] << 8, 0xBEEF);
    }
  }
}

// ---- requests the engine never hands to a server ----

struct CountingServer {
  static inline int calls = 0;
  static void Post(QtlDcb*) { ++calls; }
};

// A header whose payload length leaves no service id is not served, however many bytes
// came with it: the server would read past the copy it gets.
TEST_F(QtlRpcFindTest, RequestWhosePayloadLeavesNoServiceIdIsNotServed) {
  CountingServer::calls = 0;
  QtlDcb server = MakeBlock(kQtlCmdExecuteProc2);
  QtlRpcPrepareServer(&server, kQtlCmdExecuteProc2, 0x32, kQtlTimerOff, CountingServer::Post);
  ASSERT_EQ(peer->Submit(&server), kQtlRcPending);
  QtlPort* port4 = QtlFindPort(kQtlBroadcastPort);
  ASSERT_NE(port4, nullptr);
  std::vector<BYTE> packet = PeerRequest(*peer, 0x3201, std::vector<BYTE>(12, 0));
  packet[3] = 1;  // payload length 1
  packet[4] = 0;
  // Served as the engine serves port 4: under the reservation.
  const auto serve = [&] {
    ASSERT_TRUE(QtlReserve(kQtlReserveService));
    QtlRpcServe(port4, packet.data(), static_cast<DWORD>(packet.size()));
    QtlUnreserve(kQtlReserveService);
  };
  serve();
  EXPECT_EQ(CountingServer::calls, 0);
  packet[3] = 2;
  serve();
  EXPECT_EQ(CountingServer::calls, 1);
  // The server goes before the engine could complete it at its close.
  QtlDcb cancel = MakeBlock(kQtlCmdCancel);
  cancel.data = &server;
  EXPECT_EQ(peer->Submit(&cancel), kQtlRcOk);
}

TEST_F(QtlRpcFindTest, ReplyOnABufferThatIsNotAnOpenRequestIsRefused) {
  EXPECT_EQ(QtlRpcReply(nullptr, true), 0xFA);
  std::array<BYTE, 64> stray{};
  QtlDcb reply = MakeBlock(kQtlCmdReplyProc);
  reply.data = stray.data() + kQtlRpcStashSize;
  EXPECT_EQ(peer->Submit(&reply), kQtlRcNoSession);
  EXPECT_TRUE(Answers(*peer).empty());
}

// ---- the client when its request cannot go out ----

// A request that can never be sent ends the call at once, whatever attempts are left,
// instead of resending into a line that is gone.
TEST_F(QtlRpcFindTest, CallEndsAtOnceWhenTheRequestCannotBeSent) {
  std::array<BYTE, 256> buffer{};
  QtlPacketHeader h;
  h.flags = h.flagsCopy = kQtlFlagExtended;
  h.payloadLength = 3;
  const QtlAddr to = peer->PeerAddress(0);
  h.destNet = to.net;
  std::memcpy(h.destNode, to.node, 6);
  ASSERT_NE(QtlWritePacketHeader(h, buffer.data(), buffer.size()), nullptr);
  buffer[26] = 0x32;
  buffer[27] = 0x01;
  QtlDcb block = MakeBlock(kQtlCmdCallRemoteProc);
  QtlRpcPrepareCall(&block, buffer.data(), 256, 1, 5, 4);
  peer->SetLineDead(true);
  peer->Submit(&block);
  EXPECT_EQ(block.retCode, kQtlRcOk);
  EXPECT_EQ(QtlRpcWord(&block, kQtlRpcReceivedAt), 0);
  std::lock_guard<std::mutex> hold(g_traceMutex);
  EXPECT_NE(g_trace.find("Cancel remaining RPC attempts."), std::string::npos);
}

// Every port record taken by calls still waiting for answers: the next call is refused
// with "no port record" and sends nothing.
TEST_F(QtlRpcFindTest, CallWithoutAFreePortRecordIsRefused) {
  // Waiting calls must outlive the engine, which completes them at its close.
  static std::deque<std::array<BYTE, 64>> buffers;
  static std::deque<QtlDcb> calls;
  BYTE rc = kQtlRcPending;
  for (int i = 0; i < 64 && rc == kQtlRcPending; ++i) {
    std::array<BYTE, 64>& buffer = buffers.emplace_back();
    QtlPacketHeader h;
    h.flags = h.flagsCopy = kQtlFlagExtended;
    h.payloadLength = 3;
    const QtlAddr to = peer->PeerAddress(0);
    h.destNet = to.net;
    std::memcpy(h.destNode, to.node, 6);
    ASSERT_NE(QtlWritePacketHeader(h, buffer.data(), buffer.size()), nullptr);
    buffer[26] = 0x32;
    buffer[27] = 0x01;
    QtlDcb& block = calls.emplace_back(MakeBlock(kQtlCmdCallRemoteProc));
    QtlRpcPrepareCall(&block, buffer.data(), 64, 1, 100, 5);
    peer->TakeSent();
    rc = peer->Submit(&block);
    if (rc != kQtlRcPending) {
      EXPECT_TRUE(peer->TakeSent().empty());
      EXPECT_EQ(block.retCode, kQtlRcNoPortRecord);
    }
  }
  EXPECT_EQ(rc, kQtlRcNoPortRecord);
  EXPECT_GT(calls.size(), 1u);
}

// ---- the ring of type-4 names seen in answers ----

QtlName GroupName(int i) {
  QtlName n;
  n.b[0] = 4;
  const std::string text = "group" + std::to_string(i);
  std::memcpy(n.b + 1, text.data(), text.size());
  return n;
}

QtlRecentAnswer RecentOf(const QtlName& name) {
  BYTE form[kQtlAddressFormSize];
  QtlNameAddressForm(form, name);
  QtlRecentAnswer r;
  for (int w = 0; w < 4; ++w)
    r.w[w] = static_cast<DWORD>(form[4 * w] | form[4 * w + 1] << 8 | form[4 * w + 2] << 16) |
             static_cast<DWORD>(form[4 * w + 3]) << 24;
  return r;
}

bool Same(const QtlRecentAnswer& a, const QtlRecentAnswer& b) {
  return std::memcmp(a.w, b.w, sizeof a.w) == 0;
}

// A name find whose one answer carries `names` in its slots.
void FindAnsweredWith(ScriptedPeer& peer, const std::vector<QtlName>& names) {
  std::vector<BYTE> buffer(2 * (32 + 32 * names.size()), 0);
  QtlPacketHeader h;
  h.flags = h.flagsCopy = kQtlFlagExtended;
  h.payloadLength = static_cast<WORD>(6 + 32 * names.size());
  const QtlAddr to = peer.PeerAddress(0);
  h.destNet = to.net;
  std::memcpy(h.destNode, to.node, 6);
  ASSERT_NE(QtlWritePacketHeader(h, buffer.data(), buffer.size()), nullptr);
  buffer[26] = 0xFF;
  buffer[27] = 0x01;
  buffer[30] = 0x02;
  std::memcpy(buffer.data() + 32, names[0].b, 32);
  QtlDcb block = MakeBlock(kQtlCmdCallRemoteProc);
  QtlRpcPrepareCall(&block, buffer.data(), static_cast<WORD>(buffer.size()), 1, 20, 2);
  peer.Submit(&block);
  std::vector<WirePacket> sent;
  for (const WirePacket& w : peer.TakeSent())
    if (w.is(kQtlClassRpcCall)) sent.push_back(w);
  ASSERT_EQ(sent.size(), 1u);
  std::vector<BYTE> payload = sent[0].payload;
  for (std::size_t k = 0; k < names.size(); ++k)
    std::memcpy(payload.data() + 6 + 32 * k, names[k].b, 32);
  QtlPacketHeader a;
  a.flags = a.flagsCopy = kQtlFlagExtended;
  a.payloadLength = static_cast<WORD>(payload.size());
  a.byte7 = kQtlClassRpcReturn;
  a.destNet = 1;
  a.destPort = sent[0].header.srcPort;
  std::memcpy(a.destNode, peer.options().localNode, 6);
  a.srcNet = 1;
  a.srcPort = kQtlBroadcastPort;
  std::memcpy(a.srcNode, peer.options().peerNode, 6);
  peer.Inject(a, payload.data());
  EXPECT_EQ(block.retCode, kQtlRcOk);
}

// A name seen again moves to the newest place, the names after its old one close up, and
// the ring starts over at its first record after the last.
TEST_F(QtlRpcFindTest, RecentAnswersMoveARepeatedNameToTheNewestPlaceAndWrap) {
  QtlRecentAnswersClear();
  FindAnsweredWith(*peer, {GroupName(0), GroupName(1), GroupName(2)});
  FindAnsweredWith(*peer, {GroupName(0)});
  const QtlRecentAnswer* ring = QtlRecentAnswers();
  EXPECT_EQ(QtlRecentAnswerNext(), 3u);
  EXPECT_TRUE(Same(ring[0], RecentOf(GroupName(1))));
  EXPECT_TRUE(Same(ring[1], RecentOf(GroupName(2))));
  EXPECT_TRUE(Same(ring[2], RecentOf(GroupName(0))));

  // 117 more names fill the ring; the next takes the first record.
  for (int first = 3; first < 120; first += 39) {
    std::vector<QtlName> names;
    for (int i = first; i < first + 39; ++i) names.push_back(GroupName(i));
    FindAnsweredWith(*peer, names);
  }
  EXPECT_EQ(QtlRecentAnswerNext(), 1u);
  EXPECT_TRUE(Same(ring[0], RecentOf(GroupName(119))));
  EXPECT_TRUE(Same(ring[1], RecentOf(GroupName(2))));
  EXPECT_TRUE(Same(ring[118], RecentOf(GroupName(118))));
}

// ---- the gateway's lines ----

class QtlRpcGatewayTest : public QtlRpcFindTest {
 protected:
  void SetUp() override {
    QtlRpcFindTest::SetUp();
    // The manager is closed after the engine here, whose close gives back the semaphore
    // table: its stop slot needs the table kept open until then.
    Q3HlpGlobalsOpen();
    QtlSnmInstall();
    SnmSetWorkerCountForTest(0);
    ASSERT_EQ(SnmOpen(), 0);
  }
  void TearDown() override {
    // Pooled blocks are freed by the manager's end when the engine closes.
    for (SnmBlock* b : blocks_) b->cb.state = kQ0CbStatPool;
    peer->Service();
    QtlRpcFindTest::TearDown();
    SnmClose();
    Q3HlpGlobalsClose();
    QtlUpper()->snmStop = nullptr;
    QtlUpper()->snmEnd = nullptr;
    SnmSetWorkerCountForTest(kSnmWorkerCount);
    EXPECT_EQ(SnmBlockCountForTest(), 0u);
  }

  // A pooled line of the manager with a name (empty: none) and its options.
  SnmBlock* Line(const char* name, BYTE state = kQ0CbStatPool, BYTE noOutgoing = 0,
                 BYTE localOnly = 0) {
    std::array<BYTE, kSnmRecordSize> r{};
    r[0] = kQtlSignature;
    r[1] = r[2] = kQtlFlagExtended | kQtlFlagLast;
    KxStoreLe16(r.data() + kSnmAtPayloadLength, kSnmFullPayload);
    r[kSnmAtDestination] = kSnmLocalNet;
    r[kSnmAtSource] = kSnmLocalNet;
    r[kSnmAtProtocol] = kQtlProtocolTcp;
    KxStoreLe16(r.data() + kSnmAtQueueSize, 4000);
    std::memcpy(r.data() + kSnmAtName, name, std::strlen(name));
    KxStoreLe16(r.data() + kSnmAtSubnet, 1);
    r[kSnmAtOptions] = noOutgoing;
    r[kSnmAtOptions + 2] = localOnly;
    EXPECT_EQ(SnmCreate(r.data()), kSnmOk) << name;
    SnmBlock* b = SnmBlockByHandle(KxLoadLe32(r.data() + kSnmAtHandle));
    EXPECT_NE(b, nullptr);
    if (!b) return nullptr;
    b->cb.state = state;
    blocks_.push_back(b);
    return b;
  }

  // The gateway's answer to a name find through its lines, or nothing.
  std::vector<WirePacket> Find(const char* name, WORD searchLength, int slots) {
    peer->Inject(PeerRequest(*peer, kQtlServiceFindName,
                             FindNameData(ZeroPadded(name), kQtlFnTypeGateway | 0x02, searchLength, slots)));
    return Answers(*peer);
  }

  std::vector<SnmBlock*> blocks_;
};

TEST_F(QtlRpcGatewayTest, OffersFreeLinesWhoseNameMatchesOnce) {
  Line("MODEM1");
  Line("MODEM1", kQ0CbStatListen);          // the same name again: written once
  Line("MODEM2", kQ0CbStatListen);
  Line("MODEM3", kQ0CbStatPool, 1, 0);      // takes no outgoing calls
  Line("MODEM4", kQ0CbStatPool, 0, 1);      // local calls only
  Line("MODEM5", kQ0CbStatSession);         // busy
  Line("OTHERGROUP");
  struct Case {
    const char* asked;
    WORD searchLength;  // 0xFFFF: the whole name
    std::vector<std::string> names;  // slots written, in order; empty: no answer
  };
  const Case cases[] = {
      // Compared folded, like the name table compares names.
      {"modem", 5, {"MODEM1", "MODEM2"}},
      {"modem1", 0xFFFF, {"MODEM1"}},
      {"MODEM3", 0xFFFF, {}},
      {"MODEM4", 0xFFFF, {}},
      {"MODEM5", 0xFFFF, {}},
      {"OTHER", 5, {"OTHERGROUP"}},
      {"MODEM1", 0, {}},  // a browse offers no named line
      {"NOSUCH", 0xFFFF, {}},
  };
  for (const Case& c : cases) {
    const WORD length = c.searchLength == 0xFFFF ? Whole(ZeroPadded(c.asked)) : c.searchLength;
    const std::vector<WirePacket> answers = Find(c.asked, length, 4);
    if (c.names.empty()) {
      EXPECT_TRUE(answers.empty()) << c.asked;
      continue;
    }
    ASSERT_EQ(answers.size(), 1u) << c.asked;
    for (std::size_t k = 0; k < 4; ++k) {
      const std::string expected = k < c.names.size() ? c.names[k] : "";
      EXPECT_EQ(NameText(SlotOf(answers[0].bytes, k)), expected) << c.asked << " slot " << k;
    }
  }
}

TEST_F(QtlRpcGatewayTest, StopsAtTheRoomOfTheRequest) {
  Line("GROUP1");
  Line("GROUP2", kQ0CbStatListen);
  Line("GROUP3");
  struct Case {
    int slots;
    std::size_t written;
  };
  for (const Case& c : {Case{1, 1}, Case{2, 2}, Case{4, 3}}) {
    ClearTrace();
    const std::vector<WirePacket> answers = Find("GROUP", 5, c.slots);
    ASSERT_EQ(answers.size(), 1u) << c.slots;
    ASSERT_EQ(answers[0].bytes.size(), 32u + 32u * c.slots);
    for (std::size_t k = 0; k < c.written; ++k)
      EXPECT_EQ(NameText(SlotOf(answers[0].bytes, k)).substr(0, 6),
                "GROUP" + std::to_string(k + 1));
    std::lock_guard<std::mutex> hold(g_traceMutex);
    EXPECT_EQ(Occurrences(g_trace, " GwName found:"), c.written) << c.slots;
  }
  // A request with no room for a name gets nothing.
  EXPECT_TRUE(Find("GROUP", 5, 0).empty());
}

// A line without a name stands for any name (it answers as the empty name), but is
// written once however many such lines are free.
TEST_F(QtlRpcGatewayTest, UnnamedLinesAnswerEveryFindOnce) {
  Line("");
  Line("", kQ0CbStatListen);
  Line("MODEMGROUP");
  for (const auto& [asked, length, written] :
       {std::tuple<const char*, WORD, std::size_t>{"GROUP", 0, 1}, {"MODEMGROUP", 10, 2},
        {"NOSUCH", 6, 1}}) {
    ClearTrace();
    const std::vector<WirePacket> answers = Find(asked, length, 4);
    ASSERT_EQ(answers.size(), 1u) << asked;
    std::lock_guard<std::mutex> hold(g_traceMutex);
    EXPECT_EQ(Occurrences(g_trace, " GwName found:"), written) << asked;
  }
}

}  // namespace
