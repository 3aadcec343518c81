#include "products/winnt/guest/framework/dlg_status_multi.h"

#include <string>

#include "lib/kx/kx_registry.h"
#include "platform/ui/afx_ddx.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/focus.h"
#include "platform/ui/message.h"
#include "platform/ui/window.h"
#include "products/winnt/guest/framework/guest_settings.h"
#include "products/winnt/guest/framework/list_helpers.h"

namespace {

constexpr int kColumnStatus = 3;

struct Column {
  UINT title;
  int width;
};
constexpr Column kColumns[] = {
    {IDS_STATUS_COMMAND, 120},
    {IDS_STATUS_HOST, 120},
    {IDS_STATUS_PROFILE, 120},
    {IDS_STATUS_STATUS, 340},
};

bool IsPending(int state) { return state >= 1 && state <= 6; }
bool IsSuccess(int state) { return state == kStatusRowDone || state == kStatusRowClosed; }
bool IsFinal(int state) { return state == kStatusRowFailed || state == kStatusRowClosed; }

// Host messages come in paragraphs; one list line reads them as sentences.
CString OneLine(const WCHAR* text) {
  std::u16string s = text ? text : u"";
  for (std::size_t at = s.find(u"\r\n\r\n"); at != std::u16string::npos;
       at = s.find(u"\r\n\r\n", at + 2)) {
    s.replace(at, 4, u". ");
  }
  return CString(s.c_str());
}

}  // namespace

IMPLEMENT_DYNAMIC(CDlgStatusMultiConnection, CDlgBaseCfg)

BEGIN_MESSAGE_MAP(CDlgStatusMultiConnection, CDlgBaseCfg)
ON_BN_CLICKED(IDC_STATUS_CLOSE, OnCloseButton)
ON_BN_CLICKED(IDC_STATUS_CLOSE_ON_SUCCESS, OnCloseOnSuccessClicked)
ON_WM_DESTROY()
END_MESSAGE_MAP()

CDlgStatusMultiConnection::CDlgStatusMultiConnection(CWnd* owner)
    : CDlgBaseCfg(IDD_STATUS_MULTI, nullptr), m_pOwner(owner) {
  SetThemedBackground(false);
}

CDlgStatusMultiConnection::~CDlgStatusMultiConnection() {
  // A window still up when the object goes takes its rows with it.
  if (GetSafeHwnd()) DestroyWindow();
}

BOOL CDlgStatusMultiConnection::CreateStatusWindow() {
  // No parent: the window stands on its own beside the main window, in the task bar.
  if (!CDialog::Create(IDD_STATUS_MULTI, nullptr)) return FALSE;
  ShowWindow(SW_SHOW);
  BringWindowToTop(m_hWnd);
  SetForegroundWindow(m_hWnd);
  return TRUE;
}

void CDlgStatusMultiConnection::BuildControlRecords() {
  CSimpleControl::ClearLayout(m_records);
  m_nStringIdOffset = kControlStringIdOffset;
  m_records.SetRootForTemplate(m_nTemplateId, m_nStringIdOffset);
  for (int id : {IDOK, IDC_STATUS_CLOSE, IDC_STATUS_CLOSE_ON_SUCCESS}) {
    CSimpleControl::AddControl(m_records, kRecordSimple, id, {id + m_nStringIdOffset});
  }
}

void CDlgStatusMultiConnection::Localize(CResourceManager& resources) {
  CDlgBaseCfg::Localize(resources);
  if (!m_list.GetSafeHwnd()) return;
  for (int c = 0; c < ColumnCount(); ++c) {
    SetListColumnTitle(m_list, ColumnAt(c).listColumn, ColumnAt(c).titleStringId);
    FitListColumnToTitle(m_list, ColumnAt(c).listColumn);
  }
}

void CDlgStatusMultiConnection::DoDataExchange(CDataExchange* dx) {
  CDlgBaseCfg::DoDataExchange(dx);
  DDX_Control(dx, IDC_STATUS_LIST, m_list);
  DDX_Control(dx, IDC_STATUS_CLOSE_ON_SUCCESS, m_closeOnSuccess);
}

BOOL CDlgStatusMultiConnection::OnInitDialog() {
  CDlgBaseCfg::OnInitDialog();
  for (int c = 0; c < static_cast<int>(std::size(kColumns)); ++c) {
    // A title longer than its column's width (in the list's font, in any language)
    // widens the column rather than being cut.
    AddColumn(m_list, c, kColumns[c].title, LVCFMT_LEFT, kColumns[c].width, c);
    FitListColumnToTitle(m_list, c);
  }
  m_list.SetExtendedStyle(m_list.GetExtendedStyle() | LVS_EX_FULLROWSELECT);
  bool on = false;
  GetCloseMultiWindowOnSuccess(kGuestRegistryKey, &on);
  m_bCloseOnSuccess = on;
  m_closeOnSuccess.SetCheck(on ? BST_CHECKED : BST_UNCHECKED);
  return TRUE;
}

