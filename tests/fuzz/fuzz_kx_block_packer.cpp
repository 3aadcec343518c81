// The block packer's unpacking on any input, not in place and in place: it stays inside
// the source, the destination's capacity and its own context; every mode's packing
// unpacks back unchanged.
//
// Input: byte 0 the mode, byte 1 flags (bit 0 in place, bit 1 a small temporary buffer),
// bytes 2-3 the capacity, the rest the block.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_check.h"
#include "lib/base/kx_block_packer.h"

namespace {

constexpr std::uint32_t kModes[] = {1, 2, 3, 4, 5, 7, 8, 10, 12, 13, 30};

struct Context {
  explicit Context(std::uint16_t payload)
      : block(static_cast<std::uint8_t*>(std::aligned_alloc(8, (KxPackBufferSize(payload) + 7) / 8 * 8))),
        context(KxPackInit(block, payload, nullptr, nullptr, nullptr)) {}
  ~Context() {
    KxPackClose(context);
    std::free(block);
  }
  std::uint8_t* block;
  KxPackContext* context;
};

// Unpacks into exactly `capacity` bytes; in place the block is first put into that buffer
// (when it fits there).
bool Unpack(KxPackContext* context, KxCompressState* state, std::uint32_t mode,
            std::size_t capacity, const std::vector<std::uint8_t>& in, bool inPlace,
            std::vector<std::uint8_t>* result) {
  std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[capacity ? capacity : 1]);
  const std::uint8_t* source = in.data();
  if (inPlace) {
    if (in.size() > capacity) return false;
    if (!in.empty()) std::memcpy(out.get(), in.data(), in.size());
    source = out.get();
  }
  std::uint16_t length = 0xFFFF;
  const bool ok = KxUnpack(context, state, mode, out.get(), &length,
                           static_cast<std::uint16_t>(capacity), source,
                           static_cast<std::uint16_t>(in.size()));
  FUZZ_CHECK(ok ? length <= capacity : length == 0);
  if (ok && result) result->assign(out.get(), out.get() + length);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::uint32_t mode = kModes[data[0] % (sizeof kModes / sizeof kModes[0])];
  const bool inPlace = data[1] & 1;
  const std::uint16_t payload = data[1] & 2 ? 600 : 0xFFFF;
  const std::size_t capacity = data[2] | data[3] << 8;
  const std::vector<std::uint8_t> block(data + 4, data + 4 + std::min<std::size_t>(size - 4, 0xFFFF));

  Context c(payload);
  KxCompressState sender;
  KxCompressState receiver;
  KxCompressInitState(&sender);
  KxCompressInitState(&receiver);
  Unpack(c.context, &receiver, mode, capacity, block, inPlace, nullptr);

  KxCompressInitState(&receiver);
  std::vector<std::uint8_t> packed(0xFFFF);
  std::uint16_t length = 0;
  if (!KxPack(c.context, &sender, mode, packed.data(), &length, 0xFFFF, block.data(),
              static_cast<std::uint16_t>(block.size()))) {
    return 0;  // the block does not fit this mode's room
  }
  packed.resize(length);
  packed.shrink_to_fit();
  std::vector<std::uint8_t> back;
  // In place, the block passes through the temporary buffer, which must hold it.
  const bool mustFit = !inPlace || payload == 0xFFFF;
  if (Unpack(c.context, &receiver, mode, 0xFFFF, packed, inPlace, &back)) {
    FUZZ_CHECK(back == block);
  } else {
    FUZZ_CHECK(!mustFit);
  }

  if (!packed.empty()) {
    packed[capacity % packed.size()] ^= static_cast<std::uint8_t>(data[2] | 1);
    Unpack(c.context, &receiver, mode, block.size(), packed, inPlace, nullptr);
  }
  return 0;
}
