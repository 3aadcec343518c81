#include "lib/kx/kx_dpapi_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/kx/tests/kx_test_text.h"
#include "platform/sys/dpapi.h"
#include "platform/sys/error.h"
#include "platform/sys/folders.h"
#include "support/test_env.h"

namespace {

using Bytes = std::vector<BYTE>;

using kx_test::Narrow;

// The blob behind a DPAPI2 text.
Bytes BlobOf(const std::u16string& text) {
  const std::u16string payload = text.substr(17);
  DWORD size = 0;
  EXPECT_TRUE(CryptStringToBinaryW(payload.c_str(), 0, CRYPT_STRING_BASE64, nullptr, &size,
                                   nullptr, nullptr));
  Bytes blob(size);
  EXPECT_TRUE(CryptStringToBinaryW(payload.c_str(), 0, CRYPT_STRING_BASE64, blob.data(), &size,
                                   nullptr, nullptr));
  return blob;
}

std::u16string Base64Of(const Bytes& bytes) {
  DWORD count = 0;
  const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  CryptBinaryToStringW(bytes.data(), static_cast<DWORD>(bytes.size()), flags, nullptr, &count);
  std::u16string text(count, u'\0');
  CryptBinaryToStringW(bytes.data(), static_cast<DWORD>(bytes.size()), flags, text.data(),
                       &count);
  text.resize(count);
  return text;
}

// Protected as the program would, but with data of the caller's choosing.
Bytes ProtectRaw(Bytes data) {
  DATA_BLOB in{static_cast<DWORD>(data.size()), data.data()};
  DATA_BLOB out{};
  EXPECT_TRUE(CryptProtectData(&in, kKxDpapiDescription, nullptr, nullptr, nullptr,
                               CRYPTPROTECT_UI_FORBIDDEN, &out));
  Bytes blob(out.pbData, out.pbData + out.cbData);
  LocalFree(out.pbData);
  return blob;
}

TEST(DpapiPasswordText, PasswordsRoundTripThroughTheDpapi2Form) {
  const std::u16string cases[] = {u"", u"a", u"p\u00e4ssw\u00f6rd \u20ac", u"\U0001D11Ex",
                                  std::u16string(1000, u'z')};
  for (const std::u16string& password : cases) {
    SCOPED_TRACE(Narrow(password.substr(0, 8)));
    std::u16string text = u"old";
    std::u16string error = u"old";
    ASSERT_TRUE(ProtectPasswordText(password, text, error));
    EXPECT_TRUE(error.empty());
    ASSERT_EQ(text.substr(0, 17), u"ENCRYPTED:DPAPI2:");
    EXPECT_EQ(text.find_first_of(u"\r\n"), std::u16string::npos);
    EXPECT_TRUE(IsProtectedPasswordText(text));

    // The blob holds the UTF-16LE password with its NUL, under the program's description.
    const Bytes blob = BlobOf(text);
    DATA_BLOB in{static_cast<DWORD>(blob.size()), const_cast<BYTE*>(blob.data())};
    DATA_BLOB out{};
    WCHAR* description = nullptr;
    ASSERT_TRUE(CryptUnprotectData(&in, &description, nullptr, nullptr, nullptr, 0, &out));
    EXPECT_EQ(std::u16string(description), u"Pelgar phonebook password");
    ASSERT_EQ(out.cbData, (password.size() + 1) * 2);
    for (std::size_t i = 0; i <= password.size(); ++i) {
      const char16_t unit = i < password.size() ? password[i] : 0;
      EXPECT_EQ(out.pbData[2 * i] | out.pbData[2 * i + 1] << 8, unit);
    }
    LocalFree(description);
    LocalFree(out.pbData);

    std::u16string back = u"old";
    ASSERT_TRUE(UnprotectPasswordText(text, back, error));
    EXPECT_EQ(back, password);
    EXPECT_TRUE(error.empty());
  }
}

TEST(DpapiPasswordText, TextsWithoutAMarkerAreClearPasswords) {
  const std::u16string cases[] = {u"", u"plain", u"ENCRYPTED:DPAPI3:abc", u"ENCRYPTED:DPAPI2",
                                  u" ENCRYPTED:DPAPI2:abc"};
  for (const std::u16string& text : cases) {
    SCOPED_TRACE(Narrow(text));
    EXPECT_FALSE(IsProtectedPasswordText(text));
    std::u16string password = u"old";
    std::u16string error = u"old";
    ASSERT_TRUE(UnprotectPasswordText(text, password, error));
    EXPECT_EQ(password, text);
    EXPECT_TRUE(error.empty());
  }
}

TEST(DpapiPasswordText, MarkersMatchWithoutCaseAndDpapi1ReadsHexDigits) {
  std::u16string text;
  std::u16string error;
  ASSERT_TRUE(ProtectPasswordText(u"secret", text, error));
  const std::u16string payload = text.substr(17);

  std::u16string password;
  ASSERT_TRUE(UnprotectPasswordText(u"encrypted:dpapi2:" + payload, password, error));
  EXPECT_EQ(password, u"secret");

  // The older form: the same blob in hexadecimal, digits of either case.
  std::u16string hex;
  static constexpr char kDigits[] = "0123456789abcdef0123456789ABCDEF";
  int i = 0;
  for (BYTE b : BlobOf(text)) {
    const int upper = (i++ % 2) * 16;
    hex += static_cast<char16_t>(kDigits[upper + (b >> 4)]);
    hex += static_cast<char16_t>(kDigits[upper + (b & 15)]);
  }
  EXPECT_TRUE(IsProtectedPasswordText(u"Encrypted:Dpapi1:" + hex));
  ASSERT_TRUE(UnprotectPasswordText(u"Encrypted:Dpapi1:" + hex, password, error));
  EXPECT_EQ(password, u"secret");
}

TEST(DpapiPasswordText, BadPayloadsGiveTheirErrorTexts) {
  const Bytes unterminated = ProtectRaw({'a', 0});
  const Bytes odd = ProtectRaw({'a', 0, 0});
  const Bytes nothing = ProtectRaw({});
  const struct {
    std::u16string text;
    std::string error;
  } cases[] = {
      {u"ENCRYPTED:DPAPI2:", "encrypted password data is empty"},
      {u"ENCRYPTED:DPAPI1:", "encrypted password data is empty"},
      {u"ENCRYPTED:DPAPI1:abc", "encrypted password contains an odd number of hexadecimal characters"},
      {u"ENCRYPTED:DPAPI1:0g", "encrypted password contains invalid hexadecimal data"},
      {u"ENCRYPTED:DPAPI1:\u0661\u0662", "encrypted password contains invalid hexadecimal data"},
      {u"ENCRYPTED:DPAPI2:Zm9v!mFy", "encrypted password contains invalid Base64 data"},
      {u"ENCRYPTED:DPAPI2:Zg=", "encrypted password contains invalid Base64 data"},
      {u"ENCRYPTED:DPAPI2:Zm9vYmFy",
       "encrypted password cannot be decrypted by the current Windows user on this computer "
       "(Windows error 13)"},
      {u"ENCRYPTED:DPAPI2:" + Base64Of(unterminated), "decrypted password data has an invalid format"},
      {u"ENCRYPTED:DPAPI2:" + Base64Of(odd), "decrypted password data has an invalid format"},
      {u"ENCRYPTED:DPAPI2:" + Base64Of(nothing), "decrypted password data has an invalid format"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.text.substr(0, 40)));
    std::u16string password = u"old";
    std::u16string error;
    EXPECT_FALSE(UnprotectPasswordText(c.text, password, error));
    EXPECT_EQ(Narrow(error), c.error);
    EXPECT_TRUE(password.empty());
  }
}

