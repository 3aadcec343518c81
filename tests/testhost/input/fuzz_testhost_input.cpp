// The test Host's readers of a Guest's remote-control commands on any bytes. What must hold
// whatever the bytes:
// - no reader reads past what it is given (the smoke build runs them on exact-size copies;
//   the fuzzer build with AddressSanitizer), and the checker never stops on a fault it did
//   not report;
// - a command a reader takes, written again with the same mask and index, gives the same
//   bytes.
//
// Input: byte 0 picks the form (bit 7: the rest builds a good input record that the last
// bytes then damage, so that random bytes still get past the walk; otherwise the rest is a
// record as it stands) and the checker's options (bit 0 size field, bit 1 local mouse);
// byte 1 seeds the mask.

#include <cstdint>
#include <cstring>
#include <string>

#include "../../fuzz/fuzz_check.h"
#include "guest_input_checker.h"
#include "guest_rc_records.h"
#include "host_rc_commands.h"

namespace {

using pgr_testhost::Bytes;
using pgr_testhost::Mask;
namespace rc = pgr_testhost::rc;

// Each reader at the start of `p`, and the round trip of what it takes.
void ReadEach(const Mask& mask, const std::uint8_t* p, std::size_t n) {
  std::string why;
  // Exact-size copy, so that a read past the end shows.
  const Bytes copy(p, p + n);
  const std::uint8_t* q = copy.data();
  const std::size_t length = rc::GuestCommandLength(q, n, &why);
  FUZZ_CHECK(length <= n);

  rc::ControlRecord control;
  int format = 0;
  if (rc::ReadControl(q, n, &control, &format, &why)) {
    const Bytes again = rc::WriteControl(control, format);
    FUZZ_CHECK(again.size() <= n && std::memcmp(again.data(), q, again.size()) == 0);
    rc::ControlFaults(control, format, (n & 1) != 0);
  }
  for (std::size_t start = 0; start < 34; start += 11) {
    rc::Scrambler host(mask);
    for (std::size_t i = 0; i < start; ++i) host.Next(0);
    rc::Scrambler writer = host;
    std::vector<std::uint8_t> keys;
    if (rc::ReadKeyGroup(q, n, &host, &keys, &why)) {
      const Bytes again = rc::WriteKeyGroup(keys, &writer);
      FUZZ_CHECK(again.size() <= n && std::memcmp(again.data(), q, again.size()) == 0);
      FUZZ_CHECK(writer.index() == host.index());
    }
    rc::Scrambler elevationHost(mask), elevationWriter(mask);
    for (std::size_t i = 0; i < start; ++i) elevationHost.Next(0), elevationWriter.Next(0);
    bool request = false;
    rc::ElevationLogin login;
    if (rc::ReadElevation(q, n, &elevationHost, &request, &login, &why)) {
      const Bytes again = request ? rc::WriteElevationRequest() : rc::WriteElevationLogin(login, &elevationWriter);
      FUZZ_CHECK(again.size() <= n && std::memcmp(again.data(), q, again.size()) == 0);
      FUZZ_CHECK(elevationWriter.index() == elevationHost.index());
    }
  }
  rc::MousePosition position;
  if (rc::ReadMousePosition(q, n, &position, &why)) {
    const Bytes again = rc::WriteMousePosition(position);
    FUZZ_CHECK(std::memcmp(again.data(), q, again.size()) == 0);
  }
  rc::ExtendedInput extended;
  if (rc::ReadExtended(q, n, mask, &extended, &why)) {
    const Bytes again = rc::WriteExtended(extended, mask);
    FUZZ_CHECK(std::memcmp(again.data(), q, again.size()) == 0);
  }
  // The Host's own commands: the tests read back what they send.
  rc::HostStatus status;
  if (rc::ReadHostStatus(copy, &status, &why)) FUZZ_CHECK(rc::WriteHostStatus(status) == copy);
  rc::PointerShape shape;
  if (rc::ReadPointerShape(copy, &shape, &why)) FUZZ_CHECK(rc::WritePointerShape(shape) == copy);
}

// A good input record from the input's bytes: key groups, positions and extended records.
Bytes BuildInput(const Mask& mask, const std::uint8_t* p, std::size_t n) {
  rc::Scrambler scrambler(mask);
  std::vector<Bytes> commands;
  std::size_t at = 0, written = 0;
  while (at < n && written <= rc::kInputWrittenLimit) {
    const std::uint8_t pick = p[at++] % 3;
    Bytes c;
    if (pick == 0) {
      std::vector<std::uint8_t> keys;
      while (at < n && keys.size() < 20 && (p[at] & 0x80) == 0) keys.push_back(p[at++] & 0x7F);
      if (keys.empty()) keys.push_back(0x1E);
      c = rc::WriteKeyGroup(keys, &scrambler);
    } else if (pick == 1 && at + 4 <= n) {
      c = rc::WriteMousePosition({static_cast<std::uint16_t>(p[at] | p[at + 1] << 8),
                                  static_cast<std::uint16_t>(p[at + 2] | p[at + 3] << 8)});
      at += 4;
    } else if (at + 3 <= n) {
      c = rc::WriteExtended({static_cast<std::uint8_t>(p[at] % 7), 0x20u + p[at + 1], p[at + 2] & 0x80u ? 0x80000000u : 0u},
                            mask);
      at += 3;
    } else {
      break;
    }
    written += c.size();
    commands.push_back(std::move(c));
  }
  return rc::EndRecord(commands);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  Mask mask;
  for (std::size_t i = 0; i < mask.size(); ++i) mask[i] = static_cast<std::uint8_t>(data[1] * 31 + i * 7 + 1);
  const std::uint8_t* rest = data + 2;
  const std::size_t restSize = size - 2;
  Bytes record;
  if (data[0] & 0x80) {
    const std::size_t half = restSize / 2;
    record = BuildInput(mask, rest, half);
    for (std::size_t i = half; i + 1 < restSize && !record.empty(); i += 2) {
      const std::size_t at = rest[i] % (record.size() + 1);
      if (at == record.size())
        record.pop_back();
      else
        record[at] ^= rest[i + 1];
    }
  } else {
    record.assign(rest, rest + restSize);
  }
  for (std::size_t at = 0; at < record.size() && at < 64; ++at) ReadEach(mask, record.data() + at, record.size() - at);

  rc::CheckerOptions options;
  options.mask = mask;
  options.hostSizeField = (data[0] & 1) != 0;
  options.mouse.local = (data[0] & 2) != 0;
  options.mouse.width = 1000;
  options.mouse.height = 700;
  rc::GuestInputChecker checker(options);
  std::string why;
  const bool ok = checker.Feed(record, &why);
  // A refusal always says why; a second record after a fault is refused the same way.
  FUZZ_CHECK(ok || !why.empty());
  std::string again;
  if (!ok) FUZZ_CHECK(!checker.Feed(record, &again) && again == why);
  checker.AllReleased(&why);
  return 0;
}
