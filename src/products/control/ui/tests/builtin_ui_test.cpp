// The built-in user interface as the last link of the chain: the state it keeps from the
// events, the error boxes it shows only for errors no container handled, its reports that
// reach the container first, the hosted-service access-control login with every answer of
// the service, and the idle control's background.

#include "products/control/ui/builtin_ui.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "builtin_ui_fake.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/paint.h"
#include "platform/ui/testing/modal_answerer.h"
#include "platform/ui/window.h"
#include "products/control/engine/tests/gui_application.h"
#include "products/control/ui/login_fields.h"
#include "products/control/ui/string_table.h"

namespace {

using namespace QRavix::UI;
using QRavix::UI::fakes::FakeBuiltInControl;
using pgr::ui::testing::ModalAnswerer;
using pgr::ui::testing::Times;

// Takes the expected text from the table in the current language. Tests that use it check that an
// error carries the entry of its number, not how that entry is worded.
std::u16string BuiltInText(std::uint32_t id) {
  std::u16string text;
  StringTable::Instance().Load(id, &text);
  return text;
}

// Builds an entry in the form the fake container logs, so 1264 with its text becomes "1264 Nimbara
// Operation timed out.". Widening the digits one by one works because they are plain ASCII.
std::u16string Numbered(std::uint32_t id, const std::u16string& text) {
  const std::string digits = std::to_string(id);
  return std::u16string(digits.begin(), digits.end()) + u" " + text;
}

// Events enter at the control's root and pass the first relay set, the container and the second
// set before they reach `ui_`. Tests call `ui_` directly when they need an event that is already
// marked as handled.
class BuiltInUiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureGuiApplication();
    StringTable::Instance().NotifyLanguage(1033);
    // Needed before any event is sent: until the chain is linked, the root does not lead to the
    // interface under test.
    control_.Link(&ui_);
  }
  // Every error the interface raises ends in its own box, since the container handles
  // none: they are clicked away and counted.
  void AnswerErrorBoxes(ModalAnswerer& answerer) {
    // Accepts any number of boxes, even none, so a test that cares about the count has to check
    // `boxTexts_` itself. The text is read first because EndWith closes the box.
    answerer.ExpectMessageBox(0, MB_OK | MB_ICONERROR, [this](HWND box) {
      boxTexts_.push_back(pgr::ui::MessageBoxText(box));
      ModalAnswerer::EndWith(IDOK)(box);
    }, Times::kAnyNumber);
  }
  FakeBuiltInControl control_;
  // Takes a pointer to `control_`, so it must be declared after it: that way the control is built
  // first and destroyed last.
  SubscriberU_Dlg ui_{&control_};
  std::vector<std::u16string> boxTexts_;
};

