/*
 * Gives window code one shared vocabulary: opaque handles, the records that messages carry,
 * helpers that pack two 16-bit halves into a message parameter, and the numbers for messages,
 * styles, commands, errors and keys. A message travels as a number plus WPARAM and LPARAM, and the
 * number decides whether those hold packed words, flag bits or a pointer to one of the records.
 * The constants fall into separate families that reuse the same small values, so a number has
 * meaning only together with the field or call it belongs to. Field order and constant values are
 * part of the contract and cannot be rearranged.
 */
#pragma once
// Types and numbers of the window layer, with Windows' names, layouts and values: code
// written for Windows compares styles, messages and offsets as numbers, and records such
// as NMHDR travel through LPARAM between code that was written against those layouts.
// Qt-free: engine code includes this header.

#include <cstdint>

#include "platform/sys/error.h"
#include "platform/sys/types.h"

#include "platform/gdi/gdi_types.h"

// Keeps a symbol exported from a shared library even when the build hides symbols by default.
#define PGR_UI_API __attribute__((visibility("default")))

// Window and menu handles: checked ids (index plus generation) that fit 31 bits and are
// never 0, so a handle survives a trip through a 32-bit field and a stale one is caught.
struct HWND__;
using HWND = HWND__*;
// A separate incomplete type from HWND__, so the compiler rejects a menu passed where a window is
// expected, and neither handle can be dereferenced.
struct HMENU__;
using HMENU = HMENU__*;

using ATOM = WORD;
using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using DLGPROC = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);
using WNDENUMPROC = BOOL (*)(HWND, LPARAM);

// One retrieved message. For a timer, TakeDueTimer fills it with the timer's id in wParam, its
// procedure in lParam and a zero point.
struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  // A 32-bit tick: TakeDueTimer cuts the 64-bit count down to it, so it wraps after about 49.7
  // days. Compare two times by unsigned subtraction, not by which is larger.
  DWORD time;
  POINT pt;
};

// Class description in its extended form. Compared with WNDCLASSW it adds cbSize in front and
// hIconSm at the end, so the two records are not interchangeable through a cast: style sits at
// offset 4 here and at offset 0 there.
struct WNDCLASSEXW {
  // The record's own size in bytes, sizeof(WNDCLASSEXW), by which Windows tells which form of the
  // record the caller was built with.
  UINT cbSize;
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  // Bytes reserved in each window of the class, addressed by the non-negative offsets of
  // Get/SetWindowLongPtr.
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;  // a brush, or a system colour index + 1
  const WCHAR* lpszMenuName;
  const WCHAR* lpszClassName;
  HICON hIconSm;
};

struct WNDCLASSW {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  // As in WNDCLASSEXW, the + 1 on a colour index keeps system colour 0 distinct from a null brush.
  HBRUSH hbrBackground;
  const WCHAR* lpszMenuName;
  const WCHAR* lpszClassName;
};

// The arguments of a window's creation, handed to WM_NCCREATE and WM_CREATE through lParam and to
// the factory of a SystemClass. The order runs opposite to the creation call's arguments: cy comes
// before cx and y before x, so a positional initializer must list the height first.
struct CREATESTRUCTW {
  // The creator's own pointer, passed along for the window procedure to interpret; commonly the
  // object that the new window will belong to.
  void* lpCreateParams;
  HINSTANCE hInstance;
  // The id is a number stored in a pointer-sized field, so it has to be read back through an
  // integer cast and must not be used as a menu.
  HMENU hMenu;  // the control id for a child window
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  // Signed, unlike the WS_ constants: a WS_POPUP window has bit 31 set and reads as negative here.
  // Test bits with a mask rather than comparing the value.
  LONG style;
  const WCHAR* lpszName;
  const WCHAR* lpszClass;
  DWORD dwExStyle;
};

// Travels by pointer in the lParam of WM_WINDOWPOSCHANGING and WM_WINDOWPOSCHANGED. The flags
// decide which other fields count: with SWP_NOMOVE set x and y carry no request, with SWP_NOSIZE
// cx and cy do not.
struct WINDOWPOS {
  HWND hwnd;
  HWND hwndInsertAfter;
  int x;
  int y;
  int cx;
  int cy;
  UINT flags;
};

// Common head of WM_NOTIFY records. A control with more to say puts it first in a larger struct,
// as NMTRBTHUMBPOSCHANGING does, so the receiver can read code through an NMHDR pointer and then
// cast to the full record.
struct NMHDR {
  HWND hwndFrom;
  UINT_PTR idFrom;
  // Control notifications are negative numbers stored unsigned: TRBN_THUMBPOSCHANGING, -1502, is
  // held as 4294965794. Compare it with a UINT constant, not with a widened negative integer.
  UINT code;
};