StatusRowRecord* CDlgStatusMultiConnection::Record(int index) const {
  if (!m_list.GetSafeHwnd() || index < 0 || index >= m_list.GetItemCount()) return nullptr;
  return reinterpret_cast<StatusRowRecord*>(m_list.GetItemData(index));
}

int CDlgStatusMultiConnection::RowCount() const {
  return m_list.GetSafeHwnd() ? m_list.GetItemCount() : 0;
}

const StatusRowRecord* CDlgStatusMultiConnection::RowAt(int index) const { return Record(index); }

int CDlgStatusMultiConnection::AddRow(void* key, const WCHAR* command, const WCHAR* hostName,
                                      const WCHAR* profile, int keyNumber, int state) {
  if (!m_list.GetSafeHwnd()) return -1;
  auto* record = new StatusRowRecord;
  record->key = key;
  record->keyNumber = keyNumber;
  record->text = command ? command : u"";
  record->state = state == -1 ? 1 : state;
  const int row = ListViewInsertRow(m_list, m_list.GetItemCount(), -1,
                                    reinterpret_cast<LPARAM>(record), record->text.GetString(),
                                    hostName ? hostName : u"", profile ? profile : u"");
  if (row < 0) delete record;
  return row;
}

int CDlgStatusMultiConnection::FindRow(void* key, int keyNumber) const {
  // A null key names no requester: rows that let go of theirs are never found by it.
  if (!key) return -1;
  for (int i = 0; i < RowCount(); ++i) {
    const StatusRowRecord* record = Record(i);
    if (record && record->key == key && (keyNumber == -1 || record->keyNumber == keyNumber)) {
      return i;
    }
  }
  return -1;
}

BOOL CDlgStatusMultiConnection::UpdateRow(void* key, const WCHAR* status, int keyNumber,
                                          int state) {
  const int row = FindRow(key, keyNumber);
  StatusRowRecord* record = Record(row);
  if (!record) return FALSE;
  if (IsFinal(record->state)) return TRUE;
  m_list.SetItemText(row, kColumnStatus, OneLine(status));
  if (state != -1) record->state = state;
  if (IsSuccess(record->state)) record->key = nullptr;

  if (m_closeOnSuccess.GetCheck() == BST_CHECKED) {
    bool allDone = true;
    for (int i = 0; i < RowCount() && allDone; ++i) {
      const StatusRowRecord* r = Record(i);
      allDone = r && IsSuccess(r->state);
    }
    if (allDone) PostMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  }
  return TRUE;
}

int CDlgStatusMultiConnection::CountPending() const {
  int pending = 0;
  for (int i = 0; i < RowCount(); ++i) {
    const StatusRowRecord* record = Record(i);
    if (record && IsPending(record->state)) ++pending;
  }
  return pending;
}

int CDlgStatusMultiConnection::NextPendingRow() const {
  for (int i = 0; i < RowCount(); ++i) {
    const StatusRowRecord* record = Record(i);
    if (record && record->state == kStatusRowIdle) return i;
  }
  return -1;
}

void* CDlgStatusMultiConnection::FirstIdleKey() const {
  const StatusRowRecord* record = Record(NextPendingRow());
  return record ? record->key : nullptr;
}

BOOL CDlgStatusMultiConnection::DeleteRow(int index) {
  StatusRowRecord* record = Record(index);
  if (index < 0 || index >= RowCount()) return FALSE;
  m_list.DeleteItem(index);
  delete record;
  return TRUE;
}

void CDlgStatusMultiConnection::OnCloseOnSuccessClicked() {
  m_bCloseOnSuccess = m_closeOnSuccess.GetCheck() == BST_CHECKED;
  SetCloseMultiWindowOnSuccess(kGuestRegistryKey, m_bCloseOnSuccess);
}

void CDlgStatusMultiConnection::CloseThroughOwner() {
  if (m_pOwner && m_pOwner->GetSafeHwnd()) {
    // Posted: the owner deletes this object, which must not happen inside its own handler.
    m_pOwner->PostMessage(kStatusWindowCloseMessage, 0, reinterpret_cast<LPARAM>(this));
    ShowWindow(SW_HIDE);
    return;
  }
  DestroyWindow();
}

void CDlgStatusMultiConnection::OnCancel() { CloseThroughOwner(); }

void CDlgStatusMultiConnection::OnCloseButton() { CloseThroughOwner(); }

void CDlgStatusMultiConnection::OnDestroy() {
  if (m_list.GetSafeHwnd()) {
    for (int i = 0; i < m_list.GetItemCount(); ++i) {
      delete reinterpret_cast<StatusRowRecord*>(m_list.GetItemData(i));
      m_list.SetItemData(i, 0);
    }
  }
  Default();
}

CString CDlgStatusMultiConnection::RowStatusText(int index) const {
  if (!m_list.GetSafeHwnd() || index < 0 || index >= RowCount()) return CString();
  return m_list.GetItemText(index, kColumnStatus);
}
