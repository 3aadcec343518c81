// Logical palettes: their entries, their selection into DCs, the colour tables of indexed
// DIB sections (indices kept, colours changed), and DIB headers whose table is made of
// palette indices.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "gdi_test_util.h"
#include "platform/gdi/gdi.h"
#include "platform/sys/error.h"

namespace {

using pgr::gdi::test::Canvas;
using pgr::gdi::test::DibInfo;

// A LOGPALETTE with room for its entries.
class LogPalette {
 public:
  // LOGPALETTE ends in an array declared with a single entry, so the structure is laid over a byte
  // buffer large enough for the header and all the entries. The version can be chosen so that a
  // test can build a header that must be refused.
  explicit LogPalette(const std::vector<PALETTEENTRY>& entries, WORD version = 0x300)
      : storage_(sizeof(LOGPALETTE) + sizeof(PALETTEENTRY) * (entries.size() + 1)) {
    auto* p = get();
    p->palVersion = version;
    p->palNumEntries = static_cast<WORD>(entries.size());
    // The data pointer of an empty vector may be null, which memcpy must not be given even for
    // zero bytes.
    if (!entries.empty()) std::memcpy(p->palPalEntry, entries.data(), entries.size() * sizeof(PALETTEENTRY));
  }
  // The pointer leads into this object's own buffer, so it is valid only as long as the object
  // lives.
  LOGPALETTE* get() { return reinterpret_cast<LOGPALETTE*>(storage_.data()); }

