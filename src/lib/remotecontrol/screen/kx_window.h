#pragma once
// The drawing window of a remote-control session: the Guest's copy of the Host's screen
// (the large bitmap, at the Host's size), the tile through which decoded blocks reach it
// (the small bitmap, always a DIB section), the palette of palette-based screens, and the
// pointer shape the Host reports. The session owns its window; the control derives its own
// window from this one and replaces the view operations. A window without a view (the
// recorder's) never paints tiles and never gets the view's calls.
//
// The virtual operations keep this order, which derived windows rely on:
//   destructor, CreateBitmap, PaintImage, ClientToScreen, GetClientRect, InvalidateRect,
//   RedrawRect, MovePointer, SetStretch, GetStretch.
//
// Locking: everything that draws into or reads a bitmap through a device context takes the
// window's lock (ReadBlock, PaintTo, DrawTextCell, GetDIBPalette, PrepareRecordingBitmap,
// FreeBitmaps, PaintImage); making bitmaps, CopyToImage, GetBits, SetPalette and the
// pointer operations do not. The lock is not recursive.

#include <cstddef>
#include <cstdint>

#include "platform/gdi/gdi_types.h"
#include "platform/sys/types.h"
#include "platform/ui/ui_types.h"

// A bitmap header with room for a full 256-entry colour table (or the three masks of a
// bit-field layout): 1064 bytes.
struct KxBitmapInfo {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[256];

  BITMAPINFO* Info() { return reinterpret_cast<BITMAPINFO*>(this); }
  const BITMAPINFO* Info() const { return reinterpret_cast<const BITMAPINFO*>(this); }
  // The three bit-field masks (red, green, blue) sit where the colour table starts.
  DWORD* Masks() { return reinterpret_cast<DWORD*>(bmiColors); }
};
static_assert(sizeof(KxBitmapInfo) == 1064);

class KxWindow {
 public:
  static constexpr int kTextCellWidth = 10;
  static constexpr int kTextCellHeight = 16;

  // A window without a view (the recorder's).
  KxWindow();
  // A window that shows the screen in `window`; `instance` is the module that pointer
  // shapes are made for.
  KxWindow(HWND window, HINSTANCE instance);
  KxWindow(const KxWindow&) = delete;
  KxWindow& operator=(const KxWindow&) = delete;
  // Deletes both bitmaps, the palette and both pointer shapes, and closes the lock.
  virtual ~KxWindow();

  // Makes the large bitmap at the Host's screen size, replacing the one before. The depth
  // is the display's (a request of 0 takes it), except that a request deeper than the
  // display, or a palette request (1 to 8 bits) on a display deeper than 8 bits, wins and
  // makes a DIB section filled with 0x77. Once the recorder asked for DIB sections every
  // bitmap is one. A size HostScreenFits refuses fails with ERROR_INVALID_PARAMETER, a
  // depth above 24 with ERROR_CALL_NOT_IMPLEMENTED. On failure the window has no large
  // bitmap, size 0 and depth 1.
  virtual bool CreateBitmap(int width, int height, int requested);
  // Copies the top-left width x height pixels of the tile into the large bitmap at (x, y)
  // and asks the view to repaint that part. Nothing without both bitmaps.
  virtual void PaintImage(int x, int y, int width, int height, std::intptr_t unused1,
                          std::intptr_t unused2);
  // The view's client point in screen coordinates; FALSE without a view.
  virtual BOOL ClientToScreen(POINT* point);
  // The view's client rectangle; FALSE (and an empty rectangle) without a view.
  virtual BOOL GetClientRect(RECT* rect);
  // Asks the view to repaint a part (null: all of it); FALSE without a view.
  virtual BOOL InvalidateRect(const RECT* rect, BOOL erase);
  // Redraws a part of the view at once with the window layer's RDW_* flags; FALSE without
  // a view. Nothing in the session calls it.
  virtual BOOL RedrawRect(const RECT* rect, UINT flags);
  // Moves the local pointer to where the Host's pointer is, mapping the Host's screen
  // (hostWidth x hostHeight) onto the view. FALSE without a view or with an empty screen.
  virtual BOOL MovePointer(int x, int y, int hostWidth, int hostHeight);
  // Whether the view scales the screen to its size. The control's window keeps this
  // request cleared: its own view decides the scale.
  virtual void SetStretch(bool on) { stretch_ = on; }
  virtual bool GetStretch() { return stretch_; }

  // ---- the lock -------------------------------------------------------------------------
  void Lock();
  void Unlock();

