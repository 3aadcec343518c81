#include "lib/kx/kx_hotkey_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/kx/kx_guest_config_access.h"
#include "lib/kx/kx_xml_document.h"
#include "lib/kx/kx_xml_model.h"

namespace {

// The guest settings document around configuration/connect. connect is not part of the
// default document, so a fresh document lacks it. The zoom key has a default text, which
// a missing attribute does not give.
class GuestHotkeyDocument : public KxXmlConfig {
 public:
  explicit GuestHotkeyDocument(bool withConfiguration = true)
      : withConfiguration_(withConfiguration) {
    BuildSyntax();
    CreateDefault();
  }

  DWORD BuildSyntax() override {
    if (const DWORD result = KxXmlConfig::BuildSyntax()) return result;
    constexpr std::uint32_t kOne = kKxXmlTagRequired | kKxXmlTagSingleton | kKxXmlTagContainer;
    KxXmlTagSyntax* root = GetSyntaxRoot()->AddChild(kKxGuestRootTag, kOne);
    KxXmlTagSyntax* configuration = root->AddChild(
        kKxGuestConfigurationTag, withConfiguration_ ? kOne : kOne | kKxXmlTagNoDefault);
    KxXmlTagSyntax* connect = configuration->AddChild(
        kKxGuestConnectTag, kKxXmlTagSingleton | kKxXmlTagContainer | kKxXmlTagNoDefault);
    connect->AddStringAttribute(kKxGuestHotkeyCtrlAltDel, "", 0);
    connect->AddStringAttribute(kKxGuestHotkeyCtrlEsc, "", 0);
    connect->AddStringAttribute(kKxGuestHotkeyAltTab, "", 0);
    connect->AddStringAttribute(kKxGuestHotkeyZoom, "Shift-Ctrl-Home", 0);
    connect->AddNumberAttribute(kKxGuestSmartCardRedirect, 0, 0);
    connect->AddStringAttribute(kKxGuestSmartCardRedirectName, "", 0);
    return 0;
  }

  KxXmlTagInstance* Connect() const {
    KxXmlTagInstance* configuration = GetRootElement()->FindChild(kKxGuestConfigurationTag);
    return configuration ? configuration->FindChild(kKxGuestConnectTag) : nullptr;
  }
  std::string Text(std::int32_t attribute) const {
    const KxXmlTagInstance* connect = Connect();
    const KxXmlAttributeString* value = connect ? connect->FindStringAttribute(attribute) : nullptr;
    return value ? value->GetText()->GetUtf8() : "<missing>";
  }

