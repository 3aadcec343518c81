// No credential leaves the Guest where it should not: for each login kind, a whole login
// runs through a loopback relay that records the raw line, and the shared secret scanner
// searches every secret of the login (plain, UTF-16, hex, Base64, XOR-ed with the session's
// login mask) in the Guest's trace (as written and as saved), in the texts of the events
// its application saw and, with an encrypting choice agreed, on the raw line both ways,
// where the init info's login mask - sent nowhere else - is the canary. A choice that
// does not encrypt shows the mask on the line: the line's search would see a leak.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "lib/base/os_ini.h"
#include "lib/base/qtl_trace.h"
#include "lib/session/client_senders.h"
#include "loopback_relay.h"
#include "platform/sys/folders.h"
#include "shared_script.h"
#include "support/test_env.h"
#include "text16.h"

namespace pgr::e2e {
namespace {

struct SecretCase {
  const char* name;
  std::string initinfo;
  std::string login;  // the Host's checks and answers after the init info, to the clearing
  std::vector<std::pair<Request, Credentials>> answers;
  std::vector<std::pair<std::string, std::string>> scanned;  // name, value
  int choice;         // the encryption choice the Host's key exchange allows
};

void PrintTo(const SecretCase& c, std::ostream* os) { *os << c.name; }

std::string NacSecretBytes() {
  std::string s;
  for (int i = 0; i < 64; ++i) s += static_cast<char>(0x3C + 3 * i);
  return s;
}

// Every secret the scripts name.
std::string HostSecrets() {
  return std::string("secret @pw ") + kTestPassword + "\nsecret @id " + kGuestIdUpper + "\nsecret @c " + kCode + "\nsecret @np " + kNewPassword +
         "\nsecret @pc " + kPasscode + "\nsecret @pin " + kPin + "\nsecret @s " + HexOf(NacSecretBytes(), true) +
         "\n";
}

Credentials Make(std::initializer_list<std::pair<std::u16string Credentials::*, std::string>> fields) {
  Credentials c;
  for (const auto& [field, value] : fields) c.*field = Wide(value);
  return c;
}

std::vector<SecretCase> SecretCases() {
  const std::string passwordHost = "features=0x80004800 ex=0x80001000 ex2=0x80000000";
  const Credentials password = Make({{&Credentials::password, kTestPassword}});
  const Credentials guest = Make({{&Credentials::guestId, "guest-7731x"}, {&Credentials::password, kTestPassword}});
  Credentials nac;
  const std::string nacBytes = NacSecretBytes();
  nac.nacSecret.assign(nacBytes.begin(), nacBytes.end());
  std::vector<SecretCase> out;
  // The lowest and the highest encrypting choice; every other case agrees on 5.
  for (int choice : {4, 7}) {
    out.push_back({"Password", passwordHost, "expect checkpw password=@pw\nsend pwanswer result=0\n",
                   {{Request::kPassword, password}}, {{"password", kTestPassword}}, choice});
  }
  // The two-factor code travels masked beside the password.
  out.push_back({"PasswordTwoFactor", "features=0x80004800 ex=0x80001000 ex2=0xC0000000 flags2fa=4 len2fa=8",
                 "expect checkpw password=@pw code=@c\nsend pwanswer result=0\n",
                 {{Request::kPassword, Make({{&Credentials::password, kTestPassword}, {&Credentials::code2fa, kCode}})}},
                 {{"password", kTestPassword}, {"two-factor code", kCode}}, 5});
  out.push_back({"GuestId", "features=0x80004001 ex=0x80001000 ex2=0x80000000",
                 "expect login id=@id password=@pw\nsend loginanswer result=0 features=0x80004001 ex=0x80001000\n",
                 {{Request::kGuestId, guest}}, {{"password", kTestPassword}}, 5});
  // The Host asks for a new password: it travels packed beside the old one.
  Credentials renewed = guest;
  renewed.newPassword = Wide(kNewPassword);
  out.push_back({"GuestIdNewPassword", "features=0x80004001 ex=0x80001000 ex2=0x80000000 ex3=0x10",
                 "expect packedlogin id=@id password=@pw\nsend newpassword\n"
                 "expect packedlogin id=@id password=@pw newpassword=@np\n"
                 "send loginanswer result=0 features=0x80004001 ex=0x80001000\n",
                 {{Request::kGuestId, guest}, {Request::kGuestId, renewed}},
                 {{"password", "SESAME-0PEN!"}, {"new password", "N3W-SECRET"}, {"password as typed", kTestPassword},
                  {"new password as typed", kNewPassword}},
                 5});
  out.push_back({"WindowsOneStep", "features=0x80004800 ex=0x80001040 ex2=0xC0000000 flags2fa=4 len2fa=8",
                 "expect ntonestep user=alice domain=OFFICE password=@pw code=@c\nsend ntanswer result=0\n",
                 {{Request::kWindows, Make({{&Credentials::user, "alice"}, {&Credentials::domain, "OFFICE"},
                                            {&Credentials::password, kTestPassword}, {&Credentials::code2fa, kCode}})}},
                 {{"password", kTestPassword}, {"two-factor code", kCode}}, 5});
  out.push_back({"WindowsSspi", "features=0x80004800 ex=0x800010C0 ex2=0x80000000",
                 "expect ntlm user=alice domain=OFFICE password=@pw\nsend ntanswer result=0\n",
                 {{Request::kWindows, Make({{&Credentials::user, "alice"}, {&Credentials::domain, "OFFICE"},
                                            {&Credentials::password, kTestPassword}})}},
                 {{"password", kTestPassword}}, 5});
  out.push_back({"Directory", "features=0x80004800 ex=0x80101000 ex2=0x80000000",
                 "expect ldap user=alice password=@pw server=ldap.example\nsend ldapanswer result=0\n",
                 {{Request::kDirectory, Make({{&Credentials::user, "alice"}, {&Credentials::server, "ldap.example"},
                                              {&Credentials::password, kTestPassword}})}},
                 {{"password", kTestPassword}}, 5});
  out.push_back({"RsaWithPin", passwordHost,
                 "expect checkpw password=@pw\nsend then rsa\nexpect rsa user=alice passcode=@pc\n"
                 "send rsaanswer result=0x34 mode=1 min=4 max=8\nexpect rsapin pin=@pin\nsend rsaanswer result=0\n"
                 "send kssanswer result=0\n",
                 {{Request::kPassword, password},
                  {Request::kRsa, Make({{&Credentials::user, "alice"}, {&Credentials::passcode, kPasscode}})},
                  {Request::kRsaPin, Make({{&Credentials::pin, kPin}})}},
                 {{"password", kTestPassword}, {"RSA passcode", kPasscode}, {"RSA PIN", kPin}}, 5});
  out.push_back({"AccessControl", "features=0x80004000 ex=0x80001000 ex2=0x80000000 ex3=0x8",
                 "expect nac secret=@s\nsend loginanswer result=0\n", {{Request::kAccessControl, nac}},
                 {{"access-control secret", nacBytes}}, 5});
  return out;
}

class Secrets : public E2eTest, public ::testing::WithParamInterface<SecretCase> {
 protected:
  // Runs the case's login through the relay; the scanner with its secrets and mask.
  // `cleared`: whether the login goes through (it does only under an encrypting choice).
  void RunThroughRelay(const SecretCase& c, int choice, SecretScanner* scanner, bool cleared = true) {
    for (const auto& [request, credentials] : c.answers) g_.desk().Answer(request, credentials);
    std::string first, error;
    ASSERT_TRUE(g_.StartHost(HostHeader(HostSecrets()) + "set kex choices=" + std::to_string(1u << choice) + "\n" +
                                 Opening(c.initinfo) + (cleared ? c.login + kClearedEnd : "expect hangup\n"),
                             &first))
        << first;
    ASSERT_TRUE(relay_.Start(g_.host().address(), g_.host().port(), &error)) << error;
    ASSERT_TRUE(g_.OpenLine(&error, relay_.port())) << error;
    ASSERT_EQ(g_.OpenSession(), 0u);
    EXPECT_EQ(WaitEnd(), 0);
    ASSERT_EQ(g_.desk().ClearedToGo(), cleared);
    ASSERT_EQ(g_.desk().Requests().size(), cleared ? c.answers.size() : 1u) << RequestsText(g_.desk().Requests());
    relay_.Stop();
    for (const auto& [name, value] : c.scanned) ASSERT_TRUE(scanner->Add(name, value)) << name;
    const std::vector<std::uint8_t> mask = g_.Mask();
    ASSERT_EQ(mask.size(), 34u);
    scanner->SetMask(mask);
  }

