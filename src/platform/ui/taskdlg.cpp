// Task dialogs from a template made at run time, run through the dialog manager.

#include "platform/ui/taskdlg.h"

#include <algorithm>
#include <string>
#include <vector>

#include <QString>

#include "platform/gdi/gdi.h"
#include "platform/sys/error.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/dialog_units.h"
#include "platform/ui/dlg_box_layout.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/dlg_internal.h"
#include "platform/ui/message.h"
#include "platform/ui/modal.h"
#include "platform/ui/window.h"

namespace {

// The system's task dialogs use this face and size; the main instruction is larger and
// bold.
constexpr const char16_t* kFace = u"Segoe UI";
constexpr WORD kPointSize = 9;
constexpr WORD kInstructionPointSize = 12;

using pgr::ui::detail::BoxDluX;
using pgr::ui::detail::BoxDluY;
using pgr::ui::detail::kBoxButtonGap;
using pgr::ui::detail::kBoxButtonHeight;
using pgr::ui::detail::kBoxIconPixels;
using pgr::ui::detail::kBoxMargin;

constexpr short kGap = 5;  // dialog units
constexpr short kCommandLinkGap = 3;
constexpr short kCommandLinkPadding = 8;
constexpr int kCheckBoxExtra = 24;      // pixels of a check box's box and gap
constexpr short kMinAutoWidth = 180;
constexpr short kMaxAutoWidth = 300;

struct CommonButton {
  TASKDIALOG_COMMON_BUTTON_FLAGS flag;
  int id;
  const char16_t* text;
};

// The system's order in the button row.
constexpr CommonButton kCommonButtons[] = {
    {TDCBF_OK_BUTTON, IDOK, u"OK"},          {TDCBF_YES_BUTTON, IDYES, u"&Yes"},
    {TDCBF_NO_BUTTON, IDNO, u"&No"},         {TDCBF_RETRY_BUTTON, IDRETRY, u"&Retry"},
    {TDCBF_CANCEL_BUTTON, IDCANCEL, u"Cancel"}, {TDCBF_CLOSE_BUTTON, IDCLOSE, u"&Close"},
};

struct Button {
  int id;
  std::u16string text;
  bool commandLink;
};

// What the dialog's procedure needs, on the caller's stack for the run.
struct Box {
  const TASKDIALOGCONFIG* config = nullptr;
  std::vector<Button> buttons;
  int defaultId = IDOK;
  bool cancellable = false;
  bool relativeToParent = false;
  HICON icon = nullptr;
  RECT iconRect{};
  HFONT instructionFont = nullptr;
  bool verificationChecked = false;
};

bool HasButton(const Box& box, int id) {
  return std::any_of(box.buttons.begin(), box.buttons.end(),
                     [id](const Button& b) { return b.id == id; });
}

HRESULT Notify(HWND hwnd, const Box& box, UINT notification, WPARAM wParam, LPARAM lParam) {
  if (box.config->pfCallback == nullptr) return S_OK;
  return box.config->pfCallback(hwnd, notification, wParam, lParam, box.config->lpCallbackData);
}

void Finish(HWND hwnd, Box* box, int id) {
  // The callback may keep the dialog open (S_FALSE), as the system allows.
  if (Notify(hwnd, *box, TDN_BUTTON_CLICKED, static_cast<WPARAM>(id), 0) == S_FALSE) return;
  if (GetDlgItem(hwnd, pgr::ui::kTaskDialogVerificationId) != nullptr) {
    box->verificationChecked =
        IsDlgButtonChecked(hwnd, pgr::ui::kTaskDialogVerificationId) == BST_CHECKED;
  }
  EndDialog(hwnd, id);
}

void CentreOnWorkArea(HWND hwnd) {
  RECT work{};
  RECT window{};
  if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0) || !GetWindowRect(hwnd, &window))
    return;
  const int width = window.right - window.left;
  const int height = window.bottom - window.top;
  SetWindowPos(hwnd, nullptr, work.left + (work.right - work.left - width) / 2,
               work.top + (work.bottom - work.top - height) / 2, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

INT_PTR BoxProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* box = reinterpret_cast<Box*>(GetWindowLongPtrW(hwnd, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG: {
      box = reinterpret_cast<Box*>(lParam);
      SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
      if (HWND instruction = GetDlgItem(hwnd, pgr::ui::kTaskDialogInstructionId)) {
        SendMessageW(instruction, WM_SETFONT, reinterpret_cast<WPARAM>(box->instructionFont),
                     FALSE);
      }
      if (box->config->dwFlags & TDF_VERIFICATION_FLAG_CHECKED) {
        CheckDlgButton(hwnd, pgr::ui::kTaskDialogVerificationId, BST_CHECKED);
      }
      if (!box->relativeToParent) CentreOnWorkArea(hwnd);
      Notify(hwnd, *box, TDN_DIALOG_CONSTRUCTED, 0, 0);
      Notify(hwnd, *box, TDN_CREATED, 0, 0);
      pgr::ui::detail::FocusDefaultBoxButton(hwnd, box->defaultId);
      return FALSE;  // the default button has the focus
    }
    case WM_PAINT:
      if (box == nullptr || box->icon == nullptr) return FALSE;
      pgr::ui::detail::PaintBoxIcon(hwnd, box->icon, box->iconRect);
      return TRUE;
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      if (box == nullptr || header == nullptr || header->code != NM_CLICK ||
          header->idFrom != static_cast<UINT_PTR>(pgr::ui::kTaskDialogContentId)) {
        return FALSE;
      }
      // Only the callback decides what a link does; the dialog opens nothing itself.
      const auto* link = reinterpret_cast<const NMLINK*>(lParam);
      Notify(hwnd, *box, TDN_HYPERLINK_CLICKED, 0, reinterpret_cast<LPARAM>(link->item.szUrl));
      return TRUE;
    }
    case WM_COMMAND: {
      if (box == nullptr || HIWORD(wParam) != BN_CLICKED) return FALSE;
      const int id = LOWORD(wParam);
      if (id == pgr::ui::kTaskDialogVerificationId) {
        const bool checked =
            IsDlgButtonChecked(hwnd, pgr::ui::kTaskDialogVerificationId) == BST_CHECKED;
        Notify(hwnd, *box, TDN_VERIFICATION_CLICKED, checked ? TRUE : FALSE, 0);
        return TRUE;
      }
      if (HasButton(*box, id)) {
        Finish(hwnd, box, id);
      } else if (id == IDCANCEL && box->cancellable) {
        // Escape or the close box of a dialog that allows it.
        Finish(hwnd, box, IDCANCEL);
      }
      return TRUE;
    }
    case WM_DESTROY:
      if (box != nullptr) Notify(hwnd, *box, TDN_DESTROYED, 0, 0);
      return FALSE;
    default:
      return FALSE;
  }
}

