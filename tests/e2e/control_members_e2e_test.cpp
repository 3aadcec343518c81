// The control's session members against the test Host, as a container calls them through
// the control's face: BeginSession with the control's next-connection properties, the
// password login answered with SendLoginPassword, the state read-outs along the way, a
// second BeginSession refused while the first runs, and the end with Close.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "host_process.h"
#include "lib/qel/qel_config.h"
#include "lib/qel/qel_modules.h"
#include "lib/session/station.h"
#include "products/control/com/sabrel_enums.h"
#include "products/control/com/sabrel_face.h"
#include "products/control/control_object.h"
#include "products/control/engine/app_ravix.h"
#include "products/control/networker.h"
#include "support/test_env.h"

namespace pgr::e2e {
namespace {

using namespace std::chrono_literals;

constexpr char kPassword[] = "Members-0pen!";

// A control in a desktop container: every site level passes (a page's refusals are the
// unit tests' subject).
class DesktopCtrl : public CQRavixCtrl {
 public:
  bool AllowSafetyLevel(QRavix::SafetyLevel) override { return true; }
};

class ControlMembersE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    QelRegisterModules();
    unsetenv("http_proxy");
    const auto home = pgr::test::TestHome() / "control-members-e2e";
    std::filesystem::create_directories(home);
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    ASSERT_EQ(qtl_.SetMyName("GUEST", 0, false), 0u);
    ASSERT_EQ(qtl_.Open(0, false, 0, 16, 32, 16, 8, 0), 0u);
    ASSERT_EQ(qtl_.OpenProtocols(0), 0u);
    qtlOpen_ = true;
    QRavixModule::Instance().SetAppFactory([this] {
      auto* app = new KxAppRavix();
      app->SetQtl(&qtl_);
      return app;
    });
    QelSetMinAlgChoice(kQelAlgNone);
  }
  void TearDown() override {
    control_.GetNetworker().SetSession(nullptr);
    QRavixModule& module = QRavixModule::Instance();
    while (module.GetAppRefs() > 0) module.ReleaseApp();
    module.SetAppFactory(nullptr);
    if (qtlOpen_) qtl_.Close();
    host_.Finish(HasFailure() ? 3000 : 20000);
    if (HasFailure()) ADD_FAILURE() << "the test Host's transcript:\n" << host_.Transcript();
  }
  // Runs the control's UI tasks until `done`.
  bool Pump(const std::function<bool()>& done, std::chrono::seconds limit = 40s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      control_.RunUiTasks();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(2ms);
    }
  }
  bool Raised(const std::string& name) {
    for (const std::string& n : control_.RaisedNames()) {
      if (n == name) return true;
    }
    return false;
  }
  LONG Status() {
    LONG status = -1;
    EXPECT_EQ(control_.Face().Core()->get_SessionStatus(&status), S_OK);
    return status;
  }

  KxQtl qtl_;
  bool qtlOpen_ = false;
  DesktopCtrl control_;
  pgr_testhost::HostProcess host_;
};

TEST_F(ControlMembersE2e, BeginLoginAndCloseThroughTheMembers) {
  std::string first;
  ASSERT_TRUE(host_.Start("role host\nlisten tcp 127.0.0.1:0\nname 1 TESTHOSTM\nsecret @pw " +
                              std::string(kPassword) +
                              "\nset timeout ms=60000\n"
                              "expect dispatch code=1 type=6\n"
                              "send dispatch answer=1 version=6\n"
                              "expect guestinit type=6\n"
                              "expect crypt keyed=1\n"
                              "send initinfo features=0x80004800 ex=0x80001000 ex2=0x80000000\n"
                              "expect checkpw password=@pw\n"
                              "send pwanswer result=0\n"
                              "expect hangup\n",
                          &first))
      << first;
  QRavix::ISabrinCore20* core = control_.Face().Core();
  LONG result = -1;
  ASSERT_EQ(control_.Open(&result), S_OK);
  ASSERT_EQ(result, 0);
  EXPECT_EQ(Status(), QRavix::SessionStatus_Idle);

  QRavix::ConnectionProperties& next = control_.NextConnection();
  next.CommProfile = 0;
  next.HostAddress = u"127.0.0.1";
  next.PortNumber = host_.port();
  ASSERT_EQ(core->BeginSession(QRavix::SessionType_RemoteControl, &result), S_OK);
  ASSERT_EQ(result, 0);
  EXPECT_EQ(core->BeginSession(QRavix::SessionType_Chat, &result), S_OK);
  EXPECT_EQ(result, QRavix::QGA_ERR_INVALID_STATUS) << "one connection at a time";

  // The login event, answered as a container answers it: through the member.
  ASSERT_TRUE(Pump([&] { return Raised("OnLoginPassword"); }));
  VARIANT_BOOL connected = VARIANT_FALSE;
  EXPECT_EQ(core->get_IsConnected(&connected), S_OK);
  EXPECT_EQ(connected, VARIANT_TRUE);
  EXPECT_EQ(Status(), QRavix::SessionStatus_Authenticating);
  const std::string pw = kPassword;
  BSTR password = SysAllocString(std::u16string(pw.begin(), pw.end()).c_str());
  EXPECT_EQ(core->SendLoginPassword(password, &result), S_OK);
  EXPECT_EQ(result, 0);
  SysFreeString(password);
  // The Host took the password and cleared the session; it then waits for the hang-up.
  ASSERT_TRUE(Pump([&] {
    const auto names = control_.GetNetworker().CallNames();
    return std::find(names.begin(), names.end(), "OnClientClearedToGoRcPost") != names.end();
  }));

  ASSERT_EQ(control_.Close(&result), S_OK);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(host_.Finish(20000), 0);
  EXPECT_EQ(Status(), QRavix::SessionStatus_Idle);
  EXPECT_EQ(core->BeginSession(QRavix::SessionType_RemoteControl, &result), S_OK);
  EXPECT_EQ(result, QRavix::QGA_ERR_NOT_OPENED);
}

}  // namespace
}  // namespace pgr::e2e
