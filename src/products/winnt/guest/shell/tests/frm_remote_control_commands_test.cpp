// The remote-control window's commands and its handling of the Host's state, driven on a
// window of its own: command states by privileges, session flags and Host type; what the
// commands ask of the main frame (through a recorder); device-button keys; elevation with
// its dialog; the blank-screen state machine; monitors; the logon hint; the toolbars.
#include "products/winnt/guest/shell/frm_remote_control.h"

#include <gtest/gtest.h>

#include <QMenu>

#include <string>
#include <vector>

#include "lib/kx/kx_phonebook_entry.h"
#include "lib/kx/kx_registry.h"
#include "platform/ui/afx_cmdui.h"
#include "platform/ui/testing/modal_answerer.h"
#include "products/control/com/sabrel_enums.h"
#include "products/winnt/guest/framework/dlg_base.h"
#include "products/winnt/guest/framework/dlg_hints_login.h"
#include "products/winnt/guest/framework/dlg_wait.h"
#include "products/winnt/guest/framework/tests/dialog_helpers.h"
#include "products/winnt/guest/framework/tests/window_texts.h"
#include "products/winnt/guest/framework/ui_messages.h"
#include "products/winnt/guest/shell/tests/fake_control_calls.h"
#include "products/winnt/guest/shell/tests/program_frame_fixture.h"

namespace frm_remote_control_commands_test {

using pgr::ui::testing::ClickResult;
using pgr::ui::testing::ModalAnswerer;
using Frame = CFrmRemoteControl;

constexpr DWORD kInput = Frame::kFlagInputControl;
constexpr DWORD kAllPrivileges = 0xFFFFFFFF;

// What the commands ask of the main frame, as text.
class RequestRecorder final : public Frame::MainFrameRequests {
 public:
  void StartSession(CISabrel*, DWORD kinds, DWORD commandId) override {
    calls.push_back("start " + std::to_string(kinds) + " " + std::to_string(commandId));
  }
  bool EndSessions(CISabrel*, DWORD kinds) override {
    calls.push_back("end " + std::to_string(kinds));
    return true;
  }
  void SetScaleMode(CISabrel*, int mode) override {
    calls.push_back("scale " + std::to_string(mode));
  }
  void SetAllOptimizations(CISabrel*, BOOL all) override {
    calls.push_back("optimizations " + std::to_string(all));
  }
  void SetUnicodeKeyboardMode(CISabrel*, BOOL on) override {
    calls.push_back("keyboard " + std::to_string(on));
  }
  void SetShowRemoteMouseMovements(CISabrel*, BOOL on) override {
    calls.push_back("mouse " + std::to_string(on));
  }
  std::vector<std::string> calls;
};

// A remote-control window without a control (the control's calls come with the control's
// recording stand-in), its main-frame requests recorded, its entry in memory.
class RcCommands : public guest_test::ProgramFrameTest {
 protected:
  void SetUp() override {
    ProgramFrameTest::SetUp();
    entry_.Load(static_cast<const KxString*>(nullptr), nullptr, false);
    rc_ = new Frame;
    rc_->m_bAutoDelete = TRUE;
    rc_->Configure(TRUE, TRUE, &entry_, u"pc1", FALSE, TRUE);
    ASSERT_TRUE(
        rc_->Create(nullptr, u"pc1", WS_OVERLAPPEDWINDOW, CRect(40, 40, 640, 480), nullptr, 0));
    rc_->SetMainFrameRequests(&requests_);
    rc_->m_waitingFirstScreen = 0;
    rc_->m_hiddenUntilSession = 0;
  }
  void TearDown() override {
    if (rc_ != nullptr && rc_->GetSafeHwnd() != nullptr) rc_->DestroyWindow();
    rc_ = nullptr;
    guest_test::Pump();
    ProgramFrameTest::TearDown();
  }

  CCmdUIState& State(UINT id) {
    state_ = std::make_unique<CCmdUIState>(id);
    answered_ = rc_->OnCmdMsg(id, CN_UPDATE_COMMAND_UI, state_.get(), nullptr);
    return *state_;
  }
  void Run(UINT id) {
    EXPECT_TRUE(rc_->OnCmdMsg(id, static_cast<int>(CN_COMMAND), nullptr, nullptr)) << id;
  }

  // The toolbar with the resource's buttons, in the resource's order.
  void FillToolBar() {
    ASSERT_TRUE(rc_->m_toolBar.GetSafeHwnd() != nullptr || rc_->m_toolBar.CreateEx(rc_));
    rc_->m_toolBar.RemoveAllButtons();
    for (const Frame::ButtonSlot& slot : Frame::kButtonTable) {
      CMFCToolBarButton button(slot.command, Frame::ImageOfCommand(slot.command));
      if (slot.command == 0) button.m_nStyle = TBBS_SEPARATOR;
      rc_->m_toolBar.InsertButton(button);
    }
    rc_->m_toolBarButtons = Frame::kButtonTable;
  }
  std::vector<UINT> ToolBarCommands() const {
    std::vector<UINT> ids;
    for (int i = 0; i < rc_->m_toolBar.GetCount(); ++i) ids.push_back(rc_->m_toolBar.GetItemID(i));
    return ids;
  }

