// The hosted-service access-control login as the control's built-in interface runs it, end
// to end: a test Host asks for it naming the service, the built-in interface checks the
// address against the configured one, hands the account to the service (a fake of it over
// HTTPS) and acts on what comes back: a granted ticket logs in, a refused account or a
// wanted code brings up its login dialog (answered as a user would), an expired or
// unprotected account is told and asked for again, and every other answer cancels the
// login with its message. A service the user has not configured never sees the account,
// an address the Host names as plain HTTP never replaces the configured HTTPS one, and a
// change of domain forgets the previous account. No secret typed or configured shows in
// the trace.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "builtin_ui_e2e.h"
#include "lib/base/os_ini.h"
#include "lib/lines/http_request.h"
#include "lib/lines/lines_testing.h"
#include "platform/net/net_testing.h"
#include "platform/sys/ini.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/message.h"
#include "platform/ui/testing/modal_answerer.h"
#include "products/control/com/connection_properties.h"
#include "products/control/com/ui_events.h"
#include "products/control/control_object.h"
#include "products/control/driver/networker.h"
#include "products/control/ui/login_fields.h"
#include "service_roads.h"
#include "support/fake_hosted_service.h"
#include "support/test_env.h"
#include "text16.h"
#include "trace_capture.h"

namespace pgr::e2e {
namespace {

using namespace std::chrono_literals;
using pgr::ui::testing::ModalAnswerer;

constexpr char kFlowTicket[] = "5d1e7a22-nac-flow-ticket";
constexpr char kFlowAccount[] = "operator@example.test";
constexpr char kFlowServicePassword[] = "Cl0ud-Secret!";
constexpr char kFlowTypedPassword[] = "Typ3d-Anew#42";
constexpr char kFlowCode[] = "305718";
constexpr char kFlowHostId[] = "4343";

// The secret the service shares with the Host: the bytes 0x40 to 0x7F.
std::string FlowSecretBytes() {
  std::string bytes;
  for (int b = 0x40; b < 0x80; ++b) bytes += static_cast<char>(b);
  return bytes;
}

// What the operator does in the login dialog the flow brings up.
enum class FlowDialog {
  None,
  Password,     // 259: types a password; the service takes it
  Code,         // 260: types a password and the code; the service takes them
  NewAccount,   // 259 with the user name empty: types account and password
  Cancel,       // 259: gives up
};

// Which address the Host names.
enum class FlowAddress { Configured, SchemeInCapitals, Foreign, PlainHttp };

struct FlowCase {
  const char* name;
  std::function<void(pgr::test::FakeServiceFixture&)> service;  // changes to the working service
  FlowAddress address = FlowAddress::Configured;
  const char* domain = "example.test";  // the domain the Host names
  FlowDialog dialog = FlowDialog::None;
  std::vector<LONG> errors;  // the messages raised, in order
  bool granted = false;
  bool serviceAsked = true;
};
void PrintTo(const FlowCase& c, std::ostream* out) { *out << c.name; }

pgr::test::FakePage FlowPage(const std::string& name, const std::string& body, int status = 200) {
  pgr::test::FakePage p;
  p.path = kServiceBase + name;
  p.body = body;
  p.status = status;
  return p;
}

// Every service login refused with `status`.
std::function<void(pgr::test::FakeServiceFixture&)> LoginsAnswer(int status) {
  return [status](pgr::test::FakeServiceFixture& f) {
    for (const char* type : {"4", "5", "7", "8"}) {
      pgr::test::FakePage refused = FlowPage("s_Login.srf", "errorcode," + std::to_string(status), status);
      refused.method = "POST";
      refused.params = {{"login_type", type}};
      f.pages.insert(f.pages.begin(), refused);
    }
  };
}

// The ticket page answers the service's error code `code`.
std::function<void(pgr::test::FakeServiceFixture&)> TicketRefused(int code) {
  return [code](pgr::test::FakeServiceFixture& f) {
    pgr::test::FakePage refused = FlowPage("S_Provide_Nac_Ticket.srf", "errorcode," + std::to_string(code));
    refused.needCookie = true;
    f.pages.insert(f.pages.begin(), refused);
  };
}

std::vector<FlowCase> FlowCases() {
  std::vector<FlowCase> cases = {
      {"Granted", nullptr, FlowAddress::Configured, "example.test", FlowDialog::None, {}, true},
      // The scheme's letter case does not make another service.
      {"SchemeInCapitals", nullptr, FlowAddress::SchemeInCapitals, "example.test", FlowDialog::None, {}, true},
      // 18: the account is asked for (259), pre-filled with the configured account.
      {"AccountRefusedThenTyped", LoginsAnswer(401), FlowAddress::Configured, "example.test", FlowDialog::Password,
       {}, true},
      // 28: the code is asked for (260) with the service's message.
      {"CodeWanted", TicketRefused(31), FlowAddress::Configured, "example.test", FlowDialog::Code, {}, true},
      // 39, 40, 41: told, then the account is asked for again.
      {"PasswordExpired", TicketRefused(54), FlowAddress::Configured, "example.test", FlowDialog::Cancel, {1287}},
      {"PasswordChangeRequired", TicketRefused(55), FlowAddress::Configured, "example.test", FlowDialog::Cancel,
       {1288}},
      {"TwoFactorProtectionRequired", TicketRefused(56), FlowAddress::Configured, "example.test",
       FlowDialog::Cancel, {1289}},
      // Another domain: the previous account is not offered to it.
      {"AnotherDomain", nullptr, FlowAddress::Configured, "other.test", FlowDialog::NewAccount, {}, true},
      // A service the user never configured, and an HTTPS address named as plain HTTP.
      {"ForeignService", nullptr, FlowAddress::Foreign, "example.test", FlowDialog::None, {1261}, false, false},
      // The session itself refuses a Host's address that is not https (2405) and closes:
      // the request never reaches the control.
      {"PlainHttpNamed", nullptr, FlowAddress::PlainHttp, "example.test", FlowDialog::None, {2405}, false, false},
  };
  // The final refusals: the login is cancelled with the answer's message.
  const struct {
    const char* name;
    std::function<void(pgr::test::FakeServiceFixture&)> service;
    LONG text;
  } refusals[] = {
      {"Timeout", LoginsAnswer(408), 1264},
      {"Unavailable", LoginsAnswer(503), 1265},
      {"UserNotFound", TicketRefused(9), 1268},
      {"HostNotFound", TicketRefused(21), 1269},
      {"CancelledByUser", TicketRefused(30), 1270},
      {"AccessDenied", TicketRefused(38), 1274},
      {"TlsRequired", TicketRefused(37), 1275},
      {"UserLockedOut", TicketRefused(32), 1276},
      {"UserDisabled", TicketRefused(33), 1277},
      {"HostDisabled", TicketRefused(22), 2105},
      {"NewVersionRequired", TicketRefused(39), 1279},
      // 26 is none of the table's: "QGA_ERR(26)".
      {"AnyOther", TicketRefused(34), 2106},
  };
  for (const auto& r : refusals) {
    cases.push_back({r.name, r.service, FlowAddress::Configured, "example.test", FlowDialog::None, {r.text}});
  }
  return cases;
}

class ControlAccessControlFlow : public BuiltInUiE2e<FlowCase> {
 protected:
  ControlAccessControlFlow() : BuiltInUiE2e("control-access-control-flow") {}
  static void SetUpTestSuite() {
    service_ = new pgr::test::FakeHostedService(pgr::test::TestHome() / "access-control-flow");
  }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }

