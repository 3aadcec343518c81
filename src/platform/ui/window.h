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

// ---- sizing, system commands and placement -------------------------------------------------
// Track sizes: before a top-level window with WS_THICKFRAME changes size (SetWindowPos
// without SWP_NOSIZE, a drag of the window manager's frame), DefWindowProcW's
// WM_WINDOWPOSCHANGING asks WM_GETMINMAXINFO and keeps the size within the minimum and
// maximum track sizes; the Qt window gets the same limits, so the window manager keeps the
// user's drag within them. Maximising (ShowWindow SW_MAXIMIZE, SC_MAXIMIZE) asks it too
// and places the window at ptMaxPosition (relative to its monitor's work area) with
// ptMaxSize. The defaults: ptMaxSize the work area grown by the frame on every side,
// ptMaxPosition minus the frame, ptMinTrackSize SM_CXMINTRACK x SM_CYMINTRACK,
// ptMaxTrackSize SM_CXMAXTRACK x SM_CYMAXTRACK.
struct MINMAXINFO {
  POINT ptReserved;
  POINT ptMaxSize;
  POINT ptMaxPosition;
  POINT ptMinTrackSize;
  POINT ptMaxTrackSize;
};

// WM_SYSCOMMAND: wParam & 0xFFF0 is the command (the low four bits are the system's).
// DefWindowProcW minimises, maximises or restores (ShowWindow SW_MINIMIZE, SW_MAXIMIZE,
// SW_RESTORE), closes (WM_CLOSE) and starts a move or size (SC_MOVE, SC_SIZE: from here
// the window is in a size-move, see below). The window manager's minimise, maximise and
// restore of a top-level window arrive as these commands, so a handler sees them first;
// WM_SIZE then reports SIZE_MINIMIZED, SIZE_MAXIMIZED or SIZE_RESTORED. A window restored
// from minimised returns to maximised when it was maximised before.
inline constexpr WPARAM SC_SIZE = 0xF000;
inline constexpr WPARAM SC_MOVE = 0xF010;
inline constexpr WPARAM SC_MINIMIZE = 0xF020;
inline constexpr WPARAM SC_MAXIMIZE = 0xF030;
inline constexpr WPARAM SC_CLOSE = 0xF060;
inline constexpr WPARAM SC_RESTORE = 0xF120;

// A size-move: the user dragging the window (a move, or a size by one edge or corner).
// It starts with WM_ENTERSIZEMOVE; each step of a size sends WM_SIZING (wParam the WMSZ_*
// edge, lParam the RECT* the window will get, in screen coordinates, which the handler
// may change) and each step of a move WM_MOVING (the same rectangle); the window is then
// set to the rectangle. WM_EXITSIZEMOVE ends it. Qt tells of a drag only by its steps:
// the window manager's moves and resizes of a top-level window are such steps, and the
// size-move ends when no step came for 300 ms.
inline constexpr WPARAM WMSZ_LEFT = 1;
inline constexpr WPARAM WMSZ_RIGHT = 2;
inline constexpr WPARAM WMSZ_TOP = 3;
inline constexpr WPARAM WMSZ_TOPLEFT = 4;
inline constexpr WPARAM WMSZ_TOPRIGHT = 5;
inline constexpr WPARAM WMSZ_BOTTOM = 6;
inline constexpr WPARAM WMSZ_BOTTOMLEFT = 7;
inline constexpr WPARAM WMSZ_BOTTOMRIGHT = 8;

// Placement: the show state and the normal (restored) rectangle. For a top-level window
// the rectangles are in workspace coordinates: relative to the primary monitor's work
// area (SPI_GETWORKAREA); for a child, its parent's client coordinates. length must be
// sizeof(WINDOWPLACEMENT) (else FALSE, ERROR_INVALID_PARAMETER). showCmd reads
// SW_SHOWMINIMIZED, SW_SHOWMAXIMIZED or SW_SHOWNORMAL (also for a hidden window);
// WPF_RESTORETOMAXIMIZED marks a minimised window that was maximised. Setting keeps the
// normal rectangle (a window neither minimised nor maximised moves there), then shows the
// window by showCmd; the minimised and maximised positions are not kept.
inline constexpr UINT WPF_SETMINPOSITION = 0x0001;
inline constexpr UINT WPF_RESTORETOMAXIMIZED = 0x0002;
inline constexpr UINT WPF_ASYNCWINDOWPLACEMENT = 0x0004;
struct WINDOWPLACEMENT {
  UINT length;
  UINT flags;
  UINT showCmd;
  POINT ptMinPosition;
  POINT ptMaxPosition;
  RECT rcNormalPosition;
};
PGR_UI_API BOOL GetWindowPlacement(HWND hwnd, WINDOWPLACEMENT* placement);
PGR_UI_API BOOL SetWindowPlacement(HWND hwnd, const WINDOWPLACEMENT* placement);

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

// A step of the user dragging a top-level window to `rect` (screen coordinates, the
// window rectangle) by `edge` (a WMSZ_* edge, or 0 for a move): starts the size-move when
// none runs, sends WM_SIZING or WM_MOVING, sets the window to what the handler left and
// returns that. The Qt bridge calls it for the window manager's moves and resizes.
PGR_UI_API RECT UserSizeMoveStep(HWND hwnd, UINT edge, const RECT& rect);
// Ends the window's size-move (WM_EXITSIZEMOVE); nothing when none runs.
PGR_UI_API void EndUserSizeMove(HWND hwnd);
PGR_UI_API bool InUserSizeMove(HWND hwnd);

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
