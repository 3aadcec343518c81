/*
 * Builds and parses the commands a Host sends: small fixed-size ones, the pointer shape and the
 * Host status. Each writer puts the code byte first and numbers in little-endian order, and its
 * reader accepts only a buffer that holds exactly that one command. HostRecord joins finished
 * commands and adds the closing zero, which the readers do not expect. The status is the involved
 * one: its flags decide which parts follow the fixed head, so writer and reader must walk those
 * parts in the same order.
 */
#include "host_rc_commands.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "lib/base/kx_block_packer.h"
#include "le_bytes.h"

namespace pgr_testhost::rc {

namespace {

bool Refuse(std::string* why, const std::string& text) {
  if (why) *why = text;
  return false;
}
// Fills a field of exactly kStatusTextBytes. Longer text is cut one byte short of the field, so at
// least one zero always follows it.
void PutText(Bytes* b, const std::string& text) {
  const std::size_t n = std::min(text.size(), kStatusTextBytes - 1);
  b->insert(b->end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
  b->insert(b->end(), kStatusTextBytes - n, 0);
}
// Stops at the field's end too, so a field without a zero is read whole and not beyond.
std::string GetText(const std::uint8_t* p) {
  std::size_t n = 0;
  while (n < kStatusTextBytes && p[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

// The size is compared first, so an empty buffer is refused before its first byte is looked at.
// Once this passes, callers may index up to `size` without further checks.
bool Fixed(const Bytes& bytes, std::uint8_t code, std::size_t size, std::string* why) {
  if (bytes.size() != size || bytes[0] != code)
    return Refuse(why, "command " + std::to_string(code) + " of " + std::to_string(size) + " bytes wanted, " +
                           std::to_string(bytes.size()) + " bytes came");
  return true;
}

}  // namespace

Bytes HostRecord(const std::vector<Bytes>& commands) {
  Bytes out;
  for (const Bytes& c : commands) out.insert(out.end(), c.begin(), c.end());
  out.push_back(0);
  return out;
}

Bytes WriteLockFlags(std::uint8_t flags) { return {kHostLockFlags, flags}; }
bool ReadLockFlags(const Bytes& bytes, std::uint8_t* flags, std::string* why) {
  if (!Fixed(bytes, kHostLockFlags, 2, why)) return false;
  *flags = bytes[1];
  return true;
}

Bytes WriteSessionFlags(std::uint8_t flags) { return {kHostSessionFlags, flags}; }
bool ReadSessionFlags(const Bytes& bytes, std::uint8_t* flags, std::string* why) {
  if (!Fixed(bytes, kHostSessionFlags, 2, why)) return false;
  *flags = bytes[1];
  return true;
}

Bytes WritePointerPosition(std::uint16_t x, std::uint16_t y) {
  Bytes out{kHostPointerPosition};
  Put16(&out, x);
  Put16(&out, y);
  return out;
}
bool ReadPointerPosition(const Bytes& bytes, std::uint16_t* x, std::uint16_t* y, std::string* why) {
  if (!Fixed(bytes, kHostPointerPosition, 5, why)) return false;
  *x = Get16(&bytes[1]);
  *y = Get16(&bytes[3]);
  return true;
}

Bytes WritePointerShape(const PointerShape& shape) {
  Bytes out{kHostPointerShape};
  out.insert(out.end(), shape.header.begin(), shape.header.end());
  Put16(&out, static_cast<std::uint32_t>(shape.packed.size()));
  out.insert(out.end(), shape.packed.begin(), shape.packed.end());
  return out;
}
bool ReadPointerShape(const Bytes& bytes, PointerShape* shape, std::string* why) {
  if (bytes.size() < 7 || bytes[0] != kHostPointerShape) return Refuse(why, "not a pointer shape");
  // The head is the code byte, four header bytes and this 16-bit count, 7 bytes together; with 10
  // packed bytes the command must be 17 bytes long.
  const std::size_t n = Get16(&bytes[5]);
  if (bytes.size() != 7 + n) return Refuse(why, "pointer shape announces " + std::to_string(n) + " packed bytes");
  std::copy(bytes.begin() + 1, bytes.begin() + 5, shape->header.begin());
  shape->packed.assign(bytes.begin() + 7, bytes.end());
  return true;
}

// An empty result stands for each failure: a shape over 0xFFFF bytes, a context that did not
// start, or a refused pack. With a null `state` the call starts from a fresh one of its own; a
// caller's state is handed to the packer and may carry over between shapes.
Bytes PackPointerShape(const Bytes& shape, std::uint32_t method, KxCompressState* state) {
  if (shape.size() > 0xFFFF) return {};
  const std::uint32_t size = KxPackBufferSize(0xFFFF);
  struct Free {
    void operator()(void* p) const { std::free(p); }
  };
  // aligned_alloc wants a size that is a multiple of the alignment, hence the rounding: 21 would
  // become 24. Its memory must go back through free, which the deleter does on every return path.
  std::unique_ptr<void, Free> block(std::aligned_alloc(8, (size + 7) / 8 * 8));
  KxPackContext* context = KxPackInit(block.get(), 0xFFFF, nullptr, nullptr, nullptr);
  if (!context) return {};
  KxCompressState own;
  if (!state) state = KxCompressInitState(&own);
  Bytes out(0xFFFF);
  std::uint16_t length = 0;
  const bool ok = KxPack(context, state, method, out.data(), &length, 0xFFFF, shape.data(),
                         static_cast<std::uint16_t>(shape.size()));
  // The context lives inside `block`, so it is closed here, before the block is freed on return.
  KxPackClose(context);
  if (!ok) return {};
  out.resize(length);
  return out;
}

Bytes WriteHostStatus(const HostStatus& s) {
  Bytes out{kHostStatus};
  Put32(&out, 0);  // L, set below
  Put32(&out, s.flags);
  Put32(&out, s.a);
  Put32(&out, s.b);
  Put32(&out, 0);
  Put16(&out, s.hostValue);
  Put16(&out, static_cast<std::uint32_t>(s.entries.size()));
  Put16(&out, s.requestValue);
  for (const auto& e : s.entries) out.insert(out.end(), e.begin(), e.end());
  if (s.flags & kStatusMonitors) {
    Put32(&out, 0);
    Put32(&out, s.currentMonitorId);
    Put16(&out, static_cast<std::uint32_t>(s.monitors.size()));
    Put16(&out, 0);
    for (const Monitor& m : s.monitors)
      for (std::uint32_t v : m.values) Put32(&out, v);
  }
  if (s.flags & kStatusHostRecord) {
    Put32(&out, 0);
    Put32(&out, s.recordValue);
    PutText(&out, s.recordText1);
    PutText(&out, s.recordText2);
  }
  if (s.flags & kStatusElevation) {
    Put32(&out, s.elevationState);
    if (s.elevationError) Put32(&out, *s.elevationError);
  }
  // The length leaves out the code byte but counts its own four bytes. A status with no entries
  // and no parts is 27 bytes, so L is 26. It can be filled in only now, when all parts are
  // written.
  const std::uint32_t l = static_cast<std::uint32_t>(out.size() - 1);
  for (int i = 0; i < 4; ++i) out[1 + i] = static_cast<std::uint8_t>(l >> (8 * i));
  return out;
}

// Parses into a local status and copies it out at the very end, so a refusal leaves `*status` as
// it was.
bool ReadHostStatus(const Bytes& bytes, HostStatus* status, std::string* why) {
  if (bytes.size() < kStatusFixedBytes || bytes[0] != kHostStatus) return Refuse(why, "not a Host status");
  const std::uint8_t* p = bytes.data();
  // The 1ull widens the sum to 64 bits; in 32 bits a length of 0xFFFFFFFF would wrap to 0.
  if (Get32(p + 1) + 1ull != bytes.size()) return Refuse(why, "Host status length disagrees with its bytes");
  HostStatus s;
  s.flags = Get32(p + 5);
  s.a = Get32(p + 9);
  s.b = Get32(p + 13);
  s.hostValue = Get16(p + 21);
  const std::size_t count = Get16(p + 23);
  s.requestValue = Get16(p + 25);
  std::size_t at = kStatusFixedBytes;
  // `at` never passes the end, because each step forward follows a check, so the subtraction
  // cannot wrap. Every new part needs its own check before it is read.
  auto need = [&](std::size_t n) { return bytes.size() - at >= n; };
  if (!need(count * kStatusEntryBytes)) return Refuse(why, "Host status entries cut");
  for (std::size_t i = 0; i < count; ++i, at += kStatusEntryBytes) {
    std::array<std::uint8_t, kStatusEntryBytes> e;
    std::copy(p + at, p + at + kStatusEntryBytes, e.begin());
    s.entries.push_back(e);
  }
  if (s.flags & kStatusMonitors) {
    if (!need(12)) return Refuse(why, "Host status monitor part cut");
    s.currentMonitorId = Get32(p + at + 4);
    const std::size_t m = Get16(p + at + 8);
    // The part's first four bytes and the two after the count, which the writer sets to zero, are
    // skipped unread.
    at += 12;
    if (!need(m * 20)) return Refuse(why, "Host status monitor list cut");
    for (std::size_t i = 0; i < m; ++i) {
      Monitor mon;
      for (std::size_t v = 0; v < 5; ++v, at += 4) mon.values[v] = Get32(p + at);
      s.monitors.push_back(mon);
    }
  }
  if (s.flags & kStatusHostRecord) {
    if (!need(8 + 2 * kStatusTextBytes)) return Refuse(why, "Host status record part cut");
    s.recordValue = Get32(p + at + 4);
    s.recordText1 = GetText(p + at + 8);
    s.recordText2 = GetText(p + at + 8 + kStatusTextBytes);
    at += 8 + 2 * kStatusTextBytes;
  }
  if (s.flags & kStatusElevation) {
    if (!need(4)) return Refuse(why, "Host status elevation part cut");
    s.elevationState = Get32(p + at);
    at += 4;
    // No flag announces the error value; its presence shows only from four bytes being left. That
    // works because this part is last, so a part added after it would be taken for the error.
    if (need(4)) {
      s.elevationError = Get32(p + at);
      at += 4;
    }
  }
  // One to three stray bytes are too few for the error value and end up here, as do bytes after
  // the last announced part.
  if (at != bytes.size()) return Refuse(why, "Host status carries bytes after its parts");
  *status = s;
  return true;
}

}  // namespace pgr_testhost::rc
