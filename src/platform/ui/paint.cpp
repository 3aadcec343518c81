// Update regions and painting on each window's retained client-area image.

#include "platform/ui/paint.h"

#include <algorithm>
#include <cstring>

#include <QCoreApplication>
#include <QMetaObject>
#include <QPainter>

#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_qt.h"
#include "platform/sys/error.h"
#include "platform/ui/message.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"

using namespace pgr::ui::detail;

namespace {

bool Empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

RECT Union(const RECT& a, const RECT& b) {
  if (Empty(a)) return b;
  if (Empty(b)) return a;
  return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
              std::max(a.bottom, b.bottom)};
}

RECT Intersect(const RECT& a, const RECT& b) {
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
         std::min(a.bottom, b.bottom)};
  return Empty(r) ? RECT{0, 0, 0, 0} : r;
}

QColor BackgroundColor(const WindowRecord* w) {
  COLORREF c;
  if (w->cls && w->cls->background != nullptr && pgr::gdi::SolidColorOf(w->cls->background, &c)) {
    return pgr::gdi::QColorOf(c);
  }
  return QColor(Qt::white);
}

void AddUpdate(WindowRecord* w, const RECT& r, bool erase) {
  const RECT part = Intersect(r, ClientRect(w));
  if (Empty(part)) return;
  w->update = Union(w->update, part);
  w->erase = w->erase || erase;
  if (w->widget) {
    if (w->ownWidget) {
      w->widget->update(QRect(part.left, part.top, part.right - part.left, part.bottom - part.top));
    } else {
      w->widget->update();
    }
  }
}

// A system-class control's surface is laid over Qt's painting of the control (ui_qt.h),
// so it can be transparent; our own windows' surfaces are opaque.
QImage::Format SurfaceFormat(const WindowRecord* w) {
  return (w->cls && w->cls->factory) ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
}

void EnsureSurface(WindowRecord* w) {
  if (!w->surface.isNull()) return;
  const RECT c = w->root ? w->rect : ClientRect(w);
  w->surface = QImage(std::max<LONG>(1, c.right - c.left), std::max<LONG>(1, c.bottom - c.top),
                      SurfaceFormat(w));
  w->surface.fill(BackgroundColor(w));
}

RECT ToRect(const QRect& r) { return RECT{r.left(), r.top(), r.right() + 1, r.bottom() + 1}; }

// A part shown straight and then drawn over or read through a DC: the surface lacks what
// the drawing went onto, so the window paints the part again, through the surface.
void NoteSurfaceUse(HWND hwnd, const QRect& area) {
  if (!OnGuiThread()) return;
  WindowRecord* w = Find(hwnd);
  if (w == nullptr) return;
  QRegion hit = w->straight & area;
  w->straight -= hit;
  if (w->live != nullptr) {
    // Drawn over in this very paint: the widget gets the surface there after all, which is
    // right wherever the drawing covers it.
    const QRegion now = w->live->straight & area;
    w->live->straight -= now;
    hit |= now;
  }
  if (hit.isEmpty()) return;
  w->viaSurface |= hit;
  AddUpdate(w, ToRect(hit.boundingRect()), false);
}

// Takes a copy from a bitmap onto the widget being painted instead of into the surface. Only
// what Qt asked for is drawn: the rest of the paint's rectangle is still shown right (Qt would
// have asked for it otherwise), as Windows clips a paint to its update region. The surface
// stays as it was over everything taken, which a later paint event there asks WM_PAINT for.
QRegion ShowStraight(HWND hwnd, const QImage& source, QPoint offset, const QRegion& part) {
  if (!OnGuiThread()) return {};
  WindowRecord* w = Find(hwnd);
  if (w == nullptr || w->live == nullptr || w->live->painter == nullptr) return {};
  const QRegion taken = part - w->live->refused - w->viaSurface;
  for (const QRect& r : taken & w->live->region) {
    w->live->painter->drawImage(r.topLeft(), source, r.translated(offset));
  }
  w->live->straight |= taken;
  return taken;
}

HDC NewDC(WindowRecord* w, const RECT& clip) {
  EnsureSurface(w);
  HDC dc = pgr::gdi::CreateDCOnImage(&w->surface);
  if (dc == nullptr) return nullptr;
  pgr::gdi::SetDCBaseClip(dc, &clip);
  if (w->ownWidget) {
    const HWND hwnd = w->handle;
    pgr::gdi::SetDCDirectBlits(dc,
                               {[hwnd](const QImage& source, QPoint offset, const QRegion& part) {
                                  return ShowStraight(hwnd, source, offset, part);
                                },
                                [hwnd](const QRect& area) { NoteSurfaceUse(hwnd, area); }});
  }
  w->dcs.push_back(dc);
  return dc;
}

