/*
 * Writes and reads a recording: a fixed header, a run of entries and a trailer, with numbers
 * stored lowest byte first. WriteRcrec and ReadRcrec spell out the same field order separately, so
 * a change to one needs the same change in the other. The reader checks the trailer's size and
 * checksum before it parses anything, and FrameEndEntry and ReadFrameEnd pack and unpack the
 * payload of one entry kind.
 */
#include "screen/rcrec.h"

#include <openssl/sha.h>

#include <cstring>

namespace pgr_testhost::screen {
namespace {

constexpr char kMagic[5] = {'R', 'C', 'R', 'E', 'C'};
// Kind 1, flags 1, reserved 2, time 4 and payload length 4.
constexpr std::size_t kEntryHead = 12;
// Frame number 4, changed count 4 and a SHA-256 of 32.
constexpr std::size_t kFrameEndBytes = 40;

void Put(Bytes* out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint64_t Get(const std::uint8_t* p, int bytes) {
  std::uint64_t v = 0;
  // Starts at the highest byte, which is stored last: the bytes 34 12 (hex) read as 0x1234.
  for (int i = bytes; i-- > 0;) v = v << 8 | p[i];
  return v;
}

}  // namespace

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size) {
  // The table is built once, on the first call, and shared by later ones.
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

std::array<std::uint8_t, 32> Sha256(const Bytes& bytes) {
  std::array<std::uint8_t, 32> out{};
  SHA256(bytes.data(), bytes.size(), out.data());
  return out;
}

Bytes WriteRcrec(const Rcrec& file) {
  const RcrecHeader& h = file.header;
  Bytes out(kMagic, kMagic + 5);
  Put(&out, h.formatVersion, 2);
  Put(&out, h.generatorVersion, 2);
  Put(&out, h.seed, 8);
  Put(&out, h.width, 2);
  Put(&out, h.height, 2);
  for (std::uint8_t b : {h.mode, h.colourBits, h.blockWidth, h.blockHeight, h.compressLevel,
                         h.jpegLevel, h.cacheMode}) {
    out.push_back(b);
  }
  Put(&out, h.cacheSize, 4);
  out.push_back(h.cacheStrict);
  for (std::uint32_t w : h.hostFeatures) Put(&out, w, 4);
  for (std::uint32_t w : h.guestFeatures) Put(&out, w, 4);
  for (const RcrecEntry& e : file.entries) {
    out.push_back(static_cast<std::uint8_t>(e.kind));
    out.push_back(e.flags);
    Put(&out, 0, 2);
    Put(&out, e.timeMicros, 4);
    Put(&out, e.payload.size(), 4);
    out.insert(out.end(), e.payload.begin(), e.payload.end());
  }
  // Both values are taken before the trailer is appended, so the count and the checksum cover the
  // header and entries but not the trailer. The reader relies on that same boundary.
  const std::uint64_t body = out.size();
  const std::uint32_t crc = Crc32(out.data(), out.size());
  Put(&out, file.entries.size(), 4);
  Put(&out, body, 8);
  Put(&out, crc, 4);
  return out;
}

// Parses into a local and moves it out at the very end, so on failure the caller's file is
// untouched. why may be null.
bool ReadRcrec(const std::uint8_t* data, std::size_t size, Rcrec* file, std::string* why) {
  auto fail = [&](const std::string& text) {
    if (why) *why = text;
    return false;
  };
  // Has to come first: it keeps the magic and trailer reads inside the data and the subtraction
  // below from wrapping.
  if (size < kRcrecHeaderBytes + kRcrecTrailerBytes) return fail("rcrec: shorter than header and trailer");
  if (std::memcmp(data, kMagic, 5) != 0) return fail("rcrec: no RCREC magic");
  const std::size_t body = size - kRcrecTrailerBytes;
  const std::uint8_t* t = data + body;
  const std::uint32_t count = static_cast<std::uint32_t>(Get(t, 4));
  if (Get(t + 4, 8) != body) return fail("rcrec: trailer's byte count disagrees with the file size");
  if (Get(t + 12, 4) != Crc32(data, body)) return fail("rcrec: CRC-32 mismatch");

  Rcrec f;
  RcrecHeader& h = f.header;
  const std::uint8_t* p = data + 5;
  h.formatVersion = static_cast<std::uint16_t>(Get(p, 2));
  if (h.formatVersion != kRcrecFormatVersion) return fail("rcrec: unknown format version");
  h.generatorVersion = static_cast<std::uint16_t>(Get(p + 2, 2));
  h.seed = Get(p + 4, 8);
  h.width = static_cast<std::uint16_t>(Get(p + 12, 2));
  h.height = static_cast<std::uint16_t>(Get(p + 14, 2));
  h.mode = p[16];
  h.colourBits = p[17];
  h.blockWidth = p[18];
  h.blockHeight = p[19];
  h.compressLevel = p[20];
  h.jpegLevel = p[21];
  h.cacheMode = p[22];
  h.cacheSize = static_cast<std::uint32_t>(Get(p + 23, 4));
  h.cacheStrict = p[27];
  for (int i = 0; i < 4; ++i) h.hostFeatures[i] = static_cast<std::uint32_t>(Get(p + 28 + 4 * i, 4));
  for (int i = 0; i < 3; ++i) h.guestFeatures[i] = static_cast<std::uint32_t>(Get(p + 44 + 4 * i, 4));

  std::size_t at = kRcrecHeaderBytes;
  while (at < body) {
    // Compares what is left instead of adding to the position, so nothing can overflow. Once the
    // head fits, the subtraction in the length check cannot wrap either, and the loop ends exactly
    // at the trailer.
    if (body - at < kEntryHead) return fail("rcrec: entry head cut at byte " + std::to_string(at));
    const std::uint8_t* e = data + at;
    const std::uint8_t kind = e[0];
    if (kind < 1 || kind > 3) return fail("rcrec: unknown entry kind " + std::to_string(kind));
    if (Get(e + 2, 2) != 0) return fail("rcrec: reserved word not zero");
    const std::uint64_t length = Get(e + 8, 4);
    if (length > body - at - kEntryHead) return fail("rcrec: entry runs past the trailer");
    RcrecEntry entry;
    entry.kind = static_cast<RcrecKind>(kind);
    entry.flags = e[1];
    entry.timeMicros = static_cast<std::uint32_t>(Get(e + 4, 4));
    entry.payload.assign(e + kEntryHead, e + kEntryHead + length);
    if (entry.kind == RcrecKind::kFrameEnd && entry.payload.size() != kFrameEndBytes) {
      return fail("rcrec: frame end of " + std::to_string(length) + " bytes");
    }
    f.entries.push_back(std::move(entry));
    at += kEntryHead + length;
  }
  // The stored count is only compared here; it never sizes an allocation or steers the loop.
  if (f.entries.size() != count) return fail("rcrec: trailer's entry count disagrees");
  *file = std::move(f);
  return true;
}

RcrecEntry FrameEndEntry(std::uint32_t timeMicros, const RcrecFrameEnd& frame) {
  RcrecEntry e;
  e.kind = RcrecKind::kFrameEnd;
  e.flags = frame.hashed ? 1 : 0;
  e.timeMicros = timeMicros;
  Put(&e.payload, frame.number, 4);
  Put(&e.payload, frame.changed, 4);
  if (frame.hashed) {
    e.payload.insert(e.payload.end(), frame.sha256.begin(), frame.sha256.end());
  } else {
    // Pads the 8 bytes written so far to 40, because the reader refuses a frame end of another
    // size even when it has no hash.
    e.payload.resize(kFrameEndBytes, 0);
  }
  return e;
}

bool ReadFrameEnd(const RcrecEntry& entry, RcrecFrameEnd* frame, std::string* why) {
  if (entry.kind != RcrecKind::kFrameEnd || entry.payload.size() != kFrameEndBytes) {
    if (why) *why = "rcrec: not a frame end";
    return false;
  }
  RcrecFrameEnd f;
  f.number = static_cast<std::uint32_t>(Get(entry.payload.data(), 4));
  f.changed = static_cast<std::uint32_t>(Get(entry.payload.data() + 4, 4));
  // Only flag bit 0 is looked at. When it is clear, the hash bytes are ignored and sha256 keeps
  // its initial value.
  f.hashed = (entry.flags & 1) != 0;
  if (f.hashed) std::memcpy(f.sha256.data(), entry.payload.data() + 8, 32);
  *frame = f;
  return true;
}

}  // namespace pgr_testhost::screen
