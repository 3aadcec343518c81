// The start-up configuration download: the identifier and installation-data readers on
// their own, then whole downloads from the fake service over HTTPS into a test folder.

#include "products/winnt/guest/config/startup_config.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <functional>
#include <chrono>
#include <vector>

#include "lib/base/os_ini.h"
#include "lib/kx/kx_guest_config.h"
#include "lib/lines/http_request.h"
#include "lib/lines/lines_testing.h"
#include "platform/net/net_testing.h"
#include "support/fake_hosted_service.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;
using pgr::test::FakeCert;
using pgr::test::FakeHostedService;
using pgr::test::FakePage;
using pgr::test::FakeServiceFixture;

// Checks the download from the inside out: first the identifier and InstallationData functions on
// plain strings, then DownloadStartupConfiguration from pickup file to stored "guest.xml". For a
// whole download, Serve starts a fake HTTPS service, makes its authority trusted, enters it as
// server 6 and writes a pickup file naming that server. A start consumes the pickup file, so
// another start needs another Serve unless the folder was refused. Server address, trusted
// authority, proxy lookup, time-outs and ini path are process-wide, and the fixture's TearDown
// resets them.
const char* const kConfig =
    "<zovodudozud><configuration><communication>"
    "<tcp prof_name=\"Office TCP\"/>"
    "<webconnect prof_name=\"Old\" wc_url=\"https://old.example/\"/>"
    "</communication></configuration></zovodudozud>";

