/*
 * Checks the conversion between UCS-4 text and a compact stored form that is either Huffman-coded
 * or plain UTF-8, with the first byte showing which. The round trips turn a string into stored
 * bytes with StoredText and read them back with Load, and both helpers also check the terminator
 * on the way. Fixed byte vectors pin the coded format, and other tests cover ties in size,
 * truncation, empty and damaged input. The last test works on the adaptive symbol model itself and
 * checks its order and its codes after many updates.
 */
#include "lib/base/kx_compact_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/base/kx_textconv.h"

namespace {

std::u32string U32(const char* utf8) {
  char32_t out[256];
  // The input range includes the terminating zero; with it, out holds texts of up to 255
  // characters.
  char32_t* end = Utf8ToUcs4(out, out + 256, utf8, utf8 + std::strlen(utf8) + 1);
  return std::u32string(out, end);
}

// The stored bytes of a text in a destination of `room` bytes (terminator included).
std::vector<std::uint8_t> StoredText(const std::u32string& text, std::size_t room = 64) {
  // The 0x55 filler makes the check of *end meaningful: a zero there was written by the call. That
  // check also needs a room of at least 1.
  std::vector<char> buffer(room, '\x55');
  char* end = Ucs4ToCompactText(buffer.data(), buffer.data() + room, text.c_str(),
                                text.c_str() + text.size() + 1);
  EXPECT_EQ(*end, 0);
  return std::vector<std::uint8_t>(buffer.data(), end);
}

std::u32string Load(const std::vector<std::uint8_t>& stored, std::size_t room = 256) {
  std::vector<char32_t> out(room, U'?');
  std::vector<char> in(stored.begin(), stored.end());
  // StoredText leaves the terminator out of its result, so it is put back and counted in the input
  // range.
  in.push_back(0);
  char32_t* end = CompactTextToUcs4(out.data(), out.data() + room, in.data(), in.data() + in.size());
  EXPECT_EQ(*end, 0u);
  return std::u32string(out.data(), end);
}

bool IsCoded(const std::vector<std::uint8_t>& stored) {
  // 0x80 to 0xBF are UTF-8 continuation bytes, which cannot begin a valid UTF-8 text. So 0xB1
  // marks a coded text, while 0x61 is simply the letter a.
  return !stored.empty() && stored[0] >= 0x80 && stored[0] <= 0xBF;
}

TEST(KxCompactTextTest, KnownCodedForms) {
  struct Case {
    const char* text;
    std::vector<std::uint8_t> coded;
  };
  const Case cases[] = {
      {"0a-1b-2c-3d", {0xB1, 0x06, 0x5F, 0x08, 0xAE, 0x0D, 0x37, 0x70, 0xC0}},
      {"192.168.1.10", {0xAE, 0x7A, 0xD4, 0xCD, 0xAA, 0x4C, 0x73, 0x63, 0x86}},
      {"ab:cd:ef:01:23:45",
       {0xA1, 0x0A, 0x29, 0xC8, 0x95, 0x8D, 0x8B, 0x9A, 0xB3, 0x34, 0x6B, 0xC3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::vector<std::uint8_t> stored = StoredText(U32(c.text));
    EXPECT_EQ(stored, c.coded);
    EXPECT_EQ(Load(stored), U32(c.text));
  }
}

TEST(KxCompactTextTest, WindowMovesAsLongAsUtf8StayCoded) {
  // Greek letters, a hyphen and umlauts: two window moves; 17 bytes either way.
  const std::u32string text = U"\u03A9\u03BC\u03AD\u03B3\u03B1-\u00C4\u00D6\u00DC";
  // As UTF-8 this takes 5 * 2 + 1 + 3 * 2 = 17 bytes. The first byte 0xB8 instead of 0xCE shows
  // that a tie goes to the coded form.
  const std::vector<std::uint8_t> stored = StoredText(text);
  ASSERT_EQ(stored.size(), 17u);
  EXPECT_EQ(stored[0], 0xB8);
  EXPECT_EQ(stored[1], 0x5A);
  EXPECT_EQ(stored[2], 0xFE);
  EXPECT_EQ(stored[3], 0xE0);
  EXPECT_EQ(Load(stored), text);
}

TEST(KxCompactTextTest, StoredAsUtf8WhenCodingDoesNotPay) {
  struct Case {
    std::u32string text;
    const char* utf8;
  };
  const Case cases[] = {
      {U"a", "a"},                                      // the end symbol alone costs a byte
      {U"ZQXJ", "ZQXJ"},                                // rare letters code long
      {std::u32string(U"x") + char32_t{0x800000} + U"y", "x\xF8\xA0\x80\x80\x80y"},  // beyond range
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> stored = StoredText(c.text);
    EXPECT_EQ(std::string(stored.begin(), stored.end()), c.utf8);
    EXPECT_FALSE(IsCoded(stored));
    EXPECT_EQ(Load(stored), c.text);
  }
}

TEST(KxCompactTextTest, RoundTripsAcrossPagesAndPlanes) {
  const std::u32string texts[] = {
      U"station-42.example.org",
      U"\u00C4rger \u00FCber \u00F6de Stra\u00DFen",
      U"\u65E5\u672C\u8A9E\u306E\u540D\u524D",
      U"\U0001F600\U0001F601a\U00010000\U0007FFFF\u0100",
      U"!\"#$%&'()*+,-./0123456789:;<=>?@ABC",
      std::u32string(1, char32_t{0x7FFFFF}) + U"\u0041\u0800",
  };
  for (const std::u32string& text : texts) {
    const std::vector<std::uint8_t> stored = StoredText(text, 256);
    // Holds for whichever form was chosen; the test does not ask which one it was.
    EXPECT_EQ(Load(stored), text);
  }
}

TEST(KxCompactTextTest, TextThatDoesNotFitIsCutWhole) {
  const std::u32string text = U"0a-1b-2c-3d-4e-5f-6a-7b-8c-9d-0e-1f-2a-3b-4c-5d";
  for (std::size_t room = 1; room <= 40; ++room) {
    SCOPED_TRACE(room);
    const std::vector<std::uint8_t> stored = StoredText(text, room);
    // Strictly less, since the terminator needs a byte of its own: room 1 must give an empty text.
    ASSERT_LT(stored.size(), room);
    const std::u32string back = Load(stored);
    EXPECT_EQ(back, text.substr(0, back.size()));  // a prefix, no damaged character
  }
}

TEST(KxCompactTextTest, EmptyInputsAndDestinations) {
  EXPECT_TRUE(StoredText(U"").empty());
  char out[4] = {'z', 'z', 'z', 'z'};
  const char32_t text[] = U"abc";
  // Without room not even a terminator is written, so this must run before the call below that
  // puts a zero into out[0].
  EXPECT_EQ(Ucs4ToCompactText(out, out, text, text + 4), out);       // no room at all
  EXPECT_EQ(out[0], 'z');
  EXPECT_EQ(Ucs4ToCompactText(nullptr, nullptr, text, text + 4), nullptr);
  EXPECT_EQ(Ucs4ToCompactText(out, out + 4, nullptr, nullptr), out);
  EXPECT_EQ(out[0], 0);
  char32_t back[4] = {1, 1, 1, 1};
  EXPECT_EQ(CompactTextToUcs4(back, back + 4, nullptr, nullptr), back);
  EXPECT_EQ(back[0], 0u);
}

TEST(KxCompactTextTest, Utf8InputDecodesLikeTheUtf8Reader) {
  // None of these begins with a byte from 0x80 to 0xBF, so they are read as plain UTF-8. The 0xFF
  // is invalid there and must come out just as Utf8ToUcs4 gives it.
  const char* inputs[] = {"plain", "\xC3\x84rger", "\xF0\x9F\x98\x80!", "a\xFFz", ""};
  for (const char* input : inputs) {
    const char* inputEnd = input + std::strlen(input) + 1;
    char32_t expected[32];
    char32_t* expectedEnd = Utf8ToUcs4(expected, expected + 32, input, inputEnd);
    char32_t got[32];
    char32_t* gotEnd = CompactTextToUcs4(got, got + 32, input, inputEnd);
    EXPECT_EQ(std::u32string(got, gotEnd), std::u32string(expected, expectedEnd));
  }
}

TEST(KxCompactTextTest, CodedTextMayHoldZeroBytes) {
  // Readers go by the stored length: a zero byte inside the coded form is data.
  const std::u32string text = U"\u00EA" U"CQ\u00EA\u03E1\u03DB?\u03E1\u03D1\u03DC5.";
  const std::vector<std::uint8_t> stored = StoredText(text);
  ASSERT_TRUE(IsCoded(stored));
  bool zero = false;
  // Leaves out the last byte, so the zero found has coded data after it and a reader using strlen
  // would cut the text short.
  for (std::size_t i = 0; i + 1 < stored.size(); ++i) zero |= stored[i] == 0;
  ASSERT_TRUE(zero);
  EXPECT_EQ(Load(stored), text);
}

TEST(KxCompactTextTest, MisplacedSymbolsGiveXAndAnEarlyEndStops) {
  // The coded form of "0a" cut inside its second symbol: the text ends at the input end.
  std::vector<std::uint8_t> stored = StoredText(U"0a-1b-2c-3d");
  stored.resize(2);
  const std::u32string back = Load(stored);
  EXPECT_EQ(back, std::u32string(U"0a-1b-2c-3d").substr(0, back.size()));
  // Damaged input decodes to something bounded, never past the destination.
  std::vector<std::uint8_t> noise = {0xBF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // One of the 8 places is for the terminator, which leaves at most 7 characters.
  EXPECT_LE(Load(noise, 8).size(), 7u);
}

TEST(KxCompactTextTest, ModelStaysAHuffmanTreeThroughARebuild) {
  KxCompactModel* model = KxCompactModel::Create();
  ASSERT_NE(model, nullptr);
  // Enough updates to pass the rebuild at a total of 32768 more than once.
  for (int i = 0; i < 70000; ++i) model->Update(static_cast<std::uint16_t>((i * 7) % 5 == 0 ? 97 : i % 323));
  EXPECT_LT(model->total, 32768u);
  EXPECT_EQ(model->total, static_cast<std::uint32_t>(model->weight[0]) + model->weight[1]);
  // Nodes are kept in order of falling weight, with the heaviest at index 0; the two first ones
  // together carry the whole total.
  for (int n = 1; n < KxCompactModel::kNodes; ++n) ASSERT_LE(model->weight[n], model->weight[n - 1]) << n;
  // Every symbol still codes to a path that decodes back to it.
  for (std::uint16_t s = 0; s < KxCompactModel::kSymbols; ++s) {
    std::uint8_t bits[KxCompactModel::kNodes / 2];
    const int count = model->Code(s, bits);
    std::uint8_t bytes[64] = {};
    KxBitWriter writer{bytes, bytes + sizeof bytes};
    ASSERT_TRUE(writer.Put(bits, count));
    // The reader is limited to the count of bits just written, so a path that needed more would
    // not decode from real data.
    KxBitReader reader{bytes, static_cast<std::size_t>(count)};
    // Decoding takes the model by a non-const pointer. The copy keeps the original tree the same
    // for every symbol and for both directions.
    KxCompactModel copy = *model;
    EXPECT_EQ(KxCompactDecodeSymbol(&copy, &reader), s);
  }
  KxCompactModelFree(model);
}

}  // namespace
