// The PDF printer DC: its device numbers, the order of the print job calls, and a rich
// edit printed page by page through EM_FORMATRANGE / EM_DISPLAYBAND into a real PDF file.

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>

#include <filesystem>
#include <string>

#include "ctl_test_fixture.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_qt.h"
#include "platform/ui/afx_richedit.h"
#include "platform/ui/printer.h"
#include "support/test_env.h"

namespace pgr::ui::test {
namespace {

std::u16string PathOf(const std::filesystem::path& p) { return p.u16string(); }

// Pages in a PDF file: its page objects ("/Type /Page", not the "/Pages" tree).
int PdfPageCount(const std::filesystem::path& file) {
  QFile f(QString::fromStdString(file.string()));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  const QByteArray data = f.readAll();
  static const QRegularExpression page(QStringLiteral("/Type\\s*/Page(?![s\\w])"));
  return static_cast<int>(QString::fromLatin1(data).count(page));
}

TEST(UiPrinter, DeviceNumbersFollowThePaperAndResolution) {
  struct Case {
    PaperSize paper;
    int dpi;
    int width;
    int height;
  };
  for (const Case& c : {Case{PaperSize::kA4, 300, 2480, 3508}, Case{PaperSize::kLetter, 600, 5100, 6600}}) {
    const auto file = pgr::test::TestHome() / "caps.pdf";
    HDC dc = CreatePdfPrinterDC(PathOf(file).c_str(), c.paper, c.dpi);
    ASSERT_NE(dc, nullptr);
    EXPECT_TRUE(IsPrinterDC(dc));
    EXPECT_EQ(GetDeviceCaps(dc, TECHNOLOGY), DT_RASPRINTER);
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), c.dpi);
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), c.dpi);
    EXPECT_EQ(GetDeviceCaps(dc, PHYSICALWIDTH), c.width);
    EXPECT_EQ(GetDeviceCaps(dc, PHYSICALHEIGHT), c.height);
    EXPECT_EQ(GetDeviceCaps(dc, PHYSICALOFFSETX), c.dpi / 4);
    EXPECT_EQ(GetDeviceCaps(dc, HORZRES), c.width - c.dpi / 2);
    EXPECT_EQ(GetDeviceCaps(dc, VERTRES), c.height - c.dpi / 2);
    EXPECT_TRUE(DeleteDC(dc));
    EXPECT_FALSE(IsPrinterDC(dc));
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 0);
  }
  EXPECT_EQ(CreatePdfPrinterDC(nullptr), nullptr);
  EXPECT_EQ(CreatePdfPrinterDC(u"x.pdf", PaperSize::kA4, 10), nullptr);
}

TEST(UiPrinter, JobCallsOutOfOrderFailAndAbortLeavesNoFile) {
  const auto file = pgr::test::TestHome() / "order.pdf";
  HDC dc = CreatePdfPrinterDC(PathOf(file).c_str());
  ASSERT_NE(dc, nullptr);
  EXPECT_LE(StartPage(dc), 0);  // no document
  EXPECT_LE(EndDoc(dc), 0);
  DOCINFOW info{sizeof(DOCINFOW), u"Order", nullptr, nullptr, 0};
  EXPECT_GT(StartDocW(dc, &info), 0);
  EXPECT_LE(StartDocW(dc, &info), 0);  // one at a time
  EXPECT_LE(EndPage(dc), 0);           // no page open
  // Drawing works only while a page is open.
  EXPECT_FALSE(gdi::PaintOnDC(dc, [](QPainter&) {}));
  EXPECT_GT(StartPage(dc), 0);
  EXPECT_LE(StartPage(dc), 0);
  EXPECT_TRUE(gdi::PaintOnDC(dc, [](QPainter& p) { p.drawText(100, 100, QStringLiteral("Page one")); }));
  EXPECT_GT(EndPage(dc), 0);
  EXPECT_GT(AbortDoc(dc), 0);
  EXPECT_FALSE(std::filesystem::exists(file));
  // A document left open when the DC goes is dropped too.
  EXPECT_GT(StartDocW(dc, &info), 0);
  EXPECT_GT(StartPage(dc), 0);
  EXPECT_TRUE(DeleteDC(dc));
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_LE(StartPage(dc), 0);  // stale handle
}

class UiPrinterRichEdit : public CtlFixture {};

