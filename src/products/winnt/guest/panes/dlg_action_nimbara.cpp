#include "products/winnt/guest/panes/dlg_action_nimbara.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>

#include "lib/kx/kx_desktop.h"
#include "lib/kx/kx_guest_config.h"
#include "lib/kx/kx_guest_config_access.h"
#include "lib/kx/kx_xml_model.h"
#include "platform/sys/codepage.h"
#include "platform/sys/file_system.h"
#include "platform/ui/afx_cmdui.h"
#include "platform/ui/afx_ddx.h"
#include "platform/ui/beep.h"
#include "platform/ui/clipboard_mime.h"
#include "platform/ui/commctl_types.h"
#include "platform/ui/msgbox.h"
#include "products/winnt/guest/framework/dlg_no_hosts.h"
#include "products/winnt/guest/framework/guest_settings.h"
#include "products/winnt/guest/framework/host_file_names.h"
#include "products/winnt/guest/framework/list_helpers.h"
#include "products/winnt/guest/panes/nimbara_pane_tables.h"
#include "products/winnt/guest/panes/pane_pictures.h"
#include "products/winnt/guest/panes/pane_text_table.h"
#include "products/winnt/guest/shell/main_frame.h"
#include "products/winnt/guest/shell/nimbara_host_list.h"

namespace {

using NimbaraPane = CDlgActionNimbara;
constexpr PaneTextRecord kNimbaraTexts[] = {{NimbaraPane::IDC_FRAME, 46204}};

constexpr UINT kNpIdsLogOff = 20343;
constexpr UINT kNpIdsLoggedOff = 20344;
constexpr UINT kNpIdsLogOn = 20345;
constexpr UINT kNpIdsPleaseWait = 20300;
constexpr UINT kNpIdsQuivenCue = 20204;
constexpr WCHAR kNpViewReport[] = u"ActionNimbaraViewReport";
constexpr WCHAR kNpViewLarge[] = u"ActionNimbaraViewLargeIcon";


// The process-wide flags the Parts keep: the first load reads the stored domain, the first
// notice update is always applied, and the timer period that runs.
bool g_npFirstLoad = true;

CString NpC(const KxString& text) { return CString(text.GetWide() != nullptr ? text.GetWide() : u""); }
std::u16string NpW(const KxString& text) {
  return text.GetWide() != nullptr ? std::u16string(text.GetWide()) : std::u16string();
}
KxString NpK(const CString& text) { return KxString(text.GetString()); }

std::u16string NpString(UINT id) { return LoadUiString(id).str(); }

DWORD NpKindOfCommand(UINT id) {
  using namespace pane_commands;
  switch (id) {
    case kRemoteDesktop: return pane_kinds::kRemoteDesktop;
    case kFileTransfer: return pane_kinds::kFileTransfer;
    case kChat: return pane_kinds::kChat;
    case kRemoteManagement: return pane_kinds::kRemoteManagement;
    case kInventory: return pane_kinds::kInventory;
    case kSendMessage: return pane_kinds::kSendMessage;
    case kRunProgram: return pane_kinds::kRunProgram;
    default: return id >= kExecuteCommand && id <= kLock ? pane_kinds::kExecuteCommand : 0;
  }
}

// The main frame's answers.
class FrameNimbaraAnswers final : public INimbaraPaneFrame {
 public:
  BOOL RefreshHostList(HWND pane, const KxString& profile, NimbaraConnectInfo* info, bool force,
                       bool acceptNotModified, bool firstList) override {
    CMainFrame* f = GetMainFrame();
    return f != nullptr && f->RefreshNimbaraHostList(pane, profile, info, force, acceptNotModified,
                                                     firstList);
  }
  bool IsRefreshBusy() override {
    CMainFrame* f = GetMainFrame();
    return f != nullptr && f->IsHostListBusy();
  }
  BOOL CreateProfile(KxString& name, const KxString& domain) override {
    CMainFrame* f = GetMainFrame();
    return f != nullptr && f->CreateNimbaraProfile(name, domain);
  }
  BOOL DeleteProfile(const KxString& name, bool refresh) override {
    CMainFrame* f = GetMainFrame();
    return f != nullptr && f->DeleteNimbaraProfile(name, refresh);
  }
  BOOL RenameProfile(const KxString& oldName, const KxString& newName, bool refresh) override {
    CMainFrame* f = GetMainFrame();
    return f != nullptr && f->RenameNimbaraProfile(oldName, newName, refresh);
  }
  void ForgetCredentials(const KxString& profile) override {
    if (CMainFrame* f = GetMainFrame()) f->ForgetNimbaraCredentials(profile);
  }
  void LogOffSession() override {
    if (CMainFrame* f = GetMainFrame()) f->LogOffNimbaraSession();
  }
  KxString DataFolder() override {
    CMainFrame* f = GetMainFrame();
    return f != nullptr ? f->GetNimbaraFolder() : KxString();
  }
  KxXmlConfigKovraGuest* Config() override {
    CMainFrame* f = GetMainFrame();
    return f != nullptr ? f->GetGuestConfig() : nullptr;
  }
};

}  // namespace

// An item shows the Host's display name, or its name when the service sends none: a record
// is the same Host when it would show the same.
KxString NimbaraShownName(const CRetrieveHostListItem& record) {
  return record.hostDisplayName.IsEmpty() ? record.hostName : record.hostDisplayName;
}

std::string NimbaraItemKey(const KxString& hostName, const KxString& userName,
                           const KxString& shownName) {
  // The texts as Matches compares them, each with its length, so no text can pass for two.
  std::string key;
  for (const KxString* text : {&hostName, &userName, &shownName}) {
    const std::string utf8 = text->GetUtf8() != nullptr ? text->GetUtf8() : "";
    key += std::to_string(utf8.size()) + ':' + utf8;
  }
  return key;
}

IMPLEMENT_DYNAMIC(CDlgActionNimbara, CBaseActionDlg)

