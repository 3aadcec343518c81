/*
 * Compares the texts FormatMessageW gives for system error numbers with fixed English ones, and
 * checks a registry value that can be read without having been stored. FromSystem takes the path
 * where the function allocates the buffer and hands back text, length and last error together;
 * other tests pass buffers of their own to probe the size limits. The theme tests point both
 * registry hives at an emptied folder named after the running test before they read anything, and
 * set the paths back to empty afterwards.
 */
#include "platform/sys/message_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/sys/dpapi.h"
#include "platform/sys/error.h"
#include "platform/sys/registry.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

// Returns a copy of the text, so the caller has nothing to free. When the call fails, text stays
// null, the result is empty and *length is 0.
std::u16string FromSystem(DWORD code, DWORD* length, DWORD* error) {
  WCHAR* text = nullptr;
  // Without this, a successful call could leave an older error number in place for GetLastError to
  // report.
  SetLastError(0);
  *length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                               FORMAT_MESSAGE_ALLOCATE_BUFFER,
                           nullptr, code, 0, reinterpret_cast<WCHAR*>(&text), 0, nullptr);
  *error = GetLastError();
  // The last error has been read by now, because LocalFree may change it. The copy has to be made
  // before the buffer is freed.
  std::u16string result = text ? std::u16string(text) : std::u16string();
  LocalFree(text);
  return result;
}

// The text is kept without its line end; the test adds CR LF itself.
struct TextCase {
  DWORD code;
  const char16_t* text;
};

class SysMessageTextTable : public ::testing::TestWithParam<TextCase> {};

TEST_P(SysMessageTextTable, SystemTextEndsInCrLfAndLengthCountsIt) {
  const TextCase& c = GetParam();
  DWORD length = 0;
  DWORD error = 0;
  const std::u16string text = FromSystem(c.code, &length, &error);
  EXPECT_EQ(std::u16string(c.text) + u"\r\n", text);
  // The length leaves out the terminator but counts CR LF: code 5 has 17 visible characters and
  // gives 19.
  EXPECT_EQ(text.size(), length);
}

// Texts are compared exactly, so the three 12xxx entries stand without a full stop. In 0x800704C7
// the facility is 7 and the low word 0x4C7 is 1223, so it shares the text of 1223.
INSTANTIATE_TEST_SUITE_P(
    Codes, SysMessageTextTable,
    ::testing::Values(
        TextCase{2, u"The system cannot find the file specified."},
        TextCase{3, u"The system cannot find the path specified."},
        TextCase{5, u"Access is denied."},
        TextCase{32, u"The process cannot access the file because it is being used by another "
                     u"process."},
        TextCase{80, u"The file exists."},
        TextCase{112, u"There is not enough space on the disk."},
        TextCase{183, u"Cannot create a file when that file already exists."},
        TextCase{1223, u"The operation was canceled by the user."},
        TextCase{1287, u"Insufficient information exists to identify the cause of failure."},
        TextCase{12002, u"The operation timed out"},
        TextCase{12007, u"The server name or address could not be resolved"},
        TextCase{12029, u"A connection with the server could not be established"},
        // A Win32-facility HRESULT reads as its error number.
        TextCase{0x80070005u, u"Access is denied."},
        TextCase{0x800704C7u, u"The operation was canceled by the user."}));

TEST(SysMessageText, UnknownNumberFailsWithNoTextAndZeroLength) {
  // Starts at a value the call can't return here, so the 0 checked below must come from the call.
  DWORD length = 99;
  DWORD error = 0;
  EXPECT_EQ(u"", FromSystem(0x12345, &length, &error));
  EXPECT_EQ(0u, length);
  EXPECT_EQ(ERROR_MR_MID_NOT_FOUND, error);
  // Another facility's HRESULT is not reduced to its low word.
  EXPECT_EQ(u"", FromSystem(0x80040005u, &length, &error));
  // The low word is 5 here too, so cutting the number down to it would have given the text of code
  // 5.
  EXPECT_EQ(ERROR_MR_MID_NOT_FOUND, error);
}

TEST(SysMessageText, CallerBufferMustHoldTextAndTerminator) {
  const std::u16string expected = u"Access is denied.\r\n";
  WCHAR buffer[64];
  // Without the allocate flag the text goes straight into the buffer, and the size counts
  // characters, not bytes.
  EXPECT_EQ(expected.size(),
            FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 5, 0, buffer, 64, nullptr));
  EXPECT_EQ(expected, std::u16string(buffer));

  WCHAR exact[20];  // 19 characters and the terminator
  EXPECT_EQ(19u, FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 5, 0, exact, 20, nullptr));
  // Room for the 19 characters but not for the terminator: the call fails with 0 and does not
  // return a shortened text.
  WCHAR tooSmall[19];
  SetLastError(0);
  EXPECT_EQ(0u, FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 5, 0, tooSmall, 19, nullptr));
  EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
}

