#include "products/winnt/guest/panes/dlg_action_network.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>

#include "lib/kx/kx_desktop.h"
#include "lib/kx/kx_files.h"
#include "lib/kx/kx_guest_config.h"
#include "lib/kx/kx_guest_config_access.h"
#include "lib/kx/kx_phonebook_entry.h"
#include "lib/kx/kx_xml_document.h"
#include "lib/kx/kx_xml_model.h"
#include "platform/sys/codepage.h"
#include "platform/sys/file_ops.h"
#include "platform/sys/file_system.h"
#include "platform/ui/afx_cmdui.h"
#include "platform/ui/afx_ddx.h"
#include "platform/ui/continuation.h"
#include "platform/ui/commctl_types.h"
#include "platform/ui/key_held.h"
#include "platform/ui/message.h"
#include "platform/ui/msgbox.h"
#include "products/winnt/guest/framework/com_prof.h"
#include "products/winnt/guest/framework/config_text.h"
#include "products/winnt/guest/framework/drop_target.h"
#include "products/winnt/guest/framework/guest_settings.h"
#include "products/winnt/guest/framework/host_file_names.h"
#include "products/winnt/guest/framework/list_helpers.h"
#include "products/winnt/guest/framework/prs_cfg_conprop.h"
#include "products/winnt/guest/panes/host_probe_manager.h"
#include "products/winnt/guest/panes/dlg_action_quick_connect.h"
#include "products/winnt/guest/panes/network_directory.h"
#include "products/winnt/guest/panes/pane_pictures.h"
#include "products/winnt/guest/panes/pane_text_table.h"
#include "products/winnt/guest/shell/connection_records.h"

