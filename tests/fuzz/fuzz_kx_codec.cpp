// The own block codec's decoders on any input: they stay inside the input and the
// capacity, and whatever the encoders write decodes back unchanged.
//
// Input: byte 0 picks the mode, bytes 1-2 the capacity, the rest is the block.

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_check.h"
#include "lib/base/kx_codec.h"

namespace {

constexpr int kModes[] = {0, 1, 2, 3, 5, 6, 7, 10, 11, 20};

// Decodes into a heap buffer of exactly `capacity` bytes.
bool Decode(KxCompressState* state, int mode, std::size_t capacity, const std::uint8_t* in,
            std::size_t length, std::vector<std::uint8_t>* result) {
  std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[capacity ? capacity : 1]);
  std::uint16_t written = 0xFFFF;
  const bool ok = KxDecompress(state, mode, out.get(), &written,
                               static_cast<std::uint16_t>(capacity), in,
                               static_cast<std::uint16_t>(length));
  FUZZ_CHECK(ok ? written <= capacity : written == 0);
  if (ok && result) result->assign(out.get(), out.get() + written);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const int mode = kModes[data[0] % (sizeof kModes / sizeof kModes[0])];
  const std::size_t capacity = data[1] | data[2] << 8;
  const std::size_t length = std::min<std::size_t>(size - 3, 0xFFFF);
  // An exact-size copy of the block, so a read past it is a read past an allocation.
  const std::vector<std::uint8_t> block(data + 3, data + 3 + length);

  KxCompressState state;
  KxCompressInitState(&state);
  Decode(&state, mode, capacity, block.data(), block.size(), nullptr);

  if (mode == 3) return 0;  // decode only
  // Round trip of the block as data, with sender and receiver states in step.
  KxCompressState sender;
  KxCompressState receiver;
  KxCompressInitState(&sender);
  KxCompressInitState(&receiver);
  std::vector<std::uint8_t> packed(0xFFFF);
  std::uint16_t packedLength = 0;
  if (!KxCompress(&sender, mode, packed.data(), &packedLength, 0xFFFF, block.data(),
                  static_cast<std::uint16_t>(block.size()))) {
    return 0;  // only expansion past 16 bits refuses
  }
  packed.resize(packedLength);
  packed.shrink_to_fit();
  std::vector<std::uint8_t> back;
  FUZZ_CHECK(Decode(&receiver, mode, block.size(), packed.data(), packed.size(), &back));
  FUZZ_CHECK(back == block);
  FUZZ_CHECK(std::memcmp(&sender, &receiver, sizeof sender) == 0);

  // The same block damaged where the input says: decoding may fail, never overrun.
  if (!packed.empty()) {
    packed[capacity % packed.size()] ^= static_cast<std::uint8_t>(data[1] | 1);
    KxCompressInitState(&receiver);
    Decode(&receiver, mode, block.size(), packed.data(), packed.size(), nullptr);
    packed.resize(capacity % packed.size());
    Decode(&receiver, mode, block.size(), packed.data(), packed.size(), nullptr);
  }
  return 0;
}
