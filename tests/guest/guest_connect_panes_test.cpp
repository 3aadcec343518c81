// The phonebook pane of the program's main window as the operator uses it against test
// Hosts: a double click on an entry shows the Host's screen, the row's picture follows the
// session kinds the connection has open, Remote Desktop on two selected entries opens two
// connections, and Disconnect in the pane ends them.

#include "guest_connect_fixture.h"

#include <QThreadPool>
#include <QWidget>

#include "guest_fleet_fixture.h"
#include "platform/ui/afx_cmdui.h"
#include "platform/ui/commctl_types.h"
#include "platform/ui/ui_qt.h"
#include "products/winnt/guest/panes/dlg_action_phonebook.h"
#include "support/ui_screens.h"

namespace guest_connect {
namespace {

class GuestPhonebookPane : public GuestFleetTest {
 protected:

  // Starts the Hosts, one entry and profile each, and shows the entries' folder in the
  // phonebook pane, which the operator picks as the Remote Control tab's view.
  void StartHostsAndShowTheirFolder(std::size_t count) {
    pgr_testhost::FleetScreen screen;
    screen.width = 320;
    screen.height = 200;
    std::string why;
    ASSERT_TRUE(fleet_.Start(count, pgr_testhost::HostFleet::MovingScreen(screen), &why)) << why;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string name = "Desk " + std::to_string(i + 1);
      ASSERT_NO_FATAL_FAILURE(AddTcpProfile(name.c_str(), fleet_.port(i)));
      WriteEntry(name, "127.0.0.1", name.c_str());
    }
    TNavigationBarTabView* tab = frame_->RemoteControlTab();
    ASSERT_NE(tab, nullptr);
    pane_ = tab->phonebookPane;
    ASSERT_NE(pane_, nullptr);
    ASSERT_GE(tab->phonebookViewIndex, 0);
    // As the program's start does once the window is up; then the operator opens the
    // Remote Control tab and picks the phonebook in its bar.
    frame_->RestoreNavigationTab();
    frame_->ActivateTabView(tab);
    CView* view = tab->views[static_cast<std::size_t>(tab->phonebookViewIndex)];
    // The frame made here has no document's view: another of the tab's views stands as
    // the one shown before, as the operator moves from it to the phonebook.
    if (frame_->GetActiveView() == nullptr) frame_->SetActiveView(tab->views.front() != view ? tab->views.front() : tab->views.back());
    frame_->SendMessage(0x801, tab->key, reinterpret_cast<LPARAM>(view));
    ASSERT_EQ(frame_->ActivePaneWindow(), pane_) << "the ribbon's Host commands go to the phonebook";
    pane_->LoadFromConfig(frame_->GetConfig());  // the new profiles
    pane_->LoadFolder(CString(folder_.u16string().c_str()) + CString(u"/"), CString(u"*.rzp"), true);
    ASSERT_EQ(pane_->List().GetItemCount(), static_cast<int>(count));
  }

  int RowOf(const std::u16string& description) const {
    for (int row = 0; row < pane_->List().GetItemCount(); ++row) {
      if (std::u16string(pane_->List().GetItemText(row, 0).GetString()) == description) return row;
    }
    return -1;
  }
  int ImageOf(int row) const { return RowImageOf(pane_->List(), row); }
  void Select(const std::vector<int>& rows) {
    pane_->List().SetItemState(-1, 0, LVIS_SELECTED | LVIS_FOCUSED);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const UINT state = LVIS_SELECTED | (i == 0 ? LVIS_FOCUSED : 0);
      pane_->List().SetItemState(rows[i], state, state);
    }
  }
  // The ribbon's question for a command's state, through the frame.
  bool Enabled(UINT id) const {
    CCmdUIState state(id);
    frame_->OnUpdateRoutedCommand(&state);
    return state.m_bEnabled != FALSE;
  }
  // Nothing of the connections is left. Qt keeps the threads of its own pool (pictures
  // drawn on the way) until they expire; they are not the program's and go first.
  ::testing::AssertionResult NothingLeftOf(int threads) {
    QThreadPool::globalInstance()->waitForDone();
    return NothingLeft(threads);
  }

  CDlgActionPhoneBook* pane_ = nullptr;
};

