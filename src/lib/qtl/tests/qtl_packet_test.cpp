#include "lib/qtl/qtl_packet.h"
#include "lib/qtl/tests/qtl_checksum_plain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lib/base/qtl_trace.h"

namespace {

using Bytes = std::vector<BYTE>;

// The reference call packet: short header, class 0xF3 to net 10 port 2.
Bytes CallHeader() { return {0xD3, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF3, 0x00, 0x00, 0x0A, 0x02}; }

// A packet with a correct checksum: `flags` in both flag bytes, `payload` bytes of 'x'.
Bytes MakePacket(BYTE flags, DWORD payload, BYTE packetClass = kQtlClassCall, WORD word5 = 0) {
  QtlPacketHeader h;
  h.flags = h.flagsCopy = flags;
  h.payloadLength = static_cast<WORD>(payload);
  h.word5 = word5;
  h.byte7 = packetClass;
  h.destNet = 1;
  h.destPort = 5;
  h.srcNet = 1;
  h.srcPort = 6;
  Bytes p(QtlHeaderSize(flags) + payload, 'x');
  QtlWritePacketHeader(h, p.data(), p.size());
  QtlSetChecksum(p.data(), static_cast<DWORD>(p.size()));
  return p;
}

std::string g_traced;
void Tap(const char* text, std::size_t length) { g_traced.append(text, length); }

class TracedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_traced.clear();
    previous_ = pgr::base::SetTraceSink(Tap);
  }
  void TearDown() override { pgr::base::SetTraceSink(previous_); }
  pgr::base::TraceSink previous_ = nullptr;
};

TEST(QtlChecksum, KnownVectors) {
  Bytes call = CallHeader();
  EXPECT_EQ(QtlChecksum(call.data(), 12), 0xD0DB);

  Bytes withPayload = CallHeader();
  withPayload[3] = 1;
  withPayload.push_back(0x41);
  EXPECT_EQ(QtlChecksum(withPayload.data(), 13), 0xF01C);
}

TEST(QtlChecksum, ShortPacketsAndTheOwnFieldAndTheOddByte) {
  Bytes p = CallHeader();
  for (DWORD length = 0; length <= 9; ++length) EXPECT_EQ(QtlChecksum(p.data(), length), 0) << length;
  // Ten bytes: words 0..3 summed, then one more turn for the skipped field.
  EXPECT_EQ(QtlChecksum(p.data(), 10), 0xE663);
  // The stored field never feeds the sum.
  p[8] = 0x12;
  p[9] = 0x34;
  EXPECT_EQ(QtlChecksum(p.data(), 12), 0xD0DB);
  EXPECT_EQ(QtlChecksum(p.data(), 10), 0xE663);
  // Odd length: 0x63 + 0xA0 carries out of the low byte, and the carry is lost.
  Bytes odd = CallHeader();
  odd.resize(11);
  odd[10] = 0xA0;
  EXPECT_EQ(QtlChecksum(odd.data(), 11), 0xE603);
}

TEST(QtlChecksum, MatchesThePlainFormOnEveryLengthAndAlignment) {
  std::mt19937 random(19);
  Bytes data(65535 + 64);
  for (BYTE& b : data) b = static_cast<BYTE>(random());
  // Every length up to a few unrolled rounds past the header, at every alignment.
  for (DWORD length = 0; length <= 300; ++length)
    for (DWORD align = 0; align < 16; ++align)
      ASSERT_EQ(QtlChecksum(data.data() + align, length), PlainChecksum(data.data() + align, length))
          << length << " at +" << align;
  // Random lengths up to the largest the field can name, the extremes included, on fresh
  // bytes each time; all ones and all zeros push every carry and rotation to its edge.
  std::vector<DWORD> lengths = {0, 1, 9, 10, 11, 65279, 65280, 65281, 65534, 65535};
  std::uniform_int_distribution<DWORD> any(0, 65535);
  for (int i = 0; i < 300; ++i) lengths.push_back(any(random));
  for (DWORD length : lengths) {
    const DWORD align = length % 8;
    for (DWORD i = 0; i < length; ++i) data[align + i] = static_cast<BYTE>(random());
    ASSERT_EQ(QtlChecksum(data.data() + align, length), PlainChecksum(data.data() + align, length)) << length;
  }
  for (BYTE fill : {BYTE{0x00}, BYTE{0xFF}, BYTE{0x80}, BYTE{0x7F}}) {
    Bytes same(65535, fill);
    for (DWORD length : {DWORD{10}, DWORD{11}, DWORD{4097}, DWORD{65280}, DWORD{65535}})
      EXPECT_EQ(QtlChecksum(same.data(), length), PlainChecksum(same.data(), length)) << int{fill} << " " << length;
  }
}

