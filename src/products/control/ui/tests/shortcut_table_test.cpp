// The shortcut entries and the control's libraries by name: every table starts from the
// defaults and shares one set of entries, indices outside the six are ignored, the known
// keys are exactly those that have a name; a library loads by file name or fails clearly.

#include "products/control/ui/shortcut_table.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/sys/error.h"
#include "platform/sys/module.h"
#include "products/control/ui/module_library.h"

namespace {

using QRavix::UI::ShortcutRecord;
using QRavix::UI::ShortcutTable;

TEST(ControlShortcutTable, TablesShareTheEntriesAndStartFromTheDefaults) {
  ShortcutTable first;
  const ShortcutRecord expected[] = {{1, 1, 0, 0},  {1, 1, 0, 35}, {1, 1, 0, 68},
                                     {1, 1, 0, 69}, {1, 1, 0, 84}, {0, 1, 1, 90}};
  for (int i = 0; i < 6; ++i) {
    ShortcutRecord r{9, 9, 9, 9};
    first.Get(i, &r);
    EXPECT_EQ(r, expected[i]) << i;
    EXPECT_EQ(ShortcutTable::Default(i), expected[i]);
  }
  first.Set(5, ShortcutRecord{1, 0, 0, 112});
  ShortcutTable second;  // a new table writes the defaults again, for every table
  ShortcutRecord r;
  first.Get(5, &r);
  EXPECT_EQ(r, expected[5]);
  second.Set(1, ShortcutRecord{0, 1, 0, -1});
  first.Get(1, &r);
  EXPECT_EQ(r, (ShortcutRecord{0, 1, 0, -1})) << "one set of entries for the process";

  // Outside 0..5: nothing read, nothing stored.
  ShortcutRecord untouched{7, 7, 7, 7};
  for (const int index : {-1, 6, 1000}) {
    first.Get(index, &untouched);
    first.Set(index, ShortcutRecord{});
  }
  EXPECT_EQ(untouched, (ShortcutRecord{7, 7, 7, 7}));
  first.Get(0, nullptr);
  ShortcutTable reset;  // back to the defaults for the tests after this one
}

TEST(ControlShortcutTable, TheKnownKeysAreThoseWithANameAndDisabled) {
  std::set<int> known;
  for (int key = -5; key < 300; ++key) {
    if (ShortcutTable::HasKey(key)) known.insert(key);
  }
  std::set<int> expected = {-1, 33, 34, 35, 36, 37, 38, 39, 40, 45};
  for (int k = 112; k <= 123; ++k) expected.insert(k);
  for (int k = '0'; k <= '9'; ++k) expected.insert(k);
  for (int k = 'A'; k <= 'Z'; ++k) expected.insert(k);
  EXPECT_EQ(known, expected);
  // Every default's key is known.
  for (int i = 0; i < 6; ++i) {
    if (ShortcutTable::Default(i).key != 0) EXPECT_TRUE(ShortcutTable::HasKey(ShortcutTable::Default(i).key));
  }
}

TEST(ControlModuleLibrary, LoadsByFileNameOrSaysWhyNot) {
  const HMODULE c = KxLoadModuleLibrary(u"libc.so.6");
  ASSERT_NE(c, nullptr);
  EXPECT_NE(GetProcAddress(c, "strlen"), nullptr);
  FreeLibrary(c);
  SetLastError(0);
  EXPECT_EQ(KxLoadModuleLibrary(u"no-such-library-here.so"), nullptr);
  EXPECT_EQ(GetLastError(), 126u);
  EXPECT_EQ(KxLoadModuleLibrary(nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(KxLoadModuleLibrary(u""), nullptr);
}

}  // namespace
