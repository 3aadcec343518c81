#include "lib/base/kx_codec.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

#include "lib/base/kx_codec_copy.h"
#include "lib/base/kx_wire_le.h"

namespace {

using Byte = std::uint8_t;

// A method routine: fills out (capacity cap) from in, reports the length, raises *overflow
// when the output does not fit or the input is malformed.
using MethodFn = void (*)(KxCompressState* state, Byte* out, std::uint16_t* outLength,
                          std::uint16_t cap, const Byte* in, std::uint16_t inLength,
                          Byte* overflow);

// ---- Group templates ---------------------------------------------------------------------

// The decoder and encoder take the fixed fields from these templates, never from the
// caller's state: only the rotation counters live in the state, and they are masked on
// every use, so a damaged state can garble data but never index outside a list.
struct GroupTemplate {
  std::uint8_t codeBits;
  std::uint16_t offsetMask;
  std::uint16_t first;
  std::uint16_t prefixCode;
  std::uint8_t prefixMask;
  std::uint8_t prefixValue;
  std::uint8_t prefixBits;
};

// Real groups, then the escape group (size 1), then the end record.
constexpr GroupTemplate kByteGroups[7] = {
    {3, 1, 0, 0b00 << 1, 0xC0, 0x00, 2},   {4, 3, 2, 0b10 << 2, 0xC0, 0x80, 2},
    {6, 7, 6, 0b110 << 3, 0xE0, 0xC0, 3},  {7, 15, 14, 0b010 << 4, 0xE0, 0x40, 3},
    {9, 63, 30, 0b011 << 6, 0xE0, 0x60, 3}, {3, 0, 94, 0b111, 0xE0, 0xE0, 3},
    {0, 0, 95, 0, 0, 0, 0}};
constexpr GroupTemplate kWordGroups[5] = {
    {4, 3, 0, 0b00 << 2, 0xC0, 0x00, 2},    {5, 7, 4, 0b10 << 3, 0xC0, 0x80, 2},
    {9, 127, 12, 0b01 << 7, 0xC0, 0x40, 2}, {2, 0, 140, 0b11, 0xC0, 0xC0, 2},
    {0, 0, 141, 0, 0, 0, 0}};
constexpr GroupTemplate kDwordGroups[6] = {
    {5, 7, 0, 0b00 << 3, 0xC0, 0x00, 2},     {6, 15, 8, 0b10 << 4, 0xC0, 0x80, 2},
    {8, 31, 24, 0b010 << 5, 0xE0, 0x40, 3},  {11, 255, 56, 0b011 << 8, 0xE0, 0x60, 3},
    {2, 0, 312, 0b11, 0xC0, 0xC0, 2},        {0, 0, 313, 0, 0, 0, 0}};

// The group each pattern of the next 8 bits starts, so that a decoder finds it in one step.
template <std::size_t N>
constexpr std::array<std::uint8_t, 256> PrefixGroups(const GroupTemplate (&templates)[N]) {
  std::array<std::uint8_t, 256> table{};
  for (std::size_t next8 = 0; next8 < 256; ++next8) {
    std::size_t g = N - 2;  // the escape group; the prefixes cover every pattern
    for (std::size_t i = 0; i <= N - 2; ++i) {
      if ((next8 & templates[i].prefixMask) == templates[i].prefixValue) {
        g = i;
        break;
      }
    }
    table[next8] = static_cast<std::uint8_t>(g);
  }
  return table;
}
constexpr std::array<std::uint8_t, 256> kBytePrefixGroups = PrefixGroups(kByteGroups);
constexpr std::array<std::uint8_t, 256> kWordPrefixGroups = PrefixGroups(kWordGroups);
constexpr std::array<std::uint8_t, 256> kDwordPrefixGroups = PrefixGroups(kDwordGroups);

template <std::size_t N>
void BuildGroups(KxCodecGroup (&groups)[N], const GroupTemplate (&templates)[N]) {
  for (std::size_t g = 0; g < N; ++g) {
    const GroupTemplate& t = templates[g];
    groups[g] = KxCodecGroup{static_cast<std::uint8_t>(g), t.codeBits, t.offsetMask, t.first, 0,
                             t.prefixCode, t.prefixMask, t.prefixValue, t.prefixBits};
  }
}

// ---- Bit streams -------------------------------------------------------------------------

// Most significant bit first. Bytes that do not fit raise the overflow flag and are
// dropped; the caller checks the flag at the end.
class BitWriter {
 public:
  BitWriter(Byte* out, std::size_t begin, std::size_t cap, Byte* overflow)
      : out_(out), pos_(begin), cap_(cap), overflow_(overflow) {}

