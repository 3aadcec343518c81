#include "products/winnt/guest/framework/dlg_wait.h"

#include <algorithm>

#include "platform/gdi/gdi.h"
#include "platform/ui/afx_ddx.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/focus.h"
#include "platform/ui/message.h"
#include "platform/ui/paint.h"
#include "products/winnt/guest/framework/dlg_base.h"

namespace {

int g_frameworkLook = kLookSystem;

}  // namespace

IMPLEMENT_DYNAMIC(CDlgWait, CDialog)

BEGIN_MESSAGE_MAP(CDlgWait, CDialog)
ON_WM_TIMER()
ON_WM_DESTROY()
ON_WM_ERASEBKGND()
ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

CDlgWait::CDlgWait(CWnd* parent) : CDialog(IDD_WAIT, parent), m_pParent(parent) {}

CDlgWait::~CDlgWait() = default;

void CDlgWait::SetFrameworkLook(int style) { g_frameworkLook = style; }
int CDlgWait::GetFrameworkLook() { return g_frameworkLook; }

WaitColors CDlgWait::ColorsFor(bool styled, int style) {
  if (styled) {
    switch (style) {
      case kLookBlue:
        return {0xFDEFE4, 0x8B3608};
      case kLookBlack:
        return {0x5A5A5A, 0xFFFFFF};
      case kLookSilver:
        return {0xE0E0E0, 0x000000};
      default:  // aqua and the system's look keep the system's colours
        break;
    }
  }
  return {static_cast<COLORREF>(GetSysColor(COLOR_3DFACE)),
          static_cast<COLORREF>(GetSysColor(COLOR_BTNTEXT))};
}

void CDlgWait::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, IDC_WAIT_MESSAGE, m_message);
  DDX_Control(dx, IDCANCEL, m_cancel);
  DDX_Control(dx, IDOK, m_ok);
  DDX_Control(dx, IDC_WAIT_PROGRESS, m_progress);
}

BOOL CDlgWait::OnInitDialog() {
  // A notice stands alone on the desktop: nothing owns it, so it outlives a closing owner
  // only until its own timer ends it.
  if (m_bModeless) SetWindowLongPtrW(m_hWnd, GWLP_HWNDPARENT, 0);
  CDialog::OnInitDialog();
  if (m_bHasText) ShowMessage();
  // A Cancel asked for before the window existed.
  if (m_bCancelNotify && m_cancel.m_hWnd) m_cancel.ShowWindow(SW_SHOW);
  ApplyColors();
  if (m_message.m_hWnd) {
    m_message.SetFocus();
    m_message.GetWindowRect(&m_rcMessage);
    ScreenToClient(&m_rcMessage);
  }
  if (m_bTopmost) {
    PutInTopmostBand(true);
  } else {
    ::BringWindowToTop(m_hWnd);
  }
  return FALSE;  // the focus is set
}

BOOL CDlgWait::ShowModeless(UINT captionId, UINT textId, UINT autoCloseMs) {
  if (m_hWnd) return FALSE;
  m_bModeless = true;
  // Made without parent; the parent kept in m_pParent only places the notice.
  m_pParentWnd = nullptr;
  if (!Create(IDD_WAIT_NOTICE, nullptr)) {
    m_pParentWnd = m_pParent;
    m_bModeless = false;  // no window: the caller still owns the object
    return FALSE;
  }
  SetWindowText(LoadUiString(captionId));
  SetTextId(textId);
  if (m_pParent && ::IsWindow(m_pParent->GetSafeHwnd())) FitNoticeOverParent();
  if (autoCloseMs > 0) m_nCloseTimer = SetTimer(kWaitCloseTimer, autoCloseMs);
  ApplyColors();
  ShowWindow(SW_SHOW);
  m_bTopmost = true;
  PutInTopmostBand(true);
  return TRUE;
}

