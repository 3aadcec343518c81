#include "products/winnt/guest/shell/rc_toolbox.h"

#include <algorithm>

#include "lib/kx/kx_desktop.h"
#include "platform/ui/focus.h"
#include "platform/ui/window.h"

IMPLEMENT_DYNAMIC(CToolBox, CMFCToolBar)
IMPLEMENT_DYNCREATE(CToolBoxFrm, CPaneFrameWnd)

namespace {
constexpr int kToolBoxPlaceCountdown = 2000;
}  // namespace

// ---- the toolbox ---------------------------------------------------------------------------

CToolBox::CToolBox() = default;
CToolBox::~CToolBox() = default;

void CToolBox::SetStripMode() {
  m_stripMode = 1;
  if (m_miniFrame != nullptr) m_miniFrame->m_stripMode = 1;
  m_columns = std::max(1, GetCount());
}

void CToolBox::ApplyColumns() {
  const int count = GetCount();
  const int columns = m_stripMode ? count : std::max(1, m_columns);
  for (int i = 0; i < count; ++i) {
    const UINT style = GetButtonStyle(i);
    // A strip is one row: its last button ends no row.
    const bool wrap = (i + 1) % columns == 0 && !(m_stripMode && i + 1 == count);
    const UINT want = wrap ? (style | TBBS_WRAPPED) : (style & ~TBBS_WRAPPED);
    if (want != style) SetButtonStyle(i, want);
  }
}

void CToolBox::SetColumns(int columns) {
  m_columns = std::max(1, std::min(GetCount(), columns));
  ApplyColumns();
  if (m_hWnd == nullptr) return;
  Invalidate();
  if (IsFloating()) {
    AdjustLayout();
  } else if (CFrameWndEx* frame = GetDockingFrame()) {
    frame->RecalcLayout();
  }
}

void CToolBox::ShowAtTop() {
  if (m_miniFrame != nullptr && m_miniFrame->m_hWnd != nullptr) m_miniFrame->ShowAtTop();
}

BOOL CToolBox::FloatPane(CRect rect, AFX_DOCK_METHOD method, bool show) {
  if (!CMFCToolBar::FloatPane(rect, method, show)) return FALSE;
  if (m_stripMode && m_miniFrame != nullptr && m_miniFrame->m_hWnd != nullptr) {
    const CPoint top = m_miniFrame->GetTopPosition();
    ::SetWindowPos(m_miniFrame->m_hWnd, nullptr, top.x, top.y, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    m_miniFrame->m_positionedAtTop = 1;
  }
  return TRUE;
}

CPaneFrameWnd* CToolBox::CreateDefaultMiniframe(CRect rect) {
  auto* frame = new CToolBoxFrm;
  frame->m_stripMode = m_stripMode ? 1 : 0;
  frame->m_useAllMonitors = m_useAllMonitors;
  CString title;
  GetWindowText(title);
  if (!frame->Create(title.GetString(), WS_POPUP | WS_CAPTION, rect, GetCommandTarget())) {
    delete frame;
    return nullptr;
  }
  m_miniFrame = frame;
  return frame;
}

void CToolBox::OnUpdateCmdUI(CFrameWnd* target, BOOL disableIfNoHandler) {
  CMFCToolBar::OnUpdateCmdUI(target, disableIfNoHandler);
  // Keys belong to the remote-control window, not to the toolbox's frame.
  if (m_miniFrame != nullptr && m_miniFrame->m_hWnd != nullptr && ::GetFocus() == m_miniFrame->m_hWnd) {
    if (CWnd* owner = GetCommandTarget()) ::SetFocus(owner->m_hWnd);
  }
}

CSize CToolBox::CalcSize(BOOL vertDock) {
  ApplyColumns();
  return CMFCToolBar::CalcSize(vertDock);
}

LRESULT CToolBox::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CLOSE) return 0;
  // The mini frame goes with the toolbox's window (it deletes itself).
  if (message == WM_DESTROY) m_miniFrame = nullptr;
  return CMFCToolBar::WindowProc(message, wParam, lParam);
}

// ---- its mini frame ------------------------------------------------------------------------

CToolBoxFrm::CToolBoxFrm() { CPaneFrameWnd::m_nRollTimeOut = 50; }
CToolBoxFrm::~CToolBoxFrm() = default;

