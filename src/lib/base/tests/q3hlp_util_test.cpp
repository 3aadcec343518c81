#include "lib/base/q3hlp_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "lib/base/kx_module.h"
#include "lib/base/q3hlp_globals.h"
#include "platform/sys/error.h"
#include "platform/sys/tick.h"

namespace {

TEST(Adler32, MatchesKnownChecksums) {
  // zlib's adler32 of these texts.
  struct Case {
    const char* text;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {"", 0x00000001},
      {"a", 0x00620062},
      {"abc", 0x024D0127},
      {"Wikipedia", 0x11E60398},
      {"message digest", 0x29750586},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Q3HlpAdler32(1, c.text, static_cast<std::uint16_t>(std::strlen(c.text))), c.expected)
        << c.text;
  }
}

TEST(Adler32, ContinuesAcrossCallsAndLongRuns) {
  // Long runs of 0xFF are what overflows sums that are reduced too late.
  std::vector<std::uint8_t> data(60000, 0xFF);
  std::mt19937 random(7);
  for (std::size_t i = 0; i < data.size(); i += 3) data[i] = static_cast<std::uint8_t>(random());
  // Reference: the plain definition with reduction on every byte.
  std::uint32_t a = 1, b = 0;
  for (std::uint8_t byte : data) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  const std::uint32_t whole = Q3HlpAdler32(1, data.data(), static_cast<std::uint16_t>(data.size()));
  EXPECT_EQ(whole, (b << 16) | a);
  std::uint32_t pieces = Q3HlpAdler32(1, data.data(), 12345);
  pieces = Q3HlpAdler32(pieces, data.data() + 12345, static_cast<std::uint16_t>(data.size() - 12345));
  EXPECT_EQ(pieces, whole);
}

TEST(Adler32, EmptyKeepsTheRunningValueAndNullGivesOne) {
  const std::uint8_t byte = 1;
  EXPECT_EQ(Q3HlpAdler32(0x12345678, &byte, 0), 0x12345678u);
  EXPECT_EQ(Q3HlpAdler32(0x12345678, nullptr, 10), 1u);
}

TEST(BinToHex, WritesUpperCaseDigitsAndATerminator) {
  const std::uint8_t bytes[] = {0x00, 0x0F, 0xA5, 0xFF};
  char out[10];
  std::memset(out, '#', sizeof out);
  Q3HlpBinToHex(out, bytes, sizeof bytes);
  EXPECT_STREQ(out, "000FA5FF");
  EXPECT_EQ(out[9], '#');
}

TEST(Trim, RemovesBlanksAndTabsAtBothEnds) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {{"\ta b ", "a b"}, {"   ", ""}, {"", ""}, {"x", "x"}, {"\t\tx\ty\t", "x\ty"}};
  for (const Case& c : cases) {
    char buffer[32];
    std::strcpy(buffer, c.in);
    EXPECT_STREQ(Q3HlpTrim(buffer), c.out) << '"' << c.in << '"';
  }
}

template <std::size_t N>
struct Record {
  std::uint32_t key;
  std::uint8_t payload[N - 4];
};

template <std::size_t N>
int CompareRecords(const void* a, const void* b, void* context) {
  ++*static_cast<int*>(context);
  const auto ka = static_cast<const Record<N>*>(a)->key;
  const auto kb = static_cast<const Record<N>*>(b)->key;
  return ka > kb ? 1 : (ka < kb ? -1 : 0);
}

template <std::size_t N>
std::vector<std::uint32_t> SortKeys(const std::vector<std::uint32_t>& keys) {
  std::vector<Record<N>> records(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    records[i].key = keys[i];
    std::memset(records[i].payload, static_cast<int>(keys[i] & 0xFF), sizeof records[i].payload);
  }
  int calls = 0;
  QtlHeapSort(records.data(), records.size(), sizeof(Record<N>), CompareRecords<N>, &calls);
  std::vector<std::uint32_t> sorted;
  for (const Record<N>& r : records) {
    // The payload travels with its key.
    for (std::uint8_t byte : r.payload) EXPECT_EQ(byte, r.key & 0xFF);
    sorted.push_back(r.key);
  }
  return sorted;
}

TEST(HeapSort, SortsSmallAndLargeElementsAlike) {
  std::mt19937 random(11);
  for (std::size_t count : {0u, 1u, 2u, 3u, 17u, 500u}) {
    std::vector<std::uint32_t> keys(count);
    for (auto& k : keys) k = random() % 97;  // with duplicates
    std::vector<std::uint32_t> expected = keys;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(SortKeys<8>(keys), expected) << count;
    EXPECT_EQ(SortKeys<130>(keys), expected) << count;
  }
}

TEST(HeapSort, IgnoresMissingArguments) {
  int values[] = {3, 1, 2};
  QtlHeapSort(values, 3, sizeof(int), nullptr, nullptr);
  QtlHeapSort(nullptr, 3, sizeof(int), CompareRecords<8>, nullptr);
  EXPECT_EQ(values[0], 3);
}

TEST(DateTimeText, FixedWidthFieldsWithoutTerminator) {
  pgr::sys::ReleaseTickForTest();
  char date[12], time[12];
  std::memset(date, '#', sizeof date);
  std::memset(time, '#', sizeof time);
  Q3HlpDateTimeText(date, time);
  EXPECT_EQ(date[8], '#');
  EXPECT_EQ(time[5], '#');
  EXPECT_EQ(time[2], ':');
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(date[i] >= '0' && date[i] <= '9');

  std::memset(date, '#', sizeof date);
  std::memset(time, '#', sizeof time);
  Q3HlpDateTimeTextLong(date, time);
  EXPECT_EQ(std::string(date, 11).substr(4, 1), "-");
  EXPECT_EQ(date[7], '-');
  EXPECT_EQ(date[10], '#');
  EXPECT_EQ(time[8], '.');
  EXPECT_EQ(time[11], '#');
  Q3HlpDateTimeText(nullptr, nullptr);  // both optional
}

