#pragma once
// The window styles the control's dialog templates are built from, so that every template
// draws its popups, fields, labels and group boxes alike.

#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"

namespace QRavix::UI::template_styles {

inline constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
inline constexpr DWORD kStop = kChild | WS_TABSTOP;
inline constexpr DWORD kPopup = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
inline constexpr DWORD kField = kStop | WS_BORDER | ES_AUTOHSCROLL;
inline constexpr DWORD kLabel = kChild | SS_LEFT;
inline constexpr DWORD kGroup = kChild | BS_GROUPBOX;

}  // namespace QRavix::UI::template_styles
