// The script language: the grammar of every command, the forms a line gives its options in,
// the error codes with the column where a line stops, include files and their limits, the
// command record's getters, and the writer, whose every accepted line reads back as the
// record it came from.

#include "lib/qfm/qfm_cmd.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "lib/base/qtl_trace.h"
#include "platform/sys/codepage.h"
#include "support/test_env.h"

namespace {

// A parser and a record for one test.
class QfmCmdLines {
 public:
  // The checks here are EXPECT because ASSERT returns from its function, which a constructor does
  // not allow. The 63 slots leave room for the longest command in the grammar table below, GLOBAL
  // with 55 options, so tests on this record do not run out of slots by accident.
  QfmCmdLines() {
    EXPECT_EQ(QfmCmdParserCreate(&parser_), 0u);
    EXPECT_EQ(QfmCmdCreate(&record_, 63), 0u);
  }
  ~QfmCmdLines() {
    QfmCmdFree(record_);
    QfmCmdParserFree(parser_);
  }
  // Parser and record are reused from call to call, so a test that parses several lines also
  // checks that a line leaves nothing behind for the next, whether it was accepted or refused.
  std::uint32_t Parse(const std::string& line) { return QfmCmdParse(parser_, line.c_str(), record_); }
  // Reading the error takes it: a second call gives code 0, column 0 and an empty line. A test
  // that needs more than one field has to keep the returned copy.
  QfmCmdError Error() { return QfmCmdGetError(parser_); }
  const QfmCmd& Record() const { return *record_; }
  QfmCmd* MutableRecord() { return record_; }
  QfmCmdParser* Parser() { return parser_; }

