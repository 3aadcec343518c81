#include "products/winnt/guest/panes/base_action_dlg.h"

#include "platform/ui/afx_cmdui.h"
#include "products/winnt/guest/shell/connection_records.h"

namespace {

IActionPaneHost* g_defaultPaneHost = nullptr;

constexpr WCHAR kLoggedOffUserNames[][10] = {u"<No user>", u"[No user]", u"Username"};
constexpr UINT kLoggedOffText = 20165;

}  // namespace

DWORD MakePaneImageKey(DWORD baseKey, DWORD openKinds) {
  DWORD key = baseKey;
  if (openKinds & pane_kinds::kRemoteDesktop) key |= 0x100000;
  if (openKinds & pane_kinds::kFileTransfer) key |= 0x200000;
  if (openKinds & pane_kinds::kChat) key |= 0x400000;
  if (openKinds & 8) key |= 0x800000;
  if (openKinds & pane_kinds::kRemoteManagement) key |= 0x1000000;
  if (openKinds & pane_kinds::kInputAssigned) key |= 0x2000000;
  return key;
}

// ---- CSessionListItem ---------------------------------------------------------------------------

CSessionListItem::CSessionListItem(CISabrel* connectionKey, const KxString& hostAddress,
                                   const KxString& profile, const KxString& user,
                                   const KxString& display, const KxString& note)
    : connection(connectionKey) {
  address = hostAddress;
  profileName = profile;
  displayName = display.IsEmpty() ? hostAddress : display;
  userName = user;
  bool loggedOff = false;
  if (const WCHAR* wide = user.GetWide()) {
    for (const auto& name : kLoggedOffUserNames) {
      if (std::u16string_view(wide) == std::u16string_view(name)) loggedOff = true;
    }
  }
  if (loggedOff) {
    userText.SetWide(LoadUiString(kLoggedOffText).GetString());
  } else {
    userText = user;
  }
  if (userText.IsEmpty()) {
    label = displayName;
  } else {
    label = KxString(KxString(displayName, KxString(u" - \n")), userText);
  }
  comment = note;
}

CSessionListItem::~CSessionListItem() = default;

bool CSessionListItem::Matches(const KxString& hostAddress, const KxString& user,
                               const KxString& display) const {
  return address == hostAddress && userName == user && displayName == display;
}

// ---- the host ------------------------------------------------------------------------------------

IActionPaneHost* DefaultActionPaneHost() { return g_defaultPaneHost; }

IActionPaneHost* SetDefaultActionPaneHost(IActionPaneHost* host) {
  IActionPaneHost* previous = g_defaultPaneHost;
  g_defaultPaneHost = host;
  return previous;
}

// ---- CBaseActionDlg -----------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CBaseActionDlg, CDlgBaseCfg)

BEGIN_MESSAGE_MAP(CBaseActionDlg, CDlgBaseCfg)
  ON_MESSAGE(0x90E, OnPaneCommandUpdate)
  ON_COMMAND(IDOK, OnEnterCommand)
  ON_COMMAND(pane_commands::kDisconnectFocused, OnDisconnectFocused)
  ON_COMMAND(pane_commands::kDisconnectSelected, OnDisconnectSelected)
  ON_WM_DESTROY()
END_MESSAGE_MAP()

CBaseActionDlg::CBaseActionDlg(UINT templateId, CWnd* parent) : CDlgBaseCfg(templateId, parent) {}

CBaseActionDlg::~CBaseActionDlg() = default;

IActionPaneHost* CBaseActionDlg::Host() const {
  return m_host != nullptr ? m_host : DefaultActionPaneHost();
}

bool CBaseActionDlg::AddMessageRow(UINT) { return true; }
void CBaseActionDlg::OnConnectionOpened(CISabrel*, const KxString&, const KxString&,
                                        const KxString&) {}
