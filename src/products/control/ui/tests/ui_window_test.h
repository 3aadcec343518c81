#pragma once
// What the tests across the control's windows share: the login tests' fake control with a
// hosted-service account configured, and the events that open each login dialog.

#include <cstdint>
#include <deque>
#include <string>
#include <utility>

#include "login_test_window.h"

namespace QRavix::UI::ui_window_testing {

// The events that open the eight login dialogs of the built-in interface.
enum class LoginOpener { Password, Pelgar, Windows, Ldap, Rsa };

class UiWindowTest : public login_testing::LoginWindowTest {
 protected:
  static constexpr const char16_t* kService = u"https://access.nimbara.example/api";

  void SetUp() override {
    LoginWindowTest::SetUp();
    using T = login_testing::FakeBuiltInControl::T;
    control_.nimbara[T::Address] = kService;
    control_.nimbara[T::Account] = u"operator@example.test";
  }

  // Raises the event of `opener` with login data of `flags` (2: with a code field) and the
  // Host's `message`. The Guest ID and RSA events allow a new password.
  void OpenLogin(LoginOpener opener, std::uint32_t flags,
                 std::u16string message = u"Please enter the code from your app.") {
    LoginDataRecord data;
    data.flags = flags;
    data.displayText = std::move(message);
    EventParamRecord param;
    switch (opener) {
      case LoginOpener::Password: control_.Root().OnLoginPassword(0, &param, &data); break;
      case LoginOpener::Pelgar: control_.Root().OnLoginPelgar(0, VARIANT_TRUE, &param, &data); break;
      case LoginOpener::Windows: control_.Root().OnLoginWindows(0, &param, &data); break;
      case LoginOpener::Ldap: control_.Root().OnLoginLdap(0, &param); break;
      case LoginOpener::Rsa: control_.Root().OnLoginRsa(0, 1, &param); break;
    }
  }

  // The hosted-service login for `domain` (UTF-8), whose service answers each of `answers`
  // in turn: 18 wants credentials, 28 a code, 0 took the login.
  void OpenAccessControl(std::deque<LONG> answers, const std::string& domain = "example") {
    control_.nacResults = std::move(answers);
    NacDataRecord data;
    data.directDomainUrl = "https://access.nimbara.example/api";
    data.directDomainName = domain;
    EventParamRecord param;
    control_.Root().OnLoginNimbaraAccessControl(0, &param, &data);
  }
};

}  // namespace QRavix::UI::ui_window_testing
