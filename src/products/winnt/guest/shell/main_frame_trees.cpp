// The inventory tree with each Host's history, the phonebook folder tree, and the
// phonebook CSV import's provider of target folders and file names.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "lib/kx/kx_file_names.h"
#include "lib/kx/kx_files.h"
#include "lib/kx/kx_guest_config_access.h"
#include "lib/kx/kx_inventory_schema.h"
#include "lib/kx/kx_xml_doctypes.h"
#include "platform/sys/codepage.h"
#include "platform/ui/msgbox.h"
#include "products/winnt/guest/framework/dlg_base.h"
#include "products/winnt/guest/framework/ui_messages.h"
#include "products/winnt/guest/shell/inventory_names.h"
#include "products/winnt/guest/shell/inventory_store.h"
#include "products/winnt/guest/shell/main_frame.h"
#include "products/winnt/guest/shell/phonebook_folders.h"

namespace fs = std::filesystem;

namespace {

constexpr int kTreeInventoryImage = 23;
constexpr int kTreeFolderImage = 4;
constexpr UINT kTreeIdsNewFolder = 20169;
constexpr DWORD kTreeCollectInventoryKind = 2048;

std::u16string TreeWide(const KxString& text) {
  return text.IsEmpty() ? std::u16string() : std::u16string(text.GetWide());
}

std::u16string TreeFileTitle(const std::u16string& fileName) {
  const std::size_t dot = fileName.find_last_of(u'.');
  return dot == std::u16string::npos || dot == 0 ? fileName : fileName.substr(0, dot);
}

CView* TabViewAt(const TNavigationBarTabView* tab, int index) {
  if (!tab || index < 0 || index >= static_cast<int>(tab->views.size())) return nullptr;
  return tab->views[static_cast<std::size_t>(index)];
}

void DeleteDocument(CInventoryTreeItem* record) {
  delete record->Document();
  record->attachment = nullptr;
}

KxString GenerationText(KxXmlSystemInfo* document, std::int32_t id, std::size_t max) {
  const std::int32_t path[] = {kKxInvTagGeneration};
  KxString text;
  KxXmlGetText(document->SelectPath(path, 1), id, text);
  std::u16string value = TreeWide(text);
  if (value.size() > max) value.resize(max);
  return KxString(value.c_str());
}

}  // namespace

// ---- inventory tree -----------------------------------------------------------------------

DWORD CMainFrame::StoreInventory(const TGuestConnectionListItem* connection, const KxString& source) {
  if (!connection) return StoreInventoryFrom(nullptr, source);
  // The least record carries only the display name; the Host's address comes with the
  // full connection record.
  InventoryConnection from;
  from.displayName = TreeWide(connection->displayName);
  from.address = from.displayName;
  return StoreInventoryFrom(&from, source);
}

DWORD CMainFrame::StoreInventoryFrom(const InventoryConnection* connection, const KxString& source) {
  StoredInventory stored;
  const DWORD error = StoreInventoryFiles(TreeWide(m_inventoryFolder), connection, TreeWide(source), &stored);
  if (error != 0) return error;
  if (!connection) return 0;
  TNavigationBarTabView* tab = m_inventoryTab;
  const std::u16string fileName = stored.safeHostName + u".xml";
  if (tab && !tab->refreshPending) {
    if (CInventoryTreeItem* record =
            FindOrAddInventoryItem(m_inventoryFolder, KxString(fileName.c_str()), FALSE, TRUE)) {
      DeleteDocument(record);
      record->attachment = stored.document.release();
      if (record->loaded) {
        const std::u16string& entry = stored.paths.historyEntry;
        const std::u16string entryName = entry.substr(entry.find_last_of(u'/') + 1);
        AddHistoryEntry(KxString(stored.paths.historyFolder.c_str()), record->item, record,
                        KxString(entryName.c_str()));
      }
    }
  }
  RequestInventoryPanesRefresh();
  if (tab) {
    ActivateTabView(tab);
    SelectInventoryItemByName(KxString(stored.safeHostName.c_str()));
  }
  return 0;
}