  void SetUp() override {
    if (!pgr::test::FakeHostedService::Installed()) GTEST_SKIP() << "python3 or openssl is not installed";
    ASSERT_NO_FATAL_FAILURE(BuiltInUiE2e::SetUp());
    previousLookup_ = KxHttpSetProxyLookup(&NoProxy);
    KxHttpSetTimeoutsForTesting({0, 20000, 20000, 20000});
    // The session lets a Host name another service only when the settings list it.
    ASSERT_TRUE(WritePrivateProfileStringA("Security", "AccessControlHosts", "127.0.0.1, other.example",
                                           OsIniPathA()));
  }

  void TearDown() override {
    if (!qtlOpen_) return;
    KxHttpSetProxyLookup(previousLookup_);
    KxHttpSetTimeoutsForTesting({});
    WinHttpSetTrustedCaFileForTesting("");
    WritePrivateProfileStringA("Security", "AccessControlHosts", nullptr, OsIniPathA());
    BuiltInUiE2e::TearDown();
  }

  static pgr::test::FakeServiceFixture Working() {
    pgr::test::FakeServiceFixture fixture = pgr::test::StandardServiceFixture(kServiceBase);
    pgr::test::FakePage ticket = FlowPage("S_Provide_Nac_Ticket.srf", std::string("errorcode,0;ticket_uuid,") +
                                                                         kFlowTicket + ";nac_secret," +
                                                                         Base64Of(FlowSecretBytes()));
    ticket.needCookie = true;
    ticket.params = {{"connection_host_id", kFlowHostId}};
    fixture.pages.insert(fixture.pages.begin(), ticket);
    return fixture;
  }

