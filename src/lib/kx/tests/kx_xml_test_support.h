#pragma once
// A document type with every kind of value, and a tree comparison, for the XML tests.

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "lib/kx/kx_xml_document.h"
#include "lib/kx/kx_xml_model.h"

namespace kx_xml_test {

// Tags.
inline constexpr std::int32_t kConfig = 1;
inline constexpr std::int32_t kSettings = 2;
inline constexpr std::int32_t kProfiles = 3;
inline constexpr std::int32_t kProfile = 4;
inline constexpr std::int32_t kConnections = 11;
inline constexpr std::int32_t kConnection = 12;
inline constexpr std::int32_t kOptional = 14;
inline constexpr std::int32_t kNeeded = 15;
// Attributes.
inline constexpr std::int32_t kCount = 5;    // number, default 7
inline constexpr std::int32_t kFlag = 6;     // bool, default 1
inline constexpr std::int32_t kColour = 7;   // enum 3, 5, 9
inline constexpr std::int32_t kTitle = 8;    // text, default "dflt"
inline constexpr std::int32_t kSecret = 9;   // text, secret
inline constexpr std::int32_t kPlain = 10;   // text, never encoded
inline constexpr std::int32_t kName = 18;    // text, key
inline constexpr std::int32_t kPassword = 19;
inline constexpr std::int32_t kPort = 20;    // number, required
inline constexpr std::int32_t kNote = 13;

// Names: positions are the numbers.
inline constexpr char kTagNames[] =
    "Config\0Settings\0Profiles\0Profile\0T5\0T6\0T7\0T8\0T9\0T10\0Connections\0Connection\0"
    "T13\0Optional\0Needed\0";
inline constexpr char kAttributeNames[] =
    "A1\0A2\0A3\0A4\0Count\0Flag\0Colour\0Title\0Secret\0Plain\0A11\0A12\0Note\0A14\0A15\0"
    "A16\0A17\0Name\0Password\0Port\0A21\0A22\0A23\0A24\0A25\0A26\0A27\0A28\0A29\0A30\0A31\0"
    "Profile_Ref\0";
inline constexpr char kValueNames[] = "v1\0v2\0Green\0v4\0Red\0v6\0v7\0v8\0Blue\0";

// Config 1 (required container)
//   Settings 2 (singleton): Count, Flag, Colour, Title, Secret, Plain
//   Connections 11 (singleton container) > Connection 12: Profile_Ref (reference to
//     profiles), Note — before the profiles, so their references point forward
//   Profiles 3 (singleton container) > Profile 4: Name (key), Password (secret), Port
//     (required)
//   Optional 14 (container, not in default documents) > Needed 15 (required)
class TestConfig : public KxXmlConfig {
 public:
  TestConfig() {
    TestConfig::BuildSyntax();
    SetNameLists(0, kTagNames, kAttributeNames, kValueNames);
  }
  const char* GetClassName() const override { return "TestConfig"; }
  DWORD BuildSyntax() override {
    if (DWORD result = KxXmlConfig::BuildSyntax()) return result;
    KxXmlTagSyntax* root = syntaxRoot_->AddChild(kConfig, kKxXmlTagRequired | kKxXmlTagContainer);
    KxXmlTagSyntax* settings = root->AddChild(kSettings, kKxXmlTagSingleton);
    settings->AddNumberAttribute(kCount, 7, 0);
    settings->AddBoolAttribute(kFlag, true, 0);
    static constexpr std::int32_t kColours[] = {3, 5, 9};
    settings->AddEnumAttribute(kColour, kColours, 3, 0);
    settings->AddStringAttribute(kTitle, "dflt", 0);
    settings->AddStringAttribute(kSecret, "", kKxXmlAttrSecret);
    settings->AddStringAttribute(kPlain, "", kKxXmlAttrNeverEncoded);
    KxXmlTagSyntax* connections =
        root->AddChild(kConnections, kKxXmlTagSingleton | kKxXmlTagContainer);
    KxXmlTagSyntax* connection = connections->AddChild(kConnection, 0);
    connection->AddReferenceAttribute(kProfiles);
    connection->AddStringAttribute(kNote, "", 0);
    KxXmlTagSyntax* profiles = root->AddChild(kProfiles, kKxXmlTagSingleton | kKxXmlTagContainer);
    KxXmlTagSyntax* profile = profiles->AddChild(kProfile, 0);
    profile->AddStringAttribute(kName, "", kKxXmlAttrKey);
    profile->AddStringAttribute(kPassword, "", kKxXmlAttrSecret);
    profile->AddNumberAttribute(kPort, 0, kKxXmlAttrRequired);
    root->AddChild(kOptional, kKxXmlTagNoDefault | kKxXmlTagContainer)
        ->AddChild(kNeeded, kKxXmlTagRequired);
    return 0;
  }

