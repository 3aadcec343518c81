// The chat font kept per user, and the keyboard shortcuts made of hot-key values.

#include "products/winnt/guest/shell/chat_font.h"
#include "products/winnt/guest/shell/hot_keys.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "lib/kx/kx_registry.h"
#include "platform/sys/codepage.h"
#include "platform/sys/registry.h"

namespace {

constexpr char16_t kChatTestKey[] = u"Software\\PgrShellTests\\History\\Chat";

struct ChatFontFixture : ::testing::Test {
  void SetUp() override { ASSERT_TRUE(DeleteRegistryTree(kChatTestKey)); }
  void TearDown() override { DeleteRegistryTree(kChatTestKey); }
  void Raw(const char16_t* name, DWORD type, const std::vector<BYTE>& data) {
    HKEY key = RegOpenKeyHelper(HKEY_CURRENT_USER, kChatTestKey, KEY_WRITE, true);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(RegSetValueExW(key, name, 0, type, data.data(), static_cast<DWORD>(data.size())), 0);
    RegCloseKey(key);
  }
  static std::vector<BYTE> Text(const std::u16string& text) {
    std::vector<BYTE> bytes;
    for (char16_t c : text) {
      bytes.push_back(static_cast<BYTE>(c & 0xFF));
      bytes.push_back(static_cast<BYTE>(c >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
  }
};

TEST_F(ChatFontFixture, NothingStoredGivesTheDefaults) {
  EXPECT_EQ(ReadChatFont(kChatTestKey, u"Arial", u"10"),
            (ChatFontSettings{u"Arial", 10, 0, 400, 0}));
}

TEST(ChatFontDefaults, HeightsBelowFourGiveTen) {
  const struct {
    const char16_t* text;
    DWORD height;
  } cases[] = {
      {u"10", 10},    {u"3", 10},   {u"4", 4},
      {u"0", 10},     {u"", 10},    {u"abc", 10},
      {u" 12pt", 12}, {u"-12", 10}, {u"99999999999999999999", 100000},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ChatFontDefaultHeight(c.text), c.height) << pgr::sys::Utf16ToUtf8String(c.text);
}

TEST_F(ChatFontFixture, TheTranslatedDefaultHeightApplies) {
  EXPECT_EQ(ReadChatFont(kChatTestKey, u"Arial", u"3").height, 10u);
  EXPECT_EQ(ReadChatFont(kChatTestKey, u"Arial", u"12").height, 12u);
}

TEST_F(ChatFontFixture, ValuesOfAnotherTypeGiveTheirDefault) {
  Raw(u"FontName", REG_EXPAND_SZ, Text(u"Courier New"));
  Raw(u"FontHeight", REG_DWORD_BIG_ENDIAN, {0, 0, 0, 14});
  Raw(u"FontEffects", REG_SZ, Text(u"3"));
  Raw(u"FontWeight", REG_BINARY, {0xBC, 0x02, 0, 0});
  Raw(u"FontColor", REG_DWORD, {0x11, 0x22, 0x33, 0x00});
  EXPECT_EQ(ReadChatFont(kChatTestKey, u"Arial", u"10"),
            (ChatFontSettings{u"Courier New", 14, 0, 400, 0x332211}));

  std::vector<BYTE> multi = Text(u"Consolas");
  const std::vector<BYTE> more = Text(u"Other");
  multi.insert(multi.end(), more.begin(), more.end());
  multi.push_back(0);
  multi.push_back(0);
  Raw(u"FontName", REG_MULTI_SZ, multi);
  EXPECT_EQ(ReadChatFont(kChatTestKey, u"Arial", u"10").name, u"Consolas");
  Raw(u"FontName", REG_DWORD, {1, 0, 0, 0});
  EXPECT_EQ(ReadChatFont(kChatTestKey, u"Arial", u"10").name, u"Arial");
}

TEST_F(ChatFontFixture, LongNamesAreCutToThirtyTwoCharacters) {
  const std::u16string name(40, u'N');
  Raw(u"FontName", REG_SZ, Text(name));
  EXPECT_EQ(ReadChatFont(kChatTestKey, u"Arial", u"10").name, name.substr(0, 32));
  ASSERT_TRUE(DeleteRegistryTree(kChatTestKey));
  EXPECT_EQ(ReadChatFont(kChatTestKey, std::u16string(33, u'D'), u"10").name,
            std::u16string(32, u'D'));
}

TEST_F(ChatFontFixture, WhatIsSavedIsReadBack) {
  std::mt19937 random(1224);
  static const std::u16string kNameChars = u"ArialCourierNw -_\u00e9\u6587";
  for (int round = 0; round < 200; ++round) {
    ChatFontSettings font;
    const std::size_t length = random() % (kChatFontNameMax + 1);
    for (std::size_t i = 0; i < length; ++i) font.name += kNameChars[random() % kNameChars.size()];
    font.height = static_cast<DWORD>(random());
    font.effects = static_cast<DWORD>(random());
    font.weight = static_cast<DWORD>(random());
    font.color = static_cast<DWORD>(random());
    ASSERT_TRUE(WriteChatFont(kChatTestKey, font));
    EXPECT_EQ(ReadChatFont(kChatTestKey, u"Default", u"10"), font) << round;
  }
}

TEST(KeyboardShortcuts, ModifiersFromTheHighByteKeyFromTheLow) {
  const struct {
    DWORD value;
    KeyboardShortcutSetting shortcut;  // alt, ctrl, shift, key
  } cases[] = {
      {0x0000, {false, false, false, -1}},
      {0x0441, {true, false, false, 0x41}},  // Alt+A
      {0x0270, {false, true, false, 0x70}},  // Ctrl+F1
      {0x0124, {false, false, true, 0x24}},  // Shift+Home
      {0x0600, {true, true, false, -1}},     // Ctrl+Alt, no key
      {0x07FF, {true, true, true, 0xFF}},
      {0x0B2E, {false, true, true, 0x2E}},  // the extended-key bit is no modifier
      {0xF841, {false, false, false, 0x41}},
      {0x10441, {true, false, false, 0x41}},  // above the two bytes: nothing
  };
  for (const auto& c : cases) EXPECT_EQ(KeyboardShortcutFromHotKey(c.value), c.shortcut) << c.value;
}

}  // namespace
