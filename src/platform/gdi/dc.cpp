// Device contexts: memory DCs over bitmaps and DCs over a caller's image, their attributes,
// saved states and clipping, and the drawing target every operation resolves first.

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/gdi/gdi_internal.h"
#include "platform/gdi/gdi_qt.h"
#include "platform/sys/error.h"

namespace pgr::gdi::detail {

// RECT leaves its right and bottom edges out, while a QRect built from two corners counts both,
// hence the -1. {0, 0, 10, 5} becomes corners (0, 0) and (9, 4), still 10 by 5, and a RECT of zero
// width gives an empty QRect.
QRect ToQRect(const RECT& r) {
  return QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1));
}

// Picks the pixels that Target and the clip queries work on. A memory DC holding the stock bitmap
// gets its own defaultImage, so DCs sharing that bitmap never draw into one another. A DC over a
// caller's image may return null here, which callers must handle.
QImage* DcObj::Image() {
  if (!memory) return external;
  if (!bitmap || bitmap->stock) return &defaultImage;
  return &bitmap->image;
}

Target::Target(DcObj& dc, bool write) : dc_(dc), write_(write) { Init(nullptr); }

Target::Target(DcObj& dc, bool write, const QRect& area) : dc_(dc), write_(write) { Init(&area); }

Target::Target(DcObj& dc, bool write, const QRect& area, bool announce) : dc_(dc), write_(write) {
  Init(&area, announce);
}

// Works out where and on what an operation may draw, all in image pixels. Without a usable image
// it leaves image_ null, and the destructor then does nothing. With origin (10, 20) and viewport
// (5, 5), logical (0, 0) lands on image pixel (15, 25).
void Target::Init(const QRect* area, bool announce) {
  image_ = dc_.Image();
  if (!image_ || image_->isNull()) {
    image_ = nullptr;
    return;
  }
  offset_ = dc_.origin + QPoint(dc_.state.viewportOrg.x, dc_.state.viewportOrg.y);
  // The base clip is already in image pixels, but the program's clip is in device units and must
  // be moved by origin. The viewport plays no part in that: moving it later must not drag along a
  // clip already set.
  QRegion clip(image_->rect());
  if (dc_.baseClip) clip &= *dc_.baseClip;
  if (dc_.state.clip) clip &= dc_.state.clip->translated(dc_.origin);
  clip_ = clip;
  rects_.assign(clip_.begin(), clip_.end());
  area_ = image_->rect();
  // With no area given, the whole image counts as touched. A given area is moved from logical to
  // image coordinates, and for a write also cut to the clip's bounds, so that the syncs below
  // cover fewer pixels.
  if (area) {
    area_ &= area->translated(offset_);
    if (write_) area_ &= clip_.boundingRect();
  }
  // A write is reported only within the clip's bounds, since area_ may still be the whole image
  // here; a read is reported unclipped. An empty rectangle is not reported.
  if (announce && dc_.direct && dc_.direct->used) {
    const QRect used = write_ ? area_ & clip_.boundingRect() : area_;
    if (!used.isEmpty()) dc_.direct->used(used);
  }
  // bitmap_ is set only for bitmaps that need syncing, and the destructor takes it as the sign to
  // write back. A read passes no snapshot because it has nothing to return.
  if (dc_.memory && dc_.bitmap && dc_.bitmap->NeedsSync()) {
    bitmap_ = dc_.bitmap.get();
    // What the caller wrote to the bits since the last call must be seen, so the area is
    // read again every time; only what this call changed there goes back.
    bitmap_->SyncFromBits(area_, write_ ? &before_ : nullptr);
  }
}

// Finishes a write, so a Target must outlive the drawing done through it, and any painter on its
// image must end first. Thresholding comes before the copy to the bits, so the bits receive the
// two-colour result and not the raw drawing.
Target::~Target() {
  if (!image_ || !write_ || area_.isEmpty()) return;
  if (dc_.IsMono()) ThresholdMono(*image_, area_);
  if (bitmap_) bitmap_->SyncChangesToBits(area_, before_);
}

