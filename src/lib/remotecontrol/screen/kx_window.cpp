/*
 * Keeps the picture of the Host's screen and shows it in a window, through two bitmaps: a small
 * tile that holds one block and a large one that holds the whole screen. A block's bytes go into
 * the tile with CopyToImage, PaintImage blits the tile into the large bitmap and invalidates that
 * part of the window, and PaintTo draws from the large bitmap; ReadBlock goes the other way, from
 * screen to tile to caller. CreateBitmap and CreateImage must have succeeded before blocks can
 * pass. The drawing methods select the same bitmaps into memory contexts, so they take turns
 * through Lock and Unlock. Palette colours are kept in one table that feeds both bitmaps. The
 * Host's pointer is built first as a pending cursor and takes effect at the next UpdateCursor.
 */
#include "lib/remotecontrol/screen/kx_window.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/base/ini_settings.h"
#include "lib/session/default_color_table.h"
#include "lib/session/engine_object.h"
#include "platform/gdi/gdi.h"
#include "platform/sys/error.h"
#include "platform/sys/sync.h"
#include "platform/ui/focus.h"
#include "platform/ui/paint.h"
#include "platform/ui/window.h"

namespace {

// ReadBlock sets this when a bitmap is not there yet, so that a caller can tell it from bad
// arguments, which give ERROR_INVALID_PARAMETER.
constexpr DWORD kErrorInvalidState = 5023;

// The screen's context: the drawing layer's display is a true-colour surface that any
// thread may draw on, so a memory context holding a true-colour pixel stands for it (the
// window layer's own screen context belongs to the window thread).
class ScreenContext {
 public:
  // A new memory context starts with a one-pixel monochrome bitmap, and bitmaps made compatible
  // with it would be monochrome too. Selecting the 32-bit pixel makes them true-colour.
  ScreenContext() {
    dc_ = CreateCompatibleDC(nullptr);
    pixel_ = ::CreateBitmap(1, 1, 1, 32, nullptr);
    if (dc_ != nullptr && pixel_ != nullptr) old_ = SelectObject(dc_, pixel_);
  }
  // The old object goes back first, because a bitmap cannot be deleted properly while a context
  // still has it selected.
  ~ScreenContext() {
    if (dc_ != nullptr && old_ != nullptr) SelectObject(dc_, old_);
    if (pixel_ != nullptr) DeleteObject(pixel_);
    if (dc_ != nullptr) DeleteDC(dc_);
  }
  ScreenContext(const ScreenContext&) = delete;
  ScreenContext& operator=(const ScreenContext&) = delete;
  // Null when any step of the constructor failed, so callers need this one test only.
  HDC get() const { return old_ != nullptr ? dc_ : nullptr; }

 private:
  HDC dc_ = nullptr;
  HBITMAP pixel_ = nullptr;
  HGDIOBJ old_ = nullptr;
};

// A memory context with one bitmap (and optionally a palette) selected for the scope: a
// context of its own, or a kept one the scope only borrows.
class BitmapContext {
 public:
  // The site number only marks the place in the trace when a selection fails.
  BitmapContext(int site, HBITMAP bitmap, HPALETTE palette)
      : BitmapContext(site, CreateCompatibleDC(nullptr), true, bitmap, palette) {}
  // The kept context stays the caller's: the destructor empties it of the bitmap but does not
  // delete it.
  BitmapContext(int site, HDC kept, HBITMAP bitmap, HPALETTE palette)
      : BitmapContext(site, kept, false, bitmap, palette) {}
  // Putting the old bitmap back matters for a borrowed context too: a bitmap can be selected into
  // one context at a time, so one left behind here would make the next selection elsewhere fail.
  ~BitmapContext() {
    if (dc_ == nullptr) return;
    if (old_ != nullptr) SelectObject(dc_, old_);
    if (oldPalette_ != nullptr) SelectPalette(dc_, oldPalette_, TRUE);
    if (owned_) DeleteDC(dc_);
  }
  BitmapContext(const BitmapContext&) = delete;
  BitmapContext& operator=(const BitmapContext&) = delete;
  // False when there is no context or the bitmap could not be selected; drawing then would go to
  // the context's own one-pixel bitmap.
  bool ok() const { return dc_ != nullptr && old_ != nullptr; }
  HDC get() const { return dc_; }

 private:
  // Both public constructors end here. A failed selection leaves old_ null, which is what ok()
  // reports and what tells the destructor that there is nothing to put back.
  BitmapContext(int site, HDC dc, bool owned, HBITMAP bitmap, HPALETTE palette) : dc_(dc), owned_(owned) {
    if (dc_ == nullptr) return;
    if (palette != nullptr) oldPalette_ = SelectPalette(dc_, palette, TRUE);
    old_ = KxWindow::SelectChecked(site, dc_, bitmap);
  }

  HDC dc_ = nullptr;
  bool owned_ = true;
  HGDIOBJ old_ = nullptr;
  HPALETTE oldPalette_ = nullptr;
};

// Bytes of a bitmap whose rows are padded to whole 32-bit words. Five pixels of 24 bits are 120
// bits; (120 + 31) / 32 gives 4 words, so a row takes 16 bytes. The product is taken in 64 bits so
// that a wide row cannot overflow, and the sign of the height does not count.
std::size_t DibBytes(int bitCount, int width, int height) {
  return static_cast<std::size_t>((static_cast<std::int64_t>(bitCount) * width + 31) / 32) * 4 *
         static_cast<std::size_t>(height < 0 ? -height : height);
}

// The header of a 32-bit pointer with its own alpha (124 bytes).
struct PointerV5Header {
  // The fields from here to clrImportant have the layout of the 40-byte BITMAPINFOHEADER, so
  // SetCursorShape can fill either header through one pointer.
  DWORD size;
  LONG width;
  LONG height;
  WORD planes;
  WORD bitCount;
  DWORD compression;
  DWORD sizeImage;
  LONG xPelsPerMeter;
  LONG yPelsPerMeter;
  DWORD clrUsed;
  DWORD clrImportant;
  // The colour masks start at byte 40, exactly where they follow a plain header with BI_BITFIELDS.
  // The same three writes therefore serve both kinds of header.
  DWORD redMask;
  DWORD greenMask;
  DWORD blueMask;
  DWORD alphaMask;
  DWORD csType;
  BYTE endpoints[36];
  DWORD gammaRed;
  DWORD gammaGreen;
  DWORD gammaBlue;
  DWORD intent;
  DWORD profileData;
  DWORD profileSize;
  DWORD reserved;
};
// The system tells header versions apart by their size field, which is filled from this sizeof;
// padding or a missing field would make the header unreadable to it.
static_assert(sizeof(PointerV5Header) == 124);

// Without this bit from the Host, the fourth byte of a 32-bit pointer is not taken as alpha and
// the AND mask decides what is transparent.
constexpr DWORD kHostFeaturePointerAlpha = 1u << 25;

HCURSOR SystemArrow() { return LoadCursorW(nullptr, IDC_ARROW); }

// Clears the caller's handle as well, so a second call on the same variable does nothing.
void DestroyPointer(HCURSOR& cursor) {
  if (cursor != nullptr) DestroyCursor(cursor);
  cursor = nullptr;
}

// A monochrome pointer from the AND and XOR planes (rows padded to 16 bits). The layer's
// pointers have no inverting pixels: those show black.
HCURSOR MonochromePointer(int hotX, int hotY, int width, int height, const BYTE* andPlane,
                          const BYTE* xorPlane) {
  // Bytes in a mask row: a width of 17 takes two 16-bit words, so 4 bytes.
  const int stride = ((width + 15) / 16) * 2;
  std::vector<std::uint32_t> colour(static_cast<std::size_t>(width) * height);
  std::vector<BYTE> mask(static_cast<std::size_t>(stride) * height, 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::size_t at = static_cast<std::size_t>(y) * stride + x / 8;
      // The leftmost pixel is the highest bit: x = 10 lies in byte 1 under bit 0x20.
      const BYTE bit = static_cast<BYTE>(0x80 >> (x % 8));
      const bool andBit = (andPlane[at] & bit) != 0;
      const bool xorBit = (xorPlane[at] & bit) != 0;
      // AND set with XOR clear leaves the screen as it is. Of the other three pairs, AND clear
      // with XOR set gives white, and both clear or both set give opaque black.
      const bool transparent = andBit && !xorBit;
      if (transparent) mask[at] |= bit;
      colour[static_cast<std::size_t>(y) * width + x] = (!andBit && xorBit) ? 0x00FFFFFFu : 0u;
    }
  }
  HBITMAP colourBitmap = ::CreateBitmap(width, height, 1, 32, colour.data());
  HBITMAP maskBitmap = ::CreateBitmap(width, height, 1, 1, mask.data());
  HCURSOR cursor = nullptr;
  if (colourBitmap != nullptr && maskBitmap != nullptr) {
    // FALSE asks for a cursor rather than an icon, which makes the hot spot count.
    // CreateIconIndirect copies both bitmaps, so they are deleted below whether it succeeds or
    // not.
    ICONINFO info{FALSE, static_cast<DWORD>(hotX), static_cast<DWORD>(hotY), maskBitmap, colourBitmap};
    cursor = CreateIconIndirect(&info);
  }
  if (colourBitmap != nullptr) DeleteObject(colourBitmap);
  if (maskBitmap != nullptr) DeleteObject(maskBitmap);
  return cursor;
}

}  // namespace

