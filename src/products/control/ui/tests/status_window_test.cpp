// The Connection Status window through the built-in interface's status event: one window
// at a time, its two pages in their tabs, the state, remote-desktop and chat texts of every
// session and chat state, the duration on the settable tick (never the system clock), the
// session's buttons with their messages, the communication log saved or refused (its errors
// reach the container first, and a container that handles them sees no box), the Session
// administration page's Guests and rights, and the focus back in the control's window on
// close.

#include "products/control/ui/status_window.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "login_test_window.h"
#include "platform/sys/sys_testing.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/filedlg.h"
#include "platform/ui/focus.h"
#include "platform/ui/message.h"
#include "platform/ui/sheet_types.h"
#include "platform/ui/time_interval.h"
#include "platform/ui/window.h"
#include "products/control/ui/string_table.h"
#include "support/test_env.h"

namespace {

using namespace QRavix::UI;
using namespace QRavix::UI::login_testing;

bool StatusEnabled(HWND page, int id) { return IsWindowEnabled(GetDlgItem(page, id)) != FALSE; }

void StatusClick(HWND page, int id) {
  SendMessageW(page, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(page, id)));
}

std::u16string StatusTabLabel(HWND tab, int index) {
  WCHAR buffer[64] = {};
  TCITEMW item{};
  item.mask = TCIF_TEXT;
  item.pszText = buffer;
  item.cchTextMax = 64;
  SendMessageW(tab, TCM_GETITEMW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
  return buffer;
}

std::u16string StatusCaption(HWND window) {
  WCHAR text[128] = {};
  GetWindowTextW(window, text, 128);
  return text;
}

// A container that handles the errors it is told of: no box may show.
class StatusHandlingContainer final : public SubscriberBase {
 public:
  void OnErrorMsg(LONG number, const WCHAR*, EventParamRecord* param) override {
    numbers.push_back(number);
    if (param != nullptr) param->Handled = 1;
  }
  std::vector<LONG> numbers;
};

class StatusWindowTest : public LoginWindowTest {
 protected:
  void TearDown() override {
    if (StatusWindow* window = ui_.OpenStatusWindow()) DestroyWindow(window->Handle());
    pgr::ui::PumpMessages();
    pgr::sys::ReleaseTickForTest();
    LoginWindowTest::TearDown();
  }
  StatusWindow& Open() {
    EventParamRecord param;
    control_.Root().OnStatusWindow(&param);
    StatusWindow* window = ui_.OpenStatusWindow();
    EXPECT_NE(window, nullptr);
    return *window;
  }
  void Session(LONG from, LONG to) { control_.Root().OnSessionChanged(from, to); }
  HWND General() { return ui_.OpenStatusWindow()->General().m_hWnd; }
  HWND Guests() { return ui_.OpenStatusWindow()->Guests().m_hWnd; }
  ModalAnswerer answerer_;
};

TEST_F(StatusWindowTest, OneWindowWithItsTwoPagesAndTheFocusBackOnClose) {
  StatusWindow& window = Open();
  const HWND handle = window.Handle();
  EXPECT_TRUE(IsWindowVisible(handle));
  EXPECT_EQ(StatusCaption(handle), u"Connection Status");
  const HWND tabs = GetDlgItem(handle, IDC_STATUS_TABS);
  EXPECT_EQ(StatusTabLabel(tabs, 0), u"General");
  EXPECT_EQ(StatusTabLabel(tabs, 1), u"Session administration");
  EXPECT_TRUE(IsWindowVisible(General()));
  EXPECT_FALSE(IsWindowVisible(Guests()));
  EXPECT_TRUE(ui_.StatusWindowOpen());
  EXPECT_EQ(control_.controlRefs, 1);
  // A second shortcut while it is open opens no second window.
  EventParamRecord again;
  control_.Root().OnStatusWindow(&again);
  EXPECT_EQ(ui_.OpenStatusWindow(), &window);
  EXPECT_EQ(control_.controlRefs, 1);

  // The language follows while it is open, tabs included.
  StringTable::Instance().NotifyLanguage(1031);
  EXPECT_EQ(StatusCaption(handle), u"Verbindungsstatus");
  EXPECT_EQ(StatusTabLabel(tabs, 0), u"Allgemein");
  EXPECT_EQ(StatusTabLabel(tabs, 1), u"Sitzungsverwaltung");
  EXPECT_EQ(Text(General(), IDC_GENERAL_STATE), u"Leerlauf");
  StringTable::Instance().NotifyLanguage(1033);
  EXPECT_EQ(Text(General(), IDC_GENERAL_STATE), u"Idle");

  StatusClick(handle, IDC_STATUS_CLOSE);
  pgr::ui::PumpMessages();
  EXPECT_FALSE(IsWindow(handle));
  EXPECT_EQ(ui_.OpenStatusWindow(), nullptr);
  EXPECT_FALSE(ui_.StatusWindowOpen());
  EXPECT_EQ(control_.controlRefs, 0);
  EXPECT_EQ(GetFocus(), control_.window);
  // Closed, it opens again.
  Open();
  EXPECT_NE(ui_.OpenStatusWindow(), nullptr);
}

TEST_F(StatusWindowTest, AHandledEventOpensNone) {
  EventParamRecord param;
  param.Handled = 1;
  control_.Root().OnStatusWindow(&param);
  EXPECT_EQ(ui_.OpenStatusWindow(), nullptr);
  EXPECT_EQ(control_.controlRefs, 0);
}

TEST_F(StatusWindowTest, EachSessionStateShowsItsTextsAndButtons) {
  Open();
  const struct {
    LONG state;
    const char16_t* text;
    bool active;
  } cases[] = {
      {0, u"Idle", false},     {1, u"Connecting", false}, {2, u"Opening", false},
      {3, u"Authenticating", false}, {4, u"Starting", false}, {5, u"Running", true},
      {6, u"Running", true},   {7, u"Running", true},     {8, u"Closing", false},
      {0, u"Idle", false},
  };
  LONG previous = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    Session(previous, c.state);
    previous = c.state;
    const HWND page = General();
    EXPECT_EQ(Text(page, IDC_GENERAL_STATE), c.text);
    EXPECT_EQ(Text(page, IDC_GENERAL_REMOTE), c.active ? u"Enabled" : u"Disabled");
    EXPECT_EQ(StatusEnabled(page, IDC_GENERAL_DISCONNECT), c.active);
    EXPECT_EQ(StatusEnabled(page, IDC_GENERAL_CHAT), c.active);
    EXPECT_EQ(ui_.OpenStatusWindow()->General().TimerRunning(), c.active);
    if (!c.active) {
      EXPECT_EQ(Text(page, IDC_GENERAL_DURATION), u"");
    }
  }
}

