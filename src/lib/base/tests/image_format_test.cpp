#include "lib/base/image_format.h"

#include <gtest/gtest.h>

#include <type_traits>
#include <typeinfo>
#include <vector>

#include "lib/base/image_record.h"

namespace {

using namespace kx::imagelib;

struct FormatCase {
  LONG bits;
  DWORD code;
  const std::type_info& type;
};

const FormatCase kFormats[] = {
    {1, 0, typeid(KXImageFormatIndexed1)},
    {2, 0, typeid(KXImageFormatIndexed2)},
    {4, 0, typeid(KXImageFormatIndexed4)},
    {8, 0, typeid(KXImageFormatIndexed8)},
    {8, 0x00001, typeid(KXImageFormatGray8)},
    {16, 0x00021, typeid(KXImageFormatGrayAlpha16)},
    {16, 0x12300, typeid(KXImageFormatRgb565)},
    {16, 0x23400, typeid(KXImageFormatXrgb555)},
    {24, 0x12300, typeid(KXImageFormatRgb24)},
    {24, 0x32100, typeid(KXImageFormatBgr24)},
    {32, 0x12300, typeid(KXImageFormatRgbx32)},
    {32, 0x12340, typeid(KXImageFormatRgba32)},
    {32, 0x23400, typeid(KXImageFormatXrgb32)},
    {32, 0x23410, typeid(KXImageFormatArgb32)},
    {32, 0x32100, typeid(KXImageFormatBgrx32)},
    {32, 0x32140, typeid(KXImageFormatBgra32)},
};

TEST(ImageFormat, EveryKnownPairMakesItsOwnClassWithTheGivenFields) {
  BYTE pixels[64] = {};
  for (const FormatCase& c : kFormats) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits, code 0x" << std::hex << c.code);
    auto format = CreateImageFormat(3, 2, c.bits, c.code, pixels + 8, -12);
    ASSERT_NE(format, nullptr);
    const KXImageFormat& f = *format;
    EXPECT_EQ(typeid(f), c.type);
    EXPECT_EQ(format->BitsPerPixel(), c.bits);
    EXPECT_EQ(format->ChannelCode(), c.code);
    EXPECT_EQ(format->Width(), 3);
    EXPECT_EQ(format->Height(), 2);
    EXPECT_EQ(format->Stride(), -12);
    EXPECT_EQ(format->Bits(), pixels + 8);
    EXPECT_EQ(dynamic_cast<KXImageFormatIndexed*>(format.get()) != nullptr, c.code == 0);
  }
}

TEST(ImageFormat, TheDepthAndCodeTogetherFixTheLayout) {
  BYTE pixels[16] = {};
  EXPECT_EQ(typeid(*CreateImageFormat(1, 1, 16, 0x12300, pixels, 4)), typeid(KXImageFormatRgb565));
  EXPECT_EQ(typeid(*CreateImageFormat(1, 1, 24, 0x12300, pixels, 4)), typeid(KXImageFormatRgb24));
  EXPECT_EQ(typeid(*CreateImageFormat(1, 1, 32, 0x12300, pixels, 4)), typeid(KXImageFormatRgbx32));
  EXPECT_EQ(typeid(*CreateImageFormat(1, 1, 8, 0, pixels, 4)), typeid(KXImageFormatIndexed8));
  EXPECT_EQ(typeid(*CreateImageFormat(1, 1, 8, 1, pixels, 4)), typeid(KXImageFormatGray8));
}

TEST(ImageFormat, PairsOutsideTheTableThrowTheFormatError) {
  struct Pair {
    LONG bits;
    DWORD code;
  };
  const Pair bad[] = {{3, 0},       {5, 0},       {6, 0},       {7, 0},       {16, 0},
                      {32, 0},      {8, 2},       {8, 0x21},    {8, 0x12300}, {16, 1},
                      {16, 0x32100}, {24, 0x12340}, {24, 0x23400}, {32, 0x23401}, {0, 0},
                      {-8, 1},      {32, 0x32141}, {64, 0x32140}};
  BYTE pixels[16] = {};
  for (const Pair& p : bad) {
    SCOPED_TRACE(testing::Message() << p.bits << " bits, code 0x" << std::hex << p.code);
    EXPECT_THROW(CreateImageFormat(1, 1, p.bits, p.code, pixels, 16), KXImageFormatError);
    EXPECT_THROW(KXImage(1, 1, p.bits, p.code, pixels), KXImageFormatError);
    // Callers that only know the base type still catch it.
    EXPECT_THROW(CreateImageFormat(1, 1, p.bits, p.code, pixels, 16), KXImageError);
  }
}

