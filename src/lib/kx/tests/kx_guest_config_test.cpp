#include "lib/kx/kx_guest_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "lib/base/qtl_trace.h"
#include "lib/kx/kx_dpapi_text.h"
#include "lib/kx/kx_guest_config_access.h"
#include "lib/kx/kx_xml_protected.h"
#include "lib/kx/tests/kx_test_text.h"
#include "lib/kx/tests/kx_xml_outside_readers.h"
#include "lib/kx/tests/kx_xml_test_support.h"
#include "platform/sys/dpapi.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;
namespace t = kx_xml_test;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteRaw(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

fs::path Folder() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const fs::path folder = pgr::test::TestHome() / "guest-config" / info->test_suite_name() / info->name();
  std::error_code ec;
  fs::remove_all(folder, ec);
  fs::create_directories(folder);
  return folder;
}

using kx_test::K;
using kx_test::Utf8;

KxXmlTagInstance* At(KxXmlConfigKovraGuest& doc, std::initializer_list<std::int32_t> path) {
  std::vector<std::int32_t> tags(path);
  return doc.SelectPath(tags.data(), static_cast<std::uint32_t>(tags.size()));
}

std::string Text(const KxXmlTagInstance* element, std::int32_t id) {
  const KxXmlAttributeString* attribute = element ? element->FindStringAttribute(id) : nullptr;
  return attribute ? Utf8(attribute->GetText()) : "<missing>";
}

std::string Written(KxXmlConfigKovraGuest& doc, std::int32_t valueType) {
  std::vector<char> buffer(1 << 20);
  std::size_t length = 0;
  const DWORD result = doc.WriteText(buffer.data(), buffer.size(), &length, valueType);
  if (result) return "error " + std::to_string(result);
  return std::string(buffer.data(), length);
}

// Every secret set, profiles of all kinds, addresses, and texts that need care.
void FillRich(KxXmlConfigKovraGuest& doc) {
  ASSERT_EQ(doc.CreateDefault(), 0u);
  doc.UseNames();
  KxXmlTagInstance* service = doc.GetProfileAt(0);
  ASSERT_NE(service, nullptr);
  KxXmlSetText(service, kKxGuestWcPassword, K("s\xC3\xA9rvice\tpass"));
  KxXmlSetText(service, kKxGuestAccountPassword, K("account-pass"));
  KxXmlSetText(service, kKxGuestAccountSecret, K("basic<secret>&"));
  KxXmlSetText(At(doc, {2, 13}), kKxGuestPwdFullScreen, K("fs-secret-1"));
  KxXmlSetText(At(doc, {2, 13}), kKxGuestPwdDisconnect, K("disc\x01onnect"));
  doc.SetSkinProxyAuthPassword(K("proxy pw"));
  doc.SetFolderPhonebook(K("/home/u/Phone book\\x_y"));
  doc.SetDefaultSessionType(19);
  doc.SetFmIconsMode(29);
  KxXmlTagInstance* udp = KxGuestAddProfile(&doc, K("Second UDP"), kKxGuestTagUdp);
  KxList<KxString*> addresses;
  addresses.Add(new KxString("192.168.0.255", true));
  addresses.Add(new KxString("10.0.0.255", true));
  ASSERT_TRUE(KxGuestSetBroadcastAddresses(addresses, &doc, udp));
  KxPtrListRemoveAll(addresses);
  KxGuestAddProfile(&doc, K("TCP \"quoted\""), kKxGuestTagTcp);
  KxGuestAddProfile(&doc, K("Service 2"), kKxGuestTagWebConnect);
}

// ---------------------------------------------------------------------------------------
// Schema and defaults

TEST(KxGuestConfigSchemaTest, BuildsAndNamesItself) {
  KxXmlConfigKovraGuest doc;
  EXPECT_EQ(doc.GetSyntaxResult(), 0u);
  EXPECT_STREQ(doc.GetClassName(), "KovraGuest");
  EXPECT_EQ(doc.GetRootElement(), nullptr) << "no tree before CreateDefault or a load";
  EXPECT_STREQ(doc.GetTagName(21), "active_directory_connections");
  EXPECT_STREQ(doc.GetAttributeName(185), "Last");
  EXPECT_STREQ(doc.GetAttributeName(8), "conf_non-empty");
  EXPECT_STREQ(doc.GetValueName(30), "fm_icons_Local");
}

