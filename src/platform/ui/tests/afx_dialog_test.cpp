// CDialog with a message map and data exchange, driven as a user drives it: values typed
// and clicked reach the members on OK; a value that does not parse shows its message box,
// keeps the dialog open with the focus on the field; Cancel leaves the members alone; a
// modeless dialog deletes itself when its window goes; a control keeps the keys it wants
// from the modal dialog around it through PreTranslateMessage.

#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>

#include <cstdint>

#include "dlg_controls_fixture.h"
#include "platform/ui/afx_app.h"
#include "platform/ui/afx_controls.h"
#include "platform/ui/afx_ddx.h"
#include "platform/ui/afx_dialog.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/focus.h"
#include "platform/ui/message.h"
#include "platform/ui/modal.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/resource.h"
#include "platform/ui/testing/modal_answerer.h"
#include "platform/ui/ui_qt.h"
#include "support/ui_screens.h"

namespace {

using pgr::ui::WidgetOf;
using pgr::ui::dlgtest::kChild;
using pgr::ui::dlgtest::kPopup;
using pgr::ui::dlgtest::kStop;
using pgr::ui::testing::ModalAnswerer;

// Puts dialogs with hand-built templates on screen and works them with Qt mouse and key events.
// DoModal blocks until the dialog ends, so a modal test first queues a script with ModalAnswerer;
// the script runs inside the modal loop, and the members are checked once DoModal has returned.
// The account and tool dialogs come from the module the fixture is given. The key test at the end
// stands outside that fixture, so it registers its own module and swaps the resource handle
// itself.
constexpr UINT kAccountDialog = 3100;
constexpr UINT kToolDialog = 3101;
enum : int {
  kIdName = 1001,
  kIdAge = 1002,
  kIdNotify = 1003,
  kIdModeA = 1004,
  kIdModeB = 1005,
  kIdColour = 1006,
  kIdApply = 1007,
};

// WS_GROUP on Direct opens the radio group and WS_GROUP on the combo box closes it, so DDX_Radio
// counts just these two: Direct is 0, Relayed is 1. A button put between them, or a lost WS_GROUP,
// changes what mode means. The labels share id -1 because nothing looks them up.
const pgr::ui::ResDialogItem kAccountItems[] = {
    {-1, u"Static", u"&Name:", kChild, 0, 7, 9, 40, 8},
    {kIdName, u"Edit", nullptr, kStop | WS_BORDER | ES_AUTOHSCROLL, 0, 50, 7, 100, 12},
    {-1, u"Static", u"&Age:", kChild, 0, 7, 25, 40, 8},
    {kIdAge, u"Edit", nullptr, kStop | WS_BORDER | ES_AUTOHSCROLL, 0, 50, 23, 40, 12},
    {kIdNotify, u"Button", u"Send &notices", kStop | BS_AUTOCHECKBOX, 0, 7, 41, 100, 10},
    {kIdModeA, u"Button", u"&Direct", kStop | WS_GROUP | BS_AUTORADIOBUTTON, 0, 7, 55, 60, 10},
    {kIdModeB, u"Button", u"&Relayed", kChild | BS_AUTORADIOBUTTON, 0, 70, 55, 60, 10},
    {kIdColour, u"ComboBox", nullptr, kStop | WS_GROUP | CBS_DROPDOWNLIST | WS_VSCROLL, 0, 7, 69, 100, 60},
    {kIdApply, u"Button", u"A&pply", kStop, 0, 7, 90, 50, 14},
    {IDOK, u"Button", u"OK", kStop | BS_DEFPUSHBUTTON, 0, 95, 90, 50, 14},
    {IDCANCEL, u"Button", u"Cancel", kStop, 0, 150, 90, 50, 14},
};

const pgr::ui::ResDialogItem kToolItems[] = {
    {-1, u"Static", u"Working...", kChild, 0, 7, 7, 80, 8},
    {IDCANCEL, u"Button", u"Close", kStop, 0, 7, 20, 50, 14},
};

// The tool dialog adds WS_VISIBLE because it is modeless: its test expects the window on screen
// right after Create, with no ShowWindow call.
const pgr::ui::ResDialog kAfxDialogDialogs[] = {
    {kAccountDialog, u"Account", kPopup, 0, u"MS Shell Dlg", 8, 0, 0, 207, 111, kAccountItems,
     sizeof(kAccountItems) / sizeof(kAccountItems[0])},
    {kToolDialog, u"Tool", kPopup | WS_VISIBLE, 0, u"MS Shell Dlg", 8, 20, 20, 100, 40, kToolItems,
     sizeof(kToolItems) / sizeof(kToolItems[0])},
};

// The 2 is the length of kAfxDialogDialogs written by hand, unlike the item counts above, so it
// must grow with that array.
const pgr::ui::ResLanguage kAfxDialogLanguages[] = {
    {1033, nullptr, 0, kAfxDialogDialogs, 2, nullptr, 0, nullptr, 0},
};
const pgr::ui::ResModule kAfxDialogModule{"afx-dialogs", kAfxDialogLanguages, 1};

class AccountDialog : public CDialog {
 public:
  AccountDialog() : CDialog(kAccountDialog) {}