  LoopbackRelay relay_;
};

TEST_P(Secrets, NeverShowInTheTraceTheEventsOrOnAnEncryptedLine) {
  const SecretCase& c = GetParam();
  SecretScanner scanner;
  ASSERT_NO_FATAL_FAILURE(RunThroughRelay(c, c.choice, &scanner));
  EXPECT_EQ(g_.ScanGuest(scanner), "");
  const std::vector<std::uint8_t> out = relay_.Outbound(), in = relay_.Inbound();
  ASSERT_GT(out.size(), 300u);
  ASSERT_GT(in.size(), 100u);
  EXPECT_EQ(Describe(scanner.Scan("the line to the Host", out.data(), out.size())), "");
  EXPECT_EQ(Describe(scanner.Scan("the line from the Host", in.data(), in.size())), "");
}

std::string SecretCaseName(const ::testing::TestParamInfo<SecretCase>& i) {
  return std::string(i.param.name) + "Choice" + std::to_string(i.param.choice);
}

INSTANTIATE_TEST_SUITE_P(Logins, Secrets, ::testing::ValuesIn(SecretCases()), SecretCaseName);

// Choice 2 protects nothing: the login mask travels in the clear, and the line's search
// finds it - the search above would have seen a leak. The Guest, whose entry wants an
// encrypting level, holds its credentials back and ends the login with status 91.
class SecretsOnAPlainLine : public Secrets {};

TEST_F(SecretsOnAPlainLine, TheLineSearchFindsTheMaskAndTheGuestHoldsItsCredentialsBack) {
  SecretScanner scanner;
  ASSERT_NO_FATAL_FAILURE(RunThroughRelay(SecretCases()[0], 2, &scanner, false));
  EXPECT_TRUE(g_.Reported(kCredentialsNeedEncryption)) << Join(g_.ReportNumbers());
  const std::vector<std::uint8_t> in = relay_.Inbound(), out = relay_.Outbound();
  const std::vector<SecretFinding> found = scanner.Scan("the line from the Host", in.data(), in.size());
  bool mask = false;
  for (const SecretFinding& f : found) mask |= f.secret == "login mask";
  EXPECT_TRUE(mask) << Describe(found);
  // The password never went out, and the trace and the events keep it and the mask to
  // themselves.
  scanner.SetMaskIsSecret(false);
  EXPECT_EQ(Describe(scanner.Scan("the line to the Host", out.data(), out.size())), "");
  scanner.SetMaskIsSecret(true);
  EXPECT_EQ(g_.ScanGuest(scanner), "");
}

}  // namespace
}  // namespace pgr::e2e

