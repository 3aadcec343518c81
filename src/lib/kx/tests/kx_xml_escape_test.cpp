// Attribute values with characters XML treats specially, through our writer and reader and
// through outside XML readers.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "lib/kx/kx_xml_document.h"
#include "lib/kx/kx_xml_model.h"
#include "lib/kx/kx_xml_protected.h"
#include "lib/kx/tests/kx_xml_outside_readers.h"
#include "lib/kx/tests/kx_xml_test_support.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;
namespace t = kx_xml_test;
using t::TestConfig;

// Values that texts from Hosts and users bring: every C0 control, the two non-characters,
// markup, line ends, and texts that look like our own spellings.
std::vector<std::string> TroublesomeValues() {
  std::vector<std::string> values = {
      "tab\there",
      "\t\t",
      "line\nfeed\r\nand\rreturn",
      "<a href=\"x\">'&amp;'</a>",
      "_x0001_",
      "_x005F_x0001_",
      "_x0041_ stays",
      "C:\\Users\\x_y\\_x",
      "\xEF\xBF\xBE and \xEF\xBF\xBF",
      "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
      "\x7F\xC2\x85",
      " lead and trail ",
  };
  for (int c = 1; c < 0x20; ++c) values.push_back(std::string("c") + static_cast<char>(c) + "c");
  return values;
}

fs::path EscapeFolder(const std::string& name) {
  const fs::path folder = pgr::test::TestHome() / "xml-escape" / name;
  fs::create_directories(folder);
  return folder;
}

// A names-mode document with one connection per value, the value as its note.
void FillValues(TestConfig& doc, const std::vector<std::string>& values) {
  ASSERT_EQ(doc.CreateDefault(), 0u);
  doc.ClearList(t::kProfiles);
  doc.ClearList(t::kConnections);
  for (std::size_t i = 0; i < values.size(); ++i) {
    doc.Add({t::kConnections}, t::kConnection, {{t::kNote, values[i]}});
  }
  doc.UseNames();
}

std::vector<std::string> Notes(TestConfig& doc) {
  std::vector<std::string> notes;
  KxXmlTagInstance* list = doc.Path({t::kConnections});
  for (std::uint32_t i = 0; list && i < list->ChildCount(); ++i) {
    notes.push_back(TestConfig::Text(list->GetChildAt(i), t::kNote));
  }
  return notes;
}

TEST(KxXmlEscapeFileTest, TableOfValuesRoundTripsAndOutsideReadersParseTheFile) {
  const std::vector<std::string> values = TroublesomeValues();
  TestConfig doc;
  FillValues(doc, values);
  const std::string path = (EscapeFolder("table") / "values.xml").string();
  ASSERT_EQ(doc.WriteFile(path.c_str(), kKxXmlValueRecord), 0u);

  TestConfig back;
  t::Messages messages;
  back.SetMessageHandler(&messages);
  ASSERT_EQ(back.Load(path.c_str()), 0u) << messages.All();
  EXPECT_EQ(Notes(back), values);

  EXPECT_EQ(t::XmllintComplaint(path), "");
  std::string error;
  const std::vector<t::OutsideAttribute> outside = t::PythonAttributes(path, &error);
  ASSERT_EQ(error, "");
  std::vector<std::string> seen;
  for (const auto& attribute : outside) {
    if (attribute.name == "Note") seen.push_back(attribute.value);
  }
  ASSERT_EQ(seen.size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    // What has an XML form arrives as itself (a TAB as a TAB, not a space); the rest
    // arrives spelled, and our decoding of what Python read gives the value back.
    std::string decoded = seen[i];
    KxXmlDecodeSpelledCharacters(decoded.data());
    EXPECT_EQ(decoded.c_str(), values[i]) << i;
  }
  EXPECT_EQ(seen[0], "tab\there");
  EXPECT_EQ(seen[2], "line\nfeed\r\nand\rreturn");
}

// Generated texts over an alphabet of the characters that matter, through every name mode
// in memory, and one file of them through the outside readers.
TEST(KxXmlEscapeFileTest, GeneratedValuesRoundTripInEveryNameMode) {
  static const std::vector<std::string> kAlphabet = {
      "a", "_", "x", "0", "1", "5", "F", "f", "\t", "\n", "\r", "\x01", "\x1F", "\x0B",
      "&", "<", ">", "\"", "'", "#", ";", "\\", " ", "\xC3\xA9", "\xEF\xBF\xBE", "\xEF\xBF\xBF"};
  std::mt19937 random(20261216);
  std::vector<std::string> values;
  for (int n = 0; n < 300; ++n) {
    std::string value;
    const int length = static_cast<int>(random() % 24);
    for (int i = 0; i < length; ++i) value += kAlphabet[random() % kAlphabet.size()];
    values.push_back(value);
  }
  for (std::int32_t nameMode : {kKxXmlNamesNumbers, kKxXmlNamesNames, kKxXmlNamesBoth}) {
    TestConfig doc;
    FillValues(doc, values);
    doc.SetNameMode(nameMode);
    const std::string text = doc.Written(kKxXmlValuePlain);
    TestConfig back;
    ASSERT_EQ(back.LoadText(text.c_str()), 0u) << nameMode;
    EXPECT_EQ(Notes(back), values) << "name mode " << nameMode;
  }
  TestConfig doc;
  FillValues(doc, values);
  const std::string path = (EscapeFolder("generated") / "values.xml").string();
  ASSERT_EQ(doc.WriteFile(path.c_str(), kKxXmlValuePlain), 0u);
  EXPECT_EQ(t::XmllintComplaint(path), "");
  std::string error;
  const auto outside = t::PythonAttributes(path, &error);
  EXPECT_EQ(error, "");
  std::size_t k = 0;
  for (const auto& attribute : outside) {
    if (attribute.name != "Note") continue;
    ASSERT_LT(k, values.size());
    std::string decoded = attribute.value;
    KxXmlDecodeSpelledCharacters(decoded.data());
    EXPECT_EQ(decoded.c_str(), values[k]) << k;
    ++k;
  }
  EXPECT_EQ(k, values.size());
}

}  // namespace
