// The bounded cursors: room errors reach the handler with their text and stop the cursor
// before the end of its buffer; soft reads move nothing when short; the message block and
// the unwrap check.

#include "lib/session/session_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/session/binary_writer_copy.h"
#include "lib/session/tests/support/codec_test_support.h"

namespace {

using codec_test::Bytes;
using codec_test::RecordingLog;

struct HandlerLines {
  std::vector<std::string> lines;
  CodecErrorHandler Handler() {
    return {[](void* context, const char* message) {
              static_cast<HandlerLines*>(context)->lines.emplace_back(message);
            },
            this};
  }
};

TEST(BinaryWriterTest, PutsLittleEndianFieldsAndPatchesAPlaceholder) {
  Bytes buffer(32, 0xEE);
  BinaryWriter w(buffer.data(), 20);
  EXPECT_TRUE(w.Put8(0x12));
  EXPECT_TRUE(w.Put16(0x3456));
  const auto length = w.PutLengthPlaceholder();
  EXPECT_TRUE(w.Put32(0x789ABCDE));
  const std::uint8_t sixteen[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  EXPECT_FALSE(w.Put16Bytes(sixteen));  // 9 written, 11 left
  EXPECT_TRUE(w.Failed());
  w.PatchLength(length, 0xBEEF);
  const Bytes expected = {0x12, 0x56, 0x34, 0xEF, 0xBE, 0xDE, 0xBC, 0x9A, 0x78};
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 9), expected);
  EXPECT_EQ(Bytes(buffer.begin() + 9, buffer.end()), Bytes(23, 0xEE)) << "nothing past the failed put";
}

TEST(BinaryWriterTest, RoomErrorGoesToTheHandlerOnceAndTheCursorStaysFailed) {
  Bytes buffer(8, 0xEE);
  HandlerLines handler;
  RecordingLog log;
  BinaryWriter w(buffer.data(), 5, &log, handler.Handler());
  EXPECT_TRUE(w.Put32(1));
  EXPECT_FALSE(w.Put16(2));
  EXPECT_FALSE(w.Put8(3)) << "one byte would fit, but the cursor has failed";
  ASSERT_EQ(handler.lines.size(), 1u);
  EXPECT_EQ(handler.lines[0], "At pos 4 there is less bytes left 1 then requested 2");
  EXPECT_TRUE(log.lines.empty()) << "the handler, not the logger, gets room errors";
  EXPECT_EQ(buffer[4], 0xEE);
}

TEST(BinaryWriterTest, WithoutAHandlerTheRoomErrorGoesToTheLogger) {
  Bytes buffer(3);
  RecordingLog log;
  BinaryWriter w(buffer.data(), 3, &log);
  EXPECT_FALSE(w.PutZeros(4));
  EXPECT_TRUE(log.Has("At pos 0 there is less bytes left 3 then requested 4")) << log.All();
  // A null destination has no room at all.
  BinaryWriter none(nullptr, 100, &log);
  EXPECT_FALSE(none.Put8(1));
  EXPECT_EQ(none.Room(), 0);
}

TEST(BinaryReaderTest, StrictReadsReportAndFailSoftReadsLeaveTheCursor) {
  const Bytes data = {0x01, 0x02, 0x03, 0x04, 0x05};
  HandlerLines handler;
  BinaryReader r(data.data(), data.size(), nullptr, handler.Handler());
  std::uint16_t w16 = 0;
  std::uint32_t w32 = 0;
  std::uint64_t w64 = 0;
  EXPECT_TRUE(r.Read16(&w16));
  EXPECT_EQ(w16, 0x0201);
  EXPECT_FALSE(r.TryRead32(&w32));
  EXPECT_FALSE(r.TryRead64(&w64));
  EXPECT_FALSE(r.TrySkip(4));
  EXPECT_EQ(r.Position(), 2) << "soft reads move nothing when short";
  EXPECT_TRUE(handler.lines.empty()) << "soft reads report nothing";
  EXPECT_FALSE(r.Read32(&w32));
  EXPECT_EQ(w32, 0u);
  ASSERT_EQ(handler.lines.size(), 1u);
  EXPECT_EQ(handler.lines[0], "At pos 2 there is less bytes left 3 than requested 4");
  std::uint8_t b = 0;
  EXPECT_FALSE(r.Read8(&b)) << "a failed cursor reads nothing more";
}

TEST(BinaryReaderTest, TextIsTakenWholeOrNotAtAll) {
  const Bytes data = {3, 0, 'a', 'b', 'c', 5, 0, 'x', 'y'};
  BinaryReader r(data.data(), data.size());
  std::string text = "before";
  EXPECT_TRUE(r.TryReadText16(&text));
  EXPECT_EQ(text, "abc");
  text = "kept";
  EXPECT_FALSE(r.TryReadText16(&text));
  EXPECT_EQ(text, "kept");
  EXPECT_EQ(r.Position(), 5);
}

