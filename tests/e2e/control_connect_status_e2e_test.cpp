// The control's connect dialog and Connection Status window in a container that leaves
// both to the control, against the test Host: a click on the idle control opens the
// connect dialog, the operator types the test Host's address and port, Connect opens the
// control and begins remote control, and the Host's screen shows; Ctrl+Alt+End in the
// control's window opens the status window once, whose General page shows the running
// session, whose failed log save reaches the container (which handles it: no box), whose
// Disconnect ends the session, and whose closing gives the focus back to the control. On
// a Host that serves several Guests and makes this one their administrator, the Session
// administration page shows the Guests and suspends, resumes and asks for control, each
// button's state following the Host's answers.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "control_window_container.h"
#include "host_process.h"
#include "platform/sys/codepage.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/filedlg.h"
#include "platform/ui/focus.h"
#include "platform/ui/message.h"
#include "platform/ui/sheet_types.h"
#include "platform/ui/testing/modal_answerer.h"
#include "platform/ui/window.h"
#include "products/control/com/com_events.h"
#include "products/control/ui/connect_dialog.h"
#include "products/control/ui/status_window.h"
#include "support/test_env.h"

// Last: Qt's keyword macros must not reach the platform's headers.
#include "platform/ui/ui_qt.h"
#include "support/ui_screens.h"

#include <QImage>
#include <QTest>

