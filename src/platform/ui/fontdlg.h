#pragma once
// The font dialog: ChooseFontW as our own modal dialog (template kFontDialogTemplateId, run
// as ModalKind::kDialog so tests answer it with ModalAnswerer::ExpectDialog), and the class
// library's CFontDialog over it.
//
// The dialog offers the Windows face names the drawing layer substitutes (and the face the
// caller's LOGFONT names, when it is another), the four styles, the usual point sizes (or
// one typed into the size box, 1..1638), and with CF_EFFECTS the strike-out and underline
// checks and the sixteen standard colours. On OK the LOGFONT gets the face, weight
// (400/700), italic, underline, strike-out and a height of -(points * LOGPIXELSY / 72)
// rounded, LOGPIXELSY of hDC when CF_PRINTERFONTS gives one, else 96; iPointSize gets
// tenths of a point and rgbColors the colour.

#include "platform/gdi/gdi_types.h"
#include "platform/ui/afx_dialog.h"
#include "platform/ui/richedit_types.h"
#include "platform/ui/ui_types.h"

inline constexpr UINT kFontDialogTemplateId = 1543;

// Control ids in the template (those a Windows font dialog uses).
inline constexpr int kFontDlgFaceLabel = 0x440;
inline constexpr int kFontDlgStyleLabel = 0x441;
inline constexpr int kFontDlgSizeLabel = 0x442;
inline constexpr int kFontDlgColorLabel = 0x443;
inline constexpr int kFontDlgSample = 0x444;
inline constexpr int kFontDlgEffectsGroup = 0x430;
inline constexpr int kFontDlgSampleGroup = 0x431;
inline constexpr int kFontDlgStrikeOut = 0x410;
inline constexpr int kFontDlgUnderline = 0x411;
inline constexpr int kFontDlgFace = 0x470;   // drop-down list of faces
inline constexpr int kFontDlgStyle = 0x471;  // "Regular", "Italic", "Bold", "Bold Italic"
inline constexpr int kFontDlgSize = 0x472;   // drop-down with an edit: point sizes
inline constexpr int kFontDlgColor = 0x473;  // item data: the COLORREF

using LPCFHOOKPROC = UINT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

struct CHOOSEFONTW {
  DWORD lStructSize;
  HWND hwndOwner;
  HDC hDC;
  LOGFONTW* lpLogFont;
  INT iPointSize;  // tenths of a point, out
  DWORD Flags;
  COLORREF rgbColors;  // in with CF_EFFECTS, out
  LPARAM lCustData;
  LPCFHOOKPROC lpfnHook;  // not called: hooks and custom templates are not supported
  const WCHAR* lpTemplateName;
  HINSTANCE hInstance;
  WCHAR* lpszStyle;
  WORD nFontType;  // out: BOLD_FONTTYPE / ITALIC_FONTTYPE / REGULAR_FONTTYPE | SCREEN_FONTTYPE
  WORD missingAlignment;
  INT nSizeMin;  // with CF_LIMITSIZE
  INT nSizeMax;
};

inline constexpr DWORD CF_SCREENFONTS = 0x00000001;
inline constexpr DWORD CF_PRINTERFONTS = 0x00000002;
inline constexpr DWORD CF_BOTH = CF_SCREENFONTS | CF_PRINTERFONTS;
inline constexpr DWORD CF_SHOWHELP = 0x00000004;
inline constexpr DWORD CF_ENABLEHOOK = 0x00000008;
inline constexpr DWORD CF_ENABLETEMPLATE = 0x00000010;
inline constexpr DWORD CF_INITTOLOGFONTSTRUCT = 0x00000040;
inline constexpr DWORD CF_USESTYLE = 0x00000080;
inline constexpr DWORD CF_EFFECTS = 0x00000100;
inline constexpr DWORD CF_APPLY = 0x00000200;
inline constexpr DWORD CF_ANSIONLY = 0x00000400;
inline constexpr DWORD CF_SCRIPTSONLY = CF_ANSIONLY;
inline constexpr DWORD CF_NOVECTORFONTS = 0x00000800;
inline constexpr DWORD CF_NOSIMULATIONS = 0x00001000;
inline constexpr DWORD CF_LIMITSIZE = 0x00002000;
inline constexpr DWORD CF_FIXEDPITCHONLY = 0x00004000;
inline constexpr DWORD CF_WYSIWYG = 0x00008000;
inline constexpr DWORD CF_FORCEFONTEXIST = 0x00010000;
inline constexpr DWORD CF_SCALABLEONLY = 0x00020000;
inline constexpr DWORD CF_TTONLY = 0x00040000;
inline constexpr DWORD CF_NOFACESEL = 0x00080000;
inline constexpr DWORD CF_NOSTYLESEL = 0x00100000;
inline constexpr DWORD CF_NOSIZESEL = 0x00200000;
inline constexpr DWORD CF_SELECTSCRIPT = 0x00400000;
inline constexpr DWORD CF_NOSCRIPTSEL = 0x00800000;
inline constexpr DWORD CF_NOVERTFONTS = 0x01000000;

