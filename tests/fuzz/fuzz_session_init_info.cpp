// The Host's init info on any bytes a Host may send. What must hold whatever the bytes:
// - the reader never looks past the length it is given: the same bytes followed by other
//   bytes, and an exact-size copy, give the same answer and the same fields;
// - the answer is 0 or at most the length, and a refused record leaves the output new;
// - a record it parses is whole by itself: its first `parsed` bytes alone parse to the
//   same length and the same fields;
// - the error text keeps at most 1000 characters;
// - a valid record written by the Host's side reads back whole and unchanged.
//
// Input: byte 0 bit 0 builds a valid record first, from a generated info whose seed is
// bytes 1-8; the bytes after that are then edits, three at a time (a 16-bit position and
// a value), and with byte 0 bit 1 the record is cut where byte 9 says. Otherwise the rest
// of the input is the record.

#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "lib/session/host_init_info.h"
#include "lib/session/tests/support/codec_test_support.h"

namespace {

using codec_test::Bytes;

std::uint16_t Read(const std::uint8_t* data, std::size_t length, HostInitInfo* info) {
  return ReadRetInitInfoCmd(data, length, info);
}

void Check(const Bytes& record) {
  const std::size_t n = record.size();
  // The record followed by bytes that are not the record's.
  Bytes longer = record;
  longer.insert(longer.end(), {0x0E, 0xFF, 0x7F, 0x00, 0x01});
  HostInitInfo exact, within;
  const std::uint16_t parsed = Read(n ? record.data() : nullptr, n, &exact);
  FUZZ_CHECK(Read(longer.data(), n, &within) == parsed);
  FUZZ_CHECK(within == exact);
  FUZZ_CHECK(parsed <= n);
  FUZZ_CHECK(exact.errorMessage.size() <= kHostErrorMessageMax);
  if (parsed == 0) {
    FUZZ_CHECK(exact == HostInitInfo{});
    return;
  }
  FUZZ_CHECK(parsed >= kRetInitInfoMinimum);
  const Bytes prefix(record.begin(), record.begin() + parsed);
  HostInitInfo again;
  FUZZ_CHECK(Read(prefix.data(), prefix.size(), &again) == parsed);
  FUZZ_CHECK(again == exact);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t mode = data[0];
  if (!(mode & 1)) {
    Check(Bytes(data + 1, data + size));
    return 0;
  }
  if (size < 10) return 0;
  std::uint64_t seed = 0;
  std::memcpy(&seed, data + 1, 8);
  codec_test::Random random(seed);
  codec_test::PeerInitShape shape;
  const HostInitInfo expected = codec_test::RandomInitInfo(random, &shape);
  Bytes record = codec_test::PeerInitInfo(expected, shape);
  const std::size_t edits = (size - 10) / 3;
  if (edits == 0 && !(mode & 2)) {
    HostInitInfo info;
    FUZZ_CHECK(Read(record.data(), record.size(), &info) == record.size());
    FUZZ_CHECK(info == expected);
  }
  for (std::size_t e = 0; e < edits; ++e) {
    const std::uint8_t* op = data + 10 + 3 * e;
    record[(op[0] | op[1] << 8) % record.size()] = op[2];
  }
  if (mode & 2) record.resize(record.size() * data[9] / 256);
  Check(record);
  return 0;
}
