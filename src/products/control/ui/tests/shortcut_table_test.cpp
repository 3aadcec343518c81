#include "products/control/ui/shortcut_table.h"

#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>

#include "platform/ui/resource.h"

#include "products/control/com/aux_objects.h"
#include "products/control/ui/string_table.h"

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


constexpr UINT kShortcutKeyDown = 256;
constexpr UINT kShortcutKeyUp = 257;
constexpr UINT kShortcutSysKeyDown = 260;
constexpr UINT kShortcutSysKeyUp = 261;
constexpr LPARAM kShortcutAlt = LPARAM{1} << 29;

// One key message and what the table makes of it, with the state it leaves.
struct ShortcutStep {
  UINT message;
  LONG key;
  LPARAM parameter;
  int action;
  ShortcutKeyState after;
};

void RunShortcutSteps(ShortcutTable& table, std::initializer_list<ShortcutStep> steps) {
  ShortcutKeyState state;
  int n = 0;
  for (const ShortcutStep& s : steps) {
    SCOPED_TRACE(testing::Message() << "step " << n++ << ": message " << s.message << " key " << s.key);
    EXPECT_EQ(table.ProcessKey(&state, s.message, s.key, s.parameter), s.action);
    EXPECT_EQ(state.ctrlDown, s.after.ctrlDown);
    EXPECT_EQ(state.shiftDown, s.after.shiftDown);
    EXPECT_EQ(state.altTabHeld, s.after.altTabHeld);
  }
}

constexpr ShortcutKeyState kNoKeys{0, 0, 0};
constexpr ShortcutKeyState kCtrl{1, 0, 0};
constexpr ShortcutKeyState kShift{0, 1, 0};
constexpr ShortcutKeyState kCtrlShift{1, 1, 0};
constexpr ShortcutKeyState kCtrlHeld{1, 0, 1};

TEST(ShortcutTable, EveryDefaultShortcutActsOnItsKeyDownAndSwallowsItsKeyUp) {
  ShortcutTable table;
  const struct {
    LONG key;
    int action;
  } cases[] = {{35, kShortcutStatusWindow}, {68, kShortcutCtrlAltDel}, {69, kShortcutCtrlEsc}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    for (const LONG ctrl : {17, 162, 163}) {
      RunShortcutSteps(table, {{kShortcutKeyDown, ctrl, 0, 0, kCtrl},
                               {kShortcutSysKeyDown, c.key, kShortcutAlt, c.action, kCtrl},
                               {kShortcutSysKeyUp, c.key, kShortcutAlt, kShortcutSwallowKeyUp, kCtrl},
                               {kShortcutKeyUp, ctrl, 0, 0, kNoKeys}});
    }
  }
  // Ctrl+Shift+Z toggles full screen; its key up is swallowed; any Shift key counts.
  for (const LONG shift : {16, 160, 161}) {
    RunShortcutSteps(table, {{kShortcutKeyDown, 17, 0, 0, kCtrl},
                             {kShortcutKeyDown, shift, 0, 0, kCtrlShift},
                             {kShortcutKeyDown, 90, 0, kShortcutFullScreen, kCtrlShift},
                             {kShortcutKeyUp, 90, 0, kShortcutSwallowKeyUp, kCtrlShift},
                             {kShortcutKeyUp, shift, 0, 0, kCtrl},
                             {kShortcutKeyUp, 17, 0, 0, kNoKeys}});
  }
}

TEST(ShortcutTable, AltTabHoldsAltUntilTheGuestLetsGo) {
  ShortcutTable table;
  RunShortcutSteps(table, {{kShortcutKeyDown, 17, 0, 0, kCtrl},
                           {kShortcutSysKeyDown, 84, kShortcutAlt, kShortcutAltTabHoldAlt, kCtrlHeld},
                           // Tab again with Alt still down: another Alt+Tab
                           {kShortcutSysKeyUp, 84, kShortcutAlt, kShortcutSwallowKeyUp, kCtrlHeld},
                           {kShortcutSysKeyDown, 84, kShortcutAlt, kShortcutAltTabHoldAlt, kCtrlHeld},
                           // Alt released: the key up comes without the Alt flag
                           {kShortcutKeyUp, 18, 0, kShortcutAltUp, kCtrl},
                           {kShortcutKeyUp, 84, 0, 0, kCtrl},
                           {kShortcutKeyUp, 17, 0, 0, kNoKeys}});
  // Entry 4 without Alt: Alt+Tab goes with Alt released, nothing is held.
  table.Set(4, {0, 1, 0, 84});
  RunShortcutSteps(table, {{kShortcutKeyDown, 17, 0, 0, kCtrl},
                           {kShortcutKeyDown, 84, 0, kShortcutAltTab, kCtrl},
                           {kShortcutKeyUp, 84, 0, kShortcutSwallowKeyUp, kCtrl}});
}