// ---- construction ----------------------------------------------------------------------

KxWindow::KxWindow() : KxWindow(nullptr, nullptr) {}

KxWindow::KxWindow(HWND window, HINSTANCE instance) : window_(window), instance_(instance) {
  // Auto-reset and signalled: the first Lock takes it, Unlock hands it on to one waiter.
  lock_ = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  // Always room for 256 entries, whatever the depth in use, so copies into it are cut to that
  // number. The entries start as zero, and paletteColoursSet_ tells whether real colours have been
  // stored.
  paletteColours_ = static_cast<RGBQUAD*>(std::calloc(256, sizeof(RGBQUAD)));
}

// The lock is closed first, so no other thread may still be inside a method when the object goes.
// The kept paint contexts hold none of the bitmaps by then, since each BitmapContext puts the old
// one back at the end of its scope.
KxWindow::~KxWindow() {
  if (lock_ != nullptr) CloseHandle(lock_);
  lock_ = nullptr;
  for (HDC& dc : paintContexts_) {
    if (dc != nullptr) DeleteDC(dc);
    dc = nullptr;
  }
  FreeLargeBitmap();
  SetSmallBitmap(nullptr, 0, 0);
  std::free(paletteColours_);
  paletteColours_ = nullptr;
  SetPaletteHandle(nullptr);
  DestroyPointer(cursor_);
  DestroyPointer(pendingCursor_);
}

// The event knows no owner, so the lock is not recursive: a method that holds it and calls another
// one that locks would wait forever. FreeLargeBitmap and SetSmallBitmap therefore do not lock and
// leave that to their callers.
void KxWindow::Lock() {
  if (lock_ != nullptr) WaitForSingleObject(lock_, INFINITE);
}

void KxWindow::Unlock() {
  if (lock_ != nullptr) SetEvent(lock_);
}

// The pixel memory belongs to the DIB section and goes with it, so the pointer and size are
// cleared together with the handle. keepDibSection_ is left alone: once recording has asked for a
// section, the next screen bitmap becomes one as well.
void KxWindow::FreeLargeBitmap() {
  if (bitmapLarge_ != nullptr) DeleteObject(bitmapLarge_);
  bitmapLarge_ = nullptr;
  screenBits_ = nullptr;
  screenBitsSize_ = 0;
  width_ = 0;
  height_ = 0;
  isDibSection_ = false;
}

// Takes ownership of the bitmap and deletes the one before, unless it is the same handle. The
// tile's bits, header and depth are dropped in every case, so whoever sets a new tile must fill
// them in afterwards, as CreateImage does.
void KxWindow::SetSmallBitmap(HBITMAP bitmap, int width, int height) {
  if (bitmapSmall_ != nullptr && bitmapSmall_ != bitmap) DeleteObject(bitmapSmall_);
  bitmapSmall_ = bitmap;
  tileBits_ = nullptr;
  tileBitsSize_ = 0;
  std::free(tileInfo_);
  tileInfo_ = nullptr;
  tileBitsPerPixel_ = 0;
  tileWidth_ = bitmap != nullptr ? width : 0;
  tileHeight_ = bitmap != nullptr ? height : 0;
}

// The window owns its palette from here on. Setting the same handle again must not delete it,
// hence the comparison.
void KxWindow::SetPaletteHandle(HPALETTE palette) {
  if (palette_ != nullptr && palette_ != palette) DeleteObject(reinterpret_cast<HGDIOBJ>(palette_));
  palette_ = palette;
}

// ---- class-wide helpers ----------------------------------------------------------------

KxWindow::HostScreenCap KxWindow::GetHostScreenCap() {
  constexpr std::int64_t kMegapixelsLimit = 512;
  const std::int64_t side = GetIniFileInt("Guest", "MaxScreenSide", kDefaultMaxScreenSide);
  std::int64_t megapixels =
      GetIniFileInt("Guest", "MaxScreenMegapixels", kDefaultMaxScreenMegapixels);
  // A setting of 0 means the default, here and for the side, rather than a cap that would refuse
  // every screen.
  if (megapixels == 0) megapixels = kDefaultMaxScreenMegapixels;
  HostScreenCap cap;
  cap.side = side != 0 ? side : kDefaultMaxScreenSide;
  // A megapixel is 1,048,576 pixels here. The limit of 512 gives 0x20000000 pixels, the same bound
  // that BuildBitmapInfo puts on a bitmap.
  cap.pixels = std::min(megapixels, kMegapixelsLimit) << 20;
  return cap;
}

bool KxWindow::HostScreenFits(std::int64_t width, std::int64_t height) {
  const HostScreenCap cap = GetHostScreenCap();
  // The sides are checked before the product, which is thus taken only of numbers within the cap,
  // and in 64 bits.
  if (width >= 1 && height >= 1 && width <= cap.side && height <= cap.side &&
      width * height <= cap.pixels) {
    return true;
  }
  KxDebugTrace(
      "\r\nHost screen %lld x %lld refused: the cap is %lld pixels either way, %lld in all ",
      static_cast<long long>(width), static_cast<long long>(height),
      static_cast<long long>(cap.side), static_cast<long long>(cap.pixels));
  return false;
}

bool KxWindow::IsGraphicsMode(int screenMode) {
  // Numbers outside the table count as graphics. This is how mode 24, for which SetCursorShape has
  // a palette rule of its own, gets past the mode test there.
  if (screenMode < 0 || screenMode > 22) return true;
  // Leaves 0 to 3 and 7 to 12 as text modes; SetCursorShape then uses the system arrow for a
  // coloured pointer.
  return screenMode == 4 || screenMode == 5 || screenMode == 6 || screenMode >= 13;
}

