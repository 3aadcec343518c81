// The font dialog, our own template run through the dialog manager, so that it is answered
// in tests like any other dialog and looks like the program's other dialogs.

#include "platform/ui/fontdlg.h"

#include <QString>

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/sys/error.h"
#include "platform/ui/beep.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/filedlg.h"  // CommDlgExtendedError
#include "platform/ui/message.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/paint.h"
#include "platform/ui/window.h"

namespace {

using pgr::ui::ResDialog;
using pgr::ui::ResDialogItem;

// No sort style here: the style box depends on its items staying in insertion order, because the
// selected index is read directly as the style bits.
inline constexpr DWORD kCombo = WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL;
inline constexpr DWORD kLabel = WS_CHILD | WS_VISIBLE;

// Positions and sizes are in dialog units. Item order matters: it is the tab order, and each label
// comes just before its box so that the label's mnemonic moves the focus to that box. A combo
// box's height includes its dropped list, hence 80 or 120 for controls that look one line high.
// Only the size box is CBS_DROPDOWN, with an edit that accepts sizes outside its list.
const ResDialogItem kItems[] = {
    {kFontDlgFaceLabel, WC_STATICW, u"&Font:", kLabel, 0, 7, 7, 98, 9},
    {kFontDlgFace, WC_COMBOBOXW, nullptr, kCombo | CBS_DROPDOWNLIST | CBS_HASSTRINGS, 0, 7, 18, 98, 120},
    {kFontDlgStyleLabel, WC_STATICW, u"Font st&yle:", kLabel, 0, 112, 7, 74, 9},
    {kFontDlgStyle, WC_COMBOBOXW, nullptr, kCombo | CBS_DROPDOWNLIST | CBS_HASSTRINGS, 0, 112, 18, 74, 80},
    {kFontDlgSizeLabel, WC_STATICW, u"&Size:", kLabel, 0, 193, 7, 40, 9},
    {kFontDlgSize, WC_COMBOBOXW, nullptr, kCombo | CBS_DROPDOWN | CBS_HASSTRINGS, 0, 193, 18, 40, 120},
    {IDOK, WC_BUTTONW, u"OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 240, 18, 55, 14},
    {IDCANCEL, WC_BUTTONW, u"Cancel", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 240, 36, 55, 14},
    {kFontDlgEffectsGroup, WC_BUTTONW, u"Effects", WS_CHILD | WS_VISIBLE | BS_GROUPBOX, 0, 7, 40, 98, 64},
    {kFontDlgStrikeOut, WC_BUTTONW, u"Stri&keout", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 13, 52, 80, 10},
    {kFontDlgUnderline, WC_BUTTONW, u"&Underline", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 13, 64, 80, 10},
    {kFontDlgColorLabel, WC_STATICW, u"&Color:", kLabel, 0, 13, 77, 80, 9},
    {kFontDlgColor, WC_COMBOBOXW, nullptr, kCombo | CBS_DROPDOWNLIST | CBS_HASSTRINGS, 0, 13, 87, 86, 120},
    {kFontDlgSampleGroup, WC_BUTTONW, u"Sample", WS_CHILD | WS_VISIBLE | BS_GROUPBOX, 0, 112, 40, 121, 64},
    {kFontDlgSample, WC_STATICW, u"AaBbYyZz", WS_CHILD | WS_VISIBLE | SS_CENTER | SS_NOPREFIX, 0, 118, 52, 109, 46},
};

const ResDialog kTemplate{kFontDialogTemplateId,
                          u"Font",
                          WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_3DLOOK,
                          0,
                          u"MS Shell Dlg",
                          8,
                          0,
                          0,
                          302,
                          111,
                          kItems,
                          std::size(kItems)};

// Faces the drawing layer knows how to show; the caller's face joins them when it is
// another.
const std::array<const char16_t*, 11> kFaces = {
    u"Arial",           u"Consolas",       u"Courier New", u"Lucida Console",
    u"Microsoft Sans Serif", u"MS Shell Dlg", u"Segoe UI",   u"Tahoma",
    u"Times New Roman", u"Verdana",        u"Courier"};

// The index is a bit set: bit 0 is italic, bit 1 is bold, so 3 is "Bold Italic". Init, FillLogFont
// and Accept all test these bits, so reordering the names would change what a selection means.
const std::array<const char16_t*, 4> kStyles = {u"Regular", u"Italic", u"Bold", u"Bold Italic"};

// Suggestions only: a typed size need not be listed, as SizeTenths checks the range and not
// membership.
const std::array<int, 16> kSizes = {8, 9, 10, 11, 12, 14, 16, 18, 20, 22, 24, 26, 28, 36, 48, 72};

struct NamedColor {
  const char16_t* name;
  COLORREF color;
};
// Each colour value becomes the item data of its row, and Read takes the colour from there, so the
// names are for display only.
const std::array<NamedColor, 16> kColors = {{
    {u"Black", RGB(0, 0, 0)},       {u"Maroon", RGB(128, 0, 0)},   {u"Green", RGB(0, 128, 0)},
    {u"Olive", RGB(128, 128, 0)},   {u"Navy", RGB(0, 0, 128)},     {u"Purple", RGB(128, 0, 128)},
    {u"Teal", RGB(0, 128, 128)},    {u"Gray", RGB(128, 128, 128)}, {u"Silver", RGB(192, 192, 192)},
    {u"Red", RGB(255, 0, 0)},       {u"Lime", RGB(0, 255, 0)},     {u"Yellow", RGB(255, 255, 0)},
    {u"Blue", RGB(0, 0, 255)},      {u"Fuchsia", RGB(255, 0, 255)}, {u"Aqua", RGB(0, 255, 255)},
    {u"White", RGB(255, 255, 255)},
}};

// Limits in whole points, both inclusive. CF_LIMITSIZE can narrow this range but not widen it.
inline constexpr int kMinPoints = 1;
inline constexpr int kMaxPoints = 1638;

// Shared by the dialog's handlers for one ChooseFontW call. It lives on that call's stack and is
// reached through DWLP_USER, which works because the modal call does not return before the dialog
// is done. `cf` points to the working copy, not the caller's record. `sampleFont` is owned here
// and released in WM_DESTROY. `color` is what the sample is painted with.
struct State {
  CHOOSEFONTW* cf = nullptr;
  HFONT sampleFont = nullptr;
  COLORREF color = 0;
};

// NULL until WM_INITDIALOG has stored the pointer, so handlers for messages that can come earlier
// check the result.
State* StateOf(HWND dialog) { return reinterpret_cast<State*>(GetWindowLongPtrW(dialog, DWLP_USER)); }

// Resolution that converts between points and lfHeight. Init and Accept must both use it, or a
// size would change merely by opening the dialog and pressing OK. A printer DC that reports no
// positive resolution falls back to 96.
int DeviceDpiY(const CHOOSEFONTW& cf) {
  if ((cf.Flags & CF_PRINTERFONTS) && cf.hDC != nullptr) {
    const int dpi = GetDeviceCaps(cf.hDC, LOGPIXELSY);
    if (dpi > 0) return dpi;
  }
  return 96;
}

// Text of one list item, or an empty string when the index has none.
std::u16string ComboText(HWND dialog, int id, LRESULT index) {
  const auto length = SendDlgItemMessageW(dialog, id, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
  if (length < 0) return {};
  // One extra unit because CB_GETLBTEXT also writes a terminating null; the resize below drops it
  // again.
  std::u16string text(static_cast<std::size_t>(length) + 1, u'\0');
  SendDlgItemMessageW(dialog, id, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<std::size_t>(length));
  return text;
}

// Returns the new item's index, which the colour box needs to attach its item data.
LRESULT AddString(HWND dialog, int id, const char16_t* text) {
  return SendDlgItemMessageW(dialog, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
}

// Tenths of a point from the size box; -1 when it holds no size in range.
int SizeTenths(HWND dialog, const CHOOSEFONTW& cf) {
  // Holds 31 characters and the terminator; longer text is cut.
  WCHAR buffer[32]{};
  GetDlgItemTextW(dialog, kFontDlgSize, buffer, 32);
  const QString text = QString::fromUtf16(buffer).trimmed();
  bool ok = false;
  const double points = text.toDouble(&ok);
  if (!ok || !std::isfinite(points)) return -1;
  int low = kMinPoints;
  int high = kMaxPoints;
  if (cf.Flags & CF_LIMITSIZE) {
    low = std::max(low, cf.nSizeMin);
    high = std::min(high, cf.nSizeMax);
  }
  if (points < low || points > high) return -1;
  // Rounded to the nearest tenth: 10.5 gives 105, and 10.25 gives 103.
  return static_cast<int>(std::lround(points * 10));
}

// Snapshot of the controls, taken by Read. A negative `tenths` marks an unusable size, and callers
// must test it before passing the snapshot to FillLogFont.
struct Choice {
  std::u16string face;
  int style = 0;  // index into kStyles
  int tenths = 100;
  bool strike = false;
  bool underline = false;
  COLORREF color = 0;
};

// Reads every control afresh, so UpdateSample and Accept see the same values by the same rules.
// Boxes without a selection fall back to Arial, Regular and the last sample colour; a bad size has
// no fallback and stays -1.
Choice Read(HWND dialog, const State& s) {
  Choice c;
  const LRESULT face = SendDlgItemMessageW(dialog, kFontDlgFace, CB_GETCURSEL, 0, 0);
  c.face = face >= 0 ? ComboText(dialog, kFontDlgFace, face) : u"Arial";
  // With no selection CB_GETCURSEL gives -1, which has every bit set and would read as bold
  // italic; the clamp makes it Regular.
  c.style = static_cast<int>(std::max<LRESULT>(0, SendDlgItemMessageW(dialog, kFontDlgStyle, CB_GETCURSEL, 0, 0)));
  c.tenths = SizeTenths(dialog, *s.cf);
  c.strike = IsDlgButtonChecked(dialog, kFontDlgStrikeOut) == BST_CHECKED;
  c.underline = IsDlgButtonChecked(dialog, kFontDlgUnderline) == BST_CHECKED;
  const LRESULT color = SendDlgItemMessageW(dialog, kFontDlgColor, CB_GETCURSEL, 0, 0);
  c.color = color >= 0 ? static_cast<COLORREF>(SendDlgItemMessageW(dialog, kFontDlgColor, CB_GETITEMDATA,
                                                                   static_cast<WPARAM>(color), 0))
                       : s.color;
  return c;
}

// Writes the chosen fields and leaves the others, such as the character set, to the caller. With
// `effects` false, underline and strike-out are left as they were, so a caller's own values
// survive a dialog that did not offer them.
void FillLogFont(const Choice& c, int dpi, LOGFONTW* lf, bool effects) {
  // 720 is 72 points per inch times ten tenths. For 10 points at 96 dpi: 100 * 96 / 720 = 13.33,
  // so lfHeight is -13. The minus sign asks for character height rather than cell height.
  lf->lfHeight = -static_cast<LONG>(std::lround(c.tenths * dpi / 720.0));
  lf->lfWidth = 0;
  lf->lfWeight = (c.style & 2) ? 700 : 400;
  lf->lfItalic = (c.style & 1) ? 1 : 0;
  if (effects) {
    lf->lfUnderline = c.underline ? 1 : 0;
    lf->lfStrikeOut = c.strike ? 1 : 0;
  }
  // Clearing first leaves no remains of a longer earlier name, and guarantees the terminator,
  // since at most LF_FACESIZE - 1 characters are copied.
  std::fill(std::begin(lf->lfFaceName), std::end(lf->lfFaceName), u'\0');
  std::copy_n(c.face.begin(), std::min<std::size_t>(c.face.size(), LF_FACESIZE - 1), lf->lfFaceName);
}

// Rebuilds the sample from the controls. It runs once at the end of Init and again on each
// relevant change. While the size is unusable the early return holds back the colour too, not just
// the font.
void UpdateSample(HWND dialog, State& s) {
  Choice c = Read(dialog, s);
  if (c.tenths < 0) return;  // keeps the last good sample while a size is being typed
  LOGFONTW lf{};
  lf.lfCharSet = 1;
  // The sample is drawn on the screen, so it uses 96 dpi even when the result will be measured for
  // a printer.
  FillLogFont(c, 96, &lf, true);
  HFONT font = CreateFontIndirectW(&lf);
  // Set before WM_SETFONT, whose redraw flag may repaint the sample, and the WM_CTLCOLORSTATIC
  // handler takes its text colour from here.
  s.color = c.color;
  SendDlgItemMessageW(dialog, kFontDlgSample, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  // The control does not own its font, so the old one is deleted here, but only after the control
  // has been given the new one; otherwise it would briefly hold a deleted handle.
  if (s.sampleFont != nullptr) DeleteObject(s.sampleFont);
  s.sampleFont = font;
  InvalidateRect(GetDlgItem(dialog, kFontDlgSample), nullptr, TRUE);
}

// Fills the lists and selects the starting values. The LOGFONT is consulted for face, style and
// effects only with CF_INITTOLOGFONTSTRUCT; otherwise the defaults apply. All boxes must be filled
// before the closing UpdateSample, which reads them back.
void Init(HWND dialog, State& s) {
  const CHOOSEFONTW& cf = *s.cf;
  const bool init = (cf.Flags & CF_INITTOLOGFONTSTRUCT) != 0;
  const LOGFONTW& lf = *cf.lpLogFont;
  std::u16string face = u"Arial";
  if (init && lf.lfFaceName[0] != 0) {
    // The search is bounded by the array, so a name that fills it without a terminator is still
    // read correctly.
    face.assign(lf.lfFaceName, std::find(std::begin(lf.lfFaceName), std::end(lf.lfFaceName), u'\0'));
  }
  for (const char16_t* f : kFaces) AddString(dialog, kFontDlgFace, f);
  // A face outside the built-in list is appended, so the selection below finds it and OK can
  // return the caller's own face unchanged.
  if (SendDlgItemMessageW(dialog, kFontDlgFace, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                          reinterpret_cast<LPARAM>(face.c_str())) < 0) {
    AddString(dialog, kFontDlgFace, face.c_str());
  }
  SendDlgItemMessageW(dialog, kFontDlgFace, CB_SETCURSEL,
                      static_cast<WPARAM>(SendDlgItemMessageW(dialog, kFontDlgFace, CB_FINDSTRINGEXACT,
                                                              static_cast<WPARAM>(-1),
                                                              reinterpret_cast<LPARAM>(face.c_str()))),
                      0);

  for (const char16_t* st : kStyles) AddString(dialog, kFontDlgStyle, st);
  // Weights from 600 up count as bold, the same threshold as CFontDialog::IsBold. The dialog
  // returns only 400 or 700, so a weight of 600 comes back as 700.
  const int style = init ? ((lf.lfWeight >= 600 ? 2 : 0) | (lf.lfItalic ? 1 : 0)) : 0;
  SendDlgItemMessageW(dialog, kFontDlgStyle, CB_SETCURSEL, static_cast<WPARAM>(style), 0);

  // The temporary QString lives until the end of the full expression, so its buffer is still valid
  // during the send.
  for (int size : kSizes) AddString(dialog, kFontDlgSize, reinterpret_cast<const char16_t*>(QString::number(size).utf16()));
  double points = 10;
  const int dpi = DeviceDpiY(cf);
  // A height in whole pixels loses the tenths: the caller's point size wins while it gives
  // that same height.
  const bool sizeAgrees = cf.iPointSize > 0 &&
                          std::lround(cf.iPointSize * dpi / 720.0) == std::labs(static_cast<long>(lf.lfHeight));
  // With iPointSize 85 and lfHeight -11 at 96 dpi, 85 * 96 / 720 rounds to 11, the heights agree
  // and 8.5 points is shown. With lfHeight -16 they disagree and the height wins: 16 * 72 / 96 =
  // 12 points. With neither value given, 10 stays.
  if (init && lf.lfHeight != 0 && !sizeAgrees) {
    points = std::abs(lf.lfHeight) * 72.0 / dpi;
  } else if (cf.iPointSize > 0) {
    points = cf.iPointSize / 10.0;
  }
  // Rounding to half points hides the loss from whole pixels: -13 at 96 dpi is 9.75 points, shown
  // as 10, and 10 points gives -13 again.
  const QString sizeText = QString::number(std::round(points * 2) / 2);
  SetDlgItemTextW(dialog, kFontDlgSize, reinterpret_cast<const WCHAR*>(sizeText.utf16()));
  const LRESULT sizeIndex = SendDlgItemMessageW(dialog, kFontDlgSize, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                                reinterpret_cast<LPARAM>(sizeText.utf16()));
  // A size outside the list, such as 10.5, stays as text in the edit with no row selected.
  if (sizeIndex >= 0) SendDlgItemMessageW(dialog, kFontDlgSize, CB_SETCURSEL, static_cast<WPARAM>(sizeIndex), 0);

  const bool effects = (cf.Flags & CF_EFFECTS) != 0;
  CheckDlgButton(dialog, kFontDlgStrikeOut, init && lf.lfStrikeOut ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(dialog, kFontDlgUnderline, init && lf.lfUnderline ? BST_CHECKED : BST_UNCHECKED);
  // Without CF_EFFECTS the sample is black, and Accept leaves rgbColors alone.
  s.color = effects ? cf.rgbColors : RGB(0, 0, 0);
  LRESULT colorIndex = -1;
  for (const NamedColor& nc : kColors) {
    const LRESULT i = AddString(dialog, kFontDlgColor, nc.name);
    SendDlgItemMessageW(dialog, kFontDlgColor, CB_SETITEMDATA, static_cast<WPARAM>(i), static_cast<LPARAM>(nc.color));
    if (nc.color == s.color) colorIndex = i;
  }
  // A colour that is none of the sixteen gets its own row, so opening the dialog and pressing OK
  // keeps it.
  if (colorIndex < 0) {
    colorIndex = AddString(dialog, kFontDlgColor, u"Custom");
    SendDlgItemMessageW(dialog, kFontDlgColor, CB_SETITEMDATA, static_cast<WPARAM>(colorIndex),
                        static_cast<LPARAM>(s.color));
  }
  SendDlgItemMessageW(dialog, kFontDlgColor, CB_SETCURSEL, static_cast<WPARAM>(colorIndex), 0);
  if (!effects) {
    // Hidden, not removed: Read still queries these controls, so they must exist even when they
    // are not offered.
    for (int id : {kFontDlgEffectsGroup, kFontDlgStrikeOut, kFontDlgUnderline, kFontDlgColorLabel, kFontDlgColor}) {
      ShowWindow(GetDlgItem(dialog, id), SW_HIDE);
    }
  }
  UpdateSample(dialog, s);
}

// Stores the choice in the working copies and returns true when the dialog may close. With an
// unusable size it writes nothing.
bool Accept(HWND dialog, State& s) {
  const Choice c = Read(dialog, s);
  if (c.tenths < 0) {
    // No size, or one out of range: the dialog stays, with the size box to correct.
    MessageBeep(MB_OK);
    HWND size = GetDlgItem(dialog, kFontDlgSize);
    // WM_NEXTDLGCTL with a nonzero lParam takes wParam as the control to focus, and unlike a plain
    // SetFocus it keeps the dialog's default button state right.
    SendMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(size), TRUE);
    return false;
  }
  CHOOSEFONTW& cf = *s.cf;
  LOGFONTW& lf = *cf.lpLogFont;
  // Without the flag the input LOGFONT is not meaningful, so it is reset. With it, fields the
  // dialog does not offer, such as character set and escapement, pass through.
  if (!(cf.Flags & CF_INITTOLOGFONTSTRUCT)) {
    lf = LOGFONTW{};
    lf.lfCharSet = 1;  // DEFAULT_CHARSET
  }
  const bool effects = (cf.Flags & CF_EFFECTS) != 0;
  FillLogFont(c, DeviceDpiY(cf), &lf, effects);
  cf.iPointSize = c.tenths;
  if (effects) cf.rgbColors = c.color;
  // Bold and italic can both be set; REGULAR_FONTTYPE appears only for style 0.
  cf.nFontType = static_cast<WORD>(((c.style & 2) ? BOLD_FONTTYPE : 0) | ((c.style & 1) ? ITALIC_FONTTYPE : 0) |
                                   (c.style == 0 ? REGULAR_FONTTYPE : 0) | SCREEN_FONTTYPE);
  return true;
}

// Returns TRUE for messages it handled and FALSE to leave them to the dialog manager. The colour
// message is the exception: there the return value is the brush itself.
INT_PTR FontDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      // Stored before Init, so that a notification raised while the controls are being filled
      // already finds the state.
      SetWindowLongPtrW(dialog, DWLP_USER, lParam);
      Init(dialog, *reinterpret_cast<State*>(lParam));
      return TRUE;
    }
    case WM_CTLCOLORSTATIC: {
      State* s = StateOf(dialog);
      // Labels send this message too, so the handle is compared and only the sample gets the
      // chosen colour.
      if (s != nullptr && reinterpret_cast<HWND>(lParam) == GetDlgItem(dialog, kFontDlgSample)) {
        HDC dc = reinterpret_cast<HDC>(wParam);
        SetTextColor(dc, s->color);
        SetBkMode(dc, TRANSPARENT);
        return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_BTNFACE));
      }
      return FALSE;
    }
    case WM_COMMAND: {
      State* s = StateOf(dialog);
      if (s == nullptr) return FALSE;
      const int id = LOWORD(wParam);
      const WORD code = HIWORD(wParam);
      if (id == IDOK) {
        // A refused size still counts as handled, but the dialog stays open.
        if (Accept(dialog, *s)) EndDialog(dialog, IDOK);
        return TRUE;
      }
      if (id == IDCANCEL) {
        EndDialog(dialog, IDCANCEL);
        return TRUE;
      }
      // CBN_EDITCHANGE covers typing in the size box, so the sample follows each keystroke that
      // leaves a valid size.
      if ((id == kFontDlgFace || id == kFontDlgStyle || id == kFontDlgColor || id == kFontDlgSize) &&
          (code == CBN_SELCHANGE || code == CBN_EDITCHANGE)) {
        UpdateSample(dialog, *s);
        return TRUE;
      }
      if ((id == kFontDlgStrikeOut || id == kFontDlgUnderline) && code == BN_CLICKED) {
        UpdateSample(dialog, *s);
        return TRUE;
      }
      return FALSE;
    }
    case WM_DESTROY: {
      State* s = StateOf(dialog);
      if (s != nullptr && s->sampleFont != nullptr) {
        // The sample is detached from the font before the font is deleted, as the control may
        // outlive this message. Clearing the pointer prevents a second delete.
        SendDlgItemMessageW(dialog, kFontDlgSample, WM_SETFONT, 0, FALSE);
        DeleteObject(s->sampleFont);
        s->sampleFont = nullptr;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

}  // namespace

// Clears the extended error first, so after a FALSE return a value of 0 means Cancel. lStructSize
// is checked before lpLogFont is read, since a record of another size may not have that layout.
BOOL ChooseFontW(CHOOSEFONTW* choose) {
  pgr::ui::detail::SetCommDlgExtendedError(0);
  if (choose == nullptr || choose->lStructSize != sizeof(CHOOSEFONTW) || choose->lpLogFont == nullptr) {
    pgr::ui::detail::SetCommDlgExtendedError(choose == nullptr || choose->lStructSize != sizeof(CHOOSEFONTW)
                                                 ? CDERR_STRUCTSIZE
                                                 : CDERR_INITIALIZATION);
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The dialog works on copies, so a Cancel leaves the caller's records as they were.
  CHOOSEFONTW work = *choose;
  // The LOGFONT needs its own copy: copying the record alone would leave `work` pointing at the
  // caller's font, and Accept would write to it.
  LOGFONTW font = *choose->lpLogFont;
  work.lpLogFont = &font;
  State state;
  state.cf = &work;
  const INT_PTR result = DialogBoxIndirectParamW(nullptr, &kTemplate, choose->hwndOwner, &FontDialogProc,
                                                 reinterpret_cast<LPARAM>(&state));
  // -1 means the dialog could not be run; it also ends as FALSE, and only the extended error tells
  // it from Cancel.
  if (result == -1) pgr::ui::detail::SetCommDlgExtendedError(CDERR_DIALOGFAILURE);
  if (result != IDOK) return FALSE;
  LOGFONTW* target = choose->lpLogFont;
  *choose = work;
  // The record just copied back points to the local `font`, which dies on return, so the caller's
  // own pointer is put back before the font is stored through it.
  choose->lpLogFont = target;
  *target = font;
  return TRUE;
}

// ---- CFontDialog ----------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CFontDialog, CDialog)

CFontDialog::CFontDialog(const LOGFONTW* initial, DWORD flags, HDC printerDC, CWnd* parent)
    : CDialog(kFontDialogTemplateId, parent) {
  m_cf.lStructSize = sizeof(m_cf);
  m_cf.hDC = printerDC;
  m_cf.Flags = flags | CF_SCREENFONTS;
  // Without an initial font the flag is not added, and the dialog then opens on its own defaults.
  if (initial != nullptr) {
    m_lf = *initial;
    m_cf.Flags |= CF_INITTOLOGFONTSTRUCT;
  }
  m_cf.lpLogFont = &m_lf;
}

// Attributes outside the mask fall back to defaults: weight 400, no effects, black. A missing size
// leaves height and point size at 0, which Init shows as 10 points, and a missing face becomes
// Arial.
CFontDialog::CFontDialog(const CHARFORMAT2W& format, DWORD flags, HDC printerDC, CWnd* parent)
    : CDialog(kFontDialogTemplateId, parent) {
  m_cf.lStructSize = sizeof(m_cf);
  m_cf.hDC = printerDC;
  m_cf.Flags = flags | CF_SCREENFONTS | CF_INITTOLOGFONTSTRUCT | CF_EFFECTS;
  m_lf.lfCharSet = 1;
  if (format.dwMask & CFM_FACE) std::copy(std::begin(format.szFaceName), std::end(format.szFaceName), m_lf.lfFaceName);
  if ((format.dwMask & CFM_SIZE) && format.yHeight > 0) {
    // twips to the screen's pixels: twips / 20 points, 96 / 72 pixels per point
    m_lf.lfHeight = -static_cast<LONG>(std::lround(format.yHeight * 96.0 / 1440.0));
    // A twip is a twentieth of a point, so half the count is tenths: 210 twips give 105, or 10.5
    // points. The height above is rounded to 14 pixels; this value lets Init show the exact size.
    m_cf.iPointSize = format.yHeight / 2;
  }
  m_lf.lfWeight = (format.dwMask & CFM_BOLD) && (format.dwEffects & CFE_BOLD) ? 700 : 400;
  m_lf.lfItalic = (format.dwMask & CFM_ITALIC) && (format.dwEffects & CFE_ITALIC) ? 1 : 0;
  m_lf.lfUnderline = (format.dwMask & CFM_UNDERLINE) && (format.dwEffects & CFE_UNDERLINE) ? 1 : 0;
  m_lf.lfStrikeOut = (format.dwMask & CFM_STRIKEOUT) && (format.dwEffects & CFE_STRIKEOUT) ? 1 : 0;
  if ((format.dwMask & CFM_COLOR) && !(format.dwEffects & CFE_AUTOCOLOR)) m_cf.rgbColors = format.crTextColor;
  m_cf.lpLogFont = &m_lf;
}

INT_PTR CFontDialog::DoModal() {
  // Set again on each run, so the record points at this object's own font even if m_cf, which is
  // public, was changed in between.
  m_cf.lpLogFont = &m_lf;
  if (m_cf.hwndOwner == nullptr && m_pParentWnd != nullptr) m_cf.hwndOwner = m_pParentWnd->GetSafeHwnd();
  // A failure to open also returns IDCANCEL; CommDlgExtendedError tells the two apart.
  return ChooseFontW(&m_cf) ? IDOK : IDCANCEL;
}

// The length is found within the array, so a name without a terminator is not read past its end.
CString CFontDialog::GetFaceName() const {
  const auto* end = std::find(std::begin(m_lf.lfFaceName), std::end(m_lf.lfFaceName), u'\0');
  return CString(m_lf.lfFaceName, static_cast<int>(end - std::begin(m_lf.lfFaceName)));
}

void CFontDialog::GetCharFormat(CHARFORMAT2W& format) const {
  // Saved before the record is wiped, so a size set by the caller is kept; 0 becomes the full
  // CHARFORMAT2W size.
  const UINT size = format.cbSize;
  format = CHARFORMAT2W{};
  format.cbSize = size != 0 ? size : sizeof(CHARFORMAT2W);
  format.dwMask = CFM_FACE | CFM_SIZE | CFM_COLOR | CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE | CFM_STRIKEOUT;
  std::copy(std::begin(m_lf.lfFaceName), std::end(m_lf.lfFaceName), format.szFaceName);
  format.yHeight = m_cf.iPointSize * 2;  // tenths of a point to twips
  format.crTextColor = m_cf.rgbColors;
  if (m_lf.lfWeight >= 600) format.dwEffects |= CFE_BOLD;
  if (m_lf.lfItalic) format.dwEffects |= CFE_ITALIC;
  if (m_lf.lfUnderline) format.dwEffects |= CFE_UNDERLINE;
  if (m_lf.lfStrikeOut) format.dwEffects |= CFE_STRIKEOUT;
}
