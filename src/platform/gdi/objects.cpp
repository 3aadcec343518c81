// The object table behind every drawing handle, the stock objects, and the calls that work
// on any object kind (DeleteObject, GetObject, SelectObject).

#include <array>
#include <cstring>
#include <deque>
#include <utility>

#include "platform/gdi/gdi_internal.h"
#include "platform/sys/error.h"

namespace pgr::gdi::detail {
namespace {

// value = tag | generation << 18 | index: below 2^31, never 0, and a reused slot gives a
// different value, so a stale handle cannot reach the slot's next object.
constexpr std::uintptr_t kTag = 0x40000000u;
// The low 18 bits give room for 262144 slots and the 12 generation bits above them end just below
// the tag bit. Slot 0 in its first generation encodes as 0x40000000 | 1 << 18 | 0 = 0x40040000.
// Widening either field would run into the next one.
constexpr int kIndexBits = 18;
constexpr std::uint32_t kIndexMask = (1u << kIndexBits) - 1;
constexpr std::uint32_t kGenerationMask = 0xFFF;

// A slot is free when its object is null. The generation starts at 1 and cycles through 1 to 4095,
// so a handle value decoding to generation 0 matches no slot.
struct Slot {
  std::shared_ptr<Object> object;
  std::uint32_t generation = 1;
};

// Freed slots wait in a queue and are reused only once many are free, so one slot's
// generation turns over slowly and a stale value stays dead for millions of operations.
constexpr std::size_t kMinFreeBeforeReuse = 1024;

// The mutex guards all the fields here. Slots are never erased, so an index stays valid once given
// out. The live count leaves out objects flagged as stock.
struct Table {
  std::mutex mutex;
  std::vector<Slot> entries;
  std::deque<std::uint32_t> freeEntries;
  int live = 0;
};

Table& TheTable() {
  static Table* table = new Table;  // never destroyed: handles may be used during exit
  return *table;
}

// Null and small integers fail the tag test, and anything at or above 2^31 fails the mask test, so
// neither reaches the table. The outputs are written only on success, which is why callers must
// return at once on false.
bool Decode(const void* handle, std::uint32_t* index, std::uint32_t* generation) {
  const auto value = reinterpret_cast<std::uintptr_t>(handle);
  if ((value & ~static_cast<std::uintptr_t>(0x7FFFFFFF)) != 0 || (value & kTag) == 0) return false;
  *index = static_cast<std::uint32_t>(value & kIndexMask);
  *generation = static_cast<std::uint32_t>((value >> kIndexBits) & kGenerationMask);
  return true;
}

}  // namespace

// The same mutex also guards bitmap selection, palette entries and DIB colour tables. It is not
// recursive, so code holding it must not call Insert, Lookup, Remove or anything that goes through
// them, such as GetDc.
std::mutex& TableLock() { return TheTable().mutex; }

// Takes a non-null object whose stock flag is already set, because the live count is decided here.
// Returns null with the error set when no slot can be had.
void* Insert(std::shared_ptr<Object> object) {
  Table& t = TheTable();
  std::lock_guard lock(t.mutex);
  std::uint32_t index;
  // Indices run up to kIndexMask, so the table is full at kIndexMask + 1 entries. Only then may a
  // slot be reused while fewer than 1024 are free; otherwise the table grows instead.
  const bool full = t.entries.size() > kIndexMask;
  if (!t.freeEntries.empty() && (full || t.freeEntries.size() >= kMinFreeBeforeReuse)) {
    index = t.freeEntries.front();
    t.freeEntries.pop_front();
  } else {
    if (full) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    index = static_cast<std::uint32_t>(t.entries.size());
    t.entries.emplace_back();
  }
  Slot& slot = t.entries[index];
  // This must come before the move on the next line, which leaves the pointer empty.
  if (!object->stock) ++t.live;
  slot.object = std::move(object);
  return reinterpret_cast<void*>(kTag | (static_cast<std::uintptr_t>(slot.generation) << kIndexBits) |
                                 index);
}

// Returns a shared reference, so the object outlives a Remove by another caller for as long as the
// result is held. Sets no error on a miss; callers choose the error code themselves.
std::shared_ptr<Object> Lookup(const void* handle) {
  std::uint32_t index, generation;
  if (!Decode(handle, &index, &generation)) return nullptr;
  Table& t = TheTable();
  std::lock_guard lock(t.mutex);
  if (index >= t.entries.size()) return nullptr;
  Slot& slot = t.entries[index];
  if (slot.generation != generation || !slot.object) return nullptr;
  return slot.object;
}

bool Remove(const void* handle) {
  std::uint32_t index, generation;
  if (!Decode(handle, &index, &generation)) return false;
  // Declared before the lock guard, so it is destroyed after the guard has released the mutex. An
  // object's destructor can then use the table without deadlocking.
  std::shared_ptr<Object> doomed;  // released outside the lock
  Table& t = TheTable();
  std::lock_guard lock(t.mutex);
  if (index >= t.entries.size()) return false;
  Slot& slot = t.entries[index];
  if (slot.generation != generation || !slot.object) return false;
  doomed = std::move(slot.object);
  if (!doomed->stock) --t.live;
  // Steps the generation so that every copy of the old handle stops matching: 1 becomes 2, and
  // 4095 % 4095 + 1 wraps to 1, skipping 0. It has to happen before the slot can be handed out
  // again.
  slot.generation = (slot.generation % kGenerationMask) + 1;
  t.freeEntries.push_back(index);
  return true;
}

int LiveCount() {
  Table& t = TheTable();
  std::lock_guard lock(t.mutex);
  return t.live;
}

// Sets the invalid-handle error itself, so callers just return their own failure value when they
// get null.
std::shared_ptr<DcObj> GetDc(HDC dc) {
  auto d = LookupAs<DcObj>(dc, Kind::Dc);
  if (!d) SetLastError(ERROR_INVALID_HANDLE);
  return d;
}

// ---- stock objects -------------------------------------------------------------------------
namespace {

// The array is indexed by the GetStockObject constants, with DC_PEN as the highest. An index that
// no add call fills stays null and is reported as an invalid parameter. The bitmap is held apart
// because it has no such index.
struct Stock {
  std::array<HGDIOBJ, DC_PEN + 1> handles{};
  HGDIOBJ bitmapHandle = nullptr;
  std::shared_ptr<BitmapObj> bitmap;
};

LOGFONTW StockLogFont(const char16_t* face, LONG height, LONG weight, BYTE pitchAndFamily,
                      BYTE charSet = ANSI_CHARSET) {
  LOGFONTW lf{};
  lf.lfHeight = height;
  lf.lfWeight = weight;
  lf.lfCharSet = charSet;
  lf.lfPitchAndFamily = pitchAndFamily;
  // Copies at most LF_FACESIZE - 1 characters. The terminator comes from the zero-initialised
  // structure, so a longer name is cut but still ends in a null.
  for (int i = 0; face[i] && i < LF_FACESIZE - 1; ++i) lf.lfFaceName[i] = face[i];
  return lf;
}

// Built once, on first use, under the thread-safe initialisation of a local static. The first call
// inserts into the object table, so it must not be made while holding TableLock. The set is never
// freed, which keeps stock handles usable during exit.
Stock& TheStock() {
  static Stock* stock = [] {
    auto* s = new Stock;
    auto add = [&](int index, std::shared_ptr<Object> object) {
      // Set before Insert so that the object is not counted as live. The flag also makes
      // DeleteObject succeed without removing anything.
      object->stock = true;
      s->handles[index] = Insert(std::move(object));
    };
    auto brush = [&](int index, UINT style, COLORREF color, bool dc = false) {
      auto b = std::make_shared<BrushObj>();
      b->style = style;
      b->color = color;
      b->dcBrush = dc;
      add(index, b);
    };
    auto pen = [&](int index, int style, COLORREF color, bool dc = false) {
      auto p = std::make_shared<PenObj>();
      p->style = style;
      p->color = color;
      p->width = 1;
      p->dcPen = dc;
      add(index, p);
    };
    auto font = [&](int index, const LOGFONTW& lf) { add(index, MakeFont(lf)); };
    brush(WHITE_BRUSH, BS_SOLID, RGB(255, 255, 255));
    brush(LTGRAY_BRUSH, BS_SOLID, RGB(192, 192, 192));
    brush(GRAY_BRUSH, BS_SOLID, RGB(128, 128, 128));
    brush(DKGRAY_BRUSH, BS_SOLID, RGB(64, 64, 64));
    brush(BLACK_BRUSH, BS_SOLID, RGB(0, 0, 0));
    brush(NULL_BRUSH, BS_NULL, 0);
    brush(DC_BRUSH, BS_SOLID, RGB(255, 255, 255), true);
    pen(WHITE_PEN, PS_SOLID, RGB(255, 255, 255));
    pen(BLACK_PEN, PS_SOLID, RGB(0, 0, 0));
    pen(NULL_PEN, PS_NULL, 0);
    pen(DC_PEN, PS_SOLID, RGB(0, 0, 0), true);
    // The system font is bold with a 16-pixel cell, as Windows' "System"; the GUI font is
    // the 8-point dialog font.
    font(SYSTEM_FONT, StockLogFont(u"System", 16, FW_BOLD, VARIABLE_PITCH | FF_SWISS));
    font(DEVICE_DEFAULT_FONT, StockLogFont(u"System", 16, FW_BOLD, VARIABLE_PITCH | FF_SWISS));
    // A negative height asks for character height rather than cell height: 8 points at 96 dots per
    // inch is 8 * 96 / 72 = 10.67, rounded to 11.
    font(DEFAULT_GUI_FONT, StockLogFont(u"MS Shell Dlg", -11, FW_NORMAL, VARIABLE_PITCH | FF_SWISS,
                                        DEFAULT_CHARSET));
    font(ANSI_VAR_FONT, StockLogFont(u"MS Sans Serif", 12, FW_NORMAL, VARIABLE_PITCH | FF_SWISS));
    font(ANSI_FIXED_FONT, StockLogFont(u"Courier", 13, FW_NORMAL, FIXED_PITCH | FF_MODERN));
    font(SYSTEM_FIXED_FONT, StockLogFont(u"Fixedsys", 16, FW_NORMAL, FIXED_PITCH | FF_MODERN));
    font(OEM_FIXED_FONT, StockLogFont(u"Terminal", 12, FW_NORMAL, FIXED_PITCH | FF_MODERN,
                                      OEM_CHARSET));
    add(DEFAULT_PALETTE, MakeDefaultPalette());
    // This one bypasses the add helper because the typed pointer is kept for StockBitmap, so the
    // stock flag has to be set by hand before Insert. It reports itself as monochrome although its
    // single black pixel is stored as 32-bit.
    s->bitmap = std::make_shared<BitmapObj>();
    s->bitmap->stock = true;
    s->bitmap->mono = true;
    s->bitmap->image = QImage(1, 1, QImage::Format_RGB32);
    s->bitmap->image.fill(0xFF000000u);
    s->bitmapHandle = Insert(s->bitmap);
    return s;
  }();
  return *stock;
}

}  // namespace

HGDIOBJ StockHandle(int index) {
  // The bounds check protects the array access below. The error code is left to GetStockObject,
  // since internal callers use this function too.
  if (index < 0 || index > DC_PEN) return nullptr;
  return TheStock().handles[index];
}
HGDIOBJ StockBitmapHandle() { return TheStock().bitmapHandle; }
std::shared_ptr<BitmapObj> StockBitmap() { return TheStock().bitmap; }

}  // namespace pgr::gdi::detail

