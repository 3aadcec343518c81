#pragma once
// Layered windows: a top-level window with WS_EX_LAYERED shows a 32-bit picture with its
// own transparency (UpdateLayeredWindow, premultiplied alpha as Windows takes it), or its
// ordinary painting with a constant opacity or a colour key (SetLayeredWindowAttributes).
// What a layered window shows goes through a presenter (layered_window_qt.h), which tests
// replace to capture the pictures. GUI thread only. Qt-free.

#include "platform/ui/ui_types.h"

// BLENDFUNCTION, AC_SRC_OVER and AC_SRC_ALPHA are the drawing layer's (gdi_types.h).

inline constexpr DWORD ULW_COLORKEY = 0x00000001;
inline constexpr DWORD ULW_ALPHA = 0x00000002;
inline constexpr DWORD ULW_OPAQUE = 0x00000004;

inline constexpr DWORD LWA_COLORKEY = 0x00000001;
inline constexpr DWORD LWA_ALPHA = 0x00000002;

// Shows `size` pixels of `source` from `sourcePoint` as the window's picture, the window
// moved to `position` (screen; null keeps it) and sized to `size` (null keeps it and the
// picture's size). With ULW_ALPHA and AC_SRC_ALPHA the pixels' alpha bytes are their
// premultiplied coverage; the blend's constant alpha applies on top. ULW_COLORKEY makes
// pixels of `key` transparent; ULW_OPAQUE shows every pixel opaque. FALSE
// (ERROR_INVALID_PARAMETER) for a window without WS_EX_LAYERED, a child, or a source DC
// that holds no picture of that part.
PGR_UI_API BOOL UpdateLayeredWindow(HWND hwnd, HDC screen, const POINT* position, const SIZE* size, HDC source,
                                    const POINT* sourcePoint, COLORREF key, const BLENDFUNCTION* blend,
                                    DWORD flags);
// The constant opacity (LWA_ALPHA) and the transparent colour (LWA_COLORKEY) of the
// window's own painting. FALSE for a window without WS_EX_LAYERED.
PGR_UI_API BOOL SetLayeredWindowAttributes(HWND hwnd, COLORREF key, BYTE alpha, DWORD flags);
PGR_UI_API BOOL GetLayeredWindowAttributes(HWND hwnd, COLORREF* key, BYTE* alpha, DWORD* flags);