// Sums in 64 bits, so x + w cannot overflow int, then clamps to about a billion either way, which
// leaves room to add a DC offset afterwards. x = 10 with w = 5 covers 10 to 14; a zero or negative
// size gives an empty rectangle.
QRect LogicalArea(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) {
  static constexpr std::int64_t kFar = std::int64_t{1} << 30;
  const auto clamp = [](std::int64_t v) { return static_cast<int>(std::clamp(v, -kFar, kFar)); };
  if (w <= 0 || h <= 0) return QRect();
  return QRect(QPoint(clamp(x), clamp(y)), QPoint(clamp(x + w - 1), clamp(y + h - 1)));
}

// Takes image pixels, not logical coordinates, and tests the exact clip rectangles rather than
// their bounding box.
bool Target::Contains(int x, int y) const {
  for (const QRect& r : rects_)
    if (r.contains(x, y)) return true;
  return false;
}

// Takes a logical rectangle and returns image pixels, ready to use as a painter's clip on image().
QRegion Target::ClipTo(const QRect& logical) const {
  return clip_ & logical.translated(offset_);
}

// Cutting the area to the image first keeps the raw row writes in bounds. Rows are treated as
// 32-bit pixels. An empty area runs neither loop.
void ThresholdMono(QImage& image, const QRect& area) {
  const QRect a = area & image.rect();
  for (int y = a.top(); y <= a.bottom(); ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
    for (int x = a.left(); x <= a.right(); ++x) row[x] = ToPixel(ToMono(FromPixel(row[x])));
  }
}

}  // namespace pgr::gdi::detail

using namespace pgr::gdi::detail;

namespace {

// Builds a record with the stock font, brush and pen, each kept as handle and object together. It
// has no handle of its own until the caller passes it to Insert.
std::shared_ptr<DcObj> NewDc() {
  auto dc = std::make_shared<DcObj>();
  dc->state.fontHandle = StockHandle(SYSTEM_FONT);
  dc->state.font = LookupAs<FontObj>(dc->state.fontHandle, Kind::Font);
  dc->state.brushHandle = StockHandle(WHITE_BRUSH);
  dc->state.brush = LookupAs<BrushObj>(dc->state.brushHandle, Kind::Brush);
  dc->state.penHandle = StockHandle(BLACK_PEN);
  dc->state.pen = LookupAs<PenObj>(dc->state.penHandle, Kind::Pen);
  return dc;
}

// The pinned screen the window layer models (it may set another with SetScreenSize); the
// desktop Qt runs on never shows through, so sizes do not depend on the machine.
std::mutex g_screenMutex;
QSize g_screenSize(1920, 1080);

QSize ScreenSize() {
  std::lock_guard lock(g_screenMutex);
  return g_screenSize;
}

// Runs f on the DC's state, or returns failure when the handle is not a DC. The return type comes
// from the failure value, and the result of f is converted to it.
template <class T, class F>
T Attribute(HDC hdc, T failure, F&& f) {
  auto dc = GetDc(hdc);
  if (!dc) return failure;
  return f(dc->state);
}

// DCs drawing through a painter on another device (printers), by handle value. Beside the
// DC records rather than in them: only these few DCs pay for it.
std::mutex g_deviceMutex;
// The map is allocated once and never destroyed, so it can still be used while static objects are
// torn down at exit. Callers must hold g_deviceMutex.
std::map<const void*, std::shared_ptr<pgr::gdi::PaintDeviceDCInfo>>& DeviceDcs() {
  static auto* table = new std::map<const void*, std::shared_ptr<pgr::gdi::PaintDeviceDCInfo>>();
  return *table;
}
// Returns a shared pointer, so the record stays alive after the lock is dropped, even if DeleteDC
// erases its entry meanwhile.
std::shared_ptr<pgr::gdi::PaintDeviceDCInfo> DeviceDcOf(const void* handle) {
  std::lock_guard lock(g_deviceMutex);
  auto it = DeviceDcs().find(handle);
  return it == DeviceDcs().end() ? nullptr : it->second;
}

}  // namespace

// The given DC is only checked for validity; none of its attributes are copied. Null is accepted.
// The new DC draws on a single opaque black pixel until a bitmap is selected.
HDC CreateCompatibleDC(HDC hdc) {
  if (hdc && !GetDc(hdc)) return nullptr;
  auto dc = NewDc();
  dc->memory = true;
  dc->bitmapHandle = StockBitmapHandle();
  dc->bitmap = StockBitmap();
  dc->defaultImage = QImage(1, 1, QImage::Format_RGB32);
  dc->defaultImage.fill(0xFF000000u);
  return static_cast<HDC>(Insert(dc));
}

