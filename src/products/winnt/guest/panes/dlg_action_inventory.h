#pragma once
// The panes of the Inventory tab: the summary of all Hosts (template 604), one Host's
// inventory as a tree beside its values (606) and the charts (607). The main frame drives
// them through CDlgActionInventory's virtual calls; a pane that lists every Host asks the
// document source the frame gave it for the Host records' documents.
//
// The summary and chart panes rebuild only while their view is active: refreshes asked
// while it is not are folded into one rebuild when it becomes active.
//
// Only the GUI thread uses them.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/ui/afx_controls.h"
#include "platform/ui/afx_listtree.h"
#include "platform/ui/afx_string.h"
#include "products/winnt/guest/framework/cfg_base.h"
#include "products/winnt/guest/framework/pie_chart.h"
#include "products/winnt/guest/panes/inventory_charts.h"

class KxXmlAttribute;
class KxXmlSystemInfo;
class KxXmlTagInstance;

class CDlgActionInventory : public CDlgBaseCfg {
  DECLARE_DYNAMIC(CDlgActionInventory)

 public:
  // Hands every Host record's document to the visitor, in list order (null for a record
  // whose document is not loaded); the documents live only during the call.
  using DocumentVisitor = std::function<void(KxXmlSystemInfo* document)>;
  using DocumentSource = std::function<void(const DocumentVisitor& visit)>;

  explicit CDlgActionInventory(UINT templateId, CWnd* parent = nullptr);
  ~CDlgActionInventory() override;

  void SetDocumentSource(DocumentSource source) { m_documentSource = std::move(source); }

  // An inventory was stored, the inventory folder scanned or the language switched.
  virtual void RequestRefresh() {}
  // One Host record's document during a rebuild: the row it added, or -1.
  virtual int AddInventory(KxXmlSystemInfo* /*document*/) { return -1; }
  // The Inventory tab shows the Host record whose inventory file is `path`.
  virtual void ShowInventoryFile(const CString& /*path*/) {}
  // The application look changed.
  virtual void ApplyLookColours() {}
  // After the last AddInventory of a rebuild.
  virtual void FinishInventory() {}
  virtual void ClearInventory() {}

  // The text of an attribute value (inventory_values.h) with this pane's decimal separator.
  std::int32_t FormatValue(const KxXmlAttribute* attribute, std::u16string* text,
                           std::size_t size, std::int32_t contextTag) const;
  const std::u16string& DecimalSeparator() const { return m_decimalSeparator; }

  // The hosting view's activation: an activated pane with a refresh pending rebuilds.
  void RecheckExternalChange(BOOL activating) override;
  bool IsActive() const { return m_active; }
  bool IsRefreshPending() const { return m_refreshPending; }

 protected:
  // Enter never closes a pane.
  void OnOK() override {}
  // Marks a refresh pending; rebuilds at once while active.
  void RequestRebuild();
  // ClearInventory, every document through AddInventory, FinishInventory.
  void Rebuild();

 private:
  std::u16string m_decimalSeparator;
  DocumentSource m_documentSource;
  bool m_active = false;
  bool m_refreshPending = false;
};

// One column of an inventory list: the attribute it shows, whether it is shown, its width.
struct InventoryColumn {
  std::int32_t attribute;
  std::int32_t shown;
  std::int32_t width;
};

// The panes with a report list in a group box.
class CDlgActionInventoryList : public CDlgActionInventory {
  DECLARE_DYNAMIC(CDlgActionInventoryList)

 public:
  static constexpr int IDC_LIST = 6517;
  explicit CDlgActionInventoryList(UINT templateId, int frameId, CWnd* parent = nullptr);
  ~CDlgActionInventoryList() override;

  CListCtrl& List() { return m_list; }
  virtual void DeleteRowData(int /*row*/) {}

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  void OnDestroy();
  // Replaces the list's columns by those of `columns` (ended by attribute 0 or `count`),
  // keeping the widths the user gave the set in use.
  void UseColumns(InventoryColumn* columns, int count);
  DECLARE_MESSAGE_MAP()

  int m_frameId;
  CButton m_frame;
  CListCtrl m_list;
  int m_listColumns = 0;
  InventoryColumn* m_columnsInUse = nullptr;
  int m_columnsInUseCount = 0;
};

class CDlgActionInventorySummary : public CDlgActionInventoryList {
  DECLARE_DYNAMIC(CDlgActionInventorySummary)

 public:
  static constexpr UINT IDD = 604;
  static constexpr int IDC_FRAME = 6515;

  explicit CDlgActionInventorySummary(CWnd* parent = nullptr);
  ~CDlgActionInventorySummary() override;

  void BuildControlRecords() override;
  void RequestRefresh() override { RequestRebuild(); }
  int AddInventory(KxXmlSystemInfo* document) override;
  void ClearInventory() override;
  void DeleteRowData(int row) override;

 protected:
  BOOL OnInitDialog() override;
  void OnSize(UINT type, int cx, int cy);
  DECLARE_MESSAGE_MAP()

