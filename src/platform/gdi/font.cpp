// Fonts: LOGFONT to Qt font (Windows faces substituted by the DejaVu families, heights in
// pixels at 96 dpi with Windows' sign rule), text metrics and extents as Windows reports
// them, and the dialog base width.

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>

#include "platform/gdi/gdi_internal.h"
#include "platform/gdi/gdi_qt.h"
#include "platform/sys/error.h"

namespace {

// Windows' answer for a height of 0 is a 16-pixel cell.
constexpr int kDefaultCellHeight = 16;

QString FaceOf(const LOGFONTW& lf) {
  // A face name may fill the whole array with no terminating zero, so the count stops at
  // LF_FACESIZE as well as at a zero.
  int n = 0;
  while (n < LF_FACESIZE && lf.lfFaceName[n]) ++n;
  return QString::fromUtf16(lf.lfFaceName, n);
}

const char* FallbackFamily(BYTE pitchAndFamily) {
  // The low two bits carry the pitch and the high four the family. Pitch is tested first, so 0x11
  // (fixed pitch, roman) gives the Mono face, while 0x12 (variable pitch, roman) goes on to Serif.
  if ((pitchAndFamily & 0x03) == FIXED_PITCH || (pitchAndFamily & 0xF0) == FF_MODERN)
    return "DejaVu Sans Mono";
  if ((pitchAndFamily & 0xF0) == FF_ROMAN) return "DejaVu Serif";
  return "DejaVu Sans";
}

}  // namespace

namespace pgr::gdi {

// Compares whole names without regard to case: "ARIAL" maps to DejaVu Sans, "Arial Black" matches
// nothing. An empty result means no substitute, and MakeQFont then looks further.
QString SubstituteFace(const QString& windowsFace) {
  struct Entry {
    const char* windows;
    const char* ours;
  };
  static const Entry kTable[] = {
      {"MS Shell Dlg", "DejaVu Sans"},     {"MS Shell Dlg 2", "DejaVu Sans"},
      {"Tahoma", "DejaVu Sans"},           {"Segoe UI", "DejaVu Sans"},
      {"Microsoft Sans Serif", "DejaVu Sans"}, {"MS Sans Serif", "DejaVu Sans"},
      {"Arial", "DejaVu Sans"},            {"Verdana", "DejaVu Sans"},
      {"System", "DejaVu Sans"},           {"Courier New", "DejaVu Sans Mono"},
      {"Courier", "DejaVu Sans Mono"},     {"Consolas", "DejaVu Sans Mono"},
      {"Lucida Console", "DejaVu Sans Mono"}, {"Fixedsys", "DejaVu Sans Mono"},
      {"Terminal", "DejaVu Sans Mono"},    {"Times New Roman", "DejaVu Serif"},
  };
  for (const Entry& e : kTable)
    if (windowsFace.compare(QLatin1String(e.windows), Qt::CaseInsensitive) == 0)
      return QString::fromLatin1(e.ours);
  return QString();
}

}  // namespace pgr::gdi

