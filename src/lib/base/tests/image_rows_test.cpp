#include "lib/base/image_rows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "lib/base/image_format.h"

namespace {

using namespace kx::imagelib;

struct Rgba {
  unsigned r, g, b, a;
};

struct RowFormat {
  const char* name;
  LONG bits;
  DWORD code;
};

const RowFormat kColourFormats[] = {
    {"565", 16, 0x12300},  {"x555", 16, 0x23400}, {"RGB24", 24, 0x12300}, {"BGR24", 24, 0x32100},
    {"RGBx", 32, 0x12300}, {"RGBA", 32, 0x12340}, {"xRGB", 32, 0x23400},  {"ARGB", 32, 0x23410},
    {"BGRx", 32, 0x32100}, {"BGRA", 32, 0x32140},
};

// One pixel of a colour format, written by hand from the layout table.
std::vector<BYTE> Encode(const RowFormat& f, Rgba c) {
  if (f.bits == 16) {
    const unsigned w = f.code == 0x12300 ? ((c.r >> 3) << 11) | ((c.g >> 2) << 5) | (c.b >> 3)
                                         : ((c.r >> 3) << 10) | ((c.g >> 3) << 5) | (c.b >> 3);
    return {static_cast<BYTE>(w), static_cast<BYTE>(w >> 8)};
  }
  std::vector<BYTE> p(f.bits / 8, 0xEE);
  const auto put = [&](int shift, unsigned v) {
    const int pos = (f.code >> shift) & 15;
    if (pos) p[pos - 1] = static_cast<BYTE>(v);
  };
  put(16, c.r);
  put(12, c.g);
  put(8, c.b);
  put(4, c.a);
  return p;
}

std::vector<double> ReadOne(const RowFormat& f, const std::vector<BYTE>& pixel, int mode) {
  std::vector<double> values(4, -1);
  double* lines[4] = {&values[0], &values[1], &values[2], &values[3]};
  ReadRowChannels(pixel.data(), 1, f.bits, f.code, lines, mode);
  values.resize(mode);
  return values;
}

TEST(ImageRows, IntensityWeighsRedGreenAndBlueInEveryColourFormat) {
  const struct {
    Rgba colour;
    double intensity;
  } cases[] = {{{255, 0, 0, 9}, 76}, {{0, 255, 0, 9}, 150}, {{0, 0, 255, 9}, 28},
               {{255, 255, 255, 9}, 255}, {{0, 0, 0, 9}, 0}};
  for (const RowFormat& f : kColourFormats) {
    for (const auto& c : cases) {
      SCOPED_TRACE(f.name);
      EXPECT_EQ(ReadOne(f, Encode(f, c.colour), 1), std::vector<double>{c.intensity});
    }
  }
}

TEST(ImageRows, SixteenBitFieldsWidenByRepeatingTheirTopBits) {
  const RowFormat rgb565 = kColourFormats[0];
  const RowFormat x555 = kColourFormats[1];
  const auto word = [](unsigned w) {
    return std::vector<BYTE>{static_cast<BYTE>(w), static_cast<BYTE>(w >> 8)};
  };
  EXPECT_EQ(ReadOne(rgb565, word(0xFFFF), 3), (std::vector<double>{255, 255, 255}));
  EXPECT_EQ(ReadOne(rgb565, word(0x0000), 3), (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(ReadOne(rgb565, word(0x8410), 3), (std::vector<double>{132, 130, 132}));
  // Bit 15 of x555 is not a colour bit.
  EXPECT_EQ(ReadOne(x555, word(0xFFFF), 3), (std::vector<double>{255, 255, 255}));
  EXPECT_EQ(ReadOne(x555, word(0x8000), 3), (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(ReadOne(x555, word(0x4210), 3), (std::vector<double>{132, 132, 132}));
}

TEST(ImageRows, ChannelsComeFromTheirBytesAndAlphaStaysApart) {
  const Rgba c{10, 200, 30, 77};
  for (const RowFormat& f : kColourFormats) {
    if (f.bits == 16) continue;
    SCOPED_TRACE(f.name);
    const auto pixel = Encode(f, c);
    EXPECT_EQ(ReadOne(f, pixel, 3), (std::vector<double>{10, 200, 30}));
    if (ImageCodeHasAlpha(f.code)) {
      EXPECT_EQ(ReadOne(f, pixel, 4), (std::vector<double>{10, 200, 30, 77}));
      // (4915 x 10 + 9667 x 200 + 1802 x 30 + 8192) >> 14
      EXPECT_EQ(ReadOne(f, pixel, 2), (std::vector<double>{124, 77}));
    }
  }
  const RowFormat grayAlpha{"GA16", 16, 0x21};
  EXPECT_EQ(ReadOne(grayAlpha, {90, 160}, 2), (std::vector<double>{90, 160}));
  EXPECT_EQ(ReadOne(grayAlpha, {90, 160}, 1), (std::vector<double>{90}));
  EXPECT_EQ(ReadOne({"G8", 8, 1}, {123}, 1), (std::vector<double>{123}));
}

TEST(ImageRows, WritingTruncatesThenClamps) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inputs[] = {-3.7, -0.5, 0.0, 127.99, 128.0, 254.999, 255.9, 300.0, 1e300, -1e300, nan};
  const BYTE expected[] = {0, 0, 0, 127, 128, 254, 255, 255, 255, 0, 0};
  std::vector<BYTE> out(std::size(inputs), 0xAA);
  const double* lines[1] = {inputs};
  WriteRowChannels(lines, 1, out.data(), static_cast<LONG>(out.size()), 8, 1);
  EXPECT_EQ(out, std::vector<BYTE>(std::begin(expected), std::end(expected)));
}

TEST(ImageRows, WritingFillsAlphaOnlyWhereTheFormatHasIt) {
  const double red[] = {200, 200}, green[] = {100, 100}, blue[] = {50, 50};
  const double* rgb[3] = {red, green, blue};
  std::vector<BYTE> bgrx = {1, 2, 3, 0x5A, 4, 5, 6, 0xA5};
  WriteRowChannels(rgb, 3, bgrx.data(), 2, 32, 0x32100);
  EXPECT_EQ(bgrx, (std::vector<BYTE>{50, 100, 200, 0x5A, 50, 100, 200, 0xA5}));
  std::vector<BYTE> bgra(8, 0x11);
  WriteRowChannels(rgb, 3, bgra.data(), 2, 32, 0x32140);
  EXPECT_EQ(bgra, (std::vector<BYTE>{50, 100, 200, 255, 50, 100, 200, 255}));

  const double gray[] = {77};
  const double* one[1] = {gray};
  std::vector<BYTE> argb(4, 0);
  WriteRowChannels(one, 1, argb.data(), 1, 32, 0x23410);
  EXPECT_EQ(argb, (std::vector<BYTE>{255, 77, 77, 77}));
  std::vector<BYTE> xrgb = {0x3C, 0, 0, 0};
  WriteRowChannels(one, 1, xrgb.data(), 1, 32, 0x23400);
  EXPECT_EQ(xrgb, (std::vector<BYTE>{0x3C, 77, 77, 77}));
  std::vector<BYTE> ga(2, 0);
  WriteRowChannels(one, 1, ga.data(), 1, 16, 0x21);
  EXPECT_EQ(ga, (std::vector<BYTE>{77, 255}));

  // 16-bit packing: 565 keeps six green bits, x555 leaves bit 15 clear.
  const double r[] = {255}, g[] = {255}, b[] = {255};
  const double* white[3] = {r, g, b};
  std::vector<BYTE> w565(2), w555(2);
  WriteRowChannels(white, 3, w565.data(), 1, 16, 0x12300);
  WriteRowChannels(white, 3, w555.data(), 1, 16, 0x23400);
  EXPECT_EQ(w565, (std::vector<BYTE>{0xFF, 0xFF}));
  EXPECT_EQ(w555, (std::vector<BYTE>{0xFF, 0x7F}));
  const double v[] = {0x84};
  const double* mid[1] = {v};
  WriteRowChannels(mid, 1, w565.data(), 1, 16, 0x12300);
  EXPECT_EQ(w565, (std::vector<BYTE>{0x30, 0x84}));  // 0x8430: green keeps six bits
}

TEST(ImageRows, WhatIsWrittenReadsBackInEveryFormatAndMode) {
  const RowFormat all[] = {{"G8", 8, 1},      {"GA16", 16, 0x21}, kColourFormats[0],
                           kColourFormats[1], kColourFormats[2],  kColourFormats[3],
                           kColourFormats[4], kColourFormats[5],  kColourFormats[6],
                           kColourFormats[7], kColourFormats[8],  kColourFormats[9]};
  constexpr LONG kCount = 5;
  for (const RowFormat& f : all) {
    for (int mode = 1; mode <= 4; ++mode) {
      if (!HasRowConversion(f.bits, f.code, mode)) continue;
      SCOPED_TRACE(testing::Message() << f.name << " mode " << mode);
      // Values that survive the 16-bit fields: widened 5-bit values, grays equal.
      std::vector<std::vector<double>> in(mode, std::vector<double>(kCount));
      for (int c = 0; c < mode; ++c) {
        for (LONG i = 0; i < kCount; ++i) {
          const unsigned field = (i * 7 + c * 11) & 31;
          in[c][i] = (field << 3) | (field >> 2);
          if (f.bits == 16 && f.code == 0x12300 && c == 1) {
            const unsigned green = (i * 13 + 5) & 63;
            in[c][i] = (green << 2) | (green >> 4);
          }
        }
      }
      if (mode <= 2) {
        for (LONG i = 0; i < kCount; ++i) in[0][i] = f.bits == 16 && f.code != 0x21 ? 255 : 40 * i;
      }
      const double* src[4];
      double* dst[4];
      std::vector<std::vector<double>> out(mode, std::vector<double>(kCount, -1));
      for (int c = 0; c < mode; ++c) {
        src[c] = in[c].data();
        dst[c] = out[c].data();
      }
      std::vector<BYTE> pixels(kCount * f.bits / 8 + 1, 0xCD);
      WriteRowChannels(src, mode, pixels.data(), kCount, f.bits, f.code);
      EXPECT_EQ(pixels.back(), 0xCD);
      ReadRowChannels(pixels.data(), kCount, f.bits, f.code, dst, mode);
      EXPECT_EQ(out, in);
    }
  }
}

TEST(ImageRows, PairsWithoutConversionThrowBeforeTouchingPixels) {
  const struct {
    LONG bits;
    DWORD code;
    int mode;
  } bad[] = {{8, 1, 2},      {8, 1, 3},       {16, 0x21, 3},   {16, 0x12300, 2},
             {16, 0x23400, 4}, {24, 0x12300, 2}, {24, 0x32100, 4}, {32, 0x12300, 4},
             {32, 0x32100, 2}, {8, 0, 1},       {4, 0, 1},       {32, 0x32140, 0},
             {32, 0x32140, 5}, {32, 0x11111, 1}};
  double line[4][2] = {};
  double* lines[4] = {line[0], line[1], line[2], line[3]};
  for (const auto& b : bad) {
    SCOPED_TRACE(testing::Message() << b.bits << " 0x" << std::hex << b.code << " mode " << b.mode);
    std::vector<BYTE> pixels(8, 0x42);
    EXPECT_FALSE(HasRowConversion(b.bits, b.code, b.mode));
    EXPECT_THROW(ReadRowChannels(pixels.data(), 2, b.bits, b.code, lines, b.mode), KXImageError);
    EXPECT_THROW(WriteRowChannels(lines, b.mode, pixels.data(), 2, b.bits, b.code), KXImageError);
    EXPECT_EQ(pixels, std::vector<BYTE>(8, 0x42));
  }
}

TEST(ImageRows, CountsAndBuffersAreChecked) {
  double line[2] = {5, 6};
  double* lines[1] = {line};
  BYTE pixels[2] = {9, 9};
  ReadRowChannels(pixels, 0, 8, 1, lines, 1);
  WriteRowChannels(lines, 1, pixels, 0, 8, 1);
  ReadRowChannels(nullptr, 0, 8, 1, nullptr, 1);
  EXPECT_EQ(line[0], 5);
  EXPECT_EQ(pixels[0], 9);
  EXPECT_THROW(ReadRowChannels(pixels, -1, 8, 1, lines, 1), KXImageError);
  EXPECT_THROW(WriteRowChannels(lines, 1, pixels, -1, 8, 1), KXImageError);
  EXPECT_THROW(ReadRowChannels(nullptr, 1, 8, 1, lines, 1), KXImageError);
  EXPECT_THROW(WriteRowChannels(nullptr, 1, pixels, 1, 8, 1), KXImageError);
}

}  // namespace
