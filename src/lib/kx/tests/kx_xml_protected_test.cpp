#include "lib/kx/kx_xml_protected.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <string>

#include "lib/base/qtl_trace.h"
#include "platform/sys/folders.h"
#include "support/test_env.h"

namespace {

std::string Encode(const std::string& text, std::int32_t valueType, const char* keyText) {
  char output[512];
  const std::size_t n = KxXmlEncodeValue(output, sizeof output, text.c_str(), valueType, keyText);
  return n ? std::string(output) : "<failed>";
}

std::string Decode(const std::string& text, std::int32_t valueType, const char* keyText,
                   std::uint32_t* version = nullptr) {
  char output[512];
  std::uint32_t ignored = 0;
  const char* decoded = KxXmlDecodeValue(output, sizeof output, text.c_str(), valueType, keyText,
                                         version ? version : &ignored);
  return decoded ? std::string(decoded) : "<failed>";
}

class KxXmlProtectedTest : public ::testing::Test {
 protected:
  void SetUp() override { KxXmlSetProtectionKeys(nullptr); }
  void TearDown() override {
    std::filesystem::remove(IniPath());
    KxXmlSetProtectionKeys(nullptr);
  }
  static std::filesystem::path IniPath() {
    return pgr::sys::ProductFolder(pgr::sys::Folder::Config) / "Pelgar.INI";
  }
  static std::string PadKey() {
    char key[8];
    KxXmlMakeKeyText(key, "");
    return std::string(key, 8);
  }
};

TEST_F(KxXmlProtectedTest, DesTextAddsOneBlockOverTheWholeBlocks) {
  const char key[] = "12345678";
  const char input[] = "0123456789abcdefXYZ";
  for (std::size_t length : {0u, 7u, 8u, 16u, 19u}) {
    char output[64];
    EXPECT_EQ(KxXmlDesText(output, sizeof output, input, static_cast<std::ptrdiff_t>(length),
                           true, key),
              (length / 8 + 1) * 8)
        << length;
  }
  // Room for one block and its terminator but not two: cut, terminated, result 0.
  char small[12];
  std::memset(small, 'Z', sizeof small);
  EXPECT_EQ(KxXmlDesText(small, sizeof small, "0123456789", -1, true, key), 0u);
  EXPECT_EQ(small[8], 0);
}

TEST_F(KxXmlProtectedTest, DocumentKeyValuesMatchAnIndependentDes) {
  // Checked with: printf 'abc\0\0\0\0\0' | openssl enc -des-ecb -nopad -K 2a2a2a2a2a2a2a2a
  EXPECT_EQ(Encode("abc", kKxXmlValueDocumentKey, "********"), "E6186DF78B2342BE");
  EXPECT_EQ(Encode("password", kKxXmlValueDocumentKey, "12345678"),
            "8A65E0E80532B5FA3D7595A98BFF809D");
  EXPECT_EQ(Decode("8A65E0E80532B5FA3D7595A98BFF809D", kKxXmlValueDocumentKey, "12345678"),
            "password");
  EXPECT_EQ(Decode("8a65e0e80532b5fa", kKxXmlValueDocumentKey, "12345678"), "<failed>");
  EXPECT_EQ(Decode("8A65E0E8", kKxXmlValueDocumentKey, "12345678"), "<failed>");
}

TEST_F(KxXmlProtectedTest, RecordsDifferEachTimeAndDecodeAlike) {
  const std::string key = PadKey();
  const std::string first = Encode("8 chars!", kKxXmlValueRecord, key.data());
  const std::string second = Encode("8 chars!", kKxXmlValueRecord, key.data());
  EXPECT_EQ(first.size(), 2u * (16 + 8));
  EXPECT_EQ(first.substr(0, 8), "01000001");
  EXPECT_NE(first, second);
  std::uint32_t version = 0;
  EXPECT_EQ(Decode(first, kKxXmlValueRecord, key.data(), &version), "8 chars!");
  EXPECT_EQ(version, kKxXmlRecordVersion);
  EXPECT_EQ(Decode(second, kKxXmlValuePlain, key.data()), "8 chars!");
  EXPECT_EQ(Decode(Encode("", kKxXmlValueRecord, key.data()), kKxXmlValueRecord, key.data()), "");
  const std::string utf8 = "p\xC3\xA4ss \xE2\x82\xAC \"quoted\"\n";
  EXPECT_EQ(Decode(Encode(utf8, kKxXmlValueRecord, key.data()), kKxXmlValueRecord, key.data()), utf8);
}

TEST_F(KxXmlProtectedTest, MalformedRecordsAreRefused) {
  const std::string key = PadKey();
  const std::string good = Encode("secret!!", kKxXmlValueRecord, key.data());
  ASSERT_EQ(good.size(), 48u);
  std::string lower = good;
  lower[20] = 'a';
  std::string colon = good;
  colon[21] = ':';  // between '9' and 'A' in ASCII, and no hexadecimal digit
  std::string at = good;
  at[22] = '@';
  std::string version = good;
  version[2] = '1';
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"shorter than 32", good.substr(0, 16)},
      {"40 characters", good.substr(0, 40)},
      {"lowercase digit", lower},
      {"colon", colon},
      {"at sign", at},
      {"not 0100", version},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Decode(c.text, kKxXmlValueRecord, key.data()), "<failed>") << c.what;
  }
  EXPECT_EQ(Decode(good, kKxXmlValueRecord, key.data()), "secret!!");
}