TEST(ImageFormat, SizesPixelsAndStridesThatCannotDescribeABitmapThrow) {
  BYTE pixels[64] = {};
  EXPECT_THROW(CreateImageFormat(-1, 1, 32, 0x32140, pixels, 4), KXImageFormatError);
  EXPECT_THROW(CreateImageFormat(1, -1, 32, 0x32140, pixels, 4), KXImageFormatError);
  EXPECT_THROW(CreateImageFormat(2, 2, 32, 0x32140, nullptr, 8), KXImageFormatError);
  // Rows that would overlap: 3 pixels of 24 bits need 9 bytes.
  EXPECT_THROW(CreateImageFormat(3, 2, 24, 0x32100, pixels, 8), KXImageFormatError);
  EXPECT_THROW(CreateImageFormat(3, 2, 24, 0x32100, pixels, -8), KXImageFormatError);
  EXPECT_THROW(CreateImageFormat(9, 2, 1, 0, pixels, 1), KXImageFormatError);
  // A row whose bytes do not fit 31 bits.
  EXPECT_THROW(CreateImageFormat(0x20000000, 1, 32, 0x32140, pixels, 0), KXImageFormatError);

  EXPECT_NE(CreateImageFormat(3, 2, 24, 0x32100, pixels, 9), nullptr);
  EXPECT_NE(CreateImageFormat(3, 2, 24, 0x32100, pixels + 9, -9), nullptr);
  EXPECT_NE(CreateImageFormat(9, 2, 1, 0, pixels, 2), nullptr);
  // One row has nothing to overlap; an empty bitmap needs no pixels.
  EXPECT_NE(CreateImageFormat(3, 1, 24, 0x32100, pixels, 0), nullptr);
  EXPECT_NE(CreateImageFormat(0, 5, 24, 0x32100, nullptr, 0), nullptr);
  EXPECT_NE(CreateImageFormat(5, 0, 24, 0x32100, nullptr, 0), nullptr);
}

TEST(ImageFormat, PalettesHoldOneEntryPerIndexAndRefuseOthers) {
  BYTE pixels[8] = {};
  const LONG sizes[][2] = {{1, 2}, {2, 4}, {4, 16}, {8, 256}};
  for (const auto& s : sizes) {
    auto format = CreateImageFormat(1, 1, s[0], 0, pixels, 4);
    auto* indexed = dynamic_cast<KXImageFormatIndexed*>(format.get());
    ASSERT_NE(indexed, nullptr);
    EXPECT_EQ(indexed->PaletteSize(), s[1]);
    for (LONG i = 0; i < s[1]; ++i) EXPECT_EQ(*indexed->PaletteEntry(i), 0u);
    EXPECT_TRUE(indexed->SetPaletteEntry(0, 0x11223344));
    EXPECT_TRUE(indexed->SetPaletteEntry(s[1] - 1, 0xAABBCCDD));
    EXPECT_EQ(*indexed->PaletteEntry(0), 0x11223344u);
    EXPECT_EQ(*indexed->PaletteEntry(s[1] - 1), 0xAABBCCDDu);
    EXPECT_FALSE(indexed->SetPaletteEntry(s[1], 1));
    EXPECT_FALSE(indexed->SetPaletteEntry(-1, 1));
    EXPECT_EQ(indexed->PaletteEntry(s[1]), nullptr);
    EXPECT_EQ(indexed->PaletteEntry(-1), nullptr);
  }
  static_assert(!std::is_base_of_v<KXImageFormatIndexed, KXImageFormatBgra32>);
  static_assert(!std::is_base_of_v<KXImageFormatIndexed, KXImageFormatGray8>);
}

TEST(ImageRecord, RowsArePaddedToFourBytes) {
  struct Case {
    LONG width, bits, stride;
  };
  const Case cases[] = {{30, 24, 92}, {1, 1, 4}, {32, 1, 4}, {33, 1, 8}, {3, 4, 4},
                        {9, 4, 8},    {5, 8, 8}, {2, 16, 4}, {3, 16, 8}, {7, 32, 28}, {0, 32, 0}};
  std::vector<BYTE> pixels(256);
  for (const Case& c : cases) {
    const DWORD code = c.bits == 16 ? 0x12300 : c.bits == 24 ? 0x32100 : c.bits == 32 ? 0x32140 : 0;
    KXImage image(c.width, 2, c.bits, code, pixels.data());
    ASSERT_NE(image.Format(), nullptr);
    EXPECT_EQ(image.Format()->Stride(), c.stride) << c.width << " pixels of " << c.bits;
    EXPECT_EQ(image.Format()->Bits(), pixels.data());
  }
}

TEST(ImageRecord, AllocatedRecordsOwnZeroedPixels) {
  auto image = KXImage::Allocate(5, 3, 24, 0x32100);
  ASSERT_NE(image, nullptr);
  const KXImageFormat& f = *image->Format();
  EXPECT_EQ(f.Stride(), 16);
  for (LONG i = 0; i < 16 * 3; ++i) ASSERT_EQ(f.Bits()[i], 0);
  f.Bits()[16 * 3 - 1] = 7;  // the whole padded last row is there
  EXPECT_THROW(KXImage::Allocate(5, 3, 24, 0x32140), KXImageFormatError);
  EXPECT_THROW(KXImage::Allocate(-5, 3, 24, 0x32100), KXImageFormatError);
}

}  // namespace
