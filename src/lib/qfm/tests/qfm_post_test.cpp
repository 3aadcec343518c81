// The engine's messages: every posting function lays its fields at the offsets of the
// message table (and nothing else in the payload), optional groups go only to an
// application that asked for them, answers are read back, and the lost-session word
// drops what the table says it drops.

#include "lib/qfm/qfm_post.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "lib/qfm/qfm_engine.h"
#include "lib/qfm/tests/qfm_test_support.h"

namespace {

using qfm_test::SetAnswer;
using qfm_test::StartEngine;
using qfm_test::StopEngine;
using qfm_test::TakeMessages;

class QfmPost : public ::testing::Test {
 protected:
  void TearDown() override { StopEngine(); }
};

constexpr std::uint32_t kPostTestAllGroups = 0x7F;

struct PostTestField {
  std::size_t at;
  std::size_t width;     // 1, 2, 4, or a text field's width
  bool text;
  std::uint32_t value;   // numbers
  std::string expected;  // texts
};

struct PostTestCase {
  const char* name;
  std::uint16_t number;
  std::uint32_t maskBit;  // 0: none
  bool carriesPeer;
  std::function<void(const QfmPeer*)> post;
  std::vector<PostTestField> fields;
};

PostTestField Num(std::size_t at, std::size_t width, std::uint32_t value) {
  return {at, width, false, value, {}};
}
PostTestField Text(std::size_t at, std::size_t width, std::string expected) {
  return {at, width, true, 0, std::move(expected)};
}

const std::string kPostTestLong(700, 'L');

std::vector<PostTestCase> PostTestCases() {
  std::uint8_t jobRecord[kQfmJobRecordBytes];
  for (std::size_t i = 0; i < sizeof jobRecord; ++i) jobRecord[i] = static_cast<std::uint8_t>(i + 1);
  std::vector<PostTestField> jobFields;
  for (std::size_t i = 0; i < sizeof jobRecord; ++i) jobFields.push_back(Num(20 + i, 1, jobRecord[i]));
  static const char* const kShort[3] = {"item-one", "item-two", "item-three"};
  QfmConnectDetails details;
  for (int i = 0; i < 6; ++i) details.texts[i] = kPostTestLong;
  details.window = 0x11;
  details.answerMessage = 4806;
  details.flag = 7;
  QfmTransferStatus status2;
  status2.kind = 2;
  status2.value = 1000;
  status2.done = 400;
  status2.flag = 9;
  status2.text = "file.bin";
  return {
      {"script connect", 1, 1, true,
       [](const QfmPeer* p) { QfmPostScriptConnect(p, 0, kPostTestLong.c_str(), 0x22, 4806); },
       {Text(20, 261, std::string(260, 'L')), Num(284, 4, 0x22), Num(288, 4, 4806)}},
      {"action", 3, 2, true,
       [](const QfmPeer* p) { QfmPostAction(p, 0, 0xFFFFFFFF, kPostTestLong.c_str()); },
       {Num(20, 1, 20), Num(21, 4, 0xFFFFFFFF), Text(25, 572, std::string(571, 'L'))}},
      {"job record", 4, 8, true,
       [jobRecord](const QfmPeer* p) { QfmPostJobRecord(p, 0, jobRecord); }, jobFields},
      {"line notice", 5, 0, true, [](const QfmPeer* p) { QfmPostLineNotice(p, 0, 11, 0xABCD); },
       {Num(20, 4, 0xABCD)}},
      {"error", 6, 16, true,
       [](const QfmPeer* p) { QfmPostError(p, 0, true, "Copy", 5, 32); },
       {Num(20, 4, 96),
        Text(24, 261, "Error : Copy. Error code : 5, Extended error code : 32")}},
      {"transfer status kind 2", 7, 32, true,
       [status2](const QfmPeer* p) { QfmPostTransferStatus(p, 0, status2); },
       {Num(20, 1, 2), Num(21, 4, 600), Num(25, 4, 1000), Num(29, 4, 400),
        Text(33, 261, "file.bin"), Num(294, 1, 9)}},
      {"log-off", 8, 0, true, [](const QfmPeer* p) { QfmPostPeerRequest(p, 0, 8); },
       {Num(20, 4, kQfmRequestNotDone)}},
      {"power-off", 10, 0, true, [](const QfmPeer* p) { QfmPostPeerRequest(p, 0, 10); },
       {Num(20, 4, kQfmRequestNotDone)}},
      {"peer up", 12, 0, true, [](const QfmPeer* p) { QfmPostPeerState(p, true); },
       {Num(20, 4, 1)}},
      {"job notice", 13, 0, true,
       [](const QfmPeer* p) { QfmPostJobNotice(p, 0, 0x10, 0x20, kPostTestLong.c_str()); },
       {Num(20, 1, 21), Num(21, 4, 0x10), Num(25, 4, 0x20), Text(33, 261, std::string(260, 'L'))}},
      {"option query", 14, 0, true, [](const QfmPeer* p) { QfmPostOptionQuery(p, 0, 77); },
       {Num(20, 4, 77)}},
      {"user command", 15, 0, true, [](const QfmPeer* p) { QfmPostUserCommand(p, 0, "dir"); },
       {Text(20, 261, "dir")}},
      {"inventory notice, three texts", 17, 0, true,
       [](const QfmPeer* p) { QfmPostInventoryNotice(p, 0, "unused", kShort, "inv.xml"); },
       {Text(542, 33, "item-one"), Text(575, 33, "item-two"), Text(608, 31, "item-three"),
        Text(281, 261, "inv.xml")}},
      {"inventory notice, one text", 17, 0, true,
       [](const QfmPeer* p) { QfmPostInventoryNotice(p, 0, "whole", nullptr, "inv.xml"); },
       {Text(20, 261, "whole"), Text(281, 261, "inv.xml")}},
      {"script connect with details", 19, 1, true,
       [details](const QfmPeer* p) { QfmPostScriptConnectDetails(p, 0, details); },
       {Text(20, 31, std::string(30, 'L')), Text(51, 33, std::string(32, 'L')),
        Text(84, 33, std::string(32, 'L')), Text(128, 32, std::string(31, 'L')),
        Text(160, 17, std::string(16, 'L')), Text(177, 129, std::string(128, 'L')),
        Num(120, 4, 0x11), Num(124, 4, 4806), Num(306, 1, 7)}},
      {"window ended", 20, 0, false,
       [](const QfmPeer*) { QfmPostWindowEnded(0, "/home/a", kPostTestLong.c_str(), true); },
       {Text(20, 256, "/home/a"), Text(276, 256, std::string(255, 'L'))}},
  };
}

// Every payload byte no field of the case covers is zero.
void ExpectOnlyTheFields(const QfmUserMessage& message, const PostTestCase& c) {
  std::vector<bool> covered(kQfmUserMessageSize, false);
  for (const PostTestField& f : c.fields)
    for (std::size_t i = f.at; i < f.at + f.width; ++i) covered[i] = true;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&message);
  for (std::size_t i = kQfmPayloadAt; i < kQfmPayloadAt + kQfmPayloadSize; ++i)
    if (!covered[i]) {
      ASSERT_EQ(bytes[i], 0) << "stray byte at " << i;
    }
}

