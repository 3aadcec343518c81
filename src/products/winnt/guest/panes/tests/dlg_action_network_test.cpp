// The network pane as an operator meets it: the forest's domains, the groups of computers
// with "<All>" first, the computers of the chosen group (a hosted-service profile or an
// unchecked box lists them at once; otherwise only those that accept a connection on the
// profile's port), the search over names or systems, per-Host properties files inside the
// domain's folder whatever names the directory sends, drag files in a private folder, and
// the settings in the guest configuration.

#include <gtest/gtest.h>

#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "lib/kx/kx_desktop.h"
#include "lib/kx/kx_guest_config.h"
#include "lib/kx/kx_guest_config_access.h"
#include "lib/kx/kx_phonebook_entry.h"
#include "lib/kx/kx_xml_model.h"
#include "platform/sys/codepage.h"
#include "platform/ui/message.h"
#include "platform/ui/testing/modal_answerer.h"
#include "platform/ui/ui_qt.h"
#include "products/winnt/guest/framework/config_text.h"
#include "products/winnt/guest/framework/prp_cfg_con_connection.h"
#include "products/winnt/guest/framework/guest_language.h"
#include "products/winnt/guest/framework/window_desktop.h"
#include "products/winnt/guest/framework/tests/guest_test_fixture.h"
#include "products/winnt/guest/framework/tests/page_views_fixture.h"
#include "products/winnt/guest/framework/tests/window_texts.h"
#include "products/winnt/guest/panes/dlg_action_network.h"
#include "products/winnt/guest/panes/host_probe_manager.h"
#include "products/winnt/guest/panes/network_directory.h"
#include "products/winnt/guest/panes/tests/probe_listeners.h"
#include "support/test_directory_server.h"
#include "support/test_wait.h"
#include "support/ui_screens.h"

namespace {

using guest_test::Text;

std::u16string NetU16(const CString& text) { return std::u16string(text.GetString()); }
// A KxString without text gives a null pointer, from which a std::u16string must not be built, so
// it counts as empty here.
std::u16string NetU16(const KxString& text) {
  return text.GetWide() != nullptr ? std::u16string(text.GetWide()) : std::u16string();
}
std::string NetUtf8(const std::u16string& text) { return pgr::sys::Utf16ToUtf8String(text); }

// Each case pairs an operating system text with the device bit (8 for a server, otherwise 1)
// joined with the system bit, such as 0x200 for Windows or 0x20000 for Linux. A text that names no
// known system keeps the device bit alone.
TEST(NetworkPaneRules, HostBitsFollowTheOperatingSystemText) {
  struct Case {
    std::u16string os;
    DWORD bits;
  };
  const Case cases[] = {
      {u"Windows Server 2019 Standard", 0x8 | 0x200},
      {u"Windows 11 Pro", 0x1 | 0x200},
      {u"Debian GNU/Linux", 0x1 | 0x20000},
      {u"Ubuntu 22.04", 0x1 | 0x20000},
      {u"Mac OS X", 0x1 | 0x10000},
      {u"iOS 17", 0x1 | 0x1000},
      {u"Android", 0x1 | 0x800},
      {u"WCE 7", 0x1 | 0x400},
      {u"Raspbian", 0x1 | 0x40000},
      {u"Windows Embedded Server mac", 0x8 | 0x200},  // the first match wins
      {u"", 0x1},
      {u"OS/2 Warp", 0x1},
      {std::u16string(300, u'x') + u"server", 0x1},  // past the 299 characters read
  };
  for (const Case& c : cases) EXPECT_EQ(NetworkHostBits(c.os), c.bits) << NetUtf8(c.os);
}

// A directory of the test's: fixed lists, and what the pane asked.
class NetworkTestDirectory : public INetworkDirectory {
 public:
  // Defaults for the tests. A test that needs other lists assigns them before MakePane, since that
  // call already runs the first load.
  std::vector<std::u16string> domains = {u"example.test"};
  // Sales stands before Admins here, while the group box is expected to show them sorted.
  std::vector<DirectoryGroup> groups = {{u"Sales", u"CN=Sales,DC=example,DC=test"},
                                        {u"Admins", u"CN=Admins,DC=example,DC=test"}};
  std::vector<DirectoryComputer> computers;
  struct Query {
    std::u16string domain, group;
    INT days;
  };
  // One entry per ListComputers call in call order, so a test can check which group and which
  // cut-off the pane sent.
  std::vector<Query> queries;

  std::vector<std::u16string> ListDomains() override { return domains; }
  std::vector<DirectoryGroup> ListComputerGroups(const std::u16string&) override { return groups; }
  std::vector<DirectoryComputer> ListComputers(const std::u16string& domain,
                                               const std::u16string& group, INT days) override {
    queries.push_back({domain, group, days});
    return computers;
  }
};

// Settings with the default profiles, a TCP profile on a port of the test's, a
// hosted-service profile, and the network pane's values.
class NetworkSettings {
 public:
  // The port goes into the "Probe TCP" profile. Tests that need an answer to their probes pass the
  // port of a listener they opened themselves.
  explicit NetworkSettings(WORD port = 1970) {
    EXPECT_EQ(document_.CreateDefault(), 0u);
    KxXmlTagInstance* probe = KxGuestAddProfile(&document_, KxString(u"Probe TCP"), kKxGuestTagTcp);
    // A constructor cannot use the ASSERT macros, which return from the function, so the null test
    // below keeps the writes from running on a missing profile.
    EXPECT_NE(probe, nullptr);
    if (probe != nullptr) {
      // Takes the profile off the default ports so that its own send port counts; the probing test
      // expects Port() to give back exactly this number.
      CDlgBaseCfg::SetNumberAttribute(probe, kKxGuestUseDefaultPorts, 0);
      CDlgBaseCfg::SetNumberAttribute(probe, kKxGuestSendPort, port);
    }
    KxXmlTagInstance* hosted =
        KxGuestAddProfile(&document_, KxString(u"Office"), kKxGuestTagWebConnect);
    if (hosted != nullptr) KxXmlSetTextCreate(hosted, kKxGuestWcDomain, KxString(u"acme"));
  }
  KxXmlConfig* Document() { return &document_; }
  // The section is made sure of on each use, so Set and Get also work on a document that holds
  // nothing but the defaults.
  KxXmlTagInstance* Network() {
    const std::int32_t path[2] = {kKxGuestTagConfiguration, kKxGuestTagActiveDirectory};
    return KxXmlConfigEnsurePath(&document_, path, 2);
  }
  void Set(std::int32_t id, const char16_t* text) {
    KxXmlSetTextCreate(Network(), id, KxString(text));
  }
  void Set(std::int32_t id, int value) { CDlgBaseCfg::SetNumberAttribute(Network(), id, value); }
  std::u16string Get(std::int32_t id) {
    CString text;
    KxXmlGetTextCString(Network(), id, text);
    return NetU16(text);
  }

 private:
  KxXmlConfigKovraGuest document_;
};

// What the pane asked of the main frame.
class NetworkPaneHost : public IActionPaneHost {
 public:
  struct ConnectCall {
    std::u16string address, displayName, profileName, entryFile;
    DWORD kinds;
  };
  std::vector<ConnectCall> connects;
  std::vector<UINT> messages;
  // What ShowMessage returns, so a test can play the operator's Yes or No.
  int answer = IDYES;
  // The path given out as the default connection properties; it stays empty until a test sets it.
  CString defaults;

