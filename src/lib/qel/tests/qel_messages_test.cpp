// Key-exchange message headers: the check of offers and their replies on both sides,
// version negotiation, rejection and the client's new choice, and the message trace.

#include "lib/qel/qel_messages.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "lib/qel/qel_config.h"
#include "lib/qel/tests/qel_exchange_test_support.h"
#include "lib/qel/tests/qel_test_support.h"

namespace {

using qel_test::Bytes;
using qel_test::StartTraceCapture;
using qel_test::Trace;
using qel_test::UnitsOf;

constexpr DWORD kClientValue = 0x1A2B3C4D;
constexpr DWORD kServerValue = 0x5E6F7081;
constexpr DWORD kPeerVersionA = (2019u << 16) | 123;  // built 2019, build 123
constexpr DWORD kPeerVersionB = (9u << 16) | 5;       // 9.05

// A handle record with its own work block, as the table would hand it out.
struct TestHandle {
  explicit TestHandle(bool client, DWORD value) : work(kQelHandleWorkBlockBytes, 0) {
    std::memset(&h, 0, sizeof h);
    h.handle = value;
    h.client = client ? 1 : 0;
    h.workBlock = work.data();
  }
  QEL2CHandle h;
  Bytes work;
};

// An offer (the client's) or an offer reply (the server's) of `units` units whose public
// value fills all but the header.
Bytes Offer(bool fromServer, BYTE choice, DWORD units) {
  Bytes m(units * kQelUnitBytes, 0);
  KxStoreLe16(&m[kQelMsgFormat], kQelFormatWord);
  KxStoreLe32(&m[kQelMsgServerHandle], fromServer ? kServerValue : 0);
  m[kQelMsgChoice] = choice;
  m[kQelMsgFlags] = fromServer ? kQelFlagServer : 1;
  m[kQelMsgValueUnits] = BYTE(units - 1);
  KxStoreLe32(&m[kQelMsgClientHandle], kClientValue);
  KxStoreLe32(&m[kQelMsgVersionA], kPeerVersionA);
  KxStoreLe32(&m[kQelMsgVersionB], kPeerVersionB);
  for (DWORD i = kQelMsgBody; i < m.size(); ++i) m[i] = BYTE(i * 13);
  return m;
}

bool MaskBit(const BYTE* mask, DWORD c) { return (mask[c / 8] >> (c % 8)) & 1; }

void EnableOnly(std::initializer_list<DWORD> choices) {
  std::array<BYTE, kQelConfigBytes> r{};
  ASSERT_TRUE(QelConfigGet(r.data(), kQelConfigBytes));
  std::memset(r.data(), 0, kQelMaskBytes);
  for (DWORD c : choices) r[c / 8] = BYTE(r[c / 8] | (1u << (c % 8)));
  ASSERT_TRUE(QelConfigSet(r.data(), kQelConfigBytes));
}

class QelMessagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QelConfigReset();
    ASSERT_TRUE(QelSetMinAlgChoice(kQelDefaultMinAlgChoice));
  }
  void TearDown() override { QelConfigReset(); }

  TestHandle client{true, kClientValue};
  TestHandle server{false, kServerValue};
};

// ---- the header check ------------------------------------------------------------------

TEST_F(QelMessagesTest, OfferAndReplyPassBothSidesAndTeachThemEachOther) {
  client.h.algorithmChoice = kQelAlgHigh;
  const Bytes offer = Offer(false, kQelAlgHigh, 5);
  const pgr::base::TraceSink previous = StartTraceCapture();
  ASSERT_EQ(QelCheckRemoteVersion(&server.h, offer.data(), UnitsOf(offer), kQelOpOffer), 0);
  EXPECT_EQ(server.h.remoteHandle, kClientValue);
  EXPECT_EQ(server.h.algorithmChoice, kQelAlgHigh);
  EXPECT_EQ(server.h.remoteFlags, 1);
  EXPECT_EQ(server.h.remoteVersion[0], kPeerVersionA);
  EXPECT_EQ(server.h.remoteVersion[1], kPeerVersionB);

  const Bytes reply = Offer(true, kQelAlgHigh, 5);
  ASSERT_EQ(QelCheckRemoteVersion(&client.h, reply.data(), UnitsOf(reply), kQelOpOffer), 0);
  pgr::base::SetTraceSink(previous);
  EXPECT_EQ(client.h.remoteHandle, kServerValue);
  EXPECT_EQ(client.h.remoteVersion[1], kPeerVersionB);
  EXPECT_NE(Trace().find("\nRemote QEL version is 9.05 (2019 123)"), std::string::npos)
      << Trace();

  // A REOFFER must come from the same peer handle the first round learned.
  EXPECT_EQ(QelCheckRemoteVersion(&server.h, offer.data(), UnitsOf(offer), kQelOpReoffer), 0);
  EXPECT_EQ(QelCheckRemoteVersion(&client.h, reply.data(), UnitsOf(reply), kQelOpReoffer), 0);
}