namespace {

using NetworkPane = CDlgActionNetwork;
constexpr PaneTextRecord kNetworkTexts[] = {
    {NetworkPane::IDC_FRAME, 46210},        {NetworkPane::IDC_DOMAIN_LABEL, 46212},
    {NetworkPane::IDC_GROUP_LABEL, 46214},  {NetworkPane::IDC_PROFILE_LABEL, 46216},
    {NetworkPane::IDC_SEARCH_LABEL, 46219}, {NetworkPane::IDC_CHECK_HOST, 46222},
};

// configuration/active_directory_connections and its seven values.
constexpr std::int32_t kNetworkPath[2] = {kKxGuestTagConfiguration, kKxGuestTagActiveDirectory};
constexpr std::int32_t kNetworkProfileName = 175;
constexpr std::int32_t kNetworkDomain = 176;
constexpr std::int32_t kNetworkGroup = 177;
constexpr std::int32_t kNetworkCheck = 178;
constexpr std::int32_t kNetworkTimeOut = 179;
constexpr std::int32_t kNetworkThreads = 180;
constexpr std::int32_t kNetworkCutOffDays = 181;

constexpr WCHAR kNetworkDefaultProfile[] = u"TCP/IP (TCP)";

constexpr UINT kNetworkTextAll = 20241;
constexpr UINT kNetworkTextWait = 20300;
constexpr UINT kNetworkTextSearch = 20178;
constexpr UINT kNetworkColumnSessions = 20700;
constexpr UINT kNetworkColumnHost = 20728;
constexpr UINT kNetworkColumnSystem = 20706;
constexpr UINT kNetworkTitleProperties = 20376;
constexpr UINT kNetworkTextResetQuestion = 20002;
constexpr UINT kNetworkTextResetFailed = 20003;
constexpr UINT kNetworkCaptionWarning = 20371;

// Until the program has pictures of servers and systems, servers show as PCs.
constexpr DWORD kNetworkServerBit = 0x8;

CString NetworkWide(const std::u16string& text) { return CString(text.c_str()); }
std::u16string NetworkText(const CString& text) { return std::u16string(text.GetString()); }

CString NetworkComboText(const CComboBox& box, int index) {
  CString text;
  if (index >= 0) box.GetLBText(index, text);
  return text;
}

std::u16string NetworkLower(std::u16string text) {
  if (!text.empty()) CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

bool NetworkContains(const KxString& text, const CString& lowerNeedle) {
  if (lowerNeedle.IsEmpty()) return true;
  const std::u16string hay = NetworkLower(text.GetWide() != nullptr ? text.GetWide() : u"");
  return hay.find(lowerNeedle.GetString()) != std::u16string::npos;
}

void NetworkReport(const char* line) { std::fputs(line, stderr); }

}  // namespace

DWORD NetworkHostBits(const std::u16string& operatingSystem) {
  const std::u16string os = NetworkLower(operatingSystem.substr(0, 299));
  auto has = [&os](const char16_t* word) { return os.find(word) != std::u16string::npos; };
  DWORD bits = has(u"server") ? 0x8 : 0x1;
  if (has(u"windows")) {
    bits |= 0x200;
  } else if (has(u"wce")) {
    bits |= 0x400;
  } else if (has(u"android")) {
    bits |= 0x800;
  } else if (has(u"wrt") || has(u"wph")) {
    bits |= 0x400;
  } else if (has(u"mac")) {
    bits |= 0x10000;
  } else if (has(u"ios")) {
    bits |= 0x1000;
  } else if (has(u"linux") || has(u"debian") || has(u"ubuntu")) {
    bits |= 0x20000;
  } else if (has(u"ras")) {
    bits |= 0x40000;
  }
  return bits;
}

IMPLEMENT_DYNAMIC(CDlgActionNetwork, CBaseActionDlg)

BEGIN_MESSAGE_MAP(CDlgActionNetwork, CBaseActionDlg)
  ON_WM_SIZE()
  ON_WM_DESTROY()
  ON_CBN_SELCHANGE(CDlgActionNetwork::IDC_DOMAIN, OnDomainChange)
  ON_CBN_SELCHANGE(CDlgActionNetwork::IDC_GROUP, OnGroupChange)
  ON_CBN_SELCHANGE(CDlgActionNetwork::IDC_PROFILE, OnProfileChange)
  ON_BN_CLICKED(CDlgActionNetwork::IDC_REFRESH, OnRefreshClicked)
  ON_BN_CLICKED(CDlgActionNetwork::IDC_CHECK_HOST, OnCheckClicked)
  ON_BN_CLICKED(CDlgActionNetwork::IDC_VIEW, OnViewClicked)
  ON_EN_CHANGE(CDlgActionNetwork::IDC_SEARCH, OnSearchChanged)
  ON_MESSAGE(WM_PROBE_RESULT, OnProbeResult)
  ON_MESSAGE(WM_PROBE_DONE, OnProbeDone)
  ON_MESSAGE(CDlgActionNetwork::kMsgContinueLoad, OnContinueLoad)
  ON_MESSAGE(0xC03, OnSearchRetry)
  ON_MESSAGE(CDlgActionNetwork::kMsgFilterTurn, OnFilterTurn)
  ON_COMMAND_RANGE(pane_commands::kRemoteDesktop, pane_commands::kRemoteManagement, OnKindCommand)
  ON_COMMAND_RANGE(pane_commands::kInventory, pane_commands::kRunProgram, OnKindCommand)
  ON_COMMAND_RANGE(pane_commands::kExecuteCommand, pane_commands::kLock, OnKindCommand)
  ON_COMMAND_RANGE(pane_commands::kScriptFirst, pane_commands::kScriptLast, OnRunScript)
  ON_COMMAND(pane_commands::kConnectionProperties, OnEditProperties)
  ON_COMMAND(pane_commands::kResetConnectionProperties, OnResetProperties)
  ON_COMMAND(pane_commands::kViewMode, OnViewModeCommand)
  ON_NOTIFY(NM_DBLCLK, CDlgActionNetwork::IDC_COMPUTERS, OnListDoubleClick)
  ON_NOTIFY(NM_RCLICK, CDlgActionNetwork::IDC_COMPUTERS, OnListRightClick)
  ON_NOTIFY(LVN_ITEMCHANGED, CDlgActionNetwork::IDC_COMPUTERS, OnListItemChanged)
  ON_NOTIFY(LVN_BEGINDRAG, CDlgActionNetwork::IDC_COMPUTERS, OnListBeginDrag)
END_MESSAGE_MAP()

CDlgActionNetwork::CDlgActionNetwork(CWnd* parent) : CBaseActionDlg(IDD, parent) {}

CDlgActionNetwork::~CDlgActionNetwork() {
  StopProber();
  if (!m_dragFolder.IsEmpty()) DeleteFolder(m_dragFolder.GetString(), nullptr);
}

INetworkDirectory* CDlgActionNetwork::Directory() const {
  return m_directory != nullptr ? m_directory : SystemNetworkDirectory();
}

void CDlgActionNetwork::BuildControlRecords() { BuildPaneTextTable(m_records, IDD, kNetworkTexts); }

void CDlgActionNetwork::DoDataExchange(CDataExchange* dx) {
  CBaseActionDlg::DoDataExchange(dx);
  DDX_Control(dx, IDC_FRAME, m_frame);
  DDX_Control(dx, IDC_DOMAIN_LABEL, m_domainLabel);
  DDX_Control(dx, IDC_DOMAIN, m_domains);
  DDX_Control(dx, IDC_GROUP_LABEL, m_groupLabel);
  DDX_Control(dx, IDC_GROUP, m_groups);
  DDX_Control(dx, IDC_PROFILE_LABEL, m_profileLabel);
  DDX_Control(dx, IDC_PROFILE, m_profiles);
  DDX_Control(dx, IDC_REFRESH, m_refresh);
  DDX_Control(dx, IDC_SEARCH_LABEL, m_searchLabel);
  DDX_Control(dx, IDC_SEARCH, m_search);
  DDX_Control(dx, IDC_VIEW, m_view);
  DDX_Control(dx, IDC_CHECK_HOST, m_check);
  DDX_Control(dx, IDC_COMPUTERS, m_list);
  m_bControlsReady = true;
  m_bUsesImages = true;
}

BOOL CDlgActionNetwork::OnInitDialog() {
  CBaseActionDlg::OnInitDialog();
  AddColumn(m_list, 0, kNetworkColumnSessions, LVCFMT_LEFT, 112, 0);
  AddColumn(m_list, 1, kNetworkColumnHost, LVCFMT_LEFT, 180, 1);
  AddColumn(m_list, 2, kNetworkColumnSystem, LVCFMT_LEFT, 180, 2);
  m_list.SetExtendedStyle(LVS_EX_FULLROWSELECT | LVS_EX_ONECLICKACTIVATE | LVS_EX_INFOTIP);
  // Sorted by Host name, ascending, from the start.
  m_nSortColumn = 1;
  // The stored flags are applied by flipping them first, so the list follows them whatever
  // the template's style.
  const bool report = ReadGuestValue(kViewReportValue, 0) != 0;
  const bool large = ReadGuestValue(kViewLargeIconValue, 0) != 0;
  m_bReportView = !report;
  m_bLargeIcons = !large;
  SetViewMode(report, large);
  UpdateCueBanner();
  UpdateCheckBox();
  Layout();
  CRect list;
  m_list.GetWindowRect(&list);
  m_bDpiSpacing = GetMonitorScaleFactor(list.left, list.top) > 100;
  return TRUE;
}

void CDlgActionNetwork::InitSortTable(DlgSortEntry* table, int count) {
  CBaseActionDlg::InitSortTable(table, count);
  if (count > 1) table[1] = {2, false};
  if (count > 2) table[2] = {0x10, false};
}

void CDlgActionNetwork::OnSortColumnChanged() {
  UpdateCueBanner();
  FilterItems();
}

void CDlgActionNetwork::Localize(CResourceManager& resources) {
  CBaseActionDlg::Localize(resources);
  UpdateCueBanner();
}

void CDlgActionNetwork::FillImageTable(PaneImageSource* table, int count) {
  CBaseActionDlg::FillImageTable(table, count);
  FillPcImageTable(table, count);
  for (int i = 0; i < count; ++i) {
    if (table[i].keyBit == 0) {
      table[i] = table[0];
      table[i].keyBit = kNetworkServerBit;
      break;
    }
  }
}

// ---- settings -----------------------------------------------------------------------------------

void CDlgActionNetwork::ClearProfiles() {
  if (m_profiles.m_hWnd == nullptr) return;
  for (int i = 0; i < m_profiles.GetCount(); ++i) {
    delete reinterpret_cast<CComProf*>(m_profiles.GetItemData(i));
    m_profiles.SetItemData(i, 0);
  }
  m_profiles.ResetContent();
}

const CComProf* CDlgActionNetwork::SelectedProfile() const {
  if (m_profiles.m_hWnd == nullptr) return nullptr;
  const int selected = m_profiles.GetCurSel();
  return selected < 0 ? nullptr
                      : reinterpret_cast<const CComProf*>(m_profiles.GetItemData(selected));
}

void CDlgActionNetwork::TakeSelectedProfile() {
  if (const CComProf* profile = SelectedProfile()) {
    m_profileName = profile->name;
    m_port = profile->kind == CComProf::kKindHostedService ? -1 : profile->port;
    m_profileType = profile->kind;
  }
  UpdateCheckBox();
}

void CDlgActionNetwork::SelectProfileByName() {
  int selected = -1;
  for (int i = 0; i < m_profiles.GetCount() && selected < 0; ++i) {
    const auto* profile = reinterpret_cast<const CComProf*>(m_profiles.GetItemData(i));
    if (profile != nullptr && profile->name.CompareNoCase(m_profileName.GetString()) == 0)
      selected = i;
  }
  if (selected < 0) selected = m_profiles.FindStringExact(-1, kNetworkDefaultProfile);
  if (selected < 0 && m_profiles.GetCount() > 0) selected = 0;
  m_profiles.SetCurSel(selected);
  TakeSelectedProfile();
}

void CDlgActionNetwork::UpdateCheckBox() {
  if (m_check.m_hWnd == nullptr) return;
  m_check.EnableWindow(m_port != -1 ? TRUE : FALSE);
  m_check.SetCheck(m_bCheck && m_port != -1 ? BST_CHECKED : BST_UNCHECKED);
}

void CDlgActionNetwork::LoadFromConfig(KxXmlConfig* document) {
  if (m_profiles.m_hWnd == nullptr) return;
  const KxXmlTagInstance* settings =
      document != nullptr ? document->SelectPath(kNetworkPath, 2) : nullptr;
  if (settings != nullptr) {
    KxXmlGetTextCString(settings, kNetworkProfileName, m_profileName);
    KxXmlGetTextCString(settings, kNetworkDomain, m_domain);
    KxXmlGetTextCString(settings, kNetworkGroup, m_groupName);
    m_bCheck = GetNumberAttribute(settings, kNetworkCheck) != 0;
    m_nTimeOutMs = GetNumberAttribute(settings, kNetworkTimeOut);
    m_nThreads = GetNumberAttribute(settings, kNetworkThreads);
    m_nCutOffDays = GetNumberAttribute(settings, kNetworkCutOffDays);
  }
  ClearProfiles();
  const KxXmlTagInstance* communication = nullptr;
  if (document != nullptr) {
    const std::int32_t path[2] = {kKxGuestTagConfiguration, kKxGuestTagCommunication};
    communication = document->SelectPath(path, 2);
  }
  for (std::uint32_t i = 0; communication != nullptr && i < communication->ChildCount(); ++i) {
    const KxXmlTagInstance* element = communication->GetChildAt(i);
    if (element == nullptr || KxGuestProfileKind(element->GetTagId()) == 0) continue;
    auto* profile = new CComProf(element);
    const int at = m_profiles.AddString(profile->GetDisplayName().GetString());
    if (at < 0) {
      delete profile;
      continue;
    }
    m_profiles.SetItemData(at, reinterpret_cast<DWORD_PTR>(profile));
  }
  SelectProfileByName();
  m_bModified = false;
  if (!m_bLoaded) {
    m_bLoaded = true;
    if (m_bActive) {
      ReloadEverything();
    } else {
      m_bLoadPending = true;
    }
  }
}

void CDlgActionNetwork::StoreToConfig(KxXmlConfig* document) {
  if (!m_bModified || document == nullptr) return;
  KxXmlTagInstance* settings = KxXmlConfigEnsurePath(document, kNetworkPath, 2);
  if (settings == nullptr) return;
  KxXmlSetTextCreate(settings, kNetworkProfileName, KxString(m_profileName.GetString()));
  KxXmlSetTextCreate(settings, kNetworkDomain, KxString(m_domain.GetString()));
  KxXmlSetTextCreate(settings, kNetworkGroup, KxString(m_groupName.GetString()));
  SetNumberAttribute(settings, kNetworkCheck, m_bCheck ? 1 : 0);
  SetNumberAttribute(settings, kNetworkTimeOut, m_nTimeOutMs);
  SetNumberAttribute(settings, kNetworkThreads, m_nThreads);
  SetNumberAttribute(settings, kNetworkCutOffDays, m_nCutOffDays);
  m_bModified = false;
}

void CDlgActionNetwork::SetActive(bool active) {
  if (active == m_bActive) return;
  m_bActive = active;
  if (active && m_bLoadPending) {
    m_bLoadPending = false;
    ReloadEverything();
  } else if (!active && m_bModified) {
    SaveConfiguration();
  }
}

void CDlgActionNetwork::RecheckExternalChange(BOOL activating) {
  CBaseActionDlg::RecheckExternalChange(activating);
  SetActive(activating != FALSE);
}

void CDlgActionNetwork::ResetSearch() {
  if (m_search.m_hWnd != nullptr) m_search.SetWindowText(u"");
  m_searchText.Empty();
  FilterItems();
  UpdateCueBanner();
}

// ---- loading
// ---------------------------------------------------------------------------------------

void CDlgActionNetwork::SetBusy(bool busy) {
  m_bBusy = busy;
  if (m_list.m_hWnd != nullptr) m_list.EnableWindow(busy ? FALSE : TRUE);
  if (m_search.m_hWnd != nullptr) m_search.EnableWindow(busy ? FALSE : TRUE);
}

void CDlgActionNetwork::ReloadEverything() { BeginLoad(kLoadEverything); }

void CDlgActionNetwork::BeginLoad(LoadStage stage) {
  if (GetSafeHwnd() == nullptr) return;
  // A newer request takes the place of one still waiting for its turn.
  StopProber();
  ++m_queryNumber;
  EmptyItems();
  AddMessageRow(kNetworkTextWait);
  SetBusy(true);
  ::PostMessageW(GetSafeHwnd(), kMsgContinueLoad, stage, static_cast<LPARAM>(m_queryNumber));
}

LRESULT CDlgActionNetwork::OnContinueLoad(WPARAM wParam, LPARAM lParam) {
  // Only the last request's continuation runs.
  if (static_cast<DWORD>(lParam) != m_queryNumber) return 0;
  bool ok = true;
  if (wParam == kLoadEverything) ok = LoadDomains();
  if (ok && (wParam == kLoadEverything || wParam == kLoadGroupsAndComputers)) ok = LoadGroups();
  if (!ok) {
    EmptyItems();
    SetBusy(false);
    return 0;
  }
  LoadComputers();
  return 0;
}

bool CDlgActionNetwork::LoadDomains() {
  m_domains.ResetContent();
  std::vector<std::u16string> domains;
  try {
    domains = Directory()->ListDomains();
  } catch (const std::exception&) {
    domains.clear();
  }
  if (domains.empty()) {
    NetworkReport("No domains discovered via trusts/forest visibility.\n");
    return false;
  }
  for (const std::u16string& domain : domains) m_domains.AddString(domain.c_str());
  int selected = -1;
  for (int i = 0; i < m_domains.GetCount() && selected < 0; ++i) {
    if (NetworkComboText(m_domains, i).CompareNoCase(m_domain.GetString()) == 0) selected = i;
  }
  if (selected < 0) {
    selected = 0;
    m_domain = NetworkComboText(m_domains, 0);
  }
  m_domains.SetCurSel(selected);
  SetComputerFolder();
  return true;
}

void CDlgActionNetwork::SetComputerFolder() {
  // The domain comes from the directory: it names a folder only in its safe form.
  std::u16string folder = NetworkText(m_dataFolder);
  if (!folder.empty() && folder.back() != u'/') folder += u'/';
  folder += MakeSafeFileTitle(NetworkText(m_domain));
  folder += u'/';
  m_computerFolder = NetworkWide(folder);
  CreateDirectoryPath(m_computerFolder.GetString(), nullptr, nullptr);
}

bool CDlgActionNetwork::LoadGroups() {
  m_groups.ResetContent();
  m_groupEntries.clear();
  std::vector<DirectoryGroup> groups;
  try {
    groups = Directory()->ListComputerGroups(NetworkText(m_domain));
  } catch (const std::exception&) {
    groups.clear();
  }
  if (groups.empty()) return false;
  m_groupEntries.push_back(DirectoryGroup{NetworkText(LoadUiString(kNetworkTextAll)), u""});
  for (DirectoryGroup& group : groups) m_groupEntries.push_back(std::move(group));
  for (std::size_t i = 0; i < m_groupEntries.size(); ++i) {
    const int at = m_groups.AddString(m_groupEntries[i].displayName.c_str());
    if (at >= 0) m_groups.SetItemData(at, static_cast<DWORD_PTR>(i + 1));
  }
  int selected = -1;
  for (int i = 0; i < m_groups.GetCount() && selected < 0; ++i) {
    if (NetworkComboText(m_groups, i).CompareNoCase(m_groupName.GetString()) == 0) selected = i;
  }
  if (selected < 0) {
    for (int i = 0; i < m_groups.GetCount() && selected < 0; ++i) {
      if (m_groups.GetItemData(i) == 1) selected = i;
    }
  }
  m_groups.SetCurSel(selected);
  return true;
}

void CDlgActionNetwork::StopProber() {
  if (m_prober) {
    m_prober->Stop();
    m_prober.reset();
  }
}

void CDlgActionNetwork::LoadComputers() {
  EmptyItems();
  SetBusy(true);
  StopProber();
  const DWORD query = m_queryNumber;
  m_computers.clear();
  if (m_domains.GetCurSel() < 0) {
    SetBusy(false);
    return;
  }
  const bool probing = m_port != -1 && m_bCheck;
  std::u16string groupDn;
  const int groupAt = m_groups.GetCurSel();
  const DWORD_PTR entry = groupAt >= 0 ? m_groups.GetItemData(groupAt) : 0;
  if (entry >= 1 && entry <= m_groupEntries.size())
    groupDn = m_groupEntries[entry - 1].distinguishedName;
  const INT days = probing && groupDn.empty() ? m_nCutOffDays : 0;
  std::vector<DirectoryComputer> computers;
  try {
    computers = Directory()->ListComputers(NetworkText(m_domain), groupDn, days);
  } catch (const std::exception&) {
    computers.clear();
  }
  // The directory may have taken long: a newer request meanwhile owns the pane.
  if (query != m_queryNumber || GetSafeHwnd() == nullptr) return;
  m_computers = std::move(computers);
  SetBusy(false);
  if (m_computers.empty()) NetworkReport("No computers found with group.\n");
  if (!probing) {
    for (const DirectoryComputer& computer : m_computers) AddComputer(computer);
    SortAgain();
    return;
  }
  m_prober =
      std::make_unique<CHostProbeManager>(GetSafeHwnd(), static_cast<WORD>(m_port), true,
                                          m_nTimeOutMs, static_cast<unsigned>(m_nThreads), query);
  m_bProbeDone = false;
  m_prober->Start();
  std::vector<std::pair<DWORD, std::u16string>> run;
  run.reserve(m_computers.size());
  for (std::size_t i = 0; i < m_computers.size(); ++i) {
    const DirectoryComputer& computer = m_computers[i];
    run.emplace_back(static_cast<DWORD>(i),
                     computer.dnsHostName.empty() ? computer.name : computer.dnsHostName);
  }
  m_prober->EnqueueRun(run);
}

LRESULT CDlgActionNetwork::OnProbeResult(WPARAM wParam, LPARAM lParam) {
  std::unique_ptr<ProbeResult> result(reinterpret_cast<ProbeResult*>(lParam));
  // A result of an earlier query names an index of a list that is gone.
  if (!result || !m_prober || result->queryNumber != m_queryNumber) return 0;
  const std::size_t index = static_cast<std::size_t>(wParam);
  if (result->reachable && index < m_computers.size()) AddComputer(m_computers[index]);
  return 0;
}

LRESULT CDlgActionNetwork::OnProbeDone(WPARAM, LPARAM lParam) {
  if (!m_prober || static_cast<DWORD>(lParam) != m_queryNumber) return 0;
  m_bProbeDone = true;
  SortAgain();
  return 0;
}

// ---- items
// -----------------------------------------------------------------------------------------

void CDlgActionNetwork::EmptyItems() {
  if (m_filterPass) m_filterPass->Stop();
  if (m_list.m_hWnd != nullptr) {
    for (int row = 0; row < m_list.GetItemCount(); ++row) m_list.SetItemData(row, 0);
    m_list.DeleteAllItems();
  }
  m_items.clear();
  m_pFocusedItem = nullptr;
  m_nFocusedRow = -1;
  UpdateSelectionState();
}

void CDlgActionNetwork::AddComputer(const DirectoryComputer& computer) {
  const KxString name(computer.name.c_str());
  auto item = std::make_unique<CSessionListItem>(nullptr, name, KxString(m_profileName.GetString()),
                                                 KxString(), name,
                                                 KxString(computer.operatingSystem.c_str()));
  item->label = name;
  item->extraText = KxString(computer.operatingSystem.c_str());
  IActionPaneHost* host = Host();
  item->openKinds = host != nullptr ? host->GetHostOpenKinds(item->address, item->profileName) : 0;
  item->allowedKinds = pane_kinds::kAllKinds;
  item->paneFlag = false;
  item->baseImageKey = NetworkHostBits(computer.operatingSystem);
  item->imageIndex = GetImageIndex(item->openKinds, item->baseImageKey);
  item->entryFile =
      KxString(HostPropertiesPath(NetworkText(m_computerFolder), computer.name).c_str());
  item->hasEntryFile = IsExistingFile(item->entryFile.GetWide());
  CSessionListItem* kept = item.get();
  m_items.push_back(std::move(item));
  ShowItem(kept);
}

bool CDlgActionNetwork::Matches(const CSessionListItem& item) const {
  if (m_searchText.IsEmpty()) return true;
  if (m_bReportView) {
    if (SortColumn() == 1) return NetworkContains(item.displayName, m_searchText);
    if (SortColumn() == 2) return NetworkContains(item.extraText, m_searchText);
    return true;
  }
  return NetworkContains(item.displayName, m_searchText);
}

void CDlgActionNetwork::ShowItem(CSessionListItem* item) {
  const bool show = Matches(*item);
  if (show == item->filtered) return;
  if (!show) {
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
    return;
  }
  const CString label(item->label.GetWide());
  const CString display(item->displayName.GetWide());
  const CString system(item->extraText.GetWide() != nullptr ? item->extraText.GetWide() : u"");
  item->filtered = ListViewInsertRow(m_list, m_list.GetItemCount(), item->imageIndex,
                                     reinterpret_cast<LPARAM>(item), label.GetString(),
                                     display.GetString(), system.GetString()) >= 0;
}

void CDlgActionNetwork::FilterItems() {
  if (m_list.m_hWnd == nullptr) return;
  // Twenty items a turn of the message loop, so a large domain keeps the window alive; a
  // new search text starts the pass again from the first item.
  if (!m_filterPass) m_filterPass = std::make_unique<pgr::ui::ItemPass>(kMsgFilterTurn);
  m_filterIndex = 0;
  m_filterPass->Start(
      GetSafeHwnd(),
      [this] {
        if (m_filterIndex < m_items.size()) ShowItem(m_items[m_filterIndex++].get());
        return m_filterIndex < m_items.size();
      },
      [this](bool completed) {
        if (completed) SortAgain();
      });
}

bool CDlgActionNetwork::IsFiltering() const { return m_filterPass && m_filterPass->Running(); }

LRESULT CDlgActionNetwork::OnFilterTurn(WPARAM wParam, LPARAM) {
  if (m_filterPass) m_filterPass->OnTurn(wParam);
  return 0;
}

LRESULT CDlgActionNetwork::OnSearchRetry(WPARAM, LPARAM) {
  OnSearchChanged();
  return 0;
}

void CDlgActionNetwork::OnSearchChanged() {
  CString text;
  m_search.GetWindowText(text);
  m_searchText = NetworkWide(NetworkLower(NetworkText(text)));
  FilterItems();
}

bool CDlgActionNetwork::HasItem(const CSessionListItem* item) const {
  for (const auto& held : m_items) {
    if (held.get() == item) return true;
  }
  return false;
}

CSessionListItem* CDlgActionNetwork::FindItem(CISabrel* connection) const {
  if (connection == nullptr) return nullptr;
  for (const auto& item : m_items) {
    if (item->connection == connection) return item.get();
  }
  return nullptr;
}

void CDlgActionNetwork::DeleteItemData(CSessionListItem* item) {
  if (item == nullptr) return;
  if (item == m_pFocusedItem) {
    m_pFocusedItem = nullptr;
    m_nFocusedRow = -1;
  }
  for (auto it = m_items.begin(); it != m_items.end(); ++it) {
    if (it->get() == item) {
      // A running filter pass goes on with the item that moved into this place.
      if (static_cast<std::size_t>(it - m_items.begin()) < m_filterIndex) --m_filterIndex;
      m_items.erase(it);
      return;
    }
  }
}

// ---- controls
// ---------------------------------------------------------------------------------------

void CDlgActionNetwork::OnDomainChange() {
  const CString chosen = NetworkComboText(m_domains, m_domains.GetCurSel());
  if (chosen.IsEmpty() || chosen == m_domain) return;
  m_domain = chosen;
  SetComputerFolder();
  m_bModified = true;
  BeginLoad(kLoadGroupsAndComputers);
}

void CDlgActionNetwork::OnGroupChange() {
  m_groupName = NetworkComboText(m_groups, m_groups.GetCurSel());
  m_bModified = true;
  BeginLoad(kLoadComputers);
}

void CDlgActionNetwork::OnProfileChange() {
  TakeSelectedProfile();
  m_bModified = true;
  BeginLoad(kLoadComputers);
}

void CDlgActionNetwork::OnCheckClicked() {
  m_bCheck = m_check.GetCheck() == BST_CHECKED;
  m_bModified = true;
  ReloadEverything();
}

void CDlgActionNetwork::OnViewClicked() {
  // Report, then large icons, then small icons, then report again.
  if (m_bReportView) {
    SetViewMode(false, true);
  } else if (m_bLargeIcons) {
    SetViewMode(false, false);
  } else {
    SetViewMode(true, m_bLargeIcons);
  }
  UpdateIconSpacing();
  UpdateCueBanner();
  FilterItems();
}

void CDlgActionNetwork::OnViewModeCommand() {
  SetViewMode(!m_bReportView, m_bLargeIcons);
  UpdateCueBanner();
  FilterItems();
}

void CDlgActionNetwork::UpdateIconSpacing() {
  if (!m_bDpiSpacing || m_list.GetSafeHwnd() == nullptr) return;
  // Back to the system's spacing, then, with a row to measure, its bounds and a margin: a
  // list filled later keeps this spacing until the next view change.
  m_list.SendMessage(LVM_SETICONSPACING, 0, MAKELPARAM(-1, -1));
  if (m_list.GetItemCount() == 0) return;
  RECT bounds{};
  bounds.left = LVIR_BOUNDS;
  if (m_list.SendMessage(LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&bounds)) == 0) return;
  m_list.SendMessage(LVM_SETICONSPACING, 0, MAKELPARAM(bounds.right - bounds.left + 6, bounds.bottom - bounds.top + 12));
}