  // ---- the tile and the screen bitmap ---------------------------------------------------
  // Makes the tile, a bottom-up DIB section: `bitCount` 24 stays 24, below 2 gives 1 bit, up
  // to 4 gives 4, up to 8 gives 8, up to 24 gives 16 with masks (15 asks for 5-5-5), above
  // gives 32 with masks. `colours` (may be null) are `paletteSize` table entries, or the 3
  // masks; indexed tiles share their table with the window's palette colours. `colourCount`
  // is only traced. False (and no tile) on failure.
  bool CreateImage(int width, int height, int bitCount, int colourCount, const RGBQUAD* colours,
                   int paletteSize);
  // Deletes the tile and the screen bitmap (under the lock).
  void FreeBitmaps();
  // Copies min(length, tile size) bytes into the tile's pixels; nothing without a tile.
  void CopyToImage(const void* data, std::size_t length);
  // Reads the tile-sized block of the screen bitmap at (x, y) into `buffer` through the
  // tile (same layout as the tile's pixels); what lies outside the screen reads black, and
  // the buffer beyond the tile's size is cleared. False (buffer cleared) with
  // ERROR_INVALID_PARAMETER for no buffer, ERROR_INVALID_STATE (5023) when the tile or the
  // screen bitmap is missing, or the drawing layer's error.
  bool ReadBlock(void* buffer, std::size_t size, int x, int y);
  // The screen bitmap's pixel memory and size when it is a DIB section; null and 0 when it
  // is not, null without a screen bitmap. Pending drawing is flushed first; no lock.
  void* GetBits(std::size_t* size);
  // The colour table of an 8-bit screen bitmap as 0xFFRRGGBB values (256 of them).
  bool GetDIBPalette(std::uint32_t table[256]);
  // Turns the screen bitmap into a DIB section once (keeping its pixels), and makes every
  // later screen bitmap one, so that the recorder can read the pixels directly.
  bool PrepareRecordingBitmap();
  // Copies width x height pixels of the screen bitmap at (sourceX, sourceY) to `dc` at
  // (destX + sourceX, destY + sourceY), through the palette when there is one.
  void PaintTo(HDC dc, int destX, int destY, int sourceX, int sourceY, int width, int height);

  // ---- text-mode screens ----------------------------------------------------------------
  void GetTextCellSize(int* width, int* height) const;
  // Fills the cell at (x, y), one pixel larger than the 10 x 16 cell each way, with the
  // background and draws the character centred in it (with `font` when given).
  void DrawTextCell(WCHAR character, int x, int y, COLORREF foreground, COLORREF background,
                    HFONT font);

  // ---- palettes -------------------------------------------------------------------------
  // A logical palette of `count` colours; none when the display shows more than 256
  // colours (it needs none then) or on failure.
  HPALETTE CreatePalette(const RGBQUAD* colours, int count);
  // Takes `palette` as the window's palette (deleting the one before) and `colours` (at most
  // 256) as its colours, and gives them to the tile and to an indexed screen DIB section.
  void SetPalette(HPALETTE palette, const RGBQUAD* colours, int count);
  HPALETTE SelectPaletteInto(HDC dc, HPALETTE palette);
  void RealizePalette(HDC dc);
  static int DeletePalette(HPALETTE palette);
  // The display's number of colours, saturated (a display of 32 bits or more answers
  // 0xFFFFFFFF).
  static std::uint32_t GetDisplayColors();

  // ---- the view's device context --------------------------------------------------------
  HDC GetDC();
  void ReleaseDC(HDC dc);

  // ---- the Host's pointer ---------------------------------------------------------------
  // Makes the pending pointer from a Host shape record (hot spot, size, planes, bits, mask
  // rows, colour rows). `rendererPalette` holds `rendererWords` 32-bit words: a count, then
  // 0x00RRGGBB colours (null without a renderer). 1: the record is malformed and nothing
  // changed; 0: the pending pointer is the shape, or the system arrow when none could be
  // made.
  int SetCursorShape(const BYTE* shape, std::size_t length, int screenMode,
                     const std::uint32_t* rendererPalette, std::size_t rendererWords,
                     bool rgb555, DWORD hostFeatures);
  // Shows the pending pointer (it becomes the current one) or the current one while the
  // local pointer is over the view. 0 when a Host pointer was set, 1 when none was (the
  // arrow, or nothing outside the view).
  int UpdateCursor();
  // The pending pointer becomes the system arrow.
  int ResetCursor();
  HCURSOR GetCurrentCursor() const { return cursor_; }
  HCURSOR GetPendingCursor() const { return pendingCursor_; }

  // ---- the largest Host screen ----------------------------------------------------------
  // What a real Host desktop can be, and so the largest screen either screen mode makes a
  // surface for (this window's screen bitmap, the hook client's): [Guest] "MaxScreenSide"
  // pixels in either direction (16384 unless set) and [Guest] "MaxScreenMegapixels" times
  // 2^20 pixels in all (128 unless set, at most 512, what a bitmap header may describe). A
  // setting of 0 keeps the default. Read from the INI file at every call (the reads are
  // traced): a Host announces its screen seldom.
  struct HostScreenCap {
    std::int64_t side = 0;
    std::int64_t pixels = 0;
  };
  static constexpr std::int64_t kDefaultMaxScreenSide = 16384;
  static constexpr std::int64_t kDefaultMaxScreenMegapixels = 128;
  static HostScreenCap GetHostScreenCap();
  // Whether a Host screen of width x height gets a surface: false for a side below 1 and for
  // a size beyond the cap, traced with the size and the cap. Every place that makes a
  // surface in the Host's size asks this first, so a Host cannot make the Guest allocate
  // beyond it in either mode.
  static bool HostScreenFits(std::int64_t width, std::int64_t height);

