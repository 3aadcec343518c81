// The clipboard's format stream: its layout, a stream cut anywhere between writes, the
// bound a receive keeps (announced sizes are checked, never reserved), and which formats
// are collected and which may be put onto the local clipboard.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "lib/remotecontrol/clipboard/clipboard_store.h"

namespace {

std::vector<BYTE> Bytes(const std::string& text) { return std::vector<BYTE>(text.begin(), text.end()); }

std::vector<BYTE> Serialise(KxClipboardStore& store, DWORD step) {
  std::vector<BYTE> out;
  std::vector<BYTE> buffer(step);
  for (;;) {
    DWORD count = 0;
    EXPECT_TRUE(store.Read(buffer.data(), step, &count));
    if (count == 0) return out;
    out.insert(out.end(), buffer.begin(), buffer.begin() + count);
  }
}

TEST(ClipboardStream, EntriesAreLaidOutByNumberOrName) {
  KxClipboardStore store;
  store.Add({13, ""}, {'h', 0, 'i', 0});
  store.Add({0, "Ole Private"}, Bytes("xyz"));
  store.Add({1, ""}, {});
  const std::vector<BYTE> expected = {
      0, 13, 0, 4, 0, 0, 0, 'h', 0, 'i', 0,                                 // standard: 7-byte header
      11, 'O', 'l', 'e', ' ', 'P', 'r', 'i', 'v', 'a', 't', 'e', 3, 0, 0, 0, 'x', 'y', 'z',  // named
      0, 1, 0, 0, 0, 0, 0};                                                   // empty data
  EXPECT_EQ(Serialise(store, 5), expected);
  // Exhausted: nothing more, and an empty store gives an empty stream.
  DWORD count = 1;
  BYTE b[4];
  EXPECT_TRUE(store.Read(b, 4, &count));
  EXPECT_EQ(count, 0u);
  KxClipboardStore empty;
  EXPECT_TRUE(Serialise(empty, 3).empty());
}

// Any store survives serialising in any steps and deserialising in any cuts.
TEST(ClipboardStream, RoundTripsOverGeneratedStoresAndCuts) {
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    KxClipboardStore sent;
    const int entries = static_cast<int>(random() % 6);
    for (int i = 0; i < entries; ++i) {
      KxClipboardKey key;
      if (random() % 3 == 0) {
        const std::size_t n = 1 + random() % kKxClipboardNameMax;
        for (std::size_t c = 0; c < n; ++c) key.name.push_back(static_cast<char>(1 + random() % 255));
      } else {
        key.number = static_cast<WORD>(random());
      }
      std::vector<BYTE> data(random() % 4 == 0 ? 0 : random() % 3000);
      for (auto& byte : data) byte = static_cast<BYTE>(random());
      sent.Add(key, data);
    }
    const std::vector<BYTE> stream = Serialise(sent, 1 + random() % 700);
    KxClipboardStore received;
    std::size_t at = 0;
    while (at < stream.size()) {
      const std::size_t part = std::min<std::size_t>(stream.size() - at, random() % 40);
      ASSERT_TRUE(received.Write(stream.data() + at, static_cast<DWORD>(part)));
      at += part;
    }
    EXPECT_TRUE(received.Complete());
    EXPECT_EQ(received.Entries(), sent.Entries()) << "round " << round;
    EXPECT_EQ(received.GetTotalSize(), sent.GetTotalSize());
  }
}

TEST(ClipboardStream, ACutAtEveryByteResumesWithTheNextWrite) {
  KxClipboardStore sent;
  sent.Add({0, "HTML Format"}, Bytes("<b>x</b>"));
  sent.Add({8, ""}, {1, 2, 3});
  sent.Add({7, ""}, {});
  const std::vector<BYTE> stream = Serialise(sent, 1000);
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    KxClipboardStore received;
    ASSERT_TRUE(received.Write(stream.data(), static_cast<DWORD>(cut)));
    EXPECT_EQ(received.Complete(), cut == 0 || cut == 24 || cut == 34 || cut == stream.size())
        << cut;
    ASSERT_TRUE(received.Write(stream.data() + cut, static_cast<DWORD>(stream.size() - cut)));
    EXPECT_TRUE(received.Complete());
    EXPECT_EQ(received.Entries(), sent.Entries()) << "cut at " << cut;
  }
}

