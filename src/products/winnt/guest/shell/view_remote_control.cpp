#include "products/winnt/guest/shell/view_remote_control.h"

#include <algorithm>

#include "platform/ui/scrollbar.h"
#include "platform/ui/window.h"
#include "products/control/com/sabrel_face.h"
#include "products/winnt/guest/shell/sabrel_helper.h"

IMPLEMENT_DYNCREATE(CViewRemoteControl, CView)

namespace {
constexpr int kViewLineStep = 60;
constexpr int kViewPageStep = 600;
}  // namespace

CViewRemoteControl::CViewRemoteControl() = default;
CViewRemoteControl::~CViewRemoteControl() = default;

void CViewRemoteControl::SetControl(CISabrel* control) {
  m_control = control;
  LayOut();
}

void CViewRemoteControl::SetHostSize(int width, int height) {
  m_hostWidth = width;
  m_hostHeight = height;
  LayOut();
}

// The control window covers the view.
void CViewRemoteControl::OnDraw(CDC*) {}

void CViewRemoteControl::LayOut() {
  if (m_control == nullptr || m_hWnd == nullptr) return;
  _ISabrel20* face = m_control->Control();
  const HWND frame = ::GetParent(m_hWnd);
  CRect rect;
  GetWindowRect(&rect);
  ::MapWindowPoints(nullptr, frame, reinterpret_cast<POINT*>(&rect), 2);
  m_viewWidth = rect.Width();
  m_viewHeight = rect.Height();

  LONG mode = 0;
  LONG x = 0;
  LONG y = 0;
  if (face != nullptr) {
    SabrelCheck(face->get_StretchToFitWindow(&mode));
    SabrelCheck(face->get_ScrollPositionX(&x));
    SabrelCheck(face->get_ScrollPositionY(&y));
  }
  const bool stretched = mode == 1;
  const int verticalWidth = GetSystemMetrics(SM_CXHSCROLL) + 1;
  const int horizontalHeight = GetSystemMetrics(SM_CYVSCROLL) + 1;
  // A bar that appears takes room from the other side, which may then need its own bar.
  int vertical = 0;
  int horizontal = 0;
  bool needHorizontal = false;
  bool needVertical = false;
  for (int round = 0; round < 3; ++round) {
    if (needHorizontal) horizontal = horizontalHeight;
    if (needVertical) vertical = verticalWidth;
    needHorizontal = !stretched && m_viewWidth - vertical < m_hostWidth;
    needVertical = !stretched && m_viewHeight - horizontal < m_hostHeight;
  }

  SCROLLINFO info{};
  info.cbSize = sizeof(info);
  info.fMask = SIF_ALL;
  info.nMin = 0;
  info.nMax = needHorizontal ? m_hostWidth - 1 : 0;
  info.nPage = static_cast<UINT>(std::max(0, m_viewWidth - vertical - 1));
  info.nPos = static_cast<int>(x);
  ::SetScrollInfo(m_hWnd, SB_HORZ, &info, TRUE);
  info.nMax = needVertical ? m_hostHeight - 1 : 0;
  info.nPage = static_cast<UINT>(std::max(0, m_viewHeight - horizontal - 1));
  info.nPos = static_cast<int>(y);
  ::SetScrollInfo(m_hWnd, SB_VERT, &info, TRUE);

  m_verticalBar = vertical;
  m_horizontalBar = horizontal;
  if (m_control->m_hWnd != nullptr) {
    // The control window is the view's sibling: it lies above the view, or the view's own
    // empty area would hide the Host's screen.
    ::SetWindowPos(m_control->m_hWnd, HWND_TOP, rect.left, rect.top,
                   std::max(0, m_viewWidth - vertical), std::max(0, m_viewHeight - horizontal),
                   SWP_NOACTIVATE);
  }
}

void CViewRemoteControl::Scroll(int bar, UINT code, int trackPosition) {
  if (m_hWnd == nullptr) return;
  SCROLLINFO info{};
  info.cbSize = sizeof(info);
  info.fMask = SIF_ALL;
  if (!::GetScrollInfo(m_hWnd, bar, &info)) return;
  int position = info.nPos;
  switch (code) {
    case SB_LINEUP: position -= kViewLineStep; break;
    case SB_LINEDOWN: position += kViewLineStep; break;
    case SB_PAGEUP: position -= kViewPageStep; break;
    case SB_PAGEDOWN: position += kViewPageStep; break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: position = trackPosition; break;
    default: break;
  }
  position = std::max(0, std::min(position, info.nMax - static_cast<int>(info.nPage)));
  if (m_control != nullptr && m_control->Control() != nullptr) {
    if (bar == SB_HORZ) {
      SabrelCheck(m_control->Control()->put_ScrollPositionX(position));
    } else {
      SabrelCheck(m_control->Control()->put_ScrollPositionY(position));
    }
  }
  SCROLLINFO pos{};
  pos.cbSize = sizeof(pos);
  pos.fMask = SIF_POS;
  pos.nPos = position;
  ::SetScrollInfo(m_hWnd, bar, &pos, TRUE);
}

LRESULT CViewRemoteControl::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SIZE:
    case WM_MOVE: {
      const LRESULT result = CView::WindowProc(message, wParam, lParam);
      SabrelGuard("the view's layout", [&] { LayOut(); });
      return result;
    }
    case WM_HSCROLL:
    case WM_VSCROLL: {
      const int bar = message == WM_HSCROLL ? SB_HORZ : SB_VERT;
      SCROLLINFO track{};
      track.cbSize = sizeof(track);
      track.fMask = SIF_TRACKPOS;
      ::GetScrollInfo(m_hWnd, bar, &track);
      const UINT code = LOWORD(wParam);
      const int position = code == SB_THUMBTRACK ? track.nTrackPos : static_cast<int>(HIWORD(wParam));
      SabrelGuard("the view's scrolling", [&] { Scroll(bar, code, position); });
      return 0;
    }
    default:
      break;
  }
  return CView::WindowProc(message, wParam, lParam);
}