// Binary, so that comparisons are byte for byte. A missing file reads as empty text, which differs
// from the non-empty contents the tests expect to find kept.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces the whole file. The folder must exist already, since a stream that cannot open the file
// drops the text without a word.
void WriteFile(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// These values give the link 123456789ABCDEF0A0A1A2A3A4A5A6A7, which the page in Serve names, so
// the two must change together.
PickupIdentifier SampleId(std::uint16_t server = 1) {
  PickupIdentifier id;
  id.serverIndex = server;
  id.data1 = 0x12345678;
  id.data2 = 0x9ABC;
  id.data3 = 0xDEF0;
  for (int i = 0; i < 8; ++i) id.data4[i] = static_cast<std::uint8_t>(0xA0 + i);
  return id;
}

TEST(PickupIdentifierTest, FormatAndLengthRules) {
  struct Case {
    std::string hex;
    std::int32_t errorType;  // -1: accepted
  };
  // Numbers are low byte first: "0100" is format 1, "1000" is 0x0010 = 16 for the length, "0100"
  // is server 1. With the 16 bytes of 0xAA that makes 6 + 16 = 22 bytes.
  const std::string body = "0100" "1000" "0100" + std::string(32, 'A');  // 22 bytes
  // The accepted lengths run from 16 to the number of bytes less 4. With 24 bytes, 0x14 = 20
  // passes and 0x15 = 21 does not, and 0x0F = 15 is below the minimum. The 20-byte text would meet
  // that rule with its length of 16, so its refusal shows a separate minimum size. In the last
  // case "zz" ends the bytes after the fifth.
  std::vector<Case> cases = {
      {"0200" "1000" "0100" + std::string(32, 'A'), kConfigErrFormat},
      {body.substr(0, 40), kConfigErrLength},                         // 20 bytes
      {body, -1},                                                     // 22 bytes, length 16
      {"0100" "1000" "0100" + std::string(32, 'A') + "0000", -1},     // 24 bytes, length 16
      {"0100" "1200" "0100" + std::string(32, 'A') + "0000", -1},     // length 18
      {"0100" "1400" "0100" + std::string(32, 'A') + "0000", -1},     // 20 = 24 - 4
      {"0100" "1500" "0100" + std::string(32, 'A') + "0000", kConfigErrLength},
      {"0100" "0F00" "0100" + std::string(32, 'A') + "0000", kConfigErrLength},
      {"0100" "1000" "01zz" + std::string(32, 'A'), kConfigErrLength},  // bytes end early
  };
  for (const Case& c : cases) {
    PickupIdentifier id;
    PgrDownloadConfigError error;
    const bool ok = DecodePickupIdentifier(c.hex, &id, &error);
    EXPECT_EQ(ok, c.errorType == -1) << c.hex;
    if (!ok) {
      EXPECT_EQ(error.type, c.errorType) << c.hex;
    }
  }
  PgrDownloadConfigError error;
  PickupIdentifier id;
  // The "error code 0" in the message is the error type itself, kConfigErrFormat, not the code
  // field.
  ASSERT_FALSE(DecodePickupIdentifier("0200" "1000" "0100" + std::string(32, 'A'), &id, &error));
  EXPECT_EQ(DownloadErrorMessage(error),
            "Failed to download Nimbara configuration (error code 0). Please contact Pelgar "
            "support.");
}

TEST(PickupIdentifierTest, RoundTripAndUrl) {
  // The fixed seed makes each run use the same identifiers, so a failure can be repeated.
  std::mt19937 random(104);
  for (int round = 0; round < 500; ++round) {
    PickupIdentifier id;
    id.length = static_cast<std::uint16_t>(16 + random() % 3);
    // The full 16-bit range is used because the decoder hands on a server index unchecked;
    // ConfigServerAddress is what brings it into 1 to 10.
    id.serverIndex = static_cast<std::uint16_t>(random());
    id.data1 = static_cast<std::uint32_t>(random());
    id.data2 = static_cast<std::uint16_t>(random());
    id.data3 = static_cast<std::uint16_t>(random());
    for (auto& b : id.data4) b = static_cast<std::uint8_t>(random());
    // The two extra bytes also show that data behind the 22 bytes is allowed and does not enter
    // the identifier, or the comparison below would fail.
    std::string hex = EncodePickupIdentifier(id) + "0000";  // room for length 18
    PickupIdentifier back;
    PgrDownloadConfigError error;
    ASSERT_TRUE(DecodePickupIdentifier(hex, &back, &error)) << hex;
    EXPECT_EQ(back, id);
  }
  // The link is data1, data2 and data3 with the highest digit first, then the eight data4 bytes in
  // order, without dashes or braces: 12345678, 9ABC, DEF0, A0 to A7.
  EXPECT_EQ(BuildConfigurationUrl("https://s.example/tqx", SampleId(), "9.1.0.7", 42),
            "https://s.example/tqx/Installers/GetConfiguration?link="
            "123456789ABCDEF0A0A1A2A3A4A5A6A7&version=9.1.0.7&mix=42");
  // 0 and 11 are the nearest values outside the range on either side.
  EXPECT_EQ(ConfigServerAddress(0), ConfigServerAddress(1));
  EXPECT_EQ(ConfigServerAddress(11), ConfigServerAddress(1));
  // An empty address is fine for an index without a server, but an address that exists must be
  // https.
  for (int index = 1; index <= 10; ++index) {
    const std::string a = ConfigServerAddress(index);
    EXPECT_TRUE(a.empty() || a.rfind("https://", 0) == 0) << index << ": " << a;
  }
  // Holds only while no other test leaves an address at index 5; the fixture below uses 6 and
  // removes it again.
  EXPECT_TRUE(ConfigServerAddress(5).empty()) << "no test servers in the product";
}

TEST(InstallationDataTest, Shapes) {
  // The refused documents each get as far as one check and fail there, roughly in the order of the
  // checks: not well formed, no ConfigurationFile, no filename, a filename that differs only in
  // case ("Guest.xml"), and the wrong root element inside. The last document is accepted although
  // it declares an external entity.
  struct Case {
    std::string xml;
    std::int32_t errorType;
  } cases[] = {
      {"<InstallationData><ConfigurationFile", kConfigErrNotXml},
      {"", kConfigErrNotXml},
      {"<Other/>", kConfigErrNoConfigurationFile},
      {"<InstallationData><ConfigurationFile/></InstallationData>", kConfigErrNoFilename},
      {"<InstallationData><ConfigurationFile filename=\"Guest.xml\"/></InstallationData>",
       kConfigErrNoGuestXml},
      {"<InstallationData><ConfigurationFile filename=\"guest.xml\"><x/></ConfigurationFile>"
       "</InstallationData>",
       kConfigErrNoRoot},
      {"<!DOCTYPE d [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><InstallationData>"
       "<ConfigurationFile filename=\"guest.xml\"><zovodudozud>&e;</zovodudozud>"
       "</ConfigurationFile></InstallationData>",
       -1},
  };
  for (const Case& c : cases) {
    InstallationData data;
    PgrDownloadConfigError error;
    const bool ok = ReadInstallationData(c.xml, &data, &error);
    EXPECT_EQ(ok, c.errorType == -1) << c.xml;
    // For the accepted document the text matters: a password file normally has a "root:" entry, so
    // finding that in the configuration would mean the entity had been replaced by the file's
    // contents.
    if (!ok) EXPECT_EQ(error.type, c.errorType) << c.xml;
    else EXPECT_EQ(data.configurationText.find("root:"), std::string::npos) << "entity read";
  }
  // Blanks around the flag are ignored and only 1 sets it; the word "true" leaves the
  // configuration a normal one, which replaces the user's file.
  for (const auto& [flag, isDefault] :
       std::vector<std::pair<const char*, bool>>{{" 1 ", true}, {"1", true}, {"true", false},
                                                 {"0", false}}) {
    const std::string xml = std::string("<InstallationData><ConfigurationFile filename=\"guest.xml\" "
                                        "isDefault=\"") + flag + "\">" + kConfig +
                            "</ConfigurationFile></InstallationData>";
    InstallationData data;
    PgrDownloadConfigError error;
    ASSERT_TRUE(ReadInstallationData(xml, &data, &error));
    EXPECT_EQ(data.isDefault, isDefault) << flag;
  }
}

TEST(InstallationDataTest, ProfileReplacesTheServiceProfilesRoundTrip) {
  std::mt19937 random(7104);
  // The pieces are chosen to hurt: characters XML must escape, both kinds of quotes, blanks that
  // may end up first or last, and letters of two and three bytes in UTF-8.
  const char* const pieces[] = {"a", "b", "<", "&", "\"", "'", "é", " ", "z9", ":/", "✓"};
  auto text = [&] {
    std::string s;
    // Zero to nine pieces, so empty values occur too. The 11 is the number of pieces and must
    // follow the array.
    for (int n = static_cast<int>(random() % 10); n > 0; --n) s += pieces[random() % 11];
    return s;
  };
  for (int round = 0; round < 200; ++round) {
    AddProfileData profile;
    // About one round in four has no profile, and its fields stay empty because the whole
    // structure is compared after reading.
    profile.present = random() % 4 != 0;
    if (profile.present) {
      profile.wc_url = text();
      profile.prof_name = text();
      profile.wc_dom = text();
      profile.wc_usr = text();
      profile.wc_pwd = text();
    }
    const std::string xml = WriteInstallationData(kConfig, false, profile);
    InstallationData data;
    PgrDownloadConfigError error;
    ASSERT_TRUE(ReadInstallationData(xml, &data, &error)) << xml;
    EXPECT_EQ(data.profile, profile) << xml;
    // The "Old" profile in kConfig goes in every round, also when the document brings no profile
    // to take its place, whereas the TCP profile stays.
    EXPECT_EQ(data.configurationText.find("old.example"), std::string::npos);
    EXPECT_NE(data.configurationText.find("Office TCP"), std::string::npos);
    // An applied profile is written enabled. The search is for plain text, so it relies on
    // prof_enable being the first attribute of the element.
    EXPECT_EQ(data.configurationText.find("<webconnect prof_enable=\"1\"") != std::string::npos,
              profile.present);
    // What is stored reads back as the settings document.
    KxXmlConfigKovraGuest doc;
    EXPECT_EQ(doc.LoadText(data.configurationText.c_str()), 0u) << data.configurationText;
  }
}

class StartupDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and keeps the test body from running.
    if (!FakeHostedService::Installed()) GTEST_SKIP() << "python3 or openssl is not installed";
    // Answers with an empty choice whatever the machine's proxy settings are, so requests to the
    // local fake do not depend on them.
    previousLookup_ = KxHttpSetProxyLookup([](const char*, const char*) { return ProxyChoice{}; });
    KxHttpSetTimeoutsForTesting({0, 20000, 20000, 20000});
    root_ = pgr::test::TestHome() / "startup-config" /
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(root_);
    fs::create_directories(root_ / "pickup");
    // Sets the mode to exactly 0755. With a umask such as 002 the new folder would be writable for
    // its group and the download would ignore it.
    fs::permissions(root_ / "pickup", fs::perms::owner_all | fs::perms::group_read |
                                          fs::perms::group_exec | fs::perms::others_read |
                                          fs::perms::others_exec);
    state_.settings.pickupFolder = root_ / "pickup";
    // The "config" folder is not created here: tests that start with a file make it themselves,
    // and the others rely on the download to create it.
    state_.settings.configPath = root_ / "config" / "guest.xml";
    state_.settings.versionText = "9.1.0.7";
    // Developers run these as themselves: the folder is then their own.
    state_.settings.requireRootOwner = geteuid() == 0;
    state_.settings.quickFailurePauseMs = 0;
  }
  void TearDown() override {
    SetConfigServerAddressForTesting(6, "");
    KxHttpSetProxyLookup(previousLookup_);
    KxHttpSetTimeoutsForTesting({});
    WinHttpSetTrustedCaFileForTesting("");
    // Undoes the ini file of the size limit test, which would otherwise cut the downloads of later
    // tests at 1 KB.
    OsIniSetPathA(nullptr);
  }
  // Prepares one start: service, trust, server address and pickup file. The ASSERT leaves only
  // this function, so after a failed start of the fake the calling test still runs on.
  void Serve(FakeCert cert, int status, const std::string& body, bool drop = false) {
    FakeServiceFixture f;
    FakePage p;
    p.method = "GET";
    p.path = "/tqx/Installers/GetConfiguration";
    // The link belongs to SampleId and the version to versionText in SetUp; a change to either has
    // to be made here as well.
    p.params = {{"link", "123456789ABCDEF0A0A1A2A3A4A5A6A7"}, {"version", "9.1.0.7"}};
    p.status = status;
    p.body = body;
    p.drop = drop;
    f.pages.push_back(p);
    ASSERT_TRUE(fake_.Start(cert, f));
    // The authority file and the URL are asked for only once the fake has started.
    WinHttpSetTrustedCaFileForTesting(fake_.CaFile());
    SetConfigServerAddressForTesting(6, fake_.Url("/tqx"));
    // The line end is there on purpose: the reader stops at the first byte that is not printable,
    // so the CR LF must not reach the decoder.
    WriteFile(root_ / "pickup" / "installconfig.id", EncodePickupIdentifier(SampleId(6)) + "\r\n");
  }
  fs::path Config() const { return state_.settings.configPath; }

  // Kept in a folder outside root_, which SetUp empties for each test.
  FakeHostedService fake_{pgr::test::TestHome() / "startup-config-fake"};
  KxHttpProxyLookup previousLookup_ = nullptr;
  fs::path root_;
  ConfigDownloadState state_;
};

