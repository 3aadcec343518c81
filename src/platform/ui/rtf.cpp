/*
 * Converts between RTF text and a QTextDocument, in both directions. ReadRtf clears the document
 * and runs a Reader, which walks the text once, keeps formatting on a stack with one State per
 * open group, and gathers characters of one format before inserting them. Bytes waiting to be
 * decoded are flushed before a formatting word or a brace takes effect, so they keep the format
 * they were read under. WriteRtf runs a Writer, which builds the body first because that fills the
 * font and colour tables the header prints.
 */
#include "platform/ui/rtf.h"

#include <QColor>
#include <QFont>
#include <QString>
#include <QStringList>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/sys/codepage.h"

namespace pgr::ui {
namespace {

// Limits open groups: with 100 on the stack, the next '{' fails the read.
constexpr int kMaxDepth = 100;
// The RTF default: \fs24 until a \fs says otherwise.
constexpr int kDefaultHalfPoints = 24;
constexpr UINT kDefaultCodePage = 1252;

// \fcharset values and the code page their \'hh bytes are in. Charset 1 ("default") and
// any charset not listed fall back to the document's \ansicpg.
struct CharsetCodePage {
  int charset;
  UINT codePage;
};
// Searched in both directions, first match wins. Each code page appears once, so charset to code
// page and back gives the starting value; a second row for the same code page would never be found
// by CharsetOfCodePage.
constexpr CharsetCodePage kCharsets[] = {
    {0, 1252},   {128, 932},  {129, 949},  {134, 936},  {136, 950},  {161, 1253}, {162, 1254},
    {177, 1255}, {178, 1256}, {186, 1257}, {204, 1251}, {238, 1250}, {222, 874},
};

std::optional<UINT> CodePageOfCharset(int charset) {
  for (const auto& entry : kCharsets) {
    if (entry.charset == charset) return entry.codePage;
  }
  return std::nullopt;
}

std::optional<int> CharsetOfCodePage(UINT codePage) {
  for (const auto& entry : kCharsets) {
    if (entry.codePage == codePage) return entry.charset;
  }
  return std::nullopt;
}

// Lead bytes of the double-byte code pages: a DBCS character written by a rich edit may
// have its trail byte as a plain character (e.g. \'95\\ or \'83A), so the reader must know
// that a lone \'hh still waits for its second byte.
bool IsLeadByte(UINT codePage, unsigned char byte) {
  switch (codePage) {
    case 932:
      return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
    case 936:
    case 949:
    case 950:
      return byte >= 0x81 && byte <= 0xFE;
    default:
      return false;
  }
}

// Windows takes 0 as "the current ANSI code page", which would make the result depend on the
// machine, so it is refused along with UTF-8 and code pages this system does not have.
bool IsKnownCodePage(UINT codePage) {
  return codePage != 0 && codePage != CP_UTF8 && IsValidCodePage(codePage);
}

// Destinations whose content is never text of the document, skipped even without \*.
constexpr std::string_view kSkippedDestinations[] = {
    "info",     "stylesheet", "generator", "pict",        "object",   "header",
    "footer",   "headerl",    "headerr",   "headerf",     "footerl",  "footerr",
    "footerf",  "footnote",   "fldinst",   "listtable",   "listoverridetable",
    "rsidtbl",  "xmlnstbl",   "themedata", "colorschememapping", "latentstyles",
    "datastore", "pntext",    "pntxta",    "pntxtb",      "revtbl",   "filetbl",
    "mmathPr",  "bkmkstart",  "bkmkend",   "annotation",  "atnid",    "atnauthor",
};

bool IsSkippedDestination(std::string_view word) {
  for (auto skipped : kSkippedDestinations) {
    if (skipped == word) return true;
  }
  return false;
}

// Where the text of a group goes: into the document, nowhere, into a font's name, or into the
// colour list as entry separators.
enum class Destination { kText, kSkip, kFontTable, kColorTable };

// One font table entry, filled piece by piece: \f creates it, \fcharset sets the code page, and
// characters extend the name until a ';' sets nameDone. Later characters for the same number are
// then ignored.
struct FontEntry {
  QString name;
  bool nameDone = false;
  std::optional<UINT> codePage;  // from \fcharset
};

// Everything a '}' has to undo. A '{' pushes a copy of the top State, so a group starts with its
// parent's settings and its changes vanish when it is popped. The destination is inherited too,
// which keeps groups nested in a skipped one skipped.
struct State {
  Destination destination = Destination::kText;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  int font = 0;
  int halfPoints = kDefaultHalfPoints;
  int color = 0;
  int unicodeSkip = 1;  // \ucN: fallback characters after each \uN
};

// Single-use parser: the position, tables and pending text start empty and are not reset. Bytes
// from \'hh collect in bytes_, FlushBytes turns them into UTF-16, and Sink sends each unit where
// the current group's destination says.
class Reader {
 public:
  Reader(const std::string& rtf, QTextDocument* doc) : text_(rtf), cursor_(doc) {}