TEST_F(GuestPhonebookPane, ADoubleClickShowsTheHostAndDisconnectInThePaneEndsIt) {
  ASSERT_NO_FATAL_FAILURE(StartHostsAndShowTheirFolder(1));
  QThreadPool::globalInstance()->waitForDone();
  const int threads = ThreadCount();
  const int row = RowOf(u"Desk 1");
  ASSERT_GE(row, 0);
  const int idle = ImageOf(row);

  pgr::ui::testing::ModalAnswerer answers;
  NMITEMACTIVATE click{};
  click.hdr.hwndFrom = pane_->List().GetSafeHwnd();
  click.hdr.idFrom = CDlgActionPhoneBook::IDC_ENTRIES;
  click.hdr.code = NM_DBLCLK;
  click.iItem = row;
  pane_->SendMessage(WM_NOTIFY, CDlgActionPhoneBook::IDC_ENTRIES, reinterpret_cast<LPARAM>(&click));
  ASSERT_EQ(frame_->Connections().size(), 1u);
  ASSERT_TRUE(Pump([&] { return Shown(0); })) << DescribeWindow();

  // The row is the connection's now, and its picture shows the open remote desktop.
  const CSessionListItem* item = pane_->ItemAt(row);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->connection, frame_->Connections()[0]->control);
  ASSERT_TRUE(Pump([&] { return (item->openKinds & 1) != 0; })) << item->openKinds;
  EXPECT_NE(ImageOf(row), idle);
  pgr::test::SaveScreen(pgr::ui::WidgetOf(pane_->GetSafeHwnd()), "guest_phonebook_pane_connected");

  // A second double click on the connected row opens nothing more.
  pane_->SendMessage(WM_NOTIFY, CDlgActionPhoneBook::IDC_ENTRIES, reinterpret_cast<LPARAM>(&click));
  EXPECT_EQ(frame_->Connections().size(), 1u);

  // Disconnect, as the ribbon sends it to the pane.
  Select({row});
  EXPECT_TRUE(Enabled(30700));
  frame_->SendMessage(WM_COMMAND, 30700, 0);
  EXPECT_TRUE(Pump([&] { return frame_->Connections().empty(); })) << fleet_.Transcripts();
  EXPECT_EQ(pane_->ItemAt(row)->connection, nullptr);
  EXPECT_EQ(ImageOf(row), idle) << "the picture is the idle Host's again";
  EXPECT_FALSE(Enabled(30700));
  std::string why;
  EXPECT_TRUE(fleet_.FinishAll(20000, &why)) << why;
  EXPECT_TRUE(NothingLeftOf(threads));
}

TEST_F(GuestPhonebookPane, RemoteDesktopOnTwoSelectedEntriesOpensTwoConnections) {
  ASSERT_NO_FATAL_FAILURE(StartHostsAndShowTheirFolder(2));
  QThreadPool::globalInstance()->waitForDone();
  const int threads = ThreadCount();
  pgr::ui::testing::ModalAnswerer answers;
  Select({RowOf(u"Desk 1"), RowOf(u"Desk 2")});
  EXPECT_TRUE(Enabled(32850));
  frame_->SendMessage(WM_COMMAND, 32850, 0);
  ASSERT_TRUE(Pump([&] { return frame_->Connections().size() == 2 && Shown(0) && Shown(1); }, 60s))
      << frame_->Connections().size() << " connections; " << DescribeWindow();
  EXPECT_NE(RemoteFrame(0), RemoteFrame(1));
  for (const char16_t* name : {u"Desk 1", u"Desk 2"}) {
    const CSessionListItem* item = pane_->ItemAt(RowOf(name));
    ASSERT_NE(item, nullptr);
    EXPECT_NE(item->connection, nullptr) << "each row is bound to its own connection";
    EXPECT_TRUE(Pump([&] { return (item->openKinds & 1) != 0; }));
  }
  EXPECT_NE(pane_->ItemAt(0)->connection, pane_->ItemAt(1)->connection);

  // With both selected and both open, the checked command is there to end them; Disconnect
  // for the selection ends both.
  EXPECT_TRUE(Enabled(32850));
  frame_->SendMessage(WM_COMMAND, 30702, 0);
  EXPECT_TRUE(Pump([&] { return frame_->Connections().empty(); }, 60s)) << fleet_.Transcripts();
  std::string why;
  EXPECT_TRUE(fleet_.FinishAll(20000, &why)) << why;
  EXPECT_TRUE(NothingLeftOf(threads));
}

}  // namespace
}  // namespace guest_connect