BEGIN_MESSAGE_MAP(CDlgActionNimbara, CBaseActionDlg)
  ON_WM_CREATE()
  ON_WM_SIZE()
  ON_WM_DESTROY()
  ON_WM_TIMER()
  ON_MESSAGE(kMsgNimbaraHostList, OnHostListReply)
  ON_MESSAGE(kMsgNimbaraOnDemand, OnOnDemand)
  ON_MESSAGE(CDlgActionNimbara::kMsgMergeTurn, OnMergeTurn)
  ON_MESSAGE(CDlgActionNimbara::kMsgFilterTurn, OnFilterTurn)
  ON_CBN_SELCHANGE(CDlgActionNimbara::IDC_DOMAIN, OnDomainChange)
  ON_BN_CLICKED(CDlgActionNimbara::IDC_REFRESH, OnRefreshClicked)
  ON_BN_CLICKED(CDlgActionNimbara::IDC_VIEW, OnViewClicked)
  ON_BN_CLICKED(CDlgActionNimbara::IDC_QUIVEN_CONNECT, OnQuivenConnect)
  ON_BN_CLICKED(CDlgActionNimbara::IDC_QUIVEN_COPY, OnCopyDownload)
  ON_EN_CHANGE(CDlgActionNimbara::IDC_SEARCH, OnSearchChanged)
  ON_EN_CHANGE(CDlgActionNimbara::IDC_QUIVEN_ID, OnIdChanged)
  ON_CONTROL(0x0100, CDlgActionNimbara::IDC_QUIVEN_ID, OnIdSetFocus)
  ON_CONTROL(0x0200, CDlgActionNimbara::IDC_QUIVEN_ID, OnIdKillFocus)
  ON_COMMAND_RANGE(pane_commands::kRemoteDesktop, pane_commands::kRemoteManagement, OnKindCommand)
  ON_COMMAND_RANGE(pane_commands::kInventory, pane_commands::kLock, OnKindCommand)
  ON_COMMAND(pane_commands::kConnectionProperties, EditHostProperties)
  ON_COMMAND(pane_commands::kResetConnectionProperties, ResetHostProperties)
  ON_NOTIFY(NM_DBLCLK, CBaseActionDlg::IDC_LIST, OnListDoubleClick)
  ON_NOTIFY(NM_RCLICK, CBaseActionDlg::IDC_LIST, OnListRightClick)
  ON_NOTIFY(LVN_ITEMCHANGED, CBaseActionDlg::IDC_LIST, OnListItemChanged)
END_MESSAGE_MAP()

CDlgActionNimbara::CDlgActionNimbara(CWnd* parent) : CBaseActionDlg(IDD, parent) {}

CDlgActionNimbara::~CDlgActionNimbara() {
  m_merge.Stop();
  m_filter.Stop();
  delete m_reply;
  m_reply = nullptr;
  for (CSessionListItem* item : m_items) delete item;
  m_items.clear();
}

INimbaraPaneFrame* CDlgActionNimbara::Frame() {
  static FrameNimbaraAnswers answers;
  return m_nimbaraFrame != nullptr ? m_nimbaraFrame : &answers;
}

void CDlgActionNimbara::BuildControlRecords() { BuildPaneTextTable(m_records, IDD, kNimbaraTexts); }

void CDlgActionNimbara::DoDataExchange(CDataExchange* dx) {
  CBaseActionDlg::DoDataExchange(dx);
  DDX_Control(dx, IDC_FRAME, m_frame);
  DDX_Control(dx, IDC_LIST, m_list);
  DDX_Control(dx, IDC_DOMAIN, m_domains);
  DDX_Control(dx, IDC_REFRESH, m_refresh);
  DDX_Control(dx, IDC_VIEW, m_viewButton);
  DDX_Control(dx, IDC_SEARCH, m_search);
  DDX_Control(dx, IDC_QUIVEN_ID, m_quivenId);
  DDX_Control(dx, IDC_QUIVEN_CONNECT, m_quivenConnect);
  DDX_Control(dx, IDC_QUIVEN_COPY, m_quivenCopy);
  m_bControlsReady = true;
  m_bUsesImages = true;
}

int CDlgActionNimbara::OnCreate(LPCREATESTRUCT create) {
  const int result = CBaseActionDlg::OnCreate(create);
  if (result != 0) return result;
  m_notice = std::make_unique<CDlgNimbaraNoHostsOnline>();
  if (!m_notice->CreatePanel(this)) {
    m_notice.reset();
  } else {
    m_notice->ShowWindow(SW_HIDE);
  }
  return 0;
}

BOOL CDlgActionNimbara::OnInitDialog() {
  CBaseActionDlg::OnInitDialog();
  AddColumn(m_list, 0, 20700, LVCFMT_LEFT, 112, 0);
  AddColumn(m_list, 1, 20728, LVCFMT_LEFT, 180, 1);
  AddColumn(m_list, 2, 20705, LVCFMT_LEFT, 180, 2);
  AddColumn(m_list, 3, 20706, LVCFMT_LEFT, 180, 3);
  m_list.SetExtendedStyle(LVS_EX_FULLROWSELECT | LVS_EX_ONECLICKACTIVATE | LVS_EX_INFOTIP);
  // The stored view wins over the template's, whatever that is.
  const bool report = ReadGuestValue(kNpViewReport, 0) != 0;
  const bool large = ReadGuestValue(kNpViewLarge, 0) != 0;
  m_bReportView = !report;
  m_bLargeIcons = !large;
  SetViewMode(report, large);
  m_nSortColumn = 1;
  UpdateCueBanners();
  m_quivenConnect.EnableWindow(FALSE);
  ShowQuiven(false);
  Arrange();
  CRect listRect;
  m_list.GetWindowRect(&listRect);
  if (GetMonitorScaleFactor(listRect.left, listRect.top) > 100) {
    m_dpiSpacing = true;
    m_spacingPending = true;
  }
  return TRUE;
}

void CDlgActionNimbara::Localize(CResourceManager& resources) {
  CDlgBaseCfg::Localize(resources);
  if (m_notice && m_notice->m_hWnd) m_notice->Localize(resources);
  UpdateCueBanners();
}

void CDlgActionNimbara::InitSortTable(DlgSortEntry* table, int count) {
  CBaseActionDlg::InitSortTable(table, count);
  constexpr int kKeys[] = {0, 2, 4, 0x10};
  for (int i = 0; i < count && i < 4; ++i) table[i] = DlgSortEntry{kKeys[i], false};
}