TEST(QtlChecksum, SetStoresOnlyFromTenBytes) {
  Bytes p = CallHeader();
  QtlSetChecksum(p.data(), 12);
  EXPECT_EQ(p[8], 0xDB);
  EXPECT_EQ(p[9], 0xD0);
  Bytes q = CallHeader();
  q[8] = 0x55;
  QtlSetChecksum(q.data(), 9);
  EXPECT_EQ(q[8], 0x55);
}

TEST(QtlHeader, ExtendedHeaderFieldsSitAtTheirOffsetsAndReadBack) {
  QtlPacketHeader h;
  h.flags = h.flagsCopy = kQtlFlagExtended | kQtlFlagSession;
  h.payloadLength = 0x1234;
  h.word5 = 0xABCD;
  h.byte7 = 0x77;
  h.checksum = 0xBEEF;
  h.destNet = 1;
  h.destPort = 9;
  const BYTE dn[6] = {1, 2, 3, 4, 5, 6}, sn[6] = {11, 12, 13, 14, 15, 16};
  std::memcpy(h.destNode, dn, 6);
  h.srcNet = 1;
  h.srcPort = 8;
  std::memcpy(h.srcNode, sn, 6);
  BYTE wire[26];
  ASSERT_EQ(QtlWritePacketHeader(h, wire, sizeof wire), wire + 26);
  const Bytes expected = {0xD3, 0x11, 0x11, 0x34, 0x12, 0xCD, 0xAB, 0x77, 0xEF, 0xBE, 1, 9, 1, 2, 3,
                          4,    5,    6,    1,    8,    11,   12,   13,   14,   15,   16};
  EXPECT_EQ(Bytes(wire, wire + 26), expected);

  QtlPacketHeader back;
  ASSERT_EQ(QtlReadPacketHeader(wire, sizeof wire, &back), wire + 26);
  EXPECT_EQ(back.payloadLength, 0x1234);
  EXPECT_EQ(back.word5, 0xABCD);
  EXPECT_EQ(back.checksum, 0xBEEF);
  EXPECT_EQ(back.srcPort, 8);
  EXPECT_EQ(0, std::memcmp(back.destNode, dn, 6));
  EXPECT_EQ(0, std::memcmp(back.srcNode, sn, 6));
}

TEST(QtlHeader, ShortHeaderAndTheEightByteForms) {
  Bytes call = CallHeader();
  QtlPacketHeader h;
  ASSERT_EQ(QtlReadPacketHeader(call.data(), call.size(), &h), call.data() + 12);
  EXPECT_EQ(h.byte7, kQtlClassCall);
  EXPECT_EQ(h.destNet, 10);
  BYTE out[12] = {};
  ASSERT_EQ(QtlWritePacketHeader(h, out, sizeof out), out + 12);
  EXPECT_EQ(Bytes(out, out + 12), call);
  QtlPacketHeader first;
  EXPECT_EQ(QtlReadPacketHeader8(call.data(), 8, &first), call.data() + 8);
  BYTE eight[8];
  EXPECT_EQ(QtlWritePacketHeader8(first, eight, 8), eight + 8);
  EXPECT_EQ(Bytes(eight, eight + 8), Bytes(call.begin(), call.begin() + 8));
}

