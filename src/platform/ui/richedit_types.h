#pragma once
// The rich edit control's messages, notifications and records ("RICHEDIT50W", also
// registered as "RichEdit20W"). Qt-free: engine code may include it.
//
// Character positions (CHARRANGE, EM_GETSEL, EM_FINDTEXTEXW, EM_FORMATRANGE) are the
// control's own: a paragraph end counts as one character (a CR inside the control). Text
// that leaves or enters through WM_GETTEXT, WM_SETTEXT and the plain-text streams has CRLF
// line ends; WM_GETTEXTLENGTH counts them as two.

#include <array>

#include "platform/gdi/gdi_types.h"
#include "platform/ui/ctl_notify_table.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/ui_types.h"

inline constexpr const WCHAR* MSFTEDIT_CLASS = u"RICHEDIT50W";
inline constexpr const WCHAR* RICHEDIT_CLASSW = u"RichEdit20W";

// ---- messages -------------------------------------------------------------------------------
inline constexpr UINT EM_CANPASTE = WM_USER + 50;
inline constexpr UINT EM_DISPLAYBAND = WM_USER + 51;
inline constexpr UINT EM_EXGETSEL = WM_USER + 52;
inline constexpr UINT EM_EXLIMITTEXT = WM_USER + 53;
inline constexpr UINT EM_EXLINEFROMCHAR = WM_USER + 54;
inline constexpr UINT EM_EXSETSEL = WM_USER + 55;
inline constexpr UINT EM_FINDTEXT = WM_USER + 56;
inline constexpr UINT EM_FORMATRANGE = WM_USER + 57;
inline constexpr UINT EM_GETCHARFORMAT = WM_USER + 58;
inline constexpr UINT EM_GETEVENTMASK = WM_USER + 59;
inline constexpr UINT EM_GETPARAFORMAT = WM_USER + 61;
inline constexpr UINT EM_GETSELTEXT = WM_USER + 62;
inline constexpr UINT EM_HIDESELECTION = WM_USER + 63;
inline constexpr UINT EM_SELECTIONTYPE = WM_USER + 66;
inline constexpr UINT EM_SETBKGNDCOLOR = WM_USER + 67;
inline constexpr UINT EM_SETCHARFORMAT = WM_USER + 68;
inline constexpr UINT EM_SETEVENTMASK = WM_USER + 69;
inline constexpr UINT EM_SETPARAFORMAT = WM_USER + 71;
inline constexpr UINT EM_SETTARGETDEVICE = WM_USER + 72;
inline constexpr UINT EM_STREAMIN = WM_USER + 73;
inline constexpr UINT EM_STREAMOUT = WM_USER + 74;
inline constexpr UINT EM_GETTEXTRANGE = WM_USER + 75;
inline constexpr UINT EM_SETOPTIONS = WM_USER + 77;
inline constexpr UINT EM_GETOPTIONS = WM_USER + 78;
inline constexpr UINT EM_FINDTEXTEX = WM_USER + 79;
inline constexpr UINT EM_REDO = WM_USER + 84;
inline constexpr UINT EM_CANREDO = WM_USER + 85;
inline constexpr UINT EM_SETTEXTMODE = WM_USER + 89;
inline constexpr UINT EM_GETTEXTMODE = WM_USER + 90;
inline constexpr UINT EM_AUTOURLDETECT = WM_USER + 91;
inline constexpr UINT EM_GETTEXTLENGTHEX = WM_USER + 95;
inline constexpr UINT EM_FINDTEXTW = WM_USER + 123;
inline constexpr UINT EM_FINDTEXTEXW = WM_USER + 124;

// ---- notifications --------------------------------------------------------------------------
// EN_CHANGE (ctl_types.h) comes as WM_COMMAND and only with ENM_CHANGE in the event mask;
// these come as WM_NOTIFY.
inline constexpr UINT EN_MSGFILTER = 0x0700;
inline constexpr UINT EN_REQUESTRESIZE = 0x0701;
inline constexpr UINT EN_SELCHANGE = 0x0702;
inline constexpr UINT EN_LINK = 0x070B;

