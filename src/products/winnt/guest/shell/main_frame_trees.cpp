// The inventory tree with each Host's history, the phonebook folder tree, and the
// phonebook CSV import's provider of target folders and file names.
#include "products/winnt/guest/shell/main_frame.h"

DWORD CMainFrame::StoreInventory(const TGuestConnectionListItem*, const KxString&) { return 0; }
CInventoryTreeItem* CMainFrame::FindOrAddInventoryItem(const KxString&, const KxString&, BOOL, BOOL) { return nullptr; }
void CMainFrame::ScanInventoryFolder() {}
BOOL CMainFrame::RefreshInventoryTree() { return FALSE; }
BOOL CMainFrame::LoadHistoryEntries(CInventoryTreeItem*) { return FALSE; }
CInventoryTreeItem* CMainFrame::AddHistoryEntry(const KxString&, HTREEITEM, CInventoryTreeItem*, const KxString&) { return nullptr; }
BOOL CMainFrame::DeleteOlderInventories(CInventoryTreeItem*) { return FALSE; }
BOOL CMainFrame::DeleteInventoryItem(CInventoryTreeItem*) { return FALSE; }
BOOL CMainFrame::SelectInventoryItemByName(const KxString&) { return FALSE; }
void CMainFrame::CollectInventoryAgain(CInventoryTreeItem*) {}
void CMainFrame::ShowSelectedInventory() {}
BOOL CMainFrame::RefreshPhonebookTree() { return FALSE; }
void CMainFrame::LoadPhonebookSubfolders(CInventoryTreeItem*) {}
int CMainFrame::AddPhonebookFolderItem(CInventoryTreeItem*, const KxString&, const KxString&) { return 0; }
BOOL CMainFrame::NewPhonebookFolder(CInventoryTreeItem*) { return FALSE; }
BOOL CMainFrame::NewFolderUnderSelection() { return FALSE; }
void CMainFrame::ShowPhonebookFolder(CDlgActionPhoneBook*) {}
BOOL CMainFrame::CreatePhonebookTarget(const KxString&, const KxString&, KxString&, KxString&) { return FALSE; }
