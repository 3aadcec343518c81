// Printer DCs over QPrinter in PDF mode. The QPainter exists only while a document is open;
// the DC reaches it through the drawing layer's paint-device DCs, so nothing but the page
// drawing goes through Qt here.

#include "platform/ui/printer.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPrinter>

#include <cmath>
#include <map>
#include <memory>

#include "platform/gdi/gdi_qt.h"
#include "platform/sys/error.h"

namespace pgr::ui {
namespace {

inline constexpr DWORD kWriteFault = 29;  // ERROR_WRITE_FAULT: the file could not be written

// One per printer DC, owned by the map below. Printer and painter exist only while docOpen is set,
// and pageOpen is never set without docOpen.
struct Job {
  std::unique_ptr<QPrinter> printer;
  std::unique_ptr<QPainter> painter;
  PaperSize paper = PaperSize::kA4;
  PrinterMetrics metrics;
  QString path;        // the DC's file
  QString outputPath;  // this document's file
  bool docOpen = false;
  bool pageOpen = false;
  // Pages started in this document; zero also means the painter has not begun yet, which StartPage
  // and EndDoc rely on.
  int pages = 0;
};

// Allocated once and never freed, so a DC deleted during static teardown still finds the map.
std::map<HDC, std::shared_ptr<Job>>& Jobs() {
  static auto* jobs = new std::map<HDC, std::shared_ptr<Job>>();
  return *jobs;
}

// Shared by all printer DCs; starts at 1 because a successful StartDocW has to return a positive
// number.
int g_nextJobId = 1;

// Qt's printing lives on the application's thread (a program may print before it has
// made any window, so the window layer's own notion of its GUI thread is not asked).
bool OnQtThread() {
  return QCoreApplication::instance() != nullptr &&
         QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Returns a shared pointer so the job outlives the call even if its map entry goes meanwhile. A
// handle still in the map but no longer a paint-device DC counts as unknown.
std::shared_ptr<Job> JobOf(HDC dc) {
  auto it = Jobs().find(dc);
  if (it == Jobs().end() || !gdi::IsPaintDeviceDC(dc)) return nullptr;
  return it->second;
}

int Fail() {
  SetLastError(ERROR_INVALID_PARAMETER);
  return SP_ERROR;
}

// Drops an open document and its partial file.
void Abandon(Job& job) {
  // Does nothing without an open document, so the DC's release can call it in any state.
  if (!job.docOpen) return;
  // The painter has to end before the printer it draws on is destroyed. It is inactive when no
  // page was ever started.
  if (job.painter && job.painter->isActive()) job.painter->end();
  job.painter.reset();
  job.printer.reset();
  QFile::remove(job.outputPath);
  job.docOpen = false;
  job.pageOpen = false;
}

}  // namespace

// Rounds the paper size first and takes the printable area from the rounded numbers, so the parts
// add up exactly. A4 at 300 dpi: 210 / 25.4 * 300 gives 2480 by 3508, the offsets are 75, and 2330
// by 3358 stays printable.
PrinterMetrics PrinterMetricsFor(PaperSize paper, int dpi) {
  PrinterMetrics m;
  m.dpi = dpi;
  const double widthInches = paper == PaperSize::kA4 ? 210.0 / 25.4 : 8.5;
  const double heightInches = paper == PaperSize::kA4 ? 297.0 / 25.4 : 11.0;
  m.physicalWidth = static_cast<int>(std::lround(widthInches * dpi));
  m.physicalHeight = static_cast<int>(std::lround(heightInches * dpi));
  m.offsetX = dpi / 4;
  m.offsetY = dpi / 4;
  m.printableWidth = m.physicalWidth - 2 * m.offsetX;
  m.printableHeight = m.physicalHeight - 2 * m.offsetY;
  return m;
}

HDC CreatePdfPrinterDC(const WCHAR* pdfPath, PaperSize paper, int dpi) {
  if (pdfPath == nullptr || *pdfPath == 0 || dpi < 72 || dpi > 1200 || !OnQtThread()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto job = std::make_shared<Job>();
  job->paper = paper;
  job->metrics = PrinterMetricsFor(paper, dpi);
  job->path = QString::fromUtf16(pdfPath);
  const PrinterMetrics& m = job->metrics;
  gdi::PaintDeviceDCInfo info;
  // The DC keeps this callback, so it holds the job weakly and the map stays the lasting owner.
  std::weak_ptr<Job> weak = job;
  info.painter = [weak]() -> QPainter* {
    auto j = weak.lock();
    // Null between EndPage and the next StartPage, although the painter itself stays active across
    // pages.
    return j && j->pageOpen ? j->painter.get() : nullptr;
  };
  // HORZSIZE and VERTSIZE are the printable area in millimetres: 2330 pixels at 300 dpi give 197.
  info.caps = {{TECHNOLOGY, DT_RASPRINTER},
               {LOGPIXELSX, m.dpi},
               {LOGPIXELSY, m.dpi},
               {HORZRES, m.printableWidth},
               {VERTRES, m.printableHeight},
               {HORZSIZE, static_cast<int>(std::lround(m.printableWidth * 25.4 / m.dpi))},
               {VERTSIZE, static_cast<int>(std::lround(m.printableHeight * 25.4 / m.dpi))},
               {PHYSICALWIDTH, m.physicalWidth},
               {PHYSICALHEIGHT, m.physicalHeight},
               {PHYSICALOFFSETX, m.offsetX},
               {PHYSICALOFFSETY, m.offsetY},
               {BITSPIXEL, 24},
               {PLANES, 1},
               {NUMCOLORS, -1}};
  // The release runs inside DeleteDC, after the handle is gone: the job is found by
  // pointer, not by handle.
  auto* raw = job.get();
  // raw is only compared, never dereferenced; with no matching entry nothing happens. The loop
  // returns right after the erase because the iterator is then invalid.
  info.released = [raw] {
    for (auto it = Jobs().begin(); it != Jobs().end(); ++it) {
      if (it->second.get() == raw) {
        Abandon(*it->second);
        Jobs().erase(it);
        return;
      }
    }
  };
  HDC dc = gdi::CreateDCOnPaintDevice(std::move(info));
  if (dc == nullptr) return nullptr;
  // Entered only once the DC exists; if its creation fails, the job dies with the local pointer.
  Jobs()[dc] = job;
  return dc;
}

bool IsPrinterDC(HDC dc) { return JobOf(dc) != nullptr; }

}  // namespace pgr::ui

int StartDocW(HDC dc, const DOCINFOW* info) {
  auto job = pgr::ui::JobOf(dc);
  if (!job || job->docOpen) return pgr::ui::Fail();
  // Kept in the job because Abandon needs the name later. A null or empty lpszOutput falls back to
  // the DC's own path, which stays unchanged for the next document.
  job->outputPath = info != nullptr && info->lpszOutput != nullptr && *info->lpszOutput != 0
                        ? QString::fromUtf16(info->lpszOutput)
                        : job->path;
  auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
  printer->setOutputFormat(QPrinter::PdfFormat);
  printer->setOutputFileName(job->outputPath);
  // Resolution, paper and margins must agree with PrinterMetricsFor: the quarter-inch margins
  // match its dpi / 4 offsets, and setFullPage(false) puts the painter's origin at the printable
  // corner.
  printer->setResolution(job->metrics.dpi);
  printer->setPageSize(QPageSize(job->paper == pgr::ui::PaperSize::kA4 ? QPageSize::A4 : QPageSize::Letter));
  printer->setPageOrientation(QPageLayout::Portrait);
  printer->setPageMargins(QMarginsF(0.25, 0.25, 0.25, 0.25), QPageLayout::Inch);
  printer->setFullPage(false);
  if (info != nullptr && info->lpszDocName != nullptr) {
    printer->setDocName(QString::fromUtf16(info->lpszDocName));
    printer->setCreator(QString::fromUtf16(info->lpszDocName));
  }
  job->printer = std::move(printer);
  // Only created here, not begun, so a file that cannot be opened is reported by StartPage or
  // EndDoc.
  job->painter = std::make_unique<QPainter>();
  job->docOpen = true;
  job->pageOpen = false;
  job->pages = 0;
  return pgr::ui::g_nextJobId++;
}

int StartPage(HDC dc) {
  auto job = pgr::ui::JobOf(dc);
  if (!job || !job->docOpen || job->pageOpen) return pgr::ui::Fail();
  if (job->pages == 0) {
    // Qt opens the file and its first page when the painter begins.
    if (!job->painter->begin(job->printer.get())) {
      pgr::ui::Abandon(*job);
      SetLastError(pgr::ui::kWriteFault);
      return SP_ERROR;
    }
  } else if (!job->printer->newPage()) {
    // The document stays open here, unlike after a failed begin, so the caller can still end or
    // abort it.
    return pgr::ui::Fail();
  }
  ++job->pages;
  job->pageOpen = true;
  return 1;
}

int EndPage(HDC dc) {
  auto job = pgr::ui::JobOf(dc);
  if (!job || !job->pageOpen) return pgr::ui::Fail();
  // Only shuts off drawing; the painter has to stay active for the next newPage.
  job->pageOpen = false;
  return 1;
}

int EndDoc(HDC dc) {
  auto job = pgr::ui::JobOf(dc);
  if (!job || !job->docOpen) return pgr::ui::Fail();
  // With no page started the painter has not begun, so it begins here to produce the blank page. A
  // page still open is accepted and closed with the document.
  if (job->pages == 0 && !job->painter->begin(job->printer.get())) {
    pgr::ui::Abandon(*job);
    SetLastError(pgr::ui::kWriteFault);
    return SP_ERROR;
  }
  // The result is kept so that both objects are released, painter first, whether or not finishing
  // the file worked.
  const bool ok = job->painter->end();
  job->painter.reset();
  job->printer.reset();
  job->docOpen = false;
  job->pageOpen = false;
  if (!ok) {
    SetLastError(pgr::ui::kWriteFault);
    return SP_ERROR;
  }
  return 1;
}

int AbortDoc(HDC dc) {
  auto job = pgr::ui::JobOf(dc);
  if (!job || !job->docOpen) return pgr::ui::Fail();
  // The DC and its job survive, so StartDocW can open another document on the same DC.
  pgr::ui::Abandon(*job);
  return 1;
}
