#pragma once
// MD5 (RFC 1321), streamed or over a buffer with room for its padding, and the 8-byte key
// of a name space, which every party that must find the same name spaces derives alike
// from the name.

#include <cstddef>
#include <cstdint>

// 88 bytes; Final zeroes all of it, so no digest state outlives its use.
struct KxMd5Context {
  std::uint32_t state[4];
  std::uint32_t bitCount[2];  // low word first
  std::uint8_t buffer[64];
};

void KxMd5Init(KxMd5Context* context);
void KxMd5Update(KxMd5Context* context, const void* data, std::size_t length);
void KxMd5Final(KxMd5Context* context, std::uint8_t digest[16]);

// MD5 over a buffer: the state words start from Init, the padding is written in place
// behind the message (the buffer needs 72 bytes of room behind it; the padded length is
// returned), and Blocks runs the whole 64-byte blocks of the padded buffer.
void KxMd5BufInit(std::uint32_t state[4]);
std::uint32_t KxMd5BufPad(std::uint8_t* behindMessage, std::uint32_t messageLength);
void KxMd5BufBlocks(std::uint32_t state[4], const std::uint8_t* buffer, std::uint32_t length);

// The key of a name space from its name (UTF-8; null or empty gives eight zero bytes).
// False, with the zero key, only for a name too long to hash (see KxNameKeyHash).
bool KxNameKey(std::uint8_t key[8], const char* name);

// MD5 of the three parts one after the other. False when their lengths add up to more
// than kKxNameKeyHashMaxBytes or memory fails (the result is then untouched).
inline constexpr std::size_t kKxNameKeyHashMaxBytes = 65462;
bool KxNameKeyHash(std::uint8_t digest[16], const void* part1, std::size_t length1,
                   const void* part2, std::size_t length2, const void* part3,
                   std::size_t length3);
