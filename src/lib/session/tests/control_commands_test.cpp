// The display request in its four formats and the palette record: exact bytes, the
// selection's wire form, refusal at every shorter capacity, and round trips against the
// Host's own reader and writer.

#include "lib/session/control_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/session/tests/support/codec_test_support.h"
#include "session_test_util.h"

namespace {

using codec_test::Bytes;
using codec_test::Random;
using codec_test::RecordingLog;
using pgr::session_test::Cat;

ControlCmd Sample() {
  ControlCmd cmd;
  cmd.colors = 1;
  cmd.initcompress = 2;
  cmd.compresslevel = 3;
  cmd.captureMode = 5;
  cmd.refreshview = 6;
  cmd.enableview = 7;
  cmd.returnpalette = 8;
  cmd.returncursorshape = 9;
  cmd.setviewport = 10;
  cmd.viewportLeft = 0x0102;
  cmd.viewportRight = 0x0304;
  cmd.viewportTop = 0x0506;
  cmd.viewportBottom = 0x0708;
  cmd.maxentX = 0x090A;
  cmd.maxentY = 0x0B0C;
  cmd.validopt = 0x11;
  cmd.opt = 0xAABBCCDD;
  cmd.returnmouse = 0x21;
  cmd.resetview = 0x22;
  cmd.stretch = 0x23;
  cmd.stretchWidth = 0x3132;
  cmd.stretchHeight = 0x3334;
  cmd.dibChangeEx = 0x41;
  for (int i = 0; i < 6; ++i) cmd.options[i] = static_cast<std::uint8_t>(0x51 + i);
  cmd.selectionKind = 1;
  cmd.value1 = 0x61;
  cmd.value2 = 0x62;
  cmd.value3 = 0x63;
  cmd.value4 = 0x64;
  cmd.value5 = 0x65;
  cmd.hasSelection = 1;
  cmd.jpegRequested = 1;
  cmd.jpegLevel = 80;
  return cmd;
}

const Bytes kHead = {1, 2, 3, 5, 6, 7, 8, 9, 10, 0x02, 0x01, 0x04, 0x03, 0x06, 0x05, 0x08, 0x07, 0x0A, 0x09, 0x0C, 0x0B};

TEST(ControlCmdTest, WritesEachFormatExactly) {
  const Bytes ex = {0x11, 0xDD, 0xCC, 0x21, 0x22, 0x23, 0x32, 0x31, 0x34, 0x33, 0x41};
  const Bytes options = {0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0xBB, 0xAA};
  const Bytes selection = {1, 0, 0, 0, 0, 0, 0x62, 0, 0, 0, 0x61, 0, 0, 0, 0x63, 0, 0, 0, 0x64, 0, 0, 0, 1, 80};
  const Bytes expected[4] = {
      Cat({{0x08}, kHead}),
      Cat({{0x15}, kHead, {66, 0}, ex, options, selection}),
      Cat({{0x15}, kHead, {34, 0}, ex}),
      Cat({{0x15}, kHead, {42, 0}, ex, options}),
  };
  for (int format = 0; format < 4; ++format) {
    SCOPED_TRACE(format);
    ASSERT_EQ(expected[format].size(), kControlCmdSizes[format]);
    Bytes buffer(100, 0xEE);
    RecordingLog log;
    const CmdWriteResult written = WriteControlCmd(buffer.data(), 100, Sample(), format, &log);
    EXPECT_EQ(written.length, expected[format].size());
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + written.length), expected[format]);
    EXPECT_EQ(buffer[written.length], 0xEE);
    EXPECT_TRUE(log.lines.empty()) << log.All();
  }
}