TEST_F(StatusWindowTest, TheDurationRunsOnTheTickFromTheSessionsOpening) {
  pgr::sys::SetTickForTest(5000);
  Session(0, 1);
  Session(1, 2);
  Session(2, 5);
  Open();
  const HWND page = General();
  EXPECT_EQ(Text(page, IDC_GENERAL_DURATION), pgr::ui::FormatTimeInterval(0, 30, 1033));
  pgr::sys::AdvanceTickForTest(3723000);
  pgr::ui::PumpMessages();
  const std::u16string hour = pgr::ui::FormatTimeInterval(3723000, 30, 1033);
  EXPECT_EQ(Text(page, IDC_GENERAL_DURATION), hour);
  EXPECT_NE(hour.find(u"1 hr"), std::u16string::npos);
  // A move between the running states keeps the timer and the time.
  Session(5, 6);
  EXPECT_TRUE(ui_.OpenStatusWindow()->General().TimerRunning());
  EXPECT_EQ(Text(page, IDC_GENERAL_DURATION), hour);
  pgr::sys::AdvanceTickForTest(1000);
  pgr::ui::PumpMessages();
  EXPECT_EQ(Text(page, IDC_GENERAL_DURATION), pgr::ui::FormatTimeInterval(3724000, 30, 1033));
  // Closing: the time goes and the timer stops.
  Session(6, 8);
  EXPECT_EQ(Text(page, IDC_GENERAL_DURATION), u"");
  EXPECT_FALSE(ui_.OpenStatusWindow()->General().TimerRunning());
}

TEST_F(StatusWindowTest, ARunningSessionWithoutItsOpeningShowsNoTime) {
  Open();
  Session(0, 5);
  EXPECT_EQ(Text(General(), IDC_GENERAL_DURATION), u"N/A");
}

