#include "products/winnt/guest/panes/dlg_action_connect_list.h"

#include "lib/kx/kx_guest_config.h"
#include "platform/sys/file_ops.h"
#include "platform/ui/afx_cmdui.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/key_held.h"
#include "platform/ui/window.h"
#include "products/winnt/guest/framework/com_prof.h"
#include "products/winnt/guest/framework/list_helpers.h"
#include "products/winnt/guest/framework/ui_messages.h"
#include "products/winnt/guest/panes/pane_files.h"
#include "products/winnt/guest/shell/connection_records.h"

namespace {

constexpr UINT kDeleteQuestionText = 20016;
constexpr UINT kDeleteFailedText = 20017;
constexpr UINT kErrorCaption = 20370;
constexpr UINT kWarningCaption = 20371;
constexpr UINT kPhonebookTitle = 20377;

}  // namespace

IMPLEMENT_DYNAMIC(CDlgActionConnectList, CBaseActionDlg)

BEGIN_MESSAGE_MAP(CDlgActionConnectList, CBaseActionDlg)
  ON_WM_SIZE()
  ON_WM_DESTROY()
  ON_COMMAND_RANGE(pane_commands::kRemoteDesktop, pane_commands::kRemoteManagement, OnKindCommand)
  ON_COMMAND_RANGE(pane_commands::kInventory, pane_commands::kRunProgram, OnKindCommand)
  ON_COMMAND_RANGE(pane_commands::kExecuteCommand, pane_commands::kLock, OnExecuteCommand)
  ON_COMMAND_RANGE(pane_commands::kScriptFirst, pane_commands::kScriptLast, OnRunScript)
  ON_COMMAND(pane_commands::kConnectionProperties, OnEditProperties)
  ON_COMMAND(pane_commands::kViewMode, OnViewModeCommand)
  ON_COMMAND(pane_commands::kAddEntry, OnAddEntryCommand)
  ON_COMMAND(pane_commands::kDeleteEntry, OnDeleteEntryCommand)
  ON_COMMAND(pane_commands::kCreateFolder, OnCreateFolderCommand)
  ON_NOTIFY(LVN_ITEMCHANGED, IDC_ENTRIES, OnListItemChanged)
  ON_NOTIFY(NM_DBLCLK, IDC_ENTRIES, OnListDoubleClick)
  ON_NOTIFY(NM_RCLICK, IDC_ENTRIES, OnListRightClick)
  ON_NOTIFY(LVN_BEGINDRAG, IDC_ENTRIES, OnListBeginDrag)
END_MESSAGE_MAP()

CDlgActionConnectList::CDlgActionConnectList(UINT templateId, CWnd* parent)
    : CBaseActionDlg(templateId, parent) {}

CDlgActionConnectList::~CDlgActionConnectList() { DestroyProfiles(); }

// ---- profiles ------------------------------------------------------------------------------------

void CDlgActionConnectList::DestroyProfiles() {
  for (CComProf* profile : m_profiles) delete profile;
  m_profiles.clear();
}

void CDlgActionConnectList::LoadFromConfig(KxXmlConfig* document) {
  DestroyProfiles();
  auto* guest = dynamic_cast<KxXmlConfigKovraGuest*>(document);
  if (guest == nullptr) return;
  const std::uint32_t count = guest->GetProfileCount();
  m_profiles.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) m_profiles.push_back(new CComProf(guest->GetProfileAt(i)));
}

void CDlgActionConnectList::ReloadFromConfig() { CBaseActionDlg::ReloadFromConfig(); }

CString CDlgActionConnectList::GetProfileDisplayName(const KxString& profileName) const {
  const CString name(profileName.GetWide());
  for (const CComProf* profile : m_profiles) {
    if (profile != nullptr && profile->name.CompareNoCase(name.GetString()) == 0) {
      return profile->GetDisplayName();
    }
  }
  return name;
}

// ---- rows ----------------------------------------------------------------------------------------

