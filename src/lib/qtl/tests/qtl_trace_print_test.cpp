// The packet printers are what a support engineer reads first: a wrong flag decoding or a
// leaked credential there is a real fault, so these tests check whole lines.

#include "lib/qtl/qtl_trace_print.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "lib/base/kx_format.h"
#include "lib/base/q3hlp_globals.h"
#include "lib/base/qtl_trace.h"
#include "lib/qtl/qtl2_engine.h"
#include "lib/qtl/qtl2_port.h"
#include "scripted_peer.h"
#include "support/process_record.h"

namespace {

using pgr_test_peer::TextName;
// Guards g_text, which is the one store for the trace text of all tests in this file. A trace sink
// is a plain function and cannot carry a fixture pointer, so the text has to live at namespace
// scope. Both Capture and Take hold this lock while they touch it.
std::mutex g_printMutex;
std::string g_text;

// Appends rather than replaces, so a line that reaches the sink in several pieces, or the output
// of several printer calls, reads as one string at the next Take.
void Capture(const char* text, std::size_t length) {
  std::lock_guard<std::mutex> hold(g_printMutex);
  g_text.append(text, length);
}

class QtlTracePrintTest : public ::testing::Test {
 protected:
  // As a member it is constructed before SetUp and destroyed after TearDown, so it spans every use
  // of QtlCore() in the fixture and the test body.
  pgr::test::ScopedProcessRecord processRecord_;

  void SetUp() override {
    previous_ = pgr::base::SetTraceSink(Capture);
    // Drops text left by an earlier test; it runs after the sink is installed, so the test starts
    // with an empty store.
    Take();
    // With both counts at 0 the printers write no "data=" part. A test that wants a dump raises
    // the count it needs, and TearDown sets both back to 0.
    QtlCore()->displaySendBytes = 0;
    QtlCore()->displayReceiveBytes = 0;
  }
  void TearDown() override {
    QtlCore()->displaySendBytes = 0;
    QtlCore()->displayReceiveBytes = 0;
    pgr::base::SetTraceSink(previous_);
  }
  // Returns the text and empties the store in one step under the lock, by swapping with an empty
  // string. Each call therefore sees just what was printed since the call before, and a second
  // call with nothing printed in between gives "".
  static std::string Take() {
    std::lock_guard<std::mutex> hold(g_printMutex);
    std::string out;
    out.swap(g_text);
    return out;
  }

