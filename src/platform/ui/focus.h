#pragma once
// Activation, z-order, keyboard focus, mouse capture and the cursor: our own in-process
// model, so that offscreen runs (where Qt activates every new window) behave as Windows
// does. The model is authoritative; Qt's active window and focus widget are made to agree
// with it, so that keys sent to the focus widget reach the focused window.

#include "platform/ui/ui_types.h"

// Activates a top-level window (a child's root is used): WM_ACTIVATE (WA_INACTIVE, the
// new window) to the old one first, then (WA_ACTIVE, the old window) to the new one,
// whose default handling focuses it. Brings it to the top of its z band with its owned
// windows above it. Returns the previous active window.
PGR_UI_API HWND SetActiveWindow(HWND hwnd);
PGR_UI_API HWND GetActiveWindow();
// Best effort, as an in-process model allows: activates the window.
PGR_UI_API BOOL SetForegroundWindow(HWND hwnd);
PGR_UI_API HWND GetForegroundWindow();
PGR_UI_API BOOL BringWindowToTop(HWND hwnd);
// WM_KILLFOCUS (wParam: the new window) to the old window first, then WM_SETFOCUS
// (wParam: the old window). Focusing a window of an inactive top-level activates it
// first. NULL removes the focus. A disabled window cannot take it (NULL, and the focus
// stays); a hidden one can, as on Windows (dialogs focus controls before showing).
// Returns the previous focus window. When the focus window is hidden, disabled or
// destroyed, the focus moves to its nearest enabled, visible ancestor (none for a
// top-level window, where activation moves instead).
PGR_UI_API HWND SetFocus(HWND hwnd);
PGR_UI_API HWND GetFocus();

PGR_UI_API HWND SetCapture(HWND hwnd);
PGR_UI_API BOOL ReleaseCapture();
PGR_UI_API HWND GetCapture();

// Leave tracking: WM_MOUSELEAVE is posted once the pointer leaves the window (at once if it
// is not over it now), then tracking ends. Hover tracking is not supported (FALSE).
struct TRACKMOUSEEVENT {
  DWORD cbSize;
  DWORD dwFlags;
  HWND hwndTrack;
  DWORD dwHoverTime;
};
inline constexpr DWORD TME_HOVER = 0x00000001;
inline constexpr DWORD TME_LEAVE = 0x00000002;
inline constexpr DWORD TME_NONCLIENT = 0x00000010;
inline constexpr DWORD TME_QUERY = 0x40000000;
inline constexpr DWORD TME_CANCEL = 0x80000000;
inline constexpr DWORD HOVER_DEFAULT = 0xFFFFFFFF;
PGR_UI_API BOOL TrackMouseEvent(TRACKMOUSEEVENT* track);

// The cursor position is ours (a stored position that input events update), in screen
// coordinates.
PGR_UI_API BOOL GetCursorPos(POINT* point);
PGR_UI_API BOOL SetCursorPos(int x, int y);
// System cursors by id (instance NULL): IDC_ARROW... Returns the previous cursor.
PGR_UI_API HCURSOR SetCursor(HCURSOR cursor);
PGR_UI_API HCURSOR GetCursor();

namespace pgr::ui::detail {
// Window-table hooks: the model forgets a window as it goes, and moves activation and
// focus away from a window being hidden, disabled or destroyed.
void ForgetWindow(HWND hwnd);
void WindowLosingInput(HWND hwnd, bool destroying);
void PlaceNewTopLevel(HWND hwnd);
// SetWindowPos's insert-after for a top-level window: bands, owned windows above owners.
void TopLevelZOrder(HWND hwnd, HWND after);
// The stored cursor position follows mouse input; `over` is the window under the pointer
// (NULL when it left every window), which ends leave tracking of another window.
void NoteCursorPos(POINT screenPoint);
void NotePointerOver(HWND over);
}  // namespace pgr::ui::detail