  void Put(std::uint32_t value, unsigned bits) {
    acc_ = (acc_ << bits) | (value & ((1u << bits) - 1));
    count_ += bits;
    while (count_ >= 8) {
      count_ -= 8;
      Emit(static_cast<Byte>(acc_ >> count_));
    }
  }
  // Writes the last partial byte with zero bits below; returns the bytes written.
  std::size_t Finish() {
    if (count_ > 0) Emit(static_cast<Byte>(acc_ << (8 - count_)));
    count_ = 0;
    return pos_;
  }

 private:
  void Emit(Byte b) {
    if (pos_ < cap_) {
      out_[pos_++] = b;
    } else {
      *overflow_ = 1;
    }
  }
  Byte* out_;
  std::size_t pos_;
  std::size_t cap_;
  Byte* overflow_;
  std::uint64_t acc_ = 0;
  unsigned count_ = 0;
};

// Past the end of the input every bit reads as zero, as the format defines.
class BitReader {
 public:
  BitReader(const Byte* in, std::size_t begin, std::size_t length)
      : in_(in), pos_(begin), length_(length) {}

  std::uint32_t Peek8() {
    Fill(8);
    return static_cast<std::uint32_t>(acc_ >> (count_ - 8)) & 0xFF;
  }
  std::uint32_t Get(unsigned bits) {
    if (bits == 0) return 0;
    Fill(bits);
    count_ -= bits;
    return static_cast<std::uint32_t>(acc_ >> count_) & ((1u << bits) - 1);
  }

 private:
  // Tops the store up to at least 57 bits at once, so that most reads find their bits there.
  void Fill(unsigned bits) {
    if (count_ >= bits) return;
    while (count_ <= 56) {
      acc_ = (acc_ << 8) | (pos_ < length_ ? in_[pos_] : 0);
      ++pos_;
      count_ += 8;
    }
  }
  const Byte* in_;
  std::size_t pos_;
  std::size_t length_;
  std::uint64_t acc_ = 0;
  unsigned count_ = 0;
};

// ---- Adaptive lists ----------------------------------------------------------------------

template <typename Unit, std::size_t Groups>
struct AdaptiveList {
  static constexpr std::size_t kEscapeGroup = Groups - 2;
  Unit* list;
  KxCodecGroup* groups;  // only the counters are used
  const GroupTemplate (&t)[Groups];

  std::size_t Escape() const { return t[kEscapeGroup].first; }

  std::size_t GroupOf(std::size_t pos) const {
    std::size_t g = kEscapeGroup;
    while (g > 0 && t[g].first > pos) --g;
    return g;
  }

  // A unit climbs one group each time it is used, into the rotating slot of the group
  // above; one pushed out of the last real group lands on the escape position.
  void Move(std::size_t g, std::size_t pos) {
    if (g == 0) {
      groups[0].counter = static_cast<std::uint16_t>((pos - t[0].first) & t[0].offsetMask);
      return;
    }
    const GroupTemplate& previous = t[g - 1];
    std::uint16_t& counter = groups[g - 1].counter;
    counter = static_cast<std::uint16_t>((counter + 1) & previous.offsetMask);
    std::swap(list[pos], list[previous.first + counter]);
  }

  const std::array<std::uint8_t, 256>& prefixGroups;

  // The group whose prefix matches the next bits.
  std::size_t MatchPrefix(std::uint32_t next8) const { return prefixGroups[next8 & 0xFF]; }
};

struct Adaptive {
  AdaptiveList<Byte, 7> bytes;
  AdaptiveList<std::uint16_t, 5> words;
  AdaptiveList<std::uint32_t, 6> dwords;

