#pragma once
// Message boxes: our own dialog template made at run time (an icon drawn by the box, the
// text word-wrapped in a Static, a row of push buttons), run modally like any dialog.
//
// Layout: the text keeps its natural width (its longest line) up to a third of the work
// area's width and wraps beyond it; the icon (32x32) stands left of the text; the buttons
// (50x14 dialog units, wider for long texts) are centred below. The button texts are
// English or German by the language id (0: the thread's UI language); other languages
// get the English ones.
//
// A box is always activated when it shows, so MB_SETFOREGROUND changes nothing;
// MB_TOPMOST and MB_SYSTEMMODAL make it topmost; MB_TASKMODAL without an owner disables
// every visible window of the program while the box runs.
//
// Escape and the window's close give IDCANCEL only when the box has a Cancel button (for
// MB_OK they give IDOK); otherwise they do nothing. The Help button (MB_HELP) sends
// WM_HELP to the owner and leaves the box open.
//
// Tests: the modal hook sees kind ModalKind::kMessageBox, the text's string id (set by
// pgr::ui::SetNextMessageBoxTextId before the call, else 0), the MB_* type and the text as
// description; MessageBoxButton finds the button to click for a result.

#include <string>

#include "platform/ui/ui_types.h"

// Buttons.
inline constexpr UINT MB_OK = 0x00000000;
inline constexpr UINT MB_OKCANCEL = 0x00000001;
inline constexpr UINT MB_ABORTRETRYIGNORE = 0x00000002;
inline constexpr UINT MB_YESNOCANCEL = 0x00000003;
inline constexpr UINT MB_YESNO = 0x00000004;
inline constexpr UINT MB_RETRYCANCEL = 0x00000005;
inline constexpr UINT MB_CANCELTRYCONTINUE = 0x00000006;
inline constexpr UINT MB_TYPEMASK = 0x0000000F;
// Icons.
inline constexpr UINT MB_ICONHAND = 0x00000010;
inline constexpr UINT MB_ICONQUESTION = 0x00000020;
inline constexpr UINT MB_ICONEXCLAMATION = 0x00000030;
inline constexpr UINT MB_ICONASTERISK = 0x00000040;
inline constexpr UINT MB_ICONERROR = MB_ICONHAND;
inline constexpr UINT MB_ICONSTOP = MB_ICONHAND;
inline constexpr UINT MB_ICONWARNING = MB_ICONEXCLAMATION;
inline constexpr UINT MB_ICONINFORMATION = MB_ICONASTERISK;
inline constexpr UINT MB_ICONMASK = 0x000000F0;
// Default button.
inline constexpr UINT MB_DEFBUTTON1 = 0x00000000;
inline constexpr UINT MB_DEFBUTTON2 = 0x00000100;
inline constexpr UINT MB_DEFBUTTON3 = 0x00000200;
inline constexpr UINT MB_DEFBUTTON4 = 0x00000300;
inline constexpr UINT MB_DEFMASK = 0x00000F00;
// Modality and placement.
inline constexpr UINT MB_APPLMODAL = 0x00000000;
inline constexpr UINT MB_SYSTEMMODAL = 0x00001000;
inline constexpr UINT MB_TASKMODAL = 0x00002000;
inline constexpr UINT MB_HELP = 0x00004000;
inline constexpr UINT MB_NOFOCUS = 0x00008000;
inline constexpr UINT MB_SETFOREGROUND = 0x00010000;
inline constexpr UINT MB_DEFAULT_DESKTOP_ONLY = 0x00020000;
inline constexpr UINT MB_TOPMOST = 0x00040000;
inline constexpr UINT MB_RIGHT = 0x00080000;
inline constexpr UINT MB_RTLREADING = 0x00100000;

// WM_HELP's record (lParam), as the Help button of a message box sends it.
inline constexpr int HELPINFO_WINDOW = 0x0001;
inline constexpr int HELPINFO_MENUITEM = 0x0002;
struct HELPINFO {
  UINT cbSize;
  int iContextType;
  int iCtrlId;
  HANDLE hItemHandle;
  DWORD_PTR dwContextId;
  POINT MousePos;
};

// The button's id (IDOK...), or 0 when the box could not be made (bad type, no GUI thread).
PGR_UI_API int MessageBoxW(HWND owner, const WCHAR* text, const WCHAR* caption, UINT type);
PGR_UI_API int MessageBoxExW(HWND owner, const WCHAR* text, const WCHAR* caption, UINT type,
                             WORD languageId);

namespace pgr::ui {

// The string id of the next message box's text on this thread, for the modal hook (the
// program's message-box helpers set it); used by that box only.
PGR_UI_API void SetNextMessageBoxTextId(UINT id);

// The control id of the box's text.
inline constexpr int kMessageBoxTextId = 0xFFFF;

// The box's button that gives `result` (IDOK...; IDHELP for the Help button), or null.
PGR_UI_API HWND MessageBoxButton(HWND box, int result);
// The text the box shows.
PGR_UI_API std::u16string MessageBoxText(HWND box);

}  // namespace pgr::ui
