#pragma once
// Task dialogs: TaskDialogIndirect as our own dialog made at run time (an icon, the main
// instruction in a larger bold font, the content, command links or custom buttons, a
// verification check box, and the common buttons right-aligned in the system's order OK,
// Yes, No, Retry, Cancel, Close), run modally like any dialog.
//
// Links: with TDF_ENABLE_HYPERLINKS the content's <a href="...">text</a> parts are links;
// a click sends TDN_HYPERLINK_CLICKED with the href (lParam, a const WCHAR*) to the
// callback. The dialog never opens a link itself: without a callback a click does nothing.
// Without the flag the markup shows as plain text.
//
// Escape and the close box give IDCANCEL only when the dialog has a Cancel button or
// TDF_ALLOW_DIALOG_CANCELLATION is set; otherwise they do nothing.
//
// Width: cxWidth is the client width in dialog units of the dialog's font (0: a width
// chosen from the content). TDF_POSITION_RELATIVE_TO_WINDOW centres the dialog on
// hwndParent, else on the work area.
//
// Not shown: radio buttons (*radioButton gets nDefaultRadioButton), the expanded
// information, the footer and progress bars.
//
// Tests: the modal hook sees ModalKind::kDialog with kTaskDialogTemplateId; buttons are
// controls whose ids are the results (IDOK..., or the custom button's id).

#include <cstdint>
#include <string>

#include "platform/sys/error.h"  // S_FALSE
#include "platform/ui/dlg_dialog.h"  // IDCLOSE and the other results
#include "platform/ui/ui_types.h"

using TASKDIALOG_FLAGS = int;
using TASKDIALOG_COMMON_BUTTON_FLAGS = int;

inline constexpr TASKDIALOG_FLAGS TDF_ENABLE_HYPERLINKS = 0x0001;
inline constexpr TASKDIALOG_FLAGS TDF_USE_HICON_MAIN = 0x0002;
inline constexpr TASKDIALOG_FLAGS TDF_USE_HICON_FOOTER = 0x0004;
inline constexpr TASKDIALOG_FLAGS TDF_ALLOW_DIALOG_CANCELLATION = 0x0008;
inline constexpr TASKDIALOG_FLAGS TDF_USE_COMMAND_LINKS = 0x0010;
inline constexpr TASKDIALOG_FLAGS TDF_USE_COMMAND_LINKS_NO_ICON = 0x0020;
inline constexpr TASKDIALOG_FLAGS TDF_EXPAND_FOOTER_AREA = 0x0040;
inline constexpr TASKDIALOG_FLAGS TDF_EXPANDED_BY_DEFAULT = 0x0080;
inline constexpr TASKDIALOG_FLAGS TDF_VERIFICATION_FLAG_CHECKED = 0x0100;
inline constexpr TASKDIALOG_FLAGS TDF_SHOW_PROGRESS_BAR = 0x0200;
inline constexpr TASKDIALOG_FLAGS TDF_SHOW_MARQUEE_PROGRESS_BAR = 0x0400;
inline constexpr TASKDIALOG_FLAGS TDF_CALLBACK_TIMER = 0x0800;
inline constexpr TASKDIALOG_FLAGS TDF_POSITION_RELATIVE_TO_WINDOW = 0x1000;
inline constexpr TASKDIALOG_FLAGS TDF_RTL_LAYOUT = 0x2000;
inline constexpr TASKDIALOG_FLAGS TDF_NO_DEFAULT_RADIO_BUTTON = 0x4000;
inline constexpr TASKDIALOG_FLAGS TDF_CAN_BE_MINIMIZED = 0x8000;
inline constexpr TASKDIALOG_FLAGS TDF_SIZE_TO_CONTENT = 0x01000000;

inline constexpr TASKDIALOG_COMMON_BUTTON_FLAGS TDCBF_OK_BUTTON = 0x0001;
inline constexpr TASKDIALOG_COMMON_BUTTON_FLAGS TDCBF_YES_BUTTON = 0x0002;
inline constexpr TASKDIALOG_COMMON_BUTTON_FLAGS TDCBF_NO_BUTTON = 0x0004;
inline constexpr TASKDIALOG_COMMON_BUTTON_FLAGS TDCBF_CANCEL_BUTTON = 0x0008;
inline constexpr TASKDIALOG_COMMON_BUTTON_FLAGS TDCBF_RETRY_BUTTON = 0x0010;
inline constexpr TASKDIALOG_COMMON_BUTTON_FLAGS TDCBF_CLOSE_BUTTON = 0x0020;