namespace pgr::gdi::detail {

// Settles the family and style first, then the size, then the stretch, because each later step
// measures the font as set up so far.
QFont MakeQFont(const LOGFONTW& lf) {
  const QString face = FaceOf(lf);
  QString family = SubstituteFace(face);
  if (family.isEmpty()) {
    // Faces that exist here are used as they are; others fall back by pitch and family so
    // that a picture never depends on Qt's own choice of font.
    family = !face.isEmpty() && QFontDatabase::hasFamily(face)
                 ? face
                 : QString::fromLatin1(FallbackFamily(lf.lfPitchAndFamily));
  }
  QFont font(family);
  font.setKerning(false);
  font.setHintingPreference(QFont::PreferFullHinting);
  // Zero or negative weight means no preference and becomes FW_NORMAL; the rest is held to
  // 1..1000, the range of QFont::Weight, so 1200 becomes 1000.
  font.setWeight(static_cast<QFont::Weight>(lf.lfWeight <= 0 ? FW_NORMAL : std::clamp<LONG>(lf.lfWeight, 1, 1000)));
  font.setItalic(lf.lfItalic != 0);
  font.setUnderline(lf.lfUnderline != 0);
  font.setStrikeOut(lf.lfStrikeOut != 0);
  if (lf.lfQuality == NONANTIALIASED_QUALITY) font.setStyleStrategy(QFont::NoAntialias);

  if (lf.lfHeight < 0) {
    font.setPixelSize(std::max<LONG>(1, -lf.lfHeight));
  } else {
    // A positive height is the cell (ascent + descent): the largest character size whose
    // cell fits.
    const int cell = lf.lfHeight == 0 ? kDefaultCellHeight : lf.lfHeight;
    // Starts at the cell height and shrinks until ascent + descent fits. For a cell of 16, if size
    // 14 measures 17 and size 13 measures 16, the search stops at 13.
    int size = cell;
    for (; size > 1; --size) {
      font.setPixelSize(size);
      QFontMetrics fm(font);
      if (fm.ascent() + fm.descent() <= cell) break;
    }
    // Needed when the loop runs down to 1, or never starts for a cell of 1: that size has not been
    // set on the font yet.
    font.setPixelSize(size);
  }
  if (lf.lfWidth > 0) {
    // Stretch is a percentage of the natural width at the chosen size, so the size must be final
    // here. A requested width of 6 against a natural 8 gives 75; a width of 0 keeps the font's own
    // proportions.
    const int natural = QFontMetrics(font).averageCharWidth();
    if (natural > 0) font.setStretch(std::clamp<int>(lf.lfWidth * 100 / natural, 1, 4000));
  }
  return font;
}

// Does the Qt work on first use, once per object, even when several threads ask together. Changes
// to logFont after that have no effect on the font or its metrics.
void FontObj::Resolve() {
  std::call_once(resolved_, [this] {
    qfont_ = MakeQFont(logFont);
    QFontMetrics fm(qfont_);
    FontMetrics& m = metrics_;
    m.ascent = fm.ascent();
    m.descent = fm.descent();
    // The part of the cell beyond the character size: a cell of 16 at pixel size 13 leaves 3.
    m.internalLeading = std::max(0, m.ascent + m.descent - qfont_.pixelSize());
    m.externalLeading = std::max(0, fm.leading());
    m.aveCharWidth = fm.averageCharWidth();
    m.maxCharWidth = fm.maxWidth();
    // At least 1 for both position and thickness, so an underline stays below the baseline and
    // does not vanish at small sizes.
    m.underlinePos = std::max(1, fm.underlinePos());
    m.lineWidth = std::max(1, fm.lineWidth());
    m.fixedPitch = QFontInfo(qfont_).fixedPitch();
  });
}

const QFont& FontObj::Font() {
  Resolve();
  return qfont_;
}

const FontMetrics& FontObj::Metrics() {
  Resolve();
  return metrics_;
}

// Copies the description only; the size search waits for the first Font() or Metrics() call.
std::shared_ptr<FontObj> MakeFont(const LOGFONTW& lf) {
  auto font = std::make_shared<FontObj>();
  font->logFont = lf;
  return font;
}

// A DC with no font yet gets the stock system font and keeps it. The returned reference is to the
// object held in dc.state.font, so do not hold it across a font change on that DC.
FontObj& DcFont(DcObj& dc) {
  if (!dc.state.font) dc.state.font = LookupAs<FontObj>(StockHandle(SYSTEM_FONT), Kind::Font);
  return *dc.state.font;
}

}  // namespace pgr::gdi::detail

using namespace pgr::gdi::detail;

HFONT CreateFontIndirectW(const LOGFONTW* lf) {
  if (!lf) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return static_cast<HFONT>(Insert(MakeFont(*lf)));
}

HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision,
                  DWORD clipPrecision, DWORD quality, DWORD pitchAndFamily, LPCWSTR face) {
  LOGFONTW lf{};
  lf.lfHeight = height;
  lf.lfWidth = width;
  lf.lfEscapement = escapement;
  lf.lfOrientation = orientation;
  lf.lfWeight = weight;
  lf.lfItalic = static_cast<BYTE>(italic);
  lf.lfUnderline = static_cast<BYTE>(underline);
  lf.lfStrikeOut = static_cast<BYTE>(strikeOut);
  lf.lfCharSet = static_cast<BYTE>(charSet);
  lf.lfOutPrecision = static_cast<BYTE>(outPrecision);
  lf.lfClipPrecision = static_cast<BYTE>(clipPrecision);
  lf.lfQuality = static_cast<BYTE>(quality);
  lf.lfPitchAndFamily = static_cast<BYTE>(pitchAndFamily);
  // Stops one short of the array, so the zeroed structure keeps its terminator. A null face leaves
  // the name empty, and the family is then chosen by pitch and family.
  for (int i = 0; face && face[i] && i < LF_FACESIZE - 1; ++i) lf.lfFaceName[i] = face[i];
  return CreateFontIndirectW(&lf);
}

BOOL GetTextMetricsW(HDC hdc, TEXTMETRICW* tm) {
  auto dc = GetDc(hdc);
  if (!dc) return FALSE;
  if (!tm) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  FontObj& font = DcFont(*dc);
  const FontMetrics& m = font.Metrics();
  const LOGFONTW& lf = font.logFont;
  *tm = TEXTMETRICW{};
  tm->tmHeight = m.ascent + m.descent;
  tm->tmAscent = m.ascent;
  tm->tmDescent = m.descent;
  tm->tmInternalLeading = m.internalLeading;
  tm->tmExternalLeading = m.externalLeading;
  tm->tmAveCharWidth = m.aveCharWidth;
  tm->tmMaxCharWidth = m.maxCharWidth;
  // Weight and style flags report what was requested in the LOGFONT, whereas the sizes above are
  // measured from the resolved font.
  tm->tmWeight = lf.lfWeight <= 0 ? FW_NORMAL : lf.lfWeight;
  tm->tmDigitizedAspectX = 96;
  tm->tmDigitizedAspectY = 96;
  tm->tmFirstChar = 0x20;
  tm->tmLastChar = 0xFFFC;
  tm->tmDefaultChar = 0x1F;
  tm->tmBreakChar = 0x20;
  tm->tmItalic = lf.lfItalic ? 0xFF : 0;
  tm->tmUnderlined = lf.lfUnderline ? 0xFF : 0;
  tm->tmStruckOut = lf.lfStrikeOut ? 0xFF : 0;
  // TMPF_FIXED_PITCH set means variable pitch.
  tm->tmPitchAndFamily = static_cast<BYTE>(TMPF_TRUETYPE | TMPF_VECTOR |
                                           (m.fixedPitch ? FF_MODERN : (FF_SWISS | TMPF_FIXED_PITCH)));
  // DEFAULT_CHARSET is a request rather than an actual character set, so it is reported as
  // ANSI_CHARSET.
  tm->tmCharSet = lf.lfCharSet == DEFAULT_CHARSET ? ANSI_CHARSET : lf.lfCharSet;
  return TRUE;
}