 private:
  InventoryColumn m_summaryColumns[7];
};

class CDlgActionInventoryDetails : public CDlgActionInventoryList {
  DECLARE_DYNAMIC(CDlgActionInventoryDetails)

 public:
  static constexpr UINT IDD = 606;
  static constexpr int IDC_FRAME = 6514;
  static constexpr int IDC_TREE = 6518;
  // Image of each tag in the tree's image list, by tag number (index 0 unused).
  static const int kTagImages[93];

  explicit CDlgActionInventoryDetails(CWnd* parent = nullptr);
  ~CDlgActionInventoryDetails() override;

  void BuildControlRecords() override;
  void ShowInventoryFile(const CString& path) override;
  void ClearInventory() override;

  CTreeCtrl& Tree() { return m_tree; }
  KxXmlSystemInfo* Document() const { return m_document.get(); }
  // The tree image of an element: its tag's, a drive's by its type.
  static int ImageOf(const KxXmlTagInstance* element);

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  void OnSize(UINT type, int cx, int cy);
  void OnDestroy();
  void OnTreeSelectionChanged(NMHDR* header, LRESULT* result);
  void OnTreeIgnored(NMHDR* header, LRESULT* result);
  void OnListColumnClick(NMHDR* header, LRESULT* result);
  void InitSortTable(DlgSortEntry* table, int count) override;
  int SortList(int key) override;
  DECLARE_MESSAGE_MAP()

 private:
  void BuildTree();
  void InsertElement(const KxXmlTagInstance* element, HTREEITEM parent);
  std::u16string LabelOf(const KxXmlTagInstance* element) const;
  void ShowElement(const KxXmlTagInstance* element);
  static int CompareRows(LPARAM first, LPARAM second, LPARAM pane);

  CTreeCtrl m_tree;
  CImageList m_images;
  std::unique_ptr<KxXmlSystemInfo> m_document;
  CString m_documentPath;
  std::int32_t m_rememberedTag = 3;
  std::int32_t m_shownTag = 0;
  int m_sortKey = 0;
  InventoryColumn m_valueColumns[2];
  InventoryColumn m_driveColumns[7];
  InventoryColumn m_applicationColumns[8];
  InventoryColumn m_hotFixColumns[4];
  InventoryColumn m_blankColumn[1];
};

// The chart panes: up to six pie charts of the Host records' documents, counted by
// operating system or by physical memory (inventory_charts.h).
class CDlgActionInventoryPieChart : public CDlgActionInventory {
  DECLARE_DYNAMIC(CDlgActionInventoryPieChart)

 public:
  static constexpr UINT IDD = 607;
  static constexpr int IDC_FRAME = 6516;
  static constexpr int kCharts = 6;

  explicit CDlgActionInventoryPieChart(CWnd* parent = nullptr);
  ~CDlgActionInventoryPieChart() override;

  void BuildControlRecords() override;
  void RequestRefresh() override { RequestRebuild(); }
  void ClearInventory() override;
  void ApplyLookColours() override;
  void FinishInventory() override;
  // The next free chart titled `title`, shown: its index, or -1 when all six are in use.
  int AddChart(const std::u16string& title);
  void LayoutCharts();

  CWndPieChart& Chart(int index) { return *m_charts[static_cast<std::size_t>(index)]; }
  int ChartsInUse() const { return m_chartsInUse; }
  const InventoryChartCounts& Counts() const { return m_counts; }

 protected:
  BOOL OnInitDialog() override;
  void OnSize(UINT type, int cx, int cy);
  void OnDestroy();
  // The charts of the counts, in their order.
  virtual std::vector<InventoryChart> MakeCharts() const { return {}; }
  void SetUpChart(CWndPieChart& chart);
  DECLARE_MESSAGE_MAP()

  InventoryChartCounts m_counts;

 private:
  std::array<std::unique_ptr<CWndPieChart>, kCharts> m_charts;
  int m_chartsInUse = 0;
  DWORD m_background = 0xFFD2D2D2;
};

class CDlgActionInventoryPieChartOS : public CDlgActionInventoryPieChart {
  DECLARE_DYNAMIC(CDlgActionInventoryPieChartOS)

 public:
  explicit CDlgActionInventoryPieChartOS(CWnd* parent = nullptr);
  ~CDlgActionInventoryPieChartOS() override;
  int AddInventory(KxXmlSystemInfo* document) override;

 protected:
  std::vector<InventoryChart> MakeCharts() const override;
};

class CDlgActionInventoryPieChartTotMem : public CDlgActionInventoryPieChart {
  DECLARE_DYNAMIC(CDlgActionInventoryPieChartTotMem)

 public:
  explicit CDlgActionInventoryPieChartTotMem(CWnd* parent = nullptr);
  ~CDlgActionInventoryPieChartTotMem() override;
  int AddInventory(KxXmlSystemInfo* document) override;

 protected:
  std::vector<InventoryChart> MakeCharts() const override;
};
