// The integer parser, written once over a unit type so that narrow and UTF-16 text parse
// alike.

#include "lib/base/kx_number.h"

#include <array>

namespace {

using Wide = unsigned __int128;  // room for 64 bits plus a last character's surplus and pads

constexpr unsigned kRadixMask = 63;
constexpr unsigned kRadixBitString = 1;
constexpr unsigned kRadixBase32Digits = 60;
constexpr unsigned kRadixHexBytes = 61;
constexpr unsigned kRadixBase32Bytes = 62;
constexpr unsigned kRadixBase64Bytes = 63;

// Positions and character classes of a text that ends at its terminator or at a given
// limit, whichever comes first.
template <typename Unit>
class Cursor;

template <>
class Cursor<char> {
 public:
  explicit Cursor(const char* limit) : limit_(limit) {}
  const char* Skip(const char* p) const { return p; }
  unsigned At(const char* p) const {
    if (limit_ && p >= limit_) return 0;
    return static_cast<unsigned char>(*p);
  }

 private:
  const char* limit_;
};

template <>
class Cursor<WCHAR> {
 public:
  explicit Cursor(const WCHAR* limit) : limit_(limit) {}
  // U+FFFE is no character at all: it neither ends nor interrupts a number.
  const WCHAR* Skip(const WCHAR* p) const {
    while ((!limit_ || p < limit_) && *p == 0xFFFE) ++p;
    return p;
  }
  unsigned At(const WCHAR* p) const {
    if (limit_ && p >= limit_) return 0;
    const unsigned unit = *p;
    if (unit == 0xFFFF) return 127;
    return unit >= 0x80 ? 0x80 : unit;  // 0x80: a character of no class
  }