TEST_F(QfmPost, EveryPostingFunctionLaysItsFieldsAtTheTablesOffsets) {
  StartEngine(kPostTestAllGroups, 0x5150);
  QfmPeer peer;
  peer.node[0] = 0x04030201;
  peer.node[1] = 0x08070605;
  peer.channel = 0xC0FFEE;
  for (const PostTestCase& c : PostTestCases()) {
    SCOPED_TRACE(c.name);
    c.post(&peer);
    const auto seen = TakeMessages();
    ASSERT_EQ(seen.size(), 1u);
    const QfmUserMessage& m = seen[0];
    EXPECT_EQ(m.version, kQfmMessageVersion);
    EXPECT_EQ(m.number, c.number);
    EXPECT_EQ(m.context, 0x5150u) << "no context given: the start block's default";
    const std::uint8_t wantNode[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    if (c.carriesPeer) {
      EXPECT_EQ(std::memcmp(m.node, wantNode, 8), 0);
      EXPECT_EQ(m.channel, 0xC0FFEEu);
    }
    for (const PostTestField& f : c.fields) {
      SCOPED_TRACE(f.at);
      if (f.text) {
        EXPECT_EQ(QfmMessageText(m, f.at, f.width), f.expected);
      } else if (f.width == 1) {
        EXPECT_EQ(QfmMessageByte(m, f.at), f.value);
      } else if (f.width == 2) {
        EXPECT_EQ(QfmMessageU16(m, f.at), f.value);
      } else {
        EXPECT_EQ(QfmMessageU32(m, f.at), f.value);
      }
    }
    ExpectOnlyTheFields(m, c);
  }
}

TEST_F(QfmPost, OptionalGroupsGoOnlyToAnApplicationThatAskedForThem) {
  StartEngine(0);
  for (const PostTestCase& c : PostTestCases()) {
    SCOPED_TRACE(c.name);
    c.post(nullptr);
    EXPECT_EQ(TakeMessages().size(), c.maskBit == 0 ? 1u : 0u);
  }
  // Each group's own bit opens it.
  for (const PostTestCase& c : PostTestCases()) {
    if (c.maskBit == 0) continue;
    SCOPED_TRACE(c.name);
    StartEngine(kPostTestAllGroups & ~c.maskBit);
    c.post(nullptr);
    EXPECT_TRUE(TakeMessages().empty());
    StartEngine(c.maskBit);
    c.post(nullptr);
    EXPECT_EQ(TakeMessages().size(), 1u);
  }
}

TEST_F(QfmPost, TransferStatusKindsRoundTripThroughTheirLayouts) {
  StartEngine(kQfmMaskTransferStatus);
  struct Case {
    std::uint8_t kind;
    std::size_t flagAt;  // 0: none
    bool text, value, total, value16;
  } cases[] = {
      {9, 0, true, false, false, false},  {3, 290, true, true, false, false},
      {5, 290, true, true, false, false}, {2, 294, true, false, true, false},
      {7, 24, false, false, false, false}, {6, 288, true, false, false, true},
      {8, 288, true, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    QfmTransferStatus status;
    status.kind = c.kind;
    status.value = 5000;
    status.done = 1200;
    status.value16 = 0x7A7B;
    status.flag = 3;
    status.text = std::string(300, 't');
    QfmPostTransferStatus(nullptr, 99, status);
    const auto seen = TakeMessages();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].context, 99u) << "the comm object's owner context";
    const QfmTransferStatus read = QfmReadTransferStatus(seen[0]);
    EXPECT_EQ(read.kind, c.kind);
    EXPECT_EQ(read.flag, c.flagAt != 0 ? 3 : 0);
    if (c.flagAt != 0) {
      EXPECT_EQ(QfmMessageByte(seen[0], c.flagAt), 3);
    }
    EXPECT_EQ(read.text, c.text ? std::string(260, 't') : "");
    EXPECT_EQ(read.value, c.value || c.total ? 5000u : 0u);
    EXPECT_EQ(read.done, c.total ? 1200u : 0u);
    EXPECT_EQ(read.value16, c.value16 ? 0x7A7B : 0);
    if (c.kind == 7) {
      EXPECT_EQ(QfmMessageByte(seen[0], 21), 1);
    }
  }
}