void CDlgActionNetwork::UpdateCueBanner() {
  if (m_search.m_hWnd == nullptr) return;
  CString cue = LoadUiString(kNetworkTextSearch);
  if (m_bReportView && (SortColumn() == 1 || SortColumn() == 2)) {
    cue += u" '";
    cue += LoadUiString(SortColumn() == 1 ? kNetworkColumnHost : kNetworkColumnSystem);
    cue += u"'";
  }
  m_search.SetCueBanner(cue.GetString());
}

bool CDlgActionNetwork::OnRefreshKey() {
  ReloadEverything();
  return true;
}

// ---- commands
// ---------------------------------------------------------------------------------------

void CDlgActionNetwork::RunKinds(DWORD kinds, UINT commandId, CSessionListItem* item, bool multiple,
                                 ConnectRequest** requestSlot,
                                 const NimbaraConnectInfo* connectInfo, bool* stop) {
  // A Host connects over the profile chosen now, not the one of its listing.
  if (item != nullptr) item->profileName = KxString(m_profileName.GetString());
  CBaseActionDlg::RunKinds(kinds, commandId, item, multiple, requestSlot, connectInfo, stop);
}

void CDlgActionNetwork::OnKindCommand(UINT id) {
  // The same kinds as the quick-connect pane's commands; RunKinds gives each Host the
  // profile chosen now.
  const DWORD kind = QuickConnectKindOfCommand(id);
  if (kind != 0) RunKinds(kind, id, nullptr, false, nullptr, nullptr, nullptr);
}

