// The file manager's texts: two tables, the chosen language's and English, kept while a
// window holds them; ids outside both ranges have none.

#include "lib/qfm/ui/qfm_texts.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::u16string QfmTextsOf(int id) {
  const char16_t* text = QfmGetText(id);
  return text != nullptr ? text : u"(null)";
}

TEST(QfmTexts, EnglishServesEveryLanguageAndTheRangesEndWhereTheySay) {
  for (std::uint16_t language : {1033, 1044, 3076, 1040, 1048}) {
    QfmSetLanguage(language);
    EXPECT_EQ(QfmTextsOf(1028), u"Name") << language;
    EXPECT_EQ(QfmTextsOf(1474), u"%I64d bytes in %lu selected file(s)") << language;
    EXPECT_EQ(QfmTextsOf(1490), u"") << "the separator's text is empty, not missing";
    EXPECT_EQ(QfmTextsOf(1577), u"Enter");
  }
  // Language 1048 has no table of its own, yet the loop above got English texts for it.
  EXPECT_EQ(QfmGetLanguageTable(1048), nullptr);
  EXPECT_NE(QfmGetLanguageTable(1044), nullptr);
  for (int id : {1000, 1597, 2000, 2063, 1495}) EXPECT_EQ(QfmGetText(id), nullptr) << id;
  // The chosen language outlives the test, so it goes back to English here.
  QfmSetLanguage(1033);
}

TEST(QfmTexts, ALanguageChangeWhileAWindowHoldsTheTablesWaitsForTheNextWindow) {
  QfmTextTable table = {};
  QfmSetLanguage(1048);
  QfmHoldLanguage();
  QfmSetLanguage(1044);
  EXPECT_EQ(QfmRequestedLanguage(), 1044);
  QfmReleaseLanguage();
  QfmHoldLanguage();
  QfmReleaseLanguage();
  // A zeroed table answers null even for an id that exists.
  EXPECT_EQ(QfmTableText(table, 1028), nullptr);
  EXPECT_EQ(QfmTextsOf(1028), u"Name");
  QfmSetLanguage(1033);
}

// An entry carries one modifier and key pair per layout, and {0, 0} means no shortcut there.
// Layout 1 yields 4480, then 4500 from the sub-menu at its parent's place, then 4486; in layout 0
// just 4486 has a key.
TEST(QfmTexts, ShortcutsComeOutOfTheMenuInOrderWithTheirSubMenus) {
  const QfmMenuEntry sub[] = {{1514, {{0, 0}, {2, 34}}, 4500, nullptr}, {0, {}, 0, nullptr}};
  const QfmMenuEntry menu[] = {
      {1496, {{0, 0}, {0, 36}}, 4480, nullptr},
      {1524, {}, 0, sub},
      {1502, {{0, 27}, {0, 39}}, 4486, nullptr},
      {0, {}, 0, nullptr},
  };
  QfmAccelEntry out[8];
  int count = 0;
  QfmCollectShortcuts(menu, 1, out, 8, &count);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(out[0].command, 4480u);
  EXPECT_EQ(out[1].command, 4500u);
  EXPECT_EQ(out[1].modifiers, 2u);
  EXPECT_EQ(out[2].key, 39u);
  count = 0;
  QfmCollectShortcuts(menu, 0, out, 8, &count);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(out[0].key, 27u) << "Delete in the system layout";
}

}  // namespace
