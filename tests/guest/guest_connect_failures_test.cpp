// When a connection fails, the operator gets one clear message and nothing of the
// connection stays behind: no record in the main window's list, no remote-control window,
// no control, no thread.

#include "guest_connect_fixture.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "platform/ui/taskdlg.h"
#include "products/winnt/guest/framework/dlg_guest_logon.h"
#include "platform/ui/ui_qt.h"
#include "support/ui_screens.h"

namespace guest_connect {
namespace {

using pgr::ui::testing::ClickResult;
using pgr::ui::testing::ModalAnswerer;

constexpr char kRightPassword[] = "Right-0pen!";

std::string Opening(const char* name) {
  std::ostringstream script;
  script << "role host\nlisten tcp 127.0.0.1:0\nname 1 " << name << "\nsecret @pw " << kRightPassword
         << "\nset timeout ms=60000\n"
            "expect dispatch code=1 type=6\nsend dispatch answer=1 version=6\n"
            "expect guestinit type=6\nexpect crypt keyed=1\n"
            "send initinfo features=0x80004800 ex=0x80001000 ex2=0x80000000\n";
  return script.str();
}


class GuestConnectFailures : public GuestConnectTest {
 protected:
  void SetUp() override {
    GuestConnectTest::SetUp();
    threads_ = ThreadCount();
  }
  bool ConnectEntry(const std::string& entry) {
    return frame_->Connect(KxString(), KxString(), KxString(), 1, 0, false, nullptr, Utf8Text(entry),
                           nullptr, nullptr, false, nullptr);
  }
  // A Host that opens its screen after the right password.
  bool StartScreenHost(pgr_testhost::HostProcess& host, const std::string& ending) {
    std::string first;
    const bool started = host.Start(Opening("TESTHOSTF") +
                                        "expect checkpw password=@pw\nsend pwanswer result=0\n"
                                        "expect rccontrol skip\n"
                                        "send screen scene=desktop bits=32 width=320 height=200\n" +
                                        ending,
                                    &first);
    EXPECT_TRUE(started) << first;
    return started;
  }
  bool WaitForScreen() {
    return Pump([&] { return RemoteFrameShown(); });
  }
  int threads_ = 0;
};

// A wrong password: the Host asks again, the operator types another wrong one in the
// logon dialog, and the Host refuses it and ends the call.
TEST_F(GuestConnectFailures, AWrongPasswordIsAskedForAgainThenTheSessionEnds) {
  pgr_testhost::HostProcess host;
  std::string first;
  ASSERT_TRUE(host.Start(Opening("TESTHOSTW") +
                             // Wrong: the first answer asks again, the second refuses.
                             "expect checkpw password=@pw\nsend pwanswer result=0 wrong=1\n"
                             "expect checkpw password=@pw\nsend pwanswer result=0 wrong=2\n"
                             "act hangup\n",
                         &first))
      << first;
  AddTcpProfile("E2E TCP", host.port());
  const std::string entry = WriteEntry("Wrong", "127.0.0.1", "E2E TCP", u"", u"not-the-password");
  ModalAnswerer answers;
  answers.ExpectMessageBox(20065, ClickResult(IDOK));
  answers.ExpectDialog(IDD_LOGON_PASSWORD, [](HWND dialog) {
    SetDlgItemTextW(dialog, IDC_LOGON_PASSWORD, u"still-wrong");
    pgr::ui::testing::ClickControl(IDC_LOGON_OK)(dialog);
  });
  // The refusal of the second: the control's "too many wrong passwords" report.
  answers.ExpectMessageBox(20007, ClickResult(IDOK));
  frame_->Connect(KxString(), KxString(), KxString(), 1, 0, false, nullptr, Utf8Text(entry), nullptr,
                  nullptr, false, nullptr);
  EXPECT_TRUE(Pump([&] { return answers.TimesAnswered(pgr::ui::ModalKind::kMessageBox, 20007) == 1; }))
      << host.Transcript();
  EXPECT_TRUE(Pump([&] { return frame_->Connections().empty(); })) << host.Transcript();
  EXPECT_EQ(host.Finish(20000), 0) << host.Transcript();
  EXPECT_TRUE(NothingLeft(threads_));
}

TEST_F(GuestConnectFailures, TheHostEndingTheSessionSaysSo) {
  pgr_testhost::HostProcess host;
  ASSERT_TRUE(StartScreenHost(host, "send end\nexpect hangup\n"));
  AddTcpProfile("E2E TCP", host.port());
  ModalAnswerer answers;
  answers.ExpectMessageBox(20005, ClickResult(IDOK));
  ASSERT_TRUE(ConnectEntry(WriteEntry("Ended", "127.0.0.1", "E2E TCP", u"", U16(kRightPassword))));
  EXPECT_TRUE(Pump([&] { return answers.TimesAnswered(pgr::ui::ModalKind::kMessageBox, 20005) == 1; }))
      << host.Transcript();
  EXPECT_TRUE(Pump([&] { return frame_->Connections().empty(); })) << host.Transcript();
  host.Finish(20000);
  EXPECT_TRUE(NothingLeft(threads_));
}

TEST_F(GuestConnectFailures, ALostLineSaysTheSessionWasLost) {
  pgr_testhost::HostProcess host;
  ASSERT_TRUE(StartScreenHost(host, "act drop\n"));
  AddTcpProfile("E2E TCP", host.port());
  ModalAnswerer answers;
  answers.ExpectMessageBox(20004, ClickResult(IDOK));
  ASSERT_TRUE(ConnectEntry(WriteEntry("Lost", "127.0.0.1", "E2E TCP", u"", U16(kRightPassword))));
  EXPECT_TRUE(Pump([&] { return answers.TimesAnswered(pgr::ui::ModalKind::kMessageBox, 20004) == 1; }, 60s))
      << host.Transcript();
  EXPECT_TRUE(Pump([&] { return frame_->Connections().empty(); })) << host.Transcript();
  host.Finish(20000);
  EXPECT_TRUE(NothingLeft(threads_));
}

// Nothing listens where the profile points: however many communication errors the control
// reports, the operator sees one "Connection Failed".
TEST_F(GuestConnectFailures, AHostThatCannotBeReachedGivesOneConnectionFailedDialog) {
  const int port = pgr::test::FreePort("127.0.0.1", SOCK_STREAM);
  AddTcpProfile("E2E TCP", port);
  ModalAnswerer answers;
  answers.ExpectDialog(
      pgr::ui::kTaskDialogTemplateId,
      [](HWND dialog) {
        pgr::test::SaveScreen(pgr::ui::WidgetOf(dialog), "guest_connect_failed");
        ClickResult(IDOK)(dialog);
      },
      pgr::ui::testing::Times::kAnyNumber);
  ConnectEntry(WriteEntry("Nobody", "127.0.0.1", "E2E TCP", u"", U16(kRightPassword)));
  EXPECT_TRUE(Pump([&] { return frame_->Connections().empty(); }, 90s));
  // Every report is posted while its connection is listed: the posts left run now.
  pgr::ui::PumpMessages();
  QApplication::processEvents();
  EXPECT_EQ(answers.TimesAnswered(pgr::ui::ModalKind::kDialog, pgr::ui::kTaskDialogTemplateId), 1);
  EXPECT_TRUE(NothingLeft(threads_));
  // The wait window named the connection by the address it called.
  const std::vector<std::string> calling = frame_->EventsAmong({"OnInfoMsg 2002 "});
  ASSERT_FALSE(calling.empty());
  for (const std::string& text : calling) {
    EXPECT_EQ(text, "OnInfoMsg 2002 Connection 127.0.0.1:" + std::to_string(port) + " is calling 127.0.0.1:" +
                        std::to_string(port));
  }
}

// The text of a message box or of a task dialog's instruction and content.
std::string ShownText(HWND window) {
  std::string text;
  for (const int id : {pgr::ui::kMessageBoxTextId, pgr::ui::kTaskDialogInstructionId, pgr::ui::kTaskDialogContentId}) {
    WCHAR part[1024] = {};
    if (GetDlgItemTextW(window, id, part, 1024) > 0) text += CString(part).ToUtf8() + "\n";
  }
  return text;
}

// Many Hosts failing at about the same moment, each its own way: the failures' messages
// and the controls' events interleave, a message box pumping the others' events and their
// windows' closes, while the engine still ends the lines of controls already gone. Each
// connection gets one message naming it, and nothing of any of them stays.
TEST_F(GuestConnectFailures, ManyHostsFailingTogetherEachGiveOneMessageAndAllGo) {
  struct Kind {
    const char* name;
    const char* script;  // the Host's steps after the opening; null: nothing listens
    const char16_t* password;
  };
  const Kind kinds[] = {
      {"Unreachable", nullptr, u"Right-0pen!"},
      {"Ended", "expect checkpw password=@pw\nsend pwanswer result=0\nexpect rccontrol skip\n"
                "send screen scene=desktop bits=32 width=320 height=200\nsend end\nexpect hangup\n", u"Right-0pen!"},
      {"Lost", "expect checkpw password=@pw\nsend pwanswer result=0\nexpect rccontrol skip\n"
               "send screen scene=desktop bits=32 width=320 height=200\nact drop\n", u"Right-0pen!"},
      {"Refused", "expect checkpw password=@pw\nsend pwanswer result=0 wrong=2\nact hangup\n", u"not-the-password"},
  };
  constexpr int kEach = 4;
  // Which message a Host's end is told with depends on what the engine sees first of the
  // line's last moments (lost, ended, refused, even no common encryption); that each
  // connection is told once is what counts here.
  std::vector<std::string> shown;
  const auto note = [&shown](HWND window) {
    shown.push_back(ShownText(window));
    ClickResult(IDOK)(window);
  };
  ModalAnswerer answers;
  answers.ExpectDialog(pgr::ui::kTaskDialogTemplateId, note, pgr::ui::testing::Times::kAnyNumber);
  for (const UINT id : {20004u, 20005u, 20006u, 20007u, 20008u, 20024u, 20027u})
    answers.ExpectMessageBox(id, note, pgr::ui::testing::Times::kAnyNumber);
  std::vector<std::unique_ptr<pgr_testhost::HostProcess>> hosts;
  std::vector<std::string> names, entries;
  for (int round = 0; round < kEach; ++round) {
    for (const Kind& kind : kinds) {
      const std::string name = std::string(kind.name) + " " + std::to_string(round + 1);
      int port = 0;
      if (kind.script == nullptr) {
        port = pgr::test::FreePort("127.0.0.1", SOCK_STREAM);
      } else {
        auto host = std::make_unique<pgr_testhost::HostProcess>();
        std::string first;
        ASSERT_TRUE(host->Start(Opening("TESTHOSTM") + kind.script, &first)) << first;
        port = host->port();
        hosts.push_back(std::move(host));
      }
      AddTcpProfile(name.c_str(), port);
      names.push_back(name);
      entries.push_back(WriteEntry(name, "127.0.0.1", name.c_str(), u"", kind.password));
    }
  }
  for (const std::string& entry : entries) ConnectEntry(entry);
  EXPECT_TRUE(Pump([&] { return shown.size() >= names.size() && frame_->Connections().empty(); }, 120s))
      << frame_->Connections().size() << " connections left";
  // Every report is posted while its connection is listed: the posts left run now.
  pgr::ui::PumpMessages();
  QApplication::processEvents();
  std::string all;
  for (const std::string& text : shown) all += "---\n" + text;
  EXPECT_EQ(shown.size(), names.size()) << all;
  for (const std::string& name : names) {
    const auto told = std::count_if(shown.begin(), shown.end(), [&](const std::string& text) {
      const std::size_t at = text.find(name);
      return at != std::string::npos && (at + name.size() == text.size() || !std::isdigit(text[at + name.size()]));
    });
    EXPECT_EQ(told, 1) << name << " told " << told << " times:\n" << all;
  }
  for (auto& host : hosts) host->Finish(20000);
  EXPECT_TRUE(NothingLeft(threads_));
}

TEST_F(GuestConnectFailures, AMissingProfileOrAnUnreadableEntryIsNamedAndNothingStarts) {
  {
    ModalAnswerer answers;
    answers.ExpectMessageBox(20013, ClickResult(IDOK));
    EXPECT_FALSE(ConnectEntry(WriteEntry("NoProfile", "127.0.0.1", "No such profile")));
  }
  {
    const std::string damaged = (folder_ / "damaged.rzp").string();
    std::ofstream(damaged) << "<not a phonebook entry";
    ModalAnswerer answers;
    answers.ExpectMessageBox(20058, ClickResult(IDOK), pgr::ui::testing::Times::kAnyNumber);
    answers.ExpectMessageBox(20166, ClickResult(IDOK));
    EXPECT_FALSE(ConnectEntry(damaged));
  }
  {
    ModalAnswerer answers;
    answers.ExpectMessageBox(20166, ClickResult(IDOK));
    EXPECT_FALSE(ConnectEntry((folder_ / "missing.rzp").string()));
  }
  EXPECT_TRUE(NothingLeft(threads_));
}

}  // namespace
}  // namespace guest_connect