  // A hosted-service setting as a container puts it.
  void Put(HRESULT (CQRavixCtrl::*put)(BSTR), const std::string& value) {
    const std::u16string wide = Wide(value);
    BSTR text = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    ASSERT_EQ((control_.*put)(text), S_OK);
    SysFreeString(text);
  }

  std::u16string Property(HRESULT (CQRavixCtrl::*get)(BSTR*)) {
    BSTR text = nullptr;
    (control_.*get)(&text);
    std::u16string out = text != nullptr ? std::u16string(text, SysStringLen(text)) : std::u16string();
    SysFreeString(text);
    return out;
  }

  // The dialog the case's operator answers; the service takes the answer from then on.
  void AnswerDialog(ModalAnswerer& answers, const FlowCase& c) {
    using namespace QRavix::UI;
    switch (c.dialog) {
      case FlowDialog::None:
        return;
      case FlowDialog::Password:
      case FlowDialog::NewAccount:
      case FlowDialog::Cancel:
        answers.ExpectDialog(259, [this, c](HWND dialog) {
          // The service's domain shows, not to be changed.
          EXPECT_EQ(DialogText(dialog, IDC_LOGIN_DOMAIN), Wide(c.domain));
          EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, IDC_LOGIN_DOMAIN)));
          // The configured account, unless the domain changed: then nothing of it.
          EXPECT_EQ(DialogText(dialog, IDC_LOGIN_USER),
                    c.dialog == FlowDialog::NewAccount ? u"" : Wide(kFlowAccount));
          EXPECT_EQ(DialogText(dialog, IDC_LOGIN_PASSWORD), u"");
          if (c.dialog == FlowDialog::Cancel) {
            DialogClick(dialog, IDC_LOGIN_CANCEL);
            return;
          }
          // Nothing of the previous account went to the other domain's service.
          if (c.dialog == FlowDialog::NewAccount) {
            EXPECT_TRUE(service_->Requests().empty());
          }
          ASSERT_TRUE(service_->Serve(Working()));
          if (c.dialog == FlowDialog::NewAccount) DialogType(dialog, IDC_LOGIN_USER, kFlowAccount);
          DialogType(dialog, IDC_LOGIN_PASSWORD, kFlowTypedPassword);
          DialogClick(dialog, IDC_LOGIN_OK);
        });
        return;
      case FlowDialog::Code:
        answers.ExpectDialog(260, [this](HWND dialog) {
          EXPECT_EQ(DialogText(dialog, IDC_LOGIN_MESSAGE),
                    u"Please enter the verification code shown by your Authenticator app for Nimbara: example.test");
          EXPECT_EQ(DialogText(dialog, IDC_LOGIN_CODE), u"");
          ASSERT_TRUE(service_->Serve(Working()));
          DialogType(dialog, IDC_LOGIN_PASSWORD, kFlowTypedPassword);
          DialogType(dialog, IDC_LOGIN_CODE, kFlowCode);
          DialogClick(dialog, IDC_LOGIN_OK);
        });
        return;
    }
  }

  static pgr::test::FakeHostedService* service_;
  KxHttpProxyLookup previousLookup_ = nullptr;
};

pgr::test::FakeHostedService* ControlAccessControlFlow::service_ = nullptr;

