// The Connection Status window in the Guest program, which leaves the status event to the
// control: during a session with the test Host, the status shortcut (which the program
// itself leaves without a key; a container may give it one, as here) in the remote-control
// window opens the control's own status window over that window, showing the running
// session, and closing it gives the focus back to the control.

#include "guest_connect_fixture.h"

#include <QTest>
#include <QWidget>

#include <sstream>

#include "platform/sys/codepage.h"
#include "platform/ui/focus.h"
#include "platform/ui/ui_qt.h"
#include "products/control/com/aux_objects.h"
#include "products/control/com/sabrel_face.h"
#include "products/control/com/sabrel_ids.h"
#include "products/control/ui/status_window.h"
#include "support/ui_screens.h"

namespace guest_connect {
namespace {

constexpr char kStatusPassword[] = "Stat-0pen!";

// The shown top-level window captioned "Connection Status", or null.
HWND GuestStatusWindow() {
  return ShownTopLevelWindow([](const std::u16string& caption) { return caption == u"Connection Status"; });
}

TEST_F(GuestConnectTest, TheStatusShortcutOpensTheControlsStatusWindow) {
  std::ostringstream script;
  script << "role host\nlisten tcp 127.0.0.1:0\nname 1 TESTHOSTS\n"
         << "secret @pw " << kStatusPassword << "\n"
         << "set timeout ms=60000\n"
            "expect dispatch code=1 type=6\nsend dispatch answer=1 version=6\n"
            "expect guestinit type=6\nexpect crypt keyed=1\n"
            "send initinfo features=0x80004810 ex=0x80001000 ex2=0x80000800\n"
            "expect checkpw password=@pw\nsend pwanswer result=0\n"
            "expect rccontrol skip\n"
            "send screen scene=desktop bits=32 width=320 height=200\n"
            "set linger\nact hangup\n";
  pgr_testhost::HostProcess host;
  std::string first;
  ASSERT_TRUE(host.Start(script.str(), &first)) << first;
  AddTcpProfile("Status TCP", host.port());
  const std::string entry = WriteEntry("Status PC", "127.0.0.1", "Status TCP", u"",
                                       std::u16string(kStatusPassword, kStatusPassword + sizeof kStatusPassword - 1));
  pgr::ui::testing::ModalAnswerer answers;
  ASSERT_TRUE(frame_->Connect(KxString(), KxString(), KxString(), 1, 0, false, nullptr, Utf8Text(entry), nullptr,
                              nullptr, false, nullptr));
  ASSERT_TRUE(Pump([&] {
    CFrmRemoteControl* window = RemoteFrame();
    return window != nullptr && window->IsWindowVisible() && !window->m_waitingFirstScreen;
  })) << DescribeWindow() << "\n" << host.Transcript();
  CFrmRemoteControl* window = RemoteFrame();
  ASSERT_NE(window->GetControl(), nullptr);
  _ISabrel20* control = window->GetControl()->Control();
  ASSERT_NE(control, nullptr);

  // The status shortcut (type 3) as Ctrl+Alt+End.
  IDispatch* object = nullptr;
  ASSERT_EQ(control->GetKeyboardShortcut(3, &object), S_OK);
  ISabrinShortcut* shortcut = nullptr;
  ASSERT_EQ(object->QueryInterface(QRavix::IID_ISabrinShortcut, reinterpret_cast<void**>(&shortcut)), S_OK);
  object->Release();
  EXPECT_EQ(shortcut->put_Alt(VARIANT_TRUE), S_OK);
  EXPECT_EQ(shortcut->put_Ctrl(VARIANT_TRUE), S_OK);
  EXPECT_EQ(shortcut->put_Shift(VARIANT_FALSE), S_OK);
  EXPECT_EQ(shortcut->put_VkCode(0x23), S_OK);

  const HWND controlWindow = window->GetControl()->GetSafeHwnd();
  ::SetFocus(controlWindow);
  QTest::keyClick(pgr::ui::WidgetOf(controlWindow), Qt::Key_End, Qt::ControlModifier | Qt::AltModifier);
  HWND status = nullptr;
  shortcut->Release();
  ASSERT_TRUE(Pump([&] { return (status = GuestStatusWindow()) != nullptr; })) << DescribeWindow();
  HWND general = nullptr;
  EnumChildWindows(
      status,
      [](HWND child, LPARAM out) -> BOOL {
        // The General page: the one with the state and Disconnect.
        if (GetDlgItem(child, QRavix::UI::IDC_GENERAL_STATE) == nullptr ||
            GetDlgItem(child, QRavix::UI::IDC_GENERAL_DISCONNECT) == nullptr) {
          return TRUE;
        }
        *reinterpret_cast<HWND*>(out) = child;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&general));
  ASSERT_NE(general, nullptr);
  EXPECT_TRUE(Pump([&] { return WindowTextOf(GetDlgItem(general, QRavix::UI::IDC_GENERAL_STATE)) == u"Running"; }))
      << pgr::sys::Utf16ToUtf8String(WindowTextOf(GetDlgItem(general, QRavix::UI::IDC_GENERAL_STATE)));
  pgr::test::SaveScreen(pgr::ui::WidgetOf(status), "guest_connect_status");

  SendMessageW(status, WM_COMMAND, MAKEWPARAM(QRavix::UI::IDC_STATUS_CLOSE, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(status, QRavix::UI::IDC_STATUS_CLOSE)));
  EXPECT_TRUE(Pump([&] { return !IsWindow(status); }));
  EXPECT_EQ(GetFocus(), controlWindow);

  window->PostMessage(WM_CLOSE);
  EXPECT_TRUE(Pump([&] { return frame_->Connections().empty(); })) << host.Transcript();
  EXPECT_EQ(host.Finish(20000), 0) << host.Transcript();
}

}  // namespace
}  // namespace guest_connect
