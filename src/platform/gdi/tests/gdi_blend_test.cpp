// TransparentBlt and AlphaBlend: the documented blend of each channel, one colour left out,
// stretching, and the calls refused without touching the destination.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "gdi_test_util.h"
#include "platform/gdi/gdi.h"
#include "platform/sys/error.h"

namespace {

using pgr::gdi::test::Canvas;

// The raw 32-bit pixels of a canvas, fourth byte (alpha) included.
std::uint32_t* Raw(const Canvas& canvas) {
  // The pointer leads to the bitmap's own memory, so a write through it changes the canvas at
  // once, and it must not outlive the canvas.
  DIBSECTION ds{};
  GetObjectW(canvas.bitmap(), sizeof ds, &ds);
  return static_cast<std::uint32_t*>(ds.dsBm.bmBits);
}

// Nothing is masked: each argument must stay within 0 to 255 or it spills into the next channel.
// Blue lands in the lowest byte, the reverse of a COLORREF: Argb(0, 0x10, 0x20, 0x30) is
// 0x00102030, while RGB of the same three is 0x00302010.
std::uint32_t Argb(std::uint32_t a, std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return a << 24 | r << 16 | g << 8 | b;
}

TEST(GdiAlphaBlend, ChannelsFollowTheSourceOverFormula) {
  struct Case {
    const char* name;
    std::uint32_t source;  // raw, premultiplied when per pixel
    COLORREF dest;
    BYTE constant;
    BYTE format;
    COLORREF want;
  };
  // "per pixel half" leaves 127/255 of the white destination, 127 a channel, and adds the
  // premultiplied source unscaled: 64 + 127 = 191, 0 + 127 = 127, 128 + 127 = 255. "constant half"
  // also pins rounding: blue is 200 * 127 / 255 = 99.6 and must give 100.
  const Case cases[] = {
      {"constant opaque", Argb(0, 0x10, 0x20, 0x30), RGB(9, 9, 9), 255, 0, RGB(0x10, 0x20, 0x30)},
      {"constant clear", Argb(0, 0x10, 0x20, 0x30), RGB(9, 9, 9), 0, 0, RGB(9, 9, 9)},
      {"constant half", Argb(0, 200, 100, 0), RGB(0, 100, 200), 128, 0, RGB(100, 100, 100)},
      {"per pixel opaque", Argb(255, 10, 20, 30), RGB(9, 9, 9), 255, AC_SRC_ALPHA, RGB(10, 20, 30)},
      {"per pixel clear", Argb(0, 0, 0, 0), RGB(9, 8, 7), 255, AC_SRC_ALPHA, RGB(9, 8, 7)},
      {"per pixel half", Argb(128, 64, 0, 128), RGB(255, 255, 255), 255, AC_SRC_ALPHA, RGB(191, 127, 255)},
      {"per pixel and constant", Argb(255, 200, 0, 0), RGB(0, 0, 0), 128, AC_SRC_ALPHA, RGB(100, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Canvas source(1, 1);
    Canvas dest(3, 2, c.dest);
    // Written raw because a COLORREF, as SetPixel takes, has no alpha to set.
    Raw(source)[0] = c.source;
    const BLENDFUNCTION blend{AC_SRC_OVER, 0, c.constant, c.format};
    // One source pixel stretched over the whole destination.
    ASSERT_TRUE(AlphaBlend(dest.dc(), 0, 0, 3, 2, source.dc(), 0, 0, 1, 1, blend));
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) EXPECT_EQ(dest.At(x, y), c.want) << x << "," << y;
  }
}

TEST(GdiAlphaBlend, RefusedCallsLeaveTheDestinationAlone) {
  struct Case {
    const char* name;
    BLENDFUNCTION blend;
    int width, sx, sw;
  };
  // "negative source width" starts at 2, so its span mirrored would still lie inside the source;
  // only the sign is at issue. "source past its surface" needs columns 1 and 2 of a source two
  // wide.
  const Case cases[] = {
      {"blend operation", {1, 0, 255, 0}, 2, 0, 2},
      {"flags", {AC_SRC_OVER, 1, 255, 0}, 2, 0, 2},
      {"alpha format", {AC_SRC_OVER, 0, 255, 2}, 2, 0, 2},
      {"negative width", {AC_SRC_OVER, 0, 255, 0}, -2, 0, 2},
      {"negative source width", {AC_SRC_OVER, 0, 255, 0}, 2, 2, -2},
      {"source past its surface", {AC_SRC_OVER, 0, 255, 0}, 2, 1, 2},
      {"source before its surface", {AC_SRC_OVER, 0, 255, 0}, 2, -1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Canvas source(2, 1, RGB(255, 0, 0));
    Canvas dest(2, 1, RGB(1, 2, 3));
    // Cleared so that an error code left by the previous case cannot satisfy the check below.
    SetLastError(0);
    EXPECT_FALSE(AlphaBlend(dest.dc(), 0, 0, c.width, 1, source.dc(), c.sx, 0, c.sw, 1, c.blend));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(dest.At(0, 0), RGB(1, 2, 3));
    EXPECT_EQ(dest.At(1, 0), RGB(1, 2, 3));
  }
}

TEST(GdiTransparentBlt, LeavesOutOneColourWhileStretching) {
  struct Case {
    const char* name;
    int x, width, sx, sw;
    std::string want;  // M magenta, R red, W white (the destination)
  };
  // The source row is M R M, sampled at pixel centres. Shrunk to one pixel, the sample falls in
  // column 1, the red one. With sx = -1 the columns read are -1, 0 and 1: outside, left out, red.
  // Unlike AlphaBlend, the call still succeeds.
  const Case cases[] = {
      {"same size", 0, 3, 0, 3, "WRWWWW"},
      {"stretched", 0, 6, 0, 3, "WWRRWW"},
      {"shrunk", 0, 1, 0, 3, "RWWWWW"},
      {"source partly outside", 0, 3, -1, 3, "WWRWWW"},
      {"offset", 3, 3, 0, 3, "WWWWRW"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Canvas source(3, 1, RGB(255, 0, 255));
    SetPixel(source.dc(), 1, 0, RGB(255, 0, 0));
    Canvas dest(6, 1, RGB(255, 255, 255));
    ASSERT_TRUE(TransparentBlt(dest.dc(), c.x, 0, c.width, 1, source.dc(), c.sx, 0, c.sw, 1,
                               RGB(255, 0, 255)));
    std::string got;
    for (int x = 0; x < 6; ++x) {
      const COLORREF p = dest.At(x, 0);
      // No expected string holds M or ?, so a copied key colour or a blended in-between colour
      // fails the comparison.
      got += p == RGB(255, 0, 255) ? 'M' : p == RGB(255, 0, 0) ? 'R' : p == RGB(255, 255, 255) ? 'W' : '?';
    }
    EXPECT_EQ(got, c.want);
  }
  Canvas source(1, 1);
  Canvas dest(1, 1, RGB(1, 2, 3));
  EXPECT_FALSE(TransparentBlt(dest.dc(), 0, 0, -1, 1, source.dc(), 0, 0, 1, 1, 0));
  EXPECT_EQ(dest.At(0, 0), RGB(1, 2, 3));
}

}  // namespace
