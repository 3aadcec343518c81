/*
 * Does the work the controls have in common: converting text between Windows and Qt, notifying the
 * parent window, keeping the font handle, and letting the parent choose colours or draw items.
 * Callers pass the control's HWND or its Common record, which holds the font and the starting
 * palette between calls. Messages to the parent go out with SendMessageW, so its handler has
 * finished before the helper goes on. For colours and owner drawing the handler gets a DC on a
 * temporary QImage, and the outcome is read from that DC or image.
 */
#include "platform/ui/ctl_common_qt.h"

#include <algorithm>
#include <cstring>

#include <QImage>

#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_qt.h"
#include "platform/ui/beep.h"
#include "platform/ui/message.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/window.h"

namespace pgr::ui::ctl {

QString ToQString(const WCHAR* text) {
  // A null pointer gives a null QString; other text is read up to its NUL.
  return text == nullptr ? QString() : QString::fromUtf16(text);
}

QString ToQString(const std::u16string& text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

std::u16string ToU16(const QString& text) {
  return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()),
                        static_cast<std::size_t>(text.size()));
}

LRESULT CopyOut(const QString& text, WCHAR* buffer, std::size_t chars) {
  if (buffer == nullptr || chars == 0) return 0;
  // One place is kept for the NUL: with chars = 4, "hello" gives n = 3, the buffer holds "hel" and
  // a NUL, and 3 is returned.
  const std::size_t n = std::min<std::size_t>(chars - 1, static_cast<std::size_t>(text.size()));
  std::memcpy(buffer, text.utf16(), n * sizeof(WCHAR));
  buffer[n] = 0;
  return static_cast<LRESULT>(n);
}

DWORD StyleOf(HWND hwnd) { return static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)); }

LRESULT NotifyCommand(HWND hwnd, WORD code) {
  if (!(StyleOf(hwnd) & WS_CHILD)) return 0;
  HWND parent = GetParent(hwnd);
  if (parent == nullptr) return 0;
  const WORD id = static_cast<WORD>(GetDlgCtrlID(hwnd));
  return SendMessageW(parent, WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(hwnd));
}

LRESULT NotifyParent(HWND hwnd, NMHDR* hdr) {
  // The sender fields are filled before the WS_CHILD test, so hdr is complete even when no message
  // goes out.
  hdr->hwndFrom = hwnd;
  hdr->idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(hwnd));
  if (!(StyleOf(hwnd) & WS_CHILD)) return 0;
  HWND parent = GetParent(hwnd);
  if (parent == nullptr) return 0;
  return SendMessageW(parent, WM_NOTIFY, static_cast<WPARAM>(hdr->idFrom),
                      reinterpret_cast<LPARAM>(hdr));
}

void Beep() { MessageBeep(MB_OK); }

SystemClass ControlClass(const WCHAR* name, ControlFactory factory, WNDPROC procedure, UINT style) {
  SystemClass c;
  c.name = name;
  c.factory = factory;
  c.procedure = procedure;
  c.style = style;
  return c;
}

bool IsClass(HWND hwnd, const WCHAR* className) {
  WCHAR name[64];
  const int n = GetClassNameW(hwnd, name, 64);
  // A failed lookup counts as no match.
  if (n <= 0) return false;
  return QString::fromUtf16(name, n).compare(QString::fromUtf16(className), Qt::CaseInsensitive) == 0;
}

QImage ImageOfHandle(WPARAM imageType, HANDLE handle) {
  if (handle == nullptr) return {};
  if (imageType == IMAGE_BITMAP) {
    QImage* image = gdi::ImageOf(reinterpret_cast<HBITMAP>(handle));
    return image != nullptr ? *image : QImage();
  }
  if (imageType == IMAGE_ICON || imageType == IMAGE_CURSOR) {
    return gdi::IconImage(reinterpret_cast<HICON>(handle));
  }
  return {};
}