TEST_F(StartupDownloadTest, StoresAWholeValidDownload) {
  fs::create_directories(Config().parent_path());
  // A valid file is already in place, so this covers replacing one; the download is not marked as
  // default and therefore takes over the whole file.
  WriteFile(Config(), "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<zovodudozud/>\n");
  AddProfileData profile{true, "https://new.example/", "New", "acme", "ann", "pw"};
  Serve(FakeCert::Good, 200, WriteInstallationData(kConfig, false, profile));
  EXPECT_TRUE(DownloadStartupConfiguration(&state_));
  EXPECT_FALSE(fs::exists(root_ / "pickup" / "installconfig.id")) << "tried at one start only";
  KxXmlConfigKovraGuest doc;
  std::string why;
  // Reads the stored file back through the settings loader, which shows more than that the text
  // arrived.
  ASSERT_EQ(KxGuestConfigLoad(doc, Config().c_str(), &why, false), 0u) << why;
  const std::string stored = ReadFile(Config());
  EXPECT_NE(stored.find("new.example"), std::string::npos) << stored;
  EXPECT_EQ(stored.find("old.example"), std::string::npos) << stored;
  // Nothing left beside it.
  int files = 0;
  // Counts the regular files in the folder; a temporary file that was not renamed or removed would
  // make it two.
  for (const auto& e : fs::directory_iterator(Config().parent_path())) files += e.is_regular_file();
  EXPECT_EQ(files, 1);
  // No pickup file: nothing happens.
  EXPECT_FALSE(DownloadStartupConfiguration(&state_));
}

