// The access-control ticket login end to end: the Host asks for an access-control login, the
// container answers with ProvideNacTicketAndSendLogin, and the control logs in to the hosted
// service (a fake of it over HTTPS) with the connection's hosted-service account, has it issue
// a ticket with its secret for this Host, and logs in to the Host with them; the Host checks
// the proof keyed with the secret over the call and the ticket. When the service refuses, the
// container gets the service's reason as the control's code, nothing reaches the Host, and the
// login can still be cancelled.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "control_e2e_fixture.h"
#include "host_process.h"
#include "lib/lines/http_request.h"
#include "lib/lines/lines_testing.h"
#include "lib/qel/qel_config.h"
#include "platform/net/net_testing.h"
#include "platform/ui/message.h"
#include "products/control/com/connection_properties.h"
#include "products/control/com/ui_events.h"
#include "products/control/control_object.h"
#include "products/control/engine/tests/gui_application.h"
#include "products/control/driver/networker.h"
#include "products/control/tests/control_event_log.h"
#include "service_roads.h"
#include "support/fake_hosted_service.h"
#include "support/test_env.h"
#include "text16.h"
#include "trace_capture.h"

namespace pgr::e2e {
namespace {

using namespace std::chrono_literals;

constexpr char kNacTicket[] = "0b7c9e41-nac-ticket-5a2f";
constexpr char kAccount[] = "operator@example.test";
constexpr char kServicePassword[] = "Cl0ud-Secret!";
constexpr char kHostId[] = "4242";

// The secret the service shares with the Host: the bytes 0x30 to 0x6F.
std::string SecretBase64() {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<unsigned char> bytes;
  for (int b = 0x30; b < 0x70; ++b) bytes.push_back(static_cast<unsigned char>(b));
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const unsigned v = bytes[i] << 16 | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) |
                       (i + 2 < bytes.size() ? bytes[i + 2] : 0);
    out += kDigits[v >> 18 & 63];
    out += kDigits[v >> 12 & 63];
    out += i + 1 < bytes.size() ? kDigits[v >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[v & 63] : '=';
  }
  return out;
}
std::string SecretHex() {
  std::string hex;
  char two[3];
  for (int b = 0x30; b < 0x70; ++b) {
    std::snprintf(two, sizeof two, "%02X", b);
    hex += two;
  }
  return hex;
}

// The session events a container acts on, and the access-control requests.
class TicketLifecycle final : public QRavix::UI::EventLog {
 public:
  void OnSessionStarted(LONG type) override { Add("SessionStarted " + std::to_string(type)); }
  void OnDisconnectPost() override { Add("DisconnectPost"); }
  void OnEndSessionPost(LONG type, VARIANT_BOOL ok) override {
    Add("EndSessionPost " + std::to_string(type) + " " + std::to_string(ok));
  }
  void OnLoginFailed(LONG why) override { Add("LoginFailed " + std::to_string(why)); }
  // The test answers the request as its container: the built-in interface leaves it.
  void OnLoginNimbaraAccessControl(LONG, QRavix::UI::EventParamRecord* param,
                                   const QRavix::UI::NacDataRecord*) override {
    if (param != nullptr) param->Handled = 1;
    Add("AccessControl");
  }
};

// How the service answers, and what the container must get.
struct TicketCase {
  const char* name;
  std::function<void(pgr::test::FakeServiceFixture&)> service;  // changes to the working service
  bool plainAddress;  // the service address given as http://
  DWORD result;       // ProvideNacTicketAndSendLogin
};

void PrintTo(const TicketCase& c, std::ostream* out) { *out << c.name; }

pgr::test::FakePage Page(const std::string& name, const std::string& body, int status = 200) {
  pgr::test::FakePage p;
  p.path = kServiceBase + name;
  p.body = body;
  p.status = status;
  return p;
}

class ControlTicketLogin : public ::testing::TestWithParam<TicketCase> {
 protected:
  static void SetUpTestSuite() { service_ = new pgr::test::FakeHostedService(pgr::test::TestHome() / "ticket-service"); }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }

