// Logical palettes on a true-colour display: palettes hold colours by index, DCs select
// them, and palette-index DIB headers take their colours from the DC's palette. The colour
// table of an indexed DIB section can be read and rewritten while it is selected; its
// pixels keep their indices and show the new colours.

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/gdi/gdi_internal.h"
#include "platform/sys/error.h"

namespace pgr::gdi::detail {

namespace {

// Upper limit for both creating and resizing a palette.
constexpr UINT kMaxEntries = 1024;

// Packs as 0xRRGGBB, so red 0x12, green 0x34, blue 0x56 gives 0x123456. This is the pixel order
// used by colour tables, not the COLORREF order, which has red in the low byte.
std::uint32_t EntryColour(const PALETTEENTRY& e) {
  return (static_cast<std::uint32_t>(e.peRed) << 16) | (static_cast<std::uint32_t>(e.peGreen) << 8) |
         e.peBlue;
}

// The DC's palette: its selection, or the stock one.
std::shared_ptr<PaletteObj> DcPalette(DcObj& dc) {
  if (dc.state.palette) return dc.state.palette;
  // This lookup takes the table lock, so the caller must not be holding it.
  return LookupAs<PaletteObj>(StockHandle(DEFAULT_PALETTE), Kind::Palette);
}

// The indexed DIB section selected into a memory DC, or null.
std::shared_ptr<BitmapObj> SelectedTableBitmap(HDC hdc) {
  auto dc = GetDc(hdc);
  if (!dc) return nullptr;
  // Locked after GetDc, which uses the same mutex. The lock ends with this function, but the
  // returned shared pointer keeps the bitmap alive; callers lock again before touching its colour
  // table.
  std::lock_guard lock(TableLock());
  if (!dc->memory || !dc->bitmap || !dc->bitmap->dib || dc->bitmap->format.bitCount > 8) return nullptr;
  return dc->bitmap;
}

}  // namespace

// Returns a plain palette that has not been inserted; the stock set-up flags it as stock and gives
// it a handle. Each constant is unpacked with red in the high byte and the entry flags left at 0.
std::shared_ptr<PaletteObj> MakeDefaultPalette() {
  static constexpr std::uint32_t kStatic[20] = {
      0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080,
      0xC0C0C0, 0xC0DCC0, 0xA6CAF0, 0xFFFBF0, 0xA0A0A4, 0x808080, 0xFF0000,
      0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
  auto palette = std::make_shared<PaletteObj>();
  for (std::uint32_t c : kStatic)
    palette->entries.push_back(PALETTEENTRY{static_cast<BYTE>(c >> 16), static_cast<BYTE>(c >> 8),
                                            static_cast<BYTE>(c), 0});
  return palette;
}

// On success usage is DIB_RGB_COLORS. When a table had to be translated, info is redirected into
// storage, so the caller must keep storage alive and unchanged for as long as it uses info. With
// RGB usage nothing is touched, and info is not even checked for null.
bool ResolveDibUsage(HDC hdc, const BITMAPINFO*& info, UINT& usage, std::vector<std::uint8_t>& storage) {
  if (usage == DIB_RGB_COLORS) return true;
  // The header size is bounded because it is used below as a copy length and as the offset of the
  // index table.
  if (usage != DIB_PAL_COLORS || !info || info->bmiHeader.biSize < sizeof(BITMAPINFOHEADER) ||
      info->bmiHeader.biSize > 124) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const BITMAPINFOHEADER& h = info->bmiHeader;
  // Only indexed layouts have a table to stand for; a deeper layout has none to resolve.
  if (h.biBitCount > 8 || h.biBitCount == 0) {
    usage = DIB_RGB_COLORS;
    return true;
  }
  auto dc = GetDc(hdc);
  if (!dc) return false;
  const DWORD full = 1u << h.biBitCount;
  // A count above what the bit depth can address is refused, which also bounds the allocation: at
  // most 256 entries for 8 bits.
  if (h.biClrUsed > full) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const DWORD used = h.biClrUsed != 0 ? h.biClrUsed : full;
  auto palette = DcPalette(*dc);
  // Room for the header and one RGBQUAD per entry. A 40-byte header with 4 bits per pixel and
  // biClrUsed of 0 takes 40 + 16 * 4 = 104 bytes.
  storage.assign(h.biSize + used * sizeof(RGBQUAD), 0);
  std::memcpy(storage.data(), info, h.biSize);
  const auto* indices = reinterpret_cast<const std::uint8_t*>(info) + h.biSize;
  for (DWORD i = 0; i < used; ++i) {
    WORD index;
    // The table after the header holds 16-bit palette indices here, not colours. They are copied
    // out bytewise because nothing guarantees their alignment.
    std::memcpy(&index, indices + i * sizeof(WORD), sizeof index);
    // An index past the palette shows its first entry, as the display driver does.
    const PALETTEENTRY e =
        palette && index < palette->entries.size() ? palette->entries[index]
        : palette && !palette->entries.empty()    ? palette->entries[0]
                                                  : PALETTEENTRY{};
    const RGBQUAD q{e.peBlue, e.peGreen, e.peRed, 0};
    std::memcpy(storage.data() + h.biSize + i * sizeof(RGBQUAD), &q, sizeof q);
  }
  info = reinterpret_cast<const BITMAPINFO*>(storage.data());
  usage = DIB_RGB_COLORS;
  return true;
}

}  // namespace pgr::gdi::detail

using namespace pgr::gdi::detail;

HPALETTE CreatePalette(const LOGPALETTE* logPalette) {
  // Zero entries are refused, so a palette made here starts with at least one. The caller's
  // structure must really hold palNumEntries entries, since all of them are read below.
  if (!logPalette || logPalette->palVersion != kLogPaletteVersion || logPalette->palNumEntries == 0 ||
      logPalette->palNumEntries > kMaxEntries) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto palette = std::make_shared<PaletteObj>();
  palette->entries.assign(logPalette->palPalEntry, logPalette->palPalEntry + logPalette->palNumEntries);
  return static_cast<HPALETTE>(Insert(palette));
}

// A null buffer returns the total number of entries, whatever start and count say. Otherwise the
// range is clipped to the palette: with 20 entries, start 18 and count 10 copies 2.
UINT GetPaletteEntries(HPALETTE handle, UINT start, UINT count, PALETTEENTRY* entries) {
  auto palette = LookupAs<PaletteObj>(handle, Kind::Palette);
  if (!palette) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  std::lock_guard lock(TableLock());
  const UINT size = static_cast<UINT>(palette->entries.size());
  if (!entries) return size;
  if (start >= size) return 0;
  const UINT n = std::min(count, size - start);
  std::copy_n(palette->entries.begin() + start, n, entries);
  return n;
}

UINT SetPaletteEntries(HPALETTE handle, UINT start, UINT count, const PALETTEENTRY* entries) {
  auto palette = LookupAs<PaletteObj>(handle, Kind::Palette);
  // Stock palettes are shared by every DC without a selection of its own, so they are treated as
  // an invalid handle for writing.
  if (!palette || palette->stock) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (!entries) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard lock(TableLock());
  const UINT size = static_cast<UINT>(palette->entries.size());
  if (start >= size) return 0;
  const UINT n = std::min(count, size - start);
  // The object is changed in place, so each DC that has this palette selected sees the new entries
  // without selecting it again.
  std::copy_n(entries, n, palette->entries.begin() + start);
  return n;
}

BOOL ResizePalette(HPALETTE handle, UINT count) {
  auto palette = LookupAs<PaletteObj>(handle, Kind::Palette);
  if (!palette || palette->stock) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (count == 0 || count > kMaxEntries) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard lock(TableLock());
  // Growing adds black entries and shrinking drops the ones at the end. DCs holding the palette
  // share the object and see the new size.
  palette->entries.resize(count, PALETTEENTRY{0, 0, 0, 0});
  return TRUE;
}

UINT GetNearestPaletteIndex(HPALETTE handle, COLORREF color) {
  auto palette = LookupAs<PaletteObj>(handle, Kind::Palette);
  if (!palette) {
    SetLastError(ERROR_INVALID_HANDLE);
    return CLR_INVALID;
  }
  // The colours are copied under the lock and searched after it is released, so the search neither
  // blocks other calls nor sees a half-changed palette.
  std::vector<std::uint32_t> table;
  {
    std::lock_guard lock(TableLock());
    for (const PALETTEENTRY& e : palette->entries) table.push_back(EntryColour(e));
  }
  // The COLORREF is first turned into the 0xRRGGBB order that EntryColour produces; the mask drops
  // the top byte so that only colour is compared.
  return NearestEntry(table, ToPixel(color) & 0xFFFFFF);
}

HPALETTE SelectPalette(HDC hdc, HPALETTE handle, BOOL) {
  auto dc = GetDc(hdc);
  if (!dc) return nullptr;
  auto palette = LookupAs<PaletteObj>(handle, Kind::Palette);
  if (!palette) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // A DC with nothing selected reports the stock palette as its previous one, so the caller always
  // has a real handle to restore. The third argument is ignored.
  HGDIOBJ previous = dc->state.paletteHandle != nullptr ? dc->state.paletteHandle
                                                        : StockHandle(DEFAULT_PALETTE);
  dc->state.paletteHandle = handle;
  dc->state.palette = std::move(palette);
  return static_cast<HPALETTE>(previous);
}

// Only the DC is checked. The return value is the number of entries remapped in a system palette,
// and on a true-colour display that is 0.
UINT RealizePalette(HDC hdc) {
  if (!GetDc(hdc)) return GDI_ERROR;
  return 0;
}

UINT GetDIBColorTable(HDC hdc, UINT start, UINT count, RGBQUAD* colours) {
  auto bitmap = SelectedTableBitmap(hdc);
  if (!bitmap || !colours) return 0;
  std::lock_guard lock(TableLock());
  const std::vector<std::uint32_t>& table = bitmap->format.table;
  // The range is clipped to what the bit depth allows, not to the stored table: for 8 bits, start
  // 250 with count 10 returns 6 entries even if the table is shorter.
  const UINT full = 1u << bitmap->format.bitCount;
  if (start >= full) return 0;
  const UINT n = std::min(count, full - start);
  for (UINT i = 0; i < n; ++i) {
    // Entries past a shortened table read black, as the pixels holding them show.
    const std::uint32_t c = start + i < table.size() ? table[start + i] : 0;
    colours[i] = RGBQUAD{static_cast<BYTE>(c), static_cast<BYTE>(c >> 8), static_cast<BYTE>(c >> 16), 0};
  }
  return n;
}

UINT SetDIBColorTable(HDC hdc, UINT start, UINT count, const RGBQUAD* colours) {
  auto bitmap = SelectedTableBitmap(hdc);
  if (!bitmap || !colours) return 0;
  const UINT full = 1u << bitmap->format.bitCount;
  if (start >= full) return 0;
  const UINT n = std::min(count, full - start);
  std::lock_guard lock(TableLock());
  std::vector<std::uint32_t>& table = bitmap->format.table;
  // The table only grows here, with black filling any gap before start. Since start + n cannot
  // exceed full, it never outgrows the bit depth.
  if (table.size() < start + n) table.resize(start + n, 0);
  for (UINT i = 0; i < n; ++i) {
    const RGBQUAD& q = colours[i];
    table[start + i] = (static_cast<std::uint32_t>(q.rgbRed) << 16) |
                       (static_cast<std::uint32_t>(q.rgbGreen) << 8) | q.rgbBlue;
  }
  // The pixel memory keeps the indices; the image shows them through the new table.
  bitmap->SyncFromBits();
  return n;
}