 private:
  QfmCmdParser* parser_ = nullptr;
  QfmCmd* record_ = nullptr;
};

// The options of a record as "Name(id)=value" joined by "|", in id order; words by their
// word, Yes/No as Yes or No.
std::string QfmCmdDescribe(const QfmCmd& record) {
  // Keyed by id, the text does not depend on the order of the slots, so lines that give the same
  // options in different orders describe alike. An empty record gives "".
  std::map<int, std::string> byId;
  for (const QfmCmdSlot& slot : record.slots) {
    const QfmCmdOption& option = *slot.option;
    std::string value;
    switch (slot.value.kind) {
      case kQfmValueText: value = slot.value.text; break;
      case kQfmValueNumber: value = std::to_string(slot.value.number); break;
      // A word appears as its index in the option's word list, not as its spelling: /Mode=Guest
      // becomes "Mode(3)=#2", because Guest follows Phonebook (0) and CommProfile (1).
      case kQfmValueWord: value = "#" + std::to_string(slot.value.number); break;
      case kQfmValueYesNo: value = slot.value.number ? "Yes" : "No"; break;
    }
    // The id is part of the text because names are not unique: Timeout is 12 on a RUN line and 39
    // on a SET line, and Mode is 3 for CALL and 54 for WAIT.
    byId[option.id] = std::string(option.name) + "(" + std::to_string(option.id) + ")=" + value;
  }
  std::string out;
  for (const auto& [id, text] : byId) out += (out.empty() ? "" : "|") + text;
  return out;
}

// Slots by id, for comparing whole records with EXPECT_EQ when they may have been filled in
// different orders.
std::map<int, QfmCmdValue> QfmCmdValues(const QfmCmd& record) {
  std::map<int, QfmCmdValue> values;
  for (const QfmCmdSlot& slot : record.slots) values[slot.option->id] = slot.value;
  return values;
}

// One input line and its outcome. Columns count from 1. Rows that expect an error leave command
// and options at 0 and "", and the loop does not read them; it checks directly that the record is
// empty.
struct QfmCmdLineCase {
  const char* line;
  std::uint32_t code;
  std::uint32_t column;  // of the error; unused on success
  std::uint8_t command;
  const char* options;
};

TEST(QfmCmdParse, LinesGiveTheirOptionsPositionallyNamedOrAsSwitches) {
  // Rows store a pointer into this string, so it has to outlive the table.
  const std::string copyAB = "Source(45)=C:\\a|Target(47)=D:\\b";
  // An error at the end of a line has the column just past it: "COPY C:\a" is 9 characters long
  // and lacks its target, so it stops at 10. A bad value has its own column: in "COPY a b
  // /Timeout=1001" the "/" is at 10, the name at 11 and the value at 19. A name given early does
  // not use up a position, so "COPY Target=D:\b C:\a" still sends the bare value to Source.
  // Numerals can be list words: /OnError=3 gives #6, as None, Exit, NextHost, NextFile, 1 and 2
  // come before "3".
  const QfmCmdLineCase cases[] = {
      {"COPY C:\\a\\*.* D:\\b", 0, 0, kQfmVerbCopy, "Source(45)=C:\\a\\*.*|Target(47)=D:\\b"},
      {"COPY Source=C:\\a Target=D:\\b", 0, 0, kQfmVerbCopy, copyAB.c_str()},
      {"COPY /Source=C:\\a /Target=D:\\b", 0, 0, kQfmVerbCopy, copyAB.c_str()},
      {"copy /source=C:\\a /TARGET=D:\\b", 0, 0, kQfmVerbCopy, copyAB.c_str()},
      {"COPY -Source=C:\\a Target = D:\\b", 0, 0, kQfmVerbCopy, copyAB.c_str()},
      {"COPY Target=D:\\b C:\\a", 0, 0, kQfmVerbCopy, copyAB.c_str()},
      {"COPY a, b", 0, 0, kQfmVerbCopy, "Source(45)=a|Target(47)=b"},
      {"COPY a,b", 0, 0, kQfmVerbCopy, "Source(45)=a|Target(47)=b"},
      {"  COPY a b  ", 0, 0, kQfmVerbCopy, "Source(45)=a|Target(47)=b"},
      {"DEL /S C:\\x", 0, 0, kQfmVerbDel, "Source(45)=C:\\x|S(46)=Yes"},
      {"MOVE a b /S=No /H=yes /U=\"YES\"", 0, 0, kQfmVerbMove,
       "H(43)=Yes|Source(45)=a|S(46)=No|Target(47)=b|U(49)=Yes"},
      {"COPY a b /S /S=No", 0, 0, kQfmVerbCopy, "Source(45)=a|S(46)=No|Target(47)=b"},
      {"COPY a b /Source=c", 0, 0, kQfmVerbCopy, "Source(45)=c|Target(47)=b"},
      // Joined values: runs and quoted texts that touch form one value.
      {"COPY a/b c", 0, 0, kQfmVerbCopy, "Source(45)=a/b|Target(47)=c"},
      {"COPY a\"b c\" d", 0, 0, kQfmVerbCopy, "Source(45)=ab c|Target(47)=d"},
      {"COPY \"a b\" \"\"", 0, 0, kQfmVerbCopy, "Source(45)=a b|Target(47)="},
      {"COPY \"\xC3\xA9t\xC3\xA9\" a\xC3\xA9", 0, 0, kQfmVerbCopy,
       "Source(45)=\xC3\xA9t\xC3\xA9|Target(47)=a\xC3\xA9"},
      {"WAIT 10:30:00 /Mode=Until", 0, 0, kQfmVerbWait, "Time(53)=10:30:00|Mode(54)=#1"},
      // Kinds: words by index (numbers found in the list too), numbers, texts.
      {"CALL Mode=Phonebook", 0, 0, kQfmVerbCall, "Mode(3)=#0"},
      {"CALL host /Mode=guest /Copy=H_G", 0, 0, kQfmVerbCall,
       "Host1(0)=host|Mode(3)=#2|Copy(19)=#4"},
      {"SET /OnError=3 /OnComError=NextHost /Compression=high", 0, 0, kQfmVerbSet,
       "Compression(18)=#3|OnComError(27)=#2|OnError(28)=#6"},
      {"SET /Timeout=1000 /Encryption1=0 /Encryption2=4294967295", 0, 0, kQfmVerbSet,
       "Encryption1(20)=0|Encryption2(21)=4294967295|Timeout(39)=1000"},
      {"SET /Encryption1=12x", 0, 0, kQfmVerbSet, "Encryption1(20)=2147483647"},
      {"SET /Log /LogDescription=\"nightly run\"", 0, 0, kQfmVerbSet,
       "Log(24)=|LogDescription(26)=nightly run"},
      // The first entry of a name wins.
      {"RUN prog /Timeout=5", 0, 0, kQfmVerbRun, "Timeout(12)=5|ProgName(14)=prog"},
      {"GLOBAL /Guest /Timeout=7", 0, 0, kQfmVerbGlobal, "Timeout(12)=7|Guest(13)=Yes"},
      {"CALL h1 h2 h3 /LoginName=me", 0, 0, kQfmVerbCall,
       "Host1(0)=h1|Host2(1)=h2|Host3(2)=h3|LoginName(7)=me"},
      {"CONNECT h1", 0, 0, kQfmVerbCall, "Host1(0)=h1"},
      {"CONNECTEND", 0, 0, kQfmVerbCallEnd, ""},
      {"BROWSE", 0, 0, kQfmVerbBrowse, ""},
      {"BROWSE C:\\ /First", 0, 0, kQfmVerbBrowse, "Dir(56)=C:\\|First(57)=Yes"},
      // Comments and empty lines.
      {"", 0, 0, 0, ""},
      {"   ", 0, 0, 0, ""},
      {"; only a comment", 0, 0, 0, ""},
      {"COPY a b ;both", 0, 0, kQfmVerbCopy, "Source(45)=a|Target(47)=b"},
      // Errors and the column of the token where the line stopped.
      {"COPY C:\\a", 0x209, 10, 0, ""},
      {"COPY a , b", 0x209, 8, 0, ""},
      {"COPY a b ,", 0x209, 10, 0, ""},
      {"COPY a b =c", 0x208, 8, 0, ""},
      {"COPY a b /", 0x209, 11, 0, ""},
      {"COPY a b / S", 0x209, 11, 0, ""},
      {"COPY a b /C:x", 0x209, 11, 0, ""},
      {"COPY a b /Timeout=1001", 0x206, 19, 0, ""},
      {"COPY a b /Timeout=abc", 0x209, 19, 0, ""},
      {"COPY a b /Timeout=\"5\"", 0x209, 19, 0, ""},
      {"COPY a b /Timeout", 0x209, 11, 0, ""},
      {"SET /Encryption1=99999999999", 0x206, 18, 0, ""},
      {"COPY a b /S=Maybe", 0x201, 13, 0, ""},
      {"COPY a b /S=1", 0x209, 13, 0, ""},
      {"COPY a b /Copy=none", 0x205, 16, 0, ""},
      {"COPY a b /Copy=\" none\"", 0x209, 16, 0, ""},
      {"COPY a b /Copy", 0x209, 11, 0, ""},
      {"GLOBAL /LoginName=x", 0x208, 9, 0, ""},
      {"GLOBAL /Bogus", 0x208, 9, 0, ""},
      {"COPY a b c", 0x208, 10, 0, ""},
      {"CALLEND now", 0x208, 9, 0, ""},
      {"COPY a b Bogus=1", 0x208, 10, 0, ""},
      {"FETCH a b", 0x204, 1, 0, ""},
      {"\"COPY\" a b", 0x202, 1, 0, ""},
      {"C:\\x", 0x202, 1, 0, ""},
      {"; note x", 0, 0, 0, ""},
      {"COPY \"a b", 0x101, 6, 0, ""},
      {"COPY \xC3\xA9t\xC3\xA9 b", 0x103, 6, 0, ""},
      {"COPY a \x01x", 0x103, 8, 0, ""},
      {"COPY \xC3\xA9 \xC3\xA9 b", 0x103, 6, 0, ""},
      {"COPY a b ;\xC3\xA9", 0, 0, kQfmVerbCopy, "Source(45)=a|Target(47)=b"},
      {"\xC3\xA9 COPY", 0x103, 1, 0, ""},
      {"COPY \xC3\xA9 b \x01", 0x103, 6, 0, ""},
      {"COPY a@b c", 0x20A, 7, 0, ""},
  };
  QfmCmdLines lines;
  for (const QfmCmdLineCase& c : cases) {
    SCOPED_TRACE(c.line);
    const std::uint32_t rc = lines.Parse(c.line);
    EXPECT_EQ(rc, c.code);
    // Taken once and kept, since the checks below need several fields. On an accepted line it must
    // hold code 0, which shows that nothing remains from a refused row before it.
    const QfmCmdError error = lines.Error();
    EXPECT_EQ(error.code, c.code);
    if (c.code != 0) {
      EXPECT_EQ(error.column, c.column);
      EXPECT_EQ(error.line, c.line);
      // A refused line must leave an empty record, without the command and options that were read
      // before the error.
      EXPECT_EQ(QfmCmdGetCommandId(lines.Record()), 0);
      EXPECT_TRUE(lines.Record().slots.empty());
      continue;
    }
    EXPECT_EQ(QfmCmdGetCommandId(lines.Record()), c.command);
    EXPECT_EQ(QfmCmdDescribe(lines.Record()), c.options);
  }
}

TEST(QfmCmdParse, TokensAndValuesHaveTheirLengthLimits) {
  QfmCmdLines lines;
  // 259 characters is the longest single token. The quotes around a text do not count, so the bare
  // and the quoted form both pass at 259 and fail at 260.
  const std::string t259(259, 'x');
  EXPECT_EQ(lines.Parse("COPY " + t259 + " b"), 0u);
  EXPECT_EQ(lines.Parse("COPY " + t259 + "x b"), 0x102u);
  EXPECT_EQ(lines.Error().column, 6u);
  EXPECT_EQ(lines.Parse("COPY \"" + t259 + "\" b"), 0u);
  EXPECT_EQ(lines.Parse("COPY \"" + t259 + "x\" b"), 0x102u);
  // Joined: 260 characters is the most, counted as characters, not bytes.
  EXPECT_EQ(lines.Parse("COPY " + t259 + "\"y\" b"), 0u);
  // 259 characters joined with two more make 261, one above the limit for a joined value, although
  // each part alone is a valid token.
  EXPECT_EQ(lines.Parse("COPY " + t259 + "\"yz\" b"), 0x102u);
  // 259 accented letters take 518 bytes in UTF-8. The line is accepted only if the limit counts
  // characters.
  std::string accented;
  for (int i = 0; i < 259; ++i) accented += "\xC3\xA9";
  EXPECT_EQ(lines.Parse("COPY \"" + accented + "\" b"), 0u);
  // A comment has the token limit too, with the ";" not counted: 259 characters after it pass and
  // 260 fail.
  EXPECT_EQ(lines.Parse("COPY a b ;" + t259), 0u);
  EXPECT_EQ(lines.Parse("COPY a b ;" + t259 + "x"), 0x102u);
}

TEST(QfmCmdParse, CommentsKeepTheirTextAndColumn) {
  QfmCmdLines lines;
  char buffer[64];
  ASSERT_EQ(lines.Parse("   ; only this "), 0u);
  EXPECT_EQ(QfmCmdGetCommandId(lines.Record()), 0);
  ASSERT_EQ(QfmCmdGetComment(lines.Record(), sizeof buffer, buffer), 0u);
  EXPECT_STREQ(buffer, " only this ");
  // On a line that is only a comment the column is recorded as 1, although the ";" stands fourth
  // here. After a command the real place is kept: "COPY a b" and three blanks fill 11 columns,
  // which puts the ";" at 12.
  EXPECT_EQ(lines.Record().commentColumn, 1u);
  ASSERT_EQ(lines.Parse("COPY a b   ;x"), 0u);
  EXPECT_EQ(lines.Record().comment, "x");
  EXPECT_EQ(lines.Record().commentColumn, 12u);
  // The size has to include the terminating null: "x" needs two bytes, so a size of 1 is refused.
  EXPECT_EQ(QfmCmdGetComment(lines.Record(), 1, buffer), 0x10102u);
  // The next line clears what the last one left.
  ASSERT_EQ(lines.Parse("CALLEND"), 0u);
  EXPECT_EQ(lines.Record().comment, "");
}

// The sink is a plain function without a context argument, so what it receives is gathered in a
// global, which the test clears before it starts.
std::string g_qfmCmdTrace;
void QfmCmdTraceSink(const char* text, std::size_t length) { g_qfmCmdTrace.append(text, length); }

TEST(QfmCmdParse, ErrorsAreKeptUntilTakenAndHideTheLoginPassword) {
  g_qfmCmdTrace.clear();
  // The previous sink is put back further down. Until then the test uses EXPECT, not ASSERT: an
  // early return would leave this sink installed for the tests that follow.
  const pgr::base::TraceSink previous = pgr::base::SetTraceSink(QfmCmdTraceSink);
  QfmCmdLines lines;
  EXPECT_EQ(lines.Parse("CALL host /LoginPassword=s3cr3t /Bogus=1"), 0x208u);
  QfmCmdError error = lines.Error();
  EXPECT_EQ(error.code, 0x208u);
  // The column refers to the line as typed, not to the masked text. "CALL host " takes 10 columns,
  // "/LoginPassword=" ends at 25, the value and a blank end at 32, the "/" is 33 and Bogus begins
  // at 34, which is beyond the end of the masked line.
  EXPECT_EQ(error.column, 34u);
  EXPECT_EQ(error.line.find("s3cr3t"), std::string::npos) << error.line;
  EXPECT_EQ(error.line, "CALL host /LoginPassword=***");
  error = lines.Error();
  EXPECT_EQ(error.code, 0u);
  EXPECT_EQ(error.column, 0u);
  EXPECT_EQ(error.line, "");
  // Every form that could carry it: quoted, with blanks around "=", as a switch's value.
  for (const char* line : {"CALL h /loginpassword = \"a b\"c /Bogus",
                           "CALL h /LoginPassword \"pw word\" x y z",
                           "CALL h LoginPassword=pw\"q r\"s /LoginPassword=pw2 /Bogus",
                           "CALL h /LoginPassword=/LoginPassword=pw", "CALL h /LoginPassword = = pw"}) {
    SCOPED_TRACE(line);
    // Which code each line gets does not matter here, just that it fails, since it is the kept
    // error line that could show the value.
    EXPECT_NE(lines.Parse(line), 0u);
    error = lines.Error();
    // Each line is searched for all the fragments, so a fragment must not occur in the part that
    // stays visible, such as "CALL h /LoginPassword".
    for (const char* secret : {"a b", "pw", "q r"})
      EXPECT_EQ(error.line.find(secret), std::string::npos) << error.line;
  }
  // Restored before the gathered text is examined, so the ASSERTs from here on can leave the test
  // without harm to others.
  pgr::base::SetTraceSink(previous);
  EXPECT_NE(g_qfmCmdTrace.find("CALL host /LoginPassword=***"), std::string::npos) << g_qfmCmdTrace;
  for (const char* secret : {"s3cr3t", "a b", "pw", "q r"})
    EXPECT_EQ(g_qfmCmdTrace.find(secret), std::string::npos) << g_qfmCmdTrace;
  // A successful line keeps its password as the plain text it is.
  ASSERT_EQ(lines.Parse("CALL h /LoginPassword=41424344"), 0u);
  char buffer[16];
  ASSERT_EQ(QfmCmdGetString(lines.Record(), kQfmOptLoginPassword, sizeof buffer, buffer), 0u);
  EXPECT_STREQ(buffer, "41424344");
}

// Every option of every command can be named, with a value of its kind, and reaches the
// option of that id, or the first of its name where a command lists a name twice.
TEST(QfmCmdGrammar, EveryCommandTakesEachOfItsOptionsByName) {
  // The option count includes a name listed twice, as with Timeout in RUN. The required values
  // begin with a blank so that they can be appended straight to the command name.
  struct Command {
    const char* name;
    std::uint8_t id;
    std::uint8_t options;
    const char* required;  // the values a bare line must give, positionally
  };
  const Command commands[] = {
      {"CALL", 1, 35, ""},       {"CONNECT", 1, 35, ""},      {"CALLEND", 3, 0, ""},
      {"CONNECTEND", 3, 0, ""},  {"CLONE", 5, 29, " s t"},    {"xCONNECT", 6, 1, " h"},
      {"xCONNECTEND", 7, 0, ""}, {"COPY", 8, 34, " s t"},     {"MOVE", 15, 34, " s t"},
      {"SYNC", 14, 34, " s t"},  {"GLOBAL", 9, 55, ""},       {"RUN", 10, 29, " p"},
      {"SCRIPT", 11, 0, ""},     {"SCRIPTEND", 12, 0, ""},    {"SET", 13, 24, ""},
      {"WAIT", 16, 5, " 1:00"},  {"BROWSE", 17, 6, ""},       {"DEL", 18, 5, " s"},
      {"LOGOFF", 19, 0, ""},     {"RESTART", 20, 0, ""},      {"POWEROFF", 21, 0, ""},
      {"LOCKWORKSTATION", 22, 0, ""}, {"USERCMD", 23, 1, " s"}, {"INVENTORY", 24, 1, " s"},
  };
  std::size_t count = 0;
  QfmCmdDefinitions(&count);
  // A command added to the grammar makes this fail until the table above has a row for it, so no
  // command goes untested. It also stops the test before a comparison with an outdated table.
  ASSERT_EQ(count, std::size(commands));
  QfmCmdLines lines;
  for (const Command& c : commands) {
    SCOPED_TRACE(c.name);
    const QfmCmdDefinition* definition = QfmCmdFindCommand(c.name);
    ASSERT_NE(definition, nullptr);
    EXPECT_EQ(definition->id, c.id);
    EXPECT_EQ(definition->count, c.options);
    // Required options: the bare command fails at its end, with them it parses.
    const std::string bare = c.name;
    // Where values are required, the name alone fails one column past its end, so "COPY" stops at
    // 5. Commands without required values are parsed bare just below.
    if (*c.required) {
      EXPECT_EQ(lines.Parse(bare), 0x209u);
      EXPECT_EQ(lines.Error().column, bare.size() + 1);
    }
    ASSERT_EQ(lines.Parse(bare + c.required), 0u);
    EXPECT_EQ(QfmCmdGetCommandId(lines.Record()), c.id);
    for (std::uint8_t i = 0; i < definition->count; ++i) {
      const QfmCmdOption& option = QfmCmdOptionById(definition->options[i].option);
      SCOPED_TRACE(option.name);
      std::string value;
      QfmCmdValue expected;
      // Picks a text for the line and the value it must become. For words it takes the last of the
      // list, which for Copy is H_G with index 4; the first, " none", would not do, because a line
      // cannot name it.
      switch (option.kind) {
        case kQfmOptKindText: value = "v"; expected = QfmCmdValue::Text("v"); break;
        case kQfmOptKindYesNo: value = "No"; expected = QfmCmdValue::YesNo(false); break;
        case kQfmOptKindNumber: value = "7"; expected = QfmCmdValue::Number(7); break;
        case kQfmOptKindWord:
          value = option.words[option.wordCount - 1];
          expected = QfmCmdValue::Word(option.wordCount - 1u);
          break;
      }
      // The named option comes after the positional values, so for COPY "/Source=v" also has to
      // replace the "s" already stored.
      ASSERT_EQ(lines.Parse(bare + c.required + " /" + option.name + "=" + value), 0u);
      // Lookup by name finds the first entry of that name. When the loop reaches the second
      // Timeout of RUN, the 7 must arrive in the first one, and the slot of the second must stay
      // absent.
      const QfmCmdOption* reached = QfmCmdFindOption(*definition, option.name);
      const QfmCmdSlot* slot = QfmCmdFindSlot(lines.Record(), reached->id);
      ASSERT_NE(slot, nullptr);
      EXPECT_EQ(slot->value, expected);
      if (reached != &option) {
        EXPECT_EQ(QfmCmdFindSlot(lines.Record(), option.id), nullptr);
      }
    }
  }
}

TEST(QfmCmdGrammar, OptionKindsWordsAndRanges) {
  struct Option {
    std::uint8_t id;
    const char* name;
    std::uint8_t kind;
    std::vector<std::string> words;
  };
  // The numerals 1 to 9 are words of the list and come after four names, so the numeral n has
  // index n + 3 and the stored index is not the number that was typed.
  const std::vector<std::string> rules = {"None", "Exit", "NextHost", "NextFile", "1", "2", "3",
                                          "4",    "5",    "6",        "7",        "8", "9"};
  // The position of a word is the value a record stores, so the order matters as much as the
  // spelling. "Repeate" and "Repeat" each hold a place, which makes WeekDay 4. The leading blank
  // in " none" belongs to the word, and because of it /Copy=none is refused.
  const Option words[] = {
      {kQfmOptMode, "Mode", kQfmOptKindWord, {"Phonebook", "CommProfile", "Guest"}},
      {kQfmOptRunMode, "RunMode", kQfmOptKindWord,
       {"None", "Normal", "Minimized", "Maximized", "Hidden"}},
      {kQfmOptAtEnd, "AtEnd", kQfmOptKindWord, {"None", "Restart"}},
      {kQfmOptCompression, "Compression", kQfmOptKindWord, {"None", "Low", "Medium", "High"}},
      {kQfmOptCopy, "Copy", kQfmOptKindWord, {" none", "H_H", "G_G", "G_H", "H_G"}},
      {kQfmOptOnComError, "OnComError", kQfmOptKindWord, rules},
      {kQfmOptOnError, "OnError", kQfmOptKindWord, rules},
      {kQfmOptWaitMode, "Mode", kQfmOptKindWord,
       {"Delay", "Until", "Repeate", "Repeat", "WeekDay", "MonthDay", "MonthDate"}},
  };
  for (const Option& o : words) {
    const QfmCmdOption& option = QfmCmdOptionById(o.id);
    EXPECT_STREQ(option.name, o.name);
    ASSERT_EQ(option.kind, o.kind);
    // Has to stop the test on a mismatch, because the loop below indexes the option's words up to
    // the expected count.
    ASSERT_EQ(option.wordCount, o.words.size()) << o.name;
    for (std::size_t i = 0; i < o.words.size(); ++i) EXPECT_EQ(option.words[i], o.words[i]);
  }
  // Both limits belong to the range: 0 and 1000 are valid and 1001 is the first value refused.
  for (std::uint8_t id : {kQfmOptRunTimeout, kQfmOptTimeout}) {
    EXPECT_TRUE(QfmCmdOptionById(id).ranged);
    EXPECT_EQ(QfmCmdOptionById(id).low, 0u);
    EXPECT_EQ(QfmCmdOptionById(id).high, 1000u);
  }
  // Texts, numbers and Yes/No by id; everything else is Yes/No.
  const std::vector<int> texts = {0, 1, 2, 4, 5, 6, 7, 8, 9, 14, 24, 26, 40, 45, 47, 52, 53, 55, 56};
  const std::vector<int> numbers = {12, 20, 21, 39};
  for (int id = 0; id < kQfmOptCount; ++id) {
    const QfmCmdOption& option = QfmCmdOptionById(static_cast<std::uint8_t>(id));
    // An option's id is also its position in the table. Lookup by id depends on this, so an option
    // inserted in the middle has to shift the ids after it.
    EXPECT_EQ(option.id, id);
    if (option.kind == kQfmOptKindWord) continue;
    // The counts serve as membership tests. An id in neither list is expected to be Yes/No, so a
    // new text or number option has to be added to its list above.
    const std::uint8_t kind = std::count(texts.begin(), texts.end(), id)     ? kQfmOptKindText
                              : std::count(numbers.begin(), numbers.end(), id) ? kQfmOptKindNumber
                                                                               : kQfmOptKindYesNo;
    EXPECT_EQ(option.kind, kind) << option.name;
  }
}

TEST(QfmCmdRecord, SlotsGettersAndMerge) {
  QfmCmd* record = nullptr;
  // With room for just two options, the third different one meets a full record.
  ASSERT_EQ(QfmCmdCreate(&record, 2), 0u);
  const QfmCmdOption& source = QfmCmdOptionById(kQfmOptSource);
  const QfmCmdOption& s = QfmCmdOptionById(kQfmOptS);
  const QfmCmdOption& timeout = QfmCmdOptionById(kQfmOptTimeout);
  EXPECT_EQ(QfmCmdSetOption(record, QfmCmdValue::Text("a"), source), 0u);
  EXPECT_EQ(QfmCmdSetOption(record, QfmCmdValue::YesNo(true), s), 0u);
  EXPECT_EQ(QfmCmdSetOption(record, QfmCmdValue::Number(3), timeout), 0x401u);
  // Source already has a slot, so its value is replaced even though the record is full; 0x401 is
  // for an option that needs a new slot.
  EXPECT_EQ(QfmCmdSetOption(record, QfmCmdValue::Text("b"), source), 0u) << "replaces";
  EXPECT_EQ(record->slots.size(), 2u);
  // Values are checked against the option before a slot is looked for: Copy has no slot in this
  // full record, yet its bad word gives 0x10102 and not 0x401. Copy has five words, so 5 is one
  // past the last index.
  EXPECT_EQ(QfmCmdSetOption(record, QfmCmdValue::Number(1), source), 0x10102u);
  EXPECT_EQ(QfmCmdSetOption(record, QfmCmdValue::Word(5), QfmCmdOptionById(kQfmOptCopy)),
            0x10102u);

  // Exactly enough for "b" and its terminating null. The getters tell their failures apart: 0x302
  // for a buffer that is too small, 0x301 for an option of another kind, and 0x402 for one that is
  // not in the record.
  char buffer[2];
  std::uint8_t yes = 0;
  std::uint32_t number = 0;
  EXPECT_EQ(QfmCmdGetString(*record, kQfmOptSource, sizeof buffer, buffer), 0u);
  EXPECT_STREQ(buffer, "b");
  EXPECT_EQ(QfmCmdGetString(*record, kQfmOptSource, 1, buffer), 0x302u);
  EXPECT_EQ(QfmCmdGetString(*record, kQfmOptS, sizeof buffer, buffer), 0x301u);
  EXPECT_EQ(QfmCmdGetString(*record, kQfmOptTarget, sizeof buffer, buffer), 0x402u);
  EXPECT_EQ(QfmCmdGetBool(*record, kQfmOptS, &yes), 0u);
  EXPECT_EQ(yes, 1);
  EXPECT_EQ(QfmCmdGetBool(*record, kQfmOptSource, &yes), 0x301u);
  EXPECT_EQ(QfmCmdGetNumber(*record, kQfmOptS, &number), 0x301u);
  EXPECT_EQ(QfmCmdGetNumber(*record, kQfmOptTimeout, &number), 0x402u);
  EXPECT_EQ(QfmCmdGetCommandId(*record), 0);

  QfmCmd* other = nullptr;
  ASSERT_EQ(QfmCmdCreate(&other, 63), 0u);
  EXPECT_EQ(QfmCmdSetOption(other, QfmCmdValue::Word(4), QfmCmdOptionById(kQfmOptCopy)), 0u);
  EXPECT_EQ(QfmCmdSetOption(other, QfmCmdValue::YesNo(false), s), 0u);
  // The merged record wins where both have an option: S changes from No to Yes, Source is added,
  // and Copy, which is missing from the merged record, stays as it was.
  EXPECT_EQ(QfmCmdMerge(other, *record), 0u);
  EXPECT_EQ(QfmCmdDescribe(*other), "Copy(19)=#4|Source(45)=b|S(46)=Yes");
  // The number getter also reads a word and gives its index, while it refuses a Yes/No option, as
  // seen above.
  EXPECT_EQ(QfmCmdGetNumber(*other, kQfmOptCopy, &number), 0u);
  EXPECT_EQ(number, 4u);
  // The other way round, Source and S find their existing slots, but Copy would need a third one
  // in a record made for two.
  EXPECT_EQ(QfmCmdMerge(record, *other), 0x401u) << "Copy finds no free slot";
  QfmCmdFree(other);
  QfmCmdFree(record);
}

// A folder of include files for one test.
class QfmCmdIncludes : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets a folder under its own name, so files with the same name in different tests
    // do not meet.
    folder_ = pgr::test::TestHome() / "qfm_cmd" /
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Removes what an earlier run left. Without this, mkfifo in the limits test would fail because
    // its name already exists.
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  // The code pages apply to the whole process. TearDown also runs after a failed ASSERT, so a test
  // that set them does not change how later tests read files.
  void TearDown() override { pgr::sys::SetCodePagesForProcess(0, 0); }
  // Writes an include file; its name as a line gives it (quoted).
  std::string Write(const std::string& name, const std::string& text) {
    // The name comes back in quotes because an absolute POSIX path begins with "/", which an
    // unquoted line would read as the start of a switch.
    pgr::test::WriteFile(folder_ / name, text);
    return "\"" + (folder_ / name).string() + "\"";
  }
  std::filesystem::path folder_;
  QfmCmdLines lines_;
};