TEST_F(KxXmlProtectedTest, EncodingFailsWhenTheOutputDoesNotFit) {
  char output[64];
  EXPECT_EQ(KxXmlEncodeValue(output, 48, "8 chars!", kKxXmlValueRecord, "********"), 0u);
  EXPECT_EQ(KxXmlEncodeValue(output, 49, "8 chars!", kKxXmlValueRecord, "********"), 49u);
  EXPECT_EQ(KxXmlEncodeValue(output, 4, "plain", kKxXmlValuePlain, "********"), 4u);
  EXPECT_STREQ(output, "pla");
  EXPECT_EQ(KxXmlEncodeValue(output, sizeof output, "x", 3, "********"), 0u);
}

TEST_F(KxXmlProtectedTest, KeyTextIsCutOrPadded) {
  char key[8];
  KxXmlMakeKeyText(key, "");
  EXPECT_EQ(std::string(key, 8), "********");
  KxXmlMakeKeyText(key, "abc");
  EXPECT_EQ(std::string(key, 8), "abc*****");
  KxXmlMakeKeyText(key, "123456789");
  EXPECT_EQ(std::string(key, 8), "12345678");
}

TEST_F(KxXmlProtectedTest, SettingsReplaceTheKeysAndStayOutOfTheLog) {
  static std::string traced;
  traced.clear();
  const auto previous = pgr::base::SetTraceSink(
      [](const char* text, std::size_t length) { traced.append(text, length); });
  const std::string written = Encode("shared", kKxXmlValueRecord, PadKey().data());

  pgr::test::WriteFile(IniPath(),
                       "[Guest]\nXmlProtectPad=#\nXmlProtectRecordKey=Zq9!wxyz\n"
                       "XmlProtectWrapKey=0A1B2C3D\n");
  KxXmlSetProtectionKeys(nullptr);
  KxXmlProtectionKeys keys = KxXmlGetProtectionKeys();
  EXPECT_EQ(keys.pad, '#');
  EXPECT_STREQ(keys.recordKey, "Zq9!wxyz");
  EXPECT_STREQ(keys.wrapKey, "0a1b2c3d");
  EXPECT_EQ(PadKey(), "########");
  // A record of another installation does not read as its text here.
  EXPECT_NE(Decode(written, kKxXmlValueRecord, "********"), "shared");

  pgr::test::WriteFile(IniPath(),
                       "[Guest]\nXmlProtectPad=##\nXmlProtectRecordKey=abc\n"
                       "XmlProtectWrapKey=0A1B2C3G\n");
  KxXmlSetProtectionKeys(nullptr);
  keys = KxXmlGetProtectionKeys();
  const KxXmlProtectionKeys defaults = KxXmlDefaultProtectionKeys();
  EXPECT_EQ(keys.pad, defaults.pad);
  EXPECT_STREQ(keys.recordKey, defaults.recordKey);
  EXPECT_STREQ(keys.wrapKey, defaults.wrapKey);
  EXPECT_EQ(Decode(written, kKxXmlValueRecord, PadKey().data()), "shared");
  pgr::base::SetTraceSink(previous);

  EXPECT_NE(traced.find("XmlProtectWrapKey"), std::string::npos) << traced;
  for (const char* value : {"0A1B2C3G", "Zq9!wxyz", "0a1b2c3d"}) {
    EXPECT_EQ(traced.find(value), std::string::npos) << value;
  }
}

