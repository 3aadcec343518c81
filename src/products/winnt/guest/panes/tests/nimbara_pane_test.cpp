// The hosted-service Hosts pane: its tables (device and system words, the Quiven ID as it is
// typed, search matching and cue texts) and the pane over a recording main frame: the
// domain list, the log-on and its refresh, replies 200, 304, 401 and 403 merged in turns,
// the periodic refresh on the layer's clock, the search filter, log off, the per-Host
// properties paths and the drag files.

#include <gtest/gtest.h>
#include <QGuiApplication>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/kx/kx_desktop.h"
#include "lib/kx/kx_guest_config.h"
#include "lib/kx/kx_guest_config_access.h"
#include "platform/sys/codepage.h"
#include "platform/sys/sys_testing.h"
#include "platform/ui/message.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/monitor_scale.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"
#include "products/winnt/guest/framework/guest_language.h"
#include "products/winnt/guest/framework/host_file_names.h"
#include "products/winnt/guest/framework/resource_manager.h"
#include "products/winnt/guest/framework/window_desktop.h"
#include "products/winnt/guest/panes/dlg_action_nimbara.h"
#include "products/winnt/guest/panes/nimbara_pane_tables.h"
#include "products/winnt/guest/panes/tests/phonebook_pane_fixture.h"
#include "products/winnt/guest/shell/nimbara_host_list.h"
#include "support/test_wait.h"
#include "support/ui_screens.h"

