// When a connection fails, the operator gets one clear message and nothing of the
// connection stays behind: no record in the main window's list, no remote-control window,
// no control, no thread.

#include "guest_connect_fixture.h"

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
    return Pump([&] {
      CFrmRemoteControl* window = RemoteFrame();
      return window != nullptr && window->IsWindowVisible();
    });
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
  Pump([] { return false; }, 1s);  // a second report would be posted by now
  EXPECT_EQ(answers.TimesAnswered(pgr::ui::ModalKind::kDialog, pgr::ui::kTaskDialogTemplateId), 1);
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