bool HandleFont(QWidget* widget, Common& common, UINT message, WPARAM wParam, LPARAM lParam,
                LRESULT* result) {
  if (message == WM_GETFONT) {
    *result = reinterpret_cast<LRESULT>(common.font);
    return true;
  }
  if (message != WM_SETFONT) return false;
  // Just the handle is kept, and it is never deleted here; WM_GETFONT hands the same one back.
  common.font = reinterpret_cast<HFONT>(wParam);
  if (widget != nullptr) {
    // A null font puts the control back on the dialog font, as Windows' system font.
    if (common.font == nullptr) {
      widget->setFont(QFont());
    } else {
      widget->setFont(gdi::QFontOf(common.font));
    }
    // The low word of lParam is WM_SETFONT's redraw flag.
    if (LOWORD(static_cast<std::uintptr_t>(lParam)) != 0) widget->update();
  }
  *result = 0;
  return true;
}

QImage DrawByOwner(HWND hwnd, const Common& common, QSize size, QColor face,
                   std::vector<DRAWITEMSTRUCT>& items) {
  // An empty size is raised to 1 x 1, because a QImage without pixels cannot be painted on.
  QImage picture(size.expandedTo(QSize(1, 1)), QImage::Format_RGB32);
  picture.fill(face);
  HWND parent = GetParent(hwnd);
  if (parent == nullptr) return picture;
  HDC dc = gdi::CreateDCOnImage(&picture);
  if (dc == nullptr) return picture;
  HGDIOBJ oldFont = nullptr;
  if (common.font != nullptr) oldFont = SelectObject(dc, common.font);
  SetBkColor(dc, gdi::ColorRefOf(face));
  SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
  for (DRAWITEMSTRUCT& item : items) {
    // The handler called for the previous item may have destroyed the control, so this is tested
    // before each item.
    if (!IsWindow(hwnd)) break;
    item.hDC = dc;
    item.hwndItem = hwnd;
    item.CtlID = static_cast<UINT>(GetDlgCtrlID(hwnd));
    SendMessageW(parent, WM_DRAWITEM, item.CtlID, reinterpret_cast<LPARAM>(&item));
    // The DC is deleted below, so no record may leave with a handle to it.
    item.hDC = nullptr;
  }
  // The control's font must be out of the DC before the DC is deleted.
  if (oldFont != nullptr) SelectObject(dc, oldFont);
  DeleteDC(dc);
  return picture;
}

bool AskColors(QWidget* widget, Common& common, UINT ctlColorMessage, QPalette::ColorRole background,
               QPalette::ColorRole text, QColor* fill) {
  HWND hwnd = common.hwnd;
  if (!IsWindow(hwnd) || !(StyleOf(hwnd) & WS_CHILD)) return false;
  HWND parent = GetParent(hwnd);
  if (parent == nullptr) return false;
  // Kept once, before the first answer is applied. Each later answer starts from this palette, so
  // colours do not pile up and an answer without a solid brush restores the original look.
  if (!common.basePaletteKept) {
    common.basePalette = widget->palette();
    common.basePaletteKept = true;
  }
  // The handler colours a DC as it would on Windows; a scratch image stands behind it, so
  // only the colours it sets matter.
  QImage scratch(1, 1, QImage::Format_RGB32);
  HDC dc = gdi::CreateDCOnImage(&scratch);
  if (dc == nullptr) return false;
  SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
  const auto brush = reinterpret_cast<HBRUSH>(
      SendMessageW(parent, ctlColorMessage, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(hwnd)));
  // Must be read before DeleteDC, since the handler's text colour lives only in the DC.
  const COLORREF textColor = GetTextColor(dc);
  DeleteDC(dc);
  QPalette wanted = common.basePalette;
  COLORREF brushColor = 0;
  // A null or non-solid brush leaves `wanted` equal to the base palette, so the handler's text
  // colour is dropped too.
  const bool coloured = brush != nullptr && gdi::SolidColorOf(brush, &brushColor);
  if (coloured) {
    wanted.setColor(background, gdi::QColorOf(brushColor));
    wanted.setColor(QPalette::Window, gdi::QColorOf(brushColor));
    wanted.setColor(text, gdi::QColorOf(textColor));
    if (fill != nullptr) *fill = gdi::QColorOf(brushColor);
  }
  // Only a real change is applied: setPalette schedules a repaint, which asks again.
  if (wanted != widget->palette()) widget->setPalette(wanted);
  return coloured;
}

}  // namespace pgr::ui::ctl