WindowRecord* RecordOrDesktop(HWND hwnd) { return hwnd == nullptr ? Desktop() : Get(hwnd); }

}  // namespace

namespace pgr::ui::detail {

bool HasUpdateRegion(HWND hwnd) {
  WindowRecord* w = Find(hwnd);
  return w != nullptr && !Empty(w->update);
}

void ResizeSurface(HWND hwnd, int width, int height, bool redrawAll) {
  WindowRecord* w = Find(hwnd);
  if (w == nullptr) return;
  const QImage old = w->surface;
  QImage fresh(std::max(1, width), std::max(1, height), SurfaceFormat(w));
  fresh.fill(BackgroundColor(w));
  if (!old.isNull() && !redrawAll) {
    QPainter p(&fresh);
    p.drawImage(0, 0, old);
  }
  w->surface = fresh;
  for (HDC dc : w->dcs) pgr::gdi::SetDCImage(dc, &w->surface);
  const QRect kept =
      redrawAll ? QRect()
                : QRect(0, 0, std::min(width, old.width()), std::min(height, old.height()));
  w->straight &= kept;
  w->viaSurface &= kept;
  if (old.isNull() || redrawAll) {
    AddUpdate(w, RECT{0, 0, width, height}, true);
  } else {
    // Only what the window gained needs painting; the rest is retained.
    if (width > old.width()) AddUpdate(w, RECT{old.width(), 0, width, height}, true);
    if (height > old.height()) AddUpdate(w, RECT{0, old.height(), width, height}, true);
  }
  // Any update region outside the new client area is gone.
  w->update = Intersect(w->update, RECT{0, 0, width, height});
}

void NoteExposed(HWND hwnd, const RECT& rect) {
  WindowRecord* w = Find(hwnd);
  if (w == nullptr) return;
  const RECT part = Intersect(rect, ClientRect(w));
  if (Empty(part)) return;
  w->update = Union(w->update, part);
  w->erase = true;
}

void ForgetPaint(HWND hwnd) {
  WindowRecord* w = Find(hwnd);
  if (w == nullptr) return;
  for (HDC dc : w->dcs) DeleteDC(dc);
  w->dcs.clear();
  w->update = RECT{0, 0, 0, 0};
  w->erase = false;
  w->straight = QRegion();
  w->viaSurface = QRegion();
}

void RepaintStraight(WindowRecord* w, const QRegion& region) {
  const QRegion missing = region & w->straight;
  if (missing.isEmpty()) return;
  w->straight -= missing;
  // Qt is painting these parts now: no further paint event is asked for.
  w->update = Union(w->update, Intersect(ToRect(missing.boundingRect()), ClientRect(w)));
}

}  // namespace pgr::ui::detail

namespace pgr::ui {

QImage* SurfaceOf(HWND hwnd) {
  WindowRecord* w = Find(hwnd);
  if (w == nullptr) return nullptr;
  EnsureSurface(w);
  return &w->surface;
}

}  // namespace pgr::ui

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
  if (!OnGuiThread()) {
    // Workers never wait for the GUI thread here; the GUI thread applies it.
    if (!IsWindow(hwnd)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    const bool whole = rect == nullptr;
    const RECT r = whole ? RECT{0, 0, 0, 0} : *rect;
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return FALSE;
    QMetaObject::invokeMethod(
        app, [hwnd, whole, r, erase] { InvalidateRect(hwnd, whole ? nullptr : &r, erase); },
        Qt::QueuedConnection);
    pgr::ui::WakeGuiThread();
    return TRUE;
  }
  if (hwnd == nullptr) {
    for (auto* top : Desktop()->children) AddUpdate(top, ClientRect(top), erase != FALSE);
    return TRUE;
  }
  WindowRecord* w = Get(hwnd);
  if (w == nullptr) return FALSE;
  AddUpdate(w, rect != nullptr ? *rect : ClientRect(w), erase != FALSE);
  return TRUE;
}

BOOL ValidateRect(HWND hwnd, const RECT* rect) {
  WindowRecord* w = Get(hwnd);
  if (w == nullptr) return FALSE;
  if (rect == nullptr) {
    w->update = RECT{0, 0, 0, 0};
  } else {
    RECT rest;
    // The update region is its bounding rectangle: it shrinks only where a side is covered.
    if (!SubtractRect(&rest, &w->update, rect)) rest = RECT{0, 0, 0, 0};
    w->update = rest;
  }
  if (Empty(w->update)) w->erase = false;
  return TRUE;
}