// Event mask (EM_SETEVENTMASK): what the control tells its parent. Nothing at first.
inline constexpr DWORD ENM_NONE = 0x00000000;
inline constexpr DWORD ENM_CHANGE = 0x00000001;
inline constexpr DWORD ENM_UPDATE = 0x00000002;
inline constexpr DWORD ENM_SCROLL = 0x00000004;
inline constexpr DWORD ENM_KEYEVENTS = 0x00010000;
inline constexpr DWORD ENM_MOUSEEVENTS = 0x00020000;
inline constexpr DWORD ENM_REQUESTRESIZE = 0x00040000;
inline constexpr DWORD ENM_SELCHANGE = 0x00080000;
inline constexpr DWORD ENM_LINK = 0x04000000;

// ---- options (EM_SETOPTIONS: wParam the operation, lParam the options) ---------------------
inline constexpr DWORD ECO_AUTOWORDSELECTION = 0x00000001;
inline constexpr DWORD ECO_AUTOVSCROLL = 0x00000040;
inline constexpr DWORD ECO_AUTOHSCROLL = 0x00000080;
inline constexpr DWORD ECO_NOHIDESEL = 0x00000100;
inline constexpr DWORD ECO_READONLY = 0x00000800;
inline constexpr DWORD ECO_WANTRETURN = 0x00001000;
inline constexpr DWORD ECO_SAVESEL = 0x00008000;
inline constexpr DWORD ECO_SELECTIONBAR = 0x01000000;
inline constexpr WORD ECOOP_SET = 0x0001;
inline constexpr WORD ECOOP_OR = 0x0002;
inline constexpr WORD ECOOP_AND = 0x0003;
inline constexpr WORD ECOOP_XOR = 0x0004;

// ---- text mode ------------------------------------------------------------------------------
// EM_SETTEXTMODE succeeds (0) only while the control is empty, as on Windows.
inline constexpr UINT TM_PLAINTEXT = 1;
inline constexpr UINT TM_RICHTEXT = 2;
inline constexpr UINT TM_SINGLELEVELUNDO = 4;
inline constexpr UINT TM_MULTILEVELUNDO = 8;
inline constexpr UINT TM_SINGLECODEPAGE = 16;
inline constexpr UINT TM_MULTICODEPAGE = 32;

// ---- ranges and selection -------------------------------------------------------------------
struct CHARRANGE {
  LONG cpMin;
  LONG cpMax;  // -1 with cpMin 0: everything
};

struct TEXTRANGEW {
  CHARRANGE chrg;
  WCHAR* lpstrText;  // receives the range and a NUL
};

inline constexpr WORD SEL_EMPTY = 0x0000;
inline constexpr WORD SEL_TEXT = 0x0001;

// ---- streams --------------------------------------------------------------------------------
// The callback moves up to `cb` bytes into (EM_STREAMIN) or out of (EM_STREAMOUT) the
// buffer and tells how many in *pcb; a non-zero return stops the stream and becomes
// dwError. Stream-in ends when a call gives 0 bytes.
using EDITSTREAMCALLBACK = DWORD (*)(DWORD_PTR dwCookie, BYTE* pbBuff, LONG cb, LONG* pcb);

struct EDITSTREAM {
  DWORD_PTR dwCookie;
  DWORD dwError;  // 0, the callback's non-zero return, or an error of the control (below)
  EDITSTREAMCALLBACK pfnCallback;
};

inline constexpr UINT SF_TEXT = 0x0001;
inline constexpr UINT SF_RTF = 0x0002;
inline constexpr UINT SF_RTFNOOBJS = 0x0003;
inline constexpr UINT SF_TEXTIZED = 0x0004;
inline constexpr UINT SF_UNICODE = 0x0010;  // with SF_TEXT: UTF-16 text, no byte-order mark
inline constexpr UINT SFF_PLAINRTF = 0x4000;
inline constexpr UINT SFF_SELECTION = 0x8000;  // replace / write only the selection

// dwError when the control itself refuses a stream: RTF it cannot read (the content stays
// as it was). Windows gives the same value for a read it cannot finish.
inline constexpr DWORD kRichEditStreamBadData = 0x0000000D;  // ERROR_INVALID_DATA

// ---- find -----------------------------------------------------------------------------------
inline constexpr DWORD FR_DOWN = 0x00000001;  // without it the search runs towards the start
inline constexpr DWORD FR_WHOLEWORD = 0x00000002;
inline constexpr DWORD FR_MATCHCASE = 0x00000004;

struct FINDTEXTW {
  CHARRANGE chrg;  // from cpMin towards cpMax (-1: the end, or the start when searching up)
  const WCHAR* lpstrText;
};