 private:
  const WCHAR* limit_;
};

unsigned DigitValue(unsigned c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

using AlphabetTable = std::array<std::int8_t, 128>;

constexpr AlphabetTable MakeAlphabet(const char* alphabet, bool foldCase) {
  AlphabetTable table{};
  for (auto& entry : table) entry = -1;
  for (int i = 0; alphabet[i]; ++i) {
    const auto c = static_cast<unsigned char>(alphabet[i]);
    table[c] = static_cast<std::int8_t>(i);
    if (foldCase && c >= 'A' && c <= 'Z') table[c + 32] = static_cast<std::int8_t>(i);
  }
  return table;
}

constexpr AlphabetTable WithAliases(AlphabetTable table, const char* aliases, const char* targets,
                                    bool foldCase) {
  for (int i = 0; aliases[i]; ++i) {
    const auto alias = static_cast<unsigned char>(aliases[i]);
    table[alias] = table[static_cast<unsigned char>(targets[i])];
    if (foldCase && alias >= 'A' && alias <= 'Z') table[alias + 32] = table[alias];
  }
  return table;
}

// Letters that are easily mistaken for digits read as those digits.
constexpr AlphabetTable kBase32Digits =
    WithAliases(MakeAlphabet("0123456789ABCDEFGHKMNPQRSTUVWXYZ", true), "OIJL", "0111", true);
constexpr AlphabetTable kHexBytes =
    WithAliases(MakeAlphabet("0123456789ABCDEF", true), "OL", "01", true);
constexpr AlphabetTable kBase32Bytes =
    WithAliases(MakeAlphabet("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567", true), "01", "OL", false);
constexpr AlphabetTable kBase64Bytes = WithAliases(
    MakeAlphabet("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", false), "-_~",
    "+//", false);

// The number of digits of the largest value of `bits` bits in the radix.
unsigned DigitBudget(unsigned bits, unsigned radix) {
  std::uint64_t largest = bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
  unsigned digits = 0;
  do {
    ++digits;
    largest /= radix;
  } while (largest);
  return digits;
}

bool FitsMagnitude(std::uint64_t value, bool negative, unsigned bits) {
  if (value == 0 || bits >= 64) return true;
  const std::uint64_t magnitude = negative ? value - 1 : value;
  return (magnitude >> bits) == 0;
}

// Bytes of a bit string of `count` bits, first byte lowest. Bits after the last whole byte
// go above the bytes; where they come from a width that is not a multiple of the
// character size they are zero, so the value keeps the width.
std::uint64_t BytesFirstLowest(Wide bits, unsigned count) {
  if (count <= 8) return static_cast<std::uint64_t>(bits);
  const unsigned surplus = count % 8;
  const unsigned whole = count / 8;
  Wide result = 0;
  for (unsigned i = 0; i < whole; ++i) {
    result |= ((bits >> (count - 8 * (i + 1))) & 0xFF) << (8 * i);
  }
  result |= (bits & ((Wide{1} << surplus) - 1)) << (8 * whole);
  return static_cast<std::uint64_t>(result);
}

bool IsZeroBit(unsigned c) {
  return c == ' ' || c == '0' || c == 'O' || c == 'o' || c == '-' || c == '_';
}

template <typename Unit>
std::uint64_t Parse(unsigned width, bool isSigned, const Unit* text, const Unit** end,
                    std::int32_t radixWord) {
  std::uint32_t word = static_cast<std::uint32_t>(radixWord);
  if (radixWord < 0) {
    word = 0u - word;
    isSigned = !isSigned;
    if ((word & kRadixMask) == kRadixBitString) word &= ~kRadixMask;
  }
  const Unit* limit = (word & kKxRadixEndGiven) && end ? *end : nullptr;
  auto finish = [end](std::uint64_t value, const Unit* stop) {
    if (end) *end = stop;
    return value;
  };
  if (!text) return finish(0, text);

  const Cursor<Unit> in(limit);
  if (width == 0 || width > 64) width = 64;
  unsigned w = width;
  const unsigned narrowed = (word >> 8) & 0xFF;
  if (narrowed && narrowed < w) w = narrowed;
  unsigned radix = word & kRadixMask;
  if (radix == kRadixBitString || radix == kRadixBase64Bytes) isSigned = false;
  const unsigned magnitudeBits = isSigned ? w - 1 : w;

  if (radix == kRadixBitString) {
    Wide bits = 0;
    unsigned count = 0;
    const Unit* stop = text;
    for (const Unit* p = text; count < w;) {
      p = in.Skip(p);
      const unsigned c = in.At(p);
      if (c == 0) break;
      ++p;
      if (c < 32) continue;
      bits = (bits << 1) | (IsZeroBit(c) ? 0 : 1);
      ++count;
      stop = p;
    }
    return finish(BytesFirstLowest(bits << (w - count), w), stop);
  }
  if (radix > 36 && radix < kRadixBase32Digits) return finish(0, text);

  // Blanks, sign and radix prefix.
  const Unit* p = text;
  auto skipBlanks = [&] {
    for (;;) {
      p = in.Skip(p);
      const unsigned c = in.At(p);
      if (c == 0 || c > 32) break;
      ++p;
    }
  };
  skipBlanks();
  bool negative = false;
  if (isSigned && (in.At(p) == '-' || in.At(p) == '+')) {
    negative = in.At(p) == '-';
    ++p;
    skipBlanks();
  }
  if ((radix == 0 || radix == 16 || radix == kRadixHexBytes) && in.At(p) == '0') {
    const Unit* next = in.Skip(p + 1);
    const unsigned second = in.At(next);
    if (second == 'x' || second == 'X') {
      p = next + 1;
      radix = 16;
    } else if (second != 0 && radix == 0) {
      // A leading 0 means octal, unless an 8 or 9 follows that cannot be octal: "08" is
      // read as decimal, while in "089" the 8 ends an octal 0.
      radix = 8;
      const Unit* q = next;
      if (in.At(q) == '_') q = in.Skip(q + 1);
      const unsigned c = in.At(q);
      if (c == '8' || c == '9') {
        const Unit* r = in.Skip(q + 1);
        if (in.At(r) == '_') r = in.Skip(r + 1);
        if (DigitValue(in.At(r)) > 9) radix = 10;
      }
    }
  }
  if (radix == 0) radix = 10;

  if (radix >= kRadixBase32Digits) {
    const AlphabetTable& table = radix == kRadixBase32Digits ? kBase32Digits
                                 : radix == kRadixHexBytes   ? kHexBytes
                                 : radix == kRadixBase32Bytes ? kBase32Bytes
                                                              : kBase64Bytes;
    const unsigned charBits = radix == kRadixHexBytes ? 4 : radix == kRadixBase64Bytes ? 6 : 5;
    unsigned limitBits = w;
    if (radix == kRadixBase32Digits || radix == kRadixBase32Bytes) {
      if (limitBits > 40) limitBits = 40;
    } else if (radix == kRadixBase64Bytes) {
      const unsigned cap = width == 64 ? 48 : 24;
      if (limitBits > cap) limitBits = cap;
    }
    Wide bits = 0;
    unsigned count = 0;
    const Unit* stop = nullptr;
    while (count < limitBits) {
      p = in.Skip(p);
      const unsigned c = in.At(p);
      if (c == 0) break;
      ++p;
      const int value = c < 128 ? table[c] : -1;
      if (value < 0) continue;  // foreign characters are passed over, not an end
      const auto v = static_cast<unsigned>(value);
      if (count + charBits > limitBits) {
        const unsigned room = limitBits - count;
        const bool clean = radix == kRadixBase32Digits ? (v >> room) == 0
                                                       : (v & ((1u << (charBits - room)) - 1)) == 0;
        if (!clean) return finish(0, text);
      }
      if (radix == kRadixBase32Digits) {
        bits |= Wide{v} << count;
      } else {
        bits = (bits << charBits) | v;
      }
      count += charBits;
      stop = p;
    }
    if (!stop) return finish(0, text);
    std::uint64_t result = static_cast<std::uint64_t>(bits);
    if (radix != kRadixBase32Digits) {
      // Pad characters complete the last byte.
      for (const Unit* q = stop; count % 8 != 0;) {
        q = in.Skip(q);
        if (in.At(q) != '=') break;
        stop = ++q;
        bits <<= charBits;
        count += charBits;
      }
      result = BytesFirstLowest(bits, count);
    }
    return finish(negative ? 0 - result : result, stop);
  }

  // Digits with group separators.
  const unsigned budget = DigitBudget(magnitudeBits, radix);
  std::uint64_t value = 0;
  unsigned digits = 0;
  bool afterDigit = false;
  bool grouped = false;
  std::uint64_t groupValue = 0;
  const Unit* groupEnd = nullptr;
  const Unit* stop = nullptr;
  bool overflow = false;
  for (;;) {
    p = in.Skip(p);
    const unsigned c = in.At(p);
    if (c == '_') {
      if (!afterDigit) break;
      if (!grouped) {
        grouped = true;
        groupValue = value;
        groupEnd = stop;
      }
      afterDigit = false;
      ++p;
      continue;
    }
    const unsigned digit = DigitValue(c);
    if (digit >= radix) break;
    if (value > ~std::uint64_t{0} / radix) {
      overflow = true;
      break;
    }
    // With groups, more digits than the largest value has cannot be a fitting number,
    // whatever leading zeros would allow otherwise.
    if (++digits > budget && grouped) {
      overflow = true;
      break;
    }
    const std::uint64_t shifted = value * radix;
    value = shifted + digit;
    if (value < shifted) {
      overflow = true;
      break;
    }
    afterDigit = true;
    stop = ++p;
  }
  if (!stop) return finish(0, text);
  if (!overflow && !FitsMagnitude(value, negative, magnitudeBits)) overflow = true;
  if (overflow) {
    // The first group stands for the number only when it fits the width itself.
    if (!grouped || !FitsMagnitude(groupValue, negative, magnitudeBits)) return finish(0, text);
    value = groupValue;
    stop = groupEnd;
  }
  return finish(negative ? 0 - value : value, stop);
}

}  // namespace

std::uint64_t StrToInt(unsigned width, bool isSigned, const char* text, const char** end,
                       std::int32_t radixWord) {
  return Parse<char>(width, isSigned, text, end, radixWord);
}

std::uint64_t KxParseIntUtf16(unsigned width, bool isSigned, const WCHAR* text,
                              const WCHAR** end, std::int32_t radixWord) {
  return Parse<WCHAR>(width, isSigned, text, end, radixWord);
}

std::int64_t StrToI64(const char* text, const char** end, std::int32_t radixWord) {
  return static_cast<std::int64_t>(StrToInt(64, true, text, end, radixWord));
}

std::int32_t StrToI32(const char* text, const char** end, std::int32_t radixWord) {
  return static_cast<std::int32_t>(StrToInt(32, true, text, end, radixWord));
}

std::uint64_t StrToU64(const char* text, const char** end, std::int32_t radixWord) {
  return StrToInt(64, false, text, end, radixWord);
}

std::uint32_t StrToU32(const char* text, const char** end, std::int32_t radixWord) {
  return static_cast<std::uint32_t>(StrToInt(32, false, text, end, radixWord));
}