TEST_F(StartupDownloadTest, KeepsGuestXmlWhenTheDownloadIsNotWholeOrNotTrusted) {
  fs::create_directories(Config().parent_path());
  const std::string before = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<zovodudozud/>\n";
  const std::string whole = WriteInstallationData(kConfig, false, {});
  // Each case fails at a different point. "cut" is a complete reply with status 200 that holds
  // half a document, so only the XML reader can notice. "dropped" has the right body but loses its
  // connection, and "unknown authority" fails on the certificate; both count as transport
  // failures.
  struct Case {
    const char* name;
    FakeCert cert;
    int status;
    std::string body;
    bool drop;
    std::int32_t type;
  } cases[] = {
      {"cut", FakeCert::Good, 200, whole.substr(0, whole.size() / 2), false, kConfigErrNotXml},
      {"gone", FakeCert::Good, 404, "", false, kConfigErrStatus},
      {"dropped", FakeCert::Good, 200, whole, true, kConfigErrSend},
      {"unknown authority", FakeCert::UnknownCa, 200, whole, false, kConfigErrSend},
  };
  for (const Case& c : cases) {
    // Written anew for each case, so that damage done by one case cannot pass on to the next.
    WriteFile(Config(), before);
    // Needed in each round, as the start before has deleted the pickup file.
    Serve(c.cert, c.status, c.body, c.drop);
    EXPECT_FALSE(DownloadStartupConfiguration(&state_)) << c.name;
    EXPECT_EQ(state_.lastError.type, c.type) << c.name;
    EXPECT_EQ(ReadFile(Config()), before) << c.name;
    int files = 0;
    for (const auto& e : fs::directory_iterator(Config().parent_path())) files += e.is_regular_file();
    EXPECT_EQ(files, 1) << c.name << ": a temporary file was left";
  }
  EXPECT_EQ(DownloadErrorMessage(PgrDownloadConfigError{kConfigErrStatus, 0, "", 404}),
            "Failed to download configuration from Nimbara: The deployment configuration has "
            "been deleted or is no longer active.");
}

