// The QuickLZ decoder on any input: it stays inside the block and the capacity; whatever
// the compressor writes (within size + 400 bytes) decodes back unchanged.
//
// Input: bytes 0-1 the capacity, the rest the block.

#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz_check.h"
#include "lib/base/kx_qlz.h"

namespace {

KxQlzState g_compress;
KxQlzDecompressState g_decompress;

std::uint32_t Decode(const std::vector<std::uint8_t>& block, std::size_t capacity,
                     std::vector<std::uint8_t>* result) {
  std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[capacity ? capacity : 1]);
  const std::uint32_t length =
      KxQlzDecompress(block.data(), block.size(), out.get(), capacity, &g_decompress);
  FUZZ_CHECK(length <= capacity);
  if (result) result->assign(out.get(), out.get() + length);
  return length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t capacity = data[0] | data[1] << 8;
  const std::vector<std::uint8_t> block(data + 2, data + size);
  Decode(block, capacity, nullptr);

  if (block.empty()) return 0;
  std::vector<std::uint8_t> packed(block.size() + kKxQlzMaxExpansion);
  const std::uint32_t length = KxQlzCompress(block.data(), packed.data(),
                                             static_cast<std::uint32_t>(block.size()), &g_compress);
  FUZZ_CHECK(length > 0 && length <= packed.size());
  packed.resize(length);
  packed.shrink_to_fit();
  std::vector<std::uint8_t> back;
  FUZZ_CHECK(Decode(packed, block.size(), &back) == block.size());
  FUZZ_CHECK(back == block);

  packed[capacity % packed.size()] ^= static_cast<std::uint8_t>(data[0] | 1);
  Decode(packed, block.size(), nullptr);
  Decode(packed, capacity, nullptr);
  return 0;
}