TEST_F(StatusWindowTest, ChatStartAndStopWithTheirMessages) {
  Session(0, 2);
  Session(2, 5);
  Open();
  const HWND page = General();
  EXPECT_EQ(Text(page, IDC_GENERAL_CHAT_STATE), u"Disabled");
  EXPECT_EQ(Text(page, IDC_GENERAL_CHAT), u"Start chat\u2026");
  // The Host refuses chat: 1026; any other failure: 1013.
  control_.beginResults = {4100, 1, 0};
  answerer_.ExpectMessageBox(1026, MB_OK | MB_ICONERROR, pgr::ui::testing::PressEnter());
  StatusClick(page, IDC_GENERAL_CHAT);
  answerer_.ExpectMessageBox(1013, MB_OK | MB_ICONERROR, pgr::ui::testing::PressEnter());
  StatusClick(page, IDC_GENERAL_CHAT);
  StatusClick(page, IDC_GENERAL_CHAT);
  EXPECT_EQ(control_.calls, (std::vector<std::string>{"BeginSession 4", "BeginSession 4", "BeginSession 4"}));
  // The texts change with the chat's events only.
  EXPECT_EQ(Text(page, IDC_GENERAL_CHAT), u"Start chat\u2026");
  control_.Root().OnChatChanged(0, 1);
  EXPECT_EQ(Text(page, IDC_GENERAL_CHAT_STATE), u"Opening");
  EXPECT_EQ(Text(page, IDC_GENERAL_CHAT), u"Stop chat\u2026");
  EXPECT_FALSE(StatusEnabled(page, IDC_GENERAL_CHAT));
  control_.Root().OnChatChanged(1, 2);
  EXPECT_EQ(Text(page, IDC_GENERAL_CHAT_STATE), u"Enabled");
  EXPECT_TRUE(StatusEnabled(page, IDC_GENERAL_CHAT));
  control_.calls.clear();
  control_.statusResults = {1};
  answerer_.ExpectMessageBox(1014, MB_OK | MB_ICONERROR, pgr::ui::testing::PressEnter());
  StatusClick(page, IDC_GENERAL_CHAT);
  EXPECT_EQ(control_.calls, (std::vector<std::string>{"EndSession 4"}));
}

TEST_F(StatusWindowTest, DisconnectClosesTheControlAndSaysWhenItCannot) {
  Session(0, 2);
  Session(2, 6);
  Open();
  StatusClick(General(), IDC_GENERAL_DISCONNECT);
  control_.statusResults = {4098};
  answerer_.ExpectMessageBox(2079, MB_OK | MB_ICONERROR, pgr::ui::testing::PressEnter());
  StatusClick(General(), IDC_GENERAL_DISCONNECT);
  EXPECT_EQ(control_.calls, (std::vector<std::string>{"Close", "Close"}));
  // Not while no session runs.
  Session(6, 0);
  control_.calls.clear();
  StatusClick(General(), IDC_GENERAL_DISCONNECT);
  EXPECT_TRUE(control_.calls.empty());
  // The window stays open after the session: it shows the idle state.
  EXPECT_EQ(Text(General(), IDC_GENERAL_STATE), u"Idle");
}

TEST_F(StatusWindowTest, PropertiesOpensTheConnectionPropertiesSheetOverThePage) {
  Open();
  HWND parent = nullptr;
  answerer_.ExpectDialog(205, [&](HWND sheet) {
    parent = GetParent(sheet) != nullptr ? GetParent(sheet) : GetWindow(sheet, GW_OWNER);
    pgr::ui::testing::PressEscape()(sheet);
  });
  StatusClick(General(), IDC_GENERAL_PROPERTIES);
  EXPECT_NE(parent, nullptr);
  // The status window stays open.
  EXPECT_NE(ui_.OpenStatusWindow(), nullptr);
}