  PhonebookEntry entry_;
  Frame* rc_ = nullptr;
  RequestRecorder requests_;
  std::unique_ptr<CCmdUIState> state_;
  BOOL answered_ = FALSE;
};

// ---- command states --------------------------------------------------------------------

TEST_F(RcCommands, EachCommandIsEnabledAndCheckedByPrivilegesFlagsAndHostType) {
  using namespace QRavix;
  struct Case {
    const char* name;
    UINT id;
    std::function<void(Frame&)> setUp;
    bool enabled;
    int checked;  // -1: the command has no check
  };
  const auto flags = [](DWORD f) { return [f](Frame& r) { r.m_sessionFlags = f; }; };
  const auto privileges = [](DWORD p) { return [p](Frame& r) { r.m_privileges = p; }; };
  const Case cases[] = {
      {"remote desktop allowed", 32850, flags(0), true, 0},
      {"remote desktop running", 32850, flags(1), true, 1},
      {"remote desktop refused", 32850, privileges(0), false, 0},
      {"file transfer running", 32851, flags(2), true, 1},
      {"chat refused", 32852, privileges(~static_cast<DWORD>(AccessPrivilege_Chat)), false, 0},
      {"management running", 32853, flags(0x8000), true, 1},
      {"inventory running", 32880, flags(0x800), true, 1},
      {"a message running cannot start another", 32881, flags(0x400), false, 1},
      {"run program", 32882, flags(0), true, 0},
      {"script has no rule", 32889, privileges(0), true, -1},
      {"execute command on Windows: log off", 32885, flags(0), true, 0},
      {"execute command running", 32887, flags(0x40), true, 1},
      {"execute command refused", 32884, privileges(0), false, 0},
      {"device: the button", 32883, [](Frame& r) { r.m_hostType = HostType_Android; }, true, 0},
      {"device: shut down", 32884, [](Frame& r) { r.m_hostType = HostType_Android; }, true, 0},
      {"device: restart", 32886, [](Frame& r) { r.m_hostType = 15; }, true, 0},
      {"device: no log off", 32885, [](Frame& r) { r.m_hostType = HostType_WinCE; }, false, 0},
      {"device: no lock", 32887, [](Frame& r) { r.m_hostType = HostType_IOS; }, false, 0},
      {"disconnect always", 30700, privileges(0), true, -1},
      {"ctrl-alt-del without input", 30704, flags(1), false, -1},
      {"ctrl-alt-del with input", 30704, flags(1 | kInput), true, -1},
      {"elevation impossible", 30731, [](Frame& r) { r.m_uacBits = 0; }, false, 0},
      {"elevation possible", 30731, [](Frame& r) { r.m_uacBits = 1; }, true, 0},
      {"elevation pending", 30731, [](Frame& r) { r.m_uacBits = 3 | 8; }, false, 0},
      {"elevation requested", 30731,
       [](Frame& r) {
         r.m_uacBits = 3;
         r.m_elevationRequested = 1;
       },
       false, 0},
      {"elevated", 30731, [](Frame& r) { r.m_uacBits = 2; }, true, 1},
      {"scale, window fits the Host", 30705, [](Frame& r) { r.m_stretchMode = 0; }, true, 0},
      {"scale, Host fits the window", 30705, [](Frame& r) { r.m_stretchMode = 1; }, true, 1},
      {"scale with a skin", 30705, [](Frame& r) { r.m_skinSizeReported = 1; }, false, 0},
      {"full screen", 30707, [](Frame& r) { r.m_fullScreen = TRUE; }, true, 1},
      {"full screen with a transparent skin", 30707,
       [](Frame& r) {
         r.m_skinSizeReported = 1;
         r.m_skinTransparent = 1;
       },
       false, 0},
      {"optimizations unavailable", 30706, flags(0), false, 0},
      {"optimizations on", 30706,
       [](Frame& r) {
         r.m_allOptimizationsAvailable = 1;
         r.m_allOptimizationsChecked = 1;
       },
       true, 1},
      {"keyboard layout unknown", 30714, flags(kInput), false, 0},
      {"keyboard layout known, no input", 30714,
       [](Frame& r) {
         r.m_guestKeyboardKnown = 1;
         r.m_guestKeyboard = 1;
       },
       false, 1},
      {"keyboard layout known, input", 30714,
       [](Frame& r) {
         r.m_guestKeyboardKnown = 1;
         r.m_sessionFlags = kInput;
       },
       true, 0},
      {"host mouse", 30715, [](Frame& r) { r.m_showHostMouse = 1; }, true, 1},
      {"one monitor", 30730, [](Frame& r) { r.m_monitorCount = 1; }, false, -1},
      {"two monitors", 30730, [](Frame& r) { r.m_monitorCount = 2; }, true, -1},
      {"clipboard", 30708, flags(0), true, -1},
      {"clipboard during a transfer", 30709, [](Frame& r) { r.m_clipboardTotal = 10; }, false, -1},
      {"clipboard refused", 30708, privileges(~static_cast<DWORD>(AccessPrivilege_Clipboard)),
       false, -1},
      {"blank", 30710, [](Frame& r) { r.m_blanked = 1; }, true, 1},
      {"blank while a result is awaited", 30710, [](Frame& r) { r.m_blankPending = 1; }, false, 0},
      {"lock", 30711, [](Frame& r) { r.m_locked = 1; }, true, 1},
      {"lock refused", 30711, privileges(0), false, 0},
      {"suspend", 30712, [](Frame& r) { r.m_suspended = 1; }, true, 1},
      {"go solo alone", 30703, [](Frame& r) { r.m_guests = 1; }, false, -1},
      {"go solo with another Guest", 30703, [](Frame& r) { r.m_guests = 2; }, true, -1},
      {"marker not allowed by default", 30713, flags(kInput), false, 0},
      {"marker without input", 30713, privileges(kAllPrivileges), false, 0},
      {"marker with input", 30713,
       [](Frame& r) {
         r.m_privileges = kAllPrivileges;
         r.m_sessionFlags = kInput;
       },
       true, 0},
      {"marker on keeps it usable", 30713,
       [](Frame& r) {
         r.m_privileges = kAllPrivileges;
         r.m_marker = 1;
       },
       true, 1},
      {"device button without input", 30716, flags(1), false, -1},
      {"device button with input", 30729, flags(kInput), true, -1},
      {"device buttons' button", 32900, flags(kInput), true, -1},
      {"file box not allowed by default", 32899, flags(0), false, 0},
      {"file box shown", 32899,
       [](Frame& r) {
         r.m_privileges = kAllPrivileges;
         r.m_sessionFlags = Frame::kFlagFileBoxShown;
       },
       true, 1},
      {"recording not installed", 30732, flags(1), false, -1},
      {"recording ready", 30733,
       [](Frame& r) {
         r.m_recordingInstalled = r.m_recordingAllowed = 1;
         r.m_sessionFlags = 1;
       },
       true, -1},
      {"recording without remote control", 30733,
       [](Frame& r) { r.m_recordingInstalled = r.m_recordingAllowed = 1; }, false, -1},
      {"recording not allowed", 30732,
       [](Frame& r) {
         r.m_recordingInstalled = 1;
         r.m_sessionFlags = 1;
       },
       false, -1},
      {"start while recording", 30733,
       [](Frame& r) {
         r.m_recordingInstalled = r.m_recordingAllowed = r.m_recordingActive = 1;
         r.m_sessionFlags = 1;
       },
       false, -1},
      {"stop while recording", 30735,
       [](Frame& r) {
         r.m_recordingInstalled = r.m_recordingAllowed = r.m_recordingActive = 1;
         r.m_sessionFlags = 1;
       },
       true, -1},
      {"pause while not recording", 30734,
       [](Frame& r) {
         r.m_recordingInstalled = r.m_recordingAllowed = 1;
         r.m_sessionFlags = 1;
       },
       false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Frame& r = *rc_;
    r.m_privileges = Frame::kInitialPrivileges;
    r.m_sessionFlags = 0;
    r.m_hostType = 2;
    r.m_uacBits = 0;
    r.m_elevationRequested = 0;
    r.m_stretchMode = 0;
    r.m_skinSizeReported = r.m_skinTransparent = 0;
    r.m_fullScreen = FALSE;
    r.m_allOptimizationsAvailable = r.m_allOptimizationsChecked = 0;
    r.m_guestKeyboardKnown = r.m_guestKeyboard = r.m_showHostMouse = 0;
    r.m_monitorCount = -1;
    r.m_clipboardTotal = 0;
    r.m_blanked = r.m_blankPending = r.m_locked = r.m_suspended = r.m_marker = 0;
    r.m_guests = 0;
    r.m_recordingInstalled = r.m_recordingAllowed = r.m_recordingActive = r.m_recordingPaused = 0;
    c.setUp(r);
    const CCmdUIState& state = State(c.id);
    EXPECT_TRUE(answered_);
    EXPECT_EQ(state.m_bEnabled != FALSE, c.enabled);
    if (c.checked < 0) {
      EXPECT_FALSE(state.m_bCheckChanged);
    } else {
      EXPECT_TRUE(state.m_bCheckChanged);
      EXPECT_EQ(state.m_nCheck, c.checked);
    }
  }
}

TEST_F(RcCommands, MonitorEntriesCarryTheRadioMarkOfTheSelection) {
  rc_->m_selectedMonitor = -1;
  EXPECT_TRUE(State(32890).m_bRadio);
  EXPECT_FALSE(State(32892).m_bRadio);
  EXPECT_TRUE(State(32892).m_bRadioChanged);
  EXPECT_FALSE(State(32892).m_bCheckChanged) << "a radio mark, not a check";
  rc_->m_selectedMonitor = 2;
  EXPECT_FALSE(State(32890).m_bRadio);
  EXPECT_TRUE(State(32892).m_bRadio);
}

TEST_F(RcCommands, PauseReadsResumeWhilePausedAndItsMenuTextOtherwise) {
  rc_->m_recordingActive = 1;
  EXPECT_EQ(State(30734).m_strText.str(), u"Pause recording");
  rc_->m_recordingPaused = 1;
  EXPECT_EQ(State(30734).m_strText.str(), u"Resume recording");
}

TEST_F(RcCommands, CommandsTheWindowDoesNotKnowAreLeftToTheRoute) {
  CCmdUIState state(12345);
  EXPECT_FALSE(rc_->OnCmdMsg(12345, CN_UPDATE_COMMAND_UI, &state, nullptr));
  EXPECT_FALSE(rc_->OnCmdMsg(12345, static_cast<int>(CN_COMMAND), nullptr, nullptr));
  // The "is there a handler" question is answered for the table's commands, without running.
  AFX_CMDHANDLERINFO info{nullptr, nullptr};
  EXPECT_TRUE(rc_->OnCmdMsg(32851, static_cast<int>(CN_COMMAND), nullptr, &info));
  EXPECT_EQ(info.pTarget, rc_);
  EXPECT_TRUE(requests_.calls.empty());
}

// ---- what the commands ask of the main frame ---------------------------------------------

TEST_F(RcCommands, SessionCommandsStartAndEndKindsThroughTheMainFrame) {
  struct Case {
    const char* name;
    UINT id;
    DWORD flags;
    LONG hostType;
    std::vector<std::string> calls;
  } cases[] = {
      {"remote desktop starts", 32850, 0, 2, {"start 1 0"}},
      {"remote desktop ends", 32850, 1, 2, {"end 1"}},
      {"file transfer starts", 32851, 1, 2, {"start 2 0"}},
      {"file transfer ends", 32851, 2, 2, {"end 2"}},
      {"chat ends", 32852, 4 | 1, 2, {"end 4"}},
      {"management starts", 32853, 0, 2, {"start 32768 0"}},
      {"inventory starts", 32880, 0, 2, {"start 2048 0"}},
      {"inventory running: nothing", 32880, 0x800, 2, {}},
      {"message starts", 32881, 0, 2, {"start 1024 0"}},
      {"run program starts", 32882, 0, 2, {"start 32 0"}},
      {"script starts", 32889, 0, 2, {"start 16 0"}},
      {"script running: nothing", 32889, 0x10, 2, {}},
      {"the execute button locks a Windows Host", 32883, 1, 2, {"start 64 32887"}},
      {"the execute button does nothing on a device", 32883, 1, 12, {}},
      {"restart on a device", 32886, 1, 12, {"start 64 32886"}},
      {"shut down", 32884, 1, 2, {"start 64 32884"}},
      {"execute running: nothing", 32885, 0x40, 2, {}},
      {"disconnect ends every kind, not the window's own bits",
       30700,
       0x80000000 | 0x00800000 | 0x8005,
       2,
       {"end 32773"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    requests_.calls.clear();
    rc_->m_sessionFlags = c.flags;
    rc_->m_hostType = c.hostType;
    Run(c.id);
    EXPECT_EQ(requests_.calls, c.calls);
  }
}

TEST_F(RcCommands, EndingRemoteDesktopHidesTheWindowAndForgetsBlankAndLock) {
  rc_->ShowWindow(SW_SHOW);
  rc_->m_sessionFlags = 1 | 2;
  rc_->m_blanked = 1;
  rc_->m_blankPending = 0;
  rc_->m_locked = 1;
  Run(32850);
  EXPECT_FALSE(IsWindowVisible(rc_->m_hWnd));
  EXPECT_EQ(rc_->m_blanked, 0);
  EXPECT_EQ(rc_->m_blankState, 1u);
  EXPECT_EQ(rc_->m_locked, 0);
  // A blank request still waiting for its result stays as it is.
  rc_->m_blanked = 1;
  rc_->m_blankPending = 1;
  rc_->m_blankState = 2;
  Run(32850);
  EXPECT_EQ(rc_->m_blanked, 1);
  EXPECT_EQ(rc_->m_blankState, 2u);
}

TEST_F(RcCommands, TogglesFlipTheirFlagAndHandTheNewValueToTheMainFrame) {
  Run(30706);
  Run(30714);
  Run(30715);
  EXPECT_EQ(requests_.calls,
            (std::vector<std::string>{"optimizations 1", "keyboard 1", "mouse 1"}));
  EXPECT_EQ(rc_->m_allOptimizationsChecked, 1);
  EXPECT_EQ(rc_->m_guestKeyboard, 1);
  EXPECT_EQ(rc_->m_showHostMouse, 1);
  requests_.calls.clear();
  Run(30706);
  Run(30714);
  Run(30715);
  EXPECT_EQ(requests_.calls,
            (std::vector<std::string>{"optimizations 0", "keyboard 0", "mouse 0"}));
}

TEST_F(RcCommands, ScaleChoosesTheNextStretchModeByWindowStateAndSkin) {
  struct Case {
    LONG current;
    BOOL large;  // maximized or full screen
    BOOL skin;
    LONG next;
  } cases[] = {
      {0, FALSE, FALSE, 1}, {1, FALSE, FALSE, 0}, {2, FALSE, FALSE, 0}, {0, TRUE, FALSE, 1},
      {1, TRUE, FALSE, 2},  {2, TRUE, FALSE, 1},  {0, TRUE, TRUE, 2},   {2, TRUE, TRUE, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Frame::NextStretchMode(c.current, c.large, c.skin), c.next)
        << c.current << " " << c.large << " " << c.skin;
  }
  rc_->m_stretchMode = 1;
  rc_->m_fullScreen = TRUE;
  Run(30705);
  rc_->m_fullScreen = FALSE;
  rc_->m_windowState = Frame::kStateMaximized;
  rc_->m_stretchMode = 0;
  Run(30705);
  rc_->m_windowState = Frame::kStateNormal;
  Run(30705);
  EXPECT_EQ(requests_.calls, (std::vector<std::string>{"scale 2", "scale 1", "scale 1"}));
}

TEST_F(RcCommands, WithoutMainFrameTheCommandsDoNothingFurther) {
  rc_->SetMainFrameRequests(nullptr);
  ASSERT_EQ(GetMainFrame(), nullptr);
  rc_->m_sessionFlags = 2;
  Run(32851);
  Run(30705);
  Run(30706);
  EXPECT_EQ(rc_->m_allOptimizationsChecked, 1) << "the window's own flag still follows";
}

// ---- device buttons ---------------------------------------------------------------------

TEST(RcDeviceButtons, EachButtonSendsItsKeyDownAndUpAndWindowsAndOkLeadWithTheWindowsKey) {
  using Keys = std::vector<Frame::KeyStroke>;
  constexpr LONG kDown = 0x02FF0000;
  const LONG kUp = static_cast<LONG>(0xC2FF0001u);
  const auto press = [&](LONG key) { return Keys{{key, kDown}, {key, kUp}}; };
  const struct {
    UINT id;
    LONG key;
  } single[] = {{30716, 0xC1}, {30717, 0xC3}, {30718, 0xC2}, {30719, 0xC7},
                {30720, 0xC4}, {30721, 0x70}, {30722, 0x71}, {30725, 0x72},
                {30726, 0x73}, {30727, 0xAF}, {30728, 0xAE}};
  for (const auto& c : single) EXPECT_EQ(Frame::DeviceButtonKeys(c.id), press(c.key)) << c.id;
  Keys windows = press(0x5B);
  Keys windowsKeys = windows;
  for (const auto& k : press(0xC3)) windowsKeys.push_back(k);
  EXPECT_EQ(Frame::DeviceButtonKeys(30723), windowsKeys);
  Keys okKeys = windows;
  for (const auto& k : press(0xC4)) okKeys.push_back(k);
  EXPECT_EQ(Frame::DeviceButtonKeys(30724), okKeys);
  EXPECT_TRUE(Frame::DeviceButtonKeys(30729).empty()) << "Power sends Ctrl-Alt-Del, no key";
  EXPECT_TRUE(Frame::DeviceButtonKeys(30715).empty());
  EXPECT_TRUE(Frame::DeviceButtonKeys(30730).empty());
}

TEST(RcDeviceMenus, EachHostTypeHasItsMenus) {
  EXPECT_EQ(Frame::DeviceMenuOf(QRavix::HostType_Android), 123u);
  EXPECT_EQ(Frame::DeviceMenuOf(QRavix::HostType_WinCE), 124u);
  EXPECT_EQ(Frame::DeviceMenuOf(QRavix::HostType_IOS), 125u);
  EXPECT_EQ(Frame::DeviceButtonsMenuOf(QRavix::HostType_Android), 112u);
  EXPECT_EQ(Frame::DeviceButtonsMenuOf(QRavix::HostType_WinCE), 113u);
  EXPECT_EQ(Frame::DeviceButtonsMenuOf(14), 114u);
}

TEST_F(RcCommands, TheDeviceMenuRunsTheChosenCommandOnTheWindow) {
  rc_->m_hostType = QRavix::HostType_Android;
  rc_->m_sessionFlags = 1;
  ModalAnswerer answerer;
  answerer.ExpectMenu(123, pgr::ui::testing::ChooseMenuItem(32886));
  rc_->ShowDeviceMenu(100, 100);
  guest_test::Pump();
  EXPECT_EQ(requests_.calls, (std::vector<std::string>{"start 64 32886"}));
}

// ---- elevation ----------------------------------------------------------------------------

TEST(RcElevationChoice, TheUacBitsPickTheTemplateAndTheHint) {
  const struct {
    DWORD bits;
    bool offered;
    UINT templateId;
    UINT hint;
  } cases[] = {
      {0, false, 0, 0},          {1, true, 642, 20235},
      {2, false, 0, 0},          {3, true, 641, 20233},
      {4, false, 0, 0},          {5, true, 642, 20234},
      {6, false, 0, 0},          {7, true, 641, 20232},
      {1 | 8, true, 642, 20235}, {3 | 0x40, true, 641, 20233},
  };
  for (const auto& c : cases) {
    UINT templateId = 0;
    UINT hint = 0;
    EXPECT_EQ(Frame::ElevationDialogFor(c.bits, templateId, hint), c.offered) << c.bits;
    if (!c.offered) continue;
    EXPECT_EQ(templateId, c.templateId) << c.bits;
    EXPECT_EQ(hint, c.hint) << c.bits;
  }
}

class RcElevation : public RcCommands {
 protected:
  // Opens the elevation dialog, lets `fill` type into it and clicks Elevate; the window
  // then handles what the dialog posted.
  void ElevateWith(DWORD bits, const std::function<void(HWND)>& fill) {
    rc_->m_uacBits = bits;
    Run(30731);
    ASSERT_TRUE(rc_->m_elevationDialog);
    const HWND dialog = rc_->m_elevationDialog->GetSafeHwnd();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(IsWindowVisible(dialog));
    fill(dialog);
    guest_test::Click(dialog, IDC_LOGON_OK);
    guest_test::Pump();
    EXPECT_FALSE(rc_->m_elevationDialog) << "the dialog is forgotten once it closed";
  }
  static void Type(HWND dialog, int id, const char* text) {
    QTest::keyClicks(pgr::ui::WidgetOf(GetDlgItem(dialog, id)), QString::fromUtf8(text));
  }
};

TEST_F(RcElevation, TheDialogOpensOffsetFromItsDefaultPlaceWithTheTemplateOfTheBits) {
  rc_->m_uacBits = 5;
  rc_->m_elevationCredentials.password = u"old";
  rc_->m_elevationCredentials.savePassword = 1;
  Run(30731);
  ASSERT_TRUE(rc_->m_elevationDialog);
  EXPECT_EQ(rc_->m_elevationDialog->TemplateId(), 642u);
  EXPECT_TRUE(rc_->m_elevationCredentials.password.IsEmpty());
  EXPECT_EQ(rc_->m_elevationCredentials.savePassword, 0);
  const HWND dialog = rc_->m_elevationDialog->GetSafeHwnd();
  EXPECT_EQ(guest_test::Text(GetDlgItem(dialog, IDC_LOGON_HINT)), LoadUiString(20234).str());
  // A second click brings the open dialog forward instead of making another.
  Run(30731);
  EXPECT_EQ(rc_->m_elevationDialog->GetSafeHwnd(), dialog);
  guest_test::Click(dialog, IDCANCEL);
  guest_test::Pump();
  EXPECT_FALSE(rc_->m_elevationDialog);
  EXPECT_EQ(rc_->m_elevationRequested, 0) << "Cancel requests nothing";
  // Bits that offer no elevation open nothing.
  rc_->m_uacBits = 2;
  Run(30731);
  EXPECT_FALSE(rc_->m_elevationDialog);
}

TEST_F(RcElevation, ElevateWithoutCredentialsRequestsIt) {
  ElevateWith(1, [](HWND) {});
  EXPECT_EQ(rc_->m_elevationRequested, 1);
}

TEST_F(RcElevation, ElevateWithCredentialsRequestsItAndWipesThePasswordAfterTheSend) {
  ElevateWith(3, [](HWND dialog) {
    Type(dialog, IDC_LOGON_USER, "admin");
    Type(dialog, IDC_LOGON_PASSWORD, "Adm!n-pw");
    Type(dialog, IDC_LOGON_DOMAIN, "corp");
  });
  EXPECT_EQ(rc_->m_elevationRequested, 1);
  EXPECT_EQ(rc_->m_elevationCredentials.userName.str(), u"admin") << "kept for the next time";
  EXPECT_EQ(rc_->m_elevationCredentials.domain.str(), u"corp");
  EXPECT_TRUE(rc_->m_elevationCredentials.password.IsEmpty());
}

TEST_F(RcElevation, ElevateWithoutPasswordInCredentialModeWarnsAndRequestsNothing) {
  ModalAnswerer answerer;
  answerer.ExpectMessageBox(13625, MB_OK | MB_ICONERROR, ClickResult(IDOK));
  ElevateWith(3, [](HWND dialog) { Type(dialog, IDC_LOGON_USER, "admin"); });
  EXPECT_EQ(rc_->m_elevationRequested, 0);
  // A failure report for that login shows nothing more: nothing was requested.
  rc_->OnUacBitsChanged(3 | 0x40);
  EXPECT_EQ(rc_->m_uacBits, 3u);
}

TEST_F(RcElevation, AFailureReportShowsItsTextOnceForARequestAndClearsIt) {
  const std::u16string failed = LoadUiString(13623).str() + u": " + GetSystemErrorText(1287);
  struct Case {
    const char* name;
    DWORD bits;
    BYTE requested;
    UINT textId;  // 0: no message
    bool generalFailure;
    BYTE requestedAfter;
  } cases[] = {
      {"general failure", 3 | 0x10, 1, 13623, true, 0},
      {"not an administrator", 3 | 0x20, 1, 13624, false, 0},
      {"wrong login", 3 | 0x40, 1, 13625, false, 0},
      {"not an administrator before a wrong login", 3 | 0x60, 1, 13624, false, 0},
      {"still pending", 3 | 0x40 | 8, 1, 0, false, 1},
      {"nothing requested", 3 | 0x10, 0, 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rc_->m_uacBits = 0;
    rc_->m_elevationRequested = c.requested;
    ModalAnswerer answerer;
    if (c.generalFailure) {
      // Without a control the Windows error is the unidentified one.
      answerer.ExpectMessageBoxText(failed, MB_OK | MB_ICONERROR, ClickResult(IDOK));
    } else if (c.textId != 0) {
      answerer.ExpectMessageBox(c.textId, MB_OK | MB_ICONERROR, ClickResult(IDOK));
    }
    rc_->OnUacBitsChanged(c.bits);
    EXPECT_EQ(rc_->m_elevationRequested, c.requestedAfter);
    EXPECT_EQ(rc_->m_uacBits, c.bits & ~0x70u) << "stored without the failure bits";
  }
}

TEST_F(RcElevation, TheElevatedStateSwapsTheButtonImageAndAClearedPendingEndsTheRequest) {
  FillToolBar();
  const int button = rc_->m_toolBar.CommandToIndex(30731);
  ASSERT_GE(button, 0);
  EXPECT_EQ(rc_->m_toolBar.GetButton(button)->GetImage(), Frame::ImageOfCommand(30731));
  rc_->m_elevationRequested = 1;
  rc_->OnUacBitsChanged(3 | 8);
  EXPECT_EQ(rc_->m_elevationRequested, 1) << "pending keeps the request";
  rc_->OnUacBitsChanged(2);
  EXPECT_EQ(rc_->m_elevationRequested, 0);
  EXPECT_EQ(rc_->m_toolBar.GetButton(button)->GetImage(), Frame::ImageOfCommand(32902));
  rc_->OnUacBitsChanged(2);  // unchanged bits change nothing
  EXPECT_EQ(rc_->m_toolBar.GetButton(button)->GetImage(), Frame::ImageOfCommand(32902));
  rc_->OnUacBitsChanged(3);
  EXPECT_EQ(rc_->m_toolBar.GetButton(button)->GetImage(), Frame::ImageOfCommand(30731));
}

// ---- blank screen --------------------------------------------------------------------------

class RcBlankScreen : public RcCommands {};

TEST_F(RcBlankScreen, ResultsMoveTheStateMachineWithTheirMessagesAndTheEntrysFlag) {
  constexpr LONG kAsk = QRavix::BlankScreenResult_DriverAsk;
  struct Case {
    const char* name;
    DWORD state;
    BYTE blanked;  // the wanted flag
    bool entry;    // the entry's screen_blanked before
    LONG result;
    std::vector<UINT> messages;  // in order; 11080 is answered with `yes`
    bool yes;
    DWORD stateAfter;
    bool entryAfter;
  } cases[] = {
      {"blanked", 1, 1, false, 0, {}, false, 0, true},
      {"unblanked", 1, 0, true, 0, {}, false, 0, false},
      {"blanked after the driver", 2, 1, false, 0, {}, false, 0, true},
      {"blanked as the entry asked at connect", 3, 1, true, 0, {}, false, 0, true},
      {"a success nobody waits for", 0, 0, false, 0, {}, false, 0, false},
      {"blanking failed", 1, 1, false, 1, {11082}, false, 0, false},
      {"unblanking failed", 1, 0, true, 1, {11085}, false, 0, true},
      {"blanking failed after the driver", 2, 1, false, 2, {11082}, false, 0, false},
      {"the Host dropped the blank", 0, 1, true, 1, {11083}, false, 0, false},
      {"a failure nobody waits for", 0, 0, false, 1, {}, false, 0, false},
      {"the blank asked at connect failed", 3, 1, true, 3, {11082}, false, 0, false},
      {"driver refused", 1, 1, false, kAsk, {11080}, false, 0, false},
      {"driver wanted, but no control to install it",
       1,
       1,
       false,
       kAsk,
       {11080, 11088},
       true,
       0,
       false},
      {"driver asked again after installing", 2, 1, false, kAsk, {11082}, false, 0, false},
      {"driver asked of nobody", 0, 0, false, kAsk, {}, false, 0, false},
      {"driver asked before the first result", 3, 1, true, kAsk, {}, false, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rc_->m_blankState = c.state;
    rc_->m_blanked = c.blanked;
    rc_->m_blankPending = c.state != 0;
    entry_.SetScreenBlanked(c.entry);
    {
      ModalAnswerer answerer;
      for (const UINT id : c.messages) {
        if (id == 11080) {
          answerer.ExpectMessageBox(id, MB_YESNO | MB_ICONQUESTION,
                                    ClickResult(c.yes ? IDYES : IDNO));
        } else {
          answerer.ExpectMessageBox(id, MB_OK | MB_ICONEXCLAMATION, ClickResult(IDOK));
        }
      }
      rc_->OnBlankScreenResult(c.result);
    }
    EXPECT_EQ(rc_->m_blankState, c.stateAfter);
    EXPECT_EQ(entry_.GetScreenBlanked(), c.entryAfter);
    EXPECT_EQ(rc_->m_blanked, c.entryAfter ? 1 : 0) << "read back from the entry";
    // A success tells with a notice that closes itself; taken away here.
    const HWND notice = FindWindowW(nullptr, LoadUiString(20372).GetString());
    const bool told = c.result == 0 && c.state != 0;
    EXPECT_EQ(notice != nullptr, told);
    if (notice != nullptr) {
      EXPECT_EQ(guest_test::Text(GetDlgItem(notice, IDC_WAIT_MESSAGE)),
                LoadUiString(c.entryAfter ? 11081 : 11084).str());
      DestroyWindow(notice);
    }
    EXPECT_EQ(rc_->m_blankPending, c.stateAfter != 0 ? 1 : 0);
  }
}

TEST_F(RcBlankScreen, TheDriverResultTellsAndBlanksAgainWhenAsked) {
  struct Case {
    const char* name;
    DWORD state;
    BOOL failed;
    std::vector<UINT> messages;
    DWORD stateAfter;
  } cases[] = {
      {"installation failed", 1, TRUE, {11088}, 0},
      // Without a control the blank request that follows cannot be sent.
      {"installed, blank not sent", 1, FALSE, {11087, 11082}, 0},
      {"installed while nothing waits", 0, FALSE, {11087}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rc_->m_blankState = c.state;
    rc_->m_blanked = 1;
    entry_.SetScreenBlanked(true);
    {
      ModalAnswerer answerer;
      for (const UINT id : c.messages) {
        answerer.ExpectMessageBox(id, MB_OK | MB_ICONEXCLAMATION, ClickResult(IDOK));
      }
      rc_->OnInstallDriverResult(c.failed);
    }
    EXPECT_EQ(rc_->m_blankState, c.stateAfter);
    EXPECT_EQ(rc_->m_blankPending, c.stateAfter != 0 ? 1 : 0);
  }
}

TEST_F(RcBlankScreen, AResultBeforeTheFirstScreenWaitsForIt) {
  rc_->m_waitingFirstScreen = 1;
  rc_->m_blankState = 1;
  rc_->m_blanked = 1;
  rc_->m_blankPending = 1;
  rc_->OnBlankScreenResult(1);  // no message yet: the answerer would fail on one
  EXPECT_EQ(rc_->m_blankResultDeferred, 1);
  EXPECT_EQ(rc_->m_deferredBlankResult, 1);
  EXPECT_EQ(rc_->m_blankState, 1u);
  EXPECT_EQ(rc_->m_blankPending, 1);
  // The first screen delivers it.
  rc_->m_waitingFirstScreen = 0;
  ModalAnswerer answerer;
  answerer.ExpectMessageBox(11082, MB_OK | MB_ICONEXCLAMATION, ClickResult(IDOK));
  rc_->OnBlankScreenResult(rc_->m_deferredBlankResult);
  EXPECT_EQ(rc_->m_blankResultDeferred, 0);
  EXPECT_EQ(rc_->m_blankState, 0u);
}

// ---- monitors ------------------------------------------------------------------------------

std::vector<std::u16string> MenuTexts(CMenu* menu) {
  std::vector<std::u16string> texts;
  for (UINT i = 0; menu != nullptr && i < menu->GetMenuItemCount(); ++i) {
    CString text;
    menu->GetMenuString(i, text, MF_BYPOSITION);
    texts.push_back(std::to_string(menu->GetMenuItemID(static_cast<int>(i))) == "0" ? u"-"
                                                                                    : text.str());
  }
  return texts;
}

TEST(RcMonitorArea, TheSelectionGoesToTheAreaAndThePrimaryAsZero) {
  const struct {
    LONG selection;
    LONG primary;
    LONG mode;
    LONG monitor;
  } cases[] = {{-1, 1, 0, 0}, {1, 1, 2, 0}, {2, 2, 2, 0}, {3, 2, 2, 3}, {1, 2, 2, 1}};
  for (const auto& c : cases) {
    LONG mode = -1;
    LONG monitor = -1;
    Frame::MonitorAreaFor(c.selection, c.primary, mode, monitor);
    EXPECT_EQ(mode, c.mode) << c.selection;
    if (c.mode == 2) {
      EXPECT_EQ(monitor, c.monitor) << c.selection;
    }
  }
}

TEST_F(RcCommands, TheMonitorMenuListsAtMostEightMonitorsAndNamesThePrimary) {
  FillToolBar();
  rc_->m_monitorCount = 1;
  rc_->m_primaryMonitor = 1;
  rc_->m_allMonitorsSupported = 1;
  rc_->BuildMonitorMenu();
  EXPECT_EQ(MenuTexts(rc_->GetMonitorPopup()),
            (std::vector<std::u16string>{u"All monitors", u"-", u"Monitor 1 (Primary)"}));
  EXPECT_FALSE(State(30730).m_bEnabled) << "one monitor: nothing to choose";

  rc_->m_monitorCount = 12;
  rc_->m_primaryMonitor = 3;
  rc_->m_allMonitorsSupported = 0;
  rc_->m_selectedMonitor = -1;
  rc_->BuildMonitorMenu();
  CMenu* popup = rc_->GetMonitorPopup();
  ASSERT_NE(popup, nullptr);
  EXPECT_EQ(MenuTexts(popup), (std::vector<std::u16string>{
                                  u"Monitor 1", u"Monitor 2", u"Monitor 3 (Primary)", u"Monitor 4",
                                  u"Monitor 5", u"Monitor 6", u"Monitor 7", u"Monitor 8"}));
  EXPECT_EQ(popup->GetMenuItemID(0), 32891u);
  EXPECT_EQ(popup->GetMenuItemID(7), 32898u);
  EXPECT_EQ(rc_->m_selectedMonitor, 3) << "a Host without all monitors shows its primary";
  EXPECT_TRUE(State(30730).m_bEnabled);
  // The toolbar's monitor button became a menu button with this menu.
  const int index = rc_->m_toolBar.CommandToIndex(30730);
  ASSERT_GE(index, 0);
  HMENU menu = rc_->m_toolBar.GetButton(index)->GetPopupMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(GetMenuItemCount(menu), 8);
  EXPECT_EQ(rc_->m_toolBar.GetButton(index)->GetImage(), Frame::ImageOfCommand(30730));
}

TEST_F(RcCommands, SelectMonitorChoosesAllOrThePrimaryAndEntriesChooseThemselves) {
  rc_->m_monitorCount = 3;
  rc_->m_primaryMonitor = 2;
  rc_->m_selectedMonitor = 3;
  rc_->m_allMonitorsSupported = 1;
  Run(30730);
  EXPECT_EQ(rc_->m_selectedMonitor, -1);
  rc_->m_allMonitorsSupported = 0;
  Run(30730);
  EXPECT_EQ(rc_->m_selectedMonitor, 2);
  Run(32891);
  EXPECT_EQ(rc_->m_selectedMonitor, 1);
  Run(32890);
  EXPECT_EQ(rc_->m_selectedMonitor, -1);
}

// ---- the logon hint ------------------------------------------------------------------------

class RcLogonHint : public RcCommands {
 protected:
  void SetUp() override {
    RcCommands::SetUp();
    settings_ = GetGuestApp()->GetSettingsKey();
    DeleteRegistryTree(settings_.GetString());
    rc_->m_sessionFlags = 1 | kInput;
  }
  void TearDown() override {
    DeleteRegistryTree(settings_.GetString());
    RcCommands::TearDown();
  }
  CString settings_;
};

TEST_F(RcLogonHint, AMissingValueShowsTheHintOverTheWindowAndZeroSuppressesIt) {
  rc_->OnHostUserStateChanged(1, u"", u"");
  ASSERT_TRUE(rc_->m_logonHint);
  const HWND hint = rc_->m_logonHint->GetSafeHwnd();
  ASSERT_NE(hint, nullptr);
  EXPECT_TRUE(IsWindowVisible(hint));
  EXPECT_EQ(guest_test::Text(hint), LoadUiString(20206).str() + u" - pc1");
  // The session's end of the lock closes it.
  rc_->OnHostUserStateChanged(2, u"", u"");
  EXPECT_FALSE(rc_->m_logonHint);
  EXPECT_FALSE(IsWindow(hint));

  ASSERT_TRUE(RegWriteDword(HKEY_CURRENT_USER, settings_.GetString(), kLogonHintValueName, 0));
  rc_->OnHostUserStateChanged(3, u"", u"");
  EXPECT_FALSE(rc_->m_logonHint);
  EXPECT_EQ(rc_->m_userStateDeferred, 0);
}

TEST_F(RcLogonHint, WithoutInputOrWhileHiddenTheStateWaitsAndSameStatesAreIgnored) {
  rc_->m_sessionFlags = 1;
  rc_->OnHostUserStateChanged(1, u"", u"");
  EXPECT_FALSE(rc_->m_logonHint);
  EXPECT_EQ(rc_->m_userStateDeferred, 1);
  // Delivered again once the input is here.
  rc_->m_sessionFlags = 1 | kInput;
  rc_->m_hiddenUntilSession = 1;
  rc_->OnHostUserStateChanged(rc_->m_lastUserState, u"", u"");
  EXPECT_FALSE(rc_->m_logonHint);
  EXPECT_EQ(rc_->m_userStateDeferred, 1) << "hidden: still waiting";
  rc_->m_hiddenUntilSession = 0;
  rc_->OnHostUserStateChanged(rc_->m_lastUserState, u"", u"");
  ASSERT_TRUE(rc_->m_logonHint);
  EXPECT_EQ(rc_->m_userStateDeferred, 0);
  // The same state again changes nothing; another one leaves an open hint open.
  const HWND hint = rc_->m_logonHint->GetSafeHwnd();
  rc_->OnHostUserStateChanged(1, u"", u"");
  rc_->OnHostUserStateChanged(3, u"", u"");
  ASSERT_TRUE(rc_->m_logonHint);
  EXPECT_EQ(rc_->m_logonHint->GetSafeHwnd(), hint);
}

TEST_F(RcLogonHint, ClosingTheHintForgetsIt) {
  for (const int button : {IDOK, IDCANCEL}) {
    SCOPED_TRACE(button);
    rc_->m_lastUserState = -1;
    rc_->OnHostUserStateChanged(1, u"", u"");
    ASSERT_TRUE(rc_->m_logonHint);
    guest_test::Click(rc_->m_logonHint->GetSafeHwnd(), button);
    guest_test::Pump();
    EXPECT_FALSE(rc_->m_logonHint);
  }
}

TEST_F(RcLogonHint, ACloseNoticeOfAnEarlierDialogLeavesTheOpenOnesAlone) {
  rc_->OnHostUserStateChanged(1, u"", u"");
  ASSERT_TRUE(rc_->m_logonHint);
  rc_->SendMessage(kMsgRcLogonHintClosed, 2, 0);
  EXPECT_TRUE(rc_->m_logonHint);
  rc_->m_uacBits = 1;
  Run(30731);
  ASSERT_TRUE(rc_->m_elevationDialog);
  rc_->SendMessage(kMsgRcElevationClosed, 1, 0);
  EXPECT_TRUE(rc_->m_elevationDialog);
  EXPECT_EQ(rc_->m_elevationRequested, 0);
}

// ---- the toolbars --------------------------------------------------------------------------

TEST_F(RcCommands, RemovingAButtonFindsItsPlaceByTheTableAndOnlyOnce) {
  FillToolBar();
  const std::vector<UINT> before = ToolBarCommands();
  rc_->RemoveToolbarButton(30731, FALSE);
  rc_->RemoveToolbarButton(30731, FALSE);
  rc_->RemoveToolbarButton(32899, FALSE);
  std::vector<UINT> expected;
  for (const UINT id : before) {
    if (id != 30731 && id != 32899) expected.push_back(id);
  }
  EXPECT_EQ(ToolBarCommands(), expected);
  EXPECT_EQ(rc_->m_toolBarButtons[8].present, 0);
  EXPECT_EQ(rc_->m_toolBarButtons[33].present, 0);
  EXPECT_EQ(rc_->m_toolBarButtons[34].present, 1);
}

TEST_F(RcCommands, ADeviceHostLosesTheButtonsItCannotUseAndGetsItsDeviceButtons) {
  struct Case {
    const char* name;
    LONG hostType;
    DWORD privileges;
    BOOL elevation;
    std::vector<UINT> gone;
    bool deviceButtons;
  } cases[] = {
      {"Windows Host", 2, Frame::kInitialPrivileges, TRUE, {32899}, false},
      {"Windows Host with file box, no elevation", 2, kAllPrivileges, FALSE, {30731}, false},
      {"Android", 12, Frame::kInitialPrivileges, TRUE, {32899, 30730, 30715, 30714, 30706}, true},
      {"Windows CE without execute command",
       4,
       Frame::kInitialPrivileges & ~static_cast<DWORD>(QRavix::AccessPrivilege_ExecuteCommand),
       FALSE,
       {32899, 32883, 30730, 30715, 30714, 30706, 30731},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FillToolBar();
    rc_->m_hostType = c.hostType;
    rc_->m_privileges = c.privileges;
    rc_->m_elevationWanted = c.elevation ? 1 : 0;
    rc_->ApplyHostTypeToToolbar();
    std::vector<UINT> expected;
    for (const Frame::ButtonSlot& slot : Frame::kButtonTable) {
      if (std::find(c.gone.begin(), c.gone.end(), slot.command) == c.gone.end()) {
        expected.push_back(slot.command);
      }
    }
    EXPECT_EQ(ToolBarCommands(), expected);
    const int ctrlAltDel = rc_->m_toolBar.CommandToIndex(30704);
    ASSERT_GE(ctrlAltDel, 0);
    const CMFCToolBarButton* button = rc_->m_toolBar.GetButton(ctrlAltDel);
    EXPECT_EQ(button->GetPopupMenu() != nullptr, c.deviceButtons);
    if (c.deviceButtons) {
      EXPECT_EQ(button->GetImage(), Frame::ImageOfCommand(32900));
      const int items = GetMenuItemCount(button->GetPopupMenu());
      EXPECT_EQ(items, 8);
    }
  }
}

// ---- what reaches the control ----------------------------------------------------------------

// The window over the stand-in control, opened, its call log empty.
class RcControl : public RcCommands {
 protected:
  void SetUp() override {
    RcCommands::SetUp();
    control_ = new CISabrel(nullptr);
    ASSERT_TRUE(control_->Create(u"LumawebCtrl", nullptr, WS_CHILD, RECT{0, 0, 150, 50}, rc_, 10101,
                                 nullptr));
    ASSERT_NE(control_->Control(), nullptr);
    LONG opened = -1;
    ASSERT_EQ(control_->Control()->Open(&opened), S_OK);
    rc_->AttachControl(control_);
    fake_ = std::make_unique<guest_test::FakeOf>(control_);
    ASSERT_TRUE(*fake_);
    (*fake_)->ClearCalls();
  }
  void TearDown() override {
    fake_.reset();
    if (rc_ != nullptr) rc_->DetachControl();
    if (control_ != nullptr) CISabrel::DestroyAndDelete(control_);
    control_ = nullptr;
    RcCommands::TearDown();
  }
  std::vector<std::string> Calls() const { return fake_->Calls(); }
  void Clear() const { (*fake_)->ClearCalls(); }
  const guest_test::FakeOf& Fake() const { return *fake_; }
  void SetBool(const char* member, bool on) const {
    VARIANT v{};
    v.vt = VT_BOOL;
    v.boolVal = on ? VARIANT_TRUE : VARIANT_FALSE;
    (*fake_)->SetValue(member, v);
  }

  CISabrel* control_ = nullptr;
  std::unique_ptr<guest_test::FakeOf> fake_;
};

std::string Key(LONG key, LONG flags) {
  return "SendUnicode(" + std::to_string(key) + ", " + std::to_string(flags) + ", -1)";
}

TEST_F(RcControl, DeviceButtonsSendTheirKeysAndPowerSendsCtrlAltDel) {
  constexpr LONG kDown = 0x02FF0000;
  const LONG kUp = static_cast<LONG>(0xC2FF0001u);
  rc_->m_sessionFlags = 1;
  Run(30716);
  EXPECT_TRUE(Calls().empty()) << "no input control, no key";
  rc_->m_sessionFlags = 1 | kInput;
  Run(30716);
  EXPECT_EQ(Calls(), (std::vector<std::string>{Key(0xC1, kDown), Key(0xC1, kUp)}));
  Clear();
  Run(30724);
  EXPECT_EQ(Calls(), (std::vector<std::string>{Key(0x5B, kDown), Key(0x5B, kUp), Key(0xC4, kDown),
                                               Key(0xC4, kUp)}));
  Clear();
  rc_->m_hostType = QRavix::HostType_Android;
  Run(30729);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"SendCtrlAltDel()"}));
  Clear();
  rc_->m_hostType = QRavix::HostType_WinCE;
  Run(32900);
  EXPECT_EQ(Calls(), (std::vector<std::string>{Key(0x5B, kDown), Key(0x5B, kUp), Key(0xC3, kDown),
                                               Key(0xC3, kUp)}));
}

TEST_F(RcControl, CtrlAltDelClosesTheLogonHintAndTheHintsButtonSendsIt) {
  const CString settings = GetGuestApp()->GetSettingsKey();
  DeleteRegistryTree(settings.GetString());
  rc_->m_sessionFlags = 1 | kInput;
  rc_->OnHostUserStateChanged(1, u"", u"");
  ASSERT_TRUE(rc_->m_logonHint);
  Run(30704);
  EXPECT_FALSE(rc_->m_logonHint);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"SendCtrlAltDel()"}));
  Clear();
  rc_->OnHostUserStateChanged(3, u"", u"");
  ASSERT_TRUE(rc_->m_logonHint);
  guest_test::Click(rc_->m_logonHint->GetSafeHwnd(), IDOK);
  guest_test::Pump();
  EXPECT_FALSE(rc_->m_logonHint);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"SendCtrlAltDel()"}));
  DeleteRegistryTree(settings.GetString());
}