namespace pgr::e2e {
namespace {

// The scan's reach: a secret the Guest writes to its trace log, its debug trace or a
// status report's text is found in each, so a clean scan above means something.
class SecretScanReach : public E2eTest {};

TEST_F(SecretScanReach, SeesWhatTheGuestWritesWhereverItWritesIt) {
  std::string error;
  ASSERT_TRUE(g_.OpenStation(&error)) << error;
  struct Place {
    const char* where;
    const char* also;  // the ring keeps what the log writers wrote
    void (*write)(GuestApp& app, const std::string& secret);
  };
  const Place places[] = {
      {"the trace", "the saved log",
       [](GuestApp&, const std::string& s) { QtlLogPrintf("\r\nlogin with %s", s.c_str()); }},
      {"the trace", nullptr, [](GuestApp&, const std::string& s) { KxDebugTrace("debug %s", s.c_str()); }},
      {"report", nullptr, [](GuestApp& app, const std::string& s) {
         auto* text = static_cast<char16_t*>(std::malloc((s.size() + 1) * sizeof(char16_t)));
         for (std::size_t i = 0; i <= s.size(); ++i) text[i] = static_cast<unsigned char>(s.c_str()[i]);
         app.PostEvent(KxEvent::NewDataArgs(&app, kx_event::kStatusReport, 3, 99, text, true, 0));
         ASSERT_TRUE(app.Drain());
       }},
  };
  int n = 0;
  for (const Place& p : places) {
    SecretScanner scanner;
    const std::string secret = "Leaked-Secret-" + std::to_string(++n);
    ASSERT_TRUE(scanner.Add("leak", secret));
    EXPECT_EQ(g_.ScanGuest(scanner), "") << "before the write";
    p.write(g_.app(), secret);
    const std::string found = g_.ScanGuest(scanner);
    EXPECT_NE(found.find(std::string("leak (plain) in ") + p.where), std::string::npos) << p.where << ": " << found;
    if (p.also != nullptr) {
      EXPECT_NE(found.find(std::string("leak (plain) in ") + p.also), std::string::npos) << p.also << ": " << found;
    }
  }
}

}  // namespace
}  // namespace pgr::e2e