int CDlgActionConnectList::AddEntryItem(const KxString& description, const KxString& address,
                                        const KxString& profileName, const KxString& comment,
                                        const KxString& entryFile) {
  if (m_list.GetSafeHwnd() == nullptr) return -1;
  auto* item = new CSessionListItem(nullptr, address, profileName, KxString(), description, comment);
  IActionPaneHost* host = Host();
  item->openKinds = host != nullptr ? host->GetHostOpenKinds(address, profileName) : 0;
  item->paneFlag = false;
  item->baseImageKey = 1;
  item->allowedKinds = pane_kinds::kAllKinds;
  item->entryFile = entryFile;
  item->hasEntryFile = true;
  item->imageIndex = GetImageIndex(item->openKinds, item->baseImageKey);
  const CString first(description.IsEmpty() ? address.GetWide() : description.GetWide());
  const CString second(address.GetWide());
  const CString third = GetProfileDisplayName(profileName);
  const CString fourth(comment.GetWide());
  const int row = ListViewInsertRow(m_list, m_list.GetItemCount(), item->imageIndex,
                                    reinterpret_cast<LPARAM>(item), first.GetString(),
                                    second.GetString(), third.GetString(), fourth.GetString());
  if (row < 0) {
    delete item;
    return -1;
  }
  return row;
}

int CDlgActionConnectList::AddEntryFromFile(const CString&) { return -1; }
bool CDlgActionConnectList::RefreshEntry(CSessionListItem*) { return false; }

CString CDlgActionConnectList::GetEntryFilePath(int row) const {
  const CSessionListItem* item = ItemAt(row);
  if (item == nullptr) return CString();
  return CString(item->entryFile.GetWide());
}

CString CDlgActionConnectList::GetItemFilePath(int row, bool) { return GetEntryFilePath(row); }

void CDlgActionConnectList::LoadFolder(const CString& folder, const CString& pattern, bool) {
  LoadFolderFiles(folder, pattern);
}

void CDlgActionConnectList::LoadFolderFiles(const CString& folder, const CString& pattern) {
  DeleteAllRows();
  const CString base = WithTrailingSeparator(folder);
  const HWND list = m_list.GetSafeHwnd();
  // A whole folder is appended unsorted and put in its order once, rather than each row
  // finding its place among the others; redraw waits for the end.
  const DWORD style = list != nullptr ? static_cast<DWORD>(::GetWindowLongW(list, GWL_STYLE)) : 0;
  const DWORD sorting = style & (LVS_SORTASCENDING | LVS_SORTDESCENDING);
  if (list != nullptr) {
    m_list.SendMessage(WM_SETREDRAW, FALSE, 0);
    if (sorting != 0) ::SetWindowLongW(list, GWL_STYLE, static_cast<LONG>(style & ~sorting));
  }
  for (const CString& path : ListFolderFiles(base, pattern)) AddEntryFromFile(path);
  if (list != nullptr && sorting != 0) {
    // What the list's own order would have given: by the first column's text (the
    // display name), equal ones in the order they came.
    SortList(2 | ((sorting & LVS_SORTDESCENDING) != 0 ? 1 : 0));
    ::SetWindowLongW(list, GWL_STYLE, static_cast<LONG>(::GetWindowLongW(list, GWL_STYLE)) | static_cast<LONG>(sorting));
  }
  SortAgain();
  if (list != nullptr) {
    m_list.SendMessage(WM_SETREDRAW, TRUE, 0);
    m_list.Invalidate();
  }
}

// ---- pictures ------------------------------------------------------------------------------------

bool CDlgActionConnectList::UsesImageList(int) const { return false; }

void CDlgActionConnectList::FillImageTable(PaneImageSource* table, int count) {
  CBaseActionDlg::FillImageTable(table, count);
}

// ---- command states ------------------------------------------------------------------------------