// The print loop a rich edit's owner runs: 1-inch margins on the printable page, the next
// range formatted into the page and shown as one band, until nothing is left.
TEST_F(UiPrinterRichEdit, LongTextPrintsOnSeveralPagesOfAPdf) {
  HWND h = Make(MSFTEDIT_CLASS, ES_MULTILINE | WS_VSCROLL, u"", 100, 10, 10, 400, 300);
  CRichEditCtrl ctrl;
  ctrl.Attach(h);
  std::u16string text;
  for (int i = 1; i <= 150; ++i) {
    text += u"Paragraph " + QString::number(i).toStdU16String() +
            u": the quick brown fox jumps over the lazy dog, again and again.\r\n";
  }
  ctrl.SetWindowText(text.c_str());
  const long length = ctrl.GetTextLengthEx(GTL_DEFAULT);

  const auto file = pgr::test::TestHome() / "long.pdf";
  HDC dc = CreatePdfPrinterDC(PathOf(file).c_str(), PaperSize::kA4, 300);
  ASSERT_NE(dc, nullptr);
  const int dpiX = GetDeviceCaps(dc, LOGPIXELSX);
  const int dpiY = GetDeviceCaps(dc, LOGPIXELSY);
  FORMATRANGE fr{};
  fr.hdc = dc;
  fr.hdcTarget = dc;
  fr.rcPage = {0, 0, MulDiv(GetDeviceCaps(dc, HORZRES), 1440, dpiX), MulDiv(GetDeviceCaps(dc, VERTRES), 1440, dpiY)};
  fr.rc = {fr.rcPage.left + 1440, fr.rcPage.top + 1440, fr.rcPage.right - 1440, fr.rcPage.bottom - 1440};
  fr.chrg = {0, -1};
  DOCINFOW info{sizeof(DOCINFOW), u"(Untitled)", nullptr, nullptr, 0};
  ASSERT_GT(StartDocW(dc, &info), 0);
  int pages = 0;
  long next = 0;
  for (;;) {
    ASSERT_GT(StartPage(dc), 0);
    fr.chrg.cpMin = next;
    const long after = ctrl.FormatRange(&fr, FALSE);
    EXPECT_TRUE(ctrl.DisplayBand(&fr.rc));
    ASSERT_GT(EndPage(dc), 0);
    ++pages;
    ASSERT_LT(pages, 50) << "the formatted position does not advance";
    if (after <= next || after >= length) {
      next = after;
      break;
    }
    next = after;
  }
  ctrl.FormatRange(nullptr, FALSE);
  ASSERT_GT(EndDoc(dc), 0);
  EXPECT_TRUE(DeleteDC(dc));
  ctrl.Detach();

  EXPECT_EQ(next, length);
  EXPECT_GE(pages, 3);
  ASSERT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(PdfPageCount(file), pages);
  // The text went in as text: the file carries fonts and no pictures.
  QFile pdf(QString::fromStdString(file.string()));
  ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
  const QByteArray data = pdf.readAll();
  EXPECT_TRUE(data.contains("/Type /Font"));
  EXPECT_FALSE(data.contains("/Subtype /Image"));
}

TEST_F(UiPrinterRichEdit, MeasuringOnlyDrawsNothingAndNeedsNoPage) {
  HWND h = Make(MSFTEDIT_CLASS, ES_MULTILINE, u"short text", 100);
  const auto file = pgr::test::TestHome() / "measure.pdf";
  HDC dc = CreatePdfPrinterDC(PathOf(file).c_str());
  ASSERT_NE(dc, nullptr);
  FORMATRANGE fr{};
  fr.hdc = dc;
  fr.hdcTarget = dc;
  fr.rcPage = {0, 0, 11000, 15000};
  fr.rc = {1440, 1440, 9560, 13560};
  fr.chrg = {0, -1};
  EXPECT_EQ(SendMessageW(h, EM_FORMATRANGE, FALSE, reinterpret_cast<LPARAM>(&fr)), 10);
  // Showing the band fails: no page is open on the printer.
  EXPECT_FALSE(SendMessageW(h, EM_DISPLAYBAND, 0, reinterpret_cast<LPARAM>(&fr.rc)));
  EXPECT_EQ(SendMessageW(h, EM_FORMATRANGE, FALSE, 0), 0);
  EXPECT_TRUE(DeleteDC(dc));
  EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace
}  // namespace pgr::ui::test
