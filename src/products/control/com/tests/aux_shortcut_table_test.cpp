#include "products/control/com/aux_shortcut_table.h"

#include <gtest/gtest.h>

#include "products/control/com/aux_objects.h"
#include "products/control/com/tests/aux_test_support.h"

namespace QRavix::UI {
namespace {

TEST(ShortcutTable, DefaultsAreWrittenByEveryNewTable) {
  ShortcutTable first;
  ShortcutRecord record;
  first.Get(1, &record);
  EXPECT_EQ(record, (ShortcutRecord{1, 1, 0, 35}));
  first.Set(1, {0, 1, 1, 116});
  ShortcutTable second;  // another control: the process's entries go back to the defaults
  first.Get(1, &record);
  EXPECT_EQ(record, (ShortcutRecord{1, 1, 0, 35}));
  second.Set(5, {1, 0, 0, 70});
  first.Get(5, &record);
  EXPECT_EQ(record, (ShortcutRecord{1, 0, 0, 70}));  // shared by every table
  ShortcutRecord untouched{9, 9, 9, 9};
  first.Get(6, &untouched);
  first.Get(-1, &untouched);
  first.Set(6, {1, 1, 1, 1});
  EXPECT_EQ(untouched, (ShortcutRecord{9, 9, 9, 9}));
}

TEST(ShortcutTable, KnowsTheKeysItCanName) {
  ShortcutTable table;
  const struct {
    LONG key;
    bool known;
  } cases[] = {{65, true},  {90, true},  {48, true},  {57, true},   {112, true}, {123, true},
               {124, false}, {45, true}, {36, true},  {40, true},   {41, false}, {186, false},
               {-1, true},  {0, false},  {7, false},  {91, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(table.IsKnownKey(c.key), c.known) << c.key;
    EXPECT_EQ(table.HasKey(c.key), c.known) << c.key;
  }
}

TEST(ShortcutTable, TheControlsShortcutObjectsWorkOnIt) {
  ShortcutTable table;
  auto link = AuxControlLink::Create();
  link->shortcuts = &table;
  AuxSettingsObjects set;
  ASSERT_EQ(CreateAuxSettingsObjects(link, &set), S_OK);
  // ShortcutType_Status (3) is entry 1: Ctrl+Alt+End.
  LONG key = 0;
  VARIANT_BOOL alt = 0;
  ASSERT_EQ(set.shortcuts[3]->get_VkCode(&key), S_OK);
  ASSERT_EQ(set.shortcuts[3]->get_Alt(&alt), S_OK);
  EXPECT_EQ(key, 35);
  EXPECT_EQ(alt, VARIANT_TRUE);
  // ShortcutType_FullScreen (4) is entry 5.
  ASSERT_EQ(set.shortcuts[4]->put_VkCode(122), S_OK);
  ShortcutRecord record;
  table.Get(5, &record);
  EXPECT_EQ(record, (ShortcutRecord{0, 1, 1, 122}));
  link->Detach();
  set.ReleaseAll();
}

}  // namespace
}  // namespace QRavix::UI
