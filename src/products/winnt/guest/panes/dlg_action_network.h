#pragma once
// The network pane of the Remote Control tab (template 608): the computers of a directory
// domain as Hosts. The operator picks a domain of the forest, a computer group and a
// communication profile; the pane asks the directory for the computers and, when the
// profile has a port and the check box asks for it, lists only those that accept a
// connection on that port (the reachability prober, one per query).
//
// The settings live in the "active_directory_connections" element of the guest settings;
// the view mode in the registry values "ActionNetworkViewReport" and the hosted-service
// pane's "ActionNimbaraViewLargeIcon". A Host's own connection properties are the file of
// its computer name (made file-name safe) in the domain's folder below the data folder.
//
// Only the GUI thread uses it; the prober's workers only post to its window.

#include <memory>
#include <string>
#include <vector>

#include "lib/kx/kx_directory_search.h"
#include "platform/ui/afx_controls.h"
#include "products/winnt/guest/panes/base_action_dlg.h"

namespace pgr::ui {
class ItemPass;
}
class CComProf;
class CHostProbeManager;
class INetworkDirectory;

// The Host bits of a computer's operating-system text (device 0x1 or server 0x8, and the
// system's bit, the first that matches: windows, wce, android, wrt, wph, mac, ios,
// linux/debian/ubuntu, ras), compared without case over its first 299 characters.
DWORD NetworkHostBits(const std::u16string& operatingSystem);

class CDlgActionNetwork : public CBaseActionDlg {
  DECLARE_DYNAMIC(CDlgActionNetwork)

 public:
  static constexpr UINT IDD = 608;
  static constexpr int IDC_FRAME = 6210;
  static constexpr int IDC_DOMAIN_LABEL = 6212;
  static constexpr int IDC_DOMAIN = 6213;
  static constexpr int IDC_GROUP_LABEL = 6214;
  static constexpr int IDC_GROUP = 6215;
  static constexpr int IDC_PROFILE_LABEL = 6216;
  static constexpr int IDC_PROFILE = 6217;
  static constexpr int IDC_REFRESH = 6218;
  static constexpr int IDC_SEARCH_LABEL = 6219;
  static constexpr int IDC_SEARCH = 6220;
  static constexpr int IDC_VIEW = 6221;
  static constexpr int IDC_CHECK_HOST = 6222;
  static constexpr int IDC_COMPUTERS = IDC_LIST;

  static constexpr WCHAR kViewReportValue[] = u"ActionNetworkViewReport";
  static constexpr WCHAR kViewLargeIconValue[] = u"ActionNimbaraViewLargeIcon";

  // The pane's own message that goes on with a reload once the notice row has shown.
  static constexpr UINT kMsgContinueLoad = 0xC15;
  // The next turn of a search filter pass (20 items a turn).
  static constexpr UINT kMsgFilterTurn = 0xC16;

  explicit CDlgActionNetwork(CWnd* parent = nullptr);
  ~CDlgActionNetwork() override;

  // The directory to ask (null: the directory service). Tests give their own.
  void SetDirectory(INetworkDirectory* directory) { m_directory = directory; }
  // The folder below which each domain gets its folder of Host properties (the main
  // frame's data folder in the program).
  void SetDataFolder(const CString& folder) { m_dataFolder = folder; }

  void BuildControlRecords() override;
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  void InitSortTable(DlgSortEntry* table, int count) override;
  void Localize(CResourceManager& resources) override;

  void LoadFromConfig(KxXmlConfig* document) override;
  void StoreToConfig(KxXmlConfig* document) override;
  // The pane becomes the shown one (or stops being it): a pending first load runs now; a
  // modified pane that goes hidden commits its settings.
  void SetActive(bool active);
  // The hosting view's activation change is the pane's.
  void RecheckExternalChange(BOOL activating) override;
  // Empties the search text and shows every Host again.
  void ResetSearch();

  void FillImageTable(PaneImageSource* table, int count) override;
  void RunKinds(DWORD kinds, UINT commandId, CSessionListItem* item, bool multiple,
                ConnectRequest** requestSlot, const NimbaraConnectInfo* connectInfo,
                bool* stop) override;
  void OnUpdateViewMode(CCmdUI* cmdUI) override;
  void OnUpdateConnectionProperties(CCmdUI* cmdUI) override;
  void OnUpdateResetConnectionProperties(CCmdUI* cmdUI) override;
  void AdjustContextMenu(CMenu* menu, CSessionListItem* item) override;
  bool OnRefreshKey() override;
  CString GetItemFilePath(int row, bool nameOnly) override;
  bool RemoveRowIfFileGone(int row, bool remove) override;
  void OnDragFinished(const std::vector<CString>& paths, DROPEFFECT effect) override;
  CSessionListItem* FindItem(CISabrel* connection) const override;
  void DeleteItemData(CSessionListItem* item) override;

  // Reload everything: domains, groups, computers (button 6218, the check box, F5).
  void ReloadEverything();

