#include "lib/kx/kx_guest_config_access.h"

#include <gtest/gtest.h>

#include "lib/kx/kx_xml_document.h"
#include "lib/kx/kx_xml_model.h"

namespace {

constexpr std::int32_t kDeepTag = 13;           // below connect, not in the default document
constexpr std::int32_t kDefaultOnFlag = 171;    // a boolean whose syntax default is true

// The shape of the guest settings document around configuration/connect; connect is not
// part of the default document, so a fresh document lacks it.
class GuestDocument : public KxXmlConfig {
 public:
  GuestDocument() {
    BuildSyntax();
    CreateDefault();
  }

  DWORD BuildSyntax() override {
    if (const DWORD result = KxXmlConfig::BuildSyntax()) return result;
    constexpr std::uint32_t kOne = kKxXmlTagRequired | kKxXmlTagSingleton | kKxXmlTagContainer;
    KxXmlTagSyntax* root = GetSyntaxRoot()->AddChild(kKxGuestRootTag, kOne);
    KxXmlTagSyntax* configuration = root->AddChild(kKxGuestConfigurationTag, kOne);
    KxXmlTagSyntax* connect = configuration->AddChild(
        kKxGuestConnectTag, kKxXmlTagSingleton | kKxXmlTagContainer | kKxXmlTagNoDefault);
    connect->AddStringAttribute(kKxGuestHotkeyCtrlAltDel, "", 0);
    connect->AddNumberAttribute(kKxGuestSmartCardRedirect, 0, 0);
    connect->AddBoolAttribute(kDefaultOnFlag, true, 0);
    connect->AddChild(kDeepTag, kKxXmlTagNoDefault);
    return 0;
  }
};

KxXmlTagInstance* Connect(GuestDocument& document) {
  KxXmlTagInstance* configuration = document.GetRootElement()->FindChild(kKxGuestConfigurationTag);
  return configuration ? configuration->FindChild(kKxGuestConnectTag) : nullptr;
}

TEST(GuestConfigAccess, TheDocumentIsWhatTheConfigurationInstalled) {
  EXPECT_EQ(KxGetXmlConfigKovraGuest(), nullptr);
  GuestDocument document;
  KxSetXmlConfigKovraGuest(&document);
  EXPECT_EQ(KxGetXmlConfigKovraGuest(), &document);
  KxSetXmlConfigKovraGuest(nullptr);
  EXPECT_EQ(KxGetXmlConfigKovraGuest(), nullptr);
}

TEST(GuestConfigAccess, EnsurePathMakesMissingElementsOnceParentsFirst) {
  GuestDocument document;
  ASSERT_NE(document.GetRootElement(), nullptr);
  ASSERT_EQ(Connect(document), nullptr);

  const std::int32_t deep[] = {kKxGuestConfigurationTag, kKxGuestConnectTag, kDeepTag};
  KxXmlTagInstance* made = KxXmlConfigEnsurePath(&document, deep, 3);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetTagId(), kDeepTag);
  KxXmlTagInstance* connect = Connect(document);
  ASSERT_NE(connect, nullptr);
  EXPECT_EQ(made->GetParent(), connect);

  EXPECT_EQ(KxXmlConfigEnsurePath(&document, kKxGuestConnectPath, 2), connect);
  EXPECT_EQ(KxXmlConfigEnsurePath(&document, deep, 3), made);
  EXPECT_EQ(connect->ChildCount(), 1u);
}

TEST(GuestConfigAccess, EnsurePathRefusesWhatTheSyntaxLacks) {
  GuestDocument document;
  const std::int32_t unknown[] = {kKxGuestConfigurationTag, 99};
  const std::int32_t firstMissing[] = {kKxGuestConnectTag};
  EXPECT_EQ(KxXmlConfigEnsurePath(&document, kKxGuestConnectPath, 0), nullptr);
  EXPECT_EQ(KxXmlConfigEnsurePath(&document, unknown, 2), nullptr);
  EXPECT_EQ(KxXmlConfigEnsurePath(&document, firstMissing, 1), nullptr);
  EXPECT_EQ(document.GetRootElement()->FindChild(kKxGuestConfigurationTag)->ChildCount(), 0u);
}

