#include "lib/kx/kx_xml_tree.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "lib/kx/kx_xml_document.h"
#include "lib/kx/kx_xml_protected.h"
#include "lib/kx/tests/kx_xml_test_support.h"

namespace {

namespace t = kx_xml_test;
using t::Messages;
using t::TestConfig;

constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n";

// A document with every kind of value, texts that need escaping, line ends, non-ASCII,
// a text longer than any fixed buffer, and references to elements that come later in the
// text than the references themselves.
void FillRich(TestConfig& doc) {
  ASSERT_EQ(doc.CreateDefault(), 0u);
  doc.ClearList(t::kProfiles);
  doc.ClearList(t::kConnections);
  KxXmlTagInstance* settings = doc.Path({t::kSettings});
  TestConfig::Set(settings, t::kCount, -123456);
  TestConfig::Set(settings, t::kFlag, 0);
  TestConfig::Set(settings, t::kColour, 5);
  TestConfig::SetText(settings, t::kTitle, "say \"hi\" & <bye> 'now'");
  TestConfig::SetText(settings, t::kSecret, "top\tsecret\n");
  TestConfig::SetText(settings, t::kPlain, std::string(3000, 'x') + "\r\nend\n\n");
  doc.Add({t::kProfiles}, t::kProfile, {{t::kName, "home"}, {t::kPassword, "p\xC3\xA4ss\xE2\x82\xAC"}},
          {{t::kPort, 5900}});
  doc.Add({t::kProfiles}, t::kProfile, {{t::kName, "o\"ffice & co"}}, {{t::kPort, 22}});
  KxXmlTagInstance* first = doc.Add({t::kConnections}, t::kConnection, {{t::kNote, "first"}});
  doc.Add({t::kConnections}, t::kConnection, {{t::kNote, "\n"}});
  first->FindNumberAttribute(kKxXmlReferenceAttribute)
      ->ResolveReference(KxString("o\"ffice & co", true), &doc);
}

struct RoundTrip {
  std::int32_t nameMode;
  std::int32_t encodingMode;
  std::int32_t valueType;
};

class KxXmlRoundTripTest : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(KxXmlRoundTripTest, ReadingBackGivesTheSameTree) {
  const RoundTrip c = GetParam();
  TestConfig doc;
  FillRich(doc);
  doc.SetNameMode(c.nameMode);
  doc.SetWriteEncodingMode(c.encodingMode);
  const std::string text = doc.Written(c.valueType);
  ASSERT_EQ(text.rfind("error", 0), std::string::npos) << text;

  TestConfig back;
  Messages messages;
  back.SetMessageHandler(&messages);
  ASSERT_EQ(back.LoadText(text.c_str()), 0u) << messages.All() << text;
  EXPECT_TRUE(messages.texts.empty()) << messages.All();
  EXPECT_EQ(t::CompareTrees(doc.GetRootElement(), &doc, back.GetRootElement(), &back), "")
      << text;
  EXPECT_EQ(back.GetWriteEncodingMode(), c.encodingMode);