TEST(KxGuestConfigSchemaTest, DefaultDocumentHasEveryElementInOrder) {
  KxXmlConfigKovraGuest doc;
  ASSERT_EQ(doc.CreateDefault(), 0u);
  auto tags = [](const KxXmlTagInstance* element) {
    std::vector<std::int32_t> ids;
    for (std::uint32_t i = 0; element && i < element->ChildCount(); ++i) {
      ids.push_back(element->GetChildAt(i)->GetTagId());
    }
    return ids;
  };
  const KxXmlTagInstance* root = doc.GetRootElement();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->GetTagId(), 1);
  EXPECT_EQ(tags(root), (std::vector<std::int32_t>{4, 2, 18}));
  EXPECT_EQ(tags(At(doc, {2})), (std::vector<std::int32_t>{7, 3, 11, 12, 19, 20, 13, 17, 21, 14}));
  EXPECT_EQ(tags(At(doc, {2, 7})), (std::vector<std::int32_t>{16, 9, 8}));
  EXPECT_EQ(tags(At(doc, {4})), (std::vector<std::int32_t>{5}));
  EXPECT_EQ(tags(At(doc, {4, 5})), (std::vector<std::int32_t>{})) << "no address by default";
  EXPECT_EQ(tags(At(doc, {2, 14})), (std::vector<std::int32_t>{15}));
  EXPECT_EQ(Text(At(doc, {4, 5}), kKxGuestAddressListName), "My list");
  KxXmlTagInstance* udp = At(doc, {2, 7, 8});
  ASSERT_EQ(udp->CountBroadcastLists(), 1u);
  EXPECT_EQ(KxGuestFindBroadcastList(&doc, udp), At(doc, {4, 5}));
}