TEST_F(QfmCmdIncludes, IncludedTokensTakeThePlaceOfTheIncludeAndItsName) {
  // The line end inside the file separates values like a blank does, so two lines of the file fill
  // Source and Target of one command.
  const std::string both = Write("both.kxs", "C:\\a\r\nD:\\b /S\r\n");
  ASSERT_EQ(lines_.Parse("COPY @" + both), 0u);
  EXPECT_EQ(QfmCmdDescribe(lines_.Record()), "Source(45)=C:\\a|S(46)=Yes|Target(47)=D:\\b");
  // Before the rest of the line; an include inside an include; a byte-order mark.
  const std::string inner = Write("inner.kxs", "\xEF\xBB\xBF/H=No");
  const std::string outer = Write("outer.kxs", "src @" + inner + "\n");
  // The order shows where the tokens go: the file's /H=No comes before the /H at the end of the
  // line, so Yes wins. In the next line the include comes last and No wins.
  ASSERT_EQ(lines_.Parse("COPY @" + outer + " dst /H"), 0u);
  EXPECT_EQ(QfmCmdDescribe(lines_.Record()), "H(43)=Yes|Source(45)=src|Target(47)=dst");
  ASSERT_EQ(lines_.Parse("COPY s t /H @" + inner), 0u);
  EXPECT_EQ(QfmCmdDescribe(lines_.Record()), "H(43)=No|Source(45)=s|Target(47)=t");
  // A name in the drive form, as scripts from Windows Guests carry it.
  std::string driveForm = "C:" + (folder_ / "both.kxs").string();
  for (char& c : driveForm)
    if (c == '/') c = '\\';
  ASSERT_EQ(lines_.Parse("COPY @" + driveForm), 0u) << driveForm;
  EXPECT_EQ(QfmCmdDescribe(lines_.Record()), "Source(45)=C:\\a|S(46)=Yes|Target(47)=D:\\b");
}

