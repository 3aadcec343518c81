// Every window of the control's own user interface, open, in English and then switched to
// German while it stays open: its texts follow the switch and come back, and a picture of
// each state goes to the build tree's screens folder. The pictures must show something:
// a window painted as one plain surface (no text, no frame) fails. test.sh runs this suite
// a second time on an X display through Qt's xcb platform; the pictures taken there carry
// the platform's name.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "ui_window_test.h"
#include "platform/ui/testing/modal_answerer.h"
#include "products/control/com/sabrel_enums.h"
#include "platform/ui/sheet_types.h"
#include "products/control/ui/builtin_dialogs.h"
#include "products/control/ui/connect_dialog.h"
#include "products/control/ui/connecting_window.h"
#include "products/control/ui/login_fields.h"
#include "products/control/ui/password_dialog.h"
#include "products/control/ui/pin_dialog.h"
#include "products/control/ui/status_window.h"
#include "products/control/ui/tests/window_picture.h"
#include "support/ui_screens.h"

#include <QGuiApplication>
#include <QImage>
#include <QWidget>

namespace {

using namespace QRavix::UI;
using namespace QRavix::UI::login_testing;
using namespace QRavix::UI::ui_window_testing;
using namespace QRavix::UI::window_picture;

std::u16string PictureText(HWND window, int control) {
  if (control != 0) return Text(window, control);
  WCHAR caption[256] = {};
  GetWindowTextW(window, caption, 256);
  return caption;
}

// Text `id` in `language`, the process table left in English.
std::u16string ConnectPictureText(DWORD language, std::uint32_t id) {
  StringTable::Instance().NotifyLanguage(language);
  std::u16string text;
  StringTable::Instance().Load(id, &text);
  StringTable::Instance().NotifyLanguage(1033);
  return text;
}

// One window as its test opens it.
struct PictureCase {
  std::string name;
  UINT templateId;
  std::function<void()> open;  // runs the window until the answerer's action closed it
  int control;                 // the control whose text is checked; 0 for the caption
  std::u16string english;
  std::u16string german;
};

class ControlWindowPictures : public UiWindowTest {
 protected:
  void SetUp() override {
    UiWindowTest::SetUp();
    control_.hostName = u"host7.example";
  }

  // In English, then German, then English again, with a picture in each language.
  void Visit(HWND window, const PictureCase& c) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PictureText(window, c.control), c.english);
    PictureWindow(window, "control_ui_" + c.name + "_en");
    StringTable::Instance().NotifyLanguage(1031);
    EXPECT_EQ(PictureText(window, c.control), c.german);
    PictureWindow(window, "control_ui_" + c.name + "_de");
    StringTable::Instance().NotifyLanguage(1033);
    EXPECT_EQ(PictureText(window, c.control), c.english);
    ++visited_;
  }

  int visited_ = 0;
};