TEST(ShortcutTable, AnExtraOrMissingModifierOrADisabledEntryIsNoShortcut) {
  ShortcutTable table;
  RunShortcutSteps(table, {
                              // End with Alt only, with Ctrl only, with Ctrl+Alt+Shift
                              {kShortcutSysKeyDown, 35, kShortcutAlt, 0, kNoKeys},
                              {kShortcutKeyDown, 17, 0, 0, kCtrl},
                              {kShortcutKeyDown, 35, 0, 0, kCtrl},
                              {kShortcutKeyDown, 16, 0, 0, kCtrlShift},
                              {kShortcutSysKeyDown, 35, kShortcutAlt, 0, kCtrlShift},
                              {kShortcutSysKeyUp, 35, kShortcutAlt, 0, kCtrlShift},
                              // Z without Shift
                              {kShortcutKeyUp, 160, 0, 0, kCtrl},
                              {kShortcutKeyDown, 90, 0, 0, kCtrl},
                              // Shift+Z without Ctrl
                              {kShortcutKeyUp, 163, 0, 0, kNoKeys},
                              {kShortcutKeyDown, 161, 0, 0, kShift},
                              {kShortcutKeyDown, 90, 0, 0, kShift},
                          });
  // Character and other messages of the range, and messages outside it, are never
  // shortcuts and change nothing.
  RunShortcutSteps(table, {{kShortcutKeyDown, 17, 0, 0, kCtrl},
                           {258, 35, kShortcutAlt, 0, kCtrl},
                           {262, 35, kShortcutAlt, 0, kCtrl},
                           {265, 17, 0, 0, kCtrl},
                           {255, 35, kShortcutAlt, 0, kCtrl},
                           {266, 17, 0, 0, kCtrl},
                           {0x200, 35, kShortcutAlt, 0, kCtrl}});
  // A disabled entry matches nothing, not even a message that carries -1 as its key, and
  // the key it had is free.
  table.Set(1, {1, 1, 0, -1});
  RunShortcutSteps(table, {{kShortcutKeyDown, 17, 0, 0, kCtrl},
                           {kShortcutSysKeyDown, 35, kShortcutAlt, 0, kCtrl},
                           {kShortcutSysKeyDown, -1, kShortcutAlt, 0, kCtrl},
                           {kShortcutSysKeyUp, -1, kShortcutAlt, 0, kCtrl}});
  // The first entry in order wins when two are the same; entry 0 never matches.
  table.Set(3, {1, 1, 0, 68});
  table.Set(0, {0, 0, 0, 65});
  RunShortcutSteps(table, {{kShortcutKeyDown, 17, 0, 0, kCtrl},
                           {kShortcutSysKeyDown, 68, kShortcutAlt, kShortcutCtrlAltDel, kCtrl},
                           {kShortcutKeyUp, 17, 0, 0, kNoKeys},
                           {kShortcutKeyDown, 65, 0, 0, kNoKeys}});
  ShortcutKeyState state{1, 1, 1};
  ShortcutTable::ResetKeys(&state);
  EXPECT_EQ(state.ctrlDown + state.shiftDown + state.altTabHeld, 0);
  EXPECT_EQ(table.ProcessKey(nullptr, kShortcutKeyDown, 35, 0), 0);
}

