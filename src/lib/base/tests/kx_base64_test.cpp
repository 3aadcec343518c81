/*
 * Exercises Base64 at three levels: conversion between bounded pointer ranges, a block codec whose
 * state carries partial groups from call to call, and a streamer that pumps a source into a sink.
 * Bounded calls return the end of what they wrote, or null when they refuse, which the helpers
 * turn into a string or "<null>". One table of texts over Generated bytes serves both the bounded
 * and the block tests, so the two must agree. Bounded text ends with a zero, while block and
 * stream encoding end it with a line feed.
 */
#include "lib/base/kx_base64.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "lib/base/tests/base_test_support.h"

// Expected texts are the output of `base64 -w0` (`base64 -w64` for lines) and of
// `basenc --base64url -w0` over the same bytes.

namespace {

using base_test::Bytes;
using base_test::BytesOf;
using base_test::Generated;
using base_test::kCharCanary;

// Encodes into a buffer of exactly `size` characters with canaries behind it. Returns the
// text, or "<null>" when the encoder refused.
std::string EncodedText(const Bytes& data, std::size_t size, const char* separator,
                        std::uint32_t flags, bool* canariesIntact = nullptr) {
  // The 16 cells past `size` keep the canary unless the encoder overruns the end it was given.
  std::vector<char> buffer(size + 16, kCharCanary);
  char* end = Base64EncodeBounded(buffer.data(), buffer.data() + size, data.data(), data.size(),
                                  separator, flags);
  if (canariesIntact) {
    *canariesIntact = true;
    for (std::size_t i = size; i < buffer.size(); ++i) *canariesIntact &= buffer[i] == kCharCanary;
  }
  if (!end) {
    EXPECT_EQ(buffer[0], 0) << "a refused encoding leaves an empty text";
    // '<' is in neither alphabet, so this marker can't be mistaken for encoded text.
    return "<null>";
  }
  // The returned pointer addresses the terminator, so subtracting the start gives the text length.
  EXPECT_EQ(*end, 0);
  EXPECT_EQ(static_cast<std::size_t>(end - buffer.data()), std::strlen(buffer.data()));
  return buffer.data();
}

std::string EncodeAll(const Bytes& data, std::uint32_t flags = 0, const char* separator = nullptr) {
  // Ample for any input: the text grows by about a third, separators add little, and 64 covers the
  // terminator and very short data.
  return EncodedText(data, 4 * data.size() + 64, separator, flags);
}

// Decodes into a buffer of `room` bytes; "<null>" when the decoder refused.
std::string DecodedText(const std::string& text, std::size_t room, std::uint32_t flags = 0) {
  // One byte more than the decoder is told about, as a canary.
  std::vector<std::uint8_t> buffer(room + 1, 0xEE);
  std::uint8_t* end = Base64DecodeBounded(buffer.data(), buffer.data() + room, text.data(),
                                          text.data() + text.size(), flags);
  if (!end) return "<null>";
  EXPECT_EQ(buffer[room], 0xEE) << "wrote past the end";
  // Built from a pointer range because decoded data may contain zero bytes.
  return std::string(buffer.data(), end);
}

std::string DecodeAll(const std::string& text, std::uint32_t flags = 0) {
  // Decoding never yields more bytes than it reads characters, so this room can't cut the result
  // short.
  return DecodedText(text, text.size() + 8, flags);
}

struct ToolCase {
  std::size_t length;
  const char* standard;
  const char* urlSafe;
};

// Lengths 1 to 8 cover the three possible remainders of a group. 47, 48 and 49 sit around 48
// bytes, which fill exactly 64 characters, and 100 makes the text longer than one line.
const ToolCase kToolCases[] = {
    {1, "xg==", "xg=="},
    {2, "xn4=", "xn4="},
    {3, "xn6B", "xn6B"},
    {4, "xn6Baw==", "xn6Baw=="},
    {5, "xn6Ba0s=", "xn6Ba0s="},
    {6, "xn6Ba0v7", "xn6Ba0v7"},
    {7, "xn6Ba0v74g==", "xn6Ba0v74g=="},
    {8, "xn6Ba0v74vs=", "xn6Ba0v74vs="},
    {12, "xn6Ba0v74vtU9r3f", "xn6Ba0v74vtU9r3f"},
    {47, "xn6Ba0v74vtU9r3ffBzhhwG/Md5Wcg9HZ2aHWaqIPFnqVhN70oWh2DxUVS83rmU=",
     "xn6Ba0v74vtU9r3ffBzhhwG_Md5Wcg9HZ2aHWaqIPFnqVhN70oWh2DxUVS83rmU="},
    {48, "xn6Ba0v74vtU9r3ffBzhhwG/Md5Wcg9HZ2aHWaqIPFnqVhN70oWh2DxUVS83rmVb",
     "xn6Ba0v74vtU9r3ffBzhhwG_Md5Wcg9HZ2aHWaqIPFnqVhN70oWh2DxUVS83rmVb"},
    {49, "xn6Ba0v74vtU9r3ffBzhhwG/Md5Wcg9HZ2aHWaqIPFnqVhN70oWh2DxUVS83rmVb2g==",
     "xn6Ba0v74vtU9r3ffBzhhwG_Md5Wcg9HZ2aHWaqIPFnqVhN70oWh2DxUVS83rmVb2g=="},
    {100,
     "xn6Ba0v74vtU9r3ffBzhhwG/Md5Wcg9HZ2aHWaqIPFnqVhN70oWh2DxUVS83rmVb2gJ5mMzjGnaOX9mZjx8/"
     "Nu5DeE0N+r6m2uSGjtwpbU7/VuFwIPuPsVgFkMUJ3FPNqjtImQ==",
     "xn6Ba0v74vtU9r3ffBzhhwG_Md5Wcg9HZ2aHWaqIPFnqVhN70oWh2DxUVS83rmVb2gJ5mMzjGnaOX9mZjx8_"
     "Nu5DeE0N-r6m2uSGjtwpbU7_VuFwIPuPsVgFkMUJ3FPNqjtImQ=="},
};

TEST(Base64BoundedTest, EncodesAsTheToolsDo) {
  for (const ToolCase& c : kToolCases) {
    // The expected texts are fixed, so they hold only as long as Generated returns the same bytes
    // for a length.
    const Bytes data = Generated(c.length);
    EXPECT_EQ(EncodeAll(data), c.standard) << c.length;
    EXPECT_EQ(EncodeAll(data, kKxBase64UrlSafe), c.urlSafe) << c.length;
  }
  const struct {
    const char* text;
    const char* standard;
    const char* urlSafe;
  } texts[] = {
      {"f", "Zg==", "Zg=="},         {"fo", "Zm8=", "Zm8="},         {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg=="}, {"fooba", "Zm9vYmE=", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"}, {"\xFB\xFF\xBF", "+/+/", "-_-_"},
  };
  for (const auto& t : texts) {
    EXPECT_EQ(EncodeAll(BytesOf(t.text)), t.standard) << t.text;
    EXPECT_EQ(EncodeAll(BytesOf(t.text), kKxBase64UrlSafe), t.urlSafe) << t.text;
  }
}

TEST(Base64BoundedTest, DecodesWhatTheToolsWrote) {
  for (const ToolCase& c : kToolCases) {
    const Bytes data = Generated(c.length);
    const std::string expected(data.begin(), data.end());
    EXPECT_EQ(DecodeAll(c.standard), expected) << c.length;
    EXPECT_EQ(DecodeAll(c.urlSafe, kKxBase64UrlSafe), expected) << c.length;
  }
}

TEST(Base64BoundedTest, BreaksLinesEvery64CharactersAsBase64Does) {
  const struct {
    std::size_t length;
    const char* lines;  // base64 -w64, without its final line feed
  } cases[] = {
      {100,
       "xn6Ba0v74vtU9r3ffBzhhwG/Md5Wcg9HZ2aHWaqIPFnqVhN70oWh2DxUVS83rmVb\n"
       "2gJ5mMzjGnaOX9mZjx8/Nu5DeE0N+r6m2uSGjtwpbU7/VuFwIPuPsVgFkMUJ3FPN\n"
       "qjtImQ=="},
      {144,
       "xn6Ba0v74vtU9r3ffBzhhwG/Md5Wcg9HZ2aHWaqIPFnqVhN70oWh2DxUVS83rmVb\n"
       "2gJ5mMzjGnaOX9mZjx8/Nu5DeE0N+r6m2uSGjtwpbU7/VuFwIPuPsVgFkMUJ3FPN\n"
       "qjtImVLTUp0Gn+q1wgYTmEmyAR6sMogxnFJGlXE2j1f2OR0W+oh09Zh8F1xBu21x"},
      {145,
       "xn6Ba0v74vtU9r3ffBzhhwG/Md5Wcg9HZ2aHWaqIPFnqVhN70oWh2DxUVS83rmVb\n"
       "2gJ5mMzjGnaOX9mZjx8/Nu5DeE0N+r6m2uSGjtwpbU7/VuFwIPuPsVgFkMUJ3FPN\n"
       "qjtImVLTUp0Gn+q1wgYTmEmyAR6sMogxnFJGlXE2j1f2OR0W+oh09Zh8F1xBu21x\n"
       "jg=="},
  };
  for (const auto& c : cases) {
    const Bytes data = Generated(c.length);
    // Separators stand between lines, not after the last: 144 bytes make 192 characters, three
    // full lines with two breaks.
    EXPECT_EQ(EncodeAll(data, 0, "\n"), c.lines) << c.length;
    std::string crlf;
    // Derives the CR LF form from the same table. The separator doesn't count toward the 64
    // characters, so the lines break at the same places.
    for (const char* p = c.lines; *p; ++p) crlf += *p == '\n' ? std::string("\r\n") : std::string(1, *p);
    EXPECT_EQ(EncodeAll(data, 0, "\r\n"), crlf) << c.length;
    EXPECT_EQ(EncodeAll(data, 0, ""), EncodeAll(data)) << "an empty separator counts as none";
    // The decoder skips the line ends.
    EXPECT_EQ(DecodeAll(crlf), std::string(data.begin(), data.end()));
  }
}

TEST(Base64BoundedTest, PaddingFlags) {
  const Bytes a = BytesOf("A");
  EXPECT_EQ(EncodeAll(a), "QQ==");
  EXPECT_EQ(EncodeAll(a, kKxBase64DotPad), "QQ..");
  EXPECT_EQ(EncodeAll(a, kKxBase64NoPad), "QQ");
  EXPECT_EQ(EncodeAll(BytesOf("AB"), kKxBase64NoPad), "QUI");
  EXPECT_EQ(EncodeAll(BytesOf("ABC"), kKxBase64NoPad), "QUJD");
  // The flags combine: 0xFB alone in the last group gives the values 62 and 48, "-w" in the URL
  // alphabet, followed by two dots.
  EXPECT_EQ(EncodeAll(BytesOf("\xFB\xFF\xBF\xFB"), kKxBase64UrlSafe | kKxBase64DotPad), "-_-_-w..");
}

// The exact size fits; one cell less refuses the whole text and writes nothing past end.
TEST(Base64BoundedTest, NeedsRoomForEverythingOrWritesNothing) {
  // For 100 bytes: 34 groups make 136 characters, two CR LF pairs add 4 and the terminator 1,
  // giving 141. Without padding, 4 bytes need 6 characters and the terminator, giving 7.
  const struct {
    std::size_t length;
    const char* separator;
    std::uint32_t flags;
    std::size_t exactSize;  // characters, separators and terminator
  } cases[] = {
      {1, nullptr, 0, 5},
      {3, nullptr, 0, 5},
      {4, nullptr, 0, 9},
      {1, nullptr, kKxBase64NoPad, 3},
      {2, nullptr, kKxBase64NoPad, 4},
      {4, nullptr, kKxBase64NoPad, 7},
      {48, "\r\n", 0, 65},   // one full line: no separator after it
      {49, "\r\n", 0, 71},   // 64 + CR LF + 4 + terminator
      {100, "\r\n", 0, 141},
  };
  for (const auto& c : cases) {
    const Bytes data = Generated(c.length);
    bool intact = false;
    const std::string fitted = EncodedText(data, c.exactSize, c.separator, c.flags, &intact);
    EXPECT_NE(fitted, "<null>") << c.length;
    // Confirms that exactSize has no slack, so that one cell less really is too small.
    EXPECT_EQ(fitted.size() + 1, c.exactSize) << c.length;
    EXPECT_TRUE(intact);
    // `size` shrinks along with the end pointer, so the canary region now starts at the very cell
    // that was taken away.
    EXPECT_EQ(EncodedText(data, c.exactSize - 1, c.separator, c.flags, &intact), "<null>")
        << c.length;
    EXPECT_TRUE(intact);
  }
}

TEST(Base64BoundedTest, EncoderArguments) {
  char buffer[16] = "junk";
  const std::uint8_t byte = 0x41;
  EXPECT_EQ(Base64Encode(nullptr, buffer + 16, &byte, 1, nullptr), nullptr);
  EXPECT_EQ(Base64Encode(buffer, buffer, &byte, 1, nullptr), nullptr);
  EXPECT_EQ(buffer[0], 'j') << "an empty destination is not touched";
  // With a usable destination, a refusal still empties the text.
  EXPECT_EQ(Base64Encode(buffer, buffer + 16, nullptr, 1, nullptr), nullptr);
  EXPECT_EQ(buffer[0], 0);
  // Refilled so that an old zero can't pass for one written by the next call.
  std::strcpy(buffer, "junk");
  // A null source is refused even when the length is 0; the valid pointer with length 0 below
  // succeeds with an empty text.
  EXPECT_EQ(Base64Encode(buffer, buffer + 16, nullptr, 0, nullptr), nullptr);
  std::strcpy(buffer, "junk");
  EXPECT_EQ(Base64Encode(buffer, buffer + 16, &byte, 0, nullptr), buffer);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(Base64Encode(buffer, buffer + 16, &byte, SIZE_MAX, nullptr), nullptr)
      << "a data range that wraps around";
}

TEST(Base64BoundedTest, DecodesShortRestsAndStopsAtPadding) {
  // A text may stop inside a group. "QUJ" holds 18 bits: 0x41, 0x42 and the bits 01, which fill up
  // with zeros to 0x40 and count as a byte. In "QUI" the leftover bits are 00, so nothing is
  // added.
  const struct {
    const char* text;
    std::uint32_t flags;
    const char* expected;
  } cases[] = {
      {"QQ==", 0, "A"},
      {"QQ", 0, "A"},
      {"Q", 0, "\x40"},            // six bits, then zeros
      {"QUI", 0, "AB"},            // the third byte is zero: not counted
      {"QUJ", 0, "AB\x40"},        // it is not zero here
      {"QQ==QUJD", 0, "A"},        // the pad ends the text
      {"QQ..", kKxBase64DotPad, "A"},
      {"QQ==", kKxBase64DotPad, "A"},  // '=' is no pad now, and foreign: skipped
      {"Q U\r\nJ\tD", 0, "ABC"},
      {"Q-UJD", 0, "ABC"},         // '-' is not in the standard alphabet
      {"-_-_", kKxBase64UrlSafe, "\xFB\xFF\xBF"},
      {"+/+/", kKxBase64UrlSafe, ""},  // nor '+' and '/' in the URL-safe one
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeAll(c.text, c.flags), c.expected) << c.text;
  // The explicit length 7 keeps the zero and the characters behind it inside the range, so it is
  // the decoder that stops there.
  EXPECT_EQ(DecodeAll(std::string("QQ\0QUJD", 7)), "A") << "a zero ends the text";
}

TEST(Base64BoundedTest, StrictDecodingRejectsForeignCharactersButNotBlanks) {
  EXPECT_EQ(DecodeAll("Q-UJD", kKxBase64Strict), "<null>");
  // One foreign character spoils the whole result, even after a complete group.
  EXPECT_EQ(DecodeAll("QUJD*", kKxBase64Strict), "<null>");
  EXPECT_EQ(DecodeAll("QUJD\xC3", kKxBase64Strict), "<null>");
  EXPECT_EQ(DecodeAll("+/+/", kKxBase64Strict | kKxBase64UrlSafe), "<null>");
  // Blanks and line ends are still skipped in strict mode, so text broken into lines decodes.
  EXPECT_EQ(DecodeAll("Q U\r\nJD", kKxBase64Strict), "ABC");
  EXPECT_EQ(DecodeAll("QQ==*", kKxBase64Strict), "A") << "nothing after the pad is read";
}

TEST(Base64BoundedTest, DecodingStopsQuietlyWhenTheDestinationIsFull) {
  EXPECT_EQ(DecodedText("QUJDREVG", 6), "ABCDEF");
  // The output may end inside a group: the second group holds D, E and F, and F is dropped. A full
  // destination is not a refusal, so the result isn't null.
  EXPECT_EQ(DecodedText("QUJDREVG", 5), "ABCDE");
  EXPECT_EQ(DecodedText("QUJDREVG", 4), "ABCD");
  EXPECT_EQ(DecodedText("QUJDREVG", 1), "A");
  EXPECT_EQ(DecodedText("QUJDREVGR0g=", 7), "ABCDEFG");
}

TEST(Base64BoundedTest, DecoderArguments) {
  std::uint8_t buffer[8];
  const char* text = "QUJD";
  EXPECT_EQ(Base64Decode(nullptr, buffer + 8, text, text + 4), nullptr);
  EXPECT_EQ(Base64Decode(buffer, nullptr, text, text + 4), nullptr);
  EXPECT_EQ(Base64Decode(buffer + 1, buffer, text, text + 4), nullptr);
  // Two null text pointers count as an empty text, and an empty destination is enough for it. A
  // single null pointer, as in the next two calls, is refused.
  EXPECT_EQ(Base64Decode(buffer, buffer, nullptr, nullptr), buffer);
  EXPECT_EQ(Base64Decode(buffer, buffer + 8, nullptr, text + 4), nullptr);
  EXPECT_EQ(Base64Decode(buffer, buffer + 8, text, nullptr), nullptr);
  // A range whose end lies before its start is refused, for the text as for the destination above.
  EXPECT_EQ(Base64Decode(buffer, buffer + 8, text + 1, text), nullptr);
  EXPECT_EQ(Base64Decode(buffer, buffer + 8, text, text), buffer);
}

// ---- Streaming codec ----

TEST(KxB64StreamingTest, EncodesManAndEndsWithALineFeed) {
  KxB64EncodeState state;
  KxB64EncoderReset(&state);
  char out[16];
  std::size_t n = KxB64EncodeBlock("Man", 3, out, &state);
  // The end call appends at out + n. Three bytes made a complete group, so it has no padding to
  // write, just the line feed.
  n += KxB64EncodeEnd(out + n, &state);
  EXPECT_EQ(std::string(out, n), "TWFu\n");
}

TEST(KxB64StreamingTest, EncoderCharacterLookup) {
  EXPECT_EQ(KxB64EncodeChar(0), 'A');
  EXPECT_EQ(KxB64EncodeChar(62), '+');
  EXPECT_EQ(KxB64EncodeChar(63), '/');
  // Values above 63 give the pad character instead of reading past the alphabet.
  EXPECT_EQ(KxB64EncodeChar(64), '=');
  EXPECT_EQ(KxB64EncodeChar(255), '=');
}

// Any split of the input gives the tool's text; the end writes the padding and the line
// feed.
TEST(KxB64StreamingTest, EncodesAcrossBlocksAsBase64Does) {
  for (const ToolCase& c : kToolCases) {
    const Bytes data = Generated(c.length);
    // 1, 2, 4, 5 and 64 aren't multiples of 3, so groups straddle the calls and the state has to
    // hold their first bytes.
    for (std::size_t piece : {1, 2, 4, 5, 64}) {
      KxB64EncodeState state;
      KxB64EncoderReset(&state);
      std::string text;
      // At most 64 new bytes and 2 held back make 22 groups, or 88 characters, per call.
      char out[128];
      for (std::size_t at = 0; at < data.size(); at += piece) {
        const std::size_t n = std::min(piece, data.size() - at);
        text.append(out, KxB64EncodeBlock(data.data() + at, n, out, &state));
      }
      text.append(out, KxB64EncodeEnd(out, &state));
      EXPECT_EQ(text, std::string(c.standard) + "\n") << c.length << " in pieces of " << piece;
      // Counts groups, including a partial one that the end call completes: 100 bytes give 34.
      EXPECT_EQ(state.groups, (c.length + 2) / 3);
    }
  }
}

TEST(KxB64StreamingTest, DecodesAcrossBlocksSkippingEverythingElse) {
  for (const ToolCase& c : kToolCases) {
    const Bytes data = Generated(c.length);
    // Line ends, blanks and the URL-safe characters are all skipped.
    std::string text = std::string(c.standard) + "\r\n";
    // Lands in the middle of the text; for a one-byte input that is between its two pads. Here '-'
    // and '_' are noise, not the values 62 and 63.
    text.insert(text.size() / 2, " \n-_*");
    // 1, 3 and 5 split the groups of four characters, while 1000 passes any of these texts in one
    // call.
    for (std::size_t piece : {1, 3, 5, 1000}) {
      KxB64DecodeState state;
      KxB64DecoderReset(&state);
      // KxB64DecodeBlock is given no capacity, so the caller has to provide enough room; one byte
      // per character is more than it can fill.
      Bytes out(text.size());
      std::size_t made = 0;
      for (std::size_t at = 0; at < text.size(); at += piece) {
        made += KxB64DecodeBlock(text.data() + at, std::min(piece, text.size() - at),
                                 out.data() + made, &state);
      }
      out.resize(made);
      // Decoding needs no closing call: complete bytes are out as soon as their characters have
      // been read.
      EXPECT_EQ(out, data) << c.length << " in pieces of " << piece;
    }
  }
}

// ---- Stream wrappers ----

class MemorySource : public KxByteSource {
 public:
  explicit MemorySource(std::string data) : data_(std::move(data)) {}
  bool Readable() override { return true; }  // the first empty read ends the input
  std::size_t Read(std::uint8_t* buffer, std::size_t count) override {
    const std::size_t n = std::min(count, data_.size() - at_);
    std::memcpy(buffer, data_.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  std::string data_;
  std::size_t at_ = 0;
};

class WideSource : public KxWideSource {
 public:
  explicit WideSource(std::u16string data) : data_(std::move(data)) {}
  // Announces the end before an empty read happens, so between them the two sources cover both
  // ways an input can finish.
  bool Readable() override { return at_ < data_.size(); }
  std::size_t Read(WCHAR* buffer, std::size_t count) override {
    const std::size_t n = std::min(count, data_.size() - at_);
    // `n` counts characters, while memcpy needs bytes.
    std::memcpy(buffer, data_.data() + at_, n * sizeof(WCHAR));
    at_ += n;
    return n;
  }

 private:
  std::u16string data_;
  std::size_t at_ = 0;
};

class StringSink : public KxByteSink {
 public:
  bool Write(const std::uint8_t* data, std::size_t count) override {
    // The data is recorded even when the call then reports failure, and `writes` counts the
    // attempt.
    text.append(reinterpret_cast<const char*>(data), count);
    ++writes;
    return !failWrites;
  }
  std::string text;
  int writes = 0;
  bool failWrites = false;
};

class WideSink : public KxWideSink {
 public:
  bool Write(const WCHAR* data, std::size_t count) override {
    text.append(data, count);
    return true;
  }
  std::u16string text;
};

std::string ToString(const Bytes& data) { return {data.begin(), data.end()}; }

TEST(KxB64StreamerTest, EncodesAndDecodesWholeStreams) {
  const Bytes data = Generated(10000);
  // The stream form isn't broken into lines: its text is one long line with a closing line feed.
  const std::string expected = EncodeAll(data) + "\n";
  // Neither 1, 5 nor 4096 is a multiple of 3 or spans the 10,000 bytes, so groups cross block
  // borders in each run.
  for (std::size_t block : {std::size_t{1}, std::size_t{5}, std::size_t{4096}}) {
    KxB64Streamer streamer(block);
    MemorySource input(ToString(data));
    StringSink encoded;
    ASSERT_TRUE(streamer.EncodeStream(input, encoded));
    EXPECT_EQ(encoded.text, expected) << block;

    MemorySource text(encoded.text);
    StringSink decoded;
    ASSERT_TRUE(streamer.DecodeStream(text, decoded));
    EXPECT_EQ(decoded.text, ToString(data)) << block;
  }
}

TEST(KxB64StreamerTest, StateStartsAfreshForTheNextStream) {
  KxB64Streamer streamer(4);
  MemorySource first("A");
  StringSink out;
  ASSERT_TRUE(streamer.EncodeStream(first, out));
  MemorySource second("Man");
  ASSERT_TRUE(streamer.EncodeStream(second, out));
  // Each stream brings its own padding and line feed. State left over from "A" would have shifted
  // the groups of "Man".
  EXPECT_EQ(out.text, "QQ==\nTWFu\n");

  MemorySource cut("QUJ");  // a partial group left behind
  StringSink bytes;
  ASSERT_TRUE(streamer.DecodeStream(cut, bytes));
  MemorySource next("TWFu");
  ASSERT_TRUE(streamer.DecodeStream(next, bytes));
  // The six bits in J that don't complete a third byte are dropped, not carried into the next
  // stream. The bounded decoder, by contrast, makes them a byte 0x40.
  EXPECT_EQ(bytes.text, "ABMan");
}

TEST(KxB64StreamerTest, WideTextTravelsAsUtf16LittleEndian) {
  const std::u16string text = u"abc\u00E9\u20AC";
  // The bytes 61 00 62 00 63 00 E9 00 AC 20.
  const std::string expected = "YQBiAGMA6QCsIA==\n";
  // Four characters decode to three bytes, one and a half WCHARs, so a block may end inside a
  // character and its first byte has to wait for the next block.
  for (std::size_t block : {std::size_t{1}, std::size_t{3}, std::size_t{4096}}) {
    KxB64Streamer streamer(block);
    WideSource input(text);
    StringSink encoded;
    ASSERT_TRUE(streamer.EncodeStreamW(input, encoded));
    EXPECT_EQ(encoded.text, expected) << block;

    MemorySource base64(encoded.text);
    WideSink decoded;
    ASSERT_TRUE(streamer.DecodeStreamW(base64, decoded));
    EXPECT_EQ(decoded.text, text) << block;
  }
}

TEST(KxB64StreamerTest, WideDecodingDropsAnOddLastByte) {
  for (std::size_t block : {std::size_t{1}, std::size_t{5}, std::size_t{4096}}) {
    KxB64Streamer streamer(block);
    MemorySource base64("YQBiAGM=");  // 61 00 62 00 63
    WideSink decoded;
    // The lone 0x63 can't form a WCHAR; it is dropped and the call still succeeds.
    ASSERT_TRUE(streamer.DecodeStreamW(base64, decoded));
    EXPECT_EQ(decoded.text, u"ab") << block;
  }
}

TEST(KxB64StreamerTest, AFailedWriteStopsTheStream) {
  KxB64Streamer streamer(3);
  MemorySource input("abcdefghi");
  StringSink out;
  out.failWrites = true;
  EXPECT_FALSE(streamer.EncodeStream(input, out));
  // The nine bytes would take three blocks of 3, but after the first refused write nothing more is
  // sent, not even the closing line feed.
  EXPECT_EQ(out.writes, 1);
  // The state was reset all the same.
  MemorySource next("Man");
  StringSink good;
  ASSERT_TRUE(streamer.EncodeStream(next, good));
  EXPECT_EQ(good.text, "TWFu\n");
}

}  // namespace