// Fills the header and returns the depth chosen, one of 1, 4, 8, 15, 16 or 24, or 0 with the last
// error set. The size test divides instead of multiplying, so that width times height cannot
// overflow an int.
int KxWindow::BuildBitmapInfo(KxBitmapInfo* info, int width, int height, int bits) {
  if (info == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::memset(info, 0, sizeof *info);
  // A negative height (top-down rows) is refused too: the screen is always bottom-up.
  if (width < 1 || height <= 0 || height > 0x20000000 / width) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // ChooseScreenDepth cuts a request to 24 before it comes here; a caller that skips that step
  // gets no header for 32 bits.
  if (bits > 24) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return 0;
  }
  int depth = 24;
  // Takes the smallest depth that holds the request: 5 becomes 8, 12 becomes 15, and 0 becomes 1.
  for (int candidate : {1, 4, 8, 15, 16, 24}) {
    if (candidate >= bits) {
      depth = candidate;
      break;
    }
  }
  BITMAPINFOHEADER& h = info->bmiHeader;
  h.biSize = sizeof(BITMAPINFOHEADER);
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  // A header has no count of 15: such pixels are stored in 16 bits and only the masks tell them
  // apart. The return value still says 15, so bitsPerPixel_ keeps the difference.
  h.biBitCount = static_cast<WORD>(depth == 15 ? 16 : depth);
  h.biCompression = BI_RGB;
  switch (depth) {
    case 1:
      // Entry 0 is already black from the memset.
      info->bmiColors[1] = RGBQUAD{0xFF, 0xFF, 0xFF, 0};
      break;
    case 4:
    case 8:
      KxDefaultColorTable(depth, info->bmiColors);
      break;
    case 15:
    case 16: {
      h.biCompression = BI_BITFIELDS;
      // At 15 bits each channel has five bits (0x7C00, 0x03E0, 0x001F); at 16 green has six, which
      // moves red up by one bit.
      DWORD* masks = info->Masks();
      masks[0] = depth == 15 ? 0x7C00 : 0xF800;
      masks[1] = depth == 15 ? 0x03E0 : 0x07E0;
      masks[2] = 0x001F;
      break;
    }
    default:
      break;
  }
  return depth;
}

int KxWindow::DisplayDepthOf(const BITMAPINFO* probed) {
  if (probed == nullptr) return 0;
  int depth = probed->bmiHeader.biBitCount;
  if (depth == 16) {
    DWORD masks[2];
    std::memcpy(masks, reinterpret_cast<const BYTE*>(probed) + sizeof(BITMAPINFOHEADER), sizeof masks);
    // Only the high bytes are compared: masks 0xF800 and 0x07E0 give 0xF8 and 0x07, so the depth
    // is 16, while 0x7C00 gives 0x7C and the depth is 15. A 16-bit format without masks is 15 as
    // well, as BI_RGB means five bits a channel.
    const bool sixFiveSix = probed->bmiHeader.biCompression == BI_BITFIELDS &&
                            ((masks[0] >> 8) & 0xFF) == 0xF8 && ((masks[1] >> 8) & 0xFF) == 0x07;
    depth = sixFiveSix ? 16 : 15;
  }
  // A 32-bit display counts as 24, the deepest format BuildBitmapInfo makes.
  return depth > 24 ? 24 : depth;
}

int KxWindow::ChooseScreenDepth(int display, int requested, bool* forceDib) {
  // A Host screen of 32 bits per pixel shows in 24, as a display deeper than 24 does: the
  // screen bitmap keeps no fourth byte, and a request beyond what a header can describe
  // would leave the session without any screen.
  if (requested > 24) requested = 24;
  // The display's own format is used unless it would lose colours or the Host's screen is indexed
  // on a deeper display. On a display of 24, a request for 8 is forced to 8 but one for 16 simply
  // gets 24; on a display of 16, a request for 24 is forced to 24.
  const bool force = requested > display || (display > 8 && requested >= 1 && requested <= 8);
  if (forceDib != nullptr) *forceDib = force;
  return force ? requested : display;
}

// Asks the drawing layer for the format of a one-pixel compatible bitmap, which also shows how 16
// bits are split; device capabilities would give the bare count. Returns 0 when the context or the
// bitmap cannot be had.
int KxWindow::DisplayBitsPerPixel() {
  ScreenContext screen;
  if (screen.get() == nullptr) return 0;
  HBITMAP probe = CreateCompatibleBitmap(screen.get(), 1, 1);
  if (probe == nullptr) return 0;
  KxBitmapInfo info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = 32;
  info.bmiHeader.biHeight = 1;
  info.bmiHeader.biPlanes = 1;
  // The first call describes the format, the second gives the masks of a bit-field one.
  GetDIBits(screen.get(), probe, 0, 1, nullptr, info.Info(), DIB_RGB_COLORS);
  GetDIBits(screen.get(), probe, 0, 1, nullptr, info.Info(), DIB_RGB_COLORS);
  DeleteObject(probe);
  return DisplayDepthOf(info.Info());
}

std::uint32_t KxWindow::GetDisplayColors() {
  ScreenContext screen;
  if (screen.get() == nullptr) return 0;
  const int bits = GetDeviceCaps(screen.get(), BITSPIXEL) * GetDeviceCaps(screen.get(), PLANES);
  // The count for 32 bits does not fit the result, and shifting a 32-bit one by 32 is undefined,
  // so the largest value stands for it. 24 bits give 16,777,216.
  if (bits >= 32) return 0xFFFFFFFFu;
  if (bits <= 0) return 0;
  return 1u << bits;
}

// Returns what SelectObject returned, for the caller to put back later. A failure is traced but
// otherwise left to the caller, who sees it as a null result.
HGDIOBJ KxWindow::SelectChecked(int site, HDC dc, HGDIOBJ object) {
  HGDIOBJ previous = SelectObject(dc, object);
  const DWORD type = GetObjectType(object);
  // For a region SelectObject returns a code for its shape instead of the old object, and
  // HGDI_ERROR on failure; for other objects null alone means failure.
  const bool failed = type == OBJ_REGION ? previous == HGDI_ERROR || previous == nullptr
                                         : previous == nullptr;
  if (failed) {
    // Read before the trace calls, which may change it, and set again after them so that the
    // caller still finds the cause.
    const DWORD error = GetLastError();
    if (type == OBJ_REGION) {
      KxDebugTrace("\r\nkxwindow(%i): SelectObject(REGION) failed!", site);
    } else if (type == OBJ_BITMAP) {
      KxDebugTrace("\r\nkxwindow(%i): SelectObject(BITMAP) failed!", site);
    } else if (type == 0) {
      KxDebugTrace("\r\nkxwindow(%i): invalid gdi object", site);
    } else {
      KxDebugTrace("\r\nkxwindow(%i): SelectObject(other) failed!", site);
    }
    KxDebugTrace("\r\nGetLastError() returned %i ", static_cast<int>(error));
    SetLastError(error);
  }
  return previous;
}

// ---- the screen bitmap -----------------------------------------------------------------