TEST_F(StatusWindowTest, AFailedLogSaveReachesTheContainerThatHandlesItWithoutABox) {
  StatusHandlingContainer container;
  control_.First().Subscribe(&container);
  Open();
  const std::filesystem::path unwritable = pgr::test::TestHome() / "no-such-folder" / "log.txt";
  answerer_.ExpectDialog(
      kFileDialogTemplateId,
      [&](HWND dialog) {
        SetDlgItemTextW(dialog, kFileDlgName, unwritable.u16string().c_str());
        SendMessageW(dialog, WM_COMMAND, IDOK, 0);
      },
      Times::kAnyNumber);
  StatusClick(General(), IDC_GENERAL_SAVE_LOG);
  control_.First().Unsubscribe(&container);
  // Without the engine's log there is nothing to save (1025); with it, the folder that
  // does not exist is the reason (1015 with the system's text).
  ASSERT_EQ(container.numbers.size(), 1u);
  EXPECT_TRUE(container.numbers[0] == 1025 || container.numbers[0] == 1015) << container.numbers[0];
  ASSERT_EQ(control_.errors.size(), 1u);
  if (container.numbers[0] == 1015) {
    EXPECT_EQ(control_.errors[0], u"1015 Failed to save the communication log: The system cannot find the file "
                                  u"specified. (2).");
  } else {
    EXPECT_EQ(control_.errors[0], u"1025 Failed to save communication log. The communication log is empty.");
  }
}

TEST_F(StatusWindowTest, TheAdministrationPageFollowsTheHostsGuestsAndRights) {
  Open();
  const HWND page = Guests();
  const int buttons[] = {IDC_GUESTS_RESUME, IDC_GUESTS_SUSPEND, IDC_GUESTS_SOLO, IDC_GUESTS_TAKE_CONTROL};
  const auto enabled = [&] {
    std::vector<bool> states;
    for (const int id : buttons) states.push_back(StatusEnabled(page, id));
    return states;
  };
  EXPECT_EQ(Text(page, IDC_GUESTS_COUNT), u"");
  EXPECT_EQ(enabled(), (std::vector<bool>{false, false, false, false}));
  control_.Root().OnHostMultiGuestInfo(8, 3, 0);
  Session(0, 2);
  Session(2, 6);
  // Not the administrator: the count shows, every button stays off.
  EXPECT_EQ(Text(page, IDC_GUESTS_COUNT), u"3");
  EXPECT_EQ(enabled(), (std::vector<bool>{false, false, false, false}));
  control_.multiguestAdmin = true;
  const struct {
    LONG event, guests;
    std::vector<bool> buttons;  // resume, suspend, disconnect Guests, take control
    const char16_t* count;
  } cases[] = {
      {8, 4, {false, true, true, true}, u"4"},
      {16, 0, {true, false, true, true}, u"4"},    // suspended
      {1, 0, {true, false, true, false}, u"4"},    // this Guest has control
      {32 | 2, 0, {false, true, true, true}, u"4"},  // allowed again, control revoked
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event);
    control_.Root().OnHostMultiGuestInfo(c.event, c.guests, 0);
    EXPECT_EQ(enabled(), c.buttons);
    EXPECT_EQ(Text(page, IDC_GUESTS_COUNT), c.count);
  }
  // Each button calls its member; a failure shows its message. The buttons wait for the
  // Host's answer.
  const struct {
    int button;
    const char* call;
    UINT message;
  } calls[] = {
      {IDC_GUESTS_SOLO, "SendGoSolo", 2082},
      {IDC_GUESTS_SUSPEND, "SendGuardHost 1", 2080},
      {IDC_GUESTS_TAKE_CONTROL, "RequestKeyboardAndMouseControl", 2078},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.call);
    control_.calls.clear();
    control_.statusResults = {0, 5};
    StatusClick(page, c.button);
    answerer_.ExpectMessageBox(c.message, MB_OK | MB_ICONERROR, pgr::ui::testing::PressEnter());
    StatusClick(page, c.button);
    EXPECT_EQ(control_.calls, (std::vector<std::string>{c.call, c.call}));
  }
  control_.Root().OnHostMultiGuestInfo(16, 0, 0);
  control_.calls.clear();
  StatusClick(page, IDC_GUESTS_RESUME);
  EXPECT_EQ(control_.calls, (std::vector<std::string>{"SendGuardHost 0"}));
  // A refused request for control says so, whoever asked.
  answerer_.ExpectMessageBox(2078, MB_OK | MB_ICONERROR, pgr::ui::testing::PressEnter());
  control_.Root().OnHostMultiGuestInfo(4, 0, 0);
  // The session ends: the page empties.
  Session(6, 0);
  EXPECT_EQ(Text(page, IDC_GUESTS_COUNT), u"");
  EXPECT_EQ(enabled(), (std::vector<bool>{false, false, false, false}));
}

}  // namespace
