// Each login kind a Host asks for, answered as the operator would: from the credentials the
// phonebook entry stores, or typed into the logon dialog the main window shows for that kind
// (the two-factor code in its own dialog); then the Host's screen shows. The Host checks
// every answer; for a Windows login it runs the real NTLM exchange.

#include "guest_connect_fixture.h"

#include <QTest>
#include <QWidget>

#include <sstream>
#include <utility>
#include <vector>

#include "platform/ui/ui_qt.h"
#include "products/winnt/guest/framework/dlg_confirm_access.h"
#include "products/winnt/guest/framework/dlg_guest_logon.h"
#include "products/winnt/guest/framework/dlg_guest_logon_2fa.h"

namespace guest_connect {
namespace {

constexpr char kLoginPassword[] = "Logon-0pen!";
constexpr char kTwoFactorCode[] = "482916";

// Types `text` into the dialog's control as a user does, focus first.
void TypeInto(HWND dialog, int controlId, const std::u16string& text) {
  HWND edit = GetDlgItem(dialog, controlId);
  ASSERT_NE(edit, nullptr) << "no control " << controlId;
  ::SetFocus(edit);
  QWidget* widget = pgr::ui::WidgetOf(edit);
  ASSERT_NE(widget, nullptr);
  QTest::keyClicks(widget, QString::fromStdU16String(text));
}

// The logon dialog answered with these fields, then "Log on".
pgr::ui::testing::ModalAnswerer::Action LogOnWith(std::vector<std::pair<int, std::u16string>> fields) {
  return [fields](HWND dialog) {
    for (const auto& [id, text] : fields) TypeInto(dialog, id, text);
    pgr::ui::testing::ClickControl(IDC_LOGON_OK)(dialog);
  };
}


struct LoginCase {
  const char* name;
  std::string initinfo;
  std::string hostLogin;      // the Host's steps from the Guest's login to its success
  std::string hostSettings;   // knobs before the first call
  // What the entry stores: user, password, domain; all empty: nothing.
  std::u16string user, password, domain;
  UINT dialog = 0;            // the logon dialog the operator answers, 0: none
  std::vector<std::pair<int, std::u16string>> typed;
  bool twoFactor = false;
};
void PrintTo(const LoginCase& c, std::ostream* out) { *out << c.name; }

std::vector<LoginCase> LoginCases() {
  const std::string password = "features=0x80004800 ex=0x80001000 ex2=0x80000000";
  const std::u16string pw = U16(kLoginPassword);
  return {
      {"StoredPassword", password, "expect checkpw password=@pw\nsend pwanswer result=0\n", "", u"", pw, u"", 0, {}},
      {"TypedPassword", password, "expect checkpw password=@pw\nsend pwanswer result=0\n", "", u"", u"", u"",
       IDD_LOGON_PASSWORD, {{IDC_LOGON_PASSWORD, pw}}},
      {"StoredGuestId", "features=0x80004001 ex=0x80001000 ex2=0x80000000",
       "expect login id=@id password=@pw\nsend loginanswer result=0 features=0x80004001 ex=0x80001000\n", "",
       u"guest-7731x", pw, u"", 0, {}},
      {"TypedGuestId", "features=0x80004001 ex=0x80001000 ex2=0x80000000",
       "expect login id=@id password=@pw\nsend loginanswer result=0 features=0x80004001 ex=0x80001000\n", "",
       u"", u"", u"", IDD_LOGON_PELGAR, {{IDC_LOGON_USER, u"guest-7731x"}, {IDC_LOGON_PASSWORD, pw}}},
      {"StoredWindowsNtlm", "features=0x80004800 ex=0x800010C0 ex2=0x80000000",
       "expect ntlm user=alice domain=OFFICE password=@pw\nsend ntanswer result=0\n", "", u"alice", pw,
       u"OFFICE", 0, {}},
      {"TypedWindowsNtlm", "features=0x80004800 ex=0x800010C0 ex2=0x80000000",
       "expect ntlm user=alice domain=OFFICE password=@pw\nsend ntanswer result=0\n", "", u"", u"", u"",
       IDD_LOGON_WINDOWS, {{IDC_LOGON_USER, u"alice"}, {IDC_LOGON_PASSWORD, pw}, {IDC_LOGON_DOMAIN, u"OFFICE"}}},
      {"StoredDirectory", "features=0x80004800 ex=0x80101000 ex2=0x80000000",
       "expect ldap user=alice password=@pw server=ldap.example\nsend ldapanswer result=0\n", "", u"alice", pw,
       u"ldap.example", 0, {}},
      {"TypedDirectory", "features=0x80004800 ex=0x80101000 ex2=0x80000000",
       "expect ldap user=alice password=@pw server=ldap.example\nsend ldapanswer result=0\n", "", u"", u"", u"",
       IDD_LOGON_LDAP,
       {{IDC_LOGON_USER, u"alice"}, {IDC_LOGON_DOMAIN, u"ldap.example"}, {IDC_LOGON_PASSWORD, pw}}},
      {"PasswordWithTwoFactor", password, "expect checkpw password=@pw code=@c\nsend pwanswer result=0\n",
       std::string("set twofactor code=@c len=6\n"), u"", pw, u"", 0, {}, true},
  };
}

class GuestConnectLogins : public GuestConnectTest, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(GuestConnectLogins, TheHostTakesTheAnswerAndItsScreenShows) {
  const LoginCase& c = GetParam();
  std::ostringstream script;
  script << "role host\nlisten tcp 127.0.0.1:0\nname 1 TESTHOSTL\n"
         << "secret @pw " << kLoginPassword << "\nsecret @id GUEST-7731X\nsecret @c " << kTwoFactorCode << "\n"
         << "set timeout ms=60000\n" << c.hostSettings
         << "expect dispatch code=1 type=6\nsend dispatch answer=1 version=6\n"
            "expect guestinit type=6\nexpect crypt keyed=1\n"
         << "send initinfo " << c.initinfo << "\n"
         << c.hostLogin << "expect rccontrol skip\n"
         << "send screen scene=desktop bits=32 width=320 height=200\n"
            "expect hangup\n";
  pgr_testhost::HostProcess host;
  std::string first;
  ASSERT_TRUE(host.Start(script.str(), &first)) << first;
  AddTcpProfile("E2E TCP", host.port());
  const std::string entry = WriteEntry(c.name, "127.0.0.1", "E2E TCP", c.user, c.password, c.domain);