TEST_F(QfmPost, AnswersAreReadBackFromThePayload) {
  StartEngine(kPostTestAllGroups);
  SetAnswer([](QfmUserMessage& m) -> std::uint32_t {
    if (m.number == kQfmMsgAction) QfmMessagePutU32(m, 21, 0x33);
    if (m.number == kQfmMsgOptionQuery) QfmMessagePutU32(m, 20, 0x44);
    if (m.number == kQfmMsgRestart || m.number == kQfmMsgUserCommand) QfmMessagePutU32(m, 20, 0);
    return 0;
  });
  EXPECT_EQ(QfmPostAction(nullptr, 0, 7, "copied"), 0x33u);
  EXPECT_EQ(QfmPostOptionQuery(nullptr, 0, 1), 0x44u);
  EXPECT_EQ(QfmPostPeerRequest(nullptr, 0, kQfmMsgRestart), 0u) << "done, as the routine says";
  EXPECT_EQ(QfmPostUserCommand(nullptr, 0, "dir"), 0u);
  SetAnswer(nullptr);
  // A routine that leaves the request alone did not carry it out.
  EXPECT_EQ(QfmPostPeerRequest(nullptr, 0, kQfmMsgRestart), kQfmRequestNotDone);
  EXPECT_EQ(QfmPostUserCommand(nullptr, 0, "dir"), kQfmRequestNotDone);
  EXPECT_EQ(QfmPostUserCommand(nullptr, 0, ""), kQfmRequestNotDone);
  TakeMessages();

  StartEngine(0);
  EXPECT_EQ(QfmPostAction(nullptr, 0, 7, "copied"), 0u) << "without mask bit 2 the word is 0";
  QfmResetForTesting();  // nobody to ask at all
  EXPECT_EQ(QfmPostPeerRequest(nullptr, 0, kQfmMsgPowerOff), kQfmRequestNotDone);
  EXPECT_EQ(QfmPostUserCommand(nullptr, 0, "format"), kQfmRequestNotDone);
}

