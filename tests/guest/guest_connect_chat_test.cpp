// A chat the Host starts during remote control, in the Guest program: the program leaves
// the chat start to the control, so the control's chat window shows the Host's
// contribution and ends the chat from its End chat button.

#include "guest_connect_fixture.h"

#include <QWidget>

#include <sstream>

#include "platform/sys/codepage.h"
#include "platform/ui/ui_qt.h"
#include "support/ui_screens.h"

namespace guest_connect {
namespace {

constexpr char kChatPassword[] = "Chat-0pen!";

// The shown top-level window whose caption begins "Chat with ", or null.
HWND GuestChatWindow() {
  return ShownTopLevelWindow([](const std::u16string& caption) { return caption.rfind(u"Chat with ", 0) == 0; });
}

TEST_F(GuestConnectTest, AChatTheHostStartsShowsInTheControlsChatWindow) {
  std::ostringstream script;
  script << "role host\nlisten tcp 127.0.0.1:0\nname 1 TESTHOSTC\n"
         << "secret @pw " << kChatPassword << "\n"
         << "set timeout ms=60000\n"
            "expect dispatch code=1 type=6\nsend dispatch answer=1 version=6\n"
            "expect guestinit type=6\nexpect crypt keyed=1\n"
            "send initinfo features=0x80004810 ex=0x80001000 ex2=0x80000800\n"
            "expect checkpw password=@pw\nsend pwanswer result=0\n"
            "expect rccontrol skip\n"
            "send screen scene=desktop bits=32 width=320 height=200\n"
            "send sessionflags flags=2\n"
            "send chat text=HOSTUSER\\nHello_from_the_Host,_<i>plain</i>\n"
            // The operator's End chat: the Guest's session flag that ends the chat.
            "expect sessionflag\n"
            "expect hangup\n";
  pgr_testhost::HostProcess host;
  std::string first;
  ASSERT_TRUE(host.Start(script.str(), &first)) << first;
  AddTcpProfile("Chat TCP", host.port());
  const std::string entry = WriteEntry("Chat PC", "127.0.0.1", "Chat TCP", u"",
                                       std::u16string(kChatPassword, kChatPassword + sizeof kChatPassword - 1));
  pgr::ui::testing::ModalAnswerer answers;
  ASSERT_TRUE(frame_->Connect(KxString(), KxString(), KxString(), 1, 0, false, nullptr, Utf8Text(entry), nullptr,
                              nullptr, false, nullptr));

  HWND chat = nullptr;
  ASSERT_TRUE(Pump([&] { return (chat = GuestChatWindow()) != nullptr; })) << DescribeWindow() << "\n"
                                                                           << host.Transcript();
  const HWND history = GetDlgItem(chat, 308);
  ASSERT_TRUE(Pump([&] { return WindowTextOf(history).find(u"Hello from the Host") != std::u16string::npos; }))
      << pgr::sys::Utf16ToUtf8String(WindowTextOf(history));
  EXPECT_NE(WindowTextOf(history).find(u">\r\nHello from the Host, <i>plain</i>"), std::u16string::npos)
      << pgr::sys::Utf16ToUtf8String(WindowTextOf(history));
  pgr::test::SaveScreen(pgr::ui::WidgetOf(chat), "guest_connect_chat");
  pgr::test::SaveWholeScreen("guest_connect_chat_screen");

  // The operator ends the chat (the window goes), then closes the remote-control window,
  // which ends the session.
  SendMessageW(chat, WM_COMMAND, MAKEWPARAM(399, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(chat, 399)));
  EXPECT_TRUE(Pump([&] { return !IsWindow(chat); })) << "the chat window stayed";
  CFrmRemoteControl* window = RemoteFrame();
  ASSERT_NE(window, nullptr);
  window->PostMessage(WM_CLOSE);
  EXPECT_TRUE(Pump([&] { return frame_->Connections().empty(); })) << host.Transcript();
  EXPECT_EQ(host.Finish(20000), 0) << host.Transcript();
}

}  // namespace
}  // namespace guest_connect