  bool Run(std::string* error) {
    // Reading is not an edit the user could undo, and recording it costs more than the read.
    QTextDocument* doc = cursor_.document();
    const bool undo = doc->isUndoRedoEnabled();
    // Turning undo off also drops the document's existing undo history; only the enabled flag is
    // restored below, and that happens for a failed read as well.
    doc->setUndoRedoEnabled(false);
    const bool read = Parse();
    // Parse leaves the last run of equal format in pendingText_, since nothing after it forced an
    // insertion.
    if (read) FlushText();
    doc->setUndoRedoEnabled(undo);
    if (!read) {
      if (error) *error = error_;
      return false;
    }
    return true;
  }

 private:
  // Always returns false, so callers can write "return Fail(...)". The offset is wherever pos_
  // stands, which may be just past the offending character.
  bool Fail(std::string message) {
    error_ = "RTF: " + message + " (at offset " + std::to_string(pos_) + ")";
    return false;
  }

  // Succeeds only through CheckTrailer, once the '}' of the outermost group is read. Reaching the
  // end of the text inside the loop means that groups are still open.
  bool Parse() {
    // Leading white space is tolerated; anything else before "{\rtf" is not RTF.
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\r' ||
                                   text_[pos_] == '\n' || text_[pos_] == '\t'))
      ++pos_;
    // Safe for short or empty input: pos_ is at most the size, and compare then sees fewer than
    // five characters and reports a difference.
    if (text_.compare(pos_, 5, "{\\rtf") != 0) return Fail("the text does not start with {\\rtf");

    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '{') {
        ++pos_;
        if (!FlushBytes()) return false;
        skip_ = 0;
        if (static_cast<int>(stack_.size()) >= kMaxDepth)
          return Fail("groups nested deeper than " + std::to_string(kMaxDepth) + " levels");
        stack_.push_back(stack_.empty() ? State{} : stack_.back());
        // Stays true only until the next character or control word; Word uses it to tell a
        // destination name from an ordinary word.
        groupStart_ = true;
        continue;
      }
      if (c == '}') {
        ++pos_;
        if (!FlushBytes()) return false;
        skip_ = 0;
        groupStart_ = false;
        if (stack_.empty()) return Fail("unbalanced braces: '}' without its '{'");
        // Read before the pop, because the colour table is finished only when its outermost group
        // closes. A group nested inside it has inherited kColorTable and must not end the table
        // early.
        const Destination closed = stack_.back().destination;
        stack_.pop_back();
        if (closed == Destination::kColorTable &&
            (stack_.empty() || stack_.back().destination != Destination::kColorTable))
          FinishColorTable();
        if (stack_.empty()) return CheckTrailer();
        continue;
      }
      // Everything below works on Cur(), which needs at least one open group.
      if (stack_.empty()) return Fail("text outside the document's group");
      if (c == '\\') {
        if (!ControlWord()) return false;
        continue;
      }
      ++pos_;
      groupStart_ = false;
      if (c == '\r' || c == '\n') continue;  // line breaks of the file are not text
      if (!Literal(static_cast<unsigned char>(c))) return false;
    }
    return Fail("unbalanced braces: " + std::to_string(stack_.size()) +
                " group(s) not closed at the end of the text");
  }

  bool CheckTrailer() {
    // A rich edit may end its output with a line break and a NUL; anything more means
    // a '}' too many closed the document early.
    for (; pos_ < text_.size(); ++pos_) {
      const char c = text_[pos_];
      if (c != '\r' && c != '\n' && c != ' ' && c != '\t' && c != '\0')
        return Fail("unbalanced braces: text after the document's closing '}'");
    }
    if (pendingPar_) pendingPar_ = false;  // the final paragraph mark closes the last paragraph
    return true;
  }

  State& Cur() { return stack_.back(); }

  // Consumes one character of a \uN fallback; true if it was consumed.
  bool TakeSkip() {
    if (skip_ <= 0) return false;
    --skip_;
    return true;
  }

  bool ControlWord() {
    ++pos_;  // the backslash
    if (pos_ >= text_.size()) return Fail("a backslash at the end of the text");
    const char c = text_[pos_];
    // Saved before the flag is cleared, since Word needs to know whether this was the first thing
    // in its group.
    const bool atGroupStart = groupStart_;
    groupStart_ = false;

    if (c == '\'') {
      ++pos_;
      int value = 0;
      for (int i = 0; i < 2; ++i) {
        if (pos_ >= text_.size()) return Fail("a truncated \\'hh escape");
        const int digit = HexDigit(text_[pos_]);
        if (digit < 0) return Fail("a \\'hh escape without two hex digits");
        value = value * 16 + digit;
        ++pos_;
      }
      // The digits are consumed first, so a skipped escape leaves no stray hex digits behind as
      // text.
      if (TakeSkip()) return true;
      return Byte(static_cast<unsigned char>(value));
    }

    if (!IsAsciiLetter(c)) {
      ++pos_;
      if (c == '\r' || c == '\n') {  // "\<newline>" is a \par
        if (TakeSkip()) return true;
        return Paragraph();
      }
      if (c == '*') {
        // The next control word names a destination to skip unless we know it.
        starPending_ = true;
        return true;
      }
      if ((c == '\\' || c == '{' || c == '}') && leadPending_) {
        // A double-byte character whose trail byte is one RTF has to escape.
        bytes_.push_back(c);
        leadPending_ = false;
        return true;
      }
      if (TakeSkip()) return true;
      switch (c) {
        case '\\':
        case '{':
        case '}':
          return Unit(static_cast<char16_t>(c));
        case '~':
          return Unit(u'\u00A0');
        case '-':
          return Unit(u'\u00AD');
        case '_':
          return Unit(u'\u2011');
        default:
          return FlushBytes();  // other control symbols (\|, \:) carry nothing we keep
      }
    }

    std::string word;
    while (pos_ < text_.size() && IsAsciiLetter(text_[pos_])) {
      word.push_back(text_[pos_++]);
      if (word.size() > 32) return Fail("a control word longer than 32 letters");
    }
    std::optional<int> param;
    if (pos_ < text_.size() &&
        (text_[pos_] == '-' || (text_[pos_] >= '0' && text_[pos_] <= '9'))) {
      bool negative = false;
      if (text_[pos_] == '-') {
        negative = true;
        ++pos_;
      }
      int64_t value = 0;
      int digits = 0;
      while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
        value = value * 10 + (text_[pos_++] - '0');
        // Lets 2147483648 through for now, because with a minus sign it is the valid INT32_MIN;
        // the check after the sign is applied rejects the positive one. Limiting the digits keeps
        // the int64_t from overflowing.
        if (++digits > 10 || value > (int64_t{1} << 31))
          return Fail("the number of \\" + word + " does not fit 32 bits");
      }
      if (digits == 0) return Fail("a '-' without digits after \\" + word);
      if (negative) value = -value;
      if (value > INT32_MAX || value < INT32_MIN)
        return Fail("the number of \\" + word + " does not fit 32 bits");
      param = static_cast<int>(value);
    }
    // Exactly one space belongs to the word. In "\b  x" the second space is text.
    if (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;  // the delimiter

    const bool star = starPending_;
    starPending_ = false;
    if (word == "u") return UnicodeChar(param.value_or(0));
    if (word == "bin") {
      // \binN: N raw bytes (picture data) that may hold braces and backslashes.
      const int64_t count = param.value_or(0);
      // Compares with what is left, not pos_ + count with the size, so a huge count cannot
      // overflow the sum. This runs for skipped groups too; otherwise braces in picture data would
      // upset the group stack.
      if (count < 0 || static_cast<uint64_t>(count) > text_.size() - pos_)
        return Fail("\\bin runs past the end of the text");
      pos_ += static_cast<size_t>(count);
      return true;
    }
    if (TakeSkip()) return true;
    // Bytes read so far were written under the old font and format, so they are decoded before
    // Word changes either.
    if (!FlushBytes()) return false;
    return Word(word, param, atGroupStart, star);
  }

  // Applies one control word to the current group. The destination is settled first, then the font
  // and colour tables take the few words they need, and only what is left acts on the text
  // formatting.
  bool Word(const std::string& word, std::optional<int> param, bool atGroupStart, bool star) {
    State& s = Cur();
    if (s.destination == Destination::kSkip) return true;

    // A destination is named by the first word of its group or by the word after \*. Elsewhere
    // these words fall through and are ignored.
    if (atGroupStart || star) {
      if (word == "fonttbl") {
        s.destination = Destination::kFontTable;
        return true;
      }
      if (word == "colortbl") {
        s.destination = Destination::kColorTable;
        return true;
      }
      // After \*, an unfamiliar word hides its group: in "{\*\foo text}" nothing reaches the
      // document, while "{\foo text}" keeps its text.
      if (star || IsSkippedDestination(word)) {
        s.destination = Destination::kSkip;
        return true;
      }
    }

    if (s.destination == Destination::kFontTable) {
      if (word == "f") {
        fontEntry_ = param.value_or(0);
        // The lookup itself creates the entry, so a font without a charset or name still exists in
        // the table.
        fonts_[*fontEntry_];
      } else if (word == "fcharset" && fontEntry_) {
        fonts_[*fontEntry_].codePage = CodePageOfCharset(param.value_or(0));
      }
      return true;
    }
    if (s.destination == Destination::kColorTable) {
      const int value = std::clamp(param.value_or(0), 0, 255);
      if (word == "red") {
        colorRed_ = value;
        colorSet_ = true;
      } else if (word == "green") {
        colorGreen_ = value;
        colorSet_ = true;
      } else if (word == "blue") {
        colorBlue_ = value;
        colorSet_ = true;
      }
      return true;
    }

    // Character formatting, paragraphs and document settings.
    if (word == "ansicpg") {
      const UINT cp = static_cast<UINT>(param.value_or(0));
      // A missing, negative or unusable number gives 1252, so documentCodePage_ is always one
      // IsKnownCodePage accepted or the default.
      documentCodePage_ = IsKnownCodePage(cp) ? cp : kDefaultCodePage;
    } else if (word == "deff") {
      defaultFont_ = param.value_or(0);
      // Also becomes the current font, which groups opened from here on inherit. Text that names
      // no \f therefore uses it.
      s.font = defaultFont_;
    } else if (word == "b") {
      s.bold = param.value_or(1) != 0;
    } else if (word == "i") {
      s.italic = param.value_or(1) != 0;
    } else if (word == "ul") {
      s.underline = param.value_or(1) != 0;
    } else if (word == "ulnone") {
      s.underline = false;
    } else if (word == "f") {
      s.font = param.value_or(0);
    } else if (word == "fs") {
      // A size of 0 or below has no meaning; keep the RTF default.
      const int halfPoints = param.value_or(kDefaultHalfPoints);
      s.halfPoints = halfPoints > 0 ? halfPoints : kDefaultHalfPoints;
      if (s.halfPoints > 3276) s.halfPoints = 3276;  // the largest size a rich edit takes
    } else if (word == "cf") {
      s.color = param.value_or(0);
    } else if (word == "plain") {
      s.bold = s.italic = s.underline = false;
      s.font = defaultFont_;
      s.halfPoints = kDefaultHalfPoints;
      s.color = 0;
    } else if (word == "uc") {
      s.unicodeSkip = std::clamp(param.value_or(1), 0, 16);
    } else if (word == "par") {
      return Paragraph();
    } else if (word == "line") {
      return Unit(u'\u2028');
    } else if (word == "tab") {
      return Unit(u'\t');
    } else if (word == "emdash") {
      return Unit(u'\u2014');
    } else if (word == "endash") {
      return Unit(u'\u2013');
    } else if (word == "bullet") {
      return Unit(u'\u2022');
    } else if (word == "lquote") {
      return Unit(u'\u2018');
    } else if (word == "rquote") {
      return Unit(u'\u2019');
    } else if (word == "ldblquote") {
      return Unit(u'\u201C');
    } else if (word == "rdblquote") {
      return Unit(u'\u201D');
    }
    return true;  // unknown words are ignored, as RTF asks
  }

  bool UnicodeChar(int value) {
    if (!FlushBytes()) return false;
    // Code points above U+7FFF are written as negative numbers (signed 16 bits).
    if (value < -32768 || value > 65535) return Fail("\\u" + std::to_string(value) +
                                                     " is not a 16-bit value");
    const auto unit = static_cast<char16_t>(value < 0 ? value + 65536 : value);
    const int fallback = stack_.back().unicodeSkip;
    if (unit != 0 && !Unit(unit)) return false;
    skip_ = fallback;
    return true;
  }

  // Takes one plain character of the file. A waiting lead byte claims it first, whatever it is;
  // after that it may be fallback, a raw byte of the code page, or ASCII text.
  bool Literal(unsigned char c) {
    if (leadPending_) {
      // The trail byte of a double-byte character written as itself.
      bytes_.push_back(static_cast<char>(c));
      leadPending_ = false;
      return true;
    }
    if (TakeSkip()) return true;
    if (c >= 0x80) return Byte(c);
    if (c == '\t') return Unit(u'\t');
    // Other control characters are dropped, but they still end a run of bytes.
    if (c < 0x20) return FlushBytes();
    return Unit(c);
  }

  // Adds a byte to the run in bytes_, which is always of one code page: a change of code page
  // decodes the old run first.
  bool Byte(unsigned char byte) {
    const UINT cp = CurrentCodePage();
    if (!bytes_.empty() && cp != bytesCodePage_ && !FlushBytes()) return false;
    bytesCodePage_ = cp;
    bytes_.push_back(static_cast<char>(byte));
    // A byte that completes a pair is not tested again, since trail values overlap lead values. In
    // 932, 0x88 0x9F is one character although 0x9F alone would count as a lead byte.
    if (leadPending_) {
      leadPending_ = false;
    } else {
      leadPending_ = IsLeadByte(cp, byte);
    }
    return true;
  }

  // Decodes the collected bytes as a whole, so both halves of a double-byte character are
  // converted together. It also gives up waiting for a trail byte, so it must run only where a
  // character may end.
  bool FlushBytes() {
    leadPending_ = false;
    if (bytes_.empty()) return true;
    // One unit per byte is the room given to the conversion; the string is then cut to the count
    // returned. If nothing comes back, the whole run becomes a single '?'.
    std::u16string units(bytes_.size(), u'\0');
    const int n = MultiByteToWideChar(bytesCodePage_, 0, bytes_.data(),
                                      static_cast<int>(bytes_.size()), units.data(),
                                      static_cast<int>(units.size()));
    bytes_.clear();
    if (n > 0) {
      units.resize(static_cast<size_t>(n));
    } else {
      units.assign(1, u'?');  // bytes the code page cannot read
    }
    for (char16_t u : units) {
      if (!Sink(u)) return false;
    }
    return true;
  }

  // For characters already known as UTF-16. Flushing first keeps them behind the bytes that came
  // before them.
  bool Unit(char16_t unit) {
    if (!FlushBytes()) return false;
    return Sink(unit);
  }

  bool Sink(char16_t unit) {
    State& s = Cur();
    switch (s.destination) {
      case Destination::kSkip:
        return true;
      case Destination::kFontTable:
        if (fontEntry_) {
          FontEntry& font = fonts_[*fontEntry_];
          if (font.nameDone) return true;
          if (unit == u';') {
            font.name = font.name.trimmed();
            font.nameDone = true;
          } else {
            font.name.append(QChar(unit));
          }
        }
        return true;
      case Destination::kColorTable:
        if (unit == u';') {
          // Each ';' closes one entry. "{\colortbl ;\red255;}" gives entry 0 without a colour and
          // entry 1 as (255, 0, 0), because components not named stay 0.
          if (colorSet_)
            colors_.push_back(QColor(colorRed_, colorGreen_, colorBlue_));
          else
            colors_.push_back(std::nullopt);  // the automatic colour
          colorRed_ = colorGreen_ = colorBlue_ = 0;
          colorSet_ = false;
        }
        return true;
      case Destination::kText:
        break;
    }
    // The paragraph break is made only now that text follows it. The held text goes in first, or
    // it would land in the new block.
    if (pendingPar_) {
      FlushText();
      cursor_.insertBlock();
      pendingPar_ = false;
    }
    // Characters of one format go into the document together: one insertion a character
    // makes a long text cost far more than its length.
    QTextCharFormat format = Format(s);
    // Keeps the rule that pendingText_ has a single format: a different one pushes the old text
    // out before the new character is added.
    if (!pendingText_.isEmpty() && format != pendingFormat_) FlushText();
    if (pendingText_.isEmpty()) pendingFormat_ = std::move(format);
    pendingText_.append(QChar(unit));
    return true;
  }

  void FlushText() {
    if (pendingText_.isEmpty()) return;
    cursor_.insertText(pendingText_, pendingFormat_);
    pendingText_.clear();
  }

  // Only notes the break; the block is created by the next character or the next \par. So "a\par
  // b\par" at the end of the document gives two blocks and no empty third, while "a\par\par" gives
  // "a" and one empty block.
  bool Paragraph() {
    if (!FlushBytes()) return false;
    if (Cur().destination != Destination::kText) return true;
    if (pendingPar_) {
      FlushText();
      cursor_.insertBlock();
    }
    pendingPar_ = true;
    return true;
  }

  void FinishColorTable() {
    // A table whose last entry lacks its ';' still defines that colour.
    if (colorSet_) colors_.push_back(QColor(colorRed_, colorGreen_, colorBlue_));
    colorSet_ = false;
  }

  // Picks the code page for the next \'hh byte: the font's own charset if it names a usable one,
  // else the document's. Before the first \f of a font table there is no font to ask.
  UINT CurrentCodePage() const {
    // A face name in the font table is in its own font's charset.
    const bool inFontTable = stack_.back().destination == Destination::kFontTable;
    const auto it = inFontTable ? (fontEntry_ ? fonts_.find(*fontEntry_) : fonts_.end())
                                : fonts_.find(stack_.back().font);
    if (it != fonts_.end() && it->second.codePage && IsKnownCodePage(*it->second.codePage))
      return *it->second.codePage;
    return documentCodePage_;
  }

  // Builds the format from the State alone. An unknown font or one without a name sets no family,
  // and \cf0, a negative or too large index, or an entry without a colour sets no foreground.
  QTextCharFormat Format(const State& s) const {
    QTextCharFormat format;
    const auto font = fonts_.find(s.font);
    if (font != fonts_.end() && !font->second.name.isEmpty())
      format.setFontFamilies(QStringList{font->second.name});
    // RTF counts half points, so \fs25 is 12.5 points.
    format.setFontPointSize(s.halfPoints / 2.0);
    format.setFontWeight(s.bold ? QFont::Bold : QFont::Normal);
    format.setFontItalic(s.italic);
    format.setFontUnderline(s.underline);
    if (s.color > 0 && s.color < static_cast<int>(colors_.size()) && colors_[s.color])
      format.setForeground(*colors_[s.color]);
    return format;
  }

  static bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
  static int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // A reference, so the caller's string has to outlive the Reader.
  const std::string& text_;
  QTextCursor cursor_;
  QString pendingText_;  // text read but not yet in the document, all in pendingFormat_
  QTextCharFormat pendingFormat_;
  size_t pos_ = 0;
  std::string error_;
  std::vector<State> stack_;
  bool groupStart_ = false;
  bool starPending_ = false;
  int skip_ = 0;
  bool pendingPar_ = false;

  UINT documentCodePage_ = kDefaultCodePage;
  int defaultFont_ = 0;
  std::map<int, FontEntry> fonts_;
  // The font being defined by the last \f inside the font table; the text's own \f does not touch
  // it.
  std::optional<int> fontEntry_;
  std::vector<std::optional<QColor>> colors_;
  int colorRed_ = 0, colorGreen_ = 0, colorBlue_ = 0;
  bool colorSet_ = false;

  std::string bytes_;
  UINT bytesCodePage_ = kDefaultCodePage;
  bool leadPending_ = false;
};