bool KxWindow::CreateBitmap(int width, int height, int requested) {
  KxDebugTrace("\r\nCreateBitmap w %d ", width);
  KxDebugTrace("h %u ", static_cast<unsigned>(height));
  // The old screen goes before the new size is checked, so after a failure there is no screen
  // bitmap at all rather than one of the wrong size.
  FreeLargeBitmap();

  DWORD error = 0;
  int depth = 0;
  if (!HostScreenFits(width, height)) {
    error = ERROR_INVALID_PARAMETER;
  } else {
    ScreenContext screen;
    const int display = DisplayBitsPerPixel();
    bool forceDib = false;
    const int wanted = ChooseScreenDepth(display, requested, &forceDib);
    KxBitmapInfo info;
    depth = BuildBitmapInfo(&info, width, height, wanted);
    if (depth == 0) {
      error = GetLastError();
    } else if (screen.get() == nullptr) {
      error = GetLastError() != 0 ? GetLastError() : ERROR_NOT_ENOUGH_MEMORY;
    } else {
      // Colours the window already has replace the default table, so a new screen starts with the
      // current palette. One-bit bitmaps keep their black and white.
      if (depth >= 2 && depth <= 8 && (palette_ != nullptr || paletteColoursSet_)) {
        std::memcpy(info.bmiColors, paletteColours_, sizeof info.bmiColors);
      }
      // A DIB section is needed when the depth differs from the display's, or when recording wants
      // to read the pixels. Otherwise a display-compatible bitmap is made, which gives no access
      // to its memory, so screenBits_ stays null.
      if (keepDibSection_ || forceDib) {
        void* bits = nullptr;
        bitmapLarge_ = CreateDIBSection(screen.get(), info.Info(), DIB_RGB_COLORS, &bits, nullptr, 0);
        if (bitmapLarge_ != nullptr && bits != nullptr) {
          isDibSection_ = true;
          screenBits_ = bits;
          screenBitsSize_ = DibBytes(info.bmiHeader.biBitCount, width, height);
          // Gives the screen a defined content until blocks arrive; at 24 bits equal bytes make an
          // even grey.
          std::memset(screenBits_, 0x77, screenBitsSize_);
        }
      } else {
        bitmapLarge_ = CreateCompatibleBitmap(screen.get(), width, height);
        isDibSection_ = false;
      }
      if (bitmapLarge_ == nullptr) error = GetLastError() != 0 ? GetLastError() : ERROR_NOT_ENOUGH_MEMORY;
    }
  }
  if (error != 0) {
    FreeLargeBitmap();
    bitsPerPixel_ = 1;
    SetLastError(error);
    KxDebugTrace("CreateBitmap error 0x%x ", static_cast<unsigned>(error));
    return false;
  }
  // The size is stored only now, so width_ and height_ are 0 whenever there is no screen bitmap.
  width_ = static_cast<std::uint32_t>(width);
  height_ = static_cast<std::uint32_t>(height);
  bitsPerPixel_ = static_cast<std::uint8_t>(depth);
  KxDebugTrace("CreateBitmap ok ");
  return true;
}

