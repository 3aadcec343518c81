// Text output: TextOut/ExtTextOut with the DC's alignment and background mode, and DrawText's
// own line layout (prefixes, tabs, word breaks, ellipsis, CALCRECT), measured with the same
// extents GetTextExtentPoint32W gives so that computed rectangles fit what is drawn.

#include <utility>
#include <vector>

#include <QFontMetrics>
#include <QPainter>

#include "platform/gdi/gdi_internal.h"
#include "platform/gdi/gdi_qt.h"
#include "platform/sys/error.h"

using namespace pgr::gdi::detail;

namespace {

// A negative length means the text ends at a zero character, so such text must be terminated. A
// length of zero or more is taken as given and the text is not searched for a terminator.
int TextLength(LPCWSTR text, int length) {
  if (length >= 0) return length;
  int n = 0;
  while (text[n]) ++n;
  return n;
}

}  // namespace

// Works out the advances and total width first, then turns the reference point into a left edge
// and a baseline by the DC's alignment, and only then paints: opaque rectangle, text cell, glyphs.
// Null text is accepted when length is 0, which lets a caller fill a rectangle without text.
BOOL ExtTextOutW(HDC hdc, int x, int y, UINT options, const RECT* rect, LPCWSTR text, UINT length,
                 const INT* dx) {
  auto dc = GetDc(hdc);
  if (!dc) return FALSE;
  if (length > 0 && !text) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  FontObj& font = DcFont(*dc);
  const FontMetrics& m = font.Metrics();
  const QString s = QString::fromUtf16(text, static_cast<qsizetype>(length));
  const QFontMetrics fm(font.Font());
  // Extra spacing and justification become advances of each character.
  std::vector<INT> spaced;
  // Advances given by the caller win: with `dx` set, the DC's extra spacing and justification are
  // not applied.
  if (!dx && length > 0 && (dc->state.charExtra != 0 || (dc->state.breakExtra != 0 && dc->state.breakCount > 0))) {
    const int count = dc->state.breakCount;
    int breaks = 0;
    for (UINT i = 0; i < length; ++i) {
      // The last character gets the extra too, so `width`, and with it right alignment and the
      // background cell, includes spacing after the final glyph.
      int advance = fm.horizontalAdvance(QChar(text[i])) + dc->state.charExtra;
      if (text[i] == u' ' && count > 0 && breaks < count) {
        // Spreads breakExtra over the first `count` spaces and gives the remainder out one pixel
        // at a time from the left. For 7 pixels over 2 spaces the first gets 3 + 1 = 4 and the
        // second 3. Further spaces get nothing.
        advance += dc->state.breakExtra / count + (breaks < dc->state.breakExtra % count ? 1 : 0);
        ++breaks;
      }
      spaced.push_back(advance);
    }
    // Points into `spaced`, which is declared outside this block so that it lives until the glyphs
    // are drawn.
    dx = spaced.data();
  }
  int width = 0;
  if (dx) {
    for (UINT i = 0; i < length; ++i) width += dx[i];
  } else if (!s.isEmpty()) {
    width = fm.horizontalAdvance(s);
  }
  const UINT align = dc->state.textAlign;
  const bool updateCp = (align & TA_UPDATECP) != 0;
  // With TA_UPDATECP the DC's current position replaces the x and y passed in.
  if (updateCp) {
    x = dc->state.position.x;
    y = dc->state.position.y;
  }
  int left = x;
  // TA_CENTER has both horizontal bits set, so it serves as the mask as well as a value.
  // TA_BASELINE plays the same part for the vertical bits below.
  switch (align & TA_CENTER) {
    case TA_RIGHT: left = x - width; break;
    case TA_CENTER: left = x - width / 2; break;
    default: break;
  }
  int baseline = y + m.ascent;
  switch (align & TA_BASELINE) {
    case TA_BOTTOM: baseline = y - m.descent; break;
    case TA_BASELINE: baseline = y; break;
    default: break;
  }
  // Moves the position past the text so that the next call continues there: rightwards for
  // left-aligned text, leftwards for right-aligned. Centred text leaves it alone.
  if (updateCp) {
    if ((align & TA_CENTER) == TA_LEFT) dc->state.position.x = x + width;
    else if ((align & TA_CENTER) == TA_RIGHT) dc->state.position.x = x - width;
  }

  Target t(*dc);
  if (!t.ok()) return FALSE;
  QPainter painter(&t.image());
  QRegion clip = t.clip();
  if (rect && (options & ETO_CLIPPED)) clip = t.ClipTo(ToQRect(*rect));
  // Set before the translation, because Qt reads a clip region through the transform in force at
  // that moment. After translate the same region would be shifted by the offset.
  painter.setClipRegion(clip);
  painter.translate(t.offset());
  const QColor back = pgr::gdi::QColorOf(dc->state.bkColor);
  if (rect && (options & ETO_OPAQUE) && rect->right > rect->left && rect->bottom > rect->top)
    painter.fillRect(ToQRect(*rect), back);
  // Comes after the opaque fill, so a call with no text still paints its rectangle.
  if (s.isEmpty()) return TRUE;
  if (dc->state.bkMode == OPAQUE)
    painter.fillRect(QRect(left, baseline - m.ascent, width, m.ascent + m.descent), back);
  painter.setFont(font.Font());
  painter.setPen(pgr::gdi::QColorOf(dc->state.textColor));
  if (dx) {
    // Each character at the advance the caller gives, as glyph runs are placed.
    int at = left;
    for (UINT i = 0; i < length; ++i) {
      painter.drawText(QPoint(at, baseline), QString(QChar(text[i])));
      at += dx[i];
    }
  } else {
    painter.drawText(QPoint(left, baseline), s);
  }
  return TRUE;
}