class RcControlElevation : public RcControl {
 protected:
  void Elevate(DWORD bits, const char* user, const char* password) {
    rc_->m_uacBits = bits;
    Run(30731);
    ASSERT_TRUE(rc_->m_elevationDialog);
    const HWND dialog = rc_->m_elevationDialog->GetSafeHwnd();
    if (user != nullptr) {
      QTest::keyClicks(pgr::ui::WidgetOf(GetDlgItem(dialog, IDC_LOGON_USER)), user);
    }
    if (password != nullptr) {
      QTest::keyClicks(pgr::ui::WidgetOf(GetDlgItem(dialog, IDC_LOGON_PASSWORD)), password);
    }
    guest_test::Click(dialog, IDC_LOGON_OK);
    guest_test::Pump();
  }
};

TEST_F(RcControlElevation, ConsentOnlyRequestsElevation) {
  Elevate(1, nullptr, nullptr);
  EXPECT_EQ(Fake().CallsStartingWith("Send"), (std::vector<std::string>{"SendRequestElevation()"}));
  EXPECT_EQ(rc_->m_elevationRequested, 1);
}

TEST_F(RcControlElevation, CredentialsAreSentAsTyped) {
  Elevate(3, "admin", "Adm!n-pw");
  EXPECT_EQ(Fake().CallsStartingWith("Send"),
            (std::vector<std::string>{"SendLoginElevation(admin, , Adm!n-pw)"}));
  EXPECT_EQ(rc_->m_elevationRequested, 1);
  EXPECT_TRUE(rc_->m_elevationCredentials.password.IsEmpty());
}