  void SetUp() override {
    if (!pgr::test::FakeHostedService::Installed()) GTEST_SKIP() << "python3 or openssl is not installed";
    ASSERT_NO_FATAL_FAILURE(OpenControlStation(qtl_, qtlOpen_, "control-ticket-login"));
    ASSERT_EQ(QRavixModule::Instance().AddAppRef(), 0u);
    QelSetMinAlgChoice(kQelAlgNone);
    previousLookup_ = KxHttpSetProxyLookup(&NoProxy);
    KxHttpSetTimeoutsForTesting({0, 20000, 20000, 20000});
    EnsureGuiApplication();
    ASSERT_TRUE(control_.CreateTaskWindow());
    control_.Chain().LateSet().Subscribe(&lifecycle_);
  }

  void TearDown() override {
    if (!qtlOpen_) return;
    control_.GetNetworker().SetPhonebookEntry(nullptr);
    EXPECT_EQ(QRavixModule::Instance().ReleaseApp(), 0u);
    QRavixModule::Instance().SetAppFactory(nullptr);
    qtl_.Close();
    pgr::ui::PumpMessages();
    control_.Chain().LateSet().Unsubscribe(&lifecycle_);
    control_.DestroyTaskWindow();
    KxHttpSetProxyLookup(previousLookup_);
    KxHttpSetTimeoutsForTesting({});
    WinHttpSetTrustedCaFileForTesting("");
    host_.Finish(HasFailure() ? 3000 : 20000);
    if (HasFailure()) {
      ADD_FAILURE() << "seen:" << lifecycle_.Joined() << "\nthe test Host's transcript:\n" << host_.Transcript();
    }
  }

  void Serve(const TicketCase& c) {
    pgr::test::FakeServiceFixture fixture = pgr::test::StandardServiceFixture(kServiceBase);
    // The ticket for this Host only: the id the Host gave in its init info.
    pgr::test::FakePage ticket = Page("S_Provide_Nac_Ticket.srf",
                                      std::string("errorcode,0;ticket_uuid,") + kNacTicket + ";nac_secret," + SecretBase64());
    ticket.needCookie = true;
    ticket.params = {{"connection_host_id", kHostId}};
    fixture.pages.insert(fixture.pages.begin(), ticket);
    if (c.service) c.service(fixture);
    ASSERT_TRUE(service_->Serve(fixture));
    WinHttpSetTrustedCaFileForTesting(service_->CaFile());
  }

  bool Pump(const std::function<bool()>& done, std::chrono::seconds limit = 40s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      pgr::ui::PumpMessages();
      control_.RunUiTasks();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(2ms);
    }
  }

  bool Requested(const std::string& path) {
    for (const auto& r : service_->Requests()) {
      if (r.path == kServiceBase + path) return true;
    }
    return false;
  }

  static pgr::test::FakeHostedService* service_;
  KxQtl qtl_;
  bool qtlOpen_ = false;
  LoginAnsweringCtrl control_;
  TicketLifecycle lifecycle_;
  pgr_testhost::HostProcess host_;
  KxHttpProxyLookup previousLookup_ = nullptr;
};

pgr::test::FakeHostedService* ControlTicketLogin::service_ = nullptr;

