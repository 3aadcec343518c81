// The face's small conversions: base64, decimal texts, extensions, volume serials and the
// JSON member readers with their failure texts.

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/base/kx_markup.h"
#include "lib/rm/json/tests/rm_face_test_support.h"

namespace {

using namespace rmtest;

TEST(RmJsonValues, Base64EncodesAndDecodesAsTheHostReadsIt) {
  EXPECT_EQ(B64("A"), "QQA=");
  EXPECT_EQ(Utf8(RmBytesToBase64(nullptr, 0)), "");
  EXPECT_EQ(Utf8(RmWideToBase64(u"")), "");
  const std::vector<std::uint8_t> bytes = {0x00, 0xFF, 0x10, 0x80, 0x7F};
  EXPECT_EQ(B64Bytes(bytes), "AP8QgH8=");
  // Line breaks, spaces and padding are skipped; a NUL ends the text.
  EXPECT_EQ(RmBase64Decode(u"AP8Q\r\ngH 8="), bytes);
  EXPECT_EQ(RmBase64Decode(std::u16string(u"AP8Q") + u'\0' + u"gH8="),
            (std::vector<std::uint8_t>{0x00, 0xFF, 0x10}));
  // n characters of a last group give 6n/8 bytes.
  EXPECT_EQ(RmBase64Decode(u"QQ"), std::vector<std::uint8_t>{0x41});
  EXPECT_EQ(RmBase64Decode(u"Q"), std::vector<std::uint8_t>{});
  // As text: up to the first U+0000; an odd last byte is a last code unit's low byte.
  EXPECT_EQ(RmBase64ToBstr(u"QQBCAAAAQwA="), u"AB");
  EXPECT_EQ(RmBase64ToBstr(u"QQBC"), u"AB");
  EXPECT_EQ(RmBase64ToBstr(u""), u"");
}

TEST(RmJsonValues, Base64RoundTripsGeneratedBytes) {
  std::mt19937 random(64);
  for (int round = 0; round < 500; ++round) {
    std::vector<std::uint8_t> bytes(random() % 40);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    const std::u16string text = RmBytesToBase64(bytes.data(), bytes.size());
    EXPECT_EQ(text.size() % 4, 0u);
    EXPECT_EQ(RmBase64Decode(text), bytes);
  }
}

TEST(RmJsonValues, DecimalTextsAndNumbers) {
  struct Case {
    const char16_t* text;
    bool decimal;
    std::int64_t value;
  };
  const Case cases[] = {
      {u"-12", true, -12},      {u"0", true, 0},          {u"", false, 0},
      {u"-", false, 0},         {u"+5", false, 5},        {u" 7", false, 7},
      {u"12a", false, 12},      {u"99999999999999999999", true, INT64_MAX},
      {u"-99999999999999999999", true, INT64_MIN},        {u"4294967296", true, 4294967296},
  };
  for (const Case& c : cases) {
    KxMarkupElement element;
    element.SetText(c.text);
    EXPECT_EQ(RmIsDecimalText(&element), c.decimal) << Utf8(c.text);
    EXPECT_EQ(RmParseInt64(c.text), c.value) << Utf8(c.text);
  }
  EXPECT_FALSE(RmIsDecimalText(nullptr));
}

TEST(RmJsonValues, ExtensionsAndVolumeSerials) {
  EXPECT_EQ(RmEnsureExtension(u"backup.", u".evt"), u"backup.evt");
  EXPECT_EQ(RmEnsureExtension(u"backup.evt", u".evt"), u"backup.evt");
  EXPECT_EQ(RmEnsureExtension(u"backup.EVT", u".evt"), u"backup.EVT.evt");
  EXPECT_EQ(RmEnsureExtension(u"", u".evt"), u"");
  EXPECT_EQ(RmFormatVolumeSerial("305419896"), "1234-5678");
  EXPECT_EQ(RmFormatVolumeSerial("4294967295"), "FFFF-FFFF");
  EXPECT_EQ(RmFormatVolumeSerial(""), "");
}

std::string Failure(const std::function<void()>& read) {
  try {
    read();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(none)";
}

TEST(RmJsonValues, MemberReadersAcceptWhatJsoncppConvertsAndNameWhatTheyRefuse) {
  const Json::Value p = ParseJson(
      R"({"f":2.9,"t":true,"s":"5","big":3000000000,"neg":-1,"null":null,"arr":[1,256,3]})");
  EXPECT_EQ(RmJsonGetInt(p, "f"), 2);
  EXPECT_EQ(RmJsonGetInt(p, "t"), 1);
  EXPECT_EQ(Failure([&] { RmJsonGetInt(p, "s"); }), "Invalid s");
  EXPECT_EQ(Failure([&] { RmJsonGetInt(p, "big"); }), "Invalid big");
  EXPECT_EQ(RmJsonGetUInt(p, "big"), 3000000000u);
  EXPECT_EQ(Failure([&] { RmJsonGetUInt(p, "neg"); }), "Invalid neg");
  EXPECT_EQ(Failure([&] { RmJsonGetInt(p, "absent"); }), "Missing absent");
  EXPECT_EQ(Failure([&] { RmJsonGetText(p, "null"); }), "Missing null");
  EXPECT_EQ(Failure([&] { RmJsonGetText(p, "f"); }), "Invalid f");
  EXPECT_EQ(Failure([&] { RmJsonGetArray(p, "s"); }), "Invalid s");
  EXPECT_EQ(Failure([&] { RmJsonGetInt(Json::Value(), "x"); }), "Missing JSON object");
  EXPECT_EQ(Failure([&] { RmJsonGetInt(ParseJson("[1]"), "x"); }), "Invalid JSON object");
  std::uint32_t count = 0;
  EXPECT_EQ(Utf8(RmJsonArrayToBase64(p["arr"], "arr", &count)), B64Bytes({1, 0, 3}));
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(Failure([&] { RmJsonArrayToBase64(ParseJson("[1,-1]"), "Data", &count); }), "Invalid Data[1]");
  EXPECT_TRUE(RmJsonHasMember(p, "null"));
  EXPECT_FALSE(RmJsonHasMember(Json::Value(), "x"));
}

TEST(RmJsonValues, AbsentAttributesReadAsZeroEmptyOrTheDefault) {
  KxMarkupElement e;
  EXPECT_EQ(RmAttrInt64(&e, "x"), 0);
  EXPECT_EQ(RmAttrText(&e, "x"), u"");
  EXPECT_EQ(RmAttrIntOr(&e, "x", 9), 9);
  EXPECT_EQ(RmAttrDouble(&e, "x"), 0.0);
  EXPECT_EQ(RmAttrBase64ToStringArray(&e, "x"), Json::Value(Json::arrayValue));
  EXPECT_EQ(RmAttrBase64ToByteArray(&e, "x"), Json::Value(Json::arrayValue));
  EXPECT_THROW(RmAttrText(nullptr, "x"), RmInvalidResponseData);
  EXPECT_THROW(RmFindChild(nullptr, "x"), RmInvalidResponseData);
  e.AddAttribute(u"n", u"nan");
  EXPECT_EQ(RmAttrDouble(&e, "n"), 0.0);
}

}  // namespace

namespace {

TEST(RmJsonValues, FloatingPointAttributesReadAsInTheCLocale) {
  struct Case {
    const char16_t* text;
    double value;
  };
  const Case cases[] = {{u"12.5", 12.5}, {u" 7.25", 7.25}, {u"+3", 3}, {u"-0.5", -0.5}, {u"12,5", 12},
                        {u"1e3", 1000}, {u"x", 0}, {u"inf", 0}, {u"1e999", 0}, {u"", 0}};
  for (const Case& c : cases) {
    KxMarkupElement e;
    e.AddAttribute(u"CPUUsage", c.text);
    EXPECT_EQ(RmAttrDouble(&e, "CPUUsage"), c.value) << rmtest::Utf8(c.text);
  }
}

}  // namespace