  // Saving what was read gives the same text again (where saving is deterministic).
  back.SetNameMode(c.nameMode);
  if (c.valueType == kKxXmlValuePlain) {
    EXPECT_EQ(back.Written(c.valueType), text);
  }
}

std::vector<RoundTrip> AllRoundTrips() {
  std::vector<RoundTrip> all;
  for (std::int32_t nameMode : {0, 2, 3}) {
    for (std::int32_t encodingMode : {0, 1, 2, 3}) {
      for (std::int32_t valueType : {0, 1, 2}) all.push_back({nameMode, encodingMode, valueType});
    }
  }
  return all;
}

INSTANTIATE_TEST_SUITE_P(AllModes, KxXmlRoundTripTest, ::testing::ValuesIn(AllRoundTrips()),
                         [](const ::testing::TestParamInfo<RoundTrip>& param_info) {
                           return "names" + std::to_string(param_info.param.nameMode) +
                                  "_encoding" + std::to_string(param_info.param.encodingMode) +
                                  "_type" + std::to_string(param_info.param.valueType);
                         });

TEST(KxXmlWriterTest, NumberModeWritesOneTaggedLinePerElement) {
  TestConfig doc;
  ASSERT_EQ(doc.CreateDefault(), 0u);
  doc.ClearList(t::kProfiles);
  doc.ClearList(t::kConnections);
  doc.Add({t::kProfiles}, t::kProfile, {{t::kName, "abc"}}, {{t::kPort, 5}});
  const std::string text = doc.Written(kKxXmlValuePlain);
  EXPECT_EQ(text,
            std::string(kDeclaration) +
                "<1>\n"
                "\t<2 8=\"dflt\" 9=\"\" 10=\"\"/>\n"
                "\t<11>\n"
                "\t</11>\n"
                "\t<3>\n"
                "\t\t<4 20=\"5\" 18=\"abc\" 19=\"\"/>\n"
                "\t</3>\n"
                "</1>\n");
}

TEST(KxXmlWriterTest, ValuesEndingInLineFeedsSurviveRepeatedSaves) {
  TestConfig doc;
  ASSERT_EQ(doc.CreateDefault(), 0u);
  const std::string value = "two lines\nand an end\n";
  TestConfig::SetText(doc.Path({t::kSettings}), t::kTitle, value);
  std::string text = doc.Written(kKxXmlValuePlain);
  for (int save = 0; save < 3; ++save) {
    TestConfig next;
    ASSERT_EQ(next.LoadText(text.c_str()), 0u);
    EXPECT_EQ(TestConfig::Text(next.Path({t::kSettings}), t::kTitle), value) << save;
    const std::string again = next.Written(kKxXmlValuePlain);
    EXPECT_EQ(again, text) << save;
    text = again;
  }
  EXPECT_NE(text.find("8=\"two lines&#10;and an end&#10;\""), std::string::npos) << text;
}

TEST(KxXmlWriterTest, SmallBufferGivesTheSizeNeeded) {
  TestConfig doc;
  FillRich(doc);
  const std::string full = doc.Written(kKxXmlValuePlain);
  std::vector<char> small(64);
  std::size_t length = 0;
  EXPECT_EQ(doc.WriteText(small.data(), small.size(), &length, kKxXmlValuePlain), kKxXmlResultMemory);
  EXPECT_EQ(length, full.size() + 1);
  EXPECT_EQ(std::string(small.data()), full.substr(0, 63));
  std::vector<char> exact(length);
  EXPECT_EQ(doc.WriteText(exact.data(), exact.size(), &length, kKxXmlValuePlain), 0u);
  EXPECT_EQ(std::string(exact.data()), full);

  EXPECT_EQ(doc.WriteText(exact.data(), exact.size(), &length, 3), kKxXmlResultMemory);
  EXPECT_EQ(doc.WriteText(nullptr, 10, &length, 0), kKxXmlResultMemory);
}

TEST(KxXmlWriterTest, AValueErrorAnywhereFailsTheWrite) {
  TestConfig doc;
  FillRich(doc);
  KxXmlAttributeSyntax odd(40, 9, 0);
  KxXmlTagInstance* deep = doc.Path({t::kProfiles})->GetChildAt(1);
  deep->AddNumberAttribute(new KxXmlAttributeNumber(1, &odd));
  std::vector<char> buffer(1 << 16);
  std::size_t length = 0;
  EXPECT_EQ(doc.WriteText(buffer.data(), buffer.size(), &length, kKxXmlValuePlain),
            kKxXmlResultInvalidKind);
  EXPECT_NE(std::string(buffer.data()).find("40=\"#*Invalid type: 9 *#\""), std::string::npos);
  delete deep->FindNumberAttribute(40);

  KxXmlConfig empty;
  EXPECT_EQ(empty.WriteText(buffer.data(), buffer.size(), &length, 0), kKxXmlResultNoRoot);
}

// ---------------------------------------------------------------------------------------
// Reading

struct Read {
  DWORD result;
  Messages messages;
};

Read ReadText(TestConfig& doc, const std::string& text) {
  Read read;
  doc.SetMessageHandler(&read.messages);
  read.result = doc.LoadText(text.c_str());
  doc.SetMessageHandler(nullptr);
  return read;
}

std::string Body(const std::string& elements) { return kDeclaration + elements; }

TEST(KxXmlReaderTest, EncodingModeComesFromTheDeclaration) {
  struct Case {
    std::string declaration;
    std::int32_t mode;
  } cases[] = {
      {"<?xml version=\"1.0\" encoding=\"UTF-8 (RAW)\" ?>", 0},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\" ?>", 1},
      {"<?xml version=\"1.0\" encoding=\"UTF-8 (ENC)\" ?>", 2},
      {"<?xml version=\"1.0\" encoding=\"UTF-8 (ALL)\" ?>", 3},
      {"\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8 (ENC)\" ?>", 2},
      {"<?xml   version='1.0'   encoding = 'UTF-8 (ALL)'?>", 3},
      {"<?xml encoding=\"UTF-8 (RAW)\" version=\"1.0\"?>", 0},
      {"<?xml version=\"1.0\"?>", 1},
  };
  for (const auto& c : cases) {
    TestConfig doc;
    const Read read = ReadText(doc, c.declaration + "\n<1></1>\n");
    EXPECT_EQ(read.result, 0u) << c.declaration << read.messages.All();
    EXPECT_EQ(doc.GetReadEncodingMode(), c.mode) << c.declaration;
    EXPECT_EQ(doc.GetWriteEncodingMode(), c.mode) << c.declaration;
  }
  TestConfig ignoring;
  ignoring.SetIgnoreEncoding(true);
  ReadText(ignoring, "<?xml version=\"1.0\" encoding=\"UTF-8 (ALL)\" ?>\n<1></1>");
  EXPECT_EQ(ignoring.GetReadEncodingMode(), 0);
  EXPECT_EQ(ignoring.GetWriteEncodingMode(), 3);
}

