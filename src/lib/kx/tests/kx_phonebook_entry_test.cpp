#include "lib/kx/kx_phonebook_entry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kx_test_folder.h"
#include "lib/base/qtl_trace.h"
#include "lib/kx/kx_dpapi_text.h"
#include "lib/kx/kx_xml_protected.h"
#include "lib/kx/tests/kx_test_text.h"
#include "lib/kx/tests/kx_test_trace.h"

namespace fs = std::filesystem;
using namespace kx_pb;

namespace {

std::string U8(const KxString& text) { return text.GetUtf8() ? text.GetUtf8() : ""; }
std::string U8(const KxPasswordString& text) {
  return text.GetWide() ? U8(KxString(text.GetWide())) : "";
}
using kx_test::K;

std::vector<std::int32_t> g_messages;
void RecordMessage(std::int32_t id) { g_messages.push_back(id); }

using kx_test::g_trace;
using kx_test::Tap;

class PhonebookEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("pbentry-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
               "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    g_messages.clear();
    KxSetPhonebookMessageSink(&RecordMessage);
  }
  void TearDown() override {
    KxSetPhonebookMessageSink(nullptr);
    fs::remove_all(folder_);
  }
  std::string Path(const char* name) const { return (folder_ / name).string(); }

  // The stored text of an attribute as the file holds it, read without opening the
  // user-bound passwords.
  std::string StoredText(const std::string& path, std::int32_t attribute) {
    KxXmlConfigPhbook raw;
    raw.SetUserBoundSecrets(false);
    EXPECT_EQ(raw.Load(path.c_str()), 0u);
    const KxString* text = KxPbGetText(&raw, attribute);
    return text ? U8(*text) : "";
  }

  fs::path folder_;
};

TEST_F(PhonebookEntryTest, NewDocumentWritesTwelveElementsAndOnlyTheAlwaysWrittenValues) {
  PhonebookEntry entry;
  ASSERT_EQ(entry.Load(static_cast<const KxString*>(nullptr), nullptr, false), 4u);
  const std::string path = Path("new.rzp");
  ASSERT_TRUE(entry.Save(K(path), true));
  const std::string text = kx_test::Read(path);
  const char* order[] = {"created", "version", "protect", "startup", "connect", "login",
                         "input_devices", "data_transfer", "desktop", "record", "custom",
                         "display"};
  std::size_t at = text.find("<pelgar_phonebookentry");
  ASSERT_NE(at, std::string::npos) << text;
  for (const char* name : order) {
    const std::size_t next = text.find(std::string("<") + name, at);
    ASSERT_NE(next, std::string::npos) << name << " missing or out of order\n" << text;
    at = next;
  }
  // Only address, profile and the watermark are written while all hold defaults.
  std::size_t attributes = 0;
  for (std::size_t p = text.find("=\""); p != std::string::npos; p = text.find("=\"", p + 1)) {
    ++attributes;
  }
  EXPECT_EQ(attributes, 2u /* xml declaration */ + 3u) << text;
  EXPECT_NE(text.find("address=\"\""), std::string::npos);
  EXPECT_NE(text.find("profile=\"TCP/IP (TCP)\""), std::string::npos);
  EXPECT_EQ(text.find("PgrPhbk09"), std::string::npos) << "watermark not in protected form";
  EXPECT_NE(text.find("watermark=\"0100"), std::string::npos) << text;
  EXPECT_TRUE(g_messages.empty());
}