  // Reports success without starting anything. The two output pointers are left untouched, so a
  // caller finds its own values in them.
  bool Connect(const KxString& address, const KxString& displayName, const KxString& profileName,
               DWORD kinds, DWORD, bool, ConnectRequest**, const KxString& entryFile,
               const NimbaraConnectInfo*, bool*) override {
    connects.push_back(
        {NetU16(address), NetU16(displayName), NetU16(profileName), NetU16(entryFile), kinds});
    return true;
  }
  void StartSession(CISabrel*, DWORD, DWORD, ConnectRequest**) override {}
  bool EndSessions(CISabrel*, DWORD) override { return true; }
  CString GetConnectionPropertiesPath(bool) override { return defaults; }
  CString GetScriptFolder() override { return CString(); }
  int ShowMessage(UINT textId, UINT, UINT) override {
    messages.push_back(textId);
    return answer;
  }
  // Shares the list with ShowMessage, so an unexpected system error shows up as an additional id
  // where a test compares the messages.
  int ShowSystemError(UINT textId, DWORD) override {
    messages.push_back(textId);
    return IDOK;
  }
  bool IsDeviceHost(CISabrel*) override { return false; }
  bool RegisterRibbonCommand(UINT) override { return true; }
  DWORD GetHostOpenKinds(const KxString&, const KxString&) override { return 0; }
  CWnd* MenuOwner() override { return nullptr; }
  CString GetPhonebookFolder() override { return CString(); }
  bool NewPhonebookFolder() override { return false; }
  bool EditConnectionProperties(UINT, const CString&, const CString&, bool, const CString&,
                                CString&) override {
    return false;
  }
};

// Ids of the pane's values in the section that NetworkSettings::Network returns. Profile, domain
// and group are stored as text, the others as numbers, which decides the overload of Set that a
// test uses.
constexpr std::int32_t kNetProfile = 175, kNetDomain = 176, kNetGroup = 177, kNetCheck = 178,
                       kNetTimeOut = 179, kNetThreads = 180, kNetDays = 181;

// Gives each test a data folder of its own and helpers that drive a pane through its window. A
// test fills a directory and settings and calls MakePane, which comes back once the first load has
// ended. After an action that reloads the list, Settle has to run before rows are read; Choose
// does that itself.
class GuestNetworkPane : public guest_test::PageViewsTest {
 protected:
  GuestNetworkPane() : PageViewsTest(CSize(1000, 640)) {}