inline constexpr WORD BOLD_FONTTYPE = 0x0100;
inline constexpr WORD ITALIC_FONTTYPE = 0x0200;
inline constexpr WORD REGULAR_FONTTYPE = 0x0400;
inline constexpr WORD SCREEN_FONTTYPE = 0x2000;
inline constexpr WORD PRINTER_FONTTYPE = 0x4000;

// TRUE on OK. FALSE on Cancel (CommDlgExtendedError 0), and FALSE with
// ERROR_INVALID_PARAMETER for a null record or a wrong lStructSize (CommDlgExtendedError
// CDERR_STRUCTSIZE) or a null lpLogFont (CDERR_INITIALIZATION). Without CF_INITTOLOGFONTSTRUCT the dialog starts on
// "Arial", Regular, 10 points; hooks and custom templates (CF_ENABLEHOOK,
// CF_ENABLETEMPLATE) are ignored. On Cancel the caller's records are untouched.
PGR_UI_API BOOL ChooseFontW(CHOOSEFONTW* choose);

class PGR_UI_API CFontDialog : public CDialog {
  DECLARE_DYNAMIC(CFontDialog)

 public:
  // Starts from `initial` when given (CF_INITTOLOGFONTSTRUCT added); `printerDC` is used
  // for the height when CF_PRINTERFONTS is among the flags.
  explicit CFontDialog(const LOGFONTW* initial = nullptr,
                       DWORD flags = CF_EFFECTS | CF_SCREENFONTS, HDC printerDC = nullptr,
                       CWnd* parent = nullptr);

  // Starts from a rich edit's character format: face, size (yHeight twips), bold, italic,
  // underline, strike-out and colour where the mask says they hold.
  explicit CFontDialog(const CHARFORMAT2W& format, DWORD flags = CF_SCREENFONTS,
                       HDC printerDC = nullptr, CWnd* parent = nullptr);

  // IDOK or IDCANCEL (through ChooseFontW).
  INT_PTR DoModal() override;

  void GetCurrentFont(LOGFONTW* font) const { *font = m_lf; }
  CString GetFaceName() const;
  // Tenths of a point.
  int GetSize() const { return m_cf.iPointSize; }
  COLORREF GetColor() const { return m_cf.rgbColors; }
  // The choice as a character format: face, size, colour, bold, italic, underline and
  // strike-out, with those mask bits set (CFE_AUTOCOLOR never).
  void GetCharFormat(CHARFORMAT2W& format) const;
  int GetWeight() const { return static_cast<int>(m_lf.lfWeight); }
  BOOL IsBold() const { return m_lf.lfWeight >= 600 ? TRUE : FALSE; }
  BOOL IsItalic() const { return m_lf.lfItalic ? TRUE : FALSE; }
  BOOL IsUnderline() const { return m_lf.lfUnderline ? TRUE : FALSE; }
  BOOL IsStrikeOut() const { return m_lf.lfStrikeOut ? TRUE : FALSE; }

  CHOOSEFONTW m_cf{};

 private:
  LOGFONTW m_lf{};
};