TEST_F(PhonebookEntryTest, PasswordsGoToDiskAsUserBoundTextInsideTheProtectedForm) {
  const std::string path = Path("secret.rzp");
  PhonebookEntry entry;
  entry.Load(static_cast<const KxString*>(nullptr), nullptr, false);
  KxPasswordString password(reinterpret_cast<const WCHAR*>(u"Tr0ub4dor&3"));
  ASSERT_TRUE(entry.SetLogin(K("alice"), password, K("CORP"), false));
  ASSERT_TRUE(KxPbSetText(entry.Document(), kGwPassword, K("gatepass!")));
  ASSERT_TRUE(KxPbSetText(entry.Document(), kProtectPassword, K("protectme")));

  g_trace.clear();
  const pgr::base::TraceSink previous = pgr::base::SetTraceSink(&Tap);
  ASSERT_TRUE(entry.Save(K(path), true));

  const std::string text = kx_test::Read(path);
  for (const char* secret : {"Tr0ub4dor", "gatepass", "protectme", "alice", "ENCRYPTED"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << "\n" << text;
  }
  // Under the obscuring form lies the user-bound text, not the password.
  for (std::int32_t attribute : {kPassword, kGwPassword, kProtectPassword}) {
    EXPECT_EQ(StoredText(path, attribute).rfind("ENCRYPTED:DPAPI2:", 0), 0u)
        << AttributeName(attribute);
  }
  EXPECT_EQ(StoredText(path, kUsername), "alice");
  // The document in memory still holds the plain texts after the save.
  EXPECT_EQ(U8(*KxPbGetText(entry.Document(), kGwPassword)), "gatepass!");

  PhonebookEntry back(K(path), true);
  ASSERT_TRUE(back.IsLoaded());
  EXPECT_FALSE(back.WasResaved());
  KxString user, domain;
  KxPasswordString readPassword;
  bool useCurrent = true;
  ASSERT_TRUE(back.GetLogin(user, readPassword, domain, useCurrent));
  EXPECT_EQ(U8(user), "alice");
  EXPECT_EQ(U8(readPassword), "Tr0ub4dor&3");
  EXPECT_EQ(U8(domain), "CORP");
  EXPECT_FALSE(useCurrent);
  EXPECT_EQ(U8(*KxPbGetText(back.Document(), kGwPassword)), "gatepass!");
  pgr::base::SetTraceSink(previous);
  for (const char* secret : {"Tr0ub4dor", "gatepass", "protectme"}) {
    EXPECT_EQ(g_trace.find(secret), std::string::npos) << secret << " in the trace";
  }
}

TEST_F(PhonebookEntryTest, ObscuredOnlyPasswordsAreReadAndSavedAgainInTheNewForm) {
  // A file as an older program writes it: the password only in the DES form.
  const std::string path = Path("old.rzp");
  {
    KxXmlConfigPhbook old;
    old.SetUserBoundSecrets(false);
    old.CreateDefault();
    ASSERT_TRUE(KxPbSetText(&old, kPassword, K("plain-old")));
    ASSERT_TRUE(KxPbSetText(&old, kAddress, K("host.example")));
    ASSERT_EQ(old.WriteFile(path.c_str(), kKxXmlValueRecord), 0u);
  }
  ASSERT_EQ(StoredText(path, kPassword), "plain-old");

  PhonebookEntry entry(K(path), false);
  ASSERT_TRUE(entry.IsLoaded());
  EXPECT_TRUE(entry.WasResaved());
  KxString user, domain;
  KxPasswordString password;
  bool useCurrent = false;
  ASSERT_TRUE(entry.GetLogin(user, password, domain, useCurrent));
  EXPECT_EQ(U8(password), "plain-old");
  EXPECT_EQ(StoredText(path, kPassword).rfind("ENCRYPTED:DPAPI2:", 0), 0u);
  EXPECT_EQ(StoredText(path, kAddress), "host.example");
}

TEST_F(PhonebookEntryTest, APasswordOfAnotherUserFailsTheLoginAndIsKeptAsStored) {
  const std::string path = Path("foreign.rzp");
  const std::string foreign = "ENCRYPTED:DPAPI2:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  {
    KxXmlConfigPhbook other;
    other.SetUserBoundSecrets(false);
    other.CreateDefault();
    ASSERT_TRUE(KxPbSetText(&other, kPassword, K(foreign)));
    ASSERT_EQ(other.WriteFile(path.c_str(), kKxXmlValueRecord), 0u);
  }
  PhonebookEntry entry(K(path), false);
  ASSERT_TRUE(entry.IsLoaded());
  EXPECT_TRUE(entry.HasUnreadableSecret());
  KxString user, domain;
  KxPasswordString password;
  bool useCurrent = false;
  EXPECT_FALSE(entry.GetLogin(user, password, domain, useCurrent));
  ASSERT_TRUE(entry.SetComment(K("edited")));
  ASSERT_TRUE(entry.Save(K(path), false));
  EXPECT_EQ(StoredText(path, kPassword), foreign) << "nothing lost";
}