namespace nimbara_pane_test {

namespace fs = std::filesystem;

// ---- tables ----

TEST(NimbaraPaneTables, DeviceAndSystemWordsAreExact) {
  const struct {
    const char16_t* info;
    DWORD device;
    DWORD system;
    std::u16string os;
  } cases[] = {
      {uR"({"dev-type":"laptop","os-fam":"Linux","os-name":"Debian 12"})", 0x10, 0x20000, u"Debian 12"},
      {uR"({"dev-type":"Laptop","os-fam":"linux"})", 0x1, 0, u""},
      {uR"({"dev-type":"phone","os-fam":"Android"})", 0x2, 0x800, u""},
      {uR"({"dev-type":"handheld","os-fam":"iOS"})", 0x2, 0x1000, u""},
      {uR"({"dev-type":"tablet","os-fam":"WPH"})", 0x4, 0x400, u""},
      {uR"({"dev-type":"car","os-fam":"WCE"})", 0x4, 0x400, u""},
      {uR"({"dev-type":"server","os-fam":"WNT"})", 0x8, 0x200, u""},
      {uR"({"dev-type":"embedded","os-fam":"Ras"})", 0x40, 0x40000, u""},
      {uR"({"dev-type":"pc","os-fam":"Mac"})", 0x1, 0x10000, u""},
      {uR"({"dev-type":"toaster","os-fam":"WRT"})", 0x1, 0x400, u""},
      {uR"({"os-name":42,"dev-type":7,"os-fam":["WNT"]})", 0x1, 0, u""},
      {u"not json", 0x1, 0, u""},
      {u"[1,2]", 0x1, 0, u""},
      {u"", 0x1, 0, u""},
  };
  for (const auto& c : cases) {
    const NimbaraHostInfo info = ReadNimbaraHostInfo(c.info);
    EXPECT_EQ(info.deviceBit, c.device) << std::string(c.info, c.info + 20);
    EXPECT_EQ(info.systemBit, c.system);
    EXPECT_EQ(info.osName, c.os);
  }
}

TEST(NimbaraPaneTables, TheQuivenIdTakesItsFormWhileTyped) {
  // Typed one character at a time, as the edit reports each change.
  std::u16string shown;
  for (char16_t c : std::u16string(u"123456789")) {
    const std::u16string typed = shown + c;
    shown = FormatQuivenId(typed, true);
  }
  EXPECT_EQ(shown, u"123-456-789");
  EXPECT_TRUE(IsCompleteQuivenId(shown));
  const struct {
    std::u16string typed;
    bool grew;
    std::u16string out;
  } cases[] = {
      {u"123", true, u"123-"},
      {u"123-", false, u"123-"},  // deleting back to the dash adds none
      {u"123", false, u"123"},
      {u"12a3", true, u"123-"},
      {u"1234", true, u"123-4"},
      {u"123-456", true, u"123-456-"},
      {u"123456789012", true, u"123-456-789"},
      {u"abc", true, u""},
      {u"-12", true, u"12"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatQuivenId(c.typed, c.grew), c.out) << std::string(c.typed.begin(), c.typed.end());
  }
  EXPECT_FALSE(IsCompleteQuivenId(u"123-456-78"));
}

TEST(NimbaraPaneTables, SearchComparesTheSortColumnsText) {
  const struct {
    bool report;
    int column;
    const char16_t* search;
    bool matches;
  } cases[] = {
      {true, 1, u"desk", true},    {true, 1, u"bob", false},  {true, 2, u"bob", true},
      {true, 3, u"debian", true},  {true, 3, u"desk", false}, {true, 0, u"nothing", true},
      {false, 1, u"bob", true},    {false, 3, u"debian", false}, {true, 1, u"", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NimbaraSearchMatches(c.search, c.report, c.column, u"Desk-PC", u"Desk-PC - \nBob",
                                   u"Debian"),
              c.matches)
        << c.report << c.column << std::string(c.search, c.search + 3);
  }
}

std::u16string NptText(UINT id) {
  switch (id) {
    case 20178: return u"Search";
    case 20728: return u"Host Name";
    case 20705: return u"User Name";
    case 20706: return u"Operating system";
    default: return u"?";
  }
}

TEST(NimbaraPaneTables, TheSearchCueNamesTheSortColumnInReportView) {
  EXPECT_EQ(NimbaraSearchCue(true, 1, &NptText), u"Search 'Host Name'");
  EXPECT_EQ(NimbaraSearchCue(true, 2, &NptText), u"Search 'User Name'");
  EXPECT_EQ(NimbaraSearchCue(true, 3, &NptText), u"Search 'Operating system'");
  EXPECT_EQ(NimbaraSearchCue(true, 0, &NptText), u"Search");
  EXPECT_EQ(NimbaraSearchCue(false, 1, &NptText), u"Search");
}

// ---- the pane ----

// The main frame as the pane sees it: refreshes are recorded and answered by the test.
class NptFrame final : public INimbaraPaneFrame {
 public:
  BOOL RefreshHostList(HWND pane, const KxString& profile, NimbaraConnectInfo* info, bool force,
                       bool acceptNotModified, bool firstList) override {
    ++refreshes;
    lastPane = pane;
    lastProfile = profile.GetUtf8();
    lastAccept = acceptNotModified;
    lastFirst = firstList;
    (void)force;
    if (during) during();
    if (!accept) return FALSE;
    if (info != nullptr) {
      info->user = KxString(u"operator");
      info->domain = KxString(domain.c_str());
      info->serviceAddress = KxString(u"https://svc.example/cm");
      info->sessionId = KxString(u"S1");
    }
    busy = true;
    return TRUE;
  }
  bool IsRefreshBusy() override { return busy; }
  BOOL CreateProfile(KxString& name, const KxString& dom) override {
    if (name.IsEmpty()) name = KxString(u"Nimbara1");
    KxXmlTagInstance* p = KxGuestAddProfile(config, name, kKxGuestTagWebConnect);
    if (p != nullptr && !dom.IsEmpty()) KxXmlSetTextCreate(p, kKxGuestWcDomain, dom);
    return p != nullptr;
  }
  BOOL DeleteProfile(const KxString& name, bool) override {
    deleted.push_back(name.GetUtf8());
    return KxGuestRemoveProfile(config, name);
  }
  BOOL RenameProfile(const KxString& o, const KxString& n, bool) override {
    renamed.push_back(std::string(o.GetUtf8()) + ">" + n.GetUtf8());
    KxXmlTagInstance* p = KxGuestFindProfileByName(config, o);
    return p != nullptr && KxXmlSetText(p, kKxGuestProfileName, n);
  }
  void ForgetCredentials(const KxString&) override { ++forgets; }
  void LogOffSession() override { ++logoffs; }
  KxString DataFolder() override { return KxString(folder.c_str()); }
  KxXmlConfigKovraGuest* Config() override { return config; }

