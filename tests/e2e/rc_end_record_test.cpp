// The Host ends a remote-control session with its end record while keeping the line up:
// the Guest's session reads the record, ends as ended by the Host (end reason 4) and hangs
// the call up itself - the Host only waits for that hang-up and never hangs up first.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "guest_on_test_station.h"
#include "host_process.h"
#include "lib/kx/kx_guest_config_access.h"
#include "lib/qel/qel_config.h"
#include "lib/qel/qel_modules.h"
#include "lib/remotecontrol/app/app_guest.h"
#include "lib/remotecontrol/rc_handler.h"
#include "lib/remotecontrol/rc_session.h"
#include "lib/session/client_handler.h"
#include "lib/session/client_session.h"
#include "lib/session/engine_events.h"
#include "lib/session/guest_config_engine.h"
#include "lib/session/phonebook_entry_engine.h"
#include "lib/session/station.h"
#include "password_listener.h"
#include "shared_script.h"
#include "support/test_env.h"
#include "support/test_wait.h"

namespace pgr::e2e {
namespace {

namespace fs = std::filesystem;
using pgr::test::WaitUntil;
using namespace std::chrono_literals;

// The Guest application over the test's station, with settings that never reconnect,
// recording how each remote-control session ended and whether its Host's end record was
// read.
class EndingGuest : public pgr::e2e::GuestOnTestStation {
 public:
  struct Ended {
    DWORD reason;
    bool hostSentEnd;
  };
  ~EndingGuest() override { Shut(); }

  KxGuiCallback* CreateLoginListener() override { return &desk; }
  DWORD AdjustConnectSettings(KxEnginePhonebookEntry*, KxConnectSettings* settings) override {
    settings->remotePort = hostPort;
    return 0;
  }
  KxWindow* OnStartGuiRc(KxSessionSingleClientRc*) override {
    ++cleared;
    return nullptr;
  }
  void OnSessionEnded(KxSession* session) override {
    if (KxIsClass(session, "KxSessionSingleClientRc")) {
      auto* rc = static_cast<KxSessionSingleClientRc*>(session);
      KxHandlerSessionClientRc* handler = rc->GetRcHandler();
      std::lock_guard<std::mutex> hold(lock_);
      ended_.push_back({rc->GetEndReason(), handler != nullptr && handler->HostSentEnd()});
    }
    KxAppGuest::OnSessionEnded(session);
  }

  bool Start(std::string* error) {
    UseSettings("guest-end-record", 12);  // reconn_never
    return OpenOnTestStation(error);
  }

  // A remote-control session to the test Host, started on the exec thread as the control's
  // driver starts one.
  DWORD Begin() {
    struct Begin : KxTask {
      EndingGuest* app;
      DWORD result = ~DWORD{0};
      void Run() override {
        auto* entry = new KxEnginePhonebookEntry();
        entry->SetProfile(KxString("LAN (TCP)", true));
        entry->SetAddress(KxString("127.0.0.1", true));
        result = app->NewSession(entry, kx_rc_kind::kRemoteControl);
      }
      void Done() override {}
    } task;
    task.app = this;
    if (RunTaskSync(&task) != 0) return ~DWORD{0};
    return task.result;
  }

  void Shut() {
    CloseOnTestStation();
    desk.Join();
  }

  std::vector<Ended> EndedSessions() {
    std::lock_guard<std::mutex> hold(lock_);
    return ended_;
  }

  PasswordListener desk{kTestPassword};
  std::atomic<std::uint16_t> hostPort{0};
  std::atomic<int> cleared{0};

 private:
  std::mutex lock_;
  std::vector<Ended> ended_;
};

struct EndCase {
  const char* name;
  bool login;
};

class RcEndRecord : public ::testing::TestWithParam<EndCase> {};

TEST_P(RcEndRecord, EndsTheSessionAsHostEndedBeforeAnyHangUp) {
  // After the end record the Host keeps the line up for far longer than the test waits for
  // the session's end: only the Guest's own hang-up can end the call in time.
  const std::string script =
      "role host\nlisten tcp 127.0.0.1:0\nname 1 TESTHOST\nsecret @pw " + std::string(kTestPassword) +
      "\nset timeout ms=60000\n"
      "expect dispatch code=1 type=6\n"
      "send dispatch answer=1 version=6\n"
      "expect guestinit name=GUEST type=6\n"
      "expect crypt keyed=1\n" +
      std::string(GetParam().login ? "send initinfo features=0x80004800 ex=0x80001000 ex2=0x80000000\n"
                                     "expect checkpw password=@pw\n"
                                     "send pwanswer result=0\n"
                                   : "send initinfo features=0x80004000 ex=0x80001000 ex2=0x80000000\n") +
      "act wait ms=300\n"
      "send end\n"
      "expect hangup\n";
  pgr_testhost::HostProcess host;
  std::string first, error;
  ASSERT_TRUE(host.Start(script, &first)) << first;

  EndingGuest guest;
  guest.hostPort = host.port();
  ASSERT_TRUE(guest.Start(&error)) << error;
  ASSERT_EQ(guest.Begin(), 0u);
  ASSERT_TRUE(WaitUntil([&] { return guest.cleared.load() >= 1; }, 30s)) << "not cleared";

  const bool ended = WaitUntil([&] { return !guest.EndedSessions().empty(); }, 20s);
  const bool hungUpByGuest = host.WaitFor("hangup", 20000);
  std::vector<EndingGuest::Ended> sessions = guest.EndedSessions();
  guest.Shut();
  const int exitCode = host.Finish(20000);
  ASSERT_TRUE(ended) << "the session did not end by the Host's end record\n" << host.Transcript();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].reason, 4u);
  EXPECT_TRUE(sessions[0].hostSentEnd);
  EXPECT_TRUE(hungUpByGuest) << host.Transcript();
  // The Host's script ran to its end: the call ended by the Guest's hang-up.
  EXPECT_EQ(exitCode, 0) << host.Transcript();
  EXPECT_EQ(guest.desk.Asked(), GetParam().login ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Logins, RcEndRecord,
                         ::testing::Values(EndCase{"WithoutLogin", false}, EndCase{"AfterAPasswordLogin", true}),
                         [](const ::testing::TestParamInfo<EndCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace pgr::e2e
