#include "products/winnt/guest/panes/base_action_dlg.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "platform/gdi/gdi.h"
#include "platform/sys/file_system.h"
#include "platform/sys/codepage.h"
#include "platform/ui/afx_app.h"
#include "platform/ui/afx_cmdui.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/focus.h"
#include "platform/ui/menu.h"
#include "platform/ui/message.h"
#include "platform/ui/window.h"
#include "products/winnt/guest/framework/guest_language.h"
#include "products/winnt/guest/framework/list_helpers.h"
#include "products/winnt/guest/panes/pane_files.h"
#include "products/winnt/guest/shell/connection_records.h"

namespace {

IActionPaneHost* g_defaultPaneHost = nullptr;
PaneDragRunner g_paneDragRunner = nullptr;

constexpr WCHAR kLoggedOffUserNames[][10] = {u"<No user>", u"[No user]", u"Username"};
constexpr UINT kLoggedOffText = 20165;
constexpr UINT kNoHostSelectedText = 20170;
constexpr UINT kNoHostConnectedText = 20171;
constexpr UINT kInformationCaption = 20372;
constexpr UINT kRunScriptText = 20213;
constexpr UINT kNoScriptsText = 20214;
// The "Run Script" entry's place in the context menus' first popup.
constexpr int kScriptMenuPosition = 8;

// The three sizes' cells and the lists a pane composes into.
constexpr int kPaneImageWidth[3] = {108, 64, 128};
constexpr int kPaneImageHeight[3] = {16, 64, 128};
constexpr int kPaneListSlot[3] = {LVSIL_SMALL, LVSIL_NORMAL, LVSIL_NORMAL};

UINT PictureIdOf(const PaneImageSource& source, int size) {
  return size == 0 ? source.smallId : size == 1 ? source.largeId : source.extraLargeId;
}

// Case-insensitive order of two texts, as the panes sort them.
int CompareNoCase(const KxString& first, const KxString& second) {
  const CString a(first.GetWide());
  const CString b(second.GetWide());
  return a.CompareNoCase(b.GetString());
}

DROPEFFECT RunSystemDrag(const pgr::ui::DataObject& data, DWORD allowed) {
  DWORD effect = DROPEFFECT_NONE;
  const HRESULT result = DoDragDrop(&data, allowed, &effect);
  return result == DRAGDROP_S_DROP ? effect : DROPEFFECT_NONE;
}

int ComparePaneRows(LPARAM first, LPARAM second, LPARAM flags) {
  return CBaseActionDlg::CompareItems(reinterpret_cast<const CSessionListItem*>(first),
                                      reinterpret_cast<const CSessionListItem*>(second),
                                      static_cast<int>(flags));
}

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

PaneDragRunner SetPaneDragRunnerForTesting(PaneDragRunner runner) {
  const PaneDragRunner previous = g_paneDragRunner;
  g_paneDragRunner = runner;
  return previous;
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

IActionPaneHost* DefaultActionPaneHost() {
  return g_defaultPaneHost != nullptr ? g_defaultPaneHost : MainFrameActionPaneHost();
}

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
  ON_NOTIFY(LVN_COLUMNCLICK, IDC_LIST, OnColumnClick)
  ON_WM_DESTROY()
END_MESSAGE_MAP()

CBaseActionDlg::CBaseActionDlg(UINT templateId, CWnd* parent) : CDlgBaseCfg(templateId, parent) {}

CBaseActionDlg::~CBaseActionDlg() {
  for (CImageList* list : m_imageLists) delete list;
}

IActionPaneHost* CBaseActionDlg::Host() const {
  return m_host != nullptr ? m_host : DefaultActionPaneHost();
}

// ---- rows and records ----------------------------------------------------------------------------

CSessionListItem* CBaseActionDlg::ItemAt(int row) const {
  if (row < 0 || m_list.GetSafeHwnd() == nullptr || row >= m_list.GetItemCount()) return nullptr;
  return reinterpret_cast<CSessionListItem*>(m_list.GetItemData(row));
}

int CBaseActionDlg::RowOf(const CSessionListItem* item) const {
  if (item == nullptr || m_list.GetSafeHwnd() == nullptr) return -1;
  const int count = m_list.GetItemCount();
  for (int row = 0; row < count; ++row) {
    if (reinterpret_cast<const CSessionListItem*>(m_list.GetItemData(row)) == item) return row;
  }
  return -1;
}

bool CBaseActionDlg::AddMessageRow(UINT stringId) {
  if (m_nMessageRowImage < 0) m_nMessageRowImage = GetImageIndex(0, kMessageRowImageKey);
  CString text;
  std::u16string loaded;
  if (LoadStringForLanguage(loaded, AfxGetResourceHandle(), stringId, GetUiLanguageId())) {
    text = CString(loaded.c_str());
  }
  const int row = ListViewInsertRow(m_list, m_list.GetItemCount(), m_nMessageRowImage, 0,
                                    text.GetString(), text.GetString());
  (void)row;
  return true;
}

CSessionListItem* CBaseActionDlg::FindItem(CISabrel* connection) const {
  if (connection == nullptr || m_list.GetSafeHwnd() == nullptr) return nullptr;
  const int count = m_list.GetItemCount();
  for (int row = 0; row < count; ++row) {
    CSessionListItem* item = ItemAt(row);
    if (item != nullptr && item->connection == connection) return item;
  }
  return nullptr;
}

void CBaseActionDlg::DeleteItemData(CSessionListItem* item) {
  if (item == nullptr) return;
  if (item == m_pFocusedItem) {
    m_pFocusedItem = nullptr;
    m_nFocusedRow = -1;
  }
  delete item;
}

void CBaseActionDlg::DeleteRow(int row) {
  if (row < 0 || m_list.GetSafeHwnd() == nullptr || row >= m_list.GetItemCount()) return;
  CSessionListItem* item = ItemAt(row);
  m_list.SetItemData(row, 0);
  m_list.DeleteItem(row);
  DeleteItemData(item);
  UpdateSelectionState();
}

void CBaseActionDlg::DeleteAllRows() {
  if (m_list.GetSafeHwnd() == nullptr) return;
  std::vector<CSessionListItem*> items;
  const int count = m_list.GetItemCount();
  for (int row = 0; row < count; ++row) {
    items.push_back(ItemAt(row));
    m_list.SetItemData(row, 0);
  }
  m_list.DeleteAllItems();
  for (CSessionListItem* item : items) DeleteItemData(item);
  m_pFocusedItem = nullptr;
  m_nFocusedRow = -1;
  UpdateSelectionState();
}

// ---- connections ------------------------------------------------------------------------------------

void CBaseActionDlg::OnConnectionOpened(CISabrel* connection, const KxString& address,
                                        const KxString&, const KxString& profileName) {
  if (m_list.GetSafeHwnd() == nullptr) return;
  const int count = m_list.GetItemCount();
  for (int row = 0; row < count; ++row) {
    CSessionListItem* item = ItemAt(row);
    if (item != nullptr && item->address.EqualsNoCase(address) &&
        item->profileName.EqualsNoCase(profileName)) {
      item->connection = connection;
      break;
    }
  }
  UpdateSelectionState();
}

void CBaseActionDlg::SetItemAllowedKinds(CISabrel* connection, DWORD kinds) {
  if (CSessionListItem* item = FindItem(connection)) item->allowedKinds = kinds;
}

void CBaseActionDlg::RefreshRowImage(int row, CSessionListItem* item) {
  if (item == nullptr || row < 0) return;
  if (m_bImagesReady) item->imageIndex = GetImageIndex(item->openKinds, item->baseImageKey);
  LVITEMW change{};
  change.mask = LVIF_IMAGE;
  change.iItem = row;
  change.iImage = item->imageIndex;
  m_list.SetItem(&change);
}

int CBaseActionDlg::SetItemOpenKinds(CISabrel* connection, DWORD kinds) {
  CSessionListItem* item = FindItem(connection);
  if (item == nullptr) return 0;
  if (item->openKinds != kinds) {
    const DWORD before = item->openKinds;
    item->openKinds = kinds;
    RefreshRowImage(RowOf(item), item);
    item->openKinds = before;
  }
  item->openKinds = kinds;
  UpdateSelectionState();
  return 1;
}

void CBaseActionDlg::OnConnectionClosed(CISabrel* connection) {
  if (m_list.GetSafeHwnd() == nullptr) return;
  const int count = m_list.GetItemCount();
  for (int row = 0; row < count; ++row) {
    CSessionListItem* item = ItemAt(row);
    if (item == nullptr || item->connection == nullptr) continue;
    if (connection != nullptr && item->connection != connection) continue;
    item->connection = nullptr;
    item->openKinds = 0;
    item->paneFlag = false;
    item->allowedKinds = pane_kinds::kAllKinds;
    RefreshRowImage(row, item);
    if (connection != nullptr) break;
  }
  UpdateSelectionState();
}

// ---- pictures -------------------------------------------------------------------------------------------

bool CBaseActionDlg::UsesImageList(int size) const { return size == 0; }

void CBaseActionDlg::FillImageTable(PaneImageSource* table, int count) {
  for (int i = 0; i < count; ++i) table[i] = PaneImageSource();
}

bool CBaseActionDlg::LoadImageLists() {
  if (!m_bUsesImages) return false;
  for (int entry = 0; entry < kPaneImageTableSize; ++entry) {
    const PaneImageSource& source = m_imageTable[entry];
    for (int size = 0; size < 3; ++size) {
      const UINT id = PictureIdOf(source, size);
      if (id == 0 || m_sourceLists[entry][size]) continue;
      // Bitmaps take white as their transparent colour; PNG pictures carry their own.
      const COLORREF mask = source.option == 1 ? RGB(0, 0, 0) : RGB(255, 255, 255);
      HIMAGELIST made = CreateImageListFromBitmap(id, kPaneImageWidth[size], kPaneImageHeight[size],
                                                  ILC_COLOR32 | ILC_MASK, mask, 1, 1,
                                                  source.option == 1);
      if (made == nullptr) continue;
      auto list = std::make_unique<CImageList>();
      list->Attach(made);
      m_sourceLists[entry][size] = std::move(list);
    }
  }
  for (int size = 0; size < 3; ++size) {
    if (!UsesImageList(size) || m_imageLists[size] != nullptr) continue;
    auto* list = new CImageList;
    if (!list->Create(kPaneImageWidth[size], kPaneImageHeight[size], ILC_COLOR32 | ILC_MASK, 4, 2)) {
      delete list;
      continue;
    }
    m_imageLists[size] = list;
    if (m_list.GetSafeHwnd() != nullptr) m_list.SetImageList(list, kPaneListSlot[size]);
  }
  m_bImagesReady = m_imageLists[0] != nullptr || m_imageLists[1] != nullptr ||
                   m_imageLists[2] != nullptr;
  // The normal list is the one the view mode asks for.
  if (m_bImagesReady && m_list.GetSafeHwnd() != nullptr) {
    CImageList* normal = m_bLargeIcons && m_imageLists[2] ? m_imageLists[2] : m_imageLists[1];
    if (normal != nullptr) m_list.SetImageList(normal, LVSIL_NORMAL);
  }
  return m_bUsesImages;
}

int CBaseActionDlg::ComposeImage(DWORD key, int size) {
  CImageList* target = m_imageLists[size];
  if (target == nullptr) return -1;
  HIMAGELIST accumulated = nullptr;
  bool ownAccumulated = false;
  for (int bit = 0; bit < 32; ++bit) {
    const DWORD mask = DWORD{1} << bit;
    if ((key & mask) == 0) continue;
    const PaneImageSource* source = nullptr;
    int entry = 0;
    for (; entry < kPaneImageTableSize; ++entry) {
      if (m_imageTable[entry].keyBit == mask) {
        source = &m_imageTable[entry];
        break;
      }
    }
    if (source == nullptr || PictureIdOf(*source, size) == 0) continue;
    CImageList* picture = m_sourceLists[entry][size].get();
    if (picture == nullptr || picture->GetImageCount() == 0) continue;
    if (accumulated == nullptr) {
      accumulated = picture->GetSafeHandle();
      continue;
    }
    HIMAGELIST merged = ImageList_Merge(accumulated, 0, picture->GetSafeHandle(), 0, 0, 0);
    if (merged == nullptr) continue;
    if (ownAccumulated) ImageList_Destroy(accumulated);
    accumulated = merged;
    ownAccumulated = true;
  }
  if (accumulated == nullptr) return -1;
  int index = -1;
  if (HICON icon = ImageList_GetIcon(accumulated, 0, ILD_NORMAL)) {
    index = target->Add(icon);
    DestroyIcon(icon);
  }
  if (ownAccumulated) ImageList_Destroy(accumulated);
  return index;
}

int CBaseActionDlg::GetImageIndex(DWORD openKinds, DWORD baseImageKey) {
  if (!m_bImagesReady) return -1;
  const DWORD key = baseImageKey == kMessageRowImageKey ? kMessageRowImageKey
                                                        : MakePaneImageKey(baseImageKey, openKinds);
  for (const TConnectionImage& cached : m_composedImages) {
    if (cached.key == key) return cached.index;
  }
  int index = -1;
  for (int size = 0; size < 3; ++size) {
    if (UsesImageList(size)) index = ComposeImage(key, size);
  }
  if (index < 0) return index;
  m_composedImages.push_back(TConnectionImage{key, index, 0});
  return index;
}

bool CBaseActionDlg::SetViewMode(bool report, bool large) {
  if (m_list.GetSafeHwnd() != nullptr) {
    if (report != m_bReportView) {
      const DWORD style = static_cast<DWORD>(::GetWindowLongW(m_list.GetSafeHwnd(), GWL_STYLE));
      const DWORD view = report ? LVS_REPORT : LVS_ICON;
      ::SetWindowLongW(m_list.GetSafeHwnd(), GWL_STYLE,
                       static_cast<LONG>((style & ~LVS_TYPEMASK) | view));
    }
    if (large != m_bLargeIcons) {
      CImageList* normal = large ? m_imageLists[2] : m_imageLists[1];
      if (normal != nullptr) m_list.SetImageList(normal, LVSIL_NORMAL);
    }
  }
  m_bReportView = report;
  m_bLargeIcons = large;
  return true;
}

// ---- selection and command states ---------------------------------------------------------------------

void CBaseActionDlg::UpdateSelectionState() {
  m_nSelectedCount = m_list.GetSafeHwnd() != nullptr ? static_cast<int>(m_list.GetSelectedCount()) : 0;
  m_nCommonKinds = pane_kinds::kAllKinds;
  if (m_nSelectedCount < 2) return;
  DWORD anySet = 0;
  DWORD allSet = 0x7FFFFFFF;
  POSITION pos = m_list.GetFirstSelectedItemPosition();
  while (pos != nullptr) {
    const CSessionListItem* item = ItemAt(m_list.GetNextSelectedItem(pos));
    const DWORD kinds = item != nullptr ? (item->openKinds & 0x7FFFFFFF) : 0;
    anySet |= kinds;
    allSet &= kinds;
  }
  m_nCommonKinds = pane_kinds::kAllKinds & ~(anySet & ~allSet);
}

void CBaseActionDlg::OnItemStateChanged(NMHDR* notify, LRESULT* result) {
  if (result != nullptr) *result = 0;
  const auto* change = reinterpret_cast<const NMLISTVIEW*>(notify);
  if (change == nullptr || (change->uChanged & LVIF_STATE) == 0) return;
  const bool hadFocus = (change->uOldState & LVIS_FOCUSED) != 0;
  const bool hasFocus = (change->uNewState & LVIS_FOCUSED) != 0;
  if (hadFocus && !hasFocus && change->iItem == m_nFocusedRow) {
    m_nFocusedRow = -1;
    m_pFocusedItem = nullptr;
  }
  if (hasFocus && !hadFocus) {
    m_nFocusedRow = change->iItem;
    m_pFocusedItem = ItemAt(change->iItem);
    if (m_pFocusedItem != nullptr && m_pFocusedItem->connection != nullptr) {
      if (IActionPaneHost* host = Host()) {
        m_pFocusedItem->deviceHost = host->IsDeviceHost(m_pFocusedItem->connection);
      }
    }
  }
  if (((change->uNewState | change->uOldState) & LVIS_SELECTED) != 0) UpdateSelectionState();
}

void CBaseActionDlg::UpdateKindCommand(DWORD kind, CCmdUI* cmdUI, UINT commandId) {
  if (cmdUI == nullptr) return;
  if ((m_nCommonKinds & kind) == 0 || m_nSelectedCount == 0) {
    cmdUI->SetCheck(0);
    cmdUI->Enable(FALSE);
    return;
  }
  const CSessionListItem* item = m_pFocusedItem;
  if (item == nullptr) {
    cmdUI->SetCheck(0);
    cmdUI->Enable(TRUE);
    return;
  }
  cmdUI->SetCheck((item->openKinds & kind) != 0 ? 1 : 0);
  bool enabled = false;
  if (item->connection == nullptr) {
    enabled = true;
  } else if (kind != pane_kinds::kExecuteCommand || !item->deviceHost) {
    enabled = (item->allowedKinds & kind) != 0;
  } else if (commandId == pane_commands::kExecuteCommand) {
    enabled = true;
  } else if (commandId == pane_commands::kRestart) {
    enabled = (item->allowedKinds & pane_kinds::kExecuteCommand) != 0;
  }
  cmdUI->Enable(enabled ? TRUE : FALSE);
}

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
  cmdUI->Enable(m_pFocusedItem != nullptr && m_pFocusedItem->openKinds != 0 ? TRUE : FALSE);
}

void CBaseActionDlg::OnUpdateViewMode(CCmdUI* cmdUI) {
  cmdUI->Enable(FALSE);
  cmdUI->SetCheck(1);
}

void CBaseActionDlg::OnUpdateConnectionProperties(CCmdUI* cmdUI) { cmdUI->Enable(FALSE); }
void CBaseActionDlg::OnUpdateResetConnectionProperties(CCmdUI* cmdUI) { cmdUI->Enable(FALSE); }
void CBaseActionDlg::OnUpdateAddEntry(CCmdUI*) {}
void CBaseActionDlg::OnUpdateDeleteEntry(CCmdUI*) {}
void CBaseActionDlg::OnUpdateCreateFolder(CCmdUI*) {}

LRESULT CBaseActionDlg::OnPaneCommandUpdate(WPARAM wParam, LPARAM lParam) {
  auto* cmdUI = reinterpret_cast<CCmdUI*>(lParam);
  if (cmdUI == nullptr) return 1;
  const auto id = static_cast<UINT>(wParam);
  using namespace pane_commands;
  switch (id) {
    case kDisconnectFocused: OnUpdateDisconnect(cmdUI); break;
    case kViewMode: OnUpdateViewMode(cmdUI); break;
    case kRemoteDesktop: OnUpdateRemoteDesktop(cmdUI); break;
    case kFileTransfer: OnUpdateFileTransfer(cmdUI); break;
    case kChat: OnUpdateChat(cmdUI); break;
    case kRemoteManagement: OnUpdateRemoteManagement(cmdUI); break;
    case kInventory: OnUpdateInventory(cmdUI); break;
    case kSendMessage: OnUpdateSendMessage(cmdUI); break;
    case kRunProgram: OnUpdateRunProgram(cmdUI); break;
    case kConnectionProperties: OnUpdateConnectionProperties(cmdUI); break;
    case kResetConnectionProperties: OnUpdateResetConnectionProperties(cmdUI); break;
    case kAddEntry: OnUpdateAddEntry(cmdUI); break;
    case kDeleteEntry: OnUpdateDeleteEntry(cmdUI); break;
    case kCreateFolder: OnUpdateCreateFolder(cmdUI); break;
    default:
      if (id >= kScriptFirst && id <= kScriptLast) {
        OnUpdateRunScript(cmdUI);
      } else if (id >= kExecuteCommand && id <= kLock) {
        OnUpdateExecuteCommand(cmdUI);
      }
      break;
  }
  return 1;
}

// ---- running kinds ---------------------------------------------------------------------------------------

void CBaseActionDlg::RunKinds(DWORD kinds, UINT commandId, CSessionListItem* item, bool multiple,
                              ConnectRequest** requestSlot, const NimbaraConnectInfo* connectInfo,
                              bool* stop) {
  IActionPaneHost* host = Host();
  if (host == nullptr) return;
  if (item != nullptr) {
    if (item->connection != nullptr && (item->openKinds & kinds) != 0) {
      host->EndSessions(item->connection, kinds);
    } else if (item->connection != nullptr) {
      host->StartSession(item->connection, kinds, commandId, requestSlot);
    } else {
      const KxString entryFile =
          item->hasEntryFile
              ? item->entryFile
              : KxString(host->GetConnectionPropertiesPath(true).GetString());
      host->Connect(item->address, item->displayName, item->profileName, kinds, commandId, multiple,
                    requestSlot, entryFile, connectInfo, stop);
    }
    return;
  }
  if (m_list.GetSafeHwnd() == nullptr) return;
  if (m_list.GetSelectedCount() <= 1) {
    if (m_pFocusedItem != nullptr) {
      RunKinds(kinds, commandId, m_pFocusedItem, false, requestSlot, connectInfo, nullptr);
    }
    return;
  }
  // The pane owns the request from here; the frame adopts it or fills the slot with the
  // one it prepared, which the following Hosts reuse.
  ConnectRequest* local = nullptr;
  if (requestSlot != nullptr) {
    local = *requestSlot;
    *requestSlot = nullptr;
  }
  bool localStop = false;
  std::vector<CSessionListItem*> selected;
  POSITION pos = m_list.GetFirstSelectedItemPosition();
  while (pos != nullptr) selected.push_back(ItemAt(m_list.GetNextSelectedItem(pos)));
  for (CSessionListItem* each : selected) {
    if (localStop) break;
    // A row the frame's dialogs removed meanwhile is not run.
    if (each == nullptr || RowOf(each) < 0) continue;
    RunKinds(kinds, commandId, each, true, &local, connectInfo, &localStop);
  }
  delete local;
}

void CBaseActionDlg::OnDisconnectFocused() {
  IActionPaneHost* host = Host();
  if (m_pFocusedItem != nullptr && host != nullptr) {
    host->EndSessions(m_pFocusedItem->connection, m_pFocusedItem->openKinds);
  }
}

void CBaseActionDlg::OnDisconnectSelected() {
  IActionPaneHost* host = Host();
  if (host == nullptr || m_list.GetSafeHwnd() == nullptr) return;
  if (m_list.GetSelectedCount() == 0) {
    host->ShowMessage(kNoHostSelectedText, kInformationCaption, MB_OK);
    return;
  }
  std::vector<std::pair<CISabrel*, DWORD>> ends;
  POSITION pos = m_list.GetFirstSelectedItemPosition();
  while (pos != nullptr) {
    const CSessionListItem* item = ItemAt(m_list.GetNextSelectedItem(pos));
    if (item != nullptr && item->openKinds != 0) ends.emplace_back(item->connection, item->openKinds);
  }
  if (ends.empty()) {
    host->ShowMessage(kNoHostConnectedText, kInformationCaption, MB_OK);
    return;
  }
  for (const auto& [connection, kinds] : ends) host->EndSessions(connection, kinds);
}

// ---- the context menu ---------------------------------------------------------------------------------------

void CBaseActionDlg::AdjustContextMenu(CMenu*, CSessionListItem*) {}

int CBaseActionDlg::FillScriptMenu(CMenu& popup) {
  m_scriptPaths.clear();
  IActionPaneHost* host = Host();
  const CString folder = host != nullptr ? host->GetScriptFolder() : CString();
  if (!folder.IsEmpty()) {
    for (const CString& path : ListFolderFiles(folder, CString(u"*.rzs"))) {
      if (static_cast<int>(m_scriptPaths.size()) >= pane_commands::kScriptMax) break;
      const UINT id = pane_commands::kScriptFirst + static_cast<UINT>(m_scriptPaths.size());
      popup.AppendMenu(MF_STRING, id, FileTitleOf(path).GetString());
      m_scriptPaths.push_back(path);
      host->RegisterRibbonCommand(id);
    }
  }
  if (m_scriptPaths.empty()) {
    popup.AppendMenu(MF_STRING, pane_commands::kRunScriptEntry, LoadUiString(kNoScriptsText).GetString());
  }
  return static_cast<int>(m_scriptPaths.size());
}

void CBaseActionDlg::ShowContextMenu(NMHDR* notify, LRESULT* result) {
  if (result != nullptr) *result = 0;
  const auto* click = reinterpret_cast<const NMITEMACTIVATE*>(notify);
  CSessionListItem* item = click != nullptr && click->iItem >= 0 ? ItemAt(click->iItem) : nullptr;
  POINT cursor{};
  GetCursorPos(&cursor);
  CMenu menu;
  if (!menu.LoadMenu(GetContextMenuId())) return;
  AdjustContextMenu(&menu, item);
  CMenu* popup = menu.GetSubMenu(0);
  if (popup == nullptr) return;
  CMenu scripts;
  if (scripts.CreatePopupMenu()) {
    FillScriptMenu(scripts);
    if (popup->ModifyMenu(kScriptMenuPosition, MF_BYPOSITION | MF_POPUP,
                          reinterpret_cast<UINT_PTR>(scripts.GetSafeHmenu()),
                          LoadUiString(kRunScriptText).GetString())) {
      scripts.Detach();  // the context menu owns it now
    }
  }
  IActionPaneHost* host = Host();
  CWnd* owner = host != nullptr && host->MenuOwner() != nullptr ? host->MenuOwner() : this;
  const UINT chosen = static_cast<UINT>(::TrackPopupMenuEx(
      popup->GetSafeHmenu(), TPM_RETURNCMD | TPM_RIGHTBUTTON, cursor.x, cursor.y,
      owner->GetSafeHwnd(), nullptr));
  if (chosen != 0 && ::IsWindow(owner->GetSafeHwnd())) {
    ::SendMessageW(owner->GetSafeHwnd(), WM_COMMAND, chosen, 0);
  }
  if (GetSafeHwnd() != nullptr) ::PostMessageW(GetSafeHwnd(), WM_NULL, 0, 0);
}

// ---- dragging rows out ---------------------------------------------------------------------------------------

CString CBaseActionDlg::GetItemFilePath(int, bool) { return CString(); }

bool CBaseActionDlg::RemoveRowIfFileGone(int row, bool remove) {
  const CString path = GetItemFilePath(row, true);
  if (path.IsEmpty()) return false;
  if (::GetFileAttributesW(path.GetString()) != INVALID_FILE_ATTRIBUTES) return false;
  // Only a file that is certainly gone counts: any other failure leaves the row.
  if (::GetLastError() != ERROR_FILE_NOT_FOUND) return false;
  if (remove) DeleteRow(row);
  return true;
}

void CBaseActionDlg::BeginDragItems(UINT format, DROPEFFECT allowed) {
  if (m_list.GetSafeHwnd() == nullptr) return;
  std::vector<CString> paths;
  std::vector<std::u16string> wide;
  POSITION pos = m_list.GetFirstSelectedItemPosition();
  while (pos != nullptr) {
    const CString path = GetItemFilePath(m_list.GetNextSelectedItem(pos), false);
    if (path.IsEmpty()) continue;
    paths.push_back(path);
    wide.emplace_back(path.GetString());
  }
  if (paths.empty()) return;
  auto data = std::make_shared<pgr::ui::DataObject>();
  data->SetFiles(wide);
  if (format != 0) data->SetData(format, std::vector<BYTE>{1});
  const PaneDragRunner runner = g_paneDragRunner != nullptr ? g_paneDragRunner : &RunSystemDrag;
  const DROPEFFECT effect = runner(*data, allowed);
  if (m_list.GetSafeHwnd() != nullptr && (effect == DROPEFFECT_NONE || effect == DROPEFFECT_MOVE)) {
    int row = m_list.GetNextItem(-1, LVNI_SELECTED);
    while (row >= 0) {
      if (RemoveRowIfFileGone(row, true)) {
        // The rows after it moved up by one: look again from the one before.
        row = m_list.GetNextItem(row - 1, LVNI_SELECTED);
      } else {
        row = m_list.GetNextItem(row, LVNI_SELECTED);
      }
    }
  }
  OnDragFinished(paths, effect);
}

void CBaseActionDlg::OnDragFinished(const std::vector<CString>&, DROPEFFECT) {}

// ---- sorting ----------------------------------------------------------------------------------------------------

int CBaseActionDlg::CompareItems(const CSessionListItem* first, const CSessionListItem* second,
                                 int flags) {
  if (first == nullptr || second == nullptr) return 0;
  int order = 0;
  if (flags & 2) {
    order = CompareNoCase(first->displayName, second->displayName);
  } else if (flags & 4) {
    order = CompareNoCase(first->userText, second->userText);
  } else if (flags & 8) {
    order = CompareNoCase(first->profileName, second->profileName);
  } else if (flags & 0x10) {
    order = CompareNoCase(first->comment, second->comment);
  } else if (flags & 0x20) {
    order = CompareNoCase(first->address, second->address);
  } else {
    return 0;
  }
  if (order != 0) order = order < 0 ? -1 : 1;
  return (flags & 1) ? -order : order;
}

int CBaseActionDlg::SortList(int key) {
  if (m_list.GetSafeHwnd() == nullptr) return 0;
  m_list.SortItems(&ComparePaneRows, static_cast<DWORD_PTR>(key));
  return 1;
}

void CBaseActionDlg::SortAgain() {
  if (m_nSortColumn < 0 || m_nSortColumn >= kDlgMaxColumns) return;
  const DlgSortEntry& entry = m_sortTable[m_nSortColumn];
  if (entry.key == 0) return;
  SortList(entry.key | (entry.descending ? 1 : 0));
}

// ---- window -------------------------------------------------------------------------------------------------------

LRESULT CBaseActionDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NOTIFY) {
    auto* info = reinterpret_cast<NMTTDISPINFOW*>(lParam);
    if (info != nullptr && info->hdr.code == TTN_NEEDTEXTW && (info->uFlags & TTF_IDISHWND) != 0) {
      const int controlId = ::GetDlgCtrlID(reinterpret_cast<HWND>(info->hdr.idFrom));
      if (controlId != 0) {
        // A control without a string of its id gets no tip text.
        std::u16string loaded;
        LoadStringForLanguage(loaded, AfxGetResourceHandle(), static_cast<UINT>(controlId), GetUiLanguageId());
        const CString text(loaded.c_str());
        const int length = std::min(text.GetLength(), static_cast<int>(std::size(info->szText)) - 1);
        for (int i = 0; i < length; ++i) info->szText[i] = text[i];
        info->szText[length] = 0;
        info->lpszText = info->szText;
        return 0;
      }
    }
  }
  return CDlgBaseCfg::WindowProc(message, wParam, lParam);
}