namespace pgr::e2e {
namespace {

// Credentials without an encrypting key: an entry that wants an encrypting level holds
// them back with status 91; an entry on the compatible mode sends them (older Hosts know
// nothing else) and says so in the trace, unless [Security] RefuseClearCredentials is 1.
// The trace keeps the password to itself either way.
struct ClearCase {
  const char* name;
  DWORD wanted;        // the entry's wanted encryption
  const char* ini;     // the [Security] section's lines
  bool sent;
  const char* traced;
};

void PrintTo(const ClearCase& c, std::ostream* os) { *os << c.name; }

class ClearCredentials : public E2eTest, public ::testing::WithParamInterface<ClearCase> {
 protected:
  void TearDown() override {
    E2eTest::TearDown();
    pgr::test::WriteFile(Ini(), "");
    OsIniSetPathA(nullptr);
  }
  static std::filesystem::path Ini() { return pgr::sys::ProductFolder(pgr::sys::Folder::Config) / "Pelgar.INI"; }
};

TEST_P(ClearCredentials, GoOnlyWhereTheEntryAndTheSettingAllow) {
  const ClearCase& c = GetParam();
  pgr::test::WriteFile(Ini(), std::string("[Security]\n") + c.ini);
  ASSERT_TRUE(OsIniSetPathA(nullptr));
  const std::string pw = "Sesame-0pen!";
  Credentials password;
  password.password = u"Sesame-0pen!";
  g_.desk().Answer(Request::kPassword, password);
  g_.SetWantedEncryption(c.wanted);
  const std::string login = c.sent ? "expect checkpw password=@pw\nsend pwanswer result=0\n" + std::string(kClearedEnd)
                                   : std::string("expect hangup\n");
  // The Host's key exchange offers choice 2 only: nothing encrypts.
  ASSERT_NO_FATAL_FAILURE(Start(HostHeader("secret @pw " + pw + "\nset kex choices=4\n") +
                                Opening("features=0x80004800 ex=0x80001000 ex2=0x80000000") + login));
  EXPECT_EQ(WaitEnd(), 0);
  ASSERT_EQ(g_.desk().Requests().size(), 1u);
  EXPECT_EQ(g_.desk().Requests()[0].sent == 0, c.sent);
  EXPECT_EQ(g_.desk().ClearedToGo(), c.sent);
  EXPECT_EQ(g_.Reported(kCredentialsNeedEncryption), !c.sent) << Join(g_.ReportNumbers());
  EXPECT_TRUE(Traced(c.traced)) << c.traced;
  SecretScanner scanner;
  ASSERT_TRUE(scanner.Add("password", pw));
  scanner.SetMask(g_.Mask());
  EXPECT_EQ(g_.ScanGuest(scanner), "");
}

INSTANTIATE_TEST_SUITE_P(
    Entries, ClearCredentials,
    ::testing::Values(ClearCase{"EncryptingEntryHoldsThemBack", 5, "", false, "Login not sent"},
                      ClearCase{"CompatibleEntrySendsThemAndSaysSo", 0, "", true, "Login sent without encryption"},
                      ClearCase{"SettingHoldsThemBackForACompatibleEntry", 0, "RefuseClearCredentials=1\n", false,
                                "Login not sent"}),
    [](const ::testing::TestParamInfo<ClearCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace pgr::e2e
