// The Host's init info: the fixed, extended and variable forms, the refusals before the
// record's length is known (0) and the short fields after it (the whole record skipped,
// with the field named in the trace), every record cut at every length, and a round trip
// from the Host's own writer over generated infos.

#include "lib/session/host_init_info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "lib/session/tests/support/codec_test_support.h"

namespace {

using codec_test::Bytes;
using codec_test::PeerInitShape;
using codec_test::Random;
using codec_test::RecordingLog;

HostInitInfo FixedInfo() {
  HostInitInfo info;
  info.hostVersion = 0x1203;
  info.interfaceVersion = 6;
  info.hostType = 4;
  info.hostMark = {1, 2, 3, 4};
  info.maxPacket = 1400;
  info.featureList = 0x00000C01;
  for (std::size_t i = 0; i < info.hostBlock.size(); ++i) info.hostBlock[i] = static_cast<std::uint8_t>(0x40 + i);
  for (std::size_t i = 0; i < info.loginMask.size(); ++i) info.loginMask[i] = static_cast<std::uint8_t>(0x80 + i);
  info.hostError = 0;
  info.buildNumber = 2016111;
  return info;
}

// Every field of the variable part set, the optional groups included.
HostInitInfo FullInfo() {
  HostInitInfo info = FixedInfo();
  info.featureList |= FL_EXTENDED_FEATURE_LIST;
  info.featureListEx = FLMX_VAR_INIT_INFO | FLMX_EXT2_FEATURE_LIST | 0x80;
  info.hostOsVersion = 0x0A000000;
  info.hostOsVersionMask = 0xFFFF0000;
  info.errorMessage = "oops!";
  info.featureListEx2 = 0x40000000;
  info.cacheBlocks = 17;
  info.featureListEx3 = 8;
  info.screenWidth = 1920;
  info.screenHeight = 1080;
  info.screenFlags = 3;
  const std::string model = std::string("Model-7") + '\0' + "Group-2";
  std::copy(model.begin(), model.end(), info.modelId.begin());
  const std::string computer = "HOSTPC";
  std::copy(computer.begin(), computer.end(), info.computerName.begin());
  for (std::size_t i = 0; i < info.hostName.size(); ++i) info.hostName[i] = static_cast<std::uint8_t>('a' + i % 26);
  info.hostTime = 0x0102030405060708ull;
  info.message.id = 12;
  info.message.text = "Welcome %s";
  info.message.args = {"guest"};
  info.flags2fa = 1;
  info.codeLength2fa = 6;
  info.monitorCount = 2;
  info.monitorPrimary = 1;
  info.nacDirectDomainName = "corp";
  info.nacDirectDomainUrl = "https://nac.example/cm";
  info.nacDirectDomainHostName = "host-1";
  info.nacConnectionHostId = 0x1122334455667788ull;
  return info;
}

void SetV(Bytes& record) {
  const std::size_t v = record.size() - 1;
  record[86] = static_cast<std::uint8_t>(v);
  record[87] = static_cast<std::uint8_t>(v >> 8);
}

TEST(HostInitInfoTest, ANewRecordSaysInterfaceVersionFive) {
  HostInitInfo info;
  EXPECT_EQ(info.interfaceVersion, 5);
  EXPECT_EQ(info.featureList, 0u);
  EXPECT_TRUE(info.errorMessage.empty());
}

TEST(HostInitInfoTest, FixedAndExtendedForms) {
  RecordingLog log;
  HostInitInfo info;
  const Bytes fixed = codec_test::PeerInitInfo(FixedInfo());
  ASSERT_EQ(fixed.size(), 82u);
  EXPECT_EQ(ReadRetInitInfoCmd(fixed.data(), fixed.size(), &info, &log), 82);
  EXPECT_EQ(info, FixedInfo());
  EXPECT_TRUE(log.lines.empty()) << log.All();

  // Bit 31 promises the extended list, which is missing.
  Bytes promised = fixed;
  promised[15] |= 0x80;
  info.hostType = 99;
  EXPECT_EQ(ReadRetInitInfoCmd(promised.data(), promised.size(), &info, &log), 0);
  EXPECT_TRUE(log.Has("RetInitInfoCmd: not enough space for reading host features extended")) << log.All();
  EXPECT_EQ(info, HostInitInfo{}) << "a refused record leaves the output new";

  HostInitInfo extended = FixedInfo();
  extended.featureList |= FL_EXTENDED_FEATURE_LIST;
  extended.featureListEx = 0x00000081;
  Bytes record = codec_test::PeerInitInfo(extended);
  ASSERT_EQ(record.size(), 86u);
  record.insert(record.end(), {0, 0x55, 0x66});  // what follows is not the record's
  EXPECT_EQ(ReadRetInitInfoCmd(record.data(), record.size(), &info, &log), 86);
  EXPECT_EQ(info, extended);

  EXPECT_EQ(ReadRetInitInfoCmd(fixed.data(), 81, &info, &log), 0);
  EXPECT_TRUE(log.Has("GenericUnwrap: size for 0x0e is too small 81, expected 82")) << log.All();
}

TEST(HostInitInfoTest, AShortFixedPartReachesTheErrorHandler) {
  // Without the unwrap check the strict reads find the record short.
  const Bytes fixed = codec_test::PeerInitInfo(FixedInfo());
  std::vector<std::string> errors;
  CodecErrorHandler handler{[](void* c, const char* m) { static_cast<std::vector<std::string>*>(c)->push_back(m); },
                            &errors};
  BinaryReader r(fixed.data(), 50, nullptr, handler);
  r.Skip(1);
  HostInitInfo info;
  EXPECT_EQ(RetInitInfoCmd(r, &info), 0);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "At pos 43 there is less bytes left 7 than requested 34");