// The damaged message's own unit count.
constexpr DWORD kOwn = 0xFFFFFFFF;

struct MessageDamage {
  const char* name;
  std::function<void(Bytes&)> message;
  std::function<void(QEL2CHandle&)> handle;
  DWORD units;
  DWORD mode;
  WORD code;
};

void RunDamage(QEL2CHandle& base, const Bytes& good, const MessageDamage& d) {
  SCOPED_TRACE(d.name);
  Bytes m = good;
  QEL2CHandle h = base;
  if (d.message) d.message(m);
  if (d.handle) d.handle(h);
  EXPECT_EQ(QelCheckRemoteVersion(&h, m.data(), d.units == kOwn ? UnitsOf(m) : d.units, d.mode),
            d.code);
}

TEST_F(QelMessagesTest, DamagedRepliesAreRefusedByTheClient) {
  client.h.algorithmChoice = kQelAlgHigh;
  client.h.remoteHandle = kServerValue;
  const Bytes good = Offer(true, kQelAlgHigh, 5);
  Bytes big = Offer(true, kQelAlgHigh, 65);
  const MessageDamage cases[] = {
      {"no units", nullptr, nullptr, 0, 1, kQelErrShort},
      {"kill pending", nullptr, [](QEL2CHandle& h) { h.killLater = 1; }, kOwn, 1,
       kQelErrKillPending},
      {"someone else's exchange", [](Bytes& m) { m[kQelMsgClientHandle] ^= 1; }, nullptr, kOwn, 1,
       kQelErrMismatch},
      {"server handle a stream signal", [](Bytes& m) { KxStoreLe32(&m[kQelMsgServerHandle], 255); },
       nullptr, kOwn, 1, kQelErrHandle},
      {"server handle changed between rounds",
       [](Bytes& m) { KxStoreLe32(&m[kQelMsgServerHandle], kServerValue + 1); }, nullptr, kOwn, 2,
       kQelErrMismatch},
      {"server bit missing", [](Bytes& m) { m[kQelMsgFlags] = 0; }, nullptr, kOwn, 1,
       kQelErrDirection},
      {"other choice", [](Bytes& m) { m[kQelMsgChoice] = kQelAlgVeryHigh; }, nullptr, kOwn, 1,
       kQelErrUnexpected},
      {"public value cut", nullptr, nullptr, 4, 1, kQelErrShort},
      {"further units missing", [](Bytes& m) { m[kQelMsgExtraUnits] = 1; }, nullptr, kOwn, 1,
       kQelErrShort},
      {"rejection of one unit",
       [](Bytes& m) { KxStoreLe16(&m[kQelMsgStatus], kQelErrUnsupportedAlg); }, nullptr, 1, 1,
       kQelErrShort},
      {"error status passed on", [](Bytes& m) { KxStoreLe16(&m[kQelMsgStatus], kQelErrOldPeer); },
       nullptr, kOwn, 1, kQelErrOldPeer},
  };
  for (const MessageDamage& d : cases) RunDamage(client.h, good, d);
  EXPECT_EQ(QelCheckRemoteVersion(&client.h, big.data(), UnitsOf(big), 1), kQelErrTooLong);
  EXPECT_EQ(QelCheckRemoteVersion(nullptr, good.data(), 5, 1), kQelErrArgument);
}