// Word packing as Windows does it: sizes and coordinates in LPARAM are signed 16-bit
// halves, so GET_X_LPARAM keeps negative screen coordinates.
inline constexpr WORD LOWORD(std::uintptr_t v) { return static_cast<WORD>(v & 0xFFFF); }
// Bits above the low 32 are masked away, so a sign-extended 64-bit parameter gives the same word
// as a 32-bit one.
inline constexpr WORD HIWORD(std::uintptr_t v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
inline constexpr BYTE LOBYTE(std::uintptr_t v) { return static_cast<BYTE>(v & 0xFF); }
inline constexpr BYTE HIBYTE(std::uintptr_t v) { return static_cast<BYTE>((v >> 8) & 0xFF); }
// Low word first: MAKELONG(2, 1) is 0x00010002. The high word is widened to DWORD before the
// shift, because a WORD would promote to signed int and a set top bit would land in its sign.
inline constexpr DWORD MAKELONG(WORD lo, WORD hi) {
  return static_cast<DWORD>(lo) | (static_cast<DWORD>(hi) << 16);
}
inline constexpr WPARAM MAKEWPARAM(WORD lo, WORD hi) { return static_cast<WPARAM>(MAKELONG(lo, hi)); }
// The unsigned DWORD is zero-extended, so the result is not negative on a 64-bit build even when
// the high word has its top bit set; the sign of each half comes back in GET_X_LPARAM and
// GET_Y_LPARAM.
inline constexpr LPARAM MAKELPARAM(WORD lo, WORD hi) {
  return static_cast<LPARAM>(static_cast<std::uintptr_t>(MAKELONG(lo, hi)));
}
inline constexpr LRESULT MAKELRESULT(WORD lo, WORD hi) {
  return static_cast<LRESULT>(static_cast<std::uintptr_t>(MAKELONG(lo, hi)));
}
// The SHORT cast restores the sign: a low word of 0xFFF6 gives -10, where LOWORD alone would give
// 65526, wrong for a monitor left of the primary one.
inline constexpr int GET_X_LPARAM(LPARAM lp) { return static_cast<SHORT>(LOWORD(static_cast<std::uintptr_t>(lp))); }
inline constexpr int GET_Y_LPARAM(LPARAM lp) { return static_cast<SHORT>(HIWORD(static_cast<std::uintptr_t>(lp))); }
// Signed for the same reason as the coordinates: a high word of 0xFF88 is -120, one notch towards
// the user.
inline constexpr short GET_WHEEL_DELTA_WPARAM(WPARAM wp) { return static_cast<SHORT>(HIWORD(wp)); }
// The other half of a wheel message's wParam: the MK_ bits, which must be split from the delta
// before they are tested.
inline constexpr WORD GET_KEYSTATE_WPARAM(WPARAM wp) { return LOWORD(wp); }

// Messages.
inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_MOVE = 0x0003;
inline constexpr UINT WM_SIZE = 0x0005;
inline constexpr UINT WM_ACTIVATE = 0x0006;
inline constexpr UINT WM_SETFOCUS = 0x0007;
inline constexpr UINT WM_KILLFOCUS = 0x0008;
inline constexpr UINT WM_ENABLE = 0x000A;
inline constexpr UINT WM_SETREDRAW = 0x000B;
inline constexpr UINT WM_SETTEXT = 0x000C;
inline constexpr UINT WM_GETTEXT = 0x000D;
inline constexpr UINT WM_GETTEXTLENGTH = 0x000E;
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_ERASEBKGND = 0x0014;
inline constexpr UINT WM_SHOWWINDOW = 0x0018;
inline constexpr UINT WM_SETTINGCHANGE = 0x001A;
inline constexpr UINT WM_ACTIVATEAPP = 0x001C;
inline constexpr UINT WM_CANCELMODE = 0x001F;
inline constexpr UINT WM_SETCURSOR = 0x0020;
inline constexpr UINT WM_MOUSEACTIVATE = 0x0021;
inline constexpr UINT WM_GETMINMAXINFO = 0x0024;
inline constexpr UINT WM_DRAWITEM = 0x002B;
inline constexpr UINT WM_MEASUREITEM = 0x002C;
inline constexpr UINT WM_SETFONT = 0x0030;
inline constexpr UINT WM_GETFONT = 0x0031;
inline constexpr UINT WM_WINDOWPOSCHANGING = 0x0046;
inline constexpr UINT WM_WINDOWPOSCHANGED = 0x0047;
// lParam points to an NMHDR, often the head of a larger record, so it is valid just while the
// message is being handled and is sent rather than posted.
inline constexpr UINT WM_NOTIFY = 0x004E;
inline constexpr UINT WM_HELP = 0x0053;
inline constexpr UINT WM_CONTEXTMENU = 0x007B;
inline constexpr UINT WM_STYLECHANGING = 0x007C;
inline constexpr UINT WM_STYLECHANGED = 0x007D;
inline constexpr UINT WM_SETICON = 0x0080;
inline constexpr UINT WM_NCCREATE = 0x0081;
inline constexpr UINT WM_NCDESTROY = 0x0082;
inline constexpr UINT WM_NCCALCSIZE = 0x0083;
inline constexpr UINT WM_NCHITTEST = 0x0084;
inline constexpr UINT WM_NCPAINT = 0x0085;
inline constexpr UINT WM_NCACTIVATE = 0x0086;
inline constexpr UINT WM_GETDLGCODE = 0x0087;
// Lower bound of the keyboard range, equal to its first message. WM_KEYFIRST and WM_KEYLAST are
// inclusive filter limits, not messages of their own.
inline constexpr UINT WM_KEYFIRST = 0x0100;
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_KEYUP = 0x0101;
inline constexpr UINT WM_CHAR = 0x0102;
inline constexpr UINT WM_DEADCHAR = 0x0103;
inline constexpr UINT WM_SYSKEYDOWN = 0x0104;
inline constexpr UINT WM_SYSKEYUP = 0x0105;
inline constexpr UINT WM_SYSCHAR = 0x0106;
inline constexpr UINT WM_KEYLAST = 0x0109;
inline constexpr UINT WM_INITDIALOG = 0x0110;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;
// Lies above WM_KEYLAST, so a retrieval filtered to keyboard messages gets no timers: TakeDueTimer
// returns false when this number is outside the filter range, unless both limits are 0.
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_HSCROLL = 0x0114;
inline constexpr UINT WM_VSCROLL = 0x0115;
inline constexpr UINT WM_INITMENUPOPUP = 0x0117;
// The seven colour requests run without a gap from 0x0132 to 0x0138, so a single range test can
// recognise them.
inline constexpr UINT WM_CTLCOLORMSGBOX = 0x0132;
inline constexpr UINT WM_CTLCOLOREDIT = 0x0133;
inline constexpr UINT WM_CTLCOLORLISTBOX = 0x0134;
inline constexpr UINT WM_CTLCOLORBTN = 0x0135;
inline constexpr UINT WM_CTLCOLORDLG = 0x0136;
inline constexpr UINT WM_CTLCOLORSCROLLBAR = 0x0137;
inline constexpr UINT WM_CTLCOLORSTATIC = 0x0138;
// Lower bound of the mouse range, shared with WM_MOUSEMOVE. Within it the left, right and middle
// buttons take three numbers each, in the order down, up, double click; the wheel sits between
// them and the X buttons.
inline constexpr UINT WM_MOUSEFIRST = 0x0200;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
inline constexpr UINT WM_RBUTTONDOWN = 0x0204;
inline constexpr UINT WM_RBUTTONUP = 0x0205;
inline constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
inline constexpr UINT WM_MBUTTONDOWN = 0x0207;
inline constexpr UINT WM_MBUTTONUP = 0x0208;
inline constexpr UINT WM_MBUTTONDBLCLK = 0x0209;
inline constexpr UINT WM_MOUSEWHEEL = 0x020A;
inline constexpr UINT WM_XBUTTONDOWN = 0x020B;
inline constexpr UINT WM_XBUTTONUP = 0x020C;
inline constexpr UINT WM_XBUTTONDBLCLK = 0x020D;
inline constexpr UINT WM_MOUSEHWHEEL = 0x020E;
// Upper bound, equal to the horizontal wheel. A mouse message with a higher number would slip past
// filters that use this range, as WM_MOUSEHOVER and WM_MOUSELEAVE do.
inline constexpr UINT WM_MOUSELAST = 0x020E;
inline constexpr UINT WM_PARENTNOTIFY = 0x0210;
inline constexpr UINT WM_ENTERMENULOOP = 0x0211;
inline constexpr UINT WM_EXITMENULOOP = 0x0212;
inline constexpr UINT WM_SIZING = 0x0214;
inline constexpr UINT WM_CAPTURECHANGED = 0x0215;
inline constexpr UINT WM_MOVING = 0x0216;
inline constexpr UINT WM_ENTERSIZEMOVE = 0x0231;
inline constexpr UINT WM_EXITSIZEMOVE = 0x0232;
inline constexpr UINT WM_DROPFILES = 0x0233;
inline constexpr UINT WM_MOUSEHOVER = 0x02A1;
inline constexpr UINT WM_MOUSELEAVE = 0x02A3;
inline constexpr UINT WM_CUT = 0x0300;
inline constexpr UINT WM_COPY = 0x0301;
inline constexpr UINT WM_PASTE = 0x0302;
inline constexpr UINT WM_CLEAR = 0x0303;
inline constexpr UINT WM_UNDO = 0x0304;
inline constexpr UINT WM_DRAWCLIPBOARD = 0x0308;
inline constexpr UINT WM_CHANGECBCHAIN = 0x030D;
inline constexpr UINT WM_PRINT = 0x0317;
inline constexpr UINT WM_PRINTCLIENT = 0x0318;
inline constexpr UINT WM_THEMECHANGED = 0x031A;
// Start of the numbers each window class defines for itself. TBM_GETPOS is this very value, so
// such a message makes sense only to a window whose class is known; sent to another class it may
// mean something else.
inline constexpr UINT WM_USER = 0x0400;
// Start of the application's own range, clear of the WM_USER numbers that controls use.
inline constexpr UINT WM_APP = 0x8000;

// WM_SIZE kinds.
inline constexpr WPARAM SIZE_RESTORED = 0;
inline constexpr WPARAM SIZE_MINIMIZED = 1;
inline constexpr WPARAM SIZE_MAXIMIZED = 2;
inline constexpr WPARAM SIZE_MAXSHOW = 3;
inline constexpr WPARAM SIZE_MAXHIDE = 4;

// WM_ACTIVATE states (low word of wParam).
inline constexpr WORD WA_INACTIVE = 0;
inline constexpr WORD WA_ACTIVE = 1;
// Also an activation, so test for "not WA_INACTIVE" instead of equality with WA_ACTIVE, and take
// LOWORD first because the high word carries the minimised state.
inline constexpr WORD WA_CLICKACTIVE = 2;

// Mouse key flags in wParam of mouse messages.
inline constexpr WPARAM MK_LBUTTON = 0x0001;
// The MK_ values are bits that combine: 0x0005 is the left button with Shift held. Test each with
// a mask, not with equality.
inline constexpr WPARAM MK_RBUTTON = 0x0002;
inline constexpr WPARAM MK_SHIFT = 0x0004;
inline constexpr WPARAM MK_CONTROL = 0x0008;
inline constexpr WPARAM MK_MBUTTON = 0x0010;
inline constexpr WPARAM MK_XBUTTON1 = 0x0020;
inline constexpr WPARAM MK_XBUTTON2 = 0x0040;
// One wheel notch. Fine-grained wheels report fractions of it, so a handler that divides should
// carry the remainder over; being an int, it keeps the division signed, and -240 gives -2 notches.
inline constexpr int WHEEL_DELTA = 120;

// Hit-test codes (WM_SETCURSOR's low word of lParam, WM_NCHITTEST's answer).
inline constexpr int HTERROR = -2;
// Negative, so it reads as 65535 once taken from a message parameter with LOWORD; cast the word to
// SHORT before comparing.
inline constexpr int HTTRANSPARENT = -1;
inline constexpr int HTNOWHERE = 0;
inline constexpr int HTCLIENT = 1;
inline constexpr int HTCAPTION = 2;

// Window styles.
inline constexpr DWORD WS_OVERLAPPED = 0x00000000u;
inline constexpr DWORD WS_POPUP = 0x80000000u;
// A window with neither this bit nor WS_POPUP is an overlapped one. WS_OVERLAPPED is 0 and cannot
// be found with a mask.
inline constexpr DWORD WS_CHILD = 0x40000000u;
inline constexpr DWORD WS_MINIMIZE = 0x20000000u;
inline constexpr DWORD WS_VISIBLE = 0x10000000u;
inline constexpr DWORD WS_DISABLED = 0x08000000u;
inline constexpr DWORD WS_CLIPSIBLINGS = 0x04000000u;
inline constexpr DWORD WS_CLIPCHILDREN = 0x02000000u;
inline constexpr DWORD WS_MAXIMIZE = 0x01000000u;
// Two bits, so compare the masked value with WS_CAPTION itself: a window with just WS_BORDER also
// gives a non-zero result for style & WS_CAPTION.
inline constexpr DWORD WS_CAPTION = 0x00C00000u;  // WS_BORDER | WS_DLGFRAME
inline constexpr DWORD WS_BORDER = 0x00800000u;
inline constexpr DWORD WS_DLGFRAME = 0x00400000u;
inline constexpr DWORD WS_VSCROLL = 0x00200000u;
inline constexpr DWORD WS_HSCROLL = 0x00100000u;
inline constexpr DWORD WS_SYSMENU = 0x00080000u;
inline constexpr DWORD WS_THICKFRAME = 0x00040000u;
inline constexpr DWORD WS_GROUP = 0x00020000u;
inline constexpr DWORD WS_TABSTOP = 0x00010000u;
// Shares its bit with WS_GROUP, as WS_MAXIMIZEBOX does with WS_TABSTOP. The box meaning applies to
// windows with a caption, the other to controls in a dialog, so look at the kind of window before
// reading either bit.
inline constexpr DWORD WS_MINIMIZEBOX = 0x00020000u;
inline constexpr DWORD WS_MAXIMIZEBOX = 0x00010000u;
inline constexpr DWORD WS_TILED = WS_OVERLAPPED;
inline constexpr DWORD WS_ICONIC = WS_MINIMIZE;
inline constexpr DWORD WS_SIZEBOX = WS_THICKFRAME;
inline constexpr DWORD WS_CHILDWINDOW = WS_CHILD;
// Adds up to 0x00CF0000; a visible window needs WS_VISIBLE besides.
inline constexpr DWORD WS_OVERLAPPEDWINDOW =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
inline constexpr DWORD WS_TILEDWINDOW = WS_OVERLAPPEDWINDOW;
// Has a border but not the WS_DLGFRAME bit, so WS_CAPTION must be added before the system menu can
// show.
inline constexpr DWORD WS_POPUPWINDOW = WS_POPUP | WS_BORDER | WS_SYSMENU;

// The extended styles are a second word with its own bit meanings: 0x00010000 is
// WS_EX_CONTROLPARENT here but WS_TABSTOP among the plain styles. WindowRecord keeps the two apart
// as style and exStyle.
inline constexpr DWORD WS_EX_DLGMODALFRAME = 0x00000001u;
inline constexpr DWORD WS_EX_NOPARENTNOTIFY = 0x00000004u;
inline constexpr DWORD WS_EX_TOPMOST = 0x00000008u;
inline constexpr DWORD WS_EX_ACCEPTFILES = 0x00000010u;
inline constexpr DWORD WS_EX_TRANSPARENT = 0x00000020u;
inline constexpr DWORD WS_EX_MDICHILD = 0x00000040u;
inline constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080u;
inline constexpr DWORD WS_EX_WINDOWEDGE = 0x00000100u;
inline constexpr DWORD WS_EX_CLIENTEDGE = 0x00000200u;
inline constexpr DWORD WS_EX_CONTEXTHELP = 0x00000400u;
inline constexpr DWORD WS_EX_RIGHT = 0x00001000u;
// Zero, the default that the absence of WS_EX_RIGHT stands for; it cannot be tested as a bit.
inline constexpr DWORD WS_EX_LEFT = 0x00000000u;
inline constexpr DWORD WS_EX_RTLREADING = 0x00002000u;
inline constexpr DWORD WS_EX_LEFTSCROLLBAR = 0x00004000u;
inline constexpr DWORD WS_EX_CONTROLPARENT = 0x00010000u;
inline constexpr DWORD WS_EX_STATICEDGE = 0x00020000u;
inline constexpr DWORD WS_EX_APPWINDOW = 0x00040000u;
inline constexpr DWORD WS_EX_LAYERED = 0x00080000u;
inline constexpr DWORD WS_EX_NOINHERITLAYOUT = 0x00100000u;
inline constexpr DWORD WS_EX_LAYOUTRTL = 0x00400000u;
inline constexpr DWORD WS_EX_COMPOSITED = 0x02000000u;
inline constexpr DWORD WS_EX_NOACTIVATE = 0x08000000u;
inline constexpr DWORD WS_EX_OVERLAPPEDWINDOW = WS_EX_WINDOWEDGE | WS_EX_CLIENTEDGE;
inline constexpr DWORD WS_EX_PALETTEWINDOW = WS_EX_WINDOWEDGE | WS_EX_TOOLWINDOW | WS_EX_TOPMOST;

// Class styles.
inline constexpr UINT CS_VREDRAW = 0x0001;
inline constexpr UINT CS_HREDRAW = 0x0002;
// On Windows, a class without this bit gets the second press of a double click as an ordinary
// button-down message instead of a DBLCLK one.
inline constexpr UINT CS_DBLCLKS = 0x0008;
inline constexpr UINT CS_OWNDC = 0x0020;
inline constexpr UINT CS_CLASSDC = 0x0040;
inline constexpr UINT CS_PARENTDC = 0x0080;
inline constexpr UINT CS_NOCLOSE = 0x0200;
inline constexpr UINT CS_SAVEBITS = 0x0800;
inline constexpr UINT CS_GLOBALCLASS = 0x4000;

// ShowWindow commands.
inline constexpr int SW_HIDE = 0;
// The commands are alternatives, not bits, and must not be combined. Several numbers have two
// names: SW_NORMAL repeats this one, SW_MAXIMIZE repeats SW_SHOWMAXIMIZED.
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_NORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_SHOWMAXIMIZED = 3;
inline constexpr int SW_MAXIMIZE = 3;
inline constexpr int SW_SHOWNOACTIVATE = 4;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_SHOWMINNOACTIVE = 7;
inline constexpr int SW_SHOWNA = 8;
inline constexpr int SW_RESTORE = 9;
inline constexpr int SW_SHOWDEFAULT = 10;
inline constexpr int SW_FORCEMINIMIZE = 11;

// SetWindowPos flags.
inline constexpr UINT SWP_NOSIZE = 0x0001;
// Most of the low flags switch something off, so 0 asks for a move, a resize and a new z-order
// position at once. SWP_NOMOVE | SWP_NOSIZE, 0x0003, leaves the rectangle alone and restacks.
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_NOZORDER = 0x0004;
inline constexpr UINT SWP_NOREDRAW = 0x0008;
inline constexpr UINT SWP_NOACTIVATE = 0x0010;
inline constexpr UINT SWP_FRAMECHANGED = 0x0020;
inline constexpr UINT SWP_SHOWWINDOW = 0x0040;
inline constexpr UINT SWP_HIDEWINDOW = 0x0080;
inline constexpr UINT SWP_NOCOPYBITS = 0x0100;
inline constexpr UINT SWP_NOOWNERZORDER = 0x0200;
inline constexpr UINT SWP_NOSENDCHANGING = 0x0400;
inline constexpr UINT SWP_DRAWFRAME = SWP_FRAMECHANGED;
inline constexpr UINT SWP_NOREPOSITION = SWP_NOOWNERZORDER;
inline constexpr UINT SWP_DEFERERASE = 0x2000;
inline constexpr UINT SWP_ASYNCWINDOWPOS = 0x4000;

// Pseudo-handles of SetWindowPos's insert-after and CreateWindowEx's parent: small
// negative values, which no checked handle ever has.
inline HWND const HWND_TOP = nullptr;
// These are inline const rather than constexpr because reinterpret_cast is not allowed in a
// constant expression; they cannot serve as case labels or template arguments.
inline HWND const HWND_BOTTOM = reinterpret_cast<HWND>(static_cast<std::intptr_t>(1));
inline HWND const HWND_TOPMOST = reinterpret_cast<HWND>(static_cast<std::intptr_t>(-1));
inline HWND const HWND_NOTOPMOST = reinterpret_cast<HWND>(static_cast<std::intptr_t>(-2));
// Belongs in the parent argument of window creation, not in insert-after: it makes a message-only
// window, for which WidgetOf returns null.
inline HWND const HWND_MESSAGE = reinterpret_cast<HWND>(static_cast<std::intptr_t>(-3));
inline HWND const HWND_BROADCAST = reinterpret_cast<HWND>(static_cast<std::intptr_t>(0xFFFF));

// Get/SetWindowLongPtr indices. Positive offsets address the class's extra window bytes;
// a dialog's extra bytes start with the message result, the dialog procedure and the user
// value, 8 bytes each, as on 64-bit Windows.
inline constexpr int GWLP_WNDPROC = -4;
// The fixed slots have negative indices so they cannot collide with extra-byte offsets, which
// start at 0. The values are scattered, so an index has to be matched by name and not by range.
inline constexpr int GWLP_HINSTANCE = -6;
inline constexpr int GWLP_HWNDPARENT = -8;
inline constexpr int GWLP_ID = -12;
inline constexpr int GWL_STYLE = -16;
inline constexpr int GWL_EXSTYLE = -20;
inline constexpr int GWLP_USERDATA = -21;
inline constexpr int DWLP_MSGRESULT = 0;
inline constexpr int DWLP_DLGPROC = 8;
inline constexpr int DWLP_USER = 16;
// The three named slots end at byte 24, but the whole 48 are reserved for the dialog manager. A
// dialog class that wants 8 bytes of its own sets cbWndExtra to 56 and uses offset 48.
inline constexpr int DLGWINDOWEXTRA = 48;

// GetWindow and GetAncestor.
inline constexpr UINT GW_HWNDFIRST = 0;
inline constexpr UINT GW_HWNDLAST = 1;
inline constexpr UINT GW_HWNDNEXT = 2;
inline constexpr UINT GW_HWNDPREV = 3;
// Owner and parent are different links: an owned window is still top-level. GA_ROOT follows
// parents alone, GA_ROOTOWNER follows owners too.
inline constexpr UINT GW_OWNER = 4;
inline constexpr UINT GW_CHILD = 5;
inline constexpr UINT GW_ENABLEDPOPUP = 6;
inline constexpr UINT GA_PARENT = 1;
inline constexpr UINT GA_ROOT = 2;
inline constexpr UINT GA_ROOTOWNER = 3;

// ChildWindowFromPointEx flags.
inline constexpr UINT CWP_ALL = 0x0000;
// Bits that combine, each excluding one kind of child; CWP_ALL is 0 and excludes none.
inline constexpr UINT CWP_SKIPINVISIBLE = 0x0001;
inline constexpr UINT CWP_SKIPDISABLED = 0x0002;
inline constexpr UINT CWP_SKIPTRANSPARENT = 0x0004;

// Dialog and message-box results.
inline constexpr int IDOK = 1;
// Also what Escape or the close button yields in a standard dialog. The results start at 1,
// leaving 0 free to report that a box could not be shown.
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// Window-layer error numbers (ERROR_INVALID_WINDOW_HANDLE 1400 is in platform/sys/error.h).
inline constexpr DWORD ERROR_INVALID_MENU_HANDLE = 1401;
// The values are Windows' own, gaps included, so code that compares GetLastError with literal
// numbers keeps working; do not renumber them.
inline constexpr DWORD ERROR_INVALID_CURSOR_HANDLE = 1402;
inline constexpr DWORD ERROR_TLW_WITH_WSCHILD = 1406;
inline constexpr DWORD ERROR_CANNOT_FIND_WND_CLASS = 1407;
inline constexpr DWORD ERROR_WINDOW_OF_OTHER_THREAD = 1408;
inline constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;
inline constexpr DWORD ERROR_CLASS_DOES_NOT_EXIST = 1411;
inline constexpr DWORD ERROR_CLASS_HAS_WINDOWS = 1412;
inline constexpr DWORD ERROR_INVALID_INDEX = 1413;
inline constexpr DWORD ERROR_INVALID_ICON_HANDLE = 1414;
inline constexpr DWORD ERROR_CONTROL_ID_NOT_FOUND = 1421;
inline constexpr DWORD ERROR_DC_NOT_FOUND = 1425;
inline constexpr DWORD ERROR_NOT_CHILD_WINDOW = 1442;
inline constexpr DWORD ERROR_INVALID_GW_COMMAND = 1443;
inline constexpr DWORD ERROR_INVALID_SHOWWIN_COMMAND = 1449;

// Virtual-key codes (WM_KEYDOWN's wParam).
inline constexpr UINT VK_LBUTTON = 0x01;
// Mouse buttons share the key-code space for key-state queries; their presses arrive as mouse
// messages, not as WM_KEYDOWN.
inline constexpr UINT VK_RBUTTON = 0x02;
inline constexpr UINT VK_CANCEL = 0x03;
inline constexpr UINT VK_MBUTTON = 0x04;
inline constexpr UINT VK_BACK = 0x08;
inline constexpr UINT VK_TAB = 0x09;
inline constexpr UINT VK_CLEAR = 0x0C;
inline constexpr UINT VK_RETURN = 0x0D;
// Key messages carry this side-neutral code for either Shift key, and likewise VK_CONTROL and
// VK_MENU (Alt). The left and right codes from VK_LSHIFT on serve key-state queries.
inline constexpr UINT VK_SHIFT = 0x10;
inline constexpr UINT VK_CONTROL = 0x11;
inline constexpr UINT VK_MENU = 0x12;
inline constexpr UINT VK_PAUSE = 0x13;
inline constexpr UINT VK_CAPITAL = 0x14;
inline constexpr UINT VK_ESCAPE = 0x1B;
inline constexpr UINT VK_SPACE = 0x20;
inline constexpr UINT VK_PRIOR = 0x21;
inline constexpr UINT VK_NEXT = 0x22;
inline constexpr UINT VK_END = 0x23;
inline constexpr UINT VK_HOME = 0x24;
inline constexpr UINT VK_LEFT = 0x25;
inline constexpr UINT VK_UP = 0x26;
inline constexpr UINT VK_RIGHT = 0x27;
inline constexpr UINT VK_DOWN = 0x28;
inline constexpr UINT VK_SNAPSHOT = 0x2C;
inline constexpr UINT VK_INSERT = 0x2D;
inline constexpr UINT VK_DELETE = 0x2E;
inline constexpr UINT VK_HELP = 0x2F;
inline constexpr UINT VK_LWIN = 0x5B;
inline constexpr UINT VK_RWIN = 0x5C;
inline constexpr UINT VK_APPS = 0x5D;
// The keypad digits follow in order: VK_NUMPAD0 + 9 is 0x69, just below VK_MULTIPLY. The main
// row's digits and the letters have no constants, their codes being the ASCII values of '0' to '9'
// and 'A' to 'Z'.
inline constexpr UINT VK_NUMPAD0 = 0x60;
inline constexpr UINT VK_MULTIPLY = 0x6A;
inline constexpr UINT VK_ADD = 0x6B;
inline constexpr UINT VK_SEPARATOR = 0x6C;
inline constexpr UINT VK_SUBTRACT = 0x6D;
inline constexpr UINT VK_DECIMAL = 0x6E;
inline constexpr UINT VK_DIVIDE = 0x6F;
inline constexpr UINT VK_F1 = 0x70;
inline constexpr UINT VK_F2 = 0x71;
inline constexpr UINT VK_F3 = 0x72;
inline constexpr UINT VK_F4 = 0x73;
inline constexpr UINT VK_F5 = 0x74;
inline constexpr UINT VK_F6 = 0x75;
inline constexpr UINT VK_F7 = 0x76;
inline constexpr UINT VK_F8 = 0x77;
inline constexpr UINT VK_F9 = 0x78;
inline constexpr UINT VK_F10 = 0x79;
inline constexpr UINT VK_F11 = 0x7A;
inline constexpr UINT VK_F12 = 0x7B;
// F13 to F23 have no names here but follow the same run: Fn is VK_F1 + n - 1, so F24 is 0x70 + 23
// = 0x87.
inline constexpr UINT VK_F24 = 0x87;
inline constexpr UINT VK_NUMLOCK = 0x90;
inline constexpr UINT VK_SCROLL = 0x91;
inline constexpr UINT VK_LSHIFT = 0xA0;
inline constexpr UINT VK_RSHIFT = 0xA1;
inline constexpr UINT VK_LCONTROL = 0xA2;
inline constexpr UINT VK_RCONTROL = 0xA3;
inline constexpr UINT VK_LMENU = 0xA4;
inline constexpr UINT VK_RMENU = 0xA5;
// The numbered OEM codes name keys whose characters depend on the keyboard layout, while plus,
// comma, minus and period keep their meaning across layouts. Take typed text from WM_CHAR, not
// from these codes.
inline constexpr UINT VK_OEM_1 = 0xBA;
inline constexpr UINT VK_OEM_PLUS = 0xBB;
inline constexpr UINT VK_OEM_COMMA = 0xBC;
inline constexpr UINT VK_OEM_MINUS = 0xBD;
inline constexpr UINT VK_OEM_PERIOD = 0xBE;
inline constexpr UINT VK_OEM_2 = 0xBF;
inline constexpr UINT VK_OEM_3 = 0xC0;
inline constexpr UINT VK_OEM_4 = 0xDB;
inline constexpr UINT VK_OEM_5 = 0xDC;
inline constexpr UINT VK_OEM_6 = 0xDD;
inline constexpr UINT VK_OEM_7 = 0xDE;

// WM_STYLECHANGING/CHANGED's lParam (wParam: GWL_STYLE or GWL_EXSTYLE).
struct STYLESTRUCT {
  // The exclusive or of styleOld and styleNew gives the bits that change. During WM_STYLECHANGING
  // a window may still alter styleNew; by WM_STYLECHANGED the change has been made.
  DWORD styleOld;
  DWORD styleNew;
};