TEST_F(PhonebookEntryTest, EachPasswordIsJudgedByHowItWasStored) {
  std::u16string bound, error;
  ASSERT_TRUE(ProtectPasswordText(u"mine", bound, error));
  const std::string mine = U8(KxString(reinterpret_cast<const WCHAR*>(bound.c_str())));
  const std::string foreign = "ENCRYPTED:DPAPI2:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  struct Case {
    std::int32_t attribute;
    std::string stored;
    std::string inMemory;
    bool resaved;
    bool unreadable;
  };
  const Case cases[] = {
      {kPassword, "", "", false, false},
      {kGwPassword, "gw-plain", "gw-plain", true, false},
      {kProtectPassword, mine, "mine", false, false},
      {kGwPassword, foreign, foreign, false, true},
      {kProtectPassword, foreign, foreign, false, true},
      // A name is only obscured: text that looks bound is still just the name.
      {kUsername, foreign, foreign, false, false},
      {kGwDomain, mine, mine, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(AttributeName(c.attribute)) + " = " + c.stored);
    const std::string path = Path("judged.rzp");
    {
      KxXmlConfigPhbook raw;
      raw.SetUserBoundSecrets(false);
      raw.CreateDefault();
      ASSERT_TRUE(KxPbSetText(&raw, c.attribute, K(c.stored)));
      ASSERT_EQ(raw.WriteFile(path.c_str(), kKxXmlValueRecord), 0u);
    }
    PhonebookEntry entry(K(path), false);
    ASSERT_TRUE(entry.IsLoaded());
    EXPECT_EQ(entry.WasResaved(), c.resaved);
    EXPECT_EQ(entry.HasUnreadableSecret(), c.unreadable);
    const KxString* text = KxPbGetText(entry.Document(), c.attribute);
    EXPECT_EQ(text ? U8(*text) : "", c.inMemory);
    KxString user, domain;
    KxPasswordString password;
    bool useCurrent = false;
    EXPECT_EQ(entry.GetLogin(user, password, domain, useCurrent), !c.unreadable);
    const std::string after = StoredText(path, c.attribute);
    if (c.resaved) {
      EXPECT_EQ(after.rfind("ENCRYPTED:DPAPI2:", 0), 0u) << after;
    } else {
      EXPECT_EQ(after, c.stored) << "a file read is not rewritten";
    }
  }
}

TEST_F(PhonebookEntryTest, LegacyRootIsRenamedInBothTagsAndNowhereElse) {
  const std::string path = Path("legacy.rzp");
  {
    PhonebookEntry entry;
    entry.Load(static_cast<const KxString*>(nullptr), nullptr, false);
    // The former root name also stands in texts, where it must stay.
    ASSERT_TRUE(entry.SetDescription(K("kovra_phonebookentry")));
    ASSERT_TRUE(entry.SetComment(K("</kovra_phonebookentry> and <kovra_phonebookentry>")));
    ASSERT_TRUE(entry.SetAddress(K("10.0.0.1")));
    ASSERT_TRUE(entry.Save(K(path), true));
  }
  std::string text = kx_test::Read(path);
  const std::size_t open = text.find("<pelgar_phonebookentry");
  const std::size_t close = text.rfind("</pelgar_phonebookentry>");
  ASSERT_NE(open, std::string::npos);
  ASSERT_NE(close, std::string::npos);
  text.replace(close + 2, 21, "kovra_phonebookentry");
  text.replace(open + 1, 21, "kovra_phonebookentry");
  pgr::test::WriteFile(path, text);
  const std::size_t legacySize = text.size();

  PhonebookEntry entry(K(path), true);
  EXPECT_TRUE(entry.IsLoaded());
  EXPECT_TRUE(g_messages.empty());
  EXPECT_EQ(U8(entry.GetDescription()), "kovra_phonebookentry");
  EXPECT_EQ(U8(entry.GetComment()), "</kovra_phonebookentry> and <kovra_phonebookentry>");
  EXPECT_EQ(U8(entry.GetAddress()), "10.0.0.1");
  const std::string migrated = kx_test::Read(path);
  EXPECT_EQ(migrated.size(), legacySize + 2);
  std::string expected = text;
  expected.replace(expected.rfind("</kovra_phonebookentry>") + 2, 20, "pelgar_phonebookentry");
  expected.replace(expected.find("<kovra_phonebookentry") + 1, 20, "pelgar_phonebookentry");
  EXPECT_EQ(migrated, expected);
  for (const auto& entryPath : fs::directory_iterator(folder_)) {
    EXPECT_EQ(entryPath.path().filename(), "legacy.rzp") << "temporary file left behind";
  }
}

