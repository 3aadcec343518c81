// The scrambled login password of Connect lines: DES checked against the openssl command,
// the key setting, the refusals of texts and passwords that are no scrambled password, and
// a round trip over generated passwords.

#include "lib/qfm/qfm_password.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "lib/base/os_ini.h"
#include "lib/base/qtl_trace.h"
#include "support/test_env.h"

namespace {

// The built-in key text.
constexpr char kPasswordBuiltInKey[] = "5c3e91a7";

std::string PasswordHex(const std::string& password) {
  char out[kQfmPasswordHexSize];
  if (!QfmPasswordToHex(password.c_str(), out)) return "refused";
  return out;
}

// What `openssl enc -des-ecb -nopad` (legacy provider) makes of the 16 bytes under the key
// text, as upper-case hexadecimal; empty when the command is not there.
std::string PasswordOpensslHex(const std::string& block, const std::string& keyText) {
  const std::string in = (pgr::test::TestHome() / "password_block.bin").string();
  pgr::test::WriteFile(in, block);
  std::string keyHex;
  char digits[3];
  for (unsigned char c : keyText) {
    std::snprintf(digits, sizeof digits, "%02x", c);
    keyHex += digits;
  }
  const std::string command = "openssl enc -des-ecb -nopad -provider legacy -provider default -K " +
                              keyHex + " -in " + in + " 2>/dev/null";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {};
  std::string hex;
  int c;
  while ((c = std::fgetc(pipe)) != EOF) {
    std::snprintf(digits, sizeof digits, "%02X", c);
    hex += digits;
  }
  pclose(pipe);
  return hex;
}

std::string g_passwordTrace;
void PasswordCaptureTrace(const char* text, std::size_t length) { g_passwordTrace.append(text, length); }

class PasswordTest : public ::testing::Test {
 protected:
  void SetUp() override { UseIni(""); }
  void TearDown() override { OsIniSetPathA(nullptr); }
  void UseIni(const std::string& text) {
    const std::string path = (pgr::test::TestHome() / "password.ini").string();
    pgr::test::WriteFile(path, text);
    ASSERT_TRUE(OsIniSetPathA(path.c_str()));
  }
};

TEST_F(PasswordTest, ScramblesAsOpensslDesEcbUnderTheBuiltInAndTheSetKey) {
  const struct {
    const char* ini;
    const char* keyText;
  } cases[] = {
      {"", kPasswordBuiltInKey},
      {"[QFM]\nScriptPasswordKey=0123abcd\n", "0123abcd"},
      // Not 8 lower-case hexadecimal characters: the built-in key stays.
      {"[QFM]\nScriptPasswordKey=0123ABCD\n", kPasswordBuiltInKey},
      {"[QFM]\nScriptPasswordKey=0123abc\n", kPasswordBuiltInKey},
      {"[QFM]\nScriptPasswordKey=0123abcde\n", kPasswordBuiltInKey},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ini);
    UseIni(c.ini);
    for (const std::string password : {"", "secret", "0123456789abcdef", " lead"}) {
      std::string block = password;
      block.resize(16, ' ');
      const std::string expected = PasswordOpensslHex(block, c.keyText);
      if (expected.empty()) GTEST_SKIP() << "no openssl command with the legacy provider";
      EXPECT_EQ(PasswordHex(password), expected) << password;
    }
  }
}

TEST_F(PasswordTest, TheKeySettingChangesTheTextAndOnlyThatKeyReadsItBack) {
  const std::string builtIn = PasswordHex("secret");
  UseIni("[QFM]\nScriptPasswordKey=0123abcd\n");
  const std::string other = PasswordHex("secret");
  EXPECT_NE(other, builtIn);
  char plain[17];
  ASSERT_EQ(QfmPasswordFromHex(other.c_str(), plain), kQfmPasswordOk);
  EXPECT_STREQ(plain, "secret");
  UseIni("");
  // Under another key the bytes are no password, or another one.
  if (QfmPasswordFromHex(other.c_str(), plain) == kQfmPasswordOk) {
    EXPECT_STRNE(plain, "secret");
  }
}

TEST_F(PasswordTest, TheKeyNeverReachesTheTrace) {
  g_passwordTrace.clear();
  const pgr::base::TraceSink previous = pgr::base::SetTraceSink(PasswordCaptureTrace);
  UseIni("[QFM]\nScriptPasswordKey=0123abcd\n");
  PasswordHex("secret");
  UseIni("[QFM]\nScriptPasswordKey=Zq9Secret\n");
  PasswordHex("secret");
  pgr::base::SetTraceSink(previous);
  EXPECT_EQ(g_passwordTrace.find("0123abcd"), std::string::npos) << g_passwordTrace;
  EXPECT_EQ(g_passwordTrace.find("Zq9Secret"), std::string::npos) << g_passwordTrace;
  EXPECT_EQ(g_passwordTrace.find(kPasswordBuiltInKey), std::string::npos) << g_passwordTrace;
  // The refused setting is named, without its value.
  EXPECT_NE(g_passwordTrace.find("ScriptPasswordKey"), std::string::npos) << g_passwordTrace;
}

TEST_F(PasswordTest, HalvesAreScrambledIndependently) {
  const std::string a = PasswordHex("abcdefgh1");
  const std::string b = PasswordHex("abcdefgh2");
  EXPECT_EQ(a.substr(0, 16), b.substr(0, 16));
  EXPECT_NE(a.substr(16), b.substr(16));
  EXPECT_EQ(a.size(), 32u);
}