TEST_F(RcControlElevation, AMissingPasswordWarnsAndStillSendsTheLogin) {
  ModalAnswerer answerer;
  answerer.ExpectMessageBox(13625, MB_OK | MB_ICONERROR, ClickResult(IDOK));
  Elevate(3, "admin", nullptr);
  EXPECT_EQ(Fake().CallsStartingWith("Send"),
            (std::vector<std::string>{"SendLoginElevation(admin, , )"}));
  EXPECT_EQ(rc_->m_elevationRequested, 0);
}

TEST_F(RcControlElevation, AFailureReadsTheCurrentBitsAndTheWindowsErrorFromTheControl) {
  Fake().SetNumber("GetEleRequestStatusBitsErr.winErr", 5);
  (*fake_)->SetResult("GetEleRequestStatusBitsErr", 3 | 0x10);
  rc_->m_elevationRequested = 1;
  ModalAnswerer answerer;
  answerer.ExpectMessageBoxText(LoadUiString(13623).str() + u": " + GetSystemErrorText(5),
                                MB_OK | MB_ICONERROR, ClickResult(IDOK));
  rc_->OnUacBitsChanged(1 | 0x40);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"GetEleRequestStatusBitsErr(*)"}));
  EXPECT_EQ(rc_->m_uacBits, 3u) << "the control's bits count, not the event's";
  EXPECT_EQ(rc_->m_elevationRequested, 0);
  // A failure with Windows error 0 ends the text with a full stop.
  Fake().SetNumber("GetEleRequestStatusBitsErr.winErr", 0);
  rc_->m_elevationRequested = 1;
  answerer.ExpectMessageBoxText(LoadUiString(13623).str() + u".", MB_OK | MB_ICONERROR,
                                ClickResult(IDOK));
  rc_->OnUacBitsChanged(0x10);
}