// The defaults that differ between profile kinds or surprise, and the service defaults.
TEST(KxGuestConfigSchemaTest, DefaultsTable) {
  KxXmlConfigKovraGuest doc;
  ASSERT_EQ(doc.CreateDefault(), 0u);
  struct Number {
    std::vector<std::int32_t> path;
    std::int32_t id;
    std::int32_t value;
  } numbers[] = {
      {{2, 7, 9}, kKxGuestRecvPort, 1970},  {{2, 7, 8}, kKxGuestRecvPort, 0},
      {{2, 7, 9}, kKxGuestSendPort, 1970},  {{2, 7, 8}, kKxGuestSendPort, 1970},
      {{2, 7, 8}, kKxGuestMtu, 2600},       {{2, 7, 16}, kKxGuestProfileEnable, 0},
      {{2, 7, 9}, kKxGuestProfileEnable, 1}, {{2, 7, 8}, kKxGuestProfileEnable, 1},
      {{2, 7, 16}, kKxGuestUseProxyHttp, 1}, {{2, 12}, kKxGuestConnectAttempts, 1},
      {{2, 21}, 179, 300},                  {{2, 19}, 143, 443},
      {{2, 14, 15}, 49, 1},                 {{2, 14, 15}, 90, 10},
      {{2, 14, 15}, 51, 0},                 {{18}, kKxGuestRunWizard, 1},
      {{2, 3}, 8, 1},                       {{2, 13}, kKxGuestEncVeryHigh, 1},
  };
  for (const auto& n : numbers) {
    const KxXmlTagInstance* element = doc.SelectPath(n.path.data(), static_cast<std::uint32_t>(n.path.size()));
    EXPECT_EQ(KxXmlGetNumberOr(n.id, element, -99), n.value) << n.id;
  }
  struct Choice {
    std::vector<std::int32_t> path;
    std::int32_t id;
    std::int32_t valueId;
  } choices[] = {
      {{2, 12}, kKxGuestDefaultSession, 17}, {{2, 20}, 153, 30}, {{2, 12}, kKxGuestReconnect, 12},
      {{2, 19}, 140, 20},                    {{2, 20}, 152, 26}, {{2, 19}, 146, 24},
  };
  for (const auto& c : choices) {
    const KxXmlTagInstance* element = doc.SelectPath(c.path.data(), static_cast<std::uint32_t>(c.path.size()));
    EXPECT_EQ(element->FindNumberAttribute(c.id)->GetEnumValueId(), c.valueId) << c.id;
  }
  struct Texts {
    std::vector<std::int32_t> path;
    std::int32_t id;
    std::string text;
  } texts[] = {
      // No built-in service password, and both service addresses on https.
      {{2, 7, 16}, kKxGuestWcPassword, ""},
      {{2, 7, 16}, kKxGuestWcUrl, "https://nimbara.example/cm"},
      {{2, 7, 16}, kKxGuestAccountUrl, "https://nimbara.example/cm"},
      {{2, 7, 16}, kKxGuestProfileName, "Nimbara"},
      {{2, 7, 16}, kKxGuestWcUser, "myaccount"},
      {{2, 7, 9}, kKxGuestProfileName, "TCP/IP (TCP)"},
      {{2, 7, 8}, kKxGuestProfileName, "TCP/IP (UDP)"},
      {{2, 7, 8}, kKxGuestPns1, "pns1.nimbara.example"},
      {{2, 3}, 16, "zfm.log"},
      {{2, 11}, kKxGuestPnsSpace, "PUBLIC"},
      {{2, 12}, 135, "Ctrl-Alt-D"},
      {{2, 17}, 122, "TCP/IP (TCP)"},
      {{2, 19}, 142, "skins.nimbara.example"},
  };
  for (const auto& c : texts) {
    const KxXmlTagInstance* element = doc.SelectPath(c.path.data(), static_cast<std::uint32_t>(c.path.size()));
    EXPECT_EQ(Text(element, c.id), c.text) << c.id;
  }
  // Secrets, keys and minimums are declared with their flags.
  const KxXmlTagSyntax* service = At(doc, {2, 7, 16})->GetSyntax();
  for (std::int32_t id : {kKxGuestWcPassword, kKxGuestAccountPassword, kKxGuestAccountSecret}) {
    EXPECT_EQ(service->FindStringAttributeSyntax(id)->GetFlags() & 0x06u, 0x06u) << id;
  }
  EXPECT_TRUE(service->FindStringAttributeSyntax(kKxGuestProfileName)->IsKey());
  EXPECT_EQ(At(doc, {2, 7, 8})->GetSyntax()->FindNumberAttributeSyntax(kKxGuestMtu)->GetReferenceNumber(), 512);
  EXPECT_TRUE(At(doc, {2, 12})->GetSyntax()->FindNumberAttributeSyntax(kKxGuestAutoTakeControl)->IsRequired());
}

TEST(KxGuestConfigSchemaTest, KeysStayUniqueAcrossProfileKinds) {
  KxXmlConfigKovraGuest doc;
  ASSERT_EQ(doc.CreateDefault(), 0u);
  KxXmlTagInstance* tcp = At(doc, {2, 7, 9});
  KxXmlSetText(tcp, kKxGuestProfileName, K("Nimbara"));
  EXPECT_NE(Text(tcp, kKxGuestProfileName), "Nimbara");
  KxXmlSetText(tcp, kKxGuestProfileName, K(""));
  EXPECT_NE(Text(tcp, kKxGuestProfileName), "");
  KxXmlSetText(tcp, kKxGuestProfileName, K("Mine"));
  EXPECT_EQ(Text(tcp, kKxGuestProfileName), "Mine");
}

