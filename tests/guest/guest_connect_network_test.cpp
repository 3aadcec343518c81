// The network pane of the program's main window against a test Host: on a computer whose
// settings name a directory domain the Remote Control tab has the pane; its computers come
// from the directory (a directory of the test's here), and a double click on one connects
// over the chosen profile and shows the Host's screen.

#include "guest_connect_fixture.h"

#include <QThreadPool>

#include "guest_fleet_fixture.h"
#include "lib/kx/kx_guest_config.h"
#include "platform/ui/commctl_types.h"
#include "platform/ui/ui_qt.h"
#include "products/winnt/guest/panes/dlg_action_network.h"
#include "products/winnt/guest/panes/network_directory.h"
#include "support/ui_screens.h"

namespace guest_connect {
namespace {

class NetworkE2eDirectory : public INetworkDirectory {
 public:
  std::vector<std::u16string> ListDomains() override { return {u"example.test"}; }
  std::vector<DirectoryGroup> ListComputerGroups(const std::u16string&) override {
    return {{u"Desks", u"CN=Desks,DC=example,DC=test"}};
  }
  std::vector<DirectoryComputer> ListComputers(const std::u16string&, const std::u16string&,
                                               INT) override {
    return {{u"127.0.0.1", u"", u"Windows 11 Pro"}};
  }
};

class GuestNetworkPaneConnect : public GuestFleetTest {
 protected:
  // The settings the program starts with name the domain, the profile the pane uses and
  // no presence check (the test Host takes the one connection of the test).
  void SetUp() override {
    KxXmlConfigKovraGuest config;
    ASSERT_EQ(config.CreateDefault(), 0u);
    config.SetAdDomain(KxString(u"example.test"));
    const std::int32_t path[2] = {kKxGuestTagConfiguration, kKxGuestTagActiveDirectory};
    KxXmlTagInstance* network = KxXmlConfigEnsurePath(&config, path, 2);
    ASSERT_NE(network, nullptr);
    KxXmlSetTextCreate(network, 175, KxString(u"AD Desk"));
    KxXmlSetNumberCreate(network, 178, 0);
    configPath_ = KxGuestConfigPath();
    fs::create_directories(fs::path(configPath_).parent_path());
    std::string error;
    ASSERT_EQ(KxGuestConfigSave(config, configPath_.c_str(), &error), 0u) << error;
    GuestFleetTest::SetUp();
  }
  void TearDown() override {
    GuestFleetTest::TearDown();
    std::error_code ignored;
    fs::remove(configPath_, ignored);
  }

  std::string configPath_;
  NetworkE2eDirectory directory_;
};

TEST_F(GuestNetworkPaneConnect, ADoubleClickOnAComputerShowsTheHost) {
  pgr_testhost::FleetScreen screen;
  screen.width = 320;
  screen.height = 200;
  std::string why;
  ASSERT_TRUE(fleet_.Start(1, pgr_testhost::HostFleet::MovingScreen(screen), &why)) << why;
  ASSERT_NO_FATAL_FAILURE(AddTcpProfile("AD Desk", fleet_.port(0)));

  TNavigationBarTabView* tab = frame_->RemoteControlTab();
  ASSERT_NE(tab, nullptr);
  CDlgActionNetwork* pane = tab->networkPane;
  ASSERT_NE(pane, nullptr) << "a computer of a domain has the network pane";
  ASSERT_GE(tab->networkViewIndex, 0);
  pane->SetDirectory(&directory_);
  frame_->RestoreNavigationTab();
  frame_->ActivateTabView(tab);
  CView* view = tab->views[static_cast<std::size_t>(tab->networkViewIndex)];
  if (frame_->GetActiveView() == nullptr) {
    frame_->SetActiveView(tab->views.front() != view ? tab->views.front() : tab->views.back());
  }
  frame_->SendMessage(0x801, tab->key, reinterpret_cast<LPARAM>(view));
  ASSERT_EQ(frame_->ActivePaneWindow(), pane);
  pane->LoadFromConfig(frame_->GetConfig());  // the new profile
  EXPECT_EQ(pane->ProfileName(), u"AD Desk");
  // The operator has the lists loaded again (the refresh button), now from the test's
  // directory.
  const HWND refresh = ::GetDlgItem(pane->GetSafeHwnd(), CDlgActionNetwork::IDC_REFRESH);
  pane->SendMessage(WM_COMMAND, MAKEWPARAM(CDlgActionNetwork::IDC_REFRESH, BN_CLICKED),
                    reinterpret_cast<LPARAM>(refresh));
  ASSERT_TRUE(Pump([&] { return !pane->IsBusy() && pane->List().GetItemCount() == 1; }))
      << pane->List().GetItemCount() << " rows";
  EXPECT_EQ(pane->ProfileName(), u"AD Desk");

  pgr::ui::testing::ModalAnswerer answers;
  NMITEMACTIVATE click{};
  click.hdr.hwndFrom = pane->List().GetSafeHwnd();
  click.hdr.idFrom = CDlgActionNetwork::IDC_COMPUTERS;
  click.hdr.code = NM_DBLCLK;
  click.iItem = 0;
  pane->SendMessage(WM_NOTIFY, CDlgActionNetwork::IDC_COMPUTERS, reinterpret_cast<LPARAM>(&click));
  ASSERT_EQ(frame_->Connections().size(), 1u);
  ASSERT_TRUE(Pump([&] { return Shown(0); })) << DescribeWindow();
  const CSessionListItem* item = pane->ItemAt(0);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->connection, frame_->Connections()[0]->control);
  EXPECT_TRUE(Pump([&] { return (item->openKinds & 1) != 0; })) << item->openKinds;
  pgr::test::SaveScreen(pgr::ui::WidgetOf(pane->GetSafeHwnd()), "guest_network_pane_connected");

  pane->List().SetItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  frame_->SendMessage(WM_COMMAND, 30702, 0);
  EXPECT_TRUE(Pump([&] { return frame_->Connections().empty(); })) << fleet_.Transcripts();
  EXPECT_TRUE(fleet_.FinishAll(20000, &why)) << why;
}

}  // namespace
}  // namespace guest_connect
