// "RICHEDIT50W" (also "RichEdit20W") on QTextEdit. QTextDocument positions are the
// control's character indices as they stand: a paragraph end is one character in both, so
// CHARRANGE values pass through unchanged; only text crossing to the program (WM_GETTEXT,
// WM_SETTEXT, plain-text streams) turns paragraph ends into CRLF and back.
//
// Notifications: EN_CHANGE (WM_COMMAND) when the text changes, by the user or by code,
// only while ENM_CHANGE is in the event mask; format-only changes send none. EN_SELCHANGE
// (WM_NOTIFY) on every new selection with ENM_SELCHANGE. EN_LINK (WM_NOTIFY) for left
// button down, up and double click over an automatically detected link, with ENM_LINK.
//
// Links found by automatic URL detection are shown through a syntax highlighter, so they
// never become part of the document's formats: EM_GETCHARFORMAT and RTF written out see
// the text as the program formatted it.

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSyntaxHighlighter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextEdit>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gdi/gdi_qt.h"
#include "platform/sys/codepage.h"
#include "platform/sys/error.h"
#include "platform/ui/ctl_common_qt.h"
#include "platform/ui/message.h"
#include "platform/ui/richedit_types.h"
#include "platform/ui/rtf.h"
#include "platform/ui/scrollbar.h"
#include "platform/ui/window.h"

namespace pgr::ui::ctl {
namespace {

inline constexpr LONG kDefaultRichEditLimit = 32767;  // what the user may type, as Windows
inline constexpr DWORD kWriteFault = 29;             // ERROR_WRITE_FAULT: a stream-out callback took no bytes
inline constexpr LONG kStreamChunk = 4096;
inline constexpr double kLayoutDpi = 96.0;  // print layout units: pixels at 96 dpi

const QRegularExpression& UrlPattern() {
  static const QRegularExpression pattern(
      QStringLiteral(R"((?:https?://|www\.|mailto:)[^\s<>"]+)"),
      QRegularExpression::CaseInsensitiveOption);
  return pattern;
}

// The detected links of one paragraph: [start, end) within the block, trailing
// punctuation left out (a URL ending a sentence).
std::vector<std::pair<int, int>> LinksIn(const QString& text) {
  std::vector<std::pair<int, int>> links;
  auto it = UrlPattern().globalMatch(text);
  while (it.hasNext()) {
    const auto m = it.next();
    int start = static_cast<int>(m.capturedStart());
    int end = static_cast<int>(m.capturedEnd());
    while (end > start && QStringLiteral(".,;:!?)'").contains(text[end - 1])) --end;
    if (end > start) links.emplace_back(start, end);
  }
  return links;
}

class LinkHighlighter : public QSyntaxHighlighter {
 public:
  using QSyntaxHighlighter::QSyntaxHighlighter;

 protected:
  void highlightBlock(const QString& text) override {
    QTextCharFormat link;
    link.setFontUnderline(true);
    link.setForeground(QColor(0, 102, 204));
    for (const auto& [start, end] : LinksIn(text)) setFormat(start, end - start, link);
  }
};

// The program's view of a character format, resolved against the document's default.
struct Props {
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strike = false;
  bool autoColor = true;
  COLORREF color = 0;
  bool autoBack = true;
  COLORREF back = 0;
  QString face;
  LONG twips = 200;
  int weight = 400;
  bool link = false;
};

class RichEdit : public QTextEdit {
 public:
  explicit RichEdit(QWidget* parent) : QTextEdit(parent) {}

  Common common;
  DWORD eventMask = ENM_NONE;
  DWORD options = ECO_AUTOVSCROLL | ECO_AUTOHSCROLL;
  UINT textMode = TM_RICHTEXT | TM_MULTILEVELUNDO | TM_MULTICODEPAGE;
  LONG limit = kDefaultRichEditLimit;
  LinkHighlighter* highlighter = nullptr;
  QString lastText;
  CHARRANGE lastSel{0, 0};
  int quiet = 0;  // > 0 while code changes the widget's text for its own reasons

  // Printing: a copy of the document laid out at 96 dpi, and what the last
  // EM_FORMATRANGE formatted, for EM_DISPLAYBAND.
  std::unique_ptr<QTextDocument> printDoc;
  QImage layoutDevice;
  int printRevision = -1;
  qreal printWidth = -1;
  struct Band {
    HDC hdc = nullptr;
    qreal top = 0;     // in the print layout
    qreal height = 0;  // of the lines that fit
    RECT rcTwips{};
    bool valid = false;
  } band;

  LONG Length() const { return std::max(0, document()->characterCount() - 1); }

 protected:
  // The limit holds for what the user types or pastes; code may set longer text, as on
  // Windows.
  void keyPressEvent(QKeyEvent* event) override {
    if (!isReadOnly()) {
      const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
      const QString typed = enter ? QStringLiteral("\n") : event->text();
      const bool typing = !typed.isEmpty() && (enter || typed[0].isPrint()) &&
                          !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
      if (typing) {
        const QTextCursor c = textCursor();
        const LONG after = Length() - (c.selectionEnd() - c.selectionStart()) + static_cast<LONG>(typed.size());
        if (after > limit) {
          Beep();
          NotifyCommand(common.hwnd, EN_MAXTEXT);
          event->accept();
          return;
        }
      }
    }
    // Ctrl+Enter starts a new paragraph, as Enter does (Qt takes it for no text).
    if (!isReadOnly() && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        (event->modifiers() & Qt::ControlModifier) && !(event->modifiers() & Qt::AltModifier)) {
      const QTextCursor c = textCursor();
      if (Length() - (c.selectionEnd() - c.selectionStart()) + 1 > limit) {
        Beep();
        NotifyCommand(common.hwnd, EN_MAXTEXT);
      } else {
        QTextCursor edit = textCursor();
        edit.insertBlock();
        setTextCursor(edit);
        ensureCursorVisible();
      }
      event->accept();
      return;
    }
    QTextEdit::keyPressEvent(event);
  }

 public:
  bool Plain() const { return (textMode & TM_PLAINTEXT) != 0; }

  CHARRANGE Selection() const {
    const QTextCursor c = textCursor();
    return {c.selectionStart(), c.selectionEnd()};
  }

