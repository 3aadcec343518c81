// The hosted service end to end in the program's main window with the engine control
// loaded: the operator opens the Hosts pane of the Remote Control tab and picks the
// account's domain; the main window logs on to the service (a fake of it over HTTPS), its
// worker fetches the Host list, and the pane lists the account's Hosts with the Quiven
// controls the service offers.

#include "guest_connect_fixture.h"

#include <map>

#include "lib/lines/http_request.h"
#include "platform/net/net_testing.h"
#include "products/winnt/guest/framework/ui_messages.h"
#include "products/winnt/guest/panes/dlg_action_nimbara.h"
#include "products/winnt/guest/web/guest_service.h"
#include "support/fake_hosted_service.h"

namespace guest_connect {
namespace {

constexpr char kHostedTicket[] = "7f3c2a10-5b6d-4e8f-9a01-hosted000001";

std::string HostedHostList() {
  std::map<int, GuestServiceHost> hosts;
  GuestServiceHost desk;
  desk.host_name = u"desk-pc";
  desk.display_name = u"Ann";
  desk.host_display_name = u"Desk PC";
  desk.info = uR"({"dev-type":"pc","os-fam":"WNT","os-name":"Windows 11"})";
  hosts[0] = desk;
  std::string out;
  for (char16_t c : WriteHostList(hosts, 0)) out += static_cast<char>(c);
  return out;
}

class GuestHostedConnect : public GuestConnectTest {
 protected:
  void SetUp() override {
    if (!pgr::test::FakeHostedService::Installed()) GTEST_SKIP() << "python3 or openssl is not installed";
    GuestConnectTest::SetUp();
    SetNimbaraErrorUsesTaskDialog(false);
  }
  void TearDown() override {
    SetNimbaraErrorUsesTaskDialog(true);
    GuestConnectTest::TearDown();
    WinHttpSetTrustedCaFileForTesting("");
  }

  // The service under "/cm/": the account's log-on, its Host list and the connect ticket
  // naming a connection server at `port`.
  void Serve(int port) {
    pgr::test::FakeServiceFixture fixture = pgr::test::StandardServiceFixture("/cm/");
    std::vector<pgr::test::FakePage> pages;
    pgr::test::FakePage login;
    login.method = "POST";
    login.path = "/cm/s_Login.srf";
    login.params = {{"login_type", "7"}};
    login.body = "errorcode,0:quiven,1:domain,ZQB4AGEAbQBwAGwAZQA=";
    login.setCookie = true;
    pages.push_back(login);
    pgr::test::FakePage list;
    list.method = "GET";
    list.path = "/cm/S_List_Connection_Hosts.srf";
    list.params = {{"host_qualifier", "HST"}};
    list.needCookie = true;
    list.body = HostedHostList();
    pages.push_back(list);
    pgr::test::FakePage ticket;
    ticket.path = "/cm/S_Provide_Ticket.srf";
    ticket.needCookie = true;
    ticket.body = std::string("errorcode,0;ticket_uuid,") + kHostedTicket +
                  ";connection_ip,127.0.0.1;connection_port," + std::to_string(port) +
                  ";protocol,TCP;configuration_data,cfg1;wait,0";
    pages.push_back(ticket);
    fixture.pages.insert(fixture.pages.begin(), pages.begin(), pages.end());
    ASSERT_TRUE(service_.Serve(fixture));
    WinHttpSetTrustedCaFileForTesting(service_.CaFile());
    KxXmlTagInstance* profile =
        KxGuestFindProfileByName(frame_->GetGuestConfig(), KxString(u"Nimbara"));
    ASSERT_NE(profile, nullptr);
    KxXmlSetTextCreate(profile, 107, Utf8Text(service_.Url("/cm")));
    KxXmlSetTextCreate(profile, 108, KxString(u"operator"));
    KxXmlSetTextCreate(profile, 109, KxString(u"account-pw"));
    KxXmlSetNumberCreate(profile, 110, 0);
    KxXmlSetNumberCreate(profile, 106, 1);
  }

