#pragma once
// Windows: classes, the checked window table and tree, creation and destruction, window
// data, geometry, visibility, text and system metrics. Everything here runs on the GUI
// thread (the QApplication's thread) except IsWindow, which any thread may call; other
// threads reach windows through SendMessageW/PostMessageW (message.h).
//
// Geometry is our own model with Windows numbers: a top-level window's rectangle is in
// screen coordinates on one pinned 1920x1080 screen, its client area is inset by the
// non-client metrics its style implies (GetSystemMetrics), and a child's rectangle is in
// its parent's client coordinates. The Qt widget behind a window shows its client area.
//
// For the message queue (message.h): a window with an invalid region is reported by
// pgr::ui::detail::NextWindowNeedingPaint, which GetMessageW asks once no posted message
// or quit is waiting; WM_PAINT for it is then delivered. Invalidating also asks Qt to
// repaint, and a window still invalid when Qt paints it (QWidget::grab outside any loop,
// an expose) gets its WM_PAINT from the widget's paint event, so either path paints once.

#include "platform/ui/ui_types.h"

// ---- classes ------------------------------------------------------------------------
// Class names match without case. hbrBackground is a brush or a system colour index + 1;
// cbWndExtra bytes are addressed by Get/SetWindowLongPtrW with offsets from 0.
PGR_UI_API ATOM RegisterClassExW(const WNDCLASSEXW* wc);
PGR_UI_API ATOM RegisterClassW(const WNDCLASSW* wc);
// Fails with ERROR_CLASS_HAS_WINDOWS while windows of the class exist.
PGR_UI_API BOOL UnregisterClassW(const WCHAR* className, HINSTANCE instance);
PGR_UI_API BOOL GetClassInfoExW(HINSTANCE instance, const WCHAR* className, WNDCLASSEXW* out);
PGR_UI_API int GetClassNameW(HWND hwnd, WCHAR* buffer, int bufferChars);

// ---- creation and destruction -----------------------------------------------------------
// GUI thread only (elsewhere NULL with ERROR_ACCESS_DENIED). hwndParent may be HWND_MESSAGE
// for a message-only window (no widget). For a WS_CHILD window hMenu is the control id;
// for a top-level window hwndParent is the owner (its root is used, as Windows does).
// WM_NCCREATE FALSE or WM_CREATE -1 fails creation after destroying the window.
// x == CW_USEDEFAULT places a top-level window at a default position and size.
inline constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000u);
PGR_UI_API HWND CreateWindowExW(DWORD exStyle, const WCHAR* className, const WCHAR* windowName,
                                DWORD style, int x, int y, int width, int height,
                                HWND hwndParent, HMENU hMenu, HINSTANCE instance, void* param);
inline HWND CreateWindowW(const WCHAR* className, const WCHAR* windowName, DWORD style, int x,
                          int y, int width, int height, HWND hwndParent, HMENU hMenu,
                          HINSTANCE instance, void* param) {
  return CreateWindowExW(0, className, windowName, style, x, y, width, height, hwndParent,
                         hMenu, instance, param);
}
// Owned windows go first, then WM_DESTROY to the window and then to its children (which
// still exist then), then WM_NCDESTROY child first and the window's own last; the handle
// is stale afterwards. Destroying a window from inside one of its own handlers is safe:
// its record lives until the outermost delivery to it returns.
PGR_UI_API BOOL DestroyWindow(HWND hwnd);
// Any thread.
PGR_UI_API BOOL IsWindow(HWND hwnd);

// ---- procedures and window data ----------------------------------------------------------
PGR_UI_API LRESULT DefWindowProcW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
PGR_UI_API LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam,
                                   LPARAM lParam);
// GWL_STYLE, GWL_EXSTYLE, GWLP_WNDPROC (subclassing), GWLP_USERDATA, GWLP_ID,
// GWLP_HINSTANCE, GWLP_HWNDPARENT, or an offset into the class's extra bytes (DWLP_*
// for dialogs). Setting GWL_STYLE applies WS_VISIBLE and WS_DISABLED changes.
PGR_UI_API LONG_PTR GetWindowLongPtrW(HWND hwnd, int index);
PGR_UI_API LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value);
PGR_UI_API LONG GetWindowLongW(HWND hwnd, int index);
PGR_UI_API LONG SetWindowLongW(HWND hwnd, int index, LONG value);