  void Select(LONG start, LONG end) {
    const LONG length = Length();
    if (start == 0 && end == -1) {
      end = length;
    } else if (start < 0) {  // only removes the selection
      QTextCursor c = textCursor();
      c.clearSelection();
      setTextCursor(c);
      return;
    }
    if (end < 0 || end > length) end = length;
    start = std::min(start, length);
    QTextCursor c = textCursor();
    c.setPosition(start);
    c.setPosition(end, QTextCursor::KeepAnchor);  // the caret goes to the end given second
    setTextCursor(c);
  }

  // The control's text with paragraph ends as `separator`.
  QString Text(const QString& separator) const {
    QString text = toPlainText();
    if (separator != u"\n"_qs) text.replace(u'\n', separator);
    return text;
  }

  void TextChanged() {
    const QString now = toPlainText();
    if (now == lastText) return;
    lastText = now;
    if (quiet == 0 && (eventMask & ENM_CHANGE)) NotifyCommand(common.hwnd, EN_CHANGE);
  }

  // A change made by code notifies once (with ENM_CHANGE), however many steps Qt takes.
  template <class F>
  auto ByCode(F&& change) {
    const QString before = lastText;
    ++quiet;
    auto result = change();
    --quiet;
    lastText = before;
    TextChanged();
    return result;
  }

  void SelectionChanged() {
    const CHARRANGE now = Selection();
    if (now.cpMin == lastSel.cpMin && now.cpMax == lastSel.cpMax) return;
    lastSel = now;
    if (!(eventMask & ENM_SELCHANGE)) return;
    SELCHANGE sc{};
    sc.nmhdr.code = EN_SELCHANGE;
    sc.chrg = now;
    sc.seltyp = now.cpMin == now.cpMax ? SEL_EMPTY : SEL_TEXT;
    NotifyParent(common.hwnd, &sc.nmhdr);
  }

  // The link under a point of the client area, as a document range.
  std::optional<CHARRANGE> LinkAt(QPoint client) const {
    if (highlighter == nullptr) return std::nullopt;
    const QPoint inViewport = viewport()->mapFrom(this, client);
    const QPointF inDoc(inViewport.x() + horizontalScrollBar()->value(),
                        inViewport.y() + verticalScrollBar()->value());
    const int pos = document()->documentLayout()->hitTest(inDoc, Qt::ExactHit);
    if (pos < 0) return std::nullopt;
    const QTextBlock block = document()->findBlock(pos);
    const int inBlock = pos - block.position();
    for (const auto& [start, end] : LinksIn(block.text())) {
      if (inBlock >= start && inBlock < end) {
        return CHARRANGE{block.position() + start, block.position() + end};
      }
    }
    return std::nullopt;
  }
};

RichEdit* StateOf(HWND hwnd) { return dynamic_cast<RichEdit*>(WidgetOf(hwnd)); }

QString FaceOf(const QTextCharFormat& f, const QFont& fallback) {
  QStringList families = f.fontFamilies().toStringList();
  if (families.isEmpty() && f.hasProperty(QTextFormat::FontFamily))
    families.append(f.property(QTextFormat::FontFamily).toString());
  if (!families.isEmpty() && !families.front().isEmpty()) return families.front();
  return fallback.families().isEmpty() ? fallback.family() : fallback.families().front();
}

Props PropsOf(const QTextCharFormat& f, const QTextDocument& doc) {
  Props p;
  const QFont def = doc.defaultFont();
  const int weight = f.hasProperty(QTextFormat::FontWeight) ? f.fontWeight() : def.weight();
  p.weight = weight;
  p.bold = weight > QFont::Medium;
  p.italic = f.hasProperty(QTextFormat::FontItalic) ? f.fontItalic() : def.italic();
  p.underline = f.hasProperty(QTextFormat::TextUnderlineStyle) || f.hasProperty(QTextFormat::FontUnderline)
                    ? f.fontUnderline()
                    : def.underline();
  p.strike = f.hasProperty(QTextFormat::FontStrikeOut) ? f.fontStrikeOut() : def.strikeOut();
  if (f.hasProperty(QTextFormat::ForegroundBrush) && f.foreground().style() != Qt::NoBrush) {
    p.autoColor = false;
    p.color = gdi::ColorRefOf(f.foreground().color());
  }
  if (f.hasProperty(QTextFormat::BackgroundBrush) && f.background().style() != Qt::NoBrush) {
    p.autoBack = false;
    p.back = gdi::ColorRefOf(f.background().color());
  }
  p.face = FaceOf(f, def);
  const double points = f.fontPointSize() > 0 ? f.fontPointSize() : def.pointSizeF();
  p.twips = static_cast<LONG>(std::lround(points * 20));
  p.link = f.isAnchor();
  return p;
}

bool IsFormat2(UINT cbSize) { return cbSize >= sizeof(CHARFORMAT2W); }
bool IsFormatSize(UINT cbSize) { return cbSize == sizeof(CHARFORMATW) || cbSize >= sizeof(CHARFORMAT2W); }

void WriteProps(const Props& p, DWORD mask, CHARFORMAT2W* out, bool format2) {
  out->dwMask = mask;
  out->dwEffects = 0;
  if (p.bold) out->dwEffects |= CFE_BOLD;
  if (p.italic) out->dwEffects |= CFE_ITALIC;
  if (p.underline) out->dwEffects |= CFE_UNDERLINE;
  if (p.strike) out->dwEffects |= CFE_STRIKEOUT;
  if (p.link) out->dwEffects |= CFE_LINK;
  if (p.autoColor) out->dwEffects |= CFE_AUTOCOLOR;
  out->yHeight = p.twips;
  out->yOffset = 0;
  out->crTextColor = p.autoColor ? GetSysColor(COLOR_WINDOWTEXT) : p.color;
  out->bCharSet = 0;  // DEFAULT_CHARSET's neighbour ANSI_CHARSET: the document is UTF-16
  out->bPitchAndFamily = 0;
  const std::u16string face = ToU16(p.face.left(LF_FACESIZE - 1));
  std::fill(std::begin(out->szFaceName), std::end(out->szFaceName), u'\0');
  std::copy(face.begin(), face.end(), out->szFaceName);
  if (format2) {
    if (p.autoBack) out->dwEffects |= CFE_AUTOBACKCOLOR;
    out->wWeight = static_cast<WORD>(p.weight);
    out->crBackColor = p.autoBack ? GetSysColor(COLOR_WINDOW) : p.back;
  }
}

// The mask bits one record size can report.
DWORD ReportableMask(bool format2) {
  DWORD mask = CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE | CFM_STRIKEOUT | CFM_COLOR | CFM_FACE |
               CFM_SIZE | CFM_CHARSET | CFM_OFFSET | CFM_PROTECTED | CFM_LINK;
  if (format2) mask |= CFM_WEIGHT | CFM_BACKCOLOR;
  return mask;
}

// Clears the mask bits of properties in which `other` differs from `first`.
DWORD Differences(const Props& a, const Props& b) {
  DWORD differ = 0;
  if (a.bold != b.bold) differ |= CFM_BOLD;
  if (a.weight != b.weight) differ |= CFM_WEIGHT;
  if (a.italic != b.italic) differ |= CFM_ITALIC;
  if (a.underline != b.underline) differ |= CFM_UNDERLINE;
  if (a.strike != b.strike) differ |= CFM_STRIKEOUT;
  if (a.link != b.link) differ |= CFM_LINK;
  if (a.autoColor != b.autoColor || (!a.autoColor && a.color != b.color)) differ |= CFM_COLOR;
  if (a.autoBack != b.autoBack || (!a.autoBack && a.back != b.back)) differ |= CFM_BACKCOLOR;
  if (a.face != b.face) differ |= CFM_FACE;
  if (a.twips != b.twips) differ |= CFM_SIZE;
  return differ;
}

LRESULT GetCharFormat(RichEdit* e, WPARAM which, CHARFORMAT2W* out) {
  if (out == nullptr || !IsFormatSize(out->cbSize)) return 0;
  const bool format2 = IsFormat2(out->cbSize);
  const DWORD reportable = ReportableMask(format2);
  QTextDocument& doc = *e->document();
  if (which == SCF_DEFAULT) {
    QTextCharFormat f;
    f.setFont(doc.defaultFont());
    WriteProps(PropsOf(f, doc), reportable, out, format2);
    return reportable;
  }
  const QTextCursor cursor = e->textCursor();
  if (!cursor.hasSelection()) {
    WriteProps(PropsOf(cursor.charFormat(), doc), reportable, out, format2);
    return reportable;
  }
  const int start = cursor.selectionStart();
  const int end = cursor.selectionEnd();
  std::optional<Props> first;
  DWORD differ = 0;
  for (QTextBlock b = doc.findBlock(start); b.isValid() && b.position() < end; b = b.next()) {
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextFragment frag = it.fragment();
      if (!frag.isValid()) continue;
      const int fs = frag.position();
      const int fe = fs + frag.length();
      if (fe <= start || fs >= end) continue;
      const Props p = PropsOf(frag.charFormat(), doc);
      if (!first) {
        first = p;
      } else {
        differ |= Differences(*first, p);
      }
    }
  }
  if (!first) first = PropsOf(cursor.charFormat(), doc);  // only paragraph ends selected
  const DWORD mask = reportable & ~differ;
  WriteProps(*first, mask, out, format2);
  return mask;
}