void CDlgActionNimbara::FillImageTable(PaneImageSource* table, int count) {
  // The program's art has the PC and the marks of the open kinds: every device kind shows
  // as a PC, and the systems add no picture of their own.
  FillPcImageTable(table, count);
  int next = 8;
  for (const DWORD device : {0x10u, 0x8u, 0x2u, 0x4u, 0x40u}) {
    if (next >= count) break;
    table[next++] = PaneImageSource{device, 1, pane_pictures::kPcSmall, pane_pictures::kPcSmall + 1,
                                    pane_pictures::kPcSmall + 2};
  }
}

void CDlgActionNimbara::OnDestroy() {
  StopRefreshTimer();
  m_domainWait.Cancel();
  // No wait for a busy refresh: its reply finds the window gone and the layer's discard
  // hook frees it, which ends the refresh.
  m_merge.Stop();
  m_filter.Stop();
  delete m_reply;
  m_reply = nullptr;
  ClearDomainList();
  WriteGuestValue(kNpViewReport, m_bReportView ? 1 : 0);
  WriteGuestValue(kNpViewLarge, m_bLargeIcons ? 1 : 0);
  CBaseActionDlg::OnDestroy();
  for (CSessionListItem* item : m_items) delete item;
  m_items.clear();
  if (!m_dragFolder.IsEmpty()) {
    std::error_code error;
    std::filesystem::remove_all(std::filesystem::path(pgr::sys::Utf16ToUtf8String(m_dragFolder.str())),
                                error);
  }
}

// ---- the domain list ----------------------------------------------------------------------------

NimbaraAccountEntry* CDlgActionNimbara::EntryAt(int index) const {
  if (m_domains.m_hWnd == nullptr || index < 0 || index >= m_domains.GetCount()) return nullptr;
  return reinterpret_cast<NimbaraAccountEntry*>(m_domains.GetItemData(index));
}

int CDlgActionNimbara::FindEntryOfKind(int kind) const {
  for (int i = 0; m_domains.m_hWnd != nullptr && i < m_domains.GetCount(); ++i) {
    const NimbaraAccountEntry* entry = EntryAt(i);
    if (entry != nullptr && entry->kind == kind) return i;
  }
  return -1;
}

void CDlgActionNimbara::ClearDomainList() {
  if (m_domains.m_hWnd == nullptr) return;
  for (int i = 0; i < m_domains.GetCount(); ++i) delete EntryAt(i);
  m_domains.ResetContent();
}

void CDlgActionNimbara::LoadFromConfig(KxXmlConfig* document) {
  if (m_domains.m_hWnd == nullptr) return;
  if (g_npFirstLoad) {
    KxString stored;
    auto* guest = dynamic_cast<KxXmlConfigKovraGuest*>(document);
    if (guest != nullptr && guest->GetHistoryNimbaraDomain() != nullptr)
      stored = *guest->GetHistoryNimbaraDomain();
    m_domainText = stored;
    m_logonState = stored.IsEmpty() ? kLoggedOff : kLoggedOn;
  } else {
    CString current;
    m_domains.GetWindowText(current);
    m_domainText = NpK(current);
    m_logonState = kUnknown;
    if (const NimbaraAccountEntry* entry = EntryAt(m_domains.GetCurSel())) m_logonState = entry->kind;
  }
  ClearDomainList();
  StopRefreshTimer();
  const std::int32_t communicationPath[2] = {kKxGuestTagConfiguration, kKxGuestTagCommunication};
  const KxXmlTagInstance* communication =
      document != nullptr ? document->SelectPath(communicationPath, 2) : nullptr;
  for (std::uint32_t i = 0; communication != nullptr && i < communication->ChildCount(); ++i) {
    const KxXmlTagInstance* element = communication->GetChildAt(i);
    if (element == nullptr || element->GetTagId() != kKxGuestTagWebConnect) continue;
    KxString name, domain;
    KxXmlGetText(element, kKxGuestProfileName, name);
    KxXmlGetText(element, kKxGuestWcDomain, domain);
    const CString text = domain.IsEmpty() ? u"[" + NpC(name) + u"]" : NpC(domain);
    const int at = m_domains.AddString(text.GetString());
    if (at >= 0) m_domains.SetItemData(at, reinterpret_cast<DWORD_PTR>(new NimbaraAccountEntry{name, 0}));
  }
  if (m_domains.GetCount() == 0) {
    m_logonState = kLoggedOff;
    ClearHosts();
  }
  auto add = [&](UINT textId, int kind) {
    const int at = m_domains.AddString(LoadUiString(textId).GetString());
    if (at >= 0) m_domains.SetItemData(at, reinterpret_cast<DWORD_PTR>(new NimbaraAccountEntry{KxString(), kind}));
  };
  add(kNpIdsLogOn, 1);
  if (m_logonState == kLoggedOff) {
    add(kNpIdsLoggedOff, 3);
    m_domains.SetCurSel(FindEntryOfKind(3));
  } else {
    add(kNpIdsLogOff, 2);
    int found = -1;
    for (int i = 0; i < m_domains.GetCount() && found < 0; ++i) {
      CString text;
      m_domains.GetLBText(i, text);
      if (text.CompareNoCase(NpC(m_domainText)) == 0) found = i;
    }
    for (int i = 0; i < m_domains.GetCount() && found < 0; ++i) {
      const NimbaraAccountEntry* entry = EntryAt(i);
      if (entry != nullptr && entry->kind == 0 &&
          (u"[" + NpC(entry->profileName) + u"]").CompareNoCase(NpC(m_domainText)) == 0)
        found = i;
    }
    // A reload while logging on (the log-on saves the domain the service reported into the
    // profile) finds the entry by the account it is logged on with.
    for (int i = 0; i < m_domains.GetCount() && found < 0 && !m_profileName.IsEmpty(); ++i) {
      const NimbaraAccountEntry* entry = EntryAt(i);
      if (entry != nullptr && entry->kind == 0 && entry->profileName == m_profileName) {
        found = i;
        CString text;
        m_domains.GetLBText(i, text);
        m_domainText = NpK(text);
      }
    }
    if (found >= 0) {
      m_domains.SetCurSel(found);
      if (const NimbaraAccountEntry* entry = EntryAt(found)) m_profileName = entry->profileName;
    } else {
      LogOff(-1, false);
    }
  }
  g_npFirstLoad = false;
}

