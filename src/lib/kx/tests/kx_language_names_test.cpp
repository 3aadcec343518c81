/*
 * Checks the native name written for each language id, where a nonzero high word, such as 1 in
 * 0x00010407, adds " 0001" to the name.
 */
#include "lib/kx/kx_language_names.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

TEST(GetLanguageName, NativeNamesAndTheSortSuffix) {
  const std::pair<DWORD, const char16_t*> cases[] = {
      {0x0407, u"Deutsch"},       {0x0807, u"Deutsch"},          {0x0409, u"English"},
      {0x040C, u"français"},      {0x0411, u"日本語"},           {0x0804, u"中文(简体)"},
      {0x0404, u"中文(繁體)"},    {0x041A, u"hrvatski"},         {0x081A, u"srpski"},
      {0x0C1A, u"српски"},        {0x0814, u"norsk (nynorsk)"},  {0x00010407, u"Deutsch 0001"},
      {0x0000, u""},              {0x007F, u""},
  };
  for (const auto& [id, expected] : cases) {
    // Prefilled so that an id without a name must clear the buffer as well as return false.
    WCHAR buffer[64] = u"junk";
    EXPECT_EQ(GetLanguageName(id, buffer, 64), *expected != 0) << std::hex << id;
    EXPECT_EQ(std::u16string(buffer), expected) << std::hex << id;
  }
}

}  // namespace