  // These defaults are what the first load puts into the controls and what Cancel must leave in
  // place. A mode of 1 checks Relayed, and a colour of 2 selects Blue, the third string added.
  CString name = u"Ann";
  int age = 30;
  int notify = BST_CHECKED;
  int mode = 1;
  int colour = 2;
  // Attached to the edit control by DDX_Control in the first exchange, and detached again when the
  // window goes.
  CEdit nameEdit;
  int applyClicks = 0;
  int nameChanges = 0;

 protected:
  // The order matters on a save: a field that does not parse ends the exchange there. With a bad
  // age the name above it has already been stored, while notify, mode and colour below it are not
  // reached.
  void DoDataExchange(CDataExchange* dx) override {
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, kIdName, nameEdit);
    DDX_Text(dx, kIdName, name);
    DDX_Text(dx, kIdAge, age);
    DDX_Check(dx, kIdNotify, notify);
    DDX_Radio(dx, kIdModeA, mode);
    DDX_CBIndex(dx, kIdColour, colour);
  }
  // The strings go in before the base call, because that call runs the first load and DDX_CBIndex
  // can select index 2 only if three entries exist. The list is unsorted, so the indexes follow
  // the order of adding.
  BOOL OnInitDialog() override {
    for (const WCHAR* c : {u"Red", u"Green", u"Blue"}) {
      SendDlgItemMessage(kIdColour, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(c));
    }
    const BOOL result = CDialog::OnInitDialog();
    // Has to follow the base call: nameEdit has no window until the first exchange attaches it.
    nameEdit.SetLimitText(20);
    return result;
  }
  void OnApply() { ++applyClicks; }
  void OnNameChange() { ++nameChanges; }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(AccountDialog, CDialog)
  ON_BN_CLICKED(kIdApply, OnApply)
  ON_EN_CHANGE(kIdName, OnNameChange)
END_MESSAGE_MAP()

class UiAfxDialog : public pgr::ui::dlgtest::AfxDialogsTest {
 protected:
  UiAfxDialog()
      : AfxDialogsTest(kAfxDialogModule, reinterpret_cast<HINSTANCE>(static_cast<std::uintptr_t>(0xA5F1))) {}
  static QWidget* Item(HWND dialog, int id) { return WidgetOf(GetDlgItem(dialog, id)); }
  // Clicks 4 pixels in from the left, where a check box or radio button has its mark; the middle
  // of a wide control may lie beyond its label. A failed ASSERT here returns from this helper
  // only, and the calling script goes on.
  static void Click(HWND dialog, int id) {
    QWidget* w = Item(dialog, id);
    ASSERT_NE(w, nullptr) << "control " << id;
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(4, w->height() / 2));
  }
  // Replaces a field's text as a user does: focus it, select everything, type.
  static void Retype(HWND dialog, int id, const char* text) {
    SetFocus(GetDlgItem(dialog, id));
    QWidget* w = Item(dialog, id);
    QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(w, text);
  }
  static CString Text(HWND dialog, int id) {
    CString s;
    CWnd::FromHandle(dialog)->GetDlgItemText(id, s);
    return s;
  }
};

