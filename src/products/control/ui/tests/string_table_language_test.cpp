// The UI text table's languages: a text the chosen language lacks comes from English, a
// custom text wins over every language, listeners hear of every language switch, and the
// control's own German and English tables agree on their inserts.

#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "platform/ui/resource.h"
#include "products/control/com/ui_language.h"
#include "products/control/ui/string_table.h"
#include "products/control/ui/ui_texts.h"

namespace QRavix::UI {
namespace {

using namespace std::string_view_literals;

// English has ids 10, 11, 12, 40 and 200; German has 10, an empty 11, and 30 (a block
// English lacks). Blocks hold 16 ids: 13 to 15 share the first; 50 and 100 have none.
const pgr::ui::ResString kLangTestEnglish[] = {
    {10, u"Ten"}, {11, u"Eleven"}, {12, u"Twelve"}, {40, u"Forty"}, {200, u"Two hundred"}};
const pgr::ui::ResString kLangTestGerman[] = {{10, u"Zehn"}, {11, u""sv}, {30, u"Dreißig"}};
const pgr::ui::ResLanguage kLangTestLanguages[] = {
    {1033, kLangTestEnglish, std::size(kLangTestEnglish), nullptr, 0, nullptr, 0, nullptr, 0},
    {1031, kLangTestGerman, std::size(kLangTestGerman), nullptr, 0, nullptr, 0, nullptr, 0},
};
const pgr::ui::ResModule kLangTestModule{"string-table-test", kLangTestLanguages,
                                         std::size(kLangTestLanguages)};
const char kLangTestTag = 0;

HINSTANCE LangTestInstance() {
  static const HINSTANCE instance = pgr::ui::RegisterResourceModule(
      kLangTestModule, reinterpret_cast<HINSTANCE>(const_cast<char*>(&kLangTestTag)));
  return instance;
}

std::unique_ptr<StringTable> LangTestTable(DWORD language) {
  auto table = std::make_unique<StringTable>(std::make_unique<ResourceStringTable>(LangTestInstance()));
  table->NotifyLanguage(language);
  return table;
}

TEST(StringTableLanguages, AMissingOrEmptyTextComesFromEnglish) {
  const struct {
    DWORD language;
    std::uint32_t id;
    bool found;
    std::u16string text;
  } cases[] = {
      {1031, 10, true, u"Zehn"},
      {1031, 12, true, u"Twelve"},         // only in English
      {1031, 11, true, u"Eleven"},         // empty in German
      {1031, 30, true, u"Dreißig"},        // only in German
      {1033, 30, false, u"unchanged"},     // English does not look at German
      {1031, 13, false, u"unchanged"},     // the block is there, the text is not
      {1031, 100, false, u"unchanged"},
      {1036, 10, true, u"Ten"},            // French has no table at all
      {1041, 200, true, u"Two hundred"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.language << "/" << c.id);
    auto table = LangTestTable(c.language);
    std::u16string text = u"unchanged";
    EXPECT_EQ(table->Load(c.id, &text), c.found);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(table->Load(c.id, nullptr), c.found);
  }
}

TEST(StringTableLanguages, TheLanguageTakesOnlyWhatTheControlSpeaks) {
  const struct {
    DWORD from;
    DWORD set;
    LONG after;
  } cases[] = {
      {1031, 2057, 1033},  // English (United Kingdom) is English
      {1031, 5146, 1031},  // Bosnian: not spoken, unchanged
      {1033, 3079, 1031},  // German (Austria)
      {1033, 1045, 1033},  // Polish: not spoken
      {1031, 0, LanguageId::Map(0)},
      {1031, 4100, 2052},
      {1031, 3076, 3076},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " -> " << c.set);
    auto table = LangTestTable(c.from);
    table->NotifyLanguage(c.set);
    EXPECT_EQ(table->GetLanguage(), c.after);
  }
}

TEST(StringTableLanguages, ACustomTextWinsInEveryLanguageForIdsWithAString) {
  auto table = LangTestTable(1031);
  const struct {
    std::uint32_t id;
    std::u16string text;
    bool taken;
  } cases[] = {
      {10, u"Eigener Text", true},
      {13, u"Thirteen", true},                // its block exists: taken although no text yet
      {30, u"Nur deutsch", true},             // a German block
      {12, u"", true},                        // an empty custom text is a text
      {100, u"Nobody", false},                // no block in German or English
      {50, u"Another block", false},
      {40, u"<b>&amp; %1 {2}</b>", true},     // kept as it stands
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(table->SetCustomText(c.id, c.text), c.taken);
  }
  for (const DWORD language : {1031u, 1033u, 1036u}) {
    SCOPED_TRACE(language);
    table->NotifyLanguage(language);
    for (const auto& c : cases) {
      std::u16string text = u"unchanged";
      const bool found = table->Load(c.id, &text);
      if (c.taken) {
        EXPECT_TRUE(found) << c.id;
        EXPECT_EQ(text, c.text) << c.id;
      } else {
        EXPECT_FALSE(found) << c.id;
      }
    }
  }
  // A later custom text replaces the earlier one.
  EXPECT_TRUE(table->SetCustomText(10, u"Zweiter"));
  std::u16string text;
  EXPECT_TRUE(table->Load(10, &text));
  EXPECT_EQ(text, u"Zweiter");
  // In English the German-only block is not there to take a text.
  auto english = LangTestTable(1033);
  EXPECT_FALSE(english->SetCustomText(30, u"x"));
  EXPECT_TRUE(english->HasResource(15, RT_STRING));
  EXPECT_FALSE(english->HasResource(30, RT_STRING));
  EXPECT_FALSE(english->HasResource(10, RT_DIALOG));
}

TEST(StringTableLanguages, PicturesComeFromTheModuleAndTheSystem) {
  auto table = LangTestTable(1031);
  HICON icon = nullptr;
  for (const std::uint32_t stock : {32515u, 32516u}) {  // warning, information
    icon = nullptr;
    EXPECT_TRUE(table->LoadSystemIcon(stock, &icon)) << stock;
    EXPECT_NE(icon, nullptr) << stock;
  }
  icon = nullptr;
  EXPECT_FALSE(table->LoadSystemIcon(4711, &icon));
  EXPECT_EQ(icon, nullptr);
  EXPECT_FALSE(table->LoadSystemIcon(32516, nullptr));
  HBITMAP bitmap = nullptr;
  EXPECT_FALSE(table->LoadBitmap(217, &bitmap));  // the test module has no pictures
  EXPECT_EQ(bitmap, nullptr);
}

// A window that notes each switch and the language it then reads.
class LangTestListener final : public LanguageListener {
 public:
  LangTestListener(std::vector<std::string>* log, std::string name) : log_(log), name_(std::move(name)) {}
  void OnLanguageChanged(StringTable& table) override {
    log_->push_back(name_ + ":" + std::to_string(table.GetLanguage()));
  }