// The download's transfer stops at the body limit of the settings, and the download
// fails as one too large, leaving "guest.xml" as it was.
TEST_F(StartupDownloadTest, DownloadAboveTheSettingsLimitIsRefusedAsTooLarge) {
  fs::create_directories(Config().parent_path());
  const std::string before = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<zovodudozud/>\n";
  WriteFile(Config(), before);
  const fs::path ini = root_ / "limits.ini";
  WriteFile(ini, "[HTTP]\nDownloadReplyLimitKB=1\n");
  ASSERT_TRUE(OsIniSetPathA(ini.c_str()));
  // The 50 entries alone come to 10 * 31 + 40 * 32 = 1590 bytes, above the limit of 1024. The
  // document is otherwise complete and valid, so nothing but its size can make the download fail.
  std::string large = "<zovodudozud><configuration><communication>";
  for (int i = 0; i < 50; ++i) large += "<tcp prof_name=\"Office TCP " + std::to_string(i) + "\"/>";
  large += "</communication></configuration></zovodudozud>";
  const std::string whole = WriteInstallationData(large, false, {});
  ASSERT_GT(whole.size(), 1024u);
  Serve(FakeCert::Good, 200, whole);
  EXPECT_FALSE(DownloadStartupConfiguration(&state_));
  EXPECT_EQ(state_.lastError.type, kConfigErrRead);
  EXPECT_EQ(ReadFile(Config()), before);
}

