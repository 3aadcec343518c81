// The dialog manager: tab and group order, the keys of a dialog (Tab, arrows, Enter,
// Escape, mnemonics), and its part in the pre-translation of keys typed through Qt.

#include <cstdint>
#include <vector>

#include <QChar>
#include <QWidget>

#include "platform/ui/dlg_dialog.h"
#include "platform/ui/dlg_internal.h"
#include "platform/ui/focus.h"
#include "platform/ui/message.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"

namespace {

DWORD StyleOf(HWND hwnd) { return static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)); }
DWORD ExStyleOf(HWND hwnd) { return static_cast<DWORD>(GetWindowLongW(hwnd, GWL_EXSTYLE)); }

// Visible and enabled by the control's own styles and those of the containers between it
// and the dialog: a dialog still hidden (initialising) has a tab order too.
bool Usable(HWND dialog, HWND control) {
  for (HWND w = control; w != nullptr && w != dialog; w = GetParent(w)) {
    const DWORD style = StyleOf(w);
    if (!(style & WS_VISIBLE) || (style & WS_DISABLED)) return false;
  }
  return true;
}

// Controls in template order, descending into WS_EX_CONTROLPARENT children (which are
// containers, never stops themselves).
void Collect(HWND parent, std::vector<HWND>* out) {
  for (HWND c = GetWindow(parent, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
    if (ExStyleOf(c) & WS_EX_CONTROLPARENT) {
      const DWORD style = StyleOf(c);
      if ((style & WS_VISIBLE) && !(style & WS_DISABLED)) Collect(c, out);
    } else {
      out->push_back(c);
    }
  }
}

std::vector<HWND> Controls(HWND dialog) {
  std::vector<HWND> all;
  Collect(dialog, &all);
  return all;
}

bool IsTabStop(HWND dialog, HWND control) {
  return (StyleOf(control) & WS_TABSTOP) && Usable(dialog, control);
}

LRESULT DlgCode(HWND control, const MSG* msg) {
  if (control == nullptr) return 0;
  return SendMessageW(control, WM_GETDLGCODE, msg ? msg->wParam : 0,
                      reinterpret_cast<LPARAM>(msg));
}

// The text's mnemonic character ("&x"; "&&" is a plain ampersand), upper-cased; 0 for none.
char16_t MnemonicOf(const std::u16string& text) {
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != u'&') continue;
    if (text[i + 1] == u'&') {
      ++i;
      continue;
    }
    return QChar(text[i + 1]).toUpper().unicode();
  }
  return 0;
}

bool IsStaticLabel(HWND control, LRESULT code) {
  if (code & DLGC_STATIC) return true;
  WCHAR name[16] = {};
  GetClassNameW(control, name, 16);
  const std::u16string cls(name);
  return cls == u"Static" || cls == u"static" || cls == u"STATIC";
}

void PressButton(HWND dialog, int id) {
  HWND button = GetDlgItem(dialog, id);
  if (button != nullptr && !IsWindowEnabled(button)) return;
  SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED),
               reinterpret_cast<LPARAM>(button));
}

int DefaultId(HWND dialog) {
  const LRESULT def = SendMessageW(dialog, DM_GETDEFID, 0, 0);
  if (HIWORD(static_cast<std::uintptr_t>(def)) == DC_HASDEFID) {
    return LOWORD(static_cast<std::uintptr_t>(def));
  }
  return IDOK;
}

// Activates the control whose text carries the mnemonic, searching after the focus and
// wrapping around, as Windows does with several controls of one letter.
bool Mnemonic(HWND dialog, HWND focus, char16_t ch) {
  const char16_t wanted = QChar(ch).toUpper().unicode();
  const std::vector<HWND> all = Controls(dialog);
  if (all.empty()) return false;
  size_t start = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i] == focus) start = i + 1;
  }
  for (size_t n = 0; n < all.size(); ++n) {
    const size_t i = (start + n) % all.size();
    HWND c = all[i];
    if (!Usable(dialog, c)) continue;
    const LRESULT code = DlgCode(c, nullptr);
    const bool label = IsStaticLabel(c, code);
    if (label && (StyleOf(c) & SS_NOPREFIX)) continue;
    if (MnemonicOf(pgr::ui::detail::WindowText(c)) != wanted) continue;
    if (label) {
      // A label names the control after it: the next tab stop gets the focus.
      for (size_t k = 1; k < all.size(); ++k) {
        HWND next = all[(i + k) % all.size()];
        if (IsTabStop(dialog, next)) {
          pgr::ui::detail::SetDialogFocus(dialog, next);
          return true;
        }
      }
      return true;
    }
    if (code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) {
      SendMessageW(c, BM_CLICK, 0, 0);
    } else if (code & (DLGC_BUTTON | DLGC_RADIOBUTTON)) {
      pgr::ui::detail::SetDialogFocus(dialog, c);
      SendMessageW(c, BM_CLICK, 0, 0);
    } else {
      pgr::ui::detail::SetDialogFocus(dialog, c);
    }
    return true;
  }
  return false;
}

}  // namespace

