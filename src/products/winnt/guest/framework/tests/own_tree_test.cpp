#include "products/winnt/guest/framework/own_tree.h"

#include <gtest/gtest.h>

#include <QTest>

#include <functional>
#include <iterator>
#include <optional>
#include <string>

#include "platform/ui/afx_app.h"
#include "platform/ui/afx_dialog.h"
#include "platform/ui/afx_view.h"
#include "platform/ui/commctl_types.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/message.h"
#include "platform/ui/resource.h"
#include "platform/ui/testing/message_recorder.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"
#include "guest_test_fixture.h"

namespace {

using guest_test::DestroyAllTopLevel;
using pgr::ui::WidgetOf;
using pgr::ui::testing::MessageRecorder;

constexpr UINT kTreePaneTemplate = 960;
constexpr int kTreeId = 1400;

constexpr pgr::ui::ResDialogItem kTreePaneItems[] = {
    {kTreeId, u"SysTreeView32", nullptr,
     WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER | TVS_EDITLABELS | TVS_HASBUTTONS, 0, 7, 7, 150,
     100},
    {IDOK, u"Button", u"OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 7, 112, 50,
     14},
};
constexpr pgr::ui::ResDialog kTreeDialogs[] = {
    {kTreePaneTemplate, u"", WS_CHILD | WS_VISIBLE | DS_CONTROL | DS_SETFONT, 0, u"MS Shell Dlg", 8,
     0, 0, 170, 130, kTreePaneItems, std::size(kTreePaneItems)},
};
constexpr pgr::ui::ResLanguage kTreeLanguages[] = {
    {1033, nullptr, 0, kTreeDialogs, std::size(kTreeDialogs), nullptr, 0, nullptr, 0}};
constexpr pgr::ui::ResModule kTreeModule{"own-tree-test", kTreeLanguages,
                                         std::size(kTreeLanguages)};

HINSTANCE TreeModule() {
  static const HINSTANCE instance =
      pgr::ui::RegisterResourceModule(kTreeModule, reinterpret_cast<HINSTANCE>(0x0C71));
  return instance;
}

struct ItemData : ITreeItemData {
  ItemData(bool canRename, LPARAM itemValue) : rename(canRename), value(itemValue) {}
  bool CanRename() const override { return rename; }
  LPARAM Value() const override { return value; }
  bool rename;
  LPARAM value;
};

// A pane hosting the tree, as the program's panes do: it keeps the label edit's outcome and
// counts the default button, which must never see the keys meant for the edit.
class CTreePane : public CDialog {
 public:
  CTreePane() : CDialog(kTreePaneTemplate) {}
  std::optional<std::u16string> endedText;  // nullopt: no end; u"<null>": cancelled
  int okPresses = 0;
  int cancelPresses = 0;

 protected:
  void OnEndLabelEdit(NMHDR* header, LRESULT* result) {
    const auto* info = reinterpret_cast<NMTVDISPINFOW*>(header);
    endedText = info->item.pszText ? std::u16string(info->item.pszText) : u"<null>";
    *result = TRUE;
  }
  void OnOK() override { ++okPresses; }
  void OnCancel() override { ++cancelPresses; }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CTreePane, CDialog)
  ON_NOTIFY(TVN_ENDLABELEDITW, kTreeId, OnEndLabelEdit)
END_MESSAGE_MAP()

class GuestOwnTree : public ::testing::Test {
 protected:
  void SetUp() override {
    DestroyAllTopLevel();
    previous_ = AfxGetResourceHandle();
    AfxSetResourceHandle(TreeModule());
    ASSERT_TRUE(frame_.Create(nullptr, u"frame", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                              CRect(100, 100, 500, 400), nullptr, 0));
    ASSERT_TRUE(pane_.Create(kTreePaneTemplate, &frame_));
    ASSERT_TRUE(tree_.SubclassDlgItem(kTreeId, &pane_));
    root_ = tree_.InsertItem(TVIF_TEXT | TVIF_PARAM, u"Phonebook", 0, 0, 0, 0,
                             reinterpret_cast<LPARAM>(&rootData_), TVI_ROOT, TVI_LAST);
    office_ = tree_.InsertItem(TVIF_TEXT | TVIF_PARAM, u"Office", 0, 0, 0, 0,
                               reinterpret_cast<LPARAM>(&officeData_), root_, TVI_LAST);
    locked_ = tree_.InsertItem(TVIF_TEXT | TVIF_PARAM, u"Locked", 0, 0, 0, 0,
                               reinterpret_cast<LPARAM>(&lockedData_), root_, TVI_LAST);
    plain_ = tree_.InsertItem(u"Plain", root_);
    tree_.Expand(root_, TVE_EXPAND);
    tree_.SetFocus();
  }
  void TearDown() override {
    DestroyAllTopLevel();
    AfxSetResourceHandle(previous_);
  }

  HWND EditWindow() const {
    return reinterpret_cast<HWND>(tree_.SendMessage(TVM_GETEDITCONTROL));
  }
  HTREEITEM Item(int which) const {
    const HTREEITEM items[] = {root_, office_, locked_, plain_};
    return items[which];
  }
  void Press(Qt::Key key) { QTest::keyClick(WidgetOf(tree_.m_hWnd), key); }

  // The program's panes live inside the application's loop, which offers every key to
  // the windows' PreTranslateMessage first; the test types keys inside the same.
  static bool AppPreTranslate(void*, MSG* msg) { return AfxPreTranslateMessage(msg) != FALSE; }
  pgr::ui::LoopPreTranslateScope appLoop_{&AppPreTranslate, nullptr};

