#include "products/winnt/guest/panes/dlg_action_quick_connect.h"

#include <cstdint>

#include "lib/kx/kx_guest_config.h"
#include "lib/kx/kx_guest_config_access.h"
#include "lib/kx/kx_text_helpers.h"
#include "lib/kx/kx_xml_document.h"
#include "lib/kx/kx_xml_model.h"
#include "platform/sys/file_ops.h"
#include "platform/sys/file_system.h"
#include "platform/ui/afx_app.h"
#include "platform/ui/afx_cmdui.h"
#include "platform/ui/afx_ddx.h"
#include "platform/ui/commctl_types.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/resource.h"
#include "products/winnt/guest/framework/com_prof.h"
#include "products/winnt/guest/framework/config_text.h"
#include "products/winnt/guest/framework/list_helpers.h"
#include "products/winnt/guest/framework/prs_cfg_conprop.h"
#include "products/winnt/guest/panes/pane_text_table.h"

namespace {

// The split button shows the same text as the button whose place it takes.
using QuickConnectPane = CDlgActionQuickConnect;
constexpr PaneTextRecord kQuickConnectTexts[] = {
    {QuickConnectPane::IDC_CONNECT, 46226},          {QuickConnectPane::IDC_BROWSE, 46225},
    {QuickConnectPane::IDC_PROPERTIES, 46227},       {QuickConnectPane::IDC_PROPERTIES_SPLIT, 46227},
    {QuickConnectPane::IDC_CONNECT_FRAME, 46232},    {QuickConnectPane::IDC_ADDRESS_LABEL, 46233},
    {QuickConnectPane::IDC_PROFILE_LABEL, 46224},    {QuickConnectPane::IDC_CONNECTIONS_FRAME, 46237},
};

// configuration/general and its two history attributes.
constexpr std::int32_t kQuickGeneralPath[2] = {kKxGuestTagConfiguration, kKxGuestTagGeneral};
constexpr std::int32_t kQuickHistoryProfile = 122;  // "history_connect_profile_name"
constexpr std::int32_t kQuickHistoryAddresses = 123;  // "history_connect_address_list"

constexpr WCHAR kQuickDefaultProfilePrefix[] = u"TCP/IP (TCP)";
constexpr WCHAR kQuickWebPrefix[] = u"https://";

constexpr UINT kQuickTextNoAddress = 20089;
constexpr UINT kQuickTextNoProfile = 20090;
constexpr UINT kQuickTextResetQuestion = 20002;
constexpr UINT kQuickTextResetFailed = 20003;
constexpr UINT kQuickCaptionError = 20370;
constexpr UINT kQuickCaptionWarning = 20371;
constexpr UINT kQuickTitleProperties = 20376;

constexpr UINT kQuickColumnSessions = 20700;
constexpr UINT kQuickColumnHost = 20728;
constexpr UINT kQuickColumnProfile = 20703;

// The row pictures: device pictures at the strip's start, then one place per open kind.
constexpr PaneImageSource kQuickImageTable[] = {
    {0x1, 0, 321, 0, 0},        {0x10, 0, 323, 0, 0},       {0x8, 0, 322, 0, 0},
    {0x2, 0, 324, 0, 0},        {0x4, 0, 325, 0, 0},        {0x200, 0, 0, 0, 0},
    {0x400, 0, 0, 0, 0},        {0x800, 0, 0, 0, 0},        {0x10000, 0, 0, 0, 0},
    {0x2000000, 0, 334, 0, 0},  {0x100000, 0, 329, 0, 0},   {0x200000, 0, 330, 0, 0},
    {0x400000, 0, 331, 0, 0},   {0x800000, 0, 332, 0, 0},   {0x1000000, 0, 333, 0, 0},
    {kMessageRowImageKey, 0, 320, 0, 0},
};

bool StartsWithNoCase(const CString& text, const WCHAR* prefix) {
  const CString start = text.Left(static_cast<int>(std::char_traits<WCHAR>::length(prefix)));
  return start.CompareNoCase(prefix) == 0 &&
         start.GetLength() == static_cast<int>(std::char_traits<WCHAR>::length(prefix));
}

KxString ToKx(const CString& text) { return KxString(text.GetString()); }
CString ToC(const KxString& text) { return CString(text.GetWide() != nullptr ? text.GetWide() : u""); }

CString ComboText(const CComboBox& box, int index) {
  CString text;
  box.GetLBText(index, text);
  return text;
}

}  // namespace