TEST(QtlHeader, TooFewBytesOrTooLittleRoomGiveNothing) {
  Bytes call = CallHeader();
  QtlPacketHeader h;
  EXPECT_EQ(QtlReadPacketHeader8(call.data(), 7, &h), nullptr);
  EXPECT_EQ(QtlReadPacketHeader(call.data(), 11, &h), nullptr);
  // A long-header flag asks for 26 bytes even though only 12 are held.
  call[1] = call[2] = kQtlFlagExtended;
  EXPECT_EQ(QtlReadPacketHeader(call.data(), 12, &h), nullptr);
  h.flags = kQtlFlagExtended;
  BYTE out[25];
  EXPECT_EQ(QtlWritePacketHeader(h, out, sizeof out), nullptr);
  EXPECT_EQ(QtlWritePacketHeader8(h, out, 7), nullptr);
}

TEST(QtlLength, StrictAndGeneralLimits) {
  struct Case {
    BYTE flags;
    WORD payload;
    DWORD strict, general;
  } cases[] = {
      {0, 0, 12, 12},
      {kQtlFlagExtended, 100, 126, 126},
      {0, 0xFF00, 0xFF0C, 0xFF0C},
      {0, 0xFF01, 0, 0xFF0D},
      {kQtlFlagExtended, 0xFFC0, 0, 0xFFDA},
      {0, 0xFFC1, 0, 0},
      {kQtlFlagExtended, 0xFFFF, 0, 0},
  };
  for (const Case& c : cases) {
    BYTE h[8] = {0xD3, c.flags, c.flags, static_cast<BYTE>(c.payload), static_cast<BYTE>(c.payload >> 8)};
    EXPECT_EQ(QtlPacketLength(h), c.strict) << c.payload;
    EXPECT_EQ(QtlPacketLengthGeneral(h), c.general) << c.payload;
  }
}

TEST(QtlCheckPacket, DatagramRules) {
  QtlLineParams line;
  struct Case {
    const char* what;
    Bytes packet;
    bool accepted;
  };
  std::vector<Case> cases;
  cases.push_back({"short header", MakePacket(0, 20), true});
  cases.push_back({"long header", MakePacket(kQtlFlagExtended, 20), true});
  Bytes copyDiffers = MakePacket(0, 20);
  copyDiffers[2] = kQtlFlagResend;
  QtlSetChecksum(copyDiffers.data(), static_cast<DWORD>(copyDiffers.size()));
  cases.push_back({"flag copy differs, checksum right", copyDiffers, false});
  Bytes badSign = MakePacket(0, 20);
  badSign[0] = 0xD2;
  QtlSetChecksum(badSign.data(), static_cast<DWORD>(badSign.size()));
  cases.push_back({"bad signature", badSign, false});
  Bytes badSum = MakePacket(0, 20);
  badSum[8] ^= 1;
  cases.push_back({"bad checksum", badSum, false});
  Bytes data = MakePacket(0, 20);
  data[20] ^= 0x40;
  cases.push_back({"payload changed", data, false});
  Bytes protData = MakePacket(kQtlFlagExtended, 20, kQtlClassProtocolData, 0x00FE);
  protData[8] ^= 0xFF;
  cases.push_back({"long protocol data, any checksum", protData, true});
  Bytes protMsg = MakePacket(kQtlFlagExtended, 20, kQtlClassProtocolMsg, 0x00F9);
  protMsg[9] ^= 0xFF;
  cases.push_back({"long protocol message, any checksum", protMsg, true});
  Bytes shortProt = MakePacket(0, 20, kQtlClassProtocolData, 0x00FE);
  shortProt[8] ^= 0xFF;
  cases.push_back({"short protocol data still checked", shortProt, false});
  Bytes otherWord = MakePacket(kQtlFlagExtended, 20, kQtlClassProtocolData, 0x0001);
  otherWord[8] ^= 0xFF;
  cases.push_back({"protocol data with another sub-type checked", otherWord, false});
  Bytes session = MakePacket(kQtlFlagExtended | kQtlFlagSession, 20, kQtlClassProtocolData, 0x00FE);
  session[8] ^= 0xFF;
  cases.push_back({"session flag forces the checksum", session, false});
  cases.push_back({"largest packet", MakePacket(0, 65268), true});
  cases.push_back({"one byte over the largest", MakePacket(0, 65269), false});

  for (const Case& c : cases)
    EXPECT_EQ(QtlCheckPacket(&line, c.packet.data(), c.packet.size()), c.accepted) << c.what;
}

