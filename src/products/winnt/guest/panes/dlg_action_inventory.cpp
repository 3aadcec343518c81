#include "products/winnt/guest/panes/dlg_action_inventory.h"

#include "products/winnt/guest/panes/pane_text_table.h"

namespace {
constexpr PaneTextRecord kSummaryTexts[] = {{CDlgActionInventorySummary::IDC_FRAME, 46515}};
constexpr PaneTextRecord kDetailsTexts[] = {{CDlgActionInventoryDetails::IDC_FRAME, 46514}};
constexpr PaneTextRecord kChartTexts[] = {{CDlgActionInventoryPieChart::IDC_FRAME, 46516}};
}  // namespace

IMPLEMENT_DYNAMIC(CDlgActionInventory, CDlgBaseCfg)
IMPLEMENT_DYNAMIC(CDlgActionInventorySummary, CDlgActionInventory)
IMPLEMENT_DYNAMIC(CDlgActionInventoryDetails, CDlgActionInventory)
IMPLEMENT_DYNAMIC(CDlgActionInventoryPieChart, CDlgActionInventory)
IMPLEMENT_DYNAMIC(CDlgActionInventoryPieChartOS, CDlgActionInventoryPieChart)
IMPLEMENT_DYNAMIC(CDlgActionInventoryPieChartTotMem, CDlgActionInventoryPieChart)

CDlgActionInventory::CDlgActionInventory(UINT templateId, CWnd* parent)
    : CDlgBaseCfg(templateId, parent) {}

CDlgActionInventory::~CDlgActionInventory() = default;

CDlgActionInventorySummary::CDlgActionInventorySummary(CWnd* parent)
    : CDlgActionInventory(IDD, parent) {}

CDlgActionInventorySummary::~CDlgActionInventorySummary() = default;

void CDlgActionInventorySummary::BuildControlRecords() {
  BuildPaneTextTable(m_records, IDD, kSummaryTexts);
}

CDlgActionInventoryDetails::CDlgActionInventoryDetails(CWnd* parent)
    : CDlgActionInventory(IDD, parent) {}

CDlgActionInventoryDetails::~CDlgActionInventoryDetails() = default;

void CDlgActionInventoryDetails::BuildControlRecords() {
  BuildPaneTextTable(m_records, IDD, kDetailsTexts);
}

CDlgActionInventoryPieChart::CDlgActionInventoryPieChart(CWnd* parent)
    : CDlgActionInventory(IDD, parent) {}

CDlgActionInventoryPieChart::~CDlgActionInventoryPieChart() = default;

void CDlgActionInventoryPieChart::BuildControlRecords() {
  BuildPaneTextTable(m_records, IDD, kChartTexts);
}

CDlgActionInventoryPieChartOS::CDlgActionInventoryPieChartOS(CWnd* parent)
    : CDlgActionInventoryPieChart(parent) {}

CDlgActionInventoryPieChartOS::~CDlgActionInventoryPieChartOS() = default;

CDlgActionInventoryPieChartTotMem::CDlgActionInventoryPieChartTotMem(CWnd* parent)
    : CDlgActionInventoryPieChart(parent) {}

CDlgActionInventoryPieChartTotMem::~CDlgActionInventoryPieChartTotMem() = default;