BOOL CBaseActionDlg::OnInitDialog() {
  CDlgBaseCfg::OnInitDialog();
  FillImageTable(m_imageTable, kPaneImageTableSize);
  LoadImageLists();
  return TRUE;
}

void CBaseActionDlg::DoDataExchange(CDataExchange* dx) { CDlgBaseCfg::DoDataExchange(dx); }

BOOL CBaseActionDlg::PreTranslateMessage(MSG* msg) {
  if (msg != nullptr && msg->message == WM_LBUTTONDOWN) {
    // A click anywhere in the pane closes the framework's open popup menu.
    ::EndMenu();
  }
  if (msg != nullptr && msg->message == WM_KEYDOWN && msg->wParam == VK_F5) {
    if (OnRefreshKey()) return TRUE;
    // F5 is this pane's key alone: the dialog's own key handling is not asked.
    ::TranslateMessage(msg);
    ::DispatchMessageW(msg);
    return TRUE;
  }
  return CDlgBaseCfg::PreTranslateMessage(msg);
}

void CBaseActionDlg::Localize(CResourceManager& resources) {
  CDlgBaseCfg::Localize(resources);
  if (m_list.GetSafeHwnd() == nullptr) return;
  for (int i = 0; i < m_nColumnCount; ++i) {
    if (m_columns[i].titleStringId != 0) {
      SetListColumnTitle(m_list, m_columns[i].listColumn, m_columns[i].titleStringId);
    }
  }
}

void CBaseActionDlg::OnDestroy() {
  DeleteAllRows();
  for (auto& sizes : m_sourceLists) {
    for (auto& list : sizes) list.reset();
  }
  m_composedImages.clear();
  if (m_list.GetSafeHwnd() != nullptr) {
    m_list.SetImageList(static_cast<HIMAGELIST>(nullptr), LVSIL_SMALL);
    m_list.SetImageList(static_cast<HIMAGELIST>(nullptr), LVSIL_NORMAL);
  }
  for (CImageList*& list : m_imageLists) {
    delete list;
    list = nullptr;
  }
  m_bImagesReady = false;
  m_nMessageRowImage = -1;
  CDlgBaseCfg::OnDestroy();
}
