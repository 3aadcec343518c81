#pragma once
// Internal to the drawing layer: the objects behind handles, the table that checks handle
// values, and the state of a device context.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <QFont>
#include <QImage>
#include <QRegion>

#include "platform/gdi/gdi.h"

namespace pgr::gdi {
struct DirectBlitSink;
}

namespace pgr::gdi::detail {

enum class Kind { Dc, Font, Brush, Pen, Bitmap, Region, Icon, Palette };

struct Object {
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
  const Kind kind;
  // Stock objects and system-colour brushes: DeleteObject answers TRUE and leaves them.
  bool stock = false;
};

struct FontMetrics {
  int ascent = 0;
  int descent = 0;
  int internalLeading = 0;
  int externalLeading = 0;
  int aveCharWidth = 0;
  int maxCharWidth = 0;
  int underlinePos = 1;
  int lineWidth = 1;
  bool fixedPitch = false;
};

struct FontObj : Object {
  FontObj() : Object(Kind::Font) {}
  LOGFONTW logFont{};
  // Resolved and measured on first use: a font may be made before the application's font
  // database exists (stock fonts).
  const QFont& Font();
  const FontMetrics& Metrics();

 private:
  void Resolve();
  std::once_flag resolved_;
  QFont qfont_;
  FontMetrics metrics_;
};

struct BrushObj : Object {
  BrushObj() : Object(Kind::Brush) {}
  UINT style = BS_SOLID;
  COLORREF color = 0;
  int hatch = 0;
  // DC_BRUSH: the colour is the DC's brush colour at the time of use.
  bool dcBrush = false;
  // BS_PATTERN and BS_DIBPATTERNPT: a private copy of the pattern's pixels (0xFFRRGGBB);
  // a monochrome one takes the DC's text colour for black and background colour for white
  // at the time of use.
  std::shared_ptr<const QImage> pattern;
  bool patternMono = false;
};

struct PenObj : Object {
  PenObj() : Object(Kind::Pen) {}
  int style = PS_SOLID;
  int width = 1;
  COLORREF color = 0;
  bool dcPen = false;
};

// One uncompressed DIB layout, read from a BITMAPINFO.
struct DibFormat {
  int width = 0;
  int height = 0;  // > 0: bottom-up rows; < 0: top-down
  int bitCount = 0;
  // Red, green, blue masks for 16 and 32 bits (5-5-5 and 8-8-8 when BI_RGB).
  std::array<std::uint32_t, 3> masks{};
  // 0x00RRGGBB, for 1, 4 and 8 bits.
  std::vector<std::uint32_t> table;
  // Bytes per row, padded to 4.
  int Stride() const;
  int Rows() const;
};
// False for any header this layer does not take (the caller reports ERROR_INVALID_PARAMETER).
// `readTable` false leaves `table` empty (the caller's table is an output).
bool ParseDibFormat(const BITMAPINFO* info, UINT usage, DibFormat& out, bool readTable = true);
// `count` pixels of a DIB row to and from 0xFFRRGGBB. Writing clears the whole row first,
// padding included, and picks the nearest table entry for indexed rows.
void DibRowToPixels(const DibFormat& f, const std::uint8_t* row, std::uint32_t* out, int count);
void PixelsToDibRow(const DibFormat& f, const std::uint32_t* in, std::uint8_t* row, int count);
unsigned NearestEntry(const std::vector<std::uint32_t>& table, std::uint32_t colour);
// Pixels `x0` to `x0 + count - 1` of a DIB row to 0xFFRRGGBB.
void DibSpanToPixels(const DibFormat& f, const std::uint8_t* row, int x0, std::uint32_t* out, int count);
// Colours already matched against one table: a block of a few colours over many rows is
// matched once per colour, not once per run of it.
class NearestCache {
 public:
  NearestCache() { keys_.fill(kEmpty); }
  unsigned Find(const std::vector<std::uint32_t>& table, std::uint32_t colour) {
    const std::size_t slot = (colour * 0x9E3779B1u) >> 24;
    if (keys_[slot] != colour) {
      keys_[slot] = colour;
      indices_[slot] = static_cast<std::uint8_t>(NearestEntry(table, colour));
    }
    return indices_[slot];
  }