TEST(KxGuestConfigSchemaTest, RequiredValuesAreWrittenAndReferencesFollowRenames) {
  KxXmlConfigKovraGuest doc;
  ASSERT_EQ(doc.CreateDefault(), 0u);
  doc.UseNames();
  std::string text = Written(doc, kKxXmlValueRecord);
  // Required attributes go out at their defaults; other unset numbers do not.
  EXPECT_NE(text.find("auto_take_ctrl=\"1\""), std::string::npos);
  EXPECT_EQ(text.find("rc_tool_bar="), std::string::npos);
  EXPECT_NE(text.find("<brlist brlist_ref=\"My list\"/>"), std::string::npos);
  // The reference holds the list, not its name.
  KxXmlSetText(At(doc, {4, 5}), kKxGuestAddressListName, K("Lab - 2nd floor"));
  text = Written(doc, kKxXmlValueRecord);
  EXPECT_NE(text.find("brlist_ref=\"Lab - 2nd floor\""), std::string::npos);
  EXPECT_EQ(KxGuestFindBroadcastList(&doc, At(doc, {2, 7, 8})), At(doc, {4, 5}))
      << "a list name holding \"- \" is still found";

  // An address without its type is reported.
  KxXmlConfigKovraGuest back;
  t::Messages messages;
  back.SetMessageHandler(&messages);
  const std::string withAddress =
      text.substr(0, text.find("</addresslist>")) + "<address addr_name=\"10.0.0.1\"/>\n" +
      text.substr(text.find("</addresslist>"));
  EXPECT_EQ(back.LoadText(withAddress.c_str()), 0u);
  EXPECT_TRUE(messages.Contains("Required attribute 20 is missing in 5")) << messages.All();
}

// ---------------------------------------------------------------------------------------
// Text form: every name and encoding mode and value type

using kx_xml_test::WriteMode;

class KxGuestConfigModesTest : public ::testing::TestWithParam<WriteMode> {};