void CDlgActionNimbara::StoreToConfig(KxXmlConfig* document) {
  auto* guest = dynamic_cast<KxXmlConfigKovraGuest*>(document);
  if (guest == nullptr) return;
  guest->SetHistoryNimbaraDomain(m_logonState == kLoggedOn ? m_domainText : KxString());
  m_modified = false;
}

void CDlgActionNimbara::SelectLogOffEntry() {
  for (int i = 0; i < m_domains.GetCount(); ++i) {
    const NimbaraAccountEntry* entry = EntryAt(i);
    if (entry == nullptr) continue;
    if (entry->kind == 3) {
      m_domains.SetCurSel(i);
      return;
    }
    if (entry->kind == 2) {
      m_domains.SetCurSel(i);
      OnDomainChange();
      return;
    }
  }
}

void CDlgActionNimbara::OnDomainChange() {
  m_connectInfo.valid = 0;
  m_pFocusedItem = nullptr;
  m_nFocusedRow = -1;
  StopRefreshTimer();
  const KxString previous = m_domainText;
  CString text;
  m_domains.GetWindowText(text);
  m_domainText = NpK(text);
  const int selected = m_domains.GetCurSel();
  NimbaraAccountEntry* entry = EntryAt(selected);
  if (selected >= 0) {
    const int kind = entry != nullptr ? entry->kind : 0;
    if (kind == 2) {
      LogOff(selected, true);
    } else if (kind == 1) {
      m_logonState = kLogOnAsked;
      LogOnAndRefresh();
    } else if (kind == 0) {
      if (m_logonState == kLoggedOff) {
        const int loggedOff = FindEntryOfKind(3);
        if (loggedOff >= 0) {
          delete EntryAt(loggedOff);
          m_domains.DeleteString(loggedOff);
        }
        const int at = m_domains.AddString(LoadUiString(kNpIdsLogOff).GetString());
        if (at >= 0) m_domains.SetItemData(at, reinterpret_cast<DWORD_PTR>(new NimbaraAccountEntry{KxString(), 2}));
        m_domains.SetCurSel(m_domains.FindStringExact(-1, text.GetString()));
        m_list.EnableWindow(TRUE);
      }
      if (m_logonState == kLoggedOn && m_refreshBusy) {
        // The running refresh ends first; a wait on the layer's timer, not a pumping sleep.
        EnableDomainControls(false);
        m_domainWait.Start(
            m_hWnd, [this] { return !m_refreshBusy; },
            [this, previous](bool ended) {
              EnableDomainControls(true);
              if (!ended) {
                m_domainText = previous;
                m_domains.SetCurSel(m_domains.FindStringExact(-1, NpC(previous).GetString()));
                MessageBeep(0);
                return;
              }
              m_logonState = kLoggedOn;
              LogOnAndRefresh();
              m_modified = true;
            });
        return;
      }
      m_logonState = kLoggedOn;
      LogOnAndRefresh();
    }
  }
  m_modified = true;
}

void CDlgActionNimbara::EnableDomainControls(bool enable) {
  m_domains.EnableWindow(enable);
  m_list.EnableWindow(enable);
  m_refresh.EnableWindow(enable);
}

void CDlgActionNimbara::LogOnAndRefresh() {
  if (m_domains.m_hWnd == nullptr) return;
  if (m_refreshBusy) {
    m_list.EnableWindow(FALSE);
    return;
  }
  m_refreshBusy = true;
  StopRefreshTimer();
  ClearHosts();
  const int selected = m_domains.GetCurSel();
  NimbaraAccountEntry* entry = EntryAt(selected);
  if (entry == nullptr) {
    m_refreshBusy = false;
    SelectLogOffEntry();
    return;
  }
  bool newLogOn = false;
  if (entry->kind == 1) {
    KxString name;
    if (!Frame()->CreateProfile(name, KxString())) {
      m_refreshBusy = false;
      return;
    }
    entry->kind = 0;
    entry->profileName = name;
    newLogOn = true;
  }
  if (entry->kind != 0) {
    m_refreshBusy = false;
    return;
  }
  m_profileName = entry->profileName;
  const BOOL started =
      Frame()->RefreshHostList(m_hWnd, m_profileName, &m_connectInfo, false, false, true);
  if (m_hWnd == nullptr) return;  // the log-on's dialogs outlived the pane
  if (started) {
    m_logonState = kLoggedOn;
    if (!m_connectInfo.domain.IsEmpty() && !m_connectInfo.domain.EqualsNoCase(m_domainText)) {
      const int at = m_domains.FindStringExact(-1, NpC(m_connectInfo.domain).GetString());
      if (at >= 0) m_domains.SetCurSel(at);
      m_domainText = m_connectInfo.domain;
      m_modified = true;
    }
    if (newLogOn) {
      // The new profile's account is one the list knows already: that profile goes and the
      // new one takes its name.
      for (int i = 0; i < m_domains.GetCount(); ++i) {
        NimbaraAccountEntry* other = EntryAt(i);
        CString text;
        m_domains.GetLBText(i, text);
        if (other == nullptr || other == entry || other->kind != 0 ||
            text.CompareNoCase(NpC(m_domainText)) != 0 || other->profileName == m_profileName)
          continue;
        const KxString otherName = other->profileName;
        Frame()->DeleteProfile(otherName, false);
        Frame()->RenameProfile(m_profileName, otherName, true);
        m_profileName = otherName;
        entry->profileName = otherName;
        break;
      }
    }
    AddMessageRow(kNpIdsPleaseWait);
    EnableDomainControls(false);
    const KxString base = Frame()->DataFolder();
    const std::u16string folder =
        NpW(base) + MakeSafeFileTitle(NpW(m_domainText.IsEmpty() ? m_profileName : m_domainText)) +
        u"/";
    m_hostFolder = KxString(folder.c_str());
    std::error_code error;
    std::filesystem::create_directories(pgr::sys::Utf16ToUtf8String(folder), error);
    return;
  }
  if (newLogOn) {
    Frame()->DeleteProfile(entry->profileName, false);
    entry->kind = 1;
    entry->profileName = KxString();
    m_profileName = KxString();
  }
  m_refreshBusy = false;
  SelectLogOffEntry();
  m_list.EnableWindow(FALSE);
}

