// The engine's shared text and number operations, as tables of inputs and the texts they
// give: sizes, separators, dates, durations, attributes, parsing, paths and patterns.

#include "lib/qfm/qfm_text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>

#include "lib/qfm/qfm_record_layouts.h"
#include "support/test_wait.h"

namespace {

// Locale facts are process-wide: each test starts and ends with the default ones.
class QfmTextLocale : public ::testing::Test {
 protected:
  void SetUp() override { QfmSetLocaleFacts(QfmLocaleFacts{}); }
  void TearDown() override { QfmSetLocaleFacts(QfmLocaleFacts{}); }
};

QfmCounter TextCounter(std::uint64_t v) {
  return QfmCounter{static_cast<std::uint32_t>(v >> 32), static_cast<std::uint32_t>(v)};
}

TEST_F(QfmTextLocale, FormatSizeInUnitsOf1024) {
  struct Case {
    std::uint64_t bytes;
    const char* full;
    const char* shortText;
  };
  const Case cases[] = {
      {0, "0", "0 bytes"},
      {1023, "1,023", "1,023 bytes"},
      {1024, "1,024", "1KB"},
      {1536, "1,536", "1KB"},
      {1048575, "1,048,575", "1,023KB"},
      {1ull << 20, "1,048,576", "1MB"},
      {1ull << 30, "1,073,741,824", "1GB"},
      {1ull << 40, "1,099,511,627,776", "1TB"},
      {1ull << 50, "1,125,899,906,842,624", "1PB"},
      {1ull << 60, "1,152,921,504,606,846,976", "1EB"},
      {~0ull, "18,446,744,073,709,551,615", "15EB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    char full[kQfmSizeFullOut];
    char shortText[kQfmSizeShortOut];
    QfmFormatSize(TextCounter(c.bytes), full, shortText);
    EXPECT_STREQ(full, c.full);
    EXPECT_STREQ(shortText, c.shortText);
  }
  char only[kQfmSizeShortOut];
  QfmFormatSize(TextCounter(5), nullptr, only);
  EXPECT_STREQ(only, "5 bytes");
}

TEST_F(QfmTextLocale, ThousandsSeparatorsFollowTheGrouping) {
  struct Case {
    const char* grouping;
    const char* separator;
    const char* text;
    std::size_t room;
    const char* expected;
  };
  const Case cases[] = {
      {"3;2;0", ",", "123456789", 32, "12,34,56,789"},
      {"3;0", ",", "123456789", 32, "123,456,789"},
      {"3", ",", "123456789", 32, "123456,789"},
      {"", ",", "1234567", 32, "1,234,567"},
      {"3;0", "", "1234567", 32, "1.234.567"},
      {"3;0", " ", "-1234567", 32, "-1 234 567"},
      {"3;0", ",", "+123", 32, "+123"},
      {"3;0", "'", "1234567 bytes", 32, "1'234'567 bytes"},
      // Room for one separator only: the groups further left stay as they are.
      {"3;0", ",", "1234567", 9, "1234,567"},
      {"3;0", ",", "1234567", 8, "1234567"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.grouping) + " " + c.text);
    QfmLocaleFacts facts;
    facts.grouping = c.grouping;
    facts.separator = c.separator;
    QfmSetLocaleFacts(facts);
    char text[32] = {};
    std::snprintf(text, sizeof text, "%s", c.text);
    QfmInsertThousandsSeparators(text, text + c.room);
    EXPECT_STREQ(text, c.expected);
  }
}

TEST_F(QfmTextLocale, DatesByTheLocaleOrderAndTheirSortKeys) {
  const QfmDateTime when{7, 3, 2025, 5, 14, 0, 59};
  struct Case {
    char order;
    const char* text;
  };
  const Case cases[] = {
      {'0', "03-07-2025 14:05"}, {'1', "07-03-2025 14:05"}, {'2', "2025-03-07 14:05"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.order);
    QfmLocaleFacts facts;
    facts.dateOrder = c.order;
    QfmSetLocaleFacts(facts);
    char text[kQfmDateOut];
    QfmFormatDate(text, when);
    EXPECT_STREQ(text, c.text);
    QfmDateSortKey(text);
    EXPECT_STREQ(text, "2025-03-07 14:05");
    char order[4];
    QfmGetLocaleDateTimeInfo(true, order, sizeof order);
    EXPECT_EQ(order[0], c.order);
  }
}

TEST(QfmText, DurationsAndAttributes) {
  struct Duration {
    std::uint32_t seconds;
    const char* text;
  };
  const Duration durations[] = {{0, "00:00"},        {59, "00:59"},
                                {3599, "59:59"},     {3600, "01:00:00"},
                                {86399, "23:59:59"}, {3599999, "999:59:59"},
                                {3600000, "   41d16h"}};
  for (const Duration& d : durations) {
    char text[16];
    QfmFormatDuration(text, d.seconds);
    EXPECT_STREQ(text, d.text) << d.seconds;
  }
  struct Attrib {
    std::uint32_t bits;
    const char* text;
  };
  const Attrib attribs[] = {{0, "----"}, {0x01, "r---"}, {0x20, "-a--"}, {0x02, "--h-"},
                            {0x04, "---s"}, {0x27, "rahs"}, {0x10, "----"}};
  for (const Attrib& a : attribs) {
    char text[kQfmAttribOut];
    QfmAttribText(a.bits, text);
    EXPECT_STREQ(text, a.text) << a.bits;
  }
}

TEST(QfmText, ParseDateAndTime) {
  struct DateCase {
    const char* text;
    std::uint32_t base;
    bool refused;
    QfmDate date;
  };
  const DateCase dates[] = {
      {"2023-02-29", 1980, true, {}},
      {"2024-02-29", 1980, false, {29, 2, 2024}},
      {"29-02-2024", 1980, false, {29, 2, 2024}},
      {"1900-02-29", 1800, true, {}},
      {"2000-02-29", 1980, false, {29, 2, 2000}},
      {"99-01-01", 1980, false, {1, 1, 1999}},
      {"99-01-01", 2000, false, {1, 1, 2099}},
      {"2024-04-31", 1980, true, {}},
      {"2024-13-01", 1980, true, {}},
      {"2201-01-01", 1980, true, {}},
      {"1979-12-31", 1980, true, {}},
      {"2024-05", 1980, true, {}},
      {"", 1980, true, {}},
  };
  for (const DateCase& c : dates) {
    SCOPED_TRACE(c.text);
    QfmDate out{};
    EXPECT_EQ(QfmParseDate(c.text, &out, c.base), c.refused);
    if (!c.refused) {
      EXPECT_EQ(out.day, c.date.day);
      EXPECT_EQ(out.month, c.date.month);
      EXPECT_EQ(out.year, c.date.year);
    }
  }
  QfmTime t{};
  EXPECT_TRUE(QfmParseTime("24:00:00", &t));
  EXPECT_TRUE(QfmParseTime("12:61:00", &t));
  EXPECT_TRUE(QfmParseTime("12:30", &t));
  EXPECT_FALSE(QfmParseTime("23:60:60", &t));
  EXPECT_EQ(t.hour, 23);
  EXPECT_EQ(t.minute, 60);
  EXPECT_EQ(t.second, 60);
  EXPECT_EQ(t.hundredths, 0);
}

TEST(QfmText, ShortenPrintfAndCopies) {
  char text[16] = "abcdefgh";
  QfmShortenText(text, 6);
  EXPECT_STREQ(text, "...fgh");
  std::snprintf(text, sizeof text, "abcdefgh");
  QfmShortenText(text, 3);
  EXPECT_STREQ(text, "...");
  std::snprintf(text, sizeof text, "abc");
  QfmShortenText(text, 3);
  EXPECT_STREQ(text, "abc");

  char out[6] = "x";
  EXPECT_TRUE(QfmPrintf(out, sizeof out, "%u-%s", 12u, "ab"));
  EXPECT_STREQ(out, "12-ab");
  EXPECT_FALSE(QfmPrintf(out, sizeof out, "%u-%s", 123u, "ab"));
  EXPECT_STREQ(out, "");

  EXPECT_TRUE(QfmCopyText(out, sizeof out, "12345"));
  EXPECT_FALSE(QfmCopyText(out, sizeof out, "123456"));
  EXPECT_STREQ(out, "");
  EXPECT_TRUE(QfmJoinTexts(out, sizeof out, "ab", "cde"));
  EXPECT_STREQ(out, "abcde");
  EXPECT_FALSE(QfmJoinTexts(out, sizeof out, "abc", "def"));
  EXPECT_STREQ(out, "");
}

TEST(QfmText, PathPieces) {
  struct Split {
    const char* path;
    const char* folder;
    const char* name;
  };
  const Split splits[] = {{"C:\\dir\\file.txt", "C:\\dir\\", "file.txt"},
                          {"C:file.txt", "C:", "file.txt"},
                          {"file.txt", "", "file.txt"},
                          {"C:\\dir\\", "C:\\dir\\", ""}};
  for (const Split& s : splits) {
    char folder[32], name[32];
    EXPECT_TRUE(QfmSplitPath(s.path, folder, sizeof folder, name, sizeof name));
    EXPECT_STREQ(folder, s.folder);
    EXPECT_STREQ(name, s.name);
  }
  char small[4];
  EXPECT_FALSE(QfmSplitPath("C:\\dir\\f", small, sizeof small, nullptr, 0));

  struct Ext {
    const char* path;
    const char* base;
    const char* extension;
  };
  const Ext exts[] = {{"a.b.txt", "a.b", "txt"}, {".profile", ".profile", ""}, {"noext", "noext", ""}};
  for (const Ext& e : exts) {
    char base[32], extension[32];
    EXPECT_TRUE(QfmSplitExtension(e.path, base, sizeof base, extension, sizeof extension));
    EXPECT_STREQ(base, e.base);
    EXPECT_STREQ(extension, e.extension);
  }

  struct Sep {
    const char* path;
    std::size_t size;
    const char* result;
  };
  const Sep seps[] = {{"C:\\dir", 16, "C:\\dir\\"}, {"/home/u", 16, "/home/u/"},
                      {"C:/dir", 16, "C:/dir/"},   {"C:\\dir\\", 16, "C:\\dir\\"},
                      {"abc", 4, "abc"},           {"abc", 5, "abc\\"}};
  for (const Sep& s : seps) {
    char path[16];
    std::snprintf(path, sizeof path, "%s", s.path);
    QfmAppendSeparator(path, s.size);
    EXPECT_STREQ(path, s.result) << s.path;
  }
}

TEST(QfmText, PatternsAndCompressedTypes) {
  struct Match {
    const char* name;
    const char* extension;
    const char* pattern;
    bool matches;
  };
  const Match matches[] = {
      {"report", "TXT", "*.txt", true}, {"anything", "", "*.*", true},
      {"a", "", "?b", false},           {"ab", "", "?b", true},
      {"readme", "", "read*", true},    {"readme", "md", "read*", true},
      {"readme", "md", "*.MD", true},   {"x", "", "*", true},
      {"data", "bin", "d*a.b?n", true}, {"data", "bin", "d*x*", false},
      {"aaaaaaaaaaaaaaaaaaaa", "", "*a*a*a*a*a*a*a*a*b", false},
  };
  for (const Match& m : matches)
    EXPECT_EQ(QfmMatchPattern(m.name, m.extension, m.pattern), m.matches)
        << m.name << "." << m.extension << " ~ " << m.pattern;

  EXPECT_TRUE(QfmIsCompressedType("archive.tar.TGZ"));
  EXPECT_TRUE(QfmIsCompressedType("C:\\p\\photo.jpg"));
  EXPECT_FALSE(QfmIsCompressedType("noext"));
  EXPECT_FALSE(QfmIsCompressedType("file.txt"));
  EXPECT_FALSE(QfmIsCompressedType("file.zipx"));
}

TEST(QfmText, WordsQuotesAndSides) {
  char text[64] = "  \t a b \t ";
  QfmTrim(text);
  EXPECT_STREQ(text, "a b");
  std::snprintf(text, sizeof text, "\"C:\\a b\"");
  QfmStripQuotes(text);
  EXPECT_STREQ(text, "C:\\a b");
  std::snprintf(text, sizeof text, "Host:\"C:\\a b\"");
  QfmStripSidePrefix(text);
  EXPECT_STREQ(text, "C:\\a b");
  std::snprintf(text, sizeof text, "Guest:\"/tmp\"");
  QfmStripSidePrefix(text);
  EXPECT_STREQ(text, "/tmp");
  std::snprintf(text, sizeof text, "C:\\plain");
  QfmStripSidePrefix(text);
  EXPECT_STREQ(text, "C:\\plain");

  char word[4];
  const char* line = "COPY from to";
  const char* rest = QfmFirstWord(word, word + sizeof word, line);
  EXPECT_STREQ(word, "COP");
  EXPECT_EQ(rest, line + 4);

  const std::uint32_t levels[][2] = {{1, 1}, {2, 2}, {5, 2}, {3, 5}, {4, 5}, {0, 2}, {9, 2}};
  for (const auto& l : levels) EXPECT_EQ(QfmCompressionForOption(l[0]), l[1]) << l[0];
}

TEST(QfmText, CountersCarryBorrowAndPercent) {
  QfmCounter c{0, 0xFFFFFFFFu};
  QfmCounterAdd(&c, QfmCounter{0, 1});
  EXPECT_EQ(c.high, 1u);
  EXPECT_EQ(c.low, 0u);
  QfmCounterSub(&c, QfmCounter{0, 1});
  EXPECT_EQ(c.high, 0u);
  EXPECT_EQ(c.low, 0xFFFFFFFFu);
  EXPECT_TRUE(QfmCounterDiffers(c, QfmCounter{}));
  QfmCounterClear(&c);
  EXPECT_FALSE(QfmCounterDiffers(c, QfmCounter{}));
  const std::uint32_t pair[2] = {2, 1};
  QfmCounterFromPair(&c, pair);
  EXPECT_EQ(QfmCounterValue(c), 0x100000002ull);
  QfmCounterMul(&c, 0xFFFFFFFFu, 0xFFFFFFFFu);
  EXPECT_EQ(QfmCounterValue(c), 0xFFFFFFFE00000001ull);

  struct Percent {
    std::uint64_t total, done;
    std::uint32_t percent;
  };
  const Percent cases[] = {{0, 0, 100},
                           {100, 100, 100},
                           {100, 200, 100},
                           {200, 1, 0},
                           {200, 199, 99},
                           {3, 1, 33},
                           // done * 100 would not fit: done / (total / 100).
                           {42949672ull << 33, 42949672ull << 32, 50},
                           {~0ull, 0xC000000000000000ull, 75},
                           {~0ull, ~0ull / 2, 50}};
  for (const Percent& p : cases)
    EXPECT_EQ(QfmPercent(TextCounter(p.total), TextCounter(p.done)), p.percent)
        << p.total << " " << p.done;
}

TEST(QfmText, EngineHeapBlocksAndThreads) {
  void* block = QfmAlloc(100, 3);
  ASSERT_NE(block, nullptr);
  std::memset(block, 1, 100);
  QfmFree(&block);
  EXPECT_EQ(block, nullptr);
  block = QfmAlloc(65535, 5);
  ASSERT_NE(block, nullptr);
  QfmFree(&block);
  EXPECT_EQ(QfmAlloc(65536, 3), nullptr);
  EXPECT_EQ(QfmAlloc(16, 4), nullptr);
  EXPECT_EQ(QfmStartThread(nullptr, 4096, nullptr, 0), -1);
  static std::atomic<int> ran{0};
  static int seven = 7;
  ASSERT_NE(QfmStartThread([](void* argument) { ran.store(*static_cast<int*>(argument)); }, 4096,
                           &seven, 0),
            -1);
  EXPECT_TRUE(pgr::test::WaitUntil([] { return ran.load() == 7; }));
}

}  // namespace
