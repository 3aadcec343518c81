// Phonebook rows dragged onto a folder of the main frame's phonebook tree, through the
// window layer's drag session as a user's drag goes: the entry moves into that folder (or
// is copied with Ctrl), the frame offers it to the pane, and the row of a moved entry
// leaves the folder's list.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/ole_dragdrop.h"
#include "products/winnt/guest/framework/base_view.h"
#include "products/winnt/guest/framework/drop_target.h"
#include "products/winnt/guest/panes/tests/phonebook_pane_fixture.h"
#include "products/winnt/guest/shell/tests/main_frame_commands_fixture.h"

namespace pane_test {
namespace {

using main_frame_test::U16;

std::function<DROPEFFECT(const pgr::ui::DataObject&)> g_treeDrop;

DROPEFFECT DropThroughSession(const pgr::ui::DataObject& data, DWORD) { return g_treeDrop(data); }

class PhonebookPaneTreeDragTest : public main_frame_test::MainFrameTest {
 protected:
  void SetUp() override {
    MainFrameTest::SetUp();
    remote_ = AddRemoteControlTab();
    MainFrameTestPeer::Activate(*frame_, remote_, kTabKindRemoteControl);
    remote_->deviceBar.RegisterDropTarget(&remote_->deviceBar, GetPhoneBookTreeClipboardFormat());
    previousHost_ = SetDefaultActionPaneHost(&host_);
    previousRunner_ = SetPaneDragRunnerForTesting(&DropThroughSession);
    // The pane in a view of its own beside the bar, over the phonebook's root folder.
    auto view = std::make_unique<CDlgBaseCfgView>(new CDlgActionPhoneBook, CDlgActionPhoneBook::IDD);
    ASSERT_TRUE(view->Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, CRect(250, 0, 590, 400), frame_.get(), 0xE950));
    pane_ = static_cast<CDlgActionPhoneBook*>(view->GetPage());
    paneView_ = std::move(view);
    host_.phonebook = U16(phonebook_) + u"/";
  }
  void TearDown() override {
    SetPaneDragRunnerForTesting(previousRunner_);
    SetDefaultActionPaneHost(previousHost_);
    g_treeDrop = nullptr;
    if (paneView_ && paneView_->GetSafeHwnd()) paneView_->DestroyWindow();
    paneView_.reset();
    MainFrameTest::TearDown();
  }

  CTreeCtrlEx* Tree() const { return remote_->deviceBar.GetTree(remote_->phonebookSection); }
  POINT ScreenPointOf(HTREEITEM item) const {
    CRect rect;
    Tree()->GetItemRect(item, &rect, TRUE);
    POINT point{rect.left + 4, (rect.top + rect.bottom) / 2};
    ::ClientToScreen(Tree()->GetSafeHwnd(), &point);
    return point;
  }

  TNavigationBarTabView* remote_ = nullptr;
  RecordingHost host_;
  CDlgActionPhoneBook* pane_ = nullptr;
  std::unique_ptr<CDlgBaseCfgView> paneView_;

 private:
  IActionPaneHost* previousHost_ = nullptr;
  PaneDragRunner previousRunner_ = nullptr;
};

TEST_F(PhonebookPaneTreeDragTest, RowsDroppedOnATreeFolderMoveThereOrAreCopiedWithCtrl) {
  ASSERT_TRUE(frame_->NewPhonebookFolder(remote_->phonebookRoot));
  const HTREEITEM folderItem = Tree()->GetSelectedItem();
  Tree()->GetEditControl()->SetWindowText(u"Servers");
  Tree()->EndEditLabelNow(FALSE);
  guest_test::Pump();
  ASSERT_TRUE(fs::is_directory(phonebook_ / "Servers"));
  WriteEntry(phonebook_, "mail.rzp", u"Mail", u"10.0.0.25");
  WriteEntry(phonebook_, "web.rzp", u"Web", u"10.0.0.80");
  pane_->LoadFromConfig(nullptr);
  ASSERT_EQ(pane_->List().GetItemCount(), 2);

  struct Case {
    const char* name;
    DWORD keys;
    const char* file;
    DROPEFFECT effect;
    int rowsLeft;
    bool sourceLeft;
  };
  const Case cases[] = {
      {"Ctrl copies", MK_LBUTTON | MK_CONTROL, "web.rzp", DROPEFFECT_COPY, 2, true},
      {"a plain drag moves", MK_LBUTTON, "mail.rzp", DROPEFFECT_MOVE, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int row = -1;
    for (int i = 0; i < pane_->List().GetItemCount(); ++i) {
      if (fs::path(pane_->GetEntryFilePath(i).GetString()).filename() == c.file) row = i;
    }
    ASSERT_GE(row, 0);
    pane_->List().SetItemState(-1, 0, LVIS_SELECTED | LVIS_FOCUSED);
    pane_->List().SetItemState(row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    DROPEFFECT done = DROPEFFECT_NONE;
    g_treeDrop = [&](const pgr::ui::DataObject& data) {
      auto offered = std::make_shared<pgr::ui::DataObject>(data);
      pgr::ui::DragSession session(offered, DROPEFFECT_COPY | DROPEFFECT_MOVE);
      // Entering proposes a copy; moving on over the folder, the keys decide.
      session.Move(ScreenPointOf(folderItem), c.keys);
      EXPECT_EQ(session.Move(ScreenPointOf(folderItem), c.keys), c.effect);
      done = session.Drop(ScreenPointOf(folderItem), c.keys);
      return done;
    };
    NMLISTVIEW begin{};
    begin.hdr.hwndFrom = pane_->List().GetSafeHwnd();
    begin.hdr.idFrom = CDlgActionPhoneBook::IDC_ENTRIES;
    begin.hdr.code = LVN_BEGINDRAG;
    begin.iItem = row;
    ::SendMessageW(pane_->m_hWnd, WM_NOTIFY, CDlgActionPhoneBook::IDC_ENTRIES, reinterpret_cast<LPARAM>(&begin));
    EXPECT_EQ(done, c.effect);
    EXPECT_TRUE(fs::exists(phonebook_ / "Servers" / c.file));
    EXPECT_EQ(fs::exists(phonebook_ / c.file), c.sourceLeft);
    EXPECT_EQ(pane_->List().GetItemCount(), c.rowsLeft);
  }
  // The frame offered each entry it took to the pane, which shows another folder.
  EXPECT_EQ(added_.size(), 2u);
}

}  // namespace
}  // namespace pane_test
