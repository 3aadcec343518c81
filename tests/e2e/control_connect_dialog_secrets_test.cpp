// The connect dialog's secrets against the test Host: the hosted-service password, code and
// ticket it copies from the control, and a password the operator types there, go back to
// the control's properties on Connect, the connection to the test Host begins, and the
// secret scanner finds none of them in the trace or the error texts, in any of its forms.

#include <gtest/gtest.h>

#include <string>

#include "builtin_ui_e2e.h"
#include "platform/ui/testing/modal_answerer.h"
#include "products/control/ui/connect_dialog.h"
#include "trace_capture.h"

namespace pgr::e2e {
namespace {

using namespace QRavix::UI;

constexpr char kStoredPassword[] = "St0red-Nimbara-Pw";
constexpr char kTypedPassword[] = "Typ3d-Nimbara-Pw";
constexpr char kStoredCode[] = "613724";
constexpr char kStoredTicket[] = "TICKET-5c1e-77a0-93b4";

std::u16string ConnectSecretWide(const char* text) { return std::u16string(text, text + std::char_traits<char>::length(text)); }

class ControlConnectDialogSecrets : public BuiltInUiE2e<int> {
 protected:
  ControlConnectDialogSecrets() : BuiltInUiE2e("control-connect-dialog-secrets") {}
  void PutText(HRESULT (CQRavixCtrl::*put)(BSTR), const std::u16string& value) {
    BSTR text = SysAllocStringLen(value.data(), static_cast<UINT>(value.size()));
    ASSERT_EQ((control_.*put)(text), S_OK);
    SysFreeString(text);
  }
  std::u16string GetText(HRESULT (CQRavixCtrl::*get)(BSTR*)) {
    BSTR text = nullptr;
    EXPECT_EQ((control_.*get)(&text), S_OK);
    std::u16string value = text != nullptr ? std::u16string(text, SysStringLen(text)) : std::u16string();
    SysFreeString(text);
    return value;
  }
};

TEST_P(ControlConnectDialogSecrets, NoneOfTheSecretsItCopiesIsTraced) {
  std::string first;
  ASSERT_TRUE(host_.Start("role host\nlisten tcp 127.0.0.1:0\nname 1 TESTHOSTK\nset timeout ms=60000\n"
                          "expect dispatch code=1 type=6\nsend dispatch answer=1 version=6\n"
                          "expect guestinit type=6\nexpect crypt keyed=1\n"
                          "send initinfo features=0x84004010 ex=0x80001000 ex2=0x80000800 ex3=0x4\n"
                          "expect rccontrol skip\nset linger\nact hangup\n",
                          &first))
      << first;
  PutText(&CQRavixCtrl::put_HostAddress__nocheck, u"127.0.0.1");
  ASSERT_EQ(control_.put_PortNumber__nocheck(host_.port()), S_OK);
  ASSERT_EQ(control_.put_CommProfile__nocheck(0), S_OK);
  PutText(&CQRavixCtrl::put_NimbaraCredentialsPassword__nocheck, ConnectSecretWide(kStoredPassword));
  PutText(&CQRavixCtrl::put_NimbaraCredentials2FA__nocheck, ConnectSecretWide(kStoredCode));
  PutText(&CQRavixCtrl::put_NimbaraProvidedTicket__nocheck, ConnectSecretWide(kStoredTicket));

  TraceCapture trace;
  pgr::ui::testing::ModalAnswerer answers;
  answers.ExpectDialog(IDD_CONNECT, [](HWND dialog) {
    EXPECT_EQ(DialogText(dialog, IDC_CONNECT_PASSWORD), ConnectSecretWide(kStoredPassword));
    DialogType(dialog, IDC_CONNECT_PASSWORD, kTypedPassword);
    DialogClick(dialog, IDC_CONNECT_CONNECT);
  });
  QRavix::UI::EventParamRecord param;
  control_.Chain().Root().OnConnectWindow(&param);
  ASSERT_TRUE(Pump([&] { return log_.Has("SessionStarted 1"); })) << log_.Joined() << host_.Transcript();

  // What Connect wrote back.
  EXPECT_EQ(GetText(&CQRavixCtrl::get_NimbaraCredentialsPassword__nocheck), ConnectSecretWide(kTypedPassword));
  EXPECT_EQ(GetText(&CQRavixCtrl::get_NimbaraCredentials2FA__nocheck), ConnectSecretWide(kStoredCode));
  EXPECT_EQ(GetText(&CQRavixCtrl::get_NimbaraProvidedTicket__nocheck), ConnectSecretWide(kStoredTicket));
  ExpectNoSecretLeft(trace, {{"stored password", kStoredPassword},
                             {"typed password", kTypedPassword},
                             {"code", kStoredCode},
                             {"ticket", kStoredTicket}});
}

INSTANTIATE_TEST_SUITE_P(Connect, ControlConnectDialogSecrets, ::testing::Values(0));

}  // namespace
}  // namespace pgr::e2e