  HINSTANCE previous_ = nullptr;
  CFrameWnd frame_;
  CTreePane pane_;
  CTreeCtrlEx tree_;
  ItemData rootData_{true, 11};
  ItemData officeData_{true, 22};
  ItemData lockedData_{false, 33};
  HTREEITEM root_ = nullptr, office_ = nullptr, locked_ = nullptr, plain_ = nullptr;
};

enum { kRoot, kOffice, kLocked, kPlain };

struct KeyCase {
  const char* name;
  int item;  // kRoot...
  Qt::Key key;
  UINT request;  // 0: none
  LPARAM value;
  bool editing;
};

TEST_F(GuestOwnTree, F2AndF5AskTheFrameForTheSelectedItem) {
  const KeyCase cases[] = {
      {"F2 on a renamable item", kOffice, Qt::Key_F2, CTreeCtrlEx::kRenameRequest,
       22, true},
      {"F2 on the renamable root", kRoot, Qt::Key_F2, CTreeCtrlEx::kRenameRequest,
       11, true},
      {"F2 on an item that may not be renamed", kLocked, Qt::Key_F2, 0, 0, false},
      {"F2 on an item without data", kPlain, Qt::Key_F2, 0, 0, false},
      {"F5 on an item with data", kLocked, Qt::Key_F5,
       CTreeCtrlEx::kRefreshRequest, 33, false},
      {"F5 on an item without data", kPlain, Qt::Key_F5, 0, 0, false},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    MessageRecorder requests(frame_.m_hWnd,
                             {CTreeCtrlEx::kRenameRequest, CTreeCtrlEx::kRefreshRequest});
    ASSERT_TRUE(tree_.SelectItem(Item(c.item)));
    Press(c.key);
    if (c.request == 0) {
      EXPECT_TRUE(requests.Messages().empty());
    } else {
      ASSERT_EQ(requests.Messages().size(), 1u);
      const auto& m = requests.Messages()[0];
      EXPECT_EQ(m.message, c.request);
      EXPECT_EQ(m.wParam, reinterpret_cast<WPARAM>(root_));
      EXPECT_EQ(m.lParam, c.value);
    }
    EXPECT_EQ(EditWindow() != nullptr, c.editing);
    if (EditWindow()) tree_.EndEditLabelNow(TRUE);
  }
  EXPECT_EQ(pane_.okPresses, 0);
}

TEST_F(GuestOwnTree, RenameByKeyboardEndsWithTheTypedText) {
  ASSERT_TRUE(tree_.SelectItem(office_));
  Press(Qt::Key_F2);
  const HWND edit = EditWindow();
  ASSERT_NE(edit, nullptr);
  SendMessageW(edit, EM_SETSEL, 0, -1);
  QTest::keyClicks(WidgetOf(edit), "Branch");
  QTest::keyClick(WidgetOf(edit), Qt::Key_Return);
  ASSERT_TRUE(pane_.endedText.has_value());
  EXPECT_EQ(*pane_.endedText, u"Branch");
  EXPECT_EQ(tree_.GetItemText(office_), CString(u"Branch"));
  EXPECT_EQ(EditWindow(), nullptr);
  // The pane's default button never saw the Enter.
  EXPECT_EQ(pane_.okPresses, 0);
}

// Keys that come through a message loop with pre-translation (the application's own) reach
// the tree before the pane's dialog manager, which would press OK or Cancel with them.
struct LoopState {
  int keysSeen = 0;
  int keysExpected = 0;
};

bool PreTranslate(void* context, MSG* msg) {
  if (msg->message == WM_KEYDOWN) ++static_cast<LoopState*>(context)->keysSeen;
  return AfxPreTranslateMessage(msg) != FALSE;
}

bool AllKeysSeen(void* context) {
  const auto* state = static_cast<LoopState*>(context);
  return state->keysSeen >= state->keysExpected;
}

void RunPosted(HWND target, WPARAM key) {
  LoopState state{0, 1};
  ASSERT_TRUE(PostMessageW(target, WM_KEYDOWN, key, 1));
  int quit = 0;
  pgr::ui::RunMessageLoopUntil(&AllKeysSeen, &state, &PreTranslate, &state, &quit);
}

TEST_F(GuestOwnTree, PreTranslatedKeysGoToTheTreeAndItsEditBeforeTheDialog) {
  MessageRecorder requests(frame_.m_hWnd, {CTreeCtrlEx::kRenameRequest});
  ASSERT_TRUE(tree_.SelectItem(office_));
  RunPosted(tree_.m_hWnd, VK_F2);
  ASSERT_EQ(requests.Count(CTreeCtrlEx::kRenameRequest), 1);
  const HWND edit = EditWindow();
  ASSERT_NE(edit, nullptr);

  RunPosted(edit, VK_ESCAPE);
  ASSERT_TRUE(pane_.endedText.has_value());
  EXPECT_EQ(*pane_.endedText, u"<null>");
  EXPECT_EQ(tree_.GetItemText(office_), CString(u"Office"));
  EXPECT_EQ(pane_.cancelPresses, 0);

  pane_.endedText.reset();
  RunPosted(tree_.m_hWnd, VK_F2);
  ASSERT_NE(EditWindow(), nullptr);
  SetWindowTextW(EditWindow(), u"Head office");
  RunPosted(EditWindow(), VK_RETURN);
  ASSERT_TRUE(pane_.endedText.has_value());
  EXPECT_EQ(*pane_.endedText, u"Head office");
  EXPECT_EQ(pane_.okPresses, 0);
}

}  // namespace
