// The default colour tables a screen bitmap starts with, by bit depth.

#include <array>
#include <cstring>

#include "lib/remotecontrol/app/app_guest.h"

namespace {

// Supplies fixed tables of DWORDs by bit depth, built at compile time and copied out on request. A
// caller asks KxDefaultColourCount for the number of entries, provides that much room, then has
// KxGetDefaultColours fill it.
constexpr std::array<DWORD, 2> kDepth1 = {0x000000, 0xFFFFFF};
constexpr std::array<DWORD, 16> kDepth4 = {0x000000, 0x000080, 0x008000, 0x008080,
                                           0x800000, 0x800080, 0x808000, 0x808080,
                                           0xC0C0C0, 0x0000FF, 0x00FF00, 0x00FFFF,
                                           0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF};
// Three adjacent 5-bit masks, highest field first, rather than a list of palette colours; bit 15
// stays unused.
constexpr std::array<DWORD, 3> kDepth16 = {0x7C00, 0x03E0, 0x001F};
constexpr std::array<DWORD, 3> kDepth32 = {0xFF0000, 0x00FF00, 0x0000FF};

// The system's 256-entry palette: 10 fixed entries at each end, the 6x6x6 colour cube
// without its 8 corners, then 28 grays.
constexpr std::array<DWORD, 256> MakeDepth8() {
  std::array<DWORD, 256> table{};
  constexpr DWORD kLow[10] = {0x000000, 0x000080, 0x008000, 0x008080, 0x800000,
                              0x800080, 0x808000, 0xC0C0C0, 0xC0DCC0, 0xF0CAA6};
  constexpr DWORD kHigh[10] = {0xF0FCFF, 0xA4A0A0, 0x808080, 0x0000FF, 0x00FF00,
                               0x00FFFF, 0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF};
  for (int i = 0; i < 10; ++i) {
    table[i] = kLow[i];
    table[246 + i] = kHigh[i];
  }
  // Slots 10 to 217 take the 208 cube colours and 218 to 245 the grays, ending just below kHigh at
  // 246.
  int next = 10;
  for (DWORD low = 0; low < 6; ++low) {
    for (DWORD middle = 0; middle < 6; ++middle) {
      for (DWORD high = 0; high < 6; ++high) {
        // The skipped corners, with every channel 0 or 255, are already among the fixed entries.
        const bool corner = (low == 0 || low == 5) && (middle == 0 || middle == 5) &&
                            (high == 0 || high == 5);
        if (corner) continue;
        // The high byte varies fastest, so slot 10 holds 0x330000.
        table[next++] = (high * 51) << 16 | (middle * 51) << 8 | (low * 51);
      }
    }
  }
  for (DWORD k = 1; k <= 28; ++k) {
    // Integer division gives levels 8 to 246, so black and white are not repeated.
    const DWORD level = k * 255 / 29;
    table[next++] = level << 16 | level << 8 | level;
  }
  return table;
}

constexpr std::array<DWORD, 256> kDepth8 = MakeDepth8();

template <std::size_t N>
bool Copy(const std::array<DWORD, N>& table, DWORD* destination) {
  // Writes all N entries without a bounds check: depth 8 needs room for 256 DWORDs.
  std::memcpy(destination, table.data(), N * sizeof(DWORD));
  return true;
}

}  // namespace

std::size_t KxDefaultColourCount(DWORD depth) {
  switch (depth) {
    case 1: return kDepth1.size();
    case 4: return kDepth4.size();
    case 8: return kDepth8.size();
    case 16: return kDepth16.size();
    case 32: return kDepth32.size();
    default: return 0;
  }
}

// On false, nothing has been written. The depths here must match those in KxDefaultColourCount.
bool KxGetDefaultColours(DWORD depth, DWORD* destination) {
  if (destination == nullptr) return false;
  switch (depth) {
    case 1: return Copy(kDepth1, destination);
    case 4: return Copy(kDepth4, destination);
    case 8: return Copy(kDepth8, destination);
    case 16: return Copy(kDepth16, destination);
    case 32: return Copy(kDepth32, destination);
    default: return false;
  }
}
