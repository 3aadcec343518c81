#include "lib/base/image_scaler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "lib/base/image_format.h"
#include "lib/base/image_record.h"
#include "lib/base/image_weights.h"

namespace {

using namespace kx::imagelib;

std::unique_ptr<KXImage> Image(LONG width, LONG height, LONG bits, DWORD code) {
  auto image = KXImage::Allocate(width, height, bits, code);
  EXPECT_NE(image, nullptr);
  return image;
}

void Fill(KXImage& image, std::uint32_t seed) {
  const KXImageFormat& f = *image.Format();
  const std::int64_t bytes = std::int64_t{f.Stride()} * f.Height();
  for (std::int64_t i = 0; i < bytes; ++i) {
    seed = seed * 1103515245u + 12345u;
    f.Bits()[i] = static_cast<BYTE>(seed >> 16);
  }
}

std::vector<BYTE> PixelBytes(const KXImage& image) {
  const KXImageFormat& f = *image.Format();
  return std::vector<BYTE>(f.Bits(), f.Bits() + std::int64_t{f.Stride()} * f.Height());
}

BYTE* Pixel(const KXImage& image, LONG x, LONG y) {
  const KXImageFormat& f = *image.Format();
  return f.Bits() + std::int64_t{f.Stride()} * y + x * f.BitsPerPixel() / 8;
}

TEST(ImageWeights, FilterSupportBisectsToHalfAPixel) {
  EXPECT_EQ(FilterSupport(TriangleFilter, 100), 1.171875);
  EXPECT_EQ(FilterSupport(TriangleFilter, 2), 1.0);
  EXPECT_EQ(FilterSupport(TriangleFilter, 4), 1.0);
  EXPECT_EQ(FilterSupport(TriangleFilter, 1000), 1.46484375);
  EXPECT_EQ(FilterSupport(TriangleFilter, 0.5), 0.5);
  EXPECT_EQ(TriangleFilter(-1.0), 0.0);
  EXPECT_EQ(TriangleFilter(-0.25), 0.75);
  EXPECT_EQ(TriangleFilter(0.25), 0.75);
  EXPECT_EQ(TriangleFilter(1.0), 0.0);
}

struct Entry {
  LONG first;
  std::vector<double> weights;
};

void ExpectTable(LONG s, LONG d, const std::vector<Entry>& expected) {
  KXWeightTable table(s, d, TriangleFilter);
  ASSERT_EQ(table.DestinationLength(), d);
  for (LONG i = 0; i < d; ++i) {
    SCOPED_TRACE(testing::Message() << s << " to " << d << ", entry " << i);
    EXPECT_EQ(table.First(i), expected[i].first);
    ASSERT_EQ(table.Taps(i), static_cast<LONG>(expected[i].weights.size()));
    for (LONG j = 0; j < table.Taps(i); ++j) {
      EXPECT_NEAR(table.Weights(i)[j], expected[i].weights[j], 1e-12);
    }
  }
}

TEST(ImageWeights, TablesOfTheTriangleFilter) {
  ExpectTable(2, 4, {{0, {1.0}}, {0, {0.75, 0.25}}, {0, {0.25, 0.75}}, {1, {1.0}}});
  ExpectTable(4, 2, {{0, {0.5, 0.375, 0.125}}, {1, {0.125, 0.375, 0.5}}});
  ExpectTable(3, 2, {{0, {2.0 / 3, 1.0 / 3}}, {1, {1.0 / 3, 2.0 / 3}}});
  ExpectTable(5, 5, {{0, {1.0}}, {1, {1.0}}, {2, {1.0}}, {3, {1.0}}, {4, {1.0}}});
}

TEST(ImageWeights, EntriesStayInsideTheSourceAndSumToOne) {
  const LONG lengths[] = {1, 2, 3, 5, 7, 16, 33, 100, 257};
  for (LONG s : lengths) {
    for (LONG d : lengths) {
      SCOPED_TRACE(testing::Message() << s << " to " << d);
      KXWeightTable table(s, d, TriangleFilter);
      LONG previousFirst = 0, previousEnd = 0, maxTaps = 0;
      for (LONG i = 0; i < d; ++i) {
        LONG first, end;
        table.Range(i, &first, &end);
        ASSERT_GE(first, 0);
        ASSERT_LE(end, s);
        ASSERT_GT(end, first);
        ASSERT_GE(first, previousFirst);
        ASSERT_GE(end, previousEnd);
        previousFirst = first;
        previousEnd = end;
        maxTaps = std::max(maxTaps, end - first);
        double sum = 0;
        for (LONG j = 0; j < end - first; ++j) sum += table.Weights(i)[j];
        ASSERT_NEAR(sum, 1.0, 1e-9);
      }
      EXPECT_EQ(table.MaxTaps(), maxTaps);
    }
  }
  EXPECT_EQ(KXWeightTable(4, 0, TriangleFilter).MaxTaps(), 0);
}

TEST(ImageWeights, ClipRangeCutsToTheDestinationAndSpansEveryTap) {
  KXWeightTable table(100, 2, TriangleFilter);
  LONG start = -3, length = 5, first = -1, span = -1;
  ASSERT_TRUE(table.ClipRange(&start, &length, &first, &span));
  EXPECT_EQ(start, 0);
  EXPECT_EQ(length, 2);
  EXPECT_EQ(first, table.First(0));
  EXPECT_EQ(first + span, table.First(1) + table.Taps(1));
  start = 2;
  length = 4;
  EXPECT_FALSE(table.ClipRange(&start, &length, &first, &span));
  start = -10;
  length = 10;
  EXPECT_FALSE(table.ClipRange(&start, &length, &first, &span));
  start = 0x7FFFFFF0;
  length = 0x7FFFFFF0;  // the end does not overflow
  EXPECT_FALSE(table.ClipRange(&start, &length, &first, &span));
}

std::vector<BYTE> ScaleGrayRow(std::vector<BYTE> row, LONG to) {
  auto source = Image(static_cast<LONG>(row.size()), 1, 8, 1);
  auto destination = Image(to, 1, 8, 1);
  std::copy(row.begin(), row.end(), source->Format()->Bits());
  KXImageFilteredScaler scaler(*source, *destination, TriangleFilter);
  scaler.KxImageScale(0, 0, to, 1);
  return std::vector<BYTE>(destination->Format()->Bits(), destination->Format()->Bits() + to);
}

TEST(ImageFilteredScaler, RowsInterpolateLinearlyAndTruncate) {
  EXPECT_EQ(ScaleGrayRow({0, 100}, 4), (std::vector<BYTE>{0, 25, 75, 100}));
  EXPECT_EQ(ScaleGrayRow({0, 100, 0, 0}, 2), (std::vector<BYTE>{37, 12}));
  EXPECT_EQ(ScaleGrayRow({200}, 5), (std::vector<BYTE>{200, 200, 200, 200, 200}));
  EXPECT_EQ(ScaleGrayRow({10, 20, 30, 40, 50, 60, 70}, 1), (std::vector<BYTE>{40}));
}

TEST(ImageFilteredScaler, EqualSizesCopyTheImage) {
  const struct {
    LONG bits;
    DWORD code;
  } formats[] = {{32, 0x32140}, {32, 0x23410}, {24, 0x32100}, {8, 1}, {16, 0x21}};
  for (const auto& f : formats) {
    auto source = Image(7, 5, f.bits, f.code);
    auto destination = Image(7, 5, f.bits, f.code);
    Fill(*source, 7);
    KXImageFilteredScaler scaler(*source, *destination, TriangleFilter);
    scaler.KxImageScale(0, 0, 7, 5);
    const LONG rowBytes = 7 * f.bits / 8;
    for (LONG y = 0; y < 5; ++y) {
      EXPECT_EQ(0, std::memcmp(Pixel(*source, 0, y), Pixel(*destination, 0, y), rowBytes))
          << f.bits << " bits, row " << y;
    }
  }
}

// The scaler's own weights applied directly, horizontally first, as doubles: each
// destination pixel as the ring and the clipped spans must give it.
std::vector<BYTE> Direct(const KXImageFilteredScaler& scaler, const KXImage& source, LONG dw, LONG dh) {
  const KXWeightTable& h = *scaler.HorizontalTable();
  const KXWeightTable& v = *scaler.VerticalTable();
  std::vector<BYTE> out(static_cast<std::size_t>(dw) * dh);
  for (LONG y = 0; y < dh; ++y) {
    for (LONG x = 0; x < dw; ++x) {
      double sum = 0;
      for (LONG j = 0; j < v.Taps(y); ++j) {
        double row = 0;
        for (LONG i = 0; i < h.Taps(x); ++i) {
          row += h.Weights(x)[i] * *Pixel(source, h.First(x) + i, v.First(y) + j);
        }
        sum += v.Weights(y)[j] * row;
      }
      out[static_cast<std::size_t>(y) * dw + x] = static_cast<BYTE>(std::clamp(std::trunc(sum), 0.0, 255.0));
    }
  }
  return out;
}

TEST(ImageFilteredScaler, EveryDestinationPixelMixesItsWholeNeighbourhood) {
  const LONG sizes[][4] = {{100, 1, 2, 1},  {100, 7, 2, 3},  {9, 9, 4, 4},   {4, 4, 9, 9},
                           {1, 1, 6, 5},    {1, 8, 5, 3},    {8, 1, 3, 4},   {13, 17, 5, 40},
                           {64, 48, 31, 7}, {3, 200, 3, 9}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(testing::Message() << s[0] << "x" << s[1] << " to " << s[2] << "x" << s[3]);
    auto source = Image(s[0], s[1], 8, 1);
    auto destination = Image(s[2], s[3], 8, 1);
    Fill(*source, static_cast<std::uint32_t>(s[0] * 31 + s[1]));
    KXImageFilteredScaler scaler(*source, *destination, TriangleFilter);
    scaler.KxImageScale(0, 0, s[2], s[3]);
    const std::vector<BYTE> expected = Direct(scaler, *source, s[2], s[3]);
    for (LONG y = 0; y < s[3]; ++y) {
      for (LONG x = 0; x < s[2]; ++x) {
        ASSERT_EQ(*Pixel(*destination, x, y), expected[static_cast<std::size_t>(y) * s[2] + x])
            << "at " << x << "," << y;
      }
    }
  }
}

TEST(ImageFilteredScaler, RectanglesAreCutToTheDestinationAndLeaveTheRestAlone) {
  auto source = Image(11, 9, 32, 0x32140);
  Fill(*source, 3);
  auto whole = Image(17, 6, 32, 0x32140);
  KXImageFilteredScaler full(*source, *whole, TriangleFilter);
  full.KxImageScale(0, 0, 17, 6);

  const LONG rects[][4] = {{3, 2, 5, 3},   {-4, -2, 9, 5}, {12, 4, 40, 40}, {0, 5, 17, 1},
                           {16, 0, 1, 6},  {17, 0, 3, 3},  {0, 6, 3, 3},    {-5, 0, 5, 6},
                           {0, 0, 0, 6},   {0, 0, 6, -1}};
  for (const auto& r : rects) {
    SCOPED_TRACE(testing::Message() << r[0] << "," << r[1] << " " << r[2] << "x" << r[3]);
    auto part = Image(17, 6, 32, 0x32140);
    Fill(*part, 99);
    const std::vector<BYTE> before = PixelBytes(*part);
    KXImageFilteredScaler scaler(*source, *part, TriangleFilter);
    scaler.KxImageScale(r[0], r[1], r[2], r[3]);
    for (LONG y = 0; y < 6; ++y) {
      for (LONG x = 0; x < 17; ++x) {
        const bool inside = x >= r[0] && x < r[0] + r[2] && y >= r[1] && y < r[1] + r[3];
        const BYTE* expected = inside ? Pixel(*whole, x, y) : before.data() + (y * 17 + x) * 4;
        ASSERT_EQ(0, std::memcmp(Pixel(*part, x, y), expected, 4)) << "at " << x << "," << y;
      }
    }
  }
}

TEST(ImageFilteredScaler, ChannelsAreCarriedOnlyWhenBothImagesHaveThem) {
  const struct {
    LONG bits;
    DWORD code;
  } kinds[] = {{8, 1}, {16, 0x21}, {24, 0x32100}, {32, 0x32140}};
  const int expected[4][4] = {{1, 1, 1, 1}, {1, 2, 1, 2}, {1, 1, 3, 3}, {1, 2, 3, 4}};
  for (int s = 0; s < 4; ++s) {
    for (int d = 0; d < 4; ++d) {
      auto source = Image(3, 3, kinds[s].bits, kinds[s].code);
      auto destination = Image(2, 2, kinds[d].bits, kinds[d].code);
      KXImageFilteredScaler scaler(*source, *destination, TriangleFilter);
      EXPECT_EQ(scaler.Mode(), expected[s][d]) << s << " to " << d;
      scaler.KxImageScale(0, 0, 2, 2);  // every pair that arises converts
    }
  }
}

TEST(ImageFilteredScaler, AlphaIntoAFormatWithoutItKeepsTheUnusedByte) {
  auto source = Image(4, 4, 32, 0x32140);
  auto destination = Image(2, 2, 32, 0x32100);
  Fill(*source, 5);
  Fill(*destination, 6);
  const std::vector<BYTE> before = PixelBytes(*destination);
  KXImageFilteredScaler scaler(*source, *destination, TriangleFilter);
  EXPECT_EQ(scaler.Mode(), 3);
  scaler.KxImageScale(0, 0, 2, 2);
  const std::vector<BYTE> after = PixelBytes(*destination);
  for (std::size_t i = 3; i < after.size(); i += 4) EXPECT_EQ(after[i], before[i]);
}

TEST(ImageFilteredScaler, PairsItCannotScaleThrowAndAllocateNothing) {
  auto bgra = Image(4, 4, 32, 0x32140);
  auto indexed8 = Image(4, 4, 8, 0);
  auto indexed4 = Image(4, 4, 4, 0);
  auto empty = Image(0, 4, 32, 0x32140);
  EXPECT_THROW(KXImageFilteredScaler(*bgra, *indexed8, TriangleFilter), KXImageScaleFormatMismatch);
  EXPECT_THROW(KXImageFilteredScaler(*indexed8, *bgra, TriangleFilter), KXImageScaleFormatMismatch);
  EXPECT_THROW(KXImageFilteredScaler(*indexed4, *indexed8, TriangleFilter), KXImageScaleFormatMismatch);
  EXPECT_THROW(KXImageFilteredScaler(*bgra, *bgra, nullptr), KXImageScaleError);
  EXPECT_THROW(KXImageFilteredScaler(*empty, *bgra, TriangleFilter), KXImageScaleError);
  // Nothing to fill: an empty destination is fine even from an empty source.
  KXImageFilteredScaler none(*empty, *empty, TriangleFilter);
  none.KxImageScale(0, 0, 5, 5);
  KXImageFilteredScaler into(*bgra, *empty, TriangleFilter);
  into.KxImageScale(0, 0, 5, 5);
  // Indexed pairs need no filter.
  KXImageFilteredScaler nearest(*indexed8, *indexed8, nullptr);
  EXPECT_EQ(nearest.Mode(), 0);
}

unsigned GetIndex(const KXImage& image, LONG x, LONG y) {
  const KXImageFormat& f = *image.Format();
  const int d = f.BitsPerPixel();
  const BYTE* row = f.Bits() + std::int64_t{f.Stride()} * y;
  const LONG bit = x * d;
  return (row[bit / 8] >> (8 - d - bit % 8)) & ((1u << d) - 1);
}

TEST(ImageFilteredScaler, IndexedImagesTakeTheNearestPixelAndKeepNeighbouringBits) {
  const LONG sizes[][4] = {{5, 3, 13, 7}, {13, 7, 5, 3}, {1, 1, 9, 2}, {9, 2, 1, 1}, {8, 8, 8, 8}};
  for (LONG depth : {1, 2, 4, 8}) {
    for (const auto& s : sizes) {
      SCOPED_TRACE(testing::Message() << depth << " bits, " << s[0] << "x" << s[1] << " to "
                                      << s[2] << "x" << s[3]);
      auto source = Image(s[0], s[1], depth, 0);
      auto destination = Image(s[2], s[3], depth, 0);
      Fill(*source, 11);
      Fill(*destination, 12);
      auto before = KXImage::Allocate(s[2], s[3], depth, 0);
      std::memcpy(before->Format()->Bits(), destination->Format()->Bits(),
                  PixelBytes(*destination).size());
      KXImageFilteredScaler scaler(*source, *destination, nullptr);
      // A rectangle from column 1 leaves pixel 0, which shares a byte with it, alone.
      scaler.KxImageScale(1, 0, s[2] - 1, s[3]);
      for (LONG y = 0; y < s[3]; ++y) {
        const LONG sy = static_cast<LONG>((y + 0.5) * s[1] / s[3]);
        for (LONG x = 0; x < s[2]; ++x) {
          const LONG sx = static_cast<LONG>((x + 0.5) * s[0] / s[2]);
          const unsigned expected = x == 0 ? GetIndex(*before, x, y) : GetIndex(*source, sx, sy);
          ASSERT_EQ(GetIndex(*destination, x, y), expected) << "at " << x << "," << y;
        }
        // Bits past the last pixel of the row are not the scaler's.
        const LONG used = s[2] * depth;
        if (used % 8) {
          const BYTE mask = static_cast<BYTE>(0xFF >> (used % 8));
          const BYTE* now = destination->Format()->Bits() + std::int64_t{destination->Format()->Stride()} * y;
          const BYTE* old = before->Format()->Bits() + std::int64_t{before->Format()->Stride()} * y;
          ASSERT_EQ(now[used / 8] & mask, old[used / 8] & mask);
        }
      }
    }
  }
}

// The columns (or rows) that depend on source index c, as the scaler's tables say.
void ExpectTight(LONG c, LONG out, LONG extent, const std::vector<bool>& depends) {
  LONG lo = -1, hi = -1;
  for (LONG i = 0; i < static_cast<LONG>(depends.size()); ++i) {
    if (depends[i]) {
      if (lo < 0) lo = i;
      hi = i;
    }
  }
  if (lo < 0) {
    EXPECT_EQ(extent, 0) << "source " << c;
    return;
  }
  EXPECT_EQ(out, lo) << "source " << c;
  EXPECT_EQ(extent, hi - lo + 1) << "source " << c;
}

TEST(ImageFilteredScaler, AffectedRectCoversExactlyTheDependentPixels) {
  const LONG sizes[][2] = {{2, 4}, {4, 2}, {3, 2}, {7, 7}, {5, 13}, {100, 3}, {1, 5}, {9, 1}};
  for (const auto& s : sizes) {
    for (bool indexed : {false, true}) {
      SCOPED_TRACE(testing::Message() << s[0] << " to " << s[1] << (indexed ? " indexed" : ""));
      auto source = Image(s[0], s[0], 8, indexed ? 0 : 1);
      auto destination = Image(s[1], s[1], 8, indexed ? 0 : 1);
      KXImageFilteredScaler scaler(*source, *destination, TriangleFilter);
      for (LONG c = 0; c < s[0]; ++c) {
        for (LONG n = 1; n <= 2 && c + n <= s[0]; ++n) {
          std::vector<bool> depends(s[1]);
          for (LONG i = 0; i < s[1]; ++i) {
            for (LONG k = c; k < c + n; ++k) {
              if (indexed) {
                depends[i] = depends[i] || static_cast<LONG>((i + 0.5) * s[0] / s[1]) == k;
              } else {
                const KXWeightTable& t = *scaler.HorizontalTable();
                depends[i] = depends[i] || (t.First(i) <= k && k < t.First(i) + t.Taps(i));
              }
            }
          }
          LONG x, y, w, h;
          scaler.AffectedRect(c, c, n, n, &x, &y, &w, &h);
          ExpectTight(c, x, w, depends);
          ExpectTight(c, y, h, depends);
        }
      }
    }
  }
}

TEST(ImageFilteredScaler, AffectedRectOfNothingIsEmpty) {
  auto source = Image(8, 8, 32, 0x32140);
  auto destination = Image(5, 5, 32, 0x32140);
  KXImageFilteredScaler scaler(*source, *destination, TriangleFilter);
  LONG x = 9, y = 9, w = 9, h = 9;
  scaler.AffectedRect(2, 2, 0, 3, &x, &y, &w, &h);
  EXPECT_EQ((std::vector<LONG>{x, y, w, h}), (std::vector<LONG>{0, 0, 0, 0}));
  scaler.AffectedRect(2, 2, 3, -1, &x, &y, &w, &h);
  EXPECT_EQ((std::vector<LONG>{x, y, w, h}), (std::vector<LONG>{0, 0, 0, 0}));
  auto same = Image(8, 8, 32, 0x32140);
  KXImageFilteredScaler identity(*source, *same, TriangleFilter);
  identity.AffectedRect(2, 3, 4, 5, &x, &y, &w, &h);
  EXPECT_EQ((std::vector<LONG>{x, y, w, h}), (std::vector<LONG>{2, 3, 4, 5}));
}

TEST(ImageFilteredScaler, ScalingAgainAfterAChangeAltersOnlyTheAffectedRect) {
  auto source = Image(23, 11, 32, 0x32140);
  auto destination = Image(9, 31, 32, 0x32140);
  Fill(*source, 21);
  KXImageFilteredScaler scaler(*source, *destination, TriangleFilter);
  scaler.KxImageScale(0, 0, 9, 31);
  const std::vector<BYTE> before = PixelBytes(*destination);
  for (LONG y = 4; y < 6; ++y) std::memset(Pixel(*source, 7, y), 0xFF - y, 3 * 4);
  LONG x, y, w, h;
  scaler.AffectedRect(7, 4, 3, 2, &x, &y, &w, &h);
  scaler.KxImageScale(0, 0, 9, 31);
  for (LONG j = 0; j < 31; ++j) {
    for (LONG i = 0; i < 9; ++i) {
      if (i >= x && i < x + w && j >= y && j < y + h) continue;
      ASSERT_EQ(0, std::memcmp(Pixel(*destination, i, j), before.data() + (j * 9 + i) * 4, 4))
          << "at " << i << "," << j;
    }
  }
}

}  // namespace