TEST(QtlCheckPacket, LineLimitsHeldBytesAndNoLine) {
  QtlLineParams line;
  line.maxSendSize = 100;
  Bytes fits = MakePacket(0, 88);
  Bytes over = MakePacket(0, 89);
  EXPECT_TRUE(QtlCheckPacket(&line, fits.data(), fits.size()));
  EXPECT_FALSE(QtlCheckPacket(&line, over.data(), over.size()));
  // Without a line only the shape counts: a wrong checksum passes, the send size is moot.
  over[8] ^= 1;
  EXPECT_TRUE(QtlCheckPacket(nullptr, over.data(), over.size()));
  // A length that claims more than was received never passes.
  EXPECT_FALSE(QtlCheckPacket(nullptr, fits.data(), fits.size() - 1));
  EXPECT_FALSE(QtlCheckPacket(&line, fits.data(), fits.size() - 1));
  EXPECT_FALSE(QtlCheckPacket(nullptr, fits.data(), 7));
  // A long header with payload 0xFFF0 would wrap to 10 bytes in 16-bit arithmetic.
  Bytes wrap = CallHeader();
  wrap[1] = wrap[2] = kQtlFlagExtended;
  wrap[3] = 0xF0;
  wrap[4] = 0xFF;
  wrap.resize(26);
  EXPECT_FALSE(QtlCheckPacket(nullptr, wrap.data(), wrap.size()));
}

using QtlPrepare = TracedTest;

TEST_F(QtlPrepare, SendingSetsTheChecksumAndReceivingChecksIt) {
  QtlLineParams line;
  Bytes p = MakePacket(0, 30);
  p[8] = p[9] = 0;
  EXPECT_EQ(QtlPreparePacket(&line, p.data(), p.size(), 0), 42u);
  EXPECT_EQ(QtlPreparePacket(&line, p.data(), p.size(), 1), 42u);
  EXPECT_EQ(line.checksumErrors, 0u);
  EXPECT_TRUE(g_traced.empty());

  p[8] ^= 1;
  EXPECT_EQ(QtlPreparePacket(&line, p.data(), p.size(), 1), kQtlBadLength);
  EXPECT_EQ(line.checksumErrors, 1u);
  EXPECT_EQ(g_traced.rfind("\r\nBad CRC/Sign/duplo Pac start: ", 0), 0u) << g_traced;
  EXPECT_NE(g_traced.find("D300 001E"), std::string::npos) << g_traced;
}

TEST_F(QtlPrepare, ImpossibleLengthsOnSending) {
  Bytes big = MakePacket(0, 65281 - 12);
  big[3] = 0x01;
  big[4] = 0xFF;  // payload 65281
  EXPECT_EQ(QtlPreparePacket(nullptr, big.data(), big.size(), 0), kQtlBadLength);
  Bytes small = MakePacket(0, 30);
  EXPECT_EQ(QtlPreparePacket(nullptr, small.data(), small.size() - 1, 0), kQtlBadLength);
  EXPECT_EQ(QtlPreparePacket(nullptr, small.data(), 4, 1), kQtlBadLength);
}

using QtlCopy = TracedTest;

TEST_F(QtlCopy, MovesAWholePacketEvenOntoItself) {
  QtlLineParams line;
  Bytes p = MakePacket(0, 20);
  Bytes area(100, 0);
  std::memcpy(area.data() + 10, p.data(), p.size());
  // Slide the packet back by ten bytes, over its own start.
  const BYTE* after = QtlCopyPacket(&line, area.data(), 90, area.data() + 10, 90);
  EXPECT_EQ(after, area.data() + 10 + 32);
  EXPECT_EQ(Bytes(area.begin(), area.begin() + 32), p);

  // In place (how the engine checks what it took from a queue): checked, nothing moves,
  // and a bad packet is still refused.
  Bytes same = p;
  same.resize(40, 0x5A);
  EXPECT_EQ(QtlCopyPacket(&line, same.data(), same.size(), same.data(), same.size()), same.data() + 32);
  EXPECT_EQ(Bytes(same.begin(), same.begin() + 32), p);
  EXPECT_EQ(same[32], 0x5A);
  same[2] = 0x08;
  EXPECT_EQ(QtlCopyPacket(&line, same.data(), same.size(), same.data(), same.size()), nullptr);
  g_traced.clear();

  BYTE dest[64];
  EXPECT_EQ(QtlCopyPacketRaw(&line, dest, sizeof dest, p.data(), p.size()), dest + 32);
  EXPECT_EQ(Bytes(dest, dest + 32), p);
  EXPECT_TRUE(g_traced.empty());
}