 private:
  std::vector<std::string>* log_;
  std::string name_;
};

TEST(StringTableLanguages, ListenersHearEverySwitchInTheOrderTheyCame) {
  auto table = LangTestTable(1033);
  std::vector<std::string> log;
  LangTestListener a(&log, "a"), b(&log, "b"), c(&log, "c");
  table->AddListener(&a);
  table->AddListener(&b);
  table->AddListener(&a);  // twice: told twice
  table->AddListener(&c);
  table->AddListener(nullptr);
  const struct {
    const char* step;
    DWORD language;
    LangTestListener* remove;
    std::vector<std::string> heard;
  } steps[] = {
      {"German", 1031, nullptr, {"a:1031", "b:1031", "a:1031", "c:1031"}},
      {"unsupported: still told", 5146, nullptr, {"a:1031", "b:1031", "a:1031", "c:1031"}},
      {"same again", 1031, nullptr, {"a:1031", "b:1031", "a:1031", "c:1031"}},
      {"a removed everywhere", 1033, &a, {"b:1033", "c:1033"}},
      {"b removed", 1036, &b, {"c:1036"}},
      {"c removed", 1031, &c, {}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    if (s.remove != nullptr) table->RemoveListener(s.remove);
    log.clear();
    table->NotifyLanguage(s.language);
    EXPECT_EQ(log, s.heard);
  }
  table->RemoveListener(&a);  // not listed: nothing happens
}

TEST(StringTableLanguages, FormatPutsInArgumentsAndRefusesOverlongResults) {
  StringTable& table = StringTable::Instance();
  std::u16string text = u"unchanged";
  ASSERT_TRUE(StringTable::Format(table, &text, 2084, {u"5"}));
  EXPECT_EQ(text, u"Authenticated on connection server. Waiting 5 sec");
  const struct {
    std::size_t length;
    bool fits;
  } cases[] = {{999 - 25, true}, {999 - 24, false}, {5000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    // "The Host does not allow %1." is 25 characters around its insert.
    text = u"unchanged";
    const std::u16string argument(c.length, u'x');
    EXPECT_EQ(StringTable::Format(table, &text, msg::kHostDoesNotAllow, {argument}), c.fits);
    EXPECT_EQ(text.size(), c.fits ? c.length + 25 : 9);
  }
  text = u"unchanged";
  EXPECT_FALSE(StringTable::Format(table, &text, 64000, {}));
  EXPECT_EQ(text, u"unchanged");
}

// The inserts of a text (%1, %2!d!, {3}), in order.
std::multiset<std::string> LangTestInserts(const char16_t* text) {
  std::string narrow;
  for (const char16_t* p = text; *p != 0; ++p) narrow += *p < 128 ? static_cast<char>(*p) : '?';
  static const std::regex insert(R"(%[1-9](![^!]*!)?|\{[0-9]+\}|%%)");
  std::multiset<std::string> found;
  for (auto it = std::sregex_iterator(narrow.begin(), narrow.end(), insert); it != std::sregex_iterator(); ++it) {
    found.insert(it->str());
  }
  return found;
}

TEST(ControlUiTexts, GermanHasEveryTextWithTheSameInserts) {
  StringTable& table = StringTable::Instance();
  table.NotifyLanguage(1033);
  std::set<std::uint32_t> german;
  for (const MessageText& m : WindowTextsGerman()) {
    EXPECT_TRUE(german.insert(m.number).second) << "twice: " << m.number;
  }
  std::vector<std::uint32_t> english;
  for (const auto list : {StatusMessages(), EngineOwnStatusMessages(), OtherMessages(), WindowTextsEnglish()}) {
    for (const MessageText& m : list) english.push_back(m.number);
  }
  for (const std::uint32_t id : english) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(german.count(id) != 0) << "no German text";
    std::u16string inEnglish, inGerman;
    ASSERT_TRUE(table.Load(id, &inEnglish));
    table.NotifyLanguage(1031);
    ASSERT_TRUE(table.Load(id, &inGerman));
    table.NotifyLanguage(1033);
    EXPECT_EQ(LangTestInserts(inGerman.c_str()), LangTestInserts(inEnglish.c_str()));
  }
  EXPECT_EQ(german.size(), std::set<std::uint32_t>(english.begin(), english.end()).size());
}

TEST(ControlUiTexts, TheOtherLanguagesShowEnglishAndTheSwitchReachesTheProperty) {
  StringTable& table = StringTable::Instance();
  const struct {
    DWORD language;
    std::uint32_t id;
    std::u16string text;
  } cases[] = {
      {1031, 2301, u"Bitte warten\u2026"},
      {3079, 344, u"Deaktiviert"},
      {1033, 2301, u"Please wait\u2026"},
      {1036, 2301, u"Please wait\u2026"},
      {1041, 1281, u"This will get you Administrator rights on the host"},
      {2070, 110, u"When connected, press %1 in remote control window to disconnect."},
      {1025, 332, u"F1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    SetUiLanguage(c.language);
    EXPECT_EQ(GetLanguage(), LanguageId::Map(c.language));
    std::u16string text;
    EXPECT_TRUE(table.Load(c.id, &text));
    EXPECT_EQ(text, c.text);
  }
  SetUiLanguage(1033);
}

}  // namespace
}  // namespace QRavix::UI
