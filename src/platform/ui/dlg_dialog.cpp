// Dialogs from templates: the "#32770" class, DefDlgProcW, creation, modal runs, EndDialog
// and the helpers that address controls by id.

#include "platform/ui/dlg_dialog.h"

#include <climits>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include <QString>

#include "platform/gdi/gdi.h"
#include "platform/sys/error.h"
#include "platform/ui/dlg_internal.h"
#include "platform/ui/focus.h"
#include "platform/ui/message.h"
#include "platform/ui/modal.h"
#include "platform/ui/window.h"

namespace {

using pgr::ui::DialogBase;
using pgr::ui::ResDialog;

// Registration and CreateWindowExW both use this constant. If the two names differed, creation
// would not find the class whose procedure picks up the pending state.
constexpr const WCHAR* kDialogClass = u"#32770";

// EndDialog of a modeless dialog from another thread hides it through the queue. The
// number lies in the range Windows keeps for itself, so no program message meets it.
constexpr UINT kHideDialogMessage = 0x0399;

// One record per live dialog, keyed by its HWND. DefDlgProcW adds it at WM_NCCREATE and
// ForgetDialog removes it at WM_NCDESTROY. `ownFont` is what gets deleted; `font` is only
// remembered for WM_GETFONT, so a font the program sets later stays the program's.
struct DialogState {
  UINT templateId = 0;
  HFONT ownFont = nullptr;  // made from the template, deleted with the dialog
  HFONT font = nullptr;     // the one WM_SETFONT gave last
  DialogBase base;
  bool modal = false;
  HWND focusSave = nullptr;
  int defId = 0;  // 0: none set
};

// EndDialog may come from any thread, so the table is locked; everything else runs on the
// GUI thread.
std::mutex& Mutex() {
  // Allocated and not deleted, so the lock and the table still exist for windows destroyed while
  // statics are torn down at exit.
  static auto* m = new std::mutex;
  return *m;
}
std::unordered_map<HWND, DialogState>& Dialogs() {
  static auto* d = new std::unordered_map<HWND, DialogState>;
  return *d;
}

// Copies the record out under the lock, so callers can send messages or move the focus with no
// lock held. The copy does not follow later changes. A null `out` only asks whether the window has
// a record.
bool GetState(HWND dialog, DialogState* out) {
  std::lock_guard lock(Mutex());
  auto it = Dialogs().find(dialog);
  if (it == Dialogs().end()) return false;
  if (out != nullptr) *out = it->second;
  return true;
}

// Runs `f` on the live record with the lock held, and skips it when there is no record. The mutex
// is not recursive, so `f` must not call GetState or send a message that could lead back into this
// table; the lambdas here only assign a field.
template <typename F>
void WithState(HWND dialog, F&& f) {
  std::lock_guard lock(Mutex());
  auto it = Dialogs().find(dialog);
  if (it != Dialogs().end()) f(it->second);
}

// What the creation hands to the window's own WM_NCCREATE, so the DLGPROC and the
// dialog's state are in place for every message the new window gets.
struct PendingDialog {
  DLGPROC proc = nullptr;
  bool taken = false;
  DialogState state;
};
// Points at a local of CreateDialogImpl, so it is valid only while that function's CreateWindowExW
// runs. Being per thread, it can't be picked up by a window created on another thread.
thread_local PendingDialog* t_pending = nullptr;

DLGPROC ProcOf(HWND dialog) {
  return reinterpret_cast<DLGPROC>(GetWindowLongPtrW(dialog, DWLP_DLGPROC));
}


LRESULT DlgCode(HWND control) { return control ? SendMessageW(control, WM_GETDLGCODE, 0, 0) : 0; }

// Gives the focus back to the control that had it when the dialog was last deactivated. If that
// control is gone, disabled or no longer inside the dialog, the first tab stop is taken instead;
// with no tab stop the focus stays where it is.
void RestoreFocus(HWND dialog) {
  DialogState state;
  if (!GetState(dialog, &state)) return;
  HWND target = state.focusSave;
  if (!IsWindow(target) || !IsChild(dialog, target) || !IsWindowEnabled(target)) {
    target = GetNextDlgTabItem(dialog, nullptr, FALSE);
  }
  if (target != nullptr) pgr::ui::detail::SetDialogFocus(dialog, target);
}

// Runs when the DLGPROC is absent or returned FALSE. Messages with no dialog meaning end in
// DefWindowProcW.
LRESULT DefaultDialogHandling(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SETFONT:
      WithState(dialog, [&](DialogState& s) { s.font = reinterpret_cast<HFONT>(wParam); });
      return 0;
    case WM_GETFONT: {
      DialogState state;
      return GetState(dialog, &state) ? reinterpret_cast<LRESULT>(state.font) : 0;
    }
    case WM_CLOSE: {
      // As a click on Cancel, unless Cancel is there and disabled.
      HWND cancel = GetDlgItem(dialog, IDCANCEL);
      if (cancel != nullptr && !IsWindowEnabled(cancel)) return 0;
      // Posted rather than sent, so WM_CLOSE returns before the DLGPROC acts on the command and
      // perhaps ends the dialog. A dialog without a Cancel control still gets IDCANCEL, with a
      // null control handle in lParam.
      PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                   reinterpret_cast<LPARAM>(cancel));
      return 0;
    }
    case WM_ACTIVATE:
      // Remembers the focused control on the way out; WM_SETFOCUS reads it through RestoreFocus
      // when the dialog comes back. If the focus is already outside the dialog, the earlier record
      // is kept.
      if (LOWORD(wParam) == WA_INACTIVE) {
        HWND focus = GetFocus();
        if (focus && IsChild(dialog, focus)) {
          WithState(dialog, [&](DialogState& s) { s.focusSave = focus; });
        }
      }
      return DefWindowProcW(dialog, message, wParam, lParam);
    case WM_SETFOCUS:
      RestoreFocus(dialog);
      return 0;
    case WM_NEXTDLGCTL: {
      HWND target = nullptr;
      // The low word of lParam says how to read wParam: nonzero makes wParam the handle of the
      // control to focus, zero makes it a direction, where nonzero means the previous tab stop.
      if (LOWORD(static_cast<std::uintptr_t>(lParam)) != 0) {
        target = reinterpret_cast<HWND>(wParam);
      } else {
        target = GetNextDlgTabItem(dialog, GetFocus(), wParam != 0 ? TRUE : FALSE);
      }
      if (target && IsChild(dialog, target)) pgr::ui::detail::SetDialogFocus(dialog, target);
      return 0;
    }
    case DM_GETDEFID: {
      DialogState state;
      if (!GetState(dialog, &state)) return 0;
      // An id recorded from the template or by DM_SETDEFID wins; otherwise the direct children are
      // searched for one that reports itself as the default push button. The answer packs the id
      // low and the marker high, so id 1 gives 0x534B0001. A plain 0 means there is no default
      // button.
      if (state.defId != 0) return MAKELRESULT(static_cast<WORD>(state.defId), DC_HASDEFID);
      for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        if (DlgCode(c) & DLGC_DEFPUSHBUTTON) {
          return MAKELRESULT(static_cast<WORD>(GetDlgCtrlID(c)), DC_HASDEFID);
        }
      }
      return 0;
    }
    case DM_SETDEFID:
      // The id is stored before the buttons are redrawn, and the lock is released by then, because
      // ShowDefaultButton works on windows. Storing 0 returns DM_GETDEFID to its search of the
      // children.
      WithState(dialog, [&](DialogState& s) { s.defId = static_cast<int>(wParam); });
      pgr::ui::detail::ShowDefaultButton(dialog, GetFocus());
      return TRUE;
    case DM_REPOSITION:
      return 0;
    case kHideDialogMessage:
      ShowWindow(dialog, SW_HIDE);
      return 0;
    default:
      return DefWindowProcW(dialog, message, wParam, lParam);
  }
}