void CDlgActionNimbara::LogOff(int entryIndex, bool forgetCredentials) {
  if (m_logonState == kLoggedOn && !m_profileName.IsEmpty()) {
    if (forgetCredentials) Frame()->ForgetCredentials(m_profileName);
    Frame()->LogOffSession();
  }
  StopRefreshTimer();
  m_connectInfo.valid = 0;
  int index = entryIndex;
  if (index < 0) index = FindEntryOfKind(2);
  if (index >= 0 && EntryAt(index) != nullptr && EntryAt(index)->kind == 2) {
    delete EntryAt(index);
    m_domains.DeleteString(index);
    const int at = m_domains.AddString(LoadUiString(kNpIdsLoggedOff).GetString());
    if (at >= 0) m_domains.SetItemData(at, reinterpret_cast<DWORD_PTR>(new NimbaraAccountEntry{KxString(), 3}));
    m_domains.SetCurSel(at);
  } else {
    m_domains.SetCurSel(FindEntryOfKind(3));
  }
  m_logonState = kLoggedOff;
  m_profileName = KxString();
  ClearHosts();
  m_list.EnableWindow(FALSE);
  ShowQuiven(false);
  Arrange();
  UpdateNotice();
}

// ---- items -------------------------------------------------------------------------------------

void CDlgActionNimbara::ClearHosts() {
  m_merge.Stop();
  m_filter.Stop();
  if (m_list.m_hWnd != nullptr) DeleteAllRows();  // rows first: they point at the items
  for (CSessionListItem* item : m_items) delete item;
  m_items.clear();
  m_pFocusedItem = nullptr;
  m_nFocusedRow = -1;
}

CSessionListItem* CDlgActionNimbara::FindItem(CISabrel* connection) const {
  if (connection == nullptr) return nullptr;
  for (CSessionListItem* item : m_items)
    if (item->connection == connection) return item;
  return nullptr;
}

// Rows only show the pane's items: a row that goes leaves its item (the merge and the
// filter decide when an item goes).
void CDlgActionNimbara::DeleteItemData(CSessionListItem* item) {
  if (item == m_pFocusedItem) {
    m_pFocusedItem = nullptr;
    m_nFocusedRow = -1;
  }
  if (item != nullptr) item->filtered = false;
}

void CDlgActionNimbara::DeleteRow(int row) { CBaseActionDlg::DeleteRow(row); }

KxString CDlgActionNimbara::PropertiesPath(const KxString& hostName) const {
  return KxString(HostPropertiesPath(NpW(m_hostFolder), NpW(hostName)).c_str());
}

void CDlgActionNimbara::AddHostItem(const CRetrieveHostListItem& record) {
  CISabrel* connection = nullptr;
  DWORD openKinds = 0;
  if (CMainFrame* frame = GetMainFrame(); frame != nullptr && m_nimbaraFrame == nullptr)
    openKinds = frame->GetHostOpenKinds(record.hostName, m_profileName);
  const NimbaraHostInfo info = ReadNimbaraHostInfo(NpW(record.info));
  auto* item = new CSessionListItem(connection, record.hostName, m_profileName, record.displayName,
                                    record.hostDisplayName, record.info);
  item->openKinds = openKinds;
  item->allowedKinds = pane_kinds::kAllKinds;
  item->baseImageKey = info.deviceBit | info.systemBit;
  item->imageIndex = GetImageIndex(openKinds, item->baseImageKey);
  item->extraText = KxString(info.osName.c_str());
  if (!m_hostFolder.IsEmpty()) {
    item->entryFile = PropertiesPath(record.hostName);
    item->hasEntryFile = GetFileAttributesW(item->entryFile.GetWide()) != INVALID_FILE_ATTRIBUTES;
  }
  m_items.push_back(item);
  if (Passes(*item)) ShowItem(item, true);
}

bool CDlgActionNimbara::Passes(const CSessionListItem& item) const {
  return NimbaraSearchMatches(m_searchText, m_bReportView, m_nSortColumn, NpW(item.displayName),
                              NpW(item.label), NpW(item.extraText));
}

void CDlgActionNimbara::ShowItem(CSessionListItem* item, bool show) {
  if (m_list.m_hWnd == nullptr) return;
  if (show) {
    const int row = ListViewInsertRow(m_list, m_list.GetItemCount(), item->imageIndex,
                                      reinterpret_cast<LPARAM>(item), NpC(item->label).GetString(),
                                      NpC(item->displayName).GetString(),
                                      NpC(item->userText).GetString(),
                                      NpC(item->extraText).GetString());
    item->filtered = row >= 0;
  } else {
    const int row = RowOf(item);
    if (row >= 0) {
      m_list.SetItemData(row, 0);
      m_list.DeleteItem(row);
    }
    if (item == m_pFocusedItem) {
      m_pFocusedItem = nullptr;
      m_nFocusedRow = -1;
    }
    item->filtered = false;
  }
}

// ---- the Host-list reply ------------------------------------------------------------------------

LRESULT CDlgActionNimbara::OnHostListReply(WPARAM, LPARAM lParam) {
  TakeReply(reinterpret_cast<NimbaraHostListReply*>(lParam));
  return 0;
}

