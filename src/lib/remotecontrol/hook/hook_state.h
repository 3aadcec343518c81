#pragma once
// The drawing state every drawing opcode of the hook-mode renderer shares: the colour
// model and palette, the drawing batch around one command buffer with its list of changed
// rectangles, the drawing-context wrappers and the objects made from records, and the
// caches and saved pictures the opcodes keep between records (bitmap cache, saved screen
// bits, glyph cache, pointer sprite).
//
// The interpreter owns one QddhDrawState per renderer. It fills `host` before it begins a
// batch, calls QddhBeginDraw / QddhEndDraw around every buffer, and dispatches the drawing
// opcodes through the table the QddhRegister*Opcodes functions fill.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/gdi/gdi.h"

class QddhReader;  // the interpreter's bounded reader of one record
struct QddhDrawState;

// A drawing opcode: reads its record through the bounded reader (which fails the record
// when it is cut short) and returns false to stop the buffer.
using QddhDrawOp = bool (*)(QddhDrawState& state, QddhReader& in);
using QddhDrawOps = std::array<QddhDrawOp, 32>;

// Group registration: each fills the slots of its opcodes and leaves the others.
void QddhRegisterStateOpcodes(QddhDrawOps& table);   // 6
void QddhRegisterBitmapOpcodes(QddhDrawOps& table);  // 1, 7, 24
void QddhRegisterLineOpcodes(QddhDrawOps& table);    // 2, 3, 4, 23
void QddhRegisterTextOpcodes(QddhDrawOps& table);    // 8, 18, 19
void QddhRegisterSpriteOpcodes(QddhDrawOps& table);  // 20

// ---- colours -------------------------------------------------------------------------------
inline constexpr std::uint32_t kQddhPaletteRelative = 0x02000000;
inline constexpr std::uint32_t kQddhColourUnset = 0x05000000;

// The palette as the renderer keeps it: version 0x300, entry count, 256 (r, g, b, flags).
struct QddhPalette {
  std::uint16_t version = 0x300;
  std::uint16_t count = 256;
  std::array<PALETTEENTRY, 256> entries{};
};
QddhPalette QddhDefaultPalette();

// The nearest of the 16 standard colours (0x00BBGGRR) of (r, g, b).
std::uint32_t QddhNearestStandardColour(int r, int g, int b);

// ---- changed rectangles ----------------------------------------------------------------------
// Half-open rectangles within bounds, at most 10 slots; overlapping additions are cut or
// merged so that the stored slots always cover every area added.
class QddhDirtyRects {
 public:
  static constexpr int kSlots = 10;
  void Reset(const RECT& bounds);
  void Add(RECT r);
  // Takes one rectangle out (last slot first, re-merged into the rest where possible);
  // false when the list is empty.
  bool Pop(RECT& out);
  bool Empty() const;
  const RECT& Bounds() const { return bounds_; }
  const std::array<RECT, kSlots>& Slots() const { return slots_; }

 private:
  void Compact();
  RECT bounds_{};
  int robin_ = 0;
  std::array<RECT, kSlots> slots_{};
};

// ---- drawing-context wrapper -----------------------------------------------------------------
// One system drawing context with the settings the renderer made on it cached, so equal
// settings are not made twice, and restored as they were on release.
class QddhDrawContext {
 public:
  explicit QddhDrawContext(bool window = false) : window_(window) {}
  void Take(HDC dc);
  void Release();
  HDC dc() const { return dc_; }
  // The window wrapper draws with its origin offset through the viewport origin.
  void SetOrigin(int x, int y) { originX_ = x, originY_ = y; }
  int originX() const { return originX_; }
  int originY() const { return originY_; }

  void SetClip(const RECT& clip);
  void RemoveClip();
  void SetTextColour(COLORREF c);
  void SetBackColour(COLORREF c);
  void SetMix(int mix);       // 1..16
  void SetBackMode(int mode); // 1 transparent, 2 opaque
  // Memory wrappers: selects a renderer bitmap, remembering the first one found there.
  bool SelectBitmap(HBITMAP bitmap);
  // Selects back the bitmap found there, so a renderer bitmap can be deleted.
  void RestoreBitmap();

 private:
  bool window_;
  HDC dc_ = nullptr;
  HGDIOBJ oldPen_ = nullptr, oldBrush_ = nullptr, oldFont_ = nullptr, oldBitmap_ = nullptr;
  RECT clip_{};
  COLORREF text_ = kQddhColourUnset, back_ = kQddhColourUnset;
  COLORREF initialText_ = kQddhColourUnset, initialBack_ = kQddhColourUnset;
  int mix_ = 12;  // stored as mix - 1
  int backMode_ = 2;
  int originX_ = 0, originY_ = 0;
};

// ---- what the interpreter hands over -----------------------------------------------------------
struct QddhDrawHost {
  std::uint32_t apiVersion = 0x07320300;
  std::uint32_t blockFlags = 0;       // bit 0: colour mapping allowed on poor displays
  int initVersion = 0;                // initialisation record version (7, 8, 9)
  std::uint32_t initFlags = 3;        // initialisation flags
  int hostWidth = 0, hostHeight = 0;  // the Host screen
  int hostColors = 0;                 // signed colour count
  HBITMAP hostBitmap = nullptr;       // the screen bitmap (client's)
  HDC windowDC = nullptr;             // the window's context during a batch
  RECT view{};                        // the Host part the window shows
  int windowWidth = 0, windowHeight = 0;
  HRGN updateRegion = nullptr;        // window areas to repaint
  int smooth = 0;                     // [Guest] "Smooth", low byte
  bool noScreenEcho = false;          // [Guest] "NoScreenEcho"
  // Packed bitmap data (opcode 24): reset the bitmap-data unpacker to a method, and feed it
  // one fragment (w as sent: low 15 bits the length, bit 15 clear on the last fragment);
  // the unpacker answers the unpacked unit through QddhBitmapDataDelivered. Unset: the
  // fragment is taken as it is (method 0/1).
  std::function<void(int method)> resetBitmapUnpacker;
  std::function<void(std::uint16_t w, const std::uint8_t* data)> feedBitmapUnpacker;
  // The tile cache for tile-streamed sources (opcode 5): slot count (power of two, 0 = none),
  // the slot memory and size, and per pixel format the tile width (pixels) and height (rows).
  std::uint8_t* tileSlots = nullptr;
  std::size_t tileSlotSize = 0;
  std::uint32_t tileSlotCount = 0;
  std::array<std::uint8_t, 8> tileWidth{}, tileHeight{};
  // Called with 0x04000010 when the state cannot get its memory.
  std::function<void(std::uint32_t code)> error;
};

