#pragma once
// Invalidation and painting. A window (of a registered class) keeps a retained image of
// its client area; its DCs draw on that image and its widget shows it. The update region
// is kept as its bounding rectangle, the clip BeginPaint gives. While Qt paints a window's
// widget, an unscaled SRCCOPY from a bitmap in memory into the window's DC goes straight
// from the bitmap onto the widget, without passing through that image (ui_qt.h).

#include "platform/ui/ui_types.h"

struct PAINTSTRUCT {
  HDC hdc;
  BOOL fErase;  // TRUE when WM_ERASEBKGND was not answered non-zero
  RECT rcPaint;
  BOOL fRestore;
  BOOL fIncUpdate;
  BYTE rgbReserved[32];
};

inline constexpr UINT RDW_INVALIDATE = 0x0001;
inline constexpr UINT RDW_INTERNALPAINT = 0x0002;
inline constexpr UINT RDW_ERASE = 0x0004;
inline constexpr UINT RDW_VALIDATE = 0x0008;
inline constexpr UINT RDW_NOINTERNALPAINT = 0x0010;
inline constexpr UINT RDW_NOERASE = 0x0020;
inline constexpr UINT RDW_NOCHILDREN = 0x0040;
inline constexpr UINT RDW_ALLCHILDREN = 0x0080;
inline constexpr UINT RDW_UPDATENOW = 0x0100;
inline constexpr UINT RDW_ERASENOW = 0x0200;
inline constexpr UINT RDW_FRAME = 0x0400;
inline constexpr UINT RDW_NOFRAME = 0x0800;

// A null rect means the whole client area. From another thread the request is handed to
// the GUI thread and the call returns at once.
PGR_UI_API BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
PGR_UI_API BOOL ValidateRect(HWND hwnd, const RECT* rect);
// Sends WM_PAINT at once when the update region is not empty.
PGR_UI_API BOOL UpdateWindow(HWND hwnd);
// Invalidate/validate, erase, children and update-now flags; regions are not supported
// (region must be NULL).
PGR_UI_API BOOL RedrawWindow(HWND hwnd, const RECT* rect, void* region, UINT flags);
// FALSE when nothing is invalid (rect then empty).
PGR_UI_API BOOL GetUpdateRect(HWND hwnd, RECT* rect, BOOL erase);

// WM_ERASEBKGND first when erasing is pending; the DC draws on the surface clipped to the
// update rectangle, which is validated.
PGR_UI_API HDC BeginPaint(HWND hwnd, PAINTSTRUCT* paint);
PGR_UI_API BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint);
// A DC on the client area's surface (unclipped by the update region), also for a window
// of a system class (drawing there is shown only while it is subclassed, see ui_qt.h).
// ReleaseDC ends it.
PGR_UI_API HDC GetDC(HWND hwnd);
// As GetDC: our non-client area is not drawn, so this is the client DC.
PGR_UI_API HDC GetWindowDC(HWND hwnd);
PGR_UI_API int ReleaseDC(HWND hwnd, HDC dc);

namespace pgr::ui::detail {
// Window-table hooks.
bool HasUpdateRegion(HWND hwnd);
void ResizeSurface(HWND hwnd, int width, int height, bool redrawAll);
void ForgetPaint(HWND hwnd);
// Adds to the update region (erasing) without asking the widget to repaint: the widget is
// painting that part right now.
void NoteExposed(HWND hwnd, const RECT& rect);
}  // namespace pgr::ui::detail