  KxXmlConfigKovraGuest* config = nullptr;
  std::u16string folder;
  std::u16string domain = u"example";
  bool accept = true;
  bool busy = false;
  int refreshes = 0;
  int forgets = 0;
  int logoffs = 0;
  HWND lastPane = nullptr;
  std::string lastProfile;
  bool lastAccept = false;
  bool lastFirst = false;
  std::vector<std::string> deleted, renamed;
  std::function<void()> during;  // what happens while the log-on runs
};

class NimbaraPane : public pane_test::PhonebookPaneTest {
 protected:
  void SetUp() override {
    PhonebookPaneTest::SetUp();
    ASSERT_EQ(config_.CreateDefault(), 0u);
    config_.UseNames();
    // The default profile "Nimbara" is the account of domain "example".
    KxXmlSetTextCreate(config_.GetProfileAt(0), kKxGuestWcDomain, KxString(u"example"));
    frameAnswers_.config = &config_;
    frameAnswers_.folder = (root_ / "Nimbara").u16string() + u"/";
    state_ = std::make_shared<NimbaraHostListState>(nullptr);
    pane_ = static_cast<CDlgActionNimbara*>(CreatePageView(new CDlgActionNimbara, 600));
    ASSERT_NE(pane_, nullptr);
    pane_->SetNimbaraFrame(&frameAnswers_);
    frame_->ShowWindow(SW_SHOW);
    views_.back()->ShowWindow(SW_SHOW);
    pane_->LoadFromConfig(&config_);
    pgr::sys::SetTickForTest(100000);
  }
  void TearDown() override {
    pgr::sys::ReleaseTickForTest();
    PhonebookPaneTest::TearDown();
  }

  std::vector<std::u16string> DomainTexts() {
    std::vector<std::u16string> out;
    for (int i = 0; i < pane_->DomainList().GetCount(); ++i) {
      CString text;
      pane_->DomainList().GetLBText(i, text);
      out.push_back(text.str());
    }
    return out;
  }
  void ChooseDomain(const char16_t* text) {
    const int at = pane_->DomainList().FindStringExact(-1, text);
    ASSERT_GE(at, 0);
    pane_->DomainList().SetCurSel(at);
    ::SendMessageW(pane_->m_hWnd, WM_COMMAND, MAKEWPARAM(CDlgActionNimbara::IDC_DOMAIN, CBN_SELCHANGE),
                   reinterpret_cast<LPARAM>(pane_->DomainList().m_hWnd));
  }
  // A reply of the given Hosts ("name" or "name|user|display|info").
  NimbaraHostListReply* Reply(LONG status, std::vector<std::u16string> hosts, LONG error = 0) {
    auto* reply = new NimbaraHostListReply(state_);
    state_->busy = true;
    reply->httpStatus = status;
    reply->errorCode = error;
    reply->connectInfo.user = KxString(u"operator");
    reply->connectInfo.domain = KxString(u"example");
    reply->connectInfo.valid = 1;
    for (const std::u16string& h : hosts) {
      auto r = std::make_unique<CRetrieveHostListItem>();
      std::vector<std::u16string> parts;
      std::u16string part;
      for (char16_t c : h) {
        if (c == u'|') {
          parts.push_back(part);
          part.clear();
        } else {
          part += c;
        }
      }
      parts.push_back(part);
      parts.resize(4);
      r->hostName = KxString(parts[0].c_str());
      r->displayName = KxString(parts[1].c_str());
      r->hostDisplayName = KxString(parts[2].c_str());
      r->info = KxString(parts[3].c_str());
      reply->hosts.push_back(std::move(r));
    }
    return reply;
  }
  // Hands the reply to the pane as the worker would and lets the merge run to its end.
  void Deliver(NimbaraHostListReply* reply) {
    ASSERT_TRUE(::PostMessageW(pane_->m_hWnd, kMsgNimbaraHostList, 0, reinterpret_cast<LPARAM>(reply)));
    ASSERT_TRUE(pgr::test::WaitUntil([&] {
      pgr::ui::PumpMessages();
      return !pane_->IsMerging() && !state_->busy.load();
    }));
    frameAnswers_.busy = false;
  }
  void LogOn() {
    ChooseDomain(u"example");
    ASSERT_TRUE(pane_->IsRefreshBusy());
  }
  std::vector<std::u16string> Rows(int column = 1) {
    std::vector<std::u16string> out;
    for (int row = 0; row < pane_->List().GetItemCount(); ++row)
      out.push_back(pane_->List().GetItemText(row, column).str());
    std::sort(out.begin(), out.end());
    return out;
  }
  bool ListEnabled() { return ::IsWindowEnabled(pane_->List().m_hWnd) != FALSE; }
  void TypeSearch(const char16_t* text) {
    ::SetDlgItemTextW(pane_->m_hWnd, CDlgActionNimbara::IDC_SEARCH, text);
  }