TEST(ClipboardStream, TheBoundRefusesWhatWouldPassIt) {
  auto header = [](std::uint32_t size) {
    return std::vector<BYTE>{0, 1, 0, static_cast<BYTE>(size), static_cast<BYTE>(size >> 8),
                             static_cast<BYTE>(size >> 16), static_cast<BYTE>(size >> 24)};
  };
  struct Case {
    const char* what;
    std::uint32_t limit;
    std::vector<std::uint32_t> sizes;
    bool ok;
  };
  std::vector<Case> cases = {
      {"exactly the limit", 100, {100}, true},
      {"one past the limit", 100, {101}, false},
      {"two entries together past it", 100, {60, 41}, false},
      {"two entries together at it", 100, {60, 40}, true},
      {"an announced 4 GiB under the cap", kKxClipboardCap, {0xFFFFFFFFu}, false},
      {"a limit above the cap is the cap", 0xFFFFFFFFu, {kKxClipboardCap + 1}, false},
  };
  std::vector<std::uint32_t> manyEmpty(kKxClipboardEntriesMax, 0);
  std::vector<std::uint32_t> tooManyEmpty(kKxClipboardEntriesMax + 1, 0);
  cases.push_back({"as many empty entries as may be", 100, manyEmpty, true});
  cases.push_back({"one empty entry more", 100, tooManyEmpty, false});
  for (const Case& c : cases) {
    KxClipboardStore store(c.limit);
    bool ok = true;
    for (const std::uint32_t size : c.sizes) {
      const std::vector<BYTE> h = header(size);
      ok = store.Write(h.data(), static_cast<DWORD>(h.size()));
      if (!ok) break;
      // The entry grows only as its bytes come.
      EXPECT_EQ(store.Entries().back().data.capacity(), 0u) << c.what;
      const std::vector<BYTE> data(size, 0x5A);
      ok = store.Write(data.data(), size);
      if (!ok) break;
    }
    EXPECT_EQ(ok, c.ok) << c.what;
    if (!c.ok) {
      EXPECT_TRUE(store.Failed()) << c.what;
      const BYTE more[7] = {0, 1, 0, 0, 0, 0, 0};
      EXPECT_FALSE(store.Write(more, 7)) << c.what << ": a failed store takes nothing more";
    }
  }
}

TEST(ClipboardStreamFormats, CollectedAndPutSetsDiffer) {
  struct Case {
    KxClipboardKey key;
    bool collected;
    bool put;
  } cases[] = {
      {{1, ""}, true, true},   {{7, ""}, false, true},   {{13, ""}, true, true},
      {{8, ""}, true, true},   {{6, ""}, true, true},    {{12, ""}, true, true},
      {{4, ""}, true, false},  {{5, ""}, true, false},   {{11, ""}, true, false},
      {{2, ""}, false, false}, {{15, ""}, false, false}, {{3, ""}, false, false},
      {{0, "HTML Format"}, true, true},
      {{0, "Rich Text Format"}, true, true},
      {{0, "FileNameW"}, true, false},
      {{0, "Shell IDList Array"}, true, false},
      {{0, "html format"}, true, true},  // names compare without case, as registering does
      {{0, "HTML Format "}, true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KxClipboardFormatAccepted(c.key), c.collected) << c.key.number << c.key.name;
    EXPECT_EQ(KxClipboardFormatAcceptedForPut(c.key), c.put) << c.key.number << c.key.name;
  }
}

}  // namespace
