// RSA SecurID in the Guest program: the program leaves the RSA login and PIN requests to
// the engine control, so the control's own SecurID logon, change-password and change-PIN
// dialogs come up over the program's windows. The operator answers them as a user would
// (typing, mistyping, taking over a suggested PIN, confirming a PIN the server chose) and
// the test Host checks what arrives: the user name, the passcode, the new password only
// when one was chosen, and the PIN that passed the server's rule.

#include "guest_connect_fixture.h"

#include <QTest>
#include <QWidget>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/ui_qt.h"
#include "products/control/ui/login_fields.h"
#include "products/control/ui/password_dialog.h"
#include "products/control/ui/pin_dialog.h"
#include "support/ui_screens.h"

namespace guest_connect {
namespace {

using pgr::ui::testing::ClickControl;
using pgr::ui::testing::ClickResult;
using pgr::ui::testing::ModalAnswerer;

constexpr char kRsaPassword[] = "Logon-0pen!";
constexpr char kRsaPasscode[] = "90817263";
constexpr char kRsaNewPassword[] = "N3w-Secret";
constexpr char kRsaPin[] = "739154";
constexpr char kRsaSuggested[] = "246813";

constexpr UINT kRsaLogonTemplate = 237;
// The control's message texts the dialogs show.
constexpr UINT kRsaPasswordsDiffer = 2077;
constexpr UINT kRsaPinsDiffer = 2083;
constexpr UINT kRsaPinRule = 1808;
constexpr UINT kRsaPinAssigned = 1811;

// Empties the edit (when `replace`) and types `text` into it, focus first, as a user does.
void RsaType(HWND dialog, int id, const char* text, bool replace = false) {
  HWND edit = GetDlgItem(dialog, id);
  ASSERT_NE(edit, nullptr) << "no control " << id;
  if (replace) SetDlgItemTextW(dialog, id, u"");
  ::SetFocus(edit);
  QWidget* widget = pgr::ui::WidgetOf(edit);
  ASSERT_NE(widget, nullptr);
  QTest::keyClicks(widget, QString::fromUtf8(text));
}

std::u16string RsaItemText(HWND dialog, int id) {
  WCHAR text[64] = {};
  GetDlgItemTextW(dialog, id, text, 64);
  return text;
}

void RsaPicture(HWND window, const std::string& name) {
  QWidget* widget = pgr::ui::WidgetOf(window);
  if (widget != nullptr) {
    EXPECT_FALSE(pgr::test::SaveScreen(widget, name).empty()) << name;
  }
}

// What the operator does after the Host's answer to the RSA logon.
enum class PinStep {
  None,       // the passcode alone logs on
  Suggested,  // the server suggests a PIN (mode 1): readable, the user types one of their own
  Chosen,     // the user types a new PIN under a letters-and-digits rule (mode 2)
  Assigned,   // the server chose the PIN (mode 0): a box shows it once
  Cancelled,  // the user gives up at the PIN dialog
};

struct RsaCase {
  const char* name;
  bool changePassword;  // a new password through the change-password dialog
  PinStep pin;
};
void PrintTo(const RsaCase& c, std::ostream* out) { *out << c.name; }

class GuestConnectRsa : public GuestConnectTest, public ::testing::WithParamInterface<RsaCase> {
 protected:
  // The SecurID logon: user name, passcode, the password left empty; a new password typed
  // wrong once (both edits are emptied for the retry), then twice alike.
  void AnswerLogon(ModalAnswerer& answers, const RsaCase& c) {
    answers.ExpectDialog(kRsaLogonTemplate, [this, &answers, c](HWND dialog) {
      RsaPicture(dialog, std::string("guest-rsa-logon-") + c.name);
      // The Host shows a password request first, so the shadow flag is set and the
      // change-password button is there to use.
      EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog, QRavix::UI::IDC_LOGIN_CHANGE_PASSWORD)));
      RsaType(dialog, QRavix::UI::IDC_LOGIN_USER, "alice");
      RsaType(dialog, QRavix::UI::IDC_LOGIN_PASSCODE, kRsaPasscode);
      if (c.changePassword) {
        answers.ExpectDialog(QRavix::UI::IDD_CHANGE_PASSWORD, [this, &answers](HWND change) {
          answers.ExpectMessageBox(kRsaPasswordsDiffer, [this](HWND box) {
            passwordMismatchShown_ = true;
            ClickResult(IDOK)(box);
          });
          RsaType(change, QRavix::UI::IDC_PASSWORD_NEW, kRsaNewPassword);
          RsaType(change, QRavix::UI::IDC_PASSWORD_CONFIRM, "N3w-Secreq");
          ClickControl(QRavix::UI::IDC_PASSWORD_OK)(change);
          EXPECT_TRUE(passwordMismatchShown_);
          EXPECT_EQ(RsaItemText(change, QRavix::UI::IDC_PASSWORD_NEW), u"");
          EXPECT_EQ(RsaItemText(change, QRavix::UI::IDC_PASSWORD_CONFIRM), u"");
          RsaType(change, QRavix::UI::IDC_PASSWORD_NEW, kRsaNewPassword);
          RsaType(change, QRavix::UI::IDC_PASSWORD_CONFIRM, kRsaNewPassword);
          RsaPicture(change, "guest-rsa-change-password");
          ClickControl(QRavix::UI::IDC_PASSWORD_OK)(change);
        });
        ClickControl(QRavix::UI::IDC_LOGIN_CHANGE_PASSWORD)(dialog);
      }
      ClickControl(QRavix::UI::IDC_LOGIN_OK)(dialog);
    });
  }

  void AnswerPin(ModalAnswerer& answers, PinStep step) {
    switch (step) {
      case PinStep::None:
        return;
      case PinStep::Suggested:
        answers.ExpectDialog(QRavix::UI::IDD_CHANGE_PIN, [this, &answers](HWND dialog) {
          // The suggestion is there to be read, in both edits.
          for (const int id : {QRavix::UI::IDC_PIN_NEW, QRavix::UI::IDC_PIN_CONFIRM}) {
            EXPECT_EQ(RsaItemText(dialog, id), u"246813");
            EXPECT_EQ(SendDlgItemMessageW(dialog, id, EM_GETPASSWORDCHAR, 0, 0), 0);
          }
          RsaPicture(dialog, "guest-rsa-pin-suggested");
          // A mistyped confirmation keeps both edits as they are.
          answers.ExpectMessageBox(kRsaPinsDiffer, ClickResult(IDOK));
          RsaType(dialog, QRavix::UI::IDC_PIN_NEW, kRsaPin, true);
          ClickControl(QRavix::UI::IDC_PIN_OK)(dialog);
          EXPECT_EQ(RsaItemText(dialog, QRavix::UI::IDC_PIN_NEW), u"739154");
          EXPECT_EQ(RsaItemText(dialog, QRavix::UI::IDC_PIN_CONFIRM), u"246813");
          // Digits only: a letter is refused with the rule, as is a PIN below the minimum.
          answers.ExpectMessageBox(kRsaPinRule, ClickResult(IDOK), pgr::ui::testing::Times::kAnyNumber);
          for (const char* refused : {"73a154", "7391"}) {
            RsaType(dialog, QRavix::UI::IDC_PIN_NEW, refused, true);
            RsaType(dialog, QRavix::UI::IDC_PIN_CONFIRM, refused, true);
            ClickControl(QRavix::UI::IDC_PIN_OK)(dialog);
            EXPECT_TRUE(IsWindow(dialog)) << refused << " was taken";
          }
          RsaType(dialog, QRavix::UI::IDC_PIN_NEW, kRsaPin, true);
          RsaType(dialog, QRavix::UI::IDC_PIN_CONFIRM, kRsaPin, true);
          ClickControl(QRavix::UI::IDC_PIN_OK)(dialog);
        });
        return;
      case PinStep::Chosen:
        answers.ExpectDialog(QRavix::UI::IDD_CHANGE_PIN, [&answers](HWND dialog) {
          // No suggestion: masked and empty.
          for (const int id : {QRavix::UI::IDC_PIN_NEW, QRavix::UI::IDC_PIN_CONFIRM}) {
            EXPECT_EQ(RsaItemText(dialog, id), u"");
            EXPECT_NE(SendDlgItemMessageW(dialog, id, EM_GETPASSWORDCHAR, 0, 0), 0);
          }
          // Letters and digits are allowed; a minus sign is not.
          answers.ExpectMessageBox(kRsaPinRule, ClickResult(IDOK));
          RsaType(dialog, QRavix::UI::IDC_PIN_NEW, "ab-4c9");
          RsaType(dialog, QRavix::UI::IDC_PIN_CONFIRM, "ab-4c9");
          ClickControl(QRavix::UI::IDC_PIN_OK)(dialog);
          RsaType(dialog, QRavix::UI::IDC_PIN_NEW, "ab84c9", true);
          RsaType(dialog, QRavix::UI::IDC_PIN_CONFIRM, "ab84c9", true);
          RsaPicture(dialog, "guest-rsa-pin-chosen");
          ClickControl(QRavix::UI::IDC_PIN_OK)(dialog);
        });
        return;
      case PinStep::Assigned:
        answers.ExpectMessageBox(kRsaPinAssigned, [](HWND box) {
          RsaPicture(box, "guest-rsa-pin-assigned");
          ClickResult(IDOK)(box);
        });
        return;
      case PinStep::Cancelled:
        answers.ExpectDialog(QRavix::UI::IDD_CHANGE_PIN, ClickControl(QRavix::UI::IDC_PIN_CANCEL));
        return;
    }
  }

  bool passwordMismatchShown_ = false;
};

