// The UDP communication profile end to end through the Guest application: its open makes
// and opens the settings' UDP line on the profile's ports with the profile's broadcast
// list (the address list that names the test Host), and a session that NewSession starts
// from a UDP entry that names the Host - by its station name or by its IP address - finds
// it on that line, is keyed and cleared to go, and ends - by the Host's end record or by a
// Host that goes without a word (learnt of by a send that times out, after fewer resends
// than the default for speed). Loopback has no broadcast: the Host is reached only
// because the broadcast list names it.

#include <gtest/gtest.h>
#include <arpa/inet.h>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>

#include "app_guest_station.h"
#include "host_process.h"
#include "lib/lines/udp_line.h"
#include "lib/session/connection_line.h"
#include "platform/sys/folders.h"
#include "shared_script.h"
#include "support/test_env.h"
#include "support/test_wait.h"
#include "udp_guest_address.h"

namespace pgr::e2e {
namespace {

using pgr::test::WaitUntil;
using namespace std::chrono_literals;

// The Host's line, beside the Guest's (kGuestAddress): another loopback address, one port.
constexpr char kHostAddress[] = "127.0.0.2";

std::string UdpHostHeader() {
  return std::string("role host\nlisten udp ") + kHostAddress + ":0 peer=" + kGuestAddress +
         "\nname 1 TESTHOST\nsecret @pw " + kTestPassword + "\n";
}

// A Host that went is learnt of only when a send times out; one resend before giving up
// instead of the default ten, whose growing time-outs add up to half a minute.
constexpr char kFewResends[] = "TimeOutTimes=2\n";

// The settings: one UDP profile, on the Host's port, whose broadcast list names an
// address list holding the Host's address; reconnects off.
void UdpSettings(KxXmlConfigKovraGuest& document, WORD port) {
  ASSERT_TRUE(UdpOnlySettings(document, port, kHostAddress));
}

struct UdpCase {
  const char* name;
  std::string end;
  bool sendsAfterDrop;
  bool login;
  DWORD endReason;
  // The entry's address; without one the entry names the Host by its station name. An
  // address is searched for as the Host's address name, which only the station name of
  // the Host's line (made from its node) answers.
  const char* address = nullptr;
  // The transport's [QTL] settings for the Guest, read when its station opens.
  const char* qtl = nullptr;
};

void PrintTo(const UdpCase& c, std::ostream* os) { *os << c.name; }

class GuestUdp : public ::testing::TestWithParam<UdpCase> {
 protected:
  void SetUp() override { UdpPort()->localAddresses = GuestAddresses; }
  void TearDown() override {
    UdpPortReset();
    std::error_code ignored;
    std::filesystem::remove(Ini(), ignored);
  }
  static std::filesystem::path Ini() {
    return pgr::sys::ProductFolder(pgr::sys::Folder::Config) / "Pelgar.INI";
  }
};

TEST_P(GuestUdp, ASessionFromAUdpEntryReachesTheHostOnTheProfilesLine) {
  const UdpCase& c = GetParam();
  if (c.qtl) pgr::test::WriteFile(Ini(), std::string("[QTL]\n") + c.qtl);
  pgr_testhost::HostProcess host;
  std::string first, error;
  ASSERT_TRUE(host.Start(UdpHostHeader() + HostCallScript(c.end, c.login), &first)) << first;

  StationGuest guest;
  ASSERT_NO_FATAL_FAILURE(guest.UseSettings([&](KxXmlConfigKovraGuest& d) { UdpSettings(d, host.port()); }));
  Credentials password;
  password.password = u"Sesame-0pen!";
  guest.desk.Answer(Request::kPassword, password);
  ASSERT_TRUE(guest.Start(&error)) << error;

  // The open made the profile's line and opened it on the profile's ports.
  const std::string ports = std::to_string(host.port()) + "/" + std::to_string(host.port());
  EXPECT_EQ(guest.UdpLines(), std::vector<std::string>{"UDP loopback " + ports});
  const std::vector<KxConnection*> lines = guest.GetConnections();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_STREQ(lines[0]->GetClassName(), "KxConnectionNetUdp");
  ASSERT_TRUE(WaitUntil([&] { return lines[0]->GetStatus() == kx_connection_status::kConnected; }, 30s))
      << "the UDP line did not open: status " << lines[0]->GetStatus();

  // The entry names the Host: a UDP entry needs an address or a name, not both.
  ASSERT_EQ(guest.Begin("TCP/IP (UDP)", c.address, c.address ? nullptr : "TESTHOST"), 0u)
      << "the session did not start";
  // The Host is finished once; its exit code is kept for the check at the end.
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
  if (c.sendsAfterDrop) {
    // A UDP line has no call to lose: an idle session learns of a Host that went only
    // when it next sends. Once the Host's process has gone, the session sends.
    ASSERT_EQ(finishHost(20000), 0) << host.Transcript();
    ASSERT_EQ(guest.SendOnEverySession(), 0u);
  }
  ASSERT_TRUE(WaitUntil([&] { return !guest.EndReasons().empty(); }, 90s)) << "the session did not end\n"
                                                                          << seen();
  EXPECT_EQ(guest.EndReasons()[0], c.endReason) << seen();
  EXPECT_EQ(guest.desk.Asked().size(), c.login ? 1u : 0u);
  // The session is removed once it ended; the line stays for the next session.
  EXPECT_TRUE(WaitUntil([&] { return guest.GetSessions().empty(); }, 30s)) << seen();
  EXPECT_EQ(guest.GetConnections().size(), 1u);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(guest.made.load(), 1) << "reconnected against the policy";
  guest.Shut();
  EXPECT_EQ(finishHost(20000), 0) << host.Transcript();
  EXPECT_TRUE(guest.GetConnections().empty()) << "the UDP line outlived the close";
}

INSTANTIATE_TEST_SUITE_P(
    Ends, GuestUdp,
    ::testing::Values(UdpCase{"HostEnds", kHostEnds, false, false, 4},
                      UdpCase{"Dropped", kDrop, true, false, 5, nullptr, kFewResends},
                      UdpCase{"PasswordThenHostEnds", kHostEnds, false, true, 4},
                      UdpCase{"ByAddressHostEnds", kHostEnds, false, false, 4, kHostAddress}),
    [](const ::testing::TestParamInfo<UdpCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace pgr::e2e
