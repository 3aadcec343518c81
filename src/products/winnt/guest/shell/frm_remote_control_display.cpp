#include <algorithm>
#include <cmath>

#include "lib/kx/kx_desktop.h"
#include "platform/ui/focus.h"
#include "platform/ui/monitor.h"
#include "platform/ui/scrollbar.h"
#include "platform/ui/window.h"
#include "products/control/com/aux_objects.h"
#include "products/control/com/sabrel_face.h"
#include "products/control/com/sabrel_ids.h"
#include "products/winnt/guest/shell/frm_remote_control.h"
#include "products/winnt/guest/shell/rc_toolbox.h"
#include "products/winnt/guest/shell/sabrel_helper.h"
#include "products/winnt/guest/shell/view_remote_control.h"

namespace {

constexpr LONG kFitWindowToHost = 0;
constexpr LONG kFitHostToWindow = 1;
constexpr LONG kFitNone = 2;

CRect RcDisplayRect(const KxRect& r) { return CRect(r.left, r.top, r.right, r.bottom); }

bool RcSeveralMonitors() { return GetSystemMetrics(SM_CMONITORS) > 1; }

// The fewest columns, from `from` on, in which the toolbar docked at a side is no higher
// than `height`; 0 when no number of columns gets it that low.
int RcSideColumnsFitting(CMFCToolBar& bar, LONG height, int from) {
  for (int columns = std::max(1, from); columns <= std::max(1, bar.GetCount()); ++columns) {
    if (bar.CalcSideLayout(columns).cy <= height) return columns;
  }
  return 0;
}

}  // namespace

// ---- work area and the view ------------------------------------------------------------------

void CFrmRemoteControl::MeasureWorkArea() {
  m_severalMonitors = RcSeveralMonitors() ? 1 : 0;
  if (m_severalMonitors) {
    const int left = GetSystemMetrics(SM_XVIRTUALSCREEN);
    const int top = GetSystemMetrics(SM_YVIRTUALSCREEN);
    m_workArea = CRect(left, top, left + GetSystemMetrics(SM_CXVIRTUALSCREEN),
                       top + GetSystemMetrics(SM_CYVIRTUALSCREEN));
  } else {
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    m_workArea = work;
  }
  m_workWidth = m_workArea.Width();
  m_workHeight = m_workArea.Height();
}

void CFrmRemoteControl::UpdateViewHostSize() {
  if (m_hWnd == nullptr || m_hostWidth == 0 || m_view == nullptr) return;
  m_view->SetHostSize(static_cast<int>(m_hostWidth), static_cast<int>(m_hostHeight));
}

void CFrmRemoteControl::PutStretchMode(LONG mode) {
  m_stretchMode = mode;
  if (m_control != nullptr && m_control->Control() != nullptr) {
    SabrelCheck(m_control->Control()->put_StretchToFitWindow(mode));
  }
}

void CFrmRemoteControl::SetScrollPosition(LONG x, LONG y) {
  if (m_view == nullptr || m_view->m_hWnd == nullptr) return;
  SCROLLINFO info{};
  info.cbSize = sizeof(info);
  info.fMask = SIF_POS;
  info.nPos = static_cast<int>(x);
  ::SetScrollInfo(m_view->m_hWnd, SB_HORZ, &info, TRUE);
  info.nPos = static_cast<int>(y);
  ::SetScrollInfo(m_view->m_hWnd, SB_VERT, &info, TRUE);
}

// ---- showing, stretch modes, full screen ---------------------------------------------------

void CFrmRemoteControl::ShowForSession() {
  if (m_savedStretchMode != -1) {
    PutStretchMode(m_savedStretchMode);
    m_savedStretchMode = -1;
  }
  switch (m_windowState) {
    case kStateNormal:
      ShowWindow(SW_SHOW);
      break;
    case kStateMinimized:
      ShowWindow(SW_MINIMIZE);
      break;
    case kStateMaximized:
      if (!(m_stretchMode == kFitHostToWindow && !m_skinSizeReported)) {
        m_savedStretchMode = m_stretchMode;
        PutStretchMode(kFitNone);
      }
      ShowWindow(SW_SHOWMAXIMIZED);
      break;
    case kStateFullScreen:
      SetFullScreen(TRUE);
      // Placed over the screen, the window must still be shown to be seen.
      ShowWindow(SW_SHOW);
      break;
    default:
      break;
  }
  UpdateViewHostSize();
}