TEST(KxXmlReaderTest, UnknownTagWithBodyIsSkipped) {
  TestConfig doc;
  const Read read = ReadText(doc, Body("<1>\n<3>\n<77 5=\"1\">\n<4 18=\"lost\" 20=\"1\"/>\n</77>\n"
                                       "<4 18=\"kept\" 20=\"2\"/>\n</3>\n</1>\n"));
  EXPECT_EQ(read.result, 0u);
  EXPECT_TRUE(read.messages.Contains("Invalid tag 77. Skipping all until /77")) << read.messages.All();
  KxXmlTagInstance* profiles = doc.Path({t::kProfiles});
  ASSERT_EQ(profiles->ChildCount(), 1u);
  EXPECT_EQ(TestConfig::Text(profiles->GetChildAt(0), t::kName), "kept");

  TestConfig named;
  const Read byName = ReadText(named, Body("<Config><Bogus/><Profiles/></Config>"));
  EXPECT_EQ(byName.result, 0u);
  EXPECT_TRUE(byName.messages.Contains("Tag 4294967295 is invalid as subtag of 1")) << byName.messages.All();
  EXPECT_NE(named.Path({t::kProfiles}), nullptr);
}

TEST(KxXmlReaderTest, StructuralErrors) {
  struct Case {
    const char* what;
    std::string text;
    DWORD result;
    const char* message;
  } cases[] = {
      {"second singleton", Body("<1><3></3><3></3></1>"), 0,
       "Singleton tag 3 occurs more than once in 1"},
      {"mismatched closing tag", Body("<1>\n<3>\n</11>\n</1>"), kKxXmlErrNotTerminated,
       "Xml not terminated correctly, missing </3>"},
      {"no declaration", "<1></1>", kKxXmlErrDeclaration, "First tag must be <?xml version=\"1.0\">"},
      {"other declaration word", "<?xmlx?><1></1>", kKxXmlErrDeclaration, "First tag must be"},
      {"other <! word", Body("<!element x><1></1>"), kKxXmlErrDoctype, "Invalid <!doctype>"},
      {"first tag broken", Body("<1 5=\"x></1>"), kKxXmlErrSyntax, "Syntax error"},
      {"self-closed with a required child", Body("<1><14/></1>"), 0,
       "Tag 1 is self-terminated, but has required attributes"},
      {"required child missing", Body("<1><14></14></1>"), 0,
       "Missing tag 15 is a required sub-tag for 14"},
      {"text ends early", Body("<1><3>"), kKxXmlErrNotTerminated,
       "Xml not terminated correctly, missing </1>"},
  };
  for (const auto& c : cases) {
    TestConfig doc;
    const Read read = ReadText(doc, c.text);
    EXPECT_EQ(read.result, c.result) << c.what << "\n" << read.messages.All();
    EXPECT_TRUE(read.messages.Contains(c.message)) << c.what << "\n" << read.messages.All();
  }
}