using namespace pgr::gdi::detail;

HGDIOBJ GetStockObject(int index) {
  HGDIOBJ h = StockHandle(index);
  if (!h) SetLastError(ERROR_INVALID_PARAMETER);
  return h;
}

// DCs and icons are refused here. A stock object reports success but stays in the table. A font,
// brush or pen still selected in a DC can be deleted: its handle dies at once, while the DC's
// shared pointer keeps the object itself alive.
BOOL DeleteObject(HGDIOBJ handle) {
  auto object = Lookup(handle);
  if (!object || object->kind == Kind::Dc || object->kind == Kind::Icon) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (object->stock) return TRUE;
  if (object->kind == Kind::Bitmap) {
    // The lock covers only the read of selectedInto and is dropped at the end of this block,
    // because Remove takes the same mutex. A bitmap selected into a DC is refused without setting
    // an error.
    std::lock_guard lock(TableLock());
    if (static_cast<BitmapObj&>(*object).selectedInto) return FALSE;
  }
  return Remove(handle) ? TRUE : FALSE;
}

DWORD GetObjectType(HGDIOBJ handle) {
  auto object = Lookup(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  switch (object->kind) {
    case Kind::Dc: return static_cast<DcObj&>(*object).memory ? OBJ_MEMDC : OBJ_DC;
    case Kind::Font: return OBJ_FONT;
    case Kind::Brush: return OBJ_BRUSH;
    case Kind::Pen: return OBJ_PEN;
    case Kind::Bitmap: return OBJ_BITMAP;
    case Kind::Region: return OBJ_REGION;
    case Kind::Palette: return OBJ_PAL;
    // Icons live in the same table but have no object type to report, so they fall through to the
    // invalid-handle error.
    case Kind::Icon: break;
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return 0;
}

namespace {

// A null buffer asks for the full size. Otherwise the value is cut to the smaller of the two
// sizes, so a 4-byte buffer gets the first 4 bytes and the return value 4. A zero or negative size
// copies nothing and returns 0.
template <class T>
int CopyOut(const T& value, int size, void* buffer) {
  if (!buffer) return static_cast<int>(sizeof(T));
  const int n = std::min<int>(size, static_cast<int>(sizeof(T)));
  if (n <= 0) return 0;
  std::memcpy(buffer, &value, static_cast<size_t>(n));
  return n;
}

}  // namespace

int GetObjectW(HGDIOBJ handle, int size, void* buffer) {
  auto object = Lookup(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  switch (object->kind) {
    case Kind::Font: return CopyOut(static_cast<FontObj&>(*object).logFont, size, buffer);
    case Kind::Brush: {
      auto& b = static_cast<BrushObj&>(*object);
      LOGBRUSH lb{b.style, b.color, static_cast<ULONG_PTR>(b.hatch)};
      return CopyOut(lb, size, buffer);
    }
    case Kind::Pen: {
      auto& p = static_cast<PenObj&>(*object);
      LOGPEN lp{static_cast<UINT>(p.style), POINT{p.width, 0}, p.color};
      return CopyOut(lp, size, buffer);
    }
    case Kind::Bitmap: {
      auto& b = static_cast<BitmapObj&>(*object);
      BITMAP bm{};
      bm.bmWidth = b.image.width();
      bm.bmHeight = b.image.height();
      bm.bmPlanes = 1;
      bm.bmBitsPixel = static_cast<WORD>(b.dib ? b.format.bitCount : b.mono ? 1 : 32);
      // Monochrome rows are padded to 16 bits: a width of 17 gives (32 / 16) * 2 = 4 bytes. Other
      // bitmaps that are not DIB sections count 4 bytes per pixel, while a DIB section uses its
      // own stride.
      bm.bmWidthBytes = b.dib ? b.format.Stride() : b.mono ? ((bm.bmWidth + 15) / 16) * 2 : bm.bmWidth * 4;
      bm.bmBits = b.dib ? b.bits : nullptr;
      // The larger structure is given only when the buffer can hold all of it. A smaller or null
      // buffer gets the plain BITMAP answer, so a size query on a DIB section returns
      // sizeof(BITMAP).
      if (b.dib && buffer && size >= static_cast<int>(sizeof(DIBSECTION))) {
        DIBSECTION ds{};
        ds.dsBm = bm;
        ds.dsBmih.biSize = sizeof(BITMAPINFOHEADER);
        ds.dsBmih.biWidth = bm.bmWidth;
        // A positive height means the rows are stored bottom up and a negative one top down, as in
        // any DIB header.
        ds.dsBmih.biHeight = b.bottomUp ? bm.bmHeight : -bm.bmHeight;
        ds.dsBmih.biPlanes = 1;
        ds.dsBmih.biBitCount = bm.bmBitsPixel;
        // These are the channel masks that BI_RGB implies: 5-5-5 for 16 bits and 8-8-8 for the
        // deeper layouts. Any other set at 16 bits or more has to be announced as BI_BITFIELDS, or
        // a reader would split the channels wrongly.
        const bool plain = b.format.bitCount == 16
                               ? b.format.masks == std::array<std::uint32_t, 3>{0x7C00, 0x03E0, 0x001F}
                               : b.format.masks == std::array<std::uint32_t, 3>{0xFF0000, 0xFF00, 0xFF};
        ds.dsBmih.biCompression = b.format.bitCount >= 16 && !plain ? BI_BITFIELDS : BI_RGB;
        ds.dsBmih.biClrUsed = static_cast<DWORD>(b.format.table.size());
        if (b.format.bitCount == 16 || b.format.bitCount == 32)
          for (int c = 0; c < 3; ++c) ds.dsBitfields[c] = b.format.masks[c];
        ds.dsBmih.biSizeImage = static_cast<DWORD>(bm.bmWidthBytes * bm.bmHeight);
        return CopyOut(ds, size, buffer);
      }
      return CopyOut(bm, size, buffer);
    }
    case Kind::Palette: {
      // A palette describes itself by its number of entries.
      const auto count = static_cast<WORD>(static_cast<PaletteObj&>(*object).entries.size());
      return CopyOut(count, size, buffer);
    }
    case Kind::Region:
    case Kind::Dc:
    case Kind::Icon: break;
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return 0;
}

namespace {

// A font, brush or pen slot of a DC: takes the new object, gives back the handle it held.
template <class T>
HGDIOBJ SelectInto(HGDIOBJ& slotHandle, std::shared_ptr<T>& slot, HGDIOBJ handle,
                   const std::shared_ptr<Object>& object) {
  // The cast is unchecked, so the caller must have matched the object's kind to T first. Replacing
  // the shared pointer drops the DC's hold on the old object, which may destroy it if its handle
  // was already deleted.
  slot = std::static_pointer_cast<T>(object);
  return std::exchange(slotHandle, handle);
}

}  // namespace

// Returns the handle that was selected before, so that the caller can put it back. Regions are the
// exception: they return a region kind dressed up as a handle.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ handle) {
  auto dc = GetDc(hdc);
  if (!dc) return nullptr;
  auto object = Lookup(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  DcState& st = dc->state;
  switch (object->kind) {
    case Kind::Font: return SelectInto(st.fontHandle, st.font, handle, object);
    case Kind::Brush: return SelectInto(st.brushHandle, st.brush, handle, object);
    case Kind::Pen: return SelectInto(st.penHandle, st.pen, handle, object);
    case Kind::Bitmap: {
      if (!dc->memory) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
      }
      auto bitmap = std::static_pointer_cast<BitmapObj>(object);
      // Taken only after GetDc and Lookup, which lock the same mutex. It makes the test of
      // selectedInto and the updates below one step.
      std::lock_guard lock(TableLock());
      // Selecting the current bitmap again must be caught before the next test, which would
      // otherwise refuse it for being selected already, in this very DC.
      if (bitmap == dc->bitmap) return handle;
      // A bitmap can be in one DC at a time. The stock bitmap is exempt and its selectedInto is
      // never set, so many DCs can hold it at once.
      if (!bitmap->stock && bitmap->selectedInto) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
      }
      // The old bitmap is released first, which lets it be deleted or selected elsewhere. All
      // refusals are above this line, so a failed call leaves the DC as it was.
      if (dc->bitmap && !dc->bitmap->stock) dc->bitmap->selectedInto = nullptr;
      if (!bitmap->stock) bitmap->selectedInto = dc.get();
      HGDIOBJ previous = dc->bitmapHandle;
      dc->bitmapHandle = handle;
      dc->bitmap = std::move(bitmap);
      return previous;
    }
    case Kind::Region: {
      const int result = SelectClipRgn(hdc, static_cast<HRGN>(handle));
      return result == ERROR ? HGDI_ERROR
                             : reinterpret_cast<HGDIOBJ>(static_cast<std::intptr_t>(result));
    }
    case Kind::Dc:
    case Kind::Icon:
    case Kind::Palette: break;  // palettes go through SelectPalette
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

HGDIOBJ GetCurrentObject(HDC hdc, UINT type) {
  auto dc = GetDc(hdc);
  if (!dc) return nullptr;
  switch (type) {
    case OBJ_FONT: return dc->state.fontHandle;
    case OBJ_BRUSH: return dc->state.brushHandle;
    case OBJ_PEN: return dc->state.penHandle;
    // A DC that is not a memory DC has no bitmap to give; it returns null without setting an
    // error.
    case OBJ_BITMAP: return dc->memory ? dc->bitmapHandle : nullptr;
    case OBJ_PAL:
      return dc->state.paletteHandle != nullptr ? dc->state.paletteHandle : StockHandle(DEFAULT_PALETTE);
    default: break;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return nullptr;
}

namespace pgr::gdi {
int LiveObjectCount() { return LiveCount(); }
}  // namespace pgr::gdi