 private:
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;  // never a 0x00RRGGBB colour
  std::array<std::uint32_t, 256> keys_;
  std::array<std::uint8_t, 256> indices_{};
};
// Writes back only the pixels of a span whose colour differs from `before` (what the span
// held when read), leaving every other pixel's bits, and so its table index, as they are.
void ChangedPixelsToDibSpan(const DibFormat& f, const std::uint32_t* in, const std::uint32_t* before,
                            std::uint8_t* row, int x0, int count, NearestCache& cache);
// The table GetDIBits gives for 1, 4 and 8 bits.
std::vector<std::uint32_t> DefaultColourTable(int bitCount);

struct DcObj;

struct BitmapObj : Object {
  BitmapObj() : Object(Kind::Bitmap) {}
  ~BitmapObj() override;
  // Always Format_RGB32. A monochrome bitmap holds only black and white.
  QImage image;
  bool mono = false;
  // DIB section: the caller-visible pixel memory, rows in any uncompressed layout. Only
  // 32-bit 8-8-8 top-down rows are the image itself; any other layout is mirrored into
  // `image` around every operation, over the area the operation works on (outside it the
  // image may be stale: read it only after a sync).
  bool dib = false;
  bool bottomUp = false;
  std::uint8_t* bits = nullptr;
  DibFormat format;
  // The DC it is selected into (guarded by the table lock); stock bitmaps may be in many.
  DcObj* selectedInto = nullptr;

  // The image and `bits` hold the same pixels in different memory.
  bool NeedsSync() const;
  void SyncFromBits() { SyncFromBits(image.rect(), nullptr); }
  void SyncToBits();
  // Only `area` (image coordinates) of the image is brought up to date; `before` receives
  // its pixels as read, row after row, for SyncChangesToBits.
  void SyncFromBits(const QRect& area, std::vector<std::uint32_t>* before);
  // Writes back the pixels of `area` that differ from `before`: an unchanged pixel keeps
  // its exact bits (a table with duplicate colours keeps its index).
  void SyncChangesToBits(const QRect& area, const std::vector<std::uint32_t>& before);
};

struct RegionObj : Object {
  RegionObj() : Object(Kind::Region) {}
  QRegion region;
};

// A logical palette. The display is true colour, so a palette never changes what a
// colour shows as; it names colours for palette-index DIBs (DIB_PAL_COLORS).
struct PaletteObj : Object {
  PaletteObj() : Object(Kind::Palette) {}
  std::vector<PALETTEENTRY> entries;
};
// The stock DEFAULT_PALETTE: the 20 static colours.
std::shared_ptr<PaletteObj> MakeDefaultPalette();

struct IconObj : Object {
  IconObj() : Object(Kind::Icon) {}
  QImage image;  // premultiplied ARGB
  bool isIcon = true;
  int hotX = 0;
  int hotY = 0;
  // System icons and cursors: shared, DestroyIcon leaves them.
  bool shared = false;
  WORD systemCursor = 0;
};

struct DcState {
  HGDIOBJ fontHandle = nullptr;
  std::shared_ptr<FontObj> font;
  HGDIOBJ brushHandle = nullptr;
  std::shared_ptr<BrushObj> brush;
  HGDIOBJ penHandle = nullptr;
  std::shared_ptr<PenObj> pen;
  // The selected logical palette (DEFAULT_PALETTE at first).
  HGDIOBJ paletteHandle = nullptr;
  std::shared_ptr<PaletteObj> palette;
  COLORREF textColor = RGB(0, 0, 0);
  COLORREF bkColor = RGB(255, 255, 255);
  int bkMode = OPAQUE;
  UINT textAlign = TA_LEFT | TA_TOP;
  int rop2 = R2_COPYPEN;
  int stretchMode = BLACKONWHITE;
  COLORREF dcBrushColor = RGB(255, 255, 255);
  COLORREF dcPenColor = RGB(0, 0, 0);
  POINT viewportOrg{0, 0};
  POINT brushOrg{0, 0};
  POINT position{0, 0};
  // SetTextCharacterExtra and SetTextJustification.
  int charExtra = 0;
  int breakExtra = 0;
  int breakCount = 0;
  // The program's clip in DC device units (before the DC's origin); none = unclipped.
  std::optional<QRegion> clip;
};

struct DcObj : Object {
  DcObj() : Object(Kind::Dc) {}
  bool memory = false;
  // Memory DC: the selected bitmap (the stock 1x1 one at first).
  HGDIOBJ bitmapHandle = nullptr;
  std::shared_ptr<BitmapObj> bitmap;
  // The stock bitmap is shared, so a DC that holds it draws on a private 1x1 image.
  QImage defaultImage;
  // DC on a caller's image.
  QImage* external = nullptr;
  // Where the owner of the external image takes blits straight from a bitmap (gdi_qt.h).
  std::shared_ptr<const DirectBlitSink> direct;
  QPoint origin{0, 0};
  std::optional<QRect> baseClip;