TEST_P(KxGuestConfigModesTest, WrittenAndReadBackTheSame) {
  const WriteMode m = GetParam();
  KxXmlConfigKovraGuest doc;
  FillRich(doc);
  doc.SetNameMode(m.nameMode);
  doc.SetWriteEncodingMode(m.encodingMode);
  const std::string text = Written(doc, m.valueType);
  ASSERT_EQ(text.rfind("error", 0), std::string::npos) << text;
  // Whatever the mode, no secret goes out as itself.
  for (const char* secret : {"account-pass", "basic&lt;secret&gt;", "proxy pw", "fs-secret-1"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
  KxXmlConfigKovraGuest back;
  t::Messages messages;
  back.SetMessageHandler(&messages);
  ASSERT_EQ(back.LoadText(text.c_str()), 0u) << messages.All();
  EXPECT_TRUE(messages.texts.empty()) << messages.All();
  EXPECT_EQ(t::CompareTrees(doc.GetRootElement(), &doc, back.GetRootElement(), &back), "");
  EXPECT_EQ(Utf8(back.GetSkinProxyAuthPassword()), "proxy pw");
}

INSTANTIATE_TEST_SUITE_P(AllModes, KxGuestConfigModesTest,
                         ::testing::ValuesIn(kx_xml_test::AllWriteModes()),
                         kx_xml_test::WriteModeName);

TEST(KxGuestConfigFileTest, NameFormFileIsXmlForOutsideReaders) {
  const fs::path folder = Folder();
  KxXmlConfigKovraGuest doc;
  FillRich(doc);
  const std::string path = (folder / "guest.xml").string();
  std::string error;
  ASSERT_EQ(KxGuestConfigSave(doc, path.c_str(), &error), 0u) << error;
  EXPECT_EQ(t::XmllintComplaint(path), "") << ReadFile(path);
  std::string pythonError;
  const auto attributes = t::PythonAttributes(path, &pythonError);
  ASSERT_EQ(pythonError, "");
  bool sawFolder = false, sawProtected = false, sawProfileName = false;
  for (const auto& a : attributes) {
    if (a.name == "folder_phonebook") sawFolder = a.value == "/home/u/Phone book\\x_y";
    if (a.name == "prof_name" && a.value == "TCP \"quoted\"") sawProfileName = true;
    if (a.name == "skin_proxy_auth_password") sawProtected = a.value.rfind("01000001", 0) == 0;
    EXPECT_NE(a.value, "proxy pw");
    EXPECT_NE(a.name, "8") << "names, never bare numbers";
  }
  EXPECT_TRUE(sawFolder);
  EXPECT_TRUE(sawProfileName);
  EXPECT_TRUE(sawProtected) << "secrets in the protected record form";
  // A reference is written as the list's name.
  EXPECT_NE(ReadFile(path).find("brlist_ref=\"My list\""), std::string::npos);
}

// ---------------------------------------------------------------------------------------
// Secrets

std::string StoredValue(const std::string& file, const std::string& attribute) {
  const std::string key = attribute + "=\"";
  const std::size_t at = file.find(key);
  if (at == std::string::npos) return "";
  const std::size_t end = file.find('"', at + key.size());
  return file.substr(at + key.size(), end - at - key.size());
}

std::string OpenRecord(const std::string& hex) {
  char key[8];
  KxXmlMakeKeyText(key, "");
  std::vector<char> out(hex.size() / 2 + 1);
  std::uint32_t version = 0;
  const char* opened = KxXmlDecodeValue(out.data(), out.size(), hex.c_str(), kKxXmlValueRecord, key, &version);
  return opened ? opened : "<not a record>";
}

TEST(KxGuestConfigSecretsTest, SecretsAreUserBoundInsideTheProtectedForm) {
  const fs::path folder = Folder();
  KxXmlConfigKovraGuest doc;
  FillRich(doc);
  const std::string path = (folder / "guest.xml").string();
  ASSERT_EQ(KxGuestConfigSave(doc, path.c_str(), nullptr), 0u);
  const std::string file = ReadFile(path);
  const std::string inner = OpenRecord(StoredValue(file, "skin_proxy_auth_password"));
  EXPECT_EQ(inner.rfind("ENCRYPTED:DPAPI2:", 0), 0u) << inner;
  std::u16string plain, error;
  ASSERT_TRUE(UnprotectPasswordText(KxString(inner.c_str(), true).GetWide(), plain, error));
  EXPECT_EQ(plain, u"proxy pw");

  KxXmlConfigKovraGuest back;
  ASSERT_EQ(KxGuestConfigLoad(back, path.c_str(), nullptr), 0u);
  EXPECT_EQ(Utf8(back.GetSkinProxyAuthPassword()), "proxy pw");
  EXPECT_EQ(Text(back.GetProfileAt(0), kKxGuestWcPassword), "s\xC3\xA9rvice\tpass");
}

TEST(KxGuestConfigSecretsTest, ObscuredOnlyFormIsReadAndResavedBound) {
  const fs::path folder = Folder();
  // A file as a program that only obscures writes it.
  KxXmlConfigKovraGuest old;
  FillRich(old);
  old.SetUserBoundSecrets(false);
  const std::string path = (folder / "guest.xml").string();
  ASSERT_EQ(old.WriteFile(path.c_str(), kKxXmlValueRecord), 0u);
  EXPECT_EQ(OpenRecord(StoredValue(ReadFile(path), "skin_proxy_auth_password")), "proxy pw");

  KxXmlConfigKovraGuest doc;
  ASSERT_EQ(KxGuestConfigLoad(doc, path.c_str(), nullptr), 0u);
  EXPECT_EQ(Utf8(doc.GetSkinProxyAuthPassword()), "proxy pw");
  ASSERT_EQ(KxGuestConfigSave(doc, path.c_str(), nullptr), 0u);
  EXPECT_EQ(OpenRecord(StoredValue(ReadFile(path), "skin_proxy_auth_password")).rfind("ENCRYPTED:DPAPI2:", 0), 0u);
}

TEST(KxGuestConfigSecretsTest, FileWithoutProtectionIsSavedProtected) {
  const fs::path folder = Folder();
  KxXmlConfigKovraGuest old;
  FillRich(old);
  old.SetUserBoundSecrets(false);
  old.SetWriteEncodingMode(kKxXmlEncodeNone);
  const std::string path = (folder / "guest.xml").string();
  ASSERT_EQ(old.WriteFile(path.c_str(), kKxXmlValuePlain), 0u);
  ASSERT_NE(ReadFile(path).find("proxy pw"), std::string::npos) << "the old form: in clear";

  KxXmlConfigKovraGuest doc;
  ASSERT_EQ(KxGuestConfigLoad(doc, path.c_str(), nullptr), 0u);
  EXPECT_EQ(Utf8(doc.GetSkinProxyAuthPassword()), "proxy pw");
  ASSERT_EQ(KxGuestConfigSave(doc, path.c_str(), nullptr), 0u);
  const std::string file = ReadFile(path);
  EXPECT_EQ(file.find("proxy pw"), std::string::npos);
  EXPECT_EQ(file.find("(RAW)"), std::string::npos);
}

class KeyFileAside {
 public:
  KeyFileAside() : path_(pgr::sys::DataProtectionKeyPath()) {
    saved_ = ReadFile(path_);
    std::error_code ec;
    fs::remove(path_, ec);
  }
  ~KeyFileAside() { Restore(); }
  void Restore() {
    std::error_code ec;
    fs::remove_all(path_, ec);
    WriteRaw(path_, saved_);
    fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_write, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  std::string saved_;
};

TEST(KxGuestConfigSecretsTest, AnotherUsersSecretIsKeptAsStoredAndReported) {
  const fs::path folder = Folder();
  KxXmlConfigKovraGuest doc;
  FillRich(doc);
  const std::string path = (folder / "guest.xml").string();
  ASSERT_EQ(KxGuestConfigSave(doc, path.c_str(), nullptr), 0u);
  const std::string bound = OpenRecord(StoredValue(ReadFile(path), "skin_proxy_auth_password"));
  {
    KeyFileAside aside;  // now another key: as if another user read the file
    KxXmlConfigKovraGuest other;
    t::Messages messages;
    other.SetMessageHandler(&messages);
    ASSERT_EQ(KxGuestConfigLoad(other, path.c_str(), nullptr), 0u);
    EXPECT_TRUE(messages.Contains("cannot be opened by this user")) << messages.All();
    EXPECT_EQ(messages.All().find("proxy pw"), std::string::npos);
    ASSERT_EQ(KxGuestConfigSave(other, path.c_str(), nullptr), 0u);
    EXPECT_EQ(OpenRecord(StoredValue(ReadFile(path), "skin_proxy_auth_password")), bound)
        << "kept exactly, not bound a second time";
  }
  KxXmlConfigKovraGuest back;
  ASSERT_EQ(KxGuestConfigLoad(back, path.c_str(), nullptr), 0u);
  EXPECT_EQ(Utf8(back.GetSkinProxyAuthPassword()), "proxy pw") << "its owner still opens it";
}

TEST(KxGuestConfigSecretsTest, SaveThatCannotBindASecretFailsAndKeepsTheOldFile) {
  const fs::path folder = Folder();
  const std::string path = (folder / "guest.xml").string();
  KxXmlConfigKovraGuest doc;
  FillRich(doc);
  ASSERT_EQ(KxGuestConfigSave(doc, path.c_str(), nullptr), 0u);
  const std::string before = ReadFile(path);
  doc.SetSkinProxyAuthPassword(K("new password"));
  {
    KeyFileAside aside;
    fs::create_directories(aside.path());  // the key cannot be read or made
    std::string error;
    EXPECT_NE(KxGuestConfigSave(doc, path.c_str(), &error), 0u);
    EXPECT_NE(error.find("left as it was"), std::string::npos) << error;
    EXPECT_EQ(error.find("new password"), std::string::npos);
  }
  EXPECT_EQ(ReadFile(path), before);
  for (const auto& entry : fs::directory_iterator(folder)) {
    EXPECT_EQ(entry.path().filename(), "guest.xml") << "no temporary file left behind";
  }
}

std::string g_traced;
void Trace(const char* text, std::size_t length) { g_traced.append(text, length); }

// Saving, reading, a damaged file and a failed save: the trace log gets what happened,
// never a secret, plain, bound or protected.
TEST(KxGuestConfigSecretsTest, NothingSecretReachesTheTraceLog) {
  const fs::path folder = Folder();
  const std::string path = (folder / "guest.xml").string();
  g_traced.clear();
  const auto previous = pgr::base::SetTraceSink(Trace);
  KxXmlConfigKovraGuest doc;
  FillRich(doc);
  ASSERT_EQ(KxGuestConfigSave(doc, path.c_str(), nullptr), 0u);
  const std::string file = ReadFile(path);
  const std::string stored = StoredValue(file, "skin_proxy_auth_password");
  const std::string bound = OpenRecord(stored);
  KxXmlConfigKovraGuest back;
  ASSERT_EQ(KxGuestConfigLoad(back, path.c_str(), nullptr), 0u);
  // Damaged right after a protected value, so the reader's place quotes it.
  WriteRaw(path, file.substr(0, file.find(stored) + stored.size() + 3) + "<<<");
  KxXmlConfigKovraGuest damaged;
  EXPECT_NE(KxGuestConfigLoad(damaged, path.c_str(), nullptr), 0u);
  {
    KeyFileAside aside;
    fs::create_directories(aside.path());
    EXPECT_NE(KxGuestConfigSave(doc, path.c_str(), nullptr), 0u);
  }
  pgr::base::SetTraceSink(previous);
  EXPECT_NE(g_traced.find("KxGuestConfigLoad"), std::string::npos) << "the tap heard the load";
  for (const std::string& secret :
       {std::string("proxy pw"), std::string("account-pass"), stored.substr(0, 24), stored.substr(stored.size() - 10),
        bound.substr(17, 16)}) {
    EXPECT_EQ(g_traced.find(secret), std::string::npos) << secret << "\n" << g_traced;
  }
}

// ---------------------------------------------------------------------------------------
// Loading and saving the file

TEST(KxGuestConfigFileTest, MissingFileGivesTheDefaultDocument) {
  const fs::path folder = Folder();
  KxXmlConfigKovraGuest doc;
  std::string error;
  EXPECT_EQ(KxGuestConfigLoad(doc, (folder / "none.xml").string().c_str(), &error), 4u);
  EXPECT_EQ(error, "");
  ASSERT_NE(doc.GetRootElement(), nullptr);
  EXPECT_EQ(doc.GetProfileCount(), 3u);
  EXPECT_EQ(doc.GetNameMode(), kKxXmlNamesNames);
}

TEST(KxGuestConfigFileTest, DefaultPathIsInTheUsersConfigurationFolder) {
  const std::string path = KxGuestConfigPath();
  const fs::path expected = fs::path(std::getenv("XDG_CONFIG_HOME")) / "pelgar" / "guest.xml";
  EXPECT_EQ(path, expected.string());
  KxXmlConfigKovraGuest doc;
  doc.CreateDefault();
  ASSERT_EQ(KxGuestConfigSave(doc, nullptr, nullptr), 0u);
  EXPECT_TRUE(fs::exists(path));
  KxXmlConfigKovraGuest back;
  EXPECT_EQ(KxGuestConfigLoad(back, nullptr, nullptr), 0u);
  fs::remove(path);
}

TEST(KxGuestConfigFileTest, CutOrMalformedFileIsReportedAndKept) {
  const fs::path folder = Folder();
  KxXmlConfigKovraGuest doc;
  FillRich(doc);
  const std::string path = (folder / "guest.xml").string();
  ASSERT_EQ(KxGuestConfigSave(doc, path.c_str(), nullptr), 0u);
  const std::string whole = ReadFile(path);
  const std::string cases[] = {
      whole.substr(0, whole.size() / 2),           // cut in the middle
      whole.substr(0, whole.size() - 20),          // cut before the last closing tag
      "<?xml version=\"1.0\"?>\r\n<other/>\r\n",  // not a settings file
      "not xml at all",
      "",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 40));
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder)) fs::remove(entry.path(), ec);
    WriteRaw(path, text);
    KxXmlConfigKovraGuest loaded;
    std::string error;
    const DWORD result = KxGuestConfigLoad(loaded, path.c_str(), &error);
    EXPECT_NE(result, 0u);
    EXPECT_NE(result, 4u);
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_NE(error.find("kept as"), std::string::npos) << error;
    EXPECT_EQ(error.find("proxy"), std::string::npos) << "no value of the file in the message";
    // The document is the whole default document.
    ASSERT_NE(loaded.GetRootElement(), nullptr);
    EXPECT_EQ(loaded.GetProfileCount(), 3u);
    // The damaged file is kept beside it, byte for byte.
    bool kept = false;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().filename().string().rfind("guest.xml.damaged-", 0) == 0) {
        kept = ReadFile(entry.path()) == text;
      }
    }
    EXPECT_TRUE(kept);
  }
  // A cut file names the line where reading stopped.
  WriteRaw(path, whole.substr(0, whole.size() / 2));
  KxXmlConfigKovraGuest loaded;
  std::string error;
  KxGuestConfigLoad(loaded, path.c_str(), &error);
  EXPECT_NE(error.find("Line "), std::string::npos) << error;
}