  // A reader that does not start at the code byte ends the fixed part elsewhere than 82.
  Bytes shifted = {0xFF};
  shifted.insert(shifted.end(), fixed.begin(), fixed.end());
  errors.clear();
  BinaryReader offset(shifted.data(), shifted.size(), nullptr, handler);
  offset.Skip(2);
  EXPECT_EQ(RetInitInfoCmd(offset, &info), 0);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Parsed bytes assert: actual 83 expected 82");
}

TEST(HostInitInfoTest, VariablePartAndItsRefusals) {
  const HostInitInfo full = FullInfo();
  const Bytes record = codec_test::PeerInitInfo(full);
  RecordingLog log;
  HostInitInfo info;
  ASSERT_EQ(ReadRetInitInfoCmd(record.data(), record.size(), &info, &log), record.size());
  EXPECT_EQ(info, full);
  EXPECT_TRUE(log.lines.empty()) << log.All();

  struct Case {
    const char* name;
    std::size_t v;        // the record's variable length field
    std::size_t length;   // the bytes handed over
    std::string logged;
  };
  const Case refusals[] = {
      {"V of 86", 86, record.size(), "RetInitInfoCmd: invalid record length 86, source size " +
                                         std::to_string(record.size())},
      {"V + 1 beyond the bytes", record.size(), record.size(),
       "RetInitInfoCmd: invalid record length " + std::to_string(record.size()) + ", source size " +
           std::to_string(record.size())},
      {"no V", 0, 87, "RetInitInfoCmd: not enough space for reading var length"},
  };
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.name);
    Bytes bad = record;
    bad[86] = static_cast<std::uint8_t>(c.v);
    bad[87] = static_cast<std::uint8_t>(c.v >> 8);
    RecordingLog refusedLog;
    EXPECT_EQ(ReadRetInitInfoCmd(bad.data(), c.length, &info, &refusedLog), 0);
    EXPECT_TRUE(refusedLog.Has(c.logged)) << refusedLog.All();
  }
}

