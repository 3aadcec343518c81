#include "lib/kx/kx_registry.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/sys/error.h"

namespace {

constexpr const char16_t* kKey = u"Software\\Pelgar\\GuestTest";

class GuestRegistry : public ::testing::Test {
 protected:
  void TearDown() override { DeleteRegistryTree(u"Software\\Pelgar"); }
};

TEST_F(GuestRegistry, StringsRoundTripInEveryStringType) {
  ASSERT_TRUE(RegWriteString(HKEY_CURRENT_USER, kKey, u"Name", u"v\u00e4lue"));
  WCHAR buffer[64];
  ASSERT_TRUE(RegReadString(HKEY_CURRENT_USER, kKey, u"Name", buffer, sizeof buffer, false));
  EXPECT_EQ(std::u16string(buffer), u"v\u00e4lue");

  HKEY key = RegOpenKeyHelper(HKEY_CURRENT_USER, kKey, KEY_SET_VALUE, false);
  ASSERT_NE(key, nullptr);
  const char16_t expand[] = u"%HOME%\\x";
  const char16_t multi[] = u"first\0second\0";
  const char16_t unterminated[] = {u'a', u'b'};
  RegSetValueExW(key, u"Expand", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(expand),
                 sizeof expand);
  RegSetValueExW(key, u"Multi", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(multi),
                 sizeof multi);
  RegSetValueExW(key, u"Bare", 0, REG_SZ, reinterpret_cast<const BYTE*>(unterminated),
                 sizeof unterminated);
  const DWORD number = 5;
  RegSetValueExW(key, u"Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4);
  RegCloseKey(key);

  ASSERT_TRUE(RegReadString(HKEY_CURRENT_USER, kKey, u"Expand", buffer, sizeof buffer, true));
  EXPECT_EQ(std::u16string(buffer), u"%HOME%\\x");
  ASSERT_TRUE(RegReadString(HKEY_CURRENT_USER, kKey, u"Multi", buffer, sizeof buffer, false));
  EXPECT_EQ(std::u16string(buffer), u"first");
  ASSERT_TRUE(RegReadString(HKEY_CURRENT_USER, kKey, u"Bare", buffer, sizeof buffer, false));
  EXPECT_EQ(std::u16string(buffer), u"ab");

  EXPECT_FALSE(RegReadString(HKEY_CURRENT_USER, kKey, u"Number", buffer, sizeof buffer, false));
  EXPECT_EQ(buffer[0], 0);
  EXPECT_FALSE(RegReadString(HKEY_CURRENT_USER, kKey, u"Name", buffer, 8, false));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  EXPECT_TRUE(RegReadString(HKEY_CURRENT_USER, kKey, u"Name", buffer, 12, false));  // exact fit
  EXPECT_FALSE(RegReadString(HKEY_CURRENT_USER, kKey, u"Name", buffer, 1, false));
  EXPECT_FALSE(RegReadString(HKEY_CURRENT_USER, kKey, u"Missing", buffer, sizeof buffer, false));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(GuestRegistry, DwordsOfEitherByteOrder) {
  ASSERT_TRUE(RegWriteDword(HKEY_CURRENT_USER, kKey, u"Little", 0x12345678));
  HKEY key = RegOpenKeyHelper(HKEY_CURRENT_USER, kKey, KEY_SET_VALUE, false);
  ASSERT_NE(key, nullptr);
  const BYTE big[] = {0x12, 0x34, 0x56, 0x78};
  RegSetValueExW(key, u"Big", 0, REG_DWORD_BIG_ENDIAN, big, 4);
  RegSetValueExW(key, u"Text", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"1"), 4);
  RegCloseKey(key);

  DWORD value = 0;
  ASSERT_TRUE(RegReadDword(HKEY_CURRENT_USER, kKey, u"Little", &value, false));
  EXPECT_EQ(value, 0x12345678u);
  value = 0;
  ASSERT_TRUE(RegReadDword(HKEY_CURRENT_USER, kKey, u"Big", &value, true));
  EXPECT_EQ(value, 0x12345678u);
  value = 7;
  EXPECT_FALSE(RegReadDword(HKEY_CURRENT_USER, kKey, u"Text", &value, false));
  EXPECT_FALSE(RegReadDword(HKEY_CURRENT_USER, kKey, u"Missing", &value, false));
  EXPECT_EQ(value, 7u);
}

TEST_F(GuestRegistry, KeysAreMadeAndDeletedWithTheirSubkeys) {
  EXPECT_TRUE(EnsureRegistryKey(kKey));
  EXPECT_TRUE(EnsureRegistryKey(kKey));
  ASSERT_TRUE(RegWriteString(HKEY_CURRENT_USER, u"Software\\Pelgar\\GuestTest\\A\\B", u"v", u"1"));
  ASSERT_TRUE(RegWriteDword(HKEY_CURRENT_USER, u"Software\\Pelgar\\GuestTest\\C", u"v", 1));

  EXPECT_TRUE(DeleteRegistryTree(kKey));
  HKEY gone = RegOpenKeyHelper(HKEY_CURRENT_USER, kKey, 0, false);
  EXPECT_EQ(gone, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(DeleteRegistryTree(kKey));  // not there: nothing to do
}

TEST_F(GuestRegistry, CloseMultiWindowOnSuccessSwitch) {
  bool on = true;
  EXPECT_FALSE(GetCloseMultiWindowOnSuccess(kKey, &on));
  EXPECT_TRUE(SetCloseMultiWindowOnSuccess(kKey, true));
  ASSERT_TRUE(GetCloseMultiWindowOnSuccess(kKey, &on));
  EXPECT_TRUE(on);
  EXPECT_TRUE(SetCloseMultiWindowOnSuccess(kKey, false));
  ASSERT_TRUE(GetCloseMultiWindowOnSuccess(kKey, &on));
  EXPECT_FALSE(on);
  DWORD raw = 9;
  ASSERT_TRUE(RegReadDword(HKEY_CURRENT_USER, kKey, u"CloseMultiWindowOnSuccess", &raw, false));
  EXPECT_EQ(raw, 0u);
}

TEST_F(GuestRegistry, MissingArgumentsSetTheirErrors) {
  EXPECT_EQ(RegOpenKeyHelper(nullptr, kKey, 0, true), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_UNIDENTIFIED_ERROR);
  EXPECT_EQ(RegOpenKeyHelper(HKEY_CURRENT_USER, nullptr, 0, true), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(RegWriteString(HKEY_CURRENT_USER, kKey, u"v", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(RegWriteDword(nullptr, kKey, u"v", 1));
  EXPECT_EQ(GetLastError(), ERROR_UNIDENTIFIED_ERROR);
}

}  // namespace