TEST_P(ControlTicketLogin, TheServicesTicketLogsInOrItsReasonComesBack) {
  const TicketCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Serve(c));
  const bool ok = c.result == 0;
  std::string first;
  ASSERT_TRUE(host_.Start(std::string("role host\nlisten tcp 127.0.0.1:0\nname 1 TESTHOSTN\n") +
                              "secret @s " + SecretHex() + "\nsecret @t " + kNacTicket + "\nset timeout ms=60000\n" +
                              "expect dispatch code=1 type=6\nsend dispatch answer=1 version=6\n"
                              "expect guestinit type=6\nexpect crypt keyed=1\n"
                              "send initinfo features=0x80004000 ex=0x80001000 ex2=0x80000000 ex3=0x8 "
                              "nacdomain=example.test nachostid=" +
                              kHostId + "\n" +
                              (ok ? "expect nac secret=@s ticket=@t\nsend loginanswer result=0\nexpect hangup\n"
                                  : "expect disconnect\nexpect hangup\n"),
                          &first))
      << first;
  TraceCapture trace;
  QRavix::X::Networker& driver = control_.GetNetworker();
  QRavix::ConnectionProperties props = TcpToHost(host_.port());
  std::string url = service_->Url(kServiceBase);
  if (c.plainAddress) url.replace(0, 5, "http");
  props.NimbaraAddress = Wide(url);
  props.NimbaraCredentialsAccount = Wide(kAccount);
  props.NimbaraCredentialsPassword = Wide(kServicePassword);
  props.NimbaraCredentialsDomain = u"example.test";
  ASSERT_EQ(driver.BeginSession(QRavix::X::kx_target::kRemoteControl, props), 0u);
  ASSERT_TRUE(Pump([&] { return lifecycle_.Has("AccessControl"); })) << lifecycle_.Joined();

  EXPECT_EQ(driver.ProvideNacTicketAndSendLogin(), c.result);
  if (ok) {
    ASSERT_TRUE(Pump([&] { return lifecycle_.Has("SessionStarted 1"); })) << lifecycle_.Joined();
    EXPECT_TRUE(host_.WaitFor("expect nac", 20000));
    EXPECT_TRUE(host_.Has("expect nac: matched")) << host_.Transcript();
    EXPECT_EQ(driver.EndSession(QRavix::X::kx_target::kRemoteControl), 0u);
    EXPECT_TRUE(Pump([&] { return lifecycle_.Has("EndSessionPost 1 -1"); })) << lifecycle_.Joined();
  } else {
    EXPECT_EQ(driver.CancelLogin(), 0u);
    EXPECT_TRUE(Pump([&] { return lifecycle_.Has("LoginFailed 0"); })) << lifecycle_.Joined();
    EXPECT_FALSE(host_.Has("expect nac"));
  }
  EXPECT_EQ(host_.Finish(20000), 0) << host_.Transcript();

  // A service session, once made, ends with the login whatever came of it; an address that
  // is not https gets nothing at all.
  if (c.plainAddress) {
    EXPECT_TRUE(service_->Requests().empty());
  } else {
    EXPECT_TRUE(Requested("s_Login.srf"));
    const bool loggedIn = c.result == 0 || c.result == 29;
    EXPECT_EQ(Requested("S_Provide_Nac_Ticket.srf"), loggedIn);
    EXPECT_EQ(Requested("s_Logout.srf"), loggedIn);
  }
  // Secrets stay out of the trace.
  for (const std::string& secret : {std::string(kNacTicket), std::string(kServicePassword), SecretBase64()}) {
    EXPECT_FALSE(trace.Has(secret)) << "the trace shows a secret";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ControlTicketLogin,
    ::testing::Values(
        TicketCase{"Granted", nullptr, false, 0},
        TicketCase{"AccountRefused",
                   [](pgr::test::FakeServiceFixture& f) {
                     for (const char* type : {"4", "5", "7", "8"}) {
                       pgr::test::FakePage refused = Page("s_Login.srf", "errorcode,401", 401);
                       refused.method = "POST";
                       refused.params = {{"login_type", type}};
                       f.pages.insert(f.pages.begin(), refused);
                     }
                   },
                   false, 18},
        // The service answers, but with its reason for giving no ticket.
        TicketCase{"AccessDenied",
                   [](pgr::test::FakeServiceFixture& f) {
                     f.pages.insert(f.pages.begin(), Page("S_Provide_Nac_Ticket.srf", "errorcode,38"));
                   },
                   false, 29},
        TicketCase{"ServiceDown",
                   [](pgr::test::FakeServiceFixture& f) {
                     for (pgr::test::FakePage& p : f.pages) {
                       p.status = 503;
                       p.body = "errorcode,503";
                       p.setCookie = false;
                     }
                   },
                   false, 20},
        TicketCase{"PlainHttpAddress", nullptr, true, 31}),
    [](const ::testing::TestParamInfo<TicketCase>& param_info) {
      return std::string(param_info.param.name);
    });

}  // namespace
}  // namespace pgr::e2e