QTextCharFormat FormatFrom(const CHARFORMAT2W& in) {
  const bool format2 = IsFormat2(in.cbSize);
  QTextCharFormat f;
  const DWORD m = in.dwMask;
  if (format2 && (m & CFM_WEIGHT) && in.wWeight != 0) f.setFontWeight(in.wWeight);
  if (m & CFM_BOLD) f.setFontWeight((in.dwEffects & CFE_BOLD) ? QFont::Bold : QFont::Normal);
  if (m & CFM_ITALIC) f.setFontItalic((in.dwEffects & CFE_ITALIC) != 0);
  if (m & CFM_UNDERLINE) f.setFontUnderline((in.dwEffects & CFE_UNDERLINE) != 0);
  if (m & CFM_STRIKEOUT) f.setFontStrikeOut((in.dwEffects & CFE_STRIKEOUT) != 0);
  if (m & CFM_COLOR) {
    if (in.dwEffects & CFE_AUTOCOLOR) {
      f.setForeground(QBrush(Qt::NoBrush));
    } else {
      f.setForeground(gdi::QColorOf(in.crTextColor));
    }
  }
  if (format2 && (m & CFM_BACKCOLOR)) {
    if (in.dwEffects & CFE_AUTOBACKCOLOR) {
      f.setBackground(QBrush(Qt::NoBrush));
    } else {
      f.setBackground(gdi::QColorOf(in.crBackColor));
    }
  }
  if (m & CFM_FACE) {
    std::size_t n = 0;
    while (n < LF_FACESIZE && in.szFaceName[n] != 0) ++n;
    const QString face = QString::fromUtf16(in.szFaceName, static_cast<qsizetype>(n));
    if (!face.isEmpty()) f.setFontFamilies(QStringList{face, gdi::SubstituteFace(face)});
  }
  if ((m & CFM_SIZE) && in.yHeight > 0) f.setFontPointSize(in.yHeight / 20.0);
  return f;
}

// Applies a format to the whole text and to what is typed next.
void MergeAll(RichEdit* e, const QTextCharFormat& f) {
  QTextCursor all(e->document());
  all.select(QTextCursor::Document);
  all.mergeCharFormat(f);
  e->mergeCurrentCharFormat(f);
}

void MergeDefault(RichEdit* e, const QTextCharFormat& f) {
  QFont font = e->document()->defaultFont();
  if (f.hasProperty(QTextFormat::FontFamilies)) font.setFamilies(f.fontFamilies().toStringList());
  if (f.hasProperty(QTextFormat::FontPointSize)) font.setPointSizeF(f.fontPointSize());
  if (f.hasProperty(QTextFormat::FontWeight)) font.setWeight(static_cast<QFont::Weight>(f.fontWeight()));
  if (f.hasProperty(QTextFormat::FontItalic)) font.setItalic(f.fontItalic());
  if (f.hasProperty(QTextFormat::FontUnderline) || f.hasProperty(QTextFormat::TextUnderlineStyle))
    font.setUnderline(f.fontUnderline());
  if (f.hasProperty(QTextFormat::FontStrikeOut)) font.setStrikeOut(f.fontStrikeOut());
  e->document()->setDefaultFont(font);
  if (e->document()->isEmpty()) e->mergeCurrentCharFormat(f);
}