// ---------------------------------------------------------------------------------------
// Writer

struct RunFormat {
  // Font and colour are indexes into the Writer's tables. The defaults equal what a reader assumes
  // before any formatting word, so Run can start from them and write nothing for plain text.
  int font = 0;
  int halfPoints = kDefaultHalfPoints;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  int color = 0;
};

void AppendHexByte(std::string* out, unsigned char byte) {
  static const char kHex[] = "0123456789abcdef";
  out->append("\\'");
  out->push_back(kHex[byte >> 4]);
  out->push_back(kHex[byte & 0xF]);
}

// Writes only differences between runs. FormatOf adds fonts and colours to the tables as it meets
// them, and those tables are printed after the body is built.
class Writer {
 public:
  explicit Writer(const QTextDocument& doc) : doc_(doc) {
    const UINT acp = GetACP();
    if (IsKnownCodePage(acp) && CharsetOfCodePage(acp)) {
      codePage_ = acp;
      escapeBytes_ = true;
    }
    charset_ = CharsetOfCodePage(codePage_).value_or(0);
  }

  std::string Run() {
    const QString defaultFamily = doc_.defaultFont().family();
    // Registered first to get index 0, which \deff0 and runs without a family refer to.
    FontIndex(defaultFamily.isEmpty() ? QStringLiteral("Calibri") : defaultFamily);

    std::string body = "\\pard";
    RunFormat current;  // what a reader assumes before any word: \f0\fs24, all off
    // A word ending in a letter or digit needs a space before text, or "\b" followed by "5" would
    // read as \b5. "\pard" leaves that space owed.
    bool needDelimiter = true;
    for (QTextBlock block = doc_.begin(); block.isValid(); block = block.next()) {
      for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        // A fragment of dropped characters alone writes nothing: its format words would
        // change nothing a reader keeps, and its font would enter the table unused.
        if (!fragment.isValid() || !HasWrittenCharacter(fragment.text())) continue;
        const RunFormat wanted = FormatOf(fragment.charFormat());
        std::string words;
        if (wanted.font != current.font) words += "\\f" + std::to_string(wanted.font);
        if (wanted.halfPoints != current.halfPoints)
          words += "\\fs" + std::to_string(wanted.halfPoints);
        if (wanted.color != current.color) words += "\\cf" + std::to_string(wanted.color);
        if (wanted.bold != current.bold) words += wanted.bold ? "\\b" : "\\b0";
        if (wanted.italic != current.italic) words += wanted.italic ? "\\i" : "\\i0";
        if (wanted.underline != current.underline)
          words += wanted.underline ? "\\ul" : "\\ulnone";
        if (!words.empty()) {
          body += words;
          needDelimiter = true;
        }
        // Updated only for runs that were written, so it always matches the formatting words
        // already in body.
        current = wanted;
        AppendText(&body, fragment.text(), &needDelimiter);
      }
      // The last block gets its \par too, which the Reader drops at the end of the document. The
      // line break ends the word, so no space is owed.
      body += "\\par\r\n";
      needDelimiter = false;
    }