void CDlgActionNetwork::OnRunScript(UINT id) {
  const std::size_t n = id - pane_commands::kScriptFirst;
  if (n >= m_scriptPaths.size()) return;
  const LONG mode = pgr::ui::IsKeyHeld(VK_SHIFT) ? 1 : 2;
  ConnectRequest* request = new ConnectRequest(m_scriptPaths[n], mode);
  RunKinds(pane_kinds::kRunScript, id, nullptr, false, &request, nullptr, nullptr);
  delete request;  // still ours when no Host took it
}

void CDlgActionNetwork::OnListDoubleClick(NMHDR* notify, LRESULT* result) {
  if (result != nullptr) *result = 0;
  const auto* click = reinterpret_cast<const NMITEMACTIVATE*>(notify);
  CSessionListItem* item = click != nullptr ? ItemAt(click->iItem) : nullptr;
  if (item == nullptr || item->connection != nullptr) return;
  RunKinds(0, 0, item, false, nullptr, nullptr, nullptr);
}

void CDlgActionNetwork::OnUpdateViewMode(CCmdUI* cmdUI) {
  cmdUI->Enable(TRUE);
  cmdUI->SetCheck(m_bReportView ? 1 : 0);
}

void CDlgActionNetwork::OnUpdateConnectionProperties(CCmdUI* cmdUI) {
  cmdUI->Enable(m_pFocusedItem != nullptr ? TRUE : FALSE);
}

