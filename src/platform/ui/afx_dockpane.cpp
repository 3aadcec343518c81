// Panes docked in a CFrameWndEx, and dockable panes that host one child window.

#include "platform/ui/afx_dockpane.h"

#include <algorithm>

#include "platform/gdi/gdi.h"
#include "platform/ui/focus.h"
#include "platform/ui/paint.h"
#include "platform/ui/window.h"

namespace {
AFX_DOCK_TYPE g_dockingMode = DT_STANDARD;

// A mouse position from a mouse message's lParam, in screen coordinates.
POINT ScreenPoint(HWND hwnd, LPARAM lParam) {
  POINT p{static_cast<short>(lParam & 0xFFFF), static_cast<short>((lParam >> 16) & 0xFFFF)};
  ::ClientToScreen(hwnd, &p);
  return p;
}
}  // namespace

void CDockingManager::SetDockingMode(AFX_DOCK_TYPE mode) { g_dockingMode = mode; }
AFX_DOCK_TYPE CDockingManager::GetDockingMode() { return g_dockingMode; }

// ---- CBasePane ------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CBasePane, CWnd)

CBasePane::~CBasePane() {
  // A frame must not lay out a pane that is gone.
  if (CFrameWndEx* frame = GetDockingFrame()) frame->RemovePane(this);
}

BOOL CBasePane::CreatePane(DWORD exStyle, const WCHAR* windowName, DWORD style, const RECT& rect,
                           CWnd* parent, UINT id, DWORD controlBarStyle) {
  if (parent == nullptr || parent->m_hWnd == nullptr) return FALSE;
  // The low word holds the bar style; the window keeps only the window style.
  paneStyle_ = style & 0xFFFF;
  controlBarStyle_ = controlBarStyle;
  const DWORD windowStyle = (style & 0xFFFF0000) | WS_CHILD | WS_CLIPSIBLINGS;
  if (!CreateEx(exStyle, nullptr, windowName, windowStyle, rect, parent, id)) return FALSE;
  if (CFrameWndEx* frame = GetDockingFrame()) {
    const DWORD edge = GetCurrentAlignment();
    if (edge != 0 && (edge & (edge - 1)) == 0) frame->AddPane(this, edge);
  }
  return TRUE;
}

CFrameWndEx* CBasePane::GetDockingFrame() const {
  if (m_hWnd == nullptr) return nullptr;
  return dynamic_cast<CFrameWndEx*>(CWnd::FromHandlePermanent(::GetParent(m_hWnd)));
}

BOOL CBasePane::DockToFrame(CFrameWndEx* frame, DWORD edge) {
  if (frame == nullptr || frame->m_hWnd == nullptr || m_hWnd == nullptr) return FALSE;
  if (::GetParent(m_hWnd) != frame->m_hWnd) {
    if (CFrameWndEx* old = GetDockingFrame()) old->RemovePane(this);
    ::SetParent(m_hWnd, frame->m_hWnd);
  }
  paneStyle_ = (paneStyle_ & ~CBRS_ALIGN_ANY) | edge;
  return frame->AddPane(this, edge);
}

void CFrameWndEx::DockPane(CBasePane* pane, UINT dockBarId, const RECT* /*rect*/) {
  if (pane == nullptr) return;
  DWORD edge = 0;
  switch (dockBarId) {
    case 0xE81B: edge = CBRS_ALIGN_TOP; break;
    case 0xE81C: edge = CBRS_ALIGN_LEFT; break;
    case 0xE81D: edge = CBRS_ALIGN_RIGHT; break;
    case 0xE81E: edge = CBRS_ALIGN_BOTTOM; break;
    default: {
      const DWORD allowed = pane->GetEnabledAlignment() & dockingEdges_;
      for (DWORD e : {CBRS_ALIGN_TOP, CBRS_ALIGN_BOTTOM, CBRS_ALIGN_LEFT, CBRS_ALIGN_RIGHT}) {
        if (allowed & e) {
          edge = e;
          break;
        }
      }
      if (edge == 0) edge = CBRS_ALIGN_TOP;
      break;
    }
  }
  if (pane->DockToFrame(this, edge)) RecalcLayout();
}

