#include "lib/base/kx_qlz.h"

#include <algorithm>
#include <cstring>

#include "lib/base/kx_wire_le.h"

namespace {

using Byte = std::uint8_t;

constexpr std::uint32_t kControlMarker = 0x80000000u;
constexpr std::size_t kControlBytes = 4;
// Matches start no later than this many bytes before the last source byte, and the last
// bytes of a match leave at least kUncompressedEnd bytes behind it.
constexpr std::size_t kMatchTailGap = 16;
constexpr std::size_t kUncompressedEnd = 4;
// The decoder takes items as literals from this many bytes before the output's last byte.
constexpr std::size_t kLiteralTail = 10;
constexpr std::size_t kMinimumPayload = 9;

std::uint32_t Hash(std::uint32_t x) { return ((x >> 12) ^ x) & (kKxQlzHashValues - 1); }

std::uint32_t Read24(const Byte* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16;
}

// Whether the n + 1 bytes from p on are all equal.
bool Same(const Byte* p, std::size_t n) {
  while (n > 0 && p[n] == p[0]) --n;
  return n == 0;
}

// Trailing clear bits of the low nibble, 4 when all are clear: how many literals follow.
constexpr Byte kLiteralRun[16] = {4, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0};

}  // namespace

void KxQlzResetState(KxQlzState* state) {
  for (KxQlzHashEntry& entry : state->hash) entry.position = 0;
}

std::uint32_t KxQlzCompressCore(const void* source, void* destination, std::uint32_t size,
                                KxQlzState* state) {
  const Byte* src = static_cast<const Byte*>(source);
  Byte* dst = static_cast<Byte*>(destination);
  const std::size_t n = size;
  std::size_t s = 0;
  std::size_t cwordAt = 0;
  std::size_t d = kControlBytes;
  std::uint32_t cword = kControlMarker;
  std::uint32_t literals = 0;
  // Matches may start while s + kMatchTailGap <= last byte, that is s + 17 <= n.
  const bool anyMatchRoom = n > kMatchTailGap;
  const std::size_t lastMatchStart = anyMatchRoom ? n - 1 - kMatchTailGap : 0;

  if (anyMatchRoom) {
    std::uint32_t fetch = Read24(src);
    while (s <= lastMatchStart) {
      if (cword & 1) {
        // Give up when past half the input the output is not clearly shorter.
        if (s > (n >> 1) && d > s - (s >> 5)) return 0;
        KxStoreLe32(dst + cwordAt, (cword >> 1) | kControlMarker);
        cwordAt = d;
        d += kControlBytes;
        cword = kControlMarker;
        fetch = Read24(src + s);
      }
      const std::uint32_t hash = Hash(fetch);
      KxQlzHashEntry& entry = state->hash[hash];
      const bool cached = entry.cache == fetch;
      entry.cache = fetch;
      const std::uint32_t seen = entry.position;  // p + 1
      entry.position = static_cast<std::uint32_t>(s + 1);
      // A match one byte back is taken only inside a run, where the decoder, which knows
      // positions up to three bytes back, finds an equal source there.
      if (cached && seen != 0 && seen <= s &&
          (s - (seen - 1) > 2 ||
           (s == seen && literals >= 3 && s > 3 && Same(src + s - 3, 6)))) {
        const std::size_t p = seen - 1;
        cword = (cword >> 1) | kControlMarker;
        const std::uint32_t hashBits = hash << 4;
        if (src[p + 3] != src[s + 3]) {
          KxStoreLe16(dst + d, (3 - 2) | hashBits);
          s += 3;
          d += 2;
        } else {
          const std::size_t start = s;
          s += 4;
          if (src[p + (s - start)] == src[s]) {
            ++s;
            if (src[p + (s - start)] == src[s]) {
              const std::size_t q = (n - 1) - kUncompressedEnd - start + 1;
              const std::size_t limit = std::min<std::size_t>(q, 255);
              ++s;
              while (src[p + (s - start)] == src[s] && s - start < limit) ++s;
            }
          }
          const std::uint32_t length = static_cast<std::uint32_t>(s - start);
          if (length < 18) {
            KxStoreLe16(dst + d, (length - 2) | hashBits);
            d += 2;
          } else {
            KxStoreLe16(dst + d, hashBits);
            dst[d + 2] = static_cast<Byte>(length);
            d += 3;
          }
        }
        fetch = Read24(src + s);
        literals = 0;
      } else {
        ++literals;
        dst[d++] = src[s++];
        cword >>= 1;
        fetch = Read24(src + s);
      }
    }
  }
  while (s < n) {
    if (cword & 1) {
      KxStoreLe32(dst + cwordAt, (cword >> 1) | kControlMarker);
      cwordAt = d;
      d += kControlBytes;
      cword = kControlMarker;
    }
    if (s + 3 < n) {
      const std::uint32_t fetch = Read24(src + s);
      KxQlzHashEntry& entry = state->hash[Hash(fetch)];
      entry.position = static_cast<std::uint32_t>(s + 1);
      entry.cache = fetch;
    }
    dst[d++] = src[s++];
    cword >>= 1;
  }
  while ((cword & 1) != 1) cword >>= 1;
  KxStoreLe32(dst + cwordAt, (cword >> 1) | kControlMarker);
  // Readers take nine bytes to learn a block's sizes, so no payload is shorter.
  if (d < kMinimumPayload) {
    std::memset(dst + d, 0, kMinimumPayload - d);
    d = kMinimumPayload;
  }
  return static_cast<std::uint32_t>(d);
}