CInventoryTreeItem* CMainFrame::FindOrAddInventoryItem(const KxString& folder, const KxString& fileName,
                                                       BOOL loadDocument, BOOL searchExisting) {
  TNavigationBarTabView* tab = m_inventoryTab;
  if (!tab) return nullptr;
  const std::u16string path = TreeWide(folder) + TreeWide(fileName);
  CInventoryTreeItem* record = nullptr;
  if (searchExisting) {
    for (CInventoryTreeItem* r : tab->inventoryRecords) {
      if (r->isHost && TreeWide(r->path) == path) {
        record = r;
        break;
      }
    }
  }
  const bool added = record == nullptr;
  if (added) {
    auto made = std::make_unique<CInventoryTreeItem>();
    made->name = KxString(TreeFileTitle(TreeWide(fileName)).c_str());
    made->path = KxString(path.c_str());
    made->isHost = 1;
    CView* view = TabViewAt(tab, tab->inventoryViewIndex);
    made->item = tab->deviceBar.AddView(tab->inventorySection, 0, made->name.GetWide(), kTreeInventoryImage,
                                        kTreeInventoryImage, tab->inventoryAllItem, view,
                                        reinterpret_cast<DWORD_PTR>(made.get()), TRUE, FALSE, FALSE);
    record = made.release();
    tab->inventoryRecords.push_back(record);
  }
  if (loadDocument) {
    auto document = std::make_unique<KxXmlSystemInfo>(KxXmlGetInventorySchema());
    if (document->Load(pgr::sys::Utf16ToUtf8String(path).c_str()) == 0) {
      DeleteDocument(record);
      record->attachment = document.release();
    }
  }
  // An expand button until the history is listed.
  if (added && record->item && !ListInventoryFiles(HistoryFolderOfFile(path)).empty()) {
    tab->deviceBar.AddView(tab->inventorySection, 0, record->name.GetWide(), kTreeInventoryImage,
                           kTreeInventoryImage, record->item, TabViewAt(tab, tab->inventoryViewIndex), 0,
                           FALSE, FALSE, FALSE);
  }
  return record;
}

void CMainFrame::ScanInventoryFolder() {
  if (!m_inventoryTab) return;
  for (const std::u16string& name : ListInventoryFiles(TreeWide(m_inventoryFolder))) {
    FindOrAddInventoryItem(m_inventoryFolder, KxString(name.c_str()), TRUE, FALSE);
  }
  RequestInventoryPanesRefresh();
}

void CMainFrame::RequestInventoryPanesRefresh() {
  if (!m_inventoryTab || !m_paneCalls.requestInventoryRefresh) return;
  for (CDlgActionInventory* pane : m_inventoryTab->inventoryPanes) m_paneCalls.requestInventoryRefresh(pane);
}

void CMainFrame::FreeInventoryRecord(TNavigationBarTabView* tab, CInventoryTreeItem* record) {
  auto& records = tab->inventoryRecords;
  records.erase(std::remove(records.begin(), records.end(), record), records.end());
  DeleteDocument(record);
  delete record;
}

BOOL CMainFrame::RefreshInventoryTree() {
  TNavigationBarTabView* tab = m_inventoryTab;
  if (!tab) return FALSE;
  if (tab->inventoryAllItem) tab->deviceBar.DeleteChildren(tab->inventorySection, tab->inventoryAllItem);
  std::vector<CInventoryTreeItem*> kept;
  for (CInventoryTreeItem* record : tab->inventoryRecords) {
    if (record->isRoot) {
      kept.push_back(record);
    } else {
      DeleteDocument(record);
      delete record;
    }
  }
  tab->inventoryRecords = std::move(kept);
  ScanInventoryFolder();
  return TRUE;
}