TEST_F(StartupDownloadTest, DefaultConfigurationOnlySwapsTheServiceProfile) {
  fs::create_directories(Config().parent_path());
  // "Mine" exists only here and "Office TCP" only in the download, so the stored text shows which
  // file the other profiles came from.
  const std::string existing =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<zovodudozud><configuration><communication>"
      "<tcp prof_name=\"Mine\"/><webconnect prof_name=\"Old\" wc_url=\"https://old.example/\"/>"
      "</communication></configuration></zovodudozud>\n";
  WriteFile(Config(), existing);
  AddProfileData profile{true, "https://new.example/", "New", "acme", "ann", "pw"};
  Serve(FakeCert::Good, 200, WriteInstallationData(kConfig, true, profile));
  ASSERT_TRUE(DownloadStartupConfiguration(&state_)) << DownloadErrorMessage(state_.lastError);
  const std::string stored = ReadFile(Config());
  EXPECT_NE(stored.find("Mine"), std::string::npos) << stored;
  EXPECT_EQ(stored.find("Office TCP"), std::string::npos) << "the download replaced the file";
  EXPECT_NE(stored.find("new.example"), std::string::npos) << stored;
  EXPECT_EQ(stored.find("old.example"), std::string::npos) << stored;

  // Without a profile the user's file is not touched.
  const std::string now = ReadFile(Config());
  // A default configuration without a profile has nothing to swap: the start still counts as
  // successful, and the file must stay the same byte for byte.
  Serve(FakeCert::Good, 200, WriteInstallationData(kConfig, true, {}));
  EXPECT_TRUE(DownloadStartupConfiguration(&state_));
  EXPECT_EQ(ReadFile(Config()), now);

  // A file that cannot be loaded is reported, not claimed as merged.
  WriteFile(Config(), "<zovodudozud><configuration>");
  // With a default the user's file has to be loaded before the profile can be swapped. This one
  // breaks off in the middle, so the error is kConfigErrCreate and the broken text stays in place
  // instead of being overwritten.
  Serve(FakeCert::Good, 200, WriteInstallationData(kConfig, true, profile));
  EXPECT_FALSE(DownloadStartupConfiguration(&state_));
  EXPECT_EQ(state_.lastError.type, kConfigErrCreate);
  EXPECT_EQ(ReadFile(Config()), "<zovodudozud><configuration>");
}

TEST_F(StartupDownloadTest, PickupFolderOthersCanWriteIsIgnored) {
  Serve(FakeCert::Good, 200, WriteInstallationData(kConfig, false, {}));
  // Adds only the write right for others, giving 0757; the owner stays as it was, so the refusal
  // can come from nothing else.
  fs::permissions(root_ / "pickup", fs::perms::others_write, fs::perm_options::add);
  EXPECT_FALSE(DownloadStartupConfiguration(&state_));
  EXPECT_TRUE(fs::exists(root_ / "pickup" / "installconfig.id")) << "left for its owner";
  EXPECT_FALSE(fs::exists(Config()));
  // No request at all: the folder is judged before anything is sent.
  EXPECT_TRUE(fake_.Requests().empty());
}