TEST_F(QfmCmdIncludes, ScriptsFromWindowsGuestsAreReadInTheAnsiCodePage) {
  pgr::sys::SetCodePagesForProcess(1252, 850);
  // 0xE9 followed by a blank is not valid UTF-8, so the file is read in code page 1252, where 0xE9
  // is é and 0x80 is the euro sign. In 850 both bytes stand for other characters, so a mix-up of
  // the two pages would show.
  const std::string ansi = Write("ansi.kxs", "\"caf\xE9 \x80\" D:\\b\r\n");
  ASSERT_EQ(lines_.Parse("COPY @" + ansi), 0u);
  EXPECT_EQ(QfmCmdDescribe(lines_.Record()),
            "Source(45)=caf\xC3\xA9 \xE2\x82\xAC|Target(47)=D:\\b");
  // This content is valid UTF-8 and must be taken as such although the code page is still 1252,
  // which would turn the two bytes of é into two characters.
  const std::string utf8 = Write("utf8.kxs", "\"caf\xC3\xA9\" D:\\b\n");
  ASSERT_EQ(lines_.Parse("COPY @" + utf8), 0u);
  EXPECT_EQ(QfmCmdDescribe(lines_.Record()), "Source(45)=caf\xC3\xA9|Target(47)=D:\\b");
}