LRESULT SetCharFormat(RichEdit* e, WPARAM which, const CHARFORMAT2W* in) {
  if (in == nullptr || !IsFormatSize(in->cbSize)) return 0;
  const QTextCharFormat f = FormatFrom(*in);
  if (which & SCF_ALL || (e->Plain() && (which & (SCF_SELECTION | SCF_WORD)))) {
    // Plain text has one format: whatever the program formats applies to all of it.
    MergeAll(e, f);
    if (e->Plain()) MergeDefault(e, f);
    return TRUE;
  }
  if (which & SCF_SELECTION) {
    QTextCursor c = e->textCursor();
    if (c.hasSelection()) {
      c.mergeCharFormat(f);
    } else {
      e->mergeCurrentCharFormat(f);
    }
    return TRUE;
  }
  if (which == SCF_DEFAULT) {
    MergeDefault(e, f);
    return TRUE;
  }
  return 0;
}

// The program's line ends (CRLF, or a lone CR or LF) to paragraph ends.
QString FromProgramText(QString text) {
  text.replace(u"\r\n"_qs, u"\n"_qs);
  text.replace(u'\r', u'\n');
  return text;
}

// Replaces the selection (or everything) by plain text in the format at the caret.
void InsertPlain(RichEdit* e, const QString& programText, bool selectionOnly) {
  QTextCursor c = e->textCursor();
  if (!selectionOnly) {
    const QTextCharFormat keep = c.charFormat();
    c.select(QTextCursor::Document);
    c.removeSelectedText();
    c.setCharFormat(keep);
  }
  c.insertText(FromProgramText(programText));
  e->setTextCursor(c);
}

bool InsertRtf(RichEdit* e, const std::string& rtf, bool selectionOnly) {
  QTextDocument parsed;
  parsed.setDefaultFont(e->document()->defaultFont());
  if (!ReadRtf(rtf, &parsed, nullptr)) return false;
  if (e->Plain()) {
    InsertPlain(e, parsed.toPlainText(), selectionOnly);
    return true;
  }
  QTextCursor c = e->textCursor();
  if (!selectionOnly) c.select(QTextCursor::Document);
  c.insertFragment(QTextDocumentFragment(&parsed));
  e->setTextCursor(c);
  return true;
}

bool LooksLikeRtf(const QString& text) { return text.startsWith(u"{\\rtf"_qs); }

LRESULT StreamIn(RichEdit* e, WPARAM format, EDITSTREAM* es) {
  if (es == nullptr || es->pfnCallback == nullptr) return 0;
  es->dwError = 0;
  std::string bytes;
  for (;;) {
    char buffer[kStreamChunk];
    LONG got = 0;
    const DWORD rc = es->pfnCallback(es->dwCookie, reinterpret_cast<BYTE*>(buffer), kStreamChunk, &got);
    if (rc != 0) {
      // What arrived before the failure is not half-inserted: the content stays whole.
      es->dwError = rc;
      return 0;
    }
    if (got <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(std::min(got, kStreamChunk)));
  }
  const bool selectionOnly = (format & SFF_SELECTION) != 0;
  const UINT kind = static_cast<UINT>(format) & 0x0F;
  LRESULT count = 0;
  if (kind == SF_RTF || kind == SF_RTFNOOBJS) {
    if (!InsertRtf(e, bytes, selectionOnly)) {
      es->dwError = kRichEditStreamBadData;
      return 0;
    }
    count = e->Length();
  } else {
    QString text;
    if (format & SF_UNICODE) {
      text = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.data()),
                                static_cast<qsizetype>(bytes.size() / 2));
    } else if (!bytes.empty()) {
      const int n = MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
      std::u16string wide(static_cast<std::size_t>(std::max(n, 0)), u'\0');
      if (n > 0) MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), n);
      text = QString::fromUtf16(wide.data(), static_cast<qsizetype>(wide.size()));
    }
    InsertPlain(e, text, selectionOnly);
    count = FromProgramText(text).size();  // the control's characters: a line end is one
  }
  if (!selectionOnly) {
    e->Select(0, 0);
    e->document()->setModified(false);
  }
  return count;
}

