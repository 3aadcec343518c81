// The dialog manager's keys, typed by the user on the focused control: Tab order, arrows in
// groups, Enter, Escape and mnemonics. Probe controls answer WM_GETDLGCODE with their
// style's low word, so each case says exactly what the focused control wants.

#include <gtest/gtest.h>

#include <vector>

#include <QCoreApplication>

#include "dlg_test_support.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/resource.h"

namespace pgr::ui {
namespace {

using dlgtest::FocusId;
using dlgtest::kChild;
using dlgtest::Key;
using dlgtest::kProbeClass;
using dlgtest::kShownPopup;
using dlgtest::kStop;
using dlgtest::Log;

class UiDlgKeys : public ::testing::Test {
 protected:
  void SetUp() override { dlgtest::RegisterProbeClass(); }
  void TearDown() override {
    if (IsWindow(dialog_)) DestroyWindow(dialog_);
    PumpMessages();
  }
  void Open(const ResDialogItem* items, size_t count) {
    const ResDialog t{600, u"Keys", kShownPopup, 0,   u"MS Shell Dlg", 8,
                      0,   0,       200,         120, items,           count};
    dialog_ = CreateDialogIndirectParamW(nullptr, &t, nullptr, &dlgtest::RecordingProc,
                                         reinterpret_cast<LPARAM>(&log_));
    ASSERT_NE(dialog_, nullptr);
    SetActiveWindow(dialog_);
    PumpMessages();
  }
  void FocusOn(int id) {
    SetFocus(GetDlgItem(dialog_, id));
    ASSERT_EQ(FocusId(), id);
  }
  HWND dialog_ = nullptr;
  Log log_;
};

TEST_F(UiDlgKeys, TabFollowsTemplateOrderSkippingUnusableControlsAndEntersControlParents) {
  const ResDialogItem items[] = {
      {10, kProbeClass, u"a", kStop, 0, 5, 5, 40, 10},
      {11, kProbeClass, u"disabled", kStop | WS_DISABLED, 0, 5, 20, 40, 10},
      {12, kProbeClass, u"no tab stop", kChild, 0, 5, 35, 40, 10},
      {13, kProbeClass, u"hidden", WS_CHILD | WS_TABSTOP, 0, 5, 50, 40, 10},
      {14, kProbeClass, u"b", kStop, 0, 5, 65, 40, 10},
      {15, kProbeClass, u"container", kChild, WS_EX_CONTROLPARENT, 60, 5, 100, 60},
  };
  Open(items, 6);
  // Two stops inside the container, which is no stop itself.
  HWND container = GetDlgItem(dialog_, 15);
  for (int id : {21, 22}) {
    ASSERT_NE(CreateWindowExW(0, kProbeClass, u"inner", kStop, 5, 5 + (id - 21) * 20, 60, 15, container,
                              reinterpret_cast<HMENU>(static_cast<std::intptr_t>(id)), nullptr, nullptr),
              nullptr);
  }
  FocusOn(10);
  std::vector<int> forward;
  for (int i = 0; i < 4; ++i) {
    Key(Qt::Key_Tab);
    forward.push_back(FocusId());
  }
  EXPECT_EQ(forward, (std::vector<int>{14, 21, 22, 10}));
  std::vector<int> backward;
  for (int i = 0; i < 4; ++i) {
    Key(Qt::Key_Backtab, Qt::ShiftModifier);
    backward.push_back(FocusId());
  }
  EXPECT_EQ(backward, (std::vector<int>{22, 21, 14, 10}));
  EXPECT_TRUE(log_.commands.empty());

  EXPECT_EQ(GetNextDlgTabItem(dialog_, nullptr, FALSE), GetDlgItem(dialog_, 10));
  EXPECT_EQ(GetNextDlgTabItem(dialog_, nullptr, TRUE), GetDlgItem(container, 22));
}

TEST_F(UiDlgKeys, ControlWantingTabKeepsIt) {
  const ResDialogItem items[] = {
      {10, kProbeClass, u"a", kStop | static_cast<DWORD>(DLGC_WANTTAB), 0, 5, 5, 40, 10},
      {11, kProbeClass, u"b", kStop, 0, 5, 20, 40, 10},
  };
  Open(items, 2);
  FocusOn(10);
  Key(Qt::Key_Tab);
  EXPECT_EQ(FocusId(), 10);
}

// Enter: the focused push button, else the default id (DM_SETDEFID), else IDOK; a control
// wanting all keys keeps it. DLGC_WANTCHARS alone does not keep Enter (an edit field's
// Enter still presses the default button).
struct EnterCase {
  const char* name;
  LRESULT focusCode;
  int defId;  // 0: none set
  std::vector<int> commands;
};

class UiDlgEnter : public UiDlgKeys, public ::testing::WithParamInterface<EnterCase> {};

TEST_P(UiDlgEnter, EnterPressesTheRightButton) {
  const EnterCase& c = GetParam();
  const ResDialogItem items[] = {
      {30, kProbeClass, u"focus", kStop | static_cast<DWORD>(c.focusCode), 0, 5, 5, 40, 10},
      {IDOK, kProbeClass, u"OK", kStop | static_cast<DWORD>(DLGC_UNDEFPUSHBUTTON), 0, 5, 20, 40, 10},
      {40, kProbeClass, u"Apply", kStop | static_cast<DWORD>(DLGC_UNDEFPUSHBUTTON), 0, 5, 35, 40, 10},
  };
  Open(items, 3);
  if (c.defId) SendMessageW(dialog_, DM_SETDEFID, static_cast<WPARAM>(c.defId), 0);
  FocusOn(30);
  Key(Qt::Key_Return);
  EXPECT_EQ(log_.commands, c.commands);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UiDlgEnter,
    ::testing::Values(EnterCase{"PlainControlNoDefault", 0, 0, {IDOK}},
                      EnterCase{"PlainControlDefault40", 0, 40, {40}},
                      EnterCase{"WantsChars", DLGC_WANTCHARS | DLGC_HASSETSEL, 40, {40}},
                      EnterCase{"WantsAllKeys", DLGC_WANTALLKEYS, 40, {}},
                      EnterCase{"FocusedPushButton", DLGC_UNDEFPUSHBUTTON, 40, {30}}),
    [](const ::testing::TestParamInfo<EnterCase>& param_info) {
      return std::string(param_info.param.name);
    });

TEST_F(UiDlgKeys, EscapeSendsCancelUnlessTheControlWantsAllKeys) {
  const ResDialogItem items[] = {
      {10, kProbeClass, u"a", kStop, 0, 5, 5, 40, 10},
      {11, kProbeClass, u"b", kStop | static_cast<DWORD>(DLGC_WANTALLKEYS), 0, 5, 20, 40, 10},
  };
  Open(items, 2);
  FocusOn(10);
  Key(Qt::Key_Escape);
  EXPECT_EQ(log_.commands, (std::vector<int>{IDCANCEL}));
  FocusOn(11);
  Key(Qt::Key_Escape);
  EXPECT_EQ(log_.commands, (std::vector<int>{IDCANCEL}));
}

TEST_F(UiDlgKeys, DisabledDefaultButtonIsNotPressed) {
  const ResDialogItem items[] = {
      {10, kProbeClass, u"a", kStop, 0, 5, 5, 40, 10},
      {IDOK, kProbeClass, u"OK", kStop | WS_DISABLED | static_cast<DWORD>(DLGC_UNDEFPUSHBUTTON), 0, 5, 20, 40, 10},
  };
  Open(items, 2);
  FocusOn(10);
  Key(Qt::Key_Return);
  EXPECT_TRUE(log_.commands.empty());
}

TEST_F(UiDlgKeys, ArrowsMoveWithinTheGroupAndWrap) {
  const ResDialogItem items[] = {
      {30, kProbeClass, u"g1", kStop | WS_GROUP, 0, 5, 5, 40, 10},
      {31, kProbeClass, u"g2", kChild, 0, 5, 20, 40, 10},
      {32, kProbeClass, u"off", kChild | WS_DISABLED, 0, 5, 35, 40, 10},
      {33, kProbeClass, u"g4", kChild, 0, 5, 50, 40, 10},
      {34, kProbeClass, u"next group", kStop | WS_GROUP | static_cast<DWORD>(DLGC_WANTARROWS), 0, 5, 65, 40, 10},
      {35, kProbeClass, u"next group 2", kChild, 0, 5, 80, 40, 10},
  };
  Open(items, 6);
  FocusOn(30);
  std::vector<int> seen;
  for (Qt::Key k : {Qt::Key_Down, Qt::Key_Right, Qt::Key_Down, Qt::Key_Up, Qt::Key_Left}) {
    Key(k);
    seen.push_back(FocusId());
  }
  EXPECT_EQ(seen, (std::vector<int>{31, 33, 30, 33, 31}));
  // A control wanting arrows keeps them.
  FocusOn(34);
  Key(Qt::Key_Down);
  EXPECT_EQ(FocusId(), 34);
}

// Arrows over real automatic radio buttons check the one they land on.
TEST_F(UiDlgKeys, ArrowsCheckAutomaticRadioButtons) {
  const ResDialogItem items[] = {
      {50, WC_BUTTONW, u"&One", kStop | WS_GROUP | BS_AUTORADIOBUTTON, 0, 5, 5, 60, 10},
      {51, WC_BUTTONW, u"&Two", kChild | BS_AUTORADIOBUTTON, 0, 5, 18, 60, 10},
      {52, WC_BUTTONW, u"T&hree", kChild | BS_AUTORADIOBUTTON, 0, 5, 31, 60, 10},
      {53, WC_BUTTONW, u"&Check", kStop | WS_GROUP | BS_AUTOCHECKBOX, 0, 5, 44, 60, 10},
  };
  Open(items, 4);
  CheckRadioButton(dialog_, 50, 52, 50);
  FocusOn(50);
  Key(Qt::Key_Down);
  EXPECT_EQ(FocusId(), 51);
  EXPECT_EQ(IsDlgButtonChecked(dialog_, 51), BST_CHECKED);
  EXPECT_EQ(IsDlgButtonChecked(dialog_, 50), BST_UNCHECKED);
  Key(Qt::Key_Up);
  Key(Qt::Key_Up);
  EXPECT_EQ(FocusId(), 52);
  EXPECT_EQ(IsDlgButtonChecked(dialog_, 52), BST_CHECKED);
  EXPECT_EQ(IsDlgButtonChecked(dialog_, 51), BST_UNCHECKED);
  EXPECT_EQ(IsDlgButtonChecked(dialog_, 53), BST_UNCHECKED);
}

TEST_F(UiDlgKeys, Mnemonics) {
  const ResDialogItem items[] = {
      {-1, kProbeClass, u"&Name:", kChild | static_cast<DWORD>(DLGC_STATIC), 0, 5, 5, 40, 10},
      {70, kProbeClass, u"", kStop | static_cast<DWORD>(DLGC_WANTCHARS), 0, 50, 5, 60, 10},
      {71, kProbeClass, u"&Apply", kStop | static_cast<DWORD>(DLGC_UNDEFPUSHBUTTON), 0, 5, 20, 40, 14},
      {72, kProbeClass, u"Save && &quit", kStop | static_cast<DWORD>(DLGC_UNDEFPUSHBUTTON), 0, 50, 20, 60, 14},
      {73, kProbeClass, u"&Disabled", kStop | WS_DISABLED | static_cast<DWORD>(DLGC_UNDEFPUSHBUTTON), 0, 5, 40, 40, 14},
  };
  Open(items, 5);
  FocusOn(71);
  // Alt+N: the label hands the focus to the field after it.
  Key(Qt::Key_N, Qt::AltModifier);
  EXPECT_EQ(FocusId(), 70);
  EXPECT_TRUE(log_.commands.empty());
  // Alt+A presses the button; a plain letter in a field taking characters does not.
  Key(Qt::Key_A);
  EXPECT_TRUE(log_.commands.empty());
  Key(Qt::Key_A, Qt::AltModifier);
  EXPECT_EQ(log_.commands, (std::vector<int>{71}));
  // On a button, the plain letter is enough; "&&" is no mnemonic, the "&q" after it is.
  FocusOn(71);
  Key(Qt::Key_Q);
  EXPECT_EQ(log_.commands, (std::vector<int>{71, 72}));
  Key(Qt::Key_S);
  Key(Qt::Key_D, Qt::AltModifier);
  EXPECT_EQ(log_.commands, (std::vector<int>{71, 72}));
}

// The real controls say through WM_GETDLGCODE whether Enter is theirs: a single-line edit
// leaves it to the default button, a multi-line edit with ES_WANTRETURN keeps it, a push
// button with the focus is pressed itself.
TEST_F(UiDlgKeys, RealControlsTakeOrLeaveEnter) {
  const ResDialogItem items[] = {
      {80, WC_EDITW, u"single", kStop | WS_BORDER, 0, 5, 5, 80, 12},
      {81, WC_EDITW, u"multi", kStop | WS_BORDER | ES_MULTILINE | ES_WANTRETURN, 0, 5, 20, 80, 30},
      {82, WC_BUTTONW, u"&Apply", kStop | BS_PUSHBUTTON, 0, 5, 55, 50, 14},
      {IDOK, WC_BUTTONW, u"OK", kStop | BS_DEFPUSHBUTTON, 0, 60, 55, 50, 14},
  };
  Open(items, 4);
  struct Case {
    int focus;
    std::vector<int> commands;
  };
  for (const Case& c : {Case{80, {IDOK}}, Case{81, {}}, Case{82, {82}}}) {
    SCOPED_TRACE(c.focus);
    log_.commands.clear();
    FocusOn(c.focus);
    Key(Qt::Key_Return);
    EXPECT_EQ(log_.commands, c.commands);
  }
  EXPECT_EQ(LOWORD(static_cast<std::uintptr_t>(SendMessageW(dialog_, DM_GETDEFID, 0, 0))), IDOK);

  // The default look follows the focus among push buttons and returns to OK elsewhere.
  auto kind = [&](int id) { return GetWindowLongW(GetDlgItem(dialog_, id), GWL_STYLE) & BS_TYPEMASK; };
  FocusOn(80);
  Key(Qt::Key_Backtab, Qt::ShiftModifier);
  Key(Qt::Key_Backtab, Qt::ShiftModifier);
  ASSERT_EQ(dlgtest::FocusId(), 82);
  EXPECT_EQ(kind(82), static_cast<LONG>(BS_DEFPUSHBUTTON));
  EXPECT_EQ(kind(IDOK), static_cast<LONG>(BS_PUSHBUTTON));
  Key(Qt::Key_Tab);
  Key(Qt::Key_Tab);
  ASSERT_EQ(dlgtest::FocusId(), 80);
  EXPECT_EQ(kind(82), static_cast<LONG>(BS_PUSHBUTTON));
  EXPECT_EQ(kind(IDOK), static_cast<LONG>(BS_DEFPUSHBUTTON));
}

// A page (a DS_CONTROL child dialog) joins its parent dialog's tab order, and its keys are
// the parent dialog's: Enter presses the outer dialog's default button.
TEST_F(UiDlgKeys, ChildDialogJoinsTheOuterDialog) {
  const ResDialogItem outer[] = {
      {10, kProbeClass, u"outer", kStop, 0, 5, 5, 40, 10},
      {IDOK, kProbeClass, u"OK", kStop | static_cast<DWORD>(DLGC_UNDEFPUSHBUTTON), 0, 5, 100, 40, 14},
  };
  Open(outer, 2);
  const ResDialogItem inner[] = {
      {20, kProbeClass, u"page 1", kStop, 0, 5, 5, 40, 10},
      {21, kProbeClass, u"page 2", kStop, 0, 5, 20, 40, 10},
  };
  const ResDialog page{601, nullptr, WS_CHILD | WS_VISIBLE | DS_CONTROL | DS_SETFONT, 0, u"MS Shell Dlg", 8,
                       60, 5, 100, 60, inner, 2};
  Log pageLog;
  HWND child = CreateDialogIndirectParamW(nullptr, &page, dialog_, &dlgtest::RecordingProc,
                                          reinterpret_cast<LPARAM>(&pageLog));
  ASSERT_NE(child, nullptr);
  EXPECT_TRUE(GetWindowLongW(child, GWL_EXSTYLE) & WS_EX_CONTROLPARENT);
  FocusOn(10);
  std::vector<int> seen;
  for (int i = 0; i < 4; ++i) {
    Key(Qt::Key_Tab);
    seen.push_back(FocusId());
  }
  // The page was created last, so its controls come after the outer ones.
  EXPECT_EQ(seen, (std::vector<int>{IDOK, 20, 21, 10}));
  FocusOn(10);
  SetFocus(GetDlgItem(child, 21));
  Key(Qt::Key_Return);
  EXPECT_EQ(log_.commands, (std::vector<int>{IDOK}));
  EXPECT_TRUE(pageLog.commands.empty());
}

INT_PTR DestroyOnCommand(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
    DestroyWindow(dialog);
    return TRUE;
  }
  return message == WM_INITDIALOG ? TRUE : FALSE;
}

// A modeless dialog whose DLGPROC destroys it from the key that the dialog manager turned
// into a command: the widget goes while its own key is being handled.
TEST_F(UiDlgKeys, ModelessDialogDestroyedByItsOwnKey) {
  const ResDialogItem items[] = {
      {IDOK, WC_BUTTONW, u"OK", kStop | BS_DEFPUSHBUTTON, 0, 5, 5, 50, 14},
  };
  const ResDialog t{602, u"Modeless", kShownPopup, 0, u"MS Shell Dlg", 8, 0, 0, 80, 30, items, 1};
  HWND d = CreateDialogIndirectParamW(nullptr, &t, nullptr, &DestroyOnCommand, 0);
  ASSERT_NE(d, nullptr);
  SetActiveWindow(d);
  PumpMessages();
  ASSERT_EQ(GetFocus(), GetDlgItem(d, IDOK));
  Key(Qt::Key_Return);
  EXPECT_FALSE(IsWindow(d));
  PumpMessages();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Key messages that come through the queue reach the same code through IsDialogMessageW,
// which dispatches every other message of the dialog itself.
TEST_F(UiDlgKeys, IsDialogMessageHandlesQueuedKeys) {
  const ResDialogItem items[] = {
      {10, kProbeClass, u"a", kStop, 0, 5, 5, 40, 10},
      {11, kProbeClass, u"b", kStop, 0, 5, 20, 40, 10},
  };
  Open(items, 2);
  FocusOn(10);
  MSG tab{GetDlgItem(dialog_, 10), WM_KEYDOWN, VK_TAB, 1, 0, {}};
  EXPECT_TRUE(IsDialogMessageW(dialog_, &tab));
  EXPECT_EQ(FocusId(), 11);
  MSG other{GetDlgItem(dialog_, 11), WM_USER + 7, 0, 0, 0, {}};
  EXPECT_TRUE(IsDialogMessageW(dialog_, &other));
  HWND stranger = CreateWindowExW(0, kProbeClass, u"x", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                  nullptr, nullptr);
  MSG foreign{stranger, WM_KEYDOWN, VK_TAB, 1, 0, {}};
  EXPECT_FALSE(IsDialogMessageW(dialog_, &foreign));
  DestroyWindow(stranger);
}

}  // namespace
}  // namespace pgr::ui
