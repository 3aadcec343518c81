#include "lib/kx/kx_guest_config_access.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/kx/kx_guest_config.h"
#include "lib/kx/kx_xml_document.h"
#include "lib/kx/kx_xml_model.h"
#include "lib/kx/tests/kx_test_text.h"
#include "lib/kx/tests/kx_xml_test_support.h"

namespace {

constexpr std::int32_t kDeepTag = 13;           // below connect, not in the default document
constexpr std::int32_t kDefaultOnFlag = 171;    // a boolean whose syntax default is true

// The shape of the guest settings document around configuration/connect; connect is not
// part of the default document, so a fresh document lacks it.
class GuestAccessDocument : public KxXmlConfig {
 public:
  GuestAccessDocument() {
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

KxXmlTagInstance* Connect(GuestAccessDocument& document) {
  KxXmlTagInstance* configuration = document.GetRootElement()->FindChild(kKxGuestConfigurationTag);
  return configuration ? configuration->FindChild(kKxGuestConnectTag) : nullptr;
}

TEST(GuestConfigAccess, TheDocumentIsWhatTheConfigurationInstalled) {
  EXPECT_EQ(KxGetXmlConfigKovraGuest(), nullptr);
  GuestAccessDocument document;
  KxSetXmlConfigKovraGuest(&document);
  EXPECT_EQ(KxGetXmlConfigKovraGuest(), &document);
  KxSetXmlConfigKovraGuest(nullptr);
  EXPECT_EQ(KxGetXmlConfigKovraGuest(), nullptr);
}

TEST(GuestConfigAccess, EnsurePathMakesMissingElementsOnceParentsFirst) {
  GuestAccessDocument document;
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
  GuestAccessDocument document;
  const std::int32_t unknown[] = {kKxGuestConfigurationTag, 99};
  const std::int32_t firstMissing[] = {kKxGuestConnectTag};
  EXPECT_EQ(KxXmlConfigEnsurePath(&document, kKxGuestConnectPath, 0), nullptr);
  EXPECT_EQ(KxXmlConfigEnsurePath(&document, unknown, 2), nullptr);
  EXPECT_EQ(KxXmlConfigEnsurePath(&document, firstMissing, 1), nullptr);
  EXPECT_EQ(document.GetRootElement()->FindChild(kKxGuestConfigurationTag)->ChildCount(), 0u);
}

TEST(GuestConfigAccess, GetFlag2ReadsSetValuesThenDefaultsThenTheFallback) {
  GuestAccessDocument document;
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
  GuestAccessDocument document;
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
  GuestAccessDocument document;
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

// ---------------------------------------------------------------------------------------
// The accessors over the real settings document

namespace {

using kx_test::K;
using kx_test::Utf8;

KxXmlTagInstance* Configuration(KxXmlConfigKovraGuest& doc) {
  return doc.GetRootElement()->FindChild(kKxGuestTagConfiguration);
}

void Drop(KxXmlConfigKovraGuest& doc, std::int32_t tag) {
  KxXmlTagInstance* configuration = Configuration(doc);
  if (KxXmlTagInstance* element = configuration->FindChild(tag)) configuration->DeleteChild(element);
}

TEST(KxGuestAccessorsTest, FlagReadersWithAndWithoutTheirElement) {
  KxXmlConfigKovraGuest doc;
  ASSERT_EQ(doc.CreateDefault(), 0u);
  EXPECT_FALSE(doc.GetMinimized()) << "the syntax default 0";
  EXPECT_FALSE(doc.GetInTray());
  Drop(doc, kKxGuestTagGeneral);
  EXPECT_TRUE(doc.GetMinimized()) << "a missing element reads as on";
  EXPECT_TRUE(doc.GetInTray());
  EXPECT_TRUE(doc.GetHideWhenMinimized());
  EXPECT_EQ(doc.GetFolderPhonebook(), nullptr);
  doc.SetMinimized(1);
  EXPECT_TRUE(doc.GetMinimized()) << "the writer made the element";
  doc.SetMinimized(-1);
  EXPECT_TRUE(doc.GetMinimized()) << "only the low byte is stored: 255";
  doc.SetMinimized(0x100);
  EXPECT_FALSE(doc.GetMinimized()) << "only the low byte is stored: 0";
}

TEST(KxGuestAccessorsTest, TableOfReadersOnADocumentMissingEveryElement) {
  KxXmlConfigKovraGuest doc;
  ASSERT_EQ(doc.CreateDefault(), 0u);
  for (std::int32_t tag : {kKxGuestTagConnect, kKxGuestTagGeneral, kKxGuestTagFm, kKxGuestTagSkin,
                           kKxGuestTagActiveDirectory}) {
    Drop(doc, tag);
  }
  KxXmlTagInstance* manager = doc.GetRootElement()->FindChild(kKxGuestTagManager);
  doc.GetRootElement()->DeleteChild(manager);
  EXPECT_EQ(doc.GetRcClipboardAutoTransferSize(), 100);
  EXPECT_TRUE(doc.GetRcClipboardAutoTransfer());
  EXPECT_TRUE(doc.GetRcAutoScroll());
  EXPECT_TRUE(doc.GetRcStatusBar());
  EXPECT_TRUE(doc.GetRcToolBar());
  EXPECT_TRUE(doc.GetAutoTakeControl());
  EXPECT_FALSE(doc.GetSessionRecordingAll());
  EXPECT_TRUE(doc.GetSessionRecordingAllowActions());
  EXPECT_EQ(doc.GetDefaultSessionType(), 17);
  EXPECT_TRUE(doc.GetRunConfigurationWizard());
  EXPECT_EQ(doc.GetAdCutOffComputersInactiveDays(), 180);
  EXPECT_EQ(doc.GetAdHostPresenceThreads(), 32);
  EXPECT_EQ(doc.GetAdHostPresenceTimeout(), 300);
  EXPECT_TRUE(doc.GetAdHostPresenceCheck());
  EXPECT_EQ(doc.GetAdGroup(), doc.GetEmptyText()) << "directory texts: the document's empty text";
  EXPECT_EQ(doc.GetAdDomain(), doc.GetEmptyText());
  EXPECT_EQ(doc.GetAdComprofName(), doc.GetEmptyText());
  EXPECT_EQ(doc.GetHistoryConnectProfileName(), nullptr);
  EXPECT_EQ(doc.GetFmIconsMode(), 30);
  EXPECT_EQ(doc.GetFmHotKeyMode(), 26);
  EXPECT_EQ(doc.GetSkinProxyAuthMode(), 24);
  EXPECT_EQ(doc.GetSkinLookupMode(), 20);
  EXPECT_EQ(doc.GetSkinLookupPort(), 443);
  EXPECT_FALSE(doc.GetSkinProxyUse());
  EXPECT_EQ(doc.GetSkinLookupUrl(), nullptr);
  EXPECT_EQ(doc.GetSkinProxyAuthPassword(), nullptr);

  // Writers make what is missing; choice writers do not.
  doc.SetDefaultSessionType(19);
  EXPECT_EQ(doc.GetDefaultSessionType(), 17);
  doc.SetRcToolBar(0);
  EXPECT_FALSE(doc.GetRcToolBar());
  doc.SetDefaultSessionType(19);
  EXPECT_EQ(doc.GetDefaultSessionType(), 19);
  doc.SetAdGroup(K("Servers"));
  EXPECT_EQ(Utf8(doc.GetAdGroup()), "Servers");
  EXPECT_EQ(Utf8(doc.GetAdDomain()), "") << "the element now exists, the attribute default";
  doc.SetSkinLookupPort(8443);
  EXPECT_EQ(doc.GetSkinLookupPort(), 8443);
  doc.SetRunConfigurationWizard(0);
  EXPECT_FALSE(doc.GetRunConfigurationWizard());
}

TEST(KxGuestAccessorsTest, ChoiceWritersTakeOnlyListedValues) {
  KxXmlConfigKovraGuest doc;
  ASSERT_EQ(doc.CreateDefault(), 0u);
  doc.SetDefaultSessionType(99);
  EXPECT_EQ(doc.GetDefaultSessionType(), 17);
  doc.SetDefaultSessionType(16);
  EXPECT_EQ(doc.GetDefaultSessionType(), 16);
  doc.SetFmIconsMode(26);  // a value of another list
  EXPECT_EQ(doc.GetFmIconsMode(), 30);
  doc.SetFmIconsMode(29);
  EXPECT_EQ(doc.GetFmIconsMode(), 29);
}

TEST(KxGuestAccessorsTest, SessionRecordingAllowActionsFollowsRecordAllUntilSet) {
  KxXmlConfigKovraGuest doc;
  ASSERT_EQ(doc.CreateDefault(), 0u);
  EXPECT_TRUE(doc.GetSessionRecordingAllowActions());
  EXPECT_FALSE(doc.IsSessionRecordingAllowActionsSet());
  doc.SetSessionRecordingAll(1);
  EXPECT_FALSE(doc.GetSessionRecordingAllowActions());
  doc.SetSessionRecordingAllowActions(1);
  EXPECT_TRUE(doc.IsSessionRecordingAllowActionsSet());
  EXPECT_TRUE(doc.GetSessionRecordingAllowActions());
  doc.SetSessionRecordingAll(0);
  doc.SetSessionRecordingAllowActions(0);
  EXPECT_FALSE(doc.GetSessionRecordingAllowActions());
  Drop(doc, kKxGuestTagConnect);
  EXPECT_FALSE(doc.IsSessionRecordingAllowActionsSet());
  EXPECT_NE(Configuration(doc)->FindChild(kKxGuestTagConnect), nullptr) << "made by the question";
}

TEST(KxGuestAccessorsTest, ProfilesAreFoundAddedAndKinded) {
  KxXmlConfigKovraGuest doc;
  ASSERT_EQ(doc.CreateDefault(), 0u);
  EXPECT_EQ(doc.GetProfileCount(), 3u);
  EXPECT_EQ(KxGuestFindProfileByName(&doc, K("TCP/IP (TCP)")), doc.GetProfileAt(1));
  EXPECT_EQ(KxGuestFindProfileByName(&doc, K("tcp/ip (tcp)")), nullptr) << "exact, with case";
  EXPECT_EQ(KxGuestFindProfileByName(&doc, K("")), nullptr);
  EXPECT_EQ(KxGuestFindProfileByDomain(&doc, K("mydomain")), doc.GetProfileAt(0));

  KxXmlTagInstance* tcp = KxGuestAddProfile(&doc, K("Office"), kKxGuestTagTcp);
  ASSERT_NE(tcp, nullptr);
  EXPECT_EQ(doc.GetProfileAt(3), tcp);
  const KxXmlAttributeNumber* recv = tcp->FindNumberAttribute(kKxGuestRecvPort);
  EXPECT_TRUE(recv->IsSet());
  EXPECT_EQ(recv->GetValue(), 0) << "written 0 though the syntax default is 1970";
  EXPECT_EQ(KxXmlGetNumber(tcp, kKxGuestProfileEnable), 0);
  EXPECT_EQ(KxXmlGetNumber(tcp, kKxGuestUseAllIpAddresses), 1);

  KxXmlTagInstance* service = KxGuestAddProfile(&doc, K("Cloud"), kKxGuestTagWebConnect);
  KxString text;
  KxXmlGetText(service, kKxGuestWcUrl, text);
  EXPECT_EQ(std::string(text.GetUtf8()), "https://nimbara.example/cm") << "never http";
  KxXmlGetText(service, kKxGuestAccountUrl, text);
  EXPECT_EQ(std::string(text.GetUtf8()), "https://nimbara.example/cm");
  KxXmlGetText(service, kKxGuestWcPassword, text);
  EXPECT_TRUE(text.IsEmpty());
  EXPECT_EQ(KxXmlGetNumber(service, kKxGuestUseProxyHttp), 0);

  EXPECT_EQ(KxGuestAddProfile(&doc, K("x"), kKxGuestTagAddress), nullptr);
  EXPECT_EQ(KxGuestProfileKind(kKxGuestTagUdp), 256u);
  EXPECT_EQ(KxGuestProfileKind(kKxGuestTagTcp), 1024u);
  EXPECT_EQ(KxGuestProfileKind(kKxGuestTagWebConnect), 8192u);
  EXPECT_EQ(KxGuestProfileKind(kKxGuestTagAddress), 0u);
}

TEST(KxGuestAccessorsTest, BroadcastListsAndAddresses) {
  KxXmlConfigKovraGuest doc;
  ASSERT_EQ(doc.CreateDefault(), 0u);
  KxXmlTagInstance* udp = KxGuestAddProfile(&doc, K("Lab"), kKxGuestTagUdp);
  EXPECT_EQ(KxGuestFindBroadcastList(&doc, udp), nullptr);
  KxGuestAddBroadcastList(&doc, udp);
  KxXmlTagInstance* first = KxGuestFindBroadcastList(&doc, udp);
  KxGuestAddBroadcastList(&doc, udp);
  KxXmlTagInstance* second = KxGuestFindBroadcastList(&doc, udp);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second) << "the later broadcast list's list wins";
  EXPECT_NE(kx_xml_test::TestConfig::Text(first, kKxGuestAddressListName),
            kx_xml_test::TestConfig::Text(second, kKxGuestAddressListName));
  EXPECT_EQ(kx_xml_test::TestConfig::Text(first, kKxGuestAddressListName)[0], '#');

  KxList<KxString*> addresses;
  addresses.Add(new KxString("10.1.255.255", true));
  addresses.Add(new KxString("10.2.255.255", true));
  ASSERT_TRUE(KxGuestSetBroadcastAddresses(addresses, &doc, udp));
  KxPtrListRemoveAll(addresses);
  EXPECT_EQ(addresses.GetCount(), 0);
  ASSERT_TRUE(KxGuestGetBroadcastAddresses(&doc, udp, &addresses));
  ASSERT_EQ(addresses.GetCount(), 2);
  EXPECT_EQ(std::string(addresses.GetAt(1)->GetUtf8()), "10.2.255.255");
  EXPECT_EQ(second->GetChildAt(0)->FindNumberAttribute(kKxGuestAddressType)->GetEnumValueId(), 1);
  KxPtrListRemoveAll(addresses);

  // Broadcast lists that resolve to nothing: nothing changes.
  KxXmlTagInstance* orphan = KxGuestAddProfile(&doc, K("Orphan"), kKxGuestTagUdp);
  KxGuestAddBroadcastList(&doc, orphan);
  doc.GetRootElement()->FindChild(kKxGuestTagAddressLists)->DeleteChild(KxGuestFindBroadcastList(&doc, orphan));
  addresses.Add(new KxString("1.2.3.4", true));
  EXPECT_FALSE(KxGuestSetBroadcastAddresses(addresses, &doc, orphan));
  KxPtrListRemoveAll(addresses);
  EXPECT_FALSE(KxGuestGetBroadcastAddresses(&doc, orphan, &addresses));
}

// An address list two profiles share stays while one of them still uses it.
TEST(KxGuestAccessorsTest, RemovingAProfileKeepsAListAnotherProfileUses) {
  KxXmlConfigKovraGuest doc;
  ASSERT_EQ(doc.CreateDefault(), 0u);
  // The default UDP profile refers to "My list"; a second profile refers to it too.
  KxXmlTagInstance* second = KxGuestAddProfile(&doc, K("Second"), kKxGuestTagUdp);
  KxXmlTagInstance* broadcast = KxGuestAddBroadcastList(&doc, second);
  KxXmlTagInstance* myList = doc.FindAddressList(K("My list"));
  ASSERT_NE(myList, nullptr);
  broadcast->FindNumberAttribute(kKxGuestBroadcastListRef)->SetValue(myList->GetSerial());
  const std::uint32_t lists = doc.GetAddressListCount();

  ASSERT_TRUE(KxGuestRemoveProfile(&doc, K("TCP/IP (UDP)")));
  EXPECT_EQ(KxGuestFindProfileByName(&doc, K("TCP/IP (UDP)")), nullptr);
  EXPECT_EQ(doc.FindAddressList(K("My list")), myList) << "still used by Second";
  EXPECT_EQ(doc.GetAddressListCount(), lists);
  EXPECT_EQ(KxGuestFindBroadcastList(&doc, second), myList);

  ASSERT_TRUE(KxGuestRemoveProfile(&doc, K("Second")));
  EXPECT_EQ(doc.FindAddressList(K("My list")), nullptr) << "no one uses it now";
  EXPECT_FALSE(KxGuestRemoveProfile(&doc, K("Second")));
}

TEST(KxGuestAccessorsTest, AddressListsAndServiceProfileWriters) {
  KxXmlConfigKovraGuest doc;
  ASSERT_EQ(doc.CreateDefault(), 0u);
  EXPECT_EQ(doc.GetAddressListCount(), 1u);
  EXPECT_FALSE(doc.AddAddressList(K("")));
  ASSERT_TRUE(doc.AddAddressList(K("Branch")));
  EXPECT_EQ(doc.GetAddressListCount(), 2u);
  ASSERT_TRUE(doc.AddAddressList(K("Branch")));
  EXPECT_EQ(doc.GetAddressListCount(), 3u) << "a list is added; its name is made unique";
  KxXmlTagInstance* service = doc.GetProfileAt(0);
  std::int32_t index = -1;
  ASSERT_NE(service->FindStringAttribute(kKxGuestWcUser, &index), nullptr);
  delete service->RemoveStringAttributeAt(static_cast<std::uint32_t>(index));
  EXPECT_EQ(service->FindStringAttribute(kKxGuestWcUser), nullptr);
  EXPECT_TRUE(doc.SetWebconnectText(service, kKxGuestWcUser, K("me")));
  KxString text;
  KxXmlGetText(service, kKxGuestWcUser, text);
  EXPECT_EQ(std::string(text.GetUtf8()), "me");
  EXPECT_TRUE(doc.SetWebconnectNumber(service, kKxGuestUseProxyTcp, 1));
  EXPECT_FALSE(doc.SetWebconnectNumber(service, 9999, 1));
}

// The one-step members over a document's root children, for the entry documents.
TEST(KxXmlOneStepTest, SyntaxAnswersForWhatIsMissing) {
  namespace t = kx_xml_test;
  t::TestConfig doc;
  ASSERT_EQ(doc.CreateDefault(), 0u);
  std::int32_t value = 0;
  EXPECT_TRUE(KxXmlConfigGetNumber(&doc, t::kSettings, t::kCount, &value));
  EXPECT_EQ(value, 7);
  KxXmlTagInstance* settings = doc.Path({t::kSettings});
  delete settings->RemoveNumberAttributeAt(0);  // Count
  EXPECT_TRUE(KxXmlConfigGetNumber(&doc, t::kSettings, t::kCount, &value)) << "the syntax default";
  EXPECT_EQ(value, 7);
  EXPECT_TRUE(KxXmlConfigGetNumber(&doc, t::kSettings, t::kColour, &value)) << "present: the value rule";
  EXPECT_EQ(value, 0) << "an unset choice reads 0 by the value rule";
  KxXmlConfigSetNumber(&doc, t::kSettings, t::kCount, 42);
  EXPECT_TRUE(KxXmlConfigGetNumber(&doc, t::kSettings, t::kCount, &value));
  EXPECT_EQ(value, 42);

  std::int32_t id = 0;
  EXPECT_TRUE(KxXmlConfigGetChoiceOr(&doc, t::kSettings, t::kColour, &id, 0));
  EXPECT_EQ(id, 3);
  EXPECT_TRUE(KxXmlConfigGetChoiceOr(&doc, t::kSettings, t::kColour, &id, 9)) << "unset: the fallback";
  EXPECT_EQ(id, 9);
  KxXmlConfigSetChoice(&doc, t::kSettings, t::kColour, 5);
  EXPECT_TRUE(KxXmlConfigGetChoiceOr(&doc, t::kSettings, t::kColour, &id, 9));
  EXPECT_EQ(id, 5);
  KxXmlConfigSetChoice(&doc, t::kSettings, t::kColour, 4);  // not listed
  KxXmlConfigGetChoiceOr(&doc, t::kSettings, t::kColour, &id, 0);
  EXPECT_EQ(id, 5);
  // A missing choice is made holding the index of its value id.
  for (std::uint32_t i = 0; i < settings->NumberAttributeCount(); ++i) {
    if (settings->GetNumberAttributeAt(i)->GetAttributeId() == t::kColour) {
      delete settings->RemoveNumberAttributeAt(i);
      break;
    }
  }
  EXPECT_FALSE(KxXmlConfigGetChoiceOr(&doc, t::kSettings, t::kColour, &id, 0));
  EXPECT_EQ(id, -1);
  EXPECT_FALSE(KxXmlConfigGetNumber(&doc, t::kSettings, t::kColour, &value)) << "missing, not a number";
  EXPECT_EQ(value, 0);
  KxXmlConfigSetChoice(&doc, t::kSettings, t::kColour, 9);
  EXPECT_EQ(settings->FindNumberAttribute(t::kColour)->GetStoredValue(), 2);
  EXPECT_TRUE(KxXmlConfigGetChoiceOr(&doc, t::kSettings, t::kColour, &id, 0));
  EXPECT_EQ(id, 9);

  EXPECT_EQ(Utf8(KxXmlConfigGetText(&doc, t::kSettings, t::kTitle)), "dflt");
  KxXmlConfigSetText(&doc, t::kSettings, t::kTitle, K("new"));
  EXPECT_EQ(Utf8(KxXmlConfigGetText(&doc, t::kSettings, t::kTitle)), "new");
  EXPECT_EQ(KxXmlConfigGetText(&doc, t::kSettings, t::kCount), nullptr) << "not a text";

  // Without the element: the syntax still answers readers; writers do nothing.
  doc.GetRootElement()->DeleteChild(settings);
  EXPECT_EQ(Utf8(KxXmlConfigGetText(&doc, t::kSettings, t::kTitle)), "dflt");
  EXPECT_TRUE(KxXmlConfigGetNumber(&doc, t::kSettings, t::kCount, &value));
  EXPECT_EQ(value, 7);
  KxXmlConfigSetNumber(&doc, t::kSettings, t::kCount, 1);
  KxXmlConfigSetText(&doc, t::kSettings, t::kTitle, K("x"));
  EXPECT_EQ(doc.GetRootElement()->FindChild(t::kSettings), nullptr);
  EXPECT_FALSE(KxXmlConfigGetChoiceOr(&doc, t::kSettings, t::kColour, &id, 0));
}

}  // namespace

namespace {

// The part of a connection entry's layout the area and display readers use.
class EntryDocument : public KxXmlConfig {
 public:
  EntryDocument() {
    EntryDocument::BuildSyntax();
    CreateDefault();
  }
  DWORD BuildSyntax() override {
    if (const DWORD result = KxXmlConfig::BuildSyntax()) return result;
    KxXmlTagSyntax* root = GetSyntaxRoot()->AddChild(1, kKxXmlTagRequired | kKxXmlTagContainer);
    KxXmlTagSyntax* startup = root->AddChild(5, kKxXmlTagSingleton);
    static constexpr std::int32_t kModes[] = {1, 2, 3, 4};
    startup->AddEnumAttribute(26, kModes, 4, 0);
    for (std::int32_t id : {73, 74, 75, 76, 77, 85}) startup->AddNumberAttribute(id, 0, 0);
    KxXmlTagSyntax* display = root->AddChild(11, kKxXmlTagSingleton);
    static constexpr std::int32_t kFits[] = {41, 42, 43};
    display->AddEnumAttribute(51, kFits, 3, 0);
    return 0;
  }
};

TEST(KxXmlEntryAreaTest, SetNumberOfMakesTheAttributeFromThePathsSyntax) {
  EntryDocument doc;
  KxXmlTagInstance* startup = doc.GetRootElement()->FindChild(5);
  while (startup->NumberAttributeCount()) delete startup->RemoveNumberAttributeAt(0);
  const std::int32_t path[1] = {5};
  EXPECT_TRUE(KxXmlConfigSetNumberOf(&doc, path, 1, startup, 74, 12));
  ASSERT_NE(startup->FindNumberAttribute(74), nullptr);
  EXPECT_EQ(startup->FindNumberAttribute(74)->GetValue(), 12);
  EXPECT_TRUE(startup->FindNumberAttribute(74)->IsSet());
  EXPECT_TRUE(KxXmlConfigSetNumberOf(&doc, path, 1, startup, 74, 13));
  EXPECT_EQ(startup->NumberAttributeCount(), 1u);
  EXPECT_FALSE(KxXmlConfigSetNumberOf(&doc, path, 1, startup, 999, 1));
  const std::int32_t wrong[1] = {11};
  EXPECT_FALSE(KxXmlConfigSetNumberOf(&doc, wrong, 1, startup, 73, 1)) << "display has no 73";
  EXPECT_FALSE(KxXmlConfigSetNumberOf(&doc, path, 1, nullptr, 73, 1));
}

TEST(KxXmlEntryAreaTest, AreaWrittenReadAndPresetWhenMissing) {
  EntryDocument doc;
  std::int32_t m = -5, l = -5, t = -5, r = -5, b = -5, mon = -5;
  KxXmlTagInstance* startup = doc.GetRootElement()->FindChild(5);
  while (startup->NumberAttributeCount()) delete startup->RemoveNumberAttributeAt(0);
  EXPECT_EQ(KxXmlConfigGetRcArea(&doc, &m, &l, &t, &r, &b, &mon), 0);
  EXPECT_EQ(std::vector<std::int32_t>({m, l, t, r, b, mon}),
            std::vector<std::int32_t>({0, 0, 0, 32767, 32767, 0}));
  EXPECT_EQ(KxXmlConfigGetWindowMode(&doc), -1);

  EXPECT_EQ(KxXmlConfigSetRcArea(&doc, 3, 1, 2, 3, 4, 5), -1);
  EXPECT_EQ(startup->NumberAttributeCount(), 0u) << "nothing written for method 3";
  EXPECT_EQ(KxXmlConfigSetRcArea(&doc, 2, 10, 20, 300, 400, 1), 0);
  EXPECT_EQ(KxXmlConfigGetRcArea(&doc, &m, &l, &t, &r, &b, &mon), 2);
  EXPECT_EQ(std::vector<std::int32_t>({m, l, t, r, b, mon}),
            std::vector<std::int32_t>({2, 10, 20, 300, 400, 1}));

  EXPECT_EQ(KxXmlConfigGetDisplayFit(&doc), 41);
  EXPECT_EQ(KxXmlConfigGetBitmapColors(&doc), -1) << "not in this layout";
  EXPECT_EQ(KxXmlConfigGetMouseMode(&doc), -1) << "no such element";
}

TEST(KxXmlElementTextTest, WideTextArgsAndAdd) {
  EntryDocument doc;
  KxXmlTagSyntax syntax(3, 0);
  KxXmlAttributeSyntax* note = syntax.AddStringAttribute(7, "", 0);
  KxXmlTagInstance element(&syntax, nullptr);
  EXPECT_FALSE(KxXmlAddText(note, &element, nullptr));
  ASSERT_TRUE(KxXmlAddText(note, &element, "h\xC3\xA9llo world"));
  WCHAR buffer[6];
  EXPECT_TRUE(KxXmlGetWideText(buffer, element.FindStringAttribute(7), 6));
  EXPECT_EQ(std::u16string(buffer), u"h\u00e9llo") << "cut to fit, terminated";
  EXPECT_FALSE(KxXmlGetWideText(buffer, nullptr, 6));
  EXPECT_EQ(std::u16string(buffer), u"?");
  const char* args[] = {"first", "second", nullptr};
  EXPECT_TRUE(KxXmlSetTextFromArgs(&element, 7, args));
  KxString text;
  KxXmlGetText(&element, 7, text);
  EXPECT_EQ(std::string(text.GetUtf8()), "first");
  EXPECT_FALSE(KxXmlSetTextFromArgs(&element, 8, args));
  const char* none[] = {nullptr};
  EXPECT_FALSE(KxXmlSetTextFromArgs(&element, 7, none));

  KxList<KxString*> domains;
  GetForestDomainNames(domains);
  EXPECT_EQ(domains.GetCount(), 0);
  KxString joined;
  EXPECT_FALSE(GetJoinedDomainName(joined));
  EXPECT_EQ(std::string(joined.GetUtf8()), "NA");
}

}  // namespace