  // The pane logged on to the profile's domain with the service's Host list shown.
  CDlgActionNimbara* LogOnInPane() {
    TNavigationBarTabView* tab = frame_->RemoteControlTab();
    if (tab == nullptr || tab->nimbaraPane == nullptr || tab->nimbaraViewIndex < 0) {
      ADD_FAILURE() << "no hosted-service pane in the tab";
      return nullptr;
    }
    CDlgActionNimbara* pane = tab->nimbaraPane;
    // The operator opens the Remote Control tab and picks the hosted service in its bar.
    frame_->RestoreNavigationTab();
    frame_->ActivateTabView(tab);
    CView* view = tab->views[static_cast<std::size_t>(tab->nimbaraViewIndex)];
    if (frame_->GetActiveView() == nullptr)
      frame_->SetActiveView(tab->views.front() != view ? tab->views.front() : tab->views.back());
    frame_->SendMessage(0x801, tab->key, reinterpret_cast<LPARAM>(view));
    if (pane->m_hWnd == nullptr) {
      ADD_FAILURE() << "the pane's view was not made";
      return nullptr;
    }
    pane->LoadFromConfig(frame_->GetGuestConfig());
    // The first entry is the one profile's, named by its domain.
    const int at = pane->DomainList().GetCount() > 2 ? 0 : -1;
    if (at < 0 || pane->DomainList().m_hWnd == nullptr) {
      ADD_FAILURE() << "no profile among " << pane->DomainList().GetCount() << " entries";
      return nullptr;
    }
    pane->DomainList().SetCurSel(at);
    ::SendMessageW(pane->m_hWnd, WM_COMMAND, MAKEWPARAM(CDlgActionNimbara::IDC_DOMAIN, CBN_SELCHANGE),
                   reinterpret_cast<LPARAM>(pane->DomainList().m_hWnd));
    if (!Pump([&] { return !pane->IsRefreshBusy() && !pane->Items().empty(); }, 40s)) return nullptr;
    return pane;
  }

  // The service's requests and their answers' pages, for a failure's message.
  std::string Asked() {
    std::string out;
    for (const pgr::test::LoggedRequest& r : service_.Requests()) out += r.method + " " + r.target + "\n";
    CDlgActionNimbara* pane = frame_->RemoteControlTab()->nimbaraPane;
    if (pane != nullptr) {
      out += "pane: state " + std::to_string(pane->LogonState()) + ", busy " +
             std::to_string(pane->IsRefreshBusy()) + ", items " + std::to_string(pane->Items().size());
    }
    return out;
  }

  pgr::test::FakeHostedService service_{pgr::test::TestHome() / "guest-hosted-service"};
};

TEST_F(GuestHostedConnect, TheHostsPaneListsTheAccountsHostsThroughTheMainWindowsLogOn) {
  ASSERT_NO_FATAL_FAILURE(Serve(6502));
  CDlgActionNimbara* pane = LogOnInPane();
  ASSERT_NE(pane, nullptr) << "the pane did not list the service's Hosts: " << Asked();
  ASSERT_EQ(pane->Items().size(), 1u);
  const CSessionListItem* desk = pane->Items()[0];
  EXPECT_STREQ(desk->address.GetUtf8(), "desk-pc");
  EXPECT_STREQ(desk->displayName.GetUtf8(), "Desk PC");
  EXPECT_STREQ(desk->extraText.GetUtf8(), "Windows 11");
  EXPECT_TRUE(pane->ConnectInfo().valid);
  EXPECT_STREQ(pane->ConnectInfo().sessionId.GetUtf8(), "fake0session0cookie");
  EXPECT_STREQ(pane->ConnectInfo().domain.GetUtf8(), "example");
  EXPECT_TRUE(Pump([&] { return pane->QuivenShown(); }, 10s)) << "the service offers Quiven Hosts";
  EXPECT_EQ(pane->List().GetItemCount(), 1);
  // The periodic refresh asks with the list's tag from here on.
  EXPECT_FALSE(frame_->IsHostListBusy());
}

}  // namespace
}  // namespace guest_connect