void CDlgActionNimbara::TakeReply(NimbaraHostListReply* reply) {
  if (reply == nullptr) return;
  if (m_logonState == kLoggedOff) {
    FinishReply(reply);  // logged off meanwhile: the list stays empty
    return;
  }
  m_merge.Stop();
  delete m_reply;
  m_reply = nullptr;
  // The notice row goes; the controls come back.
  for (int row = m_list.GetItemCount() - 1; row >= 0; --row) {
    if (m_list.GetItemData(row) == 0) m_list.DeleteItem(row);
  }
  EnableDomainControls(true);
  if (reply->httpStatus == 304 && reply->errorCode == 0) {
    m_list.EnableWindow(TRUE);
    FinishReply(reply);
    ScheduleRefresh();
    return;
  }
  if (reply->httpStatus != 200 || reply->errorCode != 0) {
    m_list.EnableWindow(FALSE);
    FinishReply(reply);
    return;
  }
  m_list.EnableWindow(TRUE);
  m_connectInfo = reply->connectInfo;
  m_connectInfo.valid = 1;
  m_reply = reply;
  m_mergeChanged = false;
  // From the last item to the first: each stays when a record matches it; then the
  // records no item matched are added, in reply order.
  m_mergeIndex = m_items.size();
  m_mergeAdding = false;
  m_mergeKeys.clear();
  for (std::size_t i = 0; i < reply->hosts.size(); ++i) {
    const CRetrieveHostListItem& record = *reply->hosts[i];
    m_mergeKeys.emplace(
        NimbaraItemKey(record.hostName, record.displayName, NimbaraShownName(record)), i);
  }
  m_merge.Start(
      m_hWnd,
      [this]() -> bool {
        if (!m_mergeAdding) {
          if (m_mergeIndex > 0) {
            --m_mergeIndex;
            CSessionListItem* item = m_items[m_mergeIndex];
            bool found = false;
            // The first record not yet taken that shows this Host (CSessionListItem::Matches).
            auto [first, last] = m_mergeKeys.equal_range(NimbaraItemKey(
                item->address, item->userName, item->displayName));
            for (auto it = first; it != last && !found; ++it) {
              CRetrieveHostListItem& record = *m_reply->hosts[it->second];
              if (!record.matched) {
                record.matched = true;
                found = true;
              }
            }
            if (!found) {
              ShowItem(item, false);
              m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(m_mergeIndex));
              delete item;
              m_mergeChanged = true;
            }
            if (m_mergeIndex > 0) return true;
          }
          m_mergeAdding = true;
          return !m_reply->hosts.empty();
        }
        if (m_mergeIndex >= m_reply->hosts.size()) return false;
        const CRetrieveHostListItem& record = *m_reply->hosts[m_mergeIndex++];
        if (!record.matched) {
          AddHostItem(record);
          m_mergeChanged = true;
        }
        return m_mergeIndex < m_reply->hosts.size();
      },
      [this](bool completed) {
        NimbaraHostListReply* done = m_reply;
        m_reply = nullptr;
        m_mergeKeys.clear();
        if (!completed) {
          delete done;  // the pane logged off or was cleared meanwhile
          return;
        }
        if (m_mergeChanged) SortAgain();
        if (done->firstList && m_list.m_hWnd != nullptr) m_list.SetFocus();
        FinishReply(done);
        ScheduleRefresh();
      });
}

void CDlgActionNimbara::FinishReply(NimbaraHostListReply* reply) {
  delete reply;  // ends the refresh: the frame's busy flag clears with it
  m_refreshBusy = false;
  UpdateIconSpacing();
  UpdateNotice();
}

LRESULT CDlgActionNimbara::OnMergeTurn(WPARAM wParam, LPARAM) {
  m_merge.OnTurn(wParam);
  return 0;
}

LRESULT CDlgActionNimbara::OnOnDemand(WPARAM wParam, LPARAM) {
  ShowQuiven(wParam != 0);
  Arrange();
  return 0;
}

// ---- refresh -----------------------------------------------------------------------------------

UINT CDlgActionNimbara::RefreshPeriod() const { return m_active ? kActivePeriod : kInactivePeriod; }

void CDlgActionNimbara::ScheduleRefresh() {
  if (m_logonState != kLoggedOn || !m_connectInfo.valid || m_hWnd == nullptr) return;
  const UINT period = RefreshPeriod();
  if (m_timerPeriod == period) return;
  SetTimer(kRefreshTimer, period, nullptr);
  m_timerPeriod = period;
}

void CDlgActionNimbara::StopRefreshTimer() {
  if (m_hWnd != nullptr) KillTimer(kRefreshTimer);
  m_timerPeriod = 0;
}

void CDlgActionNimbara::SetActive(bool active) {
  if (active == m_active) return;
  m_active = active;
  ScheduleRefresh();
  if (active) RefreshNow();
}

void CDlgActionNimbara::RecheckExternalChange(BOOL activating) {
  CBaseActionDlg::RecheckExternalChange(activating);
  if (m_hWnd != nullptr) SetActive(IsWindowVisible() != FALSE);
}

void CDlgActionNimbara::RefreshNow() {
  if (m_logonState != kLoggedOn || !m_connectInfo.valid || m_refreshBusy) return;
  m_refreshBusy = true;
  if (!Frame()->RefreshHostList(m_hWnd, m_profileName, &m_connectInfo, false, true, false)) {
    m_refreshBusy = false;
    if (m_hWnd != nullptr) LogOff(-1, true);
  }
}

void CDlgActionNimbara::OnTimer(UINT_PTR id) {
  if (m_domainWait.OnTimer(id)) return;
  if (id == kRefreshTimer) {
    RefreshNow();
    return;
  }
  CBaseActionDlg::OnTimer(id);
}

void CDlgActionNimbara::OnRefreshClicked() {
  if (m_logonState == kLoggedOn) LogOnAndRefresh();
}

bool CDlgActionNimbara::OnRefreshKey() {
  if (m_logonState == kLoggedOn) LogOnAndRefresh();
  return true;
}

// ---- search --------------------------------------------------------------------------------------

void CDlgActionNimbara::OnSearchChanged() {
  CString text;
  m_search.GetWindowText(text);
  m_searchText = NimbaraLower(text.str());
  StartFilter();
}

// A new text restarts the pass: the old one's remaining turns are dropped.
void CDlgActionNimbara::StartFilter() {
  m_filterIndex = 0;
  m_filterChanged = false;
  m_filter.Start(
      m_hWnd,
      [this]() -> bool {
        if (m_filterIndex >= m_items.size()) return false;
        CSessionListItem* item = m_items[m_filterIndex++];
        const bool passes = Passes(*item);
        if (passes != item->filtered) {
          ShowItem(item, passes);
          m_filterChanged = true;
        }
        return m_filterIndex < m_items.size();
      },
      [this](bool completed) {
        if (completed && m_filterChanged) SortAgain();
      });
}

LRESULT CDlgActionNimbara::OnFilterTurn(WPARAM wParam, LPARAM) {
  m_filter.OnTurn(wParam);
  return 0;
}

void CDlgActionNimbara::UpdateCueBanners() {
  if (m_search.m_hWnd != nullptr) {
    const std::u16string cue = NimbaraSearchCue(m_bReportView, m_nSortColumn, &NpString);
    m_search.SetCueBanner(cue.c_str());
  }
  if (m_quivenId.m_hWnd != nullptr) m_quivenId.SetCueBanner(LoadUiString(kNpIdsQuivenCue).GetString());
}