void CDlgActionConnectList::OnUpdateRemoteDesktop(CCmdUI* cmdUI) {
  UpdateKindCommand(pane_kinds::kRemoteDesktop, cmdUI, pane_commands::kRemoteDesktop);
}
void CDlgActionConnectList::OnUpdateFileTransfer(CCmdUI* cmdUI) {
  UpdateKindCommand(pane_kinds::kFileTransfer, cmdUI, pane_commands::kFileTransfer);
}
void CDlgActionConnectList::OnUpdateChat(CCmdUI* cmdUI) {
  UpdateKindCommand(pane_kinds::kChat, cmdUI, pane_commands::kChat);
}
void CDlgActionConnectList::OnUpdateRemoteManagement(CCmdUI* cmdUI) {
  UpdateKindCommand(pane_kinds::kRemoteManagement, cmdUI, pane_commands::kRemoteManagement);
}
void CDlgActionConnectList::OnUpdateInventory(CCmdUI* cmdUI) {
  UpdateKindCommand(pane_kinds::kInventory, cmdUI, pane_commands::kInventory);
}
void CDlgActionConnectList::OnUpdateSendMessage(CCmdUI* cmdUI) {
  UpdateKindCommand(pane_kinds::kSendMessage, cmdUI, pane_commands::kSendMessage);
}
void CDlgActionConnectList::OnUpdateRunProgram(CCmdUI* cmdUI) {
  UpdateKindCommand(pane_kinds::kRunProgram, cmdUI, pane_commands::kRunProgram);
}
void CDlgActionConnectList::OnUpdateRunScript(CCmdUI* cmdUI) {
  UpdateKindCommand(pane_kinds::kRunScript, cmdUI, cmdUI->m_nID);
}
void CDlgActionConnectList::OnUpdateExecuteCommand(CCmdUI* cmdUI) {
  UpdateKindCommand(pane_kinds::kExecuteCommand, cmdUI, cmdUI->m_nID);
}
void CDlgActionConnectList::OnUpdateViewMode(CCmdUI* cmdUI) {
  cmdUI->SetCheck(m_bReportView ? 1 : 0);
  cmdUI->Enable(FALSE);
}
void CDlgActionConnectList::OnUpdateConnectionProperties(CCmdUI* cmdUI) {
  cmdUI->Enable(m_pFocusedItem != nullptr ? TRUE : FALSE);
}
void CDlgActionConnectList::OnUpdateDeleteEntry(CCmdUI* cmdUI) {
  cmdUI->Enable(m_pFocusedItem != nullptr ? TRUE : FALSE);
}
void CDlgActionConnectList::OnUpdateAddEntry(CCmdUI* cmdUI) { cmdUI->Enable(TRUE); }
void CDlgActionConnectList::OnUpdateCreateFolder(CCmdUI* cmdUI) { cmdUI->Enable(TRUE); }

// ---- commands -------------------------------------------------------------------------------------

void CDlgActionConnectList::OnKindCommand(UINT id) {
  DWORD kind = 0;
  switch (id) {
    case pane_commands::kRemoteDesktop: kind = pane_kinds::kRemoteDesktop; break;
    case pane_commands::kFileTransfer: kind = pane_kinds::kFileTransfer; break;
    case pane_commands::kChat: kind = pane_kinds::kChat; break;
    case pane_commands::kRemoteManagement: kind = pane_kinds::kRemoteManagement; break;
    case pane_commands::kInventory: kind = pane_kinds::kInventory; break;
    case pane_commands::kSendMessage: kind = pane_kinds::kSendMessage; break;
    case pane_commands::kRunProgram: kind = pane_kinds::kRunProgram; break;
    default: return;
  }
  RunKinds(kind, id, nullptr, false, nullptr, nullptr, nullptr);
}

void CDlgActionConnectList::OnExecuteCommand(UINT id) {
  RunKinds(pane_kinds::kExecuteCommand, id, nullptr, false, nullptr, nullptr, nullptr);
}

void CDlgActionConnectList::OnRunScript(UINT id) {
  const std::size_t n = id - pane_commands::kScriptFirst;
  if (n >= m_scriptPaths.size()) return;
  // Shift held as the script is chosen asks for the script's other run mode.
  const LONG mode = pgr::ui::IsKeyHeld(VK_SHIFT) ? 1 : 2;
  ConnectRequest* request = new ConnectRequest(m_scriptPaths[n], mode);
  RunKinds(pane_kinds::kRunScript, id, nullptr, false, &request, nullptr, nullptr);
  delete request;  // still ours when no Host took it
}

