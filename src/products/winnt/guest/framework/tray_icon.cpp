#include "products/winnt/guest/framework/tray_icon.h"

#include <algorithm>

#include "platform/sys/tick.h"
#include "platform/ui/afx_app.h"
#include "platform/ui/focus.h"
#include "platform/ui/menu.h"
#include "platform/ui/message.h"
#include "products/winnt/guest/framework/resource_manager.h"

namespace {

// Copies at most max - 1 characters and a terminator.
template <size_t N>
void CopyCut(WCHAR (&to)[N], const WCHAR* text, size_t max = N) {
  const std::u16string_view from = text ? std::u16string_view(text) : std::u16string_view();
  const size_t length = std::min(from.size(), std::min(max, N) - 1);
  std::copy_n(from.data(), length, to);
  to[length] = 0;
}

}  // namespace

IMPLEMENT_DYNAMIC(CTrayIcon, CWnd)

CTrayIcon::CTrayIcon() {
  // The record as the area's third version knows it; everything this icon uses is in it.
  m_data.cbSize = NOTIFYICONDATAW_V2_SIZE;
}

CTrayIcon::~CTrayIcon() {
  if (m_hWnd) DestroyWindow();
}

BOOL CTrayIcon::CreateIcon(CWnd* notifyWindow, UINT callbackMessage, const WCHAR* tip,
                           HICON icon, UINT iconId, UINT menuId) {
  if (m_hWnd) return FALSE;
  if (!CreateEx(0, AfxRegisterWndClass(0), u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr)) {
    return FALSE;
  }
  m_menuId = menuId;
  m_data.hWnd = notifyWindow && notifyWindow->GetSafeHwnd() ? notifyWindow->GetSafeHwnd() : m_hWnd;
  m_data.uID = iconId;
  m_data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  m_data.uCallbackMessage = callbackMessage;
  m_data.hIcon = icon;
  CopyCut(m_data.szTip, tip, kTrayTipMaxLength + 1);

  m_added = AddToArea() != FALSE;
  if (m_added) Shell_NotifyIconW(NIM_MODIFY, &m_data);
  m_hidden = !m_added;
  m_addWhenAreaBack = !m_added;
  // The layer posts to this window, on the GUI thread, whenever the area comes back.
  pgr::ui::WatchNotificationArea(m_hWnd, kTrayReAddMessage);
  return m_added ? TRUE : FALSE;
}

BOOL CTrayIcon::AddToArea() {
  NOTIFYICONDATAW add = m_data;
  add.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  return Shell_NotifyIconW(NIM_ADD, &add);
}

BOOL CTrayIcon::SetTooltip(const WCHAR* text) {
  CopyCut(m_data.szTip, text, kTrayTipMaxLength + 1);
  if (!m_added || m_hidden) return FALSE;
  NOTIFYICONDATAW modify = m_data;
  modify.uFlags = NIF_TIP;
  return Shell_NotifyIconW(NIM_MODIFY, &modify);
}

BOOL CTrayIcon::SetIcon(UINT iconResourceId) {
  HICON icon = nullptr;
  if (!CResourceManager::Instance().LoadIcon(iconResourceId, icon)) return FALSE;
  return SetIcon(icon);
}

BOOL CTrayIcon::SetIcon(HICON icon) {
  if (!m_added) return FALSE;
  m_data.hIcon = icon;
  if (m_hidden) return FALSE;
  NOTIFYICONDATAW modify = m_data;
  modify.uFlags = NIF_ICON;
  return Shell_NotifyIconW(NIM_MODIFY, &modify);
}

void CTrayIcon::HideIcon() {
  m_addWhenAreaBack = false;
  if (!m_added || m_hidden) return;
  NOTIFYICONDATAW remove = m_data;
  remove.uFlags = 0;
  Shell_NotifyIconW(NIM_DELETE, &remove);
  m_hidden = true;
}

void CTrayIcon::ShowIcon() {
  if (!m_hWnd || !m_hidden) return;
  if (!m_added) {
    // Never shown yet (no area at creation): show it when there is an area.
    m_added = AddToArea() != FALSE;
    m_hidden = !m_added;
    m_addWhenAreaBack = !m_added;
    return;
  }
  AddToArea();
  // Shown by intent even when the area is away now: its return adds the icon.
  m_hidden = false;
}

BOOL CTrayIcon::RemoveIcon() {
  if (!m_added || m_hidden) return FALSE;
  HideIcon();
  return TRUE;
}

BOOL CTrayIcon::RestoreIcon() {
  if (!m_added || !m_hidden) return FALSE;
  ShowIcon();
  return TRUE;
}

void CTrayIcon::OnAreaBack() {
  if (m_added && !m_hidden) {
    NOTIFYICONDATAW remove = m_data;
    remove.uFlags = 0;
    Shell_NotifyIconW(NIM_DELETE, &remove);
    AddToArea();
  } else if (m_addWhenAreaBack && AddToArea()) {
    m_added = true;
    m_hidden = false;
    m_addWhenAreaBack = false;
  }
}

BOOL CTrayIcon::SetIconList(UINT firstId, UINT lastId) {
  m_frames.clear();
  if (lastId < firstId) return FALSE;
  std::vector<HICON> frames;
  for (UINT id = firstId; id <= lastId; ++id) {
    HICON icon = nullptr;
    // The manager's icons are shared: nobody destroys them.
    if (!CResourceManager::Instance().LoadIcon(id, icon)) return FALSE;
    frames.push_back(icon);
  }
  m_frames = std::move(frames);
  return TRUE;
}