TEST_F(PasswordTest, KeepsLeadingBlanksAndCutsOnlyThePadding) {
  const struct {
    const char* password;
    const char* back;
  } cases[] = {
      {"", ""},
      {"  lead", "  lead"},
      {"\tlead", "\tlead"},
      {"mid dle", "mid dle"},
      {"0123456789abcdef", "0123456789abcdef"},
      // Blanks at the end cannot be told from the padding.
      {"trail  ", "trail"},
      {"tab\t", "tab\t"},
  };
  for (const auto& c : cases) {
    char plain[17];
    ASSERT_EQ(QfmPasswordFromHex(PasswordHex(c.password).c_str(), plain), kQfmPasswordOk)
        << c.password;
    EXPECT_STREQ(plain, c.back) << '[' << c.password << ']';
  }
}

TEST_F(PasswordTest, RefusesLongPasswordsAndTextsThatAreNot32HexDigits) {
  char out[kQfmPasswordHexSize] = "x";
  std::uint32_t result = 0;
  EXPECT_EQ(QfmPasswordToHex("0123456789abcdefX", out, &result), nullptr);
  EXPECT_EQ(result, kQfmPasswordTooLong);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(QfmPasswordText("0123456789abcdefX", out, 1), kQfmPasswordTooLong);

  const std::string good = PasswordHex("secret");
  std::string lower = good;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const struct {
    std::string text;
    std::uint32_t result;
  } cases[] = {
      {good, kQfmPasswordOk},
      {lower, kQfmPasswordOk},
      {"", kQfmPasswordNotHex},
      {good.substr(0, 31), kQfmPasswordNotHex},
      {good + "0", kQfmPasswordNotHex},
      {good.substr(0, 30) + "G0", kQfmPasswordNotHex},
      {" " + good.substr(1), kQfmPasswordNotHex},
      {good.substr(0, 31) + " ", kQfmPasswordNotHex},
      {"secret", kQfmPasswordNotHex},
  };
  for (const auto& c : cases) {
    char plain[17] = "junk";
    EXPECT_EQ(QfmPasswordFromHex(c.text.c_str(), plain), c.result) << c.text;
    EXPECT_STREQ(plain, c.result == kQfmPasswordOk ? "secret" : "") << c.text;
    EXPECT_EQ(QfmPasswordText(c.text.c_str(), plain, 0), c.result);
  }
  char plain[17] = "junk";
  EXPECT_EQ(QfmPasswordFromHex(nullptr, plain), kQfmPasswordNotHex);
}

TEST_F(PasswordTest, RefusesABlockHoldingAZeroByte) {
  std::uint8_t block[16];
  std::memcpy(block, "ab\0defghijklmnop", 16);
  std::uint8_t scrambled[16];
  ASSERT_TRUE(QfmPasswordCipher(block, scrambled, true));
  char hex[33];
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02X", scrambled[i]);
  char plain[17] = "junk";
  EXPECT_EQ(QfmPasswordFromHex(hex, plain), kQfmPasswordUnreadable);
  EXPECT_STREQ(plain, "");
}

TEST_F(PasswordTest, GeneratedPasswordsComeBack) {
  std::mt19937 random(0x5eed186);
  for (int round = 0; round < 2000; ++round) {
    std::string password(random() % 17, ' ');
    for (char& c : password) c = static_cast<char>(1 + random() % 255);
    // Blanks at its end are the padding's.
    while (!password.empty() && password.back() == ' ') password.back() = 'x';
    char hex[kQfmPasswordHexSize];
    char* end = QfmPasswordToHex(password.c_str(), hex);
    ASSERT_EQ(end, hex + 32) << round;
    char plain[17];
    ASSERT_EQ(QfmPasswordText(hex, plain, 0), kQfmPasswordOk) << round;
    ASSERT_EQ(std::string(plain), password) << round;
    char again[kQfmPasswordHexSize];
    ASSERT_EQ(QfmPasswordText(plain, again, 1), kQfmPasswordOk);
    ASSERT_STREQ(again, hex);
  }
}

TEST(PasswordDesTest, BlocksFollowTheLastKeyAndFailWithoutOne) {
  KxDesClear();
  std::uint8_t out[8];
  EXPECT_FALSE(KxDesBlock(reinterpret_cast<const std::uint8_t*>("01234567"), out));
  // The standard's worked example (key 133457799BBCDFF1, plain 0123456789ABCDEF).
  const std::uint8_t key[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
  const std::uint8_t plain[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  const std::uint8_t cipher[8] = {0x85, 0xE8, 0x13, 0x54, 0x0F, 0x0A, 0xB4, 0x05};
  ASSERT_TRUE(KxDesSetKey(key, kKxDesSetEncrypt));
  ASSERT_TRUE(KxDesBlock(plain, out));
  EXPECT_EQ(0, std::memcmp(out, cipher, 8));
  ASSERT_TRUE(KxDesSetKey(key, kKxDesSetDecrypt));
  ASSERT_TRUE(KxDesBlock(cipher, out));
  EXPECT_EQ(0, std::memcmp(out, plain, 8));
  KxDesClear();
}

}  // namespace
