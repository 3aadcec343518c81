// The 32-letter text form. One bit-stream coder serves the 8-bit and 16-bit texts, so the
// two can never disagree about a stored value.

#include "lib/base/kx_base32.h"

#include <cstdint>

namespace {

constexpr char kAlphabet[] = "0123456789ABCDEFGHKMNPQRSTUVWXYZ";

// 5-bit value of a character; -1 for one that is skipped.
int LetterValue(std::uint32_t c) {
  if (c >= 128) return -1;
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
  if (c == 'I' || c == 'J' || c == 'L') return 1;
  if (c == 'O') return 0;
  for (int i = 10; i < 32; ++i) {
    if (static_cast<std::uint32_t>(kAlphabet[i]) == c) return i;
  }
  return -1;
}

template <typename Char>
void Encode(Char* text, const void* bytes, DWORD length) {
  if (!text) return;
  const auto* in = static_cast<const BYTE*>(bytes);
  std::uint32_t held = 0;
  unsigned bits = 0;
  Char* out = text;
  for (DWORD i = 0; in && i < length; ++i) {
    held |= static_cast<std::uint32_t>(in[i]) << bits;
    bits += 8;
    while (bits >= 5) {
      *out++ = static_cast<Char>(kAlphabet[held & 31]);
      held >>= 5;
      bits -= 5;
    }
  }
  if (bits > 0) *out++ = static_cast<Char>(kAlphabet[held & 31]);
  *out = 0;
}

template <typename Char>
DWORD Decode(void* bytes, DWORD capacity, const Char* text) {
  if (!text || !bytes || capacity == 0 || *text == 0) return 0;
  auto* out = static_cast<BYTE*>(bytes);
  DWORD written = 0;
  std::uint32_t held = 0;
  unsigned bits = 0;
  for (; *text != 0 && written < capacity; ++text) {
    const int value = LetterValue(static_cast<std::uint32_t>(*text));
    if (value < 0) continue;
    held |= static_cast<std::uint32_t>(value) << bits;
    bits += 5;
    if (bits >= 8) {
      out[written++] = static_cast<BYTE>(held & 0xFF);
      held >>= 8;
      bits -= 8;
    }
  }
  if (bits > 0 && written < capacity) out[written++] = static_cast<BYTE>(held & 0xFF);
  return written;
}

}  // namespace

void KxBase32Encode(char* text, const void* bytes, DWORD length) { Encode(text, bytes, length); }

void KxBase32EncodeW(WCHAR* text, const void* bytes, DWORD length) {
  Encode(text, bytes, length);
}

DWORD KxBase32Decode(void* bytes, DWORD capacity, const char* text) {
  return Decode(bytes, capacity, text);
}

DWORD KxBase32DecodeW(void* bytes, DWORD capacity, const WCHAR* text) {
  return Decode(bytes, capacity, text);
}
