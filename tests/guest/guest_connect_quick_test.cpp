// The quick-connect pane of the program's main window as the operator uses it against a
// test Host: an address typed with the "TCP/IP (TCP)" profile connects, enters the history
// and shows the Host's screen; the connection is listed with a picture of its open kinds,
// and a session command on the chosen connection ends its remote desktop; while the address
// box has the focus the ribbon's Remote Desktop connects the typed Host, with the
// quick-connect properties the operator edited, which the split button's menu resets.

#include "guest_connect_fixture.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QWidget>

#include "guest_fleet_fixture.h"
#include "platform/ui/afx_cmdui.h"
#include "platform/ui/commctl_types.h"
#include "platform/ui/ui_qt.h"
#include "products/winnt/guest/framework/prs_cfg_conprop.h"
#include "products/winnt/guest/panes/dlg_action_quick_connect.h"
#include "support/ui_screens.h"

namespace guest_connect {
namespace {

using pgr::ui::WidgetOf;

class GuestQuickConnectPane : public GuestFleetTest {
 protected:
  void TearDown() override {
    std::error_code ignored;
    fs::remove(CMainFrame::GetConnectionPropertiesPath(false), ignored);
    GuestFleetTest::TearDown();
  }

  // Starts the Host, points the program's own "TCP/IP (TCP)" profile at its port and shows
  // the quick-connect pane, which the operator picks as the Remote Control tab's view.
  void StartHostAndShowThePane() {
    pgr_testhost::FleetScreen screen;
    screen.width = 320;
    screen.height = 200;
    std::string why;
    ASSERT_TRUE(fleet_.Start(1, pgr_testhost::HostFleet::MovingScreen(screen), &why)) << why;
    ASSERT_NO_FATAL_FAILURE(PointTcpProfileAt(fleet_.port(0)));
    // The program makes the panes' windows once its frame is up, and loads them when its
    // start-up completes; here the frame came up without the program around it.
    frame_->CreateNavigationPanes();
    TNavigationBarTabView* tab = frame_->RemoteControlTab();
    ASSERT_NE(tab, nullptr);
    pane_ = dynamic_cast<CDlgActionQuickConnect*>(tab->quickConnectPane);
    ASSERT_NE(pane_, nullptr);
    ASSERT_GE(tab->quickConnectViewIndex, 0);
    CView* view = tab->views[static_cast<std::size_t>(tab->quickConnectViewIndex)];
    // The operator comes from another view (the phonebook's; the frame made here may have
    // no document's view to swap with) and picks quick connect.
    ASSERT_GE(tab->phonebookViewIndex, 0);
    CView* before = tab->views[static_cast<std::size_t>(tab->phonebookViewIndex)];
    if (frame_->GetActiveView() == nullptr) frame_->SetActiveView(before);
    if (frame_->GetActiveView() == view) frame_->ShowView(tab, before);
    frame_->ShowView(tab, view);
    ASSERT_EQ(frame_->ActivePaneWindow(), pane_) << "the ribbon's Host commands go to quick connect";
    pane_->LoadFromConfig(frame_->GetConfig());
    frame_->ShowWindow(SW_SHOW);
    ASSERT_EQ(Text(pane_->GetDlgItem(CDlgActionQuickConnect::IDC_PROFILE)->m_hWnd), u"TCP/IP (TCP)");
  }

  void PointTcpProfileAt(int port) {
    KxXmlConfigKovraGuest* config = frame_->GetGuestConfig();
    ASSERT_NE(config, nullptr);
    const std::int32_t path[2] = {kKxGuestTagConfiguration, kKxGuestTagCommunication};
    KxXmlTagInstance* communication = config->SelectPath(path, 2);
    ASSERT_NE(communication, nullptr);
    for (std::uint32_t i = 0; i < communication->ChildCount(); ++i) {
      KxXmlTagInstance* profile = communication->GetChildAt(i);
      KxString name;
      KxXmlGetText(profile, kKxGuestProfileName, name);
      if (profile->GetTagId() != kKxGuestTagTcp || !name.EqualsNoCase(KxString(u"TCP/IP (TCP)"))) continue;
      KxXmlSetNumberCreate(profile, kKxGuestProfileEnable, 1);
      KxXmlSetNumberCreate(profile, kKxGuestUseDefaultPorts, 0);
      KxXmlSetNumberCreate(profile, kKxGuestSendPort, port);
      return;
    }
    FAIL() << "the program's configuration has no \"TCP/IP (TCP)\" profile";
  }