TEST_F(RcControl, TheBlankCommandSendsTheOppositeOfTheEntryAndWaitsForTheResult) {
  rc_->m_privileges = kAllPrivileges;
  entry_.SetScreenBlanked(false);
  Run(30710);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"SendBlankScreen(-1)"}));
  EXPECT_EQ(rc_->m_blankState, 1u);
  EXPECT_EQ(rc_->m_blankPending, 1);
  EXPECT_EQ(rc_->m_blanked, 1);
  EXPECT_FALSE(entry_.GetScreenBlanked()) << "the entry follows the Host's answer";
  EXPECT_FALSE(State(30710).m_bEnabled) << "no second request while one waits";
  // A refused request turns the flag back and says so.
  rc_->m_blankState = 0;
  rc_->m_blankPending = 0;
  entry_.SetScreenBlanked(true);
  (*fake_)->SetResult("SendBlankScreen", 4);
  Clear();
  {
    ModalAnswerer answerer;
    answerer.ExpectMessageBox(11085, MB_OK | MB_ICONEXCLAMATION, ClickResult(IDOK));
    Run(30710);
  }
  EXPECT_EQ(Calls(), (std::vector<std::string>{"SendBlankScreen(0)"}));
  EXPECT_EQ(rc_->m_blankState, 0u);
  EXPECT_EQ(rc_->m_blankPending, 0);
  EXPECT_EQ(rc_->m_blanked, 1);
}