void CDlgActionNetwork::OnUpdateResetConnectionProperties(CCmdUI* cmdUI) {
  cmdUI->Enable(m_pFocusedItem != nullptr && m_pFocusedItem->hasEntryFile ? TRUE : FALSE);
}

void CDlgActionNetwork::AdjustContextMenu(CMenu* menu, CSessionListItem* item) {
  CBaseActionDlg::AdjustContextMenu(menu, item);
  if (menu != nullptr && (item == nullptr || !item->hasEntryFile)) {
    menu->DeleteMenu(pane_commands::kResetConnectionProperties, MF_BYCOMMAND);
  }
}

void CDlgActionNetwork::OnEditProperties() {
  CSessionListItem* item = m_pFocusedItem;
  IActionPaneHost* host = Host();
  if (item == nullptr || host == nullptr) return;
  const CString file(item->entryFile.GetWide());
  // The sheet edits the Host's own file, which starts from the default properties; the
  // Host's texts are the directory's.
  CPrsCfgConProp sheet(kNetworkTitleProperties, CPrsCfgConProp::kEntryModePhonebook,
                       item->entryFile, KxString(host->GetConnectionPropertiesPath(true).GetString()),
                       !item->hasEntryFile, KxString(m_computerFolder.GetString()), this);
  sheet.EditHostProperties(CString(item->address.GetWide()), m_profileName,
                           CString(item->displayName.GetWide()), CString());
  sheet.DoModal();
  // The sheet's dialogs may have taken the row away meanwhile.
  if (HasItem(item)) item->hasEntryFile = IsExistingFile(file.GetString());
}