  void SetUp() override {
    PageViewsTest::SetUp();
    static int serial = 0;
    // The process id keeps test programs that run side by side apart, and the counter keeps the
    // tests within one program apart.
    folder_ = std::filesystem::temp_directory_path() /
              ("pgr-network-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    // The base class finishes with its views while the folder still exists; only then is the
    // folder removed.
    PageViewsTest::TearDown();
    // With an error code nothing is thrown, so a folder that cannot be removed does not fail the
    // test.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // The pane, shown and active, loaded from the settings; the first load runs to its end
  // (and, with probing, until the prober said it is done).
  CDlgActionNetwork* MakePane(NetworkSettings& settings, INetworkDirectory* directory) {
    auto* pane = new CDlgActionNetwork;
    // Directory and data folder are set before the window is made and the settings are loaded, so
    // the first query already reaches the test's directory and files land in the test's folder.
    pane->SetDirectory(directory);
    pane->SetDataFolder(CString(folder_.u16string().c_str()));
    pane = static_cast<CDlgActionNetwork*>(CreatePageView(pane, CDlgActionNetwork::IDD));
    EXPECT_NE(pane, nullptr);
    frame_->ShowWindow(SW_SHOW);
    ::ShowWindow(::GetParent(pane->m_hWnd), SW_SHOW);
    pane->SetActive(true);
    pane->LoadFromConfig(settings.Document());
    Settle(pane);
    return pane;
  }

  // Runs the pane's posted work until it is idle: not busy, and no prober result due.
  static void Settle(CDlgActionNetwork* pane) {
    // On a time-out the assertion ends only this helper; the test body goes on, already marked as
    // failed.
    ASSERT_TRUE(pgr::test::WaitUntil(
        [&] {
          // The load goes on through messages the pane posts to its own window, so the wait has to
          // pump them; waiting by sleep alone would not see the load end.
          pgr::ui::PumpMessages();
          MSG peek;
          // PM_NOREMOVE only looks for a pending continue message and leaves it queued for the
          // next pump. The prober is asked last and only while the pane probes, since otherwise
          // there is no result to wait for.
          return !pane->IsBusy() &&
                 !PeekMessageW(&peek, pane->m_hWnd, CDlgActionNetwork::kMsgContinueLoad,
                               CDlgActionNetwork::kMsgContinueLoad, PM_NOREMOVE) &&
                 (!pane->IsProbing() || probeDone(pane));
        },
        std::chrono::seconds(30)));
  }
  static bool probeDone(CDlgActionNetwork* pane) { return pane->ProbeFinished(); }

  // Reads the rows in the order the list shows them. Column 1, the default, holds the computer
  // names.
  static std::vector<std::u16string> Rows(CDlgActionNetwork* pane, int column = 1) {
    std::vector<std::u16string> rows;
    for (int row = 0; row < pane->List().GetItemCount(); ++row) {
      rows.push_back(NetU16(pane->List().GetItemText(row, column)));
    }
    return rows;
  }
  static std::vector<std::u16string> ComboEntries(CDlgActionNetwork* pane, int id) {
    const HWND box = GetDlgItem(pane->m_hWnd, id);
    std::vector<std::u16string> entries;
    const auto count = SendMessageW(box, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
      const auto n = SendMessageW(box, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0);
      // One unit more than the length, because CB_GETLBTEXT also writes a terminating null. The
      // resize after the call removes it; with it, a comparison with a plain string would fail.
      std::u16string s(static_cast<std::size_t>(n) + 1, u'\0');
      SendMessageW(box, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(s.data()));
      s.resize(static_cast<std::size_t>(n));
      entries.push_back(s);
    }
    return entries;
  }
  // Chooses the entry of a drop-down list as a user does, with the change notification.
  static void Choose(CDlgActionNetwork* pane, int id, const std::u16string& text) {
    const HWND box = GetDlgItem(pane->m_hWnd, id);
    // The start index -1 searches the list from its first entry, for the whole text and without
    // regard to case.
    const auto at = SendMessageW(box, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                 reinterpret_cast<LPARAM>(text.c_str()));
    ASSERT_GE(at, 0) << NetUtf8(text);
    SendMessageW(box, CB_SETCURSEL, static_cast<WPARAM>(at), 0);
    // CB_SETCURSEL sends no notification, so the pane learns of the choice only from this
    // CBN_SELCHANGE.
    SendMessageW(pane->m_hWnd, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(box));
    Settle(pane);
  }

  std::filesystem::path folder_;
};

// A hosted-service profile has no port to probe, so Port() is -1, the check box is disabled and
// both computers appear without a connection attempt. "<All>" comes before the sorted groups and
// is chosen at the start; the directory sees it as an empty group name.
TEST_F(GuestNetworkPane, HostedProfileListsEveryComputerAtOnceWithAllFirst) {
  NetworkTestDirectory directory;
  directory.computers = {{u"alpha", u"alpha.example.test", u"Windows Server 2022"},
                         {u"beta", u"", u"Debian GNU/Linux"}};
  NetworkSettings settings;
  settings.Set(kNetProfile, u"Office");
  CDlgActionNetwork* pane = MakePane(settings, &directory);
  EXPECT_EQ(pane->Port(), -1);
  EXPECT_FALSE(::IsWindowEnabled(GetDlgItem(pane->m_hWnd, CDlgActionNetwork::IDC_CHECK_HOST)));
  EXPECT_FALSE(pane->IsProbing());
  EXPECT_EQ(ComboEntries(pane, CDlgActionNetwork::IDC_DOMAIN),
            std::vector<std::u16string>{u"example.test"});
  EXPECT_EQ(ComboEntries(pane, CDlgActionNetwork::IDC_GROUP),
            (std::vector<std::u16string>{u"<All>", u"Admins", u"Sales"}));
  EXPECT_EQ(Text(GetDlgItem(pane->m_hWnd, CDlgActionNetwork::IDC_GROUP)), u"<All>");
  EXPECT_EQ(Rows(pane), (std::vector<std::u16string>{u"alpha", u"beta"}));
  // No probing: no cut-off either.
  ASSERT_EQ(directory.queries.size(), 1u);
  EXPECT_EQ(directory.queries[0].group, u"");
  EXPECT_EQ(directory.queries[0].days, 0);
}

// Only the first query, for all computers with the box checked, carries the 90 days. Choosing
// Sales sends 0 days, and once the box is cleared "<All>" sends 0 as well.
TEST_F(GuestNetworkPane, CutOffAppliesOnlyToAllComputersWhileProbing) {
  // The directory holds no computers, so only the queries are checked and no listener is needed.
  NetworkTestDirectory directory;
  NetworkSettings settings;
  settings.Set(kNetProfile, u"Probe TCP");
  settings.Set(kNetDays, 90);
  CDlgActionNetwork* pane = MakePane(settings, &directory);
  Choose(pane, CDlgActionNetwork::IDC_GROUP, u"Sales");
  EXPECT_EQ(pane->GroupName(), u"Sales");
  EXPECT_TRUE(pane->IsModified());
  // One query from the first load and one from the choice of Sales; a third would be a reload that
  // nothing asked for.
  ASSERT_EQ(directory.queries.size(), 2u);
  EXPECT_EQ(directory.queries[0].days, 90);
  // The box shows the group's short name, but the query has to carry its distinguished name.
  EXPECT_EQ(directory.queries[1].group, u"CN=Sales,DC=example,DC=test");
  EXPECT_EQ(directory.queries[1].days, 0);
  // With the box cleared nothing is probed, and the cut-off goes.
  QTest::mouseClick(pgr::ui::WidgetOf(GetDlgItem(pane->m_hWnd, CDlgActionNetwork::IDC_CHECK_HOST)),
                    Qt::LeftButton);
  Settle(pane);
  Choose(pane, CDlgActionNetwork::IDC_GROUP, u"<All>");
  EXPECT_FALSE(pane->CheckOption());
  // Looks at the last query and not at a fixed index, so the check does not depend on whether the
  // click on the box caused a query of its own.
  EXPECT_EQ(directory.queries.back().days, 0);
}

// Only the computers that accept a connection on the profile's port are listed, probed by
// their DNS host name, or by name when they have none.
TEST_F(GuestNetworkPane, ProbingListsOnlyComputersThatAnswer) {
  probe_test::ProbeTcpListener listener("127.0.0.1");
  // Without a working listener the expected rows would mean nothing, so the test stops here.
  ASSERT_TRUE(listener.Ok());
  NetworkTestDirectory directory;
  // The first computer is reached by its host name 127.0.0.1. The second has no host name, so its
  // name is used. The third's host name contains an empty label and cannot be resolved, so it
  // gives no answer.
  directory.computers = {{u"answers", u"127.0.0.1", u"Windows 11"},
                         {u"127.0.0.1", u"", u"Linux"},
                         {u"silent", u"no..such-host", u"Windows 10"}};
  NetworkSettings settings(listener.Port());
  settings.Set(kNetProfile, u"Probe TCP");
  CDlgActionNetwork* pane = MakePane(settings, &directory);
  EXPECT_EQ(pane->Port(), listener.Port());
  EXPECT_TRUE(pane->IsProbing());
  EXPECT_EQ(Rows(pane), (std::vector<std::u16string>{u"127.0.0.1", u"answers"}));
}

// Results of an earlier query name an index into a list that has been replaced.
TEST_F(GuestNetworkPane, StaleAndOutOfRangeResultsAreDropped) {
  probe_test::ProbeTcpListener listener("127.0.0.1");
  NetworkTestDirectory directory;
  directory.computers = {{u"one", u"127.0.0.1", u""}};
  NetworkSettings settings(listener.Port());
  settings.Set(kNetProfile, u"Probe TCP");
  CDlgActionNetwork* pane = MakePane(settings, &directory);
  // The only computer answered during the first load. A wrongly accepted result would therefore
  // raise the count to 2.
  ASSERT_EQ(pane->ItemCount(), 1u);
  const DWORD current = pane->QueryNumber();
  struct Case {
    DWORD query;
    WPARAM index;
  };
  // An earlier query, an index past the single computer, and a query number that has not been
  // given out yet.
  for (const Case c : {Case{current - 1, 0}, Case{current, 5}, Case{current + 7, 0}}) {
    // Ownership goes with the posted message, so the test does not delete the result.
    auto* result = new ProbeResult;
    result->itemId = static_cast<DWORD>(c.index);
    result->reachable = true;
    result->queryNumber = c.query;
    ASSERT_TRUE(
        PostMessageW(pane->m_hWnd, WM_PROBE_RESULT, c.index, reinterpret_cast<LPARAM>(result)));
    pgr::ui::PumpMessages();
    EXPECT_EQ(pane->ItemCount(), 1u) << c.query << " " << c.index;
  }
  // The counterpart: with the current query number and index 0 the same kind of message is
  // accepted. This shows that the three before it were dropped for their numbers and not for their
  // form.
  auto* fresh = new ProbeResult;
  fresh->reachable = true;
  fresh->queryNumber = current;
  ASSERT_TRUE(PostMessageW(pane->m_hWnd, WM_PROBE_RESULT, 0, reinterpret_cast<LPARAM>(fresh)));
  pgr::ui::PumpMessages();
  // The same computer is added a second time, so accepted results are not checked for duplicates
  // here.
  EXPECT_EQ(pane->ItemCount(), 2u);
}

// Destroys a pane in the middle of its probing. With 40 computers and 2 workers, probes without an
// answer would take 20 time-outs one after the other; the window has to close without waiting for
// the computers still in line.
TEST_F(GuestNetworkPane, ClosingThePaneStopsItsProber) {
  probe_test::ProbeSilentTcpListener silent("127.0.0.1");
  // If the listener still had room, probes could be answered at once and there would be nothing
  // left to stop.
  ASSERT_TRUE(silent.Filled());
  NetworkTestDirectory directory;
  // The letters start again after 26, so "ca" to "cn" occur twice. That does not matter, because
  // only the number of waiting probes counts.
  for (int i = 0; i < 40; ++i)
    directory.computers.push_back({u"c" + std::u16string(1, u'a' + i % 26), u"127.0.0.1", u""});
  NetworkSettings settings(silent.Port());
  settings.Set(kNetProfile, u"Probe TCP");
  settings.Set(kNetThreads, 2);
  settings.Set(kNetTimeOut, 2000);
  // MakePane is of no use here: its Settle would wait until the prober has finished.
  auto* pane = new CDlgActionNetwork;
  pane->SetDirectory(&directory);
  pane->SetDataFolder(CString(folder_.u16string().c_str()));
  pane = static_cast<CDlgActionNetwork*>(CreatePageView(pane, CDlgActionNetwork::IDD));
  pane->SetActive(true);
  pane->LoadFromConfig(settings.Document());
  // Ends as soon as probing has begun, so the window is destroyed while work is outstanding.
  ASSERT_TRUE(pgr::test::WaitUntil([&] {
    pgr::ui::PumpMessages();
    return pane->IsProbing();
  }));
  // Destroying the window joins the workers (each busy for at most its time-out), and
  // nothing of them arrives afterwards.
  const HWND window = pane->m_hWnd;
  ::DestroyWindow(::GetParent(window));
  // Runs whatever is still queued, so that a result arriving late would come to light here.
  pgr::ui::PumpMessages();
  EXPECT_FALSE(::IsWindow(window));
}

// Names come from the directory: the domain's folder and each Host's properties file stay
// inside the data folder whatever they hold, and safe names keep their plain files.
TEST_F(GuestNetworkPane, PropertiesFilesStayInsideTheDomainsFolder) {
  NetworkTestDirectory directory;
  directory.domains = {u"../../escape"};
  directory.computers = {
      {u"../../../etc/passwd", u"", u""}, {u"pc-01", u"", u""}, {u"a<b>", u"", u""}};
  NetworkSettings settings;
  settings.Set(kNetProfile, u"Office");
  CDlgActionNetwork* pane = MakePane(settings, &directory);
  // Odd names are encoded and not refused, so all three computers are listed.
  ASSERT_EQ(pane->ItemCount(), 3u);
  // Each '/' is written as "#2F", which turns "../../escape" into the single folder name
  // "..#2F..#2Fescape" directly under the data folder.
  const std::filesystem::path domainFolder = folder_ / "..#2F..#2Fescape";
  EXPECT_EQ(NetU16(pane->ComputerFolder()), (domainFolder.u16string() + u"/"));
  EXPECT_TRUE(std::filesystem::is_directory(domainFolder));
  // Keyed by address, so the checks below do not depend on how the list sorts these names.
  std::map<std::u16string, std::u16string> files;
  for (int row = 0; row < pane->List().GetItemCount(); ++row) {
    const CSessionListItem* item = pane->ItemAt(row);
    ASSERT_NE(item, nullptr);
    files[NetU16(item->address)] = NetU16(item->entryFile);
  }
  const std::u16string base = domainFolder.u16string() + u"/";
  EXPECT_EQ(files[u"pc-01"], base + u"pc-01.xml");
  // Angle brackets are written as XML entities, unlike the slash, which gets the # form.
  EXPECT_EQ(files[u"a<b>"], base + u"a&lt;b&gt;.xml");
  EXPECT_EQ(files[u"../../../etc/passwd"], base + u"..#2F..#2F..#2Fetc#2Fpasswd.xml");
}

// GetItemFilePath gives out a copy of the Host's own file, named after the computer with the
// extension .rzp. Folder and file must be open to their owner alone, and OnDragFinished removes
// the file when the drag is over.
TEST_F(GuestNetworkPane, DragFilesAreNewPrivateFilesInAPrivateFolder) {
  NetworkTestDirectory directory;
  directory.computers = {{u"pc-01", u"", u"Windows 11"}};
  NetworkSettings settings;
  settings.Set(kNetProfile, u"Office");
  CDlgActionNetwork* pane = MakePane(settings, &directory);
  // The Host's own properties file is what is dragged.
  const CSessionListItem* item = pane->ItemAt(0);
  ASSERT_NE(item, nullptr);
  {
    // The block closes the stream, so the content is on disk before the pane copies the file.
    std::ofstream own(std::filesystem::path(NetU16(item->entryFile)));
    own << "<own/>";
  }
  // The file was written after the list had been loaded, so the flag is raised by hand. Without it
  // the pane would build an entry from the default properties and not copy this file.
  const_cast<CSessionListItem*>(item)->hasEntryFile = true;
  const CString first = pane->GetItemFilePath(0, false);
  ASSERT_FALSE(first.IsEmpty());
  const std::filesystem::path file(NetU16(first));
  struct stat info {};
  ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
  // The mask leaves the permission bits; st_mode also holds the file type.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(file.filename(), "pc-01.rzp");
  EXPECT_EQ(guest_test::ReadAll(file), "<own/>");
  // A link planted under the drag file's name is replaced, never written through.
  const std::filesystem::path victim = folder_ / "victim";
  { std::ofstream(victim) << "keep"; }
  // The name has to be free, or the link could not be created.
  std::filesystem::remove(file);
  std::filesystem::create_symlink(victim, file);
  // The path is the same as before, so this call really meets the planted link.
  EXPECT_EQ(pane->GetItemFilePath(0, false), first);
  EXPECT_FALSE(std::filesystem::is_symlink(file));
  EXPECT_EQ(guest_test::ReadAll(victim), "keep");
  pane->OnDragFinished({first}, DROPEFFECT_COPY);
  // The drag file is temporary, so it goes even though the drop was a copy.
  EXPECT_FALSE(std::filesystem::exists(file));
}

// The stored names differ in case from the real ones, and the pane is expected to find them and
// show the real spelling, such as "Probe TCP" for "probe tcp". A domain chosen later must come
// back through StoreToConfig, together with values the operator did not touch.
TEST_F(GuestNetworkPane, SettingsComeFromTheConfigurationAndGoBack) {
  NetworkTestDirectory directory;
  directory.domains = {u"other.test", u"Example.Test"};
  NetworkSettings settings;
  settings.Set(kNetProfile, u"probe tcp");
  settings.Set(kNetDomain, u"example.test");
  settings.Set(kNetGroup, u"admins");
  // Unchecked, so nothing is probed although the profile has a port.
  settings.Set(kNetCheck, 0);
  settings.Set(kNetTimeOut, 150);
  settings.Set(kNetThreads, 4);
  settings.Set(kNetDays, 30);
  CDlgActionNetwork* pane = MakePane(settings, &directory);
  EXPECT_EQ(pane->ProfileName(), u"Probe TCP");
  EXPECT_EQ(Text(GetDlgItem(pane->m_hWnd, CDlgActionNetwork::IDC_DOMAIN)), u"Example.Test");
  EXPECT_EQ(Text(GetDlgItem(pane->m_hWnd, CDlgActionNetwork::IDC_GROUP)), u"Admins");
  EXPECT_FALSE(pane->CheckOption());
  EXPECT_EQ(pane->CutOffDays(), 30);
  // A profile that is gone falls back to "TCP/IP (TCP)".
  Choose(pane, CDlgActionNetwork::IDC_DOMAIN, u"other.test");
  // The values go into a second, fresh document, so what is read back can come only from the pane
  // and not from the settings it was loaded with.
  NetworkSettings stored;
  pane->StoreToConfig(stored.Document());
  EXPECT_EQ(stored.Get(kNetDomain), u"other.test");
  EXPECT_EQ(stored.Get(kNetProfile), u"Probe TCP");
  EXPECT_EQ(CDlgBaseCfg::GetNumberAttribute(stored.Network(), kNetThreads), 4);
  EXPECT_EQ(CDlgBaseCfg::GetNumberAttribute(stored.Network(), kNetCheck), 0);
  // The choice of another domain was a change; once it is stored, the pane has to count as
  // unmodified again.
  EXPECT_FALSE(pane->IsModified());

  // A second pane gets a name that no profile bears. It may not stay without a profile, so it
  // takes one of the defaults.
  NetworkSettings gone;
  gone.Set(kNetProfile, u"No such profile");
  CDlgActionNetwork* second = MakePane(gone, &directory);
  EXPECT_EQ(second->ProfileName(), u"TCP/IP (TCP)");
}

// The computers are picked so that a wrong column shows at once: "win" occurs in the name winlab,
// but among the systems only in that of alpha.
TEST_F(GuestNetworkPane, SearchMatchesNamesOrSystemsByTheSortColumn) {
  NetworkTestDirectory directory;
  directory.computers = {{u"alpha", u"", u"Windows Server 2022"},
                         {u"linuxbox", u"", u"Debian GNU/Linux"},
                         {u"winlab", u"", u"Debian"}};
  NetworkSettings settings;
  settings.Set(kNetProfile, u"Office");
  CDlgActionNetwork* pane = MakePane(settings, &directory);
  pane->SetViewMode(true, false);
  QWidget* search = pgr::ui::WidgetOf(GetDlgItem(pane->m_hWnd, CDlgActionNetwork::IDC_SEARCH));
  // Typed in capitals while the name is in small letters: the match ignores case, yet the edit
  // keeps the text as typed.
  QTest::keyClicks(search, "WIN");
  pgr::ui::PumpMessages();
  EXPECT_EQ(Text(GetDlgItem(pane->m_hWnd, CDlgActionNetwork::IDC_SEARCH)), u"WIN");
  // The search box has to stay enabled while the list is filtered, or typing would break off.
  EXPECT_TRUE(::IsWindowEnabled(GetDlgItem(pane->m_hWnd, CDlgActionNetwork::IDC_SEARCH)));
  EXPECT_EQ(Rows(pane), (std::vector<std::u16string>{u"winlab"}));  // sort column 1: names
  pane->SetSortColumn(2, false);
  pgr::ui::PumpMessages();
  EXPECT_EQ(Rows(pane), (std::vector<std::u16string>{u"alpha"}));  // column 2: systems
  pane->SetViewMode(false, true);
  // The sort column is still 2, but the icon views compare names whatever it is. The reset empties
  // the box, since "lin" would otherwise be typed after "WIN".
  pane->ResetSearch();
  QTest::keyClicks(search, "lin");
  pgr::ui::PumpMessages();
  EXPECT_EQ(Rows(pane), (std::vector<std::u16string>{u"linuxbox"}));  // icons: names
}

// A double click connects over the profile chosen now, with the Host's own properties
// file when it has one; Reset deletes that file after the question.
TEST_F(GuestNetworkPane, DoubleClickConnectsOverTheChosenProfile) {
  NetworkPaneHost host;
  host.defaults = CString((folder_ / "ConPropDefault.xml").u16string().c_str());
  // The default host is global and `host` lives only as long as this test, so the last line puts
  // the previous one back.
  IActionPaneHost* previous = SetDefaultActionPaneHost(&host);
  NetworkTestDirectory directory;
  directory.computers = {{u"pc-01", u"pc-01.example.test", u"Windows 11"}};
  NetworkSettings settings;
  settings.Set(kNetProfile, u"Office");
  // With the box checked, the change to "Probe TCP" would start probing, and pc-01 would be listed
  // only if it answered.
  settings.Set(kNetCheck, 0);
  CDlgActionNetwork* pane = MakePane(settings, &directory);
  Choose(pane, CDlgActionNetwork::IDC_PROFILE, u"Probe TCP");
  ASSERT_EQ(pane->List().GetItemCount(), 1);
  // A double click on row 0 built by hand. The notification carries the row itself, so nothing has
  // to be selected for it.
  NMITEMACTIVATE click{};
  click.hdr.hwndFrom = pane->List().GetSafeHwnd();
  click.hdr.idFrom = CDlgActionNetwork::IDC_COMPUTERS;
  click.hdr.code = NM_DBLCLK;
  click.iItem = 0;
  pane->SendMessage(WM_NOTIFY, CDlgActionNetwork::IDC_COMPUTERS, reinterpret_cast<LPARAM>(&click));
  ASSERT_EQ(host.connects.size(), 1u);
  // The connection uses the computer's name, although probing prefers the DNS host name.
  EXPECT_EQ(host.connects[0].address, u"pc-01");
  EXPECT_EQ(host.connects[0].profileName, u"Probe TCP");
  EXPECT_EQ(host.connects[0].kinds, 0u);
  // The Host has no file of its own yet, so the default properties are passed on.
  EXPECT_EQ(host.connects[0].entryFile, NetU16(host.defaults));

  CSessionListItem* item = pane->ItemAt(0);
  ASSERT_NE(item, nullptr);
  const std::filesystem::path own(NetU16(item->entryFile));
  std::ofstream(own) << "<own/>";
  // The file is new since the load, so the flag has to be raised by hand before the next double
  // click can pick the file up.
  item->hasEntryFile = true;
  // The reset command further down carries no row and goes by the selection, so the row is
  // selected here.
  pane->List().SetItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  pane->SendMessage(WM_NOTIFY, CDlgActionNetwork::IDC_COMPUTERS, reinterpret_cast<LPARAM>(&click));
  ASSERT_EQ(host.connects.size(), 2u);
  EXPECT_EQ(host.connects[1].entryFile, own.u16string());

  // After No the file has to stay. After Yes it is deleted and the flag is cleared, so that the
  // Host falls back to the default properties.
  host.answer = IDNO;
  pane->SendMessage(WM_COMMAND, pane_commands::kResetConnectionProperties, 0);
  EXPECT_TRUE(std::filesystem::exists(own));
  host.answer = IDYES;
  pane->SendMessage(WM_COMMAND, pane_commands::kResetConnectionProperties, 0);
  EXPECT_FALSE(std::filesystem::exists(own));
  EXPECT_FALSE(item->hasEntryFile);
  // One question for each reset command, both times with the same text id.
  EXPECT_EQ(host.messages, (std::vector<UINT>{20002, 20002}));
  SetDefaultActionPaneHost(previous);
}

// A desktop whose monitors are scaled to 150 %, the rest as the program's.
class NetworkScaledDesktop : public KxDesktop {
 public:
  // The desktop passed in is only borrowed and has to outlive this object.
  explicit NetworkScaledDesktop(KxDesktop& real) : real_(real) {}
  int SystemMetric(int index) override { return real_.SystemMetric(index); }
  bool PrimaryWorkArea(KxRect* area) override { return real_.PrimaryWorkArea(area); }
  bool WorkAreaNearestWindow(HWND window, KxRect* area) override {
    return real_.WorkAreaNearestWindow(window, area);
  }
  bool WorkAreaNearestRect(const KxRect& rect, KxRect* area) override {
    return real_.WorkAreaNearestRect(rect, area);
  }
  // The one answer that differs from the real desktop: 150 for every point, so it does not matter
  // on which monitor the window lies.
  bool ScaleFactorNearestPoint(LONG, LONG, UINT* percent) override {
    *percent = 150;
    return true;
  }
  bool SetTopmost(HWND window, bool topmost) override { return real_.SetTopmost(window, topmost); }
  bool BringToForeground(HWND window) override { return real_.BringToForeground(window); }
  HWND FindTopLevelWindow(const WCHAR* className) override {
    return real_.FindTopLevelWindow(className);
  }
  bool SetClipboardText(const WCHAR* text) override { return real_.SetClipboardText(text); }

 private:
  KxDesktop& real_;
};

// On a scaled monitor each view change sizes the icon spacing from the first row; on an
// unscaled one the list keeps the system's.
TEST_F(GuestNetworkPane, ScaledMonitorSpacesIconsByTheFirstRow) {
  NetworkTestDirectory directory;
  directory.computers = {{u"alpha", u"", u"Windows 11"}, {u"beta", u"", u""}};
  NetworkSettings settings;
  settings.Set(kNetProfile, u"Office");
  auto spacing = [](CDlgActionNetwork* pane) {
    // With 0 as its first parameter the message asks for the spacing of the large icon view; the
    // width comes back in the low word, the height in the high word.
    return static_cast<DWORD>(pane->List().SendMessage(LVM_GETITEMSPACING, 0, 0));
  };
  // Presses the view button by message. From the report view one press leads to the large icons.
  auto clickView = [](CDlgActionNetwork* pane) {
    const HWND button = GetDlgItem(pane->m_hWnd, CDlgActionNetwork::IDC_VIEW);
    pane->SendMessage(WM_COMMAND, MAKEWPARAM(CDlgActionNetwork::IDC_VIEW, BN_CLICKED),
                      reinterpret_cast<LPARAM>(button));
  };
  // Measured before the desktop is replaced, as the value an unscaled monitor gives.
  CDlgActionNetwork* plain = MakePane(settings, &directory);
  plain->SetViewMode(true, false);
  clickView(plain);  // large icons
  const DWORD standard = spacing(plain);

  NetworkScaledDesktop scaled(GuestWindowDesktop());
  KxDesktop* previous = KxSetDesktop(&scaled);
  // A new pane is made, so that nothing the first one worked out without scaling can carry over.
  CDlgActionNetwork* pane = MakePane(settings, &directory);
  pane->SetViewMode(true, false);
  clickView(pane);
  const DWORD sized = spacing(pane);
  // The row as the system's spacing shows it is what the spacing was made from.
  pane->List().SendMessage(LVM_SETICONSPACING, 0, MAKELPARAM(-1, -1));
  RECT bounds{};
  // The message reads the wanted kind of rectangle from `left` and then overwrites the structure
  // with the result.
  bounds.left = LVIR_BOUNDS;
  ASSERT_NE(pane->List().SendMessage(LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&bounds)), 0);
  // The width grows by 6 and the height by 12, so a row of 100 x 80 would give a spacing of 106 x
  // 92.
  EXPECT_EQ(LOWORD(sized), bounds.right - bounds.left + 6);
  EXPECT_EQ(HIWORD(sized), bounds.bottom - bounds.top + 12);
  EXPECT_NE(sized, standard);
  // The replaced desktop is global while `scaled` ends with this test, so the previous one has to
  // be put back.
  KxSetDesktop(previous);
}

// A Host without properties of its own is dragged as a new entry made from the default
// properties: its name as address and description, the chosen profile.
TEST_F(GuestNetworkPane, DragOfAHostWithoutOwnPropertiesMakesAnEntry) {
  NetworkPaneHost host;
  const std::filesystem::path defaults = folder_ / "ConPropDefault.xml";
  {
    PhonebookEntry entry;
    // The file does not exist yet, so the result of Load is not checked. Save then writes the
    // default properties from which the pane makes its entry.
    entry.Load(defaults.c_str(), nullptr, false);
    ASSERT_TRUE(entry.Save(defaults.c_str(), false));
  }
  host.defaults = CString(defaults.u16string().c_str());
  IActionPaneHost* previous = SetDefaultActionPaneHost(&host);
  NetworkTestDirectory directory;
  directory.computers = {{u"pc-02", u"", u"Windows 11"}};
  NetworkSettings settings;
  settings.Set(kNetProfile, u"Office");
  CDlgActionNetwork* pane = MakePane(settings, &directory);
  const CString dragged = pane->GetItemFilePath(0, false);
  ASSERT_FALSE(dragged.IsEmpty());
  const std::filesystem::path file(NetU16(dragged));
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // A newly made entry has to be as private as a copied one.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Read back through the entry class and not as text, so the check also shows that the dragged
  // file is a loadable entry.
  PhonebookEntry entry(KxString(NetU16(dragged).c_str()), false);
  ASSERT_TRUE(entry.IsLoaded());
  EXPECT_EQ(NetU16(entry.GetAddress()), u"pc-02");
  EXPECT_EQ(NetU16(entry.GetDescription()), u"pc-02");
  EXPECT_EQ(NetU16(entry.GetProfileName()), u"Office");
  // The entry is closed first, because OnDragFinished deletes its file.
  entry.Close();
  pane->OnDragFinished({dragged}, DROPEFFECT_COPY);
  EXPECT_FALSE(std::filesystem::exists(file));
  SetDefaultActionPaneHost(previous);
}

// The properties sheet edits the Host's own file in the domain's folder, starting from the
// default properties; after OK the Host has its own properties.
TEST_F(GuestNetworkPane, PropertiesSheetWritesTheHostsOwnFile) {
  NetworkPaneHost host;
  const std::filesystem::path defaults = folder_ / "ConPropDefault.xml";
  {
    PhonebookEntry entry;
    entry.Load(defaults.c_str(), nullptr, false);
    ASSERT_TRUE(entry.Save(defaults.c_str(), false));
  }
  host.defaults = CString(defaults.u16string().c_str());
  IActionPaneHost* previous = SetDefaultActionPaneHost(&host);
  NetworkTestDirectory directory;
  directory.computers = {{u"pc-03", u"", u"Windows 11"}};
  NetworkSettings settings;
  settings.Set(kNetProfile, u"Office");
  CDlgActionNetwork* pane = MakePane(settings, &directory);
  pane->List().SetItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  const CSessionListItem* item = pane->ItemAt(0);
  ASSERT_NE(item, nullptr);
  // The Host has to start without properties of its own, or the flag seen after OK would prove
  // nothing.
  ASSERT_FALSE(item->hasEntryFile);
  // The answers are set up before the command is sent, since SendMessage comes back only after the
  // sheet has been closed.
  pgr::ui::testing::ModalAnswerer answerer;
  // Without a main frame the sheet knows no profiles and says so for the Host's.
  answerer.ExpectMessageBox(20018, pgr::ui::testing::ClickResult(IDOK));
  answerer.ExpectDialog(IDD_CONPROP_CONNECTION, [](HWND sheet) {
    // OK is pressed without a change in the sheet; that alone has to create the file.
    QTest::mouseClick(pgr::ui::WidgetOf(GetDlgItem(sheet, IDOK)), Qt::LeftButton);
  });
  pane->SendMessage(WM_COMMAND, pane_commands::kConnectionProperties, 0);
  EXPECT_EQ(answerer.TimesAnswered(pgr::ui::ModalKind::kDialog, IDD_CONPROP_CONNECTION), 1);
  EXPECT_TRUE(item->hasEntryFile);
  const std::filesystem::path own(NetU16(item->entryFile));
  // ComputerFolder() ends with '/', so its parent_path is the folder itself without the slash, the
  // same form as the parent of the file.
  EXPECT_EQ(own.parent_path(), std::filesystem::path(NetU16(pane->ComputerFolder())).parent_path());
  PhonebookEntry entry(KxString(own.u16string().c_str()), false);
  ASSERT_TRUE(entry.IsLoaded());
  EXPECT_EQ(NetU16(entry.GetAddress()), u"pc-03");
  entry.Close();
  SetDefaultActionPaneHost(previous);
}

// A long list is filtered twenty items a turn; a new text starts the pass again, and the
// window serves its messages meanwhile.
TEST_F(GuestNetworkPane, FilterPassRunsTwentyItemsATurn) {
  NetworkTestDirectory directory;
  for (int i = 0; i < 65; ++i) {
    // The numbers run from 100 to 164. Odd and even names alternate, so any twenty neighbours hold
    // ten of each.
    const std::u16string number = pgr::sys::Utf8ToUtf16String(std::to_string(100 + i));
    directory.computers.push_back({(i % 2 ? u"odd-" : u"even-") + number, u"", u""});
  }
  NetworkSettings settings;
  settings.Set(kNetProfile, u"Office");
  CDlgActionNetwork* pane = MakePane(settings, &directory);
  ASSERT_EQ(pane->List().GetItemCount(), 65);
  QWidget* search = pgr::ui::WidgetOf(GetDlgItem(pane->m_hWnd, CDlgActionNetwork::IDC_SEARCH));
  QTest::keyClicks(search, "odd");
  // The first turn ran at the last key: of its twenty items the ten even ones went.
  EXPECT_TRUE(pane->IsFiltering());
  EXPECT_EQ(pane->List().GetItemCount(), 55);
  // The remaining turns run from the message loop, so the wait has to pump messages for the pass
  // to get on.
  ASSERT_TRUE(pgr::test::WaitUntil([&] {
    pgr::ui::PumpMessages();
    return !pane->IsFiltering();
  }));
  // The indexes 0 to 64 make 33 even and 32 odd names, and only the odd ones match.
  EXPECT_EQ(pane->List().GetItemCount(), 32);
  for (const std::u16string& row : Rows(pane)) EXPECT_EQ(row.substr(0, 4), u"odd-");
}

// Against the private directory server: domains from the forest's partitions, groups of
// computers, all enabled computers; a group's members come from the test's own reading of
// nested membership, since this server lacks the matching rule for it.
class NetworkSlapdDirectory : public INetworkDirectory {
 public:
  std::vector<std::u16string> ListDomains() override { return SearchDirectoryDomains(); }
  std::vector<DirectoryGroup> ListComputerGroups(const std::u16string& domain) override {
    return SearchDirectoryGroups(domain);
  }
  std::vector<DirectoryComputer> ListComputers(const std::u16string& domain,
                                               const std::u16string& group, INT days) override {
    // Records the filter the program builds for this query, even when the answer below comes from
    // the test's own tables. This way the filter text can be checked although the server could not
    // evaluate it.
    filters.push_back(ComputerSearchFilter(group, days, CurrentFileTime()));
    if (group.empty()) return SearchDirectoryComputers(domain, group, days);
    // Members of the group or of groups inside it: the enabled computers whose memberOf
    // chain reaches it.
    std::vector<DirectoryComputer> members;
    for (const auto& [computer, groups] : membership) {
      for (const std::u16string& direct : groups) {
        // Follows one level of nesting. alpha is in Inner and `nested` maps Inner to Outer, so a
        // query for Outer finds alpha. A group without an entry gives an empty name, which cannot
        // match because `group` is not empty at this point.
        if (direct == group || nested[direct] == group) {
          members.push_back(computer);
          // One matching group is enough; without the break a computer in two of them would be
          // listed twice.
          break;
        }
      }
    }
    return members;
  }
  std::vector<std::string> filters;
  // Each computer with the groups it belongs to directly.
  std::vector<std::pair<DirectoryComputer, std::vector<std::u16string>>> membership;
  // Leads from a group to the group that contains it.
  std::map<std::u16string, std::u16string> nested;
};

// Loads a small directory into a private LDAP server and lets the pane read domains, groups and
// computers from it. The group choices afterwards check nested membership and the filter text.
TEST_F(GuestNetworkPane, AgainstTheDirectoryServer) {
  const std::string base = "DC=example,DC=test";
  // Builds one LDIF record. `lines` has to end with a line break, so that the one added after it
  // makes the blank line that closes the record.
  auto computer = [&](const std::string& cn, const std::string& lines) {
    return "dn: CN=" + cn + "," + base + "\nobjectClass: testComputer\ncn: " + cn +
           "\nobjectCategory: computer\nname: " + cn + "\n" + lines + "\n";
  };
  // The value 4098 is 4096 plus 2, and the 2 marks a disabled account, so "gone" may not be
  // listed. Inner is itself a member of Outer, and the crossRef entry supplies child.example.test
  // as a second domain.
  const std::string ldif =
      computer("alpha",
               "operatingSystem: Windows Server 2022\nuserAccountControl: 4096\n"
               "memberOf: CN=Inner," +
                   base + "\n") +
      computer("beta",
               "operatingSystem: Debian GNU/Linux\nuserAccountControl: 4096\n"
               "memberOf: CN=Outer," +
                   base + "\n") +
      computer("gone", "userAccountControl: 4098\nmemberOf: CN=Outer," + base + "\n") +
      "dn: CN=Inner," + base +
      "\nobjectClass: testGroup\ncn: Inner\nobjectCategory: group\n"
      "memberOf: CN=Outer," +
      base + "\n\n" + "dn: CN=Outer," + base +
      "\nobjectClass: testGroup\ncn: Outer\nobjectCategory: group\n\n" + "dn: CN=Configuration," +
      base + "\nobjectClass: testAccount\ncn: Configuration\n\n" +
      "dn: CN=Partitions,CN=Configuration," + base +
      "\nobjectClass: testAccount\ncn: Partitions\n\n" +
      "dn: CN=CHILD,CN=Partitions,CN=Configuration," + base +
      "\nobjectClass: crossRef\ncn: CHILD\ndnsRoot: child.example.test\nsystemFlags: 3\n\n";
  pgr::test::TestDirectoryServer server;
  std::string whyNot;
  // A machine on which the server cannot be started skips the test with the reason and does not
  // fail it.
  if (!server.Start(ldif, "", &whyNot)) GTEST_SKIP() << "no test directory server: " << whyNot;
  LdapDirectorySettings ldap;
  ldap.serverHost = "127.0.0.1";
  ldap.serverPort = server.Port();
  ldap.bindDn = pgr::test::kTestDirectoryBindDn;
  ldap.bindPassword = pgr::test::kTestDirectoryPassword;
  ldap.primaryDomain = "example.test";
  // These settings are global, so the last line of the test resets them; later tests would
  // otherwise ask a server that has stopped.
  SetLdapDirectorySettings(ldap);

  NetworkSlapdDirectory directory;
  // Repeats the memberOf lines of the LDIF text by hand, so the two have to be changed together.
  directory.membership = {{{u"alpha", u"", u"Windows Server 2022"},
                           {u"CN=Inner,"
                            u"DC=example,DC=test"}},
                          {{u"beta", u"", u"Debian GNU/Linux"}, {u"CN=Outer,DC=example,DC=test"}}};
  directory.nested[u"CN=Inner,DC=example,DC=test"] = u"CN=Outer,DC=example,DC=test";
  NetworkSettings settings;
  settings.Set(kNetProfile, u"Office");
  // Written in another case than the server's "example.test", which has to be chosen all the same.
  settings.Set(kNetDomain, u"EXAMPLE.test");
  CDlgActionNetwork* pane = MakePane(settings, &directory);
  EXPECT_EQ(ComboEntries(pane, CDlgActionNetwork::IDC_DOMAIN),
            (std::vector<std::u16string>{u"child.example.test", u"example.test"}));
  EXPECT_EQ(Text(GetDlgItem(pane->m_hWnd, CDlgActionNetwork::IDC_DOMAIN)), u"example.test");
  EXPECT_EQ(ComboEntries(pane, CDlgActionNetwork::IDC_GROUP),
            (std::vector<std::u16string>{u"<All>", u"Inner", u"Outer"}));
  // The disabled account is left out.
  EXPECT_EQ(Rows(pane), (std::vector<std::u16string>{u"alpha", u"beta"}));
  // alpha's "Windows Server 2022" gives 8 for the server and 0x200 for Windows.
  EXPECT_EQ(pane->ItemAt(0)->baseImageKey, 0x8u | 0x200u);

  Choose(pane, CDlgActionNetwork::IDC_GROUP, u"Outer");
  // beta is a direct member of Outer, while alpha belongs to it only through Inner.
  EXPECT_EQ(Rows(pane), (std::vector<std::u16string>{u"alpha", u"beta"}));
  ASSERT_FALSE(directory.filters.empty());
  // The rule ending in 803 tests for a set bit, here the 2 of disabled accounts, which the '!'
  // leaves out. The rule ending in 1941 follows membership through nested groups.
  EXPECT_EQ(directory.filters.back(),
            "(&(objectCategory=computer)(!(userAccountControl:1.2.840.113556.1.4.803:=2))"
            "(memberOf:1.2.840.113556.1.4.1941:=CN=Outer,DC=example,DC=test))");
  Choose(pane, CDlgActionNetwork::IDC_GROUP, u"Inner");
  EXPECT_EQ(Rows(pane), (std::vector<std::u16string>{u"alpha"}));
  SetLdapDirectorySettings(LdapDirectorySettings());
}

// Only positions are checked, so the directory has no computers. The domain, group and profile
// boxes share one width, stand in a row without overlap, and are narrower in a pane of 560 pixels
// than in one of 1200.
TEST_F(GuestNetworkPane, ListsShareOneWidthAndNarrowEvenlyWhenShort) {
  NetworkTestDirectory directory;
  NetworkSettings settings;
  settings.Set(kNetProfile, u"Office");
  CDlgActionNetwork* pane = MakePane(settings, &directory);
  // Stays 0 until the pass at 1200, so the first narrow pass has nothing to compare with. The
  // third then shows that the boxes shrink again after having been wide.
  int wide = 0;
  // Narrow, wide, then narrow again: each layout starts from the natural widths.
  for (const int width : {560, 1200, 560}) {
    SCOPED_TRACE(width);
    ::MoveWindow(pane->m_hWnd, 0, 0, width, 500, TRUE);
    const HWND dialog = pane->m_hWnd;
    using guest_test::ChildRect;
    const CRect domain = ChildRect(dialog, CDlgActionNetwork::IDC_DOMAIN);
    const CRect group = ChildRect(dialog, CDlgActionNetwork::IDC_GROUP);
    const CRect refresh = ChildRect(dialog, CDlgActionNetwork::IDC_REFRESH);
    const CRect profile = ChildRect(dialog, CDlgActionNetwork::IDC_PROFILE);
    const CRect search = ChildRect(dialog, CDlgActionNetwork::IDC_SEARCH);
    const CRect view = ChildRect(dialog, CDlgActionNetwork::IDC_VIEW);
    const CRect frame = ChildRect(dialog, CDlgActionNetwork::IDC_FRAME);
    const CRect list = ChildRect(dialog, CDlgActionNetwork::IDC_COMPUTERS);
    EXPECT_EQ(domain.Width(), group.Width());
    EXPECT_EQ(group.Width(), profile.Width());
    EXPECT_LT(domain.right, group.left);
    EXPECT_LE(group.right, refresh.left);
    EXPECT_LT(refresh.right, profile.left);
    EXPECT_LT(profile.right, search.left);
    EXPECT_LT(search.right, view.left);
    EXPECT_LE(view.right, frame.right);
    EXPECT_GE(list.top, search.bottom);
    EXPECT_LE(list.right, frame.right);
    if (width == 1200) {
      wide = domain.Width();
    } else if (wide > 0) {
      EXPECT_LT(domain.Width(), wide);
    }
  }
  // Shows that the wide pass took a measurement; without one the comparison in the last pass would
  // be skipped unnoticed.
  EXPECT_GT(wide, 0);
}

// Saves a picture of the report view in each language and checks that the entry for all computers
// is translated.
TEST_F(GuestNetworkPane, PictureInEnglishAndGerman) {
  NetworkTestDirectory directory;
  directory.computers = {{u"alpha", u"", u"Windows Server 2022"},
                         {u"beta", u"", u"Debian GNU/Linux"},
                         {u"gamma", u"", u"Windows 11 Pro"}};
  struct Language {
    LANGID id;
    const char* name;
    const char16_t* all;
  };
  for (const Language language :
       {Language{1033, "en", u"<All>"}, Language{1031, "de", u"<Alle>"}}) {
    SCOPED_TRACE(language.name);
    // The language changes before the pane is made, so the whole pane is built in it.
    GuestLanguageSwitch(language.id, nullptr);
    NetworkSettings settings;
    settings.Set(kNetProfile, u"Office");
    CDlgActionNetwork* pane = MakePane(settings, &directory);
    pane->SetViewMode(true, false);
    EXPECT_EQ(Text(GetDlgItem(pane->m_hWnd, CDlgActionNetwork::IDC_GROUP)), language.all);
    EXPECT_EQ(Rows(pane).size(), 3u);
    // The language is part of the picture's name, so the second picture does not overwrite the
    // first.
    pgr::test::SaveScreen(pgr::ui::WidgetOf(pane->m_hWnd),
                          std::string("guest_network_pane_") + language.name);
  }
  // The language is global, and other tests expect the English "<All>", so English is set again.
  GuestLanguageSwitch(1033, nullptr);
}

}  // namespace
