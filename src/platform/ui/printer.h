#pragma once
// Printing: a printer DC that writes a PDF file, and the print job calls on it
// (StartDocW, StartPage, EndPage, EndDoc, AbortDoc). Drawing on the page goes through Qt's
// printing, so text stays text in the file. The window layer reaches the page through
// pgr::gdi::PaintOnDC; GetDeviceCaps answers the paper's numbers (LOGPIXELSX/Y, HORZRES,
// VERTRES, PHYSICALWIDTH/HEIGHT, PHYSICALOFFSETX/Y, TECHNOLOGY = DT_RASPRINTER).
//
// The DC's logical (0,0) is the top-left corner of the printable area, as on a Windows
// printer; the printable area lies PHYSICALOFFSETX/Y inside the paper.
// DeleteDC ends a document still open (as AbortDoc) and releases the printer.

#include "platform/gdi/gdi_types.h"
#include "platform/ui/ui_types.h"

struct DOCINFOW {
  int cbSize;
  const WCHAR* lpszDocName;
  const WCHAR* lpszOutput;  // null: the file the DC was made for
  const WCHAR* lpszDatatype;
  DWORD fwType;
};

inline constexpr int SP_ERROR = -1;
inline constexpr int SP_APPABORT = -2;
inline constexpr int SP_USERABORT = -3;

// GetDeviceCaps indices a printer answers beside the screen's.
inline constexpr int PHYSICALWIDTH = 110;
inline constexpr int PHYSICALHEIGHT = 111;
inline constexpr int PHYSICALOFFSETX = 112;
inline constexpr int PHYSICALOFFSETY = 113;
inline constexpr int DT_RASPRINTER = 2;

// StartDocW: a positive job id, or SP_ERROR (also when a document is already open or the
// file cannot be written). StartPage/EndPage/EndDoc: > 0 on success, SP_ERROR (<= 0) when
// out of order (no document, no page open, a page already open). EndDoc closes the file;
// a document without pages still makes a file (one blank page, as Qt must write one).
// AbortDoc drops the document and removes the partial file.
PGR_UI_API int StartDocW(HDC dc, const DOCINFOW* info);
PGR_UI_API int StartPage(HDC dc);
PGR_UI_API int EndPage(HDC dc);
PGR_UI_API int EndDoc(HDC dc);
PGR_UI_API int AbortDoc(HDC dc);

namespace pgr::ui {

enum class PaperSize { kA4, kLetter };

// The paper's numbers at a resolution, in device pixels.
struct PrinterMetrics {
  int dpi = 0;
  int physicalWidth = 0;
  int physicalHeight = 0;
  int offsetX = 0;  // printable area's left/top inside the paper (a quarter inch)
  int offsetY = 0;
  int printableWidth = 0;  // HORZRES
  int printableHeight = 0;  // VERTRES
};
PGR_UI_API PrinterMetrics PrinterMetricsFor(PaperSize paper, int dpi);

// A printer DC writing `pdfPath` (UTF-16 path) on `paper` at `dpi` (72..1200). Qt's thread;
// null with ERROR_INVALID_PARAMETER for a bad path or resolution.
PGR_UI_API HDC CreatePdfPrinterDC(const WCHAR* pdfPath, PaperSize paper = PaperSize::kA4,
                                  int dpi = 300);
// Whether `dc` is a printer DC made here and still live.
PGR_UI_API bool IsPrinterDC(HDC dc);

}  // namespace pgr::ui