TEST(BinaryReaderTest, APulledInEndBoundsReadsUntilRestored) {
  const Bytes data(10, 7);
  BinaryReader r(data.data(), data.size());
  r.SetEnd(4);
  std::uint32_t v = 0;
  std::uint16_t w = 0;
  EXPECT_TRUE(r.TryRead32(&v));
  EXPECT_FALSE(r.TryRead16(&w));
  r.SetEnd(1000);
  EXPECT_EQ(r.End(), 10) << "never past the received length";
  r.RestoreEnd();
  EXPECT_EQ(r.Left(), 6);
}

TEST(MessageWithArgsTest, ReadsTextAndArgumentsAndClearsOnAShortBlock) {
  struct Case {
    const char* name;
    Bytes wire;
    bool ok;
    std::uint16_t id;
    std::string text;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"no texts", {0x34, 0x12, 0, 0}, true, 0x1234, "", {}},
      {"text only", {1, 0, 1, 0, 2, 0, 'h', 'i'}, true, 1, "hi", {}},
      {"text and two args", {2, 0, 3, 0, 1, 0, 'm', 1, 0, 'a', 0, 0}, true, 2, "m", {"a", ""}},
      {"count beyond the texts", {2, 0, 2, 0, 1, 0, 'm'}, false, 0, "", {}},
      {"text cut short", {2, 0, 1, 0, 5, 0, 'a', 'b'}, false, 0, "", {}},
      {"count cut short", {2, 0, 1}, false, 0, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BinaryReader r(c.wire.data(), c.wire.size());
    MessageWithArgs m;
    m.text = "stale";
    m.args = {"stale"};
    EXPECT_EQ(ReadMessageWithArgs(r, &m), c.ok);
    EXPECT_EQ(m.id, c.id);
    EXPECT_EQ(m.text, c.text);
    EXPECT_EQ(m.args, c.args);
    EXPECT_EQ(r.Position(), c.ok ? c.wire.size() : 0u);
  }
}

TEST(GenericUnwrapTest, RefusesEmptyAndShortRecordsWithTheirTexts) {
  RecordingLog log;
  BinaryReader empty(nullptr, 0, &log);
  EXPECT_FALSE(GenericUnwrap(empty, 0x0E, 82));
  EXPECT_TRUE(log.Has("GenericUnwrap: empty buffer for 0x0e")) << log.All();

  const Bytes shortRecord(15, 0x40);
  BinaryReader r(shortRecord.data(), shortRecord.size(), &log);
  EXPECT_FALSE(GenericUnwrap(r, 0x40, 16));
  EXPECT_TRUE(log.Has("GenericUnwrap: size for 0x40 is too small 15, expected 16")) << log.All();

  // The code byte itself is the dispatcher's business.
  const Bytes enough(16, 0x99);
  BinaryReader ok(enough.data(), enough.size(), &log);
  EXPECT_TRUE(GenericUnwrap(ok, 0x40, 16));
  EXPECT_EQ(ok.Position(), 1);
}

TEST(BinaryWriterCopyTest, CopiesWhatFitsAndRefusesTheRestUntouched) {
  RecordingLog log;
  Bytes dest(8, 0xEE);
  const Bytes source = {1, 2, 3, 4, 5};
  const ByteWriteResult fits = BinaryWriterCopy(dest.data(), 5, source.data(), 5, &log);
  EXPECT_TRUE(fits.ok);
  EXPECT_EQ(fits.length, 5);
  EXPECT_EQ(Bytes(dest.begin(), dest.begin() + 6), (Bytes{1, 2, 3, 4, 5, 0xEE}));

  Bytes untouched(8, 0xEE);
  const ByteWriteResult refused = BinaryWriterCopy(untouched.data(), 4, source.data(), 5, &log);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.length, 0);
  EXPECT_EQ(untouched, Bytes(8, 0xEE));
  EXPECT_TRUE(log.Has("BinaryWriterCopy: no room to write 5 bytes into 4 buffer")) << log.All();
  EXPECT_TRUE(BinaryWriterCopy(nullptr, 0, nullptr, 0, nullptr).ok) << "an empty range fits anywhere";
}

TEST(CodecLogTest, EveryEntryReachesLogVAndTheNullLoggerTakesAll) {
  RecordingLog log;
  CodecLog& base = log;
  base.Log("a %d", 1);
  base.LogAt(7, "b %s", "x");
  EXPECT_EQ(log.lines, (std::vector<std::string>{"a 1", "b x"}));
  NullCodecLog().Log("dropped %d", 1);
  NullCodecLog().LogAt(1, "dropped");
  EXPECT_EQ(&NullCodecLog(), &NullCodecLog());
}

TEST(MaskTest, MaskInPlaceRunsModuloTheMaskLength) {
  Bytes bytes(70, 0);
  const Bytes mask = codec_test::Mask34(3);
  MaskInPlace(bytes.data(), bytes.size(), mask.data(), mask.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], mask[i % 34]) << i;
  // No mask leaves the bytes as they are rather than dividing by zero.
  MaskInPlace(bytes.data(), bytes.size(), mask.data(), 0);
  EXPECT_EQ(bytes[0], mask[0]);
}

}  // namespace