  DcState state;
  std::vector<DcState> saved;
  // The bitmap selected at each SaveDC, restored with the state.
  std::vector<std::pair<HGDIOBJ, std::shared_ptr<BitmapObj>>> savedBitmaps;

  QImage* Image();
  bool IsMono() const { return memory && bitmap && bitmap->mono; }
};

// ---- the table -------------------------------------------------------------------------------
void* Insert(std::shared_ptr<Object> object);
std::shared_ptr<Object> Lookup(const void* handle);
// False for a stale or unknown handle.
bool Remove(const void* handle);
std::mutex& TableLock();
int LiveCount();

template <class T>
std::shared_ptr<T> LookupAs(const void* handle, Kind kind) {
  auto object = Lookup(handle);
  if (!object || object->kind != kind) return nullptr;
  return std::static_pointer_cast<T>(object);
}

// A live DC, or null with ERROR_INVALID_HANDLE.
std::shared_ptr<DcObj> GetDc(HDC dc);

// A header with DIB_PAL_COLORS (16-bit indices into the DC's selected palette in place of
// the colour table) rewritten into `storage` as DIB_RGB_COLORS; other usages pass through.
// False with ERROR_INVALID_PARAMETER for an unknown usage or an index-table header this
// layer cannot rewrite.
bool ResolveDibUsage(HDC dc, const BITMAPINFO*& info, UINT& usage,
                     std::vector<std::uint8_t>& storage);
// The first `count` colours (0x00RRGGBB) of the DC's selected palette (fewer when the
// palette is smaller).
std::vector<std::uint32_t> DcPaletteColours(HDC dc, std::size_t count);

// ---- stock objects --------------------------------------------------------------------------
HGDIOBJ StockHandle(int index);
HGDIOBJ StockBitmapHandle();
std::shared_ptr<BitmapObj> StockBitmap();
HBRUSH SysColorBrushHandle(int index);

// ---- fonts ----------------------------------------------------------------------------------
QFont MakeQFont(const LOGFONTW& logFont);
std::shared_ptr<FontObj> MakeFont(const LOGFONTW& logFont);
// The DC's font (its selection, never null).
FontObj& DcFont(DcObj& dc);

// ---- drawing targets ------------------------------------------------------------------------
// The image, offset and clip one drawing operation uses. Construction mirrors a DIB section
// kept in another layout into its image (over the call's area when it names one: the bits
// may have been written since the last call); destruction writes back, when `write` was
// set, only the pixels the call changed.
class Target {
 public:
  Target(DcObj& dc, bool write = true);
  // A call that reads or writes nothing outside the logical rectangle `area`: a DIB section
  // mirrored in another layout is converted there only (writes also within the clip).
  Target(DcObj& dc, bool write, const QRect& area);
  // `announce` false keeps the call from the DC's direct-blit sink: the blit offered to it.
  Target(DcObj& dc, bool write, const QRect& area, bool announce);
  ~Target();
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;

