// The text of inventory values as every inventory pane shows them: sizes in powers of
// 1000 (1024 for file sizes), speeds, versions, drive types, percentages and states, and
// numbers from 2^31 up printed as the unsigned values they are.

#include "products/winnt/guest/panes/inventory_values.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "lib/kx/kx_guest_config_access.h"
#include "lib/kx/kx_inventory_schema.h"
#include "lib/kx/kx_xml_model.h"
#include "platform/ui/afx_string.h"
#include "products/winnt/guest/framework/tests/guest_test_fixture.h"
#include "products/winnt/guest/resources/guest_resources.h"

namespace {

// The syntax of tag `number` anywhere below `syntax`.
KxXmlTagSyntax* InvValuesFindSyntax(KxXmlTagSyntax* syntax, std::int32_t number, int depth = 0) {
  if (syntax == nullptr || depth > 12) return nullptr;
  for (std::uint32_t i = 0; i < syntax->ChildCount(); ++i) {
    KxXmlTagSyntax* child = syntax->GetChildSyntaxAt(i);
    if (child == nullptr) continue;
    if (child->GetId() == number) return child;
    if (KxXmlTagSyntax* found = InvValuesFindSyntax(child, number, depth + 1)) return found;
  }
  return nullptr;
}

class InventoryValues : public ::testing::Test {
 protected:
  void SetUp() override {
    guest_test::StartEnglishResources(guest_res::RegisterGuestResources());
    ASSERT_EQ(document_.CreateDefault(), 0u);
  }
  void TearDown() override { guest_test::StopResources(); }

  // A detached element of tag `tag`, owned by the test.
  KxXmlTagInstance* Element(std::int32_t tag) {
    KxXmlTagSyntax* syntax = InvValuesFindSyntax(document_.GetSyntaxRoot(), tag);
    EXPECT_NE(syntax, nullptr) << "tag " << tag;
    if (syntax == nullptr) return nullptr;
    elements_.emplace_back(document_.NewElement(syntax));
    return elements_.back().get();
  }
  std::string Number(std::int32_t tag, std::int32_t attribute, std::uint32_t value,
                     std::int32_t context, const std::u16string& separator = u".") {
    KxXmlTagInstance* element = Element(tag);
    if (element == nullptr) return "(no element)";
    EXPECT_TRUE(KxXmlSetNumberCreate(element, attribute, static_cast<std::int32_t>(value)))
        << "attribute " << attribute << " of tag " << tag;
    std::u16string text = u"unchanged";
    EXPECT_EQ(FormatInventoryValue(element->FindNumberAttribute(attribute), &text, 512, context,
                                   separator),
              attribute);
    return CString(text.c_str()).ToUtf8();
  }
  std::string Text(std::int32_t tag, std::int32_t attribute, const char16_t* value) {
    KxXmlTagInstance* element = Element(tag);
    if (element == nullptr) return "(no element)";
    EXPECT_TRUE(KxXmlSetTextCreate(element, attribute, KxString(value)));
    std::u16string text;
    EXPECT_EQ(FormatInventoryValue(element->FindStringAttribute(attribute), &text, 512, -1, u"."),
              attribute);
    return CString(text.c_str()).ToUtf8();
  }