TEST(ControlCmdTest, EveryShorterCapacityIsRefusedWithItsText) {
  for (int format = 0; format < 4; ++format) {
    const std::uint16_t size = kControlCmdSizes[format];
    for (std::uint16_t capacity = 0; capacity < size; ++capacity) {
      Bytes buffer(size + 4, 0xEE);
      RecordingLog log;
      ASSERT_EQ(WriteControlCmd(buffer.data(), capacity, Sample(), format, &log).length, 0);
      ASSERT_EQ(buffer, Bytes(size + 4, 0xEE)) << format << " " << capacity;
      const std::string name = format == 0 ? "ControlCmd" : "ControlCmdEx";
      ASSERT_TRUE(log.Has(name + ": dest buffer is too small: " + std::to_string(capacity) +
                          ", expected: " + std::to_string(size)))
          << log.All();
    }
  }
  RecordingLog log;
  Bytes buffer(100);
  EXPECT_EQ(WriteControlCmd(buffer.data(), 100, Sample(), 4, &log).length, 0);
  EXPECT_EQ(WriteControlCmd(buffer.data(), 100, Sample(), -1, &log).length, 0);
  EXPECT_EQ(log.lines.size(), 2u) << log.All();
}

TEST(ControlCmdTest, SelectionTravelsInItsWireForm) {
  struct Case {
    std::uint8_t has;
    std::uint32_t kind;
    std::uint16_t wire;
    std::uint32_t values[4];
  };
  const Case cases[] = {
      {0, 1, 0, {0, 0, 0, 0}},         {1, 0, 3, {0, 0, 0, 0}},
      {1, 1, 1, {0x62, 0x61, 0x63, 0x64}}, {1, 2, 2, {0x65, 0, 0, 0}},
      {1, 3, 0, {0, 0, 0, 0}},         {1, 0xFFFFFFFF, 0, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    ControlCmd cmd = Sample();
    cmd.hasSelection = c.has;
    cmd.selectionKind = c.kind;
    Bytes buffer(67);
    ASSERT_EQ(WriteControlCmd(buffer.data(), 67, cmd, 1).length, 67);
    const auto peer = codec_test::PeerReadControlCmd(buffer);
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->selectionKind, c.wire);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(peer->values[i], c.values[i]) << i;
  }
}

TEST(ControlCmdTest, GeneratedRequestsRoundTripThroughTheHostsReader) {
  Random r(0x5EED);
  for (int n = 0; n < 3000; ++n) {
    ControlCmd cmd;
    cmd.colors = r.Byte();
    cmd.initcompress = r.Byte();
    cmd.compresslevel = r.Byte();
    cmd.captureMode = r.Byte();
    cmd.refreshview = r.Byte();
    cmd.enableview = r.Byte();
    cmd.returnpalette = r.Byte();
    cmd.returncursorshape = r.Byte();
    cmd.setviewport = r.Byte();
    std::uint16_t* words[] = {&cmd.viewportLeft, &cmd.viewportRight, &cmd.viewportTop, &cmd.viewportBottom,
                              &cmd.maxentX,      &cmd.maxentY,       &cmd.stretchWidth, &cmd.stretchHeight};
    for (auto* w : words) *w = static_cast<std::uint16_t>(r.Next());
    cmd.validopt = r.Byte();
    cmd.opt = static_cast<std::uint32_t>(r.Next());
    cmd.returnmouse = r.Byte();
    cmd.resetview = r.Byte();
    cmd.stretch = r.Byte();
    cmd.dibChangeEx = r.Byte();
    for (auto& o : cmd.options) o = r.Byte();
    cmd.selectionKind = r.Below(4);
    cmd.value1 = static_cast<std::uint32_t>(r.Next());
    cmd.value2 = static_cast<std::uint32_t>(r.Next());
    cmd.value3 = static_cast<std::uint32_t>(r.Next());
    cmd.value4 = static_cast<std::uint32_t>(r.Next());
    cmd.value5 = static_cast<std::uint32_t>(r.Next());
    cmd.hasSelection = static_cast<std::uint8_t>(r.Below(2));
    cmd.jpegRequested = r.Byte();
    cmd.jpegLevel = r.Byte();
    const int format = static_cast<int>(r.Below(4));
    Bytes buffer(kControlCmdSizes[format]);
    ASSERT_EQ(WriteControlCmd(buffer.data(), static_cast<std::uint16_t>(buffer.size()), cmd, format).length,
              buffer.size());
    const auto peer = codec_test::PeerReadControlCmd(buffer);
    ASSERT_TRUE(peer) << n;
    EXPECT_EQ(peer->head, (Bytes{cmd.colors, cmd.initcompress, cmd.compresslevel, cmd.captureMode, cmd.refreshview,
                                 cmd.enableview, cmd.returnpalette, cmd.returncursorshape, cmd.setviewport}));
    const std::uint16_t expectedWords[6] = {cmd.viewportLeft, cmd.viewportRight, cmd.viewportTop,
                                            cmd.viewportBottom, cmd.maxentX,     cmd.maxentY};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(peer->words[i], expectedWords[i]);
    if (format == 0) continue;
    EXPECT_EQ(peer->validopt, cmd.validopt);
    EXPECT_EQ(peer->opt, format == 2 ? (cmd.opt & 0xFFFF) : cmd.opt);
    EXPECT_EQ(peer->mid, (Bytes{cmd.returnmouse, cmd.resetview, cmd.stretch}));
    EXPECT_EQ(peer->stretchWidth, cmd.stretchWidth);
    EXPECT_EQ(peer->stretchHeight, cmd.stretchHeight);
    EXPECT_EQ(peer->dibChangeEx, cmd.dibChangeEx);
    if (format == 2) continue;
    EXPECT_EQ(peer->options, Bytes(cmd.options, cmd.options + 6));
    if (format == 3) continue;
    EXPECT_EQ(peer->selectionKind, ControlCmdWireSelectionKind(cmd));
    EXPECT_EQ(peer->jpegRequested, cmd.jpegRequested);
    EXPECT_EQ(peer->jpegLevel, cmd.jpegLevel);
  }
}