 private:
  std::vector<std::uint8_t> storage_;
};

// Colours come from the caller's generator, so a fixed seed repeats the same entries in each run
// as long as the order of the calls stays the same. The flags stay 0.
std::vector<PALETTEENTRY> RandomEntries(std::mt19937& rng, std::size_t count) {
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<PALETTEENTRY> entries(count);
  for (auto& e : entries)
    e = PALETTEENTRY{static_cast<BYTE>(byte(rng)), static_cast<BYTE>(byte(rng)), static_cast<BYTE>(byte(rng)), 0};
  return entries;
}

// Compares the flags as well as the colour, so an entry that comes back with a changed flag counts
// as different.
bool Same(const PALETTEENTRY& a, const PALETTEENTRY& b) {
  return a.peRed == b.peRed && a.peGreen == b.peGreen && a.peBlue == b.peBlue && a.peFlags == b.peFlags;
}

// Drops the flags, which have no place in the RGB value that pixels are compared with.
COLORREF Colour(const PALETTEENTRY& e) { return RGB(e.peRed, e.peGreen, e.peBlue); }

TEST(GdiPalette, RefusesHeadersItCannotTakeAndKeepsTheEntriesItIsGiven) {
  const int before = pgr::gdi::LiveObjectCount();
  struct Refused {
    const char* name;
    std::size_t entries;
    WORD version;
  };
  for (const Refused& r : {Refused{"no entries", 0, 0x300}, Refused{"old version", 4, 0x200},
                           Refused{"too many", 1025, 0x300}}) {
    SCOPED_TRACE(r.name);
    // The entries are all zero here; the count and the version alone decide the refusal.
    LogPalette log(std::vector<PALETTEENTRY>(r.entries), r.version);
    SetLastError(0);
    EXPECT_EQ(CreatePalette(log.get()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  EXPECT_EQ(CreatePalette(nullptr), nullptr);
  EXPECT_EQ(pgr::gdi::LiveObjectCount(), before);

  // Round trip over generated palettes and ranges: what is set is what is read, the range is
  // cut to the palette, and entries outside the range keep their values.
  std::mt19937 rng(7);
  // Sizes go up to 300, so palettes larger than the 256 colours of an 8-bit picture are covered as
  // well.
  for (int round = 0; round < 40; ++round) {
    const std::size_t size = std::uniform_int_distribution<std::size_t>(1, 300)(rng);
    auto initial = RandomEntries(rng, size);
    LogPalette log(initial);
    HPALETTE palette = CreatePalette(log.get());
    ASSERT_NE(palette, nullptr);
    ASSERT_EQ(GetObjectType(palette), OBJ_PAL);
    WORD count = 0;
    // For a palette GetObjectW gives only the number of entries, as a WORD, and not a structure.
    ASSERT_EQ(GetObjectW(palette, sizeof count, &count), static_cast<int>(sizeof count));
    ASSERT_EQ(count, size);
    // A count of 0 with no buffer asks for the size of the palette.
    ASSERT_EQ(GetPaletteEntries(palette, 0, 0, nullptr), size);

    const UINT start = std::uniform_int_distribution<UINT>(0, static_cast<UINT>(size) + 2)(rng);
    const UINT want = std::uniform_int_distribution<UINT>(0, 40)(rng);
    auto update = RandomEntries(rng, want);
    // The start may lie up to two past the end, so some rounds write nothing. With size 10, start
    // 8 and 5 entries offered, only 10 - 8 = 2 are taken; with start 10 the answer is 0.
    const UINT expected = start >= size ? 0 : std::min<UINT>(want, static_cast<UINT>(size) - start);
    ASSERT_EQ(SetPaletteEntries(palette, start, want, update.data()), expected);
    // The same change is made to the local copy, which then holds what the whole palette must read
    // back as.
    for (UINT i = 0; i < expected; ++i) initial[start + i] = update[i];

    std::vector<PALETTEENTRY> read(size + 5);
    // Five more entries are asked for than exist, so the returned count must be cut to the
    // palette's size.
    ASSERT_EQ(GetPaletteEntries(palette, 0, static_cast<UINT>(size + 5), read.data()), size);
    for (std::size_t i = 0; i < size; ++i) ASSERT_TRUE(Same(read[i], initial[i])) << "entry " << i;
    EXPECT_EQ(GetPaletteEntries(palette, static_cast<UINT>(size), 1, read.data()), 0u);
    ASSERT_TRUE(DeleteObject(palette));
  }
  EXPECT_EQ(pgr::gdi::LiveObjectCount(), before);
}

TEST(GdiPalette, ResizesFindsNearestEntriesAndFailsCleanlyOnStaleHandles) {
  LogPalette log({{255, 0, 0, 0}, {0, 255, 0, 0}, {0, 0, 255, 0}});
  HPALETTE palette = CreatePalette(log.get());
  ASSERT_NE(palette, nullptr);
  // Green is off by only 10, 55 and 30 in the three channels, while red is off by 245, 200 and 30,
  // so index 1 is the nearest.
  EXPECT_EQ(GetNearestPaletteIndex(palette, RGB(10, 200, 30)), 1u);
  EXPECT_EQ(GetNearestPaletteIndex(palette, RGB(20, 10, 180)), 2u);

  // Growing keeps the old entries and fills the new ones with zeros; shrinking cuts entries from
  // the end.
  ASSERT_TRUE(ResizePalette(palette, 5));
  PALETTEENTRY grown[5];
  ASSERT_EQ(GetPaletteEntries(palette, 0, 5, grown), 5u);
  EXPECT_TRUE(Same(grown[2], PALETTEENTRY{0, 0, 255, 0}));
  EXPECT_TRUE(Same(grown[4], PALETTEENTRY{0, 0, 0, 0}));
  ASSERT_TRUE(ResizePalette(palette, 1));
  EXPECT_EQ(GetPaletteEntries(palette, 0, 0, nullptr), 1u);
  SetLastError(0);
  // An empty palette is refused here just as CreatePalette refuses it, so a live palette has at
  // least one entry.
  EXPECT_FALSE(ResizePalette(palette, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  ASSERT_TRUE(DeleteObject(palette));
  SetLastError(0);
  EXPECT_EQ(GetPaletteEntries(palette, 0, 0, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // The entries passed in are valid, so the 0 can come only from the dead handle.
  EXPECT_EQ(SetPaletteEntries(palette, 0, 1, grown), 0u);
  EXPECT_EQ(GetNearestPaletteIndex(palette, 0), CLR_INVALID);
  EXPECT_EQ(GetObjectType(palette), 0u);
}

TEST(GdiPalette, ADcStartsWithTheStockPaletteAndSelectionFollowsSaveAndRestore) {
  const int before = pgr::gdi::LiveObjectCount();
  HPALETTE stock = static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE));
  ASSERT_NE(stock, nullptr);
  EXPECT_EQ(GetObjectType(stock), OBJ_PAL);
  ASSERT_EQ(GetPaletteEntries(stock, 0, 0, nullptr), 20u);
  PALETTEENTRY ends[2];
  GetPaletteEntries(stock, 0, 1, &ends[0]);
  GetPaletteEntries(stock, 19, 1, &ends[1]);
  EXPECT_TRUE(Same(ends[0], PALETTEENTRY{0, 0, 0, 0}));
  EXPECT_TRUE(Same(ends[1], PALETTEENTRY{255, 255, 255, 0}));
  // The stock palette stays: deleting it answers TRUE and changes nothing.
  EXPECT_TRUE(DeleteObject(stock));
  EXPECT_EQ(GetPaletteEntries(stock, 0, 0, nullptr), 20u);
  // The entry offered equals the one already there, so a read back could not tell whether it was
  // written; the count of 0 shows that the shared palette refuses changes.
  EXPECT_EQ(SetPaletteEntries(stock, 0, 1, ends), 0u);

  LogPalette log({{1, 2, 3, 0}, {4, 5, 6, 0}});
  HPALETTE mine = CreatePalette(log.get());
  HDC dc = CreateCompatibleDC(nullptr);
  EXPECT_EQ(GetCurrentObject(dc, OBJ_PAL), stock);
  EXPECT_EQ(SelectPalette(dc, mine, TRUE), stock);
  EXPECT_EQ(GetCurrentObject(dc, OBJ_PAL), mine);
  EXPECT_EQ(RealizePalette(dc), 0u);  // the true-colour display maps nothing

  const int saved = SaveDC(dc);
  // The stock palette replaces the test's own after the save, so RestoreDC has something to undo.
  EXPECT_EQ(SelectPalette(dc, stock, FALSE), mine);
  ASSERT_TRUE(RestoreDC(dc, saved));
  EXPECT_EQ(GetCurrentObject(dc, OBJ_PAL), mine);

  SetLastError(0);
  // This handle is alive but names a brush, so the kind has to be checked as well as the value.
  EXPECT_EQ(SelectPalette(dc, reinterpret_cast<HPALETTE>(GetStockObject(WHITE_BRUSH)), TRUE), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // A palette goes through SelectPalette only.
  EXPECT_EQ(SelectObject(dc, mine), nullptr);
  // Getting the test's palette back as the previous one also proves that the two refused
  // selections left it in place. From here on no DC holds it, and it can be deleted.
  EXPECT_EQ(SelectPalette(dc, stock, TRUE), mine);
  DeleteDC(dc);
  // Each function reports the deleted DC with its own failure value: GDI_ERROR from
  // RealizePalette, null from SelectPalette.
  EXPECT_EQ(RealizePalette(dc), GDI_ERROR);
  EXPECT_EQ(SelectPalette(dc, stock, TRUE), nullptr);
  DeleteObject(mine);
  EXPECT_EQ(pgr::gdi::LiveObjectCount(), before);
}

// An indexed DIB section in a memory DC, its pixels set by index.
class IndexedSection {
 public:
  // The negative height makes the rows run from top to bottom, so row y starts y * Stride() bytes
  // into the pixel memory. The table begins as dark-to-light greys with entry i equal to RGB(i, i,
  // i), which gives each index a known colour before a test replaces it.
  IndexedSection(int width, int height, int bits) : width_(width), height_(height), bits_(bits) {
    DibInfo info(width, -height, bits);
    for (int i = 0; i < (1 << bits); ++i) info.Entry(i, RGB(i, i, i));
    dc_ = CreateCompatibleDC(nullptr);
    bitmap_ = CreateDIBSection(dc_, info.get(), DIB_RGB_COLORS, &pixels_, nullptr, 0);
    old_ = SelectObject(dc_, bitmap_);
  }
  // The old bitmap goes back first, because a bitmap cannot be deleted while a DC holds it.
  ~IndexedSection() {
    SelectObject(dc_, old_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
  }
  HDC dc() const { return dc_; }
  // Must be checked before the pixels are touched: without a section there is no pixel memory to
  // write to.
  bool ok() const { return bitmap_ != nullptr && old_ != nullptr; }
  // Rows are padded to whole groups of 4 bytes. For 13 pixels, 1 bit each gives 4 bytes, 4 bits
  // (52 in all) give 8, and 8 bits (104 in all) give 16.
  int Stride() const { return ((width_ * bits_ + 31) / 32) * 4; }
  // Writes straight into the section's memory; the leftmost pixel of a byte sits in its highest
  // bits. With 4 bits, x = 5 is in byte 2 with shift (2 - 1 - 1) * 4 = 0, the low half, and the
  // mask keeps the neighbour in the high half. The index must be below 2^bits or it would spill
  // into that neighbour, and the position is not checked.
  void SetIndex(int x, int y, unsigned index) {
    auto* row = static_cast<BYTE*>(pixels_) + y * Stride();
    const int perByte = 8 / bits_;
    const int shift = (perByte - 1 - x % perByte) * bits_;
    const unsigned mask = ((1u << bits_) - 1) << shift;
    row[x / perByte] = static_cast<BYTE>((row[x / perByte] & ~mask) | (index << shift));
  }
  // Reads the raw index with the same shift as SetIndex and never looks at the colour table, so a
  // change of colours cannot hide a change of indices.
  unsigned IndexAt(int x, int y) const {
    const auto* row = static_cast<const BYTE*>(pixels_) + y * Stride();
    const int perByte = 8 / bits_;
    const int shift = (perByte - 1 - x % perByte) * bits_;
    return (row[x / perByte] >> shift) & ((1u << bits_) - 1);
  }

 private:
  int width_, height_, bits_;
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ old_ = nullptr;
  void* pixels_ = nullptr;
};

TEST(GdiPalette, ANewColourTableRecoloursThePixelsAndKeepsTheirIndices) {
  std::mt19937 rng(11);
  for (const int bits : {1, 4, 8}) {
    SCOPED_TRACE(bits);
    const int entries = 1 << bits;
    // Thirteen pixels end partway through a byte at 1 and 4 bits and leave padding at 8 bits, so
    // the row arithmetic is tested at its uneven edges.
    IndexedSection section(13, 5, bits);
    ASSERT_TRUE(section.ok());
    std::uniform_int_distribution<unsigned> pick(0, static_cast<unsigned>(entries - 1));
    std::vector<unsigned> indices(13 * 5);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 13; ++x) section.SetIndex(x, y, indices[y * 13 + x] = pick(rng));

    // A generated table, written in two overlapping ranges, one of them past the end.
    std::vector<RGBQUAD> table(entries);
    std::uniform_int_distribution<int> byte(0, 255);
    for (auto& q : table)
      q = RGBQUAD{static_cast<BYTE>(byte(rng)), static_cast<BYTE>(byte(rng)), static_cast<BYTE>(byte(rng)), 0};
    const UINT half = static_cast<UINT>(entries / 2);
    // The first write fills the entries below half and the second starts at half, offering 7 more
    // than there is room for. At 4 bits that is 8 entries, then 15 offered and 8 taken, so the
    // second count is entries - half.
    ASSERT_EQ(SetDIBColorTable(section.dc(), 0, half, table.data()), half);
    std::vector<RGBQUAD> tail(table.begin() + half, table.end());
    tail.resize(tail.size() + 7);
    ASSERT_EQ(SetDIBColorTable(section.dc(), half, static_cast<UINT>(tail.size()), tail.data()),
              static_cast<UINT>(entries) - half);

    std::vector<RGBQUAD> read(entries + 3);
    ASSERT_EQ(GetDIBColorTable(section.dc(), 0, static_cast<UINT>(read.size()), read.data()),
              static_cast<UINT>(entries));
    for (int i = 0; i < entries; ++i) {
      // Comparing all four bytes covers the reserved one too, which was written as 0.
      ASSERT_EQ(std::memcmp(&read[i], &table[i], sizeof(RGBQUAD)), 0) << "entry " << i;
    }
    EXPECT_EQ(GetDIBColorTable(section.dc(), static_cast<UINT>(entries), 1, read.data()), 0u);

    // Every pixel kept its index and shows its new colour, also through a copy.
    Canvas copy(13, 5);
    // The copy has to turn each index into a colour through the new table; one that used the first
    // grey table would show up in the pixel checks.
    ASSERT_TRUE(BitBlt(copy.dc(), 0, 0, 13, 5, section.dc(), 0, 0, SRCCOPY));
    for (int y = 0; y < 5; ++y) {
      for (int x = 0; x < 13; ++x) {
        const unsigned index = indices[y * 13 + x];
        ASSERT_EQ(section.IndexAt(x, y), index) << x << "," << y;
        const RGBQUAD& q = table[index];
        // An RGBQUAD stores blue first while RGB takes red first, so the channels are picked by
        // name.
        ASSERT_EQ(GetPixel(section.dc(), x, y), RGB(q.rgbRed, q.rgbGreen, q.rgbBlue)) << x << "," << y;
        ASSERT_EQ(copy.At(x, y), RGB(q.rgbRed, q.rgbGreen, q.rgbBlue)) << x << "," << y;
      }
    }
  }
}

TEST(GdiPalette, ColourTablesExistOnlyForIndexedSectionsInAMemoryDc) {
  RGBQUAD colours[4] = {};
  HDC dc = CreateCompatibleDC(nullptr);
  // The stock 1x1 bitmap, a compatible bitmap and a 24-bit section have no table.
  EXPECT_EQ(GetDIBColorTable(dc, 0, 4, colours), 0u);
  HBITMAP plain = CreateBitmap(4, 4, 1, 32, nullptr);
  HGDIOBJ old = SelectObject(dc, plain);
  EXPECT_EQ(GetDIBColorTable(dc, 0, 4, colours), 0u);
  EXPECT_EQ(SetDIBColorTable(dc, 0, 4, colours), 0u);
  DibInfo info(4, 4, 24);
  void* bits = nullptr;
  HBITMAP deep = CreateDIBSection(dc, info.get(), DIB_RGB_COLORS, &bits, nullptr, 0);
  // Selecting this section also releases the 32-bit bitmap from the DC.
  SelectObject(dc, deep);
  EXPECT_EQ(SetDIBColorTable(dc, 0, 4, colours), 0u);
  // Both bitmaps must be out of the DC before they can be deleted.
  SelectObject(dc, old);
  DeleteObject(deep);
  DeleteObject(plain);
  DeleteDC(dc);
  // A deleted DC gives the same 0 as a bitmap without a table.
  EXPECT_EQ(GetDIBColorTable(dc, 0, 4, colours), 0u);
}

TEST(GdiPalette, PaletteIndexHeadersTakeTheColoursOfTheSelectedPalette) {
  const int before = pgr::gdi::LiveObjectCount();
  LogPalette log({{200, 0, 0, 0}, {0, 150, 0, 0}, {0, 0, 100, 0}, {9, 9, 9, 0}});
  HPALETTE palette = CreatePalette(log.get());
  HDC dc = CreateCompatibleDC(nullptr);
  // The palette must be selected before the section is made, because the indices in the header are
  // looked up in the palette of the DC that is passed in.
  HPALETTE oldPalette = SelectPalette(dc, palette, FALSE);

  // A 4-bit section whose table is palette indices: 3, 0, 1, 2, then one past the palette.
  DibInfo info(5, -1, 4);
  // A 4-bit header could name 16 colours; this count says that only five indices follow it.
  info.header.biClrUsed = 5;
  const WORD indices[5] = {3, 0, 1, 2, 40};
  for (int i = 0; i < 5; ++i) info.Index(i, indices[i]);
  void* bits = nullptr;
  HBITMAP section = CreateDIBSection(dc, info.get(), DIB_PAL_COLORS, &bits, nullptr, 0);
  ASSERT_NE(section, nullptr);
  static_cast<BYTE*>(bits)[0] = 0x01;  // pixels 0, 1: table entries 0, 1
  static_cast<BYTE*>(bits)[1] = 0x23;  // pixels 2, 3: entries 2, 3
  static_cast<BYTE*>(bits)[2] = 0x40;  // pixel 4: entry 4 (palette index 40)
  HGDIOBJ oldBitmap = SelectObject(dc, section);
  struct Expect {
    int x;
    COLORREF colour;
  };
  // Each pixel goes through two tables: pixel 2 holds 2, table entry 2 names palette index 1, and
  // that is (0, 150, 0). Index 40 lies past the four palette entries and takes the colour of entry
  // 0, so pixel 4 is (200, 0, 0).
  for (const Expect& e : {Expect{0, RGB(9, 9, 9)}, Expect{1, RGB(200, 0, 0)}, Expect{2, RGB(0, 150, 0)},
                          Expect{3, RGB(0, 0, 100)}, Expect{4, RGB(200, 0, 0)}}) {
    EXPECT_EQ(GetPixel(dc, e.x, 0), e.colour) << "pixel " << e.x;
  }
  SelectObject(dc, oldBitmap);

  // SetDIBits resolves its indices the same way; a later palette change does not reach
  // pixels already written.
  {
  Canvas canvas(3, 1);
  // SetDIBits looks at the palette of the DC it is given, so the canvas needs the selection as
  // well.
  SelectPalette(canvas.dc(), palette, FALSE);
  DibInfo rows(3, -1, 8);
  rows.header.biClrUsed = 3;
  // The table names the palette backwards, so pixels 0, 1, 2 become palette entries 2, 1, 0. A
  // version that used the pixel values directly as palette indices would swap the two ends.
  rows.Index(0, 2);
  rows.Index(1, 1);
  rows.Index(2, 0);
  // Three one-byte pixels and one byte of padding make up the row of four.
  const BYTE row[4] = {0, 1, 2, 0};
  ASSERT_EQ(SetDIBits(canvas.dc(), canvas.bitmap(), 0, 1, row, rows.get(), DIB_PAL_COLORS), 1);
  const PALETTEENTRY changed{1, 1, 1, 0};
  // Palette entry 0 becomes (1, 1, 1) only after the pixels are written, so the last pixel must
  // still show (200, 0, 0).
  SetPaletteEntries(palette, 0, 1, &changed);
  EXPECT_EQ(canvas.At(0, 0), RGB(0, 0, 100));
  EXPECT_EQ(canvas.At(1, 0), RGB(0, 150, 0));
  EXPECT_EQ(canvas.At(2, 0), RGB(200, 0, 0));
  // The palette leaves this DC before the canvas ends, while the outer DC still has it selected.
  SelectPalette(canvas.dc(), static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)), FALSE);
  }

  // Without a palette of its own a DC names the stock colours; an unknown usage is refused.
  HDC plain = CreateCompatibleDC(nullptr);
  DibInfo stockInfo(1, 1, 8);
  stockInfo.header.biClrUsed = 1;
  stockInfo.Index(0, 13);  // stock entry 13 is pure red
  HBITMAP red = CreateDIBSection(plain, stockInfo.get(), DIB_PAL_COLORS, &bits, nullptr, 0);
  ASSERT_NE(red, nullptr);
  HGDIOBJ oldRed = SelectObject(plain, red);
  EXPECT_EQ(GetPixel(plain, 0, 0), RGB(255, 0, 0));
  SelectObject(plain, oldRed);
  DeleteObject(red);
  SetLastError(0);
  // The usage is neither DIB_RGB_COLORS nor DIB_PAL_COLORS, so the meaning of the table is unknown
  // and no section may be made.
  EXPECT_EQ(CreateDIBSection(plain, stockInfo.get(), 2, &bits, nullptr, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  DeleteDC(plain);

  // The palette is taken out of the DC, and the section was taken out earlier, so each can be
  // deleted and the object count returns to where it began.
  SelectPalette(dc, oldPalette, FALSE);
  DeleteObject(section);
  DeleteDC(dc);
  DeleteObject(palette);
  EXPECT_EQ(pgr::gdi::LiveObjectCount(), before);
}

TEST(GdiPalette, PaletteIndexRowsReadBackAndWriteBackToTheSamePicture) {
  // Pictures drawn from a palette's colours go out as indices into it and come back whole.
  std::mt19937 rng(19);
  for (const int bits : {1, 4, 8}) {
    SCOPED_TRACE(bits);
    const std::size_t entries = std::size_t{1} << bits;
    // A palette larger than the depth: only its first 2^depth entries are named.
    auto colours = RandomEntries(rng, entries + 3);
    // With a different red in each entry, a colour leads back to exactly one index. At 8 bits the
    // named entries use 0 to 255, and only the three surplus entries repeat a value.
    for (std::size_t i = 0; i < colours.size(); ++i) colours[i].peRed = static_cast<BYTE>(i);  // distinct
    LogPalette log(colours);
    HPALETTE palette = CreatePalette(log.get());
    Canvas canvas(11, 4);
    HPALETTE old = SelectPalette(canvas.dc(), palette, FALSE);
    // Only entries that the depth can name are drawn, so each pixel has an exact match and nothing
    // is lost to rounding to a near colour.
    std::uniform_int_distribution<std::size_t> pick(0, entries - 1);
    std::vector<COLORREF> drawn;
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 11; ++x) {
        drawn.push_back(Colour(colours[pick(rng)]));
        SetPixel(canvas.dc(), x, y, drawn.back());
      }

    // The positive height means that rows are stored from the bottom up. The same header serves
    // for reading and writing, so the picture comes back the right way up.
    DibInfo info(11, 4, bits);
    // Eleven pixels take 4, 8 or 12 bytes a row at 1, 4 or 8 bits, times four rows. The 0xEE
    // filler keeps rows that were not written from passing as index 0.
    std::vector<BYTE> rows(static_cast<std::size_t>(((11 * bits + 31) / 32) * 4 * 4), 0xEE);
    ASSERT_EQ(GetDIBits(canvas.dc(), canvas.bitmap(), 0, 4, rows.data(), info.get(), DIB_PAL_COLORS), 4);
    EXPECT_EQ(info.header.biClrUsed, entries);
    for (std::size_t i = 0; i < entries; ++i) {
      WORD index;
      // With DIB_PAL_COLORS the table after the header consists of 16-bit indices and not
      // RGBQUADs, so it is read in steps of one WORD; entry i must name palette index i.
      std::memcpy(&index, info.tail + i * sizeof index, sizeof index);
      ASSERT_EQ(index, i);
    }
    // Wiping the picture first makes sure that the pixels checked below come from SetDIBits and
    // are not left over from the drawing.
    canvas.Clear(RGB(1, 2, 3));
    // The rows hold indices only, so the same palette must still be selected for the original
    // colours to return.
    ASSERT_EQ(SetDIBits(canvas.dc(), canvas.bitmap(), 0, 4, rows.data(), info.get(), DIB_PAL_COLORS), 4);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 11; ++x) ASSERT_EQ(canvas.At(x, y), drawn[y * 11 + x]) << x << "," << y;
    SelectPalette(canvas.dc(), old, FALSE);
    DeleteObject(palette);
  }
}

}  // namespace
