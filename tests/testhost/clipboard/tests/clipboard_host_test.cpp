// The test Host's clipboard and chat checks on their own: the format stream both ways,
// a Guest's send taken apart (and its faults found), the Host's commands, and the chat line
// rules.

#include <gtest/gtest.h>

#include <random>

#include "clipboard_host.h"
#include "lib/base/kx_codec.h"

namespace {

using namespace pgr_testhost;
using namespace pgr_testhost::clip;

TEST(TestHostClipboard, StreamRoundTripsAndRefusesCutEntries) {
  std::mt19937 random(23);
  for (int round = 0; round < 200; ++round) {
    std::vector<Entry> entries;
    for (int i = 0, n = static_cast<int>(random() % 5); i < n; ++i) {
      Entry e;
      if (random() % 2) e.name = std::string(1 + random() % 30, static_cast<char>('A' + random() % 26));
      else e.number = static_cast<std::uint16_t>(random());
      e.data.resize(random() % 500);
      for (auto& b : e.data) b = static_cast<std::uint8_t>(random());
      entries.push_back(e);
    }
    const Bytes stream = WriteStream(entries);
    std::vector<Entry> back;
    std::string why;
    ASSERT_TRUE(ParseStream(stream, &back, &why)) << why;
    EXPECT_EQ(back, entries);
    if (!stream.empty()) {
      const Bytes cut(stream.begin(), stream.end() - 1);
      EXPECT_FALSE(ParseStream(cut, &back, &why));
    }
  }
}

Bytes GuestChunk(KxCompressState& state, std::uint8_t code, const Bytes& plain) {
  Bytes middle(65535), packed(65535);
  std::uint16_t m = 0, p = 0;
  EXPECT_TRUE(KxCompress(nullptr, 2, middle.data(), &m, 65535, plain.data(), static_cast<std::uint16_t>(plain.size())));
  EXPECT_TRUE(KxCompress(&state, 7, packed.data(), &p, 65535, middle.data(), m));
  Bytes out{0x40, code, static_cast<std::uint8_t>(p), static_cast<std::uint8_t>(p >> 8)};
  out.insert(out.end(), packed.begin(), packed.begin() + p);
  return out;
}

TEST(TestHostClipboard, GuestSendsAreCheckedChunkByChunk) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::uint8_t, std::size_t>> chunks;  // code, plain size
    bool last;
    bool ok;
  } cases[] = {
      {"three chunks", {{0, 3200}, {3, 3200}, {3, 600}}, true, true},
      {"a chunk above 3200 bytes", {{0, 3201}}, true, false},
      {"a first chunk coded 3", {{3, 100}}, true, false},
      {"a later chunk coded 0", {{0, 100}, {0, 100}}, true, false},
  };
  for (const Case& c : cases) {
    KxCompressState state{};
    KxCompressInitState(&state);
    GuestSend send;
    Bytes all;
    bool ok = true;
    std::string why;
    for (const auto& [code, size] : c.chunks) {
      Bytes plain(size);
      for (std::size_t i = 0; i < size; ++i) plain[i] = static_cast<std::uint8_t>(i * 7);
      all.insert(all.end(), plain.begin(), plain.end());
      const Bytes command = GuestChunk(state, code, plain);
      ok = ok && send.Feed(command.data(), command.size(), &why);
    }
    const Bytes last{0x40, 4, 0, 0};
    if (ok) ok = send.Feed(last.data(), last.size(), &why);
    EXPECT_EQ(ok, c.ok) << c.what << ": " << why;
    if (c.ok) {
      EXPECT_TRUE(send.done());
      EXPECT_EQ(send.stream(), all);
      EXPECT_FALSE(send.Feed(last.data(), last.size(), &why)) << "nothing after the last data";
    }
  }
}

TEST(TestHostClipboard, ChatLineRules) {
  const std::string header = "Guest>\n";
  const std::string h = header;
  struct Case {
    const char* what;
    std::string text;
    bool last;
    bool ok;
  } cases[] = {
      {"the last line", h + "hello\n", true, true},
      {"no header", "hello\n", true, false},
      {"no line feed", h + "hello", true, false},
      {"full line", h + std::string(250 - 2 * 7, 'x') + "...\n", false, true},
      {"too long", h + std::string(250 - 2 * 7 + 4, 'x') + "...\n", false, false},
      {"cut after a space past 200", h + std::string(200, 'x') + " ...\n", false, true},
      {"closed early without a space", h + std::string(200, 'x') + "...\n", false, false},
      {"closed without dots", h + std::string(236, 'x') + "\n", false, false},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_EQ(CheckChatLine(header, c.text, c.last, &why), c.ok) << c.what << ": " << why;
  }
}

}  // namespace