// ---- order ---------------------------------------------------------------------------------------

HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous) {
  if (!IsWindow(dialog)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  const std::vector<HWND> all = Controls(dialog);
  const int n = static_cast<int>(all.size());
  int at = -1;
  for (int i = 0; i < n; ++i) {
    if (all[static_cast<size_t>(i)] == control) at = i;
  }
  if (at < 0) at = previous ? 0 : n - 1;  // so the first step lands on the first (last) one
  for (int k = 1; k <= n; ++k) {
    const int i = ((previous ? at - k : at + k) % n + n) % n;
    HWND c = all[static_cast<size_t>(i)];
    if (IsTabStop(dialog, c)) return c;
  }
  return control;
}

HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous) {
  if (!IsWindow(dialog)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if (control == nullptr) return GetNextDlgTabItem(dialog, nullptr, previous);
  HWND parent = GetParent(control);
  if (parent == nullptr) return nullptr;
  std::vector<HWND> siblings;
  for (HWND c = GetWindow(parent, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
    siblings.push_back(c);
  }
  size_t at = siblings.size();
  for (size_t i = 0; i < siblings.size(); ++i) {
    if (siblings[i] == control) at = i;
  }
  if (at == siblings.size()) return control;
  size_t first = at;
  while (first > 0 && !(StyleOf(siblings[first]) & WS_GROUP)) --first;
  size_t end = at + 1;
  while (end < siblings.size() && !(StyleOf(siblings[end]) & WS_GROUP)) ++end;
  const size_t count = end - first;
  for (size_t k = 1; k < count; ++k) {
    const size_t offset = previous ? (at - first + count - k) % count : (at - first + k) % count;
    HWND c = siblings[first + offset];
    if (Usable(dialog, c)) return c;
  }
  return control;
}

// ---- keys ----------------------------------------------------------------------------------------

namespace pgr::ui {

bool HandleDialogKey(HWND dialog, const MSG& msg) {
  if (!IsWindow(dialog)) return false;
  if (msg.hwnd != dialog && !IsChild(dialog, msg.hwnd)) return false;
  const bool keyDown = msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN;
  const bool character = msg.message == WM_CHAR || msg.message == WM_SYSCHAR;
  if (!keyDown && !character) return false;
  HWND focus = msg.hwnd == dialog ? nullptr : msg.hwnd;
  const LRESULT code = DlgCode(focus, &msg);
  // DLGC_WANTMESSAGE (= DLGC_WANTALLKEYS): the control takes this key whatever it is.
  if (code & DLGC_WANTMESSAGE) return false;

  if (msg.message == WM_KEYDOWN) {
    switch (msg.wParam) {
      case VK_TAB: {
        if (code & DLGC_WANTTAB) return false;
        // Shift as the typed key had it; a queued Tab carries no Shift and moves forward.
        HWND next = GetNextDlgTabItem(dialog, focus, detail::TypedKeyShift() ? TRUE : FALSE);
        if (next != nullptr) detail::SetDialogFocus(dialog, next);
        return true;
      }
      case VK_LEFT:
      case VK_UP:
      case VK_RIGHT:
      case VK_DOWN: {
        if ((code & DLGC_WANTARROWS) || focus == nullptr) return false;
        const BOOL back = (msg.wParam == VK_LEFT || msg.wParam == VK_UP) ? TRUE : FALSE;
        HWND next = GetNextDlgGroupItem(dialog, focus, back);
        if (next == nullptr || next == focus) return true;
        detail::SetDialogFocus(dialog, next);
        // Moving onto an automatic radio button checks it (its click unchecks the others).
        if ((DlgCode(next, nullptr) & DLGC_RADIOBUTTON) &&
            (StyleOf(next) & BS_TYPEMASK) == BS_AUTORADIOBUTTON) {
          SendMessageW(next, BM_CLICK, 0, 0);
        }
        return true;
      }
      case VK_RETURN: {
        // A focused push button is the default one while it has the focus.
        if (code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) {
          PressButton(dialog, GetDlgCtrlID(focus));
        } else {
          PressButton(dialog, DefaultId(dialog));
        }
        return true;
      }
      case VK_ESCAPE:
        PressButton(dialog, IDCANCEL);
        return true;
      default:
        return false;
    }
  }
  if (msg.message == WM_SYSKEYDOWN) return false;

  const auto ch = static_cast<char16_t>(msg.wParam);
  // The characters of the keys handled above come after them: they are used up too.
  if (msg.message == WM_CHAR && (ch == u'\t' || ch == u'\r' || ch == 0x1B)) {
    return !(ch == u'\t' && (code & DLGC_WANTTAB));
  }
  if (ch <= u' ') return false;
  // A plain letter is a mnemonic only where the focused control does not take characters
  // (a button, a label); Alt+letter always is.
  if (msg.message == WM_CHAR && (code & DLGC_WANTCHARS)) return false;
  return Mnemonic(dialog, focus, ch);
}

namespace detail {

void SetDialogFocus(HWND dialog, HWND control) {
  if (control == nullptr || !IsWindow(control)) return;
  // An edit entered by the keyboard has its whole text selected, as on Windows.
  if (DlgCode(control, nullptr) & DLGC_HASSETSEL) SendMessageW(control, EM_SETSEL, 0, -1);
  SetFocus(control);
  ShowDefaultButton(dialog, control);
}

// The button that looks like the default one follows the focus among push buttons and
// returns to the dialog's default id elsewhere, as Windows shows it.
void ShowDefaultButton(HWND dialog, HWND focus) {
  const LRESULT def = SendMessageW(dialog, DM_GETDEFID, 0, 0);
  const int defId = HIWORD(static_cast<std::uintptr_t>(def)) == DC_HASDEFID
                        ? LOWORD(static_cast<std::uintptr_t>(def))
                        : 0;
  const bool focusIsPush = focus != nullptr && IsChild(dialog, focus) &&
                           (DlgCode(focus, nullptr) & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON));
  HWND wanted = focusIsPush ? focus : (defId ? GetDlgItem(dialog, defId) : nullptr);
  for (HWND c : Controls(dialog)) {
    const LRESULT code = DlgCode(c, nullptr);
    // BM_SETSTYLE replaces the whole low word: the button's other style bits stay.
    const WPARAM others = StyleOf(c) & 0xFFFFu & ~BS_TYPEMASK;
    if (c == wanted && (code & DLGC_UNDEFPUSHBUTTON)) {
      SendMessageW(c, BM_SETSTYLE, others | BS_DEFPUSHBUTTON, TRUE);
    } else if (c != wanted && (code & DLGC_DEFPUSHBUTTON)) {
      SendMessageW(c, BM_SETSTYLE, others | BS_PUSHBUTTON, TRUE);
    }
  }
}

}  // namespace detail
}  // namespace pgr::ui

BOOL IsDialogMessageW(HWND dialog, MSG* msg) {
  if (msg == nullptr || !IsWindow(dialog)) return FALSE;
  if (msg->hwnd != dialog && !IsChild(dialog, msg->hwnd)) return FALSE;
  if (!pgr::ui::HandleDialogKey(dialog, *msg)) DispatchMessageW(msg);
  return TRUE;
}

// ---- keys typed through Qt -------------------------------------------------------------------------

namespace {

bool IsDialogWindow(HWND hwnd) {
  WCHAR name[8] = {};
  return GetClassNameW(hwnd, name, 8) > 0 && std::u16string(name) == u"#32770";
}

// The outermost dialog holding the window: a dialog placed in another dialog (a page) is
// handled by the one the user sees.
HWND DialogOf(HWND hwnd) {
  HWND found = nullptr;
  for (HWND w = hwnd; w != nullptr; w = (StyleOf(w) & WS_CHILD) ? GetParent(w) : nullptr) {
    if (IsDialogWindow(w)) found = w;
  }
  return found;
}

}  // namespace

namespace pgr::ui::detail {

// A modeless dialog's keys work without the program's loop calling IsDialogMessageW, as
// the dialogs of this layer always have.
bool DialogManagerTypedKey(MSG* msg) {
  HWND dialog = DialogOf(msg->hwnd);
  return dialog != nullptr && HandleDialogKey(dialog, *msg);
}

}  // namespace pgr::ui::detail
