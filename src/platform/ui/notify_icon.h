#pragma once
// Icons in the desktop's notification area (the system tray): Shell_NotifyIconW with
// Windows' record and numbers, shown through QSystemTrayIcon.
//
// Each icon is keyed by (owner window, icon id). The layer copies what the record gives
// (the icon's picture, the tip, the balloon texts), so the caller may destroy its icon
// handle afterwards. Mouse activity on an icon reaches the owner as its callback message,
// posted on the GUI thread: wParam the icon id and lParam the mouse message (versions 0
// and 3); with NOTIFYICON_VERSION_4, lParam's low word is the message and its high word
// the icon id, and wParam holds the x and y of the click. A right click gives
// WM_RBUTTONDOWN, WM_RBUTTONUP and (version 3 and up) WM_CONTEXTMENU; a left click
// WM_LBUTTONDOWN, WM_LBUTTONUP and (version 3 and up) NIN_SELECT; a double click
// WM_LBUTTONDBLCLK and WM_LBUTTONUP; a click on the icon's balloon NIN_BALLOONUSERCLICK.
// Showing a balloon posts NIN_BALLOONSHOW.
//
// Where the desktop has no notification area (offscreen runs, CI, a panel that is not
// running) NIM_ADD fails with ERROR_NOT_READY and nothing is kept: callers carry on
// without their icon. When the area goes away the icons go with it, as they do when
// Windows' taskbar ends; a program learns of its return through WatchNotificationArea
// and adds its icons again there.
//
// Everything here runs on the GUI thread; elsewhere calls fail with
// ERROR_WINDOW_OF_OTHER_THREAD.

#include <cstddef>

#include "platform/ui/ui_types.h"

struct NOTIFYICON_GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
};

struct NOTIFYICONDATAW {
  DWORD cbSize;
  HWND hWnd;
  UINT uID;
  UINT uFlags;
  UINT uCallbackMessage;
  HICON hIcon;
  WCHAR szTip[128];
  DWORD dwState;
  DWORD dwStateMask;
  WCHAR szInfo[256];
  union {
    UINT uTimeout;
    UINT uVersion;
  };
  WCHAR szInfoTitle[64];
  DWORD dwInfoFlags;
  NOTIFYICON_GUID guidItem;
  HICON hBalloonIcon;
};

// Record sizes by the fields present: version 1 ends inside the tip (64 characters),
// version 2 after dwInfoFlags, version 3 after guidItem. A size of at least
// NOTIFYICONDATAW_V2_SIZE (952 in this layout) covers everything this layer reads.
inline constexpr DWORD NOTIFYICONDATAW_V1_SIZE =
    static_cast<DWORD>(offsetof(NOTIFYICONDATAW, szTip) + 64 * sizeof(WCHAR));
inline constexpr DWORD NOTIFYICONDATAW_V2_SIZE =
    static_cast<DWORD>(offsetof(NOTIFYICONDATAW, guidItem));
inline constexpr DWORD NOTIFYICONDATAW_V3_SIZE =
    static_cast<DWORD>(offsetof(NOTIFYICONDATAW, hBalloonIcon));
static_assert(NOTIFYICONDATAW_V2_SIZE == 952);

// Requests.
inline constexpr DWORD NIM_ADD = 0x00000000;
inline constexpr DWORD NIM_MODIFY = 0x00000001;
inline constexpr DWORD NIM_DELETE = 0x00000002;
inline constexpr DWORD NIM_SETFOCUS = 0x00000003;
inline constexpr DWORD NIM_SETVERSION = 0x00000004;

// Which fields of the record are valid.
inline constexpr UINT NIF_MESSAGE = 0x00000001;
inline constexpr UINT NIF_ICON = 0x00000002;
inline constexpr UINT NIF_TIP = 0x00000004;
inline constexpr UINT NIF_STATE = 0x00000008;
inline constexpr UINT NIF_INFO = 0x00000010;
inline constexpr UINT NIF_GUID = 0x00000020;
inline constexpr UINT NIF_REALTIME = 0x00000040;
inline constexpr UINT NIF_SHOWTIP = 0x00000080;