TEST_F(PhonebookEntryTest, AHalfMigratedFileIsLeftUntouchedAndReported) {
  const std::string path = Path("half.rzp");
  {
    PhonebookEntry entry;
    entry.Load(static_cast<const KxString*>(nullptr), nullptr, false);
    ASSERT_TRUE(entry.Save(K(path), true));
  }
  std::string text = kx_test::Read(path);
  text.replace(text.find("<pelgar_phonebookentry") + 1, 21, "kovra_phonebookentry");
  pgr::test::WriteFile(path, text);
  PhonebookEntry entry(K(path), true);
  EXPECT_FALSE(entry.IsLoaded());
  EXPECT_EQ(kx_test::Read(path), text);
  EXPECT_EQ(g_messages, std::vector<std::int32_t>{kKxPbMsgCannotLoad});
  // The defaults stand in, so getters keep working.
  EXPECT_EQ(U8(entry.GetProfileName()), "TCP/IP (TCP)");
}

TEST_F(PhonebookEntryTest, MissingFilesReportAndFallBack) {
  const std::string fallback = Path("ConPropDefault.xml");
  {
    PhonebookEntry entry;
    entry.Load(static_cast<const KxString*>(nullptr), nullptr, false);
    ASSERT_TRUE(entry.SetComment(K("from the fallback")));
    ASSERT_TRUE(entry.Save(K(fallback), true));
  }
  PhonebookEntry entry;
  const KxString missing = K(Path("nope.rzp"));
  EXPECT_EQ(entry.Load(&missing, nullptr, true), 4u);
  EXPECT_EQ(g_messages, std::vector<std::int32_t>{kKxPbMsgNotFound});
  EXPECT_EQ(U8(entry.GetProfileName()), "TCP/IP (TCP)");
  const KxString fallbackPath = K(fallback);
  EXPECT_EQ(entry.Load(&missing, &fallbackPath, false), 0u);
  EXPECT_EQ(U8(entry.GetComment()), "from the fallback");
}

TEST_F(PhonebookEntryTest, GettersMapAndClampAsTheSchemaSays) {
  PhonebookEntry entry;
  entry.Load(static_cast<const KxString*>(nullptr), nullptr, false);
  std::int32_t x, y, w, h;
  ASSERT_TRUE(entry.SetStartupRect(5, 6, 0, 70000, true));
  EXPECT_TRUE(entry.GetStartupRect(x, y, w, h));
  EXPECT_EQ(w, 50);
  EXPECT_EQ(h, 65535);
  ASSERT_TRUE(entry.SetStartupRect(1, 2, -1, 300, false));
  EXPECT_FALSE(entry.GetStartupRect(x, y, w, h));
  EXPECT_EQ(w, 50) << "a negative width keeps the stored one";

  struct { std::int32_t quality; std::int32_t colors; std::int32_t level; } cases[] = {
      {79, kBcActual, 2}, {80, kBcActual, 1}, {49, kBcActual, 3}, {0, kBc16, 4}, {0, kBcActual, 0}};
  for (const auto& c : cases) {
    KxPbSetNumber(entry.Document(), kRcPictureQuality, c.quality);
    KxPbSetChoice(entry.Document(), kBitmapColors, c.colors);
    EXPECT_EQ(entry.GetPictureQualityLevel(), c.level) << c.quality;
  }

  std::uint16_t method;
  std::int32_t monitor, left, top, width, height;
  ASSERT_TRUE(entry.SetRemoteControlArea(1, 2, 10, 20, 300, 400));
  ASSERT_TRUE(entry.SetRemoteControlArea(3, 0, 0, 0, 1, 1));
  ASSERT_TRUE(entry.GetRemoteControlArea(method, monitor, left, top, width, height));
  EXPECT_EQ(method, 1);
  EXPECT_EQ(monitor, 2);
  EXPECT_EQ(left, 10);
  EXPECT_EQ(top, 20);
  EXPECT_EQ(width, 300);
  EXPECT_EQ(height, 400);

  EXPECT_EQ(entry.GetCacheSize(), 20480);
  KxPbSetChoice(entry.Document(), kCacheSize, kCs30720);
  EXPECT_EQ(entry.GetCacheSize(), 30720);
  EXPECT_EQ(entry.GetPreferredEncryption(), 6);
  bool options[9];
  ASSERT_TRUE(entry.GetDesktopOptions(options));
  EXPECT_FALSE(options[1]) << "unset optimize-mode reads as its first value, custom";
  EXPECT_EQ(entry.GetDesktopOptimizationFlags(), 4u | 0x37de8u | 0x10u | 0x200u | 0x8000u | 0x40000u);

  PhonebookEntry none;
  EXPECT_EQ(none.GetWindowStyle(), 1u);
  EXPECT_TRUE(none.GetUseGuestKeyboardLayout());
  EXPECT_FALSE(none.SetComment(K("x")));
  EXPECT_FALSE(none.GetRemoteControlArea(method, monitor, left, top, width, height));
  EXPECT_EQ(monitor, 1);
  EXPECT_EQ(width, 1024);
}