bool CDlgActionNimbara::SetViewMode(bool report, bool large) {
  const bool changed = CBaseActionDlg::SetViewMode(report, large);
  UpdateCueBanners();
  if (m_dpiSpacing && m_list.m_hWnd != nullptr) {
    m_list.SendMessage(LVM_SETICONSPACING, 0, MAKELPARAM(0xFFFF, 0xFFFF));
    m_spacingPending = true;
    UpdateIconSpacing();
  }
  return changed;
}

void CDlgActionNimbara::UpdateIconSpacing() {
  if (!m_dpiSpacing || !m_spacingPending || m_list.m_hWnd == nullptr || m_list.GetItemCount() == 0)
    return;
  RECT bounds{LVIR_BOUNDS, 0, 0, 0};
  if (m_list.SendMessage(LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&bounds)) == 0) return;
  m_list.SendMessage(LVM_SETICONSPACING, 0,
                     MAKELPARAM(bounds.right - bounds.left + 6, bounds.bottom - bounds.top + 12));
  m_spacingPending = false;
}

void CDlgActionNimbara::OnViewClicked() {
  if (m_bReportView) {
    SetViewMode(false, true);
  } else if (m_bLargeIcons) {
    SetViewMode(false, false);
  } else {
    SetViewMode(true, false);
  }
}

// ---- Quiven --------------------------------------------------------------------------------------

void CDlgActionNimbara::OnIdChanged() {
  if (m_idGuard || m_quivenId.m_hWnd == nullptr) return;
  CString text;
  m_quivenId.GetWindowText(text);
  const std::u16string typed = text.str();
  const std::u16string formatted = FormatQuivenId(typed, typed.size() > m_lastId.size());
  m_lastId = formatted;
  if (formatted != typed) {
    m_idGuard = true;
    m_quivenId.SetWindowText(formatted.c_str());
    m_quivenId.SetSel(static_cast<int>(formatted.size()), static_cast<int>(formatted.size()));
    m_idGuard = false;
  }
  m_quivenConnect.EnableWindow(IsCompleteQuivenId(formatted));
}

void CDlgActionNimbara::ConnectQuivenHost(DWORD kinds, UINT commandId) {
  CString id;
  m_quivenId.GetWindowText(id);
  m_idGuard = true;
  m_quivenId.SetWindowText(u"");
  m_idGuard = false;
  m_lastId.clear();
  m_quivenConnect.EnableWindow(FALSE);
  IActionPaneHost* host = Host();
  if (host == nullptr || !IsCompleteQuivenId(id.str())) return;
  host->Connect(NpK(id), KxString(), m_profileName, kinds, commandId, false, nullptr,
                NpK(host->GetConnectionPropertiesPath(true)), &m_connectInfo, nullptr);
}

void CDlgActionNimbara::ShowQuiven(bool show) {
  m_quivenShown = show;
  for (CWnd* control : {static_cast<CWnd*>(&m_quivenId), static_cast<CWnd*>(&m_quivenConnect),
                        static_cast<CWnd*>(&m_quivenCopy)}) {
    if (control->m_hWnd != nullptr) control->ShowWindow(show ? SW_SHOW : SW_HIDE);
  }
}

void CDlgActionNimbara::OnCopyDownload() {
  const std::u16string address = NimbaraQuivenDownloadUrl();
  pgr::ui::ClipboardItem item;
  item.format = CF_UNICODETEXT;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(address.c_str());
  item.bytes.assign(bytes, bytes + (address.size() + 1) * sizeof(char16_t));
  pgr::ui::WriteClipboardItems({item}, nullptr);
}

// ---- actions -------------------------------------------------------------------------------------

void CDlgActionNimbara::OnKindCommand(UINT id) {
  const DWORD kind = NpKindOfCommand(id);
  if (kind == 0) return;
  RunKinds(kind, id, nullptr, false, nullptr, &m_connectInfo, nullptr);
}

void CDlgActionNimbara::RunKinds(DWORD kinds, UINT commandId, CSessionListItem* item, bool multiple,
                                 ConnectRequest** requestSlot, const NimbaraConnectInfo*, bool* stop) {
  if (m_idHasFocus) {
    ConnectQuivenHost(kinds, commandId);
    return;
  }
  CBaseActionDlg::RunKinds(kinds, commandId, item, multiple, requestSlot, &m_connectInfo, stop);
}

void CDlgActionNimbara::UpdateKindCommand(DWORD kind, CCmdUI* cmdUI, UINT commandId) {
  if (m_idHasFocus) {
    CString id;
    m_quivenId.GetWindowText(id);
    cmdUI->SetCheck(0);
    cmdUI->Enable(IsCompleteQuivenId(id.str()));
    return;
  }
  CBaseActionDlg::UpdateKindCommand(kind, cmdUI, commandId);
}

void CDlgActionNimbara::OnListDoubleClick(NMHDR* notify, LRESULT* result) {
  *result = 0;
  const auto* activate = reinterpret_cast<const NMITEMACTIVATE*>(notify);
  CSessionListItem* item = ItemAt(activate->iItem);
  if (item != nullptr && item->connection == nullptr)
    RunKinds(0, 0, item, false, nullptr, &m_connectInfo, nullptr);
}

// ---- the Host's own connection properties ----------------------------------------------------

void CDlgActionNimbara::OnUpdateConnectionProperties(CCmdUI* cmdUI) {
  cmdUI->Enable(m_pFocusedItem != nullptr && !m_pFocusedItem->entryFile.IsEmpty());
}

void CDlgActionNimbara::OnUpdateResetConnectionProperties(CCmdUI* cmdUI) {
  cmdUI->Enable(m_pFocusedItem != nullptr && m_pFocusedItem->hasEntryFile);
}

void CDlgActionNimbara::AdjustContextMenu(CMenu* menu, CSessionListItem* item) {
  if (menu != nullptr && (item == nullptr || !item->hasEntryFile))
    menu->DeleteMenu(pane_commands::kResetConnectionProperties, MF_BYCOMMAND);
}