TEST_F(QfmCmdIncludes, ScriptFilesReadAsUtf8LinesForTheirLoader) {
  pgr::sys::SetCodePagesForProcess(1252, 850);
  // The old entry checks that the reader replaces the contents of the vector and does not append
  // to them.
  std::vector<std::string> lines{"left over"};
  // Four details in one file: the byte-order mark is dropped, the carriage returns go with the
  // line ends, an empty line is kept so that later lines keep their numbers, and the last line
  // counts without a line end.
  Write("utf8.kxs", "\xEF\xBB\xBF; caf\xC3\xA9\r\nCOPY a b\r\n\r\nCALLEND");
  ASSERT_EQ(QfmCmdReadScriptFile((folder_ / "utf8.kxs").c_str(), &lines), 0u);
  EXPECT_EQ(lines, (std::vector<std::string>{"; caf\xC3\xA9", "COPY a b", "", "CALLEND"}));
  Write("ansi.kxs", "; caf\xE9\nCOPY \"\xC4\" b\n");
  ASSERT_EQ(QfmCmdReadScriptFile((folder_ / "ansi.kxs").c_str(), &lines), 0u);
  // The line end after the last line does not add an empty line.
  EXPECT_EQ(lines, (std::vector<std::string>{"; caf\xC3\xA9", "COPY \"\xC3\x84\" b"}));
  // Each line then parses as the loader parses it.
  ASSERT_EQ(lines_.Parse(lines[1]), 0u);
  EXPECT_EQ(QfmCmdDescribe(lines_.Record()), "Source(45)=\xC3\x84|Target(47)=b");
  EXPECT_EQ(QfmCmdReadScriptFile((folder_ / "none.kxs").c_str(), &lines), 0x20Au);
  EXPECT_EQ(QfmCmdReadScriptFile(folder_.c_str(), &lines), 0x20Au);
}

