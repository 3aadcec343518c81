// The Guest application end to end: a session started by KxAppGuest::NewSession from a
// phonebook entry goes over a TCP line to the test Host, through the line's open, the
// dispatch and the Host's init info, is cleared to go, and ends - by the Host (its end
// record) or by a lost line (the Host drops the call) - and the Guest application then
// reconnects, or not, as its settings' reconnect policy says. Every attempt is a call the
// Host's script answers in turn.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "guest_on_test_station.h"
#include "host_process.h"
#include "lib/base/qtl_trace.h"
#include "lib/kx/kx_guest_config_access.h"
#include "lib/qel/qel_config.h"
#include "lib/qel/qel_modules.h"
#include "lib/remotecontrol/app/app_guest.h"
#include "lib/remotecontrol/rc_session.h"
#include "lib/session/client_handler.h"
#include "lib/session/client_session.h"
#include "lib/session/connection_line.h"
#include "lib/session/connection_testing.h"
#include "lib/session/engine_events.h"
#include "lib/session/guest_config_engine.h"
#include "lib/session/phonebook_entry_engine.h"
#include "lib/session/station.h"
#include "password_listener.h"
#include "recording_guest.h"
#include "shared_script.h"
#include "support/test_env.h"
#include "support/test_wait.h"

namespace pgr::e2e {
namespace {

namespace fs = std::filesystem;
using pgr::test::WaitUntil;
using namespace std::chrono_literals;

// The Guest application with the test's settings and the test Host's port, recording what
// it sees: every event code, each session it made and how each ended.
class TestGuest : public RecordingGuest<GuestOnTestStation> {
 public:
  ~TestGuest() override { Shut(); }


  void UseSettings(std::int32_t policy, std::int32_t attempts) {
    RecordingGuest::UseSettings("guest-e2e", policy, attempts);
  }

  KxGuiCallback* CreateLoginListener() override { return &desk; }

  DWORD AdjustConnectSettings(KxEnginePhonebookEntry*, KxConnectSettings* settings) override {
    settings->remotePort = hostPort;
    return 0;
  }

  void StartRm(KxSessionSingleClientRc*) override { ++cleared; }
  KxWindow* OnStartGuiRc(KxSessionSingleClientRc*) override {
    ++cleared;
    return nullptr;
  }


  // The station, the key exchange, the settings, and the exec loop.
  bool Start(std::string* error) {
    return OpenOnTestStation(error);
  }

  // A session for the test Host from an entry, as the control's driver starts one.
  DWORD Begin(std::int32_t type) {
    struct Begin : KxTask {
      TestGuest* app;
      std::int32_t type;
      DWORD result = ~DWORD{0};
      void Run() override {
        auto* entry = new KxEnginePhonebookEntry();
        entry->SetProfile(KxString("LAN (TCP)", true));
        entry->SetAddress(KxString("127.0.0.1", true));
        entry->SetDescription(KxString("test Host", true));
        result = app->NewSession(entry, type);
      }
      void Done() override {}
    } task;
    task.app = this;
    task.type = type;
    if (RunTaskSync(&task) != 0) return ~DWORD{0};
    return task.result;
  }

  // Closes everything through the application's own close, bounded.
  void Shut() {
    CloseOnTestStation();
    desk.Join();
  }