TEST_F(RcControl, TheDriverQuestionInstallsAndItsResultBlanksAgain) {
  rc_->m_blankState = 1;
  rc_->m_blanked = 1;
  {
    ModalAnswerer answerer;
    answerer.ExpectMessageBox(11080, MB_YESNO | MB_ICONQUESTION, ClickResult(IDYES));
    rc_->OnBlankScreenResult(QRavix::BlankScreenResult_DriverAsk);
  }
  EXPECT_EQ(Calls(), (std::vector<std::string>{"SendInstallMonitorDriver()"}));
  EXPECT_EQ(rc_->m_blankState, 1u);
  EXPECT_EQ(rc_->m_blanked, 1) << "still the wanted state: the entry has no answer yet";
  Clear();
  {
    ModalAnswerer answerer;
    answerer.ExpectMessageBox(11087, MB_OK | MB_ICONEXCLAMATION, ClickResult(IDOK));
    rc_->OnInstallDriverResult(FALSE);
  }
  EXPECT_EQ(Calls(), (std::vector<std::string>{"SendBlankScreen(-1)"}));
  EXPECT_EQ(rc_->m_blankState, 2u);
  EXPECT_EQ(rc_->m_blankPending, 1);
}

TEST_F(RcControl, LockSuspendSoloMarkerAndClipboardGoToTheControl) {
  rc_->m_privileges = kAllPrivileges;
  rc_->m_guests = 2;
  rc_->m_sessionFlags = 1 | kInput;
  Run(30711);
  EXPECT_EQ(rc_->m_locked, 1);
  EXPECT_TRUE(entry_.GetKeyboardLocked());
  Run(30711);
  EXPECT_EQ(rc_->m_locked, 0);
  EXPECT_FALSE(entry_.GetKeyboardLocked());
  Run(30712);
  EXPECT_EQ(rc_->m_suspended, 1);
  EXPECT_TRUE(entry_.GetSuspendConnection());
  Run(30703);
  Run(30713);
  EXPECT_EQ(rc_->m_marker, 1);
  Run(30709);
  EXPECT_EQ(Calls(),
            (std::vector<std::string>{"SendLockKeyboardAndMouse(-1)", "SendLockKeyboardAndMouse(0)",
                                      "SendGuardHost(-1)", "SendGoSolo()", "SendMarkerMode(-1)",
                                      "ClipboardReceive()"}));
  Clear();
  (*fake_)->SetResult("ClipboardSend", 1);
  ModalAnswerer answerer;
  answerer.ExpectMessageBox(20245, MB_OK | MB_ICONEXCLAMATION, ClickResult(IDOK));
  Run(30708);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"ClipboardSend()"}));
}

