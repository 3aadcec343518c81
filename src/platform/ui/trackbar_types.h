#pragma once
// The trackbar ("msctls_trackbar32"): a horizontal slider over an integer range. Code moves
// it silently (TBM_SETPOS); a user's drag, click or key tells the parent with WM_HSCROLL
// (TB_* code in the low word) and then a WM_NOTIFY (TRBN_THUMBPOSCHANGING) after every
// move. Qt-free: engine code includes this header.

#include "platform/ui/ui_types.h"

inline constexpr const WCHAR* TRACKBAR_CLASSW = u"msctls_trackbar32";

// Styles.
inline constexpr DWORD TBS_AUTOTICKS = 0x0001;
inline constexpr DWORD TBS_HORZ = 0x0000;
inline constexpr DWORD TBS_BOTTOM = 0x0000;
inline constexpr DWORD TBS_BOTH = 0x0008;
inline constexpr DWORD TBS_NOTICKS = 0x0010;

// Messages.
inline constexpr UINT TBM_GETPOS = WM_USER;
inline constexpr UINT TBM_GETRANGEMIN = WM_USER + 1;
inline constexpr UINT TBM_GETRANGEMAX = WM_USER + 2;
inline constexpr UINT TBM_SETPOS = WM_USER + 5;  // wParam TRUE: repaint; lParam the position
inline constexpr UINT TBM_SETRANGE = WM_USER + 6;  // lParam: minimum in the low word, maximum in the high word
inline constexpr UINT TBM_SETRANGEMIN = WM_USER + 7;
inline constexpr UINT TBM_SETRANGEMAX = WM_USER + 8;

// WM_HSCROLL codes.
inline constexpr WORD TB_LINEUP = 0;
inline constexpr WORD TB_LINEDOWN = 1;
inline constexpr WORD TB_PAGEUP = 2;
inline constexpr WORD TB_PAGEDOWN = 3;
inline constexpr WORD TB_THUMBPOSITION = 4;
inline constexpr WORD TB_THUMBTRACK = 5;
inline constexpr WORD TB_TOP = 6;
inline constexpr WORD TB_BOTTOM = 7;
inline constexpr WORD TB_ENDTRACK = 8;

// Notification after a user's move (NMTRBTHUMBPOSCHANGING).
inline constexpr UINT TRBN_THUMBPOSCHANGING = static_cast<UINT>(-1502);
struct NMTRBTHUMBPOSCHANGING {
  NMHDR hdr;
  DWORD dwPos;
  int nReason;  // a TB_* code
};