// Notifications to the callback.
inline constexpr UINT TDN_CREATED = 0;
inline constexpr UINT TDN_NAVIGATED = 1;
inline constexpr UINT TDN_BUTTON_CLICKED = 2;  // wParam: the id; S_FALSE keeps the dialog
inline constexpr UINT TDN_HYPERLINK_CLICKED = 3;  // lParam: the href
inline constexpr UINT TDN_TIMER = 4;
inline constexpr UINT TDN_DESTROYED = 5;
inline constexpr UINT TDN_RADIO_BUTTON_CLICKED = 6;
inline constexpr UINT TDN_DIALOG_CONSTRUCTED = 7;
inline constexpr UINT TDN_VERIFICATION_CLICKED = 8;  // wParam: checked
inline constexpr UINT TDN_HELP = 9;

// The main icons, as the system's integer names (the low word of the pointer).
inline const WCHAR* const TD_WARNING_ICON = reinterpret_cast<const WCHAR*>(static_cast<std::uintptr_t>(0xFFFF));
inline const WCHAR* const TD_ERROR_ICON = reinterpret_cast<const WCHAR*>(static_cast<std::uintptr_t>(0xFFFE));
inline const WCHAR* const TD_INFORMATION_ICON = reinterpret_cast<const WCHAR*>(static_cast<std::uintptr_t>(0xFFFD));
inline const WCHAR* const TD_SHIELD_ICON = reinterpret_cast<const WCHAR*>(static_cast<std::uintptr_t>(0xFFFC));

using PFTASKDIALOGCALLBACK = HRESULT (*)(HWND hwnd, UINT notification, WPARAM wParam,
                                         LPARAM lParam, LONG_PTR refData);

struct TASKDIALOG_BUTTON {
  int nButtonID;
  const WCHAR* pszButtonText;  // with command links: the first line is the link's title
};

struct TASKDIALOGCONFIG {
  UINT cbSize;
  HWND hwndParent;
  HINSTANCE hInstance;
  TASKDIALOG_FLAGS dwFlags;
  TASKDIALOG_COMMON_BUTTON_FLAGS dwCommonButtons;
  const WCHAR* pszWindowTitle;
  union {
    HICON hMainIcon;
    const WCHAR* pszMainIcon;
  };
  const WCHAR* pszMainInstruction;
  const WCHAR* pszContent;
  UINT cButtons;
  const TASKDIALOG_BUTTON* pButtons;
  int nDefaultButton;
  UINT cRadioButtons;
  const TASKDIALOG_BUTTON* pRadioButtons;
  int nDefaultRadioButton;
  const WCHAR* pszVerificationText;
  const WCHAR* pszExpandedInformation;
  const WCHAR* pszExpandedControlText;
  const WCHAR* pszCollapsedControlText;
  union {
    HICON hFooterIcon;
    const WCHAR* pszFooterIcon;
  };
  const WCHAR* pszFooter;
  PFTASKDIALOGCALLBACK pfCallback;
  LONG_PTR lpCallbackData;
  UINT cxWidth;
};

// S_OK with the pressed button's id in *button (IDOK..., IDCLOSE, or a custom id), the
// radio choice and the verification box's state. E_INVALIDARG for a null config or a
// stale parent; E_FAIL when the dialog cannot be made (off the GUI thread). A config
// naming no button at all shows OK, as the system does.
PGR_UI_API HRESULT TaskDialogIndirect(const TASKDIALOGCONFIG* config, int* button,
                                      int* radioButton, BOOL* verificationChecked);

namespace pgr::ui {

inline constexpr UINT kTaskDialogTemplateId = 0x7F10;
// Control ids of the dialog's parts, for tests.
inline constexpr int kTaskDialogInstructionId = 0xFFF0;
inline constexpr int kTaskDialogContentId = 0xFFF1;  // a "SysLink" with links, else a Static
inline constexpr int kTaskDialogVerificationId = 0xFFF2;

// The client width in pixels that `cxWidth` dialog units give with the task dialog's font.
PGR_UI_API int TaskDialogPixelWidth(UINT cxWidth);

}  // namespace pgr::ui
