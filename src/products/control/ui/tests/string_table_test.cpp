// The control's string table: every status text the engine reports has its own message
// number among 2001 to 2108, the message shows the same text with the record's arguments
// as numbered inserts, and a translated text replaces the English one.

#include "products/control/ui/string_table.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>
#include <string>

#include "lib/session/app_object.h"
#include "lib/session/client_handler.h"
#include "lib/session/connection.h"
#include "products/control/status_text_table.h"

namespace {

using QRavix::UI::StringTable;

class BareApp : public KxApp {
 public:
  DWORD Open() override { return 0; }
};

class BareConnection : public KxConnection {
 public:
  BareConnection() : KxConnection(nullptr) {}
  bool HasNoPeer() override { return false; }
  bool HasPeer() override { return true; }
};

std::u16string Format(std::uint32_t number, std::vector<std::u16string> args) {
  std::u16string text;
  EXPECT_TRUE(StringTable::Format(StringTable::Instance(), &text, number, args)) << number;
  return text;
}

// Every English text of the engine's status sources, as their GetStatusText gives it.
std::vector<std::u16string> EngineStatusTexts() {
  std::vector<std::u16string> texts;
  BareApp app;
  for (std::uint32_t n = 0; n <= 3; ++n) texts.emplace_back(app.GetStatusText(n));
  BareConnection connection;
  for (std::uint32_t n = 1; n <= 10; ++n) texts.emplace_back(connection.GetStatusText(n));
  KxHandlerSessionClient handler;
  for (std::uint32_t n = 0; n <= 200; ++n) {
    if (const WCHAR* text = handler.GetStatusText(n)) texts.emplace_back(text);
  }
  // The Guest application's own (its numbers 4 to 9).
  for (const WCHAR* text : {u"Out of memory", u"Gateway not found",
                            u"Host and Guest can't agree on encryption",
                            u"Host does not allow classic encryption. Try another encryption",
                            u"Host generic error %s"}) {
    texts.emplace_back(text);
  }
  return texts;
}

TEST(ControlStatusMessages, EveryEngineStatusTextHasItsOwnNumberInTheStatusRange) {
  KxStatusTextTable table;
  const auto texts = EngineStatusTexts();
  ASSERT_GT(texts.size(), 70u);
  std::map<std::uint32_t, std::u16string> byNumber;
  for (const std::u16string& text : texts) {
    const std::uint32_t number = table.Lookup(text.c_str());
    SCOPED_TRACE(std::string(text.begin(), text.end()));
    ASSERT_GE(number, 2001u);
    ASSERT_LE(number, 2108u);
    // Two different texts never share a number (the same text from two sources may).
    const auto [it, added] = byNumber.emplace(number, text);
    if (!added) EXPECT_EQ(it->second, text);
  }
  // The numbers the control names itself.
  EXPECT_EQ(table.Lookup(u"Host and Guest can't agree on encryption"), 2017u);
  EXPECT_EQ(table.Lookup(u"The Host is already connected and doesn't allow further connections."),
            2091u);
  // Not listed, null, and a near miss: 0.
  EXPECT_EQ(table.Lookup(nullptr), 0u);
  EXPECT_EQ(table.Lookup(u"Idle "), 0u);
  EXPECT_EQ(table.Lookup(u"<?>"), 0u);

  // The table lists nothing outside the range and no number twice.
  std::set<std::uint32_t> numbers;
  for (const auto& m : QRavix::UI::StatusMessages()) {
    EXPECT_GE(m.number, 2001u);
    EXPECT_LE(m.number, 2108u);
    EXPECT_TRUE(numbers.insert(m.number).second) << m.number;
  }
}

TEST(ControlStatusMessages, MessagesShowTheEnglishTextWithNumberedInserts) {
  struct Case {
    std::uint32_t number;
    std::vector<std::u16string> args;
    std::u16string expected;
  };
  const Case cases[] = {
      {2017, {}, u"Host and Guest can't agree on encryption"},
      {2091, {}, u"The Host is already connected and doesn't allow further connections."},
      {2021, {u"h::host1"}, u"Opening h::host1..."},
      {2006, {u"Connection1", u"host2"}, u"Connection Connection1 is calling host2"},
      // An insert without its argument stays as written.
      {2006, {u"Connection1"}, u"Connection Connection1 is calling %2"},
      {1224, {u"77"}, u"Authentication failed (reason: 77)."},
      {1225, {u"Remote Desktop"}, u"The Host does not allow Remote Desktop."},
      {1226, {}, u"Remote Desktop"},
      {1227, {}, u"Chat"},
      {1228, {}, u"Remote Management"},
      {1229, {}, u"File Management"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(Format(c.number, c.args), c.expected);
  }
  std::u16string text = u"left";
  EXPECT_FALSE(StringTable::Instance().Load(2108, &text));  // no engine text under it
  EXPECT_TRUE(text.empty());
  EXPECT_FALSE(StringTable::Format(StringTable::Instance(), &text, 5000, {}));
  EXPECT_EQ(QRavix::UI::FormatMessageArgs(u"100%% of %1, %x and %", {u"a"}),
            u"100% of a, %x and %");
  EXPECT_EQ(QRavix::UI::FormatMessageArgs(u"%1!d!/%2!s", {u"1", u"2"}), u"1/2!s");
}

TEST(ControlStatusMessages, ATranslationReplacesTheEnglishTextUntilItIsTakenBack) {
  auto& table = StringTable::Instance();
  table.SetText(2021, u"Öffne %1 ...");
  EXPECT_EQ(Format(2021, {u"host"}), u"Öffne host ...");
  table.SetText(2021, nullptr);
  EXPECT_EQ(Format(2021, {u"host"}), u"Opening host...");
  // Taking back a number with no English text leaves nothing.
  table.SetText(2100, u"x");
  table.SetText(2100, nullptr);
  EXPECT_FALSE(table.Load(2100, nullptr));
}

TEST(ControlStatusTextTable, TheTranslatedNumberBelongsToTheThreadAndIsTakenOnce) {
  KxStatusTextTable table;
  EXPECT_EQ(table.TakeThreadNumber(), 0u);
  table.SetThreadNumber(2017);
  table.SetThreadNumber(2021);  // the last one counts
  std::uint32_t seenElsewhere = 99;
  std::thread other([&] {
    seenElsewhere = table.TakeThreadNumber();
    table.SetThreadNumber(2030);
  });
  other.join();
  EXPECT_EQ(seenElsewhere, 0u);
  EXPECT_TRUE(table.HasThreadNumber());
  EXPECT_EQ(table.TakeThreadNumber(), 2021u);
  EXPECT_FALSE(table.HasThreadNumber());
  EXPECT_EQ(table.TakeThreadNumber(), 0u);
}

}  // namespace