inline constexpr DWORD NIS_HIDDEN = 0x00000001;
inline constexpr DWORD NIS_SHAREDICON = 0x00000002;

// Balloon icons (dwInfoFlags).
inline constexpr DWORD NIIF_NONE = 0x00000000;
inline constexpr DWORD NIIF_INFO = 0x00000001;
inline constexpr DWORD NIIF_WARNING = 0x00000002;
inline constexpr DWORD NIIF_ERROR = 0x00000003;
inline constexpr DWORD NIIF_USER = 0x00000004;
inline constexpr DWORD NIIF_ICON_MASK = 0x0000000F;
inline constexpr DWORD NIIF_NOSOUND = 0x00000010;
inline constexpr DWORD NIIF_LARGE_ICON = 0x00000020;

inline constexpr UINT NOTIFYICON_VERSION = 3;
inline constexpr UINT NOTIFYICON_VERSION_4 = 4;

// Notifications in the callback message's lParam besides mouse messages.
inline constexpr UINT NIN_SELECT = WM_USER + 0;
inline constexpr UINT NINF_KEY = 0x1;
inline constexpr UINT NIN_KEYSELECT = NIN_SELECT | NINF_KEY;
inline constexpr UINT NIN_BALLOONSHOW = WM_USER + 2;
inline constexpr UINT NIN_BALLOONHIDE = WM_USER + 3;
inline constexpr UINT NIN_BALLOONTIMEOUT = WM_USER + 4;
inline constexpr UINT NIN_BALLOONUSERCLICK = WM_USER + 5;
inline constexpr UINT NIN_POPUPOPEN = WM_USER + 6;
inline constexpr UINT NIN_POPUPCLOSE = WM_USER + 7;

// NIM_ADD: a new icon for (hWnd, uID) with the fields uFlags names; fails when the area is
// absent (ERROR_NOT_READY) or the key is in use (ERROR_ALREADY_EXISTS). NIF_TIP: the tip
// is cut to 127 characters. NIF_INFO: a non-empty szInfo shows a balloon with szInfoTitle
// and the NIIF_* icon for uTimeout ms (the desktop may clamp it).
// NIM_MODIFY: changes the fields uFlags names. NIM_DELETE: removes the icon.
// NIM_SETVERSION: uVersion (0, 3 or 4) chooses the callback's layout (see above).
// NIM_SETFOCUS: accepted, nothing to do. Every request but NIM_ADD fails with
// ERROR_NOT_FOUND for an icon that is not there (never added, deleted, or gone with the
// area). A record whose cbSize is below NOTIFYICONDATAW_V1_SIZE, or a stale hWnd, fails
// with ERROR_INVALID_PARAMETER / ERROR_INVALID_WINDOW_HANDLE. Icons go when their owner
// window is destroyed.
PGR_UI_API BOOL Shell_NotifyIconW(DWORD message, NOTIFYICONDATAW* data);

namespace pgr::ui {

// How often the layer looks whether the notification area is there, while windows watch.
inline constexpr UINT kNotificationAreaPollMilliseconds = 300;

// Whether the desktop has a notification area now (false off the GUI thread).
PGR_UI_API bool NotificationAreaAvailable();

// Posts `message` (wParam and lParam 0) to `window` each time the notification area comes
// back after it was absent, within one poll of its return (a timer of the layer's clock,
// timer.h, runs while any window watches). Watching again changes the message. A window
// stops watching when it is destroyed. FALSE for a stale window or off the GUI thread.
PGR_UI_API BOOL WatchNotificationArea(HWND window, UINT message);
PGR_UI_API BOOL UnwatchNotificationArea(HWND window);

}  // namespace pgr::ui