TEST_F(KxXmlProtectedTest, InvalidOverridesAreRefused) {
  KxXmlProtectionKeys keys = KxXmlDefaultProtectionKeys();
  keys.pad = ' ';
  EXPECT_FALSE(KxXmlSetProtectionKeys(&keys));
  keys = KxXmlDefaultProtectionKeys();
  std::strcpy(keys.wrapKey, "1234567");
  EXPECT_FALSE(KxXmlSetProtectionKeys(&keys));
  keys = KxXmlDefaultProtectionKeys();
  keys.pad = '~';
  EXPECT_TRUE(KxXmlSetProtectionKeys(&keys));
  EXPECT_EQ(PadKey(), "~~~~~~~~");
}

TEST_F(KxXmlProtectedTest, ChecksumCoversWholeWordsAfterTheDocumentTypeLine) {
  auto word = [](const char* four) {
    std::uint32_t value;
    std::memcpy(&value, four, 4);
    return value;  // little-endian host
  };
  const std::string head = "<?xml a='>'?>\n<!doctype \"x>\" [y]>";
  struct Case {
    std::string body;
    std::uint32_t expected;
  } cases[] = {
      {"ABCDEFGH", word("ABCD") ^ word("EFGH")},
      {"ABCDEFG", word("ABCD")},       // a trailing group of three is left out
      {"ABCDABCD", kKxXmlZeroChecksum}, // 0 is never a checksum
      {"", kKxXmlZeroChecksum},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KxXmlDocumentChecksum((head + c.body).c_str()), c.expected) << c.body;
  }
  EXPECT_EQ(KxXmlDocumentChecksum("<?xml ?> no document-type line"), 0u);
}

TEST_F(KxXmlProtectedTest, SignedFieldGivesBackTheDocumentKey) {
  char key[9];
  KxXmlMakeDocumentKey(key);
  ASSERT_EQ(std::strlen(key), 8u);
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(key[i])));
  EXPECT_LE(key[0], '7');  // 15-bit groups

  char field[kKxXmlDoctypeFieldChars + 1];
  ASSERT_TRUE(KxXmlMakeDoctypeField(field, key));
  std::string text = std::string("<?xml version=\"1.0\"?>\n<!doctype T 1 [") + field +
                     "] \"v\" !>\n<1 2=\"body\"/>\n";
  ASSERT_EQ(KxXmlSignDocument(text.data()), 0u);
  const std::size_t at = text.find('[') + 1;
  const std::string signedField = text.substr(at, kKxXmlDoctypeFieldChars);

  char recovered[9];
  ASSERT_TRUE(KxXmlCheckDoctype(kKxXmlValueDocumentKey, signedField.c_str(), text.c_str(), recovered));
  EXPECT_STREQ(recovered, key);
  EXPECT_FALSE(KxXmlCheckDoctype(kKxXmlValueRecord, signedField.c_str(), text.c_str(), recovered));

  std::string tampered = text;
  tampered[tampered.find("body")] = 'B';
  EXPECT_FALSE(KxXmlCheckDoctype(kKxXmlValueDocumentKey, signedField.c_str(), tampered.c_str(), recovered));
  // Without a text to check against (lenient reading) the key still comes back.
  ASSERT_TRUE(KxXmlCheckDoctype(kKxXmlValueDocumentKey, signedField.c_str(), nullptr, recovered));
  EXPECT_STREQ(recovered, key);
}

}  // namespace