TEST_F(QfmCmdIncludes, LimitsAndFailures) {
  // Missing file: the column is the "@"'s.
  EXPECT_EQ(lines_.Parse("COPY a b @" + (folder_ / "none.kxs").string()), 0x209u)
      << "an unquoted POSIX path starts with a switch";
  EXPECT_EQ(lines_.Parse("COPY a b @\"" + (folder_ / "none.kxs").string() + "\""), 0x20Au);
  EXPECT_EQ(lines_.Error().column, 10u);
  // The name has to follow the "@" directly. A blank between them is an error of the line's form,
  // 0x209, not a file that cannot be read, 0x20A.
  EXPECT_EQ(lines_.Parse("COPY a b @ x"), 0x209u);
  EXPECT_EQ(lines_.Parse("COPY a b @\"" + folder_.string() + "\""), 0x20Au) << "a folder";
  // A pipe or a device would hold the line or never end: only regular files are read.
  const std::string fifo = (folder_ / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(lines_.Parse("COPY a b @\"" + fifo + "\""), 0x20Au);
  EXPECT_EQ(lines_.Parse("COPY a b @\"/dev/zero\""), 0x20Au);

  // At most 32 tokens wait: ten switches, the blanks between them and a comment fill the
  // queue with the blank that ends the line.
  std::string ten = "/S";
  for (int i = 1; i < 10; ++i) ten += " /S";
  const std::string full = Write("full.kxs", ten + " ;c");
  EXPECT_EQ(lines_.Parse("DEL x @" + full), 0u);
  const std::string over = Write("over.kxs", ten + " /H");
  EXPECT_EQ(lines_.Parse("DEL x @" + over), 0x20Cu);
  EXPECT_EQ(lines_.Error().column, 7u);
  std::string manyLines;
  // Each empty line leaves one blank in the queue, so 33 line ends overflow it, while the same
  // text without its first character just fits.
  for (int i = 0; i < 33; ++i) manyLines += "\n";
  EXPECT_EQ(lines_.Parse("DEL x @" + Write("lines.kxs", manyLines)), 0x20Cu);
  EXPECT_EQ(lines_.Parse("DEL x @" + Write("lines32.kxs", manyLines.substr(1))), 0u);

  // A file that includes itself stops at the nesting limit.
  const std::string self = (folder_ / "self.kxs").string();
  pgr::test::WriteFile(self, "/S @\"" + self + "\"\n");
  EXPECT_EQ(lines_.Parse("DEL x @\"" + self + "\""), 0x20Cu);
  EXPECT_EQ(lines_.Error().column, 4u) << "the \"@\" nine deep, in the file";
  // Eight deep is the most.
  std::string next = Write("depth8.kxs", "/S");
  for (int depth = 7; depth >= 1; --depth)
    next = Write("depth" + std::to_string(depth) + ".kxs", "@" + next);
  EXPECT_EQ(lines_.Parse("DEL x @" + next), 0u);
  EXPECT_EQ(QfmCmdDescribe(lines_.Record()), "Source(45)=x|S(46)=Yes");
  EXPECT_EQ(lines_.Parse("DEL x @" + Write("depth0.kxs", "@" + next)), 0x20Cu);

  // A token error inside the file stops the line at the "@".
  EXPECT_EQ(lines_.Parse("DEL x @" + Write("open.kxs", "\"open")), 0x101u);
  EXPECT_EQ(lines_.Error().column, 7u);
  // Errors in tokens that came from the file carry their column there.
  EXPECT_EQ(lines_.Parse("DEL x @" + Write("bad.kxs", "/S /Bogus")), 0x208u);
  EXPECT_EQ(lines_.Error().column, 5u);
  // What a failed line left queued never reaches the next.
  EXPECT_EQ(lines_.Parse("DEL x @" + Write("rest.kxs", "/Bogus /H /F")), 0x208u);
  ASSERT_EQ(lines_.Parse("DEL y"), 0u);
  EXPECT_EQ(QfmCmdDescribe(lines_.Record()), "Source(45)=y");
}

TEST_F(QfmCmdIncludes, LongLinesReadAsLinesOf511Characters) {
  // The 511th character of the line ends it; the rest reads as a line of its own.
  const std::string line = std::string(505, ' ') + "abcdefghij";
  ASSERT_EQ(lines_.Parse("COPY @" + Write("long.kxs", line)), 0u);
  EXPECT_EQ(QfmCmdDescribe(lines_.Record()), "Source(45)=abcdef|Target(47)=ghij");
  // Counted in characters, not bytes.
  std::string accented;
  for (int i = 0; i < 10; ++i) accented += "\xC3\xA9";
  // 500 blanks, "a" and ten accented letters are 511 characters but 521 bytes. A count of bytes
  // would end the line in the middle of the accented letters.
  ASSERT_EQ(lines_.Parse("COPY @" + Write("wide.kxs", std::string(500, ' ') + "a" + accented + "bc")),
            0u);
  EXPECT_EQ(QfmCmdDescribe(lines_.Record()), "Source(45)=a" + accented + "|Target(47)=bc");
}

// A failed write returns "error" and the code in decimal, so 0x302 appears as "error 770" in a
// comparison. Callers that expect a refusal pass rc and check the code itself.
std::string QfmCmdWrite(const QfmCmd& record, bool full, std::uint32_t* rc = nullptr) {
  char buffer[4096];
  const std::uint32_t result = QfmCmdWriteLine(record, full, buffer, sizeof buffer);
  if (rc) *rc = result;
  return result == 0 ? std::string(buffer) : std::string("error ") + std::to_string(result);
}

TEST(QfmCmdWrite, ShortFormLines) {
  // The short form keeps the order in which options were given, so "/Target=b a" still writes
  // Target first, with its name because it is out of position. Words take the spelling of their
  // list (low becomes Low), a Yes can shrink to a bare switch while No is spelled out, and quotes
  // remain where the value needs them. A comment is padded to its old column, except that a line
  // with nothing else starts at 1.
  const struct {
    const char* line;
    const char* written;
  } cases[] = {
      {"CALL Mode=Phonebook", "CALL /Mode=Phonebook"},
      {"CALL h /Mode=Guest", "CALL h /Mode=Guest"},
      {"SET /Delta=Yes /CrashRecovery=Yes /SkipHidden=No", "SET Delta=Yes /CrashRecovery /SkipHidden=No"},
      {"COPY \"a b\" c", "COPY \"a b\" c"},
      {"COPY \"a\" \"\"", "COPY a \"\""},
      {"COPY \"a;b\" \"x=y\" /D=\"1,2\"", "COPY \"a;b\" \"x=y\" /D=\"1,2\""},
      {"COPY \"-a\" \"@b\" /Log=\"c/d\"", "COPY \"-a\" \"@b\" /Log=\"c/d\""},
      {"COPY \"\xC3\xA9\" a\xC3\xA9", "COPY \"\xC3\xA9\" a\xC3\xA9"},
      // A number run ends where a token that cannot start would follow.
      {"COPY \"0\xC3\xA9\" 0a-1", "COPY \"0\xC3\xA9\" 0a-1"},
      {"COPY \"0-\xC3\xA9\" \"-\"", "COPY \"0-\xC3\xA9\" \"-\""},
      {"COPY /Target=b a", "COPY Target=b a"},
      {"CALL /Host2=h2 /Host1=h1", "CALL Host2=h2 h1"},
      {"SET /OnError=3 /Compression=low /Timeout=9", "SET OnError=3 /Compression=Low /Timeout=9"},
      {"CALLEND", "CALLEND"},
      {"COPY a b   ;note", "COPY a b   ;note"},
      {"COPY a b;note", "COPY a b;note"},
      {"COPY aaaa bbbb ;x", "COPY aaaa bbbb ;x"},
      {";only", ";only"},
      {"   ;only", ";only"},
      {"", ""},
  };
  QfmCmdLines lines;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_EQ(lines.Parse(c.line), 0u);
    EXPECT_EQ(QfmCmdWrite(lines.Record(), false), c.written);
  }
  // A comment that its column no longer fits follows after one blank.
  ASSERT_EQ(lines.Parse("COPY a b ;x"), 0u);
  // The comment was at column 10, but "COPY longer b" already takes 13, so the ";" moves to 15,
  // after one blank.
  QfmCmdSetOption(lines.MutableRecord(), QfmCmdValue::Text("longer"),
                  QfmCmdOptionById(kQfmOptSource));
  EXPECT_EQ(QfmCmdWrite(lines.Record(), false), "COPY longer b ;x");
  // The line needs 16 characters and a null, so it cannot fit in eight bytes.
  char small[8];
  EXPECT_EQ(QfmCmdWriteLine(lines.Record(), small, sizeof small), 1u);
}

