// Streaming MD5 over the buffer MD5's block function, and the name-space key.

#include "lib/base/kx_md5.h"

#include <cstring>

#include <string.h>  // explicit_bzero

#include "lib/base/os_heap.h"
#include "lib/base/os_sysinfo.h"

void KxMd5Init(KxMd5Context* context) {
  KxMd5BufInit(context->state);
  context->bitCount[0] = 0;
  context->bitCount[1] = 0;
}

void KxMd5Update(KxMd5Context* context, const void* data, std::size_t length) {
  if (length == 0) return;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::size_t used = (context->bitCount[0] >> 3) & 63;
  const std::uint64_t bits = ((std::uint64_t{context->bitCount[1]} << 32) | context->bitCount[0]) +
                             (static_cast<std::uint64_t>(length) << 3);
  context->bitCount[0] = static_cast<std::uint32_t>(bits);
  context->bitCount[1] = static_cast<std::uint32_t>(bits >> 32);

  if (used) {
    const std::size_t take = length < 64 - used ? length : 64 - used;
    std::memcpy(context->buffer + used, bytes, take);
    bytes += take;
    length -= take;
    used += take;
    if (used < 64) return;
    KxMd5BufBlocks(context->state, context->buffer, 64);
  }
  // Whole blocks straight from the caller's data, in slices the 32-bit length can carry.
  constexpr std::size_t kSlice = std::size_t{1} << 30;
  while (length >= 64) {
    const std::size_t whole = (length < kSlice ? length : kSlice) & ~std::size_t{63};
    KxMd5BufBlocks(context->state, bytes, static_cast<std::uint32_t>(whole));
    bytes += whole;
    length -= whole;
  }
  std::memcpy(context->buffer, bytes, length);
}

void KxMd5Final(KxMd5Context* context, std::uint8_t digest[16]) {
  std::uint8_t count[8];
  for (int i = 0; i < 4; ++i) {
    count[i] = static_cast<std::uint8_t>(context->bitCount[0] >> (8 * i));
    count[4 + i] = static_cast<std::uint8_t>(context->bitCount[1] >> (8 * i));
  }
  const std::size_t used = (context->bitCount[0] >> 3) & 63;
  static constexpr std::uint8_t kPadding[64] = {0x80};
  KxMd5Update(context, kPadding, used < 56 ? 56 - used : 120 - used);
  KxMd5Update(context, count, sizeof count);
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<std::uint8_t>(context->state[i] >> (8 * j));
  }
  explicit_bzero(context, sizeof *context);
}

// ---- Name-space key ----

namespace {

// The salts are fixed for good: every party that must find the same name spaces hashes
// with exactly these texts (terminators included), so not one character may change.
constexpr char kSaltA[] =
    "Name spaces keep the stations of one organisation apart from all others; "
    "this first salt opens the hash, and the name follows it, byte for byte. "
    "Salt.";
constexpr char kSaltB[] =
    "Second salt. It closes the first round behind the name. Its words matter "
    "only because every party that must find the same name spaces uses exactly "
    "these characters, in this order, with this length; a change of a single "
    "blank gives every name space a new key.\r\n"
    "Line two: digits 0123456789, marks .,;:!?-+*/=()[]<>#&%$@~^|_ and quotes "
    "' \" stand here so that the salt is not made of letters alone. The hash "
    "sees bytes, not words, and reads them all alike.";
constexpr char kSaltC[] =
    "Third salt, first part of the second round. The first digest stands between "
    "this text and the fourth one, so the name enters the final digest only "
    "through a fixed-size value.\n"
    "Keys of name spaces are eight bytes long; they are folded from the sixteen "
    "bytes of the last digest, half onto half, and one byte is stirred once "
    "more with a byte chosen by the key itself. It keeps strangers out of the "
    "names, and nothing more than that, ever. Okay.";
constexpr char kSaltD[] =
    "Fourth salt, the longest, closing the second round.\r\n"
    "1. Every station that joins a name space derives the same key from the "
    "same name.\r\n"
    "2. Stations of different name spaces derive different keys, and so cannot "
    "read each other's announcements by chance.\r\n"
    "3. A name is taken as the bytes of its UTF-8 form, without its terminating "
    "zero; case, blanks and punctuation all count.\r\n"
    "4. The empty name stands for no name space at all and gives a key of eight "
    "zero bytes.\r\n"
    "These rules were written down so that another implementation can be built "
    "from them alone; the salts are part of the rules, which is why they look "
    "like prose: prose survives copying by hand and editors far better than "
    "long hexadecimal strings do. Keep the line breaks as they are, and keep "
    "the full stop at the very end. Thanks. 0123456789 ABCDEFGHIJKLM NOPQRSTUVWXYZ "
    "abcdefghijklm nopqrstuvwxyz.";

static_assert(sizeof kSaltA == 150 + 1 && sizeof kSaltB == 452 + 1 && sizeof kSaltC == 440 + 1 &&
              sizeof kSaltD == 860 + 1);

// Room the buffer MD5 needs behind the message for its padding.
constexpr std::size_t kPadRoom = 72;

}  // namespace

bool KxNameKeyHash(std::uint8_t digest[16], const void* part1, std::size_t length1,
                   const void* part2, std::size_t length2, const void* part3,
                   std::size_t length3) {
  if (length1 > kKxNameKeyHashMaxBytes || length2 > kKxNameKeyHashMaxBytes ||
      length3 > kKxNameKeyHashMaxBytes) {
    return false;
  }
  const std::size_t total = length1 + length2 + length3;
  if (total > kKxNameKeyHashMaxBytes) return false;
  auto* buffer = static_cast<std::uint8_t*>(OsHeapAlloc62(total + kPadRoom));
  if (!buffer) return false;
  if (length1) std::memcpy(buffer, part1, length1);
  if (length2) std::memcpy(buffer + length1, part2, length2);
  if (length3) std::memcpy(buffer + length1 + length2, part3, length3);
  std::uint32_t state[4];
  KxMd5BufInit(state);
  const std::uint32_t padded = KxMd5BufPad(buffer + total, static_cast<std::uint32_t>(total));
  KxMd5BufBlocks(state, buffer, padded);
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<std::uint8_t>(state[i] >> (8 * j));
  }
  explicit_bzero(buffer, total + kPadRoom);
  explicit_bzero(state, sizeof state);
  OsHeapFree(buffer);
  return true;
}

bool KxNameKey(std::uint8_t key[8], const char* name) {
  const std::size_t length = name ? std::strlen(name) : 0;
  if (length == 0) {
    std::memset(key, 0, 8);
    return true;
  }
  std::uint8_t first[16];
  std::uint8_t second[16];
  // A name too long for one hash gets no key rather than one derived from stale memory;
  // the zero key it is left with is that of no name space.
  std::memset(key, 0, 8);
  const bool derived =
      KxNameKeyHash(first, kSaltA, sizeof kSaltA, name, length, kSaltB, sizeof kSaltB) &&
      KxNameKeyHash(second, kSaltC, sizeof kSaltC, first, sizeof first, kSaltD, sizeof kSaltD);
  if (derived) {
    for (int i = 0; i < 8; ++i) key[i] = second[i] ^ second[i + 8];
    const int k = key[0] & 15;
    key[1] ^= static_cast<std::uint8_t>(second[k] ^ first[k]);
  }
  std::memset(first, 0x5A, sizeof first);
  std::memset(second, 0x5A, sizeof second);
  // The fills above must happen although nothing reads the digests again.
  asm volatile("" : : "r"(first), "r"(second) : "memory");
  return derived;
}