// Returns the value it replaces, so a caller can restore it later. An unknown DC gives 0x80000000,
// since 0 is an ordinary spacing.
int SetTextCharacterExtra(HDC hdc, int extra) {
  auto dc = GetDc(hdc);
  if (!dc) return static_cast<int>(0x80000000u);
  return std::exchange(dc->state.charExtra, extra);
}

int GetTextCharacterExtra(HDC hdc) {
  auto dc = GetDc(hdc);
  if (!dc) return static_cast<int>(0x80000000u);
  return dc->state.charExtra;
}

// A count of zero or less clears both values, so ExtTextOutW sees no justification and does not
// divide by a zero count.
BOOL SetTextJustification(HDC hdc, int breakExtra, int breakCount) {
  auto dc = GetDc(hdc);
  if (!dc) return FALSE;
  dc->state.breakExtra = breakCount > 0 ? breakExtra : 0;
  dc->state.breakCount = breakCount > 0 ? breakCount : 0;
  return TRUE;
}

// Checked before the cast, since -1 would turn into a length of 4294967295.
BOOL TextOutW(HDC dc, int x, int y, LPCWSTR text, int length) {
  if (length < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return ExtTextOutW(dc, x, y, 0, nullptr, text, static_cast<UINT>(length), nullptr);
}

namespace {

// Measures text for DrawTextW, so that wrapping, ellipsis, alignment and drawing agree on widths.
// Holds a reference to the font metrics, which must outlive it.
struct Layout {
  const QFontMetrics& fm;
  bool expandTabs = false;
  int tabWidth = 64;

  // Width of a segment of display text that starts at x = 0 of its line.
  int Width(const QString& s) const {
    if (!expandTabs || !s.contains(u'\t')) return s.isEmpty() ? 0 : fm.horizontalAdvance(s);
    int x = 0;
    qsizetype start = 0;
    for (;;) {
      const qsizetype tab = s.indexOf(u'\t', start);
      const QString segment = s.mid(start, tab < 0 ? -1 : tab - start);
      if (!segment.isEmpty()) x += fm.horizontalAdvance(segment);
      if (tab < 0) break;
      // Goes to the next stop, even from exactly on one. With a tab width of 64, x = 10 moves to
      // 64 and x = 64 to 128.
      x = (x / tabWidth + 1) * tabWidth;
      start = tab + 1;
    }
    return x;
  }
};

// One finished output line. `underline` must stay as long as `text`, because drawing uses its
// indexes to measure into the text.
struct TextLine {
  QString text;
  std::vector<bool> underline;  // per character of text
};

}  // namespace

// Works in stages: strip prefixes into `display`, cut that into lines, shorten lines with dots,
// then either report the size or draw. DT_CALCRECT leaves before painting and so measures exactly
// the lines that would be drawn.
int DrawTextW(HDC hdc, LPCWSTR text, int length, RECT* rect, UINT format) {
  auto dc = GetDc(hdc);
  if (!dc) return 0;
  if (!rect || (!text && length != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int tabChars = 8;
  if (format & DT_TABSTOP) {
    // The tab size rides in bits 8-15, where other flags would be.
    tabChars = static_cast<int>((format >> 8) & 0xFF);
    // Cleared before other flags are read. A tab size of 4 would otherwise set the bit of
    // DT_CALCRECT, and the text would be measured and not drawn.
    format &= ~0xFF00u;
    if (tabChars == 0) tabChars = 8;
  }
  FontObj& font = DcFont(*dc);
  const FontMetrics& m = font.Metrics();
  const QFontMetrics fm(font.Font());
  // The lower limit of 1 keeps the tab width above zero, as Layout::Width divides by it.
  Layout layout{fm, (format & DT_EXPANDTABS) != 0, tabChars * std::max(1, m.aveCharWidth)};
  const int lineHeight = m.ascent + m.descent + ((format & DT_EXTERNALLEADING) ? m.externalLeading : 0);
  const int n = text ? TextLength(text, length) : 0;
  const bool singleLine = (format & DT_SINGLELINE) != 0;

  if (n == 0) {
    if (format & DT_CALCRECT) {
      rect->right = rect->left;
      rect->bottom = rect->top + (singleLine ? lineHeight : 0);
    }
    return lineHeight;
  }

  // Prefixes: "&x" underlines x, "&&" is one "&", a final lone "&" is dropped.
  QString display;
  std::vector<bool> underline;
  display.reserve(n);
  for (int i = 0; i < n; ++i) {
    const char16_t c = text[i];
    if (c == u'&' && !(format & DT_NOPREFIX)) {
      if (i + 1 >= n) break;
      const char16_t next = text[++i];
      display.append(QChar(next));
      // Pushed together with the character, so flags and display text keep the same indexes.
      // "&File" becomes "File" with only the first flag set, and "A&&B" becomes "A&B" with none.
      underline.push_back(next != u'&');
      continue;
    }
    display.append(QChar(c));
    underline.push_back(false);
  }

  // Paragraphs, then lines.
  std::vector<TextLine> lines;
  const int boxWidth = rect->right - rect->left;
  auto addLine = [&](qsizetype from, qsizetype count) {
    TextLine line;
    line.text = display.mid(from, count);
    line.underline.assign(underline.begin() + from, underline.begin() + from + count);
    lines.push_back(std::move(line));
  };
  // Splits display[from, to) into lines, taking as many whole words as fit. The loop body runs at
  // least once, so an empty paragraph still yields a line and blank lines keep their height.
  auto breakParagraph = [&](qsizetype from, qsizetype to) {
    if (!(format & DT_WORDBREAK) || singleLine) {
      addLine(from, to - from);
      return;
    }
    qsizetype pos = from;
    do {
      qsizetype fit = -1;
      qsizetype i = pos;
      while (i <= to) {
        qsizetype j = i;
        while (j < to && display.at(j) != u' ') ++j;
        // The first word is taken whatever its width, so each pass moves forward. For "alpha beta
        // gamma" in a box that holds two words, `fit` goes to 5, then 10, and the third word ends
        // the search.
        if (fit < 0 || layout.Width(display.mid(pos, j - pos)) <= boxWidth) {
          fit = j;
        } else {
          break;
        }
        while (j < to && display.at(j) == u' ') ++j;
        if (j >= to) break;
        i = j;
      }
      qsizetype end = fit;
      if ((format & DT_EDITCONTROL) && layout.Width(display.mid(pos, end - pos)) > boxWidth) {
        // An edit control breaks a word that is wider than the box.
        end = pos + 1;
        while (end < fit && layout.Width(display.mid(pos, end + 1 - pos)) <= boxWidth) ++end;
      }
      addLine(pos, end - pos);
      pos = end;
      while (pos < to && display.at(pos) == u' ') ++pos;
    } while (pos < to);
  };
  if (singleLine) {
    breakParagraph(0, display.size());
  } else {
    qsizetype start = 0;
    // Runs one step past the last character to emit the text after the final break. If the text
    // ends with a break, the check at the bottom leaves first, so no empty line is added.
    for (qsizetype i = 0; i <= display.size(); ++i) {
      if (i == display.size()) {
        breakParagraph(start, i);
        break;
      }
      const QChar c = display.at(i);
      if (c != u'\r' && c != u'\n') continue;
      breakParagraph(start, i);
      if (c == u'\r' && i + 1 < display.size() && display.at(i + 1) == u'\n') ++i;
      start = i + 1;
      if (start == display.size()) break;
    }
  }

  if (format & DT_END_ELLIPSIS) {
    static const QString kDots = QStringLiteral("...");
    for (TextLine& line : lines) {
      if (layout.Width(line.text) <= boxWidth) continue;
      qsizetype keep = line.text.size();
      while (keep > 0 && layout.Width(line.text.left(keep) + kDots) > boxWidth) --keep;
      line.text = line.text.left(keep) + kDots;
      // Cut to the kept characters first and then padded, so an underline flag of a dropped
      // character cannot end up under the dots.
      line.underline.resize(static_cast<size_t>(keep));
      line.underline.resize(static_cast<size_t>(line.text.size()), false);
    }
  }

  const int textHeight = static_cast<int>(lines.size()) * lineHeight;
  int maxWidth = 0;
  for (const TextLine& line : lines) maxWidth = std::max(maxWidth, layout.Width(line.text));

  if (format & DT_CALCRECT) {
    // Takes the widest line and not the box, so the rectangle can shrink, or grow when a single
    // word is too wide.
    rect->right = rect->left + maxWidth;
    rect->bottom = rect->top + textHeight;
    return textHeight;
  }

  int top = rect->top;
  // Vertical alignment applies to single lines only, and DT_VCENTER wins if both flags are given.
  // In a box of 80 with a line height of 13, centred text starts 33 down and bottom text 67 down.
  if (singleLine) {
    if (format & DT_VCENTER) top = rect->top + (rect->bottom - rect->top - lineHeight) / 2;
    else if (format & DT_BOTTOM) top = rect->bottom - lineHeight;
  }

  Target t(*dc);
  if (!t.ok()) return 0;
  QPainter painter(&t.image());
  painter.setClipRegion((format & DT_NOCLIP) ? t.clip() : t.ClipTo(ToQRect(*rect)));
  painter.translate(t.offset());
  painter.setFont(font.Font());
  const QColor fore = pgr::gdi::QColorOf(dc->state.textColor);
  const QColor back = pgr::gdi::QColorOf(dc->state.bkColor);
  painter.setPen(fore);
  int y = top;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const TextLine& line = lines[k];
    // As an edit control shows text, a line that would be cut at the bottom is not drawn;
    // the first line always is.
    if ((format & DT_EDITCONTROL) && !(format & DT_NOCLIP) && k > 0 && y + lineHeight > rect->bottom) break;
    const int width = layout.Width(line.text);
    int x = rect->left;
    if (format & DT_CENTER) x = rect->left + (boxWidth - width) / 2;
    else if (format & DT_RIGHT) x = rect->right - width;
    const int baseline = y + m.ascent;
    if (dc->state.bkMode == OPAQUE && !(format & DT_PREFIXONLY))
      painter.fillRect(QRect(x, y, width, m.ascent + m.descent), back);
    if (!(format & DT_PREFIXONLY)) {
      if (layout.expandTabs && line.text.contains(u'\t')) {
        qsizetype start = 0;
        for (;;) {
          const qsizetype tab = line.text.indexOf(u'\t', start);
          const QString segment = line.text.mid(start, tab < 0 ? -1 : tab - start);
          // Measures everything before the segment, including its tab, so the segment starts on
          // the tab stop. For "a\tb" that prefix is "a\t", which is exactly one tab width.
          painter.drawText(QPoint(x + layout.Width(line.text.left(start)), baseline), segment);
          if (tab < 0) break;
          start = tab + 1;
        }
      } else {
        painter.drawText(QPoint(x, baseline), line.text);
      }
    }
    if (!(format & DT_HIDEPREFIX)) {
      for (size_t i = 0; i < line.underline.size(); ++i) {
        if (!line.underline[i]) continue;
        // The underline spans the difference between the widths of the text before and after the
        // character, so it follows tabs and earlier characters. It is painted in the text colour,
        // also with DT_PREFIXONLY, where the text itself is left out.
        const int from = layout.Width(line.text.left(static_cast<qsizetype>(i)));
        const int to = layout.Width(line.text.left(static_cast<qsizetype>(i) + 1));
        painter.fillRect(QRect(x + from, baseline + m.underlinePos, to - from, m.lineWidth), fore);
      }
    }
    y += lineHeight;
  }
  // Measured from the top of the box, so the gap above centred or bottom text is included. For
  // bottom alignment in a box of 80 that is 67 + 13 = 80.
  return (singleLine && (format & (DT_VCENTER | DT_BOTTOM))) ? top - rect->top + textHeight
                                                              : textHeight;
}