TEST(DibPaletteTest, KeepsTheRangeAndRefusesAShortOne) {
  const Bytes palette = {1, 2, 3, 4, 5, 6, 7, 8};
  Bytes record = codec_test::PeerDibPalette(palette);
  record.push_back(0);
  RecordingLog log;
  DibPalette out;
  ASSERT_EQ(ReadDibPaletteCmd(record.data(), record.size(), &out, &log), 10);
  EXPECT_EQ(out.bytes, record.data() + 2);
  EXPECT_EQ(out.length, 8);
  EXPECT_TRUE(log.lines.empty()) << log.All();

  for (std::size_t cut = 0; cut < 10; ++cut) {
    RecordingLog cutLog;
    const Bytes exact(record.begin(), record.begin() + static_cast<long>(cut));
    ASSERT_EQ(ReadDibPaletteCmd(exact.empty() ? nullptr : exact.data(), cut, &out, &cutLog), 0) << cut;
    ASSERT_EQ(ReadDibPaletteCmd(record.data(), cut, &out, nullptr), 0) << cut;
    EXPECT_EQ(out.bytes, nullptr);
    if (cut >= 2) {
      EXPECT_TRUE(cutLog.Has("DibPaletteCmd: not enough space to read data: " + std::to_string(cut - 2) +
                             ", needs: 8"))
          << cutLog.All();
    } else {
      EXPECT_TRUE(cutLog.Has("At pos 0 there is less bytes left " + std::to_string(cut) + " than requested 2"))
          << cutLog.All();
    }
  }

  // From a reader that stands after a code byte, the bytes parsed count from its start.
  Bytes withCode = {0x77};
  withCode.insert(withCode.end(), record.begin(), record.end());
  BinaryReader reader(withCode.data(), withCode.size());
  reader.Skip(1);
  EXPECT_EQ(DibPaletteCmd(reader, &out), 11);
}

TEST(DibPaletteTest, GeneratedPalettesRoundTrip) {
  Random r(0xD1B);
  for (int n = 0; n < 500; ++n) {
    const Bytes palette = r.RandomBytes(r.Chance(4) ? r.Below(1100) : r.Below(40));
    const Bytes record = codec_test::PeerDibPalette(palette);
    DibPalette out;
    ASSERT_EQ(ReadDibPaletteCmd(record.data(), record.size(), &out), record.size());
    EXPECT_EQ(Bytes(out.bytes, out.bytes + out.length), palette);
  }
}

}  // namespace
