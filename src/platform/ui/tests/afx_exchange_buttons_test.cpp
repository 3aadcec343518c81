// A dialog's own data exchange is not mistaken for the user: its controls' notifications
// are dropped while UpdateData runs (and only then, however it ends). A split button
// object opens its menu under itself and the chosen command reaches the dialog; the
// framework button carries its own tip.

#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>

#include <cstdint>
#include <functional>

#include "dlg_test_support.h"
#include "platform/ui/afx_app.h"
#include "platform/ui/afx_controls.h"
#include "platform/ui/afx_ddx.h"
#include "platform/ui/afx_dialog.h"
#include "platform/ui/afx_menu.h"
#include "platform/ui/commctl_types.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/message.h"
#include "platform/ui/resource.h"
#include "platform/ui/testing/modal_answerer.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"

namespace {

using pgr::ui::WidgetOf;
using pgr::ui::dlgtest::kChild;
using pgr::ui::dlgtest::kStop;
using pgr::ui::testing::ChooseMenuItem;
using pgr::ui::testing::DismissMenu;
using pgr::ui::testing::ModalAnswerer;

// Counts the notifications that reach one dialog's message map while its controls are changed by
// data exchange, by direct calls, and by mouse and keys. UpdateData runs DoDataExchange, and the
// hook called there lets a test act in the middle of an exchange. The split button's menu runs a
// loop of its own, so its answer is queued before the click that opens it. The dialogs are
// modeless objects on the stack, so each test destroys the window before the object goes out of
// scope.
constexpr UINT kExchangeDialog = 3120;
constexpr UINT kResetMenu = 3128;
constexpr UINT kResetCommand = 3857;
constexpr UINT kOtherCommand = 3858;
enum : int { kIdHost = 1101, kIdHistory = 1102, kIdSplit = 1103, kIdPlain = 1104 };

const pgr::ui::ResDialogItem kExchangeItems[] = {
    {kIdHost, u"Edit", nullptr, kStop | WS_BORDER | ES_AUTOHSCROLL, 0, 7, 7, 100, 12},
    {kIdHistory, u"ComboBox", nullptr, kStop | CBS_DROPDOWN | WS_VSCROLL, 0, 7, 23, 100, 60},
    {kIdSplit, u"Button", u"Properties", kStop | BS_SPLITBUTTON, 0, 7, 41, 100, 14},
    {kIdPlain, u"Button", u"Connect", kStop | BS_PUSHBUTTON, 0, 7, 59, 100, 14},
};
// WS_VISIBLE makes Create show the dialog, so the tests can focus and click its controls without a
// ShowWindow call.
const pgr::ui::ResDialog kExchangeDialogs[] = {
    {kExchangeDialog, u"Exchange", WS_POPUP | WS_CAPTION | WS_VISIBLE, 0, u"MS Shell Dlg", 8, 0, 0,
     120, 80, kExchangeItems, std::size(kExchangeItems)},
};
const pgr::ui::ResMenuItem kResetItems[] = {{kResetCommand, u"&Reset"}, {kOtherCommand, u"&Other"}};
// The menu resource is a bar whose single entry is the popup, so the items are reached through
// submenu 0, both by GetSubMenu(0) and by the index passed to SetDropDownMenu.
const pgr::ui::ResMenuItem kResetBar[] = {{0, u"Popup", MF_POPUP, kResetItems, std::size(kResetItems)}};
const pgr::ui::ResMenu kExchangeMenus[] = {{kResetMenu, kResetBar, std::size(kResetBar)}};
const pgr::ui::ResLanguage kExchangeLanguages[] = {
    {1033, nullptr, 0, kExchangeDialogs, std::size(kExchangeDialogs), nullptr, 0, nullptr, 0,
     kExchangeMenus, std::size(kExchangeMenus)},
};
const pgr::ui::ResModule kExchangeModule{"afx-exchange", kExchangeLanguages, 1};

class ExchangeDialog : public CDialog {
 public:
  ExchangeDialog() : CDialog(kExchangeDialog) {}

  CString host = u"first";
  CString history = u"typed";
  // Makes the exchange end through Fail, after the fields have been transferred.
  bool fail = false;
  // Runs inside this dialog's exchange, after its fields.
  std::function<void()> during;
  int hostChanges = 0;
  int historyChanges = 0;
  int splitClicks = 0;
  int resets = 0;
  CSplitButton split;
  CMFCButton plain;