TEST(GuestConfigAccess, GetFlag2ReadsSetValuesThenDefaultsThenTheFallback) {
  GuestDocument document;
  for (bool fallback : {false, true}) {
    EXPECT_EQ(KxXmlConfigGetFlag2(&document, kKxGuestConnectPath, kKxGuestSmartCardRedirect,
                                  fallback),
              fallback);
  }
  KxXmlTagInstance* connect = KxXmlConfigEnsurePath(&document, kKxGuestConnectPath, 2);
  ASSERT_NE(connect, nullptr);
  EXPECT_TRUE(KxXmlConfigGetFlag2(&document, kKxGuestConnectPath, kKxGuestSmartCardRedirect, true));

  // Present but not set: the syntax default.
  KxXmlTagSyntax* syntax = connect->GetSyntax();
  connect->AddNumberAttribute(
      new KxXmlAttributeNumber(syntax->FindNumberAttributeSyntax(kDefaultOnFlag)));
  EXPECT_TRUE(KxXmlConfigGetFlag2(&document, kKxGuestConnectPath, kDefaultOnFlag, false));
  connect->AddNumberAttribute(
      new KxXmlAttributeNumber(syntax->FindNumberAttributeSyntax(kKxGuestSmartCardRedirect)));
  EXPECT_FALSE(KxXmlConfigGetFlag2(&document, kKxGuestConnectPath, kKxGuestSmartCardRedirect, true));

  ASSERT_TRUE(KxXmlSetNumberCreate(connect, kKxGuestSmartCardRedirect, 5));
  EXPECT_TRUE(KxXmlConfigGetFlag2(&document, kKxGuestConnectPath, kKxGuestSmartCardRedirect, false));
  ASSERT_TRUE(KxXmlSetNumberCreate(connect, kDefaultOnFlag, 0));
  EXPECT_FALSE(KxXmlConfigGetFlag2(&document, kKxGuestConnectPath, kDefaultOnFlag, true));
}

TEST(GuestConfigAccess, SetNumberCreateMakesTheAttributeOnlyOnce) {
  GuestDocument document;
  KxXmlTagInstance* connect = KxXmlConfigEnsurePath(&document, kKxGuestConnectPath, 2);
  ASSERT_NE(connect, nullptr);
  ASSERT_TRUE(KxXmlSetNumberCreate(connect, kKxGuestSmartCardRedirect, 1));
  ASSERT_TRUE(KxXmlSetNumberCreate(connect, kKxGuestSmartCardRedirect, 7));
  EXPECT_EQ(connect->NumberAttributeCount(), 1u);
  KxXmlAttributeNumber* attribute = connect->FindNumberAttribute(kKxGuestSmartCardRedirect);
  ASSERT_NE(attribute, nullptr);
  EXPECT_TRUE(attribute->IsSet());
  EXPECT_EQ(attribute->GetValue(), 7);
  // A number the syntax does not declare is left out.
  EXPECT_FALSE(KxXmlSetNumberCreate(connect, 9999, 1));
  EXPECT_EQ(connect->NumberAttributeCount(), 1u);
}

TEST(GuestConfigAccess, CreateStringAttributeAppendsASetText) {
  GuestDocument document;
  KxXmlTagInstance* connect = KxXmlConfigEnsurePath(&document, kKxGuestConnectPath, 2);
  ASSERT_NE(connect, nullptr);
  KxXmlAttributeSyntax* syntax =
      connect->GetSyntax()->FindStringAttributeSyntax(kKxGuestHotkeyCtrlAltDel);
  ASSERT_NE(syntax, nullptr);
  KxXmlAttributeString* attribute =
      KxXmlCreateStringAttribute(connect, syntax, KxString("Ctrl+Alt+End", true));
  ASSERT_NE(attribute, nullptr);
  EXPECT_EQ(connect->FindStringAttribute(kKxGuestHotkeyCtrlAltDel), attribute);
  EXPECT_TRUE(attribute->IsSet());
  ASSERT_NE(attribute->GetText(), nullptr);
  EXPECT_STREQ(attribute->GetText()->GetUtf8(), "Ctrl+Alt+End");
}

}  // namespace