TEST(QfmCmdWrite, RefusesWhatALineCannotCarry) {
  const QfmCmdDefinition* copy = QfmCmdFindCommand("COPY");
  const QfmCmdDefinition* global = QfmCmdFindCommand("GLOBAL");
  // The record itself accepts all these values; the writer checks them. A quote or line end would
  // break up a quoted text, and 256 characters is one too many for a written value, a tighter
  // limit than the 259 a token may have when read. Word 0 of Copy is " none", which a line cannot
  // name. On a GLOBAL line /Timeout reaches kQfmOptRunTimeout, so a kQfmOptTimeout there could not
  // be read back.
  const struct {
    const QfmCmdDefinition* command;
    std::uint8_t option;
    QfmCmdValue value;
    std::uint32_t code;
  } cases[] = {
      {copy, kQfmOptSource, QfmCmdValue::Text("a\"b"), 0x302},
      {copy, kQfmOptSource, QfmCmdValue::Text("a\nb"), 0x302},
      {copy, kQfmOptSource, QfmCmdValue::Text("a\rb"), 0x302},
      {copy, kQfmOptSource, QfmCmdValue::Text(std::string(256, 'x')), 0x302},
      {copy, kQfmOptSource, QfmCmdValue::Text(std::string(255, 'x')), 0},
      {copy, kQfmOptCopy, QfmCmdValue::Word(0), 0x302},
      {copy, kQfmOptTimeout, QfmCmdValue::Number(1001), 0x206},
      {copy, kQfmOptHost1, QfmCmdValue::Text("h"), 0x208},
      {global, kQfmOptTimeout, QfmCmdValue::Number(5), 0x208},
      {global, kQfmOptGuest, QfmCmdValue::YesNo(true), 0x208},
      {global, kQfmOptRunTimeout, QfmCmdValue::Number(5), 0},
      {copy, kQfmOptTarget, QfmCmdValue::Text("t"), 0x209},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(QfmCmdOptionById(c.option).name);
    QfmCmd* record = nullptr;
    ASSERT_EQ(QfmCmdCreate(&record, 63), 0u);
    QfmCmdSetCommand(record, c.command);
    // COPY rows first get valid required values, so that the row's own value is the one thing to
    // refuse; a row for Source then replaces the "s". The 0x209 row goes without them because a
    // missing Source is what it tests.
    if (c.command == copy && c.code != 0x209) {
      ASSERT_EQ(QfmCmdSetOption(record, QfmCmdValue::Text("s"), QfmCmdOptionById(kQfmOptSource)), 0u);
      ASSERT_EQ(QfmCmdSetOption(record, QfmCmdValue::Text("t"), QfmCmdOptionById(kQfmOptTarget)), 0u);
    }
    ASSERT_EQ(QfmCmdSetOption(record, c.value, QfmCmdOptionById(c.option)), 0u);
    std::uint32_t rc = 0;
    QfmCmdWrite(*record, false, &rc);
    EXPECT_EQ(rc, c.code);
    QfmCmdFree(record);
  }
  QfmCmd* record = nullptr;
  ASSERT_EQ(QfmCmdCreate(&record, 63), 0u);
  QfmCmdSetComment(record, "a\nb", 1);
  std::uint32_t rc = 0;
  QfmCmdWrite(*record, false, &rc);
  EXPECT_EQ(rc, 0x302u);
  // The bad comment has to go first, or its 0x302 could hide the code for options without a
  // command.
  QfmCmdSetComment(record, "", 0);
  ASSERT_EQ(QfmCmdSetOption(record, QfmCmdValue::Text("a"), QfmCmdOptionById(kQfmOptSource)), 0u);
  QfmCmdWrite(*record, false, &rc);
  EXPECT_EQ(rc, 0x202u) << "options without a command";
  QfmCmdFree(record);
}

TEST(QfmCmdWrite, FullFormTakesMissingOptionsFromTheParent) {
  QfmCmdLines defaults;
  // Gives all 24 options of SET, so that with this parent a SET line has a value for each of them
  // and the full form can be written.
  ASSERT_EQ(defaults.Parse("SET /AtEnd=None /UnloadGuest=No /Copy=G_H /Compression=Medium "
                           "/Encryption1=1 /Encryption2=2 /Delta=Yes /CrashRecovery=No /Log=\"\" "
                           "/LogAppend=No /LogDescription=x /OnComError=Exit /OnError=None "
                           "/OverwriteExisting /OverwriteHidden /OverwriteReadOnly /OverwriteSystem "
                           "/SkipExisting /SkipHidden /SkipReadOnly /SkipSystem /SkipReadError "
                           "/SkipWriteError /Timeout=30"),
            0u);
  QfmCmdLines lines;
  ASSERT_EQ(lines.Parse("SET /Timeout=5"), 0u);
  std::uint32_t rc = 0;
  QfmCmdWrite(lines.Record(), true, &rc);
  // The full form needs a value for each option of the command; one found neither in the record
  // nor in a parent stops it.
  EXPECT_EQ(rc, 0x402u) << "no parent";
  QfmCmdSetParent(lines.MutableRecord(), &defaults.Record());
  const std::string full = QfmCmdWrite(lines.Record(), true);
  // Unlike the short form, this follows the order of the command's definition and writes out each
  // Yes. The record's own Timeout=5 takes the place of the parent's 30.
  EXPECT_EQ(full,
            "SET AtEnd=None /UnloadGuest=No /Copy=G_H /Compression=Medium /Encryption1=1 "
            "/Encryption2=2 /Delta=Yes /CrashRecovery=No /Log=\"\" /LogAppend=No "
            "/LogDescription=x /OnComError=Exit /OnError=None /OverwriteExisting=Yes "
            "/OverwriteHidden=Yes /OverwriteReadOnly=Yes /OverwriteSystem=Yes /SkipExisting=Yes "
            "/SkipHidden=Yes /SkipReadOnly=Yes /SkipSystem=Yes /SkipReadError=Yes "
            "/SkipWriteError=Yes /Timeout=5");
  QfmCmdLines back;
  ASSERT_EQ(back.Parse(full), 0u);
  // Not made by QfmCmdCreate, so the capacity is set by hand. The defaults are merged before the
  // line because the later merge wins, which is the same precedence the writer applies.
  QfmCmd merged;
  merged.capacity = 63;
  QfmCmdMerge(&merged, defaults.Record());
  QfmCmdMerge(&merged, lines.Record());
  EXPECT_EQ(QfmCmdValues(back.Record()), QfmCmdValues(merged));

  // RUN lists Timeout twice: the full form writes the first, which a line can name.
  ASSERT_EQ(lines.Parse("RUN prog /Timeout=7 /NoWait /Guest=No /RunMode=Hidden"), 0u);
  const std::string run = QfmCmdWrite(lines.Record(), true);
  // The parent holds 30 under the other Timeout. If it were written as well, reading the line back
  // would put it over the 7, since both names lead to the first entry.
  EXPECT_EQ(run.find("Timeout=30"), std::string::npos) << run;
  // rfind from position 0 can match at the start alone, so this is a test for a prefix.
  EXPECT_EQ(run.rfind("RUN prog /NoWait=Yes /Timeout=7 /Guest=No /RunMode=Hidden /AtEnd=None", 0),
            0u)
      << run;
}

