// What the control's end-to-end tests set up alike: the station as the control's process
// start opens it, the application built on that station, and a test fixture with one
// control in a desktop container talking to one test Host.

#pragma once

#include <gtest/gtest.h>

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
#include "products/control/control_object.h"
#include "products/control/engine/app_ravix.h"
#include "products/control/driver/networker.h"
#include "password_login_script.h"
#include "support/test_env.h"

namespace pgr::e2e {

// Opens `qtl` as the control's process start does (before the application's open, which
// then keeps it), with the user's settings in a test home of its own named `home` (there
// is no guest.xml there: the defaults hold), and has the control module build its
// application on it. Sets `opened` once the station needs closing. Fatal failures stop
// the caller's SetUp through ASSERT_NO_FATAL_FAILURE.
inline void OpenControlStation(KxQtl& qtl, bool& opened, const char* home) {
  QelRegisterModules();
  unsetenv("http_proxy");
  const auto dir = pgr::test::TestHome() / home;
  std::filesystem::create_directories(dir);
  setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  ASSERT_EQ(qtl.SetMyName("GUEST", 0, false), 0u);
  ASSERT_EQ(qtl.Open(0, false, 0, 16, 32, 16, 8, 0), 0u);
  ASSERT_EQ(qtl.OpenProtocols(0), 0u);
  opened = true;
  QRavixModule::Instance().SetAppFactory([&qtl] {
    auto* app = new KxAppRavix();
    app->SetQtl(&qtl);
    return app;
  });
}

// The control's default connection, over TCP to the test Host on this machine at `port`.
inline QRavix::ConnectionProperties TcpToHost(unsigned port) {
  QRavix::ConnectionProperties props;
  props.ResetToControlDefaults();
  props.CommProfile = 0;
  props.HostAddress = u"127.0.0.1";
  props.PortNumber = static_cast<LONG>(port);
  return props;
}

// A control in a desktop container: every site level passes (a page's refusals are the
// unit tests' subject).
// The test answers the login requests itself, through the members, as a container does,
// and says so: the built-in interface opens no login or PIN dialog for them.
class LoginsAnsweredByTheTest final : public QRavix::UI::SubscriberBase {
 public:
  void OnLoginPassword(LONG, QRavix::UI::EventParamRecord* p, const QRavix::UI::LoginDataRecord*) override { Mark(p); }
  void OnLoginPelgar(LONG, VARIANT_BOOL, QRavix::UI::EventParamRecord* p, const QRavix::UI::LoginDataRecord*) override {
    Mark(p);
  }
  void OnLoginWindows(LONG, QRavix::UI::EventParamRecord* p, const QRavix::UI::LoginDataRecord*) override { Mark(p); }
  void OnLoginLdap(LONG, QRavix::UI::EventParamRecord* p) override { Mark(p); }
  void OnLoginRsa(LONG, LONG, QRavix::UI::EventParamRecord* p) override { Mark(p); }
  void OnEnterRsaPincode(LONG, LONG, const WCHAR*, LONG, LONG, VARIANT_BOOL, QRavix::UI::EventParamRecord* p) override {
    Mark(p);
  }

 private:
  static void Mark(QRavix::UI::EventParamRecord* param) {
    if (param != nullptr) param->Handled = 1;
  }
};

// A control whose test answers its login requests (LoginsAnsweredByTheTest).
class LoginAnsweringCtrl : public CQRavixCtrl {
 public:
  LoginAnsweringCtrl() { Chain().LateSet().Subscribe(&answered_); }
  ~LoginAnsweringCtrl() override { Chain().LateSet().Unsubscribe(&answered_); }

 private:
  LoginsAnsweredByTheTest answered_;
};

class DesktopCtrl : public LoginAnsweringCtrl {
 public:
  bool AllowSafetyLevel(QRavix::SafetyLevel) override { return true; }
};

// One desktop control and one test Host; the application is released however many
// references the test took, and the Host's transcript is shown when the test failed.
class SingleControlE2e : public ::testing::Test {
 protected:
  explicit SingleControlE2e(const char* home) : home_(home) {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OpenControlStation(qtl_, qtlOpen_, home_));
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
  bool Pump(const std::function<bool()>& done,
            std::chrono::seconds limit = std::chrono::seconds(40)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      control_.RunUiTasks();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  bool Raised(const std::string& name) {
    for (const std::string& n : control_.RaisedNames()) {
      if (n == name) return true;
    }
    return false;
  }
  // Starts the test Host as `name` with `password`: it sends `initinfo` (which asks for the
  // password login), accepts the password and waits for the Guest's hangup.
  ::testing::AssertionResult StartPasswordHost(const std::string& name, const std::string& password,
                                               const std::string& initinfo) {
    std::string first;
    if (host_.Start(PasswordLoginScript(name, password, initinfo) + "expect hangup\n", &first)) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << first;
  }
  // Points the control's next connection at the test Host over TCP.
  void AimAtHost() {
    QRavix::ConnectionProperties& next = control_.NextConnection();
    next.CommProfile = 0;
    next.HostAddress = u"127.0.0.1";
    next.PortNumber = host_.port();
  }
  LONG Status() {
    LONG status = -1;
    EXPECT_EQ(control_.Face().Core()->get_SessionStatus(&status), S_OK);
    return status;
  }

  const char* home_;
  KxQtl qtl_;
  bool qtlOpen_ = false;
  DesktopCtrl control_;
  pgr_testhost::HostProcess host_;
};

}  // namespace pgr::e2e