void CBasePane::RelayoutFrame(BOOL delay) {
  CFrameWndEx* frame = GetDockingFrame();
  if (frame == nullptr) return;
  if (delay) {
    frame->DelayRecalcLayout();
  } else {
    frame->RecalcLayout();
  }
}

BOOL CBasePane::IsVisible() const { return m_hWnd != nullptr && (GetStyle() & WS_VISIBLE) != 0; }

void CBasePane::ShowPane(BOOL show, BOOL delay, BOOL activate) {
  if (m_hWnd == nullptr) return;
  if (CFrameWndEx* frame = GetDockingFrame()) {
    frame->ShowPane(this, show, delay, activate);
    return;
  }
  ShowWindow(show ? SW_SHOWNOACTIVATE : SW_HIDE);
}

BOOL CBasePane::LoadState(const WCHAR* /*profileName*/, int /*index*/, UINT /*id*/) { return TRUE; }
BOOL CBasePane::SaveState(const WCHAR* /*profileName*/, int /*index*/, UINT /*id*/) { return TRUE; }

void CBasePane::GetPaneName(CString& name) const { GetWindowText(name); }

BOOL CBasePane::OnShowControlBarMenu(CPoint /*point*/) { return FALSE; }

BOOL CBasePane::HandleDrawnPaneMessage(UINT message, WPARAM wParam, LPARAM lParam,
                                       LRESULT& result) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(m_hWnd, &ps);
      OnPaintPane(dc);
      EndPaint(m_hWnd, &ps);
      result = 0;
      return TRUE;
    }
    case WM_ERASEBKGND:
      result = 1;
      return TRUE;
    case WM_SIZE:
      result = CBasePane::WindowProc(message, wParam, lParam);
      OnPaneSized();
      return TRUE;
    default:
      return FALSE;
  }
}

void CBasePane::OnPaintPane(HDC /*dc*/) {}
void CBasePane::OnPaneSized() {}

LRESULT CBasePane::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DESTROY) {
    if (CFrameWndEx* frame = GetDockingFrame()) frame->RemovePane(this);
  }
  if (message == WM_CONTEXTMENU) {
    const CPoint point(static_cast<short>(lParam & 0xFFFF),
                       static_cast<short>((lParam >> 16) & 0xFFFF));
    OnShowControlBarMenu(point);
    return 0;
  }
  return CWnd::WindowProc(message, wParam, lParam);
}

// ---- CPane ----------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CPane, CBasePane)

CPane::~CPane() = default;

// ---- CDockablePane ----------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CDockablePane, CPane)

CDockablePane::~CDockablePane() = default;

BOOL CDockablePane::Create(const WCHAR* caption, CWnd* parent, const RECT& rect, BOOL hasGripper,
                           UINT id, DWORD style, DWORD /*tabbedStyle*/, DWORD controlBarStyle) {
  hasGripper_ = hasGripper != FALSE;
  EnableDocking(style & CBRS_ALIGN_ANY);
  return CreatePane(0, caption, style | WS_CLIPCHILDREN, rect, parent, id, controlBarStyle);
}

CRect CDockablePane::DividerRect() const {
  CRect client;
  GetClientRect(&client);
  if ((GetControlBarStyle() & AFX_CBRS_RESIZE) == 0) return CRect();
  switch (GetCurrentAlignment()) {
    case CBRS_ALIGN_LEFT:
      return CRect(client.right - kDividerSize, client.top, client.right, client.bottom);
    case CBRS_ALIGN_RIGHT:
      return CRect(client.left, client.top, client.left + kDividerSize, client.bottom);
    case CBRS_ALIGN_TOP:
      return CRect(client.left, client.bottom - kDividerSize, client.right, client.bottom);
    case CBRS_ALIGN_BOTTOM:
      return CRect(client.left, client.top, client.right, client.top + kDividerSize);
    default:
      return CRect();
  }
}

CRect CDockablePane::GetContentRect() const {
  CRect rect;
  GetClientRect(&rect);
  const CRect divider = DividerRect();
  if (!divider.IsRectEmpty()) {
    switch (GetCurrentAlignment()) {
      case CBRS_ALIGN_LEFT: rect.right = divider.left; break;
      case CBRS_ALIGN_RIGHT: rect.left = divider.right; break;
      case CBRS_ALIGN_TOP: rect.bottom = divider.top; break;
      default: rect.top = divider.bottom; break;
    }
  }
  rect.top = std::min(rect.bottom, rect.top + GetCaptionHeight());
  return rect;
}

