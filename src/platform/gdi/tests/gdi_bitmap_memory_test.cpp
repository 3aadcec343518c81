// A bitmap's pixel memory handed out for direct writes: where its top row is, which way its
// rows run, and that pixels written there are what the layer's own calls then read.
#include <gtest/gtest.h>

#include "platform/gdi/gdi.h"

namespace {

TEST(GdiBitmapMemory, WritesShowInTheLayersOwnReads) {
  struct Case {
    const char* what;
    int bitCount;    // 0: compatible with the display
    int dibHeight;   // > 0 bottom-up
    int pixelBytes;  // expected; 0: refused
  };
  const Case cases[] = {
      {"compatible", 0, 0, 4},
      {"24-bit bottom-up DIB", 24, 6, 3},
      {"24-bit top-down DIB", 24, -6, 3},
      {"32-bit top-down DIB", 32, -6, 4},
      {"8-bit DIB", 8, 6, 0},
  };
  // A memory DC holding a colour bitmap makes colour bitmaps, as the display's would.
  HDC screen = CreateCompatibleDC(nullptr);
  HBITMAP pixel = CreateBitmap(1, 1, 1, 32, nullptr);
  HGDIOBJ screenOld = SelectObject(screen, pixel);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HBITMAP bitmap = nullptr;
    if (c.bitCount == 0) {
      bitmap = CreateCompatibleBitmap(screen, 5, 6);
    } else {
      // Room for a whole colour table: an 8-bit header is read with 256 entries.
      struct {
        BITMAPINFOHEADER header;
        RGBQUAD colours[256];
      } info{};
      info.header.biSize = sizeof(BITMAPINFOHEADER);
      info.header.biWidth = 5;
      info.header.biHeight = c.dibHeight;
      info.header.biPlanes = 1;
      info.header.biBitCount = static_cast<WORD>(c.bitCount);
      void* bits = nullptr;
      bitmap = CreateDIBSection(screen, reinterpret_cast<const BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits, nullptr, 0);
    }
    ASSERT_NE(bitmap, nullptr);
    pgr::gdi::BitmapMemory memory;
    const BOOL ok = pgr::gdi::GetBitmapMemory(bitmap, &memory);
    if (c.pixelBytes == 0) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(memory.top, nullptr);
      DeleteObject(bitmap);
      continue;
    }
    ASSERT_TRUE(ok);
    EXPECT_EQ(memory.pixelBytes, c.pixelBytes);
    EXPECT_EQ(memory.width, 5);
    EXPECT_EQ(memory.height, 6);
    EXPECT_EQ(memory.stride<0, c.dibHeight> 0);
    // Pixel (3, 4): blue, green, red (and the fourth byte kept 0xFF).
    BYTE* p = memory.top + 4 * memory.stride + 3 * memory.pixelBytes;
    p[0] = 0x11;
    p[1] = 0x22;
    p[2] = 0x33;
    if (memory.pixelBytes == 4) p[3] = 0xFF;
    HDC dc = CreateCompatibleDC(screen);
    HGDIOBJ old = SelectObject(dc, bitmap);
    EXPECT_EQ(GetPixel(dc, 3, 4), RGB(0x33, 0x22, 0x11));
    EXPECT_EQ(GetPixel(dc, 3, 3), RGB(0, 0, 0));
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(bitmap);
  }
  SelectObject(screen, screenOld);
  DeleteObject(pixel);
  DeleteDC(screen);
}

TEST(GdiBitmapMemory, RefusesMonochromeAndStaleBitmaps) {
  HBITMAP mono = CreateBitmap(8, 8, 1, 1, nullptr);
  pgr::gdi::BitmapMemory memory;
  EXPECT_FALSE(pgr::gdi::GetBitmapMemory(mono, &memory));
  DeleteObject(mono);
  EXPECT_FALSE(pgr::gdi::GetBitmapMemory(mono, &memory));
  EXPECT_FALSE(pgr::gdi::GetBitmapMemory(nullptr, nullptr));
}

}  // namespace
