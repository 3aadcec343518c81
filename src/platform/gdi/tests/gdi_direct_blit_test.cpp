// Blits into a DC on a caller's image offered to its owner to show straight from the
// bitmap: which ones are offered, with what part and offset, what the owner leaves is
// copied, and which calls the owner hears of.

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include <QImage>
#include <QRegion>

#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_qt.h"

namespace {

constexpr QRgb kDirectFill = 0xFF090807u;

QRgb DirectPattern(int x, int y) { return qRgb(x * 9 + 1, y * 7 + 2, 0x55); }

// A 20 x 20 source bitmap of the pattern in a memory DC, of one of the kinds a blit may meet.
struct DirectSource {
  enum Kind { Compatible, BottomUpSection, Mono };
  explicit DirectSource(Kind kind) {
    dc = CreateCompatibleDC(nullptr);
    if (kind == Compatible) {
      bitmap = CreateBitmap(20, 20, 1, 32, nullptr);
    } else if (kind == Mono) {
      bitmap = CreateBitmap(20, 20, 1, 1, nullptr);
    } else {
      BITMAPINFO info{};
      info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
      info.bmiHeader.biWidth = 20;
      info.bmiHeader.biHeight = 20;
      info.bmiHeader.biPlanes = 1;
      info.bmiHeader.biBitCount = 32;
      void* bits = nullptr;
      bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    }
    QImage* image = pgr::gdi::ImageOf(bitmap);
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 20; ++x) image->setPixel(x, y, DirectPattern(x, y));
    pgr::gdi::CommitImage(bitmap);
    old = SelectObject(dc, bitmap);
  }
  ~DirectSource() {
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
  DirectSource(const DirectSource&) = delete;
  DirectSource& operator=(const DirectSource&) = delete;
  HDC dc = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ old = nullptr;
};

// A DC on a 40 x 30 image whose sink records what it is offered and shows the part left of
// x = 20 only.
struct DirectTarget {
  DirectTarget() : image(40, 30, QImage::Format_RGB32) {
    image.fill(kDirectFill);
    dc = pgr::gdi::CreateDCOnImage(&image);
    const RECT clip{0, 0, 25, 30};
    pgr::gdi::SetDCBaseClip(dc, &clip);
    pgr::gdi::SetDCDirectBlits(dc,
                               {[this](const QImage& source, QPoint offset, const QRegion& part) {
                                  offers.push_back(part);
                                  offsets.push_back(offset);
                                  sources.push_back(source.constBits());
                                  return part & QRect(0, 0, 20, 30);
                                },
                                [this](const QRect& area) { used.push_back(area); }});
  }
  ~DirectTarget() { DeleteDC(dc); }
  DirectTarget(const DirectTarget&) = delete;
  DirectTarget& operator=(const DirectTarget&) = delete;
  QImage image;
  HDC dc = nullptr;
  std::vector<QRegion> offers;
  std::vector<QPoint> offsets;
  std::vector<const uchar*> sources;
  std::vector<QRect> used;
};

TEST(GdiDirectBlit, UnstretchedCopyIsOfferedAndOnlyWhatTheOwnerLeavesIsCopied) {
  DirectSource source(DirectSource::Compatible);
  DirectTarget target;
  ASSERT_TRUE(BitBlt(target.dc, 10, 5, 20, 20, source.dc, 2, 1, SRCCOPY));
  // The destination rectangle inside the clip and inside what the source holds.
  ASSERT_EQ(target.offers.size(), 1u);
  EXPECT_EQ(target.offers[0], QRegion(QRect(10, 5, 15, 19)));
  EXPECT_EQ(target.offsets[0], QPoint(-8, -4));
  // The bitmap's own memory, not a copy of it.
  EXPECT_EQ(target.sources[0], pgr::gdi::ImageOf(source.bitmap)->constBits());
  // Shown by the owner: the image keeps its pixels; the rest is copied as it is.
  EXPECT_EQ(target.image.pixel(12, 10), kDirectFill);
  EXPECT_EQ(target.image.pixel(19, 20), kDirectFill);
  EXPECT_EQ(target.image.pixel(22, 10), DirectPattern(14, 6));
  EXPECT_EQ(target.image.pixel(24, 23), DirectPattern(16, 19));
  EXPECT_EQ(target.image.pixel(25, 10), kDirectFill);  // clipped
  // The owner hears of the part copied, since it lands in the image.
  EXPECT_EQ(target.used, std::vector<QRect>{QRect(20, 5, 5, 19)});
}

TEST(GdiDirectBlit, OtherBlitsAndDrawingAreNotOfferedAndTheOwnerHearsOfThem) {
  struct Case {
    const char* what;
    DirectSource::Kind source;
    std::function<void(HDC, HDC)> draw;
  };
  const Case cases[] = {
      {"stretched", DirectSource::Compatible,
       [](HDC dc, HDC from) { StretchBlt(dc, 0, 0, 20, 20, from, 0, 0, 10, 10, SRCCOPY); }},
      {"another raster operation", DirectSource::Compatible,
       [](HDC dc, HDC from) { BitBlt(dc, 0, 0, 20, 20, from, 0, 0, SRCPAINT); }},
      {"rows in another order", DirectSource::BottomUpSection,
       [](HDC dc, HDC from) { BitBlt(dc, 0, 0, 20, 20, from, 0, 0, SRCCOPY); }},
      {"monochrome source", DirectSource::Mono,
       [](HDC dc, HDC from) { BitBlt(dc, 0, 0, 20, 20, from, 0, 0, SRCCOPY); }},
      {"a fill", DirectSource::Compatible,
       [](HDC dc, HDC) {
         const RECT r{0, 0, 20, 20};
         FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DirectSource source(c.source);
    DirectTarget target;
    c.draw(target.dc, source.dc);
    EXPECT_TRUE(target.offers.empty());
    EXPECT_NE(target.image.pixel(3, 3), kDirectFill);
    ASSERT_FALSE(target.used.empty());
    EXPECT_TRUE(target.used.back().contains(QRect(0, 0, 20, 20)));
  }
}

}  // namespace