TEST_F(QelMessagesTest, DamagedOffersAreRefusedOrRejectedByTheServer) {
  server.h.remoteHandle = kClientValue;
  const Bytes good = Offer(false, kQelAlgHigh, 5);
  Bytes big = Offer(false, kQelAlgHigh, 65);
  const MessageDamage cases[] = {
      {"no units", nullptr, nullptr, 0, 1, kQelErrShort},
      {"a rejection sent to a server",
       [](Bytes& m) { KxStoreLe16(&m[kQelMsgStatus], kQelErrUnsupportedAlg); }, nullptr, kOwn, 1,
       kQelErrUnexpected},
      {"server bit set", [](Bytes& m) { m[kQelMsgFlags] |= kQelFlagServer; }, nullptr, kOwn, 1,
       kQelErrDirection},
      {"no client handle", [](Bytes& m) { KxStoreLe32(&m[kQelMsgClientHandle], 0); }, nullptr, kOwn,
       1, kQelErrHandle},
      {"client handle changed between rounds", [](Bytes& m) { m[kQelMsgClientHandle] ^= 1; },
       nullptr, kOwn, 2, kQelErrMismatch},
      {"choice 0", [](Bytes& m) { m[kQelMsgChoice] = 0; }, nullptr, kOwn, 1, kQelErrUnsupportedAlg},
      {"choice not in this build", [](Bytes& m) { m[kQelMsgChoice] = 9; }, nullptr, kOwn, 1,
       kQelErrUnsupportedAlg},
      {"choice above 255 bits", [](Bytes& m) { m[kQelMsgChoice] = 200; }, nullptr, kOwn, 1,
       kQelErrUnsupportedAlg},
      {"public value cut", nullptr, nullptr, 3, 1, kQelErrShort},
  };
  for (const MessageDamage& d : cases) RunDamage(server.h, good, d);
  EXPECT_EQ(QelCheckRemoteVersion(&server.h, big.data(), UnitsOf(big), 1), kQelErrUnsupportedAlg);

  EnableOnly({0, 4, 7});
  const MessageDamage disabled{"choice disabled here", nullptr, nullptr, kOwn, 1,
                               kQelErrUnsupportedAlg};
  const pgr::base::TraceSink previous = StartTraceCapture();
  RunDamage(server.h, good, disabled);
  pgr::base::SetTraceSink(previous);
  EXPECT_NE(Trace().find(" err QEL_ERR_UNSUP_ALG "), std::string::npos) << Trace();
}

TEST_F(QelMessagesTest, OldPeersAreThoseBelowSevenOhOne) {
  struct Case {
    DWORD versionB;
    bool old;
  };
  const Case cases[] = {{0x00060063, true}, {0x00070000, true}, {0x00070001, false},
                        {0x00090001, false}, {kQelOwnVersionB, false}};
  for (const Case& c : cases) {
    Bytes offer = Offer(false, kQelAlgHigh, 2);
    KxStoreLe32(&offer[kQelMsgVersionB], c.versionB);
    TestHandle s(false, kServerValue);
    ASSERT_EQ(QelCheckRemoteVersion(&s.h, offer.data(), 2, 1), 0);
    EXPECT_EQ(QelIsOldPeer(s.h.remoteVersion[1]), c.old) << std::hex << c.versionB;
  }
  EXPECT_FALSE(QelIsOldPeer(kQelOwnVersionB));
}

// ---- rejection and the new choice ------------------------------------------------------

