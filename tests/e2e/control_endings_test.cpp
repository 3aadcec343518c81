// How a control's session ends, end to end: the control begins a remote-control session to
// the test Host through its driver's BeginSession, answers the login as a container does,
// and the session ends in each of the ways a container must tell apart (EndSession, Close,
// the Host's end, a lost line, a failed login, too many login attempts, a cancelled
// login). What the container sees is read from the control's UI-event chain: the
// connection and session events in their order, the final event of the ending, and the
// driver back at idle.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "control_e2e_fixture.h"
#include "host_process.h"
#include "lib/qel/qel_config.h"
#include "lib/qel/qel_modules.h"
#include "lib/session/station.h"
#include "products/control/com/connection_properties.h"
#include "products/control/com/ui_events.h"
#include "products/control/control_object.h"
#include "platform/ui/message.h"
#include "products/control/engine/app_ravix.h"
#include "products/control/engine/tests/gui_application.h"
#include "products/control/driver/networker.h"
#include "products/control/tests/control_event_log.h"
#include "shared_script.h"
#include "support/test_env.h"

namespace pgr::e2e {
namespace {

using namespace std::chrono_literals;

// The session events a container acts on, in order, as short texts; progress messages
// and login requests are left out (the login request is answered by the test).
class EndingLifecycle final : public QRavix::UI::EventLog {
 public:
  void OnBeginSessionPre(LONG type) override { Add("BeginSessionPre " + std::to_string(type)); }
  void OnConnectPre() override { Add("ConnectPre"); }
  void OnConnectPost(VARIANT_BOOL ok) override { Add("ConnectPost " + std::to_string(ok)); }
  void OnBeginSessionPost(LONG type, VARIANT_BOOL ok) override {
    Add("BeginSessionPost " + std::to_string(type) + " " + std::to_string(ok));
  }
  void OnSessionStarted(LONG type) override { Add("SessionStarted " + std::to_string(type)); }
  void OnEndSessionPre(LONG type) override { Add("EndSessionPre " + std::to_string(type)); }
  void OnEndSessionPost(LONG type, VARIANT_BOOL ok) override {
    Add("EndSessionPost " + std::to_string(type) + " " + std::to_string(ok));
  }
  void OnDisconnectPre() override { Add("DisconnectPre"); }
  void OnDisconnectPost() override { Add("DisconnectPost"); }
  void OnEndedByHost() override { Add("EndedByHost"); }
  void OnConnectionLost() override { Add("ConnectionLost"); }
  void OnLoginFailed(LONG why) override { Add("LoginFailed " + std::to_string(why)); }
  void OnErrorMsg(LONG number, const WCHAR*, QRavix::UI::EventParamRecord*) override {
    Add("ErrorMsg " + std::to_string(number));
  }
  void OnClosed() override { Add("Closed"); }
  void OnLoginPassword(LONG, QRavix::UI::EventParamRecord*,
                       const QRavix::UI::LoginDataRecord*) override {
    ++loginRequests;
  }

  int loginRequests = 0;
};

std::string EndingsHostHeader() {
  return "role host\nlisten tcp 127.0.0.1:0\nname 1 TESTHOSTE\nsecret @pw " +
         std::string(kTestPassword) + "\nset timeout ms=60000\n";
}

// The Host's side up to its init info.
std::string ControlOpening(const std::string& initinfo) {
  return "expect dispatch code=1 type=6\nsend dispatch answer=1 version=6\n"
         "expect guestinit type=6\nexpect crypt keyed=1\nsend initinfo " +
         initinfo + "\n";
}

// What the container does once the session reached `when` (an event of the lifecycle, or
// "login").
enum class Action { None, EndSession, Close, CancelLogin };

struct EndingCase {
  const char* name;
  std::string script;
  bool answerLogin;
  const char* when;
  Action action;
  // The events after BeginSessionPost: the session's start (if any) and its end.
  std::vector<std::string> ending;
  // Another ending the engine may report for the same cause, or empty.
  std::vector<std::string> orEnding = {};
};

void PrintTo(const EndingCase& c, std::ostream* out) { *out << c.name; }

class ControlEndings : public ::testing::TestWithParam<EndingCase> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OpenControlStation(qtl_, qtlOpen_, "control-endings"));
    ASSERT_EQ(QRavixModule::Instance().AddAppRef(), 0u);
    QelSetMinAlgChoice(kQelAlgNone);
    // The driver's events reach the control through its window, as in a container.
    EnsureGuiApplication();
    ASSERT_TRUE(control_.CreateTaskWindow());
    control_.Chain().LateSet().Subscribe(&lifecycle_);
  }

  void TearDown() override {
    control_.GetNetworker().SetPhonebookEntry(nullptr);
    EXPECT_EQ(QRavixModule::Instance().ReleaseApp(), 0u);
    QRavixModule::Instance().SetAppFactory(nullptr);
    if (qtlOpen_) qtl_.Close();
    pgr::ui::PumpMessages();
    control_.Chain().LateSet().Unsubscribe(&lifecycle_);
    control_.DestroyTaskWindow();
    host_.Finish(HasFailure() ? 3000 : 20000);
    if (HasFailure()) {
      std::string seen;
      for (const auto& e : lifecycle_.Seen()) seen += "  " + e + "\n";
      seen += "driver calls:";
      for (const auto& name : control_.GetNetworker().CallNames()) seen += " " + name;
      seen += "\n";
      ADD_FAILURE() << "seen:\n" << seen << "the test Host's transcript:\n" << host_.Transcript();
    }
  }

  // The control's thread: runs its UI tasks, answers the login request once when asked
  // to, until `done`.
  bool Pump(const std::function<bool()>& done, bool answerLogin, std::chrono::seconds limit = 40s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      pgr::ui::PumpMessages();
      control_.RunUiTasks();
      if (answerLogin && lifecycle_.loginRequests > answered_) {
        ++answered_;
        const std::string pw = kTestPassword;
        EXPECT_EQ(control_.GetNetworker().SendLoginPassword(std::u16string(pw.begin(), pw.end()), {}),
                  0u);
      }
      if (done()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(2ms);
    }
  }

  KxQtl qtl_;
  bool qtlOpen_ = false;
  LoginAnsweringCtrl control_;
  EndingLifecycle lifecycle_;
  int answered_ = 0;
  pgr_testhost::HostProcess host_;
};