CString QuickConnectLabelWithoutHint(const CString& withHint, const CString& previous) {
  const int open = withHint.Find(u'(');
  const int close = withHint.ReverseFind(u')');
  if (open <= 0 || close < open) return previous;
  CString text = withHint.Left(open);
  text.TrimRight();
  text += withHint.Mid(close + 1);
  return text;
}

bool QuickConnectKeepsInHistory(const CString& address) {
  return !StartsWithNoCase(address, kQuickWebPrefix) && !IsDashedDigitCode(address.GetString());
}

std::vector<CString> SplitQuickConnectHistory(const CString& stored) {
  std::vector<CString> entries;
  int start = 0;
  for (int tab = stored.Find(u'\t'); tab >= 0; tab = stored.Find(u'\t', start)) {
    entries.push_back(stored.Mid(start, tab - start));
    start = tab + 1;
  }
  const CString last = stored.Mid(start);
  if (!last.IsEmpty()) entries.push_back(last);
  return entries;
}

DWORD QuickConnectKindOfCommand(UINT commandId) {
  using namespace pane_commands;
  switch (commandId) {
    case kRemoteDesktop: return pane_kinds::kRemoteDesktop;
    case kFileTransfer: return pane_kinds::kFileTransfer;
    case kChat: return pane_kinds::kChat;
    case kRemoteManagement: return pane_kinds::kRemoteManagement;
    case kInventory: return pane_kinds::kInventory;
    case kSendMessage: return pane_kinds::kSendMessage;
    case kRunProgram: return pane_kinds::kRunProgram;
    case kRunScriptEntry: return pane_kinds::kRunScript;
    default:
      return commandId >= kExecuteCommand && commandId <= kLock ? pane_kinds::kExecuteCommand : 0;
  }
}

CString JoinQuickConnectHistory(const std::vector<CString>& entries) {
  CString joined;
  for (const CString& entry : entries) {
    if (entry.IsEmpty()) continue;
    if (!joined.IsEmpty()) joined += u"\t";
    joined += entry;
  }
  return joined;
}

IMPLEMENT_DYNAMIC(CDlgActionQuickConnect, CBaseActionDlg)

BEGIN_MESSAGE_MAP(CDlgActionQuickConnect, CBaseActionDlg)
  ON_WM_SIZE()
  ON_WM_DESTROY()
  ON_CBN_SELCHANGE(CDlgActionQuickConnect::IDC_PROFILE, OnProfileChange)
  ON_CBN_SETFOCUS(CDlgActionQuickConnect::IDC_ADDRESS, OnAddressSetFocus)
  ON_CBN_KILLFOCUS(CDlgActionQuickConnect::IDC_ADDRESS, OnAddressKillFocus)
  ON_BN_CLICKED(CDlgActionQuickConnect::IDC_CONNECT, OnConnect)
  ON_BN_CLICKED(CDlgActionQuickConnect::IDC_PROPERTIES, OnPropertiesButton)
  ON_BN_CLICKED(CDlgActionQuickConnect::IDC_PROPERTIES_SPLIT, OnPropertiesButton)
  ON_COMMAND_RANGE(pane_commands::kRemoteDesktop, pane_commands::kRemoteManagement, OnKindCommand)
  ON_COMMAND_RANGE(pane_commands::kInventory, pane_commands::kLock, OnKindCommand)
  ON_COMMAND(pane_commands::kRunScriptEntry, OnRunScriptEntry)
  ON_COMMAND(pane_commands::kResetConnectionProperties, OnResetProperties)
  ON_UPDATE_COMMAND_UI(pane_commands::kResetConnectionProperties, OnUpdateResetConnectionProperties)
  ON_NOTIFY(NM_RCLICK, CDlgActionQuickConnect::IDC_CONNECTIONS, OnListRightClick)
  ON_NOTIFY(LVN_ITEMCHANGED, CDlgActionQuickConnect::IDC_CONNECTIONS, OnListItemChanged)