TEST_F(QtlCopy, FailuresAreTracedCountedAndCopyNothing) {
  QtlLineParams line;
  Bytes p = MakePacket(0, 20);
  BYTE dest[64];
  std::memset(dest, 0xEE, sizeof dest);
  EXPECT_EQ(QtlCopyPacket(&line, dest, 25, p.data(), p.size()), nullptr);  // room below 26
  EXPECT_EQ(QtlCopyPacket(&line, dest, 31, p.data(), p.size()), nullptr);  // packet above room
  EXPECT_NE(g_traced.find(" Packet had bad length, dropped! "), std::string::npos);
  Bytes bad = p;
  bad[2] = 0x08;
  EXPECT_EQ(QtlCopyPacket(&line, dest, sizeof dest, bad.data(), bad.size()), nullptr);
  EXPECT_NE(g_traced.find("Bad CRC/Sign/duplo Pac start: "), std::string::npos);
  EXPECT_EQ(line.checksumErrors, 3u);
  // The raw form checks only the length, but that strictly.
  EXPECT_EQ(QtlCopyPacketRaw(&line, dest, 25, p.data(), p.size()), nullptr);
  EXPECT_EQ(QtlCopyPacketRaw(&line, dest, 31, p.data(), p.size()), nullptr);
  EXPECT_EQ(QtlCopyPacketRaw(&line, dest, sizeof dest, p.data(), 31), nullptr);
  EXPECT_EQ(line.checksumErrors, 6u);
  for (BYTE b : dest) ASSERT_EQ(b, 0xEE);
}

TEST(QtlFrameCheck, GrowingBufferOfAShortPacket) {
  QtlLineParams line;
  Bytes p = MakePacket(0, 20);
  for (std::size_t n = 0; n <= p.size(); ++n) {
    const DWORD expected = n < 5 ? 12 : 32;
    EXPECT_EQ(QtlFrameCheck(&line, p.data(), n), expected) << n;
  }
  EXPECT_EQ(QtlFrameCheck(&line, p.data(), p.size() + 50), 32u);
  EXPECT_EQ(QtlFrameCheck(nullptr, p.data(), p.size()), 0u);
  // A damaged payload is only found out once the whole packet is held.
  p[30] ^= 0x10;
  EXPECT_EQ(QtlFrameCheck(&line, p.data(), p.size() - 1), 32u);
  EXPECT_EQ(QtlFrameCheck(&line, p.data(), p.size()), 0u);
}

TEST(QtlFrameCheck, ExtendedLinesWantExtendedHeaders) {
  QtlLineParams line;
  line.extendedHeaders = true;
  Bytes shortOne = MakePacket(0, 20);
  Bytes longOne = MakePacket(kQtlFlagExtended, 20);
  EXPECT_EQ(QtlFrameCheck(&line, shortOne.data(), 0), 26u);
  EXPECT_EQ(QtlFrameCheck(&line, shortOne.data(), 1), 26u);
  EXPECT_EQ(QtlFrameCheck(&line, shortOne.data(), shortOne.size()), 0u);
  EXPECT_EQ(QtlFrameCheck(&line, longOne.data(), longOne.size()), 46u);
  line.extendedHeaders = false;
  EXPECT_EQ(QtlFrameCheck(&line, shortOne.data(), shortOne.size()), 32u);
  EXPECT_EQ(QtlFrameCheck(&line, longOne.data(), longOne.size()), 46u);
  // Source net is waited for until byte 18 is held.
  EXPECT_EQ(QtlFrameCheck(&line, longOne.data(), 18), 46u);
}

