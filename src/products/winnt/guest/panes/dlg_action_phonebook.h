#pragma once
// The phonebook pane of the Remote Control tab (template 603): the Host entries ("*.rzp"
// files) of the phonebook folder selected in the navigation tree. It starts sessions on
// its entries, edits, creates and deletes entries, asks the main frame for new folders,
// and moves or copies entry files by drag and drop: rows dragged out offer their files,
// files dropped from elsewhere move (or, with Ctrl, copy) into the folder shown. A dropped
// file that does not read as an entry is refused before anything is moved or copied.
//
// Unlike the connect list it derives from, the pane shows pictures: a PC with one mark
// per open session kind, in report rows and in the icon view.
//
// Only the GUI thread uses it.

#include "platform/ui/afx_string.h"
#include "products/winnt/guest/panes/dlg_action_connect_list.h"

class CDlgActionPhoneBook : public CDlgActionConnectList {
  DECLARE_DYNAMIC(CDlgActionPhoneBook)

 public:
  static constexpr UINT IDD = 603;
  static constexpr int IDC_FRAME = 6250;
  static constexpr int IDC_ENTRIES = 6205;
  static constexpr UINT kContextMenu = 122;

  // The registry values that keep the view mode.
  static constexpr WCHAR kViewReportValue[] = u"ActionPhoneBookViewReport";
  static constexpr WCHAR kViewLargeIconValue[] = u"ActionPhoneBookViewLargeIcon";

  explicit CDlgActionPhoneBook(CWnd* parent = nullptr);
  ~CDlgActionPhoneBook() override;

  void BuildControlRecords() override;

  // Shows the entry files of `folder` (ending in a separator, as the main frame passes it)
  // that match `pattern`, once the configuration was loaded and when the folder is not the
  // one shown; `force` reloads in any case.
  void LoadFolder(const CString& folder, const CString& pattern, bool force) override;
  int AddEntryFromFile(const CString& path) override;
  bool AddEntry() override;
  bool CreateFolder() override;
  bool RefreshEntry(CSessionListItem* item) override;

  // The row of the entry added when `path` lies in the folder shown; -1 when not added.
  int AddEntryIfInFolder(const CString& path);
  // Whether the keyboard focus is in the pane.
  bool HasFocus() const;
  // The entry file of the focused row; empty with no focused row.
  CString GetFocusedEntryFile() const;

  const CString& CurrentPattern() const { return m_pattern; }
  bool IsInitialised() const { return m_bInitialised; }

  // ---- overrides ----
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  void LoadFromConfig(KxXmlConfig* document) override;
  UINT GetContextMenuId() const override { return kContextMenu; }
  bool OnRefreshKey() override;
  bool UsesImageList(int size) const override;
  void FillImageTable(PaneImageSource* table, int count) override;
  void InitSortTable(DlgSortEntry* table, int count) override;
  BOOL OnDropFile(const CString& path, BOOL move, BOOL moveAgain, BOOL isFolder,
                  DROPEFFECT effect, CPoint point) override;
  void OnDragOver(DROPEFFECT* effect, DWORD keyState, CPoint point) override;

 protected:
  void OnDestroy();

 private:
  bool m_bInitialised = false;
  CString m_pattern = CString(u"*.rzp");

  DECLARE_MESSAGE_MAP()
};