  KxXmlTagInstance* Path(std::initializer_list<std::int32_t> tags) {
    std::vector<std::int32_t> path(tags);
    return SelectPath(path.data(), static_cast<std::uint32_t>(path.size()));
  }
  KxXmlTagSyntax* SyntaxPath(std::initializer_list<std::int32_t> tags) {
    std::vector<std::int32_t> path(tags);
    return SelectSyntaxPath(path.data(), static_cast<std::uint32_t>(path.size()));
  }

  // A new child of the element at the path, with its text and number attributes set
  // (numbers also serve booleans; an enumeration takes the value number).
  KxXmlTagInstance* Add(std::initializer_list<std::int32_t> path, std::int32_t tag,
                        std::vector<std::pair<std::int32_t, std::string>> texts,
                        std::vector<std::pair<std::int32_t, std::int32_t>> numbers = {}) {
    KxXmlTagInstance* parent = Path(path);
    KxXmlTagSyntax* syntax = parent->GetSyntax()->FindChildSyntax(tag);
    KxXmlTagInstance* element = NewElement(syntax);
    parent->AddChild(element);
    for (std::uint32_t i = 0; i < syntax->StringAttributeCount(); ++i) {
      element->AddStringAttribute(new KxXmlAttributeString(syntax->GetStringAttributeSyntaxAt(i)));
    }
    for (std::uint32_t i = 0; i < syntax->NumberAttributeCount(); ++i) {
      element->AddNumberAttribute(new KxXmlAttributeNumber(syntax->GetNumberAttributeSyntaxAt(i)));
    }
    for (auto& [number, text] : texts) {
      element->FindStringAttribute(number)->SetText(KxString(text.c_str(), true));
    }
    for (auto& [number, value] : numbers) Set(element, number, value);
    return element;
  }

  void ClearList(std::int32_t tag) {
    KxXmlTagInstance* list = Path({tag});
    while (list->ChildCount()) list->DeleteChild(list->GetChildAt(0));
  }

  static void Set(KxXmlTagInstance* element, std::int32_t number, std::int32_t value) {
    KxXmlAttributeNumber* attribute = element->FindNumberAttribute(number);
    if (attribute->GetSyntax()->GetKind() == kKxXmlKindEnum) {
      attribute->SelectEnumValue(value);
    } else {
      attribute->SetValue(value);
    }
  }
  static void SetText(KxXmlTagInstance* element, std::int32_t number, const std::string& text) {
    element->FindStringAttribute(number)->SetText(KxString(text.c_str(), true));
  }
  static std::string Text(const KxXmlTagInstance* element, std::int32_t number) {
    const KxXmlAttributeString* attribute = element->FindStringAttribute(number);
    return attribute && attribute->GetText() ? attribute->GetText()->GetUtf8() : "<none>";
  }