TEST(QtlFrameCheck, RejectsEarlyOnWhatTheBytesAlreadyShow) {
  QtlLineParams line;
  line.maxReceiveSize = 200;
  struct Case {
    const char* what;
    std::size_t offset;
    BYTE value;
    std::size_t held;
    BYTE flags;
  } cases[] = {
      {"signature", 0, 0x00, 1, 0},
      {"flag copy", 2, 0x08, 3, 0},
      {"over the receive size", 4, 0x01, 5, 0},
      {"destination net 2", 10, 2, 11, 0},
      {"destination net 9", 10, 9, 11, 0},
      {"destination net 128", 10, 128, 11, 0},
      {"destination net 191", 10, 191, 11, 0},
      {"source net 0", 18, 0, 19, kQtlFlagExtended},
      {"source net 5", 18, 5, 19, kQtlFlagExtended},
      {"source net 130", 18, 130, 19, kQtlFlagExtended},
  };
  for (const Case& c : cases) {
    Bytes p = MakePacket(c.flags, 20);
    p[c.offset] = c.value;
    QtlSetChecksum(p.data(), static_cast<DWORD>(p.size()));
    EXPECT_EQ(QtlFrameCheck(&line, p.data(), std::min(c.held, p.size())), 0u) << c.what;
  }
  for (BYTE net : {0, 1, 10, 127, 192}) {
    Bytes p = MakePacket(kQtlFlagExtended, 20);
    p[10] = net;
    p[18] = net == 0 ? 1 : net;
    QtlSetChecksum(p.data(), static_cast<DWORD>(p.size()));
    EXPECT_EQ(QtlFrameCheck(&line, p.data(), p.size()), 46u) << int(net);
  }
}

TEST(QtlFrameCheck, UncheckedGreetingOnlyWithoutSessionFlag) {
  QtlLineParams line;
  Bytes greet = MakePacket(0, 4, kQtlClassProtocolMsg, 3);
  greet[8] = greet[9] = 0;
  EXPECT_EQ(QtlFrameCheck(&line, greet.data(), greet.size()), 16u);
  EXPECT_EQ(QtlFrameCheckTcp(&line, greet.data(), greet.size()), 3);
  Bytes session = MakePacket(kQtlFlagSession, 4, kQtlClassProtocolMsg, 3);
  session[8] = session[9] = 0;
  EXPECT_EQ(QtlFrameCheck(&line, session.data(), session.size()), 0u);
}

TEST(QtlFrameCheckTcp, OnlyCompleteProtocolMessages) {
  QtlLineParams line;
  Bytes msg = MakePacket(0, 4, kQtlClassProtocolMsg, 0x1234);
  EXPECT_EQ(QtlFrameCheckTcp(&line, msg.data(), msg.size()), 0x1234);
  EXPECT_EQ(QtlFrameCheckTcp(&line, msg.data(), msg.size() - 1), -1);
  Bytes call = MakePacket(0, 4, kQtlClassCall, 0x1234);
  EXPECT_EQ(QtlFrameCheckTcp(&line, call.data(), call.size()), -1);
  // With the session flag byte 7 is a sequence number, not a class.
  Bytes data = MakePacket(kQtlFlagSession, 4, kQtlClassProtocolMsg, 0x1234);
  EXPECT_EQ(QtlFrameCheckTcp(&line, data.data(), data.size()), -1);
  // A multi packet carries its class even with the session flag.
  Bytes multi = MakePacket(kQtlFlagSession | kQtlFlagMulti, 4, kQtlClassProtocolMsg, 0x0102);
  EXPECT_EQ(QtlFrameCheckTcp(&line, multi.data(), multi.size()), 0x0102);
  // The class alone is not enough: a damaged message, a bad header, too few bytes.
  Bytes damaged = msg;
  damaged.back() ^= 0x01;
  EXPECT_EQ(QtlFrameCheckTcp(&line, damaged.data(), damaged.size()), -1);
  Bytes copyDiffers = msg;
  copyDiffers[2] ^= 0x40;
  EXPECT_EQ(QtlFrameCheckTcp(&line, copyDiffers.data(), copyDiffers.size()), -1);
  EXPECT_EQ(QtlFrameCheckTcp(&line, msg.data(), 7), -1);
  EXPECT_EQ(QtlFrameCheckTcp(nullptr, msg.data(), msg.size()), -1);
  EXPECT_EQ(QtlFrameCheckTcp(&line, nullptr, 0), -1);
}