  // ---- state the tests read ----
  bool IsBusy() const { return m_bBusy; }
  const CString& Domain() const { return m_domain; }
  const CString& GroupName() const { return m_groupName; }
  const CString& ProfileName() const { return m_profileName; }
  int Port() const { return m_port; }
  DWORD QueryNumber() const { return m_queryNumber; }
  bool IsProbing() const { return m_prober != nullptr; }
  // The prober of the last query has reported its last result.
  bool ProbeFinished() const { return m_bProbeDone; }
  const std::vector<DirectoryComputer>& Computers() const { return m_computers; }
  std::size_t ItemCount() const { return m_items.size(); }
  // The folder of the Host properties files of the chosen domain.
  const CString& ComputerFolder() const { return m_computerFolder; }
  // The private folder drag files are written to; empty until the first drag.
  const CString& DragFolder() const { return m_dragFolder; }
  bool CheckOption() const { return m_bCheck; }
  int CutOffDays() const { return m_nCutOffDays; }

  // Whether a search filter pass is still going through the items.
  bool IsFiltering() const;
  // The search's match of one item, by the view and the sort column.
  bool Matches(const CSessionListItem& item) const;

 protected:
  void OnSize(UINT type, int cx, int cy);
  void OnDestroy();
  void OnDomainChange();
  void OnGroupChange();
  void OnProfileChange();
  void OnRefreshClicked() { ReloadEverything(); }
  void OnCheckClicked();
  void OnSearchChanged();
  void OnViewClicked();
  LRESULT OnProbeResult(WPARAM wParam, LPARAM lParam);
  LRESULT OnProbeDone(WPARAM wParam, LPARAM lParam);
  LRESULT OnContinueLoad(WPARAM wParam, LPARAM lParam);
  LRESULT OnSearchRetry(WPARAM wParam, LPARAM lParam);
  LRESULT OnFilterTurn(WPARAM wParam, LPARAM lParam);
  void OnKindCommand(UINT id);
  void OnRunScript(UINT id);
  void OnEditProperties();
  void OnResetProperties();
  void OnViewModeCommand();
  void OnListDoubleClick(NMHDR* notify, LRESULT* result);
  void OnListRightClick(NMHDR* notify, LRESULT* result) { ShowContextMenu(notify, result); }
  void OnListItemChanged(NMHDR* notify, LRESULT* result) { OnItemStateChanged(notify, result); }
  void OnListBeginDrag(NMHDR* notify, LRESULT* result);
  void OnSortColumnChanged() override;

  DECLARE_MESSAGE_MAP()

 private:
  enum LoadStage : WPARAM { kLoadEverything = 1, kLoadGroupsAndComputers = 2, kLoadComputers = 3 };

  INetworkDirectory* Directory() const;
  // Busy on with the notice row, then the stage runs from a posted message, so that the
  // notice shows before the directory is asked.
  void BeginLoad(LoadStage stage);
  bool LoadDomains();
  bool LoadGroups();
  void LoadComputers();
  void StopProber();
  void SetBusy(bool busy);
  void EmptyItems();
  void AddComputer(const DirectoryComputer& computer);
  void ShowItem(CSessionListItem* item);
  void FilterItems();
  void UpdateCueBanner();
  void UpdateIconSpacing();
  void UpdateCheckBox();
  void ClearProfiles();
  void SelectProfileByName();
  void TakeSelectedProfile();
  void SetComputerFolder();
  const CComProf* SelectedProfile() const;
  bool MakeDragFolder();
  bool HasItem(const CSessionListItem* item) const;
  void Layout();

  INetworkDirectory* m_directory = nullptr;
  CString m_dataFolder;
  CStatic m_domainLabel;
  CComboBox m_domains;
  CStatic m_groupLabel;
  CComboBox m_groups;
  CStatic m_profileLabel;
  CComboBox m_profiles;
  CButton m_refresh;
  CStatic m_searchLabel;
  CEdit m_search;
  CButton m_view;
  CButton m_check;

  CString m_searchText;
  CString m_domain;
  CString m_computerFolder;
  CString m_groupName;
  CString m_profileName;
  int m_port = -1;
  int m_profileType = 1024;
  std::vector<std::unique_ptr<CSessionListItem>> m_items;
  // Group display names and distinguished names, by the group list's item data (index + 1).
  std::vector<DirectoryGroup> m_groupEntries;
  CString m_dragFolder;
  bool m_bActive = false;
  bool m_bLoadPending = false;
  bool m_bBusy = false;
  bool m_bLoaded = false;
  std::vector<DirectoryComputer> m_computers;
  std::unique_ptr<CHostProbeManager> m_prober;
  DWORD m_queryNumber = 0;
  bool m_bProbeDone = false;
  bool m_bCheck = true;
  int m_nTimeOutMs = 300;
  int m_nThreads = 32;
  int m_nCutOffDays = 180;
  std::unique_ptr<pgr::ui::ItemPass> m_filterPass;
  std::size_t m_filterIndex = 0;
  // The monitor scaled above 100 % at start: each view change sizes the icon spacing.
  bool m_bDpiSpacing = false;
  int m_nNaturalListWidth = 0;
  int m_nNaturalSearchWidth = 0;
};