END_MESSAGE_MAP()

CDlgActionQuickConnect::CDlgActionQuickConnect(CWnd* parent) : CBaseActionDlg(IDD, parent) {}

CDlgActionQuickConnect::~CDlgActionQuickConnect() = default;

void CDlgActionQuickConnect::OnDestroy() {
  // The list's entries own their profiles; the list goes with the window.
  ClearProfiles();
  CBaseActionDlg::OnDestroy();
}

void CDlgActionQuickConnect::BuildControlRecords() {
  BuildPaneTextTable(m_records, IDD, kQuickConnectTexts);
}

void CDlgActionQuickConnect::DoDataExchange(CDataExchange* dx) {
  CBaseActionDlg::DoDataExchange(dx);
  DDX_Control(dx, IDC_CONNECT_FRAME, m_connectFrame);
  DDX_Control(dx, IDC_ADDRESS_LABEL, m_addressLabel);
  DDX_Control(dx, IDC_ADDRESS, m_address);
  DDX_Control(dx, IDC_PROFILE_LABEL, m_profileLabel);
  DDX_Control(dx, IDC_PROFILE, m_profiles);
  DDX_Control(dx, IDC_CONNECT, m_connectButton);
  DDX_Control(dx, IDC_BROWSE, m_browseButton);
  DDX_Control(dx, IDC_PROPERTIES, m_propertiesButton);
  DDX_Control(dx, IDC_PROPERTIES_SPLIT, m_propertiesSplit);
  DDX_Control(dx, IDC_CONNECTIONS_FRAME, m_frame);
  DDX_Control(dx, IDC_CONNECTIONS, m_list);
  m_bControlsReady = true;
  m_bUsesImages = true;
}

BOOL CDlgActionQuickConnect::OnInitDialog() {
  CBaseActionDlg::OnInitDialog();
  AddColumn(m_list, 0, kQuickColumnSessions, LVCFMT_LEFT, 112, 0);
  AddColumn(m_list, 1, kQuickColumnHost, LVCFMT_LEFT, 200, 1);
  AddColumn(m_list, 3, kQuickColumnProfile, LVCFMT_LEFT, 300, 2);
  m_list.SetExtendedStyle(LVS_EX_FULLROWSELECT | LVS_EX_ONECLICKACTIVATE | LVS_EX_INFOTIP);

  // The split button takes the plain button's place; which of the two shows follows the
  // properties file.
  if (auto icon = static_cast<HICON>(LoadImageW(AfxGetResourceHandle(),
                                                MAKEINTRESOURCEW(kPropertiesIcon), IMAGE_ICON,
                                                16, 16, LR_SHARED))) {
    m_propertiesSplit.SetIcon(icon);
  }
  m_propertiesSplit.SetDropDownMenu(kPropertiesMenu, 0);
  PlaceControl(&m_propertiesSplit, ControlRect(&m_propertiesButton));

  UpdatePropertiesButtons();
  ApplyTips();
  m_address.SetFocus();
  return FALSE;
}

void CDlgActionQuickConnect::InitSortTable(DlgSortEntry* table, int count) {
  CBaseActionDlg::InitSortTable(table, count);
  if (count > 1) table[1] = {2, false};
  if (count > 2) table[2] = {8, false};
}

void CDlgActionQuickConnect::Localize(CResourceManager& resources) {
  // The column titles stay as they were made.
  CDlgBaseCfg::Localize(resources);
  RebuildLabelTexts();
  ApplyAddressLabel();
  ApplyTips();
}