CPoint CToolBoxFrm::TopPositionFor(int width) const {
  KxRect area{};
  if (m_useAllMonitors && GetSystemMetrics(SM_CMONITORS) > 1) {
    GetVirtualScreenRect(&area);
  } else {
    const HWND owner = m_hWnd != nullptr ? ::GetWindow(m_hWnd, GW_OWNER) : nullptr;
    GetWorkAreaForWindow(owner, &area);
  }
  int caption = 0;
  if (m_hWnd != nullptr) {
    CRect window;
    GetWindowRect(&window);
    POINT client{0, 0};
    ::ClientToScreen(m_hWnd, &client);
    caption = client.y - window.top;
  }
  const int areaWidth = static_cast<int>(area.right - area.left);
  return CPoint(area.left + (areaWidth - width) / 2, area.top - caption - 2);
}

CPoint CToolBoxFrm::GetTopPosition() const {
  CRect window;
  if (m_hWnd != nullptr) GetWindowRect(&window);
  return TopPositionFor(window.Width());
}

void CToolBoxFrm::PlaceAt(int left, int top, int right) {
  if (m_hWnd != nullptr) {
    ::SetWindowPos(m_hWnd, nullptr, left, top, right - left, m_unrolledHeight,
                   SWP_NOZORDER | SWP_NOACTIVATE);
  }
  m_rollPhase = 0;
  m_rolledUp = 0;
  m_rollCountdown = kToolBoxPlaceCountdown;
}

void CToolBoxFrm::ShowAtTop() {
  if (m_hWnd == nullptr) return;
  CRect window;
  GetWindowRect(&window);
  if (m_unrolledHeight == 0) m_unrolledHeight = window.Height() < 21 ? 61 : window.Height();
  const int width = std::max(300, window.Width());
  const CPoint top = TopPositionFor(width);
  ::SetWindowPos(m_hWnd, nullptr, top.x, top.y, width, m_unrolledHeight, SWP_NOZORDER | SWP_NOACTIVATE);
  m_rollPhase = 0;
  m_rolledUp = 0;
  m_rollCountdown = kToolBoxPlaceCountdown;
  ::BringWindowToTop(m_hWnd);
}

void CToolBoxFrm::OnCheckRollState() {
  // Only the strip at the screen's edge rolls up; a palette beside a skin stays.
  if (!m_stripMode || m_hWnd == nullptr || !(GetStyle() & WS_VISIBLE)) return;
  CRect window;
  GetWindowRect(&window);
  const bool over = IsRollDown() != FALSE;
  const bool rollUp = IsRollUp() != FALSE;
  if ((m_rolledUp && over) || (m_rollPhase == 1 && !rollUp)) {
    if (m_unrolledHeight == 0) m_unrolledHeight = window.Height();
    PlaceAt(window.left, window.top, window.right);
    return;
  }
  if (m_rolledUp || !rollUp) return;
  const int interval = static_cast<int>(m_nRollTimeOut);
  if (m_rollCountdown > interval) {
    m_rollCountdown -= interval;
    return;
  }
  if (m_rollPhase == 0) {
    CRect client;
    GetClientRect(&client);
    m_unrolledHeight = window.Height();
    m_rollPhase = 1;
    m_rolledBottom = window.top + (window.Height() - client.Height());
    m_rollStep = std::max(1, client.Height() / 5);
  }
  const int bottom = std::max(static_cast<int>(window.bottom) - m_rollStep, m_rolledBottom);
  ::SetWindowPos(m_hWnd, nullptr, 0, 0, window.Width(), bottom - window.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  if (bottom <= m_rolledBottom) {
    m_rolledUp = 1;
    m_rollPhase = 0;
  }
}

LRESULT CToolBoxFrm::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (m_stripMode && message == WM_WINDOWPOSCHANGING && lParam != 0) {
    auto* pos = reinterpret_cast<WINDOWPOS*>(lParam);
    if (m_positionedAtTop) {
      if (!(pos->flags & SWP_NOMOVE)) {
        CRect window;
        GetWindowRect(&window);
        const CPoint top = TopPositionFor((pos->flags & SWP_NOSIZE) ? window.Width() : pos->cx);
        pos->x = top.x;
        pos->y = top.y;
      }
    } else {
      pos->flags |= SWP_NOACTIVATE;
    }
  }
  return CPaneFrameWnd::WindowProc(message, wParam, lParam);
}