// Generated entries survive a save and a load in every value the entry exposes.
TEST_F(PhonebookEntryTest, GeneratedEntriesRoundTrip) {
  std::mt19937 random(20261216);
  const auto text = [&](std::size_t max) {
    static const char16_t alphabet[] = u"abcXYZ 09,\"'<>&;:/\\\t\u00e4\u20ac\U0001F600=";
    std::u16string out;
    const std::size_t length = random() % (max + 1);
    const std::size_t alphabetSize = sizeof alphabet / sizeof alphabet[0] - 1;
    while (out.size() < length) {
      std::size_t i = random() % alphabetSize;
      // Keep surrogate pairs whole.
      if (alphabet[i] >= 0xDC00 && alphabet[i] <= 0xDFFF) --i;
      out += alphabet[i];
      if (alphabet[i] >= 0xD800 && alphabet[i] <= 0xDBFF) out += alphabet[i + 1];
    }
    return KxString(reinterpret_cast<const WCHAR*>(out.c_str()));
  };
  for (int round = 0; round < 60; ++round) {
    const std::string path = Path("gen.rzp");
    PhonebookEntry entry;
    entry.Load(static_cast<const KxString*>(nullptr), nullptr, false);
    const KxString address = text(20), description = text(30), comment = text(40),
                   profile = text(10), user = text(12), domain = text(8), skin = text(6);
    const KxString pw = text(16);
    KxPasswordString password(pw.GetWide());
    const bool useCurrent = random() & 1;
    const DWORD styles[] = {1, 2, kKxPbStyleMinimized, kKxPbStyleMaximized};
    const DWORD style = styles[random() % 4];
    const std::int32_t x = static_cast<std::int32_t>(random()), y = -static_cast<std::int32_t>(random() % 1000);
    const std::int32_t w = 50 + random() % 5000, h = 50 + random() % 5000;
    const bool flags[8] = {bool(random() & 1), bool(random() & 1), bool(random() & 1), bool(random() & 1),
                           bool(random() & 1), bool(random() & 1), bool(random() & 1), bool(random() & 1)};
    const std::int32_t skinMethod = random() % 3, fit = random() % 3, kb = random() % 3,
                       mouse = random() % 3, level = random() % 5, encryption = random() % 7;
    const std::int32_t areaMethod = random() % 3, monitor = random() % 4;
    bool desktop[9];
    for (bool& option : desktop) option = random() & 1;

    ASSERT_TRUE(entry.SetAddress(address));
    ASSERT_TRUE(entry.SetDescription(description));
    ASSERT_TRUE(entry.SetComment(comment));
    ASSERT_TRUE(entry.SetProfileName(profile));
    ASSERT_TRUE(entry.SetLogin(user, password, domain, useCurrent));
    ASSERT_TRUE(entry.SetWindowStyle(style));
    ASSERT_TRUE(entry.SetStartupRect(x, y, w, h, flags[0]));
    ASSERT_TRUE(entry.SetKeyboardLocked(flags[1]));
    ASSERT_TRUE(entry.SetScreenBlanked(flags[2]));
    ASSERT_TRUE(entry.SetSuspendConnection(flags[3]));
    ASSERT_TRUE(entry.SetRecordSession(flags[4]));
    ASSERT_TRUE(entry.SetPictureProgressive(flags[5]));
    ASSERT_TRUE(entry.SetUseGuestKeyboardLayout(flags[6]));
    ASSERT_TRUE(entry.SetDisplayHostMouseMovements(flags[7]));
    ASSERT_TRUE(entry.SetSkinMethod(skinMethod));
    ASSERT_TRUE(entry.SetSkinModelId(skin));
    ASSERT_TRUE(entry.SetFitMode(fit));
    ASSERT_TRUE(entry.SetKeyboardMode(kb));
    ASSERT_TRUE(entry.SetMouseMode(mouse));
    ASSERT_TRUE(entry.SetPictureQualityLevel(level));
    ASSERT_TRUE(entry.SetPreferredEncryption(encryption));
    ASSERT_TRUE(entry.SetRemoteControlArea(areaMethod, monitor, 3, 4, 640, 480));
    ASSERT_TRUE(entry.SetDesktopOptions(desktop));
    ASSERT_TRUE(entry.Save(K(path), true));

    PhonebookEntry back(K(path), false);
    ASSERT_TRUE(back.IsLoaded()) << round;
    EXPECT_TRUE(back.GetAddress() == address || address.IsEmpty());
    EXPECT_TRUE(back.GetDescription() == description) << round;
    EXPECT_TRUE(back.GetComment() == comment) << round;
    EXPECT_TRUE(back.GetProfileName() == profile) << round;
    KxString readUser, readDomain;
    KxPasswordString readPassword;
    bool readCurrent = !useCurrent;
    ASSERT_TRUE(back.GetLogin(readUser, readPassword, readDomain, readCurrent));
    EXPECT_TRUE(readUser == user && readDomain == domain) << round;
    EXPECT_EQ(U8(readPassword), U8(pw)) << round;
    EXPECT_EQ(readCurrent, useCurrent);
    EXPECT_EQ(back.GetWindowStyle(), style);
    std::int32_t rx, ry, rw, rh;
    EXPECT_EQ(back.GetStartupRect(rx, ry, rw, rh), flags[0]);
    EXPECT_EQ(std::vector<std::int32_t>({rx, ry, rw, rh}), std::vector<std::int32_t>({x, y, w, h}));
    EXPECT_EQ(back.GetKeyboardLocked(), flags[1]);
    EXPECT_EQ(back.GetScreenBlanked(), flags[2]);
    EXPECT_EQ(back.GetSuspendConnection(), flags[3]);
    EXPECT_EQ(back.GetRecordSession(), flags[4]);
    EXPECT_EQ(back.GetPictureProgressive(), flags[5]);
    EXPECT_EQ(back.GetUseGuestKeyboardLayout(), flags[6]);
    EXPECT_EQ(back.GetDisplayHostMouseMovements(), flags[7]);
    EXPECT_EQ(back.GetSkinMethod(), skinMethod);
    EXPECT_TRUE(back.GetSkinModelId() == skin);
    EXPECT_EQ(back.GetFitMode(), fit);
    EXPECT_EQ(back.GetKeyboardMode(), kb == 0 ? 0 : kb == 2 ? 2 : 1);
    EXPECT_EQ(back.GetMouseMode(), mouse == 0 ? 0 : mouse == 2 ? 2 : 1);
    EXPECT_EQ(back.GetPictureQualityLevel(), level);
    EXPECT_EQ(back.GetPreferredEncryption(), encryption);
    std::uint16_t readMethod;
    std::int32_t readMonitor, left, top, width, height;
    ASSERT_TRUE(back.GetRemoteControlArea(readMethod, readMonitor, left, top, width, height));
    EXPECT_EQ(readMethod, areaMethod);
    EXPECT_EQ(readMonitor, monitor);
    EXPECT_EQ(std::vector<std::int32_t>({left, top, width, height}),
              std::vector<std::int32_t>({3, 4, 640, 480}));
    bool readDesktop[9];
    ASSERT_TRUE(back.GetDesktopOptions(readDesktop));
    EXPECT_TRUE(std::equal(desktop, desktop + 9, readDesktop)) << round;
  }
}

TEST_F(PhonebookEntryTest, ASavedEntryIsWellFormedXml) {
  const std::string path = Path("xml.rzp");
  PhonebookEntry entry;
  entry.Load(static_cast<const KxString*>(nullptr), nullptr, false);
  ASSERT_TRUE(entry.SetDescription(K("a \"quoted\" <desc> & more")));
  ASSERT_TRUE(entry.SetComment(K("line1\nline2")));
  ASSERT_TRUE(entry.Save(K(path), true));
  const std::string command =
      "python3 -c \"import sys, xml.etree.ElementTree as E; r = E.parse(sys.argv[1]).getroot();"
      " c = r.find('connect'); sys.exit(0 if r.tag == 'pelgar_phonebookentry' and"
      " c.get('description') == 'a \\\"quoted\\\" <desc> & more' and"
      " c.get('comment') == 'line1\\nline2' else 3)\" " + path;
  EXPECT_EQ(std::system(command.c_str()), 0) << kx_test::Read(path);
}

}  // namespace
