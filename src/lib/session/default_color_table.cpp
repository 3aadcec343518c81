#include "lib/session/default_color_table.h"

#include <array>
#include <cstring>

namespace {

using Entry = std::array<std::uint8_t, kKxColorEntryBytes>;
using Table256 = std::array<Entry, kKxColorTableMaxEntries>;

constexpr Entry Rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return {r, g, b, 0}; }
constexpr Entry Mask(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

constexpr Entry kTwo[] = {Rgb(0, 0, 0), Rgb(0xFF, 0xFF, 0xFF)};

constexpr Entry kSixteen[] = {
    Rgb(0, 0, 0),          Rgb(0x80, 0, 0),    Rgb(0, 0x80, 0),    Rgb(0x80, 0x80, 0),
    Rgb(0, 0, 0x80),       Rgb(0x80, 0, 0x80), Rgb(0, 0x80, 0x80), Rgb(0x80, 0x80, 0x80),
    Rgb(0xC0, 0xC0, 0xC0), Rgb(0xFF, 0, 0),    Rgb(0, 0xFF, 0),    Rgb(0xFF, 0xFF, 0),
    Rgb(0, 0, 0xFF),       Rgb(0xFF, 0, 0xFF), Rgb(0, 0xFF, 0xFF), Rgb(0xFF, 0xFF, 0xFF)};

constexpr Entry kFirstTen[] = {
    Rgb(0, 0, 0),          Rgb(0x80, 0, 0),       Rgb(0, 0x80, 0),      Rgb(0x80, 0x80, 0),
    Rgb(0, 0, 0x80),       Rgb(0x80, 0, 0x80),    Rgb(0, 0x80, 0x80),   Rgb(0xC0, 0xC0, 0xC0),
    Rgb(0xC0, 0xDC, 0xC0), Rgb(0xA6, 0xCA, 0xF0)};

constexpr Entry kLastTen[] = {
    Rgb(0xFF, 0xFC, 0xF0), Rgb(0xA0, 0xA0, 0xA4), Rgb(0x80, 0x80, 0x80), Rgb(0xFF, 0, 0),
    Rgb(0, 0xFF, 0),       Rgb(0xFF, 0xFF, 0),    Rgb(0, 0, 0xFF),       Rgb(0xFF, 0, 0xFF),
    Rgb(0, 0xFF, 0xFF),    Rgb(0xFF, 0xFF, 0xFF)};

constexpr std::uint8_t kGreys[] = {8,   17,  26,  35,  43,  52,  61,  70,  79,  87,
                                   96,  105, 114, 123, 131, 140, 149, 158, 167, 175,
                                   184, 193, 202, 211, 219, 228, 237, 246};

constexpr bool Listed(const Entry& e) {
  for (const Entry& f : kFirstTen) {
    if (f == e) return true;
  }
  for (const Entry& l : kLastTen) {
    if (l == e) return true;
  }
  return false;
}

// The 256-colour table: the first ten, the colour cube (0, 0x33, ... 0xFF per channel, red
// slowest) without the colours already among the first and last ten, the greys, the last
// ten.
constexpr Table256 Build256() {
  Table256 table{};
  std::size_t n = 0;
  for (const Entry& e : kFirstTen) table[n++] = e;
  for (int r = 0; r < 6; ++r) {
    for (int g = 0; g < 6; ++g) {
      for (int b = 0; b < 6; ++b) {
        const Entry e = Rgb(static_cast<std::uint8_t>(r * 0x33), static_cast<std::uint8_t>(g * 0x33),
                            static_cast<std::uint8_t>(b * 0x33));
        if (!Listed(e)) table[n++] = e;
      }
    }
  }
  for (const std::uint8_t v : kGreys) table[n++] = Rgb(v, v, v);
  for (const Entry& e : kLastTen) table[n++] = e;
  // Any other count is a wrong list above; the static_assert below catches it.
  if (n != kKxColorTableMaxEntries) table[0][3] = 1;
  return table;
}

constexpr Table256 k256 = Build256();
static_assert(k256[0][3] == 0, "the 256-colour table must have exactly 256 entries");

constexpr Entry kMasks16[] = {Mask(0x7C00), Mask(0x03E0), Mask(0x001F)};
constexpr Entry kMasks32[] = {Mask(0x00FF0000), Mask(0x0000FF00), Mask(0x000000FF)};

struct Table {
  const Entry* entries;
  int count;
};

bool Find(int bitDepth, Table* out) {
  switch (bitDepth) {
    case 1: *out = {kTwo, 2}; return true;
    case 4: *out = {kSixteen, 16}; return true;
    case 8: *out = {k256.data(), 256}; return true;
    case 16: *out = {kMasks16, 3}; return true;
    case 24: *out = {nullptr, 0}; return true;
    case 32: *out = {kMasks32, 3}; return true;
    default: return false;
  }
}

}  // namespace

int KxDefaultColorTableEntries(int bitDepth) {
  Table t{};
  return Find(bitDepth, &t) ? t.count : -1;
}

bool KxDefaultColorTable(int bitDepth, void* table) {
  Table t{};
  if (table == nullptr || !Find(bitDepth, &t)) return false;
  if (t.count > 0) std::memcpy(table, t.entries, static_cast<std::size_t>(t.count) * kKxColorEntryBytes);
  return true;
}