// ---- text ---------------------------------------------------------------------------
// Through WM_SETTEXT/WM_GETTEXT/WM_GETTEXTLENGTH, so controls and subclasses see them.
PGR_UI_API BOOL SetWindowTextW(HWND hwnd, const WCHAR* text);
PGR_UI_API int GetWindowTextW(HWND hwnd, WCHAR* buffer, int bufferChars);
PGR_UI_API int GetWindowTextLengthW(HWND hwnd);

// ---- tree ---------------------------------------------------------------------------
PGR_UI_API HWND GetDesktopWindow();
// The parent of a child window; the owner of an owned top-level window; else NULL.
PGR_UI_API HWND GetParent(HWND hwnd);
PGR_UI_API HWND SetParent(HWND child, HWND newParent);
PGR_UI_API HWND GetWindow(HWND hwnd, UINT command);
PGR_UI_API HWND GetAncestor(HWND hwnd, UINT flags);
PGR_UI_API HWND GetTopWindow(HWND hwnd);
PGR_UI_API BOOL IsChild(HWND parent, HWND hwnd);
PGR_UI_API HWND GetDlgItem(HWND dialog, int id);
PGR_UI_API int GetDlgCtrlID(HWND hwnd);
// Every descendant, parents before their children, siblings in z-order.
PGR_UI_API BOOL EnumChildWindows(HWND parent, WNDENUMPROC callback, LPARAM lParam);
// Top-level windows in z-order, topmost first.
PGR_UI_API BOOL EnumWindows(WNDENUMPROC callback, LPARAM lParam);
PGR_UI_API HWND FindWindowW(const WCHAR* className, const WCHAR* windowName);
PGR_UI_API DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId);

// ---- geometry and visibility -------------------------------------------------------------
PGR_UI_API BOOL GetWindowRect(HWND hwnd, RECT* rect);
PGR_UI_API BOOL GetClientRect(HWND hwnd, RECT* rect);
// Sends WM_WINDOWPOSCHANGING/CHANGED, WM_MOVE and WM_SIZE (SIZE_RESTORED) as the change
// requires; z-order and activation per flags (focus.h holds the model).
PGR_UI_API BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy,
                             UINT flags);
PGR_UI_API BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
PGR_UI_API BOOL ScreenToClient(HWND hwnd, POINT* point);
PGR_UI_API BOOL ClientToScreen(HWND hwnd, POINT* point);
// Returns the offset added, x in the low word and y in the high word (signed), as Windows.
PGR_UI_API int MapWindowPoints(HWND from, HWND to, POINT* points, UINT count);
// Returns whether the window was visible before.
PGR_UI_API BOOL ShowWindow(HWND hwnd, int command);
// Visible only while every ancestor is.
PGR_UI_API BOOL IsWindowVisible(HWND hwnd);
PGR_UI_API BOOL IsIconic(HWND hwnd);
PGR_UI_API BOOL IsZoomed(HWND hwnd);
// Returns whether the window was disabled before; sends WM_ENABLE on a change. Disabling
// the window holding the focus moves the focus away.
PGR_UI_API BOOL EnableWindow(HWND hwnd, BOOL enable);
PGR_UI_API BOOL IsWindowEnabled(HWND hwnd);
// The deepest visible window at a screen point, topmost first (disabled ones included).
PGR_UI_API HWND WindowFromPoint(POINT screenPoint);
// The child (or the parent itself) at a point in the parent's client coordinates.
PGR_UI_API HWND ChildWindowFromPoint(HWND parent, POINT clientPoint);
PGR_UI_API HWND ChildWindowFromPointEx(HWND parent, POINT clientPoint, UINT flags);
// The window rectangle a client rectangle needs under our non-client metrics.
PGR_UI_API BOOL AdjustWindowRectEx(RECT* rect, DWORD style, BOOL menu, DWORD exStyle);