namespace {

using namespace pgr::testcontainer;
using namespace std::chrono_literals;
namespace Ev = QRavix::UI::EventId;
namespace fs = std::filesystem;
namespace UI = QRavix::UI;

std::u16string ConnectE2eText(HWND window) {
  const int length = GetWindowTextLengthW(window);
  std::u16string text(static_cast<std::size_t>(length) + 1, u'\0');
  const int got = GetWindowTextW(window, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(std::max(got, 0)));
  return text;
}

std::u16string ConnectE2eItem(HWND dialog, int id) { return ConnectE2eText(GetDlgItem(dialog, id)); }

void ConnectE2eClick(HWND dialog, int id) {
  const HWND button = GetDlgItem(dialog, id);
  ASSERT_NE(button, nullptr) << id;
  ASSERT_TRUE(IsWindowEnabled(button)) << "button " << id << " is disabled";
  SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
}

// The visible top-level windows captioned "Connection Status".
std::vector<HWND> StatusE2eWindows() {
  std::vector<HWND> found;
  EnumWindows(
      [](HWND window, LPARAM list) -> BOOL {
        if (IsWindowVisible(window) && ConnectE2eText(window) == u"Connection Status") {
          reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// The General page: the status window's child of template 249 (the one with the state).
HWND StatusE2eGeneralPage(HWND window) {
  HWND found = nullptr;
  EnumChildWindows(
      window,
      [](HWND child, LPARAM out) -> BOOL {
        if (GetDlgItem(child, UI::IDC_GENERAL_STATE) != nullptr && GetDlgItem(child, UI::IDC_GENERAL_DISCONNECT)) {
          *reinterpret_cast<HWND*>(out) = child;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// A binary PPM ("P6", 8-bit) as RGB triples.
bool ConnectE2eReadPpm(const fs::path& path, int* width, int* height, std::vector<unsigned char>* rgb) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maximum = 0;
  if (!(in >> magic >> *width >> *height >> maximum) || magic != "P6" || maximum != 255) return false;
  in.get();
  rgb->resize(static_cast<std::size_t>(*width) * static_cast<std::size_t>(*height) * 3);
  return static_cast<bool>(in.read(reinterpret_cast<char*>(rgb->data()), static_cast<std::streamsize>(rgb->size())));
}

// How many pixels of the window differ from the Host's framebuffer (unscaled).
int ConnectE2eMismatches(QWidget* widget, const fs::path& framebuffer) {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  if (!ConnectE2eReadPpm(framebuffer, &width, &height, &rgb)) return -1;
  const QImage shown = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
  if (shown.width() < width || shown.height() < height) return width * height;
  int mismatches = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const unsigned char* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
      if (shown.pixel(x, y) != qRgb(p[0], p[1], p[2])) ++mismatches;
    }
  }
  return mismatches;
}

class ControlConnectStatusE2e : public ControlWindowContainer {
 protected:
  ControlConnectStatusE2e() : ControlWindowContainer(kScreenWidth, kScreenHeight) {}
  void TearDown() override {
    for (HWND window : StatusE2eWindows()) DestroyWindow(window);
    ControlWindowContainer::TearDown();
  }
  std::vector<LONG> ErrorNumbers() {
    std::vector<LONG> numbers;
    for (const RecordedEvent& e : container_.Sink()->Events()) {
      if (e.id == Ev::OnErrorMsg && !e.args.empty()) numbers.push_back(static_cast<LONG>(e.args[0].number));
    }
    return numbers;
  }
};

TEST_F(ControlConnectStatusE2e, TheConnectDialogBeginsRemoteControlAndTheStatusWindowActsOnIt) {
  const fs::path folder = pgr::test::TestHome() / "control-connect-status-e2e";
  fs::create_directories(folder);
  const fs::path framebuffer = folder / "host.ppm";
  const std::string script =
      "role host\nlisten tcp 127.0.0.1:0\nname 1 TESTHOSTW\nset timeout ms=60000\n"
      "expect dispatch code=1 type=6\nsend dispatch answer=1 version=6\n"
      "expect guestinit type=6\nexpect crypt keyed=1\n"
      "send initinfo features=0x84004010 ex=0x80001000 ex2=0x80000800 ex3=0x4\n"
      "expect rccontrol skip\n"
      "send screen scene=desktop bits=32 width=" + std::to_string(kScreenWidth) +
      " height=" + std::to_string(kScreenHeight) + " save=" + framebuffer.string() + "\n"
      // Whatever the Guest sends meanwhile (its keys and screen requests) until Disconnect
      // hangs up.
      "set linger\nact hangup\n";
  std::string first;
  ASSERT_TRUE(host_.Start(script, &first)) << first;
  const std::u16string port = pgr::sys::Utf8ToUtf16String(std::to_string(host_.port()));

  // A click on the idle control: the container leaves the connect event to the control.
  pgr::ui::testing::ModalAnswerer answerer;
  answerer.ExpectDialog(UI::IDD_CONNECT, [&](HWND dialog) {
    EXPECT_EQ(ConnectE2eText(dialog), u"Sabrel Connect");
    EXPECT_EQ(ConnectE2eItem(dialog, UI::IDC_CONNECT_HINT),
              u"When connected, press Alt-Ctrl-End in remote control window to disconnect.");
    pgr::test::SaveScreen(pgr::ui::WidgetOf(dialog), "control_connect_e2e");
    SetDlgItemTextW(dialog, UI::IDC_CONNECT_HOST, u"127.0.0.1");
    CheckDlgButton(dialog, UI::IDC_CONNECT_USE_PORT, BST_CHECKED);
    ConnectE2eClick(dialog, UI::IDC_CONNECT_USE_PORT);
    SetDlgItemTextW(dialog, UI::IDC_CONNECT_PORT, port.c_str());
    ConnectE2eClick(dialog, UI::IDC_CONNECT_CONNECT);
  });
  QTest::mouseClick(widget_, Qt::LeftButton, Qt::NoModifier, QPoint(40, 50));
  EXPECT_TRUE(Seen(Ev::OnConnectWindow));
  // What was typed is the control's next connection.
  std::u16string host;
  ASSERT_EQ(container_.GetText(Id(u"HostAddress"), &host), S_OK);
  EXPECT_EQ(host, u"127.0.0.1");
  LONG shownPort = 0;
  ASSERT_EQ(container_.GetLong(Id(u"PortNumber"), &shownPort), S_OK);
  EXPECT_EQ(shownPort, host_.port());
  ASSERT_TRUE(Pump([&] { return Seen(Ev::OnSessionStarted); })) << host_.Transcript();
  ASSERT_TRUE(Pump([&] { return host_.WaitFor("send screen", 5); })) << host_.Transcript();
  int mismatches = -1;
  EXPECT_TRUE(Pump([&] { return (mismatches = ConnectE2eMismatches(widget_, framebuffer)) == 0; }, 20s))
      << mismatches << " pixels differ from the Host's screen";

  // The status shortcut in the control's window, twice: one window.
  SetFocus(control_);
  QTest::keyClick(widget_, Qt::Key_End, Qt::ControlModifier | Qt::AltModifier);
  ASSERT_TRUE(Pump([&] { return StatusE2eWindows().size() == 1; })) << host_.Transcript();
  EXPECT_TRUE(Seen(Ev::OnStatusWindow));
  const HWND status = StatusE2eWindows().front();
  SetFocus(control_);
  QTest::keyClick(widget_, Qt::Key_End, Qt::ControlModifier | Qt::AltModifier);
  const auto statusEvents = [&] {
    const std::vector<DISPID> ids = container_.Sink()->Ids();
    return std::count(ids.begin(), ids.end(), Ev::OnStatusWindow);
  };
  EXPECT_TRUE(Pump([&] { return statusEvents() == 2; })) << statusEvents();
  EXPECT_EQ(StatusE2eWindows().size(), 1u);
  const HWND general = StatusE2eGeneralPage(status);
  ASSERT_NE(general, nullptr);
  EXPECT_TRUE(Pump([&] { return ConnectE2eItem(general, UI::IDC_GENERAL_STATE) == u"Running"; }))
      << pgr::sys::Utf16ToUtf8String(ConnectE2eItem(general, UI::IDC_GENERAL_STATE));
  EXPECT_EQ(ConnectE2eItem(general, UI::IDC_GENERAL_REMOTE), u"Enabled");
  const std::u16string duration = ConnectE2eItem(general, UI::IDC_GENERAL_DURATION);
  EXPECT_NE(duration, u"N/A");
  EXPECT_NE(duration.find(u"sec"), std::u16string::npos) << pgr::sys::Utf16ToUtf8String(duration);
  pgr::test::SaveScreen(pgr::ui::WidgetOf(status), "control_status_e2e");

  // The log saved where no folder is: the container handles the error, no box shows.
  container_.Sink()->AnswerHandled(Ev::OnErrorMsg, true);
  const fs::path unwritable = folder / "no-such-folder" / "log.txt";
  answerer.ExpectDialog(kFileDialogTemplateId, [&](HWND dialog) {
    SetDlgItemTextW(dialog, kFileDlgName, pgr::sys::Utf8ToUtf16String(unwritable.string()).c_str());
    SendMessageW(dialog, WM_COMMAND, IDOK, 0);
  });
  ConnectE2eClick(general, UI::IDC_GENERAL_SAVE_LOG);
  EXPECT_EQ(ErrorNumbers(), std::vector<LONG>{1015});
  // Saved where it can be, the log holds the control's trace.
  const fs::path saved = folder / "log.txt";
  answerer.ExpectDialog(kFileDialogTemplateId, [&](HWND dialog) {
    SetDlgItemTextW(dialog, kFileDlgName, pgr::sys::Utf8ToUtf16String(saved.string()).c_str());
    SendMessageW(dialog, WM_COMMAND, IDOK, 0);
  });
  ConnectE2eClick(general, UI::IDC_GENERAL_SAVE_LOG);
  EXPECT_EQ(ErrorNumbers(), std::vector<LONG>{1015});
  EXPECT_TRUE(fs::exists(saved));
  EXPECT_EQ(fs::status(saved).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // Disconnect ends the session; the window stays and shows it.
  ConnectE2eClick(general, UI::IDC_GENERAL_DISCONNECT);
  EXPECT_TRUE(Pump([&] { return host_.WaitFor("act hangup", 5); }, 30s)) << host_.Transcript();
  EXPECT_TRUE(Pump([&] { return ConnectE2eItem(general, UI::IDC_GENERAL_STATE) == u"Idle"; }, 30s))
      << pgr::sys::Utf16ToUtf8String(ConnectE2eItem(general, UI::IDC_GENERAL_STATE));
  EXPECT_EQ(ConnectE2eItem(general, UI::IDC_GENERAL_REMOTE), u"Disabled");
  EXPECT_TRUE(IsWindow(status));

  // Closed, the focus is back in the control's window.
  ConnectE2eClick(status, UI::IDC_STATUS_CLOSE);
  EXPECT_TRUE(Pump([&] { return !IsWindow(status); }, 10s));
  EXPECT_EQ(GetFocus(), control_);
  EXPECT_EQ(host_.Finish(20000), 0) << host_.Transcript();
  // Disconnect closed the control: there is nothing left to close.
  EXPECT_EQ(CallLong(u"Close", {}), 4098);
}

// The page of the status window that holds the Guests' count.
HWND StatusE2eGuestsPage(HWND window) {
  HWND found = nullptr;
  EnumChildWindows(
      window,
      [](HWND child, LPARAM out) -> BOOL {
        if (GetDlgItem(child, UI::IDC_GUESTS_SUSPEND) != nullptr && GetDlgItem(child, UI::IDC_GUESTS_RESUME)) {
          *reinterpret_cast<HWND*>(out) = child;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

TEST_F(ControlConnectStatusE2e, TheAdministrationPageFollowsAHostWithSeveralGuests) {
  // ex2 bit 25: this Guest administers the Host's Guests.
  const std::string script =
      "role host\nlisten tcp 127.0.0.1:0\nname 1 TESTHOSTW\nset timeout ms=60000\n"
      "expect dispatch code=1 type=6\nsend dispatch answer=1 version=6\n"
      "expect guestinit type=6\nexpect crypt keyed=1\n"
      "send initinfo features=0x84004010 ex=0x80001000 ex2=0x82000800 ex3=0x4\n"
      "expect rccontrol skip\n"
      "send screen scene=desktop bits=32 width=" + std::to_string(kScreenWidth) +
      " height=" + std::to_string(kScreenHeight) + "\n"
      "send hoststatus flags=8 value=3\n"
      "expect rccontrol guard=1 skip\nsend hoststatus flags=16\n"
      "expect rccontrol guard=2 skip\nsend hoststatus flags=32\n"
      "expect rccontrol take=1 skip\nsend hoststatus flags=4\n"
      "set linger\nact hangup\n";
  std::string first;
  ASSERT_TRUE(host_.Start(script, &first)) << first;
  ASSERT_NO_FATAL_FAILURE(AimAtHost());
  ASSERT_EQ(CallLong(u"Open", {}), 0);
  ASSERT_EQ(CallLong(u"BeginSession", {LongArg(1)}), 0);
  ASSERT_TRUE(Pump([&] { return Seen(Ev::OnHostMultiGuestInfo) && Seen(Ev::OnSessionStarted); }))
      << host_.Transcript();

  SetFocus(control_);
  QTest::keyClick(widget_, Qt::Key_End, Qt::ControlModifier | Qt::AltModifier);
  ASSERT_TRUE(Pump([&] { return StatusE2eWindows().size() == 1; })) << host_.Transcript();
  const HWND status = StatusE2eWindows().front();
  const HWND page = StatusE2eGuestsPage(status);
  ASSERT_NE(page, nullptr);
  // The user picks the second tab.
  const HWND tabs = GetDlgItem(status, UI::IDC_STATUS_TABS);
  RECT tab{};
  SendMessageW(tabs, TCM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&tab));
  QTest::mouseClick(pgr::ui::WidgetOf(tabs), Qt::LeftButton, {}, QPoint((tab.left + tab.right) / 2, (tab.top + tab.bottom) / 2));
  EXPECT_TRUE(Pump([&] { return IsWindowVisible(page) != FALSE; }, 10s));
  const auto on = [&](int id) { return IsWindowEnabled(GetDlgItem(page, id)) != FALSE; };
  EXPECT_TRUE(Pump([&] { return ConnectE2eItem(page, UI::IDC_GUESTS_COUNT) == u"3" && on(UI::IDC_GUESTS_SUSPEND); }))
      << pgr::sys::Utf16ToUtf8String(ConnectE2eItem(page, UI::IDC_GUESTS_COUNT));
  EXPECT_FALSE(on(UI::IDC_GUESTS_RESUME));
  EXPECT_TRUE(on(UI::IDC_GUESTS_TAKE_CONTROL));
  pgr::test::SaveScreen(pgr::ui::WidgetOf(status), "control_status_guests_e2e");

  // Suspend: the Host's answer turns the buttons.
  ConnectE2eClick(page, UI::IDC_GUESTS_SUSPEND);
  EXPECT_TRUE(Pump([&] { return on(UI::IDC_GUESTS_RESUME) && !on(UI::IDC_GUESTS_SUSPEND); })) << host_.Transcript();
  ConnectE2eClick(page, UI::IDC_GUESTS_RESUME);
  EXPECT_TRUE(Pump([&] { return on(UI::IDC_GUESTS_SUSPEND) && !on(UI::IDC_GUESTS_RESUME); })) << host_.Transcript();
  // Disconnecting the other Guests has no record to go in: its failure says so.
  pgr::ui::testing::ModalAnswerer answerer;
  answerer.ExpectMessageBox(2082, MB_OK | MB_ICONERROR, pgr::ui::testing::PressEnter());
  ConnectE2eClick(page, UI::IDC_GUESTS_SOLO);
  // The Host denies control: 2078.
  bool denied = false;
  answerer.ExpectMessageBox(2078, MB_OK | MB_ICONERROR, [&](HWND box) {
    denied = true;
    pgr::ui::testing::PressEnter()(box);
  });
  ConnectE2eClick(page, UI::IDC_GUESTS_TAKE_CONTROL);
  EXPECT_TRUE(Pump([&] { return denied; })) << host_.Transcript();
  EXPECT_TRUE(on(UI::IDC_GUESTS_TAKE_CONTROL));

  EXPECT_EQ(CallLong(u"Close", {}), 0);
  EXPECT_EQ(host_.Finish(20000), 0) << host_.Transcript();
  // The session is over: the page empties.
  EXPECT_TRUE(Pump([&] { return ConnectE2eItem(page, UI::IDC_GUESTS_COUNT).empty(); }, 20s));
  EXPECT_FALSE(on(UI::IDC_GUESTS_SUSPEND));
}

}  // namespace
