// RTF reader and writer: what a Windows rich edit writes reads to the right text and
// formats (fixtures written by hand in that shape), our own output reads back to the same
// document and writes again unchanged, and malformed input fails with a message.

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include <QColor>
#include <QFont>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include "platform/sys/codepage.h"
#include "platform/ui/rtf.h"

namespace pgr::ui {
namespace {

// One run of equally formatted text; paragraph ends are runs of "\n" with no format.
struct TextRun {
  std::u16string text;
  std::string family;
  // A fraction is needed because RTF sizes come in half points, such as 10.5.
  double points = 0;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  // Empty means the text states no colour of its own, which is not the same as black.
  std::optional<QRgb> color;

  // Leaves the text out, so it can decide whether two neighbouring runs may be joined.
  bool SameFormat(const TextRun& o) const {
    return family == o.family && points == o.points && bold == o.bold && italic == o.italic &&
           underline == o.underline && color == o.color;
  }
  bool operator==(const TextRun& o) const { return text == o.text && SameFormat(o); }
};

// gtest finds this by its name and argument type and uses it to show runs in failure messages.
void PrintTo(const TextRun& r, std::ostream* os) {
  *os << "{\"" << QString::fromStdU16String(r.text).toStdString() << "\" " << r.family << " "
      << r.points << (r.bold ? " b" : "") << (r.italic ? " i" : "") << (r.underline ? " u" : "");
  // The mask drops the alpha byte, and the stream goes back to decimal because the caller keeps
  // using it.
  if (r.color) *os << " #" << std::hex << (*r.color & 0xFFFFFF) << std::dec;
  *os << "}";
}

TextRun Paragraph() { return TextRun{u"\n", "", 0, false, false, false, std::nullopt}; }

std::vector<TextRun> Runs(const QTextDocument& doc) {
  std::vector<TextRun> runs;
  for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
    // A paragraph run stands between blocks, not after each: three blocks give two of them, and an
    // empty document, which still has one block, gives an empty list.
    if (block != doc.begin()) runs.push_back(Paragraph());
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextCharFormat f = it.fragment().charFormat();
      TextRun run;
      run.text = it.fragment().text().toStdU16String();
      const QStringList families = f.fontFamilies().toStringList();
      run.family = families.isEmpty() ? "" : families.front().toStdString();
      run.points = f.fontPointSize();
      // DemiBold and anything heavier count as bold, so the comparison does not hang on one exact
      // weight.
      run.bold = f.fontWeight() > QFont::Medium;
      run.italic = f.fontItalic();
      run.underline = f.fontUnderline();
      // Without the check, text with no foreground set would read as the black of a default brush
      // and no longer match an empty colour.
      if (f.hasProperty(QTextFormat::ForegroundBrush)) run.color = f.foreground().color().rgb();
      // Qt splits fragments wherever any property differs, also one that TextRun does not hold.
      // Joining runs that look alike here makes the list independent of such splits. A paragraph
      // run is never joined to, so text does not cross a paragraph end.
      if (!runs.empty() && runs.back().text != u"\n" && runs.back().SameFormat(run))
        runs.back().text += run.text;
      else
        runs.push_back(run);
    }
  }
  return runs;
}

// The defaults are the font and size set by kHead, where \fs22 means 11 points. Flags are the
// letters b, i and u in any order.
TextRun R(std::u16string text, std::string family = "Calibri", double points = 11,
      std::string flags = "", std::optional<QRgb> color = std::nullopt) {
  TextRun r{std::move(text), std::move(family), points, false, false, false, color};
  r.bold = flags.find('b') != std::string::npos;
  r.italic = flags.find('i') != std::string::npos;
  r.underline = flags.find('u') != std::string::npos;
  return r;
}

// Builds a document from runs, the way an edit control's user would type it.
void Build(QTextDocument* doc, const std::vector<TextRun>& runs) {
  // A cleared document still has one empty block, so the first paragraph needs no run of its own;
  // two paragraph runs in a row leave an empty paragraph between them.
  doc->clear();
  QTextCursor cursor(doc);
  for (const TextRun& r : runs) {
    if (r.text == u"\n") {
      cursor.insertBlock();
      continue;
    }
    QTextCharFormat f;
    f.setFontFamilies(QStringList{QString::fromStdString(r.family)});
    f.setFontPointSize(r.points);
    f.setFontWeight(r.bold ? QFont::Bold : QFont::Normal);
    f.setFontItalic(r.italic);
    f.setFontUnderline(r.underline);
    // Setting a colour only when the run has one keeps "no colour" distinguishable when Runs()
    // reads the document back.
    if (r.color) f.setForeground(QColor::fromRgb(*r.color));
    cursor.insertText(QString::fromStdU16String(r.text), f);
  }
}