TEST_P(ControlEndings, EndWithTheirFinalEventsAndTheDriverIdle) {
  const EndingCase& c = GetParam();
  std::string first;
  ASSERT_TRUE(host_.Start(EndingsHostHeader() + c.script, &first)) << first;
  QRavix::X::Networker& driver = control_.GetNetworker();

  const QRavix::ConnectionProperties props = TcpToHost(host_.port());
  ASSERT_EQ(driver.BeginSession(QRavix::X::kx_target::kRemoteControl, props), 0u);

  if (c.action != Action::None) {
    // "login": the Host's login request reached the container.
    const bool atLogin = std::string(c.when) == "login";
    ASSERT_TRUE(Pump([&] { return atLogin ? lifecycle_.loginRequests > 0 : lifecycle_.Has(c.when); },
                     c.answerLogin));
    switch (c.action) {
      case Action::EndSession:
        EXPECT_EQ(driver.EndSession(QRavix::X::kx_target::kRemoteControl), 0u);
        break;
      case Action::Close:
        driver.Close();
        break;
      case Action::CancelLogin:
        EXPECT_EQ(driver.CancelLogin(), 0u);
        break;
      case Action::None:
        break;
    }
  }
  const std::string last = c.ending.back();
  const std::string otherLast = c.orEnding.empty() ? last : c.orEnding.back();
  ASSERT_TRUE(Pump([&] { return lifecycle_.Has(last) || lifecycle_.Has(otherLast); }, c.answerLogin));
  // Nothing follows the final event.
  Pump([] { return false; }, false, 1s);

  const std::vector<std::string> start{"BeginSessionPre 1", "ConnectPre", "ConnectPost -1",
                                       "BeginSessionPost 1 -1"};
  std::vector<std::string> expected = start, other = start;
  expected.insert(expected.end(), c.ending.begin(), c.ending.end());
  other.insert(other.end(), c.orEnding.begin(), c.orEnding.end());
  const auto seen = lifecycle_.Seen();
  if (c.orEnding.empty() || seen != other) { EXPECT_EQ(seen, expected); }
  EXPECT_EQ(driver.GetSessionStatus(), QRavix::X::kx_status::kIdle);
  EXPECT_EQ(driver.GetChatState(), 0);
  EXPECT_EQ(driver.m_bCloseRequested.load(), 0);
  EXPECT_EQ(driver.currentSession, nullptr);
  EXPECT_EQ(driver.currentConnection, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ControlEndings,
    ::testing::Values(
        EndingCase{"EndSession",
                   ControlOpening(kPasswordHost) +
                       "expect checkpw password=@pw\nsend pwanswer result=0\n"
                       "expect disconnect\nexpect hangup\n",
                   true, "SessionStarted 1", Action::EndSession,
                   {"SessionStarted 1", "EndSessionPre 1", "DisconnectPre", "DisconnectPost",
                    "EndSessionPost 1 -1"}},
        EndingCase{"Close",
                   ControlOpening(kPasswordHost) +
                       "expect checkpw password=@pw\nsend pwanswer result=0\n"
                       "expect disconnect\nexpect hangup\n",
                   true, "SessionStarted 1", Action::Close, {"SessionStarted 1", "Closed"}},
        EndingCase{"HostEnds",
                   ControlOpening(kPasswordHost) +
                       "expect checkpw password=@pw\nsend pwanswer result=0\n"
                       "act wait ms=300\nsend end\nact wait ms=1000\n",
                   true, "", Action::None, {"SessionStarted 1", "EndedByHost"}},
        // The transport may end a dropped line's call with the code of the Host's end
        // before it notices the loss.
        EndingCase{"LineLost", ControlOpening(kNoLogin) + "act wait ms=300\nact drop\n", false, "",
                   Action::None, {"SessionStarted 1", "ConnectionLost"},
                   {"SessionStarted 1", "EndedByHost"}},
        EndingCase{"NoCommonEncryption",
                   "set kex off\nexpect dispatch code=1 type=6\nsend dispatch answer=1 version=6\n"
                   "expect hangup\n",
                   false, "", Action::None, {"ErrorMsg 2017", "LoginFailed 0"}},
        EndingCase{"TooManyCredentials",
                   ControlOpening(kPasswordHost) +
                       "expect checkpw password=@pw\nsend pwanswer result=2\n"
                       "expect disconnect\nexpect hangup\n",
                   true, "", Action::None, {"ErrorMsg 2043", "LoginFailed 24"}},
        EndingCase{"CancelLogin", ControlOpening(kPasswordHost) + "expect disconnect\nexpect hangup\n", false, "login",
                   Action::CancelLogin, {"LoginFailed 0"}}),
    [](const ::testing::TestParamInfo<EndingCase>& param_info) {
      return std::string(param_info.param.name);
    });

}  // namespace
}  // namespace pgr::e2e
