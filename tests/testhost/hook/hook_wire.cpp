/*
 * Packs and unpacks the run-length groups of the drawing stream, and supplies the starting palette
 * and the tile geometry. One pair of functions, taking the unit size as a parameter, serves the
 * byte, word, triple and quad methods; the public functions only choose the unit. Index lists have
 * their own pair, which codes steps between values instead of the values. A group's header holds a
 * literal count, a run count and the run's value, and the unpackers write the run before the
 * literals. Apart from the palette, built once and then shared, no state is kept between calls.
 */
#include "hook/hook_wire.h"

#include <algorithm>
#include <cstring>

namespace pgr_testhost::hook {
namespace {

// Groups of literal count, run count, a value of `unit` bytes and the literals.
Bytes PackUnits(const Bytes& in, std::size_t unit) {
  // Bytes at the end that do not fill a whole unit are dropped, so callers pass a length that is a
  // multiple of the unit.
  Bytes out;
  const std::size_t n = in.size() / unit;
  auto same = [&](std::size_t a, std::size_t b) {
    return std::memcmp(&in[a * unit], &in[b * unit], unit) == 0;
  };
  std::size_t i = 0;
  std::vector<std::size_t> literals;
  // A literal group still carries a value field, filled with zeros, because the reader expects a
  // header of 2 + unit bytes whatever the counts are.
  auto flush = [&] {
    if (literals.empty()) return;
    out.push_back(static_cast<std::uint8_t>(literals.size()));
    out.push_back(0);
    out.insert(out.end(), unit, 0);
    for (std::size_t at : literals) out.insert(out.end(), in.begin() + at * unit, in.begin() + (at + 1) * unit);
    literals.clear();
  };
  while (i < n) {
    std::size_t run = 1;
    while (i + run < n && run < 255 && same(i, i + run)) ++run;
    // Shorter repeats join the literals, as a run group would cost a header of its own. With
    // one-byte units 7 7 7 9 9 becomes 0 3 7, then 2 0 0 9 9. A run of 300 is cut at 255, the most
    // a count byte holds, and goes on with 45.
    if (run >= 3) {
      flush();
      out.push_back(0);
      out.push_back(static_cast<std::uint8_t>(run));
      out.insert(out.end(), in.begin() + i * unit, in.begin() + (i + 1) * unit);
      i += run;
    } else {
      literals.push_back(i++);
      if (literals.size() == 255) flush();
    }
  }
  flush();
  return out;
}

Bytes UnpackUnits(const std::uint8_t* p, std::size_t n, std::size_t capacity, std::size_t unit) {
  Bytes out;
  std::size_t at = 0;
  const std::size_t header = 2 + unit;
  // `at` never passes n, since both advances are checked first; the unsigned subtraction therefore
  // cannot wrap.
  while (n - at >= header) {
    const std::size_t l = p[at], r = p[at + 1];
    const std::uint8_t* v = p + at + 2;
    at += header;
    if (out.size() + r * unit > capacity) break;
    for (std::size_t k = 0; k < r; ++k) out.insert(out.end(), v, v + unit);
    // The group's run is already written here, so literals that are cut short or do not fit lose
    // only themselves.
    if (n - at < l * unit || out.size() + l * unit > capacity) break;
    out.insert(out.end(), p + at, p + at + l * unit);
    at += l * unit;
  }
  return out;
}

}  // namespace

Bytes PackByteRuns(const Bytes& in) { return PackUnits(in, 1); }
Bytes PackWordRuns(const Bytes& in) { return PackUnits(in, 2); }
Bytes PackTripleRuns(const Bytes& in) { return PackUnits(in, 3); }
Bytes PackQuadRuns(const Bytes& in) { return PackUnits(in, 4); }
Bytes UnpackByteRuns(const std::uint8_t* p, std::size_t n, std::size_t c) { return UnpackUnits(p, n, c, 1); }
// An odd last byte is ignored, here and for the quads.
Bytes UnpackWordRuns(const std::uint8_t* p, std::size_t n, std::size_t c) { return UnpackUnits(p, n & ~std::size_t{1}, c, 2); }
Bytes UnpackTripleRuns(const std::uint8_t* p, std::size_t n, std::size_t c) { return UnpackUnits(p, n, c, 3); }
Bytes UnpackQuadRuns(const std::uint8_t* p, std::size_t n, std::size_t c) { return UnpackUnits(p, n & ~std::size_t{1}, c, 4); }

Bytes PackDeltas(const std::vector<std::uint16_t>& values) {
  Bytes out;
  std::uint16_t acc = 0;
  std::size_t i = 0;
  while (i < values.size()) {
    // A run of equal steps first, then literal steps up to the next such run.
    const std::uint16_t d = static_cast<std::uint16_t>(values[i] - acc);
    std::size_t run = 1;
    // Steps are taken modulo 65536, so a list may fall or wrap. The first step counts from 0: 5 10
    // 15 20 is one run of four steps of 5.
    while (i + run < values.size() && run < 255 &&
           static_cast<std::uint16_t>(values[i + run] - values[i + run - 1]) == d)
      ++run;
    if (run >= 3) {
      Put8(&out, 0);
      Put8(&out, static_cast<unsigned>(run));
      Put16(&out, d);
      acc = values[i + run - 1];
      i += run;
      continue;
    }
    std::size_t l = 0;
    Bytes lits;
    // The first literal is taken without looking ahead, because the outer loop has just found no
    // run there and has to move on. For 1 5 6 7 8 the literals are the steps 1 and 4, then a run
    // of three steps of 1 follows.
    while (i < values.size() && l < 255) {
      if (l > 0 && i + 2 < values.size() &&
          static_cast<std::uint16_t>(values[i + 1] - values[i]) == static_cast<std::uint16_t>(values[i] - acc) &&
          static_cast<std::uint16_t>(values[i + 2] - values[i + 1]) == static_cast<std::uint16_t>(values[i] - acc))
        break;
      Put16(&lits, static_cast<std::uint16_t>(values[i] - acc));
      acc = values[i++];
      ++l;
    }
    Put8(&out, static_cast<unsigned>(l));
    Put8(&out, 0);
    Put16(&out, 0);
    out.insert(out.end(), lits.begin(), lits.end());
  }
  return out;
}

std::vector<std::uint16_t> UnpackDeltas(const std::uint8_t* p, std::size_t n, std::uint16_t mask,
                                        std::size_t capacity) {
  std::vector<std::uint16_t> out;
  n &= ~std::size_t{1};
  std::size_t at = 0;
  std::uint16_t acc = 0;
  while (n - at >= 4) {
    const std::size_t l = p[at], r = p[at + 1];
    const std::uint16_t d = static_cast<std::uint16_t>(p[at + 2] | p[at + 3] << 8);
    at += 4;
    // The capacity is in bytes and a value takes two, hence the doubling.
    if ((out.size() + r) * 2 > capacity) break;
    for (std::size_t k = 0; k < r; ++k) out.push_back(acc = static_cast<std::uint16_t>((acc + d) & mask));
    if (n - at < l * 2 || (out.size() + l) * 2 > capacity) break;
    for (std::size_t k = 0; k < l; ++k, at += 2)
      out.push_back(acc = static_cast<std::uint16_t>((acc + (p[at] | p[at + 1] << 8)) & mask));
  }
  return out;
}

const std::array<std::uint32_t, 256>& DefaultPalette() {
  static const std::array<std::uint32_t, 256> palette = [] {
    std::array<std::uint32_t, 256> p{};
    auto rgb = [](unsigned r, unsigned g, unsigned b) { return r << 16 | g << 8 | b; };
    const unsigned first[10][3] = {{0, 0, 0},     {128, 0, 0},   {0, 128, 0},     {128, 128, 0},   {0, 0, 128},
                                   {128, 0, 128}, {0, 128, 128}, {192, 192, 192}, {192, 220, 192}, {166, 202, 240}};
    for (int i = 0; i < 10; ++i) p[static_cast<std::size_t>(i)] = rgb(first[i][0], first[i][1], first[i][2]);
    std::size_t at = 10;
    for (unsigned r = 0; r < 6; ++r)
      for (unsigned g = 0; g < 6; ++g)
        for (unsigned b = 0; b < 6; ++b) {
          // The eight corners are already among the first and last ten colours. That leaves 216 -
          // 8 = 208 entries, at 10 to 217; 28 greys and the last ten then fill the table to
          // exactly 256.
          const bool corner = (r == 0 || r == 5) && (g == 0 || g == 5) && (b == 0 || b == 5);
          if (!corner) p[at++] = rgb(r * 51, g * 51, b * 51);
        }
    for (unsigned i = 1; i <= 28; ++i) {
      const unsigned v = i * 255 / 29;
      p[at++] = rgb(v, v, v);
    }
    const unsigned last[10][3] = {{255, 252, 240}, {160, 160, 164}, {128, 128, 128}, {255, 0, 0},   {0, 255, 0},
                                  {255, 255, 0},   {0, 0, 255},     {255, 0, 255},   {0, 255, 255}, {255, 255, 255}};
    for (int i = 0; i < 10; ++i) p[at++] = rgb(last[i][0], last[i][1], last[i][2]);
    return p;
  }();
  return palette;
}

int TileParams::SlotBytes() const {
  int most = 0;
  for (int f = 0; f < 8; ++f) most = std::max(most, TileBytes(f));
  return most;
}

TileParams FitTiles(std::uint32_t budgetBytes) {
  TileParams t;
  // Width by format so that a row is 4 to 16 bytes, height filling 64 bytes (48 for 24 bits).
  t.width = {32, 32, 16, 16, 8, 4, 4, 4};
  t.height = {16, 16, 16, 8, 8, 8, 4, 4};
  std::uint32_t slots = 4096;
  // SlotBytes() reads the widths and heights, so they must be set before this loop. For 65536
  // bytes the quarter is 16384, and halving from 4096 stops at 256 slots of 64 bytes. The count
  // never drops below 2, however small the budget.
  while (slots > 2 && static_cast<std::uint64_t>(slots) * static_cast<std::uint32_t>(t.SlotBytes()) > budgetBytes / 4)
    slots /= 2;
  t.slotCount = static_cast<std::uint16_t>(slots);
  return t;
}

}  // namespace pgr_testhost::hook
