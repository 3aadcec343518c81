#include "platform/ui/afx_dialog.h"

#include "platform/ui/afx_app.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/focus.h"
#include "platform/ui/modal.h"

namespace {

// The dialog whose window is being made: the dialog procedure ties it to the first
// unknown dialog window it sees, which is the new one (it is called before WM_INITDIALOG).
thread_local CDialog* g_dialogInit = nullptr;

// A modal dialog's loop offers each message (keys typed through Qt included) to the
// application's pre-translation, which walks the CWnd chain from the message's window,
// before the dialog manager sees it: a control's PreTranslateMessage inside the dialog
// keeps its keys.
bool ModalPreTranslate(void* /*context*/, MSG* msg) {
  if (CWinApp* app = AfxGetApp()) return app->PreTranslateMessage(msg) != FALSE;
  return AfxPreTranslateMessage(msg) != FALSE;
}

HWND ModalOwner(CWnd* parent) {
  if (parent && parent->m_hWnd) return parent->m_hWnd;
  CWnd* main = AfxGetMainWnd();
  return main ? main->m_hWnd : nullptr;
}

}  // namespace

IMPLEMENT_DYNAMIC(CDialog, CWnd)

BEGIN_MESSAGE_MAP(CDialog, CWnd)
ON_COMMAND(IDOK, OnOK)
ON_COMMAND(IDCANCEL, OnCancel)
END_MESSAGE_MAP()

INT_PTR AfxDlgProc(HWND hwnd, UINT message, WPARAM /*wParam*/, LPARAM lParam) {
  auto* dialog = static_cast<CDialog*>(CWnd::FromHandlePermanent(hwnd));
  if (!dialog) {
    CDialog* pending = g_dialogInit;
    if (!pending && message == WM_INITDIALOG) pending = reinterpret_cast<CDialog*>(lParam);
    if (!pending || pending->m_hWnd) return FALSE;
    g_dialogInit = nullptr;
    // From here on the object's map sees the window's messages, the dialog manager's
    // procedure being the default.
    if (!pending->SubclassWindow(hwnd)) return FALSE;
    dialog = pending;
  }
  if (message == WM_INITDIALOG) return dialog->OnInitDialog();
  return FALSE;
}

INT_PTR CDialog::DoModal() {
  if (m_hWnd) return -1;
  m_bModal = true;
  CDialog* const saved = g_dialogInit;
  g_dialogInit = this;
  pgr::ui::detail::SetNextDialogPreTranslate(&ModalPreTranslate, this);
  const INT_PTR result = DialogBoxParamW(
      AfxGetResourceHandle(), MAKEINTRESOURCEW(static_cast<WORD>(m_lpszTemplateName)),
      ModalOwner(m_pParentWnd), &AfxDlgProc, reinterpret_cast<LPARAM>(this));
  if (g_dialogInit == this) g_dialogInit = saved;
  pgr::ui::detail::SetNextDialogPreTranslate(nullptr, nullptr);  // a template not found
  m_bModal = false;
  return result;
}

BOOL CDialog::Create(UINT templateId, CWnd* parent) {
  if (m_hWnd) return FALSE;
  m_lpszTemplateName = templateId;
  if (!m_nIDHelp) m_nIDHelp = templateId;
  if (parent) m_pParentWnd = parent;
  m_bModal = false;
  CDialog* const saved = g_dialogInit;
  g_dialogInit = this;
  const HWND hwnd = CreateDialogParamW(
      AfxGetResourceHandle(), MAKEINTRESOURCEW(static_cast<WORD>(templateId)),
      m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr, &AfxDlgProc, reinterpret_cast<LPARAM>(this));
  if (g_dialogInit == this) g_dialogInit = saved;
  // A window that existed and went during creation has run PostNcDestroy already.
  return hwnd != nullptr && m_hWnd == hwnd;
}

BOOL CDialog::OnInitDialog() {
  UpdateData(FALSE);
  return TRUE;
}

void CDialog::OnOK() {
  if (!UpdateData(TRUE)) return;
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

void CDialog::EndDialog(int result) {
  if (m_hWnd) ::EndDialog(m_hWnd, result);
}

DWORD CDialog::GetDefID() const { return static_cast<DWORD>(SendMessage(DM_GETDEFID, 0, 0)); }
void CDialog::SetDefID(UINT id) { SendMessage(DM_SETDEFID, id, 0); }
void CDialog::NextDlgCtrl() const { SendMessage(WM_NEXTDLGCTL, 0, 0); }
void CDialog::PrevDlgCtrl() const { SendMessage(WM_NEXTDLGCTL, 1, 0); }
void CDialog::GotoDlgCtrl(CWnd* control) {
  if (control && control->m_hWnd)
    SendMessage(WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control->m_hWnd), 1);
}

BOOL CDialog::PreTranslateMessage(MSG* msg) {
  // A modeless dialog's keys (Tab, Enter, Escape...) go through the dialog manager; a
  // modal one's loop does that itself.
  if (!m_bModal && m_hWnd && msg->message >= WM_KEYFIRST && msg->message <= WM_KEYLAST) {
    return ::IsDialogMessageW(m_hWnd, msg);
  }
  return FALSE;
}