  explicit Adaptive(KxCompressState* s)
      : bytes{s->byteList, s->byteGroups, kByteGroups, kBytePrefixGroups},
        words{s->wordList, s->wordGroups, kWordGroups, kWordPrefixGroups},
        dwords{s->dwordList, s->dwordGroups, kDwordGroups, kDwordPrefixGroups} {}

  struct Placed {
    std::size_t group;
    std::size_t pos;
    bool escaped;
  };

  // Writes the group code of a unit; a unit not in the list goes to the escape position
  // and the caller writes it raw.
  template <typename Unit, std::size_t G>
  static Placed Place(AdaptiveList<Unit, G>& l, Unit value, BitWriter& bits) {
    const std::size_t escape = l.Escape();
    const std::size_t pos =
        static_cast<std::size_t>(std::find(l.list, l.list + escape, value) - l.list);
    if (pos == escape) l.list[escape] = value;
    const std::size_t g = l.GroupOf(pos);
    const GroupTemplate& t = l.t[g];
    bits.Put(t.prefixCode | static_cast<std::uint32_t>(pos - t.first), t.codeBits);
    return {g, pos, pos == escape};
  }

  void PutByte(Byte value, BitWriter& bits) {
    const Placed p = Place(bytes, value, bits);
    if (p.escaped) bits.Put(value, 8);
    bytes.Move(p.group, p.pos);
  }
  void PutWord(std::uint16_t value, BitWriter& bits) {
    const Placed p = Place(words, value, bits);
    if (p.escaped) {
      PutByte(static_cast<Byte>(value), bits);
      PutByte(static_cast<Byte>(value >> 8), bits);
    }
    words.Move(p.group, p.pos);
  }
  void PutDword(std::uint32_t value, BitWriter& bits) {
    const Placed p = Place(dwords, value, bits);
    if (p.escaped) {
      PutWord(static_cast<std::uint16_t>(value), bits);
      PutWord(static_cast<std::uint16_t>(value >> 16), bits);
    }
    dwords.Move(p.group, p.pos);
  }

  // Reads a group code; for the escape group the raw unit comes from `raw` and is stored at
  // the escape position first.
  template <typename Unit, std::size_t G, typename Raw>
  static Unit Take(AdaptiveList<Unit, G>& l, BitReader& bits, Raw raw) {
    const std::size_t g = l.MatchPrefix(bits.Peek8());
    const GroupTemplate& t = l.t[g];
    // The code is the prefix followed by the offset in the group: one read takes both.
    const std::size_t pos = t.first + (bits.Get(t.codeBits) & t.offsetMask);
    if (g == l.kEscapeGroup) l.list[pos] = raw();
    const Unit value = l.list[pos];
    l.Move(g, pos);
    return value;
  }