// ---- the state -------------------------------------------------------------------------------
struct QddhBitmaps;  // bitmap cache, current transfer, saved bits (hook_bitmaps.cpp)
struct QddhLines;    // pixel, frame and path state (hook_lines.cpp)
struct QddhText;     // glyph cache and text state (hook_text.cpp)
struct QddhSprite;   // pointer sprite and gradient state (hook_sprite.cpp)

// A brush or pen made from a record; the object is made on first use and kept while the
// record's key stays the same.
struct QddhObjectHolder {
  std::uint8_t kind = 0;       // record kind byte (0xFE: pen)
  std::uint32_t key1 = 0, key2 = 0;
  std::vector<std::uint8_t> pattern;  // pattern brush bytes
  bool valid = false;
  bool hollow = false;
  int originX = 0, originY = 0;  // brush origin
  HGDIOBJ object = nullptr;
};

struct QddhDrawState {
  QddhDrawState();
  ~QddhDrawState();
  QddhDrawState(const QddhDrawState&) = delete;
  QddhDrawState& operator=(const QddhDrawState&) = delete;

  QddhDrawHost host;
  // Written by the state: the logical palette of a palette-based Host screen and the error.
  HPALETTE hostPalette = nullptr;
  std::uint32_t errorCode = 0;

  // Guest display (from the display probe).
  int displayBits = 0;
  int displayColors = 0;
  // Colour mapping: 0 none, 1 nearest standard colour, -1 OR mask.
  int mapMode = 0;
  std::uint32_t orMask = 0;
  QddhPalette palette = QddhDefaultPalette();

  // Batch.
  bool drawing = false;       // drawing enabled for this batch
  bool echo = false;          // direct echo into the window
  bool echoAtBegin = false;
  bool scaled = false;
  RECT view{};
  QddhDirtyRects dirty;
  int batchDepth = 0;         // nested buffers keep the outer batch open
  int screenWidth = 0, screenHeight = 0, screenColors = 0;

  QddhDrawContext window{true};
  // The shared contexts: work (temporary bitmaps), screen (hostBitmap during a batch) and
  // sprite.
  QddhDrawContext work, screen, sprite;
  HDC workDC = nullptr, screenDC = nullptr, spriteDC = nullptr;

  // Opcodes 23 and 24 work only once a path record or a bitmap record installed them; an
  // initialisation record removes them again (QddhDrawOnInit).
  bool pathDataInstalled = false;
  bool bitmapDataInstalled = false;

  std::unique_ptr<QddhBitmaps> bitmaps;
  std::unique_ptr<QddhLines> lines;
  std::unique_ptr<QddhText> text;
  std::unique_ptr<QddhSprite> sprites;

};

// Converts a record colour (0x00BBGGRR, or 0xFF0000ii for palette entry ii) by the colour
// mapping; the result carries the palette-relative marker.
std::uint32_t QddhConvertColour(const QddhDrawState& state, std::uint32_t value);

// Display synchronisation: probe the Guest display, make the shared contexts, take the
// Host values, build the palette and the colour mapping. False when the shared memory
// could not be had (errorCode then set).
bool QddhSyncDisplay(QddhDrawState& state);
// Brackets one command buffer. Nested buffers (depth > 0) leave the outer batch open.
void QddhBeginDraw(QddhDrawState& state);
void QddhEndDraw(QddhDrawState& state);
// An initialisation record was applied: opcodes 23 and 24 are removed, the last-record
// values and the current transfer are reset.
void QddhDrawOnInit(QddhDrawState& state);
// Frees every bitmap, brush, pen and font the state made.
void QddhDrawClose(QddhDrawState& state);

// Tile-streamed source (opcode 5 while a source's pixels are due): true when the current
// transfer waits for tiles; then QddhPlaceTiles lays the named slots (new contents first
// stored from the end of `tiles` backwards) into it, finishing and drawing the source when
// its memory is full.
bool QddhTilesDue(const QddhDrawState& state);
void QddhPlaceTiles(QddhDrawState& state, const std::uint8_t* tiles, std::size_t tileBytes,
                    const std::uint16_t* indices, std::size_t count);
// The pixel format (0 to 7) of the current transfer.
int QddhTransferFormat(const QddhDrawState& state);
// Bitmap cache entry n's 12-byte descriptor as the Host sent it; false when absent.
bool QddhCacheDescriptor(const QddhDrawState& state, int entry, std::uint8_t out[12]);
// Whether the alpha-blend transfer is available.
bool QddhHasAlphaBlend(const QddhDrawState& state);
// The bitmap-data unpacker's delivery: one unpacked unit of pixel data for the current
// transfer.
void QddhBitmapDataDelivered(QddhDrawState& state, const std::uint8_t* data, std::size_t size);