void CBaseActionDlg::SetItemAllowedKinds(CISabrel*, DWORD) {}
int CBaseActionDlg::SetItemOpenKinds(CISabrel*, DWORD) { return 0; }
void CBaseActionDlg::OnConnectionClosed(CISabrel*) {}
bool CBaseActionDlg::UsesImageList(int size) const { return size == 0; }
bool CBaseActionDlg::SetViewMode(bool report, bool large) {
  m_bReportView = report;
  m_bLargeIcons = large;
  return true;
}
bool CBaseActionDlg::LoadImageLists() { return m_bUsesImages; }
void CBaseActionDlg::FillImageTable(PaneImageSource* table, int count) {
  for (int i = 0; i < count; ++i) table[i] = PaneImageSource();
}
CSessionListItem* CBaseActionDlg::FindItem(CISabrel*) const { return nullptr; }
void CBaseActionDlg::DeleteItemData(CSessionListItem* item) {
  if (item == m_pFocusedItem) m_pFocusedItem = nullptr;
  delete item;
}
void CBaseActionDlg::DeleteRow(int) {}
void CBaseActionDlg::OnUpdateRemoteDesktop(CCmdUI* cmdUI) { cmdUI->Enable(FALSE); }
void CBaseActionDlg::OnUpdateFileTransfer(CCmdUI* cmdUI) { cmdUI->Enable(FALSE); }
void CBaseActionDlg::OnUpdateChat(CCmdUI* cmdUI) { cmdUI->Enable(FALSE); }
void CBaseActionDlg::OnUpdateRemoteManagement(CCmdUI* cmdUI) { cmdUI->Enable(FALSE); }
void CBaseActionDlg::OnUpdateInventory(CCmdUI* cmdUI) { cmdUI->Enable(FALSE); }
void CBaseActionDlg::OnUpdateSendMessage(CCmdUI* cmdUI) { cmdUI->Enable(FALSE); }
void CBaseActionDlg::OnUpdateRunProgram(CCmdUI* cmdUI) { cmdUI->Enable(FALSE); }
void CBaseActionDlg::OnUpdateRunScript(CCmdUI* cmdUI) { cmdUI->Enable(FALSE); }
void CBaseActionDlg::OnUpdateExecuteCommand(CCmdUI* cmdUI) { cmdUI->Enable(FALSE); }
void CBaseActionDlg::OnUpdateDisconnect(CCmdUI* cmdUI) {
  cmdUI->Enable(m_pFocusedItem != nullptr && m_pFocusedItem->openKinds != 0);
}
void CBaseActionDlg::UpdateKindCommand(DWORD, CCmdUI* cmdUI, UINT) { cmdUI->Enable(FALSE); }
void CBaseActionDlg::RunKinds(DWORD, UINT, CSessionListItem*, bool, ConnectRequest**,
                              const NimbaraConnectInfo*, bool*) {}
void CBaseActionDlg::OnUpdateViewMode(CCmdUI* cmdUI) {
  cmdUI->Enable(FALSE);
  cmdUI->SetCheck(1);
}
void CBaseActionDlg::OnUpdateConnectionProperties(CCmdUI* cmdUI) { cmdUI->Enable(FALSE); }
void CBaseActionDlg::OnUpdateResetConnectionProperties(CCmdUI* cmdUI) { cmdUI->Enable(FALSE); }
void CBaseActionDlg::OnUpdateAddEntry(CCmdUI*) {}
void CBaseActionDlg::OnUpdateDeleteEntry(CCmdUI*) {}
void CBaseActionDlg::OnUpdateCreateFolder(CCmdUI*) {}
void CBaseActionDlg::OnItemStateChanged(NMHDR*, LRESULT* result) {
  if (result) *result = 0;
}
void CBaseActionDlg::ShowContextMenu(NMHDR*, LRESULT* result) {
  if (result) *result = 0;
}
void CBaseActionDlg::AdjustContextMenu(CMenu*, CSessionListItem*) {}
void CBaseActionDlg::BeginDragItems(UINT, DROPEFFECT) {}
CString CBaseActionDlg::GetItemFilePath(int, bool) { return CString(); }
bool CBaseActionDlg::RemoveRowIfFileGone(int, bool) { return false; }
void CBaseActionDlg::OnDragFinished(const std::vector<CString>&, DROPEFFECT) {}

void CBaseActionDlg::DeleteAllRows() {}
int CBaseActionDlg::GetImageIndex(DWORD, DWORD) { return -1; }
void CBaseActionDlg::UpdateSelectionState() {}
CSessionListItem* CBaseActionDlg::ItemAt(int) const { return nullptr; }
int CBaseActionDlg::RowOf(const CSessionListItem*) const { return -1; }
void CBaseActionDlg::SortAgain() {}
int CBaseActionDlg::CompareItems(const CSessionListItem*, const CSessionListItem*, int) { return 0; }

BOOL CBaseActionDlg::OnInitDialog() { return CDlgBaseCfg::OnInitDialog(); }
void CBaseActionDlg::DoDataExchange(CDataExchange* dx) { CDlgBaseCfg::DoDataExchange(dx); }
BOOL CBaseActionDlg::PreTranslateMessage(MSG* msg) { return CDlgBaseCfg::PreTranslateMessage(msg); }
int CBaseActionDlg::SortList(int) { return 0; }
void CBaseActionDlg::Localize(CResourceManager& resources) { CDlgBaseCfg::Localize(resources); }

LRESULT CBaseActionDlg::OnPaneCommandUpdate(WPARAM, LPARAM) { return 1; }
void CBaseActionDlg::OnDisconnectFocused() {}
void CBaseActionDlg::OnDisconnectSelected() {}
void CBaseActionDlg::OnDestroy() {}
int CBaseActionDlg::ComposeImage(DWORD, int) { return -1; }
void CBaseActionDlg::RefreshRowImage(int, CSessionListItem*) {}
int CBaseActionDlg::FillScriptMenu(CMenu&) { return 0; }