TEST_P(ControlAccessControlFlow, EveryAnswerOfTheServiceLeadsToItsAction) {
  const FlowCase& c = GetParam();
  pgr::test::FakeServiceFixture fixture = Working();
  if (c.service) c.service(fixture);
  ASSERT_TRUE(service_->Serve(fixture));
  service_->ClearRequests();
  WinHttpSetTrustedCaFileForTesting(service_->CaFile());

  const std::string configured = service_->Url(kServiceBase);
  std::string named = configured;
  switch (c.address) {
    case FlowAddress::Configured: break;
    case FlowAddress::SchemeInCapitals: named.replace(0, 8, "HTTPS://"); break;
    case FlowAddress::Foreign: named = "https://other.example" + kServiceBase; break;
    case FlowAddress::PlainHttp: named.replace(0, 5, "http"); break;
  }
  std::string first;
  ASSERT_TRUE(host_.Start(std::string("role host\nlisten tcp 127.0.0.1:0\nname 1 TESTHOSTF\n") + "secret @s " +
                              HexOf(FlowSecretBytes(), true) + "\nsecret @t " + kFlowTicket +
                              "\nset timeout ms=60000\n"
                              "expect dispatch code=1 type=6\nsend dispatch answer=1 version=6\n"
                              "expect guestinit type=6\nexpect crypt keyed=1\n"
                              "send initinfo features=0x80004000 ex=0x80001000 ex2=0x80000000 ex3=0x8 "
                              "nacdomain=" + c.domain + " nacurl=" + named + " nachostid=" + kFlowHostId + "\n" +
                              (c.granted                              ? "expect nac secret=@s ticket=@t\nsend loginanswer result=0\nexpect hangup\n"
                               : c.address == FlowAddress::PlainHttp ? "expect hangup\n"
                                                                     : "expect disconnect\nexpect hangup\n"),
                          &first))
      << first;

  TraceCapture trace;
  ModalAnswerer answers;
  // The built-in interface's boxes for the errors no container handled.
  answers.ExpectMessageBox(0, MB_OK | MB_ICONERROR, ModalAnswerer::EndWith(IDOK), pgr::ui::testing::Times::kAnyNumber);
  AnswerDialog(answers, c);

  Put(&CQRavixCtrl::put_NimbaraAddress__nocheck, configured);
  Put(&CQRavixCtrl::put_NimbaraCredentialsAccount__nocheck, kFlowAccount);
  Put(&CQRavixCtrl::put_NimbaraCredentialsPassword__nocheck, kFlowServicePassword);
  Put(&CQRavixCtrl::put_NimbaraCredentialsDomain__nocheck, "example.test");
  QRavix::X::Networker& driver = control_.GetNetworker();
  QRavix::ConnectionProperties props = TcpToHost(host_.port());
  props.NimbaraAddress = Wide(configured);
  props.NimbaraCredentialsAccount = Wide(kFlowAccount);
  props.NimbaraCredentialsPassword = Wide(kFlowServicePassword);
  props.NimbaraCredentialsDomain = u"example.test";
  ASSERT_EQ(driver.BeginSession(QRavix::X::kx_target::kRemoteControl, props), 0u);

  if (c.granted) {
    ASSERT_TRUE(Pump([&] { return log_.Has("SessionStarted 1"); })) << log_.Joined();
    EXPECT_TRUE(host_.WaitFor("expect nac", 20000));
    EXPECT_TRUE(host_.Has("expect nac: matched")) << host_.Transcript();
    EXPECT_EQ(driver.EndSession(QRavix::X::kx_target::kRemoteControl), 0u);
    EXPECT_TRUE(Pump([&] { return log_.Has("EndSessionPost 1 -1"); })) << log_.Joined();
  } else {
    EXPECT_TRUE(Pump([&] { return log_.Has("LoginFailed 0") || host_.WaitFor("expect hangup", 5); })) << log_.Joined();
    EXPECT_FALSE(host_.Has("expect nac"));
  }
  EXPECT_EQ(host_.Finish(20000), 0) << host_.Transcript();

  EXPECT_EQ(log_.Errors(), c.errors) << log_.Joined();
  if (c.errors == std::vector<LONG>{1261}) {
    ASSERT_EQ(log_.errorTexts.size(), 1u);
    EXPECT_EQ(log_.errorTexts[0], u"Host uses Nimbara Authentication at\r\n\r\n" + Wide(named) +
                                      u"\r\n\r\nIf you trust this service, edit Nimbara  settings accordingly, and "
                                      u"try again.");
  }
  if (c.errors == std::vector<LONG>{2106}) {
    ASSERT_EQ(log_.errorTexts.size(), 1u);
    EXPECT_EQ(log_.errorTexts[0], u"Failed to connect to Nimbara Device Access Control. If the problem persists please "
                                  u"contact Pelgar support");
  }
  EXPECT_EQ(!service_->Requests().empty(), c.serviceAsked);
  // The configured address stays what the user set, https and all; the Host never moves
  // the account to another address.
  const std::u16string address = Property(&CQRavixCtrl::get_NimbaraAddress__nocheck);
  if (c.address == FlowAddress::SchemeInCapitals) {
    EXPECT_EQ(address, Wide(named));
  } else {
    EXPECT_EQ(address, Wide(configured));
  }

  ExpectNoSecretLeft(trace, {{"ticket", kFlowTicket},
                             {"service password", kFlowServicePassword},
                             {"typed password", kFlowTypedPassword},
                             {"code", kFlowCode},
                             {"service secret", FlowSecretBytes()}});
}

INSTANTIATE_TEST_SUITE_P(Answers, ControlAccessControlFlow, ::testing::ValuesIn(FlowCases()),
                         [](const ::testing::TestParamInfo<FlowCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

}  // namespace
}  // namespace pgr::e2e