TEST_F(StartupDownloadTest, PickupFolderOfAnotherUserIsIgnored) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand the folder to another user";
  state_.settings.requireRootOwner = true;
  Serve(FakeCert::Good, 200, WriteInstallationData(kConfig, false, {}));
  const passwd* nobody = getpwnam("nobody");
  const uid_t uid = nobody ? nobody->pw_uid : 65534;
  // Only the folder changes hands, the file in it still belongs to root; the owner of the folder
  // is enough to refuse it. The -1 leaves the group alone.
  ASSERT_EQ(chown((root_ / "pickup").c_str(), uid, static_cast<gid_t>(-1)), 0);
  EXPECT_FALSE(DownloadStartupConfiguration(&state_));
  EXPECT_TRUE(fs::exists(root_ / "pickup" / "installconfig.id"));
  EXPECT_FALSE(fs::exists(Config()));
  // Back to root: the same folder is taken.
  ASSERT_EQ(chown((root_ / "pickup").c_str(), 0, static_cast<gid_t>(-1)), 0);
  // Works without another Serve, because the refused start left the pickup file where it was and
  // the service is still running.
  EXPECT_TRUE(DownloadStartupConfiguration(&state_));
  EXPECT_TRUE(fs::exists(Config()));
}

// The start-up's loop through a progress window that runs the worker on its own thread
// and an error window that answers from a script.
class ScriptedUi : public ConfigDownloadUi {
 public:
  explicit ScriptedUi(std::vector<bool> answers) : answers_(std::move(answers)) {}
  // The join makes the call wait for the worker, so the hook runs between two attempts and may
  // change what the service answers. It returns true each time, as this window is never cancelled.
  bool RunWithProgress(ConfigDownloadState* state) override {
    ++runs;
    std::thread worker([state] { RunConfigDownloadWorker(state); });
    worker.join();
    if (beforeNextRun) beforeNextRun();
    return true;
  }
  // Answers are used up from the front. Once they run out the answer is "Continue", so a download
  // that keeps failing cannot loop forever.
  bool ShowError(const std::string& message) override {
    messages.push_back(message);
    const bool again = !answers_.empty() && answers_.front();
    if (!answers_.empty()) answers_.erase(answers_.begin());
    return again;
  }
  int runs = 0;
  std::vector<std::string> messages;
  std::function<void()> beforeNextRun;

 private:
  std::vector<bool> answers_;
};

TEST_F(StartupDownloadTest, TryAgainRepeatsAndContinueGivesUp) {
  Serve(FakeCert::Good, 404, "");
  ScriptedUi ui({true});
  // The first attempt meets the 404 page; the hook then puts a good page in its place, which the
  // second attempt gets.
  ui.beforeNextRun = [&] {
    FakeServiceFixture f;
    FakePage p;
    p.path = "/tqx/Installers/GetConfiguration";
    p.body = WriteInstallationData(kConfig, false, {});
    f.pages.push_back(p);
    fake_.SetFixture(f);
  };
  EXPECT_TRUE(DownloadStartupConfiguration(&state_, &ui));
  // The pickup file is gone after the first read, so the second run works from the identifier kept
  // in the state.
  EXPECT_EQ(ui.runs, 2);
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_NE(ui.messages[0].find("no longer active"), std::string::npos);
  EXPECT_TRUE(fs::exists(Config()));

  // Removes the file the first half stored, or the last check could not tell whether giving up
  // stored anything.
  fs::remove(Config());
  Serve(FakeCert::Good, 500, "");
  ScriptedUi giveUp({false});
  EXPECT_FALSE(DownloadStartupConfiguration(&state_, &giveUp));
  EXPECT_EQ(giveUp.runs, 1);
  ASSERT_EQ(giveUp.messages.size(), 1u);
  EXPECT_NE(giveUp.messages[0].find("HTTP error 500."), std::string::npos) << giveUp.messages[0];
  EXPECT_FALSE(fs::exists(Config()));
}