void CDlgActionConnectList::OnEditProperties() {
  CSessionListItem* item = m_pFocusedItem;
  IActionPaneHost* host = Host();
  if (item == nullptr || host == nullptr) return;
  CString saved;
  const bool create = !item->hasEntryFile;
  if (!host->EditConnectionProperties(kPhonebookTitle, CString(item->entryFile.GetWide()),
                                      host->GetConnectionPropertiesPath(true), create,
                                      m_currentFolder, saved)) {
    return;
  }
  // The sheet's dialogs may have taken the row away meanwhile.
  if (RowOf(item) < 0) return;
  if (!saved.IsEmpty()) {
    item->entryFile.SetWide(saved.GetString());
    item->hasEntryFile = true;
  }
  RefreshEntry(item);
}

void CDlgActionConnectList::OnViewModeCommand() { SetViewMode(!m_bReportView, false); }

void CDlgActionConnectList::OnAddEntryCommand() { AddEntry(); }

void CDlgActionConnectList::OnCreateFolderCommand() { CreateFolder(); }

void CDlgActionConnectList::OnDeleteEntryCommand() {
  CSessionListItem* item = m_pFocusedItem;
  if (item == nullptr) return;
  if (UiMessageBox(GetSafeHwnd(), kDeleteQuestionText, kWarningCaption, MB_YESNO | MB_ICONWARNING) != IDYES) {
    return;
  }
  if (RowOf(item) < 0) return;
  const CString file(item->entryFile.GetWide());
  if (!::DeleteFileW(file.GetString())) {
    const DWORD error = ::GetLastError();
    UiMessageBox(GetSafeHwnd(), kDeleteFailedText, kErrorCaption, MB_OK | MB_ICONERROR, nullptr,
                 nullptr, error);
    return;
  }
  DeleteRow(RowOf(item));
}

// ---- list notifications ---------------------------------------------------------------------------

void CDlgActionConnectList::OnListItemChanged(NMHDR* notify, LRESULT* result) {
  OnItemStateChanged(notify, result);
}

void CDlgActionConnectList::OnListDoubleClick(NMHDR* notify, LRESULT* result) {
  if (result != nullptr) *result = 0;
  const auto* click = reinterpret_cast<const NMITEMACTIVATE*>(notify);
  CSessionListItem* item = click != nullptr ? ItemAt(click->iItem) : nullptr;
  // A Host already connected is left as it is; kinds 0 asks for the default session.
  if (item == nullptr || item->connection != nullptr) return;
  RunKinds(0, 0, item, false, nullptr, nullptr, nullptr);
}

void CDlgActionConnectList::OnListRightClick(NMHDR* notify, LRESULT* result) {
  ShowContextMenu(notify, result);
}

void CDlgActionConnectList::OnListBeginDrag(NMHDR*, LRESULT* result) {
  if (result != nullptr) *result = 0;
  BeginDragItems(GetPrivateFormat(), DROPEFFECT_COPY | DROPEFFECT_MOVE);
}

// ---- window ---------------------------------------------------------------------------------------

void CDlgActionConnectList::OnSize(UINT, int, int) {
  if (!m_bControlsReady || m_frame.GetSafeHwnd() == nullptr || m_list.GetSafeHwnd() == nullptr) return;
  SendMessage(WM_SETREDRAW, FALSE, 0);
  CRect client;
  GetClientRect(&client);
  const CRect frame(client.left + m_nMarginLeft, client.top + m_nMarginTop,
                    client.right - m_nMarginRight, client.bottom - m_nMarginBottom);
  m_frame.MoveWindow(&frame, TRUE);
  const CRect list(frame.left + m_nSpacingH, frame.top + (m_nSpacingV * 3) / 2,
                   frame.right - m_nSpacingH, frame.bottom - m_nSpacingV);
  m_list.MoveWindow(&list, TRUE);
  SendMessage(WM_SETREDRAW, TRUE, 0);
  Invalidate();
}

void CDlgActionConnectList::OnDestroy() {
  DeleteAllRows();
  DestroyProfiles();
  CBaseActionDlg::OnDestroy();
}