void CFrmRemoteControl::SetStretchMode(LONG mode) {
  PutStretchMode(mode);
  const bool fitted = FitWindowToHostAspect(FALSE) != FALSE;
  if (!fitted && mode == kFitWindowToHost && m_windowState != kStateMaximized && !m_fullScreen &&
      m_hWnd != nullptr) {
    CRect window;
    GetWindowRect(&window);
    const int width = m_borderWidth + static_cast<int>(m_hostWidth);
    const int height = m_borderHeight + static_cast<int>(m_hostHeight);
    if (width < window.Width() || height < window.Height()) {
      SetWindowPos(nullptr, 0, 0, std::min(width, window.Width()), std::min(height, window.Height()),
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
  }
  UpdateViewHostSize();
}

void CFrmRemoteControl::SetFullScreen(BOOL on) {
  on = on ? TRUE : FALSE;
  if (m_fullScreen == on || m_hWnd == nullptr) return;
  if (on) {
    KxRect area{};
    if (RcSeveralMonitors() && m_fullScreenAllMonitors) {
      GetVirtualScreenRect(&area);
    } else {
      GetWorkAreaForWindow(m_hWnd, &area);
    }
    CRect target = RcDisplayRect(area);
    GetWindowRect(&m_normalRect);
    CRect window = m_normalRect;
    CRect control = window;
    if (m_control != nullptr && m_control->m_hWnd != nullptr) ::GetWindowRect(m_control->m_hWnd, &control);
    const int verticalBar = m_view != nullptr ? m_view->GetVerticalBarWidth() : 0;
    const int horizontalBar = m_view != nullptr ? m_view->GetHorizontalBarHeight() : 0;
    // The control and the view's scroll bars cover the target exactly.
    target.left -= control.left - window.left;
    target.top -= control.top - window.top;
    target.right += window.right - control.right - verticalBar;
    target.bottom += window.bottom - control.bottom - horizontalBar;
    const DWORD previous = m_windowState == kStateFullScreen ? kStateNormal : m_windowState;
    m_savedWindowState = previous;
    m_windowState = kStateFullScreen;
    m_fullScreen = TRUE;
    if (previous != kStateMaximized && !(m_stretchMode == kFitHostToWindow && !m_skinSizeReported) &&
        m_savedStretchMode == -1) {
      m_savedStretchMode = m_stretchMode;
      PutStretchMode(kFitNone);
    }
    SetWindowPos(nullptr, target.left, target.top, target.Width(), target.Height(),
                 SWP_NOZORDER | SWP_NOACTIVATE);
    if (m_fullScreenTopmost) {
      ::SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
      ::SetForegroundWindow(m_hWnd);
    }
    ShowToolBoxWindow(true);
    return;
  }
  m_fullScreen = FALSE;
  m_windowState = m_savedWindowState;
  ::SetWindowPos(m_hWnd, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  if (m_windowState != kStateMaximized) {
    if (m_savedStretchMode != -1) {
      PutStretchMode(m_savedStretchMode);
      m_savedStretchMode = -1;
    }
    SetWindowPos(nullptr, m_normalRect.left, m_normalRect.top, m_normalRect.Width(),
                 m_normalRect.Height(), SWP_NOZORDER | SWP_NOACTIVATE);
    if (m_stretchMode == kFitHostToWindow && m_skinSizeReported) FitWindowToHostAspect(TRUE);
  }
  if (m_toolBoxShown) ShowToolBoxWindow(false);
}

// ---- the Host's screen -----------------------------------------------------------------------

void CFrmRemoteControl::OnHostScreenSize(LONG width, LONG height) {
  m_hostWidth = static_cast<DWORD>(std::max<LONG>(0, width));
  m_hostHeight = static_cast<DWORD>(std::max<LONG>(0, height));
  if (m_hWnd == nullptr) return;

  // A Host narrower than the toolbar's row but taller than its column gets the column. A
  // Host too narrow for the row and too low for one column gets the toolbar at the side in
  // as many columns as it takes to fit (never cut off), back to one and to the row as the
  // Host allows.
  if (m_toolBar.m_hWnd != nullptr && !m_toolBar.IsFloating() && !m_fullScreen && !m_skinTransparent) {
    const DWORD align = m_toolBar.GetCurrentAlignment();
    const CSize row = m_toolBar.CalcFixedLayout(FALSE, TRUE);
    const LONG w = static_cast<LONG>(m_hostWidth);
    const LONG h = static_cast<LONG>(m_hostHeight);
    const bool narrow = w < row.cx;
    int columns = m_toolBar.GetSideColumns();
    // The dock bar it leaves is the one the way back goes to.
    UINT target = 0;
    if ((align & (CBRS_ALIGN_TOP | CBRS_ALIGN_BOTTOM)) != 0) {
      if (narrow) {
        const int fitting = h > m_toolBar.CalcSideLayout(1).cy ? 1 : RcSideColumnsFitting(m_toolBar, h, 2);
        if (fitting != 0) {
          target = m_verticalDock;
          columns = fitting;
          m_horizontalDock = align == CBRS_ALIGN_TOP ? AFX_IDW_DOCKBAR_TOP : AFX_IDW_DOCKBAR_BOTTOM;
        }
      }
    } else if ((align & (CBRS_ALIGN_LEFT | CBRS_ALIGN_RIGHT)) != 0) {
      if (h < m_toolBar.CalcSideLayout(columns).cy) {
        const int more = narrow ? RcSideColumnsFitting(m_toolBar, h, columns + 1) : 0;
        if (more != 0) {
          columns = more;
        } else {
          target = m_horizontalDock;
          columns = 1;
        }
      } else if (columns > 1) {
        const int fewer = RcSideColumnsFitting(m_toolBar, h, 1);
        if (fewer != 0 && fewer < columns) columns = fewer;
        if (!narrow && columns > 1) {
          target = m_horizontalDock;
          columns = 1;
        }
      }
      if (target != 0) m_verticalDock = align == CBRS_ALIGN_LEFT ? AFX_IDW_DOCKBAR_LEFT : AFX_IDW_DOCKBAR_RIGHT;
    }
    if (target != 0) {
      // The columns count at a side only: set before docking there, after leaving.
      if (target == m_verticalDock) m_toolBar.SetSideColumns(columns);
      DockPane(&m_toolBar, target);
      m_toolBar.SetSideColumns(columns);
      OnMeasureBorders(0, 0);
    } else if (columns != m_toolBar.GetSideColumns()) {
      m_toolBar.SetSideColumns(columns);
      RecalcLayout();
      OnMeasureBorders(0, 0);
    }
  }

  if (m_waitingFirstScreen) {
    m_waitingFirstScreen = 0;
    if (m_hiddenUntilSession && (m_sessionFlags & 1) != 0) {
      RecalcLayout();
      m_hiddenUntilSession = 0;
      ShowForSession();
      if (m_bringToFrontTopmost) {
        ::SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        ::SetForegroundWindow(m_hWnd);
        ::SetWindowPos(m_hWnd, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
      } else {
        ::SetForegroundWindow(m_hWnd);
      }
      if (m_control != nullptr && m_control->m_hWnd != nullptr) ::SetFocus(m_control->m_hWnd);
      if (m_userStateDeferred) {
        m_userStateDeferred = 0;
        OnHostUserStateChanged(m_lastUserState, CString(), CString());
      }
      if (m_blankResultDeferred) {
        m_blankResultDeferred = 0;
        OnBlankScreenResult(m_deferredBlankResult);
      }
    }
  }

  const bool skinWindow = m_skinSizeReported && m_skinTransparent;
  if (m_windowState == kStateNormal || skinWindow) ResizeToHost(skinWindow ? FALSE : TRUE);

  if (m_fullScreen) {
    // Back from full screen the window shows the new screen unscaled on its monitor.
    HMONITOR monitor = MonitorFromPoint(m_normalRect.TopLeft(), MONITOR_DEFAULTTONEAREST);
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    if (monitor != nullptr && GetMonitorInfoW(monitor, &info)) {
      const CRect area(info.rcMonitor);
      const int w = std::min(area.Width(), m_borderWidth + static_cast<int>(m_hostWidth));
      const int h = std::min(area.Height(), m_borderHeight + static_cast<int>(m_hostHeight));
      const int left = area.left + (area.Width() - w) / 2;
      const int top = area.top + (area.Height() - h) / 2;
      m_normalRect = CRect(left, top, left + w, top + h);
    }
  }
  UpdateViewHostSize();
}

void CFrmRemoteControl::OnHostAndSkinSize(LONG width, LONG height) {
  if (static_cast<DWORD>(width) == m_hostWidth && static_cast<DWORD>(height) == m_hostHeight) return;
  m_hostTurned = m_previousHostWidth == m_hostHeight && m_previousHostHeight == m_hostWidth ? 1 : 0;
  m_previousHostWidth = m_hostWidth;
  m_previousHostHeight = m_hostHeight;
  const bool reportedBefore = m_skinSizeReported != 0;
  m_skinSizeReported = 1;
  if (!reportedBefore && m_skinTransparent) BecomeSkinWindow();
  OnHostScreenSize(width, height);
  if (!reportedBefore) {
    if (m_windowState == kStateMaximized) {
      PutStretchMode(kFitNone);
      return;
    }
    // A skin is shown scaled to the window.
    if (m_stretchMode == kFitWindowToHost && m_windowState == kStateNormal) SetStretchMode(kFitHostToWindow);
  }
  if (m_stretchMode == kFitHostToWindow) FitWindowToHostAspect(m_hostTurned ? TRUE : FALSE);
}

void CFrmRemoteControl::BecomeSkinWindow() {
  PrepareToolbarForHost();
  if (m_hWnd == nullptr) return;
  if (m_windowState == kStateMaximized) {
    ShowWindow(SW_RESTORE);
    m_windowState = kStateNormal;
  } else if (m_windowState == kStateFullScreen || m_fullScreen) {
    m_fullScreen = FALSE;
    ::SetWindowPos(m_hWnd, HWND_NOTOPMOST, m_normalRect.left, m_normalRect.top, m_normalRect.Width(),
                 m_normalRect.Height(), SWP_NOACTIVATE);
    m_windowState = kStateNormal;
    ResizeToHost(TRUE);
  } else if (m_windowState == kStateMinimized) {
    m_savedStretchMode = kFitHostToWindow;
  }
  if (m_toolBar.m_hWnd != nullptr) ShowPane(&m_toolBar, FALSE, FALSE, FALSE);
  if (m_statusBar.m_hWnd != nullptr) ShowPane(&m_statusBar, FALSE, FALSE, FALSE);
  ModifyStyleEx(0, WS_EX_LAYERED);
  ModifyStyle(WS_CAPTION | WS_THICKFRAME, 0, SWP_FRAMECHANGED);
  if (m_control != nullptr && m_control->Control() != nullptr) {
    IDispatch* object = nullptr;
    SabrelCheck(m_control->Control()->get_Skins(&object));
    if (object != nullptr) {
      void* skins = nullptr;
      const HRESULT hr = object->QueryInterface(QRavix::IID_ISabrinSkinSupport, &skins);
      object->Release();
      SabrelCheck(hr);
      auto* support = static_cast<ISabrinSkinSupport*>(skins);
      const HRESULT put = support->put_UseTransparency(VARIANT_TRUE);
      support->Release();
      SabrelCheck(put);
    }
  }
  m_borderHeight = GetSystemMetrics(SM_CYCAPTION);
  m_borderWidth = 2;
  ShowToolBoxWindow(true);
}

// ---- fitting the window ----------------------------------------------------------------------

BOOL CFrmRemoteControl::FitWindowToHostAspect(BOOL restoring) {
  if (m_stretchMode != kFitHostToWindow || !m_skinSizeReported || m_windowState == kStateMaximized ||
      m_fullScreen || m_hostWidth == 0 || m_hostHeight == 0 || m_hWnd == nullptr) {
    return FALSE;
  }
  CRect rect;
  GetWindowRect(&rect);
  const CSize current = rect.Size();
  double availableWidth = rect.Width() - m_borderWidth;
  double availableHeight = rect.Height() - m_borderHeight;
  BOOL moved = FALSE;
  BOOL cut = FALSE;
  ClampToWorkArea(rect, FALSE, moved, cut);
  if (restoring) {
    availableWidth = m_workArea.right - (rect.left + m_borderWidth);
    availableHeight = m_workArea.bottom - (rect.top + m_borderHeight);
  }
  const double byWidth = std::min(1.0, availableWidth / static_cast<double>(m_hostWidth));
  const double byHeight = std::min(1.0, availableHeight / static_cast<double>(m_hostHeight));
  double factor = std::max(0.0, std::min(byWidth, byHeight));
  if (restoring) factor = std::min(factor, static_cast<double>(m_lastScale));
  const int width = m_borderWidth + static_cast<int>(std::lround(m_hostWidth * factor));
  const int height = m_borderHeight + static_cast<int>(std::lround(m_hostHeight * factor));
  if (std::abs(width - current.cx) <= 1 && std::abs(height - current.cy) <= 1) return FALSE;
  SetWindowPos(nullptr, rect.left, rect.top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
  UpdateViewHostSize();
  m_lastScale = static_cast<float>(factor);
  return TRUE;
}

void CFrmRemoteControl::ClampToWorkArea(CRect& rect, BOOL useHostSize, BOOL& moved, BOOL& cut) const {
  moved = FALSE;
  cut = FALSE;
  const int hostWidth = static_cast<int>(m_hostWidth);
  const int hostHeight = static_cast<int>(m_hostHeight);
  const int wantedWidth = useHostSize ? hostWidth : rect.Width() - m_borderWidth;
  const int wantedHeight = useHostSize ? hostHeight : rect.Height() - m_borderHeight;
  int sideWidth = wantedWidth;
  int sideHeight = wantedHeight;
  const auto fit = [&](LONG& start, LONG& end, LONG areaStart, LONG areaEnd, int border,
                       int wanted, int host, int& side) {
    if (start + border + wanted <= areaEnd) return;
    bool fits = false;
    if (!m_placementFromEntry) {
      const LONG newStart = std::max(areaStart, static_cast<LONG>(areaEnd - border - wanted));
      end += newStart - start;
      start = newStart;
      moved = TRUE;
      fits = start + border + wanted <= areaEnd;
    }
    if (!fits) {
      side = std::min(host, static_cast<int>(areaEnd - (start + border)));
      if (side != host) cut = TRUE;
    }
  };
  fit(rect.left, rect.right, m_workArea.left, m_workArea.right, m_borderWidth, wantedWidth, hostWidth,
      sideWidth);
  fit(rect.top, rect.bottom, m_workArea.top, m_workArea.bottom, m_borderHeight, wantedHeight,
      hostHeight, sideHeight);
  if (cut && m_stretchMode == kFitWindowToHost && !m_placementFromEntry && !m_skinSizeReported) {
    // Room for the scroll bar of the side that was cut.
    if (sideWidth >= hostWidth && sideHeight < hostHeight) {
      sideWidth += GetSystemMetrics(SM_CXHSCROLL) + 1;
    } else if (sideHeight >= hostHeight && sideWidth < hostWidth) {
      sideHeight += GetSystemMetrics(SM_CYVSCROLL) + 1;
    }
  }
  if (moved || cut || useHostSize) {
    rect.right = rect.left + m_borderWidth + sideWidth;
    rect.bottom = rect.top + m_borderHeight + sideHeight;
  }
}

void CFrmRemoteControl::ResizeToHost(BOOL force) {
  if (m_hWnd == nullptr) return;
  CRect rect;
  GetWindowRect(&rect);
  BOOL moved = FALSE;
  BOOL cut = FALSE;
  ClampToWorkArea(rect, m_stretchMode == kFitWindowToHost, moved, cut);
  if (!moved && !cut && !force) return;
  SetWindowPos(nullptr, rect.left, rect.top, rect.Width(), rect.Height(),
               SWP_NOZORDER | SWP_NOACTIVATE | (moved ? 0 : SWP_NOMOVE));
}

// ---- window state and track sizes --------------------------------------------------------------

void CFrmRemoteControl::TrackWindowState(UINT command, bool fromSize) {
  const bool maximize = fromSize ? command == SIZE_MAXIMIZED : command == SC_MAXIMIZE;
  const bool minimize = fromSize ? command == SIZE_MINIMIZED : command == SC_MINIMIZE;
  const bool restore = fromSize ? command == SIZE_RESTORED : command == SC_RESTORE;
  if (maximize) {
    if (fromSize && (m_windowState == kStateMaximized || m_fullScreen)) return;
    m_windowState = kStateMaximized;
    if (!(m_stretchMode == kFitHostToWindow && !m_skinSizeReported) && m_savedStretchMode == -1) {
      m_savedStretchMode = m_stretchMode;
      PutStretchMode(kFitNone);
    }
    return;
  }
  if (!minimize && !restore) return;
  if (m_hiddenUntilSession) return;
  if (fromSize && restore && (m_windowState == kStateNormal || m_fullScreen)) return;
  m_windowState = minimize ? kStateMinimized : kStateNormal;
  if (m_savedStretchMode != -1) {
    PutStretchMode(m_savedStretchMode);
    m_savedStretchMode = -1;
  }
}

void CFrmRemoteControl::OnSysCommand(UINT id, LPARAM lParam) {
  const UINT command = id & 0xFFF0;
  if (command == SC_MOVE) m_moving = 1;
  SabrelGuard("the window state", [&] { TrackWindowState(command, false); });
  CFrameWndEx::WindowProc(WM_SYSCOMMAND, id, lParam);
  if (m_hWnd != nullptr) SabrelGuard("the view", [&] { UpdateViewHostSize(); });
}

void CFrmRemoteControl::OnSize(UINT type, int cx, int cy) {
  CFrameWndEx::OnSize(type, cx, cy);
  SabrelGuard("the window state", [&] { TrackWindowState(type, true); });
  // A toolbar at the side takes the columns the window's height needs, and no more: a
  // window the operator makes lower (a scaled picture) does not cut it off. A skin keeps
  // its columns: its aspect fit measures the borders as they are.
  if (type == SIZE_MINIMIZED || m_skinSizeReported || m_toolBar.GetSafeHwnd() == nullptr ||
      m_toolBar.IsFloating() || m_toolBar.IsHorizontal() || !m_toolBar.IsVisible() || m_fullScreen)
    return;
  CRect pane;
  m_toolBar.GetWindowRect(&pane);
  const int columns = RcSideColumnsFitting(m_toolBar, pane.Height(), 1);
  if (columns == 0 || columns == m_toolBar.GetSideColumns()) return;
  m_toolBar.SetSideColumns(columns);
  RecalcLayout();
  OnMeasureBorders(0, 0);
}

void CFrmRemoteControl::OnSizing(UINT, LPRECT) {
  m_lastScale = 1.0f;
  SabrelGuard("the view", [&] { UpdateViewHostSize(); });
}

void CFrmRemoteControl::OnEnterSizeMove() {}

void CFrmRemoteControl::OnExitSizeMove() {
  m_moving = 0;
  SabrelGuard("the aspect fit", [&] { FitWindowToHostAspect(FALSE); });
}

void CFrmRemoteControl::OnGetMinMaxInfo(MINMAXINFO* info) {
  if (info == nullptr) return;
  if (m_minTrack.cx != 0) {
    info->ptMinTrackSize.x = m_minTrack.cx + m_borderWidth;
    info->ptMinTrackSize.y = m_minTrack.cy + m_borderHeight;
  }
  if (!m_moving && m_stretchMode == kFitWindowToHost && m_windowState != kStateMaximized &&
      !m_fullScreen) {
    const int verticalBar = m_view != nullptr ? m_view->GetVerticalBarWidth() : 0;
    const int horizontalBar = m_view != nullptr ? m_view->GetHorizontalBarHeight() : 0;
    info->ptMaxTrackSize.x = std::min<LONG>(static_cast<LONG>(m_hostWidth) + m_borderWidth + verticalBar, m_maxTrack.cx);
    info->ptMaxTrackSize.y = std::min<LONG>(static_cast<LONG>(m_hostHeight) + m_borderHeight + horizontalBar, m_maxTrack.cy);
  } else {
    info->ptMaxTrackSize.x = m_maxTrack.cx;
    info->ptMaxTrackSize.y = m_maxTrack.cy;
  }
}

// ---- the toolbox -------------------------------------------------------------------------------

void CFrmRemoteControl::CreateToolBox() {
  if (m_toolBoxCreated || m_hWnd == nullptr) return;
  auto box = std::make_unique<CToolBox>();
  if (!box->CreateEx(this, TBSTYLE_FLAT, 0x50002830, CRect(1, 1, 1, 1), AFX_IDW_TOOLBAR + 4) ||
      !box->LoadToolBar(110, 0, 0, TRUE)) {
    if (box->m_hWnd != nullptr) box->DestroyWindow();
    return;
  }
  const bool besideSkin = m_skinSizeReported && m_skinTransparent;
  const bool strip = !(IsDeviceHost() && m_skinTransparent);
  m_toolBoxButtons = kButtonTable;
  if (!strip) {
    // A palette of the commands alone.
    for (int i = box->GetCount() - 1; i >= 0; --i) {
      if (box->GetItemID(i) == 0) box->RemoveButton(i);
    }
    for (ButtonSlot& slot : m_toolBoxButtons)
      if (slot.command == 0) slot.present = 0;
  }
  m_toolBox = std::move(box);
  m_toolBoxCreated = 1;
  CToolBox& toolbox = *m_toolBox;

  // The same buttons as the frame's toolbar.
  const auto popupOf = [](const CMenu& menu) -> HMENU {
    CMenu* popup = menu.m_hMenu != nullptr ? menu.GetSubMenu(0) : nullptr;
    return popup != nullptr ? popup->m_hMenu : nullptr;
  };
  const auto replaceByMenu = [&](UINT command, const CMenu& menu, int image) {
    const int index = toolbox.CommandToIndex(command);
    if (index >= 0) toolbox.ReplaceButton(command, CMFCToolBarMenuButton(command, popupOf(menu), image));
  };
  if ((m_privileges & 0x00800000) == 0) RemoveToolbarButton(32899, TRUE);
  const bool device = IsDeviceHost() != FALSE;
  if (!device || (m_privileges & 0x00000040) != 0) replaceByMenu(32883, m_executeMenu, ImageOfCommand(32883));
  if (m_monitorCount >= 2) replaceByMenu(30730, m_monitorMenu, ImageOfCommand(30730));
  if (device) {
    replaceByMenu(30704, m_deviceButtonsMenu, ImageOfCommand(32900));
    if ((m_privileges & 0x00000040) == 0) RemoveToolbarButton(32883, TRUE);
    if (m_monitorCount < 2) RemoveToolbarButton(30730, TRUE);
    RemoveToolbarButton(30715, TRUE);
    RemoveToolbarButton(30714, TRUE);
    RemoveToolbarButton(30706, TRUE);
  }
  if (!m_elevationWanted) {
    RemoveToolbarButton(30731, TRUE);
  } else if ((m_uacBits & 3) == 2) {
    const int index = toolbox.CommandToIndex(30731);
    if (index >= 0) toolbox.GetButton(index)->SetImage(ImageOfCommand(32902));
  }
  replaceByMenu(30732, m_recordingMenu, ImageOfCommand(30732));

  toolbox.SetWindowText(m_title);
  toolbox.EnableDocking(0);
  toolbox.SetPaneStyle(toolbox.GetPaneStyle() | CBRS_TOOLTIPS);
  if (strip) {
    toolbox.SetStripMode();
    toolbox.m_useAllMonitors = m_fullScreenAllMonitors;
  } else {
    toolbox.SetColumns(2);
  }

  KxRect area{};
  if (m_fullScreenAllMonitors && RcSeveralMonitors()) {
    GetVirtualScreenRect(&area);
  } else {
    GetWorkAreaForWindow(m_hWnd, &area);
  }
  const CRect work = RcDisplayRect(area);
  CRect frame;
  GetWindowRect(&frame);
  CPoint at;
  if (besideSkin) {
    at = CPoint(std::max(work.left, frame.left - 74), std::max(frame.top, work.top));
  } else if (strip) {
    at = CPoint(work.left + (work.Width() - 743) / 2, work.top - 25);
  } else {
    at = CPoint(work.right - 100, work.top + 36);
  }
  toolbox.FloatPane(CRect(at.x, at.y, at.x + 64, at.y + 200), DM_RECT, false);
}

void CFrmRemoteControl::ShowToolBoxWindow(bool show) {
  if (!show) {
    if (m_toolBox != nullptr && m_toolBox->m_hWnd != nullptr) m_toolBox->ShowPane(FALSE, FALSE, FALSE);
    m_toolBoxShown = 0;
    return;
  }
  if (m_toolBoxCreated && m_toolBoxShown) return;
  if (m_toolBoxCreated) {
    if (m_toolBox != nullptr) m_toolBox->ShowAtTop();
  } else {
    CreateToolBox();
  }
  if (m_toolBox == nullptr || m_toolBox->m_hWnd == nullptr) return;
  m_toolBox->ShowPane(TRUE, FALSE, FALSE);
  m_toolBoxShown = 1;
}