LRESULT StreamOut(RichEdit* e, WPARAM format, EDITSTREAM* es) {
  if (es == nullptr || es->pfnCallback == nullptr) return 0;
  es->dwError = 0;
  const bool selectionOnly = (format & SFF_SELECTION) != 0;
  const UINT kind = static_cast<UINT>(format) & 0x0F;
  std::string bytes;
  LRESULT count = 0;
  if (kind == SF_RTF || kind == SF_RTFNOOBJS) {
    if (selectionOnly) {
      QTextDocument part;
      part.setDefaultFont(e->document()->defaultFont());
      QTextCursor(&part).insertFragment(e->textCursor().selection());
      bytes = WriteRtf(part);
      count = part.characterCount() - 1;
    } else {
      bytes = WriteRtf(*e->document());
      count = e->Length();
    }
  } else {
    QString text = selectionOnly ? e->textCursor().selection().toPlainText() : e->toPlainText();
    count = text.size();
    text.replace(u'\n', u"\r\n"_qs);
    if (format & SF_UNICODE) {
      bytes.assign(reinterpret_cast<const char*>(text.utf16()), static_cast<std::size_t>(text.size()) * 2);
    } else if (!text.isEmpty()) {
      const auto* wide = reinterpret_cast<const WCHAR*>(text.utf16());
      const int n = WideCharToMultiByte(CP_ACP, 0, wide, static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
      bytes.resize(static_cast<std::size_t>(std::max(n, 0)));
      if (n > 0) WideCharToMultiByte(CP_ACP, 0, wide, static_cast<int>(text.size()), bytes.data(), n, nullptr, nullptr);
    }
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const LONG chunk = static_cast<LONG>(std::min<std::size_t>(kStreamChunk, bytes.size() - done));
    LONG written = 0;
    const DWORD rc = es->pfnCallback(es->dwCookie, reinterpret_cast<BYTE*>(bytes.data() + done), chunk, &written);
    if (rc != 0) {
      es->dwError = rc;
      return 0;
    }
    if (written <= 0) {  // a callback that takes nothing would loop for ever
      es->dwError = kWriteFault;
      return 0;
    }
    done += static_cast<std::size_t>(std::min(written, chunk));
  }
  return count;
}

// ---- find -----------------------------------------------------------------------------------
bool IsWordChar(QChar c) { return c.isLetterOrNumber() || c == u'_'; }

LONG Find(RichEdit* e, DWORD flags, CHARRANGE range, const WCHAR* needleText, CHARRANGE* found) {
  if (found != nullptr) *found = {-1, -1};
  if (needleText == nullptr || *needleText == 0) return -1;
  const QString haystack = e->Text(u"\r"_qs);
  QString needle = ToQString(needleText);
  needle.replace(u"\r\n"_qs, u"\r"_qs);
  needle.replace(u'\n', u'\r');
  const LONG length = static_cast<LONG>(haystack.size());
  const Qt::CaseSensitivity cs = (flags & FR_MATCHCASE) ? Qt::CaseSensitive : Qt::CaseInsensitive;
  const bool whole = (flags & FR_WHOLEWORD) != 0;
  const LONG n = static_cast<LONG>(needle.size());
  auto wholeAt = [&](LONG at) {
    if (!whole) return true;
    if (at > 0 && IsWordChar(haystack[at - 1])) return false;
    if (at + n < length && IsWordChar(haystack[at + n])) return false;
    return true;
  };
  LONG at = -1;
  if (flags & FR_DOWN) {
    const LONG from = std::clamp<LONG>(range.cpMin, 0, length);
    const LONG limit = (range.cpMax < 0 || range.cpMax > length) ? length : range.cpMax;
    for (qsizetype i = haystack.indexOf(needle, from, cs); i >= 0 && i + n <= limit;
         i = haystack.indexOf(needle, i + 1, cs)) {
      if (wholeAt(static_cast<LONG>(i))) {
        at = static_cast<LONG>(i);
        break;
      }
    }
  } else {
    // Towards the start: the last match that ends at or before cpMin and starts at or
    // after cpMax (-1, or a value past cpMin: the start of the text).
    const LONG from = range.cpMin < 0 ? length : std::min(range.cpMin, length);
    const LONG limit = (range.cpMax < 0 || range.cpMax > from) ? 0 : range.cpMax;
    for (LONG i = from - n; i >= limit; --i) {
      if (haystack.mid(i, n).compare(needle, cs) == 0 && wholeAt(i)) {
        at = i;
        break;
      }
    }
  }
  if (at >= 0 && found != nullptr) *found = {at, at + n};
  return at;
}

// ---- printing -------------------------------------------------------------------------------
LONG TwipsToDevice(LONG twips, int dpi) { return static_cast<LONG>(std::lround(twips * static_cast<double>(dpi) / 1440.0)); }

void PreparePrintDocument(RichEdit* e, qreal width) {
  const int revision = e->document()->revision();
  if (e->printDoc && e->printRevision == revision && e->printWidth == width) return;
  e->printDoc.reset(e->document()->clone());
  if (e->layoutDevice.isNull()) {
    e->layoutDevice = QImage(1, 1, QImage::Format_RGB32);
    const int dpm = static_cast<int>(std::lround(kLayoutDpi / 0.0254));
    e->layoutDevice.setDotsPerMeterX(dpm);
    e->layoutDevice.setDotsPerMeterY(dpm);
  }
  e->printDoc->documentLayout()->setPaintDevice(&e->layoutDevice);
  e->printDoc->setDocumentMargin(0);
  e->printDoc->setTextWidth(width);
  e->printRevision = revision;
  e->printWidth = width;
}

LRESULT FormatRange(RichEdit* e, bool render, FORMATRANGE* fr) {
  if (fr == nullptr) {  // releases the formatting cache
    e->printDoc.reset();
    e->band = {};
    return 0;
  }
  const LONG length = e->Length();
  const LONG first = std::clamp<LONG>(fr->chrg.cpMin, 0, length);
  const LONG last = (fr->chrg.cpMax < 0 || fr->chrg.cpMax > length) ? length : fr->chrg.cpMax;
  // Layout units are 96-dpi pixels; twips are 1/1440 inch.
  const qreal width = (fr->rc.right - fr->rc.left) * kLayoutDpi / 1440.0;
  const qreal height = (fr->rc.bottom - fr->rc.top) * kLayoutDpi / 1440.0;
  if (width <= 0 || height <= 0) return first;
  PreparePrintDocument(e, width);
  QTextDocument& doc = *e->printDoc;
  QAbstractTextDocumentLayout* layout = doc.documentLayout();

  // The lines from `first` on, as long as they fit the height, and never past `last`.
  qreal top = -1;
  qreal bottom = 0;
  LONG next = last;
  bool stop = false;
  for (QTextBlock b = doc.findBlock(first); b.isValid() && !stop; b = b.next()) {
    const QRectF blockRect = layout->blockBoundingRect(b);
    QTextLayout* tl = b.layout();
    for (int i = 0; i < tl->lineCount(); ++i) {
      const QTextLine line = tl->lineAt(i);
      const LONG lineStart = b.position() + line.textStart();
      const LONG lineEnd = lineStart + line.textLength();
      if (lineEnd <= first && !(lineStart == first)) continue;
      if (lineStart >= last) {
        next = std::max(first, std::min(lineStart, last));
        stop = true;
        break;
      }
      const qreal lineTop = blockRect.top() + line.y();
      const qreal lineBottom = lineTop + line.height();
      if (top < 0) top = lineTop;
      if (lineBottom - top > height && bottom > 0) {  // the first line always goes, so pages advance
        next = lineStart;
        stop = true;
        break;
      }
      bottom = lineBottom;
    }
  }
  if (top < 0) top = 0;
  if (!stop) next = last;
  e->band = {fr->hdc, top, bottom - top, fr->rc, true};
  if (render) {
    RECT device{};
    SendMessageW(e->common.hwnd, EM_DISPLAYBAND, 0, reinterpret_cast<LPARAM>(&device));
  }
  return next;
}

LRESULT DisplayBand(RichEdit* e) {
  if (!e->band.valid || !e->printDoc) return FALSE;
  const RichEdit::Band band = e->band;
  const int dpiX = GetDeviceCaps(band.hdc, LOGPIXELSX);
  const int dpiY = GetDeviceCaps(band.hdc, LOGPIXELSY);
  if (dpiX <= 0 || dpiY <= 0) return FALSE;
  QTextDocument* doc = e->printDoc.get();
  const bool ok = gdi::PaintOnDC(band.hdc, [&](QPainter& painter) {
    painter.translate(TwipsToDevice(band.rcTwips.left, dpiX), TwipsToDevice(band.rcTwips.top, dpiY));
    painter.scale(dpiX / kLayoutDpi, dpiY / kLayoutDpi);
    const QRectF clip(0, 0, e->printWidth, band.height);
    painter.setClipRect(clip);
    painter.translate(0, -band.top);
    QAbstractTextDocumentLayout::PaintContext context;
    context.clip = QRectF(0, band.top, e->printWidth, band.height);
    context.palette.setColor(QPalette::Text, Qt::black);
    doc->documentLayout()->draw(&painter, context);
  });
  return ok ? TRUE : FALSE;
}

// ---- creation and messages ------------------------------------------------------------------
void ApplyReadOnly(RichEdit* e, bool readOnly) {
  e->setReadOnly(readOnly);
  e->options = readOnly ? (e->options | ECO_READONLY) : (e->options & ~ECO_READONLY);
  const DWORD style = StyleOf(e->common.hwnd);
  const DWORD wanted = readOnly ? (style | ES_READONLY) : (style & ~ES_READONLY);
  if (wanted != style) SetWindowLongPtrW(e->common.hwnd, GWL_STYLE, static_cast<LONG_PTR>(static_cast<LONG>(wanted)));
}

void SetWindowText(RichEdit* e, const QString& text) {
  if (LooksLikeRtf(text) && InsertRtf(e, text.toStdString(), false)) {
    e->Select(0, 0);
    return;
  }
  InsertPlain(e, text, false);
  e->Select(0, 0);
}

QWidget* Create(HWND hwnd, const CREATESTRUCTW& cs, QWidget* parent) {
  auto* e = new RichEdit(parent);
  e->common.hwnd = hwnd;
  const auto style = static_cast<DWORD>(cs.style);
  e->setAcceptRichText(false);  // pastes come in as text, formats stay the program's
  e->setLineWrapMode((style & WS_HSCROLL) && !(style & ES_AUTOHSCROLL) ? QTextEdit::WidgetWidth
                     : (style & WS_HSCROLL)                            ? QTextEdit::NoWrap
                                                                       : QTextEdit::WidgetWidth);
  e->setVerticalScrollBarPolicy((style & WS_VSCROLL) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  e->setHorizontalScrollBarPolicy((style & WS_HSCROLL) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  QFont font;
  font.setFamilies({QStringLiteral("Arial"), gdi::SubstituteFace(QStringLiteral("Arial"))});
  font.setPointSizeF(10);
  e->document()->setDefaultFont(font);
  e->document()->setDocumentMargin(1);
  if (style & ES_READONLY) {
    e->setReadOnly(true);
    e->options |= ECO_READONLY;
  }
  {
    QSignalBlocker block(e);
    const QString text = ToQString(cs.lpszName);
    if (!text.isEmpty()) SetWindowText(e, text);
  }
  e->lastText = e->toPlainText();
  e->document()->setModified(false);
  QObject::connect(e, &QTextEdit::textChanged, e, [e] { e->TextChanged(); });
  QObject::connect(e, &QTextEdit::cursorPositionChanged, e, [e] { e->SelectionChanged(); });
  QObject::connect(e, &QTextEdit::selectionChanged, e, [e] { e->SelectionChanged(); });
  return e;
}

LRESULT LinkMouse(RichEdit* e, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (e->eventMask & ENM_LINK) {
    const QPoint client(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
    if (auto link = e->LinkAt(client)) {
      ENLINK en{};
      en.nmhdr.code = EN_LINK;
      en.msg = message;
      en.wParam = wParam;
      en.lParam = lParam;
      en.chrg = *link;
      if (NotifyParent(hwnd, &en.nmhdr) != 0) return 0;  // the parent took the click
    }
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

LRESULT CopyRange(const QString& text, WCHAR* buffer) {
  if (buffer == nullptr) return 0;
  std::copy(text.utf16(), text.utf16() + text.size(), buffer);
  buffer[text.size()] = 0;
  return text.size();
}

LRESULT Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  RichEdit* e = StateOf(hwnd);
  if (e == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
  switch (message) {
    case WM_SETFONT: {
      // A rich edit takes the font as the format of all its text.
      e->common.font = reinterpret_cast<HFONT>(wParam);
      LOGFONTW lf{};
      if (wParam != 0 && GetObjectW(reinterpret_cast<HGDIOBJ>(wParam), sizeof(lf), &lf) == sizeof(lf)) {
        CHARFORMAT2W cf{};
        cf.cbSize = sizeof(cf);
        cf.dwMask = CFM_FACE | CFM_SIZE | CFM_BOLD | CFM_ITALIC;
        std::copy(std::begin(lf.lfFaceName), std::end(lf.lfFaceName), cf.szFaceName);
        const LONG pixels = lf.lfHeight < 0 ? -lf.lfHeight : (lf.lfHeight > 0 ? lf.lfHeight * 3 / 4 + 1 : 13);
        cf.yHeight = static_cast<LONG>(std::lround(pixels * 72.0 / 96.0 * 20.0));
        cf.dwEffects = (lf.lfWeight >= 600 ? CFE_BOLD : 0) | (lf.lfItalic ? CFE_ITALIC : 0);
        QSignalBlocker block(e);
        const QTextCharFormat f = FormatFrom(cf);
        MergeAll(e, f);
        MergeDefault(e, f);
      }
      return 0;
    }
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(e->common.font);
    case WM_SETTEXT: {
      e->ByCode([&] {
        SetWindowText(e, ToQString(reinterpret_cast<const WCHAR*>(lParam)));
        return 0;
      });
      DefWindowProcW(hwnd, message, wParam, lParam);
      e->document()->setModified(false);
      return TRUE;
    }
    case WM_GETTEXT:
      return CopyOut(e->Text(u"\r\n"_qs), reinterpret_cast<WCHAR*>(lParam), wParam);
    case WM_GETTEXTLENGTH:
      return e->Text(u"\r\n"_qs).size();
    case WM_GETDLGCODE: {
      LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
      if (!(StyleOf(hwnd) & ES_MULTILINE)) return code;
      const auto* msg = reinterpret_cast<const MSG*>(lParam);
      if (msg != nullptr && msg->message == WM_KEYDOWN &&
          (msg->wParam == VK_TAB || msg->wParam == VK_ESCAPE ||
           (msg->wParam == VK_RETURN && !(StyleOf(hwnd) & ES_WANTRETURN)))) {
        return code;
      }
      return code | DLGC_WANTALLKEYS;
    }
    case WM_SETFOCUS: {
      const LRESULT result = DefWindowProcW(hwnd, message, wParam, lParam);
      NotifyCommand(hwnd, EN_SETFOCUS);
      return result;
    }
    case WM_KILLFOCUS: {
      const LRESULT result = DefWindowProcW(hwnd, message, wParam, lParam);
      NotifyCommand(hwnd, EN_KILLFOCUS);
      return result;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
      return LinkMouse(e, hwnd, message, wParam, lParam);
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CHAR:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
    case WM_SYSCHAR:
      if (e->eventMask & ENM_KEYEVENTS) {
        MSGFILTER filter{};
        filter.nmhdr.code = EN_MSGFILTER;
        filter.msg = message;
        filter.wParam = wParam;
        filter.lParam = lParam;
        if (NotifyParent(hwnd, &filter.nmhdr) != 0) return 0;  // the parent took the key
      }
      return DefWindowProcW(hwnd, message, wParam, lParam);
    case WM_CUT:
      e->cut();
      return 0;
    case WM_COPY:
      e->copy();
      return 0;
    case WM_PASTE:
      e->paste();
      return 0;
    case WM_CLEAR:
      e->textCursor().removeSelectedText();
      return 0;
    case WM_UNDO:
    case EM_UNDO:
      if (!e->document()->isUndoAvailable()) return FALSE;
      e->undo();
      return TRUE;
    case EM_REDO:
      if (!e->document()->isRedoAvailable()) return FALSE;
      e->redo();
      return TRUE;
    case EM_CANUNDO:
      return e->document()->isUndoAvailable() ? TRUE : FALSE;
    case EM_CANREDO:
      return e->document()->isRedoAvailable() ? TRUE : FALSE;
    case EM_EMPTYUNDOBUFFER:
      e->document()->clearUndoRedoStacks();
      return 0;
    case EM_SETREADONLY:
      ApplyReadOnly(e, wParam != 0);
      return TRUE;
    case EM_SETOPTIONS: {
      const auto flags = static_cast<DWORD>(lParam);
      DWORD next = e->options;
      switch (static_cast<WORD>(wParam)) {
        case ECOOP_SET: next = flags; break;
        case ECOOP_OR: next |= flags; break;
        case ECOOP_AND: next &= flags; break;
        case ECOOP_XOR: next ^= flags; break;
        default: return e->options;
      }
      e->options = next;
      ApplyReadOnly(e, (next & ECO_READONLY) != 0);
      return e->options;
    }
    case EM_GETOPTIONS:
      return e->options;
    case EM_SETEVENTMASK: {
      const DWORD previous = e->eventMask;
      e->eventMask = static_cast<DWORD>(lParam);
      return previous;
    }
    case EM_GETEVENTMASK:
      return e->eventMask;
    case EM_AUTOURLDETECT:
      if (wParam != 0 && e->highlighter == nullptr) {
        e->highlighter = new LinkHighlighter(e->document());
      } else if (wParam == 0 && e->highlighter != nullptr) {
        delete e->highlighter;
        e->highlighter = nullptr;
      }
      return 0;
    case EM_SETTEXTMODE: {
      // Only an empty control changes its mode, as on Windows (non-zero: refused).
      if (e->Length() != 0) return 1;
      const auto mode = static_cast<UINT>(wParam);
      if (mode & TM_PLAINTEXT) e->textMode = (e->textMode & ~TM_RICHTEXT) | TM_PLAINTEXT;
      if (mode & TM_RICHTEXT) e->textMode = (e->textMode & ~TM_PLAINTEXT) | TM_RICHTEXT;
      if (mode & (TM_SINGLELEVELUNDO | TM_MULTILEVELUNDO))
        e->textMode = (e->textMode & ~(TM_SINGLELEVELUNDO | TM_MULTILEVELUNDO)) | (mode & (TM_SINGLELEVELUNDO | TM_MULTILEVELUNDO));
      if (mode & (TM_SINGLECODEPAGE | TM_MULTICODEPAGE))
        e->textMode = (e->textMode & ~(TM_SINGLECODEPAGE | TM_MULTICODEPAGE)) | (mode & (TM_SINGLECODEPAGE | TM_MULTICODEPAGE));
      return 0;
    }
    case EM_GETTEXTMODE:
      return e->textMode;
    case EM_EXLIMITTEXT:
      e->limit = lParam > 0 ? static_cast<LONG>(lParam) : kDefaultRichEditLimit;
      return 0;
    case EM_LIMITTEXT:
      e->limit = wParam > 0 ? static_cast<LONG>(wParam) : kDefaultRichEditLimit;
      return 0;
    case EM_GETLIMITTEXT:
      return e->limit;
    case EM_GETSEL: {
      const CHARRANGE r = e->Selection();
      if (wParam != 0) *reinterpret_cast<DWORD*>(wParam) = static_cast<DWORD>(r.cpMin);
      if (lParam != 0) *reinterpret_cast<DWORD*>(lParam) = static_cast<DWORD>(r.cpMax);
      if (r.cpMax > 0xFFFF) return -1;
      return MAKELRESULT(static_cast<WORD>(r.cpMin), static_cast<WORD>(r.cpMax));
    }
    case EM_SETSEL:
      e->Select(static_cast<LONG>(static_cast<int>(wParam)), static_cast<LONG>(lParam));
      return 0;
    case EM_EXGETSEL:
      if (lParam != 0) *reinterpret_cast<CHARRANGE*>(lParam) = e->Selection();
      return 0;
    case EM_EXSETSEL: {
      if (lParam == 0) return 0;
      const CHARRANGE r = *reinterpret_cast<const CHARRANGE*>(lParam);
      e->Select(r.cpMin, r.cpMax);
      return e->Selection().cpMax;
    }
    case EM_HIDESELECTION:
      return 0;
    case EM_SELECTIONTYPE: {
      const CHARRANGE r = e->Selection();
      return r.cpMin == r.cpMax ? SEL_EMPTY : SEL_TEXT;
    }
    case EM_GETSELTEXT:
      return CopyRange(e->textCursor().selection().toPlainText().replace(u'\n', u'\r'),
                       reinterpret_cast<WCHAR*>(lParam));
    case EM_GETTEXTRANGE: {
      auto* range = reinterpret_cast<TEXTRANGEW*>(lParam);
      if (range == nullptr) return 0;
      const QString text = e->Text(u"\r"_qs);
      const LONG length = static_cast<LONG>(text.size());
      const LONG from = std::clamp<LONG>(range->chrg.cpMin, 0, length);
      const LONG to = range->chrg.cpMax < 0 ? length : std::clamp<LONG>(range->chrg.cpMax, from, length);
      return CopyRange(text.mid(from, to - from), range->lpstrText);
    }
    case EM_REPLACESEL:
      return e->ByCode([&] {
        QTextCursor c = e->textCursor();
        c.insertText(FromProgramText(ToQString(reinterpret_cast<const WCHAR*>(lParam))));
        e->setTextCursor(c);
        return LRESULT{0};
      });
    case EM_GETTEXTLENGTHEX: {
      const auto* gtl = reinterpret_cast<const GETTEXTLENGTHEX*>(wParam);
      const DWORD flags = gtl != nullptr ? gtl->flags : GTL_DEFAULT;
      const QString text = e->Text((flags & GTL_USECRLF) ? u"\r\n"_qs : u"\r"_qs);
      if ((flags & GTL_NUMBYTES) && gtl != nullptr && gtl->codepage != 1200 && !text.isEmpty()) {
        return WideCharToMultiByte(gtl->codepage, 0, reinterpret_cast<const WCHAR*>(text.utf16()),
                                   static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
      }
      if ((flags & GTL_NUMBYTES) && gtl != nullptr && gtl->codepage == 1200) return text.size() * 2;
      return text.size();
    }
    case EM_GETMODIFY:
      return e->document()->isModified() ? TRUE : FALSE;
    case EM_SETMODIFY:
      e->document()->setModified(wParam != 0);
      return 0;
    case EM_GETLINECOUNT:
      return e->document()->blockCount();
    case EM_EXLINEFROMCHAR:
      return e->document()->findBlock(static_cast<int>(lParam)).blockNumber();
    case EM_LINEINDEX: {
      const int line = static_cast<int>(wParam) < 0 ? e->textCursor().blockNumber() : static_cast<int>(wParam);
      const QTextBlock b = e->document()->findBlockByNumber(line);
      return b.isValid() ? b.position() : -1;
    }
    case EM_FINDTEXTEXW: {
      auto* ft = reinterpret_cast<FINDTEXTEXW*>(lParam);
      if (ft == nullptr) return -1;
      return Find(e, static_cast<DWORD>(wParam), ft->chrg, ft->lpstrText, &ft->chrgText);
    }
    case EM_FINDTEXTW: {
      const auto* ft = reinterpret_cast<const FINDTEXTW*>(lParam);
      if (ft == nullptr) return -1;
      return Find(e, static_cast<DWORD>(wParam), ft->chrg, ft->lpstrText, nullptr);
    }
    case EM_GETCHARFORMAT:
      return GetCharFormat(e, wParam, reinterpret_cast<CHARFORMAT2W*>(lParam));
    case EM_SETCHARFORMAT:
      return SetCharFormat(e, wParam, reinterpret_cast<const CHARFORMAT2W*>(lParam));
    case EM_SETBKGNDCOLOR: {
      QPalette palette = e->palette();
      const COLORREF previous = gdi::ColorRefOf(palette.color(QPalette::Base));
      palette.setColor(QPalette::Base, wParam != 0 ? gdi::QColorOf(GetSysColor(COLOR_WINDOW))
                                                   : gdi::QColorOf(static_cast<COLORREF>(lParam)));
      e->setPalette(palette);
      return previous;
    }
    case EM_SCROLLCARET:
      e->ensureCursorVisible();
      return 0;
    case WM_VSCROLL: {
      // A program's request for either end; the bar's own moves reach Qt directly.
      QScrollBar* bar = e->verticalScrollBar();
      if (LOWORD(wParam) == SB_TOP) {
        bar->setValue(bar->minimum());
      } else if (LOWORD(wParam) == SB_BOTTOM) {
        bar->setValue(bar->maximum());
      } else {
        return DefWindowProcW(hwnd, message, wParam, lParam);
      }
      return 0;
    }
    case EM_STREAMIN:
      return e->ByCode([&] { return StreamIn(e, wParam, reinterpret_cast<EDITSTREAM*>(lParam)); });
    case EM_STREAMOUT:
      return StreamOut(e, wParam, reinterpret_cast<EDITSTREAM*>(lParam));
    case EM_FORMATRANGE:
      return FormatRange(e, wParam != 0, reinterpret_cast<FORMATRANGE*>(lParam));
    case EM_DISPLAYBAND:
      return DisplayBand(e);
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

const bool g_registered = [] {
  RegisterSystemClass(ControlClass(MSFTEDIT_CLASS, &Create, &Procedure, CS_DBLCLKS));
  RegisterSystemClass(ControlClass(RICHEDIT_CLASSW, &Create, &Procedure, CS_DBLCLKS));
  return true;
}();

}  // namespace
}  // namespace pgr::ui::ctl