TEST(HostInitInfoTest, VariablePartWithoutTheSecondListIsSkippedWithBothBitsCleared) {
  HostInitInfo full = FullInfo();
  Bytes record = codec_test::PeerInitInfo(full);
  // Clear FLMX_EXT2_FEATURE_LIST on the wire only.
  record[82 + 3] &= 0x7F;
  RecordingLog log;
  HostInitInfo info;
  EXPECT_EQ(ReadRetInitInfoCmd(record.data(), record.size(), &info, &log), record.size());
  EXPECT_TRUE(log.Has("RetInitInfoCmd: incompatible settings FLMX_VAR_INIT_INFO=1, FLMX_EXT2_FEATURE_LIST=0, both "
                      "cleared."))
      << log.All();
  EXPECT_TRUE(log.Has("RetInitInfoCmd: without variant info")) << log.All();
  EXPECT_EQ(info.featureListEx, 0x80u);
  EXPECT_EQ(info.hostOsVersion, 0u) << "the variable part is not read";
  EXPECT_EQ(info.screenWidth, 0);
}

TEST(HostInitInfoTest, LongErrorTextAndUnknownFieldsAreSkippedWhole) {
  HostInitInfo full = FullInfo();
  full.errorMessage = std::string(1500, 'e');
  full.errorMessage[999] = 'L';
  PeerInitShape shape;
  shape.moreTail = 40;  // fields of a newer Host at the end of InitInfoMore
  const Bytes record = codec_test::PeerInitInfo(full, shape);
  RecordingLog log;
  HostInitInfo info;
  ASSERT_EQ(ReadRetInitInfoCmd(record.data(), record.size(), &info, &log), record.size());
  EXPECT_TRUE(log.lines.empty()) << log.All();
  EXPECT_EQ(info.errorMessage, full.errorMessage.substr(0, 1000));
  info.errorMessage = full.errorMessage;
  EXPECT_EQ(info, full) << "everything after the text and the unknown fields is read";
}

TEST(HostInitInfoTest, InitInfoMoreShorterThanItsFieldsStopsAtItsEnd) {
  Bytes record = codec_test::PeerInitInfo(FullInfo());
  // M at 98 + m + 4 (m = 5): say the block ends in the middle of the screen height.
  const std::size_t mAt = 98 + 5 + 4;
  record[mAt] = 6 + 2 + 4 + 4 + 2 + 1;
  record[mAt + 1] = 0;
  RecordingLog log;
  HostInitInfo info;
  EXPECT_EQ(ReadRetInitInfoCmd(record.data(), record.size(), &info, &log), record.size());
  EXPECT_TRUE(log.Has("RetInitInfoCmd: not enough space for reading screen height")) << log.All();
  EXPECT_EQ(info.screenWidth, 1920);
  EXPECT_EQ(info.screenHeight, 0);
}

// A record cut at any length is refused: its own length field promises more.
TEST(HostInitInfoTest, EveryCutIsRefused) {
  const Bytes record = codec_test::PeerInitInfo(FullInfo());
  for (std::size_t cut = 0; cut < record.size(); ++cut) {
    const Bytes exact(record.begin(), record.begin() + static_cast<long>(cut));
    HostInitInfo info;
    RecordingLog log;
    ASSERT_EQ(ReadRetInitInfoCmd(exact.empty() ? nullptr : exact.data(), cut, &info, &log), 0) << cut;
    // With the rest of the record behind the length: still nothing read past it.
    ASSERT_EQ(ReadRetInitInfoCmd(record.data(), cut, &info), 0) << cut;
    ASSERT_FALSE(log.lines.empty()) << cut;
  }
}