BOOL UpdateWindow(HWND hwnd) {
  WindowRecord* w = Get(hwnd);
  if (w == nullptr) return FALSE;
  if (!Empty(w->update) && (w->style & WS_VISIBLE)) DeliverMessage(hwnd, WM_PAINT, 0, 0);
  return TRUE;
}

namespace {
void RedrawTree(HWND hwnd, const RECT* rect, UINT flags, bool top) {
  WindowRecord* w = Find(hwnd);
  if (w == nullptr) return;
  if (flags & RDW_INVALIDATE) {
    AddUpdate(w, (rect != nullptr && top) ? *rect : ClientRect(w), (flags & RDW_ERASE) != 0);
  }
  if (flags & RDW_VALIDATE) ValidateRect(hwnd, top ? rect : nullptr);
  if (flags & RDW_ALLCHILDREN) {
    std::vector<HWND> kids;
    for (auto* c : w->children) kids.push_back(c->handle);
    for (HWND k : kids) RedrawTree(k, nullptr, flags, false);
  }
  if (flags & RDW_UPDATENOW) {
    UpdateWindow(hwnd);
  } else if ((flags & RDW_ERASENOW) && (w = Find(hwnd)) != nullptr && w->erase) {
    RECT clip = w->update;
    HDC dc = NewDC(w, clip);
    if (DeliverMessage(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) != 0) {
      if ((w = Find(hwnd)) != nullptr) w->erase = false;
    }
    ReleaseDC(hwnd, dc);
  }
}
}  // namespace

BOOL RedrawWindow(HWND hwnd, const RECT* rect, void* region, UINT flags) {
  if (region != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (Get(hwnd) == nullptr) return FALSE;
  RedrawTree(hwnd, rect, flags, true);
  return TRUE;
}

BOOL GetUpdateRect(HWND hwnd, RECT* rect, BOOL erase) {
  WindowRecord* w = Get(hwnd);
  if (w == nullptr) return FALSE;
  const RECT update = w->update;
  if (rect != nullptr) *rect = update;
  if (erase && w->erase && !Empty(update)) {
    HDC dc = NewDC(w, update);
    if (DeliverMessage(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) != 0) {
      if ((w = Find(hwnd)) != nullptr) w->erase = false;
    }
    ReleaseDC(hwnd, dc);
  }
  return Empty(update) ? FALSE : TRUE;
}

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* paint) {
  WindowRecord* w = Get(hwnd);
  if (w == nullptr || paint == nullptr) return nullptr;
  std::memset(paint, 0, sizeof(*paint));
  const RECT update = w->update;
  const bool erase = w->erase;
  w->update = RECT{0, 0, 0, 0};
  w->erase = false;
  HDC dc = NewDC(w, update);
  paint->hdc = dc;
  paint->rcPaint = update;
  if (erase && !Empty(update)) {
    paint->fErase =
        DeliverMessage(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) == 0 ? TRUE : FALSE;
  }
  return dc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint) {
  if (paint == nullptr) return FALSE;
  WindowRecord* w = Find(hwnd);
  if (w == nullptr) {
    DeleteDC(paint->hdc);
    return TRUE;
  }
  ReleaseDC(hwnd, paint->hdc);
  return TRUE;
}

HDC GetDC(HWND hwnd) {
  WindowRecord* w = RecordOrDesktop(hwnd);
  if (w == nullptr) return nullptr;
  EnsureSurface(w);
  const RECT all{0, 0, w->surface.width(), w->surface.height()};
  return NewDC(w, all);
}

HDC GetWindowDC(HWND hwnd) { return GetDC(hwnd); }

int ReleaseDC(HWND hwnd, HDC dc) {
  WindowRecord* w = hwnd == nullptr ? Desktop() : Find(hwnd);
  if (w == nullptr || dc == nullptr) return 0;
  auto it = std::find(w->dcs.begin(), w->dcs.end(), dc);
  if (it == w->dcs.end()) return 0;
  w->dcs.erase(it);
  DeleteDC(dc);
  // Show what was drawn (a paint event already on its way shows it anyway).
  if (w->widget && !w->inPaint && (w->ownWidget || IsSubclassedControl(w))) w->widget->update();
  return 1;
}
