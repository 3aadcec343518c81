// A name-server group's character form, its 8-bit form and its name-space value.

#include "lib/qel/qel_group_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "lib/base/kx_md5.h"
#include "platform/sys/codepage.h"

namespace {

// The ANSI code page decides the character form; each test pins it and gives it back.
class QelGroupText : public ::testing::Test {
 protected:
  void TearDown() override { pgr::sys::SetCodePagesForProcess(0, 0); }
  static void UseAnsi(UINT codePage) { pgr::sys::SetCodePagesForProcess(codePage, 850); }
};

struct GroupCase {
  const char* label;
  std::u16string group;
  std::string chars;     // the character form
  std::string eightBit;  // the 8-bit form
};

TEST_F(QelGroupText, FormsOfGroupsInTheWesternCodePage) {
  UseAnsi(1252);
  const GroupCase cases[] = {
      {"ascii", u"Sales-EU", "Sales-EU", "Sales-EU"},
      {"latin", u"Gr\u00FC\u00DFe", "Gr\xFC\xDF" "e", "Gr\xFC\xDF" "e"},
      {"euro sign", u"\u20AC1", "\x80" "1", "\x80" "1"},
      // Code 255 is dropped; a group left with nothing is hashed from its UTF-8 text.
      {"y-diaeresis dropped", u"a\u00FFb", "a\xFF" "b", "ab"},
      {"only y-diaeresis", u"\u00FF\u00FF", "\xFF\xFF", "\xC3\xBF\xC3\xBF"},
      // Characters the code page lacks are '?', as every station of the group sees them.
      {"not in the code page", u"\u65E5\u672C", "??", "??"},
      {"32 characters", std::u16string(32, u'g'), std::string(32, 'g'), std::string(32, 'g')},
      {"33 characters", std::u16string(33, u'g'), std::string(33, 'g'), std::string(33, 'g')},
      {"40 characters, cut to 34", std::u16string(40, u'g'), std::string(40, 'g'),
       std::string(34, 'g')},
      {"empty", u"", "", ""},
  };
  for (const GroupCase& c : cases) {
    std::string chars = "left over";
    EXPECT_TRUE(QelGroupCharForm(c.group, &chars)) << c.label;
    EXPECT_EQ(chars, c.chars) << c.label;
    EXPECT_EQ(QelGroupEightBitForm(c.group), c.eightBit) << c.label;
  }
}

TEST_F(QelGroupText, AMultiByteCodePageCutsTheEightBitFormAtItsByteLimit) {
  UseAnsi(65001);
  // Twenty two-byte characters: 40 bytes of character form, 34 of them kept.
  const std::u16string group(20, u'\u00E9');
  std::string chars;
  ASSERT_TRUE(QelGroupCharForm(group, &chars));
  EXPECT_EQ(chars.size(), 40u);
  const std::string eightBit = QelGroupEightBitForm(group);
  EXPECT_EQ(eightBit, chars.substr(0, kQelGroupEightBitMax));
  EXPECT_EQ(QelGroupEightBitForm(u"Gr\u00FC\u00DFe"), "Gr\xC3\xBC\xC3\x9F" "e");
}

TEST_F(QelGroupText, TheNameSpaceValueIsTheNameKeyOfTheEightBitForm) {
  UseAnsi(1252);
  std::set<std::string> values;
  for (const std::u16string& group :
       {std::u16string(u"Sales-EU"), std::u16string(u"Gr\u00FC\u00DFe"),
        std::u16string(u"\u00FF\u00FF"), std::u16string(32, u'g'), std::u16string(u"sales-eu")}) {
    const std::string eightBit = QelGroupEightBitForm(group);
    std::uint8_t value[8];
    std::memset(value, 0xEE, sizeof value);
    ASSERT_TRUE(QelGroupNameSpace(value, eightBit));
    std::uint8_t expected[8];
    ASSERT_TRUE(KxNameKey(expected, eightBit.c_str()));
    EXPECT_EQ(std::memcmp(value, expected, 8), 0);
    EXPECT_NE(std::string(reinterpret_cast<char*>(value), 8), std::string(8, '\0'));
    values.insert(std::string(reinterpret_cast<char*>(value), 8));
  }
  EXPECT_EQ(values.size(), 5u) << "distinct groups, case included, share a value";

  // The value follows the character form, not the wide text: "Grüße" keyed from its UTF-8
  // bytes would be another name space.
  std::uint8_t western[8];
  std::uint8_t utf8[8];
  ASSERT_TRUE(QelGroupNameSpace(western, QelGroupEightBitForm(u"Gr\u00FC\u00DFe")));
  ASSERT_TRUE(KxNameKey(utf8, "Gr\xC3\xBC\xC3\x9F" "e"));
  EXPECT_NE(std::memcmp(western, utf8, 8), 0);

  std::uint8_t empty[8];
  std::memset(empty, 0xEE, sizeof empty);
  EXPECT_TRUE(QelGroupNameSpace(empty, QelGroupEightBitForm(u"")));
  for (std::uint8_t b : empty) EXPECT_EQ(b, 0);
}

}  // namespace