std::string RsaHostScript(const RsaCase& c) {
  std::ostringstream s;
  s << "role host\nlisten tcp 127.0.0.1:0\nname 1 TESTHOSTR\n"
    << "secret @pw " << kRsaPassword << "\nsecret @pc " << kRsaPasscode << "\nsecret @np " << kRsaNewPassword
    << "\nsecret @pin " << kRsaPin << "\nsecret @spin " << kRsaSuggested << "\nsecret @apin ab84c9\n"
    << "set timeout ms=60000\n"
    << "expect dispatch code=1 type=6\nsend dispatch answer=1 version=6\n"
       "expect guestinit type=6\nexpect crypt keyed=1\n"
       "send initinfo features=0x80004800 ex=0x80001000 ex2=0x80000000\n"
       "expect checkpw password=@pw\nsend then rsa\n"
    << "expect rsa user=alice passcode=@pc" << (c.changePassword ? " newpassword=@np" : "") << "\n";
  switch (c.pin) {
    case PinStep::None: s << "send rsaanswer result=0\n"; break;
    case PinStep::Suggested:
      s << "send rsaanswer result=0x34 mode=1 min=6 max=8 pin=" << kRsaSuggested << "\nexpect rsapin pin=@pin\n"
        << "send rsaanswer result=0\n";
      break;
    case PinStep::Chosen:
      s << "send rsaanswer result=0x34 mode=2 min=6 max=8 nonnumeric=1\nexpect rsapin pin=@apin\n"
        << "send rsaanswer result=0\n";
      break;
    case PinStep::Assigned:
      s << "send rsaanswer result=0x34 mode=0 min=6 max=8 pin=" << kRsaSuggested << "\nexpect rsapin pin=@spin\n"
        << "send rsaanswer result=0\n";
      break;
    case PinStep::Cancelled:
      s << "send rsaanswer result=0x34 mode=2 min=6 max=8\nexpect disconnect\nexpect hangup\n";
      return s.str();
  }
  s << "send kssanswer result=0\nexpect rccontrol skip\n"
       "send screen scene=desktop bits=32 width=320 height=200\nexpect hangup\n";
  return s.str();
}