TEST(KxXmlReaderTest, MessagesAreFollowedByTheirPlaceInTheText) {
  TestConfig doc;
  const Read read = ReadText(doc, Body("<1>\n<3>\n</11>\n</1>"));
  ASSERT_GE(read.messages.texts.size(), 2u);
  const std::string& context = read.messages.texts[1];
  EXPECT_EQ(context.rfind("Line 4 character 0: ", 0), 0u) << context;
  EXPECT_NE(context.find("<3>\n</11>\n</1>"), std::string::npos) << context;
  EXPECT_EQ(doc.GetTree()->GetErrorCount(), 1u);
}

TEST(KxXmlReaderTest, TextCutAnywhereReportsOneMissingEnd) {
  TestConfig doc;
  FillRich(doc);
  const std::string text = doc.Written(kKxXmlValuePlain);
  const std::size_t bodyStart = text.find("<1>") + 3;
  const std::size_t bodyEnd = text.rfind("</1>");
  for (std::size_t cut = bodyStart; cut < bodyEnd; cut += 97) {
    TestConfig back;
    const Read read = ReadText(back, text.substr(0, cut));
    EXPECT_EQ(read.result, kKxXmlErrNotTerminated) << cut;
    ASSERT_EQ(back.GetTree()->GetErrorCount(), 1u) << cut << "\n" << read.messages.All();
    EXPECT_TRUE(read.messages.Contains("missing </")) << cut;
  }
}

TEST(KxXmlReaderTest, BadAndMissingAttributesAreReportedAndReadingGoesOn) {
  TestConfig doc;
  const Read read = ReadText(
      doc, Body("<1>\n<2 5=\"abc\" 7=\"4\" 99=\"x\"/>\n<3>\n<4 19=\"pw\"/>\n<4 18=\"b\" 20=\"3\"/>\n"
                "</3>\n</1>\n"));
  EXPECT_EQ(read.result, 0u);
  for (const char* message : {"Value abc for attribute 5 must be a number",
                              "Value 4 for attribute 7 is an invalid enumerate",
                              "Attribute 99 is invalid in tag 2",
                              "Required attribute 20 is missing in 3"}) {
    EXPECT_TRUE(read.messages.Contains(message)) << message << "\n" << read.messages.All();
  }
  KxXmlTagInstance* settings = doc.Path({t::kSettings});
  EXPECT_FALSE(settings->FindNumberAttribute(t::kCount)->IsSet());
  EXPECT_EQ(settings->GetNumberOr(t::kCount, 0, false), 7);
  EXPECT_EQ(settings->FindNumberAttribute(t::kColour)->GetEnumValueId(), 3);
  // Missing texts are set to an empty text; a missing key gets a generated one.
  EXPECT_TRUE(settings->FindStringAttribute(t::kTitle)->IsSet());
  EXPECT_EQ(TestConfig::Text(settings, t::kTitle), "");
  KxXmlTagInstance* unnamed = doc.Path({t::kProfiles})->GetChildAt(0);
  EXPECT_TRUE(unnamed->FindStringAttribute(t::kName)->IsGenerated());
  EXPECT_EQ(TestConfig::Text(unnamed, t::kPassword), "pw");
  EXPECT_EQ(doc.Path({t::kProfiles})->ChildCount(), 2u);
}

TEST(KxXmlReaderTest, HandWrittenQuotingFormsAndNames) {
  TestConfig doc;
  const Read read = ReadText(
      doc, Body("<Config>\n<Settings Title='it''s &amp; &#x41;&#66;' "
                "Secret=\"a \"\"b\"\"\" Count = 12 Colour=Red/>\n<Profiles>\n<4(x) 18(y)=\"dup\" 20=\"1\"/>\n"
                "<Profile Name=\"dup\" Port=\"2\"/>\n</Profiles>\n</Config>"));
  ASSERT_EQ(read.result, 0u) << read.messages.All();
  EXPECT_TRUE(read.messages.texts.empty()) << read.messages.All();
  KxXmlTagInstance* settings = doc.Path({t::kSettings});
  EXPECT_EQ(settings->FindNumberAttribute(t::kColour)->GetEnumValueId(), 5);
  EXPECT_EQ(settings->GetNumberOr(t::kCount, 0, true), 12);
  EXPECT_EQ(TestConfig::Text(settings, t::kTitle), "it's & AB");
  EXPECT_EQ(TestConfig::Text(settings, t::kSecret), "a \"b\"");
  // Keys repeated in a file are kept as they are.
  KxXmlTagInstance* profiles = doc.Path({t::kProfiles});
  EXPECT_EQ(TestConfig::Text(profiles->GetChildAt(0), t::kName), "dup");
  EXPECT_EQ(TestConfig::Text(profiles->GetChildAt(1), t::kName), "dup");
}

