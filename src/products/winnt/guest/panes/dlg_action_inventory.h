#pragma once
// The panes of the Inventory tab: the summary of all Hosts (template 604), one Host's
// inventory (606) and the charts (607). The main frame drives them through the three
// virtual calls of CDlgActionInventory only; until the panes have their behaviour those
// do nothing, and the panes show their controls and texts.
//
// Only the GUI thread uses them.

#include "platform/ui/afx_string.h"
#include "products/winnt/guest/framework/cfg_base.h"

class CDlgActionInventory : public CDlgBaseCfg {
  DECLARE_DYNAMIC(CDlgActionInventory)

 public:
  explicit CDlgActionInventory(UINT templateId, CWnd* parent = nullptr);
  ~CDlgActionInventory() override;

  // An inventory was stored, the inventory folder scanned or the language switched.
  virtual void RequestRefresh() {}
  // The Inventory tab shows the Host record whose inventory file is `path`.
  virtual void ShowInventoryFile(const CString& /*path*/) {}
  // The application look changed.
  virtual void ApplyLookColours() {}

 protected:
  // Enter never closes a pane.
  void OnOK() override {}
};

class CDlgActionInventorySummary : public CDlgActionInventory {
  DECLARE_DYNAMIC(CDlgActionInventorySummary)

 public:
  static constexpr UINT IDD = 604;
  static constexpr int IDC_FRAME = 6515;
  static constexpr int IDC_LIST = 6517;

  explicit CDlgActionInventorySummary(CWnd* parent = nullptr);
  ~CDlgActionInventorySummary() override;

  void BuildControlRecords() override;
};

class CDlgActionInventoryDetails : public CDlgActionInventory {
  DECLARE_DYNAMIC(CDlgActionInventoryDetails)

 public:
  static constexpr UINT IDD = 606;
  static constexpr int IDC_FRAME = 6514;
  static constexpr int IDC_LIST = 6517;
  static constexpr int IDC_TREE = 6518;

  explicit CDlgActionInventoryDetails(CWnd* parent = nullptr);
  ~CDlgActionInventoryDetails() override;

  void BuildControlRecords() override;
};

// The chart pane; the operating-system and total-memory charts are its two kinds.
class CDlgActionInventoryPieChart : public CDlgActionInventory {
  DECLARE_DYNAMIC(CDlgActionInventoryPieChart)

 public:
  static constexpr UINT IDD = 607;
  static constexpr int IDC_FRAME = 6516;

  explicit CDlgActionInventoryPieChart(CWnd* parent = nullptr);
  ~CDlgActionInventoryPieChart() override;

  void BuildControlRecords() override;
};

class CDlgActionInventoryPieChartOS : public CDlgActionInventoryPieChart {
  DECLARE_DYNAMIC(CDlgActionInventoryPieChartOS)

 public:
  explicit CDlgActionInventoryPieChartOS(CWnd* parent = nullptr);
  ~CDlgActionInventoryPieChartOS() override;
};

class CDlgActionInventoryPieChartTotMem : public CDlgActionInventoryPieChart {
  DECLARE_DYNAMIC(CDlgActionInventoryPieChartTotMem)

 public:
  explicit CDlgActionInventoryPieChartTotMem(CWnd* parent = nullptr);
  ~CDlgActionInventoryPieChartTotMem() override;
};