TEST_P(GuestConnectRsa, TheControlsDialogsTakeTheAnswersAndTheHostGetsThem) {
  const RsaCase& c = GetParam();
  pgr_testhost::HostProcess host;
  std::string first;
  ASSERT_TRUE(host.Start(RsaHostScript(c), &first)) << first;
  const std::string profile = std::string("E2E TCP ") + c.name;
  AddTcpProfile(profile.c_str(), host.port());
  // The password step is answered from the entry; the SecurID step is the operator's.
  const std::string entry = WriteEntry(c.name, "127.0.0.1", profile.c_str(), u"", U16(kRsaPassword), u"");

  ModalAnswerer answers;
  AnswerLogon(answers, c);
  AnswerPin(answers, c.pin);
  ASSERT_TRUE(frame_->Connect(KxString(), KxString(), KxString(), 1, 0, false, nullptr, Utf8Text(entry), nullptr,
                              nullptr, false, nullptr));
  if (c.pin == PinStep::Cancelled) {
    EXPECT_TRUE(Pump([&] { return frame_->Connections().empty(); })) << host.Transcript();
  } else {
    ASSERT_TRUE(Pump([&] { return RemoteFrameShown(); })) << host.Transcript();
    RemoteFrame()->PostMessage(WM_CLOSE);
    EXPECT_TRUE(Pump([&] { return frame_->Connections().empty(); })) << host.Transcript();
  }
  EXPECT_EQ(host.Finish(20000), 0) << host.Transcript();
  EXPECT_FALSE(host.Has("mismatched")) << host.Transcript();
  // A new password goes only when one was chosen; none is no string at all.
  EXPECT_EQ(host.Has("new password given"), c.changePassword) << host.Transcript();
  if (c.changePassword) {
    EXPECT_TRUE(passwordMismatchShown_);
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, GuestConnectRsa,
                         ::testing::Values(RsaCase{"PasscodeAlone", false, PinStep::None},
                                           RsaCase{"NewPasswordAndSuggestedPin", true, PinStep::Suggested},
                                           RsaCase{"PinOfLettersAndDigits", false, PinStep::Chosen},
                                           RsaCase{"PinTheServerChose", false, PinStep::Assigned},
                                           RsaCase{"PinDialogCancelled", false, PinStep::Cancelled}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace guest_connect