 private:
  bool withConfiguration_;
};

std::string Format(WORD code) {
  char text[kKxHotkeyTextMax + 1];
  const std::size_t length = KxHotkeyFormat(code, text, sizeof text);
  EXPECT_EQ(length, std::string(text).size());
  return text;
}

TEST(KxHotkeyTextTest, CodesGiveModifiersThenTheKeyName) {
  const struct {
    WORD code;
    const char* text;
  } cases[] = {
      {0x0444, "Alt-D"},
      {0x0370, "Shift-Ctrl-F1"},
      {0x0A21, "Ctrl-PgUp"},
      {0x0730, "Shift-Ctrl-Alt-0"},
      {0x005A, "Z"},
      {0x007B, "F12"},
      {0x0422, "Alt-PgDn"},
      {0x0023, "End"},
      {0x0824, "Home"},  // the extended flag is not written
      {0x0125, "Shift-Left"},
      {0x0026, "Up"},
      {0x0027, "Right"},
      {0x0028, "Down"},
      {0x022C, "Ctrl-Snapshot"},
      {0x002D, "Ins"},
      {0x062E, "Ctrl-Alt-Del"},
      // Keys without a name lose their modifiers too.
      {0x0720, ""},
      {0x047C, ""},
      {0x062F, ""},
      {0x0000, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Format(c.code), c.text) << std::hex << c.code;
}

TEST(KxHotkeyTextTest, FormatStaysInsideItsBuffer) {
  char small[6];
  EXPECT_EQ(KxHotkeyFormat(0x0370, small, sizeof small), 5u);
  EXPECT_STREQ(small, "Shift");
  EXPECT_EQ(KxHotkeyFormat(0x0370, small, 0), 0u);
}

TEST(KxHotkeyTextTest, TextsGiveCodes) {
  const std::string longPrefix(97, 'x');
  const struct {
    std::string text;
    WORD code;
  } cases[] = {
      {"alt-d", 0x0464},  // one character is its own code, small letters kept
      {"Alt-D", 0x0444},
      {"Shift-Ctrl-F1", 0x0370},
      {"Ctrl-PgUp", 0x0A21},
      {"CTRL-f10", 0x0279},
      {"Ctrl-F13", 0x027C},
      {"ctrl-home", 0x0A24},
      {"SHIFT-dEL", 0x092E},
      {"Alt-Snapshot", 0x0C2C},
      {"Shift-Ctrl-Alt-Z", 0x075A},
      {"ALT-ctrl-Shift-X", 0x0758},
      {"sHiFt-A", 0x0041},  // only the three spellings count
      {"Win-Right", 0x0827},
      {"-Ins", 0x082D},
      {"Ctrl-!", 0x0A21},  // a one-character key in the navigation range is extended
      // No key, or none the text names.
      {"d", 0},
      {"PgUp", 0},
      {"", 0},
      {"Ctrl-", 0},
      {"Ctrl--", 0},
      {"Ctrl-Tab", 0},
      {"Alt-Fx", 0},
      {"Alt-F123", 0},
      // Only the first 99 characters count.
      {longPrefix + "-A", 0x0041},
      {longPrefix + "x-A", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(KxHotkeyParse(c.text.c_str()), c.code) << c.text;
  EXPECT_EQ(KxHotkeyParse(nullptr), 0);
}

TEST(KxHotkeyTextTest, NamedKeysReadBackWithTheirModifiers) {
  std::vector<WORD> keys;
  for (WORD key = 0x30; key <= 0x5A; ++key) keys.push_back(key);
  for (WORD key = 0x70; key <= 0x7B; ++key) keys.push_back(key);
  for (WORD key : {0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x2C, 0x2D, 0x2E}) {
    keys.push_back(key);
  }
  for (WORD key : keys) {
    for (WORD modifiers = 0; modifiers <= 7; ++modifiers) {
      const WORD code = static_cast<WORD>(key | modifiers << 8);
      const WORD extended = key >= 0x21 && key <= 0x2E ? kKxHotkeyExtended : 0;
      EXPECT_EQ(KxHotkeyParse(Format(code).c_str()), modifiers ? code | extended : 0)
          << std::hex << code;
    }
  }
}

// ---------------------------------------------------------------------------------------
// The settings document

class KxHotkeySettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { KxSetXmlConfigKovraGuest(&document_); }
  void TearDown() override { KxSetXmlConfigKovraGuest(nullptr); }

  GuestHotkeyDocument document_;
};

struct HotkeyAccessors {
  std::int32_t attribute;
  bool (*set)(WORD);
  WORD (*get)();
};

constexpr HotkeyAccessors kAccessors[] = {
    {kKxGuestHotkeyCtrlAltDel, SetHotkeyCtrlAltDel, GetHotkeyCtrlAltDel},
    {kKxGuestHotkeyCtrlEsc, SetHotkeyCtrlEsc, GetHotkeyCtrlEsc},
    {kKxGuestHotkeyAltTab, SetHotkeyAltTab, GetHotkeyAltTab},
    {kKxGuestHotkeyZoom, SetHotkeyZoom, GetHotkeyZoom},
};

TEST_F(KxHotkeySettingsTest, EachHotkeyIsStoredAsTextInItsOwnAttribute) {
  ASSERT_EQ(document_.Connect(), nullptr);
  for (const HotkeyAccessors& a : kAccessors) {
    EXPECT_EQ(a.get(), 0) << a.attribute;  // no element yet
  }
  const WORD codes[] = {0x0444, 0x0370, 0x0A21, 0x0641};
  for (std::size_t i = 0; i < std::size(kAccessors); ++i) {
    ASSERT_TRUE(kAccessors[i].set(codes[i]));
  }
  KxXmlTagInstance* connect = document_.Connect();
  ASSERT_NE(connect, nullptr);
  EXPECT_EQ(document_.Text(kKxGuestHotkeyCtrlAltDel), "Alt-D");
  EXPECT_EQ(document_.Text(kKxGuestHotkeyCtrlEsc), "Shift-Ctrl-F1");
  EXPECT_EQ(document_.Text(kKxGuestHotkeyAltTab), "Ctrl-PgUp");
  EXPECT_EQ(document_.Text(kKxGuestHotkeyZoom), "Ctrl-Alt-A");
  for (std::size_t i = 0; i < std::size(kAccessors); ++i) {
    EXPECT_EQ(kAccessors[i].get(), codes[i]) << kAccessors[i].attribute;
  }

  // Setting again replaces the text in the same attribute.
  ASSERT_TRUE(SetHotkeyCtrlAltDel(0x0123));
  EXPECT_EQ(GetHotkeyCtrlAltDel(), 0x0923);
  EXPECT_EQ(connect->StringAttributeCount(), 4u);
  EXPECT_EQ(document_.Connect(), connect);
  // A key without a name is stored as an empty text and reads as no key.
  ASSERT_TRUE(SetHotkeyZoom(0x0409));
  EXPECT_EQ(document_.Text(kKxGuestHotkeyZoom), "");
  EXPECT_EQ(GetHotkeyZoom(), 0);
}

TEST_F(KxHotkeySettingsTest, AHotkeyTextWrittenByHandIsRead) {
  KxXmlTagInstance* connect = KxXmlConfigEnsurePath(&document_, kKxGuestConnectPath, 2);
  ASSERT_NE(connect, nullptr);
  ASSERT_NE(KxXmlCreateStringAttribute(
                connect, connect->GetSyntax()->FindStringAttributeSyntax(kKxGuestHotkeyCtrlEsc),
                KxString("alt-d", false)),
            nullptr);
  EXPECT_EQ(GetHotkeyCtrlEsc(), 0x0464);
  // Missing attributes read as 0, whatever their default.
  EXPECT_EQ(GetHotkeyZoom(), 0);
}

TEST_F(KxHotkeySettingsTest, SmartCardRedirectionDefaultsToOn) {
  EXPECT_TRUE(GetRcSmartCardRedirect());  // no element
  KxXmlTagInstance* connect = KxXmlConfigEnsurePath(&document_, kKxGuestConnectPath, 2);
  ASSERT_NE(connect, nullptr);
  EXPECT_TRUE(GetRcSmartCardRedirect());  // no attribute

  ASSERT_TRUE(SetRcSmartCardRedirect(false));
  EXPECT_FALSE(GetRcSmartCardRedirect());
  const KxXmlAttributeNumber* value = connect->FindNumberAttribute(kKxGuestSmartCardRedirect);
  ASSERT_NE(value, nullptr);
  EXPECT_TRUE(value->IsSet());
  EXPECT_EQ(value->GetValue(), 0);

  ASSERT_TRUE(SetRcSmartCardRedirect(true));
  EXPECT_TRUE(GetRcSmartCardRedirect());
  EXPECT_EQ(value->GetValue(), 1);
  EXPECT_EQ(connect->NumberAttributeCount(), 1u);
}

TEST_F(KxHotkeySettingsTest, SmartCardNameIsKeptAsGiven) {
  EXPECT_TRUE(GetRcSmartCardRedirectName().IsEmpty());
  const char* name = "Lecteur de carte \xC3\xA0 puce \"1\" & <2>";
  ASSERT_TRUE(SetRcSmartCardRedirectName(KxString(name, true)));
  EXPECT_STREQ(GetRcSmartCardRedirectName().GetUtf8(), name);
  ASSERT_TRUE(SetRcSmartCardRedirectName(KxString("Reader 2", true)));
  EXPECT_STREQ(GetRcSmartCardRedirectName().GetUtf8(), "Reader 2");
  EXPECT_EQ(document_.Connect()->StringAttributeCount(), 1u);
}

TEST_F(KxHotkeySettingsTest, SettingsSurviveSavingAndLoading) {
  ASSERT_TRUE(SetHotkeyCtrlAltDel(0x0370));
  ASSERT_TRUE(SetRcSmartCardRedirect(false));
  ASSERT_TRUE(SetRcSmartCardRedirectName(KxString("Reader \xE2\x82\xAC", true)));
  std::vector<char> buffer(4096);
  std::size_t length = 0;
  ASSERT_EQ(document_.WriteText(buffer.data(), buffer.size(), &length, 0), 0u);
  const std::string text(buffer.data(), length);
  EXPECT_NE(text.find(" 135=\"Shift-Ctrl-F1\""), std::string::npos) << text;

  GuestHotkeyDocument loaded;
  ASSERT_EQ(loaded.LoadText(text.c_str()), 0u);
  KxSetXmlConfigKovraGuest(&loaded);
  EXPECT_EQ(GetHotkeyCtrlAltDel(), 0x0370);
  EXPECT_FALSE(GetRcSmartCardRedirect());
  EXPECT_STREQ(GetRcSmartCardRedirectName().GetUtf8(), "Reader \xE2\x82\xAC");
  KxSetXmlConfigKovraGuest(&document_);
}

TEST(KxHotkeySettingsWithoutTest, NothingIsMadeWhereThereIsNoPlaceForIt) {
  KxSetXmlConfigKovraGuest(nullptr);
  EXPECT_FALSE(SetHotkeyZoom(0x0444));
  EXPECT_EQ(GetHotkeyZoom(), 0);
  EXPECT_FALSE(SetRcSmartCardRedirect(false));
  EXPECT_TRUE(GetRcSmartCardRedirect());
  EXPECT_FALSE(SetRcSmartCardRedirectName(KxString("x", true)));
  EXPECT_TRUE(GetRcSmartCardRedirectName().IsEmpty());

  // A document without configuration: connect cannot be made.
  GuestHotkeyDocument bare(false);
  ASSERT_EQ(bare.GetRootElement()->ChildCount(), 0u);
  KxSetXmlConfigKovraGuest(&bare);
  EXPECT_FALSE(SetHotkeyZoom(0x0444));
  EXPECT_FALSE(SetRcSmartCardRedirect(false));
  EXPECT_EQ(bare.GetRootElement()->ChildCount(), 0u);

  // An attribute number the syntax lacks is refused and leaves connect without it.
  GuestHotkeyDocument document;
  KxSetXmlConfigKovraGuest(&document);
  EXPECT_FALSE(KxHotkeyToText(139, 0x0444));
  EXPECT_EQ(KxHotkeyFromText(139), 0);
  ASSERT_NE(document.Connect(), nullptr);
  EXPECT_EQ(document.Connect()->StringAttributeCount(), 0u);
  KxSetXmlConfigKovraGuest(nullptr);
}

}  // namespace