BOOL GetTextExtentPoint32W(HDC hdc, LPCWSTR text, int length, SIZE* size) {
  auto dc = GetDc(hdc);
  if (!dc) return FALSE;
  // Null text is accepted with length 0, which yields width 0 and the full font height. A length
  // of -1 is refused, not taken as zero-terminated.
  if (!size || length < 0 || (!text && length > 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  FontObj& font = DcFont(*dc);
  const FontMetrics& m = font.Metrics();
  size->cx = length == 0 ? 0 : QFontMetrics(font.Font()).horizontalAdvance(QString::fromUtf16(text, length));
  size->cy = m.ascent + m.descent;
  return TRUE;
}

int GetTextFaceW(HDC hdc, int count, LPWSTR face) {
  auto dc = GetDc(hdc);
  if (!dc) return 0;
  // QFontInfo names the family Qt actually matched, so a substituted face is reported under its
  // replacement's name.
  const QString family = QFontInfo(DcFont(*dc).Font()).family();
  if (!face) return static_cast<int>(family.size()) + 1;
  if (count <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The count includes the terminating zero. For "DejaVu Sans", a count of 5 stores "Deja" and a
  // zero and returns 5; a null buffer returns 12.
  const int n = std::min<int>(count - 1, static_cast<int>(family.size()));
  for (int i = 0; i < n; ++i) face[i] = family.at(i).unicode();
  face[n] = 0;
  return n + 1;
}

namespace pgr::gdi {

int AverageCharWidth(HDC hdc) {
  static const char16_t kLetters[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  SIZE size{};
  if (!GetTextExtentPoint32W(hdc, kLetters, 52, &size)) return 0;
  // Dividing by 26 gives twice the average of the 52 letters; adding 1 and halving rounds it. A
  // width of 390 gives 15, then 8; 364 gives 14, then 7.
  return (size.cx / 26 + 1) / 2;
}

// Returns a copy that does not depend on the handle afterwards. A failed lookup gives a default
// QFont, with no other sign of failure.
QFont QFontOf(HFONT handle) {
  auto font = LookupAs<FontObj>(handle, Kind::Font);
  if (!font) return QFont();
  return font->Font();
}

// Nothing is cached here: each call repeats the family lookup and any size search, unlike a
// FontObj.
QFont QFontOfLogFont(const LOGFONTW& lf) { return MakeQFont(lf); }

LOGFONTW LogFontFromQFont(const QFont& font) {
  LOGFONTW lf{};
  if (font.pixelSize() > 0) {
    // Negative marks a character size, so MakeQFont takes it back directly without the cell
    // search.
    lf.lfHeight = -font.pixelSize();
  } else {
    // pixelSize() is -1 for a font sized in points. Points are scaled by 100 to keep fractions,
    // hence 7200 for 72 per inch: 8.25 points becomes 825 * 96 / 7200 = 11 pixels.
    lf.lfHeight = -MulDiv(static_cast<int>(font.pointSizeF() * 100 + 0.5), 96, 7200);
  }
  lf.lfWeight = static_cast<LONG>(font.weight());
  lf.lfItalic = font.italic() ? 1 : 0;
  lf.lfUnderline = font.underline() ? 1 : 0;
  lf.lfStrikeOut = font.strikeOut() ? 1 : 0;
  lf.lfCharSet = DEFAULT_CHARSET;
  lf.lfQuality = (font.styleStrategy() & QFont::NoAntialias) ? NONANTIALIASED_QUALITY : DEFAULT_QUALITY;
  const QString family = font.family();
  const int n = std::min<int>(LF_FACESIZE - 1, static_cast<int>(family.size()));
  for (int i = 0; i < n; ++i) lf.lfFaceName[i] = family.at(i).unicode();
  return lf;
}

// Each call makes a new font object, which the caller releases with DeleteObject.
HFONT FontFromQFont(const QFont& font) {
  const LOGFONTW lf = LogFontFromQFont(font);
  return CreateFontIndirectW(&lf);
}

QFont QFontOfDC(HDC hdc) {
  auto dc = GetDc(hdc);
  if (!dc) return QFont();
  return DcFont(*dc).Font();
}

}  // namespace pgr::gdi