void CDlgActionQuickConnect::RebuildLabelTexts() {
  if (m_addressLabel.m_hWnd == nullptr) return;
  m_addressLabel.GetWindowText(m_labelWithHint);
  m_labelWithoutHint = QuickConnectLabelWithoutHint(m_labelWithHint, m_labelWithoutHint);
}

void CDlgActionQuickConnect::ApplyAddressLabel() {
  if (m_addressLabel.m_hWnd == nullptr) return;
  const CComProf* profile = SelectedProfile();
  const bool hosted = profile != nullptr && profile->kind == CComProf::kKindHostedService;
  m_addressLabel.SetWindowText(hosted ? m_labelWithoutHint : m_labelWithHint);
}

void CDlgActionQuickConnect::ApplyTips() {
  if (m_connectButton.m_hWnd != nullptr) m_connectButton.SetTooltip(LoadUiString(IDC_CONNECT));
  if (m_propertiesButton.m_hWnd != nullptr) {
    m_propertiesButton.SetTooltip(LoadUiString(IDC_PROPERTIES));
  }
}

// ---- profiles and history -----------------------------------------------------------------------

const CComProf* CDlgActionQuickConnect::SelectedProfile() const {
  if (m_profiles.m_hWnd == nullptr) return nullptr;
  const int selected = m_profiles.GetCurSel();
  if (selected < 0) return nullptr;
  return reinterpret_cast<const CComProf*>(m_profiles.GetItemData(selected));
}

CString CDlgActionQuickConnect::ProfileDisplayText(const KxString& name) const {
  const CString wanted = ToC(name);
  if (m_profiles.m_hWnd != nullptr) {
    for (int i = 0; i < m_profiles.GetCount(); ++i) {
      const auto* profile = reinterpret_cast<const CComProf*>(m_profiles.GetItemData(i));
      if (profile != nullptr && profile->name == wanted) return ComboText(m_profiles, i);
    }
  }
  return wanted;
}

void CDlgActionQuickConnect::ClearProfiles() {
  if (m_profiles.m_hWnd == nullptr) return;
  for (int i = 0; i < m_profiles.GetCount(); ++i) {
    delete reinterpret_cast<CComProf*>(m_profiles.GetItemData(i));
    m_profiles.SetItemData(i, 0);
  }
  m_profiles.ResetContent();
}