std::uint32_t KxQlzCompress(const void* source, void* destination, std::uint32_t size,
                            KxQlzState* state) {
  if (size == 0 || size > kKxQlzMaxSource) return 0;
  Byte* dst = static_cast<Byte*>(destination);
  const std::uint32_t headerSize = size < 216 ? 3 : 9;
  KxQlzResetState(state);
  std::uint32_t payload = KxQlzCompressCore(source, dst + headerSize, size, state);
  const bool compressed = payload != 0;
  if (!compressed) {
    std::memcpy(dst + headerSize, source, size);
    payload = size;
  }
  const std::uint32_t total = headerSize + payload;
  state->streamCounter = 0;
  if (headerSize == 3) {
    dst[0] = static_cast<Byte>(0x44 | (compressed ? 1 : 0));
    dst[1] = static_cast<Byte>(total);
    dst[2] = static_cast<Byte>(size);
  } else {
    dst[0] = static_cast<Byte>(0x46 | (compressed ? 1 : 0));
    KxStoreLe32(dst + 1, total);
    KxStoreLe32(dst + 5, size);
  }
  return total;
}

bool KxQlzReadHeader(const void* block, std::size_t available, KxQlzHeader* header) {
  const Byte* b = static_cast<const Byte*>(block);
  if (available < 1) return false;
  const bool longHeader = (b[0] & 2) != 0;
  const std::uint32_t headerSize = longHeader ? 9 : 3;
  if (available < headerSize) return false;
  header->compressed = (b[0] & 1) != 0;
  header->headerSize = headerSize;
  header->blockSize = longHeader ? KxLoadLe32(b + 1) : b[1];
  header->originalSize = longHeader ? KxLoadLe32(b + 5) : b[2];
  return true;
}

namespace {

// Mirrors the compressor's hash table: every position up to `upTo` not entered yet.
void EnterPositions(KxQlzDecompressState* state, const Byte* out, std::size_t* entered,
                    std::size_t upTo) {
  // `entered` counts positions handled so far (the next one to enter).
  for (std::size_t at = *entered; at <= upTo; ++at) {
    state->position[Hash(Read24(out + at))] = static_cast<std::uint32_t>(at + 1);
  }
  if (upTo + 1 > *entered) *entered = upTo + 1;
}

std::uint32_t DecompressCore(const Byte* payload, std::size_t length, Byte* out,
                             std::size_t size, KxQlzDecompressState* state) {
  std::memset(state->position, 0, sizeof state->position);
  std::size_t src = 0;
  std::size_t d = 0;
  std::size_t entered = 0;
  std::uint32_t cword = 1;
  for (;;) {
    if (cword == 1) {
      if (length - src < kControlBytes) return 0;
      cword = KxLoadLe32(payload + src);
      src += kControlBytes;
    }
    // Every item is read as four bytes, as the compressor guarantees.
    if (length - src < 4) return 0;
    const std::uint32_t fetch = KxLoadLe32(payload + src);
    if (cword & 1) {
      cword >>= 1;
      const std::uint32_t hash = (fetch >> 4) & 0xFFF;
      std::size_t matchLength;
      if (fetch & 0xF) {
        matchLength = (fetch & 0xF) + 2;
        src += 2;
      } else {
        matchLength = (fetch >> 16) & 0xFF;
        src += 3;
      }
      const std::uint32_t seen = state->position[hash];
      if (seen == 0 || matchLength < 3) return 0;
      const std::size_t from = seen - 1;
      if (from + 3 > d) return 0;
      if (matchLength + kUncompressedEnd > size - d) return 0;
      // Byte by byte: a match may overlap the bytes it produces.
      for (std::size_t k = 0; k < matchLength; ++k) out[d + k] = out[from + k];
      d += matchLength;
      EnterPositions(state, out, &entered, d - matchLength);
      entered = d;
    } else if (d + kLiteralTail + 1 < size) {
      const unsigned n = kLiteralRun[cword & 0xF];
      std::memcpy(out + d, payload + src, 4);
      cword >>= n;
      d += n;
      src += n;
      if (d >= 3) EnterPositions(state, out, &entered, d - 3);
    } else {
      // The last bytes are literals; control words among them are stepped over unread.
      while (d < size) {
        if (cword == 1) {
          src += kControlBytes;
          cword = kControlMarker;
        }
        if (src >= length) return 0;
        out[d++] = payload[src++];
        cword >>= 1;
      }
      return static_cast<std::uint32_t>(size);
    }
  }
}

}  // namespace

std::uint32_t KxQlzDecompress(const void* block, std::size_t available, void* destination,
                              std::size_t capacity, KxQlzDecompressState* state) {
  KxQlzHeader header;
  if (!KxQlzReadHeader(block, available, &header)) return 0;
  if (header.blockSize > available || header.blockSize < header.headerSize ||
      header.originalSize > capacity) {
    return 0;
  }
  const Byte* payload = static_cast<const Byte*>(block) + header.headerSize;
  const std::size_t payloadLength = header.blockSize - header.headerSize;
  std::uint32_t result;
  if (!header.compressed) {
    if (payloadLength != header.originalSize) return 0;
    std::memcpy(destination, payload, payloadLength);
    result = header.originalSize;
  } else {
    result = DecompressCore(payload, payloadLength, static_cast<Byte*>(destination),
                            header.originalSize, state);
  }
  state->streamCounter = 0;
  return result;
}
