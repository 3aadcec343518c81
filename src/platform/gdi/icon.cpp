// Icons and cursors: pictures with alpha behind checked handles. The system icons are our
// own drawings (made once, shared, never destroyed), so no outside image file is needed;
// system cursors are handles the window layer maps to Qt's pointer shapes.

#include <map>

#include <QFont>
#include <QPainter>
#include <QPainterPath>

#include "platform/gdi/gdi_internal.h"
#include "platform/gdi/gdi_qt.h"
#include "platform/sys/error.h"

using namespace pgr::gdi::detail;

namespace {

// Icons and cursors are one kind of object, an IconObj holding a premultiplied image, a hotspot
// and flags, and NewIcon registers each one this code makes. LoadIconW and LoadCursorW fill per-id
// caches under one mutex and hand out shared handles that destruction leaves in place, while
// copied or built icons belong to the caller. Bitmaps go in and out through CreateIconIndirect and
// GetIconInfo. Drawing reads the stored image, but system cursors store a blank one and are shown
// through their Qt shape.
constexpr DWORD kErrorResourceNameNotFound = 1814;
constexpr int kIconSize = 32;

QImage DrawSystemIcon(WORD id) {
  QImage image(kIconSize, kIconSize, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // Replaces the painter's pen and font, so it has to come after the disc is drawn. The size is in
  // pixels, which keeps the letter in proportion to the 32-pixel image whatever the screen's DPI.
  auto glyph = [&](const QString& text, const QColor& color) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setBold(true);
    font.setPixelSize(20);
    p.setFont(font);
    p.setPen(color);
    p.drawText(QRect(0, 1, kIconSize, kIconSize), Qt::AlignCenter, text);
  };
  switch (id) {
    case IDI_HAND_ID: {
      p.setPen(QPen(QColor(140, 20, 20), 1.5));
      p.setBrush(QColor(210, 40, 40));
      p.drawEllipse(QRectF(2, 2, 28, 28));
      p.setPen(QPen(Qt::white, 3.5, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(11, 11), QPointF(21, 21));
      p.drawLine(QPointF(21, 11), QPointF(11, 21));
      break;
    }
    case IDI_QUESTION_ID:
    case IDI_ASTERISK_ID: {
      p.setPen(QPen(QColor(20, 60, 140), 1.5));
      p.setBrush(QColor(45, 110, 210));
      p.drawEllipse(QRectF(2, 2, 28, 28));
      glyph(id == IDI_QUESTION_ID ? QStringLiteral("?") : QStringLiteral("i"), Qt::white);
      break;
    }
    case IDI_EXCLAMATION_ID: {
      QPainterPath triangle;
      triangle.moveTo(16, 2.5);
      triangle.lineTo(30, 28.5);
      triangle.lineTo(2, 28.5);
      triangle.closeSubpath();
      p.setPen(QPen(QColor(150, 110, 0), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.setBrush(QColor(250, 200, 30));
      p.drawPath(triangle);
      // Without a pen, the bar and dot keep their exact 3-pixel width; the outline pen would widen
      // them by 1.5.
      p.setPen(Qt::NoPen);
      p.setBrush(Qt::black);
      p.drawRoundedRect(QRectF(14.5, 10, 3, 11), 1.5, 1.5);
      p.drawEllipse(QRectF(14.5, 22.5, 3, 3));
      break;
    }
    case IDI_SHIELD_ID: {
      QPainterPath shield;
      shield.moveTo(16, 2);
      shield.lineTo(28, 6);
      shield.cubicTo(28, 18, 22, 26, 16, 30);
      shield.cubicTo(10, 26, 4, 18, 4, 6);
      shield.closeSubpath();
      p.setPen(QPen(QColor(40, 70, 120), 1.5));
      p.setBrush(QColor(70, 130, 200));
      p.drawPath(shield);
      break;
    }
    // IsKnownIcon admits a whole range of ids, so this branch also catches those with no case of
    // their own.
    default: {  // IDI_APPLICATION, IDI_WINLOGO: a small window
      p.setPen(QPen(QColor(60, 60, 60), 1));
      p.setBrush(Qt::white);
      // The half-pixel offset makes the 1-pixel pen cover whole pixels: centred on x = 3.5 it
      // fills 3 to 4, so the title bar can start at exactly 4 and end at 28, where the right
      // border begins.
      p.drawRect(QRectF(3.5, 5.5, 25, 21));
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(60, 110, 190));
      p.drawRect(QRectF(4, 6, 24, 5));
      break;
    }
  }
  return image;
}

// A nonzero cursor id marks a system cursor and is what CursorShapeOf later searches for; pass 0
// for anything that has its own picture. Setting shared makes DestroyIcon a no-op that reports
// success.
HICON NewIcon(QImage image, bool isIcon, int hotX, int hotY, bool shared, WORD cursor) {
  auto icon = std::make_shared<IconObj>();
  icon->image = std::move(image);
  icon->isIcon = isIcon;
  icon->hotX = hotX;
  icon->hotY = hotY;
  icon->shared = shared;
  icon->systemCursor = cursor;
  if (shared) icon->stock = true;
  return static_cast<HICON>(Insert(icon));
}

// Sets the last error itself, so callers just return their failure value.
std::shared_ptr<IconObj> GetIcon(HICON handle) {
  auto icon = LookupAs<IconObj>(handle, Kind::Icon);
  if (!icon) SetLastError(ERROR_INVALID_HANDLE);
  return icon;
}

// The mutex guards both maps. It stays locked while a missing entry is created, so two threads
// asking for the same id get the same handle.
struct SystemHandles {
  std::mutex mutex;
  std::map<WORD, HICON> icons;
  std::map<WORD, HCURSOR> cursors;
};

// Allocated once and never deleted, so the caches remain usable while other static objects are
// being destroyed at exit.
SystemHandles& System() {
  static SystemHandles* s = new SystemHandles;
  return *s;
}

bool IsKnownIcon(WORD id) { return id >= IDI_APPLICATION_ID && id <= IDI_SHIELD_ID; }

struct CursorShape {
  WORD id;
  Qt::CursorShape shape;
};
// Serves both as the list of ids LoadCursorW accepts and as the map to Qt shapes, so a new system
// cursor needs only a row here.
constexpr CursorShape kCursors[] = {
    {IDC_ARROW_ID, Qt::ArrowCursor},        {IDC_IBEAM_ID, Qt::IBeamCursor},
    {IDC_WAIT_ID, Qt::WaitCursor},          {IDC_CROSS_ID, Qt::CrossCursor},
    {IDC_UPARROW_ID, Qt::UpArrowCursor},    {IDC_SIZENWSE_ID, Qt::SizeFDiagCursor},
    {IDC_SIZENESW_ID, Qt::SizeBDiagCursor}, {IDC_SIZEWE_ID, Qt::SizeHorCursor},
    {IDC_SIZENS_ID, Qt::SizeVerCursor},     {IDC_SIZEALL_ID, Qt::SizeAllCursor},
    {IDC_NO_ID, Qt::ForbiddenCursor},       {IDC_HAND_ID, Qt::PointingHandCursor},
    {IDC_APPSTARTING_ID, Qt::BusyCursor},   {IDC_HELP_ID, Qt::WhatsThisCursor},
};

}  // namespace

HICON LoadIconW(HINSTANCE instance, LPCWSTR name) {
  // A name that is really a string pointer could match a known id in its low 16 bits, so
  // IS_INTRESOURCE has to hold before the cast value counts.
  if (instance || !IS_INTRESOURCE(name) || !IsKnownIcon(static_cast<WORD>(reinterpret_cast<std::uintptr_t>(name)))) {
    SetLastError(kErrorResourceNameNotFound);
    return nullptr;
  }
  const WORD id = static_cast<WORD>(reinterpret_cast<std::uintptr_t>(name));
  SystemHandles& s = System();
  std::lock_guard lock(s.mutex);
  // A first request inserts a null handle by reference. If creation fails the entry stays null,
  // and the next call tries again.
  HICON& icon = s.icons[id];
  if (!icon) icon = NewIcon(DrawSystemIcon(id), true, kIconSize / 2, kIconSize / 2, true, 0);
  return icon;
}

HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name) {
  const WORD id = static_cast<WORD>(reinterpret_cast<std::uintptr_t>(name));
  bool known = false;
  for (const CursorShape& c : kCursors) known = known || c.id == id;
  if (instance || !IS_INTRESOURCE(name) || !known) {
    SetLastError(kErrorResourceNameNotFound);
    return nullptr;
  }
  SystemHandles& s = System();
  std::lock_guard lock(s.mutex);
  HCURSOR& cursor = s.cursors[id];
  if (!cursor) {
    // The picture is fully transparent because the shape is found from the id. Code reading the
    // pixels, such as GetIconInfo, sees an empty image.
    QImage image(kIconSize, kIconSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    cursor = NewIcon(image, false, 0, 0, true, id);
  }
  return cursor;
}

BOOL DestroyIcon(HICON handle) {
  auto icon = GetIcon(handle);
  if (!icon) return FALSE;
  // Shared handles report success but stay registered, since the cache will hand out the same
  // handle again.
  if (icon->shared) return TRUE;
  return Remove(handle) ? TRUE : FALSE;
}

// Cursors live under the same handle kind as icons, so one path serves both.
BOOL DestroyCursor(HCURSOR cursor) { return DestroyIcon(cursor); }

// The copy is never shared, so even a copy of a system icon can be destroyed. It keeps the system
// cursor id, so a copied system cursor still shows its Qt shape.
HICON CopyIcon(HICON handle) {
  auto icon = GetIcon(handle);
  if (!icon) return nullptr;
  return NewIcon(icon->image, icon->isIcon, icon->hotX, icon->hotY, false, icon->systemCursor);
}

BOOL GetIconInfo(HICON handle, ICONINFO* info) {
  auto icon = GetIcon(handle);
  if (!icon) return FALSE;
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Undoes the premultiplication, so the colour bitmap gets full-strength channels:
  // half-transparent white is stored as about 128 per channel and comes out as 255.
  const QImage straight = icon->image.convertToFormat(QImage::Format_ARGB32);
  QImage mask(straight.size(), QImage::Format_RGB32);
  for (int y = 0; y < straight.height(); ++y) {
    const auto* in = reinterpret_cast<const std::uint32_t*>(straight.constScanLine(y));
    auto* out = reinterpret_cast<std::uint32_t*>(mask.scanLine(y));
    // White marks fully transparent pixels and black all others, so alpha 1 already counts as
    // black. CreateIconIndirect reads masks the same way.
    for (int x = 0; x < straight.width(); ++x) out[x] = (in[x] >> 24) == 0 ? 0xFFFFFFFFu : 0xFF000000u;
  }
  info->fIcon = icon->isIcon ? TRUE : FALSE;
  info->xHotspot = static_cast<DWORD>(icon->hotX);
  info->yHotspot = static_cast<DWORD>(icon->hotY);
  info->hbmColor = pgr::gdi::BitmapFromImage(straight);
  info->hbmMask = pgr::gdi::BitmapFromImage(mask);
  if (auto m = LookupAs<BitmapObj>(info->hbmMask, Kind::Bitmap)) m->mono = true;
  return info->hbmColor && info->hbmMask ? TRUE : FALSE;
}

HICON CreateIconIndirect(const ICONINFO* info) {
  if (!info || !info->hbmColor || !info->hbmMask) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto color = LookupAs<BitmapObj>(info->hbmColor, Kind::Bitmap);
  auto mask = LookupAs<BitmapObj>(info->hbmMask, Kind::Bitmap);
  if (!color || !mask) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Both syncs must precede the reads of image below.
  color->SyncFromBits();
  mask->SyncFromBits();
  // A 32-bit DIB section may carry its own alpha; otherwise the mask decides.
  bool hasAlpha = false;
  if (color->dib && color->format.bitCount == 32) {
    const std::size_t count = static_cast<std::size_t>(color->image.width()) * color->image.height();
    // One nonzero alpha byte anywhere makes the whole picture use its own alpha and ignore the
    // mask. If all are zero, the mask decides, as otherwise the icon would be invisible.
    for (std::size_t i = 0; i < count && !hasAlpha; ++i) hasAlpha = color->bits[i * 4 + 3] != 0;
  }
  QImage image(color->image.size(), QImage::Format_ARGB32);
  const int h = color->image.height();
  for (int y = 0; y < h; ++y) {
    const auto* in = reinterpret_cast<const std::uint32_t*>(color->image.constScanLine(y));
    const auto* m = y < mask->image.height()
                        ? reinterpret_cast<const std::uint32_t*>(mask->image.constScanLine(y))
                        : nullptr;
    auto* out = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      std::uint32_t alpha;
      if (hasAlpha) {
        // The alpha comes from the raw bits, whose rows may run upwards, while image rows run
        // downwards. With h = 32 and bottomUp set, image row 0 reads memory row 31.
        const int memRow = color->bottomUp ? h - 1 - y : y;
        alpha = color->bits[(static_cast<std::size_t>(memRow) * image.width() + x) * 4 + 3];
      } else {
        // Pixels beyond the mask's width or height count as opaque.
        const bool transparent = m && x < mask->image.width() && (m[x] & 0xFFFFFF) != 0;
        alpha = transparent ? 0 : 255;
      }
      out[x] = (alpha << 24) | (in[x] & 0xFFFFFF);
    }
  }
  // Colour and alpha were joined unmultiplied, so the premultiplied form NewIcon stores is made
  // only now.
  return NewIcon(image.convertToFormat(QImage::Format_ARGB32_Premultiplied), info->fIcon != 0,
                 static_cast<int>(info->xHotspot), static_cast<int>(info->yHotspot), false, 0);
}

BOOL DrawIconEx(HDC hdc, int x, int y, HICON handle, int width, int height, UINT, HBRUSH flickerFree,
                UINT flags) {
  auto icon = GetIcon(handle);
  if (!icon) return FALSE;
  // Zero sizes are resolved before the background fill, which needs the final rectangle. A
  // 48-pixel icon with width 0 is drawn 32 wide with DI_DEFAULTSIZE and 48 without it.
  if (width == 0) width = (flags & DI_DEFAULTSIZE) ? kIconSize : icon->image.width();
  if (height == 0) height = (flags & DI_DEFAULTSIZE) ? kIconSize : icon->image.height();
  if (flickerFree) {
    // Windows draws into an off-screen bitmap cleared with this brush, then copies it.
    const RECT r{x, y, x + width, y + height};
    FillRect(hdc, &r, flickerFree);
  }
  const QImage image = icon->image;
  return pgr::gdi::PaintOnDC(hdc, [&](QPainter& p) {
           p.setRenderHint(QPainter::SmoothPixmapTransform);
           p.drawImage(QRect(x, y, width, height), image);
         })
             ? TRUE
             : FALSE;
}

BOOL DrawIcon(HDC dc, int x, int y, HICON icon) {
  return DrawIconEx(dc, x, y, icon, 0, 0, 0, nullptr, DI_NORMAL | DI_DEFAULTSIZE);
}

namespace pgr::gdi {

HICON CreateIconFromImage(const QImage& image, bool isIcon, int hotX, int hotY) {
  if (image.isNull()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return NewIcon(image.convertToFormat(QImage::Format_ARGB32_Premultiplied), isIcon, hotX, hotY,
                 false, 0);
}

// Gives a null image for an unknown handle and, unlike GetIcon, does not set ERROR_INVALID_HANDLE
// here.
QImage IconImage(HICON handle) {
  auto icon = LookupAs<IconObj>(handle, Kind::Icon);
  return icon ? icon->image : QImage();
}

// The arrow is also the answer for unknown handles and for cursors with their own picture;
// IsSystemCursor tells those apart from the real arrow.
Qt::CursorShape CursorShapeOf(HCURSOR handle) {
  auto icon = LookupAs<IconObj>(handle, Kind::Icon);
  if (icon && icon->systemCursor)
    for (const CursorShape& c : kCursors)
      if (c.id == icon->systemCursor) return c.shape;
  return Qt::ArrowCursor;
}

bool IsSystemCursor(HCURSOR handle) {
  auto icon = LookupAs<IconObj>(handle, Kind::Icon);
  return icon && icon->systemCursor != 0;
}

}  // namespace pgr::gdi