  // ---- class-wide helpers ---------------------------------------------------------------
  // SelectObject that traces a failure with the caller's site number; returns its result.
  static HGDIOBJ SelectChecked(int site, HDC dc, HGDIOBJ object);
  // Clears `info` and fills the header of a bottom-up bitmap of the smallest of 1, 4, 8, 15,
  // 16, 24 bits that holds `bits`, with its default colour table or masks; answers that
  // depth (15 for 5-5-5). 0 with ERROR_INVALID_PARAMETER for no header or a bad size, with
  // ERROR_CALL_NOT_IMPLEMENTED for more than 24 bits.
  static int BuildBitmapInfo(KxBitmapInfo* info, int width, int height, int bits);
  // Modes 0-3 and 7-12 are the PC text modes; every other number is graphics.
  static bool IsGraphicsMode(int screenMode);
  // The depth a display's probed header stands for: 16 only with the 5-6-5 masks, 15 for
  // other 16-bit layouts, above 24 counts as 24.
  static int DisplayDepthOf(const BITMAPINFO* probed);
  // The screen bitmap's depth for a display and a request; `forceDib` tells whether the
  // request won and needs a DIB section.
  static int ChooseScreenDepth(int display, int requested, bool* forceDib);
  // The depth of the drawing layer's display, as the window counts it.
  static int DisplayBitsPerPixel();

  // ---- state ----------------------------------------------------------------------------
  HWND GetWindowHandle() const { return window_; }
  HINSTANCE GetInstance() const { return instance_; }
  // The tile and the screen copy (null until made) and the palette (null for true colour).
  HBITMAP GetSmallBitmap() const { return bitmapSmall_; }
  HBITMAP GetLargeBitmap() const { return bitmapLarge_; }
  HPALETTE GetPaletteHandle() const { return palette_; }
  std::uint32_t GetWidth() const { return width_; }
  std::uint32_t GetHeight() const { return height_; }
  std::uint8_t GetBitsPerPixel() const { return bitsPerPixel_; }
  bool IsDibSection() const { return isDibSection_; }
  bool KeepsDibSection() const { return keepDibSection_; }
  // Every later screen bitmap is a DIB section (a session that is to be recorded).
  void KeepDibSections() { keepDibSection_ = true; }
  // The tile's pixels, their size, its size and depth (15 kept apart from 16).
  void* GetImageBits() const { return tileBits_; }
  std::size_t GetImageSize() const { return tileBitsSize_; }
  int GetImageWidth() const { return tileWidth_; }
  int GetImageHeight() const { return tileHeight_; }
  int GetImageBitsPerPixel() const { return tileBitsPerPixel_; }
  // The tile's header (null without a tile) and the 256 palette colours.
  const BITMAPINFO* GetImageInfo() const { return tileInfo_; }
  const RGBQUAD* GetPaletteColours() const { return paletteColours_; }

 protected:
  // Takes `bitmap` as the tile, deleting the one before (a tile made elsewhere has no
  // header or pixel pointer here).
  void SetSmallBitmap(HBITMAP bitmap, int width, int height);
  // Takes `palette` as the window's palette, deleting the one before.
  void SetPaletteHandle(HPALETTE palette);
  // Deletes the large bitmap (its size becomes 0).
  void FreeLargeBitmap();

  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::uint8_t bitsPerPixel_ = 1;
  bool isDibSection_ = false;
  bool keepDibSection_ = false;
  HBITMAP bitmapLarge_ = nullptr;
  HBITMAP bitmapSmall_ = nullptr;
  void* screenBits_ = nullptr;
  std::size_t screenBitsSize_ = 0;
  HWND window_ = nullptr;
  RGBQUAD* paletteColours_ = nullptr;
  // Set once the Host's colours reached the palette colour buffer (SetPalette, or a tile
  // made with colours). A true-colour display gives no palette handle, and without this an
  // indexed screen would take the default table instead of the Host's colours.
  bool paletteColoursSet_ = false;
  BITMAPINFO* tileInfo_ = nullptr;
  HANDLE lock_ = nullptr;
  HPALETTE palette_ = nullptr;
  // PaintImage's memory contexts for the tile and the screen bitmap, made on first use.
  HDC paintContexts_[2] = {};
  HINSTANCE instance_ = nullptr;
  void* tileBits_ = nullptr;
  std::size_t tileBitsSize_ = 0;
  HCURSOR cursor_ = nullptr;
  HCURSOR pendingCursor_ = nullptr;
  int tileWidth_ = 0;
  int tileHeight_ = 0;
  int tileBitsPerPixel_ = 0;
  int textCellWidth_ = kTextCellWidth;
  int textCellHeight_ = kTextCellHeight;
  // The view's pending stretch request (SetStretch).
  bool stretch_ = false;
};