// ---------------------------------------------------------------------------------------
// Generated documents

TEST(KxGuestConfigPropertyTest, GeneratedDocumentsRoundTripThroughFiles) {
  const fs::path folder = Folder();
  std::mt19937 random(7041);
  static const std::vector<std::string> kPieces = {
      "a", "Z", " ", "_x0001_", "\t", "\n", "\r", "\x02", "&", "<", "\"", "'", "\xC3\xA9",
      "\xE2\x82\xAC", "\\", "- ", "#", "0"};
  auto text = [&] {
    std::string value;
    const int n = static_cast<int>(random() % 12);
    for (int i = 0; i < n; ++i) value += kPieces[random() % kPieces.size()];
    return value;
  };
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    KxXmlConfigKovraGuest doc;
    ASSERT_EQ(doc.CreateDefault(), 0u);
    const int profiles = static_cast<int>(random() % 5);
    for (int p = 0; p < profiles; ++p) {
      static constexpr std::int32_t kKinds[] = {kKxGuestTagUdp, kKxGuestTagTcp, kKxGuestTagWebConnect};
      KxXmlTagInstance* profile = KxGuestAddProfile(&doc, K(text()), kKinds[random() % 3]);
      ASSERT_NE(profile, nullptr);
      if (profile->GetTagId() == kKxGuestTagUdp && random() % 2) {
        KxList<KxString*> addresses;
        for (int a = static_cast<int>(random() % 4); a > 0; --a) addresses.Add(new KxString(text().c_str(), true));
        KxGuestSetBroadcastAddresses(addresses, &doc, profile);
        KxPtrListRemoveAll(addresses);
      }
      if (profile->GetTagId() == kKxGuestTagWebConnect) {
        KxXmlSetText(profile, kKxGuestWcPassword, K(text()));
      }
      KxXmlSetNumberCreate(profile, kKxGuestSendPort, static_cast<std::int32_t>(random()));
    }
    doc.SetFolderInventory(K(text()));
    doc.SetSkinProxyAuthPassword(K(text()));
    doc.SetAdHostPresenceThreads(static_cast<std::int32_t>(random() & 0x7FFFFFFF) - 0x40000000);
    doc.SetDefaultSessionType(16 + static_cast<std::int32_t>(random() % 4));
    doc.SetInTray(static_cast<int>(random() % 2));
    const std::int32_t nameModes[] = {0, 2, 3};
    doc.SetNameMode(nameModes[random() % 3]);
    doc.SetWriteEncodingMode(static_cast<std::int32_t>(random() % 4));
    const std::string path = (folder / ("g" + std::to_string(round) + ".xml")).string();
    ASSERT_EQ(doc.WriteFile(path.c_str(), static_cast<std::int32_t>(random() % 3)), 0u);
    KxXmlConfigKovraGuest back;
    t::Messages messages;
    back.SetMessageHandler(&messages);
    ASSERT_EQ(back.Load(path.c_str()), 0u) << messages.All();
    EXPECT_EQ(t::CompareTrees(doc.GetRootElement(), &doc, back.GetRootElement(), &back), "");
  }
}

}  // namespace