TEST_F(StartupDownloadTest, QuickFailureKeepsTheProgressUp) {
  // No Serve is needed: format 2 is refused while decoding, before a server is looked up.
  WriteFile(root_ / "pickup" / "installconfig.id", "0200" "1000" "0100" + std::string(32, 'A'));
  state_.settings.quickFailurePauseMs = 300;
  const auto start = std::chrono::steady_clock::now();
  // Without a ui the worker runs just the same, so the pause applies here too.
  EXPECT_FALSE(DownloadStartupConfiguration(&state_));
  // Only a lower limit, since a slow machine may take longer.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_EQ(state_.lastError.type, kConfigErrFormat);
  EXPECT_FALSE(fs::exists(root_ / "pickup" / "installconfig.id")) << "an unusable file goes too";
}

TEST_F(StartupDownloadTest, UnprivilegedUserTakesOnlyRootsFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand the folder to another user";
  state_.settings.requireRootOwner = true;
  const std::string id = EncodePickupIdentifier(SampleId(6));
  fs::create_directories(root_ / "theirs");
  const passwd* nobody = getpwnam("nobody");
  const uid_t uid = nobody ? nobody->pw_uid : 65534;
  WriteFile(root_ / "pickup" / "installconfig.id", id);
  WriteFile(root_ / "theirs" / "installconfig.id", id);
  ASSERT_EQ(chown((root_ / "theirs").c_str(), uid, static_cast<gid_t>(-1)), 0);
  // The test home may be closed to other users: open the way down for the child.
  for (fs::path p = root_; !p.empty() && p != p.root_path(); p = p.parent_path())
    fs::permissions(p, fs::perms::others_exec, fs::perm_options::add);
  // A copy, so that the folders set below do not alter the state of the fixture.
  ConfigDownloadSettings settings = state_.settings;
  // The user needs a folder of its own to write in: the note that the identifier was taken goes
  // there, and the second read depends on it.
  fs::create_directories(root_ / "home");
  ASSERT_EQ(chown((root_ / "home").c_str(), uid, static_cast<gid_t>(-1)), 0);
  settings.takenRecordPath = root_ / "home" / "installconfig.taken";
  // The body reports by number, which arrives in rc: 1 when root's file was not read, 3 when it
  // was taken a second time, 2 when the file in the user's own folder was accepted.
  const int rc = pgr::test::RunAsUnprivileged([&] {
    settings.pickupFolder = root_ / "pickup";
    if (ReadPickupFile(settings, "installconfig.id") != id) return 1;  // root's: taken
    // The user cannot delete root's file: taken once for this user all the same.
    if (!ReadPickupFile(settings, "installconfig.id").empty()) return 3;
    settings.pickupFolder = root_ / "theirs";
    if (!ReadPickupFile(settings, "installconfig.id").empty()) return 2;  // even its own
    return 0;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(fs::exists(root_ / "pickup" / "installconfig.id")) << "left for other users";
  EXPECT_TRUE(fs::exists(root_ / "theirs" / "installconfig.id"));
}

TEST(StartupPickupFolderTest, FollowsTheMachineHive) {
  const char* saved = std::getenv("PELGAR_MACHINE_HIVE");
  // Copied before setenv, which may invalidate the text that getenv returned; afterwards the
  // pointer serves only to tell whether the variable was set.
  const std::string keep = saved ? saved : "";
  // The database need not exist, as the expected folder is simply the path without its last part.
  setenv("PELGAR_MACHINE_HIVE", "/opt/pelgar/machine/registry-machine.db", 1);
  EXPECT_EQ(InstallationDataFolder(), fs::path("/opt/pelgar/machine"));
  if (saved) setenv("PELGAR_MACHINE_HIVE", keep.c_str(), 1);
  else unsetenv("PELGAR_MACHINE_HIVE");
}

}  // namespace