TEST_F(QfmPost, AnErrorWithoutACodeCarriesTheTextAloneAndLineNoticesNeedTheirKinds) {
  StartEngine(kQfmMaskErrors);
  QfmPostError(nullptr, 0, false, "Disk full", 0, 9);
  auto seen = TakeMessages();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(QfmMessageU32(seen[0], 20), 97u);
  EXPECT_EQ(QfmMessageText(seen[0], 24, 261), "Disk full");

  for (int kind = 0; kind < 16; ++kind) {
    QfmPostLineNotice(nullptr, 0, static_cast<std::uint8_t>(kind), 1);
    const bool posted = kind == 3 || kind == 4 || kind == 5 || kind == 6 || kind == 7 ||
                        kind == 11 || kind == 12;
    EXPECT_EQ(TakeMessages().size(), posted ? 1u : 0u) << kind;
  }
}

TEST_F(QfmPost, ALostSessionDropsTheTablesMessagesUntilARightsJobOrLaterMessage) {
  StartEngine(kPostTestAllGroups);
  SetAnswer([](QfmUserMessage& m) -> std::uint32_t { return m.number == 7 ? 5 : 0; });
  QfmTransferStatus status;
  status.kind = 9;
  QfmPostTransferStatus(nullptr, 0, status);
  EXPECT_EQ(QfmLostSessionWord(), 5u);
  TakeMessages();
  QfmPostJobNotice(nullptr, 0, 1, 2, "dropped");
  QfmPostPeerState(nullptr, true);
  QfmPostLineNotice(nullptr, 0, 3, 1);
  EXPECT_TRUE(TakeMessages().empty()) << "13, 12 and 5 are dropped";
  std::uint8_t names[kQfmProtocolNamesSize];
  QfmGetProtocolNames(names);
  EXPECT_EQ(QfmLostSessionWord(), 0u) << "18 clears the word";
  ASSERT_EQ(TakeMessages().size(), 1u);
  QfmPostJobNotice(nullptr, 0, 1, 2, "delivered");
  EXPECT_EQ(TakeMessages().size(), 1u);

  // 0xFFFFFFFF answers a file-box question; it loses nothing.
  SetAnswer([](QfmUserMessage& m) -> std::uint32_t { return m.number == 23 ? 0xFFFFFFFF : 0; });
  QfmUserMessage question{};
  EXPECT_EQ(PostUser(&question, kQfmMsgFileBoxRights, 0), -1);
  EXPECT_EQ(QfmMessageU32(question, 20), 0xFFFFFFFFu);
  EXPECT_EQ(QfmLostSessionWord(), 0u);
}

TEST_F(QfmPost, ProtocolNamesAreTheApplicationsElseTheBuiltInList) {
  StartEngine(0);
  std::uint8_t names[kQfmProtocolNamesSize];
  std::memset(names, 0xCC, sizeof names);
  QfmGetProtocolNames(names);
  const struct {
    const char* name;
    std::uint8_t number;
  } expected[] = {{"NetBios", 1}, {"IPX", 2},  {"Uart", 3}, {"Capi", 4},    {"Capi 1", 6},
                  {"APPC", 5},    {"TApi", 7}, {"memory", 8}, {"UDP", 9},  {"COM", 10},
                  {"TCP", 11},    {"irda", 12}};
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_STREQ(reinterpret_cast<const char*>(names + 32 * i), expected[i].name);
    EXPECT_EQ(names[32 * i + 31], expected[i].number);
  }
  for (std::size_t i = 32 * std::size(expected); i < sizeof names; ++i) ASSERT_EQ(names[i], 0);

  SetAnswer([](QfmUserMessage& m) -> std::uint32_t {
    std::memcpy(m.payload, "Own", 4);
    m.payload[31] = 42;
    return 0;
  });
  QfmGetProtocolNames(names);
  EXPECT_STREQ(reinterpret_cast<const char*>(names), "Own");
  EXPECT_EQ(names[31], 42);
  EXPECT_EQ(names[32], 0);
}

}  // namespace