TEST(QtlProtMsg, BuildsBothHeaderFormsThatPassTheChecks) {
  QtlLineParams line;
  const BYTE node[6] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6};
  std::memcpy(line.ownNode, node, 6);
  for (bool extended : {false, true}) {
    line.extendedHeaders = extended;
    const DWORD header = QtlProtMsgHeaderSize(&line);
    EXPECT_EQ(header, extended ? 26u : 12u);
    Bytes p(header + 3, 0xCC);
    p[header] = 'a';
    EXPECT_EQ(QtlBuildProtMsgHeader(&line, p.data(), 3, 0x0207), header + 3);
    EXPECT_EQ(p[header], 'a');
    Bytes head = {0xD3, BYTE(extended), BYTE(extended), 3, 0, 0x07, 0x02, 0xF9};
    EXPECT_EQ(Bytes(p.begin(), p.begin() + 8), head);
    EXPECT_EQ(p[10], 1);
    EXPECT_EQ(p[11], 2);
    if (extended) {
      EXPECT_EQ(Bytes(p.begin() + 12, p.begin() + 18), Bytes(6, 0));
      EXPECT_EQ(p[18], 1);
      EXPECT_EQ(p[19], 2);
      EXPECT_EQ(Bytes(p.begin() + 20, p.begin() + 26), Bytes(node, node + 6));
    }
    EXPECT_EQ(QtlChecksum(p.data(), header + 3), p[8] | (p[9] << 8));
    EXPECT_EQ(QtlFrameCheckTcp(&line, p.data(), p.size()), 0x0207);
  }
}

TEST(QtlProtMsg, RefusesWhatCannotBeSent) {
  QtlLineParams line;
  line.maxSendSize = 40;
  BYTE buffer[64];
  EXPECT_EQ(QtlBuildProtMsgHeader(&line, buffer, 28, 1), 40u);
  EXPECT_EQ(QtlBuildProtMsgHeader(&line, buffer, 29, 1), 0u);
  EXPECT_EQ(QtlBuildProtMsgHeader(nullptr, buffer, 1, 1), 0u);
  EXPECT_EQ(QtlBuildProtMsgHeader(&line, nullptr, 1, 1), 0u);
  line.maxSendSize = 0xFFFFFFFFu;
  EXPECT_EQ(QtlBuildProtMsgHeader(&line, buffer, 0xFFFFFFF8u, 1), 0u);
}

TEST(QtlAddrText, WritesAndParses) {
  QtlAddr addr;
  addr.net = 10;
  addr.port = 7;
  const BYTE node[6] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB};
  std::memcpy(addr.node, node, 6);
  char text[19];
  ASSERT_TRUE(QtlAddrToText(addr, text, sizeof text));
  EXPECT_STREQ(text, "0qtl0A0123456789AB");
  EXPECT_FALSE(QtlAddrToText(addr, text, 18));

  QtlAddr back;
  back.port = 99;
  ASSERT_TRUE(QtlTextToAddr("0qtl0a0123456789ab", &back));
  EXPECT_EQ(back.net, 10);
  EXPECT_EQ(back.port, 99);
  EXPECT_EQ(0, std::memcmp(back.node, node, 6));
}

TEST(QtlAddrText, MalformedTextGivesNoAddress) {
  const char* bad[] = {"0qtl0A0123456789A", "0qtl0A0123456789ABC", "0QTL0A0123456789AB",
                       "1qtl0A0123456789AB", "0qtl0G0123456789AB", "0qtl0A0123456789A ", ""};
  for (const char* text : bad) {
    QtlAddr addr;
    addr.net = 55;
    EXPECT_FALSE(QtlTextToAddr(text, &addr)) << text;
    EXPECT_EQ(addr.net, 55) << text;
  }
}

TEST(QtlClassNames, NamesForEveryClass) {
  EXPECT_STREQ(QtlPacketClassName(0xF0), "Call (new)");
  EXPECT_STREQ(QtlPacketClassName(0xF9), "Protocol Msg");
  EXPECT_STREQ(QtlPacketClassName(0xFF), "Multi Nak");
  EXPECT_EQ(QtlPacketClassName(0xEF), nullptr);
}

}  // namespace
