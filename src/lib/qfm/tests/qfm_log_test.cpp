// The action and error tables, the log line and the 205-byte log record: look-ups by id
// and tag, the localised error texts, a record written by hand, and a round trip over
// generated entries.

#include "lib/qfm/qfm_log.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "lib/qfm/qfm_record_layouts.h"
#include "lib/qfm/qfm_strings.h"

namespace {

TEST(QfmLogTables, ActionsByIdAndByTag) {
  struct Case {
    std::uint32_t id;
    std::uint32_t group;
    const char* tag;
    const char* text;
  };
  const Case cases[] = {
      {1, 14, "FILE RNAME", "Read name"},     {20, 14, "FILE DEL C", ""},
      {9, 5, "FILE DEL  ", "Delete file"},    {10, 5, "DIR DEL   ", "Delete dir"},
      {32, 10, "LOG VER   ", "Log Version"},  {36, 10, "LOG CLOSE ", "Log Close"},
      {40, 8, "CALL      ", "Call"},          {42, 11, "SET       ", "Set"},
      {44, 12, "WAIT END  ", "Wait End"},     {45, 13, "RUN       ", "Run"},
      {47, 0, "COPY      ", "Copy"},          {48, 14, "COPY END  ", "Copy End"},
      {49, 3, "MOVE      ", "Move"},          {51, 2, "SYNC      ", "Sync"},
      {53, 1, "CLONE     ", "Clone"},         {56, 15, "DELETE END", "Delete End"},
      {58, 16, "LOGOFF END", "Delete End"},   {59, 17, "RSTART    ", "Restart"},
      {62, 18, "POFF END  ", "PowerOff End"}, {63, 19, "LOCK      ", "LockWorkstation"},
      {66, 20, "USERCMDEND", "User Command End"},
      // Unknown ids give the end row.
      {14, 6, "!UNKNOWN! ", "Unknown"},       {999, 6, "!UNKNOWN! ", "Unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const QfmActionRow* row = QfmGetAction(c.id);
    EXPECT_EQ(row->group, c.group);
    EXPECT_STREQ(row->tag, c.tag);
    EXPECT_STREQ(row->text, c.text);
    if (row->id != 0) {
      EXPECT_EQ(QfmFindActionByTag(c.tag), row);
    }
  }
  EXPECT_EQ(QfmFindActionByTag("NO SUCH   ")->id, 0u);
  // The end row is not found by its own tag: a record carrying it names no action.
  EXPECT_EQ(QfmFindActionByTag("!UNKNOWN! ")->id, 0u);
}

TEST(QfmLogTables, ErrorRowsAndTheirLocalisedTexts) {
  struct Case {
    std::uint32_t code;
    std::uint16_t resource;
    const char* text;
  };
  const Case cases[] = {{0, 5216, "No Error"},
                        {17, 5541, "Command not supported by host"},
                        {16, 5232, "Program timeout"},
                        {41, 5239, "Timestamp and name identical, other attributtes differ"},
                        {44, 5241, "Skipped due to date"},
                        {81, 5248, "Communication Error"},
                        {255, 5254, "Internal error"},
                        {7, 5254, "Internal error"},
                        {100000, 5254, "Internal error"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const QfmErrorRow* row = QfmGetErrorEntry(c.code);
    EXPECT_EQ(row->resource, c.resource);
    EXPECT_STREQ(row->english, c.text);
    EXPECT_STREQ(row->localised, c.text);
    EXPECT_STREQ(QfmGetErrorText(c.code), c.text);
  }
  // Every error row has its string, and every string belongs to a row.
  for (const QfmStringResource& s : QfmStringResources()) {
    bool used = false;
    for (std::uint32_t code = 0; code < 256; ++code) used |= QfmGetErrorEntry(code)->resource == s.id;
    EXPECT_TRUE(used) << s.id;
  }
  EXPECT_TRUE(QfmLoadString(5228).empty());
  EXPECT_EQ(QfmLoadString(5541), u"Command not supported by host");
}

TEST(QfmLogLine, FormatsActionAndError) {
  QfmLogEntry entry;
  entry.action = 47;
  entry.code = 81;
  entry.extendedCode = 10054;
  char line[kQfmLogLineSize];
  QfmFormatLogLine(entry, line);
  EXPECT_STREQ(line,
               "Action : Copy. Error : Communication Error. Error code : 81. "
               "Extended error code : 10054.");
}

TEST(QfmLogRecord, WrittenAsTheFileHoldsIt) {
  QfmLogEntry entry;
  entry.action = 48;
  entry.code = 35;
  entry.extendedCode = 4294967295u;
  std::snprintf(entry.text, sizeof entry.text, "C:\\data\\a.txt");
  char record[kQfmLogRecordSize];
  QfmMakeLogRecordAt(record, entry, QfmDateTime{5, 3, 2026, 7, 9, 0, 0});
  std::string expected = "20260305,09:07,   35,4294967295,COPY END  ,C:\\data\\a.txt";
  expected.resize(203, ' ');
  expected += "\r\n";
  EXPECT_EQ(std::string(record, sizeof record), expected);

  // A text longer than 160 characters is cut; an unknown tag reads as no action.
  std::memset(entry.text, 'x', 300);
  entry.text[300] = 0;
  QfmMakeLogRecord(record, entry);
  EXPECT_EQ(record[202], 'x');
  EXPECT_EQ(record[203], '\r');
  QfmLogEntry back;
  EXPECT_FALSE(QfmReadLogRecord(&back, record));
  EXPECT_EQ(std::strlen(back.text), kQfmLogTextMax);
  std::memcpy(record + 32, "BOGUS TAG ", 10);
  EXPECT_TRUE(QfmReadLogRecord(&back, record));
}

TEST(QfmLogRecord, RoundTripOverGeneratedEntries) {
  const std::uint32_t actions[] = {1, 6, 20, 21, 9, 13, 19, 32, 37, 41, 47, 48, 54, 57, 66};
  std::mt19937 rng(0x205);
  for (int i = 0; i < 2000; ++i) {
    QfmLogEntry entry;
    entry.action = actions[rng() % std::size(actions)];
    entry.code = rng() % 100000;
    entry.extendedCode = static_cast<std::uint32_t>(rng());
    const std::size_t length = rng() % 200;
    for (std::size_t k = 0; k < length; ++k)
      entry.text[k] = static_cast<char>(' ' + rng() % 95);
    entry.text[length] = 0;
    char record[kQfmLogRecordSize];
    QfmMakeLogRecordAt(record, entry,
                       QfmDateTime{static_cast<std::uint8_t>(1 + rng() % 28),
                                   static_cast<std::uint8_t>(1 + rng() % 12),
                                   static_cast<std::uint16_t>(1980 + rng() % 200), 0, 0, 0, 0});
    QfmLogEntry back;
    ASSERT_FALSE(QfmReadLogRecord(&back, record));
    EXPECT_EQ(back.action, entry.action);
    EXPECT_EQ(back.code, entry.code);
    EXPECT_EQ(back.extendedCode, entry.extendedCode);
    std::string text(entry.text, std::min<std::size_t>(length, kQfmLogTextMax));
    while (!text.empty() && text.back() == ' ') text.pop_back();
    ASSERT_EQ(std::string(back.text), text);
  }
}

}  // namespace