TEST_F(UiAfxDialog, TypedAndClickedValuesReachTheMembersOnOk) {
  AccountDialog dialog;
  ModalAnswerer answerer;
  // Queued before DoModal, which does not return until this script has closed the dialog.
  answerer.ExpectDialog(kAccountDialog, [&](HWND hwnd) {
    // Loaded from the members by OnInitDialog.
    EXPECT_EQ(Text(hwnd, kIdName).str(), u"Ann");
    EXPECT_EQ(Text(hwnd, kIdAge).str(), u"30");
    // The member mode is 1, so the second button of the group must be the checked one.
    EXPECT_EQ(SendDlgItemMessageW(hwnd, kIdModeB, BM_GETCHECK, 0, 0), static_cast<LRESULT>(BST_CHECKED));
    EXPECT_EQ(SendDlgItemMessageW(hwnd, kIdColour, CB_GETCURSEL, 0, 0), 2);
    EXPECT_EQ(dialog.nameEdit.m_hWnd, GetDlgItem(hwnd, kIdName));

    Retype(hwnd, kIdName, "Bob");
    Retype(hwnd, kIdAge, "42");
    // The box starts checked, so one click clears it. The next click moves mode from 1 to 0, and
    // the colour is left alone to show that an untouched field comes back as 2.
    Click(hwnd, kIdNotify);
    Click(hwnd, kIdModeA);
    Click(hwnd, kIdApply);
    pgr::test::SaveScreen(WidgetOf(hwnd), "UiAfxDialog-account");
    Click(hwnd, IDOK);
  });
  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_EQ(dialog.name.str(), u"Bob");
  EXPECT_EQ(dialog.age, 42);
  EXPECT_EQ(dialog.notify, static_cast<int>(BST_UNCHECKED));
  EXPECT_EQ(dialog.mode, 0);
  EXPECT_EQ(dialog.colour, 2);
  EXPECT_EQ(dialog.applyClicks, 1);
  // Only a lower bound, since typing can send a change notice for each keystroke.
  EXPECT_GT(dialog.nameChanges, 0);
  EXPECT_EQ(dialog.m_hWnd, nullptr);  // the window is gone when DoModal returns
  EXPECT_EQ(dialog.nameEdit.m_hWnd, nullptr);
}

TEST_F(UiAfxDialog, InvalidIntegerShowsTheMessageAndKeepsTheDialogOpenOnTheField) {
  AccountDialog dialog;
  ModalAnswerer answerer;
  // These are filled in by the script while the dialog is alive, because its controls are gone by
  // the time DoModal returns.
  bool openAfterFailure = false;
  HWND focusAfterFailure = nullptr;
  HWND ageEdit = nullptr;
  DWORD selectionAfterFailure = 0;
  // Expected ahead of time because the box opens from within the click on OK in the script below.
  // That click returns only after this handler has pressed the box's own OK.
  answerer.ExpectMessageBox(AFX_IDP_PARSE_INT, [](HWND box) {
    EXPECT_EQ(pgr::ui::MessageBoxText(box), u"Please enter an integer.");
    QTest::mouseClick(WidgetOf(pgr::ui::MessageBoxButton(box, IDOK)), Qt::LeftButton);
  });
  answerer.ExpectDialog(kAccountDialog, [&](HWND hwnd) {
    Retype(hwnd, kIdName, "Eve");
    // Starts with a digit on purpose: the text as a whole must be a number, so the leading 4 is
    // not accepted as the age.
    Retype(hwnd, kIdAge, "4x2");
    Click(hwnd, IDOK);
    openAfterFailure = IsWindow(hwnd) && IsWindowVisible(hwnd);
    focusAfterFailure = GetFocus();
    ageEdit = GetDlgItem(hwnd, kIdAge);
    // EM_GETSEL packs the start of the selection in the low word and its end in the high word.
    // With all of "4x2" selected that is 0 and 3.
    selectionAfterFailure = static_cast<DWORD>(SendDlgItemMessageW(hwnd, kIdAge, EM_GETSEL, 0, 0));
    // The members before the failing field were taken; the failing one kept its value.
    EXPECT_EQ(dialog.name.str(), u"Eve");
    EXPECT_EQ(dialog.age, 30);
    QTest::keyClicks(Item(hwnd, kIdAge), "7");  // replaces the selected text
    // The typed 7 took the place of the selected text, so this save parses 7 and closes the dialog
    // without a second message box.
    Click(hwnd, IDOK);
  });
  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_TRUE(openAfterFailure);
  // Without this check the next comparison would also pass if both handles were null.
  EXPECT_NE(ageEdit, nullptr);
  EXPECT_EQ(focusAfterFailure, ageEdit);
  EXPECT_EQ(LOWORD(selectionAfterFailure), 0);
  EXPECT_EQ(HIWORD(selectionAfterFailure), 3);
  EXPECT_EQ(dialog.age, 7);
  EXPECT_EQ(answerer.TimesAnswered(pgr::ui::ModalKind::kMessageBox, AFX_IDP_PARSE_INT), 1);
}