BOOL DeleteDC(HDC hdc) {
  auto dc = GetDc(hdc);
  if (!dc) return FALSE;
  {
    // Clearing the back pointer releases the program's bitmap, so it no longer counts as held by
    // this DC. The lock ends with this block, before Remove is called.
    std::lock_guard lock(TableLock());
    if (dc->bitmap && !dc->bitmap->stock) dc->bitmap->selectedInto = nullptr;
  }
  if (!Remove(hdc)) return FALSE;
  std::shared_ptr<pgr::gdi::PaintDeviceDCInfo> device;
  {
    std::lock_guard lock(g_deviceMutex);
    auto it = DeviceDcs().find(hdc);
    if (it != DeviceDcs().end()) {
      device = it->second;
      DeviceDcs().erase(it);
    }
  }
  // Called after g_deviceMutex is dropped: the mutex is not recursive, so a callback that asked
  // about a device DC would otherwise deadlock.
  if (device && device->released) device->released();
  return TRUE;
}

// Returns the new depth, which is also the level RestoreDC accepts: 1 for the first save, 0 for
// failure. Both stacks must grow together, since RestoreDC uses one index for both. The origin and
// base clip lie outside the state and are not saved.
int SaveDC(HDC hdc) {
  auto dc = GetDc(hdc);
  if (!dc) return 0;
  dc->saved.push_back(dc->state);
  dc->savedBitmaps.emplace_back(dc->bitmapHandle, dc->bitmap);
  return static_cast<int>(dc->saved.size());
}

BOOL RestoreDC(HDC hdc, int saved) {
  auto dc = GetDc(hdc);
  if (!dc) return FALSE;
  const int depth = static_cast<int>(dc->saved.size());
  // A negative number counts back from the latest save. At depth 3, -1 gives level 3 and -3 gives
  // level 1, while 0 and -4 both come out as 0 and are rejected.
  const int level = saved < 0 ? depth + 1 + saved : saved;
  if (level < 1 || level > depth) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The state and bitmap are copied out before the stacks shrink. The restored level goes too,
  // along with any above it: restoring level 2 of 3 leaves only level 1.
  dc->state = dc->saved[static_cast<size_t>(level - 1)];
  auto [bitmapHandle, bitmap] = dc->savedBitmaps[static_cast<size_t>(level - 1)];
  dc->saved.resize(static_cast<size_t>(level - 1));
  dc->savedBitmaps.resize(static_cast<size_t>(level - 1));
  if (dc->memory && bitmap != dc->bitmap) {
    std::lock_guard lock(TableLock());
    // A bitmap that went into another DC meanwhile stays there; this DC falls back to
    // its initial one.
    if (!bitmap->stock && bitmap->selectedInto && bitmap->selectedInto != dc.get()) {
      bitmap = StockBitmap();
      bitmapHandle = StockBitmapHandle();
    }
    // selectedInto names the one DC holding a bitmap, so the outgoing bitmap is released and the
    // incoming one claimed under the same lock. Stock bitmaps are shared and carry no holder.
    if (dc->bitmap && !dc->bitmap->stock) dc->bitmap->selectedInto = nullptr;
    if (!bitmap->stock) bitmap->selectedInto = dc.get();
    dc->bitmap = std::move(bitmap);
    dc->bitmapHandle = bitmapHandle;
  }
  return TRUE;
}

int GetDeviceCaps(HDC hdc, int index) {
  auto dc = GetDc(hdc);
  if (!dc) return 0;
  // A device DC answers only from its own list, and an index not listed there gives 0 instead of
  // falling through to the screen values.
  if (auto device = DeviceDcOf(hdc)) {
    for (const auto& [key, value] : device->caps)
      if (key == index) return value;
    return 0;
  }
  const QSize screen = ScreenSize();
  switch (index) {
    case DRIVERVERSION: return 0x4000;
    case TECHNOLOGY: return DT_RASDISPLAY;
    case HORZRES:
    case DESKTOPHORZRES: return screen.width();
    case VERTRES:
    case DESKTOPVERTRES: return screen.height();
    // Millimetres at 96 dots per inch: 25.4 / 96 written as 254 / 960 to stay in integers. 1920
    // pixels give 508, and 1080 give 285.75, which MulDiv rounds to 286.
    case HORZSIZE: return MulDiv(screen.width(), 254, 960);
    case VERTSIZE: return MulDiv(screen.height(), 254, 960);
    case BITSPIXEL: return dc->IsMono() ? 1 : 32;
    case PLANES: return 1;
    case NUMCOLORS: return -1;
    case LOGPIXELSX:
    case LOGPIXELSY: return 96;
    case RASTERCAPS: return 0x0001 | 0x0008 | 0x0800 | 0x0200;  // bitblt, bitmap64, stretchblt, dibtodev
    case SIZEPALETTE: return 0;
    default: return 0;
  }
}

