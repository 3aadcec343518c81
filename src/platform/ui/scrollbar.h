#pragma once
// A window's standard scroll bars (WS_HSCROLL, WS_VSCROLL): range, page, position and
// track position per bar, shown as Qt scroll bars in the window's non-client band (right
// of and below the client area, as the non-client metrics already leave room for them).
//
// Setting a range or page that leaves nothing to scroll (page covering the whole range, or
// an empty range) hides the bar and gives its band back to the client area (WM_SIZE
// follows); with SIF_DISABLENOSCROLL the bar stays, disabled. A range that needs the bar
// shows it. The position is kept within min .. max - (page - 1).
//
// The user's actions on a bar reach the window as WM_HSCROLL or WM_VSCROLL (wParam: the
// SB_* code in the low word, the 16-bit thumb position for SB_THUMBTRACK and
// SB_THUMBPOSITION in the high word; lParam 0). As on Windows the bar itself does not move
// for them: the thumb follows a drag, and otherwise stays where the program's
// SetScrollInfo put it. A drag ends with SB_THUMBPOSITION and SB_ENDSCROLL; while it runs
// GetScrollInfo's SIF_TRACKPOS reads the thumb's place. GUI thread only. Qt-free.

#include "platform/ui/ui_types.h"

inline constexpr int SB_HORZ = 0;
inline constexpr int SB_VERT = 1;
inline constexpr int SB_CTL = 2;
inline constexpr int SB_BOTH = 3;

inline constexpr UINT SIF_RANGE = 0x0001;
inline constexpr UINT SIF_PAGE = 0x0002;
inline constexpr UINT SIF_POS = 0x0004;
inline constexpr UINT SIF_DISABLENOSCROLL = 0x0008;
inline constexpr UINT SIF_TRACKPOS = 0x0010;
inline constexpr UINT SIF_ALL = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_TRACKPOS;

inline constexpr WORD SB_LINEUP = 0;
inline constexpr WORD SB_LINELEFT = 0;
inline constexpr WORD SB_LINEDOWN = 1;
inline constexpr WORD SB_LINERIGHT = 1;
inline constexpr WORD SB_PAGEUP = 2;
inline constexpr WORD SB_PAGELEFT = 2;
inline constexpr WORD SB_PAGEDOWN = 3;
inline constexpr WORD SB_PAGERIGHT = 3;
inline constexpr WORD SB_THUMBPOSITION = 4;
inline constexpr WORD SB_THUMBTRACK = 5;
inline constexpr WORD SB_TOP = 6;
inline constexpr WORD SB_LEFT = 6;
inline constexpr WORD SB_BOTTOM = 7;
inline constexpr WORD SB_RIGHT = 7;
inline constexpr WORD SB_ENDSCROLL = 8;

struct SCROLLINFO {
  UINT cbSize;
  UINT fMask;
  int nMin;
  int nMax;
  UINT nPage;
  int nPos;
  int nTrackPos;
};

// SB_HORZ or SB_VERT (SB_CTL scroll-bar controls are not supported: 0, ERROR_INVALID_PARAMETER).
// Returns the position after the change. A bar starts with range 0 .. 100, page 0,
// position 0.
PGR_UI_API int SetScrollInfo(HWND hwnd, int bar, const SCROLLINFO* info, BOOL redraw);
PGR_UI_API BOOL GetScrollInfo(HWND hwnd, int bar, SCROLLINFO* info);
// Returns the previous position.
PGR_UI_API int SetScrollPos(HWND hwnd, int bar, int pos, BOOL redraw);
PGR_UI_API int GetScrollPos(HWND hwnd, int bar);
PGR_UI_API BOOL SetScrollRange(HWND hwnd, int bar, int minPos, int maxPos, BOOL redraw);
PGR_UI_API BOOL GetScrollRange(HWND hwnd, int bar, int* minPos, int* maxPos);
// SB_HORZ, SB_VERT or SB_BOTH: sets or clears WS_HSCROLL / WS_VSCROLL and lays the window's
// frame out again.
PGR_UI_API BOOL ShowScrollBar(HWND hwnd, int bar, BOOL show);