  KxXmlSystemInfo document_{KxXmlGetInventorySchema()};
  std::vector<std::unique_ptr<KxXmlTagInstance>> elements_;
};

constexpr std::int32_t kSummary = 3;
constexpr std::int32_t kDrive = 23;
constexpr std::int32_t kOsEnvironment = 78;
constexpr std::int32_t kCustomItem = 84;

TEST_F(InventoryValues, NumbersReadAsTheirAttributeMeans) {
  struct Case {
    const char* what;
    std::int32_t tag, attribute;
    std::uint32_t value;
    std::int32_t context;
    const char* text;
  } cases[] = {
      {"drive size below 10000", kDrive, 103, 9999, 22, "9999 MB"},
      {"drive size of 10000", kDrive, 103, 10000, 23, "10 GB"},
      {"drive size of 10000000", kDrive, 103, 10000000, 23, "10 TB"},
      {"drive available", kDrive, 104, 123456, 23, "123 GB"},
      {"drive available %", kDrive, 105, 57, 23, "57"},
      {"drive type 0", kDrive, 139, 0, 23, "Unknown"},
      {"drive type 1", kDrive, 139, 1, 23, "Process failed"},
      {"drive type 2", kDrive, 139, 2, 23, "Removable"},
      {"drive type 3", kDrive, 139, 3, 23, "Fixed"},
      {"drive type 4", kDrive, 139, 4, 23, "Remote"},
      {"drive type 5", kDrive, 139, 5, 23, "CD-ROM/DVD"},
      {"drive type 6", kDrive, 139, 6, 23, "RAM"},
      {"drive type 7", kDrive, 139, 7, 23, "7"},
      {"drive size outside the drive context", kDrive, 103, 10000, -1, "10000"},
      {"processor at 1000", kSummary, 26, 1000, -1, "1000 MHz"},
      {"processor at 2400", kSummary, 26, 2400, -1, "2.400 GHz"},
      {"processor at 2050", kSummary, 26, 2050, -1, "2.050 GHz"},
      {"memory 9999 KB", kSummary, 37, 9999, -1, "9999 KB"},
      {"memory 1048576 KB", kSummary, 37, 1048576, -1, "1048 MB"},
      {"memory 10000000 KB", kSummary, 38, 10000000, -1, "10 GB"},
      {"disk space", kSummary, 44, 20000, -1, "20 GB"},
      {"battery not there", kSummary, 164, 0xFFFFFFFFu, -1, "N/A"},
      {"battery at 57", kSummary, 164, 57, -1, "57%"},
      {"vPro enabled", kSummary, 293, 0, -1, "Enabled"},
      {"vPro failed", kSummary, 293, 100, -1, "Detection failed"},
      {"vPro of no meaning", kSummary, 293, 7, -1, ""},
      {"language 0x0407", kSummary, 53, 0x0407, -1, "Deutsch"},
      {"language unknown", kSummary, 53, 0x7F7F, -1, "32639"},
      {"OS version 10.0", kOsEnvironment, 67, 0x0A00, -1, "10.00"},
      {"OS version 6.1", kOsEnvironment, 67, 0x0601, -1, "6.01"},
      {"file of 1 byte", kCustomItem, 148, 1, -1, "1 KB (1 bytes)"},
      {"file of 10000000 bytes", kCustomItem, 148, 10000000, -1, "10 MB (10000000 bytes)"},
      {"any other number", kOsEnvironment, 72, 3, -1, "3 (0x0003)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Number(c.tag, c.attribute, c.value, c.context), c.text) << c.what;
  }
}

// "%d" printed these as negative numbers.
TEST_F(InventoryValues, NumbersFromTwoToTheThirtyFirstAreUnsigned) {
  struct Case {
    const char* what;
    std::int32_t tag, attribute;
    std::uint32_t value;
    std::int32_t context;
    const char* text;
  } cases[] = {
      {"drive size of 2^31 MB", kDrive, 103, 0x80000000u, 23, "2147 TB"},
      {"drive available %", kDrive, 105, 0x80000001u, 23, "2147483649"},
      {"memory of 2^31 KB", kSummary, 37, 0x80000000u, -1, "2147 GB"},
      {"processor at 2^31 MHz", kSummary, 26, 0x80000000u, -1, "2147483.648 GHz"},
      {"any other number", kOsEnvironment, 72, 0xFFFFFFFEu, -1, "4294967294 (0xFFFFFFFE)"},
      {"a drive type of 2^31", kDrive, 139, 0x80000000u, 23, "2147483648"},
      {"battery just below N/A", kSummary, 164, 0xFFFFFFFEu, -1, "4294967294%"},
      // The rounding sum passes 2^32: it is made in 64 bits.
      {"the largest file", kCustomItem, 148, 0xFFFFFFFFu, -1, "4195 MB (4294967295 bytes)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Number(c.tag, c.attribute, c.value, c.context), c.text) << c.what;
  }
}

TEST_F(InventoryValues, TextsAreCopiedDatesFormattedAndValuesKeptOnOneLine) {
  EXPECT_EQ(Text(kSummary, 7, u"TESTHOST"), "TESTHOST");
  EXPECT_EQ(Text(kCustomItem, 146, u"line one\r\nline two\tend"), "line one  line two end");
  // A date the formatter cannot read stays as it came.
  EXPECT_EQ(Text(2, 1, u"not a date"), "not a date");
  // A readable one is the user's date and time.
  const std::string date = Text(2, 1, u"2026-12-29T12:00:00");
  EXPECT_NE(date, "2026-12-29T12:00:00");
  EXPECT_NE(date.find("12:00:00"), std::string::npos) << date;
}

TEST_F(InventoryValues, NoAttributeGivesQuestionMarksAndTheTextIsCutToItsSize) {
  std::u16string text = u"unchanged";
  EXPECT_EQ(FormatInventoryValue(nullptr, &text, 512, -1, u"."), 0);
  EXPECT_EQ(text, u"???");
  KxXmlTagInstance* element = Element(kDrive);
  ASSERT_TRUE(KxXmlSetNumberCreate(element, 103, 123456));
  EXPECT_EQ(FormatInventoryValue(element->FindNumberAttribute(103), &text, 4, 23, u"."), 103);
  EXPECT_EQ(text, u"123");
}

TEST_F(InventoryValues, TheDecimalSeparatorIsTheCallers) {
  EXPECT_EQ(Number(kSummary, 26, 2400, -1, u","), "2,400 GHz");
}

TEST_F(InventoryValues, LabelsComeFromTheStringsOrTheSchemasNames) {
  EXPECT_EQ(InventoryAttributeLabel(1), u"Date");
  EXPECT_EQ(InventoryAttributeLabel(8), u"OS Name");
  EXPECT_EQ(InventoryAttributeLabel(139), u"Type Code");
  // No string: the name without its group.
  EXPECT_EQ(InventoryAttributeLabel(9), u"OS Type");
  EXPECT_EQ(InventoryTagLabel(1), u"System Information");
  EXPECT_EQ(InventoryTagLabel(92), u"Power Capabilities");
}

}  // namespace