    std::string out = "{\\rtf1\\ansi\\ansicpg" + std::to_string(codePage_) +
                      "\\deff0\\nouicompat\\deflang1033{\\fonttbl";
    for (size_t i = 0; i < fonts_.size(); ++i) {
      out += "{\\f" + std::to_string(i) + "\\fnil\\fcharset" + std::to_string(charset_) + " ";
      bool delimiter = false;
      // The space after the charset number is already written, so the name starts with nothing
      // owed. Names are escaped like text.
      AppendText(&out, fonts_[i], &delimiter);
      out += ";}";
    }
    out += "}\r\n";
    // Entry 0 is only a placeholder, so a table of one or none holds no real colour. The ';' right
    // after \colortbl stands for it and makes the printed order match the \cf numbers.
    if (colors_.size() > 1) {
      out += "{\\colortbl ;";
      for (size_t i = 1; i < colors_.size(); ++i) {
        out += "\\red" + std::to_string(colors_[i].red()) + "\\green" +
               std::to_string(colors_[i].green()) + "\\blue" +
               std::to_string(colors_[i].blue()) + ";";
      }
      out += "}\r\n";
    }
    out += "\\viewkind4\\uc1 \r\n";
    out += body;
    out += "}\r\n";
    return out;
  }

 private:
  int FontIndex(const QString& family) {
    for (size_t i = 0; i < fonts_.size(); ++i) {
      if (fonts_[i] == family) return static_cast<int>(i);
    }
    fonts_.push_back(family);
    return static_cast<int>(fonts_.size() - 1);
  }

  // Returns 1 or more, since 0 means no colour of its own. Alpha is masked off, so colours that
  // differ only in transparency share an entry.
  int ColorIndex(const QColor& color) {
    if (colors_.empty()) colors_.push_back(QColor());  // index 0: the automatic colour
    const QRgb rgb = color.rgb() & 0xFFFFFF;
    for (size_t i = 1; i < colors_.size(); ++i) {
      if ((colors_[i].rgb() & 0xFFFFFF) == rgb) return static_cast<int>(i);
    }
    colors_.push_back(QColor(color.red(), color.green(), color.blue()));
    return static_cast<int>(colors_.size() - 1);
  }

  // Translates a Qt format into table indexes and RTF units, adding to the tables where needed.
  // Without a point size the run keeps 24 half points.
  RunFormat FormatOf(const QTextCharFormat& format) {
    RunFormat run;
    QStringList families = format.fontFamilies().toStringList();
    // Some formats hold their family only in the single-family property, which the list does not
    // show.
    if (families.isEmpty() && format.hasProperty(QTextFormat::FontFamily))
      families.append(format.property(QTextFormat::FontFamily).toString());
    run.font = families.isEmpty() || families.front().isEmpty() ? 0
                                                                : FontIndex(families.front());
    const double points = format.fontPointSize();
    if (points > 0) {
      // RTF has only whole half points: 10.3 points becomes 20.6, rounded to 21, and reads back as
      // 10.5.
      run.halfPoints = std::clamp(static_cast<int>(std::lround(points * 2)), 1, 3276);
    }
    // DemiBold and heavier become bold, as RTF has only on and off here.
    run.bold = format.fontWeight() > QFont::Medium;
    run.italic = format.fontItalic();
    run.underline = format.fontUnderline();
    if (format.hasProperty(QTextFormat::ForegroundBrush) &&
        format.foreground().style() != Qt::NoBrush) {
      run.color = ColorIndex(format.foreground().color());
    }
    return run;
  }

  // Appends text with RTF escapes. needDelimiter is passed in and out because the space owed to a
  // control word may fall due only in a later fragment.
  void AppendText(std::string* out, const QString& text, bool* needDelimiter) {
    auto delimit = [&] {
      if (*needDelimiter) out->push_back(' ');
      *needDelimiter = false;
    };
    for (const QChar qc : text) {
      const char16_t c = qc.unicode();
      if (c >= 0x20 && c < 0x7F) {
        delimit();
        if (c == '\\' || c == '{' || c == '}') out->push_back('\\');
        out->push_back(static_cast<char>(c));
        continue;
      }
      std::string word;
      switch (c) {
        case u'\t':
          word = "\\tab";
          break;
        case u'\u2028':
          word = "\\line";
          break;
        case u'\u00A0':
          word = "\\~";
          break;
        case u'\u00AD':
          word = "\\-";
          break;
        case u'\u2011':
          word = "\\_";
          break;
        default:
          break;
      }
      if (!word.empty()) {
        out->append(word);
        *needDelimiter = IsAsciiLetterEnd(word);
        continue;
      }
      // A control word before a dropped character still owes its delimiter to whatever
      // text comes next.
      if (IsDropped(c)) continue;
      // Everything below starts with a backslash, which ends a pending control word.
      *needDelimiter = false;
      std::string bytes;
      if (escapeBytes_ && EncodeInCodePage(c, &bytes)) {
        for (unsigned char b : bytes) AppendHexByte(out, b);
        continue;
      }
      out->append("\\u" + std::to_string(c >= 0x8000 ? static_cast<int>(c) - 65536 : c));
      out->push_back('?');
    }
  }

  // Controls other than the tab, and object marks: rich text carries neither.
  static bool IsDropped(char16_t c) { return (c < 0x20 && c != u'\t') || c == 0x7F || c == 0xFFFC; }

  static bool HasWrittenCharacter(const QString& text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) { return !IsDropped(c.unicode()); });
  }

  static bool IsAsciiLetterEnd(const std::string& word) {
    const char last = word.back();
    return (last >= 'a' && last <= 'z') || (last >= 'A' && last <= 'Z');
  }

  // The character as bytes of the document's code page, only when they read back to
  // exactly this character (no best-fit substitutes).
  bool EncodeInCodePage(char16_t c, std::string* bytes) const {
    if (c >= 0xD800 && c <= 0xDFFF) return false;
    char buffer[8];
    BOOL usedDefault = FALSE;
    // Asking for usedDefault is not allowed with UTF-8, which IsKnownCodePage keeps out of
    // codePage_.
    const int n = WideCharToMultiByte(codePage_, WC_NO_BEST_FIT_CHARS, &c, 1, buffer,
                                      sizeof buffer, nullptr, &usedDefault);
    if (n <= 0 || usedDefault) return false;
    WCHAR back[4];
    const int m = MultiByteToWideChar(codePage_, 0, buffer, n, back, 4);
    if (m != 1 || back[0] != c) return false;
    bytes->assign(buffer, static_cast<size_t>(n));
    return true;
  }

  const QTextDocument& doc_;
  UINT codePage_ = kDefaultCodePage;
  int charset_ = 0;
  bool escapeBytes_ = false;
  std::vector<QString> fonts_;
  std::vector<QColor> colors_;
};

}  // namespace

// On failure the document is left empty, not half read, since the Reader inserts text as it goes.
// The error pointer may be null; on success its string is cleared.
bool ReadRtf(const std::string& rtf, QTextDocument* doc, std::string* error) {
  if (doc == nullptr) {
    if (error) *error = "RTF: no document to read into";
    return false;
  }
  doc->clear();
  Reader reader(rtf, doc);
  if (!reader.Run(error)) {
    doc->clear();
    return false;
  }
  if (error) error->clear();
  return true;
}

std::string WriteRtf(const QTextDocument& doc) { return Writer(doc).Run(); }

}  // namespace pgr::ui