  pgr::base::TraceSink previous_ = nullptr;
};

// Builds a whole wire packet: the header is written by QtlWritePacketHeader and the payload copied
// in right behind it. The addresses are fixed, destination 0A07 and source 0A05, and the tests
// look for them in the printed lines. With `extended` left at true the header takes 26 bytes, so a
// 3-byte payload gives a 29-byte packet.
std::vector<BYTE> DescribedPacket(BYTE flags, BYTE byte7, WORD word5, std::vector<BYTE> payload,
                                  bool extended = true) {
  QtlPacketHeader h;
  h.flags = static_cast<BYTE>(flags | (extended ? kQtlFlagExtended : 0));
  // The flags stand twice in the header; the copy is taken after the extended bit is added so that
  // both agree.
  h.flagsCopy = h.flags;
  h.byte7 = byte7;
  h.word5 = word5;
  h.payloadLength = static_cast<WORD>(payload.size());
  h.destNet = 0x0A;
  h.destPort = 0x07;
  const BYTE dn[6] = {0x02, 0, 0, 0, 0, 0x02};
  std::memcpy(h.destNode, dn, 6);
  h.srcNet = 0x0A;
  h.srcPort = 0x05;
  const BYTE sn[6] = {0x02, 0, 0, 0, 0, 0x01};
  std::memcpy(h.srcNode, sn, 6);
  // The size comes from h.flags, not from the `flags` argument, because the extended bit decides
  // how long the header is. The copy below must use the same offset.
  std::vector<BYTE> out(QtlHeaderSize(h.flags) + payload.size());
  QtlWritePacketHeader(h, out.data(), out.size());
  std::copy(payload.begin(), payload.end(), out.begin() + QtlHeaderSize(h.flags));
  return out;
}

// ---- the packet description, one case per packet kind ----

struct DescribeCase {
  // Becomes the suffix of the test's name, so it must be unique in the table and hold nothing but
  // letters, digits and underscores, as googletest requires.
  const char* name;
  BYTE flags;
  BYTE byte7;
  WORD word5;
  std::vector<BYTE> payload;
  const char* expected;  // the part after the time stamp and destination
};

class QtlTracePrintDescribeTest : public QtlTracePrintTest,
                                  public ::testing::WithParamInterface<DescribeCase> {};

// Sends each case through QtlTraceSend and checks the line from both ends: the label and
// destination at the start, the expected description somewhere inside, the line break at the end.
// Searching with rfind(text, 0) and comparing with 0 is a "starts with" check, which leaves the
// time stamp out of the comparison.
TEST_P(QtlTracePrintDescribeTest, SendLineDescribesThePacket) {
  const DescribeCase& c = GetParam();
  const std::vector<BYTE> wire = DescribedPacket(c.flags, c.byte7, c.word5, c.payload);
  QtlTraceSend(wire.data(), static_cast<DWORD>(wire.size()));
  const std::string line = Take();
  EXPECT_EQ(line.rfind("\r\n>S @", 0), 0u) << line;
  EXPECT_NE(line.find("0A07 0200 0000 0002 "), std::string::npos) << line;
  EXPECT_NE(line.find(c.expected), std::string::npos) << line;
  EXPECT_EQ(line.find(" From:"), std::string::npos) << line;  // the send side shows no source
  EXPECT_EQ(line.find("INCOMPLETE"), std::string::npos) << line;
  EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
}

const BYTE kF = kQtlFlagFirst, kL = kQtlFlagLast, kM = kQtlFlagMulti, kS = kQtlFlagSession,
           kA = kQtlFlagAck, kR = kQtlFlagResend;

// For session packets the last flag separates the two answers: kS | kA | kL prints "Ac", kS | kA
// prints "Na", and the Nak also shows the word in its payload, 34 12 read low byte first as
// 0x1234. For multi packets the flags are the same and byte7 decides: 0xFA gives "mAck", 0xFF
// gives "mNak". With no flags at all, byte7 is the packet's class, and the first two payload bytes
// of an RPC call pick the service, as in FF:01 for FindName.
INSTANTIATE_TEST_SUITE_P(
    Kinds, QtlTracePrintDescribeTest,
    ::testing::Values(
        DescribeCase{"Data", kS, 3, 0x40, {1, 2, 3}, "Da 03 L=0x0003 Ofs=0x0040"},
        DescribeCase{"DataLast", kS | kL, 3, 0, {1}, "DaL03 L=0x0001 Ofs=0x0000"},
        DescribeCase{"DataResent", kS | kR, 4, 0, {1}, "RDa 04"},
        DescribeCase{"Ack", kS | kA | kL, 3, 0, {}, "Ac 03 L=0x0000 Ofs=0x0000"},
        DescribeCase{"NakShowsItsLength", kS | kA, 3, 0x200, {0x34, 0x12},
                     "Na 03 L=0x0002 Ofs=0x0200 L=0x1234"},
        DescribeCase{"MultiFirst", kM | kF, 0xFD, 12, {9}, "  mDaF FD L=0x0001 Seq=0012(9)"},
        DescribeCase{"MultiFirstLast", kM | kF | kL, 0xFD, 1, {7}, "  mDfL FD"},
        DescribeCase{"MultiMiddleResent", kM | kR, 0xFD, 1, {7}, "RemDa  FD"},
        DescribeCase{"MultiLast", kM | kL, 0xFD, 1, {7}, "  mDaL FD"},
        DescribeCase{"MultiAck", kM | kA, 0xFA, 5, {7}, "  mAck FA L=0x0001 Seq=0005"},
        DescribeCase{"MultiNak", kM | kA, 0xFF, 5, {}, "  mNak FF"},
        DescribeCase{"SessionConfig", 0, 0xF6, 1, {0xDC, 0x05, 0x15, 1},
                     "Session Config(1) MaxPacSize=0x5DC L0x0004"},
        DescribeCase{"CallByClassName", 0, 0xF3, 0, {0}, "Call            L0x0001"},
        DescribeCase{"HangUpWithOffset", 0, 0xF5, 3, {}, "HangUp         (0x3) L0x0000"},
        DescribeCase{"UnknownClass", 0, 0x20, 0, {}, "*UNKNOWN          L0x0000"},
        DescribeCase{"RpcReturnOfFindName", 0, 0xF8, 0, {0xFF, 0x01, 0, 0, 0x02, 0x80},
                     "RPC Return     FindName Type=8002 L0x0006"},
        DescribeCase{"RpcCallFindName",
                     0,
                     0xF7,
                     0,
                     {0xFF, 0x01, 0x00, 0x00, 0x03, 0x10},
                     "RPC CALL   ID=FF:01->QTL2:FindName Type=0x1003 Len=0x0000 Gw "
                     "Host/Guest XtraBits 1000 L0x0006"},
        DescribeCase{"RpcCallUnknownQtl2", 0, 0xF7, 0, {0xFF, 0x77}, "ID=FF:77->QTL2: L0x0002"},
        DescribeCase{"RpcCallUnknownQtl3", 0, 0xF7, 0, {0x32, 0x77}, "ID=32:77->QTL3: L0x0002"},
        DescribeCase{"RpcCallSnm", 0, 0xF7, 0, {0x32, 0x0B, 0, 0, 0, 0, 0x78, 0x56, 0x34, 0x12},
                     "ID=32:0B->QTL3:modem string: Cmd="}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The numbers of a reliable or multi-packet description, for generated headers, against
// the printf-style formats they stand for, in the wire and the record forms.
std::string Formatted(const char* format, unsigned value) {
  char text[64];
  CpStrPrintfBounded(text, text + sizeof text, format, value);
  return text;
}

// Rebuilds the numeric tail of each line independently and compares it with the end of the printed
// one. Comparing the tail, unlike the substring search of the table above, also catches extra
// output, such as a first payload byte shown on a multi ack.
TEST_F(QtlTracePrintTest, MarkedDescriptionsGiveTheirFormatsNumbers) {
  // The fixed seed makes each run produce the same headers, so a failure can be repeated.
  std::mt19937 random(19);
  const BYTE kinds[] = {kS, kS | kL, kS | kA, kS | kA | kL, kS | kR, kM, kM | kF, kM | kA,
                        kM | kF | kL | kR};
  for (int round = 0; round < 3000; ++round) {
    const BYTE flags = kinds[random() % std::size(kinds)];
    const auto byte7 = static_cast<BYTE>(random());
    const auto word5 = static_cast<WORD>(random() >> (random() % 16));
    // Lengths run from 0 to 3, which covers a multi packet with no first byte to show and a Nak
    // too short to hold its 2-byte length.
    std::vector<BYTE> payload(random() % 4);
    for (BYTE& b : payload) b = static_cast<BYTE>(random());
    const bool multi = (flags & kM) != 0;
    const bool ack = (flags & kA) != 0;
    // A Nak is session plus ack without the last flag; with the last flag it is a plain ack and
    // shows no second length.
    const bool nak = (flags & (kS | kA | kL)) == (kS | kA);
    // The two forms swap their number bases. For a 2-byte payload and word5 = 33 in a multi
    // packet, the wire form reads "L=0x0002 Seq=0033" and the record form "L=0002 Seq=0x0021". The
    // offset of a session packet is hexadecimal in both.
    auto numbers = [&](bool record) {
      std::string text = Formatted("%02X", byte7);
      text += Formatted(record ? " L=%04d" : " L=0x%04X", static_cast<unsigned>(payload.size()));
      if (multi) {
        text += Formatted(record ? " Seq=0x%04X" : " Seq=%04d", word5);
        if (!ack && !payload.empty()) text += Formatted("(%d)", payload[0]);
      } else {
        text += Formatted(" Ofs=0x%04X", word5);
        if (nak && payload.size() >= 2)
          text += Formatted(" L=0x%04X", static_cast<unsigned>(payload[0] | payload[1] << 8));
      }
      return text + "\r\n";
    };
    const std::vector<BYTE> wire = DescribedPacket(flags, byte7, word5, payload);
    QtlTraceSend(wire.data(), static_cast<DWORD>(wire.size()));
    std::string line = Take();
    // Must be an ASSERT: on a shorter line the subtraction below would wrap around and substr
    // would throw.
    ASSERT_GE(line.size(), numbers(false).size());
    EXPECT_EQ(line.substr(line.size() - numbers(false).size()), numbers(false)) << line;
    QtlTraceNsRecord(wire.data(), static_cast<DWORD>(wire.size()));
    line = Take();
    ASSERT_GE(line.size(), numbers(true).size());
    EXPECT_EQ(line.substr(line.size() - numbers(true).size()), numbers(true)) << line;
  }
}

// ---- wire forms ----

TEST_F(QtlTracePrintTest, ReceiveLineShowsTheSourceAndDumpsUpToTheCount) {
  const std::vector<BYTE> wire = DescribedPacket(kS | kL, 1, 0, {0xA1, 0xA2, 0xA3, 0xA4});
  QtlTraceRecv(wire.data(), static_cast<DWORD>(wire.size()));
  std::string line = Take();
  EXPECT_NE(line.find(" From:0A05 0200 0000 0001"), std::string::npos) << line;
  EXPECT_EQ(line.find("data="), std::string::npos) << line;  // both counts 0: no data

  QtlCore()->displayReceiveBytes = 3;
  // Three of the four payload bytes are dumped, grouped in pairs as "A1A2 A3", and the fourth must
  // not appear.
  QtlTraceRecv(wire.data(), static_cast<DWORD>(wire.size()));
  line = Take();
  EXPECT_NE(line.find("\r\n<R  data=\r\nA1A2 A3"), std::string::npos) << line;
  EXPECT_EQ(line.find("A4"), std::string::npos) << line;
}

// The header announces 6 payload bytes, of which 2 stay in the first part and 4 go to the second.
// Passing 4 gives 2 + 4 = 6 and a complete packet; passing 3 gives 5, one short, and the line must
// say INCOMPLETE.
TEST_F(QtlTracePrintTest, WireFormTakesTheSecondPartAndMarksMissingPayload) {
  std::vector<BYTE> wire = DescribedPacket(kS, 1, 0, {1, 2, 3, 4, 5, 6});
  // Copied out before the resize below removes these bytes from the packet.
  const std::vector<BYTE> tail(wire.end() - 4, wire.end());
  wire.resize(wire.size() - 4);
  QtlTraceSend(wire.data(), static_cast<DWORD>(wire.size()), tail.data(), 4);
  EXPECT_EQ(Take().find("INCOMPLETE"), std::string::npos);

  QtlTraceSend(wire.data(), static_cast<DWORD>(wire.size()), tail.data(), 3);
  EXPECT_NE(Take().find(" INCOMPLETE"), std::string::npos);
}

// Five bytes are too few for a header. The send form then dumps them raw, and the received-packet
// form prints the length with "?" where a full packet has a number.
TEST_F(QtlTracePrintTest, ShortPacketsAreDumpedAsTheyCame) {
  const BYTE five[5] = {0xD3, 1, 1, 0, 0};
  QtlTraceSend(five, 5);
  EXPECT_EQ(Take(), "\r\n>S  (packet too short)=D301 0100 00\r\n");

  QtlTraceRecvPacket(five, 5);
  const std::string rp = Take();
  EXPECT_EQ(rp.rfind("\n<RP 0x5/?@", 0), 0u) << rp;
  EXPECT_EQ(rp.substr(rp.size() - 2), "\r\n");
}

TEST_F(QtlTracePrintTest, RecvPacketPrintsOnlyForTheSignature) {
  std::vector<BYTE> wire = DescribedPacket(0, 0xF5, 0, {});
  QtlTraceRecvPacket(wire.data(), static_cast<WORD>(wire.size()));
  const std::string line = Take();
  // The payload is empty, so the packet is just its 26-byte header, 0x1A.
  EXPECT_EQ(line.rfind("\n<RP 0x1A/1A @", 0), 0u) << line;
  EXPECT_NE(line.find(" From:"), std::string::npos) << line;

  wire[0] = 0xD2;
  QtlTraceRecvPacket(wire.data(), static_cast<WORD>(wire.size()));
  QtlTraceRecvPacket(wire.data(), 0);
  EXPECT_EQ(Take(), "");
}

// ---- the credential of a name-service request ----

std::vector<BYTE> QnsPayload(BYTE operation) {
  std::vector<BYTE> p(43 + 32, 0);
  p[0] = 0xFF;
  p[1] = 0x03;
  p[2] = operation;
  // Built from just three byte values, so that even one leaked byte shows as "5E", "C5" or "E7" in
  // a dump. Other data put into this packet must not print as these digit pairs, or the test fails
  // without a leak.
  const BYTE secret[8] = {0x5E, 0xC5, 0xE7, 0x5E, 0xC5, 0xE7, 0x5E, 0xC5};
  std::memcpy(p.data() + 35, secret, 8);
  const QtlName name = TextName("SERVICE");
  std::memcpy(p.data() + 43, name.b, 32);
  return p;
}

struct QnsCase {
  const char* name;
  BYTE operation;
  const char* label;
};
class QtlTracePrintQnsTest : public QtlTracePrintTest,
                             public ::testing::WithParamInterface<QnsCase> {};

// Runs one request through five printers and an answer with the same payload through the receive
// printer, then searches all the text at once. The label and the name must still appear, so hiding
// the whole request would not pass.
TEST_P(QtlTracePrintQnsTest, CredentialNeverShowsInAnyForm) {
  // Larger than the whole packet of 26 + 75 = 101 bytes, so the dumps run past the credential
  // instead of stopping short of it.
  QtlCore()->displaySendBytes = 200;
  QtlCore()->displayReceiveBytes = 200;
  const std::vector<BYTE> wire = DescribedPacket(0, 0xF7, 0, QnsPayload(GetParam().operation));
  QtlTraceSend(wire.data(), static_cast<DWORD>(wire.size()));
  QtlTraceRecv(wire.data(), static_cast<DWORD>(wire.size()));
  QtlTraceLRecord(wire.data(), static_cast<DWORD>(wire.size()));
  QtlTraceNsRecord(wire.data(), static_cast<DWORD>(wire.size()));
  QtlPacketHeader h;
  ASSERT_NE(QtlReadPacketHeader(wire.data(), wire.size(), &h), nullptr);
  QtlTraceNsData(h, wire.data() + kQtlLongHeaderSize);
  const std::vector<BYTE> answer = DescribedPacket(0, 0xF8, 0, QnsPayload(GetParam().operation));
  QtlTraceRecv(answer.data(), static_cast<DWORD>(answer.size()));
  const std::string text = Take();
  EXPECT_NE(text.find(GetParam().label), std::string::npos) << text;
  EXPECT_NE(text.find(" Name= T=0 'SERVICE"), std::string::npos) << text;
  EXPECT_NE(text.find("data="), std::string::npos) << text;  // the dumps did run
  for (const char* secret : {"5E", "C5", "E7"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
}

INSTANTIATE_TEST_SUITE_P(Operations, QtlTracePrintQnsTest,
                         ::testing::Values(QnsCase{"Add", 1, " QNS:ADD pw="},
                                           QnsCase{"Get", 2, " QNS:GET pw="},
                                           QnsCase{"Del", 3, " QNS:DEL pw="}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// ---- record forms ----

TEST_F(QtlTracePrintTest, RecordFormWritesDecimalLengthAndHexSequence) {
  // A short-header packet record still has its header in the 26-byte layout.
  std::vector<BYTE> rec = DescribedPacket(kM | kF, 0xFD, 0x21, {5, 6}, true);
  // Clears the extended bit in both copies of the flags while the bytes keep the long layout. The
  // printer must still find the sequence and payload at their long-header places.
  rec[1] = rec[2] = kM | kF;
  QtlTraceNsRecord(rec.data(), static_cast<DWORD>(rec.size()));
  const std::string line = Take();
  EXPECT_NE(line.find("0A07   mDaF FD L=0002 Seq=0x0021(5)"), std::string::npos) << line;
}

TEST_F(QtlTracePrintTest, LRecordDumpsPayloadOnlyWithAReceiveCount) {
  const std::vector<BYTE> rec = DescribedPacket(0, 0xF5, 0, {0xB1, 0xB2});
  QtlTraceLRecord(rec.data(), static_cast<DWORD>(rec.size()));
  std::string line = Take();
  EXPECT_NE(line.find(" From:"), std::string::npos) << line;
  EXPECT_EQ(line.find("data="), std::string::npos) << line;
  QtlCore()->displayReceiveBytes = 1;
  QtlTraceLRecord(rec.data(), static_cast<DWORD>(rec.size()));
  line = Take();
  EXPECT_NE(line.find("\r\n><L data=\r\nB1"), std::string::npos) << line;
  EXPECT_EQ(line.find("B2"), std::string::npos) << line;
}

// The header and payload are passed separately here, and the dump length follows the send count: 2
// gives "3204". The pointer is read low byte first from payload bytes 6 to 9, so 44 33 22 11
// prints as 11223344.
TEST_F(QtlTracePrintTest, HeaderRecordFormsUseTheirLabelsAndTheSendCount) {
  const std::vector<BYTE> payload = {0x32, 0x04, 0x03, 0, 0, 0, 0x44, 0x33, 0x22, 0x11};
  const std::vector<BYTE> wire = DescribedPacket(0, 0xF7, 0, payload);
  QtlPacketHeader h;
  ASSERT_NE(QtlReadPacketHeader(wire.data(), wire.size(), &h), nullptr);
  QtlCore()->displaySendBytes = 2;
  QtlTraceNlData(h, payload.data());
  const std::string line = Take();
  EXPECT_EQ(line.rfind("\r\n><NL @", 0), 0u) << line;
  EXPECT_NE(line.find("pQ0Cb=11223344"), std::string::npos) << line;
  EXPECT_NE(line.find("\r\n><NL data=\r\n3204"), std::string::npos) << line;
}

// ---- names, look-ups, completions ----

struct NameCase {
  const char* name;
  std::vector<BYTE> bytes;
  const char* expected;
};
class QtlTracePrintNameTest : public QtlTracePrintTest,
                              public ::testing::WithParamInterface<NameCase> {};

// Gives a 32-byte name padded with spaces. Type 0 means no type byte, so the text starts at index
// 0; otherwise it starts at 1. The text is copied without a bounds check and must fit: at most 32
// characters untyped, 31 typed.
std::vector<BYTE> Name32Bytes(BYTE type, const char* text) {
  std::vector<BYTE> b(32, ' ');
  std::size_t at = 0;
  if (type != 0) b[at++] = type;
  std::memcpy(b.data() + at, text, std::strlen(text));
  return b;
}

// Length is looked at as well as type: the 3-byte case gets a bare hex dump with no "T=" part,
// while type 1 dumps the six bytes after the type instead of showing them as text.
TEST_P(QtlTracePrintNameTest, NameIsWrittenByItsType) {
  const std::vector<BYTE>& b = GetParam().bytes;
  QtlLogName("N:", b.data(), static_cast<WORD>(b.size()));
  EXPECT_EQ(Take(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Types, QtlTracePrintNameTest,
    ::testing::Values(
        NameCase{"StationType1DumpsSixBytes", Name32Bytes(1, "ABCDEF"), "N: T=01 '4142 4344 4546 "},
        NameCase{"TextWithoutTypeByte", Name32Bytes(0, "ALPHA"),
                 "N: T=0 'ALPHA                           ' "},
        NameCase{"TypedText", Name32Bytes(0x10, "SERVICE"),
                 "N: T=10 'SERVICE                        ' "},
        NameCase{"OtherLengthIsDumped", std::vector<BYTE>{0x41, 0x42, 0x43}, "N:4142 43"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(QtlTracePrintTest, BitNamesWriteKnownBitsAndReturnTheRest) {
  // The two low bits have names and are written; 0x1000 has none and comes back to the caller,
  // which can print it as a remainder, like "XtraBits 1000" in the FindName case.
  EXPECT_EQ(QtlLogBitNames(kQtlFindNameTypeBits, 0x1003), 0x1000u);
  EXPECT_EQ(Take(), " Gw Host/Guest");
  // The key joins the two service bytes, so 32:06 is looked up as 0x3206. An unknown key gives a
  // null pointer, not an empty string.
  EXPECT_STREQ(QtlLookupName(kQtlRpcServiceNames, 0x3206), "QTL3:Announce Class");
  EXPECT_EQ(QtlLookupName(kQtlRpcServiceNames, 0x3299), nullptr);
  // The table ends at an entry with a null text. The round trip holds only while each code appears
  // with one text.
  for (const QtlNameEntry* e = kQtlCommandNames; e->text; ++e)
    EXPECT_STREQ(QtlCommandName(static_cast<BYTE>(e->code)), e->text);
  EXPECT_EQ(Take(), "");  // plain look-ups write nothing
}

TEST_F(QtlTracePrintTest, CommandResultLines) {
  QtlDcb block{};
  block.command = kQtlCmdSend;
  // A hang-up on a real block prints nothing, yet the same code with a null block below still
  // prints its line.
  QtlTraceCommandResult(&block, kQtlRcHungUp);
  EXPECT_EQ(Take(), "");
  QtlTraceCommandResult(nullptr, kQtlRcHungUp);
  EXPECT_EQ(Take(), "QTL2NODCB Rc=0A ");
  QtlPort port{};
  port.number = 0x21;
  block.port = &port;
  QtlTraceCommandResult(&block, kQtlRcSendTimeout);
  std::string line = Take();
  EXPECT_EQ(line.rfind("\r\nQTL2FAIL:", 0), 0u) << line;
  EXPECT_NE(line.find(" p=0021 SEND Rc=05 "), std::string::npos) << line;
  // Without a port the number is printed as FFFF, so a block whose port is null can still be
  // traced.
  block.port = nullptr;
  QtlTraceCommandResult(&block, kQtlRcOk);
  line = Take();
  EXPECT_NE(line.find("QTL2OK:"), std::string::npos) << line;
  EXPECT_NE(line.find(" p=FFFF SEND Rc=00 "), std::string::npos) << line;
}

TEST_F(QtlTracePrintTest, ProtocolErrorForms) {
  QtlLogProtocolError(1, "open failed", 0);
  const std::string ok = Take();
  QtlLogProtocolError(1, "open failed", 5);
  const std::string failed = Take();
  // The message has no suffix when the code is 0. The 12 and 32 here and below are the exact
  // lengths of the expected endings, so they must change together with the texts.
  EXPECT_EQ(ok.substr(ok.size() - 12), " open failed");
  EXPECT_EQ(failed.rfind("\r\n<* ", 0), 0u) << failed;
  EXPECT_EQ(failed.substr(failed.size() - 32), " open failed, error code is 5 *>");
}

}  // namespace
