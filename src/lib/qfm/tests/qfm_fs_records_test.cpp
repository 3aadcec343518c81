// The layer's records and conversions: the 8-byte stamp (bytes, file times, times of
// day), the 904-byte found-entry record, and the Windows wildcard match of listings.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>

#include "lib/qfm/qfm_fs.h"
#include "lib/qfm/tests/qfm_fs_test_stamps.h"
#include "platform/sys/codepage.h"

namespace {

TEST(QfmFsStamp, HasTheEngineByteOrderAndKnownFileTimes) {
  QfmStamp s = QfmTestStamp(2026, 12, 29, 21, 5, 7);
  std::uint8_t bytes[kQfmStampSize];
  QfmStampWrite(s, bytes);
  const std::uint8_t expected[] = {29, 12, 0xEA, 0x07, 5, 21, 0, 7};
  EXPECT_EQ(std::memcmp(bytes, expected, sizeof bytes), 0);

  // 1970-01-01 00:00:00 is 116444736000000000 ticks after 1601.
  QfmStamp epoch = QfmTestStamp(1970, 1, 1, 0, 0, 0);
  FILETIME t{};
  ASSERT_TRUE(QfmStampToFileTime(epoch, &t));
  EXPECT_EQ((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime,
            116444736000000000ull);
  QfmStamp leap = QfmTestStamp(2000, 2, 29, 0, 0, 0);
  ASSERT_TRUE(QfmStampToFileTime(leap, &t));
  EXPECT_EQ(QfmTestStampText(QfmStampFromFileTime(t)), QfmTestStampText(leap));

  EXPECT_EQ(QfmStampSecondsOfDay(s), (21u * 60 + 5) * 60 + 7);
  QfmStamp moved = s;
  QfmStampSetSecondsOfDay(&moved, 86399);
  EXPECT_EQ(moved.hour, 23);
  EXPECT_EQ(moved.minute, 59);
  EXPECT_EQ(moved.second, 59);
}

TEST(QfmFsStamp, RefusesStampsThatNameNoMoment) {
  const struct {
    std::uint16_t year;
    std::uint8_t month, day, hour, minute, second;
  } cases[] = {{2023, 2, 29, 0, 0, 0}, {1900, 2, 29, 0, 0, 0}, {2024, 4, 31, 0, 0, 0},
               {2024, 13, 1, 0, 0, 0}, {2024, 0, 1, 0, 0, 0},  {2024, 1, 0, 0, 0, 0},
               {2024, 1, 1, 24, 0, 0}, {2024, 1, 1, 0, 60, 0}, {2024, 1, 1, 0, 0, 60},
               {1600, 12, 31, 0, 0, 0}};
  for (const auto& c : cases) {
    QfmStamp s = QfmTestStamp(c.year, c.month, c.day, c.hour, c.minute, c.second);
    FILETIME t{1, 2};
    EXPECT_FALSE(QfmStampToFileTime(s, &t)) << c.year << "-" << int(c.month) << "-" << int(c.day);
  }
}

// Stamps to file times and back, file times (whole seconds) to stamps and back, and the
// bytes of both records, over generated values.
TEST(QfmFsStamp, RoundTripsOverGeneratedValues) {
  std::mt19937_64 random(8);
  for (int round = 0; round < 20000; ++round) {
    QfmStamp s;
    s.year = static_cast<std::uint16_t>(1601 + random() % 8399);
    s.month = static_cast<std::uint8_t>(1 + random() % 12);
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    s.day = static_cast<std::uint8_t>(1 + random() % kDays[s.month - 1]);
    QfmStampSetSecondsOfDay(&s, static_cast<std::uint32_t>(random() % 86400));
    FILETIME t{};
    ASSERT_TRUE(QfmStampToFileTime(s, &t));
    ASSERT_EQ(QfmTestStampText(QfmStampFromFileTime(t)), QfmTestStampText(s));

    const std::uint64_t ticks = (random() % 265000000000ull) * 10000000ull;
    const FILETIME f{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    FILETIME back{};
    ASSERT_TRUE(QfmStampToFileTime(QfmStampFromFileTime(f), &back));
    ASSERT_EQ(back.dwLowDateTime, f.dwLowDateTime);
    ASSERT_EQ(back.dwHighDateTime, f.dwHighDateTime);

    std::uint8_t bytes[kQfmStampSize];
    QfmStampWrite(s, bytes);
    ASSERT_EQ(QfmTestStampText(QfmStampRead(bytes)), QfmTestStampText(s));
  }
}

TEST(QfmFsFoundEntry, RoundTripsWithTheFieldsWhereTheyBelong) {
  std::mt19937 random(904);
  for (int round = 0; round < 2000; ++round) {
    QfmFoundEntry e;
    std::uint8_t* fields[] = {&e.lastWrite.day, &e.creation.month, &e.lastAccess.second};
    for (std::uint8_t* f : fields) *f = static_cast<std::uint8_t>(random());
    e.lastWrite.year = static_cast<std::uint16_t>(random());
    e.attributes = static_cast<std::uint8_t>(random() & kQfmFoundAttrMask);
    e.sizeHigh = random();
    e.sizeLow = random();
    const std::size_t longLength = random() % kQfmNameBytes;
    const std::size_t shortLength = random() % kQfmNameBytes;
    for (std::size_t i = 0; i < longLength; ++i)
      e.longName[i] = static_cast<char>(1 + random() % 255);
    for (std::size_t i = 0; i < shortLength; ++i)
      e.shortName[i] = static_cast<char>(1 + random() % 255);
    std::uint8_t bytes[kQfmFoundEntrySize + 1];
    bytes[kQfmFoundEntrySize] = 0x5A;
    QfmFoundEntryWrite(e, bytes);
    ASSERT_EQ(bytes[kQfmFoundEntrySize], 0x5A) << "904 bytes, not one more";
    const QfmFoundEntry back = QfmFoundEntryRead(bytes);
    ASSERT_EQ(QfmTestStampText(back.lastWrite), QfmTestStampText(e.lastWrite));
    ASSERT_EQ(QfmTestStampText(back.creation), QfmTestStampText(e.creation));
    ASSERT_EQ(QfmTestStampText(back.lastAccess), QfmTestStampText(e.lastAccess));
    ASSERT_EQ(back.attributes, e.attributes);
    ASSERT_EQ(back.sizeHigh, e.sizeHigh);
    ASSERT_EQ(back.sizeLow, e.sizeLow);
    ASSERT_STREQ(back.longName, e.longName);
    ASSERT_STREQ(back.shortName, e.shortName);
  }
  QfmFoundEntry e;
  e.attributes = 0x21;
  e.sizeHigh = 0x01020304;
  e.sizeLow = 0x0A0B0C0D;
  std::strcpy(e.longName, "Long name.txt");
  std::uint8_t bytes[kQfmFoundEntrySize];
  QfmFoundEntryWrite(e, bytes);
  EXPECT_EQ(bytes[24], 0x21);
  EXPECT_EQ(bytes[25], 0x04);
  EXPECT_EQ(bytes[28], 0x01);
  EXPECT_EQ(bytes[29], 0x0D);
  EXPECT_EQ(std::memcmp(bytes + 33, "Long name.txt", 14), 0);
  EXPECT_EQ(bytes[333], 0);
  for (std::size_t i = 633; i < kQfmFoundEntrySize; ++i) ASSERT_EQ(bytes[i], 0) << i;
}

TEST(QfmFsFoundEntry, GoesToHostsInTheirCodePageOrNotAtAll) {
  pgr::sys::SetCodePagesForProcess(1252, 850);
  QfmFoundEntry e;
  e.sizeLow = 42;
  std::strcpy(e.longName, "K\xC3\xA4se.txt");
  std::strcpy(e.shortName, "K\xC3\xA4se.txt");
  QfmFoundEntry out;
  ASSERT_TRUE(QfmFoundEntryToHost(e, &out));
  EXPECT_STREQ(out.longName, "K\xE4se.txt");
  EXPECT_STREQ(out.shortName, "K\xE4se.txt");
  EXPECT_EQ(out.sizeLow, 42u);
  std::strcpy(e.longName, "\xE6\x97\xA5\xE6\x9C\xAC.txt");
  EXPECT_FALSE(QfmFoundEntryToHost(e, &out));
  pgr::sys::SetCodePagesForProcess(0, 0);
}

// Local time is the time zone's; the two conversions undo each other.
TEST(QfmFsStamp, ConvertsBetweenUtcAndTheLocalZone) {
  const char* saved = getenv("TZ");
  const std::string before = saved ? saved : "";
  setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
  tzset();
  QfmStamp winter = QfmTestStamp(2024, 1, 1, 3, 0, 0);
  QfmStamp s = winter;
  QfmStampToLocal(&s, 0);
  EXPECT_EQ(s.year, 2023);
  EXPECT_EQ(s.day, 31);
  EXPECT_EQ(s.hour, 22);
  QfmStampToUtc(&s, 0);
  EXPECT_EQ(QfmTestStampText(s), QfmTestStampText(winter));
  QfmStamp summer = winter;
  summer.month = 7;
  summer.hour = 12;
  s = summer;
  QfmStampToLocal(&s, 0);
  EXPECT_EQ(s.hour, 8) << "summer time";
  QfmStampToUtc(&s, 0);
  EXPECT_EQ(QfmTestStampText(s), QfmTestStampText(summer));
  if (saved) {
    setenv("TZ", before.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(QfmFsWildcard, MatchesAsWindowsListingsDo) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  const Case cases[] = {
      {"*.*", "noext", true},
      {"*", ".", true},
      {"*.txt", "A.TXT", true},
      {"*.TXT", "a.txt.bak", false},
      {"*.txt", "txt", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"a*.*", "abc", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"?", "\xC3\xA9", true},  // one character, two bytes
      {"\xC3\xA4*", "\xC3\x84pfel", true},
      {"*.doc", ".", false},
      {"exact", "EXACT", true},
      {"exact", "exactly", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QfmWildcardMatch(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
  }
}

}  // namespace
