#pragma once
// Internal to the renderer's drawing half: what the opcode groups share beyond the public
// state (records read by several opcodes, the objects made from them, drawing through the
// batch) and the state each group keeps between records.

#include <array>
#include <cstdint>
#include <vector>

#include "lib/remotecontrol/hook/hook_state.h"
#include "lib/remotecontrol/hook/hook_stream.h"

namespace qddh {

// ---- raster codes ------------------------------------------------------------------------------
// The ternary raster code of an index; the layer only reads its index byte.
inline DWORD Rop(int index) { return static_cast<DWORD>(index & 0xFF) << 16; }
inline bool RopSource(int i) { return (((i >> 2) ^ i) & 0x33) != 0; }
inline bool RopPattern(int i) { return (((i >> 4) ^ i) & 0x0F) != 0; }
inline bool RopDest(int i) { return (((i >> 1) ^ i) & 0x55) != 0; }

// ---- records shared by several opcodes ---------------------------------------------------------
struct ColourRecord {
  std::uint8_t flags = 0x4D;  // opaque background, mix copy-pen
  std::uint32_t back = 0xFFFFFF;
  std::uint32_t text = 0;
};
bool ReadColourRecord(QddhReader& in, ColourRecord& out);
// Sets background mode, mix, background and text colour on a wrapper.
void ApplyColours(QddhDrawState& st, QddhDrawContext& dc, const ColourRecord& rec);
// Opaque background and copy-pen.
void ResetColours(QddhDrawContext& dc);

// Brush record into a holder (its key changes drop the made object). False: cut short.
bool ReadBrush(QddhDrawState& st, QddhReader& in, QddhObjectHolder& holder);
// A solid brush of a value (converted), kept in the holder.
void SolidBrushHolder(QddhObjectHolder& holder, std::uint32_t value);
// Pen record: u32 style and width, u32 colour.
bool ReadPen(QddhReader& in, QddhObjectHolder& holder);
// Selects the holder's brush or pen (made on first use) into a wrapper; the wrapper's
// stock object stays when none can be made.
void SelectBrush(QddhDrawState& st, QddhObjectHolder& holder, QddhDrawContext& dc);
void SelectPen(QddhDrawState& st, QddhObjectHolder& holder, QddhDrawContext& dc);
void FreeHolder(QddhObjectHolder& holder);

// ---- drawing through the batch ----------------------------------------------------------------
// A rectangle (Host coordinates) changed on the screen bitmap: with direct echo it is copied
// into the window, otherwise it joins the dirty list.
void Changed(QddhDrawState& st, RECT r);
// The whole Host screen.
RECT ScreenRect(const QddhDrawState& st);
// Ends and begins the batch whatever the nesting (the palette opcode does).
void EndBatchCore(QddhDrawState& st);
void BeginBatchCore(QddhDrawState& st);

// ---- bitmap cache (also the pointer sprite's shape) ---------------------------------------------
// Copies cache entry n's bitmap into `dest` at a position and size with a raster index,
// stretched when the sizes differ; nothing when the size is empty or the entry has none.
void CopyCacheEntry(QddhDrawState& st, int n, HDC dest, int x, int y, int w, int h, int rop);

}  // namespace qddh

// ---- per-group state ----------------------------------------------------------------------------
struct QddhCacheEntry {
  std::array<std::uint8_t, 12> descriptor{};
  bool hasDescriptor = false;
  HBITMAP bitmap = nullptr;
  std::uint8_t* bits = nullptr;  // pixel memory of a DIB section (null for device bitmaps)
  std::vector<std::uint8_t> colours;  // first byte: colour count - 1
  bool realise = false;
  bool updated = false;
  bool flipped = false;
};

struct QddhBitmaps {
  std::array<QddhCacheEntry, 128> cache;
  // The current transfer.
  int dx = 0, dy = 0, dw = 0, dh = 0;  // destination
  int sx = 0, sy = 0, sw = 0, sh = 0;  // source position and extent
  int rop = 0;
  int entry = 0;
  bool screenSource = false;
  qddh::ColourRecord colours;
  QddhObjectHolder brush;
  int width = 0, height = 0;
  std::uint16_t format = 0;
  int stride = 4;
  std::size_t pixelBytes = 0, received = 0;
  std::size_t dataBytes = 0;  // pixel bytes the Host sends (version 7: rows unpadded)
  std::size_t colourExpected = 0, colourReceived = 0;
  bool waitColours = false;  // opcode 24 reads colour data
  bool waitPixels = false;   // opcode 24 reads packed pixels / opcode 5 tiles
  bool changed = false;
  int unpackedRowBytes = 0;
  std::size_t tileRowBytes = 0, tileHeight = 0;
  std::size_t bandStart = 0, column = 0;  // tile placement: band's first row, bytes into the row
  // Saved screen bits.
  RECT saved{};
  HBITMAP savedBitmap = nullptr;
  // Scratch bitmap for screen-to-screen transfers and the transparent fallback.
  HBITMAP scratch = nullptr;
  int scratchW = 0, scratchH = 0;
};

struct QddhLines {
  int px = 0, py = 0, pmix = 13;
  std::uint32_t pcolour = 0;
  RECT frame{}, frameClip{};
  int thickA = 0, thickB = 0;
  int frameRop = 0xF0;
  qddh::ColourRecord frameColours;
  QddhObjectHolder frameBrush;
  RECT pathClip{};
  qddh::ColourRecord pathColours;
  std::array<POINT, 2> lastLine{};
  int pathMode = 0;
  QddhObjectHolder pathPen, pathBrush;
};

struct QddhGlyph {
  std::vector<std::uint8_t> bits;
  bool present = false;
  std::uint32_t a = 0;
  std::uint16_t b = 0;
  int width() const { return static_cast<int>(a >> 24); }
  int height() const { return static_cast<int>((a >> 16) & 0xFF); }
};

struct QddhText {
  std::array<std::array<QddhGlyph, 256>, 50> slots;
  std::size_t poolUsed = 0;  // bytes of glyph bitmaps held
  // Composition bitmap: 1152 x 256, 1 bit a pixel, bottom-up rows of 144 bytes.
  HBITMAP composition = nullptr;
  std::uint8_t* compositionBits = nullptr;
  std::uint32_t fore = 0, back = 0;
  int x = 0, y = 0;
  RECT clip{};
  QddhObjectHolder foreBrush, backBrush;
  // Opcode 8.
  RECT textClip{}, textRect{};
  std::array<std::uint8_t, 24> textColours{};
  HFONT font = nullptr;
};

struct QddhSprite {
  std::uint32_t size = 0, pos = 0, delta = 0;
  int w = 0, h = 0, x = 0, y = 0;
  int ddx = 0, ddy = 0;
  HBITMAP save1 = nullptr, save2 = nullptr;
  int s2w = 0, s2h = 0;
  std::array<std::uint32_t, 2> clip{}, lastClip{}, prevClip{};
  bool clipApplied = false;
  // Gradient.
  RECT rect{};
  std::uint32_t param1 = 0, param2 = 0;
  std::vector<std::array<std::uint32_t, 4>> vertices;  // position, r, g, b
  std::vector<std::uint8_t> mesh;
};