// A record whose length field says it ends early: every field that does not fit is named,
// the record is skipped whole, and what came before it is kept.
TEST(HostInitInfoTest, ARecordEndingEarlyNamesTheFieldThatDidNotFit) {
  const HostInitInfo full = FullInfo();
  const Bytes record = codec_test::PeerInitInfo(full);
  struct Field {
    std::size_t end;
    const char* what;  // nullptr: a cut here ends the record cleanly
  };
  // Ends of the fields for an error text of 5 and a message "Welcome %s" with one argument.
  const std::size_t messageEnd = 295 + 4 + 2 + 10 + 2 + 5;
  const Field fields[] = {
      {96, "host os version or host os version mask"},
      {98, "error message length"},
      {107, "host features extended 2"},  // the text takes what is left, then the list is short
      {109, "init info more length"},
      {111, "cache blocks"},
      {115, "host features extended 3"},
      {119, "reserved"},
      {121, "screen width"},
      {123, "screen height"},
      {125, "screen flags"},
      {189, "model id"},
      {221, "reserved model id"},
      {255, "computer name"},
      {287, "host name"},
      {295, "host time"},
      {messageEnd, "message and args"},
      {messageEnd + 4, "2fa flags and length"},
      {messageEnd + 6, "MonitorCount"},
      {messageEnd + 8, "MonitorPrimary"},
      {messageEnd + 8 + 6, "NACDirectDomainName"},
      {messageEnd + 14 + 24, "NACDirectDomainURL"},
      {messageEnd + 38 + 8, "NACDirectDomainHostName"},
      {messageEnd + 46 + 8, "m_NACDirectConnectionHostId"},
  };
  ASSERT_EQ(fields[std::size(fields) - 1].end, record.size());
  // The optional groups start at these ends; a record that ends there is whole.
  const std::size_t groupStarts[] = {255, 287, messageEnd + 4, messageEnd + 8, messageEnd + 14, messageEnd + 38};
  for (std::size_t cut = 88; cut < record.size(); ++cut) {
    Bytes shortened(record.begin(), record.begin() + static_cast<long>(cut));
    SetV(shortened);
    RecordingLog log;
    HostInitInfo info;
    ASSERT_EQ(ReadRetInitInfoCmd(shortened.data(), shortened.size(), &info, &log), cut) << cut;
    const bool clean = std::find(std::begin(groupStarts), std::end(groupStarts), cut) != std::end(groupStarts);
    if (clean) {
      EXPECT_TRUE(log.lines.empty()) << cut << "\n" << log.All();
      continue;
    }
    const Field* field = fields;
    while (field->end <= cut) ++field;
    EXPECT_TRUE(log.Has(std::string("RetInitInfoCmd: not enough space for reading ") + field->what))
        << cut << "\n"
        << log.All();
    EXPECT_EQ(log.lines.size(), 1u) << cut << "\n" << log.All();
    EXPECT_EQ(info.featureList, full.featureList);
    if (cut >= 255) {
      EXPECT_EQ(info.computerName, full.computerName) << cut;
    } else {
      EXPECT_EQ(info.hostName, HostInitInfo{}.hostName) << cut;
    }
  }
  // Ending right after the computer name: no name, message, monitors or access-control data.
  Bytes shortened(record.begin(), record.begin() + 255);
  SetV(shortened);
  HostInitInfo info;
  ASSERT_EQ(ReadRetInitInfoCmd(shortened.data(), shortened.size(), &info), 255);
  EXPECT_EQ(info.hostName, HostInitInfo{}.hostName);
  EXPECT_EQ(info.message, MessageWithArgs{});
  EXPECT_EQ(info.monitorCount, 0);
  EXPECT_TRUE(info.nacDirectDomainUrl.empty());
  EXPECT_EQ(info.nacConnectionHostId, 0u);
  EXPECT_EQ(info.screenFlags, 3);
}

TEST(HostInitInfoTest, GeneratedInfosRoundTripFromTheHostsWriter) {
  Random random(0xC0FFEE);
  for (int n = 0; n < 3000; ++n) {
    PeerInitShape shape;
    const HostInitInfo expected = codec_test::RandomInitInfo(random, &shape);
    Bytes record = codec_test::PeerInitInfo(expected, shape);
    const std::size_t length = record.size();
    if (random.Chance(2)) record.push_back(0);
    HostInitInfo info;
    RecordingLog log;
    const std::uint16_t parsed = ReadRetInitInfoCmd(record.data(), record.size(), &info, &log);
    ASSERT_EQ(parsed, length) << n << "\n" << log.All();
    ASSERT_EQ(info, expected) << n;
    // A group 6 without its id only says so.
    if (shape.groups == 6 && !shape.withHostId && (expected.featureListEx & FLMX_VAR_INIT_INFO)) {
      EXPECT_TRUE(log.Has("RetInitInfoCmd: not enough space for reading m_NACDirectConnectionHostId"));
    } else {
      EXPECT_TRUE(log.lines.empty()) << n << "\n" << log.All();
    }
  }
}

}  // namespace
