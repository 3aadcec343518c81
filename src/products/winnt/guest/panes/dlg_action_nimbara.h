#pragma once
// The hosted-service Hosts pane of the Remote Control tab (template 600): the Nimbara
// domain choice with its log-on and log-off entries, the Host list that the main frame
// fetches on its worker and this pane merges (message 0xA05), refreshed every 10 s while
// the pane is the visible one and every 10 min otherwise, the search box, the Quiven
// connection ID and the sessions and actions on the chosen Hosts.
//
// Long passes (the merge of a reply, the search filter) run 20 items per turn of the
// message loop; a new search text restarts the filter. The pane never waits for the worker
// when it goes: the reply's discard hook frees a reply that finds the pane gone.
//
// Only the GUI thread uses it.

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/kx/kx_string.h"
#include "platform/ui/afx_controls.h"
#include "platform/ui/continuation.h"
#include "products/winnt/guest/panes/base_action_dlg.h"
#include "products/winnt/guest/shell/connection_records.h"

class CDlgNimbaraNoHostsOnline;
class KxXmlConfigKovraGuest;
struct CRetrieveHostListItem;
struct NimbaraHostListReply;

// What the pane asks of the main frame about the hosted service.
class INimbaraPaneFrame {
 public:
  virtual ~INimbaraPaneFrame() = default;
  virtual BOOL RefreshHostList(HWND pane, const KxString& profile, NimbaraConnectInfo* info,
                               bool forceLogOn, bool acceptNotModified, bool firstList) = 0;
  virtual bool IsRefreshBusy() = 0;
  virtual BOOL CreateProfile(KxString& name, const KxString& domain) = 0;
  virtual BOOL DeleteProfile(const KxString& name, bool refreshViews) = 0;
  virtual BOOL RenameProfile(const KxString& oldName, const KxString& newName,
                             bool refreshViews) = 0;
  virtual void ForgetCredentials(const KxString& profile) = 0;
  virtual void LogOffSession() = 0;
  virtual KxString DataFolder() = 0;
  virtual KxXmlConfigKovraGuest* Config() = 0;
};

// The name an item of the record shows: its display name, else its Host name.
KxString NimbaraShownName(const CRetrieveHostListItem& record);

// What tells Hosts apart in a merge: Host name, user and shown name, all exact.
std::string NimbaraItemKey(const KxString& hostName, const KxString& userName,
                           const KxString& shownName);

// The domain list's entry kinds.
struct NimbaraAccountEntry {
  KxString profileName;
  int kind = 0;  // 0 a profile, 1 "<Log on>", 2 "<Log off>", 3 "<Logged off>"
};

class CDlgActionNimbara : public CBaseActionDlg {
  DECLARE_DYNAMIC(CDlgActionNimbara)

 public:
  static constexpr UINT IDD = 600;
  static constexpr int IDC_REFRESH = 6201;
  static constexpr int IDC_VIEW = 6202;
  static constexpr int IDC_DOMAIN = 6203;
  static constexpr int IDC_FRAME = 6204;
  static constexpr int IDC_SEARCH = 6206;
  static constexpr int IDC_QUIVEN_CONNECT = 6207;
  static constexpr int IDC_QUIVEN_ID = 6208;
  static constexpr int IDC_QUIVEN_COPY = 6209;
  static constexpr UINT_PTR kRefreshTimer = 1010;
  static constexpr UINT kActivePeriod = 10000;
  static constexpr UINT kInactivePeriod = 600000;
  // The turns of the merge and filter passes, and the domain choice's wait.
  static constexpr UINT kMsgMergeTurn = WM_APP + 0x140;
  static constexpr UINT kMsgFilterTurn = WM_APP + 0x141;
  static constexpr UINT_PTR kDomainWaitTimer = 1011;

  enum LogonState { kLoggedOn = 0, kLogOnAsked = 1, kLoggedOff = 3, kUnknown = -1 };

