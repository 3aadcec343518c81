#include "lib/base/kx_wire_le.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

namespace {

// Bytes as they stand on the wire, written out one by one so the check does not share the
// header's arithmetic.
template <typename T>
std::vector<std::uint8_t> WireBytes(T value) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    bytes.push_back(static_cast<std::uint8_t>(value % 256));
    value = static_cast<T>(value / 256);
  }
  return bytes;
}

// Values at every width's edges and a seeded sample, each stored at every offset of a buffer
// filled with a guard pattern: the field reads back, lies lowest byte first, and no byte
// beside it changes.
template <typename T, typename Load, typename Store>
void RoundTrip(Load load, Store store) {
  std::vector<T> values = {0, 1, 0x80, 0xFF, static_cast<T>(~T{0}),
                           static_cast<T>(T{1} << (8 * sizeof(T) - 1))};
  std::mt19937_64 random(20261216);
  for (int i = 0; i < 200; ++i) values.push_back(static_cast<T>(random()));
  for (const T value : values) {
    for (std::size_t offset = 0; offset < 16; ++offset) {
      std::array<std::uint8_t, 32> buffer;
      buffer.fill(0xA5);
      store(buffer.data() + offset, value);
      ASSERT_EQ(load(buffer.data() + offset), value) << "offset " << offset;
      const auto wire = WireBytes(value);
      for (std::size_t i = 0; i < buffer.size(); ++i) {
        const bool inside = i >= offset && i < offset + sizeof(T);
        ASSERT_EQ(buffer[i], inside ? wire[i - offset] : 0xA5) << "offset " << offset << " byte " << i;
      }
    }
  }
}

TEST(KxWireLe, StoresAndLoadsLowestByteFirstAtAnyOffset) {
  RoundTrip<std::uint16_t>(KxLoadLe16, KxStoreLe16);
  RoundTrip<std::uint32_t>(KxLoadLe32, KxStoreLe32);
  RoundTrip<std::uint64_t>(KxLoadLe64, KxStoreLe64);
}

TEST(KxWireLe, ReadsFixedWireBytes) {
  const std::uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88, 0x99};
  EXPECT_EQ(KxLoadLe16(bytes + 1), 0x0302u);
  EXPECT_EQ(KxLoadLe32(bytes + 1), 0x05040302u);
  EXPECT_EQ(KxLoadLe64(bytes + 1), 0x9988070605040302ull);
}

// Tables of constant wire bytes are built with the same functions at compile time.
constexpr std::array<std::uint8_t, 4> kConstantField = [] {
  std::array<std::uint8_t, 4> field{};
  KxStoreLe32(field.data(), 0xCAFEF00Du);
  return field;
}();
static_assert(kConstantField[0] == 0x0D && kConstantField[3] == 0xCA);
static_assert(KxLoadLe32(kConstantField.data()) == 0xCAFEF00Du);

}  // namespace