TEST_F(QelMessagesTest, RejectionListsWhatTheServerTakes) {
  EnableOnly({0, 2, 5, 7});
  server.h.remoteHandle = kClientValue;
  DWORD units = 0;
  ASSERT_EQ(QelBuildRejection(&server.h, &units), 0);
  EXPECT_EQ(units, kQelRejectionUnits);
  DWORD noted = 0;
  std::memcpy(&noted, &server.work[kQelWorkOutUnits], sizeof noted);
  EXPECT_EQ(noted, kQelRejectionUnits);

  const BYTE* r = &server.work[kQelWorkOut];
  EXPECT_EQ(KxLoadLe16(r + kQelMsgFormat), 0);
  EXPECT_EQ(KxLoadLe16(r + kQelMsgStatus), kQelErrUnsupportedAlg);
  EXPECT_EQ(KxLoadLe32(r + kQelMsgServerHandle), kServerValue);
  EXPECT_EQ(KxLoadLe32(r + kQelMsgClientHandle), kClientValue);
  EXPECT_EQ(KxLoadLe32(r + kQelMsgVersionA), kQelOwnVersionA);
  EXPECT_EQ(KxLoadLe32(r + kQelMsgVersionB), kQelOwnVersionB);
  // Plain calls (choice 0) and choices below the minimum are never offered.
  EXPECT_EQ(qel_test::Hex(r + kQelMsgBody, kQelMaskBytes),
            "80" + std::string(62, '0'));
  EXPECT_EQ(std::memcmp(&server.work[kQelWorkRejection], r, kQelRejectionBlockBytes), 0);
  EXPECT_EQ(QelBuildRejection(nullptr, &units), kQelErrArgument);
}

// The whole negotiation: the server has "High" switched off, so the client's offer is
// rejected, the client picks the next stronger choice from the server's list and the
// second offer is taken.
TEST_F(QelMessagesTest, RejectedOfferIsFollowedByANewChoiceThatPasses) {
  EnableOnly({0, 4, 5, 7});
  client.h.algorithmChoice = kQelAlgHigh;
  const Bytes offer = Offer(false, kQelAlgHigh, 5);
  ASSERT_EQ(QelCheckRemoteVersion(&server.h, offer.data(), 5, kQelOpOffer), kQelErrUnsupportedAlg);
  DWORD units = 0;
  ASSERT_EQ(QelBuildRejection(&server.h, &units), 0);
  const Bytes rejection(server.work.begin() + kQelWorkOut,
                        server.work.begin() + kQelWorkOut + units * kQelUnitBytes);

  ASSERT_EQ(QelCheckRemoteVersion(&client.h, rejection.data(), units, kQelOpOffer),
            kQelErrUnsupportedAlg);
  EXPECT_EQ(client.h.remoteHandle, kServerValue);
  EXPECT_EQ(client.h.remoteVersion[1], kQelOwnVersionB);
  ASSERT_EQ(QelTakeRejection(&client.h, rejection.data(), units, 1), 0);
  EXPECT_EQ(client.h.algorithmChoice, kQelAlgVeryHigh);
  // Both sides now hold the same rejection block for their exchange digest.
  EXPECT_EQ(std::memcmp(&client.work[kQelWorkRejection], &server.work[kQelWorkRejection],
                        kQelRejectionBlockBytes),
            0);

  Bytes reoffer = Offer(false, client.h.algorithmChoice, 9);
  KxStoreLe32(&reoffer[kQelMsgServerHandle], kServerValue);
  ASSERT_EQ(QelCheckRemoteVersion(&server.h, reoffer.data(), 9, kQelOpReoffer), 0);
  EXPECT_EQ(server.h.algorithmChoice, kQelAlgVeryHigh);
  const Bytes reply = Offer(true, kQelAlgVeryHigh, 9);
  EXPECT_EQ(QelCheckRemoteVersion(&client.h, reply.data(), 9, kQelOpReoffer), 0);

  // A second rejection ends the exchange.
  EXPECT_EQ(QelTakeRejection(&client.h, rejection.data(), units, 2), kQelErrUnsupportedAlg);
}

TEST_F(QelMessagesTest, NewChoiceRefusesWhatIsNoRejection) {
  client.h.algorithmChoice = kQelAlgHigh;
  Bytes m = Offer(true, kQelAlgHigh, 2);
  EXPECT_EQ(QelTakeRejection(&client.h, m.data(), 2, 1), kQelErrUnexpected);
  KxStoreLe16(&m[kQelMsgStatus], kQelErrUnsupportedAlg);
  EXPECT_EQ(QelTakeRejection(&client.h, m.data(), 1, 1), kQelErrShort);
  std::memset(&m[kQelMsgBody], 0, kQelMaskBytes);  // the server takes nothing
  EXPECT_EQ(QelTakeRejection(&client.h, m.data(), 2, 1), kQelErrNoChoice);
  EXPECT_EQ(client.h.algorithmChoice, kQelAlgHigh);
}

