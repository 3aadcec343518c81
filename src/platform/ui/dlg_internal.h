#pragma once
// Between the dialog manager and the message boxes built on it (window layer sources only).

#include "platform/ui/dlg_dialog.h"
#include "platform/ui/modal.h"

namespace pgr::ui::detail {

// Creates the dialog from `dialog` and runs it modally with `info` (kind, id, type and
// description; the dialog's keyboard handling is added here), then destroys it. -1 when
// the dialog cannot be created.
INT_PTR RunDialogModal(HINSTANCE instance, const ResDialog* dialog, HWND owner, DLGPROC proc,
                       LPARAM initParam, ModalInfo info);

// Focuses a control as the keyboard does: an edit's text is selected, and the
// default-looking push button follows the focus.
void SetDialogFocus(HWND dialog, HWND control);
void ShowDefaultButton(HWND dialog, HWND focus);

// The text of a window (WM_GETTEXT), for the dialog manager and message boxes.
std::u16string WindowText(HWND hwnd);

}  // namespace pgr::ui::detail
