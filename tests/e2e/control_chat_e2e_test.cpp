// The control's chat window in a container that leaves the chat to the control, against
// the test Host: the Host starts a chat during remote control, its contributions and its
// typing line show (as plain text), the operator's typing notice, contributions (Enter;
// Ctrl+Enter breaks the line) and chosen font reach the Host, the conversation is saved,
// and the window goes when the Host ends the chat.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "control_window_container.h"
#include "host_process.h"
#include "platform/sys/codepage.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/filedlg.h"
#include "platform/ui/focus.h"
#include "platform/ui/fontdlg.h"
#include "platform/ui/message.h"
#include "platform/ui/testing/modal_answerer.h"
#include "platform/ui/window.h"
#include "products/control/com/com_events.h"
#include "support/test_env.h"

// Last: Qt's keyword macros must not reach the platform's headers.
#include "platform/ui/ui_qt.h"
#include "support/ui_screens.h"

#include <QTest>
#include <QTextEdit>

namespace {

using namespace pgr::testcontainer;
using namespace std::chrono_literals;
namespace Ev = QRavix::UI::EventId;
namespace fs = std::filesystem;

// The chat window's controls (its template 252).
constexpr int kChatHistory = 308;
constexpr int kChatInput = 403;
constexpr int kChatFont = 400;
constexpr int kChatSave = 404;

std::u16string ChatE2eText(HWND window) {
  const int length = GetWindowTextLengthW(window);
  std::u16string text(static_cast<std::size_t>(length) + 1, u'\0');
  const int got = GetWindowTextW(window, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(std::max(got, 0)));
  return text;
}

// The open top-level windows whose caption begins "Chat with ".
std::vector<HWND> ChatE2eWindows() {
  std::vector<HWND> found;
  EnumWindows(
      [](HWND window, LPARAM list) -> BOOL {
        if (IsWindowVisible(window) && ChatE2eText(window).rfind(u"Chat with ", 0) == 0) {
          reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

void ChatE2ePick(HWND dialog, int combo, const char16_t* text) {
  const LRESULT index =
      SendDlgItemMessageW(dialog, combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(text));
  ASSERT_GE(index, 0) << pgr::sys::Utf16ToUtf8String(text);
  SendDlgItemMessageW(dialog, combo, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
  SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(combo, CBN_SELCHANGE), reinterpret_cast<LPARAM>(GetDlgItem(dialog, combo)));
}

class ControlChatE2e : public ControlWindowContainer {
 protected:
  ControlChatE2e() : ControlWindowContainer(kScreenWidth, kScreenHeight) {}
};

TEST_F(ControlChatE2e, AChatWithTheHostShowsInTheControlsChatWindow) {
  const fs::path folder = pgr::test::TestHome() / "control-chat-e2e";
  fs::create_directories(folder);
  const fs::path saved = folder / "conversation.txt";
  // Arial bold 12 points, as the font dialog below chooses it: 16 pixels high.
  const std::string chosenFont = "-16,700,0,0,0,0x000000,0xFFFFFF,Arial";
  const std::string script =
      "role host\nlisten tcp 127.0.0.1:0\nname 1 TESTHOSTW\nset timeout ms=60000\n"
      "expect dispatch code=1 type=6\nsend dispatch answer=1 version=6\n"
      "expect guestinit type=6\nexpect crypt keyed=1\n"
      // ex2 bit 11: texts in UTF-8; ex3 bit 2: the Guest may tell that it types.
      "send initinfo features=0x84004010 ex=0x80001000 ex2=0x80000800 ex3=0x4\n"
      "expect rccontrol skip\n"
      "send screen scene=desktop bits=32 width=" + std::to_string(kScreenWidth) +
      " height=" + std::to_string(kScreenHeight) + "\n"
      "send sessionflags flags=2\n"
      "send chat text=HOSTUSER\\nGr\xC3\xBC\xC3\x9F" "e_from_<b>the</b>_Host\\nnot_shown "
      "font=-16,400,0,0,0,0x0000FF,0xFFFFFF,Arial\n"
      "send chat text=HOSTUSER kind=1\n"
      // Typing tells the Host at once after a send: each contribution follows a notice.
      "expect chat name=* kind=1 lines=1 font=" + chosenFont + "\n"
      "expect chat name=* lines=1 font=" + chosenFont + "\n"
      "expect chat name=* kind=1 lines=1 font=" + chosenFont + "\n"
      "expect chat name=* lines=1 font=" + chosenFont + "\n"
      "send sessionflags flags=4\n"
      "act wait ms=500\n"
      "send end\nact wait ms=1000\n";
  std::string first;
  ASSERT_TRUE(host_.Start(script, &first)) << first;
  ASSERT_NO_FATAL_FAILURE(AimAtHost());
  ASSERT_EQ(CallLong(u"Open", {}), 0);
  ASSERT_EQ(CallLong(u"BeginSession", {LongArg(1)}), 0);

  // The Host's chat start opens the window: the container leaves the event unhandled.
  HWND chat = nullptr;
  ASSERT_TRUE(Pump([&] {
    const auto windows = ChatE2eWindows();
    chat = windows.empty() ? nullptr : windows.front();
    return chat != nullptr;
  })) << host_.Transcript();
  EXPECT_TRUE(Seen(Ev::OnChatUIStart));
  const HWND history = GetDlgItem(chat, kChatHistory);
  const HWND input = GetDlgItem(chat, kChatInput);
  // The Host's contribution (its first line under the Host's name, as plain text) and its
  // typing line.
  const std::u16string shown = u"Gr\u00FC\u00DFe from <b>the</b> Host";
  ASSERT_TRUE(Pump([&] { return ChatE2eText(history).find(u"is typing") != std::u16string::npos; }))
      << pgr::sys::Utf16ToUtf8String(ChatE2eText(history)) << host_.Transcript();
  const std::u16string before = ChatE2eText(history);
  // The Host's name is the display name the container gave, else the address.
  EXPECT_EQ(ChatE2eText(chat), u"Chat with 127.0.0.1");
  EXPECT_EQ(before.rfind(u"127.0.0.1>\r\n" + shown, 0), 0u) << pgr::sys::Utf16ToUtf8String(before);
  EXPECT_EQ(before.find(u"not shown"), std::u16string::npos);
  EXPECT_TRUE(Seen(Ev::OnChatMessageIn));

  // The operator picks a font, types (the Host hears that he types), and sends with Enter.
  pgr::ui::testing::ModalAnswerer answerer;
  answerer.ExpectDialog(kFontDialogTemplateId, [](HWND dialog) {
    ChatE2ePick(dialog, kFontDlgFace, u"Arial");
    ChatE2ePick(dialog, kFontDlgStyle, u"Bold");
    ChatE2ePick(dialog, kFontDlgSize, u"12");
    SendMessageW(dialog, WM_COMMAND, IDOK, 0);
  });
  SendMessageW(chat, WM_COMMAND, MAKEWPARAM(kChatFont, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(chat, kChatFont)));
  // The Host has matched its chat expectation number `count` (script steps 15 to 18). Each
  // action waits for the one before, so that no two of the Guest's chat commands share a
  // record.
  auto hostHeard = [&](int count) {
    const std::string line = "STEP " + std::to_string(14 + count) + " expect chat: matched";
    return Pump([&] { return host_.WaitFor(line, 5); }, 20s);
  };
  SetFocus(input);
  QWidget* typing = pgr::ui::WidgetOf(input);
  QTest::keyClicks(typing, "hello Host");
  ASSERT_TRUE(hostHeard(1)) << host_.Transcript();
  QTest::keyClick(typing, Qt::Key_Return);
  ASSERT_TRUE(hostHeard(2)) << host_.Transcript();
  // The Host waits for the next notice: nothing changes the window meanwhile.
  EXPECT_TRUE(Pump([&] { return ChatE2eText(history).find(u"You>\r\nhello Host") != std::u16string::npos; }, 20s))
      << pgr::sys::Utf16ToUtf8String(ChatE2eText(history));
  EXPECT_EQ(ChatE2eText(input), u"");

  // The conversation saved, in UTF-8.
  answerer.ExpectDialog(kFileDialogTemplateId, [&](HWND dialog) {
    SetDlgItemTextW(dialog, kFileDlgName, pgr::sys::Utf8ToUtf16String(saved.string()).c_str());
    SendMessageW(dialog, WM_COMMAND, IDOK, 0);
  });
  SendMessageW(chat, WM_COMMAND, MAKEWPARAM(kChatSave, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(chat, kChatSave)));
  std::ifstream in(saved, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  EXPECT_EQ(bytes.str().rfind("127.0.0.1>\r\nGr\xC3\xBC\xC3\x9F" "e from <b>the</b> Host", 0), 0u) << bytes.str();
  EXPECT_NE(bytes.str().find("You>\r\nhello Host"), std::string::npos) << bytes.str();

  // Ctrl+Enter breaks the line, inside one contribution. (The pumping meanwhile may have
  // activated another window: the operator clicks into the input again.)
  SetFocus(input);
  QTest::keyClicks(typing, "two");
  ASSERT_TRUE(hostHeard(3)) << host_.Transcript();
  QTest::keyClick(typing, Qt::Key_Return, Qt::ControlModifier);
  QTest::keyClicks(typing, "lines");
  EXPECT_EQ(ChatE2eText(input), u"two\r\nlines");
  pgr::test::SaveScreen(pgr::ui::WidgetOf(chat), "control_chat_e2e");
  pgr::test::SaveWholeScreen("control_chat_e2e_screen");
  QTest::keyClick(typing, Qt::Key_Return);
  ASSERT_TRUE(hostHeard(4)) << host_.Transcript();

  // The Host ends the chat: the window goes.
  EXPECT_TRUE(Pump([&] { return !IsWindow(chat); }, 30s)) << host_.Transcript();
  EXPECT_TRUE(Pump([&] { return Seen(Ev::OnEndedByHost) || Seen(Ev::OnConnectionLost); }, 30s)) << host_.Transcript();
  EXPECT_EQ(host_.Finish(20000), 0) << host_.Transcript();
  EXPECT_EQ(CallLong(u"Close", {}), 0);
}

}  // namespace