  bool ok() const { return image_ != nullptr; }
  QImage& image() { return *image_; }
  // Logical to image coordinates.
  QPoint offset() const { return offset_; }
  // In image coordinates, inside the image.
  const QRegion& clip() const { return clip_; }
  const std::vector<QRect>& clipRects() const { return rects_; }
  bool Contains(int x, int y) const;
  // The clip in image coordinates limited to a logical rectangle.
  QRegion ClipTo(const QRect& logical) const;

 private:
  DcObj& dc_;
  QImage* image_ = nullptr;
  BitmapObj* bitmap_ = nullptr;
  bool write_;
  QPoint offset_;
  QRegion clip_;
  std::vector<QRect> rects_;
  // The image area this call may read or write, and the mirrored pixels there as read.
  QRect area_;
  std::vector<std::uint32_t> before_;

  void Init(const QRect* area, bool announce = true);
};
// A logical rectangle from a corner and extents that may reach past the int range, clamped
// to a range far beyond any surface.
QRect LogicalArea(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h);

// The fill a brush gives at image pixel (x, y) (0x00RRGGBB), pattern aligned to the DC's
// brush origin; nullopt for a null brush.
struct BrushFill {
  bool null = true;
  bool solid = true;
  COLORREF color = 0;  // solid colour or hatch foreground
  COLORREF back = 0;   // hatch background
  bool opaqueBack = true;
  int hatch = 0;
  std::shared_ptr<const QImage> pattern;  // pattern brushes
  bool patternMono = false;
  int originX = 0;  // in image coordinates
  int originY = 0;
  // 0x00RRGGBB, or -1 where a transparent hatch leaves the pixel.
  std::int64_t At(int x, int y) const;
};
BrushFill ResolveBrush(DcObj& dc, const BrushObj* brush, const Target& target);
// A handle or a system colour index + 1.
std::shared_ptr<BrushObj> BrushFromHandle(HBRUSH brush);

inline std::uint32_t ToPixel(COLORREF c) {
  return 0xFF000000u | (static_cast<std::uint32_t>(GetRValue(c)) << 16) |
         (static_cast<std::uint32_t>(GetGValue(c)) << 8) | GetBValue(c);
}
inline COLORREF FromPixel(std::uint32_t p) {
  return RGB(static_cast<BYTE>((p >> 16) & 0xFF), static_cast<BYTE>((p >> 8) & 0xFF),
             static_cast<BYTE>(p & 0xFF));
}
// Monochrome surfaces keep only black and white: the nearer one by brightness.
inline COLORREF ToMono(COLORREF c) {
  const int sum = GetRValue(c) + GetGValue(c) + GetBValue(c);
  return sum >= 384 ? RGB(255, 255, 255) : RGB(0, 0, 0);
}
void ThresholdMono(QImage& image, const QRect& area);

// Applies a ternary raster operation to 24-bit colours.
std::uint32_t Rop3(DWORD rop, std::uint32_t p, std::uint32_t s, std::uint32_t d);
std::uint32_t Rop2(int rop2, std::uint32_t pen, std::uint32_t d);
inline bool RopUsesSource(DWORD rop) { return ((rop >> 2) ^ rop) & 0x330000; }
inline bool RopUsesPattern(DWORD rop) { return ((rop >> 4) ^ rop) & 0x0F0000; }

QRect ToQRect(const RECT& r);

}  // namespace pgr::gdi::detail