  explicit CDlgActionNimbara(CWnd* parent = nullptr);
  ~CDlgActionNimbara() override;

  // The frame the pane asks (the program's main frame unless a test sets its own).
  void SetNimbaraFrame(INimbaraPaneFrame* frame) { m_nimbaraFrame = frame; }

  void BuildControlRecords() override;
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  void Localize(CResourceManager& resources) override;
  void InitSortTable(DlgSortEntry* table, int count) override;
  void LoadFromConfig(KxXmlConfig* document) override;
  void StoreToConfig(KxXmlConfig* document) override;
  void RecheckExternalChange(BOOL activating) override;
  void FillImageTable(PaneImageSource* table, int count) override;
  bool UsesImageList(int size) const override { return size >= 0 && size <= 2; }
  // The search box's cue follows the view, whichever command changed it.
  bool SetViewMode(bool report, bool large) override;
  CSessionListItem* FindItem(CISabrel* connection) const override;
  void DeleteItemData(CSessionListItem* item) override;
  void DeleteRow(int row) override;
  void UpdateKindCommand(DWORD kind, CCmdUI* cmdUI, UINT commandId) override;
  void RunKinds(DWORD kinds, UINT commandId, CSessionListItem* item, bool multiple,
                ConnectRequest** requestSlot, const NimbaraConnectInfo* connectInfo,
                bool* stop) override;
  bool OnRefreshKey() override;
  void OnUpdateConnectionProperties(CCmdUI* cmdUI) override;
  // Reset is offered only for a Host under the mouse that has its own properties.
  void AdjustContextMenu(CMenu* menu, CSessionListItem* item) override;
  void OnUpdateResetConnectionProperties(CCmdUI* cmdUI) override;
  // The chosen Host's own connection properties, edited on the sheet, or reset (after the
  // operator's yes) by deleting its file.
  void EditHostProperties();
  void ResetHostProperties();
  CString GetItemFilePath(int row, bool nameOnly) override;
  bool RemoveRowIfFileGone(int, bool) override { return false; }
  void OnDragFinished(const std::vector<CString>& paths, DROPEFFECT effect) override;

  // Logs on to the chosen domain when needed and asks for a fresh Host list.
  virtual void LogOnAndRefresh();
  // The communication profile of the chosen domain; empty while logged off.
  KxString GetAccountName() const { return m_profileName; }

  // Makes the pane the visible one or not: the refresh period follows, and becoming active
  // refreshes at once.
  void SetActive(bool active);
  void LogOff(int entryIndex, bool forgetCredentials);
  // The Host records of a reply merged into the items (tests and the fuzz target call it
  // with a reply of their own); the reply is freed when done.
  void TakeReply(NimbaraHostListReply* reply);
  void ConnectQuivenHost(DWORD kinds, UINT commandId);

  // ---- what tests read ----
  int LogonState() const { return m_logonState; }
  bool IsRefreshBusy() const { return m_refreshBusy; }
  bool IsMerging() const { return m_merge.Running(); }
  bool IsFiltering() const { return m_filter.Running(); }
  bool QuivenShown() const { return m_quivenShown; }
  bool NoticeShown() const { return m_noticeShown; }
  const NimbaraConnectInfo& ConnectInfo() const { return m_connectInfo; }
  const std::vector<CSessionListItem*>& Items() const { return m_items; }
  const KxString& HostFolder() const { return m_hostFolder; }
  UINT RefreshPeriod() const;
  bool HighDpiSpacing() const { return m_dpiSpacing; }
  CComboBox& DomainList() { return m_domains; }
  // Drag files go to a private folder of the pane's own (0700).
  const CString& DragFolder();