TEST_F(RcControl, RecordingCommandsPutTheStateBetweenTwoReadings) {
  rc_->m_recordingInstalled = rc_->m_recordingAllowed = 1;
  rc_->m_sessionFlags = 1;
  Run(30733);
  const std::vector<std::string> readings = {"get_SessionRecordingActive",
                                             "get_SessionRecordingPaused"};
  std::vector<std::string> expected = readings;
  expected.push_back("put_SessionRecordingActive=-1");
  expected.insert(expected.end(), readings.begin(), readings.end());
  EXPECT_EQ(Calls(), expected);
  EXPECT_EQ(rc_->m_recordingActive, 1) << "read back from the control";
  Clear();
  Run(30734);
  EXPECT_EQ(Calls()[2], "put_SessionRecordingPaused=-1");
  EXPECT_EQ(rc_->m_recordingPaused, 1);
  Clear();
  Run(30734);
  EXPECT_EQ(Calls()[2], "put_SessionRecordingPaused=0");
  Clear();
  Run(30735);
  EXPECT_EQ(Calls()[2], "put_SessionRecordingActive=0");
  EXPECT_EQ(rc_->m_recordingActive, 0);
}

TEST_F(RcControl, MonitorsAreReadAndSelectingThePrimarySendsZero) {
  Fake().SetNumber("MonitorCount", 12);
  Fake().SetNumber("MonitorPrimary", 2);
  SetBool("MonitorExtendedSupport", true);
  rc_->OnMonitorsChanged();
  EXPECT_EQ(rc_->m_monitorCount, 12);
  EXPECT_EQ(rc_->m_primaryMonitor, 2);
  EXPECT_EQ(rc_->m_allMonitorsSupported, 1);
  CMenu* popup = rc_->GetMonitorPopup();
  ASSERT_NE(popup, nullptr);
  EXPECT_EQ(popup->GetMenuItemCount(), 10u) << "all monitors, a separator and eight monitors";
  EXPECT_EQ(rc_->m_selectedMonitor, -1);
  Clear();
  Run(32892);
  EXPECT_EQ(Fake().CallsStartingWith("RcArea.put_"),
            (std::vector<std::string>{"RcArea.put_Mode=2", "RcArea.put_Monitor=0"}));
  EXPECT_TRUE(Fake().Called("SendRcArea(*)"));
  Clear();
  Run(32892);
  EXPECT_TRUE(Calls().empty()) << "the selection did not change";
  Run(32893);
  EXPECT_EQ(Fake().CallsStartingWith("RcArea.put_"),
            (std::vector<std::string>{"RcArea.put_Mode=2", "RcArea.put_Monitor=3"}));
  Clear();
  Run(32890);
  EXPECT_EQ(Fake().CallsStartingWith("RcArea.put_"),
            (std::vector<std::string>{"RcArea.put_Mode=0"}));
  // A new primary takes a selection that was the old one with it; an impossible one is 1.
  rc_->m_selectedMonitor = 2;
  Fake().SetNumber("MonitorPrimary", 3);
  rc_->OnMonitorsChanged();
  EXPECT_EQ(rc_->m_selectedMonitor, 3);
  Fake().SetNumber("MonitorPrimary", 20);
  rc_->OnMonitorsChanged();
  EXPECT_EQ(rc_->m_primaryMonitor, 1);
}

