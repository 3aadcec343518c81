// What the Inventory tab's panes ask of the main frame: the Host records' documents.

#include "products/winnt/guest/shell/main_frame.h"
#include "products/winnt/guest/shell/navigation_tab_view.h"

void CMainFrame::EnumInventoryDocuments(const std::function<void(KxXmlSystemInfo*)>& visit) const {
  if (m_inventoryTab == nullptr || !visit) return;
  // A copy: a pane's call may change the list (a language switch rescans the folder).
  const std::vector<CInventoryTreeItem*> records = m_inventoryTab->inventoryRecords;
  for (const CInventoryTreeItem* record : records) {
    if (record != nullptr && record->isHost) visit(record->Document());
  }
}