void CDlgActionNimbara::EditHostProperties() {
  CSessionListItem* item = m_pFocusedItem;
  IActionPaneHost* host = Host();
  if (item == nullptr || host == nullptr || item->entryFile.IsEmpty()) return;
  // The sheet edits the Host's own file in place; a file still missing is read from the
  // default properties and written where the Host's file belongs.
  CString saved;
  host->EditConnectionProperties(20376, NpC(item->entryFile), host->GetConnectionPropertiesPath(true),
                                 false, NpC(m_hostFolder), saved);
  if (std::find(m_items.begin(), m_items.end(), item) == m_items.end()) return;  // gone meanwhile
  item->hasEntryFile = GetFileAttributesW(item->entryFile.GetWide()) != INVALID_FILE_ATTRIBUTES;
}

void CDlgActionNimbara::ResetHostProperties() {
  CSessionListItem* item = m_pFocusedItem;
  IActionPaneHost* host = Host();
  if (item == nullptr || host == nullptr || !item->hasEntryFile) return;
  if (host->ShowMessage(20002, 20371, MB_YESNO | MB_ICONEXCLAMATION) != IDYES) return;
  if (std::find(m_items.begin(), m_items.end(), item) == m_items.end()) return;
  std::error_code error;
  std::filesystem::remove(std::filesystem::path(item->entryFile.GetUtf8()), error);
  if (error) host->ShowMessage(20003, 20371, MB_OK);
  item->hasEntryFile = GetFileAttributesW(item->entryFile.GetWide()) != INVALID_FILE_ATTRIBUTES;
}

// ---- drag files ------------------------------------------------------------------------------------

const CString& CDlgActionNimbara::DragFolder() {
  if (m_dragFolder.IsEmpty()) {
    CMainFrame* frame = GetMainFrame();
    std::string base = frame != nullptr ? frame->PrivateTempFolder() : std::string();
    if (base.empty()) {
      const char* tmp = std::getenv("TMPDIR");
      base = tmp != nullptr && tmp[0] != 0 ? tmp : "/tmp";
    }
    std::string templ = base + "/PgrNimbaraDrag.XXXXXX";
    if (mkdtemp(templ.data()) != nullptr) {
      chmod(templ.c_str(), 0700);
      m_dragFolder = CString(pgr::sys::Utf8ToUtf16String(templ + "/").c_str());
    }
  }
  return m_dragFolder;
}

CString CDlgActionNimbara::GetItemFilePath(int row, bool nameOnly) {
  CSessionListItem* item = ItemAt(row);
  if (item == nullptr || DragFolder().IsEmpty()) return CString();
  std::u16string title = MakeSafeFileTitle(NpW(item->address));
  const std::u16string path = m_dragFolder.str() + title + u".rzp";
  if (nameOnly) return CString(path.c_str());
  const std::string local = pgr::sys::Utf16ToUtf8String(path);
  // Made here, by us, and by nobody before: never over a file someone put in the way.
  unlink(local.c_str());
  const int fd = open(local.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return CString();
  close(fd);
  const std::string source =
      item->hasEntryFile ? std::string(item->entryFile.GetUtf8())
                         : (Host() != nullptr
                                ? pgr::sys::Utf16ToUtf8String(Host()->GetConnectionPropertiesPath(true).str())
                                : std::string());
  std::error_code error;
  if (source.empty() ||
      !std::filesystem::copy_file(source, local, std::filesystem::copy_options::overwrite_existing,
                                  error)) {
    unlink(local.c_str());
    return CString();
  }
  chmod(local.c_str(), 0600);
  return CString(path.c_str());
}

void CDlgActionNimbara::OnDragFinished(const std::vector<CString>& paths, DROPEFFECT) {
  for (const CString& path : paths) unlink(pgr::sys::Utf16ToUtf8String(path.str()).c_str());
}

// ---- notice and layout ---------------------------------------------------------------------------

void CDlgActionNimbara::UpdateNotice() {
  if (!m_notice || m_notice->m_hWnd == nullptr || m_list.m_hWnd == nullptr) return;
  if (!m_searchText.empty()) return;
  const bool show = m_logonState == kLoggedOn && m_list.GetItemCount() == 0 && !m_refreshBusy;
  if (show == m_noticeShown && m_noticeApplied) return;
  m_noticeShown = show;
  m_noticeApplied = true;
  m_notice->ShowWindow(show ? SW_SHOW : SW_HIDE);
  m_list.ShowWindow(show ? SW_HIDE : SW_SHOW);
  Arrange();
}

void CDlgActionNimbara::OnSize(UINT type, int cx, int cy) {
  CBaseActionDlg::OnSize(type, cx, cy);
  Arrange();
}

void CDlgActionNimbara::Arrange() {
  if (m_frame.m_hWnd == nullptr || m_list.m_hWnd == nullptr) return;
  CRect client;
  GetClientRect(&client);
  const int margin = 8;
  CRect frame(client.left + margin, client.top + margin, client.right - margin,
              client.bottom - margin);
  if (frame.Width() <= 0 || frame.Height() <= 0) return;
  m_frame.MoveWindow(&frame);
  const int rowTop = frame.top + 18;
  const int rowHeight = 22;
  const int button = 24;
  int left = frame.left + margin;
  int right = frame.right - margin;
  const int editWidth = std::max(60, std::min(160, (right - left) / 5));
  m_domains.MoveWindow(left, rowTop, std::min(180, (right - left) / 3), 200);
  left += std::min(180, (right - left) / 3) + margin / 2;
  m_refresh.MoveWindow(left, rowTop, button, rowHeight);
  right -= button;
  m_viewButton.MoveWindow(right, rowTop, button, rowHeight);
  right -= margin / 2 + editWidth;
  m_search.MoveWindow(right, rowTop, editWidth, rowHeight);
  if (m_quivenShown) {
    right -= margin / 2 + button;
    m_quivenConnect.MoveWindow(right, rowTop, button, rowHeight);
    right -= margin / 2 + editWidth;
    m_quivenId.MoveWindow(right, rowTop, editWidth, rowHeight);
    right -= margin / 2 + button;
    m_quivenCopy.MoveWindow(right, rowTop, button, rowHeight);
  }
  const CRect listRect(frame.left + margin, rowTop + rowHeight + margin, frame.right - margin,
                       frame.bottom - margin);
  m_list.MoveWindow(&listRect);
  if (m_notice && m_notice->m_hWnd != nullptr) m_notice->MoveWindow(&listRect);
}