void CDlgActionNetwork::OnResetProperties() {
  CSessionListItem* item = m_pFocusedItem;
  IActionPaneHost* host = Host();
  if (item == nullptr || host == nullptr) return;
  if (host->ShowMessage(kNetworkTextResetQuestion, kNetworkCaptionWarning,
                        MB_YESNO | MB_ICONEXCLAMATION) != IDYES) {
    return;
  }
  if (!HasItem(item)) return;
  const CString file(item->entryFile.GetWide());
  if (!::DeleteFileW(file.GetString()) && IsExistingFile(file.GetString())) {
    host->ShowMessage(kNetworkTextResetFailed, kNetworkCaptionWarning, MB_OK);
  }
  item->hasEntryFile = IsExistingFile(file.GetString());
}

// ---- dragging
// ---------------------------------------------------------------------------------------

bool CDlgActionNetwork::MakeDragFolder() {
  if (!m_dragFolder.IsEmpty()) return true;
  // A folder of our own (0700) in the temporary folder: nobody else can put a file or a
  // link where the drag files go.
  const char* temp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(temp != nullptr && *temp ? temp : "/tmp") + "/PgrNetworkDrag-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return false;
  m_dragFolder = NetworkWide(pgr::sys::Utf8ToUtf16String(pattern + "/"));
  return true;
}