// Makes the tile for one block together with a header that describes it. On failure the method
// returns false and the tile's size is 0. A negative or zero height is refused, as tiles are
// bottom-up.
bool KxWindow::CreateImage(int width, int height, int bitCount, int colourCount,
                           const RGBQUAD* colours, int paletteSize) {
  tileWidth_ = width;
  tileHeight_ = height;
  KxDebugTrace("\r\nCreateImage pPalette 0x%p colors %u bitCount %u ", static_cast<const void*>(colours),
               static_cast<unsigned>(colourCount), static_cast<unsigned>(bitCount));
  int depth = 0;
  int entries = 0;
  bool masks = false;
  // 24 is tested first, because the range up to 24 further down would turn it into 16. So 12 and
  // 15 become 16 with masks, 3 becomes 4, and 32 takes the last branch.
  if (bitCount == 24) {
    depth = 24;
  } else if (bitCount < 2) {
    depth = 1;
    entries = 2;
  } else if (bitCount <= 4) {
    depth = 4;
    entries = 16;
  } else if (bitCount <= 8) {
    depth = 8;
    entries = 256;
  } else if (bitCount <= 24) {
    depth = 16;
    entries = 3;
    masks = true;
  } else {
    depth = 32;
    entries = 3;
    masks = true;
  }
  // Remembers that the masks are to be 5-5-5, which depth no longer tells: a bitCount of 15 has
  // depth 16 by now.
  tileBitsPerPixel_ = bitCount == 15 ? 15 : depth;

  // The table or the masks follow the header directly: a tile of 8 bits needs 40 + 4 * 256 = 1064
  // bytes. At 24 bits there are no entries, and the maximum below keeps room for a whole
  // BITMAPINFO.
  const std::size_t headerBytes = sizeof(BITMAPINFOHEADER) + sizeof(RGBQUAD) * static_cast<std::size_t>(entries);
  auto* info = static_cast<BITMAPINFO*>(std::calloc(1, std::max(headerBytes, sizeof(BITMAPINFO))));
  if (info == nullptr) {
    KxDebugTrace("malloc BITMAPINFO error ");
    return false;
  }
  BITMAPINFOHEADER& h = info->bmiHeader;
  h.biSize = sizeof(BITMAPINFOHEADER);
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = static_cast<WORD>(depth);
  h.biCompression = masks ? BI_BITFIELDS : BI_RGB;
  h.biXPelsPerMeter = 5000;
  h.biYPelsPerMeter = 5000;
  auto* table = reinterpret_cast<RGBQUAD*>(reinterpret_cast<BYTE*>(info) + sizeof(BITMAPINFOHEADER));
  auto* maskWords = reinterpret_cast<DWORD*>(table);

  // Keeps the copy below within the entries that were allocated.
  if (paletteSize > entries) paletteSize = entries;
  if (colours == nullptr || paletteSize <= 0) {
    if (depth == 16) {
      const bool rgb555 = tileBitsPerPixel_ == 15;
      maskWords[0] = rgb555 ? 0x7C00 : 0xF800;
      maskWords[1] = rgb555 ? 0x03E0 : 0x07E0;
      maskWords[2] = 0x001F;
    } else if (depth == 32) {
      maskWords[0] = 0x00FF0000;
      maskWords[1] = 0x0000FF00;
      maskWords[2] = 0x000000FF;
    }
  } else {
    std::memcpy(table, colours, sizeof(RGBQUAD) * static_cast<std::size_t>(paletteSize));
    // Three entries may be channel masks instead of colours, and the top byte of a mask belongs to
    // its value. Only real colours have their reserved byte cleared.
    if (paletteSize != 3) {
      for (int i = 0; i < paletteSize; ++i) table[i].rgbReserved = 0;
    }
  }
  // An indexed tile and the window's palette colours are one table.
  if (entries > 3 && paletteColours_ != nullptr) {
    // Colours given with the call go into the window's table. When none are given and a palette is
    // set, the copy runs the other way and the tile takes the window's colours.
    const std::size_t bytes = sizeof(RGBQUAD) * static_cast<std::size_t>(entries);
    if (palette_ == nullptr || colours != nullptr) std::memcpy(paletteColours_, table, bytes);
    if (colours != nullptr && paletteSize > 0) paletteColoursSet_ = true;
    else std::memcpy(table, paletteColours_, bytes);
  }

  KxDebugTrace("\r\nCreateDIBSection w %u ", static_cast<unsigned>(width));
  KxDebugTrace("h %u ", static_cast<unsigned>(height));
  KxDebugTrace("bitCount %u ", static_cast<unsigned>(depth));
  KxDebugTrace("colors %u ", static_cast<unsigned>(colourCount));
  const int keepWidth = width;
  const int keepHeight = height;
  // Frees the old tile and its header, and zeroes the tile's size and depth on the way. These are
  // therefore set again right after; leaving that out would make PaintImage clip every block to
  // nothing.
  SetSmallBitmap(nullptr, 0, 0);
  tileWidth_ = keepWidth;
  tileHeight_ = keepHeight;
  tileBitsPerPixel_ = bitCount == 15 ? 15 : depth;
  void* bits = nullptr;
  HBITMAP tile = height > 0 ? CreateDIBSection(nullptr, info, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
  if (tile == nullptr || bits == nullptr) {
    if (tile == nullptr && height <= 0) SetLastError(ERROR_INVALID_PARAMETER);
    KxDebugTrace("CreateDIBSection error 0x%x ", static_cast<unsigned>(GetLastError()));
    if (tile != nullptr) DeleteObject(tile);
    std::free(info);
    tileWidth_ = 0;
    tileHeight_ = 0;
    return false;
  }
  bitmapSmall_ = tile;
  tileBits_ = bits;
  // Uses depth and not tileBitsPerPixel_, since a 15-bit pixel still takes 16 bits of memory.
  tileBitsSize_ = DibBytes(depth, width, height);
  // The header is kept with the tile and freed by SetSmallBitmap; SetPalette and SetCursorShape
  // read the colour table behind it.
  tileInfo_ = info;
  return true;
}

void KxWindow::FreeBitmaps() {
  Lock();
  SetSmallBitmap(nullptr, 0, 0);
  FreeLargeBitmap();
  Unlock();
}

// Cuts data that is longer than the tile. With shorter data the rest of the tile keeps the bytes
// of the block before.
void KxWindow::CopyToImage(const void* data, std::size_t length) {
  if (tileBits_ == nullptr || data == nullptr) return;
  std::memcpy(tileBits_, data, std::min(length, tileBitsSize_));
}

// Draws from the tile's top left corner. As the tile is stored bottom-up, a smaller height leaves
// out the first rows of its buffer: for a tile of 64 rows and a height of 40, the first 24 buffer
// rows are not shown.
void KxWindow::PaintImage(int x, int y, int width, int height, std::intptr_t, std::intptr_t) {
  if (bitmapSmall_ == nullptr || bitmapLarge_ == nullptr || width <= 0 || height <= 0) return;
  if (width > tileWidth_) width = tileWidth_;
  if (height > tileHeight_) height = tileHeight_;
  Lock();
  // Every block passes here: its two contexts are made once and kept, and only borrowed
  // for the blit, since the other drawing sites select the same bitmaps into their own.
  for (HDC& dc : paintContexts_) {
    // Also tries again at the next block if the context could not be made earlier.
    if (dc == nullptr) dc = CreateCompatibleDC(nullptr);
  }
  if (paintContexts_[0] != nullptr && paintContexts_[1] != nullptr) {
    BitmapContext tile(1, paintContexts_[0], bitmapSmall_, palette_);
    BitmapContext screen(2, paintContexts_[1], bitmapLarge_, palette_);
    if (tile.ok() && screen.ok()) BitBlt(screen.get(), x, y, width, height, tile.get(), 0, 0, SRCCOPY);
  }
  Unlock();
  // Comes after Unlock, so the lock is not held during the call into the window layer. The area is
  // marked even when the blit did not take place.
  const RECT part{x, y, x + width, y + height};
  InvalidateRect(&part, FALSE);
}

// Uses the tile as the stop between screen and buffer, so whatever block the tile held is
// overwritten. On every failure the buffer is zeroed and the last error tells why; a caller never
// sees a half-read block.
bool KxWindow::ReadBlock(void* buffer, std::size_t size, int x, int y) {
  DWORD error = 0;
  if (buffer == nullptr || size == 0) error = ERROR_INVALID_PARAMETER;
  else if (bitmapSmall_ == nullptr || bitmapLarge_ == nullptr || tileBits_ == nullptr) error = kErrorInvalidState;
  if (error != 0) {
    if (buffer != nullptr) std::memset(buffer, 0, size);
    SetLastError(error);
    return false;
  }
  bool ok = false;
  Lock();
  {
    BitmapContext tile(3, bitmapSmall_, palette_);
    BitmapContext screen(4, bitmapLarge_, palette_);
    if (tile.ok() && screen.ok()) {
      const int width = static_cast<int>(width_);
      const int height = static_cast<int>(height_);
      // The part of the block that lies on the screen. With a screen 1920 wide, a tile of 64 and x
      // = 1900, 20 columns remain; a start outside the screen gives 0.
      const int columns = x >= 0 && x < width ? std::min(tileWidth_, width - x) : 0;
      const int rows = y >= 0 && y < height ? std::min(tileHeight_, height - y) : 0;
      ok = true;
      if (columns > 0 && rows > 0) {
        ok = BitBlt(tile.get(), 0, 0, columns, rows, screen.get(), x, y, SRCCOPY) != FALSE;
      }
      const auto black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
      // What lies beyond the screen becomes black, replacing pixels left over from the tile's last
      // use. This strip runs over the full width, so the one on the right only needs the rows
      // above it; with no visible rows this fill covers the whole tile.
      if (ok && rows < tileHeight_) {
        const RECT below{0, rows, tileWidth_, tileHeight_};
        ok = FillRect(tile.get(), &below, black) != 0;
      }
      if (ok && columns < tileWidth_ && rows > 0) {
        const RECT right{columns, 0, tileWidth_, rows};
        ok = FillRect(tile.get(), &right, black) != 0;
      }
      // Drawing calls may still be waiting in a batch. Without the flush, the direct read of
      // tileBits_ below could find the old pixels.
      GdiFlush();
    }
    if (!ok && GetLastError() == 0) SetLastError(ERROR_INVALID_HANDLE);
  }
  Unlock();
  if (!ok) {
    // Saved because the memset and whatever runs after the failed call must not hide the cause
    // from the caller.
    const DWORD failure = GetLastError();
    std::memset(buffer, 0, size);
    SetLastError(failure);
    return false;
  }
  const std::size_t copied = std::min(size, tileBitsSize_);
  std::memcpy(buffer, tileBits_, copied);
  if (tileBitsPerPixel_ == 32) {
    // The screen bitmap keeps no fourth byte, and a blit from it leaves that byte 0, as the
    // Host's screen has it; the drawing layer marks it opaque instead. A difference block
    // added to this one must see the Host's bytes, or its cached copy no longer matches
    // the Host's.
    BYTE* pixels = static_cast<BYTE*>(buffer);
    for (std::size_t i = 3; i < copied; i += 4) pixels[i] = 0;
  }
  // A buffer larger than the tile gets zeros behind the block, so its whole content is defined.
  if (copied < size) std::memset(static_cast<BYTE*>(buffer) + copied, 0, size - copied);
  return true;
}

// Gives direct access to the screen's pixels, after finishing any drawing still pending. A
// display-compatible bitmap has no such memory: the result is then null with size 0 until
// PrepareRecordingBitmap has converted it. The pointer ends with the bitmap, so it must not be
// kept across CreateBitmap or FreeBitmaps.
void* KxWindow::GetBits(std::size_t* size) {
  if (size != nullptr) *size = 0;
  if (bitmapLarge_ == nullptr) return nullptr;
  GdiFlush();
  if (!isDibSection_) return nullptr;
  if (size != nullptr) *size = screenBitsSize_;
  return screenBits_;
}

bool KxWindow::GetDIBPalette(std::uint32_t table[256]) {
  if (bitsPerPixel_ != 8 || bitmapLarge_ == nullptr || table == nullptr) {
    KxDebugTrace("KxWindow::GetDIBPalette: invalid input, bpp=%u, bitmap=%p, palette=%p",
                 static_cast<unsigned>(bitsPerPixel_), static_cast<void*>(bitmapLarge_),
                 static_cast<void*>(table));
    return false;
  }
  HDC dc = CreateCompatibleDC(nullptr);
  if (dc == nullptr) {
    KxDebugTrace("KxWindow::GetDIBPalette: CreateCompatibleDC failed, error=%lu",
                 static_cast<unsigned long>(GetLastError()));
    return false;
  }
  RGBQUAD colours[256] = {};
  Lock();
  // Cleared so that the error codes in the trace come from the calls that follow and not from
  // earlier ones.
  SetLastError(0);
  HGDIOBJ old = SelectObject(dc, bitmapLarge_);
  const DWORD selectError = GetLastError();
  // The table can be read only while the bitmap is selected. A bitmap that is no DIB section has
  // none, so the count stays below 256 and the method fails.
  const UINT read = old != nullptr ? GetDIBColorTable(dc, 0, 256, colours) : 0;
  const DWORD paletteError = GetLastError();
  if (old != nullptr) SelectObject(dc, old);
  Unlock();
  DeleteDC(dc);
  if (read != 256) {
    BITMAP info{};
    GetObjectW(bitmapLarge_, sizeof info, &info);
    KxDebugTrace(
        "KxWindow::GetDIBPalette: failed, bpp=%u, actualBpp=%u, kind=%u, old=%p, selectError=%lu, "
        "colors=%u, paletteError=%lu",
        static_cast<unsigned>(bitsPerPixel_), static_cast<unsigned>(info.bmBitsPixel),
        static_cast<unsigned>(isDibSection_), old, static_cast<unsigned long>(selectError), read,
        static_cast<unsigned long>(paletteError));
    return false;
  }
  for (int i = 0; i < 256; ++i) {
    // Packs a colour as opaque ARGB: red 1, green 2 and blue 3 give 0xFF010203.
    table[i] = 0xFF000000u + colours[i].rgbRed * 65536u + colours[i].rgbGreen * 256u + colours[i].rgbBlue;
  }
  return true;
}

// Makes sure that the screen's pixels can be read through GetBits, converting the bitmap if needed
// and keeping the picture. If this fails, the old bitmap stays in use and false is returned.
bool KxWindow::PrepareRecordingBitmap() {
  Lock();
  if (bitmapLarge_ == nullptr) {
    Unlock();
    return false;
  }
  if (isDibSection_) {
    // Nothing to convert, but the flag must still be set: without it the next CreateBitmap could
    // go back to a display-compatible bitmap.
    keepDibSection_ = true;
    Unlock();
    return true;
  }
  const int width = static_cast<int>(width_);
  const int height = static_cast<int>(height_);
  KxBitmapInfo info;
  HBITMAP section = nullptr;
  void* bits = nullptr;
  // bitsPerPixel_ is a depth this function returned earlier, so the section gets the same format,
  // including the difference between 15 and 16.
  bool ok = BuildBitmapInfo(&info, width, height, bitsPerPixel_) != 0;
  if (ok) {
    if (bitsPerPixel_ >= 2 && bitsPerPixel_ <= 8 && (palette_ != nullptr || paletteColoursSet_)) {
      std::memcpy(info.bmiColors, paletteColours_, sizeof info.bmiColors);
    }
    ScreenContext screen;
    section = CreateDIBSection(screen.get(), info.Info(), DIB_RGB_COLORS, &bits, nullptr, 0);
    ok = section != nullptr && bits != nullptr;
  }
  if (ok) {
    // Both contexts end with this block. That has to happen before either bitmap is deleted below,
    // as neither may still be selected then.
    BitmapContext from(5, bitmapLarge_, palette_);
    BitmapContext to(6, section, palette_);
    ok = from.ok() && to.ok() && BitBlt(to.get(), 0, 0, width, height, from.get(), 0, 0, SRCCOPY) != FALSE;
    GdiFlush();
  }
  if (!ok) {
    const DWORD error = GetLastError();
    if (section != nullptr) DeleteObject(section);
    KxDebugTrace("KxWindow::PrepareRecordingBitmap: failed, error=%lu", static_cast<unsigned long>(error));
    Unlock();
    return false;
  }
  // The old bitmap goes only after its picture has been copied completely.
  DeleteObject(bitmapLarge_);
  bitmapLarge_ = section;
  screenBits_ = bits;
  screenBitsSize_ = DibBytes(info.bmiHeader.biBitCount, width, height);
  isDibSection_ = true;
  keepDibSection_ = true;
  Unlock();
  return true;
}

// destX and destY say where the screen's top left corner lies in the target, not where the part
// goes: with destX = -100, a part from sourceX = 300 lands at 200. A scrolled view can thus pass
// the same offset for every part.
void KxWindow::PaintTo(HDC dc, int destX, int destY, int sourceX, int sourceY, int width, int height) {
  if (bitmapLarge_ == nullptr || dc == nullptr) return;
  Lock();
  {
    BitmapContext screen(7, bitmapLarge_, palette_);
    HPALETTE oldPalette = nullptr;
    // The palette must be selected and realized in the target before the blit for its colours to
    // be matched; the old one is put back at the end.
    if (palette_ != nullptr) {
      oldPalette = SelectPalette(dc, palette_, TRUE);
      ::RealizePalette(dc);
    }
    if (screen.ok()) {
      BitBlt(dc, destX + sourceX, destY + sourceY, width, height, screen.get(), sourceX, sourceY, SRCCOPY);
    }
    if (oldPalette != nullptr) SelectPalette(dc, oldPalette, TRUE);
  }
  Unlock();
}

// ---- text cells ------------------------------------------------------------------------

void KxWindow::GetTextCellSize(int* width, int* height) const {
  if (width != nullptr) *width = textCellWidth_;
  if (height != nullptr) *height = textCellHeight_;
}

// Draws into the screen bitmap and not into the window. Nothing is invalidated here, so showing
// the cell is up to the caller.
void KxWindow::DrawTextCell(WCHAR character, int x, int y, COLORREF foreground, COLORREF background,
                            HFONT font) {
  if (bitmapLarge_ == nullptr) return;
  Lock();
  {
    BitmapContext screen(8, bitmapLarge_, palette_);
    if (screen.ok()) {
      HDC dc = screen.get();
      HGDIOBJ oldFont = font != nullptr ? SelectChecked(9, dc, font) : nullptr;
      HBRUSH brush = CreateSolidBrush(background);
      // Rectangle draws its outline with the pen and its inside with the brush. Both take the
      // background colour, otherwise each cell would have a visible frame.
      HPEN pen = CreatePen(PS_SOLID, 1, background);
      HGDIOBJ oldBrush = brush != nullptr ? SelectChecked(10, dc, brush) : nullptr;
      HGDIOBJ oldPen = pen != nullptr ? SelectChecked(11, dc, pen) : nullptr;
      // One pixel larger than the cell both ways: neighbours overlap by a pixel.
      RECT cell{x, y, x + textCellWidth_ + 1, y + textCellHeight_ + 1};
      Rectangle(dc, cell.left, cell.top, cell.right, cell.bottom);
      SetBkColor(dc, background);
      SetTextColor(dc, foreground);
      // A cell shows its character as it is: '&' is no mnemonic prefix here.
      DrawTextW(dc, &character, 1, &cell, DT_CENTER | DT_NOPREFIX);
      // The old objects go back before the new ones are deleted. The font is the caller's and is
      // only deselected.
      if (oldPen != nullptr) SelectObject(dc, oldPen);
      if (oldBrush != nullptr) SelectObject(dc, oldBrush);
      if (oldFont != nullptr) SelectObject(dc, oldFont);
      if (pen != nullptr) DeleteObject(pen);
      if (brush != nullptr) DeleteObject(brush);
    }
  }
  Unlock();
}

// ---- palettes --------------------------------------------------------------------------

HPALETTE KxWindow::CreatePalette(const RGBQUAD* colours, int count) {
  // A display with more than 256 colours needs no palette; null is then the normal result and the
  // last error is not set.
  if (GetDisplayColors() > 256) return nullptr;
  if (colours == nullptr || count <= 0 || count > 1024) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // LOGPALETTE already contains one entry, so the storage has room for one more than count.
  std::vector<BYTE> storage(sizeof(LOGPALETTE) + sizeof(PALETTEENTRY) * static_cast<std::size_t>(count));
  auto* logPalette = reinterpret_cast<LOGPALETTE*>(storage.data());
  logPalette->palVersion = kLogPaletteVersion;
  logPalette->palNumEntries = static_cast<WORD>(count);
  for (int i = 0; i < count; ++i) {
    logPalette->palPalEntry[i] = PALETTEENTRY{colours[i].rgbRed, colours[i].rgbGreen, colours[i].rgbBlue, 0};
  }
  return ::CreatePalette(logPalette);
}

// Takes over the palette handle even when no usable colours come with it. Given colours are stored
// in the window's table and then written into the indexed bitmaps that exist.
void KxWindow::SetPalette(HPALETTE palette, const RGBQUAD* colours, int count) {
  SetPaletteHandle(palette);
  if (colours == nullptr || count <= 0 || paletteColours_ == nullptr) return;
  // The table holds 256 entries; further colours are ignored.
  const int n = std::min(count, 256);
  std::memcpy(paletteColours_, colours, sizeof(RGBQUAD) * static_cast<std::size_t>(n));
  // As in CreateImage, three entries may be masks and keep their top byte.
  if (n != 3) {
    for (int i = 0; i < n; ++i) paletteColours_[i].rgbReserved = 0;
  }
  paletteColoursSet_ = true;
  // A colour table can be changed only while its bitmap is selected into a context. The count is
  // cut to what the depth can address: 256 colours for a 4-bit bitmap write 16.
  auto setTable = [&](int site, HBITMAP bitmap, int bits) {
    BitmapContext context(site, bitmap, nullptr);
    if (context.ok()) SetDIBColorTable(context.get(), 0, static_cast<UINT>(std::min(n, 1 << bits)), paletteColours_);
  };
  if (bitmapSmall_ != nullptr && tileInfo_ != nullptr && tileInfo_->bmiHeader.biBitCount <= 8) {
    const int bits = tileInfo_->bmiHeader.biBitCount;
    setTable(12, bitmapSmall_, bits);
    // The tile's header follows its table, so that later pointer shapes see the colours.
    auto* table = reinterpret_cast<RGBQUAD*>(reinterpret_cast<BYTE*>(tileInfo_) + sizeof(BITMAPINFOHEADER));
    std::memcpy(table, paletteColours_, sizeof(RGBQUAD) * static_cast<std::size_t>(std::min(n, 1 << bits)));
  }
  // Only a DIB section has a table to change, and one-bit screens keep black and white.
  if (bitmapLarge_ != nullptr && isDibSection_ && bitsPerPixel_ >= 2 && bitsPerPixel_ <= 8) {
    setTable(13, bitmapLarge_, bitsPerPixel_);
  }
}

HPALETTE KxWindow::SelectPaletteInto(HDC dc, HPALETTE palette) { return SelectPalette(dc, palette, TRUE); }

void KxWindow::RealizePalette(HDC dc) { ::RealizePalette(dc); }

// Deletes the handle but does not touch palette_. The palette the window holds must be replaced
// through SetPalette instead, or the window would later delete it a second time.
int KxWindow::DeletePalette(HPALETTE palette) {
  if (palette != nullptr) DeleteObject(reinterpret_cast<HGDIOBJ>(palette));
  return 0;
}

// A context from here has to be given back through ReleaseDC. Without a window the result is null,
// which ReleaseDC accepts.
HDC KxWindow::GetDC() { return window_ != nullptr ? ::GetDC(window_) : nullptr; }

void KxWindow::ReleaseDC(HDC dc) {
  if (window_ != nullptr && dc != nullptr) ::ReleaseDC(window_, dc);
}

// ---- view operations -------------------------------------------------------------------

BOOL KxWindow::ClientToScreen(POINT* point) {
  if (window_ == nullptr || point == nullptr) return FALSE;
  return ::ClientToScreen(window_, point);
}

BOOL KxWindow::GetClientRect(RECT* rect) {
  if (rect == nullptr) return FALSE;
  // The rectangle is emptied, so a caller that ignores the result computes with zeros and not with
  // leftover values.
  if (window_ == nullptr) {
    *rect = RECT{0, 0, 0, 0};
    return FALSE;
  }
  return ::GetClientRect(window_, rect);
}

BOOL KxWindow::InvalidateRect(const RECT* rect, BOOL erase) {
  if (window_ == nullptr) return FALSE;
  return ::InvalidateRect(window_, rect, erase);
}

BOOL KxWindow::RedrawRect(const RECT* rect, UINT flags) {
  if (window_ == nullptr) return FALSE;
  return ::RedrawWindow(window_, rect, nullptr, flags);
}

// Moves the local pointer to a position on the Host's screen. It fails when there is no window or
// the Host's size is not known, which also keeps the scaling from dividing by zero.
BOOL KxWindow::MovePointer(int x, int y, int hostWidth, int hostHeight) {
  if (window_ == nullptr || hostWidth <= 0 || hostHeight <= 0) return FALSE;
  POINT point{x, y};
  if (GetStretch()) {
    RECT client{};
    if (!GetClientRect(&client)) return FALSE;
    // In a stretched view positions scale with the client area: x = 960 on a Host 1920 wide
    // becomes 640 in a client area of 1280. MulDiv keeps the product in 64 bits.
    point.x = MulDiv(x, client.right - client.left, hostWidth);
    point.y = MulDiv(y, client.bottom - client.top, hostHeight);
  }
  if (!ClientToScreen(&point)) return FALSE;
  return SetCursorPos(point.x, point.y);
}

// ---- the Host's pointer ----------------------------------------------------------------

int KxWindow::SetCursorShape(const BYTE* shape, std::size_t length, int screenMode,
                             const std::uint32_t* rendererPalette, std::size_t rendererWords,
                             bool rgb555, DWORD hostFeatures) {
  // The shape starts with 12 bytes: hot spot, width and height as 16-bit words, then two bytes not
  // read here, then planes and bits per pixel. The AND mask and the colour rows follow. A result
  // of 1 means that the shape was refused and the present pointers are unchanged.
  if (shape == nullptr || length < 12) return 1;
  auto word = [&](int at) { return static_cast<int>(shape[at] | (shape[at + 1] << 8)); };
  const int hotX = word(0);
  const int hotY = word(2);
  const int width = word(4);
  const int height = word(6);
  const int planes = shape[10];
  const int bits = shape[11];
  if (width == 0 || height == 0 || planes == 0 || bits == 0) return 1;
  // Rows are padded to 16 bits. For 32 x 32 pixels with 4 planes of 1 bit, a plane row and a mask
  // row take 4 bytes each, a colour row takes 16, and the shape needs (16 + 4) * 32 = 640 bytes.
  const std::size_t planeRow = static_cast<std::size_t>((bits * width + 15) / 16) * 2;
  const std::size_t maskRow = static_cast<std::size_t>((width + 15) / 16) * 2;
  const std::size_t colourRow = planeRow * static_cast<std::size_t>(planes);
  const std::size_t needed = (colourRow + maskRow) * static_cast<std::size_t>(height);
  // The length is known to be at least 12 here, so the subtraction cannot wrap. All reads below
  // stay within the bytes checked by this line.
  if (length - 12 < needed) return 1;

  // A shape that has not been shown yet is dropped only now, after the new one has passed its
  // checks.
  DestroyPointer(pendingCursor_);
  const BYTE* mask = shape + 12;
  const BYTE* colourData = mask + maskRow * static_cast<std::size_t>(height);
  const int total = planes * bits;
  HCURSOR made = nullptr;
  // With a single bit per pixel the colour rows are the XOR plane.
  if (total == 1) {
    made = MonochromePointer(hotX, hotY, width, height, mask, colourData);
  } else if (IsGraphicsMode(screenMode)) {
    // The colour header: the depth of planes x bits and its table or masks.
    int depth;
    int entries = 0;
    if (total <= 1) {
      depth = 1;
      entries = 2;
    } else if (total <= 4) {
      depth = 4;
      entries = 16;
    } else if (total <= 8) {
      depth = 8;
      entries = 256;
    } else if (total <= 16) {
      depth = 16;
    } else if (total <= 24) {
      depth = 24;
    } else {
      depth = 32;
    }
    const bool alpha = depth == 32 && (hostFeatures & kHostFeaturePointerAlpha) != 0;
    std::vector<BYTE> header(alpha ? sizeof(PointerV5Header) : sizeof(KxBitmapInfo), 0);
    auto* h = reinterpret_cast<BITMAPINFOHEADER*>(header.data());
    h->biSize = alpha ? static_cast<DWORD>(sizeof(PointerV5Header)) : sizeof(BITMAPINFOHEADER);
    h->biWidth = width;
    h->biHeight = height;
    h->biPlanes = 1;
    h->biBitCount = static_cast<WORD>(depth);
    // Points to the colour table or the masks; in the longer header the same offset is the red
    // mask.
    auto* afterHeader = reinterpret_cast<DWORD*>(header.data() + sizeof(BITMAPINFOHEADER));
    if (depth == 16 || depth == 32) {
      h->biCompression = BI_BITFIELDS;
      if (depth == 16) {
        afterHeader[0] = rgb555 ? 0x7C00 : 0xF800;
        afterHeader[1] = rgb555 ? 0x03E0 : 0x07E0;
        afterHeader[2] = 0x001F;
      } else {
        afterHeader[0] = 0x00FF0000;
        afterHeader[1] = 0x0000FF00;
        afterHeader[2] = 0x000000FF;
      }
      if (alpha) {
        auto* v5 = reinterpret_cast<PointerV5Header*>(header.data());
        v5->alphaMask = 0xFF000000;
        // In little-endian order these four bytes form the value LCS_sRGB.
        std::memcpy(&v5->csType, "BGRs", 4);
        v5->intent = 1;
      }
    } else if (entries > 0) {
      auto* table = reinterpret_cast<RGBQUAD*>(afterHeader);
      // Without a table from the Host's side the system's default colours stand in.
      KxDefaultColorTable(depth, table);
      if ((depth == 4 || depth == 8) && screenMode == 24 && rendererPalette != nullptr) {
        // Word 0 of the renderer's palette is not a colour, so entry i comes from word i + 1. The
        // loop also stops at the end of a short palette, and the remaining entries keep the
        // default colours.
        for (int i = 0; i < entries && static_cast<std::size_t>(i) + 1 < rendererWords; ++i) {
          const std::uint32_t c = rendererPalette[i + 1];
          table[i] = RGBQUAD{static_cast<BYTE>(c), static_cast<BYTE>(c >> 8), static_cast<BYTE>(c >> 16), 0};
        }
      } else if ((depth == 4 || depth == 8) && tileInfo_ != nullptr && tileInfo_->bmiHeader.biBitCount <= 8) {
        const int tileBits = tileInfo_->bmiHeader.biBitCount;
        // The smaller depth limits the copy: a 4-bit pointer with an 8-bit tile takes 16 colours,
        // which is all its table should hold, and an 8-bit pointer with a 4-bit tile takes 16,
        // which is all the tile has.
        const int n = 1 << std::min(depth, tileBits);
        std::memcpy(table, reinterpret_cast<const BYTE*>(tileInfo_) + sizeof(BITMAPINFOHEADER),
                    sizeof(RGBQUAD) * static_cast<std::size_t>(n));
      }
    }
    // The colour rows, bottom-up, each rounded up to 4 bytes.
    const std::size_t outRow = (colourRow + 3) / 4 * 4;
    std::vector<BYTE> rows(outRow * static_cast<std::size_t>(height), 0);
    for (int i = 0; i < height; ++i) {
      const BYTE* in = colourData + colourRow * static_cast<std::size_t>(i);
      // The shape's first row is the top one and goes to the end of the buffer.
      BYTE* out = rows.data() + outRow * static_cast<std::size_t>(height - 1 - i);
      // Four separate planes are merged into packed nibbles. One byte from each plane yields four
      // output bytes, so four plane rows fill one colour row. For j = 5, from is 1 and k is 2: bit
      // 2 of byte 1 in each plane goes to the low nibble and bit 3 to the high one.
      if (planes == 4) {
        for (std::size_t j = 0; j < colourRow; ++j) {
          const std::size_t from = j / 4;
          const int k = static_cast<int>(2 * (j % 4));
          BYTE value = 0;
          for (int p = 0; p < 4; ++p) {
            const BYTE plane = in[planeRow * static_cast<std::size_t>(p) + from];
            const int low = 3 - p;  // plane 3 is bit 0 of each nibble, plane 0 bit 3
            if (plane & (1 << k)) value |= static_cast<BYTE>(1 << low);
            if (plane & (1 << (k + 1))) value |= static_cast<BYTE>(1 << (low + 4));
          }
          out[j] = value;
        }
      } else {
        std::memcpy(out, in, colourRow);
      }
    }
    void* pixels = nullptr;
    HBITMAP colour = CreateDIBSection(nullptr, reinterpret_cast<const BITMAPINFO*>(header.data()),
                                      DIB_RGB_COLORS, &pixels, nullptr, 0);
    HBITMAP maskBitmap = nullptr;
    if (colour != nullptr && pixels != nullptr) {
      // Copy row by row: the layer's row length for the depth may differ from the buffer's.
      const std::size_t stride = DibBytes(depth, width, 1);
      for (int r = 0; r < height; ++r) {
        std::memcpy(static_cast<BYTE*>(pixels) + stride * static_cast<std::size_t>(r),
                    rows.data() + outRow * static_cast<std::size_t>(r), std::min(stride, outRow));
      }
      if (alpha) {
        // With alpha in the pixels the mask must not hide anything, so an all-zero one replaces
        // the shape's mask.
        std::vector<BYTE> empty(maskRow * static_cast<std::size_t>(height), 0);
        maskBitmap = ::CreateBitmap(width, height, 1, 1, empty.data());
      } else {
        maskBitmap = ::CreateBitmap(width, height, 1, 1, mask);
      }
    }
    if (colour != nullptr && maskBitmap != nullptr) {
      ICONINFO info{FALSE, static_cast<DWORD>(hotX), static_cast<DWORD>(hotY), maskBitmap, colour};
      made = CreateIconIndirect(&info);
    }
    if (colour != nullptr) DeleteObject(colour);
    if (maskBitmap != nullptr) DeleteObject(maskBitmap);
  }
  // A text mode or a failed creation ends with the arrow, and the shape still counts as accepted.
  // The cursor only becomes visible through UpdateCursor.
  pendingCursor_ = made != nullptr ? made : SystemArrow();
  return 0;
}

// Puts a pending pointer into use and shows the right one when the mouse is over the client area.
// Returns 0 when a pending or current pointer was used, and 1 when the mouse is outside or there
// is no pointer yet.
int KxWindow::UpdateCursor() {
  POINT position{};
  GetCursorPos(&position);
  bool inside = false;
  if (window_ != nullptr && ScreenToClient(window_, &position)) {
    RECT client{};
    if (GetClientRect(&client)) {
      inside = position.x >= client.left && position.x < client.right && position.y >= client.top &&
               position.y < client.bottom;
    }
  }
  if (pendingCursor_ != nullptr) {
    // The two can be the same handle, as the system returns one shared arrow each time; destroying
    // it here would take away the pointer about to be used.
    if (cursor_ != pendingCursor_) DestroyPointer(cursor_);
    cursor_ = pendingCursor_;
    pendingCursor_ = nullptr;
    // Outside the client area the pointer is only stored, and a later call with the mouse inside
    // shows it.
    if (inside) SetCursor(cursor_);
    return 0;
  }
  if (!inside) return 1;
  if (cursor_ != nullptr) {
    SetCursor(cursor_);
    return 0;
  }
  SetCursor(SystemArrow());
  return 1;
}

// Only queues the arrow, replacing any shape still waiting; the pointer in use changes at the next
// UpdateCursor.
int KxWindow::ResetCursor() {
  DestroyPointer(pendingCursor_);
  pendingCursor_ = SystemArrow();
  return 0;
}
