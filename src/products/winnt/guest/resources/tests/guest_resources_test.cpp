// The Guest program's resource module as the union of its groups' tables: two groups must
// never claim one id (the look-up would silently take whichever comes first), and every
// text another language has must exist in English, the fallback of every look-up.

#include "products/winnt/guest/resources/guest_resources.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using pgr::ui::ResLanguage;

const ResLanguage* Language(LANGID id) {
  const pgr::ui::ResModule& module = guest_res::GuestResourceModule();
  for (size_t i = 0; i < module.count; ++i) {
    if (module.languages[i].language == id) return &module.languages[i];
  }
  return nullptr;
}

TEST(GuestResources, NoIdIsClaimedTwiceInALanguage) {
  const pgr::ui::ResModule& module = guest_res::GuestResourceModule();
  ASSERT_GT(module.count, 0u);
  for (size_t i = 0; i < module.count; ++i) {
    const ResLanguage& l = module.languages[i];
    SCOPED_TRACE(l.language);
    std::set<UINT> strings, dialogs, bitmaps;
    for (size_t s = 0; s < l.stringCount; ++s)
      EXPECT_TRUE(strings.insert(l.strings[s].id).second) << "string " << l.strings[s].id;
    for (size_t d = 0; d < l.dialogCount; ++d)
      EXPECT_TRUE(dialogs.insert(l.dialogs[d].id).second) << "dialog " << l.dialogs[d].id;
    for (size_t b = 0; b < l.bitmapCount; ++b)
      EXPECT_TRUE(bitmaps.insert(l.bitmaps[b].id).second) << "bitmap " << l.bitmaps[b].id;
  }
}

TEST(GuestResources, EnglishComesFirstAndHasEveryTextOfTheOthers) {
  const pgr::ui::ResModule& module = guest_res::GuestResourceModule();
  ASSERT_GT(module.count, 0u);
  EXPECT_EQ(module.languages[0].language, 1033);
  const ResLanguage* english = Language(1033);
  ASSERT_NE(english, nullptr);
  std::set<UINT> ids;
  for (size_t s = 0; s < english->stringCount; ++s) ids.insert(english->strings[s].id);
  for (size_t i = 0; i < module.count; ++i) {
    const ResLanguage& l = module.languages[i];
    for (size_t s = 0; s < l.stringCount; ++s) {
      EXPECT_TRUE(ids.count(l.strings[s].id))
          << "string " << l.strings[s].id << " of language " << l.language << " has no English";
    }
  }
}

}  // namespace
