// The login data's flags from the Host's words to the built-in dialog: the engine sets the
// two-factor bit only when the Host takes a code with the login (its second extended
// feature list, bit 30) and the digits-only bit when its two-factor flags are set; the
// built-in interface opens the form with the code field for the first bit alone, limits the
// code to the Host's length and shows the Host's message, and reads the second as digits
// only. A Host with two-factor flags but without the extension gets the plain form: a code
// typed there could not travel.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "control_glue_fixture.h"
#include "lib/session/gateway_sessions.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/testing/modal_answerer.h"
#include "products/control/engine/login_listener_x.h"
#include "products/control/ui/builtin_ui.h"
#include "products/control/ui/login_fields.h"

namespace pgr::control_test {
namespace {

class FlagsTellingHandler : public KxHandlerSessionClient {
 public:
  void Tell(bool extension, DWORD flags2fa, DWORD codeLength) {
    hostType_ = 1;
    featureListEx2_ = extension ? (1u << 30) : 0;
    flags2fa_ = flags2fa;
    codeLength2fa_ = codeLength;
    lastStatus_.message.id = 42;
    lastStatus_.message.text = "Code for {1}";
    lastStatus_.message.args = {"alice"};
  }
};

struct FlagsCase {
  const char* why;
  bool extension;
  DWORD flags2fa;
  DWORD codeLength;
  std::uint32_t flags;  // the record's, as a container reads them
  bool codeForm;        // the dialog with the code field
  LONG codeLimit;       // of the code edit
  bool digitsOnly;
};

const FlagsCase kFlagsCases[] = {
    {"no two-factor", false, 0, 0, 0, false, 0, false},
    {"the extension alone", true, 0, 0, QRavix::LoginMiscFlags_2FA_Enabled, true, 16, false},
    {"the extension with flags and a length", true, 3, 6,
     QRavix::LoginMiscFlags_2FA_Enabled | QRavix::LoginMiscFlags_2FA_DigitsOnly, true, 6, true},
    {"flags without the extension", false, 1, 6, QRavix::LoginMiscFlags_2FA_DigitsOnly, false, 0, true},
};

// The three requests that carry login data, with their plain and code forms.
struct FlagsRequest {
  const char* name;
  std::function<DWORD(KxLoginListenerX&, KxSessionSingleClient*)> raise;
  UINT plain, code;
};

const FlagsRequest kFlagsRequests[] = {
    {"password", [](KxLoginListenerX& l, KxSessionSingleClient* s) { return l.OnLoginPassword(s, 0); }, 225, 256},
    {"guest id", [](KxLoginListenerX& l, KxSessionSingleClient* s) { return l.OnLoginPelgar(s, 0); }, 228, 258},
    {"windows", [](KxLoginListenerX& l, KxSessionSingleClient* s) { return l.OnLoginWindows(s, 0); }, 231, 257},
};

TEST_F(ControlGlueTest, TheDialogsFormFollowsTheFlagsTheEngineSets) {
  for (const FlagsCase& c : kFlagsCases) {
    SCOPED_TRACE(c.why);
    FlagsTellingHandler handler;
    handler.Tell(c.extension, c.flags2fa, c.codeLength);
    KxSessionSingleClientGateway session(nullptr, &handler);
    SetEntry(&session, &gEntryWithControl);

    const KxConnectionRecord record = KxLoginListenerX::BuildConnectionRecord(&session, false);
    EXPECT_EQ(record.flags, c.flags);
    QRavix::UI::SubscriberU_Dlg remembered;
    QRavix::UI::LoginInfo info;
    remembered.FillLoginInfo(&info, &record);
    EXPECT_EQ(info.codeDigitsOnly, c.digitsOnly);

    KxLoginListenerX listener;
    for (const FlagsRequest& request : kFlagsRequests) {
      SCOPED_TRACE(request.name);
      pgr::ui::testing::ModalAnswerer answers;
      int shown = 0;
      const UINT expected = c.codeForm ? request.code : request.plain;
      answers.ExpectDialog(expected, [&](HWND dialog) {
        ++shown;
        const HWND code = GetDlgItem(dialog, QRavix::UI::IDC_LOGIN_CODE);
        EXPECT_EQ(code != nullptr, c.codeForm);
        if (code != nullptr) {
          EXPECT_EQ(static_cast<LONG>(SendMessageW(code, EM_GETLIMITTEXT, 0, 0)), c.codeLimit);
          WCHAR message[64] = {};
          GetDlgItemTextW(dialog, QRavix::UI::IDC_LOGIN_MESSAGE, message, 64);
          EXPECT_EQ(std::u16string(message), u"Code for alice");
        }
        pgr::ui::testing::ClickControl(QRavix::UI::IDC_LOGIN_CANCEL)(dialog);
      });
      ASSERT_EQ(request.raise(listener, &session), 0u);
      control.RunUiTasks();
      EXPECT_EQ(shown, 1);
    }
  }
}

}  // namespace
}  // namespace pgr::control_test