TEST_F(RcControl, AnAreaOnOneMonitorGivesTheSelectionAndAHostWithoutAllMonitorsLosesThatEntry) {
  rc_->m_monitorCount = 2;
  rc_->m_primaryMonitor = 1;
  rc_->m_selectedMonitor = -1;
  Fake().SetNumber("RcArea.Mode", 2);
  Fake().SetNumber("RcArea.Monitor", 2);
  SetBool("MonitorExtendedSupport", false);
  rc_->BuildMonitorMenu();
  EXPECT_EQ(rc_->m_selectedMonitor, 2);
  EXPECT_EQ(rc_->m_allMonitorsSupported, 0);
  EXPECT_EQ(MenuTexts(rc_->GetMonitorPopup()),
            (std::vector<std::u16string>{u"Monitor 1 (Primary)", u"Monitor 2"}));
  // "Select monitor" then picks the primary, not the missing "All monitors".
  Run(30730);
  EXPECT_EQ(rc_->m_selectedMonitor, 1);
}

TEST_F(RcControl, TheToolbarIsPreparedOnceFromTheHostType) {
  FillToolBar();
  rc_->m_hostType = -1;
  Fake().SetNumber("HostType", QRavix::HostType_Android);
  rc_->PrepareToolbarForHost();
  EXPECT_EQ(rc_->m_hostType, QRavix::HostType_Android);
  EXPECT_EQ(rc_->m_toolBar.CommandToIndex(30714), -1);
  const int ctrlAltDel = rc_->m_toolBar.CommandToIndex(30704);
  ASSERT_GE(ctrlAltDel, 0);
  EXPECT_NE(rc_->m_toolBar.GetButton(ctrlAltDel)->GetPopupMenu(), nullptr);
  Clear();
  rc_->PrepareToolbarForHost();
  EXPECT_TRUE(Calls().empty()) << "the type is read once";
}

}  // namespace frm_remote_control_commands_test