TEST(ShortcutTable, KeysAreNamedInTheTablesLanguage) {
  StringTable::Instance().NotifyLanguage(1033);
  KeyNameMap names;
  names.Build(StringTable::Instance());
  const struct {
    LONG key;
    std::u16string english;
    std::u16string german;
  } cases[] = {
      {45, u"Insert", u"Einfg"},     {36, u"Home", u"Pos1"},        {35, u"End", u"Ende"},
      {33, u"Page Up", u"Bild auf"}, {34, u"Page Down", u"Bild ab"}, {38, u"Up", u"Nach oben"},
      {40, u"Down", u"Nach unten"},  {37, u"Left", u"Nach links"},  {39, u"Right", u"Nach rechts"},
      {112, u"F1", u"F1"},           {117, u"F6", u"F6"},           {123, u"F12", u"F12"},
      {48, u"0", u"0"},              {57, u"9", u"9"},              {65, u"A", u"A"},
      {90, u"Z", u"Z"},              {-1, u"Disabled", u"Deaktiviert"},
      {7, u"Unknown Key", u"Unknown Key"},     {124, u"Unknown Key", u"Unknown Key"},
      {97, u"Unknown Key", u"Unknown Key"},    {186, u"Unknown Key", u"Unknown Key"},
  };
  for (const auto& c : cases) EXPECT_EQ(names.Name(c.key), c.english) << c.key;
  StringTable::Instance().NotifyLanguage(1031);
  names.Build(StringTable::Instance());
  for (const auto& c : cases) EXPECT_EQ(names.Name(c.key), c.german) << c.key;
  ShortcutTable german;
  EXPECT_EQ(ShortcutText(german, names), u"Alt-Strg-Ende");
  // The modifiers are read in the language of the moment, the key from the names given.
  StringTable::Instance().NotifyLanguage(1033);
  EXPECT_EQ(ShortcutText(german, names), u"Alt-Ctrl-Ende");
  EXPECT_TRUE(german.IsKnownKey(-1));
}

// A table without key texts: every named key falls back to "Key <code>".
const pgr::ui::ResString kShortcutBareStrings[] = {{1, u"One"}};
const pgr::ui::ResLanguage kShortcutBareLanguages[] = {
    {1033, kShortcutBareStrings, std::size(kShortcutBareStrings), nullptr, 0, nullptr, 0, nullptr, 0}};
const pgr::ui::ResModule kShortcutBareModule{"shortcut-test", kShortcutBareLanguages, 1};
const char kShortcutBareTag = 0;

TEST(ShortcutTable, AKeyWithoutItsTextIsNamedByItsCode) {
  const HINSTANCE instance = pgr::ui::RegisterResourceModule(
      kShortcutBareModule, reinterpret_cast<HINSTANCE>(const_cast<char*>(&kShortcutBareTag)));
  StringTable bare(std::make_unique<ResourceStringTable>(instance));
  bare.NotifyLanguage(1031);
  KeyNameMap names;
  names.Build(bare);
  EXPECT_EQ(names.Name(45), u"Key 45");
  EXPECT_EQ(names.Name(112), u"Key 112");
  EXPECT_EQ(names.Name(-1), u"Key -1");
  EXPECT_EQ(names.Name(66), u"B");
  EXPECT_TRUE(names.Contains(39));
  EXPECT_FALSE(names.Contains(186));
  // Building again starts from nothing.
  names.Build(StringTable::Instance());
  EXPECT_EQ(names.Name(45), u"Insert");
}

TEST(ShortcutTable, TheStatusShortcutReadsAsItsModifiersAndKey) {
  StringTable::Instance().NotifyLanguage(1033);
  ShortcutTable table;
  KeyNameMap names;
  names.Build(StringTable::Instance());
  const struct {
    ShortcutRecord entry;
    std::u16string text;
  } cases[] = {
      {{1, 1, 0, 35}, u"Alt-Ctrl-End"},
      {{0, 1, 1, 116}, u"Ctrl-F5"},  // Shift is not shown
      {{1, 0, 0, 65}, u"Alt-A"},
      {{0, 0, 0, 34}, u"Page Down"},
      {{1, 1, 1, -1}, u"Alt-Ctrl-Disabled"},
      {{0, 0, 0, 186}, u"Unknown Key"},
  };
  for (const auto& c : cases) {
    table.Set(1, c.entry);
    EXPECT_EQ(ShortcutText(table, names), c.text) << c.entry.key;
  }
}

}  // namespace
}  // namespace QRavix::UI