TEST(KxXmlReaderTest, PlainValuesUnderAnEncodingDeclarationReadAsWritten) {
  // Value type 0 writes nothing encoded, whatever the declaration says.
  TestConfig doc;
  FillRich(doc);
  doc.SetWriteEncodingMode(kKxXmlEncodeAll);
  const std::string text = doc.Written(kKxXmlValuePlain);
  TestConfig back;
  const Read read = ReadText(back, text);
  ASSERT_EQ(read.result, 0u) << read.messages.All();
  EXPECT_EQ(t::CompareTrees(doc.GetRootElement(), &doc, back.GetRootElement(), &back), "");
}

TEST(KxXmlReaderTest, StrictReadingChecksTheDocumentChecksum) {
  TestConfig doc;
  FillRich(doc);
  const std::string text = doc.Written(kKxXmlValueDocumentKey);
  ASSERT_NE(text.find("<!doctype TestConfig 1 ["), std::string::npos) << text;

  TestConfig strict;
  strict.SetStrictReading(true);
  EXPECT_EQ(ReadText(strict, text).result, 0u);
  EXPECT_EQ(TestConfig::Text(strict.Path({t::kSettings}), t::kSecret), "top\tsecret\n");

  std::string tampered = text;
  // The port's value, not digits that the checksum or an encoded secret happen to hold.
  std::size_t port = tampered.find("5900");
  while (port != std::string::npos && port > 0 &&
         std::isalnum(static_cast<unsigned char>(tampered[port - 1])))
    port = tampered.find("5900", port + 1);
  ASSERT_NE(port, std::string::npos) << text;
  tampered[port] = '6';
  TestConfig strictAgain;
  strictAgain.SetStrictReading(true);
  const Read refused = ReadText(strictAgain, tampered);
  EXPECT_EQ(refused.result, kKxXmlErrDoctype);
  TestConfig lenient;
  EXPECT_EQ(ReadText(lenient, tampered).result, 0u);
  EXPECT_EQ(lenient.Path({t::kProfiles})->GetChildAt(0)->GetNumberOr(t::kPort, 0, true), 6900);

  TestConfig strictPlain;
  strictPlain.SetStrictReading(true);
  EXPECT_EQ(ReadText(strictPlain, doc.Written(kKxXmlValueRecord)).result, kKxXmlErrDoctype);
}

TEST(KxXmlReaderTest, ReadingWithoutSyntaxOrFile) {
  KxXmlTree tree;
  Messages messages;
  tree.SetMessageHandler(&messages);
  EXPECT_EQ(tree.ParseText(kDeclaration, nullptr, nullptr), kKxXmlErrNoSyntax);
  KxXmlTreeSyntax syntax;
  EXPECT_EQ(tree.ParseFile("/nonexistent/file.xml", &syntax, nullptr), kKxXmlErrCannotRead);
  EXPECT_TRUE(messages.Contains("Could not read file /nonexistent/file.xml"));
  EXPECT_EQ(tree.ParseFile(nullptr, &syntax, nullptr), kKxXmlErrCannotRead);
}

TEST(KxXmlReaderTest, MessageListsByPosition) {
  EXPECT_STREQ(KxXmlWarningText(1), "Tag %u is invalid as subtag of %u");
  EXPECT_STREQ(KxXmlWarningText(6), "Unregistered warning %u");
  EXPECT_EQ(KxXmlWarningText(7), nullptr);
  EXPECT_STREQ(KxXmlErrorText(14), "Value %u for attribute %u is an invalid enumerate");
  EXPECT_EQ(KxXmlErrorText(16), nullptr);
  EXPECT_EQ(KxXmlErrorText(0), nullptr);
}

}  // namespace