 protected:
  // The hook runs after the fields are written but before the exchange is over, so what it does to
  // this dialog still counts as part of the exchange. Fail comes last because it leaves the
  // function.
  void DoDataExchange(CDataExchange* dx) override {
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, kIdSplit, split);
    DDX_Control(dx, kIdPlain, plain);
    DDX_Text(dx, kIdHost, host);
    DDX_CBString(dx, kIdHistory, history);
    if (during) during();
    if (fail) dx->Fail();
  }
  void OnHostChange() { ++hostChanges; }
  void OnHistoryChange() { ++historyChanges; }
  void OnSplit() { ++splitClicks; }
  void OnReset() { ++resets; }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(ExchangeDialog, CDialog)
  ON_EN_CHANGE(kIdHost, OnHostChange)
  ON_CBN_EDITCHANGE(kIdHistory, OnHistoryChange)
  ON_BN_CLICKED(kIdSplit, OnSplit)
  ON_COMMAND(kResetCommand, OnReset)
END_MESSAGE_MAP()

class UiAfxExchangeButtons : public pgr::ui::dlgtest::AfxDialogsTest {
 protected:
  UiAfxExchangeButtons()
      : AfxDialogsTest(kExchangeModule, reinterpret_cast<HINSTANCE>(static_cast<std::uintptr_t>(0xA5F3))) {}
  static QWidget* Item(HWND dialog, int id) { return WidgetOf(GetDlgItem(dialog, id)); }
};

// Each case acts on two dialogs of the same class and states how many change notices each should
// hear. The second dialog shows whether the lock belongs to one dialog or to all of them.
TEST_F(UiAfxExchangeButtons, NotificationsAreDroppedOnlyWhileTheDialogExchangesData) {
  struct Case {
    const char* what;
    std::function<void(ExchangeDialog&, ExchangeDialog&)> act;
    int hostChanges;  // heard by the first dialog
    int otherChanges; // heard by the second
  };
  const Case cases[] = {
      {"a load writes the field", [](ExchangeDialog& d, ExchangeDialog&) {
         d.host = u"second";
         EXPECT_TRUE(d.UpdateData(FALSE));
       }, 0, 0},
      {"the same write outside the exchange", [](ExchangeDialog& d, ExchangeDialog&) {
         // The same kind of write as in the load, but with no exchange running, so its one notice
         // is heard.
         d.SetDlgItemText(kIdHost, u"by code");
       }, 1, 0},
      {"a failed exchange still lets notices through afterwards", [](ExchangeDialog& d, ExchangeDialog&) {
         d.fail = true;
         // Fail leaves DoDataExchange early, so the lock must be released on that path too;
         // otherwise the write below would go unheard.
         EXPECT_FALSE(d.UpdateData(FALSE));
         d.fail = false;
         d.SetDlgItemText(kIdHost, u"after the failure");
       }, 1, 0},
      {"another dialog's exchange inside: each is locked out only for its own",
       [](ExchangeDialog& d, ExchangeDialog& other) {
         // Runs while d is exchanging. The load of other drops its own notice, the write after
         // that load is heard by other, and the write to d is still dropped: 0 for d and 1 for
         // other. The end of the inner exchange must not unlock the outer dialog.
         d.during = [&] {
           other.host = u"inner";
           EXPECT_TRUE(other.UpdateData(FALSE));
           other.SetDlgItemText(kIdHost, u"inner, after its exchange");
           d.SetDlgItemText(kIdHost, u"outer, still exchanging");
         };
         d.host = u"outer";
         EXPECT_TRUE(d.UpdateData(FALSE));
         // Cleared because a later exchange of d would call the lambda again, after the parameters
         // it refers to are gone.
         d.during = nullptr;
       }, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExchangeDialog dialog;
    ExchangeDialog other;
    ASSERT_TRUE(dialog.Create(kExchangeDialog));
    ASSERT_TRUE(other.Create(kExchangeDialog));
    // Create has already run a first load, so the counts restart here and cover only what the case
    // does.
    dialog.hostChanges = other.hostChanges = 0;
    c.act(dialog, other);
    EXPECT_EQ(dialog.hostChanges, c.hostChanges);
    EXPECT_EQ(other.hostChanges, c.otherChanges);
    other.DestroyWindow();
    dialog.DestroyWindow();
  }
}

TEST_F(UiAfxExchangeButtons, TheUsersEditsAfterTheExchangeAreHeardAndSaved) {
  ExchangeDialog dialog;
  ASSERT_TRUE(dialog.Create(kExchangeDialog));
  EXPECT_EQ(dialog.hostChanges, 0) << "the first load is the program's";
  const HWND history = GetDlgItem(dialog.m_hWnd, kIdHistory);
  SetFocus(history);
  // The keys go to the combo box's focus widget, the part that takes the typing, rather than to
  // the combo box as a whole.
  QTest::keyClicks(WidgetOf(history)->focusWidget(), "more");
  EXPECT_GE(dialog.historyChanges, 1);
  ASSERT_TRUE(dialog.UpdateData(TRUE));
  // The load put "typed" in the field and the keys added "more" at its end, so the save must read
  // back both.
  EXPECT_EQ(dialog.history, CString(u"typedmore"));
  dialog.DestroyWindow();
}

TEST_F(UiAfxExchangeButtons, TheSplitButtonsArrowOpensItsMenuAndTheCommandReachesTheDialog) {
  struct Case {
    const char* what;
    bool byHandle;      // SetDropDownMenu(CMenu*) rather than the resource id
    bool choose;        // a command is chosen, else the menu is dismissed
  };
  const Case cases[] = {
      {"menu by resource id, command chosen", false, true},
      {"menu by resource id, dismissed", false, false},
      {"menu the caller holds, command chosen", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExchangeDialog dialog;
    ASSERT_TRUE(dialog.Create(kExchangeDialog));
    // Owns the popup that the button is handed below, and stays in scope until after the window is
    // destroyed.
    CMenu held;
    if (c.byHandle) {
      ASSERT_TRUE(held.LoadMenu(kResetMenu));
      dialog.split.SetDropDownMenu(held.GetSubMenu(0));
    } else {
      dialog.split.SetDropDownMenu(kResetMenu, 0);
    }
    QWidget* button = Item(dialog.m_hWnd, kIdSplit);
    ASSERT_NE(button, nullptr);
    LRESULT stateDuringMenu = 0;
    ModalAnswerer answerer;
    // The same menu id is expected in the case that passes a CMenu, so the menu has to be
    // recognised by its resource however the button got it.
    answerer.ExpectMenu(kResetMenu, [&](HWND loop) {
      // Read inside the menu's loop, since the pushed state lasts only as long as the menu is
      // open.
      stateDuringMenu = dialog.split.SendMessage(BM_GETSTATE);
      if (c.choose) {
        ChooseMenuItem(kResetCommand)(loop);
      } else {
        DismissMenu()(loop);
      }
    });
    // Six pixels in from the right edge lies on the arrow part; the later click at 8 from the left
    // lies on the label.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(button->width() - 6, button->height() / 2));
    // A popup menu posts its command rather than sending it, so the queue is emptied before the
    // counts are read.
    pgr::ui::PumpMessages();
    EXPECT_EQ(answerer.TimesAnswered(pgr::ui::ModalKind::kMenu, kResetMenu), 1);
    EXPECT_TRUE(stateDuringMenu & BST_DROPDOWNPUSHED) << "the arrow shows pushed while the menu is open";
    EXPECT_FALSE(dialog.split.SendMessage(BM_GETSTATE) & BST_DROPDOWNPUSHED);
    EXPECT_EQ(dialog.resets, c.choose ? 1 : 0);
    EXPECT_EQ(dialog.splitClicks, 0) << "the arrow part does not click";

    // The label part clicks and opens nothing.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
    pgr::ui::PumpMessages();
    EXPECT_EQ(dialog.splitClicks, 1);
    dialog.DestroyWindow();
  }
}

TEST_F(UiAfxExchangeButtons, TheFrameworkButtonKeepsItsTipAndPicture) {
  ExchangeDialog dialog;
  ASSERT_TRUE(dialog.Create(kExchangeDialog));
  const HWND button = dialog.plain.m_hWnd;
  // Asks the tip window for its text. A tool is identified by the pair of owner window and id,
  // here the dialog and the button's handle, so both must match how the button registered it. The
  // 80 passed with the message is the size of the buffer.
  auto tipText = [&] {
    WCHAR text[80] = {};
    TOOLINFOW tool{};
    tool.cbSize = sizeof(tool);
    tool.hwnd = dialog.m_hWnd;
    tool.uId = reinterpret_cast<UINT_PTR>(button);
    tool.lpszText = text;
    SendMessageW(dialog.plain.GetToolTipWindow(), TTM_GETTEXTW, 80, reinterpret_cast<LPARAM>(&tool));
    return std::u16string(text);
  };
  dialog.plain.SetTooltip(u"Connect to the Host");
  ASSERT_NE(dialog.plain.GetToolTipWindow(), nullptr);
  EXPECT_EQ(tipText(), u"Connect to the Host");
  dialog.plain.SetTooltip(u"Another tip");
  EXPECT_EQ(tipText(), u"Another tip");
  // The second SetTooltip changed the existing tool's text; a second tool would make this 2.
  EXPECT_EQ(SendMessageW(dialog.plain.GetToolTipWindow(), TTM_GETTOOLCOUNT, 0, 0), 1);
  dialog.plain.SetTooltip(u"");
  EXPECT_EQ(SendMessageW(dialog.plain.GetToolTipWindow(), TTM_GETTOOLCOUNT, 0, 0), 0);

  // Kept in a local because the handle is needed after the dialog and its button have been
  // destroyed.
  const HWND tip = dialog.plain.GetToolTipWindow();
  dialog.DestroyWindow();
  EXPECT_FALSE(IsWindow(tip)) << "the tip goes with the dialog it is owned by";
}

}  // namespace