CString CDlgActionNetwork::GetItemFilePath(int row, bool nameOnly) {
  CSessionListItem* item = ItemAt(row);
  if (item == nullptr || !MakeDragFolder()) return CString();
  const std::u16string entry(item->entryFile.GetWide());
  std::u16string title = entry.substr(entry.rfind(u'/') + 1);
  if (title.size() > 4) title.resize(title.size() - 4);  // ".xml"
  const CString path = m_dragFolder + NetworkWide(title) + CString(u".rzp");
  if (nameOnly) return path;

  std::string target;
  if (!pgr::sys::Utf16ToUtf8String(NetworkText(path), &target)) return CString();
  std::string staging = target.substr(0, target.rfind('/') + 1) + ".drag-XXXXXX";
  // Created new and 0600 by mkstemp; the finished file replaces any earlier one by rename.
  const int fd = mkstemp(staging.data());
  if (fd < 0) return CString();
  bool ok = false;
  if (item->hasEntryFile) {
    std::string source;
    if (pgr::sys::Utf16ToUtf8String(entry, &source)) {
      const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
      if (in >= 0) {
        ok = true;
        char buffer[8192];
        for (ssize_t n; (n = read(in, buffer, sizeof buffer)) != 0;) {
          if (n < 0 || write(fd, buffer, static_cast<std::size_t>(n)) != n) {
            ok = false;
            break;
          }
        }
        close(in);
      }
    }
    close(fd);
  } else {
    close(fd);
    IActionPaneHost* host = Host();
    PhonebookEntry phonebook;
    if (host != nullptr) {
      const KxString defaults(host->GetConnectionPropertiesPath(true).GetString());
      ok = phonebook.Load(&defaults, nullptr, false) == 0 &&
           phonebook.SetDescription(item->displayName) && phonebook.SetAddress(item->address) &&
           phonebook.SetProfileName(KxString(m_profileName.GetString())) &&
           phonebook.Save(staging.c_str(), false);
      phonebook.Close();
      if (ok) ok = chmod(staging.c_str(), 0600) == 0;
    }
  }
  if (!ok || rename(staging.c_str(), target.c_str()) != 0) {
    unlink(staging.c_str());
    return CString();
  }
  return path;
}

