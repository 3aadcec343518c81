// The harness alone between two processes carries every byte, in both forms and at both
// ends of the packet sizes, and ends; and the agreed contents that the benchmarks and the
// two-station tests write and check round-trip over generated offsets and lengths.

#include "relay_pump.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "station.h"

namespace pgr_test_line {
namespace {

TEST(RelayPump, MovesEveryByteBetweenTwoProcessesInBothForms) {
  struct Case {
    TestLineForm form;
    WORD packet;
    std::uint64_t total;
  };
  for (const Case& c : {Case{TestLineForm::kStream, 65280, 24u << 20}, Case{TestLineForm::kDatagram, 65280, 24u << 20},
                        Case{TestLineForm::kDatagram, 90, 10u << 20}}) {
    SCOPED_TRACE(std::to_string(c.packet) + (c.form == TestLineForm::kStream ? " stream" : " datagram"));
    // Larger than the pump's window, so the sink's confirmations must come back.
    ASSERT_GT(c.total, kRelayPumpWindow);
    EXPECT_GT(RelayPumpMegabytesPerSecond(c.form, c.packet, c.total), 0.0);
  }
}

TEST(AgreedContents, RecordsAndStreamSlicesCheckAsWrittenAndNotOtherwise) {
  std::mt19937_64 random(7);
  std::vector<BYTE> bytes(70000);
  for (int i = 0; i < 200; ++i) {
    const DWORD index = static_cast<DWORD>(random());
    const WORD length = static_cast<WORD>(random() % 65536);
    FillRecord(index, bytes.data(), length);
    ASSERT_TRUE(CheckRecord(index, bytes.data(), length)) << index << " " << length;
    if (length == 0) continue;
    // Shorter records than their number could match another's by chance.
    if (length >= 4) {
      EXPECT_FALSE(CheckRecord(index + 1, bytes.data(), length)) << index << " " << length;
    }
    bytes[random() % length] ^= static_cast<BYTE>(1u << (random() % 8));
    EXPECT_FALSE(CheckRecord(index, bytes.data(), length)) << index << " " << length;
  }
  for (int i = 0; i < 200; ++i) {
    const std::uint64_t offset = random() % (std::uint64_t{1} << 40);
    const std::size_t length = 1 + random() % bytes.size();
    FillStreamBytes(offset, bytes.data(), length);
    ASSERT_TRUE(CheckStreamBytes(offset, bytes.data(), length)) << offset << " " << length;
    // A slice is the sequence's wherever it is cut.
    const std::size_t cut = random() % length;
    EXPECT_TRUE(CheckStreamBytes(offset + cut, bytes.data() + cut, length - cut));
    bytes[random() % length] ^= 0x10;
    EXPECT_FALSE(CheckStreamBytes(offset, bytes.data(), length)) << offset << " " << length;
  }
}

}  // namespace
}  // namespace pgr_test_line
