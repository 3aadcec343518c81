#pragma once
// Dialogs built from templates and the dialog manager: creation (modeless and modal), the
// dialog procedure's contract, the helpers that address controls by id, and the keyboard
// handling of IsDialogMessageW.
//
// Dialogs are windows of the class "#32770" (registered on first use, or by
// pgr::ui::RegisterDialogClass) whose window procedure is DefDlgProcW. The DLGPROC returns
// TRUE for a message it handled; the message's result is then what it left in
// DWLP_MSGRESULT (SetWindowLongPtrW), except for WM_INITDIALOG and the WM_CTLCOLOR*
// messages, whose result is the DLGPROC's return value itself.
//
// Template processing: the dialog's client area is the template's cx/cy in dialog units of
// the template font; the position is relative to the owner's client area (the screen when
// there is none), or centred (DS_CENTER) on the owner's window, else on the work area. Each
// item is created in template order (= z-order = tab order) with its class, text, id,
// style and extended style, its rectangle converted from dialog units, and then gets
// WM_SETFONT with the dialog font. An item with an image id and no text gets the text
// "#<image id>" (the form a Static with SS_ICON or SS_BITMAP reads its picture from).
// A control that cannot be created fails the dialog (NULL, or -1 from DialogBox...).
//
// Keyboard: the dialog manager sees the keys of every dialog before its controls do. Keys
// come from Qt: a key press on a widget of ours becomes the WM_KEYDOWN/WM_SYSKEYDOWN (and
// the WM_CHAR/WM_SYSCHAR of its text) that Windows' loop would pull, and passes the
// innermost running loop's pre-translation (a modal dialog's loop runs IsDialogMessageW;
// an MFC loop its PreTranslateMessage chain); keys no loop consumed go to the dialog
// manager of a modeless dialog holding the focus; a key used goes no further, any other
// continues to the control. Posted key messages reach the same code through
// IsDialogMessageW (modal loops call it for their dialog; a program's own loop may too).
// So modeless dialogs get Tab, Enter, Escape and
// mnemonics without the program's loop calling IsDialogMessageW. Keys of a control's own
// Qt pop-up (an open combo list) are left to it. The dialog handling a key is the
// outermost dialog holding the focus: a page (DS_CONTROL child dialog) is part of its
// parent's tab order and its Enter presses the parent's default button.
//
// Dialog codes are read as Windows documents them: DLGC_WANTALLKEYS (= DLGC_WANTMESSAGE)
// gives the control every key; DLGC_WANTTAB and DLGC_WANTARROWS keep those keys;
// DLGC_WANTCHARS keeps plain letters from being mnemonics but not Enter (an edit's Enter
// presses the default button; a control wanting Enter answers DLGC_WANTALLKEYS when the
// MSG in lParam is VK_RETURN). Space is never the dialog's. A focused push button is the
// default one while it has the focus (its look follows, through BM_SETSTYLE).

// DLGC_* and BST_* come with the controls (ctl_types.h).
#include "platform/ui/ctl_types.h"
#include "platform/ui/dialog_units.h"
#include "platform/ui/resource.h"
#include "platform/ui/ui_types.h"

// ---- dialog styles ------------------------------------------------------------------------
inline constexpr DWORD DS_ABSALIGN = 0x0001;
inline constexpr DWORD DS_SYSMODAL = 0x0002;
inline constexpr DWORD DS_LOCALEDIT = 0x0020;
inline constexpr DWORD DS_SETFONT = 0x0040;
inline constexpr DWORD DS_MODALFRAME = 0x0080;
inline constexpr DWORD DS_NOIDLEMSG = 0x0100;
inline constexpr DWORD DS_SETFOREGROUND = 0x0200;
inline constexpr DWORD DS_3DLOOK = 0x0004;
inline constexpr DWORD DS_FIXEDSYS = 0x0008;
inline constexpr DWORD DS_NOFAILCREATE = 0x0010;
inline constexpr DWORD DS_CONTROL = 0x0400;
inline constexpr DWORD DS_CENTER = 0x0800;
inline constexpr DWORD DS_CENTERMOUSE = 0x1000;
inline constexpr DWORD DS_CONTEXTHELP = 0x2000;
inline constexpr DWORD DS_SHELLFONT = DS_SETFONT | DS_FIXEDSYS;

// ---- dialog messages ---------------------------------------------------------------------------
inline constexpr UINT WM_NEXTDLGCTL = 0x0028;
inline constexpr UINT DM_GETDEFID = WM_USER + 0;
inline constexpr UINT DM_SETDEFID = WM_USER + 1;
inline constexpr UINT DM_REPOSITION = WM_USER + 2;
inline constexpr WORD DC_HASDEFID = 0x534B;

inline constexpr int IDCLOSE = 8;
inline constexpr int IDHELP = 9;
inline constexpr int IDTRYAGAIN = 10;
inline constexpr int IDCONTINUE = 11;