// Generated records: every one the writer accepts reads back equal, in both forms.
class QfmCmdRoundTrip {
 public:
  // A fixed seed gives the same records on each run of a build, so a failing round can be
  // repeated.
  explicit QfmCmdRoundTrip(std::uint32_t seed) : random_(seed) {}

  std::string Text() {
    static const char* const pieces[] = {"a", "Z", "_", "0", "9", "-", ".", "\\", ":", "*",
                                         " ", "\t", "/", "@", ",", ";", "=", "\xC3\xA9",
                                         "\xE2\x82\xAC", "\x01", "x", "Yes"};
    // One text in twenty has up to 299 pieces, which takes some past the writer's limit of 255
    // characters; the others have at most 11. The length counts pieces, and "Yes" alone adds three
    // characters.
    const std::size_t length = Below(20) == 0 ? Below(300) : Below(12);
    std::string text;
    for (std::size_t i = 0; i < length; ++i) text += pieces[Below(std::size(pieces))];
    // A quote makes a text impossible to write, so it is kept out of the pieces and added to one
    // text in forty. As an ordinary piece it would have most longer texts refused.
    if (Below(40) == 0) text += "\"";
    return text;
  }

  QfmCmdValue Value(const QfmCmdOption& option) {
    switch (option.kind) {
      case kQfmOptKindText: return QfmCmdValue::Text(Text());
      case kQfmOptKindYesNo: return QfmCmdValue::YesNo(Below(2) == 1);
      case kQfmOptKindNumber: {
        // One number in ten is any 32-bit value. For an option with the range 0 to 1000 that is
        // almost certain to be refused, which exercises the range check; the others stay within
        // the range.
        if (Below(10) == 0) return QfmCmdValue::Number(static_cast<std::uint32_t>(random_()));
        const std::uint32_t high = option.ranged ? option.high : 100000;
        return QfmCmdValue::Number(static_cast<std::uint32_t>(Below(high + 1)));
      }
      default: return QfmCmdValue::Word(static_cast<std::uint32_t>(Below(option.wordCount)));
    }
  }

  // A record of a random command with some of its options (and, for the full form, a parent
  // with all of them).
  void Fill(QfmCmd* record, QfmCmd* parent) {
    if (Below(20) == 0) {  // a comment line, or an empty one
      // Half of these rounds set a comment at column 1, where a line of its own has it; the rest
      // leave the record empty, which must be written as an empty line.
      if (Below(2)) QfmCmdSetComment(record, Text(), 1);
      return;
    }
    std::size_t count = 0;
    const QfmCmdDefinition* commands = QfmCmdDefinitions(&count);
    const QfmCmdDefinition& command = commands[Below(count)];
    QfmCmdSetCommand(record, &command);
    QfmCmdSetCommand(parent, &command);
    std::vector<std::uint8_t> order;
    for (std::uint8_t i = 0; i < command.count; ++i) {
      const QfmCmdOption& option = QfmCmdOptionById(command.options[i].option);
      // An option hidden behind an earlier one of the same name cannot be reached from a line. The
      // writer would answer 0x208, which the test does not count as a legitimate refusal.
      if (QfmCmdFindOption(command, option.name) != &option) continue;  // shadowed
      order.push_back(option.id);
      ASSERT_EQ(QfmCmdSetOption(parent, Value(option), option), 0u);
    }
    // Shuffling and then cutting to a random length, from none to all, gives a random selection in
    // a random order. It may leave out required options, so the short form can fail where the full
    // form finds them in the parent.
    std::shuffle(order.begin(), order.end(), random_);
    order.resize(Below(order.size() + 1));
    for (std::uint8_t id : order)
      ASSERT_EQ(QfmCmdSetOption(record, Value(QfmCmdOptionById(id)), QfmCmdOptionById(id)), 0u);
    // The column is drawn without regard to the length of the line, so some comments have to move
    // right when written.
    if (Below(3) == 0) QfmCmdSetComment(record, Text(), static_cast<std::uint32_t>(Below(80)));
  }

  // A number from 0 to n - 1; n of 0 gives 0, as a division by zero would otherwise follow.
  std::size_t Below(std::size_t n) { return n ? random_() % n : 0; }

 private:
  std::mt19937 random_;
};

TEST(QfmCmdWrite, EveryAcceptedRecordReadsBackEqual) {
  QfmCmdRoundTrip generate(20261229);
  QfmCmdLines lines;
  // Indexed by the form: 0 for the short one, 1 for the full one.
  std::size_t accepted[2] = {0, 0};
  const int rounds = 3000;
  for (int round = 0; round < rounds; ++round) {
    QfmCmd record, parent;
    record.capacity = parent.capacity = 63;
    generate.Fill(&record, &parent);
    record.parent = &parent;
    for (bool full : {false, true}) {
      std::uint32_t rc = 0;
      const std::string line = QfmCmdWrite(record, full, &rc);
      if (rc != 0) {
        // Text, word or number values can be refused in both forms. A missing required option is
        // legitimate in the short form alone, because the parent holds a value for each option a
        // line can name.
        EXPECT_TRUE(rc == 0x302 || rc == 0x206 || (rc == 0x209 && !full)) << std::hex << rc;
        continue;
      }
      ++accepted[full];
      SCOPED_TRACE(line);
      ASSERT_EQ(lines.Parse(line), 0u) << "at column " << lines.Error().column;
      // Compares the definitions as well as the ids, because CALL and CONNECT share id 1: a line
      // written for one must not come back as the other.
      EXPECT_EQ(lines.Record().command, record.command);
      EXPECT_EQ(QfmCmdGetCommandId(lines.Record()), QfmCmdGetCommandId(record));
      QfmCmd expected;
      expected.capacity = 63;
      // In the full form the parent's values are expected too. They go in first, so the record's
      // own values replace them.
      if (full) QfmCmdMerge(&expected, parent);
      QfmCmdMerge(&expected, record);
      EXPECT_EQ(QfmCmdValues(lines.Record()), QfmCmdValues(expected));
      EXPECT_EQ(lines.Record().comment, record.comment);
      if (!record.comment.empty() || record.commentColumn) {
        // The column may grow, when the written line already reaches past it, but it must not
        // shrink.
        EXPECT_GE(lines.Record().commentColumn, record.commentColumn);
      }
      // And the short line it writes then is the same line.
      if (!full) {
        // Writing what was read back has to give the same text, so order, quoting and the place of
        // the comment are stable after one pass.
        EXPECT_EQ(QfmCmdWrite(lines.Record(), false), line);
      }
    }
  }
  // The property must not hold by refusing: most records are written.
  EXPECT_GT(accepted[0], rounds / 2u);
  // The bar is lower for the full form because it writes a value for each option of the command,
  // and a single one that cannot be written refuses the whole line.
  EXPECT_GT(accepted[1], rounds / 10u);
}

}  // namespace