TEST(PathInProgramFolder, PrefixesOnlyBareNames) {
  char program[261];
  ASSERT_EQ(OsGetModuleFileName(nullptr, sizeof program, program), 0u);
  std::string folder(program);
  folder.resize(folder.rfind('/') + 1);

  char name[260] = "qtllog.txt";
  EXPECT_EQ(std::string(Q3HlpPathInProgramFolder(name)), folder + "qtllog.txt");
  for (const char* kept : {"C:qtllog.txt", "logs\\qtllog.txt", "/var/log/q.txt", "sub/q.txt"}) {
    std::strcpy(name, kept);
    EXPECT_STREQ(Q3HlpPathInProgramFolder(name), kept);
  }
  std::string longName(259 - folder.size() + 1, 'n');
  std::strcpy(name, longName.c_str());
  EXPECT_EQ(std::string(Q3HlpPathInProgramFolder(name)), longName) << "would not fit";
}

TEST(ModuleLoading, ReportsTheSystemErrors) {
  HMODULE module = reinterpret_cast<HMODULE>(1);
  EXPECT_EQ(OsLoadModule("libno-such-library-here.so", &module), ERROR_MOD_NOT_FOUND);
  EXPECT_EQ(module, nullptr);
  ASSERT_EQ(OsLoadModule("libc.so.6", &module), 0u);
  void* entry = nullptr;
  EXPECT_EQ(OsLoadProc(module, "strlen", &entry), 0u);
  EXPECT_NE(entry, nullptr);
  EXPECT_EQ(OsLoadProc(module, "no_such_entry_point", &entry), ERROR_PROC_NOT_FOUND);
  EXPECT_EQ(entry, nullptr);
}

std::vector<std::string> g_calls;
bool StartOk() { g_calls.push_back("start"); return true; }
bool StartFails() { g_calls.push_back("fail"); return false; }
void TermFirst() { g_calls.push_back("term0"); }
void TermSecond() { g_calls.push_back("term1"); }
void TermLast() { g_calls.push_back("term8"); }

TEST(ModuleTable, AFailedStartRunsEveryCleanUpLastFirst) {
  g_calls.clear();
  KxModuleSetEntry(KxModuleSlot::StreamKeyExchange1, StartOk, TermFirst);
  KxModuleSetEntry(KxModuleSlot::MathExceptionFrames, StartFails, TermSecond);
  KxModuleSetEntry(KxModuleSlot::StreamKeyExchange4, StartOk, TermLast);
  EXPECT_FALSE(KxModuleInitAll());
  EXPECT_EQ(g_calls, (std::vector<std::string>{"start", "fail", "term8", "term1", "term0"}));

  g_calls.clear();
  KxModuleSetEntry(KxModuleSlot::MathExceptionFrames, StartOk, TermSecond);
  EXPECT_TRUE(KxModuleInitAll());
  EXPECT_EQ(g_calls, (std::vector<std::string>{"start", "start", "start"}));
  for (std::size_t i = 0; i < kKxModuleCount; ++i) {
    KxModuleSetEntry(static_cast<KxModuleSlot>(i), nullptr, nullptr);
  }
}

TEST(MemCount, ReadsTheTransportsCountOnlyWhileItsRecordIsUp) {
  EXPECT_EQ(Q3HlpMemCount(), 0u);
  Q3HlpGlobalsOpen();
  Q3HlpGlobalsRaw()->memCount = 7;
  EXPECT_EQ(Q3HlpMemCount(), 7u);
  Q3HlpGlobalsClose();
  EXPECT_EQ(Q3HlpMemCount(), 0u);
}

TEST(SessionSpeed, BytesPerSecondFromTheSpeedSamples) {
  EXPECT_EQ(QtlSpeedBytesPerSecond(5500, 10), 550u * 18);
  EXPECT_EQ(QtlSpeedBytesPerSecond(5500, 0), 5500u * 18);
  EXPECT_EQ(QtlSpeedBytesPerSecond(0, 0), 1u);
  EXPECT_EQ(QtlSpeedBytesPerSecond(5, 10), 1u);  // under one byte a tick
  EXPECT_EQ(QtlSpeedBytesPerSecond(0xFFFFFFFFu, 0), 0xFFFFFFFFu);
}

TEST(PostHandler, StoresTheCompletionRoutine) {
  struct Block {
    void (*postRoutine)(Block*) = nullptr;
  } block;
  auto routine = [](Block*) {};
  Q3HlpSetPostHandler(&block, +routine);
  EXPECT_EQ(block.postRoutine, +routine);
  Q3HlpSetPostHandler(static_cast<Block*>(nullptr), +routine);  // no block: nothing happens
}

TEST(WipeBuffer, FillsWithTheWipeByte) {
  unsigned char secret[16];
  std::iota(secret, secret + sizeof secret, 1);
  KxWipeBuffer(secret, sizeof secret);
  for (unsigned char c : secret) EXPECT_EQ(c, 0x5A);
  KxWipeBuffer(nullptr, 5);
}

}  // namespace
