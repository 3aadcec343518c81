#include "lib/kx/kx_xml_model.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/kx/kx_xml_document.h"
#include "lib/kx/tests/kx_xml_test_support.h"

namespace {

using kx_xml_test::TestConfig;
namespace t = kx_xml_test;

std::string AddressText(const void* p) {
  char text[24];
  KxXmlFormatAddress(text, sizeof text, p);
  return text;
}

TEST(KxXmlSyntaxTest, BuildersGiveKindsDefaultsAndFlags) {
  KxXmlTreeSyntax root;
  EXPECT_EQ(root.GetId(), 0);
  EXPECT_EQ(root.GetFlags(), 0x07u);
  KxXmlTagSyntax* tag = root.AddChild(4, 0x06);
  ASSERT_NE(tag, nullptr);
  EXPECT_EQ(root.GetRootTagSyntax(), tag);
  EXPECT_EQ(tag->GetParent(), &root);

  KxXmlAttributeSyntax* number = tag->AddNumberAttribute(1, -5, 0x01);
  KxXmlAttributeSyntax* flag = tag->AddBoolAttribute(2, true, 0);
  KxXmlAttributeSyntax* text = tag->AddStringAttribute(3, "abc", 0x22);
  const std::int32_t values[] = {7, 8};
  KxXmlAttributeSyntax* choice = tag->AddEnumAttribute(4, values, 2, 0);
  KxXmlAttributeSyntax* reference = tag->AddReferenceAttribute(9);

  EXPECT_EQ(number->GetKind(), kKxXmlKindNumber);
  EXPECT_EQ(number->GetDefaultNumber(), -5);
  EXPECT_TRUE(number->IsRequired());
  EXPECT_EQ(flag->GetKind(), kKxXmlKindBool);
  EXPECT_EQ(flag->GetDefaultNumber(), 1);
  EXPECT_EQ(text->GetKind(), kKxXmlKindText);
  EXPECT_STREQ(text->GetDefaultText().GetUtf8(), "abc");
  EXPECT_TRUE(text->IsKey() && text->IsSecret());
  EXPECT_EQ(choice->GetValueCount(), 2u);
  EXPECT_EQ(choice->FindEnumIndex(8), 1);
  EXPECT_EQ(choice->FindEnumIndex(9), -1);

  // The one reference the document types declare.
  EXPECT_EQ(reference->GetId(), 32);
  EXPECT_EQ(reference->GetKind(), kKxXmlKindReference);
  EXPECT_EQ(reference->GetFlags(), 0x11u);
  EXPECT_EQ(reference->GetReferenceNumber(), 18);
  ASSERT_EQ(reference->GetValueCount(), 1u);
  EXPECT_EQ(reference->GetValues()[0], 9);

  // Numeric attributes and text attributes are separate lists.
  EXPECT_EQ(tag->FindNumberAttributeSyntax(3), nullptr);
  EXPECT_EQ(tag->FindStringAttributeSyntax(3), text);
  EXPECT_EQ(tag->FindNumberAttributeSyntax(32), reference);
}

TEST(KxXmlSyntaxTest, ReferenceAndExtraNumbersAreMarkedByFlags) {
  KxXmlAttributeSyntax syntax(1, kKxXmlKindNumber, 0);
  EXPECT_EQ(syntax.GetReferenceNumber(), static_cast<std::int32_t>(0x80000000u));
  EXPECT_TRUE(syntax.SetReferenceNumber(0));
  EXPECT_EQ(syntax.GetReferenceNumber(), 0);
  EXPECT_EQ(syntax.GetFlags(), kKxXmlAttrHasReference);
  syntax.SetExtraNumber(3);
  EXPECT_EQ(syntax.GetExtraNumber(), 3);
  EXPECT_EQ(syntax.GetFlags(), kKxXmlAttrHasReference | kKxXmlAttrHasExtra);
  // Setters of another kind change nothing.
  EXPECT_FALSE(syntax.SetDefaultText("x", 0));
  EXPECT_FALSE(syntax.SetEnumValues(nullptr, 0, 0));
}

TEST(KxXmlAttributeTest, UnsetValuesReadAsTheSyntaxDefaults) {
  KxXmlAttributeSyntax number(1, kKxXmlKindNumber, 0);
  number.SetNumberDefault(42, 0);
  KxXmlAttributeSyntax flag(2, kKxXmlKindBool, 0);
  flag.SetNumberDefault(7, 0);
  const std::int32_t values[] = {11, 12, 13};
  KxXmlAttributeSyntax choice(3, kKxXmlKindEnum, 0);
  choice.SetEnumValues(values, 3, 0);

  EXPECT_EQ(KxXmlAttributeNumber(&number).GetValue(), 42);
  EXPECT_EQ(KxXmlAttributeNumber(&flag).GetValue(), 1);  // booleans store 0 or 1
  EXPECT_EQ(KxXmlAttributeNumber(&choice).GetValue(), 0);
  EXPECT_EQ(KxXmlAttributeNumber(nullptr).GetValue(), -1);
  EXPECT_EQ(KxXmlAttributeNumber(5, &number).GetValue(), 5);

  KxXmlAttributeNumber never(&choice);
  EXPECT_FALSE(never.IsSet());
  EXPECT_EQ(never.GetEnumValueId(), 11);
  EXPECT_EQ(never.SelectEnumValue(13), 2);
  EXPECT_EQ(never.GetEnumValueId(), 13);
  EXPECT_EQ(never.SelectEnumValue(14), -1);
  EXPECT_EQ(never.GetEnumValueId(), 13);
  // An enumeration selector on a plain number refuses.
  KxXmlAttributeNumber plain(&number);
  EXPECT_EQ(plain.SelectEnumValue(42), -1);
  EXPECT_FALSE(plain.IsSet());

  KxXmlAttributeSyntax text(4, kKxXmlKindText, 0);
  text.SetDefaultText("fallback", 0);
  KxXmlAttributeString unset(KxString(), &text);
  EXPECT_TRUE(unset.IsSet());
  EXPECT_STREQ(unset.GetText()->GetUtf8(), "");
}

class KxXmlElementTest : public ::testing::Test {
 protected:
  // A default document holds one element of every tag; the lists start empty here.
  void SetUp() override {
    ASSERT_EQ(doc.CreateDefault(), 0u);
    doc.ClearList(t::kProfiles);
    doc.ClearList(t::kConnections);
  }
  TestConfig doc;
};

TEST_F(KxXmlElementTest, KeysStayUniqueAmongSiblings) {
  KxXmlTagInstance* first = doc.Add({t::kProfiles}, t::kProfile, {{t::kName, "alpha"}});
  KxXmlTagInstance* second = doc.Add({t::kProfiles}, t::kProfile, {{t::kName, "beta"}});
  KxXmlAttributeString* key = second->FindStringAttribute(t::kName);
  EXPECT_EQ(key->GetState(), kKxXmlStateSet);

  // A sibling's key, or an empty one, becomes the attribute's own address.
  for (const char* clash : {"alpha", ""}) {
    key->SetText(KxString(clash, true));
    EXPECT_EQ(key->GetState(), kKxXmlStateSet | kKxXmlStateGenerated) << clash;
    EXPECT_EQ(std::string(key->GetText()->GetUtf8()), AddressText(key)) << clash;
  }
  key->SetText(KxString("gamma", true));
  EXPECT_EQ(key->GetState(), kKxXmlStateSet);
  EXPECT_TRUE(first->FindStringAttribute(t::kName)->IsUniqueAmongSiblings(KxString("delta", true)));
  EXPECT_FALSE(first->FindStringAttribute(t::kName)->IsUniqueAmongSiblings(KxString("gamma", true)));

  // Generated texts are uppercase hexadecimal of the full pointer width.
  const std::string address = AddressText(reinterpret_cast<void*>(std::uintptr_t{0x7fab12345678}));
  EXPECT_EQ(address, "7FAB12345678");
}

TEST_F(KxXmlElementTest, DeletedNodesLeaveTheirParentConsistent) {
  KxXmlTagInstance* profiles = doc.Path({t::kProfiles});
  KxXmlTagInstance* a = doc.Add({t::kProfiles}, t::kProfile, {{t::kName, "a"}});
  KxXmlTagInstance* b = doc.Add({t::kProfiles}, t::kProfile, {{t::kName, "b"}});
  doc.Add({t::kProfiles}, t::kProfile, {{t::kName, "c"}});
  delete b;
  ASSERT_EQ(profiles->ChildCount(), 2u);
  EXPECT_EQ(t::TestConfig::Text(profiles->GetChildAt(1), t::kName), "c");

  delete a->FindStringAttribute(t::kPassword);
  EXPECT_EQ(a->FindStringAttribute(t::kPassword), nullptr);
  EXPECT_NE(a->FindStringAttribute(t::kName), nullptr);

  // Taken out without deleting, then put back elsewhere.
  KxXmlTagInstance* taken = profiles->RemoveChildAt(0);
  EXPECT_EQ(taken->GetParent(), nullptr);
  EXPECT_EQ(profiles->ChildCount(), 1u);
  EXPECT_TRUE(profiles->AddChild(taken));
  EXPECT_EQ(profiles->GetChildAt(1), taken);
  EXPECT_TRUE(profiles->DeleteChild(taken));
  EXPECT_FALSE(profiles->DeleteChild(doc.Path({t::kSettings})));
  EXPECT_EQ(profiles->ChildCount(), 1u);
}

TEST_F(KxXmlElementTest, ReferencesResolveByKeyText) {
  doc.Add({t::kProfiles}, t::kProfile, {{t::kName, "home"}});
  KxXmlTagInstance* office = doc.Add({t::kProfiles}, t::kProfile, {{t::kName, "office"}});
  KxXmlTagInstance* connection = doc.Add({t::kConnections}, t::kConnection, {});
  KxXmlAttributeNumber* reference = connection->FindNumberAttribute(kKxXmlReferenceAttribute);

  EXPECT_EQ(reference->ResolveReference(KxString("office", true), &doc), office->GetSerial());
  ASSERT_NE(reference->GetReferenceText(&doc), nullptr);
  EXPECT_STREQ(reference->GetReferenceText(&doc)->GetUtf8(), "office");

  EXPECT_EQ(reference->ResolveReference(KxString("nowhere", true), &doc), 0);
  EXPECT_EQ(reference->GetReferenceText(&doc), nullptr);

  // A child without the key attribute ends the search before later matches.
  KxXmlTagInstance* first = doc.Path({t::kProfiles})->GetChildAt(0);
  delete first->FindStringAttribute(t::kName);
  EXPECT_EQ(reference->ResolveReference(KxString("office", true), &doc), 0);

  KxXmlAttributeNumber built(KxString("home", true), reference->GetSyntax(), &doc);
  EXPECT_TRUE(built.IsSet());
  EXPECT_EQ(built.GetValue(), 0);
}

TEST_F(KxXmlElementTest, NumbersWithAndWithoutFallback) {
  KxXmlTagInstance* settings = doc.Path({t::kSettings});
  struct Case {
    std::int32_t number;
    bool useFallback;
    std::int32_t expected;
  } cases[] = {
      {t::kCount, true, -9},   // present, not set: the fallback
      {t::kCount, false, 7},   // present, not set: the default
      {99, true, -9},          // missing
      {99, false, -9},         // missing even without the flag: never a crash
  };
  for (const auto& c : cases) {
    EXPECT_EQ(settings->GetNumberOr(c.number, -9, c.useFallback), c.expected)
        << c.number << " " << c.useFallback;
  }
  TestConfig::Set(settings, t::kCount, 12);
  EXPECT_EQ(settings->GetNumberOr(t::kCount, -9, true), 12);
}

TEST_F(KxXmlElementTest, DisplayTextPrefersKeyThenReferenceThenAddress) {
  KxXmlTagInstance* profile = doc.Add({t::kProfiles}, t::kProfile, {{t::kName, "work"}});
  KxXmlTagInstance* connection = doc.Add({t::kConnections}, t::kConnection, {});
  connection->FindNumberAttribute(kKxXmlReferenceAttribute)->ResolveReference(KxString("work", true), &doc);

  char text[64];
  profile->GetDisplayText(text, sizeof text, &doc);
  EXPECT_STREQ(text, "work");
  connection->GetDisplayText(text, sizeof text, &doc);
  EXPECT_STREQ(text, "work");
  profile->GetDisplayText(text, sizeof text, nullptr);
  EXPECT_EQ(std::string(text), AddressText(profile));
  char small[3];
  profile->GetDisplayText(small, sizeof small, &doc);
  EXPECT_STREQ(small, "wo");
}

TEST_F(KxXmlElementTest, BroadcastListsAreTheChildrenOfTagTen) {
  KxXmlTreeSyntax syntax;
  KxXmlTagSyntax* root = syntax.AddChild(1, kKxXmlTagContainer);
  KxXmlTagSyntax* list = root->AddChild(kKxXmlBroadcastListTag, 0);
  KxXmlTagSyntax* other = root->AddChild(11, 0);
  KxXmlTree tree;
  auto* element = new KxXmlTagInstance(root, &tree);
  tree.AddChild(element);
  KxXmlTagInstance* lists[2];
  for (int i = 0; i < 2; ++i) {
    element->AddChild(new KxXmlTagInstance(other, &tree));
    lists[i] = new KxXmlTagInstance(list, &tree);
    element->AddChild(lists[i]);
  }
  EXPECT_EQ(element->CountBroadcastLists(), 2u);
  EXPECT_EQ(element->GetBroadcastListAt(1), lists[1]);
  EXPECT_EQ(element->GetBroadcastListAt(2), nullptr);
  // Serials count per tree from 1.
  EXPECT_EQ(element->GetSerial(), 1);
  EXPECT_EQ(lists[1]->GetSerial(), 5);
}

TEST(KxXmlEscapeTest, ReplacesMarkupCharactersAndLineEnds) {
  struct Case {
    const char* text;
    const char* escaped;
  } cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"a\"b", "a&quot;b"},
      {"<&>'", "&lt;&amp;&gt;&apos;"},
      {"line\n", "line&#10;"},
      {"cr\r\nlf", "cr&#13;&#10;lf"},
      {"tab\there", "tab&#9;here"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
      // Characters XML 1.0 has no form for are spelled, and so is an underscore that
      // would begin such a spelling; other underscores stay.
      {"a\x01" "b\x1F", "a_x0001_b_x001F_"},
      {"\x0B\x0C\x1B", "_x000B__x000C__x001B_"},
      {"\xEF\xBF\xBE\xEF\xBF\xBF\xEF\xBF\xBD", "_xFFFE__xFFFF_\xEF\xBF\xBD"},
      {"_x0001_", "_x005F_x0001_"},
      {"_x005F_", "_x005F_x005F_"},
      {"my_x_file_x0041_", "my_x_file_x0041_"},
      {"C:\\Users\\x_y", "C:\\Users\\x_y"},
      {"\x7F\xC2\x85", "\x7F\xC2\x85"},
  };
  for (const auto& c : cases) {
    char* escaped = KxXmlEscape(c.text);
    ASSERT_NE(escaped, nullptr);
    EXPECT_STREQ(escaped, c.escaped) << c.text;
    std::free(escaped);
  }
  EXPECT_EQ(KxXmlEscape(nullptr), nullptr);
}

TEST(KxXmlEscapeTest, SpelledCharactersDecodeBackAndNothingElse) {
  struct Case {
    const char* text;
    const char* decoded;
  } cases[] = {
      {"a_x0001_b", "a\x01" "b"},
      {"_x001f_", "\x1F"},  // either case of digits
      {"_x005F_x0001_", "_x0001_"},
      {"_xFFFE__xFFFF_", "\xEF\xBF\xBE\xEF\xBF\xBF"},
      // Not spellings the writer makes: left as they are.
      {"_x0041_", "_x0041_"},
      {"_x0000_", "_x0000_"},
      {"_x001_", "_x001_"},
      {"_x0001", "_x0001"},
      {"_X0001_", "_X0001_"},
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    KxXmlDecodeSpelledCharacters(text.data());
    EXPECT_STREQ(text.c_str(), c.decoded) << c.text;
  }
  KxXmlDecodeSpelledCharacters(nullptr);
}

}  // namespace
