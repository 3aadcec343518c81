// The block packer's JPEG unpacking on any input, and on real JPEG blocks damaged where
// the input says: it stays inside the source and the destination's capacity.
//
// Input: byte 0 the image size, byte 1 pixel size, channel and row order and row padding,
// byte 2 the damage, the rest the block (and the pixels of a block to damage).

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "fuzz_check.h"
#include "lib/base/kx_block_packer.h"

namespace {

KxPackContext* Context() {
  static KxPackContext* context = [] {
    void* block = std::aligned_alloc(8, (KxPackBufferSize(0xFFFF) + 7) / 8 * 8);
    return KxPackInit(block, 0xFFFF, nullptr, nullptr, nullptr);
  }();
  return context;
}

void Unpack(std::size_t capacity, const std::vector<std::uint8_t>& in) {
  std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[capacity ? capacity : 1]);
  std::uint16_t length = 0xFFFF;
  const bool ok = KxUnpack(Context(), nullptr, kKxPackJpeg, out.get(), &length,
                           static_cast<std::uint16_t>(capacity), in.data(),
                           static_cast<std::uint16_t>(in.size()));
  FUZZ_CHECK(ok ? length <= capacity : length == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  static const std::uint32_t kPixelSizes[] = {1, 3, 4};
  const std::uint32_t width = 8 + (data[0] & 15) * 4;
  const std::uint32_t height = 8 + (data[0] >> 4) * 2;
  const std::uint32_t pixelSize = kPixelSizes[data[1] % 3];
  const bool bottomUp = data[1] & 4;
  const bool bgr = data[1] & 8;
  const std::uint32_t pitch = width * pixelSize + (data[1] >> 4);
  const std::size_t image = std::size_t{pitch} * height;
  KxPackJpegSetup(Context(), 80, width, height, pitch, pixelSize, bottomUp, bgr);

  const std::vector<std::uint8_t> block(data + 3, data + size);
  Unpack(image, block);
  Unpack(image - data[2] % 8, block);

  // A real block of this geometry, from pixels made of the input, then damaged.
  std::vector<std::uint8_t> pixels(image);
  for (std::size_t i = 0; i < image; ++i) pixels[i] = block.empty() ? 0x80 : block[i % block.size()];
  std::vector<std::uint8_t> jpeg(0xFFFF);
  std::uint16_t length = 0;
  // Gray pixels cannot be compressed into the colour JPEG this mode writes.
  if (!KxPack(Context(), nullptr, kKxPackJpeg, jpeg.data(), &length, 0xFFFF, pixels.data(),
              static_cast<std::uint16_t>(pixels.size()))) {
    FUZZ_CHECK(pixelSize == 1);
    return 0;
  }
  jpeg.resize(length);
  jpeg.shrink_to_fit();
  Unpack(image, jpeg);
  if (!jpeg.empty()) {
    const std::size_t at = (data[2] * 131u + size) % jpeg.size();
    jpeg[at] ^= static_cast<std::uint8_t>(data[2] | 1);
    Unpack(image, jpeg);
    jpeg.resize(at);
    Unpack(image, jpeg);
  }
  return 0;
}