  pgr::e2e::PasswordListener desk{kTestPassword};
  std::atomic<std::uint16_t> hostPort{0};
  std::atomic<int> cleared{0};
};

// The Guest application closes: its sessions hang up.
const std::string kGuestEnds = "expect hangup\n";

std::string TcpHostHeader() {
  return "role host\nlisten tcp 127.0.0.1:0\nname 1 TESTHOST\nsecret @pw " + std::string(kTestPassword) + "\n";
}

struct ReconnectCase {
  const char* name;
  std::int32_t policy;
  std::string firstEnd;
  bool reconnects;
  DWORD endReason;
  bool login = false;  // the first call asks for the password
  // How late the transport's report of a lost line reaches its connection: a loaded
  // machine can run the line's calls' hang-ups well before it.
  DWORD lostReportDelayMs = 0;
};

class GuestReconnect : public ::testing::TestWithParam<ReconnectCase> {};

TEST_P(GuestReconnect, FollowsThePolicyForHowTheSessionEnded) {
  const ReconnectCase& c = GetParam();
  // The first Host plays one call that ends as the case says (a dropped line ends its
  // process). A second Host waits for the reconnect; the Guest, whose entry names no port,
  // is pointed at it once the first session was cleared. Its call is cleared and then
  // ended by the Guest's own close at the end of the test.
  pgr_testhost::HostProcess host, again;
  std::string first, error;
  ASSERT_TRUE(host.Start(TcpHostHeader() + HostCallScript(c.firstEnd, c.login), &first)) << first;
  ASSERT_TRUE(again.Start(TcpHostHeader() + "set timeout ms=20000\n" + HostCallScript(kGuestEnds), &first)) << first;

  KxConnectionDelayLostReportsForTest(c.lostReportDelayMs);
  struct Undelay {
    ~Undelay() { KxConnectionDelayLostReportsForTest(0); }
  } undelay;
  TestGuest guest;
  guest.UseSettings(c.policy, 1);
  guest.hostPort = host.port();
  ASSERT_TRUE(guest.Start(&error)) << error;
  ASSERT_EQ(guest.Begin(53), 0u) << "the line did not start opening";

  // The first Host is finished once: its exit code is kept for the check at the end.
  bool hostDone = false;
  int hostExit = -1;
  auto finishHost = [&](int milliseconds) {
    if (!hostDone) {
      hostExit = host.Finish(milliseconds);
      hostDone = true;
    }
    return hostExit;
  };
  // What both ends saw, for a failure's message.
  auto seen = [&] {
    std::string out = "events:";
    for (std::uint32_t e : guest.Events()) out += " " + std::to_string(e);
    out += "\nreports:";
    for (std::uint32_t r : guest.Reports()) out += " " + std::to_string(r);
    finishHost(5000);
    return out + "\nthe first test Host's transcript:\n" + host.Transcript();
  };
  ASSERT_TRUE(WaitUntil([&] { return guest.cleared.load() >= 1; }, 30s)) << "not cleared\n" << seen();
  guest.hostPort = again.port();
  ASSERT_TRUE(WaitUntil([&] { return !guest.EndReasons().empty(); }, 30s)) << "the first session did not end\n"
                                                                           << seen();
  EXPECT_EQ(guest.EndReasons()[0], c.endReason) << seen();
  if (c.reconnects) {
    EXPECT_TRUE(WaitUntil([&] { return guest.made.load() >= 2 && guest.cleared.load() >= 2; }, 30s))
        << "no second session was cleared; made " << guest.made.load() << "\n" << seen();
  } else {
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(guest.made.load(), 1) << "reconnected against the policy\n" << seen();
  }
  guest.Shut();
  EXPECT_EQ(guest.desk.Asked(), c.login ? 1 : 0);
  EXPECT_EQ(finishHost(20000), 0) << host.Transcript();
  if (c.reconnects) {
    EXPECT_EQ(again.Finish(20000), 0) << again.Transcript();
  }
  // The reconnect counts no failed attempt: nothing failed to connect.
  EXPECT_EQ(guest.GetReconnectCounter(), 0);
}

// "end" is the Host's end record (end reason 4); "drop" the lost line (5).
INSTANTIATE_TEST_SUITE_P(
    Policies, GuestReconnect,
    ::testing::Values(ReconnectCase{"AlwaysAfterHostEnd", 15, kHostEnds, true, 4},
                      ReconnectCase{"AlwaysAfterDrop", 15, kDrop, true, 5},
                      ReconnectCase{"AbnormalAfterDrop", 14, kDrop, true, 5},
                      ReconnectCase{"AbnormalNotAfterHostEnd", 14, kHostEnds, false, 4},
                      ReconnectCase{"HostAfterHostEnd", 13, kHostEnds, true, 4},
                      ReconnectCase{"HostNotAfterDrop", 13, kDrop, false, 5},
                      ReconnectCase{"NeverAfterDrop", 12, kDrop, false, 5},
                      ReconnectCase{"AlwaysAfterLoginThenDrop", 15, kDrop, true, 5, true},
                      ReconnectCase{"AlwaysAfterDropReportedLate", 15, kDrop, true, 5, false, 700},
                      ReconnectCase{"HostNotAfterDropReportedLate", 13, kDrop, false, 5, false, 700},
                      ReconnectCase{"AbnormalNotAfterLoginThenHostEnd", 14, kHostEnds, false, 4, true}),
    [](const ::testing::TestParamInfo<ReconnectCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace pgr::e2e
