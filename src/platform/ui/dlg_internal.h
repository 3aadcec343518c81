#pragma once
// Between the dialog manager and the message boxes built on it (window layer sources only).

#include "platform/sys/ui_language.h"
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

// Messages a dialog procedure answers through its return value rather than
// DWLP_MSGRESULT (WM_INITDIALOG, the WM_CTLCOLOR* family and the list-box questions).
bool DialogAnswersDirectly(UINT message);

// The text of a window (WM_GETTEXT), for the dialog manager and message boxes.
std::u16string WindowText(HWND hwnd);

// The layer's own dialogs and boxes speak English, or German where the language (0: the
// calling thread's user-interface language) is German.
template <typename Texts>
const Texts& TextsByLanguage(const Texts& english, const Texts& german, LANGID language = 0) {
  constexpr WORD kGermanPrimary = 0x07;
  if (language == 0) language = GetThreadUILanguage();
  return PRIMARYLANGID(language) == kGermanPrimary ? german : english;
}

}  // namespace pgr::ui::detail