// std::exchange stores the new value and returns the old one, so a caller can put it back later.
// The other attribute setters work the same way.
COLORREF SetTextColor(HDC hdc, COLORREF color) {
  return Attribute(hdc, CLR_INVALID, [&](DcState& s) { return std::exchange(s.textColor, color); });
}
COLORREF GetTextColor(HDC hdc) {
  return Attribute(hdc, CLR_INVALID, [](DcState& s) { return s.textColor; });
}
COLORREF SetBkColor(HDC hdc, COLORREF color) {
  return Attribute(hdc, CLR_INVALID, [&](DcState& s) { return std::exchange(s.bkColor, color); });
}
COLORREF GetBkColor(HDC hdc) {
  return Attribute(hdc, CLR_INVALID, [](DcState& s) { return s.bkColor; });
}
int SetBkMode(HDC hdc, int mode) {
  // Checked before the handle is looked up, so a bad mode leaves the DC alone. The valid modes
  // start at 1, which leaves 0 free to mean failure; the same holds for SetROP2 and
  // SetStretchBltMode.
  if (mode != TRANSPARENT && mode != OPAQUE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return Attribute(hdc, 0, [&](DcState& s) { return std::exchange(s.bkMode, mode); });
}
int GetBkMode(HDC hdc) {
  return Attribute(hdc, 0, [](DcState& s) { return s.bkMode; });
}
UINT SetTextAlign(HDC hdc, UINT align) {
  return Attribute(hdc, GDI_ERROR, [&](DcState& s) { return std::exchange(s.textAlign, align); });
}
UINT GetTextAlign(HDC hdc) {
  return Attribute(hdc, GDI_ERROR, [](DcState& s) { return s.textAlign; });
}
int SetROP2(HDC hdc, int rop2) {
  if (rop2 < R2_BLACK || rop2 > R2_WHITE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return Attribute(hdc, 0, [&](DcState& s) { return std::exchange(s.rop2, rop2); });
}
int GetROP2(HDC hdc) {
  return Attribute(hdc, 0, [](DcState& s) { return s.rop2; });
}
int SetStretchBltMode(HDC hdc, int mode) {
  if (mode < BLACKONWHITE || mode > HALFTONE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return Attribute(hdc, 0, [&](DcState& s) { return std::exchange(s.stretchMode, mode); });
}
int GetStretchBltMode(HDC hdc) {
  return Attribute(hdc, 0, [](DcState& s) { return s.stretchMode; });
}
COLORREF SetDCBrushColor(HDC hdc, COLORREF color) {
  return Attribute(hdc, CLR_INVALID,
                   [&](DcState& s) { return std::exchange(s.dcBrushColor, color); });
}
COLORREF GetDCBrushColor(HDC hdc) {
  return Attribute(hdc, CLR_INVALID, [](DcState& s) { return s.dcBrushColor; });
}
COLORREF SetDCPenColor(HDC hdc, COLORREF color) {
  return Attribute(hdc, CLR_INVALID, [&](DcState& s) { return std::exchange(s.dcPenColor, color); });
}
COLORREF GetDCPenColor(HDC hdc) {
  return Attribute(hdc, CLR_INVALID, [](DcState& s) { return s.dcPenColor; });
}

namespace {

// The viewport and brush origins: set and read alike.
BOOL SetOrigin(HDC hdc, POINT DcState::*field, int x, int y, POINT* previous) {
  return Attribute(hdc, FALSE, [&](DcState& s) {
    // Read before the field is overwritten; callers that don't want the old origin pass null.
    if (previous) *previous = s.*field;
    s.*field = POINT{x, y};
    return TRUE;
  });
}
BOOL GetOrigin(HDC hdc, POINT DcState::*field, POINT* origin) {
  return Attribute(hdc, FALSE, [&](DcState& s) {
    if (!origin) return FALSE;
    *origin = s.*field;
    return TRUE;
  });
}

}  // namespace

// Moves where later logical coordinates land. A clip already set stays where it is, because it is
// kept in device units.
BOOL SetViewportOrgEx(HDC hdc, int x, int y, POINT* previous) {
  return SetOrigin(hdc, &DcState::viewportOrg, x, y, previous);
}
BOOL GetViewportOrgEx(HDC hdc, POINT* origin) { return GetOrigin(hdc, &DcState::viewportOrg, origin); }
BOOL OffsetViewportOrgEx(HDC hdc, int dx, int dy, POINT* previous) {
  return Attribute(hdc, FALSE, [&](DcState& s) {
    if (previous) *previous = s.viewportOrg;
    s.viewportOrg.x += dx;
    s.viewportOrg.y += dy;
    return TRUE;
  });
}
BOOL SetBrushOrgEx(HDC hdc, int x, int y, POINT* previous) {
  return SetOrigin(hdc, &DcState::brushOrg, x, y, previous);
}
BOOL GetBrushOrgEx(HDC hdc, POINT* origin) { return GetOrigin(hdc, &DcState::brushOrg, origin); }

namespace {

// Callers pass the clip already cut to the drawable area, so the answer describes what can really
// be drawn on. An L shape takes two rectangles and counts as complex.
int RegionKind(const QRegion& r) {
  if (r.isEmpty()) return NULLREGION;
  return r.rectCount() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

// The DC's current clip in device units (the program's clip within the drawable area).
QRegion DeviceArea(DcObj& dc) {
  QImage* image = dc.Image();
  // Device (0, 0) is image pixel origin, so the image begins at -origin in device units. With
  // origin (10, 20), a 100 by 50 image covers (-10, -20) to (89, 29). Without an image the area is
  // empty.
  QRegion area(image ? QRect(-dc.origin, image->size()) : QRect());
  if (dc.baseClip) area &= dc.baseClip->translated(-dc.origin);
  return area;
}

// The start of a clip made by the program: unbounded, so that a bitmap selected later (or
// a resized surface) is not cut to the size the DC had when the clip was set.
QRegion Unclipped() { return QRegion(QRect(-(1 << 24), -(1 << 24), 1 << 25, 1 << 25)); }

// Accepts corners in either order and adds the viewport but not the DC's origin, matching the
// units of state.clip. With viewport (5, 0), the box 30, 10, 10, 20 covers x 15 to 34 and y 10 to
// 19.
QRect LogicalToDevice(DcObj& dc, int left, int top, int right, int bottom) {
  if (right < left) std::swap(left, right);
  if (bottom < top) std::swap(top, bottom);
  const QPoint v(dc.state.viewportOrg.x, dc.state.viewportOrg.y);
  if (right == left || bottom == top) return QRect();
  return QRect(QPoint(left, top) + v, QPoint(right - 1, bottom - 1) + v);
}

}  // namespace

// The stored clip is not cut to the surface; only the returned kind is measured against it. An
// empty rectangle leaves an empty clip, so nothing more is drawn until the clip is changed.
int IntersectClipRect(HDC hdc, int left, int top, int right, int bottom) {
  auto dc = GetDc(hdc);
  if (!dc) return ERROR;
  const QRect r = LogicalToDevice(*dc, left, top, right, bottom);
  QRegion clip = dc->state.clip ? *dc->state.clip : Unclipped();
  clip &= QRegion(r);
  dc->state.clip = clip;
  return RegionKind(clip & DeviceArea(*dc));
}

int ExcludeClipRect(HDC hdc, int left, int top, int right, int bottom) {
  auto dc = GetDc(hdc);
  if (!dc) return ERROR;
  const QRect r = LogicalToDevice(*dc, left, top, right, bottom);
  QRegion clip = dc->state.clip ? *dc->state.clip : Unclipped();
  // An empty rectangle removes nothing, yet the DC counts as having a clip from here on, so
  // GetClipRgn returns 1.
  clip -= QRegion(r);
  dc->state.clip = clip;
  return RegionKind(clip & DeviceArea(*dc));
}

int GetClipBox(HDC hdc, RECT* box) {
  auto dc = GetDc(hdc);
  if (!dc || !box) return ERROR;
  QRegion clip = DeviceArea(*dc);
  if (dc->state.clip) clip &= *dc->state.clip;
  // The box is handed back in logical coordinates, so the viewport is taken off again. QRect's
  // last column and row become RECT's exclusive edges by adding 1.
  const QRect b = clip.boundingRect().translated(-dc->state.viewportOrg.x, -dc->state.viewportOrg.y);
  if (clip.isEmpty()) {
    *box = RECT{0, 0, 0, 0};
  } else {
    *box = RECT{b.left(), b.top(), b.right() + 1, b.bottom() + 1};
  }
  return RegionKind(clip);
}

int SelectClipRgn(HDC hdc, HRGN region) {
  auto dc = GetDc(hdc);
  if (!dc) return ERROR;
  // A null region drops only the program's clip. The base clip still applies through DeviceArea.
  if (!region) {
    dc->state.clip.reset();
    return RegionKind(DeviceArea(*dc));
  }
  auto rgn = LookupAs<RegionObj>(region, Kind::Region);
  if (!rgn) {
    SetLastError(ERROR_INVALID_HANDLE);
    return ERROR;
  }
  // The region is taken as device units, with no viewport added. The DC keeps its own copy, so
  // later changes to the region object do not move the clip.
  dc->state.clip = rgn->region;
  return RegionKind(rgn->region & DeviceArea(*dc));
}

int ExtSelectClipRgn(HDC hdc, HRGN region, int mode) {
  auto dc = GetDc(hdc);
  if (!dc) return ERROR;
  // Handled before the region lookup, because copying is the one mode in which a null region is
  // valid.
  if (mode == RGN_COPY) return SelectClipRgn(hdc, region);
  if (mode < RGN_AND || mode > RGN_DIFF) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return ERROR;
  }
  auto rgn = LookupAs<RegionObj>(region, Kind::Region);
  if (!rgn) {
    SetLastError(region ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
    return ERROR;
  }
  // With no clip set, the modes work against the unbounded region: RGN_AND yields the region
  // itself, RGN_DIFF everything except it.
  const QRegion current = dc->state.clip ? *dc->state.clip : Unclipped();
  QRegion clip;
  switch (mode) {
    case RGN_AND: clip = current & rgn->region; break;
    case RGN_OR: clip = current | rgn->region; break;
    case RGN_XOR: clip = current ^ rgn->region; break;
    default: clip = current - rgn->region; break;
  }
  dc->state.clip = clip;
  return RegionKind(clip & DeviceArea(*dc));
}

// Returns 1 with the clip copied into region, 0 when the program has set no clip, in which case
// region is left untouched, and -1 on a bad handle. A base clip alone still gives 0.
int GetClipRgn(HDC hdc, HRGN region) {
  auto dc = GetDc(hdc);
  if (!dc) return -1;
  auto rgn = LookupAs<RegionObj>(region, Kind::Region);
  if (!rgn) {
    SetLastError(ERROR_INVALID_HANDLE);
    return -1;
  }
  if (!dc->state.clip) return 0;
  // A clip started from the whole surface is reported within it, as Windows starts from
  // the surface itself; a DC with no surface reports the clip as set.
  QImage* image = dc->Image();
  rgn->region = image && !image->isNull() ? *dc->state.clip & DeviceArea(*dc) : *dc->state.clip;
  return 1;
}

HRGN CreateRectRgn(int left, int top, int right, int bottom) {
  auto rgn = std::make_shared<RegionObj>();
  if (right < left) std::swap(left, right);
  if (bottom < top) std::swap(top, bottom);
  // An empty rectangle still produces a valid handle, to a region with nothing in it. It can serve
  // as the receiver for GetClipRgn.
  if (right > left && bottom > top) rgn->region = QRegion(QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)));
  return static_cast<HRGN>(Insert(rgn));
}

HRGN CreateRectRgnIndirect(const RECT* rect) {
  if (!rect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return CreateRectRgn(rect->left, rect->top, rect->right, rect->bottom);
}

namespace pgr::gdi {

void SetScreenSize(int width, int height) {
  // Sizes that are not positive are ignored and the previous size stays.
  if (width <= 0 || height <= 0) return;
  std::lock_guard lock(g_screenMutex);
  g_screenSize = QSize(width, height);
}

// The DC keeps the pointer, not a copy, so the image must stay alive until the DC is deleted or
// given another image.
HDC CreateDCOnImage(QImage* image) {
  auto dc = NewDc();
  dc->external = image;
  return static_cast<HDC>(Insert(dc));
}

BOOL SetDCImage(HDC hdc, QImage* image) {
  auto dc = GetDc(hdc);
  // Memory DCs are refused because their pixels come from the selected bitmap. For other DCs,
  // attributes, origin and clips survive the change of image.
  if (!dc || dc->memory) return FALSE;
  dc->external = image;
  return TRUE;
}

// Sets the image pixel that device (0, 0) stands for. The program's clip moves with it; the base
// clip is in image pixels and stays.
BOOL SetDCOrigin(HDC hdc, int x, int y) {
  auto dc = GetDc(hdc);
  if (!dc) return FALSE;
  dc->origin = QPoint(x, y);
  return TRUE;
}

BOOL SetDCBaseClip(HDC hdc, const RECT* clip) {
  auto dc = GetDc(hdc);
  if (!dc) return FALSE;
  if (clip) {
    dc->baseClip = ToQRect(*clip);
  } else {
    dc->baseClip.reset();
  }
  // The program's clip belonged to the previous base clip and is dropped. States already saved
  // keep theirs, so RestoreDC can bring one back.
  dc->state.clip.reset();
  return TRUE;
}

QImage* ImageOfDC(HDC hdc) {
  auto dc = GetDc(hdc);
  if (!dc) return nullptr;
  // Brings in what the program wrote straight to the bits, so the returned image is current.
  // Nothing here carries later changes of the image back to them.
  if (dc->memory && dc->bitmap && dc->bitmap->NeedsSync()) dc->bitmap->SyncFromBits();
  return dc->Image();
}

BOOL SetDCDirectBlits(HDC hdc, DirectBlitSink sink) {
  auto dc = GetDc(hdc);
  if (!dc || dc->memory) return FALSE;
  // A sink with neither callback removes direct blits, so Target::Init needs only the pointer test
  // to skip the report.
  if (!sink.show && !sink.used) {
    dc->direct.reset();
  } else {
    dc->direct = std::make_shared<const DirectBlitSink>(std::move(sink));
  }
  return TRUE;
}

bool PaintOnDC(HDC hdc, const std::function<void(QPainter&)>& paint) {
  auto dc = GetDc(hdc);
  if (!dc) return false;
  if (auto device = DeviceDcOf(hdc)) {
    QPainter* painter = device->painter ? device->painter() : nullptr;
    if (painter == nullptr || !painter->isActive()) return false;
    // The painter belongs to the device, so its transform and other settings are put back after
    // the callback.
    painter->save();
    painter->translate(dc->state.viewportOrg.x, dc->state.viewportOrg.y);
    paint(*painter);
    painter->restore();
    return true;
  }
  Target target(*dc);
  if (!target.ok()) return false;
  {
    // The inner block ends the painter before target is destroyed, since the Target's destructor
    // reads the finished pixels.
    QPainter painter(&target.image());
    // Set before the translation, so the region is read as image pixels. After translating, it
    // would be shifted by the offset a second time.
    painter.setClipRegion(target.clip());
    painter.translate(target.offset());
    paint(painter);
  }
  return true;
}

HDC CreateDCOnPaintDevice(PaintDeviceDCInfo info) {
  auto dc = NewDc();
  // No image: the image-drawing calls find nothing to draw on and fail.
  HDC handle = static_cast<HDC>(Insert(dc));
  if (handle == nullptr) return nullptr;
  // The record is keyed by the handle, so it can be stored only after Insert. DeleteDC later
  // erases it and calls its released callback.
  std::lock_guard lock(g_deviceMutex);
  DeviceDcs()[handle] = std::make_shared<PaintDeviceDCInfo>(std::move(info));
  return handle;
}

bool IsPaintDeviceDC(HDC hdc) { return GetDc(hdc) && DeviceDcOf(hdc) != nullptr; }

}  // namespace pgr::gdi