  static std::u16string Text(HWND window) {
    const int n = GetWindowTextLengthW(window);
    std::u16string s(static_cast<std::size_t>(n) + 1, u'\0');
    s.resize(static_cast<std::size_t>(GetWindowTextW(window, s.data(), n + 1)));
    return s;
  }
  HWND Item(int id) const { return GetDlgItem(pane_->GetSafeHwnd(), id); }
  // Whether the control is one the pane shows (its own style; the frame may be hidden).
  bool Shows(int id) const { return (GetWindowLongW(Item(id), GWL_STYLE) & WS_VISIBLE) != 0; }
  // Types into the address box as the operator does.
  void Type(const char* text) {
    QLineEdit* edit = dynamic_cast<QComboBox*>(WidgetOf(Item(CDlgActionQuickConnect::IDC_ADDRESS)))->lineEdit();
    QTest::mouseClick(edit, Qt::LeftButton);
    edit->selectAll();
    QTest::keyClicks(edit, text);
  }
  std::u16string FirstHistoryEntry() const {
    const HWND box = Item(CDlgActionQuickConnect::IDC_ADDRESS);
    if (SendMessageW(box, CB_GETCOUNT, 0, 0) <= 0) return u"<none>";
    WCHAR text[256] = {};
    SendMessageW(box, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(text));
    return text;
  }
  int ImageOf(int row) const { return RowImageOf(pane_->List(), row); }
  // The ribbon's question for a command's state, through the frame.
  std::pair<bool, int> StateOf(UINT id) const {
    CCmdUIState state(id);
    frame_->OnUpdateRoutedCommand(&state);
    return {state.m_bEnabled != FALSE, state.m_nCheck};
  }

  CDlgActionQuickConnect* pane_ = nullptr;
};

TEST_F(GuestQuickConnectPane, ATypedAddressConnectsAndTheChosenConnectionsCommandEndsIt) {
  ASSERT_NO_FATAL_FAILURE(StartHostAndShowThePane());
  const int threads = ThreadCount();
  pgr::ui::testing::ModalAnswerer answers;
  Type("127.0.0.1");
  QTest::mouseClick(WidgetOf(Item(CDlgActionQuickConnect::IDC_CONNECT)), Qt::LeftButton);
  ASSERT_EQ(frame_->Connections().size(), 1u);
  EXPECT_EQ(FirstHistoryEntry(), u"127.0.0.1");
  EXPECT_EQ(Text(Item(CDlgActionQuickConnect::IDC_ADDRESS)), u"") << "the box is empty again";
  ASSERT_TRUE(Pump([&] { return Shown(0); })) << DescribeWindow();

  // The connection is listed, its picture showing the open remote desktop.
  ASSERT_EQ(pane_->List().GetItemCount(), 1);
  const CSessionListItem* item = pane_->ItemAt(0);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->connection, frame_->Connections()[0]->control);
  EXPECT_EQ(std::u16string(pane_->List().GetItemText(0, 1).GetString()), u"127.0.0.1");
  EXPECT_EQ(std::u16string(pane_->List().GetItemText(0, 2).GetString()), u"TCP/IP (TCP)");
  ASSERT_TRUE(Pump([&] { return (item->openKinds & 1) != 0; })) << item->openKinds;
  EXPECT_GE(ImageOf(0), 0);
  pgr::test::SaveScreen(WidgetOf(pane_->GetSafeHwnd()), "guest_quick_connect_connected");