 protected:
  void OnSize(UINT type, int cx, int cy);
  void OnDestroy();
  int OnCreate(LPCREATESTRUCT create);
  void OnTimer(UINT_PTR id);
  LRESULT OnHostListReply(WPARAM wParam, LPARAM lParam);
  LRESULT OnOnDemand(WPARAM wParam, LPARAM lParam);
  LRESULT OnMergeTurn(WPARAM wParam, LPARAM lParam);
  LRESULT OnFilterTurn(WPARAM wParam, LPARAM lParam);
  void OnDomainChange();
  void OnRefreshClicked();
  void OnViewClicked();
  void OnSearchChanged();
  void OnIdChanged();
  void OnIdSetFocus() { m_idHasFocus = true; }
  void OnIdKillFocus() { m_idHasFocus = false; }
  void OnQuivenConnect() { ConnectQuivenHost(0, 0); }
  void OnCopyDownload();
  void OnKindCommand(UINT id);
  void OnListDoubleClick(NMHDR* notify, LRESULT* result);
  void OnListRightClick(NMHDR* notify, LRESULT* result) { ShowContextMenu(notify, result); }
  void OnListItemChanged(NMHDR* notify, LRESULT* result) { OnItemStateChanged(notify, result); }
  DECLARE_MESSAGE_MAP()

 private:
  INimbaraPaneFrame* Frame();
  void ClearDomainList();
  NimbaraAccountEntry* EntryAt(int index) const;
  int FindEntryOfKind(int kind) const;
  void SelectLogOffEntry();
  void ClearHosts();
  void AddHostItem(const CRetrieveHostListItem& record);
  bool Passes(const CSessionListItem& item) const;
  void ShowItem(CSessionListItem* item, bool show);
  void StartFilter();
  void ScheduleRefresh();
  void StopRefreshTimer();
  void RefreshNow();
  void UpdateCueBanners();
  void UpdateNotice();
  void ShowQuiven(bool show);
  void Arrange();
  void EnableDomainControls(bool enable);
  void FinishReply(NimbaraHostListReply* reply);
  // On a monitor scaled above 100 %, the icon grid from the first row's bounds (once per
  // view change, when a row is there).
  void UpdateIconSpacing();
  KxString PropertiesPath(const KxString& hostName) const;

  INimbaraPaneFrame* m_nimbaraFrame = nullptr;
  CComboBox m_domains;
  CButton m_refresh;
  CButton m_viewButton;
  CEdit m_search;
  CEdit m_quivenId;
  CButton m_quivenConnect;
  CButton m_quivenCopy;
  std::unique_ptr<CDlgNimbaraNoHostsOnline> m_notice;

  bool m_modified = false;
  std::u16string m_searchText;
  KxString m_domainText;
  int m_logonState = kLoggedOff;
  KxString m_profileName;
  KxString m_hostFolder;
  NimbaraConnectInfo m_connectInfo;
  std::vector<CSessionListItem*> m_items;
  CString m_dragFolder;
  std::u16string m_lastId;
  bool m_active = false;
  bool m_refreshBusy = false;
  bool m_quivenShown = false;
  bool m_idHasFocus = false;
  bool m_idGuard = false;
  bool m_noticeShown = false;
  bool m_noticeApplied = false;
  UINT m_timerPeriod = 0;
  bool m_newLogOn = false;
  bool m_dpiSpacing = false;
  bool m_spacingPending = false;
  int m_newEntry = -1;

  pgr::ui::ItemPass m_merge{kMsgMergeTurn, 20};
  pgr::ui::ItemPass m_filter{kMsgFilterTurn, 20};
  pgr::ui::RetryWait m_domainWait{kDomainWaitTimer, 100, 21};
  // The reply being merged and where the merge stands.
  NimbaraHostListReply* m_reply = nullptr;
  std::size_t m_mergeIndex = 0;
  bool m_mergeChanged = false;
  bool m_mergeAdding = false;
  std::unordered_multimap<std::string, std::size_t> m_mergeKeys;
  std::size_t m_filterIndex = 0;
  bool m_filterChanged = false;
};
