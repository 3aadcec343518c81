// The control's string table: every status text the engine reports has its own message
// number (the fixed ones containers know, 2001 to 2108, or the engine's own past them),
// the message shows the same text with the record's arguments as numbered inserts, and a
// translated text replaces the English one.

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
#include "products/control/tests/control_test_helpers.h"

namespace {

using pgr::control_test::BareConnection;

using QRavix::UI::StringTable;

class BareApp : public KxApp {
 public:
  DWORD Open() override { return 0; }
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

TEST(ControlStatusMessages, EveryEngineStatusTextHasItsOwnNumber) {
  KxStatusTextTable table;
  const auto texts = EngineStatusTexts();
  ASSERT_GT(texts.size(), 70u);
  std::map<std::uint32_t, std::u16string> byNumber;
  for (const std::u16string& text : texts) {
    std::uint32_t number = 99;
    SCOPED_TRACE(std::string(text.begin(), text.end()));
    ASSERT_TRUE(table.Lookup(text.c_str(), &number));
    // Among the numbers containers know, or past them: never in the gap between.
    EXPECT_TRUE((number >= 2001 && number <= 2108) || number >= 2401) << number;
    // Two different texts never share a number (the same text from two sources may).
    const auto [it, added] = byNumber.emplace(number, text);
    if (!added) {
      EXPECT_EQ(it->second, text);
    }
  }
}

TEST(ControlStatusMessages, TheNumbersContainersKnowAreLookedUpExactly) {
  KxStatusTextTable table;
  const struct {
    const WCHAR* text;
    std::uint32_t number;
  } cases[] = {
      {u"Connection %s is listening", 2001},
      {u"Connection %s is calling %s", 2002},
      {u"Connection %s connected ok", 2008},
      {u"Connection %s closed ok", 2010},
      {u"Name server %s found", 2011},
      {u"No name servers active", 2014},
      {u"Host and Guest can't agree on encryption", 2017},
      {u"Host does not allow classic encryption. Try another encryption", 2018},
      {u"Idle", 2019},
      {u"Opening %s...", 2020},
      {u"No access. Closed user group", 2039},
      {u"Host does not support classic transport", 2040},
      {u"Session ended by Host", 2046},
      {u"Running", 2048},
      {u"RSA SecurID server failed to validate credential", 2066},
      {u"Background bitmap could not be created", 2072},
      {u"The Host is already connected and doesn't allow further connections", 2091},
      {u"The Nimbara configuration on the Host is incomplete.", 2101},
      {u"Host generic error %s", 2107},
      {u"The connection was cancelled", 2108},
      // The engine's spelling of two listed texts differs by a letter: its own numbers.
      {u"Host does not support Classic transport", 2401},
      {u"RSA SecurID server failed to validate credentials", 2403},
      // Case matters, inserts stay unfilled, nothing is trimmed.
      {u"idle", 0},
      {u"Connection Connection1 is calling host2", 0},
      {u"Idle ", 0},
      {u"<?>", 0},
      {u"", 0},
      {nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    std::uint32_t number = 99;
    EXPECT_EQ(table.Lookup(c.text, &number), c.number != 0);
    EXPECT_EQ(number, c.number);
    EXPECT_EQ(table.Lookup(c.text), c.number);
  }
  // Every listed text finds its own number, and none is listed twice, so no later entry
  // silently takes a number away.
  std::set<std::u16string> seen;
  std::set<std::uint32_t> numbers;
  for (const auto list : {QRavix::UI::StatusMessages(), QRavix::UI::EngineOwnStatusMessages()}) {
    for (const auto& m : list) {
      SCOPED_TRACE(m.number);
      EXPECT_TRUE(seen.insert(m.english).second);
      EXPECT_TRUE(numbers.insert(m.number).second);
      EXPECT_EQ(table.Lookup(m.english), m.number);
    }
  }
  for (const auto& m : QRavix::UI::StatusMessages()) {
    EXPECT_GE(m.number, 2001u);
    EXPECT_LE(m.number, 2108u);
    EXPECT_FALSE(m.number >= 2073 && m.number <= 2090) << m.number;
    EXPECT_FALSE(m.number >= 2093 && m.number <= 2100) << m.number;
  }
  for (const auto& m : QRavix::UI::EngineOwnStatusMessages()) {
    EXPECT_GE(m.number, static_cast<std::uint32_t>(QRavix::UI::msg::kEngineOwnFirst));
  }
  EXPECT_EQ(QRavix::UI::StatusMessages().size(), 81u);
  // Entered in the listed order: 2018 follows 2072.
  const auto status = QRavix::UI::StatusMessages();
  EXPECT_EQ(status[70].number, 2072u);
  EXPECT_EQ(status[71].number, 2018u);
}

TEST(ControlStatusMessages, MessagesShowTheEnglishTextWithNumberedInserts) {
  struct Case {
    std::uint32_t number;
    std::vector<std::u16string> args;
    std::u16string expected;
  };
  const Case cases[] = {
      {2017, {}, u"Host and Guest can't agree on encryption"},
      {2091, {}, u"The Host is already connected and doesn't allow further connections"},
      {2020, {u"h::host1"}, u"Opening h::host1..."},
      {2002, {u"Connection1", u"host2"}, u"Connection Connection1 is calling host2"},
      {2107, {u"E42"}, u"Host generic error E42"},
      {2402, {}, u"There is no network on your device"},
      // An insert without its argument stays as written.
      {2002, {u"Connection1"}, u"Connection Connection1 is calling %2"},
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
  EXPECT_FALSE(StringTable::Instance().Load(2090, &text));  // an unused message number
  EXPECT_EQ(text, u"left");
  EXPECT_FALSE(StringTable::Format(StringTable::Instance(), &text, 5000, {}));
  EXPECT_EQ(QRavix::UI::FormatMessageArgs(u"100%% of %1, %x and %", {u"a"}),
            u"100% of a, %x and %");
  EXPECT_EQ(QRavix::UI::FormatMessageArgs(u"%1!d!/%2!s", {u"1", u"2"}), u"1/2!s");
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
