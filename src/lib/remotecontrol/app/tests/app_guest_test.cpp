// The Guest application object: its choices from the guest settings (encryption levels,
// protocols), its tables, and NewSession's refusals, which must never leak the entry.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "lib/kx/kx_guest_config.h"
#include "lib/kx/kx_guest_config_access.h"
#include "lib/kx/kx_phonebook_entry.h"
#include "lib/kx/kx_xml_model.h"
#include "lib/remotecontrol/app/app_guest.h"
#include "lib/session/connection.h"
#include "lib/session/guest_config_engine.h"
#include "lib/session/phonebook_entry_engine.h"

namespace {

std::atomic<int> gEntriesAlive{0};

// An entry that counts itself, so that a test sees whether NewSession deleted it.
class CountedEntry : public KxEnginePhonebookEntry {
 public:
  CountedEntry() { ++gEntriesAlive; }
  ~CountedEntry() override { --gEntriesAlive; }
};

CountedEntry* MakeEntry(const char* profile, const char* address, const char* name) {
  auto* entry = new CountedEntry();
  if (profile) entry->SetProfile(KxString(profile, true));
  if (address) entry->SetAddress(KxString(address, true));
  if (name) entry->SetHostName(KxString(name, true));
  return entry;
}

// A Guest application whose settings come from a folder of the test's own.
class FolderApp : public KxAppGuest {
 public:
  explicit FolderApp(std::string folder) : folder_(std::move(folder)) {}
  ~FolderApp() override { ClearLists(); }
  bool GetDataFolder(KxString* folder) override {
    if (folder_.empty()) return false;
    folder->SetUtf8(folder_.c_str());
    return true;
  }
  std::string folder_;
};

std::string TempFolder(const char* name) {
  const auto folder = std::filesystem::temp_directory_path() /
                      (std::string("pgr_app_guest_") + name + "_" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder.string();
}

TEST(KxAppGuestEncryption, ChoiceForEveryPreferredLevel) {
  // Switches 0 and 2..7, as the guest settings may leave them.
  const BYTE all[8] = {1, 0, 1, 1, 1, 1, 1, 1};
  const BYTE noVeryHigh[8] = {1, 0, 0, 1, 1, 1, 1, 0};
  const BYTE onlyData[8] = {0, 0, 0, 1, 0, 0, 0, 0};
  const BYTE nothing[8] = {0, 0, 1, 0, 0, 0, 0, 0};
  struct Case {
    std::int32_t preferred;
    const BYTE* allowed;
    DWORD type;
    DWORD wanted;
    bool refusePlain;
  } cases[] = {
      // Compatible asks for the strongest allowed level, and still takes a plain Host.
      {kx_pb::kEnCompatible, all, 6, 7, false},
      {kx_pb::kEnCompatible, noVeryHigh, 6, 6, false},
      {kx_pb::kEnCompatible, onlyData, 6, 3, false},
      // With no encrypting level allowed only the plain mode is left.
      {kx_pb::kEnCompatible, nothing, 5, 0, false},
      // An unknown value is taken as compatible.
      {99, all, 6, 7, false},
      {kx_pb::kEnNone, all, 6, 2, false},
      {kx_pb::kEnDataIntegrity, all, 6, 3, true},
      {kx_pb::kEnKeyboard, all, 6, 4, true},
      {kx_pb::kEnDataIntegrityAndKeyboard, all, 6, 5, true},
      {kx_pb::kEnHigh, all, 6, 6, true},
      {kx_pb::kEnVeryHigh, noVeryHigh, 6, 7, true},
  };
  for (const Case& c : cases) {
    const KxEncryptionChoice choice = KxChooseEncryption(c.preferred, c.allowed);
    EXPECT_EQ(choice.sessionType, c.type) << c.preferred;
    EXPECT_EQ(choice.wantedEncryption, c.wanted) << c.preferred;
    EXPECT_EQ(choice.refusePlain, c.refusePlain) << c.preferred;
  }
}

TEST(KxAppGuestEncryption, AllowedSwitchesWithoutSettings) {
  FolderApp app("");
  BYTE switches[12];
  std::fill(std::begin(switches), std::end(switches), 9);
  app.GetAllowedEncryption(switches, 1);
  EXPECT_EQ(switches[0], 1);
  EXPECT_EQ(switches[1], 9) << "only the first switch is written";

  std::fill(std::begin(switches), std::end(switches), 9);
  app.GetAllowedEncryption(switches, 12);
  // None stays off unless the settings allow it; 1 and 8 up have no level.
  const BYTE expected[12] = {1, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0, 0};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(switches[i], expected[i]) << i;
}

TEST(KxAppGuestEncryption, AllowedSwitchesFollowTheSettings) {
  const std::string folder = TempFolder("enc");
  {
    KxXmlConfigKovraGuest document;
    ASSERT_EQ(document.CreateDefault(), 0u);
    KxXmlTagInstance* security =
        document.GetRootElement()->FindChild(kKxGuestTagConfiguration)->FindChild(kKxGuestTagSecurity);
    ASSERT_NE(security, nullptr);
    KxXmlSetNumber(security, kKxGuestEncVeryHigh, 0);
    ASSERT_EQ(document.WriteFile((folder + "/guest.xml").c_str(), 0), 0u);
  }
  FolderApp app(folder);
  ASSERT_EQ(app.LoadGuestConfig(), 0u);
  EXPECT_EQ(std::string(app.GetGuestConfigPath().GetUtf8()), folder + "/guest.xml");
  BYTE switches[8];
  app.GetAllowedEncryption(switches, 8);
  EXPECT_EQ(switches[7], 0) << "very high switched off in the settings";
  EXPECT_EQ(switches[6], 1);
  EXPECT_EQ(switches[1], 0);
  EXPECT_EQ(switches[2], 1) << "the settings' own choice for None is honoured";
  EXPECT_EQ(KxStrongestAllowedLevel(switches), 6u);
  std::filesystem::remove_all(folder);
}

TEST(KxAppGuestTables, CompressionAndCache) {
  EXPECT_EQ(KxCompressionFor(kx_pb::kCpNone), 1u);
  EXPECT_EQ(KxCompressionFor(kx_pb::kCpLow), 2u);
  EXPECT_EQ(KxCompressionFor(kx_pb::kCpHigh), 5u);
  EXPECT_EQ(KxCompressionFor(kx_pb::kCpAuto), 3u);
  const std::pair<std::int32_t, DWORD> cache[] = {
      {kx_pb::kCsAuto, 20480}, {kx_pb::kCsNone, 0},     {kx_pb::kCs256, 1024},
      {kx_pb::kCs512, 1024},   {kx_pb::kCs1024, 1024},  {kx_pb::kCs1536, 1536},
      {kx_pb::kCs2048, 2048},  {kx_pb::kCs3072, 3072},  {kx_pb::kCs4096, 4096},
      {kx_pb::kCs6144, 6144},  {kx_pb::kCs8192, 8192},  {kx_pb::kCs10240, 10240},
      {kx_pb::kCs20480, 20480}, {kx_pb::kCs30720, 30720}, {5, 3072}};
  for (const auto& [value, kb] : cache) EXPECT_EQ(KxCacheKbFor(value), kb) << value;
}

TEST(KxAppGuestTables, ProfileRoads) {
  EXPECT_EQ(KxProfileRoadOf("UDP"), KxProfileRoad::kUdp);
  EXPECT_EQ(KxProfileRoadOf("TCP/IP"), KxProfileRoad::kUdp);
  EXPECT_EQ(KxProfileRoadOf("TCP/IP (UDP)"), KxProfileRoad::kUdp);
  EXPECT_EQ(KxProfileRoadOf("Internet"), KxProfileRoad::kUdp);
  EXPECT_EQ(KxProfileRoadOf("LAN (TCP)"), KxProfileRoad::kTcp);
  EXPECT_EQ(KxProfileRoadOf("Internet (TCP)"), KxProfileRoad::kTcp);
  EXPECT_EQ(KxProfileRoadOf("TCP/IP (TCP)"), KxProfileRoad::kTcp);
  EXPECT_EQ(KxProfileRoadOf("HTTP"), KxProfileRoad::kHttp);
  EXPECT_EQ(KxProfileRoadOf("Nimbara"), KxProfileRoad::kWebconnect);
  EXPECT_EQ(KxProfileRoadOf("udp"), KxProfileRoad::kOther) << "names are case-sensitive";
  EXPECT_EQ(KxProfileRoadOf(nullptr), KxProfileRoad::kOther);
}

TEST(KxAppGuestTables, DefaultColours) {
  DWORD table[256] = {};
  EXPECT_FALSE(KxGetDefaultColours(8, nullptr));
  EXPECT_FALSE(KxGetDefaultColours(24, table));
  EXPECT_FALSE(KxGetDefaultColours(2, table));
  EXPECT_EQ(table[0], 0u) << "nothing copied for a depth without a table";

  ASSERT_TRUE(KxGetDefaultColours(8, table));
  EXPECT_EQ(table[9], 0xF0CAA6u);
  EXPECT_EQ(table[10], 0x330000u) << "the level of bits 16-23 changes fastest";
  EXPECT_EQ(table[11], 0x660000u);
  EXPECT_EQ(table[217], 0xCCFFFFu) << "the last cube entry before the white corner";
  EXPECT_EQ(table[218], 0x080808u);
  EXPECT_EQ(table[245], 0xF6F6F6u);
  EXPECT_EQ(table[246], 0xF0FCFFu);
  EXPECT_EQ(table[255], 0xFFFFFFu);
  // Every cube and gray entry is distinct from the fixed ones and from each other.
  std::vector<DWORD> sorted(table, table + 256);
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());

  ASSERT_TRUE(KxGetDefaultColours(16, table));
  EXPECT_EQ(table[0], 0x7C00u);
  EXPECT_EQ(table[2], 0x001Fu);
  ASSERT_TRUE(KxGetDefaultColours(4, table));
  EXPECT_EQ(table[8], 0xC0C0C0u);
  EXPECT_EQ(KxDefaultColourCount(32), 3u);
  EXPECT_EQ(KxDefaultColourCount(24), 0u);
}

TEST(KxAppGuestTables, StatusTexts) {
  FolderApp app("");
  EXPECT_EQ(std::u16string(app.GetStatusText(5)), u"Gateway not found");
  EXPECT_EQ(std::u16string(app.GetStatusText(9)), u"Host generic error %s");
  EXPECT_EQ(std::u16string(app.GetStatusText(1)), u"Name server %s not found");
  EXPECT_EQ(std::u16string(app.GetStatusText(8)), u"<?>");
  EXPECT_STREQ(app.GetClassName(), "KxAppGuest");
  EXPECT_NE(app.GetLocalHostName(), nullptr);
  EXPECT_EQ(app.GetLocalHostName(), app.GetLocalHostName()) << "filled once";
}

// From closing on, a second close does nothing and says so: the close under way still has
// the settings. Just below closing the close runs and drops them.
TEST(KxAppGuestClose, ASecondCloseFromClosingOnIsRefused) {
  for (const DWORD status : {kx_app_status::kClosing, kx_app_status::kClosed,
                             kx_app_status::kExecEnded, kx_app_status::kOpenFailed}) {
    FolderApp app("");
    ASSERT_EQ(app.LoadGuestConfig(), 0u);
    app.SetStatus(status);
    EXPECT_EQ(app.CloseI(), 1u) << status;
    EXPECT_EQ(app.GetStatus(), status);
    EXPECT_NE(app.GetGuestConfig(), nullptr) << status;
    app.SetStatus(kx_app_status::kClosed);
  }
  FolderApp app("");
  ASSERT_EQ(app.LoadGuestConfig(), 0u);
  app.SetStatus(kx_app_status::kCloseThreadStarted);
  EXPECT_EQ(app.CloseI(), 0u);
  EXPECT_EQ(app.GetStatus(), kx_app_status::kClosing);
  EXPECT_EQ(app.GetGuestConfig(), nullptr);
  app.SetStatus(kx_app_status::kClosed);
}

// Every refusal deletes the entry and leaves nothing listed.
TEST(KxAppGuestNewSession, RefusalsDeleteTheEntry) {
  FolderApp app("");
  struct Case {
    const char* what;
    const char* profile;
    const char* address;
    const char* name;
    DWORD expected;
  } cases[] = {
      {"TCP without address", "LAN (TCP)", nullptr, "host", 2},
      {"HTTP without address", "HTTP", "", nullptr, 2},
      {"web connect without address", "Nimbara", nullptr, "host", 2},
      {"other profile without anything", "Modem", nullptr, nullptr, 2},
      // UDP takes the name alone, but no UDP line is enabled.
      {"UDP without a line", "UDP", nullptr, "host", 1},
      {"missing profile is UDP", nullptr, "10.0.0.1", nullptr, 1},
      // The Guest application alone has no hosted-service settings to offer.
      {"web connect without settings", "Nimbara", "host", nullptr, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(app.NewSession(MakeEntry(c.profile, c.address, c.name), kx_pb::kStypeRc), c.expected)
        << c.what;
    EXPECT_EQ(gEntriesAlive.load(), 0) << c.what;
    EXPECT_TRUE(app.GetConnections().empty()) << c.what;
    EXPECT_TRUE(app.GetGateways().empty()) << c.what;
    EXPECT_TRUE(app.GetWebconnects().empty()) << c.what;
    EXPECT_TRUE(app.GetSessions().empty()) << c.what;
  }
  EXPECT_EQ(app.NewSession(nullptr, kx_pb::kStypeRc), 1u);
  // The description of the last attempt: the address when the entry has no description.
  EXPECT_EQ(std::string(app.GetSessionDescription().GetUtf8()), "host");

  app.SetStatus(kx_app_status::kPreClosing);
  EXPECT_EQ(app.NewSession(MakeEntry("LAN (TCP)", "10.0.0.1", nullptr), kx_pb::kStypeRc), 1u);
  EXPECT_EQ(gEntriesAlive.load(), 0);
  app.SetStatus(kx_app_status::kClosed);  // nothing is left to close
}

}  // namespace

namespace {

KxXmlTagInstance* Communication(KxXmlConfigKovraGuest& document) {
  return document.GetRootElement()->FindChild(kKxGuestTagConfiguration)->FindChild(kKxGuestTagCommunication);
}

// Only enabled UDP profiles make a line at open; TCP lines are made per session.
TEST(KxAppGuestOpen, EnablesTheUdpProfilesOfTheSettings) {
  const std::string folder = TempFolder("protocols");
  {
    KxXmlConfigKovraGuest document;
    ASSERT_EQ(document.CreateDefault(), 0u);
    KxXmlTagInstance* communication = Communication(document);
    while (communication->ChildCount() > 0) communication->DeleteChild(communication->GetChildAt(0));
    KxXmlTagInstance* udp = KxGuestAddProfile(&document, KxString("UDP office", true), kKxGuestTagUdp);
    ASSERT_NE(udp, nullptr);
    KxXmlSetNumberCreate(udp, kKxGuestProfileEnable, 1);
    KxXmlSetNumberCreate(udp, kKxGuestRecvPort, 2001);
    KxXmlSetNumberCreate(udp, kKxGuestSendPort, 2002);
    KxList<KxString*> addresses;
    KxString first("10.0.0.7", true), second("10.0.0.8", true);
    addresses.Add(&first);
    addresses.Add(&second);
    ASSERT_TRUE(KxGuestSetBroadcastAddresses(addresses, &document, udp));
    KxXmlTagInstance* off = KxGuestAddProfile(&document, KxString("UDP off", true), kKxGuestTagUdp);
    KxXmlSetNumberCreate(off, kKxGuestProfileEnable, 0);
    KxXmlTagInstance* tcp = KxGuestAddProfile(&document, KxString("TCP", true), kKxGuestTagTcp);
    KxXmlSetNumberCreate(tcp, kKxGuestProfileEnable, 1);
    ASSERT_EQ(document.WriteFile((folder + "/guest.xml").c_str(), 0), 0u);
  }
  FolderApp app(folder);
  ASSERT_EQ(app.LoadGuestConfig(), 0u);
  ASSERT_EQ(app.EnableProtocols(), 0u);
  const std::vector<KxConnection*> connections = app.GetConnections();
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_STREQ(connections[0]->GetClassName(), "KxConnectionNetUdp");
  EXPECT_STREQ(connections[0]->GetName(), "UDP office");

  // The broadcast list names its address list; "text - name" names it by the text after
  // the first "- ", and a reference with nothing after it is skipped.
  KxXmlConfigKovraGuest& document = app.GetGuestConfig()->Document();
  KxXmlTagInstance* udp = document.GetProfileAt(0);
  KxAddressTextList list;
  ASSERT_TRUE(KxFillBroadcastList(&list, app.GetGuestConfig(), udp));
  ASSERT_EQ(list.GetCount(), 2u);
  EXPECT_STREQ(list.GetCopy(1).GetText(), "10.0.0.8");
  EXPECT_FALSE(KxFillBroadcastList(nullptr, app.GetGuestConfig(), udp));
  EXPECT_FALSE(KxFillBroadcastList(&list, nullptr, udp));
  KxAddressTextList none;
  EXPECT_TRUE(KxFillBroadcastList(&none, app.GetGuestConfig(), document.GetProfileAt(2)))
      << "a profile without broadcast lists";
  EXPECT_EQ(none.GetCount(), 0u);

  // Closed here first, without a report: a report posted from its destructor would name
  // the deleted net to an application that runs no loop.
  for (KxConnection* connection : connections) {
    connection->Close(false);
    app.RemoveConnection(connection, true);
  }
  std::filesystem::remove_all(folder);
}


// The name-server settings of the first UDP profile reach the application's activation;
// a group it refuses does not fail the open.
TEST(KxAppGuestOpen, NameServersFromTheSettings) {
  struct Case {
    const char* what;
    bool use;
    const char* space;
    const char* first;
    const char* second;
    bool firstClient;
    bool secondClient;
  } cases[] = {
      {"both servers", true, "OFFICE", "NS-ONE", "NS-TWO", true, true},
      {"the second only", true, "OFFICE", "", "NS-TWO", false, true},
      {"switched off", false, "OFFICE", "NS-ONE", "NS-TWO", false, false},
      {"a group too long", true, "OFFICE789", "NS-ONE", "NS-TWO", false, false},
  };
  for (const Case& c : cases) {
    const std::string folder = TempFolder("pns");
    {
      KxXmlConfigKovraGuest document;
      ASSERT_EQ(document.CreateDefault(), 0u);
      KxXmlTagInstance* udp = Communication(document)->FindChild(kKxGuestTagUdp);
      ASSERT_NE(udp, nullptr) << c.what;
      KxXmlSetNumberCreate(udp, kKxGuestUsePns, c.use ? 1 : 0);
      KxXmlSetTextCreate(udp, kKxGuestPns1, KxString(c.first, true));
      KxXmlSetTextCreate(udp, kKxGuestPns2, KxString(c.second, true));
      KxXmlTagInstance* names =
          document.GetRootElement()->FindChild(kKxGuestTagConfiguration)->FindChild(kKxGuestTagNames);
      ASSERT_NE(names, nullptr) << c.what;
      KxXmlSetTextCreate(names, kKxGuestPnsSpace, KxString(c.space, true));
      ASSERT_EQ(document.WriteFile((folder + "/guest.xml").c_str(), 0), 0u);
    }
    FolderApp app(folder);
    ASSERT_EQ(app.LoadGuestConfig(), 0u) << c.what;
    EXPECT_EQ(app.ConfigureNameServers(), 0u) << c.what;
    EXPECT_EQ(app.GetNameServerClient(0) != nullptr, c.firstClient) << c.what;
    EXPECT_EQ(app.GetNameServerClient(1) != nullptr, c.secondClient) << c.what;
    if (KxQnsClient* client = app.GetNameServerClient(1)) {
      EXPECT_EQ(client->GetServerName(), u"NS-TWO") << c.what;
    }
    std::filesystem::remove_all(folder);
  }
}

}  // namespace