BOOL CMainFrame::LoadHistoryEntries(CInventoryTreeItem* record) {
  TNavigationBarTabView* tab = m_inventoryTab;
  if (!tab || !record) return FALSE;
  tab->deviceBar.DeleteChildren(tab->inventorySection, record->item);
  // Entries listed before go with their items, so that listing again never doubles them.
  std::vector<CInventoryTreeItem*> children;
  for (CInventoryTreeItem* r : tab->inventoryRecords) {
    if (r->parent == record) children.push_back(r);
  }
  for (CInventoryTreeItem* child : children) FreeInventoryRecord(tab, child);
  const std::u16string history = HistoryFolderOfFile(TreeWide(record->path));
  for (const std::u16string& name : ListInventoryFiles(history)) {
    AddHistoryEntry(KxString(history.c_str()), record->item, record, KxString(name.c_str()));
  }
  record->loaded = 1;
  return TRUE;
}

CInventoryTreeItem* CMainFrame::AddHistoryEntry(const KxString& historyFolder, HTREEITEM parentItem,
                                                CInventoryTreeItem* parentRecord, const KxString& fileName) {
  TNavigationBarTabView* tab = m_inventoryTab;
  if (!tab) return nullptr;
  auto record = std::make_unique<CInventoryTreeItem>();
  record->name = KxString(HistoryDisplayText(TreeWide(fileName)).c_str());
  record->path = KxString((TreeWide(historyFolder) + TreeWide(fileName)).c_str());
  record->parent = parentRecord;
  record->item = tab->deviceBar.AddView(tab->inventorySection, 0, record->name.GetWide(), kTreeInventoryImage,
                                        kTreeInventoryImage, parentItem, TabViewAt(tab, tab->inventoryViewIndex),
                                        reinterpret_cast<DWORD_PTR>(record.get()), FALSE, FALSE, FALSE);
  tab->inventoryRecords.push_back(record.get());
  return record.release();
}

BOOL CMainFrame::DeleteOlderInventories(CInventoryTreeItem* record) {
  TNavigationBarTabView* tab = m_inventoryTab;
  if (!tab || !record) return FALSE;
  tab->deviceBar.DeleteChildren(tab->inventorySection, record->item);
  bool failed = false;
  const std::u16string history = HistoryFolderOfFile(TreeWide(record->path));
  const CString name(TreeWide(record->name));
  for (std::size_t i = DeleteHistoryFiles(history).size(); i > 0; --i) {
    UiMessageBox(m_hWnd, kIdsFailedDeletingInventory, kIdsInventoryErrorCaption, MB_ICONEXCLAMATION,
                 nullptr, name.GetString());
    failed = true;
  }
  std::vector<CInventoryTreeItem*> children;
  for (CInventoryTreeItem* r : tab->inventoryRecords) {
    if (r->parent == record) children.push_back(r);
  }
  for (CInventoryTreeItem* child : children) FreeInventoryRecord(tab, child);
  StoreInventoryFrom(nullptr, record->path);
  LoadHistoryEntries(record);
  return failed ? FALSE : TRUE;
}

// The file goes first: when it cannot be deleted, its item and record stay, so that the
// tree never hides an inventory that is still on disk.
BOOL CMainFrame::DeleteInventoryItem(CInventoryTreeItem* record) {
  TNavigationBarTabView* tab = m_inventoryTab;
  if (!tab || !record || !record->item || !tab->deviceBar.FindView(tab->inventorySection, record->item)) {
    return FALSE;
  }
  if (DeleteInventoryFile(TreeWide(record->path)) != 0) return FALSE;
  tab->deviceBar.DeleteSubtree(tab->inventorySection, record->item);
  FreeInventoryRecord(tab, record);
  return TRUE;
}

BOOL CMainFrame::SelectInventoryItemByName(const KxString& name) {
  TNavigationBarTabView* tab = m_inventoryTab;
  if (!tab) return FALSE;
  for (CInventoryTreeItem* record : tab->inventoryRecords) {
    if (record->item && record->name.EqualsNoCase(name)) {
      return tab->deviceBar.SelectItem(tab->inventorySection, record->item) != nullptr ? TRUE : FALSE;
    }
  }
  return FALSE;
}