  Byte GetByte(BitReader& bits) {
    return Take(bytes, bits, [&] { return static_cast<Byte>(bits.Get(8)); });
  }
  std::uint16_t GetWord(BitReader& bits) {
    return Take(words, bits, [&] {
      const Byte low = GetByte(bits);
      const Byte high = GetByte(bits);
      return static_cast<std::uint16_t>(low | high << 8);
    });
  }
  std::uint32_t GetDword(BitReader& bits) {
    return Take(dwords, bits, [&] {
      const std::uint32_t low = GetWord(bits);
      const std::uint32_t high = GetWord(bits);
      return low | high << 16;
    });
  }
};

// unitBytes: 1, 2 or 4 for modes 5, 6, 7. Smaller tails go through the narrower modes.
void AdaptiveCompress(unsigned unitBytes, KxCompressState* state, Byte* out,
                      std::uint16_t* outLength, std::uint16_t cap, const Byte* in,
                      std::uint16_t inLength, Byte* overflow) {
  if (!state || state->tag != kKxCompressStateTag || cap < 2) {
    *overflow = 1;
    return;
  }
  KxStoreLe16(out, inLength);
  // A block that does not fit must leave the lists as they were, or the receiver, which
  // never sees the block, would fall out of step.
  const KxCompressState saved = *state;
  Adaptive codec(state);
  BitWriter bits(out, 2, cap, overflow);
  std::size_t i = 0;
  if (unitBytes == 4) {
    for (; i + 4 <= inLength && !*overflow; i += 4) codec.PutDword(KxLoadLe32(in + i), bits);
  }
  if (unitBytes >= 2) {
    for (; i + 2 <= inLength && !*overflow; i += 2) codec.PutWord(KxLoadLe16(in + i), bits);
  }
  for (; i < inLength && !*overflow; ++i) codec.PutByte(in[i], bits);
  const std::size_t length = bits.Finish();
  if (*overflow) {
    *state = saved;
    return;
  }
  if (outLength) *outLength = static_cast<std::uint16_t>(length);
}

void AdaptiveDecompress(unsigned unitBytes, KxCompressState* state, Byte* out,
                        std::uint16_t* outLength, std::uint16_t cap, const Byte* in,
                        std::uint16_t inLength, Byte* overflow) {
  if (!state || state->tag != kKxCompressStateTag || inLength < 2) {
    *overflow = 1;
    return;
  }
  const std::uint16_t length = KxLoadLe16(in);
  if (length > cap) {
    *overflow = 1;
    return;
  }
  // From here on nothing can fail: bits past the input read as zero, and every decoded
  // position lies inside its list.
  Adaptive codec(state);
  BitReader bits(in, 2, inLength);
  std::size_t i = 0;
  if (unitBytes == 4) {
    for (; i + 4 <= length; i += 4) KxStoreLe32(out + i, codec.GetDword(bits));
  }
  if (unitBytes >= 2) {
    for (; i + 2 <= length; i += 2) KxStoreLe16(out + i, codec.GetWord(bits));
  }
  for (; i < length; ++i) out[i] = codec.GetByte(bits);
  if (outLength) *outLength = length;
}

// ---- Run-length modes --------------------------------------------------------------------

// Record: literal count L, run length R, the run value (one unit), then L literal units.
struct RunLength {
  unsigned unit;     // bytes a unit
  unsigned stretch;  // equal units in a row that end a literal stretch
  bool cutAtWindowEnd;  // a shorter equal stretch that reaches the window end also ends it
  bool copyTail;        // bytes short of a whole unit travel as they are
};

constexpr RunLength kMode1{2, 4, true, true};
constexpr RunLength kMode2{1, 7, false, false};
constexpr RunLength kMode10{3, 2, true, true};
constexpr RunLength kMode11{4, 2, true, true};

// The mode is a template argument: units are 1 to 4 bytes and compared for every byte of a
// block, so the comparison must compile to one load and compare, not a call or a switch.
template <const RunLength& M>
bool UnitsEqual(const Byte* x, const Byte* y) {
  if constexpr (M.unit == 1) return x[0] == y[0];
  else if constexpr (M.unit == 2) return KxLoadLe16(x) == KxLoadLe16(y);
  else if constexpr (M.unit == 4) return KxLoadLe32(x) == KxLoadLe32(y);
  else return std::memcmp(x, y, M.unit) == 0;
}

// Units of a literal stretch that starts at unit `from`: it ends where the first stretch of
// M.stretch equal units begins (with cutAtWindowEnd also a shorter one of at least two that
// reaches the window's end), or at the window's end. One pass: the first run to reach the
// stretch length starts the earliest such stretch, since runs are maximal.
template <const RunLength& M>
std::size_t LiteralUnits(const Byte* in, std::size_t from, std::size_t windowEnd) {
  static_assert(M.stretch >= 2);
  constexpr std::size_t u = M.unit;
  std::size_t runStart = from;
  std::size_t p = from + 1;
  while (p < windowEnd) {
    if constexpr (u == 1) {
      // Bytes that cannot be shrunk differ from their neighbour almost everywhere: eight
      // neighbour comparisons at once, single bytes only around two that are equal.
      constexpr std::uint64_t kLow = 0x0101010101010101u;
      constexpr std::uint64_t kHigh = 0x8080808080808080u;
      while (p + 8 <= windowEnd) {
        std::uint64_t here, before;
        std::memcpy(&here, in + p, 8);
        std::memcpy(&before, in + p - 1, 8);
        const std::uint64_t diff = here ^ before;
        if (((diff - kLow) & ~diff & kHigh) != 0) break;
        runStart = p + 7;
        p += 8;
      }
    }
    const std::size_t stop = u == 1 ? std::min(windowEnd, p + 8) : windowEnd;
    for (; p < stop; ++p) {
      if (!UnitsEqual<M>(in + p * u, in + (p - 1) * u)) {
        runStart = p;
      } else if (p - runStart + 1 == M.stretch) {
        return runStart - from;
      }
    }
  }
  if (M.cutAtWindowEnd && windowEnd - runStart >= 2) return runStart - from;
  return windowEnd - from;
}

template <const RunLength& M>
void RunLengthCompress(Byte* out, std::uint16_t* outLength, std::uint16_t cap, const Byte* in,
                       std::uint16_t inLength, Byte* overflow) {
  constexpr std::size_t u = M.unit;
  const std::size_t n = inLength / u;
  auto unit = [&](std::size_t k) { return in + k * u; };

  std::size_t w = 0;
  std::size_t i = 0;
  while (i < n) {
    if (cap - w < 2 + u) {
      *overflow = 1;
      return;
    }
    std::size_t run = 1;
    while (i + run < n && run < 255 && UnitsEqual<M>(unit(i + run), unit(i))) ++run;
    const Byte* value = unit(i);
    i += run;
    std::size_t literals = 0;
    if (i < n) literals = LiteralUnits<M>(in, i, std::min(n, i + 254));
    if (2 + u + literals * u > cap - w) {
      *overflow = 1;
      return;
    }
    out[w++] = static_cast<Byte>(literals);
    out[w++] = static_cast<Byte>(run);
    std::memcpy(out + w, value, u);
    w += u;
    std::memcpy(out + w, unit(i), literals * u);
    w += literals * u;
    i += literals;
  }
  const std::size_t tail = inLength - n * u;
  if (tail > cap - w) {
    *overflow = 1;
    return;
  }
  std::memcpy(out + w, in + n * u, tail);
  w += tail;
  if (outLength) *outLength = static_cast<std::uint16_t>(w);
}

// step 2 writes every decoded byte into every second output byte (mode 3).
void RunLengthDecompress(const RunLength& m, std::size_t step, Byte* out,
                         std::uint16_t* outLength, std::uint16_t cap, const Byte* in,
                         std::uint16_t inLength, Byte* overflow) {
  const std::size_t u = m.unit;
  std::size_t r = 0;
  std::size_t w = 0;
  while (r < inLength) {
    const std::size_t left = inLength - r;
    if (left < 2 + u) {
      if (m.copyTail && left < u && left <= cap - w) {
        std::memcpy(out + w, in + r, left);
        w += left;
        break;
      }
      *overflow = 1;
      return;
    }
    const std::size_t literals = in[r];
    const std::size_t run = in[r + 1];
    const Byte* value = in + r + 2;
    const std::size_t recordLength = 2 + u + literals * u;
    if (recordLength > left || (run + literals) * u * step > cap - w) {
      *overflow = 1;
      return;
    }
    if (step == 1) {
      if (u == 1) {
        std::memset(out + w, value[0], run);
        w += run;
      } else {
        for (std::size_t k = 0; k < run; ++k, w += u) std::memcpy(out + w, value, u);
      }
      std::memcpy(out + w, value + u, literals * u);
      w += literals * u;
    } else {
      for (std::size_t k = 0; k < run; ++k, w += step) out[w] = value[0];
      for (std::size_t k = 0; k < literals; ++k, w += step) out[w] = value[1 + k];
    }
    r += recordLength;
  }
  if (outLength) *outLength = static_cast<std::uint16_t>(w);
}

// ---- Zero-byte elimination ---------------------------------------------------------------

// Sparse form: bitmap (bit i set = byte i non-zero), the non-zero bytes, zero padding to a
// multiple of 4 for the whole block, trailer 1, n low, n high.
// Plain form: the bytes, padding, trailer 0, n low, n high.
constexpr std::size_t RoundUp4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

void ZeroCompress(Byte* out, std::uint16_t* outLength, std::uint16_t cap, const Byte* in,
                  std::uint16_t inLength, Byte* overflow) {
  const std::size_t n = inLength;
  const std::size_t zeros = static_cast<std::size_t>(std::count(in, in + n, Byte{0}));
  const std::size_t bitmapBytes = (n + 7) / 8;
  const std::size_t sparse = RoundUp4(n - zeros + bitmapBytes + 3);
  const std::size_t plain = RoundUp4(n + 3);
  const bool useSparse = sparse < plain;
  const std::size_t total = useSparse ? sparse : plain;
  if (total > cap) {
    *overflow = 1;
    return;
  }
  std::size_t w;
  if (useSparse) {
    std::memset(out, 0, bitmapBytes);
    w = bitmapBytes;
    for (std::size_t i = 0; i < n; ++i) {
      if (in[i]) {
        out[i / 8] = static_cast<Byte>(out[i / 8] | 1u << (i % 8));
        out[w++] = in[i];
      }
    }
  } else {
    std::memcpy(out, in, n);
    w = n;
  }
  std::memset(out + w, 0, total - 3 - w);
  out[total - 3] = useSparse ? 1 : 0;
  out[total - 2] = static_cast<Byte>(n);
  out[total - 1] = static_cast<Byte>(n >> 8);
  if (outLength) *outLength = static_cast<std::uint16_t>(total);
}

// Everything the trailer announces is checked against the block before a byte is written:
// the block comes from a peer.
void ZeroDecompress(Byte* out, std::uint16_t* outLength, std::uint16_t cap, const Byte* in,
                    std::uint16_t inLength, Byte* overflow) {
  if (inLength < 3 || inLength % 4 != 0) {
    *overflow = 1;
    return;
  }
  const std::size_t n = KxLoadLe16(in + inLength - 2);
  const Byte form = in[inLength - 3];
  const std::size_t body = inLength - 3u;
  if (n > cap || form > 1) {
    *overflow = 1;
    return;
  }
  if (form == 0) {
    if (n > body) {
      *overflow = 1;
      return;
    }
    std::memcpy(out, in, n);
  } else {
    const std::size_t bitmapBytes = (n + 7) / 8;
    if (bitmapBytes > body) {
      *overflow = 1;
      return;
    }
    std::size_t nonZero = 0;
    for (std::size_t i = 0; i < n / 8; ++i) nonZero += static_cast<std::size_t>(__builtin_popcount(in[i]));
    if (n % 8) nonZero += static_cast<std::size_t>(__builtin_popcount(in[n / 8] & ((1u << (n % 8)) - 1)));
    if (nonZero > body - bitmapBytes) {
      *overflow = 1;
      return;
    }
    const Byte* data = in + bitmapBytes;
    for (std::size_t i = 0; i < n; ++i) {
      out[i] = (in[i / 8] >> (i % 8)) & 1 ? *data++ : Byte{0};
    }
  }
  if (outLength) *outLength = static_cast<std::uint16_t>(n);
}

// ---- Method tables -----------------------------------------------------------------------

void Copy(KxCompressState*, Byte* out, std::uint16_t* outLength, std::uint16_t cap,
          const Byte* in, std::uint16_t inLength, Byte* overflow) {
  KxCodecCopy(out, outLength, cap, in, inLength, overflow);
}

template <const RunLength& M>
void RunCompress(KxCompressState*, Byte* out, std::uint16_t* outLength, std::uint16_t cap,
                 const Byte* in, std::uint16_t inLength, Byte* overflow) {
  RunLengthCompress<M>(out, outLength, cap, in, inLength, overflow);
}
template <const RunLength& M, std::size_t Step>
void RunDecompress(KxCompressState*, Byte* out, std::uint16_t* outLength, std::uint16_t cap,
                   const Byte* in, std::uint16_t inLength, Byte* overflow) {
  RunLengthDecompress(M, Step, out, outLength, cap, in, inLength, overflow);
}
template <unsigned UnitBytes>
void AdaptCompress(KxCompressState* state, Byte* out, std::uint16_t* outLength,
                   std::uint16_t cap, const Byte* in, std::uint16_t inLength, Byte* overflow) {
  AdaptiveCompress(UnitBytes, state, out, outLength, cap, in, inLength, overflow);
}
template <unsigned UnitBytes>
void AdaptDecompress(KxCompressState* state, Byte* out, std::uint16_t* outLength,
                     std::uint16_t cap, const Byte* in, std::uint16_t inLength, Byte* overflow) {
  AdaptiveDecompress(UnitBytes, state, out, outLength, cap, in, inLength, overflow);
}
void ZeroPack(KxCompressState*, Byte* out, std::uint16_t* outLength, std::uint16_t cap,
              const Byte* in, std::uint16_t inLength, Byte* overflow) {
  ZeroCompress(out, outLength, cap, in, inLength, overflow);
}
void ZeroUnpack(KxCompressState*, Byte* out, std::uint16_t* outLength, std::uint16_t cap,
                const Byte* in, std::uint16_t inLength, Byte* overflow) {
  ZeroDecompress(out, outLength, cap, in, inLength, overflow);
}

constexpr int kModeCount = 21;

constexpr MethodFn kCompress[kModeCount] = {
    Copy,    RunCompress<kMode1>, RunCompress<kMode2>, nullptr, nullptr,
    AdaptCompress<1>, AdaptCompress<2>, AdaptCompress<4>, nullptr, nullptr,
    RunCompress<kMode10>, RunCompress<kMode11>, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr,
    ZeroPack};
constexpr MethodFn kDecompress[kModeCount] = {
    Copy,    RunDecompress<kMode1, 1>, RunDecompress<kMode2, 1>, RunDecompress<kMode2, 2>, nullptr,
    AdaptDecompress<1>, AdaptDecompress<2>, AdaptDecompress<4>, nullptr, nullptr,
    RunDecompress<kMode10, 1>, RunDecompress<kMode11, 1>, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr,
    ZeroUnpack};

bool Run(const MethodFn (&table)[kModeCount], KxCompressState* state, int mode, void* output,
         std::uint16_t* outputLength, std::uint16_t capacity, const void* input,
         std::uint16_t inputLength) {
  if (outputLength) *outputLength = 0;
  if (mode < 0 || mode >= kModeCount || !table[mode]) return false;
  if ((!output && capacity != 0) || (!input && inputLength != 0)) return false;
  // Empty buffers may come as null; the routines always get real addresses.
  static const Byte kNoInput[1] = {0};
  Byte noOutput[1];
  if (!input) input = kNoInput;
  if (!output) output = noOutput;
  std::uint16_t length = 0;
  Byte overflow = 0;
  table[mode](state, static_cast<Byte*>(output), &length, capacity,
              static_cast<const Byte*>(input), inputLength, &overflow);
  if (overflow) return false;
  if (outputLength) *outputLength = length;
  return true;
}

}  // namespace

std::uint16_t KxCompressWorkSize() { return sizeof(KxCompressState); }

KxCompressState* KxCompressInitState(KxCompressState* state) {
  if (!state) return state;
  std::memset(static_cast<void*>(state), 0, sizeof *state);
  state->tag = kKxCompressStateTag;
  BuildGroups(state->byteGroups, kByteGroups);
  BuildGroups(state->wordGroups, kWordGroups);
  BuildGroups(state->dwordGroups, kDwordGroups);
  return state;
}

bool KxCompress(KxCompressState* state, int mode, void* output, std::uint16_t* outputLength,
                std::uint16_t capacity, const void* input, std::uint16_t inputLength) {
  return Run(kCompress, state, mode, output, outputLength, capacity, input, inputLength);
}

bool KxDecompress(KxCompressState* state, int mode, void* output, std::uint16_t* outputLength,
                  std::uint16_t capacity, const void* input, std::uint16_t inputLength) {
  return Run(kDecompress, state, mode, output, outputLength, capacity, input, inputLength);
}
