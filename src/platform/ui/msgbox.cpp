// Message boxes from a template made at run time, run through the dialog manager.

#include "platform/ui/msgbox.h"

#include <algorithm>
#include <string>
#include <vector>

#include <QString>

#include "platform/gdi/gdi.h"
#include "platform/sys/error.h"
#include "platform/sys/ui_language.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/dialog_units.h"
#include "platform/ui/dlg_box_layout.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/dlg_internal.h"
#include "platform/ui/focus.h"
#include "platform/ui/message.h"
#include "platform/ui/modal.h"
#include "platform/ui/window.h"

namespace {

thread_local UINT t_nextTextId = 0;

using pgr::ui::detail::BoxDluX;
using pgr::ui::detail::BoxDluY;
using pgr::ui::detail::kBoxButtonGap;
using pgr::ui::detail::kBoxButtonHeight;
using pgr::ui::detail::kBoxIconPixels;
using pgr::ui::detail::kBoxMargin;

struct ButtonTexts {
  const char16_t* ok;
  const char16_t* cancel;
  const char16_t* abort;
  const char16_t* retry;
  const char16_t* ignore;
  const char16_t* yes;
  const char16_t* no;
  const char16_t* tryAgain;
  const char16_t* continueText;
  const char16_t* help;
  const char16_t* error;  // the caption of a box given none
};

constexpr ButtonTexts kEnglish{u"OK",         u"Cancel", u"&Abort",     u"&Retry",
                               u"&Ignore",    u"&Yes",   u"&No",        u"&Try Again",
                               u"&Continue",  u"Help",   u"Error"};
constexpr ButtonTexts kGerman{u"OK",          u"Abbrechen", u"&Abbrechen",   u"&Wiederholen",
                              u"&Ignorieren", u"&Ja",       u"&Nein",        u"&Wiederholen",
                              u"&Weiter",     u"Hilfe",     u"Fehler"};

const ButtonTexts& TextsFor(WORD language) {
  return pgr::ui::detail::TextsByLanguage(kEnglish, kGerman, language);
}

struct BoxButton {
  int id;
  std::u16string text;
};

bool ButtonsFor(UINT type, const ButtonTexts& t, std::vector<BoxButton>* out) {
  switch (type & MB_TYPEMASK) {
    case MB_OK: *out = {{IDOK, t.ok}}; break;
    case MB_OKCANCEL: *out = {{IDOK, t.ok}, {IDCANCEL, t.cancel}}; break;
    case MB_ABORTRETRYIGNORE:
      *out = {{IDABORT, t.abort}, {IDRETRY, t.retry}, {IDIGNORE, t.ignore}};
      break;
    case MB_YESNOCANCEL: *out = {{IDYES, t.yes}, {IDNO, t.no}, {IDCANCEL, t.cancel}}; break;
    case MB_YESNO: *out = {{IDYES, t.yes}, {IDNO, t.no}}; break;
    case MB_RETRYCANCEL: *out = {{IDRETRY, t.retry}, {IDCANCEL, t.cancel}}; break;
    case MB_CANCELTRYCONTINUE:
      *out = {{IDCANCEL, t.cancel}, {IDTRYAGAIN, t.tryAgain}, {IDCONTINUE, t.continueText}};
      break;
    default: return false;
  }
  if (type & MB_HELP) out->push_back({IDHELP, t.help});
  return true;
}

LPCWSTR IconFor(UINT type) {
  switch (type & MB_ICONMASK) {
    case MB_ICONHAND: return IDI_HAND;
    case MB_ICONQUESTION: return IDI_QUESTION;
    case MB_ICONEXCLAMATION: return IDI_EXCLAMATION;
    case MB_ICONASTERISK: return IDI_ASTERISK;
    default: return nullptr;
  }
}

// What the box's procedure needs, on the caller's stack for the run.
struct Box {
  UINT type = 0;
  HWND owner = nullptr;
  HICON icon = nullptr;
  RECT iconRect{};  // pixels, client coordinates
  std::vector<int> ids;
  int defaultId = IDOK;
  std::u16string text;
};

bool Has(const Box& box, int id) {
  return std::find(box.ids.begin(), box.ids.end(), id) != box.ids.end();
}

INT_PTR BoxProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* box = reinterpret_cast<Box*>(GetWindowLongPtrW(hwnd, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG: {
      box = reinterpret_cast<Box*>(lParam);
      SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
      pgr::ui::detail::FocusDefaultBoxButton(hwnd, box->defaultId);
      return FALSE;  // the default button has the focus
    }
    case WM_PAINT:
      if (box == nullptr || box->icon == nullptr) return FALSE;
      pgr::ui::detail::PaintBoxIcon(hwnd, box->icon, box->iconRect);
      return TRUE;
    case WM_COMMAND: {
      if (box == nullptr || HIWORD(wParam) != BN_CLICKED) return FALSE;
      const int id = LOWORD(wParam);
      if (id == IDHELP && Has(*box, IDHELP)) {
        if (box->owner != nullptr && IsWindow(box->owner)) {
          HELPINFO info{};
          info.cbSize = sizeof(info);
          info.iContextType = HELPINFO_WINDOW;
          info.iCtrlId = 0;
          info.hItemHandle = reinterpret_cast<HANDLE>(hwnd);
          info.dwContextId = 0;
          GetCursorPos(&info.MousePos);
          SendMessageW(box->owner, WM_HELP, 0, reinterpret_cast<LPARAM>(&info));
        }
        return TRUE;
      }
      if (id == IDCANCEL && !Has(*box, IDCANCEL)) {
        // Escape or the close: only a box with Cancel, or one with OK alone, goes.
        if (box->ids.size() == 1 + ((box->type & MB_HELP) ? 1u : 0u) && box->ids[0] == IDOK) {
          EndDialog(hwnd, IDOK);
        }
        return TRUE;
      }
      if (Has(*box, id)) EndDialog(hwnd, id);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

struct TaskWindows {
  std::vector<HWND> disabled;
};

BOOL DisableTopLevel(HWND hwnd, LPARAM context) {
  auto* task = reinterpret_cast<TaskWindows*>(context);
  if (IsWindowVisible(hwnd) && IsWindowEnabled(hwnd)) {
    task->disabled.push_back(hwnd);
  }
  return TRUE;
}

}  // namespace

namespace pgr::ui {

void SetNextMessageBoxTextId(UINT id) { t_nextTextId = id; }

HWND MessageBoxButton(HWND box, int result) {
  if (result == pgr::ui::kMessageBoxTextId) return nullptr;
  return GetDlgItem(box, result);
}

std::u16string MessageBoxText(HWND box) {
  HWND text = GetDlgItem(box, kMessageBoxTextId);
  return text ? detail::WindowText(text) : std::u16string();
}

}  // namespace pgr::ui

int MessageBoxW(HWND owner, const WCHAR* text, const WCHAR* caption, UINT type) {
  return MessageBoxExW(owner, text, caption, type, 0);
}

int MessageBoxExW(HWND owner, const WCHAR* text, const WCHAR* caption, UINT type,
                  WORD languageId) {
  const UINT textId = t_nextTextId;
  t_nextTextId = 0;
  if (!pgr::ui::IsGuiThread()) {
    SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
    return 0;
  }
  const ButtonTexts& texts = TextsFor(languageId);
  std::vector<BoxButton> buttons;
  if (!ButtonsFor(type, texts, &buttons)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (owner == GetDesktopWindow()) owner = nullptr;
  if (owner != nullptr && !IsWindow(owner)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }

  Box box;
  box.type = type;
  box.owner = owner;
  box.text = text ? std::u16string(text) : std::u16string();
  for (const BoxButton& b : buttons) box.ids.push_back(b.id);
  size_t defIndex = (type & MB_DEFMASK) >> 8;
  if (defIndex >= buttons.size()) defIndex = 0;
  box.defaultId = buttons[defIndex].id;
  if (LPCWSTR icon = IconFor(type)) box.icon = LoadIconW(nullptr, icon);

  // Measure in the box's own font.
  const LOGFONTW logFont = pgr::ui::DialogLogFont(pgr::ui::kDefaultDialogFace,
                                                  pgr::ui::kDefaultDialogPointSize);
  const pgr::ui::DialogBase base = pgr::ui::MeasureDialogBase(logFont);
  if (base.averageWidth <= 0 || base.height <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const int maxTextWidth = (work.right - work.left) / 3;
  HFONT font = CreateFontIndirectW(&logFont);
  const SIZE textSize = pgr::ui::detail::MeasureBoxText(
      font, box.text, maxTextWidth, DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX);
  // The buttons' texts with their mnemonic marks taken out, as they show.
  short buttonW = pgr::ui::detail::kBoxButtonWidth;
  for (const BoxButton& b : buttons) {
    const SIZE size = pgr::ui::detail::MeasureBoxText(font, b.text, 0, DT_SINGLELINE);
    buttonW = std::max(buttonW, pgr::ui::detail::BoxButtonWidth(size.cx, base));
  }
  DeleteObject(font);

  // Layout in dialog units.
  const short iconW = box.icon ? BoxDluX(kBoxIconPixels, base) : 0;
  const short iconH = box.icon ? BoxDluY(kBoxIconPixels, base) : 0;
  const short textW = BoxDluX(textSize.cx, base);
  const short textH = std::max<short>(BoxDluY(textSize.cy, base), 8);
  const short textX = static_cast<short>(kBoxMargin + (box.icon ? iconW + kBoxMargin : 0));
  const short textY = static_cast<short>(kBoxMargin + (textH < iconH ? (iconH - textH) / 2 : 0));
  const auto count = static_cast<short>(buttons.size());
  const short rowW = static_cast<short>(count * buttonW + (count - 1) * kBoxButtonGap);
  const short cx = std::max<short>(static_cast<short>(textX + textW + kBoxMargin),
                                   static_cast<short>(rowW + 2 * kBoxMargin));
  const short contentBottom = std::max<short>(static_cast<short>(kBoxMargin + iconH),
                                              static_cast<short>(textY + textH));
  const short buttonY = static_cast<short>(contentBottom + kBoxMargin + 3);
  const short cy = static_cast<short>(buttonY + kBoxButtonHeight + kBoxMargin);
  box.iconRect = pgr::ui::detail::BoxIconRect(base);

  std::vector<pgr::ui::ResDialogItem> items;
  items.push_back({pgr::ui::kMessageBoxTextId, WC_STATICW, box.text.c_str(),
                   WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT | SS_NOPREFIX, 0, textX, textY,
                   textW, textH});
  short x = static_cast<short>((cx - rowW) / 2);
  for (size_t i = 0; i < buttons.size(); ++i) {
    const DWORD style = pgr::ui::detail::BoxButtonStyle(buttons[i].id == box.defaultId, i == 0);
    items.push_back({buttons[i].id, WC_BUTTONW, buttons[i].text.c_str(), style, 0, x, buttonY,
                     buttonW, kBoxButtonHeight});
    x = static_cast<short>(x + buttonW + kBoxButtonGap);
  }

  pgr::ui::ResDialog dialog{};
  dialog.id = 0;
  dialog.caption = caption ? caption : texts.error;
  dialog.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER | DS_SETFONT;
  dialog.exStyle = (type & (MB_TOPMOST | MB_SYSTEMMODAL)) ? WS_EX_TOPMOST : 0;
  dialog.fontFace = pgr::ui::kDefaultDialogFace;
  dialog.pointSize = pgr::ui::kDefaultDialogPointSize;
  dialog.cx = cx;
  dialog.cy = cy;
  dialog.items = items.data();
  dialog.itemCount = items.size();

  pgr::ui::ModalInfo info;
  info.kind = pgr::ui::ModalKind::kMessageBox;
  info.id = textId;
  info.type = type;
  info.description = QString::fromUtf16(box.text.data(), static_cast<qsizetype>(box.text.size()))
                         .toStdString();

  // A task-modal box without an owner holds every window of the program.
  TaskWindows task;
  if (owner == nullptr && (type & MB_TASKMODAL)) {
    EnumWindows(&DisableTopLevel, reinterpret_cast<LPARAM>(&task));
    for (HWND w : task.disabled) EnableWindow(w, FALSE);
  }
  const INT_PTR result = pgr::ui::detail::RunDialogModal(
      nullptr, &dialog, owner, &BoxProc, reinterpret_cast<LPARAM>(&box), std::move(info));
  for (HWND w : task.disabled) {
    if (IsWindow(w)) EnableWindow(w, TRUE);
  }
  return result < 0 ? 0 : static_cast<int>(result);
}
