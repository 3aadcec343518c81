// MD5: the block function, the buffer MD5 and the streaming MD5 over it, and the
// name-space key.

#include "lib/base/kx_md5.h"

#include <cstring>

#include <string.h>  // explicit_bzero

#include "lib/base/os_heap.h"

// ---- Block function and buffer MD5 ----

namespace {

constexpr std::uint32_t kMd5Sines[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
    0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
    0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
    0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
    0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
    0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
    0xeb86d391};
constexpr int kMd5Shifts[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

std::uint32_t Rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void Md5Block(std::uint32_t state[4], const std::uint8_t* block) {
  std::uint32_t m[16];
  for (int i = 0; i < 16; ++i) {
    m[i] = block[i * 4] | (block[i * 4 + 1] << 8) | (block[i * 4 + 2] << 16) |
           (static_cast<std::uint32_t>(block[i * 4 + 3]) << 24);
  }
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    std::uint32_t f;
    int g;
    const int round = i / 16;
    switch (round) {
      case 0:
        f = (b & c) | (~b & d);
        g = i;
        break;
      case 1:
        f = (d & b) | (~d & c);
        g = (5 * i + 1) % 16;
        break;
      case 2:
        f = b ^ c ^ d;
        g = (3 * i + 5) % 16;
        break;
      default:
        f = c ^ (b | ~d);
        g = (7 * i) % 16;
        break;
    }
    const std::uint32_t next = b + Rotl(a + f + kMd5Sines[i] + m[g], kMd5Shifts[round][i % 4]);
    a = d;
    d = c;
    c = b;
    b = next;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

void KxMd5BufInit(std::uint32_t state[4]) {
  state[0] = 0x67452301;
  state[1] = 0xefcdab89;
  state[2] = 0x98badcfe;
  state[3] = 0x10325476;
}

std::uint32_t KxMd5BufPad(std::uint8_t* behindMessage, std::uint32_t messageLength) {
  const std::uint32_t padded = (messageLength + 72) & ~63u;
  const std::uint32_t tail = padded - messageLength;  // 9..72 bytes behind the message
  behindMessage[0] = 0x80;
  std::memset(behindMessage + 1, 0, tail - 9);
  const std::uint32_t bits = messageLength * 8;  // the high word stays 0
  std::uint8_t* length = behindMessage + tail - 8;
  for (int i = 0; i < 4; ++i) length[i] = static_cast<std::uint8_t>(bits >> (8 * i));
  std::memset(length + 4, 0, 4);
  return padded;
}

void KxMd5BufBlocks(std::uint32_t state[4], const std::uint8_t* buffer, std::uint32_t length) {
  for (std::uint32_t offset = 0; offset + 64 <= length; offset += 64) {
    Md5Block(state, buffer + offset);
  }
}

// ---- Streaming MD5 ----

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