void CMainFrame::CollectInventoryAgain(CInventoryTreeItem* record) {
  KxXmlSystemInfo* document = record ? record->Document() : nullptr;
  if (!document || !m_paneCalls.connect) return;
  const KxString address = GenerationText(document, kKxInvGenerationHostId, 256);
  const KxString profile = GenerationText(document, kKxInvGenerationCommunicationProfile, 256);
  const KxString entry = GenerationText(document, kKxInvGenerationPhonebook, 300);
  const KxString display = GenerationText(document, kKxInvGenerationHostPhoneNumber, 256);
  m_paneCalls.connect(address, display, profile, entry, kTreeCollectInventoryKind);
}

void CMainFrame::ShowSelectedInventory() {
  TNavigationBarTabView* tab = m_inventoryTab;
  if (!tab || !tab->deviceBar.m_hWnd || !m_paneCalls.showInventoryFile) return;
  auto* record = reinterpret_cast<CInventoryTreeItem*>(tab->deviceBar.GetSelectedData(tab->inventorySection));
  if (!record || record->isRoot) return;
  for (CDlgActionInventory* pane : tab->inventoryPanes) m_paneCalls.showInventoryFile(pane, record->path);
}

// ---- phonebook folder tree ------------------------------------------------------------------

CInventoryTreeItem* CMainFrame::SelectedPhonebookRecord() const {
  TNavigationBarTabView* tab = m_remoteControlTab;
  if (!tab || !tab->deviceBar.m_hWnd) return nullptr;
  return reinterpret_cast<CInventoryTreeItem*>(tab->deviceBar.GetSelectedData(tab->phonebookSection));
}

BOOL CMainFrame::RefreshPhonebookTree() {
  TNavigationBarTabView* tab = m_remoteControlTab;
  if (!tab || !tab->phonebookPane || !tab->deviceBar.m_hWnd) return FALSE;
  const int section = tab->phonebookSection;
  if (tab->phonebookRootItem) tab->deviceBar.DeleteChildren(section, tab->phonebookRootItem);
  LoadPhonebookSubfolders(tab->phonebookRoot);
  if (tab->phonebookRootItem) tab->deviceBar.SelectItem(section, tab->phonebookRootItem);
  if (m_paneCalls.showPhonebookFolder) {
    m_paneCalls.showPhonebookFolder(tab->phonebookPane, GetPhonebookItemPath(tab->phonebookRoot), u"*.rzp", TRUE);
  }
  return TRUE;
}

void CMainFrame::LoadPhonebookSubfolders(CInventoryTreeItem* record) {
  TNavigationBarTabView* tab = m_remoteControlTab;
  if (!tab) return;
  if (record && record->attachment) {
    tab->deviceBar.DeleteView(tab->phonebookSection, static_cast<HTREEITEM>(record->attachment));
    record->attachment = nullptr;
  }
  const KxString folder = GetPhonebookItemPath(record);
  for (const std::u16string& name : ListPhonebookSubfolders(TreeWide(folder))) {
    AddPhonebookFolderItem(record, folder, KxString(name.c_str()));
  }
  if (record) record->loaded = 1;
}

int CMainFrame::AddPhonebookFolderItem(CInventoryTreeItem* parent, const KxString& folderPath,
                                       const KxString& name) {
  TNavigationBarTabView* tab = m_remoteControlTab;
  const std::u16string text = TreeWide(name);
  if (!tab || text.empty() || text == u"." || text == u"..") return 0;
  auto record = std::make_unique<CInventoryTreeItem>();
  record->name = name;
  record->path = name;
  record->parent = parent;
  const HTREEITEM parentItem = parent ? parent->item : tab->phonebookRootItem;
  CView* view = TabViewAt(tab, tab->phonebookViewIndex);
  record->item = tab->deviceBar.AddView(tab->phonebookSection, 0, text.c_str(), kTreeFolderImage, kTreeFolderImage,
                                        parentItem, view, reinterpret_cast<DWORD_PTR>(record.get()), TRUE, TRUE,
                                        TRUE);
  if (!record->item) return 0;
  CInventoryTreeItem* made = record.release();
  std::u16string folder = TreeWide(folderPath);
  if (!folder.empty() && folder.back() != u'/') folder.push_back(u'/');
  if (HasPhonebookSubfolder(folder + text)) {
    made->attachment = tab->deviceBar.AddView(tab->phonebookSection, 0, text.c_str(), kTreeFolderImage,
                                              kTreeFolderImage, made->item, view, 0, FALSE, FALSE, FALSE);
  }
  return 0;
}