TEST(SysMessageText, OnlySystemTextsInEnglishAreServed) {
  WCHAR buffer[64];
  SetLastError(0);
  // Same code and buffer as in the successful call below; the language number alone causes the
  // refusal, which has an error of its own, different from that of an unknown message.
  EXPECT_EQ(0u, FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 5, 0x0407, buffer, 64,
                               nullptr));
  EXPECT_EQ(ERROR_RESOURCE_LANG_NOT_FOUND, GetLastError());
  EXPECT_NE(0u, FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 5, 0x0409, buffer, 64,
                               nullptr));
  SetLastError(0);
  // Asking for a text from a string is refused as a bad parameter, even with a valid string.
  EXPECT_EQ(0u, FormatMessageW(FORMAT_MESSAGE_FROM_STRING, u"x", 5, 0, buffer, 64, nullptr));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
}

// The theme setting is a Windows fact: present with "1" when nothing is stored, and a
// stored value wins over it.
class SysThemeActiveFact : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = pgr::test::TestHome() / "theme_fact" /
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Values stored by an earlier run would hide the fact, so the folder is emptied before the
    // hives are pointed at it.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    pgr::sys::SetRegistryHivePath(pgr::sys::RegistryHive::User, dir_ / "user.db");
    pgr::sys::SetRegistryHivePath(pgr::sys::RegistryHive::Machine, dir_ / "machine.db");
  }
  void TearDown() override {
    pgr::sys::SetRegistryHivePath(pgr::sys::RegistryHive::User, {});
    pgr::sys::SetRegistryHivePath(pgr::sys::RegistryHive::Machine, {});
  }

  // Returns the first error met. *text is left alone when the key can't be opened or the type is
  // wrong, and becomes empty when the value is missing.
  static LONG Read(std::u16string* text) {
    HKEY key = nullptr;
    LONG rc = RegOpenKeyExW(HKEY_CURRENT_USER, kPath, 0, KEY_READ, &key);
    if (rc != ERROR_SUCCESS) return rc;
    WCHAR buffer[101] = {};
    // Offers 200 of the 202 bytes, so the zeroed last character still ends a value stored without
    // a terminator.
    DWORD size = sizeof(buffer) - sizeof(WCHAR);
    DWORD type = 0;
    rc = RegQueryValueExW(key, u"ThemeActive", nullptr, &type, reinterpret_cast<BYTE*>(buffer),
                          &size);
    RegCloseKey(key);
    if (rc == ERROR_SUCCESS && type != REG_SZ) return ERROR_UNSUPPORTED_TYPE;
    *text = buffer;
    return rc;
  }

  static constexpr const WCHAR* kPath =
      u"Software\\Microsoft\\Windows\\CurrentVersion\\ThemeManager";
  fs::path dir_;
};

TEST_F(SysThemeActiveFact, ReadsOneWhenNothingIsStored) {
  std::u16string text;
  // The hive is new: neither the key nor the value has been created, yet both answer.
  ASSERT_EQ(ERROR_SUCCESS, Read(&text));
  EXPECT_EQ(u"1", text);

  // Through the one-call reader too, with the key given as a path.
  WCHAR buffer[8] = {};
  // Counted in bytes, 16 here, unlike the character counts of FormatMessageW.
  DWORD size = sizeof(buffer);
  EXPECT_EQ(ERROR_SUCCESS, RegGetValueW(HKEY_CURRENT_USER, kPath, u"ThemeActive", RRF_RT_REG_SZ,
                                        nullptr, buffer, &size));
  EXPECT_EQ(u"1", std::u16string(buffer));
}

TEST_F(SysThemeActiveFact, StoredValueWinsAndOtherValuesStayAbsent) {
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, kPath, 0, nullptr, 0,
                                           KEY_ALL_ACCESS, nullptr, &key, nullptr));
  const char16_t zero[] = u"0";
  // Writes 4 bytes, the digit and its terminator.
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, u"ThemeActive", 0, REG_SZ,
                                          reinterpret_cast<const BYTE*>(zero), sizeof(zero)));
  DWORD size = 0;
  // The key now exists, but only the theme value has a built-in answer; another name in the same
  // key is reported missing.
  EXPECT_EQ(ERROR_FILE_NOT_FOUND,
            RegQueryValueExW(key, u"LastUserLangID", nullptr, nullptr, nullptr, &size));
  RegCloseKey(key);

  std::u16string text;
  ASSERT_EQ(ERROR_SUCCESS, Read(&text));
  EXPECT_EQ(u"0", text);

  // Deleting the stored value brings the fact back.
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, kPath, 0, KEY_ALL_ACCESS, &key));
  ASSERT_EQ(ERROR_SUCCESS, RegDeleteValueW(key, u"ThemeActive"));
  RegCloseKey(key);
  // The key itself is still stored, so the fact fills in for a missing value as well as for a
  // missing key.
  ASSERT_EQ(ERROR_SUCCESS, Read(&text));
  EXPECT_EQ(u"1", text);
}

TEST_F(SysThemeActiveFact, SameNameElsewhereHasNoFact) {
  HKEY key = nullptr;
  // The last part of the path is the same as in kPath, so this shows that the whole path decides.
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Other\\ThemeManager",
                                           0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                           nullptr));
  DWORD size = 0;
  EXPECT_EQ(ERROR_FILE_NOT_FOUND,
            RegQueryValueExW(key, u"ThemeActive", nullptr, nullptr, nullptr, &size));
  RegCloseKey(key);
}

}  // namespace