  // The operator chooses the connection: its Remote Desktop is checked, and ends it.
  ::SetFocus(pane_->List().GetSafeHwnd());
  pane_->List().SetItemState(0, LVIS_FOCUSED | LVIS_SELECTED, LVIS_FOCUSED | LVIS_SELECTED);
  EXPECT_EQ(StateOf(32850), std::make_pair(true, 1));
  frame_->SendMessage(WM_COMMAND, 32850, 0);
  EXPECT_TRUE(Pump([&] { return frame_->Connections().empty(); })) << fleet_.Transcripts();
  EXPECT_TRUE(Pump([&] { return pane_->List().GetItemCount() == 0; })) << "the row goes with it";
  std::string why;
  EXPECT_TRUE(fleet_.FinishAll(20000, &why)) << why;
  EXPECT_TRUE(NothingLeft(threads));
}

TEST_F(GuestQuickConnectPane, TheRibbonConnectsTheTypedHostWithTheEditedPropertiesWhichResetGoes) {
  ASSERT_NO_FATAL_FAILURE(StartHostAndShowThePane());
  const int threads = ThreadCount();
  const fs::path properties = CMainFrame::GetConnectionPropertiesPath(false);
  fs::remove(properties);
  pane_->UpdatePropertiesButtons();
  pgr::ui::testing::ModalAnswerer answers;

  // The operator edits the quick-connect properties: the sheet saves them, the split
  // button takes the plain one's place.
  answers.ExpectDialog(IDD_CONPROP_ACTIONS, [](HWND sheet) {
    QTest::mouseClick(WidgetOf(GetDlgItem(sheet, IDOK)), Qt::LeftButton);
  });
  QTest::mouseClick(WidgetOf(Item(CDlgActionQuickConnect::IDC_PROPERTIES)), Qt::LeftButton);
  ASSERT_TRUE(fs::exists(properties));
  EXPECT_FALSE(Shows(CDlgActionQuickConnect::IDC_PROPERTIES));
  EXPECT_TRUE(Shows(CDlgActionQuickConnect::IDC_PROPERTIES_SPLIT));

  // With the address box focused, the ribbon's Remote Desktop acts on the typed Host.
  Type("127.0.0.1");
  ASSERT_TRUE(pane_->AddressHasFocus());
  EXPECT_EQ(StateOf(32850), std::make_pair(true, 0));
  frame_->SendMessage(WM_COMMAND, 32850, 0);
  ASSERT_EQ(frame_->Connections().size(), 1u);
  EXPECT_EQ(std::string(frame_->Connections()[0]->entryFile.GetUtf8()), properties.string())
      << "connects from the pane use the quick-connect properties";
  ASSERT_TRUE(Pump([&] { return Shown(0); })) << DescribeWindow();
  ::SetFocus(pane_->List().GetSafeHwnd());
  pane_->List().SetItemState(0, LVIS_FOCUSED | LVIS_SELECTED, LVIS_FOCUSED | LVIS_SELECTED);
  frame_->SendMessage(WM_COMMAND, 30700, 0);
  EXPECT_TRUE(Pump([&] { return frame_->Connections().empty(); })) << fleet_.Transcripts();

  // The split button's menu resets them after the operator agrees.
  answers.ExpectMessageBox(20002, pgr::ui::testing::ClickResult(IDYES));
  answers.ExpectMenu(CDlgActionQuickConnect::kPropertiesMenu,
                     pgr::ui::testing::ChooseMenuItem(32857));
  QWidget* split = WidgetOf(Item(CDlgActionQuickConnect::IDC_PROPERTIES_SPLIT));
  QTest::mouseClick(split, Qt::LeftButton, {}, QPoint(split->width() - 5, split->height() / 2));
  EXPECT_TRUE(Pump([&] { return !fs::exists(properties); }));
  EXPECT_TRUE(Shows(CDlgActionQuickConnect::IDC_PROPERTIES));
  EXPECT_FALSE(Shows(CDlgActionQuickConnect::IDC_PROPERTIES_SPLIT));
  std::string why;
  EXPECT_TRUE(fleet_.FinishAll(20000, &why)) << why;
  EXPECT_TRUE(NothingLeft(threads));
}

}  // namespace
}  // namespace guest_connect