BOOL CMainFrame::NewPhonebookFolder(CInventoryTreeItem* parent) {
  TNavigationBarTabView* tab = m_remoteControlTab;
  if (!tab || !tab->deviceBar.m_hWnd) return FALSE;
  // The parent's own subfolders first, so that a later expansion does not list them
  // beside the new one again.
  if (parent && !parent->loaded && !parent->isRoot) LoadPhonebookSubfolders(parent);
  auto record = std::make_unique<CInventoryTreeItem>();
  record->parent = parent;
  const HTREEITEM parentItem = parent ? parent->item : tab->phonebookRootItem;
  const CString text = LoadUiString(kTreeIdsNewFolder);
  record->item = tab->deviceBar.AddView(tab->phonebookSection, 0, text.GetString(), kTreeFolderImage,
                                        kTreeFolderImage, parentItem, TabViewAt(tab, tab->phonebookViewIndex),
                                        reinterpret_cast<DWORD_PTR>(record.get()), TRUE, TRUE, TRUE);
  if (!record->item) return FALSE;
  const HTREEITEM item = record->item;
  record.release();
  tab->deviceBar.EditViewLabel(tab->phonebookSection, item, kDeviceBarEditNewItem);
  return TRUE;
}

BOOL CMainFrame::NewFolderUnderSelection() {
  CInventoryTreeItem* selected = SelectedPhonebookRecord();
  return selected ? NewPhonebookFolder(selected) : FALSE;
}

void CMainFrame::ShowPhonebookFolder(CDlgActionPhoneBook* pane) {
  TNavigationBarTabView* tab = m_remoteControlTab;
  if (!tab || !pane || pane != tab->phonebookPane || !m_paneCalls.showPhonebookFolder) return;
  CView* paneView = TabViewAt(tab, tab->phonebookViewIndex);
  if (!paneView || m_activePane != paneView) return;
  CInventoryTreeItem* record = SelectedPhonebookRecord();
  if (record && (!record->name.IsEmpty() || record->isRoot)) {
    m_paneCalls.showPhonebookFolder(pane, GetPhonebookItemPath(record), u"*.rzp", FALSE);
  }
}

// ---- the CSV import's provider --------------------------------------------------------------

BOOL CMainFrame::CreatePhonebookTarget(const KxString& folder, const KxString& hostName, KxString& fileName,
                                       KxString& errorText) {
  fileName = KxString();
  const std::u16string where = TreeWide(folder);
  DWORD error = 0;
  if (where.empty() || !CreateDirectoryPath(where.c_str(), nullptr, &error)) {
    errorText = KxString("Unable to create a phonebook path", true);
    return FALSE;
  }
  // Control characters make no part of a file name; separators and dots the unique name
  // replaces itself.
  std::u16string host;
  for (const char16_t c : TreeWide(hostName)) {
    if (c >= 0x20 && c != 0x7F) host.push_back(c);
  }
  WCHAR made[MAX_PATH] = {};
  if (!MakeUniqueFileName(where.c_str(), host.c_str(), made) || made[0] == 0) {
    errorText = KxString("Unable to create a unique phonebook filename", true);
    return FALSE;
  }
  // Never a name that leaves the folder, nor one a dangling link holds (saving through it
  // would write where it points).
  std::error_code code;
  const fs::path file(pgr::sys::Utf16ToUtf8String(made));
  const fs::path parent = fs::weakly_canonical(file.parent_path(), code);
  const fs::path expected = fs::weakly_canonical(fs::path(pgr::sys::Utf16ToUtf8String(where)), code);
  if (code || parent != expected || fs::symlink_status(file, code).type() != fs::file_type::not_found) {
    errorText = KxString("Unable to create a unique phonebook filename", true);
    return FALSE;
  }
  fileName = KxString(made);
  return TRUE;
}