// The alpha byte must be FF, because the colours Runs() reads with QColor::rgb() are opaque and
// are compared as whole numbers.
constexpr QRgb kRed = 0xFFFF0000;
constexpr QRgb kBlue = 0xFF0000FF;

// The prologue a rich edit writes with one font and a red colour.
const std::string kHead =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0\\nouicompat\\deflang1033{\\fonttbl{\\f0\\fnil"
    "\\fcharset0 Calibri;}}\r\n{\\colortbl ;\\red255\\green0\\blue0;}\r\n"
    "{\\*\\generator Riched20 10.0.19041}\\viewkind4\\uc1 \r\n"
    "\\pard\\sa200\\sl276\\slmult1\\f0\\fs22\\lang9 ";

struct ReadCase {
  // Becomes the end of the gtest name, so it must be unique within its table and made of letters,
  // digits or underscores.
  const char* name;
  std::string rtf;
  // Sizes here are points, while \fs counts half points: \fs21 is expected as 10.5. After \plain
  // the text is expected in the \deff0 font at 12 points.
  std::vector<TextRun> expected;
};

// Shows a case by its name, so messages and test lists do not carry the whole RTF text.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class UiRtfRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(UiRtfRead, ReadsTextAndFormats) {
  QTextDocument doc;
  std::string error;
  ASSERT_TRUE(ReadRtf(GetParam().rtf, &doc, &error)) << error;
  // A \par at the very end closes the last paragraph and opens no new one. ParagraphsLinesTabs has
  // three \par and expects two paragraph runs; EmptyDocument has one and expects none.
  EXPECT_EQ(Runs(doc), GetParam().expected);
}

const ReadCase kReadCases[] = {
    {"Formats",
     kHead + "Plain \\b bold\\b0  \\i italic\\i0  \\ul under\\ulnone  \\cf1 red\\cf0  end\\par\r\n}\r\n",
     {R(u"Plain "), R(u"bold", "Calibri", 11, "b"), R(u" "), R(u"italic", "Calibri", 11, "i"),
      R(u" "), R(u"under", "Calibri", 11, "u"), R(u" "),
      R(u"red", "Calibri", 11, "", kRed), R(u" end")}},
    {"ParagraphsLinesTabs",
     kHead + "One\\tab two\\line three\\par\r\n\\par\r\nFour\\par\r\n}\r\n",
     {R(u"One\ttwo\u2028three"), Paragraph(), Paragraph(), R(u"Four")}},
    {"NoFinalPar", kHead + "Last}", {R(u"Last")}},
    {"EmptyDocument", kHead + "\\par\r\n}\r\n", {}},
    {"FontsSizesAndPlain",
     "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss\\fprq2\\fcharset0 Arial;}"
     "{\\f1\\fmodern\\fcharset0 Courier New{\\*\\falt Courier};}}"
     "{\\colortbl ;\\red0\\green0\\blue255;}\\viewkind4\\uc1\\pard\\f0\\fs20 "
     "a\\f1\\fs21\\b\\i\\ul\\cf1 b\\plain c\\ul d\\ul0 e\\par}",
     {R(u"a", "Arial", 10), R(u"b", "Courier New", 10.5, "biu", kBlue), R(u"c", "Arial", 12),
      R(u"d", "Arial", 12, "u"), R(u"e", "Arial", 12)}},
    {"EscapesAndSpecials",
     kHead + "\\\\ \\{x\\} a\\~b\\-c\\_d\\par}",
     {R(u"\\ {x} a\u00A0b\u00ADc\u2011d")}},
    {"SkipsDestinationsAndUnknownWords",
     "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Calibri;}}{\\info{\\title Secret}{\\author X}}"
     "{\\stylesheet{\\s0 Normal;}}{\\*\\unknowndest hidden {\\b nested}}"
     "{\\*\\generator Msftedit 5.41.21.2510;}\\pard\\frobnicate42 \\fs22 vis{\\pict\\bin4 }{}\\'}ible\\par}",
     {R(u"visible")}},
    {"GroupsRestoreFormat",
     kHead + "a{\\b b{\\i c}d}e\\par}",
     {R(u"a"), R(u"b", "Calibri", 11, "b"), R(u"c", "Calibri", 11, "bi"),
      R(u"d", "Calibri", 11, "b"), R(u"e")}},
    {"German",
     kHead + "Gr\\'fc\\'dfe aus K\\'f6ln \\'80\\par}",
     {R(u"Grüße aus Köln €")}},
    {"RussianCodePage",
     "{\\rtf1\\ansi\\ansicpg1251\\deff0\\nouicompat\\deflang1049{\\fonttbl{\\f0\\fnil"
     "\\fcharset204 Calibri;}}\r\n{\\*\\generator Riched20 10.0.19041}\\viewkind4\\uc1 \r\n"
     "\\pard\\f0\\fs22\\lang1049 \\'cf\\'f0\\'e8\\'e2\\'e5\\'f2, \\'ec\\'e8\\'f0!\\par\r\n}\r\n",
     {R(u"Привет, мир!")}},
    {"RussianCharsetInWesternDocument",
     "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fnil\\fcharset0 Calibri;}"
     "{\\f1\\fnil\\fcharset204 Calibri;}}\\pard\\f0\\fs22 \\'e4\\f1\\'e4\\par}",
     {R(u"äд")}},
    {"JapaneseShiftJisFont",
     "{\\rtf1\\ansi\\ansicpg1252\\deff0\\nouicompat\\deflang1033{\\fonttbl{\\f0\\fnil"
     "\\fcharset0 Calibri;}{\\f1\\fnil\\fcharset128 \\'82\\'6c\\'82\\'72 \\'83\\'53\\'83\\'56"
     "\\'83\\'62\\'83\\'4e;}}\r\n\\viewkind4\\uc1 \r\n\\pard\\f0\\fs22\\lang1033 x"
     "\\f1\\lang1041\\'93\\'fa\\'96\\'7b\\'8c\\'ea\\'83A\\'83\\\\\\par\r\n}\r\n",
     {R(u"x"), R(u"日本語アソ", "ＭＳ ゴシック", 11)}},
    {"JapaneseUnicode",
     kHead + "\\u26085?\\u26412?\\u-30050?\\par}",
     {R(u"日本語")}},
    {"UnicodeSkipCounts",
     kHead + "\\uc2\\u26085\\'93\\'fa.{\\uc0\\u252 x}\\uc1\\u-10179?\\u-8704?\\u233\\'e9"
             "{\\u252}y\\par}",
     {R(u"日.üx\U0001F600éüy")}},
};

// With the empty prefix, tests are named like UiRtfRead.ReadsTextAndFormats/Formats.
INSTANTIATE_TEST_SUITE_P(, UiRtfRead, ::testing::ValuesIn(kReadCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

class UiRtfWrite : public ::testing::Test {
 protected:
  // The code pages belong to the whole process. Resetting them here, which also happens after a
  // failed assertion, keeps one test's choice out of the next.
  void TearDown() override { pgr::sys::SetCodePagesForProcess(0, 0); }

  // Write, read, write: the second text equals the first and the documents agree.
  static std::string RoundTrip(const std::vector<TextRun>& runs) {
    QTextDocument first;
    Build(&first, runs);
    const std::string written = WriteRtf(first);
    // RTF must come out as 7-bit text. The loop variable is unsigned because a byte such as 0xE9
    // in a signed char is negative and would pass the test.
    for (unsigned char c : written) EXPECT_LT(c, 0x80) << written;
    QTextDocument second;
    std::string error;
    EXPECT_TRUE(ReadRtf(written, &second, &error)) << error << "\n" << written;
    // Compared with the runs of the built document, not with the argument, since Runs() may have
    // joined neighbours of one format.
    EXPECT_EQ(Runs(second), Runs(first)) << written;
    EXPECT_EQ(WriteRtf(second), written);
    return written;
  }
};

TEST_F(UiRtfWrite, RoundTripsFormatsFontsAndParagraphs) {
  // The last run starts with a digit straight after a format change. Without a space behind the
  // control word, the reader would take the 1 as its number.
  const std::vector<TextRun> runs = {
      R(u"Plain ", "Arial", 10),
      R(u"bold", "Arial", 10, "b"),
      R(u" and {braces} \\ back", "Arial", 10, "iu", kRed),
      Paragraph(),
      Paragraph(),
      R(u"mono\tcode", "Courier New", 10.5, "", kBlue),
      R(u"line\u2028break\u00A0x\u00ADy\u2011z", "Courier New", 48, "b", kRed),
      Paragraph(),
      R(u"1 after a word", "Arial", 10, "u"),
  };
  const std::string rtf = RoundTrip(runs);
  // Colours stand in order of first use, red once although two runs have it. The empty entry
  // before them is index 0, the automatic colour.
  EXPECT_NE(rtf.find("{\\colortbl ;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}"),
            std::string::npos)
      << rtf;
  EXPECT_NE(rtf.find("\\f2\\fnil\\fcharset0 Courier New;"), std::string::npos) << rtf;
}

TEST_F(UiRtfWrite, EmptyDocumentAndTrailingEmptyParagraph) {
  RoundTrip({});
  // Since a final \par opens no paragraph on reading, the empty last paragraph survives only if
  // the writer adds a \par for it.
  RoundTrip({R(u"text"), Paragraph()});
}

TEST_F(UiRtfWrite, WesternCodePageUsesHexEscapesAndUnicodeForTheRest) {
  pgr::sys::SetCodePagesForProcess(1252, 850);
  const std::string rtf =
      RoundTrip({R(u"Grüße €"), R(u" Привет 日本 \U0001F600", "Calibri", 11, "b")});
  EXPECT_NE(rtf.find("\\ansicpg1252"), std::string::npos);
  EXPECT_NE(rtf.find("Gr\\'fc\\'dfe \\'80"), std::string::npos) << rtf;
  EXPECT_NE(rtf.find("\\u1055?\\u1088?"), std::string::npos) << rtf;
  EXPECT_NE(rtf.find("\\u26085?\\u26412?"), std::string::npos) << rtf;
  EXPECT_NE(rtf.find("\\u-10179?\\u-8704?"), std::string::npos) << rtf;
}

TEST_F(UiRtfWrite, CyrillicCodePage) {
  pgr::sys::SetCodePagesForProcess(1251, 866);
  const std::string rtf = RoundTrip({R(u"Привет, мир! ü")});
  EXPECT_NE(rtf.find("\\ansicpg1251"), std::string::npos) << rtf;
  EXPECT_NE(rtf.find("\\fcharset204"), std::string::npos) << rtf;
  EXPECT_NE(rtf.find("\\'cf\\'f0\\'e8\\'e2\\'e5\\'f2"), std::string::npos) << rtf;
  EXPECT_NE(rtf.find("\\u252?"), std::string::npos) << rtf;
}

TEST_F(UiRtfWrite, JapaneseCodePage) {
  pgr::sys::SetCodePagesForProcess(932, 437);
  const std::string rtf = RoundTrip({R(u"日本語アソ{x}")});
  EXPECT_NE(rtf.find("\\fcharset128"), std::string::npos) << rtf;
  // The second byte of ア is 41, the letter A, and that of ソ is 5C, a backslash. Both are expected
  // as hex, because a bare 5C would start a control word. The braces are real text and get a
  // backslash instead.
  EXPECT_NE(rtf.find("\\'93\\'fa\\'96\\'7b\\'8c\\'ea\\'83\\'41\\'83\\'5c\\{x\\}"),
            std::string::npos)
      << rtf;
}

// What the writer makes of a document's runs: controls other than the tab and the object
// replacement mark are left out, runs that end up empty go, neighbours of one format join,
// and text without a family takes the document's default family.
std::vector<TextRun> AsWritten(const std::vector<TextRun>& runs, const std::string& defaultFamily) {
  std::vector<TextRun> kept;
  // Taken by value, because the loop edits the run while the caller's list stays as it was.
  for (TextRun run : runs) {
    if (run.text != u"\n") {
      // Filled in before the comparison below, so a run without a family can join a neighbour that
      // names the default one.
      if (run.family.empty()) run.family = defaultFamily;
      std::erase_if(run.text, [](char16_t c) {
        return (c < 0x20 && c != u'\t') || c == 0x7F || c == 0xFFFC;
      });
      // Dropping the emptied run before looking at neighbours lets the runs on either side of it
      // meet: plain "A", a bold 0x01 and plain "B" end as one run "AB".
      if (run.text.empty()) continue;
      if (!kept.empty() && kept.back().text != u"\n" && kept.back().SameFormat(run)) {
        kept.back().text += run.text;
        continue;
      }
    }
    kept.push_back(run);
  }
  return kept;
}

// Read, write, read, write: the writer's RTF is always accepted by the reader, the second
// reading has the first one's text and runs, and writing it again changes nothing.
void ExpectStableRoundTrip(const std::string& rtf) {
  QTextDocument first;
  std::string error;
  // RTF the reader refuses is no failure here. Generated text can be refused, for instance when
  // \fs201 is followed by the pieces 123, 123 and 123 and makes a number beyond 32 bits. A caller
  // that needs the read to succeed must assert that itself.
  if (!ReadRtf(rtf, &first, &error)) return;
  const std::string written = WriteRtf(first);
  QTextDocument second;
  // A fatal assertion leaves only this helper, which must therefore return void; the calling test
  // goes on.
  ASSERT_TRUE(ReadRtf(written, &second, &error)) << error << "\nfrom: " << rtf << "\nwritten: " << written;
  // The first document's own default font is used, because that is the document the writer took
  // the runs from.
  EXPECT_EQ(Runs(second), AsWritten(Runs(first), first.defaultFont().family().toStdString())) << "from: " << rtf << "\nwritten: " << written;
  EXPECT_EQ(WriteRtf(second), written) << "from: " << rtf;
}

struct DelimiterCase {
  const char* name;
  std::string rtf;
  std::u16string text;  // the text after reading what the writer made of it
};

void PrintTo(const DelimiterCase& c, std::ostream* os) { *os << c.name; }

class UiRtfDelimiter : public ::testing::TestWithParam<DelimiterCase> {};

// A dropped character between a control word and the text after it must not glue the two
// into another control word.
TEST_P(UiRtfDelimiter, DroppedCharactersKeepTheControlWordDelimited) {
  const DelimiterCase& c = GetParam();
  ExpectStableRoundTrip(c.rtf);
  QTextDocument first, second;
  std::string error;
  // Asserted here because ExpectStableRoundTrip returns quietly when the first read fails.
  ASSERT_TRUE(ReadRtf(c.rtf, &first, &error)) << error;
  ASSERT_TRUE(ReadRtf(WriteRtf(first), &second, &error)) << error;
  EXPECT_EQ(second.toPlainText().toStdU16String(), c.text) << WriteRtf(first);
}

const DelimiterCase kDelimiterCases[] = {
    {"AfterPard", "{\\rtf1 \\'01Hello world\\par}", u"Hello world"},
    {"AfterBold", "{\\rtf1 A\\b\\'01old text\\par}", u"Aold text"},
    {"DigitsAfterFontSize", "{\\rtf1 \\fs30\\'02 99999999999 x\\par}", u" 99999999999 x"},
    {"AfterTab", "{\\rtf1 a\\tab\\'03b\\par}", u"a\tb"},
    {"ObjectMarkAfterItalic", "{\\rtf1 \\i\\u-4?x\\par}", u"x"},
};

INSTANTIATE_TEST_SUITE_P(, UiRtfDelimiter, ::testing::ValuesIn(kDelimiterCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// RTF of the kind a rich edit writes, made of random control words, escapes, groups and
// text, including the characters the writer drops.
std::string GeneratedRtf(std::mt19937& random) {
  // Pieces are joined with nothing between them, so they also form new words: \b and abc give the
  // unknown word \babc, \cf1 and 7 give \cf17.
  static const char* const kPieces[] = {
      "\\b", "\\b0", "\\i", "\\i0", "\\ul", "\\ulnone", "\\par", "\\tab", "\\line", "\\~",
      "\\-", "\\_", "\\{", "\\}", "\\\\", " ", "Hello", "world", "7", "123", "abc",
      "{\\*\\generator skipped}", "\\u8364?", "\\u-4?", "\\u1055?", "\\'01", "\\'1f", "\\'7f",
      "\\'80", "\\'e9", "\\'00", "\r\n", "\\plain"};
  // n must not be 0. A plain remainder of mt19937 output gives the same documents with any
  // standard library, which a distribution object would not promise.
  auto below = [&](unsigned n) { return static_cast<unsigned>(random() % n); };
  std::string rtf =
      "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}{\\f1 Courier New;}}"
      "{\\colortbl ;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}";
  int depth = 0;
  const unsigned count = below(40);
  for (unsigned n = 0; n < count; ++n) {
    // Cases 0 to 3 come up once in eight each; the other half of the draws takes a fixed piece.
    switch (below(8)) {
      // 2 to 201 half points, so 1 to 100.5 points and never a size of zero.
      case 0: rtf += "\\fs" + std::to_string(2 + below(200)); break;
      case 1: rtf += "\\f" + std::to_string(below(2)); break;
      case 2: rtf += "\\cf" + std::to_string(below(3)); break;
      case 3:
        // A brace is closed only when one is open, so the outer group cannot end early. At most 39
        // steps keep the nesting well below the reader's limit of 100 levels.
        if (depth > 0 && below(2)) {
          rtf += '}';
          --depth;
        } else {
          rtf += '{';
          ++depth;
        }
        break;
      default: rtf += kPieces[below(sizeof kPieces / sizeof kPieces[0])]; break;
    }
  }
  // Closes the groups still open; the brace added on return closes the outer one.
  rtf.append(static_cast<size_t>(depth), '}');
  return rtf + "}";
}

TEST(UiRtfProperty, GeneratedDocumentsRoundTrip) {
  for (const UINT codePage : {1252u, 1251u}) {
    pgr::sys::SetCodePagesForProcess(codePage, 850);
    // Seeding with the code page gives each page its own documents, the same ones on each run.
    std::mt19937 random(codePage);
    // Stops at the first failing document, which its message prints in full, in place of hundreds
    // of repeats.
    for (int n = 0; n < 400 && !::testing::Test::HasFailure(); ++n) ExpectStableRoundTrip(GeneratedRtf(random));
  }
  // There is no fixture here to do this. The line is reached after a failure too, since a fatal
  // assertion in the helper does not leave this test.
  pgr::sys::SetCodePagesForProcess(0, 0);
}

struct MalformedCase {
  const char* name;
  std::string rtf;
  // Ties the case to its cause: RTF refused for some other reason fails the test.
  const char* message;  // a part of the error text
};

void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

class UiRtfMalformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(UiRtfMalformed, FailsWithMessageAndEmptyDocument) {
  QTextDocument doc;
  // With content in place beforehand, the last check shows that a failed read empties the document
  // and does not merely leave it alone.
  doc.setPlainText("old content");
  std::string error;
  EXPECT_FALSE(ReadRtf(GetParam().rtf, &doc, &error));
  EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
  EXPECT_TRUE(doc.isEmpty());
}

// The limits are hit by one where that can be done: 2147483648 is one above the largest signed
// 32-bit number, and in TooDeep the outer brace plus 100 more make 101 levels, all closed, so
// depth is the only fault. VeryDeep is unclosed as well but must report the depth, so the reader
// has to stop at the limit and not go through a million levels.
const MalformedCase kMalformedCases[] = {
    {"Empty", "", "does not start"},
    {"NotRtf", "hello {\\rtf1 x}", "does not start"},
    {"Unclosed", "{\\rtf1 abc{\\b x}", "not closed"},
    {"ExtraClose", "{\\rtf1 abc}}", "unbalanced"},
    {"TruncatedHexAtEnd", "{\\rtf1 \\'4", "truncated"},
    {"HexNotDigits", "{\\rtf1 \\'4}}", "hex digits"},
    {"HugeNumber", "{\\rtf1 \\fs99999999999 x}", "32 bits"},
    {"NumberJustTooBig", "{\\rtf1 \\cf2147483648 x}", "32 bits"},
    {"UnicodeOutOfRange", "{\\rtf1 \\u70000 x}", "16-bit"},
    {"BackslashAtEnd", "{\\rtf1 \\", "backslash"},
    {"BinPastEnd", "{\\rtf1 {\\pict\\bin999 ab}}", "bin"},
    {"TooDeep", "{\\rtf1 " + std::string(100, '{') + std::string(101, '}'), "deeper than 100"},
    {"VeryDeep", "{\\rtf1 " + std::string(1'000'000, '{'), "deeper than 100"},
};

INSTANTIATE_TEST_SUITE_P(, UiRtfMalformed, ::testing::ValuesIn(kMalformedCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(UiRtfLimits, HundredLevelsAndLimitNumbersAreAccepted) {
  QTextDocument doc;
  std::string error;
  // The outer brace and 99 inner ones make exactly 100 levels, the most that is accepted.
  const std::string deep = "{\\rtf1 " + std::string(99, '{') + "x" + std::string(100, '}');
  ASSERT_TRUE(ReadRtf(deep, &doc, &error)) << error;
  EXPECT_EQ(doc.toPlainText(), "x");
  // The largest and smallest signed 32-bit numbers. The colour index lies far outside any table
  // and is still no error. Reading into the same document must replace the "x", so the result is
  // "y" and not "xy".
  ASSERT_TRUE(ReadRtf("{\\rtf1 \\cf2147483647\\li-2147483648 y}", &doc, &error)) << error;
  EXPECT_EQ(doc.toPlainText(), "y");
}

}  // namespace
}  // namespace pgr::ui