void CDlgWait::FitNoticeOverParent() {
  if (!m_message.m_hWnd) return;
  const CString text = m_message.GetWindowTextString();

  // The text's width in the field's own font.
  HFONT font = reinterpret_cast<HFONT>(m_message.SendMessage(WM_GETFONT));
  if (font == nullptr) font = pgr::ui::DialogFont(m_hWnd);
  HDC dc = ::GetDC(m_message.m_hWnd);
  HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
  SIZE extent{};
  GetTextExtentPoint32W(dc, text.GetString(), text.GetLength(), &extent);
  if (old) SelectObject(dc, old);
  ::ReleaseDC(m_message.m_hWnd, dc);

  CRect field;
  m_message.GetClientRect(&field);
  // A field narrower than its 10-pixel inset would divide by zero or less; it holds one
  // character per line then.
  const int usable = std::max(1, field.Width() - 10);
  const int lines = extent.cx / usable + 1;

  CRect window;
  GetWindowRect(&window);
  const int width = window.Width();
  int height = window.Height();
  if (lines * extent.cy > height - 20) height = lines * extent.cy + 20;
  m_message.MoveWindow(5, 10, width - 10, height - 20);

  CRect parent;
  m_pParent->GetWindowRect(&parent);
  const int left = parent.left + (parent.Width() - width) / 2;
  const int top = parent.top + (parent.Height() - height) / 5;
  SetWindowPos(nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void CDlgWait::SetText(const WCHAR* text) {
  m_strText = text ? text : u"";
  m_bHasText = true;
  if (m_message.m_hWnd) ShowMessage();
}

void CDlgWait::SetTextId(UINT textId) { SetText(LoadUiString(textId)); }

void CDlgWait::ShowMessage() {
  if (!m_message.m_hWnd) return;
  m_message.ModifyStyle(ES_LEFT | ES_RIGHT, ES_CENTER);
  m_message.SetWindowText(m_strText);
}

void CDlgWait::SetCancelNotify(bool enable, HWND target, UINT message, LPARAM value) {
  m_bCancelNotify = enable;
  m_hCancelTarget = enable ? target : nullptr;
  m_nCancelMessage = enable ? message : 0;
  m_lCancelValue = enable ? value : 0;
  if (m_cancel.m_hWnd) {
    m_cancel.ShowWindow(enable ? SW_SHOW : SW_HIDE);
    if (enable) m_cancel.EnableWindow(TRUE);
  }
}

void CDlgWait::EnableCancel(bool enable) {
  if (m_cancel.m_hWnd) m_cancel.EnableWindow(enable ? TRUE : FALSE);
}

void CDlgWait::SetProgress(bool show, int position, int maximum) {
  if (!m_progress.m_hWnd) return;
  if (show && !m_bProgressVisible) {
    CRect bar;
    m_progress.GetWindowRect(&bar);
    ScreenToClient(&bar);
    CRect field = m_rcMessage;
    field.bottom = bar.top;
    m_message.MoveWindow(&field);
    m_progress.SetRange32(0, maximum);
  }
  m_bProgressVisible = show;
  m_progress.ShowWindow(show ? SW_SHOW : SW_HIDE);
  m_progress.SetPos(position);
}

void CDlgWait::DelayShow(UINT milliseconds) {
  if (m_hWnd) m_nShowTimer = SetTimer(kWaitShowTimer, milliseconds);
}

void CDlgWait::SetTopmost(bool on) {
  if (m_hWnd && on != m_bTopmost) PutInTopmostBand(on);
  m_bTopmost = on;
}

void CDlgWait::PutInTopmostBand(bool on) {
  ::SetWindowPos(m_hWnd, on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void CDlgWait::SetBackgroundColor(COLORREF color) {
  m_crCustomBackground = color;
  m_bCustomBackground = true;
  if (m_hWnd) {
    ApplyColors();
    Invalidate();
  }
}

void CDlgWait::SetStyled(bool styled) {
  m_bStyled = styled;
  if (m_hWnd) {
    ApplyColors();
    Invalidate();
  }
}

void CDlgWait::ApplyColors() {
  const WaitColors colors = ColorsFor(m_bStyled, g_frameworkLook);
  m_crBackground = colors.background;
  m_crText = colors.text;
  m_brBackground.DeleteObject();
  m_brBackground.CreateSolidBrush(m_bCustomBackground && !m_bStyled ? m_crCustomBackground
                                                                    : m_crBackground);
}

void CDlgWait::OnOK() {}

void CDlgWait::OnCancel() {
  // Enter on a disabled Cancel (Escape, the close box) must not tell the target twice.
  if (m_cancel.m_hWnd && !m_cancel.IsWindowEnabled()) return;
  if (m_cancel.m_hWnd) m_cancel.EnableWindow(FALSE);
  if (m_bCancelNotify && m_hCancelTarget) {
    ::PostMessageW(m_hCancelTarget, m_nCancelMessage, 0, m_lCancelValue);
  }
}

void CDlgWait::OnTimer(UINT_PTR id) {
  if (id == kWaitShowTimer) {
    KillTimer(kWaitShowTimer);
    m_nShowTimer = 0;
    ShowWindow(SW_SHOW);
    return;
  }
  if (id == kWaitCloseTimer) {
    KillTimer(kWaitCloseTimer);
    m_nCloseTimer = 0;
    // A notice deletes itself here (PostNcDestroy): nothing may touch the object after.
    DestroyWindow();
    return;
  }
  Default();
}

void CDlgWait::OnDestroy() {
  if (m_nShowTimer) KillTimer(kWaitShowTimer);
  if (m_nCloseTimer) KillTimer(kWaitCloseTimer);
  m_nShowTimer = m_nCloseTimer = 0;
  Default();
}

void CDlgWait::PostNcDestroy() {
  if (m_bModeless) delete this;
}

BOOL CDlgWait::OnEraseBkgnd(CDC* dc) {
  if (m_bStyled || m_bCustomBackground) {
    CRect client;
    GetClientRect(&client);
    dc->FillSolidRect(&client, m_bStyled ? m_crBackground : m_crCustomBackground);
    return TRUE;
  }
  return static_cast<BOOL>(Default());
}

HBRUSH CDlgWait::OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor) {
  if (m_bStyled) {
    if (ctlColor == CTLCOLOR_STATIC) {
      SetBkMode(*dc, TRANSPARENT);
      SetTextColor(*dc, m_crText);
      return static_cast<HBRUSH>(GetStockObject(HOLLOW_BRUSH));
    }
  } else if (m_bCustomBackground) {
    if (ctlColor == CTLCOLOR_DLG || (wnd && wnd->GetDlgCtrlID() == IDC_WAIT_MESSAGE)) {
      SetBkColor(*dc, m_crCustomBackground);
      return static_cast<HBRUSH>(m_brBackground.m_hObject);
    }
  }
  return reinterpret_cast<HBRUSH>(Default());
}
