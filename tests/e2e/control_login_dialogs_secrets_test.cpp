// A login through each of the control's built-in login dialogs, against the test Host: the
// operator types the secrets into the dialog the request opens (the password, the code, the
// SecurID passcode, a new password through the change-password dialog, a new PIN through
// the change-PIN dialog), the Host checks what arrives, and the secret scanner finds none
// of them in the trace, in any of its forms.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "builtin_ui_e2e.h"
#include "platform/ui/testing/modal_answerer.h"
#include "products/control/com/connection_properties.h"
#include "products/control/driver/networker.h"
#include "products/control/ui/login_fields.h"
#include "products/control/ui/password_dialog.h"
#include "products/control/ui/pin_dialog.h"
#include "trace_capture.h"

namespace pgr::e2e {
namespace {

using namespace QRavix::UI;
using pgr::ui::testing::ModalAnswerer;

constexpr char kDialogPassword[] = "D1alog-Passw0rd";
constexpr char kDialogCode[] = "482916";
constexpr char kDialogPasscode[] = "90817263";
constexpr char kDialogNewPassword[] = "N3w-Secret";
constexpr char kDialogPin[] = "739154";

// A dialog the login opens and what the operator types there, in order.
struct DialogAnswer {
  UINT templateId;
  std::vector<std::pair<int, std::string>> typed;
  std::vector<int> clicks;  // after typing; the last ends the dialog
};

struct DialogSecretCase {
  const char* name;
  std::string hostSteps;  // the settings, init info and login after the key exchange
  std::vector<DialogAnswer> answers;
};
void PrintTo(const DialogSecretCase& c, std::ostream* out) { *out << c.name; }

std::vector<DialogSecretCase> DialogSecretCases() {
  const std::string twoFactor = "set twofactor code=@c len=6\n";
  const std::string password = "send initinfo features=0x80004800 ex=0x80001000 ex2=0x80000000\n";
  const std::string guestId = "send initinfo features=0x80004001 ex=0x80001000 ex2=0x80000000\n";
  const std::string windows = "send initinfo features=0x80004800 ex=0x80001040 ex2=0x80000000\n";
  const std::pair<int, std::string> pw{IDC_LOGIN_PASSWORD, kDialogPassword};
  const std::pair<int, std::string> code{IDC_LOGIN_CODE, kDialogCode};
  return {
      {"Password", password + "expect checkpw password=@pw\nsend pwanswer result=0\n",
       {{225, {pw}, {IDC_LOGIN_OK}}}},
      {"PasswordCode", twoFactor + password + "expect checkpw password=@pw code=@c\nsend pwanswer result=0\n",
       {{256, {pw, code}, {IDC_LOGIN_OK}}}},
      {"GuestId",
       guestId + "expect login id=@id password=@pw\nsend loginanswer result=0 features=0x80004001 ex=0x80001000\n",
       {{228, {{IDC_LOGIN_GUEST_ID, "guest-7731x"}, pw}, {IDC_LOGIN_OK}}}},
      {"GuestIdCode",
       twoFactor + guestId +
           "expect login id=@id password=@pw code=@c\nsend loginanswer result=0 features=0x80004001 ex=0x80001000\n",
       {{258, {{IDC_LOGIN_GUEST_ID, "guest-7731x"}, pw, code}, {IDC_LOGIN_OK}}}},
      {"Windows", windows + "expect ntonestep user=alice domain=OFFICE password=@pw\nsend ntanswer result=0\n",
       {{231, {{IDC_LOGIN_USER, "alice"}, {IDC_LOGIN_DOMAIN, "OFFICE"}, pw}, {IDC_LOGIN_OK}}}},
      {"WindowsCode",
       twoFactor + windows + "expect ntonestep user=alice domain=OFFICE password=@pw code=@c\nsend ntanswer result=0\n",
       {{257, {{IDC_LOGIN_USER, "alice"}, {IDC_LOGIN_DOMAIN, "OFFICE"}, pw, code}, {IDC_LOGIN_OK}}}},
      {"Directory",
       "send initinfo features=0x80004800 ex=0x80101000 ex2=0x80000000\n"
       "expect ldap user=alice password=@pw server=ldap.example\nsend ldapanswer result=0\n",
       {{234, {{IDC_LOGIN_USER, "alice"}, {IDC_LOGIN_SERVER, "ldap.example"}, pw}, {IDC_LOGIN_OK}}}},
      // The SecurID step after the password, with a new password and a new PIN.
      {"SecurIdWithNewPasswordAndPin",
       password + "expect checkpw password=@pw\nsend then rsa\n"
                  "expect rsa user=alice passcode=@pc newpassword=@np\n"
                  "send rsaanswer result=0x34 mode=2 min=6 max=8\nexpect rsapin pin=@pin\n"
                  "send rsaanswer result=0\nsend kssanswer result=0\n",
       {{225, {pw}, {IDC_LOGIN_OK}},
        {237, {{IDC_LOGIN_USER, "alice"}, {IDC_LOGIN_PASSCODE, kDialogPasscode}},
         {IDC_LOGIN_CHANGE_PASSWORD, IDC_LOGIN_OK}},
        {IDD_CHANGE_PASSWORD,
         {{IDC_PASSWORD_NEW, kDialogNewPassword}, {IDC_PASSWORD_CONFIRM, kDialogNewPassword}},
         {IDC_PASSWORD_OK}},
        {IDD_CHANGE_PIN, {{IDC_PIN_NEW, kDialogPin}, {IDC_PIN_CONFIRM, kDialogPin}}, {IDC_PIN_OK}}}},
  };
}

class ControlLoginDialogSecrets : public BuiltInUiE2e<DialogSecretCase> {
 protected:
  ControlLoginDialogSecrets() : BuiltInUiE2e("control-login-dialog-secrets") {}
};

TEST_P(ControlLoginDialogSecrets, TheHostGetsWhatWasTypedAndTheTraceNoneOfIt) {
  const DialogSecretCase& c = GetParam();
  std::string first;
  ASSERT_TRUE(host_.Start(std::string("role host\nlisten tcp 127.0.0.1:0\nname 1 TESTHOSTD\n") + "secret @pw " +
                              kDialogPassword + "\nsecret @c " + kDialogCode + "\nsecret @id GUEST-7731X\nsecret @pc " +
                              kDialogPasscode + "\nsecret @np " + kDialogNewPassword + "\nsecret @pin " + kDialogPin +
                              "\nset timeout ms=60000\n"
                              "expect dispatch code=1 type=6\nsend dispatch answer=1 version=6\n"
                              "expect guestinit type=6\nexpect crypt keyed=1\n" +
                              c.hostSteps + "expect hangup\n",
                          &first))
      << first;

  TraceCapture trace;
  ModalAnswerer answers;
  for (const DialogAnswer& answer : c.answers) {
    answers.ExpectDialog(answer.templateId, [answer](HWND dialog) {
      for (const auto& [id, text] : answer.typed) DialogType(dialog, id, text);
      for (const int id : answer.clicks) DialogClick(dialog, id);
    });
  }

  QRavix::X::Networker& driver = control_.GetNetworker();
  ASSERT_EQ(driver.BeginSession(QRavix::X::kx_target::kRemoteControl, TcpToHost(host_.port())), 0u);
  ASSERT_TRUE(Pump([&] { return log_.Has("SessionStarted 1"); })) << log_.Joined();
  EXPECT_EQ(driver.EndSession(QRavix::X::kx_target::kRemoteControl), 0u);
  EXPECT_TRUE(Pump([&] { return log_.Has("EndSessionPost 1 -1"); })) << log_.Joined();
  EXPECT_EQ(host_.Finish(20000), 0) << host_.Transcript();
  EXPECT_FALSE(host_.Has("mismatched")) << host_.Transcript();

  ExpectNoSecretLeft(trace, {{"password", kDialogPassword},
                             {"code", kDialogCode},
                             {"passcode", kDialogPasscode},
                             {"new password", kDialogNewPassword},
                             {"pin", kDialogPin}});
}

INSTANTIATE_TEST_SUITE_P(Dialogs, ControlLoginDialogSecrets, ::testing::ValuesIn(DialogSecretCases()),
                         [](const ::testing::TestParamInfo<DialogSecretCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

}  // namespace
}  // namespace pgr::e2e
