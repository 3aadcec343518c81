// The mini frame of floating panes, with its roll check.

#include "platform/ui/afx_paneframe.h"

#include "platform/ui/focus.h"
#include "platform/ui/timer.h"
#include "platform/ui/window.h"

// Runs a popup window around a floating pane. Create makes it hidden and starts a repeating timer,
// WindowProc hands the ticks to OnCheckRollState, and destruction stops the timer before the
// object deletes itself. SizeToContent fits the frame around the pane given to SetPane, so it
// needs both windows to exist. Because PostNcDestroy deletes the object, a frame must come from
// new and must not be touched once its window is gone.
IMPLEMENT_DYNCREATE(CPaneFrameWnd, CWnd)

UINT CPaneFrameWnd::m_nRollTimeOut = 250;

CPaneFrameWnd::~CPaneFrameWnd() = default;

BOOL CPaneFrameWnd::Create(const WCHAR* title, DWORD style, const RECT& rect, CWnd* owner) {
  HWND ownerWindow = nullptr;
  // A popup is owned by a top-level window, so a child passed as owner is replaced by its root. A
  // null or windowless owner leaves the frame unowned.
  if (owner != nullptr && owner->m_hWnd != nullptr) ownerWindow = ::GetAncestor(owner->m_hWnd, GA_ROOT);
  style = (style & ~(WS_CHILD | WS_VISIBLE)) | WS_POPUP | WS_CAPTION | WS_CLIPCHILDREN;
  if (!CWnd::CreateEx(WS_EX_TOOLWINDOW, nullptr, title, style, rect.left, rect.top, rect.right - rect.left,
                      rect.bottom - rect.top, ownerWindow, nullptr)) {
    return FALSE;
  }
  ::SetTimer(m_hWnd, kRollCheckTimer, m_nRollTimeOut, nullptr);
  return TRUE;
}

void CPaneFrameWnd::SizeToContent() {
  if (m_hWnd == nullptr || pane_ == nullptr || pane_->m_hWnd == nullptr) return;
  RECT paneRect;
  ::GetWindowRect(pane_->m_hWnd, &paneRect);
  // The wanted client area starts at 0,0. AdjustWindowRectEx can move left and top below zero, so
  // the window size is taken as right - left and bottom - top.
  RECT want{0, 0, paneRect.right - paneRect.left, paneRect.bottom - paneRect.top};
  AdjustWindowRectEx(&want, GetStyle(), FALSE, static_cast<DWORD>(GetWindowLongPtrW(m_hWnd, GWL_EXSTYLE)));
  ::SetWindowPos(m_hWnd, nullptr, 0, 0, want.right - want.left, want.bottom - want.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  ::SetWindowPos(pane_->m_hWnd, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CPaneFrameWnd::OnCheckRollState() {}

BOOL CPaneFrameWnd::IsRollDown() const {
  if (m_hWnd == nullptr) return FALSE;
  RECT r;
  ::GetWindowRect(m_hWnd, &r);
  POINT p;
  GetCursorPos(&p);
  return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom ? TRUE : FALSE;
}

BOOL CPaneFrameWnd::IsRollUp() const { return m_hWnd != nullptr && !IsRollDown() ? TRUE : FALSE; }

LRESULT CPaneFrameWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_TIMER:
      if (wParam == kRollCheckTimer) {
        OnCheckRollState();
        return 0;
      }
      break;
    case WM_CLOSE:
      // Closing a mini frame hides its pane; the pane decides about its own end.
      if (pane_ != nullptr && pane_->m_hWnd != nullptr) {
        ShowWindow(SW_HIDE);
        return 0;
      }
      break;
    case WM_DESTROY:
      ::KillTimer(m_hWnd, kRollCheckTimer);
      break;
    default:
      break;
  }
  return CWnd::WindowProc(message, wParam, lParam);
}

void CPaneFrameWnd::PostNcDestroy() { delete this; }