struct FINDTEXTEXW {
  CHARRANGE chrg;
  const WCHAR* lpstrText;
  CHARRANGE chrgText;  // the match, or {-1, -1}
};

// ---- character formats ----------------------------------------------------------------------
inline constexpr DWORD CFM_BOLD = 0x00000001;
inline constexpr DWORD CFM_ITALIC = 0x00000002;
inline constexpr DWORD CFM_UNDERLINE = 0x00000004;
inline constexpr DWORD CFM_STRIKEOUT = 0x00000008;
inline constexpr DWORD CFM_PROTECTED = 0x00000010;
inline constexpr DWORD CFM_LINK = 0x00000020;
inline constexpr DWORD CFM_WEIGHT = 0x00400000;
inline constexpr DWORD CFM_BACKCOLOR = 0x04000000;
inline constexpr DWORD CFM_CHARSET = 0x08000000;
inline constexpr DWORD CFM_OFFSET = 0x10000000;
inline constexpr DWORD CFM_FACE = 0x20000000;
inline constexpr DWORD CFM_COLOR = 0x40000000;
inline constexpr DWORD CFM_SIZE = 0x80000000;
inline constexpr DWORD CFM_EFFECTS =
    CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE | CFM_COLOR | CFM_STRIKEOUT | CFM_PROTECTED | CFM_LINK;
inline constexpr DWORD CFM_ALL = CFM_EFFECTS | CFM_SIZE | CFM_FACE | CFM_OFFSET | CFM_CHARSET;

inline constexpr DWORD CFE_BOLD = 0x00000001;
inline constexpr DWORD CFE_ITALIC = 0x00000002;
inline constexpr DWORD CFE_UNDERLINE = 0x00000004;
inline constexpr DWORD CFE_STRIKEOUT = 0x00000008;
inline constexpr DWORD CFE_PROTECTED = 0x00000010;
inline constexpr DWORD CFE_LINK = 0x00000020;
inline constexpr DWORD CFE_AUTOBACKCOLOR = CFM_BACKCOLOR;
inline constexpr DWORD CFE_AUTOCOLOR = 0x40000000;  // the text colour is the window text colour

// EM_SETCHARFORMAT's wParam. SCF_DEFAULT sets the format new text gets in an empty control
// (and EM_GETCHARFORMAT with it reads that format).
inline constexpr WPARAM SCF_DEFAULT = 0x0000;
inline constexpr WPARAM SCF_SELECTION = 0x0001;
inline constexpr WPARAM SCF_WORD = 0x0002;
inline constexpr WPARAM SCF_ALL = 0x0004;

// The older, shorter record; the control takes either by cbSize.
struct CHARFORMATW {
  UINT cbSize;
  DWORD dwMask;
  DWORD dwEffects;
  LONG yHeight;  // twips
  LONG yOffset;
  COLORREF crTextColor;
  BYTE bCharSet;
  BYTE bPitchAndFamily;
  WCHAR szFaceName[LF_FACESIZE];
};

// EM_GETCHARFORMAT of a selection whose characters differ in a property clears that
// property's dwMask bit ("mixed"); the other bits say the value holds for all of it.
struct CHARFORMAT2W {
  UINT cbSize;
  DWORD dwMask;
  DWORD dwEffects;
  LONG yHeight;  // twips (points * 20)
  LONG yOffset;
  COLORREF crTextColor;
  BYTE bCharSet;
  BYTE bPitchAndFamily;
  WCHAR szFaceName[LF_FACESIZE];
  WORD wWeight;
  SHORT sSpacing;
  COLORREF crBackColor;
  DWORD lcid;
  DWORD dwCookie;
  SHORT sStyle;
  WORD wKerning;
  BYTE bUnderlineType;
  BYTE bAnimation;
  BYTE bRevAuthor;
  BYTE bUnderlineColor;
};

// ---- text length ----------------------------------------------------------------------------
inline constexpr DWORD GTL_DEFAULT = 0;
inline constexpr DWORD GTL_USECRLF = 1;  // paragraph ends count as two characters
inline constexpr DWORD GTL_PRECISE = 2;
inline constexpr DWORD GTL_CLOSE = 4;
inline constexpr DWORD GTL_NUMCHARS = 8;
inline constexpr DWORD GTL_NUMBYTES = 16;