// Feeds events through the chain and reads the state back. The cases share one interface, so each
// starts from what the one before left, and their order matters.
TEST_F(BuiltInUiTest, KeepsTheConnectionStateAndResetsItWhenTheSessionEnds) {
  EXPECT_EQ(ui_.HostScreenWidth(), -1);
  EXPECT_EQ(ui_.HostScreenHeight(), -1);
  control_.Root().OnHostScreenSizeInfo(1280, 1024);
  control_.Root().OnSessionChanged(1, 2);
  EXPECT_EQ(ui_.SessionState(), 2);
  EXPECT_TRUE(ui_.SessionElapsed(nullptr));
  struct Case {
    LONG event, guests;
    bool input, suspended;
    LONG count;
  };
  // The event is a set of bits, and the guest number counts only with bit 8. The second case sends
  // 16 with 9 guests, so the count stays 3; the last sends 8 with 5, so it becomes 5. The fourth
  // case needs the suspension left by the second, or clearing it through 64 would show nothing.
  const Case cases[] = {
      {1 | 8, 3, true, false, 3},   // input assigned, count changed
      {16, 9, true, true, 3},       // suspended; the count is not news
      {2, 0, false, true, 3},       // input revoked
      {1 | 64, 0, true, false, 3},  // assigned, and suspension denied
      {4 | 32, 0, false, false, 3}, // input denied, suspension lifted
      {8, 5, false, false, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    control_.Root().OnHostMultiGuestInfo(c.event, c.guests, 0);
    EXPECT_EQ(ui_.InputAssigned(), c.input);
    EXPECT_EQ(ui_.MultiSessionsSuspended(), c.suspended);
    EXPECT_EQ(ui_.NumberOfGuests(), c.count);
  }
  // The table ends with input and suspension both off. They are switched on again here so that the
  // reset below has something to clear; the guest count is still 5.
  control_.Root().OnHostMultiGuestInfo(1 | 16, 0, 0);
  control_.Root().OnChatChanged(0, 2);
  EXPECT_EQ(ui_.ChatState(), 2);
  // The second argument is the new state. Reaching 0 drops screen size, input, suspension, guest
  // count and elapsed time together.
  control_.Root().OnSessionChanged(6, 0);
  EXPECT_EQ(ui_.SessionState(), 0);
  EXPECT_FALSE(ui_.SessionElapsed(nullptr));
  EXPECT_EQ(ui_.HostScreenWidth(), -1);
  EXPECT_EQ(ui_.HostScreenHeight(), -1);
  EXPECT_FALSE(ui_.InputAssigned());
  EXPECT_FALSE(ui_.MultiSessionsSuspended());
  EXPECT_EQ(ui_.NumberOfGuests(), 0);
  EXPECT_EQ(ui_.ChatState(), 2) << "the chat state is the chat's own";
}

// Sends two unhandled errors, a handled one and an information text, and expects boxes for the
// first two alone.
TEST_F(BuiltInUiTest, ErrorsNoContainerHandledGetABoxWithTheTextAsItCame) {
  ModalAnswerer answerer;
  std::u16string caption;
  // Registers its own handler instead of using AnswerErrorBoxes, because the caption is wanted
  // too.
  answerer.ExpectMessageBox(0, MB_OK | MB_ICONERROR, [&](HWND box) {
    boxTexts_.push_back(pgr::ui::MessageBoxText(box));
    WCHAR text[64] = {};
    GetWindowTextW(box, text, 64);
    caption = text;
    ModalAnswerer::EndWith(IDOK)(box);
  }, Times::kAnyNumber);
  EventParamRecord param;
  control_.Root().OnErrorMsg(2017, u"<b>Host</b> and Guest can't agree", &param);
  // A null text still gets a box, with an empty message: it is the second entry expected below.
  control_.Root().OnErrorMsg(2017, nullptr, &param);
  EventParamRecord handled;
  handled.Handled = 1;
  // Goes to the interface directly, so it is the interface's own check of `Handled` that keeps the
  // box away.
  ui_.OnErrorMsg(2017, u"a container showed it", &handled);
  // Information texts are never the built-in interface's to show.
  control_.Root().OnInfoMsg(2020, u"Opening", &param);
  EXPECT_EQ(boxTexts_, (std::vector<std::u16string>{u"<b>Host</b> and Guest can't agree", u""}));
  EXPECT_EQ(caption, u"Sabrel");
  EXPECT_EQ(param.Handled, 0) << "the interface never answers for the container";
  EXPECT_EQ(param.Canceled, 0);
}

// A report is not shown at once: it goes in at the root of the chain, where the container logs it,
// and comes back to the interface as an ordinary unhandled error. One report therefore leaves one
// entry in `errors` and one in `boxTexts_`.
TEST_F(BuiltInUiTest, ReportsReachTheContainerFirstAndNameAMissingText) {
  ModalAnswerer answerer;
  AnswerErrorBoxes(answerer);
  ui_.ReportError(1264);
  // The table has no text for this number, so the report falls back to a sentence that names it.
  ui_.ReportError(9999);
  // The given address is set into the middle of the table's text for 1261; it does not replace
  // that text.
  ui_.ReportErrorText(1261, u"https://other.example");
  // Stops the test here if an entry is missing, since the lines below index the vector.
  ASSERT_EQ(control_.errors.size(), 3u);
  EXPECT_EQ(control_.errors[0], Numbered(1264, u"Nimbara Operation timed out."));
  EXPECT_EQ(control_.errors[1], u"9999 Unknown error 9999");
  EXPECT_EQ(control_.errors[2],
            Numbered(1261, u"Host uses Nimbara Authentication at\r\n\r\nhttps://other.example\r\n\r\nIf you trust "
                           u"this service, edit Nimbara  settings accordingly, and try again."));
  EXPECT_EQ(boxTexts_.size(), 3u) << "and then the built-in box, as no container handled them";
}

// The `ask` flag decides the buttons and icon of the box, and the button pressed is what
// ShowMessage returns.
TEST_F(BuiltInUiTest, ShowMessageAsksWithOkAndCancelOrTellsWithOk) {
  struct Case {
    bool ask;
    UINT type;
    int button;
  };
  // The asking case answers with Cancel because OK is also what the telling case returns; a result
  // fixed at IDOK would otherwise pass both.
  for (const Case c : {Case{false, MB_OK | MB_ICONERROR, IDOK}, Case{true, MB_OKCANCEL | MB_ICONWARNING, IDCANCEL}}) {
    ModalAnswerer answerer;
    std::u16string text;
    answerer.ExpectMessageBox(114, c.type, [&](HWND box) {
      text = pgr::ui::MessageBoxText(box);
      ModalAnswerer::EndWith(c.button)(box);
    });
    EXPECT_EQ(ui_.ShowMessage(114, nullptr, nullptr, c.ask), c.button);
    EXPECT_EQ(text, u"Cannot start a new connection. ");
  }
  // A text given by the caller replaces the table's text, yet the box is still the one expected
  // under number 114.
  ModalAnswerer answerer;
  std::u16string text;
  answerer.ExpectMessageBox(114, [&](HWND box) {
    text = pgr::ui::MessageBoxText(box);
    ModalAnswerer::EndWith(IDOK)(box);
  });
  ui_.ShowMessage(114, nullptr, u"given text wins", false);
  EXPECT_EQ(text, u"given text wins");
}

// Fills the same LoginInfo three times, with a message and digit codes, with a fixed code length,
// and with no host data. Reusing the object shows that values from an earlier fill do not linger.
TEST_F(BuiltInUiTest, LoginInfoCarriesTheRememberedFieldsAndTheHostsMessage) {
  LoginInfo typed;
  typed.userName = u"alice";
  typed.guestId = u"g-7";
  typed.domain = u"CORP";
  typed.directoryServer = u"ldap.example";
  typed.useCurrentCredentials = true;
  ui_.StoreLoginInfo(typed);
  LoginDataRecord data;
  // The bytes c3 bc and c3 9f are one character each, U+00FC and U+00DF, so the 11 bytes must
  // arrive as 9 characters. Copying them byte by byte would fail the comparison below.
  data.messageText = "Gr\xc3\xbc\xc3\x9f dich";  // UTF-8 from the engine
  data.flags = 4;                                // digits only
  data.codeLength2fa = 0;
  LoginInfo info;
  // Must be overwritten by the host's message: the message is not one of the fields taken from the
  // stored login.
  info.message = u"stale";
  ui_.FillLoginInfo(&info, &data);
  EXPECT_EQ(info.userName, u"alice");
  EXPECT_EQ(info.guestId, u"g-7");
  EXPECT_EQ(info.domain, u"CORP");
  EXPECT_EQ(info.directoryServer, u"ldap.example");
  EXPECT_TRUE(info.useCurrentCredentials);
  EXPECT_EQ(info.message, u"Gr\u00fc\u00df dich");
  EXPECT_TRUE(info.codeDigitsOnly);
  EXPECT_EQ(info.codeLength, 16) << "0 means the longest code";
  data.codeLength2fa = 6;
  // With the flag gone the field has to be set back to false; the fill before left it true.
  data.flags = 0;
  ui_.FillLoginInfo(&info, &data);
  EXPECT_EQ(info.codeLength, 6);
  EXPECT_FALSE(info.codeDigitsOnly);
  // Host data may be null. The message left by the previous fill must then be emptied, not kept.
  ui_.FillLoginInfo(&info, nullptr);
  EXPECT_TRUE(info.message.empty());
}

// ---- the hosted-service access-control login ----

TEST_F(BuiltInUiTest, EveryAnswerOfTheHostedServiceLeadsToItsAction) {
  // One row for each answer of the service: the error it must raise, or 0 when no error belongs to
  // it.
  struct Case {
    LONG result;
    std::uint32_t text;  // the error raised, 0 for none
    const char* why;
  };
  // The answers that need the user's account or code open the login dialog, which the
  // user cancels here: that cancels the login.
  const Case cases[] = {
      {0, 0, "sent"},
      {18, 0, "credentials needed"},
      {28, 0, "code needed"},
      {39, 1287, "password expired"},
      {40, 1288, "password change required"},
      {41, 1289, "two-factor set-up required"},
      {17, 1262, "parameters"},
      {19, 1264, "timeout"},
      {20, 1265, "unavailable"},
      {21, 1266, "proxy authentication"},
      {22, 1267, "proxy use"},
      {23, 1268, "user not found"},
      {24, 1269, "host not found"},
      {25, 1270, "cancelled by user"},
      {29, 1274, "access denied"},
      {31, 1275, "TLS required"},
      {32, 1276, "user locked out"},
      {33, 1277, "user disabled"},
      {34, 2105, "host disabled"},
      {35, 1279, "new version required"},
      {26, 2106, "any other"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // A new control and interface for each answer. With the fixture's pair, logged calls, errors
    // and the remembered user name would carry over into the next case.
    FakeBuiltInControl control;
    SubscriberU_Dlg ui(&control);
    control.Link(&ui);
    // The same address the host names below, so the login passes the address check and the
    // service's answer alone decides what follows.
    control.nimbara[FakeBuiltInControl::T::Address] = u"https://access.nimbara.example/api";
    control.nimbara[FakeBuiltInControl::T::Account] = u"operator@example.test";
    // A single answer is queued, and a further request would get 0. It would also add a second
    // call to the log and fail the comparison.
    control.nacResults = {c.result};
    ModalAnswerer answerer;
    AnswerErrorBoxes(answerer);
    // Either dialog may open, and for most answers neither does, hence any number. Cancelling it
    // keeps the retrying answers from looping.
    for (const UINT dialog : {259u, 260u}) {
      answerer.ExpectDialog(dialog, pgr::ui::testing::ClickControl(IDC_LOGIN_CANCEL), Times::kAnyNumber);
    }
    NacDataRecord data;
    data.directDomainUrl = "https://access.nimbara.example/api";
    data.directDomainName = "example";
    EventParamRecord param;
    control.Root().OnLoginNimbaraAccessControl(0, &param, &data);
    std::vector<std::string> expected{"ProvideNacTicketAndSendLogin"};
    // These five answers let the user try again, so their notice comes before the cancel; the
    // other failures cancel first. Answer 39 gives the request, error 1287, CancelLogin, while
    // answer 19 gives the request, CancelLogin, error 1264. Answer 0 leaves the request alone.
    const bool retry = c.result == 18 || c.result == 28 || c.result == 39 || c.result == 40 || c.result == 41;
    if (retry) {
      // The notice first, then the dialog the user cancels.
      if (c.text != 0) expected.push_back("OnErrorMsg " + std::to_string(c.text));
      expected.push_back("CancelLogin");
    } else if (c.result != 0) {
      expected.push_back("CancelLogin");
      expected.push_back("OnErrorMsg " + std::to_string(c.text));
    }
    // Compares the whole log, so the order of the calls and the absence of extra ones are both
    // checked.
    EXPECT_EQ(control.calls, expected);
    if (c.text != 0) {
      ASSERT_EQ(control.errors.size(), 1u);
      EXPECT_EQ(control.errors[0], Numbered(c.text, BuiltInText(c.text)));
    }
    EXPECT_EQ(ui.UserName(), u"operator@example.test") << "the account pre-fills the login";
    EXPECT_EQ(param.Canceled, 0);
  }
}

// Compares the address the host names with the configured one before the service is asked. Letter
// case is ignored and a move from http to https is accepted; another host name or a move from
// https to http is refused.
TEST_F(BuiltInUiTest, AForeignServiceOrAPlainHttpAddressEndsTheLoginWithoutTheAccount) {
  struct Case {
    std::u16string configured;
    std::string named;
    bool accepted;
  };
  const Case cases[] = {
      {u"https://access.nimbara.example/api", "https://ACCESS.nimbara.example/api", true},
      {u"http://nac.corp.example", "https://nac.corp.example", true},
      {u"", "https://access.nimbara.example/api", true},  // the built-in default
      {u"https://nac.corp.example", "https://evil.example", false},
      // A Host must not move the account to plain HTTP.
      {u"https://nac.corp.example", "http://nac.corp.example", false},
      {u"", "http://access.nimbara.example/api", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    FakeBuiltInControl control;
    SubscriberU_Dlg ui(&control);
    control.Link(&ui);
    control.nimbara[FakeBuiltInControl::T::Address] = c.configured;
    // Set so that the refused cases can show that it is left as it was.
    control.nimbara[FakeBuiltInControl::T::Password] = u"Cl0ud-Secret!";
    ModalAnswerer answerer;
    AnswerErrorBoxes(answerer);
    NacDataRecord data;
    data.directDomainUrl = c.named;
    data.directDomainName = "corp";
    EventParamRecord param;
    control.Root().OnLoginNimbaraAccessControl(0, &param, &data);
    const std::u16string named(c.named.begin(), c.named.end());
    if (c.accepted) {
      EXPECT_EQ(control.calls, (std::vector<std::string>{"ProvideNacTicketAndSendLogin"}));
      // The host's own spelling is stored, so in the first case the address ends up with ACCESS in
      // capitals.
      EXPECT_EQ(control.nimbara[FakeBuiltInControl::T::Address], named);
      EXPECT_EQ(control.nimbara[FakeBuiltInControl::T::Domain], u"corp");
    } else {
      // No request for a ticket is in the log: the login ends before the service is contacted. The
      // error comes before the cancel here, the reverse of a failure reported by the service.
      EXPECT_EQ(control.calls, (std::vector<std::string>{"OnErrorMsg 1261", "CancelLogin"}));
      ASSERT_EQ(control.errors.size(), 1u);
      // The user must be able to see which address was refused, so the message has to contain it.
      EXPECT_NE(control.errors[0].find(named), std::u16string::npos);
      EXPECT_EQ(control.nimbara[FakeBuiltInControl::T::Address], c.configured) << "the address stays";
      EXPECT_EQ(control.nimbara[FakeBuiltInControl::T::Password], u"Cl0ud-Secret!");
    }
  }
}

// The address differs at most in letter case, so the domain decides: "CORP" still matches the
// stored "corp", while "other" clears the credentials.
TEST_F(BuiltInUiTest, AnotherServiceOrDomainForgetsThePreviousCredentials) {
  struct Case {
    std::string url, domain;
    bool forgets;
  };
  const Case cases[] = {
      {"https://nac.corp.example", "CORP", false},  // letter case of the domain does not count
      {"https://nac.corp.example", "other", true},
      {"https://NAC.corp.example", "corp", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.domain);
    FakeBuiltInControl control;
    SubscriberU_Dlg ui(&control);
    control.Link(&ui);
    using T = FakeBuiltInControl::T;
    control.nimbara[T::Address] = u"https://nac.corp.example";
    control.nimbara[T::Domain] = u"corp";
    control.nimbara[T::Account] = u"alice";
    control.nimbara[T::Password] = u"pw";
    control.nimbara[T::TwoFactor] = u"123456";
    control.nimbara[T::SessionId] = u"s-1";
    NacDataRecord data;
    data.directDomainUrl = c.url;
    data.directDomainName = c.domain;
    EventParamRecord param;
    control.Root().OnLoginNimbaraAccessControl(0, &param, &data);
    // The four values go or stay together; keeping one of them would send part of the old identity
    // to the new domain.
    for (const T which : {T::Account, T::Password, T::TwoFactor, T::SessionId}) {
      EXPECT_EQ(control.nimbara[which].empty(), c.forgets);
    }
    // The login is pre-filled from the account, so a name taken before the account was cleared
    // would still show as alice here.
    EXPECT_EQ(ui.UserName(), c.forgets ? u"" : u"alice");
  }
}

// A non-zero reason is reported and cancels the login without a request for a ticket. A request
// marked as handled, for the login or for the connect window, leaves no call at all.
TEST_F(BuiltInUiTest, AReasonOrAHandledRequestNeverAsksTheService) {
  EventParamRecord param;
  NacDataRecord data;
  data.directDomainUrl = "https://access.nimbara.example/api";
  control_.Root().OnLoginNimbaraAccessControl(31, &param, &data);
  EXPECT_EQ(control_.calls, (std::vector<std::string>{"ReportLoginReason 31", "CancelLogin"}));
  // The second half uses the same control and expects an empty log, so the calls of the first half
  // are removed.
  control_.calls.clear();
  EventParamRecord handled;
  handled.Handled = 1;
  ui_.OnLoginNimbaraAccessControl(0, &handled, &data);
  ui_.OnConnectWindow(&handled);
  EXPECT_TRUE(control_.calls.empty());
}

TEST_F(BuiltInUiTest, TheConnectLoopEndsWhenNoConnectDialogGivesOk) {
  // A cancelled connect dialog ends the loop: nothing is opened or begun.
  pgr::ui::testing::ModalAnswerer answerer;
  // Escape is the only answer given. An empty log afterwards means that neither Open nor
  // BeginSession was reached.
  answerer.ExpectDialog(9, pgr::ui::testing::PressEscape());
  EventParamRecord param;
  control_.Root().OnConnectWindow(&param);
  EXPECT_TRUE(control_.calls.empty());
}

// ---- the idle background ----

TEST_F(BuiltInUiTest, TheIdleControlIsPaintedInItsColourWhiteOrWhileClosingBlack) {
  // The window supplies the client size and is the target named in the event; the painting goes
  // into a bitmap, where the pixels can be read reliably.
  const HWND window = CreateWindowExW(0, u"Static", u"", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 120, 90,
                                      nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  RECT client{};
  GetClientRect(window, &client);
  struct Case {
    LONG colour;
    bool closing;
    COLORREF expected;
  };
  // A colour of -1 means none is set, and only then does closing matter. RGB(10, 120, 200) is
  // 0xC8780A, a positive number, so it cannot be mistaken for -1 and is painted in both states.
  const Case cases[] = {
      {-1, false, RGB(255, 255, 255)},
      {-1, true, RGB(0, 0, 0)},
      {static_cast<LONG>(RGB(10, 120, 200)), false, RGB(10, 120, 200)},
      {static_cast<LONG>(RGB(10, 120, 200)), true, RGB(10, 120, 200)},
  };
  for (const Case& c : cases) {
    control_.background = c.colour;
    control_.closing = c.closing;
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    // Made compatible with the screen and not with `dc`: a new memory DC holds a monochrome
    // bitmap, and one made to match it would lose the colours tested here.
    HBITMAP bitmap = CreateCompatibleBitmap(screen, client.right, client.bottom);
    ReleaseDC(nullptr, screen);
    HGDIOBJ previous = SelectObject(dc, bitmap);
    EventParamRecord param;
    control_.Root().OnEraseBackground(window, dc, &param);
    EXPECT_EQ(GetPixel(dc, client.right / 2, client.bottom / 2), c.expected);
    // The last pixel inside the client area, since coordinates start at 0. Together with the
    // centre it shows that the fill reaches the far corner.
    EXPECT_EQ(GetPixel(dc, client.right - 1, client.bottom - 1), c.expected);
    // The old bitmap goes back first, because a bitmap must not be deleted while it is selected
    // into a DC.
    SelectObject(dc, previous);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
  DestroyWindow(window);
}

}  // namespace