int PixelsX(int dlu, const pgr::ui::DialogBase& base) { return dlu * base.averageWidth / 4; }

LPCWSTR StockIconFor(const WCHAR* name) {
  if (name == TD_WARNING_ICON) return IDI_WARNING;
  if (name == TD_ERROR_ICON) return IDI_ERROR;
  if (name == TD_INFORMATION_ICON) return IDI_INFORMATION;
  return nullptr;
}

// The text a reader sees of link markup, for measuring.
std::u16string WithoutMarkup(const std::u16string& text) {
  std::u16string out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t open = text.find(u'<', at);
    if (open == std::u16string::npos) break;
    out.append(text, at, open - at);
    const bool tag = text.compare(open, 2, u"<a") == 0 || text.compare(open, 2, u"<A") == 0 ||
                     text.compare(open, 3, u"</a") == 0 || text.compare(open, 3, u"</A") == 0;
    const size_t close = text.find(u'>', open);
    if (!tag || close == std::u16string::npos) {
      out += text[open];
      at = open + 1;
      continue;
    }
    at = close + 1;
  }
  out.append(text, std::min(at, text.size()), std::u16string::npos);
  return out;
}

// Measures a text in a font: the rectangle DrawText gives at `width` pixels (0: one line).
SIZE Measure(HFONT font, const std::u16string& text, int width) {
  return pgr::ui::detail::MeasureBoxText(
      font, text, width, DT_NOPREFIX | DT_EXPANDTABS | (width > 0 ? DT_WORDBREAK : 0));
}

// A command link shows its first line as the title and the rest as a note below it.
std::u16string CommandLinkText(const std::u16string& text) { return u"\u2192 " + text; }

}  // namespace

namespace pgr::ui {

int TaskDialogPixelWidth(UINT cxWidth) {
  const DialogBase base = MeasureDialogBase(DialogLogFont(kFace, kPointSize));
  return static_cast<int>(cxWidth) * base.averageWidth / 4;
}

}  // namespace pgr::ui