  KxXmlConfigKovraGuest config_;
  NptFrame frameAnswers_;
  std::shared_ptr<NimbaraHostListState> state_;
  CDlgActionNimbara* pane_ = nullptr;
};

TEST_F(NimbaraPane, TheDomainListHoldsTheProfilesAndTheLogOnEntries) {
  EXPECT_EQ(DomainTexts(), (std::vector<std::u16string>{u"example", u"<Log on>", u"<Logged off>"}));
  EXPECT_EQ(pane_->DomainList().GetCurSel(), 2);
  EXPECT_EQ(pane_->LogonState(), CDlgActionNimbara::kLoggedOff);
}

TEST_F(NimbaraPane, ChoosingADomainLogsOnAndAsksForTheFirstList) {
  LogOn();
  EXPECT_EQ(frameAnswers_.refreshes, 1);
  EXPECT_EQ(frameAnswers_.lastProfile, "Nimbara");
  EXPECT_TRUE(frameAnswers_.lastFirst);
  EXPECT_FALSE(frameAnswers_.lastAccept);
  EXPECT_EQ(DomainTexts().back(), u"<Log off>");
  EXPECT_EQ(pane_->List().GetItemCount(), 1) << "the notice row";
  EXPECT_EQ(pane_->GetAccountName().GetUtf8(), std::string("Nimbara"));
  EXPECT_EQ(std::u16string(pane_->HostFolder().GetWide()), frameAnswers_.folder + u"example/");
}

TEST_F(NimbaraPane, AReloadWhileLoggingOnKeepsTheAccountsEntry) {
  // The log-on stores the domain the service reports, and the saved configuration reloads
  // the pane while the refresh is being started.
  frameAnswers_.during = [&] {
    KxXmlSetTextCreate(config_.GetProfileAt(0), kKxGuestWcDomain, KxString(u"renamed"));
    pane_->LoadFromConfig(&config_);
  };
  LogOn();
  EXPECT_EQ(pane_->LogonState(), CDlgActionNimbara::kLoggedOn);
  CString shown;
  pane_->DomainList().GetWindowText(shown);
  EXPECT_EQ(shown.str(), u"renamed");
  Deliver(Reply(200, {u"alpha"}));
  EXPECT_EQ(pane_->Items().size(), 1u);
  // A reply that finds the pane logged off is dropped, and still ends the refresh.
  pane_->LogOff(-1, false);
  Deliver(Reply(200, {u"alpha"}));
  EXPECT_TRUE(pane_->Items().empty());
}

TEST_F(NimbaraPane, Replies200And304And401And403AreMergedAsTheirStatusSays) {
  LogOn();
  const std::u16string info = uR"({"dev-type":"laptop","os-fam":"Linux","os-name":"Debian"})";
  Deliver(Reply(200, {u"alpha|Ann||" + info, u"beta|[No user]|Beta PC|x", u"gamma|Gus"}));
  EXPECT_TRUE(ListEnabled());
  EXPECT_EQ(Rows(), (std::vector<std::u16string>{u"Beta PC", u"alpha", u"gamma"}));
  ASSERT_EQ(pane_->Items().size(), 3u);
  const CSessionListItem* alpha = pane_->Items()[0];
  EXPECT_EQ(alpha->baseImageKey, 0x10u | 0x20000u);
  EXPECT_STREQ(alpha->extraText.GetUtf8(), "Debian");
  const CSessionListItem* beta = pane_->Items()[1];
  EXPECT_STREQ(beta->userText.GetUtf8(), "<Logged off>");
  EXPECT_STREQ(beta->label.GetUtf8(), "Beta PC - \n<Logged off>");
  EXPECT_EQ(beta->baseImageKey, 0x1u) << "an info that is no JSON: the pc picture";

  // 304 keeps everything.
  Deliver(Reply(304, {}));
  EXPECT_EQ(pane_->Items().size(), 3u);
  EXPECT_EQ(pane_->Items()[0], alpha);

  // 200 without beta removes its row; a new Host is added; the others stay the same items,
  // also those without a display name of their own.
  const CSessionListItem* gamma = pane_->Items()[2];
  Deliver(Reply(200, {u"gamma|Gus", u"alpha|Ann||" + info, u"delta|Dee"}));
  EXPECT_EQ(Rows(), (std::vector<std::u16string>{u"alpha", u"delta", u"gamma"}));
  EXPECT_EQ(pane_->Items()[0], alpha);
  EXPECT_EQ(pane_->Items()[1], gamma);

  // A refused list disables the list and says nothing; the rows stay.
  for (LONG status : {401, 403}) {
    Deliver(Reply(status, {}));
    EXPECT_FALSE(ListEnabled()) << status;
    EXPECT_EQ(pane_->Items().size(), 3u);
  }
  // A service error with 200 is refused too.
  Deliver(Reply(200, {u"alpha"}, 3));
  EXPECT_FALSE(ListEnabled());
  EXPECT_EQ(pane_->Items().size(), 3u);
}

TEST_F(NimbaraPane, ALargeReplyIsMergedInTurnsAndFreeingItEndsTheRefresh) {
  LogOn();
  std::vector<std::u16string> hosts;
  for (int i = 0; i < 95; ++i) hosts.push_back(u"host" + std::u16string(1, char16_t(u'A' + i % 26)) +
                                               pgr::sys::Utf8ToUtf16String(std::to_string(i)));
  NimbaraHostListReply* reply = Reply(200, hosts);
  pane_->TakeReply(reply);
  EXPECT_TRUE(pane_->IsMerging()) << "20 records per turn";
  EXPECT_TRUE(state_->busy.load());
  ASSERT_TRUE(pgr::test::WaitUntil([&] {
    pgr::ui::PumpMessages();
    return !pane_->IsMerging();
  }));
  EXPECT_EQ(pane_->Items().size(), 95u);
  EXPECT_FALSE(state_->busy.load());
  EXPECT_FALSE(pane_->IsRefreshBusy());
}

TEST_F(NimbaraPane, TheRefreshRunsEvery10SecondsActiveAndEvery10MinutesInactive) {
  LogOn();
  Deliver(Reply(200, {u"alpha"}));
  EXPECT_EQ(pane_->RefreshPeriod(), CDlgActionNimbara::kInactivePeriod);
  pane_->SetActive(true);
  EXPECT_EQ(frameAnswers_.refreshes, 2) << "becoming active refreshes at once";
  EXPECT_TRUE(frameAnswers_.lastAccept);
  EXPECT_FALSE(frameAnswers_.lastFirst);
  Deliver(Reply(304, {}));
  EXPECT_EQ(pane_->RefreshPeriod(), CDlgActionNimbara::kActivePeriod);
  pgr::sys::AdvanceTickForTest(9999);
  pgr::ui::PumpMessages();
  EXPECT_EQ(frameAnswers_.refreshes, 2);
  pgr::sys::AdvanceTickForTest(1);
  pgr::ui::PumpMessages();
  EXPECT_EQ(frameAnswers_.refreshes, 3);
  Deliver(Reply(304, {}));
  pane_->SetActive(false);
  pgr::sys::AdvanceTickForTest(10000);
  pgr::ui::PumpMessages();
  EXPECT_EQ(frameAnswers_.refreshes, 3) << "inactive: not before 10 minutes";
  pgr::sys::AdvanceTickForTest(590000);
  pgr::ui::PumpMessages();
  EXPECT_EQ(frameAnswers_.refreshes, 4);
}

TEST_F(NimbaraPane, ARefusedPeriodicRefreshLogsOffForgettingCredentials) {
  LogOn();
  Deliver(Reply(200, {u"alpha"}));
  frameAnswers_.accept = false;
  pane_->SetActive(true);
  EXPECT_EQ(pane_->LogonState(), CDlgActionNimbara::kLoggedOff);
  EXPECT_EQ(frameAnswers_.forgets, 1);
  EXPECT_EQ(frameAnswers_.logoffs, 1);
  EXPECT_TRUE(pane_->Items().empty());
  EXPECT_EQ(DomainTexts().back(), u"<Logged off>");
}

TEST_F(NimbaraPane, LogOffWithAndWithoutForgettingCredentials) {
  LogOn();
  Deliver(Reply(200, {u"alpha"}));
  ChooseDomain(u"<Log off>");
  EXPECT_EQ(pane_->LogonState(), CDlgActionNimbara::kLoggedOff);
  EXPECT_EQ(frameAnswers_.forgets, 1) << "the log-off entry forgets";
  EXPECT_EQ(frameAnswers_.logoffs, 1);
  LogOn();
  Deliver(Reply(200, {u"alpha"}));
  pane_->LogOff(-1, false);
  EXPECT_EQ(frameAnswers_.forgets, 1);
  EXPECT_EQ(frameAnswers_.logoffs, 2);
  EXPECT_FALSE(ListEnabled());
}

TEST_F(NimbaraPane, TheSearchFilterRunsInTurnsAndANewTextRestartsIt) {
  LogOn();
  std::vector<std::u16string> hosts;
  for (int i = 0; i < 60; ++i) hosts.push_back((i % 2 ? u"even" : u"odd") + pgr::sys::Utf8ToUtf16String(std::to_string(i)));
  Deliver(Reply(200, hosts));
  ASSERT_EQ(pane_->List().GetItemCount(), 60);
  TypeSearch(u"ODD");
  EXPECT_TRUE(pane_->IsFiltering());
  TypeSearch(u"odd1");  // before the first pass ended
  ASSERT_TRUE(pgr::test::WaitUntil([&] {
    pgr::ui::PumpMessages();
    return !pane_->IsFiltering();
  }));
  // odd10, odd12, ... odd18: only even indexes are "odd".
  for (const std::u16string& row : Rows()) EXPECT_EQ(row.substr(0, 4), u"odd1");
  EXPECT_EQ(pane_->List().GetItemCount(), 5);
  TypeSearch(u"");
  ASSERT_TRUE(pgr::test::WaitUntil([&] {
    pgr::ui::PumpMessages();
    return !pane_->IsFiltering();
  }));
  EXPECT_EQ(pane_->List().GetItemCount(), 60);
}

TEST_F(NimbaraPane, TheSearchCueFollowsTheViewAndTheIdBoxNamesTheId) {
  auto cue = [&](int id) {
    WCHAR text[80] = {};
    ::SendMessageW(::GetDlgItem(pane_->m_hWnd, id), EM_GETCUEBANNER, reinterpret_cast<WPARAM>(text), 80);
    return std::u16string(text);
  };
  pane_->SetViewMode(true, false);
  EXPECT_EQ(cue(CDlgActionNimbara::IDC_SEARCH), u"Search 'Host Name'");
  pane_->SetViewMode(false, true);
  EXPECT_EQ(cue(CDlgActionNimbara::IDC_SEARCH), u"Search");
  EXPECT_EQ(cue(CDlgActionNimbara::IDC_QUIVEN_ID), u"Quiven Connection ID");
  // The view button goes round: large icons, small icons, report.
  ::SendMessageW(pane_->m_hWnd, WM_COMMAND, MAKEWPARAM(CDlgActionNimbara::IDC_VIEW, BN_CLICKED), 0);
  EXPECT_FALSE(pane_->IsReportView());
  EXPECT_FALSE(pane_->IsLargeIcons());
  ::SendMessageW(pane_->m_hWnd, WM_COMMAND, MAKEWPARAM(CDlgActionNimbara::IDC_VIEW, BN_CLICKED), 0);
  EXPECT_TRUE(pane_->IsReportView());
  EXPECT_EQ(cue(CDlgActionNimbara::IDC_SEARCH), u"Search 'Host Name'");
}

TEST_F(NimbaraPane, PropertiesPathsStayInTheHostFolderAndSafeNamesKeepTheirFiles) {
  LogOn();
  Deliver(Reply(200, {u"../../evil", u"desk-pc"}));
  const fs::path folder = fs::path(pgr::sys::Utf16ToUtf8String(frameAnswers_.folder + u"example"));
  for (const CSessionListItem* item : pane_->Items()) {
    const fs::path file = fs::path(item->entryFile.GetUtf8()).lexically_normal();
    EXPECT_EQ(file.parent_path(), folder) << file;
  }
  EXPECT_EQ(std::string(pane_->Items()[1]->entryFile.GetUtf8()), (folder / "desk-pc.xml").string());
}

TEST_F(NimbaraPane, AHostsOwnPropertiesAreEditedInPlaceAndResetOnYes) {
  LogOn();
  Deliver(Reply(200, {u"desk-pc"}));
  pane_->List().SetItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  CSessionListItem* item = const_cast<CSessionListItem*>(pane_->Items()[0]);
  ASSERT_EQ(pane_->FocusedItem(), item);
  const std::string file = item->entryFile.GetUtf8();
  host_.edit = [&](const CString& path, bool, const CString&, CString& saved) {
    std::ofstream(pgr::sys::Utf16ToUtf8String(path.str())) << "<entry/>";
    saved = path;
    return true;
  };
  pane_->EditHostProperties();
  ASSERT_EQ(host_.Calls("edit").size(), 1u);
  EXPECT_EQ(pgr::sys::Utf16ToUtf8String(host_.Calls("edit")[0].file), file);
  EXPECT_FALSE(host_.Calls("edit")[0].multiple) << "edited where the Host's file belongs";
  EXPECT_TRUE(item->hasEntryFile);
  host_.messageAnswer = IDNO;
  pane_->ResetHostProperties();
  EXPECT_TRUE(fs::exists(file));
  host_.messageAnswer = IDYES;
  pane_->ResetHostProperties();
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(item->hasEntryFile);
}

TEST_F(NimbaraPane, OnAScaledMonitorTheIconGridFollowsTheFirstRow) {
  EXPECT_FALSE(pane_->HighDpiSpacing()) << "100 % here";
  // A pane made on a monitor at 150 %, as the window layer reports it.
  KxDesktop* previous = KxSetDesktop(&GuestWindowDesktop());
  pgr::ui::SetMonitorScalesForTesting({{RECT{0, 0, 1920, 1080}, 150}});
  auto* scaled = static_cast<CDlgActionNimbara*>(CreatePageView(new CDlgActionNimbara, 600));
  pgr::ui::SetMonitorScalesForTesting({});
  KxSetDesktop(previous);
  ASSERT_NE(scaled, nullptr);
  EXPECT_TRUE(scaled->HighDpiSpacing());
  scaled->SetNimbaraFrame(&frameAnswers_);
  views_.back()->ShowWindow(SW_SHOW);
  scaled->LoadFromConfig(&config_);
  scaled->DomainList().SetCurSel(0);
  ::SendMessageW(scaled->m_hWnd, WM_COMMAND, MAKEWPARAM(CDlgActionNimbara::IDC_DOMAIN, CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(scaled->DomainList().m_hWnd));
  ASSERT_EQ(scaled->LogonState(), CDlgActionNimbara::kLoggedOn);
  scaled->SetViewMode(false, true);
  const LRESULT before = scaled->List().SendMessage(LVM_GETITEMSPACING, FALSE, 0);
  auto* reply = Reply(200, {u"a-rather-long-host-name-for-the-grid"});
  scaled->TakeReply(reply);
  ASSERT_TRUE(pgr::test::WaitUntil([&] {
    pgr::ui::PumpMessages();
    return !scaled->IsMerging();
  }));
  (void)before;
  // The row's bounds on the default grid, then the view chosen again: the grid is reset and
  // set from those bounds with 6 and 12 pixels more.
  scaled->List().SendMessage(LVM_SETICONSPACING, 0, MAKELPARAM(0xFFFF, 0xFFFF));
  RECT bounds{LVIR_BOUNDS, 0, 0, 0};
  ASSERT_NE(scaled->List().SendMessage(LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&bounds)), 0);
  scaled->SetViewMode(false, true);
  const LRESULT after = scaled->List().SendMessage(LVM_GETITEMSPACING, FALSE, 0);
  EXPECT_EQ(LOWORD(after), bounds.right - bounds.left + 6);
  EXPECT_EQ(HIWORD(after), bounds.bottom - bounds.top + 12);
}

TEST_F(NimbaraPane, DragFilesArePrivateAndMadeAfresh) {
  LogOn();
  Deliver(Reply(200, {u"desk-pc"}));
  // The Host's own properties are what is dragged.
  CSessionListItem* item = const_cast<CSessionListItem*>(pane_->Items()[0]);
  const std::string own = item->entryFile.GetUtf8();
  { std::ofstream(own) << "<entry/>"; }
  item->hasEntryFile = true;
  const CString path = pane_->GetItemFilePath(0, false);
  ASSERT_FALSE(path.IsEmpty());
  const std::string local = pgr::sys::Utf16ToUtf8String(path.str());
  struct stat fileStat{}, folderStat{};
  ASSERT_EQ(stat(local.c_str(), &fileStat), 0);
  ASSERT_EQ(stat(fs::path(local).parent_path().c_str(), &folderStat), 0);
  EXPECT_EQ(fileStat.st_mode & 0777, 0600u);
  EXPECT_EQ(folderStat.st_mode & 0777, 0700u);
  // A link put where the file goes is not followed: the file is made anew.
  fs::remove(local);
  fs::create_symlink(root_ / "elsewhere", local);
  EXPECT_FALSE(pane_->GetItemFilePath(0, false).IsEmpty());
  EXPECT_FALSE(fs::exists(root_ / "elsewhere"));
  pane_->OnDragFinished({path}, 0);
  EXPECT_FALSE(fs::exists(local));
}

TEST_F(NimbaraPane, TheQuivenIdConnectsThroughTheMainFrameWithThePanesLogOn) {
  LogOn();
  Deliver(Reply(200, {u"alpha"}));
  ::PostMessageW(pane_->m_hWnd, kMsgNimbaraOnDemand, 1, 0);
  pgr::ui::PumpMessages();
  EXPECT_TRUE(pane_->QuivenShown());
  ::SetDlgItemTextW(pane_->m_hWnd, CDlgActionNimbara::IDC_QUIVEN_ID, u"123456789");
  WCHAR text[32] = {};
  ::GetDlgItemTextW(pane_->m_hWnd, CDlgActionNimbara::IDC_QUIVEN_ID, text, 32);
  EXPECT_EQ(std::u16string(text), u"123-456-789");
  EXPECT_TRUE(::IsWindowEnabled(::GetDlgItem(pane_->m_hWnd, CDlgActionNimbara::IDC_QUIVEN_CONNECT)));
  pane_->ConnectQuivenHost(1, 0);
  ASSERT_FALSE(host_.calls.empty());
  EXPECT_EQ(host_.calls.back().what, "connect");
  EXPECT_EQ(host_.calls.back().address, u"123-456-789");
  ::GetDlgItemTextW(pane_->m_hWnd, CDlgActionNimbara::IDC_QUIVEN_ID, text, 32);
  EXPECT_EQ(std::u16string(text), u"");
}

// Pictures of the pane as the operator sees it, in English and German, offscreen and on a
// display: the three views with Hosts, logged off, and logged on without any Host (the
// notice in the list's place).
TEST_F(NimbaraPane, PicturesOfThePaneInItsViewsAndStates) {
  const int cookie = AddLanguageChangeListener([this](LANGID) {
    for (auto& view : views_) view->LocalizePage(CResourceManager::Instance());
  });
  const std::string platform = QGuiApplication::platformName().toStdString();
  const std::u16string laptop = uR"({"dev-type":"laptop","os-fam":"WNT","os-name":"Windows 11"})";
  const std::u16string phone = uR"({"dev-type":"phone","os-fam":"Android","os-name":"Android 14"})";
  const std::u16string server = uR"({"dev-type":"server","os-fam":"Linux","os-name":"Debian 12"})";
  for (const auto& [language, suffix] : {std::pair{LANGID(1033), "en"}, std::pair{LANGID(1031), "de"}}) {
    GuestLanguageSwitch(language, nullptr);
    pane_->LoadFromConfig(&config_);
    auto save = [&](const char* state) {
      pgr::ui::PumpMessages();
      const fs::path file = pgr::test::SaveScreen(
          pgr::ui::WidgetOf(pane_->m_hWnd),
          std::string("guest_nimbara_pane_") + state + "_" + suffix + "_" + platform);
      EXPECT_FALSE(file.empty()) << state;
    };
    save("logged_off");
    LogOn();
    Deliver(Reply(200, {u"office-pc|Ann|Office PC|" + laptop, u"tab-7|[No user]|Tablet|" + phone,
                        u"build-01|Username|Build server|" + server}));
    ::PostMessageW(pane_->m_hWnd, kMsgNimbaraOnDemand, 1, 0);
    for (const char* view : {"report", "large_icons", "small_icons"}) {
      const bool report = std::string(view) == "report";
      const bool large = std::string(view) == "large_icons";
      pane_->SetViewMode(report, large);
      save(view);
    }
    pane_->SetViewMode(true, false);
    Deliver(Reply(200, {}));
    EXPECT_TRUE(pane_->NoticeShown());
    save("no_hosts");
    pane_->LogOff(-1, false);
  }
  GuestLanguageSwitch(1033, nullptr);
  RemoveLanguageChangeListener(cookie);
}

}  // namespace nimbara_pane_test