// ---- system metrics ------------------------------------------------------------------------
// Fixed values (classic metrics) so that layouts and pictures are the same on every
// machine; the screen, virtual-screen, full-screen and maximized sizes and SM_CMONITORS
// come from the monitor layout (monitor.h), pinned by default to one 1920x1080 screen with
// a 40-pixel task bar at the bottom.
inline constexpr int SM_CXSCREEN = 0;
inline constexpr int SM_CYSCREEN = 1;
inline constexpr int SM_CXVSCROLL = 2;
inline constexpr int SM_CYHSCROLL = 3;
inline constexpr int SM_CYCAPTION = 4;
inline constexpr int SM_CXBORDER = 5;
inline constexpr int SM_CYBORDER = 6;
inline constexpr int SM_CXDLGFRAME = 7;
inline constexpr int SM_CYDLGFRAME = 8;
inline constexpr int SM_CYVTHUMB = 9;
inline constexpr int SM_CXHTHUMB = 10;
inline constexpr int SM_CXICON = 11;
inline constexpr int SM_CYICON = 12;
inline constexpr int SM_CXCURSOR = 13;
inline constexpr int SM_CYCURSOR = 14;
inline constexpr int SM_CYMENU = 15;
inline constexpr int SM_CXFULLSCREEN = 16;
inline constexpr int SM_CYFULLSCREEN = 17;
inline constexpr int SM_MOUSEPRESENT = 19;
inline constexpr int SM_CYVSCROLL = 20;
inline constexpr int SM_CXHSCROLL = 21;
inline constexpr int SM_SWAPBUTTON = 23;
inline constexpr int SM_CXMIN = 28;
inline constexpr int SM_CYMIN = 29;
inline constexpr int SM_CXSIZE = 30;
inline constexpr int SM_CYSIZE = 31;
inline constexpr int SM_CXFRAME = 32;
inline constexpr int SM_CYFRAME = 33;
inline constexpr int SM_CXSIZEFRAME = SM_CXFRAME;
inline constexpr int SM_CYSIZEFRAME = SM_CYFRAME;
inline constexpr int SM_CXFIXEDFRAME = SM_CXDLGFRAME;
inline constexpr int SM_CYFIXEDFRAME = SM_CYDLGFRAME;
inline constexpr int SM_CXMINTRACK = 34;
inline constexpr int SM_CYMINTRACK = 35;
inline constexpr int SM_CXDOUBLECLK = 36;
inline constexpr int SM_CYDOUBLECLK = 37;
inline constexpr int SM_CXICONSPACING = 38;
inline constexpr int SM_CYICONSPACING = 39;
inline constexpr int SM_CXEDGE = 45;
inline constexpr int SM_CYEDGE = 46;
inline constexpr int SM_CXSMICON = 49;
inline constexpr int SM_CYSMICON = 50;
inline constexpr int SM_CYSMCAPTION = 51;
inline constexpr int SM_CXMAXTRACK = 59;
inline constexpr int SM_CYMAXTRACK = 60;
inline constexpr int SM_CXMAXIMIZED = 61;
inline constexpr int SM_CYMAXIMIZED = 62;
inline constexpr int SM_CXDRAG = 68;
inline constexpr int SM_CYDRAG = 69;
inline constexpr int SM_CXMENUCHECK = 71;
inline constexpr int SM_CYMENUCHECK = 72;
inline constexpr int SM_XVIRTUALSCREEN = 76;
inline constexpr int SM_YVIRTUALSCREEN = 77;
inline constexpr int SM_CXVIRTUALSCREEN = 78;
inline constexpr int SM_CYVIRTUALSCREEN = 79;
inline constexpr int SM_CMONITORS = 80;
PGR_UI_API int GetSystemMetrics(int index);

inline constexpr UINT SPI_GETWORKAREA = 0x0030;
// SPI_GETWORKAREA only (param: RECT*, the primary monitor's work area); anything else
// fails with ERROR_INVALID_PARAMETER.
PGR_UI_API BOOL SystemParametersInfoW(UINT action, UINT uiParam, void* param, UINT winIni);

namespace pgr::ui::detail {

// Calls the window's current procedure (after any subclassing) on the GUI thread,
// re-entrantly, keeping the window's record alive for the call, then the message
// observers. A stale handle gives 0 with ERROR_INVALID_WINDOW_HANDLE.
PGR_UI_API LRESULT DeliverMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Called for each window as it is destroyed, after its WM_NCDESTROY, once its handle is
// stale: the queue discards its posts and timers there.
using WindowDestroyListener = void (*)(HWND hwnd);
PGR_UI_API void AddWindowDestroyListener(WindowDestroyListener listener);

// Called after every message delivered to `hwnd` with its result (tests' recorders). The
// observer goes with the window; removing it inside a call is allowed.
using MessageObserver = void (*)(void* context, HWND hwnd, UINT message, WPARAM wParam,
                                 LPARAM lParam, LRESULT result);
PGR_UI_API void AddMessageObserver(HWND hwnd, MessageObserver observer, void* context);
PGR_UI_API void RemoveMessageObserver(HWND hwnd, MessageObserver observer, void* context);

// A visible window whose update region is not empty (parents before children), for the
// queue's WM_PAINT; false when none needs painting.
PGR_UI_API bool NextWindowNeedingPaint(HWND* out);

}  // namespace pgr::ui::detail