BOOL CTrayIcon::Animate(UINT intervalMs, int seconds) {
  if (m_frames.empty() || !m_hWnd) return FALSE;
  if (!m_animating) m_iconBefore = m_data.hIcon;
  m_frame = 0;
  m_animationStart = GetTickCount();
  m_animationSeconds = seconds;
  m_animating = true;
  SetTimer(kTrayAnimationTimer, intervalMs);
  return TRUE;
}

void CTrayIcon::StopAnimation() {
  if (!m_animating) return;
  KillTimer(kTrayAnimationTimer);
  m_animating = false;
  if (m_added) {
    SetIcon(m_iconBefore);
  } else {
    m_data.hIcon = m_iconBefore;
  }
  m_iconBefore = nullptr;
}

void CTrayIcon::OnAnimationTick() {
  if (!m_animating || m_frames.empty()) return;
  if (m_animationSeconds > 0 &&
      GetTickCount() - m_animationStart > static_cast<DWORD>(m_animationSeconds) * 1000u) {
    StopAnimation();
    return;
  }
  HICON frame = m_frames[m_frame];
  m_frame = (m_frame + 1) % m_frames.size();
  if (m_added) {
    SetIcon(frame);
  } else {
    m_data.hIcon = frame;
  }
}

void CTrayIcon::SetMenuDefaultItem(UINT item, bool byPosition) {
  m_defaultItem = item;
  m_defaultByPosition = byPosition;
}

BOOL CTrayIcon::ShowBalloon(const WCHAR* text, const WCHAR* title, DWORD infoFlags,
                            UINT timeoutMs, UINT command) {
  m_balloonCommand = command;
  if (!m_added || m_hidden) return FALSE;
  NOTIFYICONDATAW balloon = m_data;
  balloon.uFlags = NIF_INFO;
  CopyCut(balloon.szInfo, text);
  CopyCut(balloon.szInfoTitle, title);
  balloon.dwInfoFlags = infoFlags;
  balloon.uTimeout = timeoutMs;
  return Shell_NotifyIconW(NIM_MODIFY, &balloon);
}

HWND CTrayIcon::CommandTarget() const {
  CWnd* main = AfxGetMainWnd();
  if (main && ::IsWindow(main->GetSafeHwnd())) return main->GetSafeHwnd();
  return m_data.hWnd;
}

UINT CTrayIcon::DefaultCommand() const {
  const HMENU menu = LoadMenuW(AfxGetResourceHandle(), MAKEINTRESOURCEW(m_menuId));
  if (!menu) return 0;
  UINT command = 0;
  if (const HMENU popup = GetSubMenu(menu, 0)) {
    if (!m_defaultByPosition) {
      command = GetMenuState(popup, m_defaultItem, MF_BYCOMMAND) != static_cast<UINT>(-1)
                    ? m_defaultItem
                    : 0;
    } else {
      const UINT id = GetMenuItemID(popup, static_cast<int>(m_defaultItem));
      command = id == static_cast<UINT>(-1) ? 0 : id;
    }
  }
  DestroyMenu(menu);
  return command;
}

LRESULT CTrayIcon::OnTrayNotification(WPARAM iconId, LPARAM mouseMessage) {
  if (iconId != m_data.uID) return 0;
  const auto event = static_cast<UINT>(LOWORD(mouseMessage));
  if (event == WM_RBUTTONUP) {
    const HMENU menu = LoadMenuW(AfxGetResourceHandle(), MAKEINTRESOURCEW(m_menuId));
    if (!menu) return 0;
    if (const HMENU popup = GetSubMenu(menu, 0)) {
      ::SetMenuDefaultItem(popup, m_defaultItem, m_defaultByPosition ? TRUE : FALSE);
      const HWND owner = CommandTarget();
      POINT cursor{};
      GetCursorPos(&cursor);
      ::SetForegroundWindow(owner);
      ::TrackPopupMenu(popup, TPM_LEFTALIGN | TPM_RIGHTBUTTON, cursor.x, cursor.y, 0, owner,
                       nullptr);
      // Lets the menu close when the user clicks elsewhere, as the desktop expects.
      ::PostMessageW(owner, WM_NULL, 0, 0);
    }
    DestroyMenu(menu);
  } else if (event == WM_LBUTTONDBLCLK) {
    if (const UINT command = DefaultCommand()) {
      ::SendMessageW(CommandTarget(), WM_COMMAND, MAKEWPARAM(command, 0), 0);
    }
  } else if (event == NIN_BALLOONUSERCLICK) {
    if (m_balloonCommand) {
      ::SendMessageW(CommandTarget(), WM_COMMAND, MAKEWPARAM(m_balloonCommand, 0), 0);
    }
  }
  return 1;
}

LRESULT CTrayIcon::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kTrayReAddMessage) {
    OnAreaBack();
    return 0;
  }
  if (message == m_data.uCallbackMessage && m_data.uCallbackMessage != 0 &&
      m_data.hWnd == m_hWnd) {
    return OnTrayNotification(wParam, lParam);
  }
  if (message == WM_TIMER && wParam == kTrayAnimationTimer) {
    OnAnimationTick();
    return 0;
  }
  if (message == WM_DESTROY) {
    KillTimer(kTrayAnimationTimer);
    m_animating = false;
    if (m_added && !m_hidden) {
      NOTIFYICONDATAW remove = m_data;
      remove.uFlags = 0;
      Shell_NotifyIconW(NIM_DELETE, &remove);
    }
    m_added = false;
    m_hidden = true;
    m_addWhenAreaBack = false;
  }
  return CWnd::WindowProc(message, wParam, lParam);
}