  // The whole text written with the value type, or the result as "error N".
  std::string Written(std::int32_t valueType) {
    std::vector<char> buffer(1 << 20);
    std::size_t length = 0;
    const DWORD result = WriteText(buffer.data(), buffer.size(), &length, valueType);
    if (result) return "error " + std::to_string(result);
    return std::string(buffer.data(), length);
  }
};

// Collects every message a reader reports.
class Messages : public KxXmlMessageHandler {
 public:
  void OnMessage(const char* text) override { texts.emplace_back(text); }
  bool Contains(const std::string& part) const {
    for (const auto& text : texts) {
      if (text.find(part) != std::string::npos) return true;
    }
    return false;
  }
  std::string All() const {
    std::string all;
    for (const auto& text : texts) all += text + "\n";
    return all;
  }
  std::vector<std::string> texts;
};

// The first difference between two element trees (tags, attribute order, set state and
// values; references by their key texts), or an empty text when they are the same.
inline std::string CompareTrees(const KxXmlTagInstance* a, const KxXmlConfig* docA,
                                const KxXmlTagInstance* b, const KxXmlConfig* docB,
                                const std::string& where = "") {
  if (!a || !b) return a == b ? "" : where + ": one side missing";
  const std::string here = where + "/" + std::to_string(a->GetTagId());
  if (a->GetTagId() != b->GetTagId()) {
    return here + ": tag " + std::to_string(b->GetTagId()) + " on the other side";
  }
  if (a->NumberAttributeCount() != b->NumberAttributeCount() ||
      a->StringAttributeCount() != b->StringAttributeCount()) {
    return here + ": attribute counts differ";
  }
  for (std::uint32_t i = 0; i < a->NumberAttributeCount(); ++i) {
    const KxXmlAttributeNumber* x = a->GetNumberAttributeAt(i);
    const KxXmlAttributeNumber* y = b->GetNumberAttributeAt(i);
    const std::string at = here + " @" + std::to_string(x->GetAttributeId());
    if (x->GetAttributeId() != y->GetAttributeId()) return at + ": attribute order differs";
    // A required value is always written, so an unset one reads back set to its value.
    if (x->IsSet() != y->IsSet() && !x->GetSyntax()->IsRequired()) return at + ": set state differs";
    const std::int32_t kind = x->GetSyntax()->GetKind();
    if (kind == kKxXmlKindReference) {
      const KxString* tx = x->GetReferenceText(docA);
      const KxString* ty = y->GetReferenceText(docB);
      const std::string sx = tx ? tx->GetUtf8() : "<none>";
      const std::string sy = ty ? ty->GetUtf8() : "<none>";
      if (sx != sy) return at + ": reference " + sx + " vs " + sy;
    } else if (kind == kKxXmlKindEnum) {
      if (x->GetEnumValueId() != y->GetEnumValueId()) return at + ": enumeration differs";
    } else if (x->GetValue() != y->GetValue()) {
      return at + ": " + std::to_string(x->GetValue()) + " vs " + std::to_string(y->GetValue());
    }
  }
  for (std::uint32_t i = 0; i < a->StringAttributeCount(); ++i) {
    const KxXmlAttributeString* x = a->GetStringAttributeAt(i);
    const KxXmlAttributeString* y = b->GetStringAttributeAt(i);
    const std::string at = here + " @" + std::to_string(x->GetAttributeId());
    if (x->GetAttributeId() != y->GetAttributeId()) return at + ": attribute order differs";
    if (x->IsSet() != y->IsSet()) return at + ": set state differs";
    const std::string sx = x->GetText()->GetUtf8();
    const std::string sy = y->GetText()->GetUtf8();
    if (sx != sy) return at + ": [" + sx + "] vs [" + sy + "]";
  }
  if (a->ChildCount() != b->ChildCount()) return here + ": child counts differ";
  for (std::uint32_t i = 0; i < a->ChildCount(); ++i) {
    std::string difference = CompareTrees(a->GetChildAt(i), docA, b->GetChildAt(i), docB, here);
    if (!difference.empty()) return difference;
  }
  return "";
}

// One way of writing a document: how tags and attributes are named, how values are
// encoded, and the value type.
struct WriteMode {
  std::int32_t nameMode;
  std::int32_t encodingMode;
  std::int32_t valueType;
};

// Every name mode a document can be read back in (0, 2 and 3) with every encoding and
// value type.
inline std::vector<WriteMode> AllWriteModes() {
  std::vector<WriteMode> all;
  for (std::int32_t nameMode : {0, 2, 3}) {
    for (std::int32_t encodingMode : {0, 1, 2, 3}) {
      for (std::int32_t valueType : {0, 1, 2}) all.push_back({nameMode, encodingMode, valueType});
    }
  }
  return all;
}

inline std::string WriteModeName(const ::testing::TestParamInfo<WriteMode>& param_info) {
  return "names" + std::to_string(param_info.param.nameMode) + "_encoding" +
         std::to_string(param_info.param.encodingMode) + "_type" +
         std::to_string(param_info.param.valueType);
}

}  // namespace kx_xml_test
