// The login end to end through the Guest application as the program runs it: its own open
// makes and opens the transport station (module kind 4 for a Guest whose ID is not public),
// a session that NewSession starts from a "LAN (TCP)" entry finds the test Host by the
// entry's address (an entry with a Host name takes the gateway road), and each login kind
// the Host's init info (or its answer naming the next step) asks for reaches
// the application's login listener, whose answer the Host checks; the session is then
// cleared to go, and ends by the Host's end record.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app_guest_station.h"
#include "host_process.h"
#include "shared_script.h"
#include "support/test_wait.h"

namespace pgr::e2e {
namespace {

using pgr::test::WaitUntil;
using namespace std::chrono_literals;

std::string LoginHostHeader() {
  return std::string("role host\nlisten tcp 127.0.0.1:0\nname 1 TESTHOST\nsecret @pw ") + kTestPassword +
         "\nsecret @id " + kGuestIdUpper + "\nsecret @pc 90817263\n";
}

std::string AppOpening(const std::string& initinfo) {
  return "expect dispatch code=1 type=6\n"
         "send dispatch answer=1 version=6\n"
         "expect guestinit name=GUEST type=6\n"
         "expect crypt keyed=1\n"
         "send initinfo " +
         initinfo + "\n";
}

Credentials PasswordCredentials() {
  Credentials c;
  c.password = u"Sesame-0pen!";
  return c;
}
Credentials GuestIdCredentials() {
  Credentials c = PasswordCredentials();
  c.guestId = u"guest-7731x";  // the Guest upper-cases it
  return c;
}
Credentials WindowsCredentials() {
  Credentials c = PasswordCredentials();
  c.user = u"alice";
  c.domain = u"OFFICE";
  return c;
}
Credentials DirectoryCredentials() {
  Credentials c = PasswordCredentials();
  c.user = u"alice";
  c.server = u"ldap.example";
  return c;
}

Credentials RsaCredentials() {
  Credentials c;
  c.user = u"alice";
  c.passcode = u"90817263";
  return c;
}

struct LoginCase {
  const char* name;
  std::string initinfo;
  // The requests the Host's init info and answers make, in order, with the answers given.
  std::vector<std::pair<Request, Credentials>> logins;
  std::string check;  // the Host's checks of the logins, and its answers
  std::string transcript;
};

void PrintTo(const LoginCase& c, std::ostream* os) { *os << c.name; }

std::vector<LoginCase> LoginCases() {
  return {
      {"NoLogin", "features=0x80004000 ex=0x80001000 ex2=0x80000000", {}, "", ""},
      {"Password", "features=0x80004800 ex=0x80001000 ex2=0x80000000", {{Request::kPassword, PasswordCredentials()}},
       "expect checkpw password=@pw\nsend pwanswer result=0\n", "password matched, long form"},
      {"GuestId", "features=0x80004001 ex=0x80001000 ex2=0x80000000", {{Request::kGuestId, GuestIdCredentials()}},
       "expect login id=@id password=@pw\nsend loginanswer result=0 features=0x80004001 ex=0x80001000\n",
       "id matched, password matched"},
      {"WindowsOneStep", "features=0x80004800 ex=0x80001040 ex2=0x80000000", {{Request::kWindows, WindowsCredentials()}},
       "expect ntonestep user=alice domain=OFFICE password=@pw\nsend ntanswer result=0\n", "password matched"},
      {"WindowsSspi", "features=0x80004800 ex=0x800010C0 ex2=0x80000000", {{Request::kWindows, WindowsCredentials()}},
       "expect ntlm user=alice domain=OFFICE password=@pw\nsend ntanswer result=0\n", "password matched"},
      {"Directory", "features=0x80004800 ex=0x80101000 ex2=0x80000000", {{Request::kDirectory, DirectoryCredentials()}},
       "expect ldap user=alice password=@pw server=ldap.example\nsend ldapanswer result=0\n",
       "password matched"},
      // RSA SecurID after a password the Host found good: the RSA answer only authenticates,
      // the next record of success clears.
      {"PasswordThenRsa", "features=0x80004800 ex=0x80001000 ex2=0x80000000",
       {{Request::kPassword, PasswordCredentials()}, {Request::kRsa, RsaCredentials()}},
       "expect checkpw password=@pw\nsend then rsa\nexpect rsa user=alice passcode=@pc\n"
       "send rsaanswer result=0\nsend kssanswer result=0\n",
       "passcode matched"},
  };
}

class GuestLogin : public ::testing::TestWithParam<LoginCase> {};

TEST_P(GuestLogin, TheLoginTheHostAsksForClearsTheSession) {
  const LoginCase& c = GetParam();
  pgr_testhost::HostProcess host;
  std::string first, error;
  ASSERT_TRUE(host.Start(LoginHostHeader() + AppOpening(c.initinfo) + c.check + kHostEnds, &first)) << first;

  StationGuest guest;
  // The settings' defaults, with reconnects off.
  ASSERT_NO_FATAL_FAILURE(guest.UseSettings([](KxXmlConfigKovraGuest& d) {
    d.GetRootElement()
        ->FindChild(kKxGuestTagConfiguration)
        ->FindChild(kKxGuestTagConnect)
        ->FindNumberAttribute(kKxGuestReconnect)
        ->SelectEnumValue(12);
  }));
  for (const auto& [request, credentials] : c.logins) guest.desk.Answer(request, credentials);
  guest.hostPort = host.port();
  ASSERT_TRUE(guest.Start(&error)) << error;

  ASSERT_EQ(guest.Begin("LAN (TCP)", "127.0.0.1", nullptr), 0u) << "the session did not start";
  bool hostDone = false;
  int hostExit = -1;
  auto finishHost = [&](int milliseconds) {
    if (!hostDone) {
      hostExit = host.Finish(milliseconds);
      hostDone = true;
    }
    return hostExit;
  };
  auto seen = [&] {
    finishHost(5000);
    return guest.Seen() + "the test Host's transcript:\n" + host.Transcript();
  };
  ASSERT_TRUE(WaitUntil([&] { return guest.cleared.load() >= 1; }, 60s)) << "not cleared\n" << seen();
  ASSERT_TRUE(WaitUntil([&] { return !guest.EndReasons().empty(); }, 60s)) << "the session did not end\n"
                                                                           << seen();
  EXPECT_EQ(guest.EndReasons()[0], 4u) << seen();
  std::vector<Request> wanted;
  for (const auto& login : c.logins) wanted.push_back(login.first);
  EXPECT_EQ(guest.desk.Asked(), wanted) << seen();
  guest.Shut();
  EXPECT_EQ(finishHost(20000), 0) << host.Transcript();
  EXPECT_NE(host.Transcript().find("expect guestinit: matched"), std::string::npos) << host.Transcript();
  if (!c.transcript.empty()) {
    EXPECT_NE(host.Transcript().find(c.transcript), std::string::npos) << host.Transcript();
  }
  EXPECT_EQ(host.Transcript().find("mismatched"), std::string::npos) << host.Transcript();
}

INSTANTIATE_TEST_SUITE_P(Kinds, GuestLogin, ::testing::ValuesIn(LoginCases()),
                         [](const ::testing::TestParamInfo<LoginCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace pgr::e2e