void CDockablePane::AdjustLayout() {
  if (m_hWnd == nullptr) return;
  const HWND content = ::GetWindow(m_hWnd, GW_CHILD);
  if (content == nullptr) return;
  const CRect rect = GetContentRect();
  ::MoveWindow(content, rect.left, rect.top, rect.Width(), rect.Height(), TRUE);
}

void CDockablePane::OnPaintPane(HDC dc) {
  CRect client;
  GetClientRect(&client);
  FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
  if (hasGripper_) {
    CRect caption = GetContentRect();
    caption.bottom = caption.top;
    caption.top -= GetCaptionHeight();
    HBRUSH brush = CreateSolidBrush(GetSysColor(COLOR_BTNSHADOW));
    FillRect(dc, &caption, brush);
    DeleteObject(brush);
    CString text;
    GetWindowText(text);
    caption.left += 6;
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(255, 255, 255));
    DrawTextW(dc, text.GetString(), -1, &caption,
              DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
  }
  const CRect divider = DividerRect();
  if (!divider.IsRectEmpty()) {
    HBRUSH brush = CreateSolidBrush(GetSysColor(COLOR_BTNSHADOW));
    FillRect(dc, &divider, brush);
    DeleteObject(brush);
  }
}

void CDockablePane::OnPaneSized() {
  AdjustLayout();
  Invalidate();
}

LRESULT CDockablePane::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (HandleDrawnPaneMessage(message, wParam, lParam, result)) return result;
  switch (message) {
    case WM_LBUTTONDOWN: {
      const POINT p{static_cast<short>(lParam & 0xFFFF), static_cast<short>((lParam >> 16) & 0xFFFF)};
      if (DividerRect().PtInRect(p)) {
        dragging_ = true;
        dragStart_ = ScreenPoint(m_hWnd, lParam);
        GetWindowRect(&dragStartRect_);
        SetCapture(m_hWnd);
        return 0;
      }
      break;
    }
    case WM_MOUSEMOVE:
      if (dragging_ && (wParam & MK_LBUTTON) != 0) {
        const POINT now = ScreenPoint(m_hWnd, lParam);
        const int dx = now.x - dragStart_.x;
        const int dy = now.y - dragStart_.y;
        // The outer edge stays; the divider follows the mouse. A pane keeps room for its
        // caption and divider.
        const int least = kDividerSize + std::max(GetCaptionHeight(), 16);
        int cx = dragStartRect_.Width();
        int cy = dragStartRect_.Height();
        switch (GetCurrentAlignment()) {
          case CBRS_ALIGN_LEFT: cx = std::max(least, cx + dx); break;
          case CBRS_ALIGN_RIGHT: cx = std::max(least, cx - dx); break;
          case CBRS_ALIGN_TOP: cy = std::max(least, cy + dy); break;
          default: cy = std::max(least, cy - dy); break;
        }
        SetWindowPos(nullptr, 0, 0, cx, cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        RelayoutFrame();
        return 0;
      }
      break;
    case WM_SETCURSOR: {
      // Over the divider the pointer shows which way the pane resizes.
      POINT p{};
      GetCursorPos(&p);
      ::ScreenToClient(m_hWnd, &p);
      if (reinterpret_cast<HWND>(wParam) == m_hWnd && DividerRect().PtInRect(p)) {
        const DWORD edge = GetCurrentAlignment();
        const bool across = edge == CBRS_ALIGN_LEFT || edge == CBRS_ALIGN_RIGHT;
        SetCursor(LoadCursorW(nullptr, across ? IDC_SIZEWE : IDC_SIZENS));
        return TRUE;
      }
      break;
    }
    case WM_LBUTTONUP:
    case WM_CANCELMODE:
      if (dragging_) {
        dragging_ = false;
        if (GetCapture() == m_hWnd) ReleaseCapture();
        return 0;
      }
      break;
    default:
      break;
  }
  return CPane::WindowProc(message, wParam, lParam);
}
