#pragma once
// The status window of a command sent to several Hosts (template 622): one row per Host
// with the command, the Host's name, the communication profile and the latest status
// text, and a check box "Close window on successful completion" kept at once in the
// current user's registry (program key, "CloseMultiWindowOnSuccess").
//
// Row states, as the main frame uses them: 0 waits to be started, 1 to 6 are pending (a
// connection runs for the row), 7 and 10 ended successfully, 8 and 10 are final (a final
// row's status no longer changes). With the check box on, the window closes itself once
// every row ended successfully.
//
// Ownership: the creator makes the object with new and keeps it. "Close" and Cancel post
// kStatusWindowCloseMessage to the owner given at construction (lParam: this object); the
// owner destroys the window, deletes the object and forgets it (acting only when lParam is
// the window it keeps: the message is posted). Without an owner the
// window destroys itself and the object stays its creator's. Row records belong to the
// window and are freed when it is destroyed.
//
// Only the GUI thread uses it.

#include "platform/ui/afx_controls.h"
#include "platform/ui/afx_listtree.h"
#include "platform/ui/afx_string.h"
#include "products/winnt/guest/framework/cfg_base.h"

inline constexpr UINT IDD_STATUS_MULTI = 622;
inline constexpr int IDC_STATUS_LIST = 4656;
inline constexpr int IDC_STATUS_CLOSE_ON_SUCCESS = 4657;
inline constexpr int IDC_STATUS_CLOSE = 4062;

// The column titles.
inline constexpr UINT IDS_STATUS_COMMAND = 20709;
inline constexpr UINT IDS_STATUS_HOST = 20728;
inline constexpr UINT IDS_STATUS_PROFILE = 20703;
inline constexpr UINT IDS_STATUS_STATUS = 20710;

// Posted to the owner by "Close" and Cancel; lParam is the CDlgStatusMultiConnection.
inline constexpr UINT kStatusWindowCloseMessage = WM_APP + 622;

inline constexpr int kStatusRowIdle = 0;
inline constexpr int kStatusRowDone = 7;
inline constexpr int kStatusRowFailed = 8;
inline constexpr int kStatusRowClosed = 10;

// One Host's row.
struct StatusRowRecord {
  void* key = nullptr;    // the requester's object; cleared once the row ended successfully
  int keyNumber = 0;
  CString text;           // the command
  int state = 0;
  DWORD spare = 0;
};

class CDlgStatusMultiConnection : public CDlgBaseCfg {
  DECLARE_DYNAMIC(CDlgStatusMultiConnection)

 public:
  explicit CDlgStatusMultiConnection(CWnd* owner = nullptr);
  ~CDlgStatusMultiConnection() override;

  // Makes the window (unowned, top-level, shown and brought to the front); FALSE when it
  // could not be made.
  BOOL CreateStatusWindow();

  // Appends a row; state -1 means 1. The row's index, or -1 without a window.
  int AddRow(void* key, const WCHAR* command, const WCHAR* hostName, const WCHAR* profile,
             int keyNumber, int state = -1);
  // The row of `key` (and of `keyNumber` unless that is -1): unless the row is final (8,
  // 10), its status shows `status` with each "\r\n\r\n" written as ". " and, unless -1,
  // it takes `state`. TRUE when there is such a row, final or not.
  BOOL UpdateRow(void* key, const WCHAR* status, int keyNumber = -1, int state = -1);
  // The index of the row of `key` (and `keyNumber` unless -1), or -1 (always for a null
  // key).
  int FindRow(void* key, int keyNumber = -1) const;
  // Rows in states 1 to 6.
  int CountPending() const;
  // The first row waiting to be started (state 0), or -1.
  int NextPendingRow() const;
  // Its key, or null.
  void* FirstIdleKey() const;
  // Removes the row and frees its record; FALSE for no such row.
  BOOL DeleteRow(int index);

  int RowCount() const;
  // The row's record (owned by the window), or null.
  const StatusRowRecord* RowAt(int index) const;
  // The status the row shows; empty for no such row.
  CString RowStatusText(int index) const;
  CWnd* GetOwnerWnd() const { return m_pOwner; }

  void BuildControlRecords() override;
  void Localize(CResourceManager& resources) override;

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  // Enter does not end a modeless window.
  void OnOK() override {}
  void OnCancel() override;
  void OnCloseButton();
  void OnCloseOnSuccessClicked();
  void OnDestroy();

  DECLARE_MESSAGE_MAP()

 private:
  StatusRowRecord* Record(int index) const;
  void CloseThroughOwner();

  CWnd* m_pOwner = nullptr;
  CListCtrl m_list;
  CButton m_closeOnSuccess;
  bool m_bCloseOnSuccess = false;
};