TEST_F(ControlWindowPictures, EachWindowFollowsTheLanguageWhileOpenAndIsPicturedInBoth) {
  const std::u16string pelgar = u"Log on Using Pelgar Authentication";
  const std::u16string pelgarDe = u"Anmeldung mit Pelgar-Authentifizierung";
  const std::u16string windows = u"Log on Using Windows Authentication";
  const std::u16string windowsDe = u"Anmeldung mit Windows-Authentifizierung";
  const std::u16string nimbara = u"Log on Using Nimbara Authentication";
  const std::u16string nimbaraDe = u"Anmeldung mit Nimbara-Authentifizierung";
  const std::u16string elevation = u"Remote elevation";
  const std::u16string elevationDe = u"Remote-Rechteerh\u00f6hung";
  std::u16string newPassword;
  const PictureCase cases[] = {
      {"confirmation", IDD_USER_CONFIRMATION,
       [&] { ShowUserConfirmation(control_.window, u"https://pages.example", u"host7.example", u"TCP"); }, 0,
       u"User confirmation", u"Benutzerbest\u00e4tigung"},
      {"elevation", IDD_ELEVATION_CONFIRMATION,
       [&] { ShowElevationConfirmation(control_.window, control_.SecondRelaySet(), false); }, 0, elevation,
       elevationDe},
      {"elevation_login", IDD_ELEVATION_LOGIN,
       [&] { ShowElevationLogin(control_.window, control_.SecondRelaySet(), u"host7", true, nullptr); },
       IDC_ELEVATION_GROUP, u"Log on to host7", u"Bei host7 anmelden"},
      {"login_225", 225, [&] { OpenLogin(LoginOpener::Password, 0); }, 0, pelgar, pelgarDe},
      {"login_256", 256, [&] { OpenLogin(LoginOpener::Password, 2); }, 0, pelgar, pelgarDe},
      {"login_228", 228, [&] { OpenLogin(LoginOpener::Pelgar, 0); }, 0, pelgar, pelgarDe},
      {"login_258", 258, [&] { OpenLogin(LoginOpener::Pelgar, 2); }, 0, pelgar, pelgarDe},
      {"login_231", 231, [&] { OpenLogin(LoginOpener::Windows, 0); }, 0, windows, windowsDe},
      {"login_257", 257, [&] { OpenLogin(LoginOpener::Windows, 2); }, 0, windows, windowsDe},
      {"login_234", 234, [&] { OpenLogin(LoginOpener::Ldap, 0); }, 0, u"Directory Services Logon",
       u"Anmeldung bei Verzeichnisdiensten"},
      {"login_237", 237, [&] { OpenLogin(LoginOpener::Rsa, 0); }, 0, u"RSA SecurID Logon", u"RSA SecurID-Anmeldung"},
      {"login_259", 259, [&] { OpenAccessControl({18}); }, 0, nimbara, nimbaraDe},
      // The code's request is the control's own text, so it follows the language too.
      {"login_260", 260, [&] { OpenAccessControl({28}); }, IDC_LOGIN_MESSAGE,
       u"Please enter the verification code shown by your Authenticator app for Nimbara: example",
       u"Bitte geben Sie den Best\u00e4tigungscode Ihrer Authenticator-App f\u00fcr Nimbara ein: example"},
      {"password_240", IDD_CHANGE_PASSWORD,
       [&] { RunChangePassword(control_.SecondRelaySet(), &ui_, &newPassword); }, 0, u"Change Password",
       u"Kennwort \u00e4ndern"},
      {"pin_243", IDD_CHANGE_PIN,
       [&] {
         EventParamRecord param;
         control_.Root().OnEnterRsaPincode(0, 2, nullptr, 4, 8, VARIANT_TRUE, &param);
       },
       0, u"Change RSA SecurID PIN Code", u"RSA SecurID-PIN \u00e4ndern"},
      // The connect dialog in its classic layout and in the hosted service's.
      {"connect_9", IDD_CONNECT,
       [&] {
         control_.profile = 0;
         EventParamRecord param;
         control_.Root().OnConnectWindow(&param);
       },
       IDC_CONNECT_USE_PORT, u"&Use custom port number:", ConnectPictureText(1031, 108)},
      {"connect_9_hosted", IDD_CONNECT,
       [&] {
         control_.profile = 3;
         EventParamRecord param;
         control_.Root().OnConnectWindow(&param);
         control_.profile = 0;
       },
       IDC_CONNECT_ACCOUNT_LABEL, u"Acco&unt:", ConnectPictureText(1031, 117)},
  };
  for (const PictureCase& c : cases) {
    ModalAnswerer answerer;
    answerer.ExpectDialog(c.templateId, [&](HWND window) {
      Visit(window, c);
      pgr::ui::testing::PressEscape()(window);
    });
    c.open();
  }
  EXPECT_EQ(visited_, static_cast<int>(std::size(cases)));
}

TEST_F(ControlWindowPictures, TheInformationWindowFollowsTheLanguageAndIsPicturedInBoth) {
  EventParamRecord param;
  control_.Root().OnInfoWindow(QRavix::InfoWindowReason_Connecting, &param);
  const HWND window = ui_.InfoWindowHandle();
  ASSERT_NE(window, nullptr);
  Visit(window, {"info", IDD_INFO_WINDOW, {}, IDC_INFO_WAIT, u"Please wait\u2026", u"Bitte warten\u2026"});
  ui_.CloseInfoWindow();
  EXPECT_EQ(visited_, 1);
}

TEST_F(ControlWindowPictures, TheStatusWindowsPagesFollowTheLanguageAndArePicturedInBoth) {
  control_.Root().OnSessionChanged(0, 2);
  control_.Root().OnSessionChanged(2, 6);
  control_.Root().OnHostMultiGuestInfo(8, 2, 0);
  EventParamRecord param;
  control_.Root().OnStatusWindow(&param);
  StatusWindow* window = ui_.OpenStatusWindow();
  ASSERT_NE(window, nullptr);
  const HWND handle = window->Handle();
  Visit(handle, {"status_249", IDD_STATUS_WINDOW, {}, 0, u"Connection Status", u"Verbindungsstatus"});
  window->Tabs().SelectPage(1);
  SendMessageW(window->Tabs().TabControl(), TCM_SETCURSEL, 1, 0);
  ASSERT_TRUE(IsWindowVisible(window->Guests().m_hWnd));
  Visit(handle, {"status_250", IDD_STATUS_WINDOW, {}, 0, u"Connection Status", u"Verbindungsstatus"});
  DestroyWindow(handle);
  pgr::ui::PumpMessages();
  control_.Root().OnSessionChanged(6, 0);
  EXPECT_EQ(visited_, 2);
}

}  // namespace