void CDlgActionQuickConnect::LoadFromConfig(KxXmlConfig* document) {
  if (m_profiles.m_hWnd == nullptr || m_address.m_hWnd == nullptr) return;
  ClearProfiles();
  m_address.ResetContent();
  const KxXmlTagInstance* communication = nullptr;
  const KxXmlTagInstance* general = nullptr;
  if (document != nullptr) {
    const std::int32_t path[2] = {kKxGuestTagConfiguration, kKxGuestTagCommunication};
    communication = document->SelectPath(path, 2);
    general = document->SelectPath(kQuickGeneralPath, 2);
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

  int selected = -1;
  if (general != nullptr && KxXmlFindAttribute(general, kQuickHistoryProfile) != nullptr) {
    CString stored;
    KxXmlGetTextCString(general, kQuickHistoryProfile, stored);
    for (int i = 0; i < m_profiles.GetCount() && selected < 0; ++i) {
      const auto* profile = reinterpret_cast<const CComProf*>(m_profiles.GetItemData(i));
      if (profile != nullptr && profile->name.CompareNoCase(stored.GetString()) == 0) selected = i;
    }
  }
  if (selected < 0) selected = m_profiles.FindString(-1, kQuickDefaultProfilePrefix);
  m_profiles.SetCurSel(selected);
  ApplyAddressLabel();

  CString history;
  if (general != nullptr) KxXmlGetTextCString(general, kQuickHistoryAddresses, history);
  for (const CString& entry : SplitQuickConnectHistory(history)) {
    m_address.AddString(entry.GetString());
  }
}

void CDlgActionQuickConnect::StoreToConfig(KxXmlConfig* document) {
  if (document == nullptr || m_address.m_hWnd == nullptr) return;
  KxXmlTagInstance* general = KxXmlConfigEnsurePath(document, kQuickGeneralPath, 2);
  if (general == nullptr) return;
  if (const CComProf* profile = SelectedProfile(); profile != nullptr && !profile->name.IsEmpty()) {
    KxXmlSetTextCreate(general, kQuickHistoryProfile, ToKx(profile->name));
  }
  std::vector<CString> entries;
  for (int i = 0; i < m_address.GetCount(); ++i) entries.push_back(ComboText(m_address, i));
  KxXmlSetTextCreate(general, kQuickHistoryAddresses, ToKx(JoinQuickConnectHistory(entries)));
  m_bHistoryChanged = false;
}

void CDlgActionQuickConnect::OnProfileChange() {
  m_bHistoryChanged = true;
  ApplyAddressLabel();
}

// ---- connecting ---------------------------------------------------------------------------------

bool CDlgActionQuickConnect::ConnectTyped(DWORD kinds, UINT commandId) {
  IActionPaneHost* host = Host();
  if (m_address.m_hWnd == nullptr || host == nullptr) return false;
  CString address;
  m_address.GetWindowText(address);
  if (QuickConnectKeepsInHistory(address)) {
    const int known = m_address.FindStringExact(-1, address.GetString());
    if (known >= 0) m_address.DeleteString(static_cast<UINT>(known));
    if (!address.IsEmpty()) {
      m_address.InsertString(0, address.GetString());
      m_address.SetCurSel(0);
      m_bHistoryChanged = true;
    }
  }
  m_address.SetCurSel(-1);

  const CComProf* profile = SelectedProfile();
  const CString profileName = profile != nullptr ? profile->name : CString();
  if (address.IsEmpty()) {
    host->ShowMessage(kQuickTextNoAddress, kQuickCaptionError, MB_OK | MB_ICONERROR);
    return false;
  }
  if (profileName.IsEmpty()) {
    host->ShowMessage(kQuickTextNoProfile, kQuickCaptionError, MB_OK | MB_ICONERROR);
    return false;
  }
  const CString properties = host->GetConnectionPropertiesPath(!m_bPropertiesFileExists);
  return host->Connect(ToKx(address), KxString(), ToKx(profileName), kinds, commandId, false,
                       nullptr, ToKx(properties), nullptr, nullptr);
}

void CDlgActionQuickConnect::RunKinds(DWORD kinds, UINT commandId, CSessionListItem* item,
                                      bool multiple, ConnectRequest** requestSlot,
                                      const NimbaraConnectInfo* connectInfo, bool* stop) {
  if (item == nullptr && m_nFocusedRow >= 0 && !m_bAddressHasFocus) item = m_pFocusedItem;
  if (item != nullptr) {
    CBaseActionDlg::RunKinds(kinds, commandId, item, multiple, requestSlot, connectInfo, stop);
    return;
  }
  ConnectTyped(kinds, commandId);
}

void CDlgActionQuickConnect::UpdateKindCommand(DWORD kind, CCmdUI* cmdUI, UINT commandId) {
  if (m_nFocusedRow >= 0) {
    if (m_pFocusedItem == nullptr || m_pFocusedItem->connection == nullptr) {
      cmdUI->SetCheck(0);
      cmdUI->Enable(FALSE);
      return;
    }
    if (!m_bAddressHasFocus) {
      CBaseActionDlg::UpdateKindCommand(kind, cmdUI, commandId);
      return;
    }
  }
  cmdUI->SetCheck(0);
  const CComProf* profile = SelectedProfile();
  const bool typed = m_address.m_hWnd != nullptr && m_address.GetWindowTextLength() > 0;
  cmdUI->Enable(typed && profile != nullptr && !profile->name.IsEmpty());
}

// The ribbon's and the menu's session commands, each asking for its kind.
void CDlgActionQuickConnect::UpdateCommandKind(CCmdUI* cmdUI) {
  UpdateKindCommand(QuickConnectKindOfCommand(cmdUI->m_nID), cmdUI, cmdUI->m_nID);
}
void CDlgActionQuickConnect::OnUpdateRemoteDesktop(CCmdUI* cmdUI) { UpdateCommandKind(cmdUI); }
void CDlgActionQuickConnect::OnUpdateFileTransfer(CCmdUI* cmdUI) { UpdateCommandKind(cmdUI); }
void CDlgActionQuickConnect::OnUpdateChat(CCmdUI* cmdUI) { UpdateCommandKind(cmdUI); }
void CDlgActionQuickConnect::OnUpdateRemoteManagement(CCmdUI* cmdUI) { UpdateCommandKind(cmdUI); }
void CDlgActionQuickConnect::OnUpdateInventory(CCmdUI* cmdUI) { UpdateCommandKind(cmdUI); }
void CDlgActionQuickConnect::OnUpdateSendMessage(CCmdUI* cmdUI) { UpdateCommandKind(cmdUI); }
void CDlgActionQuickConnect::OnUpdateRunProgram(CCmdUI* cmdUI) { UpdateCommandKind(cmdUI); }
void CDlgActionQuickConnect::OnUpdateExecuteCommand(CCmdUI* cmdUI) { UpdateCommandKind(cmdUI); }
void CDlgActionQuickConnect::OnUpdateResetConnectionProperties(CCmdUI* cmdUI) {
  cmdUI->Enable(m_bPropertiesFileExists ? TRUE : FALSE);
}

void CDlgActionQuickConnect::OnKindCommand(UINT id) {
  RunKinds(QuickConnectKindOfCommand(id), id, nullptr, false, nullptr, nullptr, nullptr);
}

void CDlgActionQuickConnect::AdjustContextMenu(CMenu* menu, CSessionListItem*) {
  if (menu == nullptr) return;
  menu->DeleteMenu(pane_commands::kConnectionProperties, MF_BYCOMMAND);
  menu->DeleteMenu(pane_commands::kResetConnectionProperties, MF_BYCOMMAND);
}

// ---- the list of current connections ------------------------------------------------------------

void CDlgActionQuickConnect::FillImageTable(PaneImageSource* table, int count) {
  CBaseActionDlg::FillImageTable(table, count);
  const int n = std::min(count, static_cast<int>(std::size(kQuickImageTable)));
  for (int i = 0; i < n; ++i) table[i] = kQuickImageTable[i];
}

void CDlgActionQuickConnect::OnConnectionOpened(CISabrel* connection, const KxString& address,
                                                const KxString& displayName,
                                                const KxString& profileName) {
  if (m_list.m_hWnd == nullptr) return;
  auto* item =
      new CSessionListItem(connection, address, profileName, KxString(), displayName, KxString());
  // Every kind is allowed until the main frame reports the Host's access.
  item->allowedKinds = pane_kinds::kAllKinds;
  item->imageIndex = GetImageIndex(0, 0);
  const int row = ListViewInsertRow(m_list, m_list.GetItemCount(), item->imageIndex,
                                    reinterpret_cast<LPARAM>(item), u"",
                                    ToC(item->displayName).GetString(),
                                    ProfileDisplayText(profileName).GetString());
  if (row < 0) {
    delete item;
    return;
  }
  UpdateSelectionState();
}

void CDlgActionQuickConnect::OnConnectionClosed(CISabrel* connection) {
  if (m_list.m_hWnd == nullptr) return;
  for (int row = m_list.GetItemCount() - 1; row >= 0; --row) {
    const CSessionListItem* item = ItemAt(row);
    if (item == nullptr || item->connection == nullptr) continue;
    if (connection == nullptr || item->connection == connection) DeleteRow(row);
  }
  UpdateSelectionState();
}

// ---- the quick-connect connection properties ----------------------------------------------------

void CDlgActionQuickConnect::UpdatePropertiesButtons() {
  m_bPropertiesFileExists = false;
  IActionPaneHost* host = Host();
  if (GetWindowsVersion() >= 0x0600 && host != nullptr) {
    const CString file = host->GetConnectionPropertiesPath(false);
    const DWORD attributes = file.IsEmpty() ? INVALID_FILE_ATTRIBUTES
                                            : GetFileAttributesW(file.GetString());
    m_bPropertiesFileExists =
        attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
  }
  if (m_propertiesButton.m_hWnd != nullptr) {
    m_propertiesButton.ShowWindow(m_bPropertiesFileExists ? SW_HIDE : SW_SHOW);
  }
  if (m_propertiesSplit.m_hWnd != nullptr) {
    m_propertiesSplit.ShowWindow(m_bPropertiesFileExists ? SW_SHOW : SW_HIDE);
  }
}

void CDlgActionQuickConnect::EditConnectionProperties() {
  IActionPaneHost* host = Host();
  if (host == nullptr) return;
  // The quick-connect properties have no Host of their own: the sheet shows no
  // Connection page, and a missing file starts from the default properties.
  CPrsCfgConProp sheet(kQuickTitleProperties, CPrsCfgConProp::kEntryModeQuickConnect,
                       ToKx(host->GetConnectionPropertiesPath(false)),
                       ToKx(host->GetConnectionPropertiesPath(true)), true, KxString());
  if (sheet.DoModal() == IDOK) UpdatePropertiesButtons();
}

void CDlgActionQuickConnect::ResetConnectionProperties() {
  IActionPaneHost* host = Host();
  if (host == nullptr) return;
  if (host->ShowMessage(kQuickTextResetQuestion, kQuickCaptionWarning,
                        MB_YESNO | MB_ICONEXCLAMATION) != IDYES) {
    return;
  }
  const CString file = host->GetConnectionPropertiesPath(false);
  if (file.IsEmpty() || !DeleteFileW(file.GetString())) {
    host->ShowMessage(kQuickTextResetFailed, kQuickCaptionWarning, MB_OK | MB_ICONEXCLAMATION);
  }
  UpdatePropertiesButtons();
}

// ---- layout -------------------------------------------------------------------------------------

void CDlgActionQuickConnect::OnSize(UINT type, int cx, int cy) {
  CBaseActionDlg::OnSize(type, cx, cy);
  if (m_bControlsReady && m_bDataExchanged) Layout();
}

void CDlgActionQuickConnect::Layout() {
  CRect client;
  GetClientRect(&client);
  CRect top = ControlRect(&m_connectFrame);
  top.left = client.left + m_nMarginLeft;
  top.right = client.right - m_nMarginRight;
  PlaceControl(&m_connectFrame, top);

  const int innerLeft = top.left + m_nSpacingH;
  const int innerRight = top.right - m_nSpacingH;
  const int half = std::max(0, (innerRight - innerLeft - m_nSpacingH) / 2);
  const auto placeColumn = [&](CWnd* label, CWnd* box, int left, int right) {
    CRect r = ControlRect(label);
    PlaceControl(label, CRect(left, r.top, right, r.bottom));
    r = ControlRect(box);
    PlaceControl(box, CRect(left, r.top, right, r.bottom));
  };
  placeColumn(&m_addressLabel, &m_address, innerLeft, innerLeft + half);
  placeColumn(&m_profileLabel, &m_profiles, innerLeft + half + m_nSpacingH, innerRight);

  const CRect lower(top.left, top.bottom + m_nSpacingV, top.right,
                    std::max(top.bottom + m_nSpacingV, client.bottom - m_nMarginBottom));
  PlaceControl(&m_frame, lower);
  const int listTop = lower.top + (3 * m_nSpacingV) / 2;
  PlaceControl(&m_list, CRect(lower.left + m_nSpacingH, listTop, lower.right - m_nSpacingH,
                              std::max(listTop, lower.bottom - m_nSpacingV)));
  Invalidate();
}