  pgr::ui::testing::ModalAnswerer answers;
  if (c.dialog != 0) answers.ExpectDialog(c.dialog, LogOnWith(c.typed));
  if (c.twoFactor) {
    answers.ExpectDialog(IDD_LOGON_TWO_FACTOR, [](HWND dialog) {
      TypeInto(dialog, IDC_TWO_FACTOR_CODE, U16(kTwoFactorCode));
      pgr::ui::testing::ClickControl(IDC_LOGON_OK)(dialog);
    });
  }
  ASSERT_TRUE(frame_->Connect(KxString(), KxString(), KxString(), 1, 0, false, nullptr,
                              Utf8Text(entry), nullptr, nullptr, false, nullptr));
  ASSERT_TRUE(Pump([&] { return RemoteFrameShown(); })) << host.Transcript();

  RemoteFrame()->PostMessage(WM_CLOSE);
  EXPECT_TRUE(Pump([&] { return frame_->Connections().empty(); })) << host.Transcript();
  EXPECT_EQ(host.Finish(20000), 0) << host.Transcript();
  EXPECT_FALSE(host.Has("mismatched")) << host.Transcript();
}

INSTANTIATE_TEST_SUITE_P(Kinds, GuestConnectLogins, ::testing::ValuesIn(LoginCases()),
                         [](const auto& param) { return std::string(param.param.name); });

// Confirm access: the Host's user is asked; until they answer the operator sees the
// confirmation dialog, which goes when the Host answers.
TEST_F(GuestConnectTest, ConfirmAccessAllowedOpensTheScreenAndDeniedEndsWithItsMessage) {
  for (const bool allowed : {true, false}) {
    SCOPED_TRACE(allowed ? "allowed" : "denied");
    std::ostringstream script;
    script << "role host\nlisten tcp 127.0.0.1:0\nname 1 TESTHOSTA\nsecret @pw " << kLoginPassword
           << "\nset timeout ms=60000\nset confirm answer=" << (allowed ? 0 : 1) << " delay=300\n"
           << "expect dispatch code=1 type=6\nsend dispatch answer=1 version=6\n"
              "expect guestinit type=6\nexpect crypt keyed=1\n"
              "send initinfo features=0x80004800 ex=0x80001000 ex2=0x80000000\n"
              "expect checkpw password=@pw\nsend pwanswer result=0\n";
    if (allowed) {
      script << "expect rccontrol skip\nsend screen scene=desktop bits=32 width=320 height=200\n";
    } else {
      script << "expect disconnect\n";  // the Guest ends the denied session, then the call
    }
    script << "expect hangup\n";
    pgr_testhost::HostProcess host;
    std::string first;
    ASSERT_TRUE(host.Start(script.str(), &first)) << first;
    AddTcpProfile(allowed ? "E2E TCP allowed" : "E2E TCP denied", host.port());
    const std::string entry = WriteEntry(allowed ? "Allowed" : "Denied", "127.0.0.1",
                                         allowed ? "E2E TCP allowed" : "E2E TCP denied", u"",
                                         U16(kLoginPassword), u"");
    pgr::ui::testing::ModalAnswerer answers;
    // The dialog runs until the Host's answer ends it.
    answers.ExpectDialog(IDD_CONFIRM_ACCESS, [](HWND) {});
    // A refusal is told once: the end of the session that follows it is no lost line.
    if (!allowed) answers.ExpectMessageBox(20340, pgr::ui::testing::ClickResult(IDOK));
    ASSERT_TRUE(frame_->Connect(KxString(), KxString(), KxString(), 1, 0, false, nullptr,
                                Utf8Text(entry), nullptr, nullptr, false, nullptr));
    if (allowed) {
      ASSERT_TRUE(Pump([&] { return RemoteFrameShown(); })) << host.Transcript();
      RemoteFrame()->PostMessage(WM_CLOSE);
    }
    EXPECT_TRUE(Pump([&] { return frame_->Connections().empty(); })) << host.Transcript();
    EXPECT_EQ(host.Finish(20000), 0) << host.Transcript();
    // The refusal came from the Host; the session's end (told as a lost line, mostly)
    // followed it, and the answerer fails any message but 20340.
    if (!allowed) {
      EXPECT_EQ(frame_->EventsAmong({"OnAccessConfirmed"}), std::vector<std::string>{"OnAccessConfirmed 0"});
    }
    frame_->events.clear();
  }
}

}  // namespace
}  // namespace guest_connect