TEST_F(UiAfxDialog, CancelLeavesTheMembersUntouched) {
  AccountDialog dialog;
  ModalAnswerer answerer;
  answerer.ExpectDialog(kAccountDialog, [&](HWND hwnd) {
    Retype(hwnd, kIdName, "Mallory");
    // Cancel does not save, so this text is never parsed and no message box has to be expected.
    Retype(hwnd, kIdAge, "not a number");
    Click(hwnd, kIdNotify);
    Click(hwnd, IDCANCEL);
  });
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  EXPECT_EQ(dialog.name.str(), u"Ann");
  EXPECT_EQ(dialog.age, 30);
  EXPECT_EQ(dialog.notify, static_cast<int>(BST_CHECKED));
  EXPECT_EQ(dialog.mode, 1);
}

// The module holds only templates 3100 and 3101, so 9999 cannot be found. The result -1 differs
// from both IDOK and IDCANCEL, so a caller can tell a dialog that never opened from one the user
// closed.
TEST_F(UiAfxDialog, MissingTemplateFailsDoModalWithMinusOne) {
  CDialog dialog(9999);
  EXPECT_EQ(dialog.DoModal(), -1);
  EXPECT_EQ(dialog.m_hWnd, nullptr);
}

// Must be created with new, because it deletes itself. The counter belongs to the caller and has
// to outlive the dialog; it is how the test learns of the deletion without touching the freed
// object.
class ToolDialog : public CDialog {
 public:
  explicit ToolDialog(int* deleted) : deleted_(deleted) {}
  ~ToolDialog() override { ++*deleted_; }

 protected:
  // The base version calls EndDialog, which ends a modal loop but does not destroy a modeless
  // window.
  void OnCancel() override { DestroyWindow(); }
  // Runs last in the window's destruction, after the object has let go of its handle, so nothing
  // touches the members after the delete.
  void PostNcDestroy() override { delete this; }

 private:
  int* deleted_;
};

TEST_F(UiAfxDialog, ModelessDialogDeletesItselfWhenItsWindowGoes) {
  int deleted = 0;
  auto* tool = new ToolDialog(&deleted);
  ASSERT_TRUE(tool->Create(kToolDialog));
  // Copied now because tool dangles once the click on Close has run.
  const HWND hwnd = tool->m_hWnd;
  EXPECT_TRUE(IsWindowVisible(hwnd));
  EXPECT_EQ(CWnd::FromHandlePermanent(hwnd), tool);
  pgr::test::SaveScreen(WidgetOf(hwnd), "UiAfxDialog-tool");

  Click(hwnd, IDCANCEL);  // OnCancel destroys the window; the object goes with it
  EXPECT_EQ(deleted, 1);
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(CWnd::FromHandlePermanent(hwnd), nullptr);
}

// ---- keys a modal dialog's control keeps through PreTranslateMessage --------------------

