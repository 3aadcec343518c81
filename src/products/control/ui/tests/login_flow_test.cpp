// The show-and-send loop of every login dialog kind, as a table: a failed send puts the
// message box "Failed to send credentials to Host." in front of the user and then the
// same dialog with everything typed so far; a session change to 1 or 3 leaves the dialog
// open, any other closes it as cancelled and cancels the login once.

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ui_window_test.h"
#include "platform/ui/modal.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/testing/modal_answerer.h"
#include "products/control/ui/login_fields.h"

namespace {

using namespace QRavix::UI;
using namespace QRavix::UI::login_testing;
using namespace QRavix::UI::ui_window_testing;

struct FlowKind {
  std::optional<LoginOpener> opener;  // none: the hosted-service login
  std::uint32_t flags;  // the login data's flags (2: with a code field); the service's answer
  UINT templateId;
  std::vector<std::pair<int, std::string>> typed;  // what the user types, edit by edit
};

const std::vector<FlowKind>& FlowKinds() {
  static const std::vector<FlowKind> kinds = {
      {LoginOpener::Password, 0, 225, {{IDC_LOGIN_PASSWORD, "pw-225"}}},
      {LoginOpener::Password, 2, 256, {{IDC_LOGIN_PASSWORD, "pw-256"}, {IDC_LOGIN_CODE, "256256"}}},
      {LoginOpener::Pelgar, 0, 228, {{IDC_LOGIN_GUEST_ID, "-228"}, {IDC_LOGIN_PASSWORD, "pw-228"}}},
      {LoginOpener::Pelgar, 2, 258,
       {{IDC_LOGIN_GUEST_ID, "-258"}, {IDC_LOGIN_PASSWORD, "pw-258"}, {IDC_LOGIN_CODE, "258258"}}},
      {LoginOpener::Windows, 0, 231,
       {{IDC_LOGIN_USER, "-231"}, {IDC_LOGIN_DOMAIN, "-D"}, {IDC_LOGIN_PASSWORD, "pw-231"}}},
      {LoginOpener::Windows, 2, 257,
       {{IDC_LOGIN_USER, "-257"}, {IDC_LOGIN_DOMAIN, "-D"}, {IDC_LOGIN_PASSWORD, "pw-257"}, {IDC_LOGIN_CODE, "257"}}},
      {LoginOpener::Ldap, 0, 234,
       {{IDC_LOGIN_USER, "-234"}, {IDC_LOGIN_SERVER, ".example"}, {IDC_LOGIN_PASSWORD, "pw-234"}}},
      {LoginOpener::Rsa, 0, 237,
       {{IDC_LOGIN_USER, "-237"}, {IDC_LOGIN_PASSCODE, "237237"}, {IDC_LOGIN_PASSWORD, "pw-237"}}},
      {std::nullopt, 18, 259, {{IDC_LOGIN_PASSWORD, "pw-259"}}},
      {std::nullopt, 28, 260, {{IDC_LOGIN_PASSWORD, "pw-260"}, {IDC_LOGIN_CODE, "260260"}}},
  };
  return kinds;
}

class ControlLoginFlow : public UiWindowTest {
 protected:
  void SetUp() override {
    UiWindowTest::SetUp();
    // What the last login left: enough for every kind's Log on checks to pass.
    LoginInfo info;
    info.userName = u"ann";
    info.guestId = u"G";
    info.domain = u"EXAMPLE";
    info.directoryServer = u"dir";
    ui_.StoreLoginInfo(info);
  }
  // Raises the event that opens the kind's dialog. The access-control service asks for
  // the kind's dialog first and takes the login it sends.
  void Open(const FlowKind& kind) {
    if (kind.opener) {
      OpenLogin(*kind.opener, kind.flags);
    } else {
      OpenAccessControl({static_cast<LONG>(kind.flags), 0});
    }
  }
  int FlowCount(const std::string& call) const {
    int n = 0;
    for (const std::string& c : control_.calls) n += c == call ? 1 : 0;
    return n;
  }
};

TEST_F(ControlLoginFlow, AFailedSendShowsItsBoxAndThenTheSameDialogWithWhatWasTyped) {
  for (const FlowKind& kind : FlowKinds()) {
    // The access-control service answers for itself; its refusals have texts of their own.
    if (!kind.opener) continue;
    SCOPED_TRACE(kind.templateId);
    control_.calls.clear();
    control_.logins.clear();
    control_.loginResults = {7, 0};
    ModalAnswerer answerer;
    int boxes = 0;
    answerer.ExpectMessageBoxText(u"Failed to send credentials to Host.", [&](HWND box) {
      ++boxes;
      ModalAnswerer::EndWith(IDOK)(box);
    });
    int opened = 0;
    std::vector<std::u16string> first, second;
    answerer.ExpectDialog(kind.templateId, [&](HWND dialog) {
      if (++opened == 1) {
        for (const auto& [id, text] : kind.typed) TypeIntoLoginEdit(dialog, id, text, false);
        for (const auto& [id, text] : kind.typed) first.push_back(Text(dialog, id));
      } else {
        for (const auto& [id, text] : kind.typed) second.push_back(Text(dialog, id));
      }
      ClickControl(IDC_LOGIN_OK)(dialog);
    }, Times::kAnyNumber);
    Open(kind);
    EXPECT_EQ(opened, 2);
    EXPECT_EQ(boxes, 1);
    EXPECT_EQ(second, first) << "the second dialog shows what was typed into the first";
    ASSERT_EQ(control_.logins.size(), 2u);
    EXPECT_EQ(control_.logins[1].texts, control_.logins[0].texts);
    EXPECT_EQ(FlowCount("CancelLogin"), 0);
  }
}

TEST_F(ControlLoginFlow, OnlyTheSessionStatesOneAndThreeLeaveADialogOpen) {
  const struct {
    LONG newState;
    bool staysOpen;
  } states[] = {{1, true}, {3, true}, {5, false}, {0, false}, {2, false}, {6, false}};
  for (const auto& st : states) {
    for (const FlowKind& kind : FlowKinds()) {
      SCOPED_TRACE(testing::Message() << "state " << st.newState << ", dialog " << kind.templateId);
      control_.calls.clear();
      control_.logins.clear();
      ModalAnswerer answerer;
      answerer.ExpectDialog(kind.templateId, [&](HWND dialog) {
        TypeIntoLoginEdit(dialog, IDC_LOGIN_PASSWORD, "pw", false);
        // As the engine's UI task delivers it inside the dialog's loop; the user's Log on
        // comes after it, and reaches only a dialog that is still open.
        control_.Root().OnSessionChanged(2, st.newState);
        PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDC_LOGIN_OK, BN_CLICKED), 0);
      });
      Open(kind);
      EXPECT_EQ(FlowCount("CancelLogin"), st.staysOpen ? 0 : 1);
      const bool sent = !kind.opener ? FlowCount("ProvideNacTicketAndSendLogin") == 2
                                                               : control_.logins.size() == 1;
      EXPECT_EQ(sent, st.staysOpen) << "a closed dialog sends nothing";
    }
  }
}

}  // namespace