struct GETTEXTLENGTHEX {
  DWORD flags;
  UINT codepage;  // 1200 for UTF-16
};

// ---- printing -------------------------------------------------------------------------------
// EM_FORMATRANGE: wParam non-zero renders onto hdc, zero only measures; lParam 0 releases
// the control's formatting cache. Returns the index of the first character that did not
// fit. rc is the area to fill and rcPage the page, both in twips from the printable area's
// origin of hdc. EM_DISPLAYBAND (lParam: RECT in device units of the last formatted DC)
// renders the range the last EM_FORMATRANGE formatted.
struct FORMATRANGE {
  HDC hdc;
  HDC hdcTarget;
  RECT rc;
  RECT rcPage;
  CHARRANGE chrg;
};

// ---- notification records -------------------------------------------------------------------
// EN_LINK: the mouse message (WM_LBUTTONDOWN, WM_LBUTTONUP, WM_MOUSEMOVE, WM_SETCURSOR) over
// an automatically detected link and the link's range. A non-zero answer to a button
// message keeps the control from acting on the click.
struct ENLINK {
  NMHDR nmhdr;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
  CHARRANGE chrg;
};

// EN_MSGFILTER (with ENM_KEYEVENTS): a key message (WM_KEYDOWN, WM_KEYUP, WM_CHAR and their
// system forms) before the control acts on it. A non-zero answer keeps it from the control.
struct MSGFILTER {
  NMHDR nmhdr;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
};

struct SELCHANGE {
  NMHDR nmhdr;
  CHARRANGE chrg;
  WORD seltyp;
};

// ---- which Qt source makes each notification ------------------------------------------------
// The basic controls' table (ctl_notify_table.h) has the same row layout. The event mask
// gates EN_CHANGE, EN_SELCHANGE and EN_LINK; the focus notices always go.
namespace pgr::ui::ctl {

inline constexpr std::array<NotifyRow, 7> kRichEditNotifyTable{{
    {MSFTEDIT_CLASS, ES_MULTILINE, WM_COMMAND, EN_CHANGE, "typing (ENM_CHANGE set)",
     "QTextEdit::textChanged, compared against the last text", "WM_SETTEXT, EM_REPLACESEL, EM_STREAMIN",
     CodeChange::kSends, "a change by code is one notification however many steps Qt takes; format-only changes send none"},
    {MSFTEDIT_CLASS, ES_MULTILINE, WM_COMMAND, EN_MAXTEXT, "typing past the limit",
     "QTextEdit::keyPressEvent (overridden)", "none", CodeChange::kNoCodePath,
     "the limit holds for typing only; code may set longer text"},
    {MSFTEDIT_CLASS, ES_MULTILINE, WM_COMMAND, EN_SETFOCUS, "click into the control", "WM_SETFOCUS",
     "SetFocus", CodeChange::kSends, "sent from the class procedure's WM_SETFOCUS"},
    {MSFTEDIT_CLASS, ES_MULTILINE, WM_COMMAND, EN_KILLFOCUS, "click elsewhere", "WM_KILLFOCUS",
     "SetFocus to another window", CodeChange::kSends, "sent from the class procedure's WM_KILLFOCUS"},
    {MSFTEDIT_CLASS, ES_MULTILINE, WM_NOTIFY, EN_SELCHANGE, "arrow keys, mouse (ENM_SELCHANGE set)",
     "QTextEdit::cursorPositionChanged / selectionChanged, compared against the last range",
     "EM_EXSETSEL, EM_SETSEL", CodeChange::kSends, "one notification per new range, from either source"},
    {MSFTEDIT_CLASS, ES_MULTILINE, WM_NOTIFY, EN_LINK, "button down/up over a detected URL (ENM_LINK set)",
     "WM_LBUTTONDOWN / WM_LBUTTONUP through the window's chain", "none", CodeChange::kNoCodePath,
     "sent before Qt sees the click; a non-zero answer keeps it from Qt"},
    {MSFTEDIT_CLASS, ES_MULTILINE, WM_NOTIFY, EN_MSGFILTER, "a key pressed or released (ENM_KEYEVENTS set)",
     "WM_KEYDOWN / WM_KEYUP / WM_CHAR through the window's chain", "none", CodeChange::kNoCodePath,
     "sent before Qt sees the key; a non-zero answer keeps it from Qt"},
}};

}  // namespace pgr::ui::ctl