bool CDlgActionNetwork::RemoveRowIfFileGone(int, bool) { return false; }

void CDlgActionNetwork::OnDragFinished(const std::vector<CString>& paths, DROPEFFECT) {
  for (const CString& path : paths) ::DeleteFileW(path.GetString());
}

void CDlgActionNetwork::OnListBeginDrag(NMHDR*, LRESULT* result) {
  if (result != nullptr) *result = 0;
  BeginDragItems(GetNetworkListClipboardFormat(), DROPEFFECT_COPY);
}

// ---- window
// -----------------------------------------------------------------------------------------

void CDlgActionNetwork::OnSize(UINT, int, int) { Layout(); }

void CDlgActionNetwork::Layout() {
  if (!m_bControlsReady || m_frame.GetSafeHwnd() == nullptr || m_list.GetSafeHwnd() == nullptr)
    return;
  SendMessage(WM_SETREDRAW, FALSE, 0);
  CRect client;
  GetClientRect(&client);
  const CRect frame(client.left + m_nMarginLeft, client.top + m_nMarginTop,
                    client.right - m_nMarginRight, client.bottom - m_nMarginBottom);
  m_frame.MoveWindow(&frame, TRUE);
  const CRect label = ControlRect(&m_domainLabel);
  const CRect combo = ControlRect(&m_domains);
  const CRect button = ControlRect(&m_refresh);
  const CRect check = ControlRect(&m_check);
  const CRect searchRect = ControlRect(&m_search);
  // The template's widths are the natural ones; taken once, since the layout narrows them.
  if (m_nNaturalListWidth == 0) {
    m_nNaturalListWidth = combo.Width();
    m_nNaturalSearchWidth = searchRect.Width();
  }
  const int gap = m_nSpacingH > 0 ? m_nSpacingH : 6;
  const int left = frame.left + gap;
  const int right = frame.right - gap;
  const int labelTop = frame.top + (m_nSpacingV > 0 ? m_nSpacingV : 8) + label.Height();
  const int rowTop = labelTop + label.Height() + 2;
  const int buttonWidth = button.Width();
  // The three lists and the search edit keep their widths while there is room and are
  // narrowed evenly when there is not; the view button sits at the right edge.
  const int wanted = 3 * m_nNaturalListWidth + m_nNaturalSearchWidth;
  const int room = std::max(0, right - left - 2 * buttonWidth - 6 * gap);
  const double scale = wanted > room ? static_cast<double>(room) / wanted : 1.0;
  const int listWidth = std::max(20, static_cast<int>(m_nNaturalListWidth * scale));
  const int searchWidth = std::max(20, static_cast<int>(m_nNaturalSearchWidth * scale));
  const int viewLeft = right - buttonWidth;
  const int searchLeft = viewLeft - gap - searchWidth;
  int x = left;
  m_domainLabel.MoveWindow(CRect(x, labelTop, x + listWidth, labelTop + label.Height()), TRUE);
  m_domains.MoveWindow(CRect(x, rowTop, x + listWidth, rowTop + combo.Height()), TRUE);
  x += listWidth + gap;
  m_groupLabel.MoveWindow(CRect(x, labelTop, x + listWidth, labelTop + label.Height()), TRUE);
  m_groups.MoveWindow(CRect(x, rowTop, x + listWidth, rowTop + combo.Height()), TRUE);
  x += listWidth + gap / 2;
  m_refresh.MoveWindow(CRect(x, rowTop, x + buttonWidth, rowTop + button.Height()), TRUE);
  x += buttonWidth + gap;
  m_profileLabel.MoveWindow(CRect(x, labelTop, x + listWidth, labelTop + label.Height()), TRUE);
  m_profiles.MoveWindow(CRect(x, rowTop, x + listWidth, rowTop + combo.Height()), TRUE);
  m_searchLabel.MoveWindow(
      CRect(searchLeft, labelTop, searchLeft + searchWidth, labelTop + label.Height()), TRUE);
  m_search.MoveWindow(
      CRect(searchLeft, rowTop, searchLeft + searchWidth, rowTop + searchRect.Height()), TRUE);
  m_view.MoveWindow(CRect(viewLeft, rowTop, right, rowTop + button.Height()), TRUE);
  const int checkTop = frame.bottom - gap - check.Height();
  m_check.MoveWindow(CRect(left, checkTop, left + check.Width(), checkTop + check.Height()), TRUE);
  const int listTop = rowTop + searchRect.Height() + gap;
  m_list.MoveWindow(CRect(left, listTop, right, std::max(listTop, checkTop - gap)), TRUE);
  SendMessage(WM_SETREDRAW, TRUE, 0);
  Invalidate();
}

void CDlgActionNetwork::OnDestroy() {
  // The prober's workers post to this window: they are joined before it goes.
  StopProber();
  WriteGuestValue(kViewReportValue, m_bReportView ? 1 : 0);
  WriteGuestValue(kViewLargeIconValue, m_bLargeIcons ? 1 : 0);
  EmptyItems();
  ClearProfiles();
  CBaseActionDlg::OnDestroy();
}