// Whoever writes the server's list - a Host that wants plain text, or a party on the path
// that rewrote the rejection - cannot make the client agree to no encryption unless the
// operator allowed it; nor can a client offer get a server to take it.
TEST_F(QelMessagesTest, DowngradeStopsAtTheOperatorsMinimum) {
  struct Case {
    const char* name;
    BYTE minimum;
    std::vector<DWORD> serverList;
    WORD code;
    BYTE choice;
  };
  const Case cases[] = {
      {"list rewritten to none", kQelDefaultMinAlgChoice, {2}, kQelErrBelowMinimum, kQelAlgHigh},
      {"list rewritten to integrity", kQelDefaultMinAlgChoice, {2, 3}, kQelErrBelowMinimum,
       kQelAlgHigh},
      {"list keeps one encrypting choice", kQelDefaultMinAlgChoice, {2, 3, 5, 7}, 0,
       kQelAlgVeryHigh},
      {"operator allows none", kQelAlgNone, {2}, 0, kQelAlgNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(QelSetMinAlgChoice(c.minimum));
    TestHandle cl(true, kClientValue);
    cl.h.algorithmChoice = kQelAlgHigh;
    Bytes rejection(2 * kQelUnitBytes, 0);
    KxStoreLe16(&rejection[kQelMsgStatus], kQelErrUnsupportedAlg);
    KxStoreLe32(&rejection[kQelMsgServerHandle], kServerValue);
    KxStoreLe32(&rejection[kQelMsgClientHandle], kClientValue);
    for (DWORD s : c.serverList)
      rejection[kQelMsgBody + s / 8] = BYTE(rejection[kQelMsgBody + s / 8] | (1u << (s % 8)));
    ASSERT_EQ(QelCheckRemoteVersion(&cl.h, rejection.data(), 2, 1), kQelErrUnsupportedAlg);
    const pgr::base::TraceSink previous = StartTraceCapture();
    EXPECT_EQ(QelTakeRejection(&cl.h, rejection.data(), 2, 1), c.code);
    pgr::base::SetTraceSink(previous);
    EXPECT_EQ(cl.h.algorithmChoice, c.choice);
    if (c.code == kQelErrBelowMinimum) {
      EXPECT_NE(Trace().find("below minimum 06 High, refused (err=674)"),
                std::string::npos)
          << Trace();
    }
  }

  // The server side: an offer of "None" is rejected unless the operator allows it.
  for (BYTE minimum : {kQelDefaultMinAlgChoice, kQelAlgNone}) {
    ASSERT_TRUE(QelSetMinAlgChoice(minimum));
    TestHandle sv(false, kServerValue);
    const Bytes offer = Offer(false, kQelAlgNone, 2);
    const pgr::base::TraceSink previous = StartTraceCapture();
    const WORD code = QelCheckRemoteVersion(&sv.h, offer.data(), 2, kQelOpOffer);
    pgr::base::SetTraceSink(previous);
    if (minimum == kQelAlgNone) {
      EXPECT_EQ(code, 0);
    } else {
      EXPECT_EQ(code, kQelErrUnsupportedAlg);
      EXPECT_NE(Trace().find("QEL algCho 02 None below minimum 06 High, rejected"),
                std::string::npos)
          << Trace();
      DWORD units = 0;
      ASSERT_EQ(QelBuildRejection(&sv.h, &units), 0);
      EXPECT_FALSE(MaskBit(&sv.work[kQelWorkOut + kQelMsgBody], kQelAlgNone));
      EXPECT_FALSE(MaskBit(&sv.work[kQelWorkOut + kQelMsgBody], kQelAlgKeyboardOnly));
      EXPECT_TRUE(MaskBit(&sv.work[kQelWorkOut + kQelMsgBody], kQelAlgHigh));
    }
  }
}

// ---- the trace line --------------------------------------------------------------------

TEST_F(QelMessagesTest, TraceLineShowsWhatTheMessageCarries) {
  Bytes keySign(8 * kQelUnitBytes, 0);
  KxStoreLe16(&keySign[kQelMsgFormat], kQelFormatWord);
  KxStoreLe32(&keySign[kQelMsgServerHandle], kServerValue);
  keySign[kQelMsgChoice] = 0xC8;
  KxStoreLe32(&keySign[kQelMsgClientHandle], kClientValue);
  KxStoreLe32(&keySign[kQelMsgParam], 0x11112222);
  KxStoreLe32(&keySign[kQelMsgVersionA], 0x33334444);
  std::memcpy(&keySign[kQelMsgBody], "stream\\1\x01", 9);

  Bytes rejection(2 * kQelUnitBytes, 0);
  KxStoreLe16(&rejection[kQelMsgStatus], kQelErrUnsupportedAlg);
  KxStoreLe32(&rejection[kQelMsgServerHandle], kServerValue);
  KxStoreLe32(&rejection[kQelMsgClientHandle], kClientValue);
  rejection[kQelMsgBody] = 0xF0;
  rejection[kQelMsgBody + 31] = 0x01;

  Bytes killed = Offer(true, 0, 1);
  KxStoreLe16(&killed[kQelMsgStatus], kQelErrKillPending);

  struct Case {
    const char* name;
    BYTE opcode;
    BYTE direction;
    Bytes message;
    std::vector<std::string> parts;
  };
  const Case cases[] = {
      {"offer received",
       kQelOpOffer,
       kQelDirRequestIn,
       Offer(false, kQelAlgHigh, 2),
       {"\n\nR QEL CALL OFFER   ourh=00000000 L=0040 remh=1A2B3C4D algCho = 06 High"}},
      {"rejection sent",
       kQelOpOffer,
       kQelDirReplyOut,
       rejection,
       {"\n\nS QEL REPL OFFER   ourh=5E6F7081 L=0040 AlgCho rejected, available mask =",
        "\nF000 0000 0000 0000\n0000 0000 0000 0000\n0000 0000 0000 0000\n0000 0000 0000 "
        "0001 remh=1A2B3C4D"}},
      {"key sign sent",
       kQelOpKeySign,
       kQelDirRequestOut,
       keySign,
       {"\n\nS QEL CALL KEYSIGN remh=5E6F7081 L=0100 ourh=1A2B3C4D forh=11112222 "
        "oldh=33334444 SubLevel call C/8 reply\n   purpose='stream\\5C1\\01'"}},
      {"key sign reply received",
       kQelOpKeySign,
       kQelDirReplyIn,
       keySign,
       {"\n\nR QEL REPL KEYSIGN remh=5E6F7081", " SubLevel C reply (8==0)"}},
      {"error status", kQelOpReoffer, kQelDirReplyIn, killed, {"REOFFER remh=5E6F7081 L=0020 err=617 ourh="}},
      {"unknown opcode", 9, kQelDirRequestIn, Offer(false, 6, 1), {"R QEL CALL UNKNOWN ourh="}},
      {"rpc name", kQelOpRpc, kQelDirRequestOut, Offer(false, 6, 1), {"S QEL CALL QEL1RPC remh="}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const pgr::base::TraceSink previous = StartTraceCapture();
    QelTraceMessage(c.opcode, c.direction, c.message.data(), UnitsOf(c.message));
    pgr::base::SetTraceSink(previous);
    for (const std::string& part : c.parts)
      EXPECT_NE(Trace().find(part), std::string::npos) << Trace();
  }
  // Offers name no KEYSIGN fields, KEYSIGNs no choice.
  const pgr::base::TraceSink previous = StartTraceCapture();
  QelTraceMessage(kQelOpOffer, kQelDirRequestIn, keySign.data(), UnitsOf(keySign));
  pgr::base::SetTraceSink(previous);
  EXPECT_EQ(Trace().find("forh="), std::string::npos) << Trace();
  EXPECT_EQ(Trace().find("purpose="), std::string::npos) << Trace();
}

}  // namespace