// ---- creation -----------------------------------------------------------------------------------
// `templateName` is MAKEINTRESOURCEW(id) (string names are not supported). The template is
// looked up in the calling thread's UI language with fallback to 1033. A null owner makes
// an unowned dialog; the desktop as owner is the same as none. A WS_CHILD template makes
// a child dialog of `parent`. The window is shown at the end when the template has
// WS_VISIBLE.
PGR_UI_API HWND CreateDialogParamW(HINSTANCE instance, const WCHAR* templateName, HWND parent,
                                   DLGPROC dialogProc, LPARAM initParam);
PGR_UI_API HWND CreateDialogIndirectParamW(HINSTANCE instance, const pgr::ui::ResDialog* dialog,
                                           HWND parent, DLGPROC dialogProc, LPARAM initParam);
inline HWND CreateDialogW(HINSTANCE instance, const WCHAR* templateName, HWND parent,
                          DLGPROC dialogProc) {
  return CreateDialogParamW(instance, templateName, parent, dialogProc, 0);
}
// Runs the dialog modally (pgr::ui::RunModalLoop with the template id) and destroys it;
// returns what EndDialog gave, or -1 when the dialog could not be created.
PGR_UI_API INT_PTR DialogBoxParamW(HINSTANCE instance, const WCHAR* templateName, HWND owner,
                                   DLGPROC dialogProc, LPARAM initParam);
PGR_UI_API INT_PTR DialogBoxIndirectParamW(HINSTANCE instance, const pgr::ui::ResDialog* dialog,
                                           HWND owner, DLGPROC dialogProc, LPARAM initParam);
inline INT_PTR DialogBoxW(HINSTANCE instance, const WCHAR* templateName, HWND owner,
                          DLGPROC dialogProc) {
  return DialogBoxParamW(instance, templateName, owner, dialogProc, 0);
}
// Ends a modal dialog's loop with `result` (last in, first out: see modal.h); a modeless
// dialog is hidden. Safe from any thread; never blocks.
PGR_UI_API BOOL EndDialog(HWND dialog, INT_PTR result);
PGR_UI_API LRESULT DefDlgProcW(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Dialog units of the dialog's own font to pixels.
PGR_UI_API BOOL MapDialogRect(HWND dialog, RECT* rect);
// The base units of the default dialog font ("MS Shell Dlg" 8): width low, height high.
PGR_UI_API LONG GetDialogBaseUnits();

// ---- controls by id ----------------------------------------------------------------------
PGR_UI_API LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam,
                                       LPARAM lParam);
PGR_UI_API UINT GetDlgItemTextW(HWND dialog, int id, WCHAR* buffer, int bufferChars);
PGR_UI_API BOOL SetDlgItemTextW(HWND dialog, int id, const WCHAR* text);
// Leading and trailing blanks allowed; a sign only when `isSigned`; an overflow or other
// characters give 0 with *translated FALSE.
PGR_UI_API UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned);
PGR_UI_API BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned);
// Through BM_SETCHECK / BM_GETCHECK.
PGR_UI_API BOOL CheckDlgButton(HWND dialog, int id, UINT check);
PGR_UI_API UINT IsDlgButtonChecked(HWND dialog, int id);
// Checks `check` and unchecks the other ids of first..last.
PGR_UI_API BOOL CheckRadioButton(HWND dialog, int first, int last, int check);

// ---- the dialog manager ------------------------------------------------------------------
// Visible, enabled WS_TABSTOP controls in template order, descending into
// WS_EX_CONTROLPARENT children; wraps around. A null control starts from the first (or
// the last when `previous`).
PGR_UI_API HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous);
// The next visible, enabled control of the control's WS_GROUP group; wraps within it.
PGR_UI_API HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous);
// Handles the dialog's keys (Tab, arrows, Enter, Escape, mnemonics) and dispatches every
// other message of the dialog or its controls itself; TRUE for every message of the
// dialog's windows, FALSE for others.
PGR_UI_API BOOL IsDialogMessageW(HWND dialog, MSG* msg);

namespace pgr::ui {

// The dialog class, registered once (idempotent); GUI thread.
PGR_UI_API void RegisterDialogClass();
// The dialog's template id (0 for a template made at run time, or for a window that is no
// dialog).
PGR_UI_API UINT DialogTemplateId(HWND dialog);
// The dialog's font (owned by the dialog) and its base units.
PGR_UI_API HFONT DialogFont(HWND dialog);
PGR_UI_API DialogBase DialogBaseUnits(HWND dialog);

// What the dialog manager does with one key message of a dialog, without dispatching it:
// true when it used it (moved the focus, pressed a button, sent IDCANCEL...).
PGR_UI_API bool HandleDialogKey(HWND dialog, const MSG& msg);

}  // namespace pgr::ui