// The dialog's record goes with its window whatever its DLGPROC answered.
void ForgetDialog(HWND dialog) {
  // The font handle is taken out under the lock and deleted after it is released. Erasing the
  // record first means that no later DialogFont call can return the deleted handle.
  HFONT own = nullptr;
  {
    std::lock_guard lock(Mutex());
    auto it = Dialogs().find(dialog);
    if (it != Dialogs().end()) {
      own = it->second.ownFont;
      Dialogs().erase(it);
    }
  }
  if (own) DeleteObject(own);
}

// The same 32 bits read two ways: 0xFFFFFFFF becomes "-1" when signed and "4294967295" when not.
// The digits and sign are ASCII, so widening them one by one gives valid UTF-16.
std::u16string NumberText(UINT value, BOOL isSigned) {
  const std::string s = isSigned ? std::to_string(static_cast<int>(value)) : std::to_string(value);
  return std::u16string(s.begin(), s.end());
}

// Builds the window hidden, then sets its font, creates the controls, records the default button,
// sends WM_INITDIALOG and settles the focus, in that order, so the DLGPROC finds a complete dialog
// at initialization. Messages sent on the way can destroy the dialog, hence the repeated IsWindow
// checks; a null return then leaves nothing for the caller to release.
HWND CreateDialogImpl(HINSTANCE instance, const ResDialog* t, HWND parent, DLGPROC proc,
                      LPARAM initParam, bool modal) {
  if (t == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  pgr::ui::RegisterDialogClass();

  const DialogBase base = pgr::ui::MeasureDialogBase(*t);
  // Checked before the font is made, so this exit has nothing to free. Sizes computed from zero
  // units would collapse the dialog and its controls.
  if (base.averageWidth <= 0 || base.height <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const LOGFONTW logFont = pgr::ui::DialogLogFont(*t);
  HFONT font = CreateFontIndirectW(&logFont);

  DWORD style = t->style;
  DWORD exStyle = t->exStyle;
  if (style & DS_MODALFRAME) exStyle |= WS_EX_DLGMODALFRAME;
  // A page embedded in another dialog loses its caption and pop-up style and becomes a child.
  // WS_EX_CONTROLPARENT lets tab navigation descend into its controls.
  if (style & DS_CONTROL) {
    style = (style & ~(WS_CAPTION | WS_SYSMENU | WS_POPUP)) | WS_CHILD;
    exStyle |= WS_EX_CONTROLPARENT;
  }
  const bool child = (style & WS_CHILD) != 0;
  const bool visible = (style & WS_VISIBLE) != 0;
  // The wish to be visible is kept in `visible` and the style bit removed, so the user doesn't see
  // the controls appear one by one. A modeless dialog is shown at the end; for a modal one this
  // function leaves the window hidden.
  style &= ~WS_VISIBLE;
  if (parent == GetDesktopWindow()) parent = nullptr;
  // A child needs a real parent, and the desktop has just been turned into null above. The font
  // already exists here and no record owns it yet, so it is deleted by hand.
  if (child && parent == nullptr) {
    DeleteObject(font);
    SetLastError(ERROR_TLW_WITH_WSCHILD);
    return nullptr;
  }

  const RECT client = pgr::ui::DialogItemRect(0, 0, t->cx, t->cy, base);
  RECT frame{0, 0, client.right, client.bottom};
  // The template gives the client area, while CreateWindowExW wants the outer size. This must come
  // after the style changes above, because the caption and borders depend on them.
  AdjustWindowRectEx(&frame, style, FALSE, exStyle);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  // A horizontal unit is a quarter of the average character width and a vertical one an eighth of
  // the height. With base units 6 by 13, a template position of 10, 10 gives x = 15 and y = 16, as
  // MulDiv rounds 16.25 to the nearest integer.
  int x = MulDiv(t->x, base.averageWidth, 4);
  int y = MulDiv(t->y, base.height, 8);
  if (!child) {
    if (style & DS_CENTER) {
      RECT area{};
      if (parent != nullptr) {
        GetWindowRect(GetAncestor(parent, GA_ROOT), &area);
      } else {
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
      }
      x = area.left + ((area.right - area.left) - width) / 2;
      y = area.top + ((area.bottom - area.top) - height) / 2;
    } else if (parent != nullptr && !(style & DS_ABSALIGN)) {
      POINT origin{0, 0};
      ClientToScreen(parent, &origin);
      x += origin.x;
      y += origin.y;
    }
    // Kept on the work area, as a dialog whose owner sits near an edge would leave it.
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    // Right and bottom are corrected first, left and top last, so a dialog larger than the work
    // area keeps its top left corner in view. With a work area from 0 to 1000 and a width of 1200,
    // x first becomes -200 and then 0.
    if (x + width > work.right) x = work.right - width;
    if (y + height > work.bottom) y = work.bottom - height;
    if (x < work.left) x = work.left;
    if (y < work.top) y = work.top;
  }

  PendingDialog pending;
  pending.proc = proc;
  pending.state.templateId = t->id;
  pending.state.ownFont = font;
  pending.state.base = base;
  pending.state.modal = modal;
  // The previous pointer is put back after the call, so a dialog created while another creation is
  // still waiting for its WM_NCCREATE doesn't lose the other's data. It also clears `pending` from
  // the thread when the window never reached WM_NCCREATE.
  PendingDialog* outer = t_pending;
  t_pending = &pending;
  HWND dialog = CreateWindowExW(exStyle, kDialogClass, t->caption ? t->caption : u"", style, x, y,
                                width, height, parent, nullptr, instance, nullptr);
  t_pending = outer;
  if (dialog == nullptr) {
    if (!pending.taken) DeleteObject(font);  // else the window's WM_NCDESTROY did
    return nullptr;
  }

  // Sent before any control exists. The DLGPROC sees it first, and unless it handles the message,
  // the default handling records the font for WM_GETFONT.
  SendMessageW(dialog, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  int defId = 0;
  for (size_t i = 0; i < t->itemCount && IsWindow(dialog); ++i) {
    const pgr::ui::ResDialogItem& item = t->items[i];
    const RECT r = pgr::ui::DialogItemRect(item.x, item.y, item.cx, item.cy, base);
    std::u16string imageText;
    const WCHAR* text = item.text;
    if ((text == nullptr || *text == 0) && item.imageId != 0) {
      imageText = u"#" + NumberText(item.imageId, FALSE);
      text = imageText.c_str();
    }
    HWND control = CreateWindowExW(
        item.exStyle | WS_EX_NOPARENTNOTIFY, item.className, text ? text : u"",
        (item.style | WS_CHILD) & ~WS_POPUP, r.left, r.top, r.right - r.left, r.bottom - r.top,
        dialog, reinterpret_cast<HMENU>(static_cast<std::intptr_t>(item.id)), instance, nullptr);
    if (control == nullptr) {
      if (style & DS_NOFAILCREATE) continue;
      // Read before DestroyWindow, whose own calls could overwrite the error. The dialog's font
      // goes with its record during that destruction, so it isn't deleted here.
      const DWORD error = GetLastError();
      if (IsWindow(dialog)) DestroyWindow(dialog);
      SetLastError(error ? error : ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    // The first default push button in template order wins. It is recorded before WM_INITDIALOG,
    // so a DM_SETDEFID sent from there replaces it and isn't overwritten.
    if (defId == 0 && (DlgCode(control) & DLGC_DEFPUSHBUTTON)) defId = item.id;
  }
  if (!IsWindow(dialog)) return nullptr;
  if (defId != 0) WithState(dialog, [&](DialogState& s) { s.defId = defId; });

  HWND first = GetNextDlgTabItem(dialog, nullptr, FALSE);
  const LRESULT focusFirst =
      SendMessageW(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), initParam);
  if (!IsWindow(dialog)) return nullptr;
  // TRUE from WM_INITDIALOG asks for the focus on `first`; FALSE means the DLGPROC has placed it
  // itself. `first` is tested again because the DLGPROC may have destroyed it.
  if (focusFirst && first != nullptr && IsWindow(first)) {
    pgr::ui::detail::SetDialogFocus(dialog, first);
  }
  // Recorded now so that a later WM_SETFOCUS returns to the control chosen during initialization,
  // even if the dialog has not been deactivated yet.
  HWND focus = GetFocus();
  if (focus != nullptr && IsChild(dialog, focus)) {
    WithState(dialog, [&](DialogState& s) { s.focusSave = focus; });
  }
  if (visible && !modal && IsWindow(dialog)) ShowWindow(dialog, SW_SHOWNORMAL);
  return IsWindow(dialog) ? dialog : nullptr;
}

// The context RunModalLoop passes back for each message. It must outlive the loop, so
// RunDialogModal keeps it on its own stack.
struct DialogPreTranslate {
  HWND dialog = nullptr;
  pgr::ui::PreTranslateFn first = nullptr;  // the program's own, before the dialog manager
  void* firstContext = nullptr;
};

thread_local DialogPreTranslate t_nextPreTranslate;

// The program's filter goes first and can use up a message, so that the dialog manager never sees
// it. True tells the loop that the message needs no further handling.
bool PreTranslateDialog(void* context, MSG* msg) {
  const auto* p = static_cast<const DialogPreTranslate*>(context);
  if (p->first != nullptr && p->first(p->firstContext, msg)) return true;
  return IsDialogMessageW(p->dialog, msg) != FALSE;
}

const ResDialog* FindTemplate(HINSTANCE instance, const WCHAR* name) {
  // An integer resource is its id stored in the pointer value, so anything above 0xFFFF is a real
  // string address. The name is never dereferenced.
  const auto value = reinterpret_cast<std::uintptr_t>(name);
  if (value == 0 || value > 0xFFFF) {
    // Only MAKEINTRESOURCE ids name templates.
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  return pgr::ui::FindDialogTemplate(instance, static_cast<UINT>(value), 0);
}

}  // namespace

// ---- the class and its procedure ---------------------------------------------------------------

namespace pgr::ui {

void RegisterDialogClass() {
  static bool registered = false;
  if (registered) return;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.style = CS_DBLCLKS | CS_SAVEBITS;
  wc.lpfnWndProc = &DefDlgProcW;
  // Reserves the window bytes behind DWLP_DLGPROC and DWLP_MSGRESULT, which DefDlgProcW reads and
  // writes on every dialog.
  wc.cbWndExtra = DLGWINDOWEXTRA;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<std::intptr_t>(COLOR_BTNFACE + 1));
  wc.lpszClassName = kDialogClass;
  // A class that already exists counts as success. After any other failure the flag stays false
  // and the next dialog tries again.
  if (RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS) {
    registered = true;
  }
}

UINT DialogTemplateId(HWND dialog) {
  DialogState state;
  return GetState(dialog, &state) ? state.templateId : 0;
}

// Returns the font made from the template, even after a WM_SETFONT has given the dialog another
// one. The caller must not delete it.
HFONT DialogFont(HWND dialog) {
  DialogState state;
  return GetState(dialog, &state) ? state.ownFont : nullptr;
}

DialogBase DialogBaseUnits(HWND dialog) {
  DialogState state;
  return GetState(dialog, &state) ? state.base : DialogBase{};
}

namespace detail {

INT_PTR RunDialogModal(HINSTANCE instance, const ResDialog* dialog, HWND owner, DLGPROC proc,
                       LPARAM initParam, ModalInfo info) {
  // Takes the filter left by SetNextDialogPreTranslate and clears the slot at once, so it serves
  // one dialog only, even if creation fails.
  DialogPreTranslate preTranslate = t_nextPreTranslate;
  t_nextPreTranslate = {};  // dialog boxes the new one opens while it starts have their own
  if (owner == GetDesktopWindow()) owner = nullptr;
  HWND window = CreateDialogImpl(instance, dialog, owner, proc, initParam, true);
  if (window == nullptr) return -1;
  // The handle is known only after creation, so it is filled in here, before the loop can call
  // PreTranslateDialog.
  preTranslate.dialog = window;
  info.preTranslate = &PreTranslateDialog;
  info.preTranslateContext = &preTranslate;
  const INT_PTR result = RunModalLoop(window, owner, info);
  // EndDialog only ends the loop; the window is destroyed here, after the result has been taken.
  // The DLGPROC may already have destroyed it, hence the test.
  if (IsWindow(window)) DestroyWindow(window);
  return result;
}

void SetNextDialogPreTranslate(bool (*preTranslate)(void* context, MSG* msg), void* context) {
  t_nextPreTranslate = {nullptr, preTranslate, preTranslate != nullptr ? context : nullptr};
}

// For these messages the DLGPROC's return value is itself the answer, such as a brush for
// WM_CTLCOLOR*. Reading DWLP_MSGRESULT instead would give the 0 that DefDlgProcW put there. The
// range test works because the WM_CTLCOLOR* numbers are consecutive.
bool DialogAnswersDirectly(UINT message) {
  switch (message) {
    case WM_INITDIALOG:
    case 0x002E:  // WM_VKEYTOITEM
    case 0x002F:  // WM_CHARTOITEM
    case 0x0037:  // WM_QUERYDRAGICON
    case 0x0039:  // WM_COMPAREITEM
      return true;
    default:
      return message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC;
  }
}

std::u16string WindowText(HWND hwnd) {
  const int length = GetWindowTextLengthW(hwnd);
  if (length <= 0) return {};
  // One more character for the terminator GetWindowTextW writes. The resize then drops it and
  // follows the count really copied, in case the text got shorter in between.
  std::u16string text(static_cast<size_t>(length) + 1, u'\0');
  const int n = GetWindowTextW(hwnd, text.data(), length + 1);
  text.resize(static_cast<size_t>(n > 0 ? n : 0));
  return text;
}

}  // namespace detail
}  // namespace pgr::ui

// Offers each message to the DLGPROC first and falls back to DefaultDialogHandling when it returns
// FALSE. WM_NCCREATE installs the record and the DLGPROC before that, so the DLGPROC sees even
// this message.
LRESULT DefDlgProcW(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE && t_pending != nullptr) {
    PendingDialog* pending = t_pending;
    t_pending = nullptr;  // the controls' own creation must not take it
    pending->taken = true;
    {
      std::lock_guard lock(Mutex());
      Dialogs()[dialog] = pending->state;
    }
    SetWindowLongPtrW(dialog, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(pending->proc));
  }
  if (message == WM_NCDESTROY) {
    // The DLGPROC gets its last message while the record and font still exist, and its answer is
    // ignored, so it can't prevent the cleanup.
    if (DLGPROC proc = ProcOf(dialog)) proc(dialog, message, wParam, lParam);
    ForgetDialog(dialog);
    return DefWindowProcW(dialog, message, wParam, lParam);
  }
  if (DLGPROC proc = ProcOf(dialog)) {
    // A stale answer of an earlier message must not become this one's.
    SetWindowLongPtrW(dialog, DWLP_MSGRESULT, 0);
    const INT_PTR handled = proc(dialog, message, wParam, lParam);
    if (handled) {
      if (pgr::ui::detail::DialogAnswersDirectly(message)) return handled;
      // The DLGPROC may have destroyed the dialog, in which case its window bytes are gone and the
      // result is 0.
      return IsWindow(dialog) ? GetWindowLongPtrW(dialog, DWLP_MSGRESULT) : 0;
    }
    if (!IsWindow(dialog)) return 0;
  } else if (message == WM_INITDIALOG) {
    // Without a DLGPROC nobody places the focus, so TRUE makes CreateDialogImpl put it on the
    // first tab stop.
    return TRUE;
  }
  return DefaultDialogHandling(dialog, message, wParam, lParam);
}

// ---- creation and ending -------------------------------------------------------------------------

HWND CreateDialogParamW(HINSTANCE instance, const WCHAR* templateName, HWND parent,
                        DLGPROC dialogProc, LPARAM initParam) {
  const ResDialog* t = FindTemplate(instance, templateName);
  if (t == nullptr) return nullptr;
  return CreateDialogImpl(instance, t, parent, dialogProc, initParam, false);
}

HWND CreateDialogIndirectParamW(HINSTANCE instance, const ResDialog* dialog, HWND parent,
                                DLGPROC dialogProc, LPARAM initParam) {
  return CreateDialogImpl(instance, dialog, parent, dialogProc, initParam, false);
}

INT_PTR DialogBoxParamW(HINSTANCE instance, const WCHAR* templateName, HWND owner,
                        DLGPROC dialogProc, LPARAM initParam) {
  const ResDialog* t = FindTemplate(instance, templateName);
  if (t == nullptr) return -1;
  return DialogBoxIndirectParamW(instance, t, owner, dialogProc, initParam);
}

INT_PTR DialogBoxIndirectParamW(HINSTANCE instance, const ResDialog* dialog, HWND owner,
                                DLGPROC dialogProc, LPARAM initParam) {
  if (dialog == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  pgr::ui::ModalInfo info;
  info.kind = pgr::ui::ModalKind::kDialog;
  info.id = dialog->id;
  if (dialog->caption != nullptr) info.description = QString::fromUtf16(dialog->caption).toStdString();
  return pgr::ui::detail::RunDialogModal(instance, dialog, owner, dialogProc, initParam,
                                         std::move(info));
}

// The path depends on the dialog and the thread. A modal one has its loop ended; a modeless one is
// hidden but not destroyed, directly on the GUI thread and through a posted message from any
// other. The state is a copy, so no lock is held during these calls.
BOOL EndDialog(HWND dialog, INT_PTR result) {
  if (!IsWindow(dialog)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  DialogState state;
  if (!GetState(dialog, &state)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (state.modal) return pgr::ui::EndModalLoop(dialog, result);
  if (pgr::ui::IsGuiThread()) {
    ShowWindow(dialog, SW_HIDE);
    return TRUE;
  }
  return PostMessageW(dialog, kHideDialogMessage, 0, 0);
}

// ---- units ---------------------------------------------------------------------------------------

BOOL MapDialogRect(HWND dialog, RECT* rect) {
  if (rect == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DialogState state;
  if (!GetState(dialog, &state)) {
    // Tells a live window that is no dialog from a handle that is no window.
    SetLastError(IsWindow(dialog) ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  *rect = pgr::ui::DialogUnitsToPixels(*rect, state.base);
  return TRUE;
}

LONG GetDialogBaseUnits() {
  // Measured on the first call and kept for the life of the process.
  static const DialogBase base = pgr::ui::MeasureDialogBase(
      pgr::ui::DialogLogFont(pgr::ui::kDefaultDialogFace, pgr::ui::kDefaultDialogPointSize));
  return static_cast<LONG>(MAKELONG(static_cast<WORD>(base.averageWidth),
                                    static_cast<WORD>(base.height)));
}

// ---- controls by id ------------------------------------------------------------------------------

LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
  HWND control = GetDlgItem(dialog, id);
  return control ? SendMessageW(control, message, wParam, lParam) : 0;
}

UINT GetDlgItemTextW(HWND dialog, int id, WCHAR* buffer, int bufferChars) {
  // Emptied first, so the caller finds a valid empty string even when the control doesn't exist.
  if (buffer != nullptr && bufferChars > 0) buffer[0] = 0;
  HWND control = GetDlgItem(dialog, id);
  if (control == nullptr) return 0;
  const int n = GetWindowTextW(control, buffer, bufferChars);
  return n > 0 ? static_cast<UINT>(n) : 0;
}

BOOL SetDlgItemTextW(HWND dialog, int id, const WCHAR* text) {
  HWND control = GetDlgItem(dialog, id);
  return control ? SetWindowTextW(control, text) : FALSE;
}

// Accepts blanks, an optional sign, at least one digit and blanks, up to the end of the text: " 12
// " gives 12, while "12a" stops at the letter and fails. Since 0 is also a valid number, only
// `translated` tells failure from a typed zero.
UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned) {
  if (translated) *translated = FALSE;
  HWND control = GetDlgItem(dialog, id);
  if (control == nullptr) return 0;
  const std::u16string text = pgr::ui::detail::WindowText(control);
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) {
    if (!isSigned) return 0;
    negative = text[i] == u'-';
    ++i;
  }
  const size_t digitsStart = i;
  std::uint64_t value = 0;
  while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') {
    value = value * 10 + static_cast<std::uint64_t>(text[i] - u'0');
    // Tested after each digit, so `value` is at most 0xFFFFFFFF before the next multiplication and
    // the 64-bit arithmetic can't wrap, however long the text is.
    if (value > 0xFFFFFFFFull) return 0;  // overflow
    ++i;
  }
  if (i == digitsStart) return 0;
  while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
  if (i != text.size()) return 0;
  if (isSigned) {
    // The negative side reaches one further: "-2147483648" passes and "2147483648" doesn't.
    // INT_MIN is widened before it is negated, because its positive counterpart doesn't fit an
    // int. A result of -5 is returned as 0xFFFFFFFB, to be cast back by the caller.
    const std::int64_t limit = negative ? -static_cast<std::int64_t>(INT_MIN) : INT_MAX;
    if (static_cast<std::int64_t>(value) > limit) return 0;
    const std::int64_t v = negative ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value);
    if (translated) *translated = TRUE;
    return static_cast<UINT>(static_cast<int>(v));
  }
  if (translated) *translated = TRUE;
  return static_cast<UINT>(value);
}

BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned) {
  const std::u16string text = NumberText(value, isSigned);
  return SetDlgItemTextW(dialog, id, text.c_str());
}

// TRUE means the control exists and was sent the message, not that it changed its state.
BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
  HWND control = GetDlgItem(dialog, id);
  if (control == nullptr) return FALSE;
  SendMessageW(control, BM_SETCHECK, check, 0);
  return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
  HWND control = GetDlgItem(dialog, id);
  return control ? static_cast<UINT>(SendMessageW(control, BM_GETCHECK, 0, 0)) : 0;
}

BOOL CheckRadioButton(HWND dialog, int first, int last, int check) {
  if (!IsWindow(dialog)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Ids in the range without a control are skipped. With 100 to 103 and `check` 102, the buttons
  // 100, 101 and 103 are cleared and 102 is set; a `check` outside the range clears them all.
  for (int id = first; id <= last; ++id) {
    if (HWND control = GetDlgItem(dialog, id)) {
      SendMessageW(control, BM_SETCHECK, id == check ? BST_CHECKED : BST_UNCHECKED, 0);
    }
  }
  return TRUE;
}