HRESULT TaskDialogIndirect(const TASKDIALOGCONFIG* config, int* button, int* radioButton,
                           BOOL* verificationChecked) {
  if (button) *button = 0;
  if (radioButton) *radioButton = 0;
  if (verificationChecked) *verificationChecked = FALSE;
  if (config == nullptr) return E_INVALIDARG;
  if (!pgr::ui::IsGuiThread()) {
    SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
    return E_FAIL;
  }
  HWND owner = config->hwndParent;
  if (owner == GetDesktopWindow()) owner = nullptr;
  if (owner != nullptr && !IsWindow(owner)) return E_INVALIDARG;
  if ((config->cButtons > 0 && config->pButtons == nullptr)) return E_INVALIDARG;

  Box box;
  box.config = config;
  const bool commandLinks =
      (config->dwFlags & (TDF_USE_COMMAND_LINKS | TDF_USE_COMMAND_LINKS_NO_ICON)) != 0;
  for (UINT i = 0; i < config->cButtons; ++i) {
    const TASKDIALOG_BUTTON& b = config->pButtons[i];
    box.buttons.push_back({b.nButtonID, b.pszButtonText ? b.pszButtonText : u"", commandLinks});
  }
  for (const CommonButton& c : kCommonButtons) {
    if (config->dwCommonButtons & c.flag) box.buttons.push_back({c.id, c.text, false});
  }
  if (box.buttons.empty()) box.buttons.push_back({IDOK, u"OK", false});
  box.defaultId = HasButton(box, config->nDefaultButton) ? config->nDefaultButton
                                                         : box.buttons.front().id;
  box.cancellable = HasButton(box, IDCANCEL) || (config->dwFlags & TDF_ALLOW_DIALOG_CANCELLATION);
  box.relativeToParent = owner != nullptr && (config->dwFlags & TDF_POSITION_RELATIVE_TO_WINDOW);
  if (config->dwFlags & TDF_USE_HICON_MAIN) {
    box.icon = config->hMainIcon;
  } else if (LPCWSTR stock = StockIconFor(config->pszMainIcon)) {
    box.icon = LoadIconW(nullptr, stock);
  }

  const LOGFONTW logFont = pgr::ui::DialogLogFont(kFace, kPointSize);
  const pgr::ui::DialogBase base = pgr::ui::MeasureDialogBase(logFont);
  if (base.averageWidth <= 0 || base.height <= 0) return E_FAIL;
  const LOGFONTW boldLog = pgr::ui::DialogLogFont(kFace, kInstructionPointSize, FW_BOLD);
  HFONT font = CreateFontIndirectW(&logFont);
  box.instructionFont = CreateFontIndirectW(&boldLog);

  const std::u16string instruction = config->pszMainInstruction ? config->pszMainInstruction : u"";
  const std::u16string content = config->pszContent ? config->pszContent : u"";
  const bool links = (config->dwFlags & TDF_ENABLE_HYPERLINKS) != 0;
  const std::u16string shownContent = links ? WithoutMarkup(content) : content;
  const std::u16string verification =
      config->pszVerificationText ? config->pszVerificationText : u"";

  // Width: the caller's, else one that fits the texts within bounds.
  const short iconW = box.icon ? BoxDluX(kBoxIconPixels, base) : 0;
  const short iconH = box.icon ? BoxDluY(kBoxIconPixels, base) : 0;
  const short textX = static_cast<short>(kBoxMargin + (box.icon ? iconW + kBoxMargin : 0));
  short cx = 0;
  if (config->cxWidth > 0) {
    cx = static_cast<short>(std::min<UINT>(config->cxWidth, 0x7FFF));
  } else {
    const int natural = std::max(Measure(box.instructionFont, instruction, 0).cx,
                                 Measure(font, shownContent, 0).cx);
    cx = std::clamp<short>(static_cast<short>(textX + BoxDluX(natural, base) + kBoxMargin),
                           kMinAutoWidth, kMaxAutoWidth);
  }
  // The row of buttons must fit.
  std::vector<short> rowWidths;
  short rowW = 0;
  for (const Button& b : box.buttons) {
    if (b.commandLink) continue;
    const short w = pgr::ui::detail::BoxButtonWidth(Measure(font, b.text, 0).cx, base);
    rowWidths.push_back(w);
    rowW = static_cast<short>(rowW + w + (rowW > 0 ? kBoxButtonGap : 0));
  }
  cx = std::max<short>(cx, static_cast<short>(rowW + 2 * kBoxMargin));
  const short textW = static_cast<short>(cx - textX - kBoxMargin);
  const int textPixels = PixelsX(textW, base);

  std::vector<pgr::ui::ResDialogItem> items;
  std::vector<std::u16string> texts;  // kept alive for the template
  texts.reserve(box.buttons.size() + 1);
  short y = kBoxMargin;
  if (!instruction.empty()) {
    const short h = BoxDluY(Measure(box.instructionFont, instruction, textPixels).cy, base);
    items.push_back({pgr::ui::kTaskDialogInstructionId, WC_STATICW, instruction.c_str(),
                     WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 0, textX, y, textW, h});
    y = static_cast<short>(y + h + kGap);
  }
  if (!content.empty()) {
    const short h = std::max<short>(BoxDluY(Measure(font, shownContent, textPixels).cy, base), 8);
    items.push_back({pgr::ui::kTaskDialogContentId, links ? WC_LINK : WC_STATICW, content.c_str(),
                     WS_CHILD | WS_VISIBLE | (links ? WS_TABSTOP : (SS_LEFT | SS_NOPREFIX)), 0,
                     textX, y, textW, h});
    y = static_cast<short>(y + h + kGap);
  }
  y = std::max<short>(y, static_cast<short>(kBoxMargin + iconH + kGap));
  bool first = true;
  for (const Button& b : box.buttons) {
    if (!b.commandLink) continue;
    texts.push_back(CommandLinkText(b.text));
    const short h = static_cast<short>(
        BoxDluY(Measure(font, texts.back(), textPixels).cy, base) + kCommandLinkPadding);
    DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_MULTILINE |
                  (b.id == box.defaultId ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
    if (first) style |= WS_GROUP;
    first = false;
    items.push_back({b.id, WC_BUTTONW, texts.back().c_str(), style, 0, textX, y, textW, h});
    y = static_cast<short>(y + h + kCommandLinkGap);
  }
  if (!verification.empty()) {
    // As wide as its box and text: a click beside them must not toggle it.
    const short verificationW = std::min<short>(
        static_cast<short>(cx - 2 * kBoxMargin),
        BoxDluX(Measure(font, verification, 0).cx + kCheckBoxExtra, base));
    items.push_back({pgr::ui::kTaskDialogVerificationId, WC_BUTTONW, verification.c_str(),
                     WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_GROUP | BS_AUTOCHECKBOX, 0, kBoxMargin,
                     y, verificationW, 10});
    y = static_cast<short>(y + 10 + kGap);
  }
  short buttonY = static_cast<short>(y + 2);
  short x = static_cast<short>(cx - kBoxMargin - rowW);
  size_t rowIndex = 0;
  bool firstInRow = true;
  for (const Button& b : box.buttons) {
    if (b.commandLink) continue;
    const short w = rowWidths[rowIndex++];
    const DWORD style = pgr::ui::detail::BoxButtonStyle(b.id == box.defaultId, firstInRow);
    firstInRow = false;
    items.push_back({b.id, WC_BUTTONW, b.text.c_str(), style, 0, x, buttonY, w, kBoxButtonHeight});
    x = static_cast<short>(x + w + kBoxButtonGap);
  }
  const short cy = static_cast<short>(rowW > 0 ? buttonY + kBoxButtonHeight + kBoxMargin : y + kBoxMargin - kGap);

  box.iconRect = pgr::ui::detail::BoxIconRect(base);

  pgr::ui::ResDialog dialog{};
  dialog.id = pgr::ui::kTaskDialogTemplateId;
  dialog.caption = config->pszWindowTitle ? config->pszWindowTitle : u"";
  dialog.style = WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_SETFONT |
                 (box.cancellable ? WS_SYSMENU : 0) | (box.relativeToParent ? DS_CENTER : 0);
  dialog.fontFace = kFace;
  dialog.pointSize = kPointSize;
  dialog.cx = cx;
  dialog.cy = cy;
  dialog.items = items.data();
  dialog.itemCount = items.size();

  pgr::ui::ModalInfo info;
  info.kind = pgr::ui::ModalKind::kDialog;
  info.id = pgr::ui::kTaskDialogTemplateId;
  const std::u16string& described = instruction.empty() ? content : instruction;
  info.description = "task dialog: " +
                     QString::fromUtf16(described.data(), static_cast<qsizetype>(described.size()))
                         .left(80)
                         .toStdString();

  const INT_PTR result = pgr::ui::detail::RunDialogModal(
      nullptr, &dialog, owner, &BoxProc, reinterpret_cast<LPARAM>(&box), std::move(info));
  DeleteObject(font);
  DeleteObject(box.instructionFont);
  if (result < 0) return E_FAIL;
  if (button) *button = static_cast<int>(result);
  if (radioButton) *radioButton = config->nDefaultRadioButton;
  if (verificationChecked) *verificationChecked = box.verificationChecked ? TRUE : FALSE;
  return S_OK;
}