TEST(DpapiPasswordText, AnInputThatIsAlsoTheOutputIsReadFirst) {
  std::u16string value = u"secret";
  std::u16string error;
  ASSERT_TRUE(ProtectPasswordText(value, value, error));
  ASSERT_TRUE(IsProtectedPasswordText(value));
  ASSERT_TRUE(UnprotectPasswordText(value, value, error));
  EXPECT_EQ(value, u"secret");
}

TEST(DpapiPasswordText, AFailedProtectionReportsTheWindowsError) {
  const std::filesystem::path folder = pgr::test::TestHome() / "broken-key-config";
  pgr::test::WriteFile(folder / "data-protection.key", "too short");
  pgr::sys::SetFolderOverride(pgr::sys::Folder::Config, folder);
  std::u16string text = u"old";
  std::u16string error;
  const bool ok = ProtectPasswordText(u"secret", text, error);
  pgr::sys::SetFolderOverride(pgr::sys::Folder::Config, {});
  EXPECT_FALSE(ok);
  EXPECT_EQ(Narrow(error), "CryptProtectData failed (Windows error 13)");
  EXPECT_TRUE(text.empty());
}

TEST(DpapiPasswordText, AnotherUserCannotReadTheText) {
  std::u16string text;
  std::u16string error;
  ASSERT_TRUE(ProtectPasswordText(u"owner's secret", text, error));
  const std::filesystem::path otherConfig = pgr::test::TestHome() / "other-user-config";
  std::filesystem::create_directories(otherConfig);
  std::filesystem::permissions(otherConfig, std::filesystem::perms::all);
  const int rc = pgr::test::RunAsUnprivileged([&] {
    setenv("XDG_CONFIG_HOME", otherConfig.c_str(), 1);
    std::u16string own;
    std::u16string problem;
    // The other user has a key of its own, just not the owner's.
    if (!ProtectPasswordText(u"mine", own, problem)) return 1;
    std::u16string password;
    if (UnprotectPasswordText(text, password, problem)) return 2;
    if (!password.empty()) return 3;
    if (Narrow(problem) !=
        "encrypted password cannot be decrypted by the current Windows user on this computer "
        "(Windows error 13)") {
      return 4;
    }
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

TEST(DpapiPasswordText, SecureEmptyWipesTheWholeBuffer) {
  std::u16string text = u"a long password that needs a heap buffer";
  text.resize(3);  // the rest stays in the spare room
  const char16_t* buffer = text.data();
  const std::size_t capacity = text.capacity();
  SecureEmptyCString(text);
  EXPECT_TRUE(text.empty());
  ASSERT_EQ(text.data(), buffer);
  for (std::size_t i = 0; i < capacity; ++i) EXPECT_EQ(buffer[i], 0) << i;
}

}  // namespace
