// The frame with docked bars, its layout and its placement.

#include "platform/ui/afx_frameex.h"

#include <algorithm>

#include "platform/ui/afx_appex.h"
#include "platform/ui/window.h"

IMPLEMENT_DYNCREATE(CFrameWndEx, CFrameWnd)

BEGIN_MESSAGE_MAP(CFrameWndEx, CFrameWnd)
ON_WM_SIZE()
ON_WM_CLOSE()
ON_WM_DESTROY()
END_MESSAGE_MAP()

CFrameWndEx::~CFrameWndEx() = default;

BOOL CFrameWndEx::LoadFrame(UINT resourceId, DWORD style, CWnd* parent, CCreateContext* context) {
  if (!CFrameWnd::LoadFrame(resourceId, style, parent, context)) return FALSE;
  if (auto* app = dynamic_cast<CWinAppEx*>(AfxGetApp())) {
    app->LoadState(this);
    app->ReloadWindowPlacement(this);
  }
  if (!IsIconic(m_hWnd) && !IsZoomed(m_hWnd)) GetWindowRect(&normalRect_);
  return TRUE;
}

BOOL CFrameWndEx::AddPane(CWnd* pane, DWORD alignment) {
  if (pane == nullptr || pane->m_hWnd == nullptr || ::GetParent(pane->m_hWnd) != m_hWnd) {
    return FALSE;
  }
  alignment &= CBRS_ALIGN_LEFT | CBRS_ALIGN_TOP | CBRS_ALIGN_RIGHT | CBRS_ALIGN_BOTTOM;
  // Exactly one edge.
  if (alignment == 0 || (alignment & (alignment - 1)) != 0) return FALSE;
  RemovePane(pane);
  panes_.push_back(Pane{pane, alignment});
  return TRUE;
}

BOOL CFrameWndEx::AddPaneFirst(CWnd* pane, DWORD alignment) {
  if (!AddPane(pane, alignment)) return FALSE;
  std::rotate(panes_.begin(), panes_.end() - 1, panes_.end());
  return TRUE;
}

void CFrameWndEx::RemovePane(CWnd* pane) {
  panes_.erase(
      std::remove_if(panes_.begin(), panes_.end(), [pane](const Pane& p) { return p.wnd == pane; }),
      panes_.end());
}

void CFrameWndEx::ShowPane(CWnd* pane, BOOL show, BOOL delay, BOOL /*activate*/) {
  if (pane == nullptr || pane->m_hWnd == nullptr) return;
  pane->ShowWindow(show ? SW_SHOWNOACTIVATE : SW_HIDE);
  if (delay) {
    DelayRecalcLayout();
  } else {
    RecalcLayout();
  }
}

BOOL CFrameWndEx::EnableDocking(DWORD alignment) {
  dockingEdges_ |= alignment & (CBRS_ALIGN_LEFT | CBRS_ALIGN_TOP | CBRS_ALIGN_RIGHT | CBRS_ALIGN_BOTTOM);
  return TRUE;
}

BOOL CFrameWndEx::EnableAutoHidePanes(DWORD alignment) {
  autoHideEdges_ |= alignment & (CBRS_ALIGN_LEFT | CBRS_ALIGN_TOP | CBRS_ALIGN_RIGHT | CBRS_ALIGN_BOTTOM);
  return TRUE;
}

namespace {
// Its own visible style: a frame not yet shown still lays out the bars it will show.
bool ShownBar(HWND hwnd) {
  return hwnd != nullptr && ::IsWindow(hwnd) && (GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_VISIBLE);
}
}  // namespace

BOOL CFrameWndEx::IsPaneVisible(const CWnd* pane) const {
  return pane != nullptr && ShownBar(pane->m_hWnd);
}

BOOL CFrameWndEx::OnDrawMenuImage(CDC* /*dc*/, const CMFCToolBarMenuButton* /*button*/, const CRect& /*rect*/) {
  return FALSE;
}

void CFrameWndEx::RecalcLayout(BOOL /*notify*/) {
  if (m_hWnd == nullptr) return;
  CRect rest;
  GetClientRect(&rest);
  for (const Pane& pane : panes_) {
    const HWND hwnd = pane.wnd->m_hWnd;
    // A bar whose window went, or that is hidden, takes no room.
    if (!ShownBar(hwnd)) continue;
    CRect own;
    ::GetWindowRect(hwnd, &own);
    CRect place = rest;
    switch (pane.alignment) {
      case CBRS_ALIGN_TOP:
        place.bottom = std::min(rest.bottom, rest.top + own.Height());
        rest.top = place.bottom;
        break;
      case CBRS_ALIGN_BOTTOM:
        place.top = std::max(rest.top, rest.bottom - own.Height());
        rest.bottom = place.top;
        break;
      case CBRS_ALIGN_LEFT:
        place.right = std::min(rest.right, rest.left + own.Width());
        rest.left = place.right;
        break;
      default:  // CBRS_ALIGN_RIGHT
        place.left = std::max(rest.left, rest.right - own.Width());
        rest.right = place.left;
        break;
    }
    ::MoveWindow(hwnd, place.left, place.top, place.Width(), place.Height(), TRUE);
  }
  if (const HWND first = ::GetDlgItem(m_hWnd, static_cast<int>(AFX_IDW_PANE_FIRST))) {
    ::MoveWindow(first, rest.left, rest.top, rest.Width(), rest.Height(), TRUE);
  }
}

void CFrameWndEx::OnSize(UINT type, int cx, int cy) {
  CFrameWnd::OnSize(type, cx, cy);
  if (type == SIZE_RESTORED && !IsIconic(m_hWnd) && !IsZoomed(m_hWnd)) GetWindowRect(&normalRect_);
}

void CFrameWndEx::StorePlacement() {
  auto* app = dynamic_cast<CWinAppEx*>(AfxGetApp());
  if (app == nullptr || m_hWnd == nullptr) return;
  if (!IsIconic(m_hWnd) && !IsZoomed(m_hWnd)) GetWindowRect(&normalRect_);
  if (normalRect_.IsRectEmpty()) return;
  app->StoreWindowPlacement(normalRect_, 0, IsZoomed(m_hWnd) ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
}

void CFrameWndEx::OnClose() {
  StorePlacement();
  CFrameWnd::OnClose();
}

void CFrameWndEx::OnDestroy() {
  if (auto* app = dynamic_cast<CWinAppEx*>(AfxGetApp())) app->SaveState(this);
  panes_.clear();
  CWnd::OnDestroy();
}