using pgr::ui::dlgtest::TextOf;
using pgr::ui::dlgtest::controls::kTemplate;
using pgr::ui::dlgtest::controls::kTemplateId;
using pgr::ui::dlgtest::controls::kTyped;

const pgr::ui::ResLanguage kControlsLanguages[] = {
    {1033, nullptr, 0, &kTemplate, 1, nullptr, 0, nullptr, 0}};
const pgr::ui::ResModule kControlsModule{"controls-dialog", kControlsLanguages,
                                         std::size(kControlsLanguages)};

HINSTANCE ControlsModule() {
  // The static registers the module on the first call only; later calls return the same handle.
  static const HINSTANCE instance =
      pgr::ui::RegisterResourceModule(kControlsModule, reinterpret_cast<HINSTANCE>(0x1A7F));
  return instance;
}

// An edit that keeps F2 and the letter q for itself through PreTranslateMessage, as a
// program's control keeps keys from the dialog around it; what its procedure sees of
// them is recorded.
class CKeyGrabber : public CEdit {
 public:
  int f2 = 0;
  int q = 0;
  int keysDownInProc = 0;  // WM_KEYDOWN F2 that reached the procedure anyway
  // Returning TRUE tells the message loop that the message is used up, so it is neither translated
  // nor dispatched to the window. F2 is caught as a key press because it produces no character.
  // The letter is caught as WM_CHAR, so its WM_KEYDOWN still goes through.
  BOOL PreTranslateMessage(MSG* msg) override {
    // A message for another window is not this control's to take, even if it is offered here.
    if (msg->hwnd != m_hWnd) return FALSE;
    if (msg->message == WM_KEYDOWN && msg->wParam == VK_F2) {
      ++f2;
      return TRUE;
    }
    if (msg->message == WM_CHAR && msg->wParam == u'q') {
      ++q;
      return TRUE;
    }
    return FALSE;
  }

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_KEYDOWN && wParam == VK_F2) ++keysDownInProc;
    return CEdit::WindowProc(message, wParam, lParam);
  }
};

class CGrabberDialog : public CDialog {
 public:
  CGrabberDialog() : CDialog(kTemplateId) {}
  CKeyGrabber grabber;
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    // The template has already made the edit; this puts the grabber over that window, so it comes
    // after the base call.
    grabber.SubclassDlgItem(kTyped, this);
    return TRUE;
  }
};

TEST(UiAfxDialogKeys, AModalDialogsControlsPreTranslateTypedKeys) {
  const HINSTANCE previous = AfxGetResourceHandle();
  // Set before DoModal, which looks the template up through this handle.
  AfxSetResourceHandle(ControlsModule());
  CGrabberDialog dialog;
  std::u16string typed;
  int cancels = 0;
  ModalAnswerer answer;
  answer.ExpectDialog(kTemplateId, [&](HWND window) {
    HWND edit = GetDlgItem(window, kTyped);
    SetFocus(edit);
    QWidget* w = WidgetOf(edit);
    QTest::keyClick(w, Qt::Key_F2);
    // The p and r pass through to the edit and the q is taken on the way, so the field should hold
    // "pr".
    QTest::keyClicks(w, "pqr");
    // Read before Escape, while the edit still exists.
    typed = TextOf(edit);
    // Keys nobody pre-translates still reach the dialog manager: Escape cancels.
    QTest::keyClick(w, Qt::Key_Escape);
    // The script itself runs inside the dialog's loop, so the depth is still 1 even after Escape
    // has asked the dialog to end.
    cancels = pgr::ui::ModalLoopDepth() == 1 ? 1 : 0;
  });
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  EXPECT_EQ(dialog.grabber.f2, 1);
  EXPECT_EQ(dialog.grabber.keysDownInProc, 0) << "a consumed key never reaches the window";
  EXPECT_EQ(dialog.grabber.q, 1);
  EXPECT_EQ(typed, u"pr") << "nor its Qt control";
  EXPECT_EQ(cancels, 1);
  // The checks above are EXPECTs, which do not return, so a failed one still leaves the old handle
  // restored for the tests that follow.
  AfxSetResourceHandle(previous);
}

}  // namespace
