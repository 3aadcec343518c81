// The averaging row functions of the fixed-point scaler: three-halves reductions and n x n
// boxes. Channels are averaged separately: every byte of a 24- or 32-bit pixel, the red,
// green and blue fields of a 16-bit pixel, and at 1 bit the count of set bits. Sums stay
// in 32-bit integers without intermediate division.

#include <cstdint>

#include "lib/base/fixed_row_pixels.h"
#include "lib/base/fixed_rows.h"
#include "lib/base/kx_wire_le.h"

namespace {

using namespace pgr::base::fixed_rows;
using std::int64_t;
using std::ptrdiff_t;

// ---- Whole-byte pixels: SB bytes read, the first DB of them averaged and written.

template <int SB, int DB>
void ThreeHalvesBytes(const KXFixedScaler&, const BYTE* s, BYTE* d, LONG w, ptrdiff_t,
                      ptrdiff_t, ptrdiff_t, bool) {
  for (int64_t p = 0; p < w / 2; ++p, s += 3 * SB, d += 2 * DB) {
    for (int ch = 0; ch < DB; ++ch) {
      const unsigned a = s[ch], b = s[SB + ch], c = s[2 * SB + ch];
      d[ch] = static_cast<BYTE>((2 * a + b + 1) / 3);
      d[DB + ch] = static_cast<BYTE>((b + 2 * c + 1) / 3);
    }
  }
}

template <int SB, int DB>
void ThreeHalves2DBytes(const KXFixedScaler& scaler, const BYTE* s, BYTE* d, LONG w,
                        ptrdiff_t a, ptrdiff_t b, ptrdiff_t c, bool last) {
  if (last) {
    ThreeHalvesBytes<SB, DB>(scaler, s, d, w, a, b, c, last);
    return;
  }
  const BYTE* t = s + a;
  for (int64_t p = 0; p < w / 2; ++p, s += 3 * SB, t += 3 * SB, d += 2 * DB) {
    for (int ch = 0; ch < DB; ++ch) {
      const unsigned a0 = s[ch], a1 = s[SB + ch], a2 = s[2 * SB + ch];
      const unsigned b0 = t[ch], b1 = t[SB + ch], b2 = t[2 * SB + ch];
      d[ch] = static_cast<BYTE>((4 * a0 + 2 * a1 + 2 * b0 + b1 + 4) / 9);
      d[DB + ch] = static_cast<BYTE>((2 * a1 + 4 * a2 + b1 + 2 * b2 + 4) / 9);
    }
  }
}

template <int SB, int DB, bool Frac>
void Box2Bytes(const KXFixedScaler& scaler, const BYTE* s, BYTE* d, LONG w, ptrdiff_t a,
               ptrdiff_t, ptrdiff_t, bool) {
  const LONG step = XStepOf(scaler);
  for (int64_t i = 0; i < w; ++i, d += DB) {
    const BYTE* p = s + Position<Frac>(step, i) * SB;
    const BYTE* q = p + a;
    for (int ch = 0; ch < DB; ++ch) {
      d[ch] = static_cast<BYTE>((p[ch] + p[SB + ch] + q[ch] + q[SB + ch]) >> 2);
    }
  }
}

template <int SB, int DB, bool Frac>
void Box4Bytes(const KXFixedScaler& scaler, const BYTE* s, BYTE* d, LONG w, ptrdiff_t a,
               ptrdiff_t b, ptrdiff_t c, bool) {
  const LONG step = XStepOf(scaler);
  const ptrdiff_t rows[4] = {0, a, b, c};
  for (int64_t i = 0; i < w; ++i, d += DB) {
    const BYTE* p = s + Position<Frac>(step, i) * SB;
    for (int ch = 0; ch < DB; ++ch) {
      unsigned sum = 0;
      for (ptrdiff_t row : rows) {
        const BYTE* r = p + row;
        sum += r[ch] + r[SB + ch] + r[2 * SB + ch] + r[3 * SB + ch];
      }
      d[ch] = static_cast<BYTE>(sum >> 4);
    }
  }
}

// The 4 x 4 form weighs (columns 0 to 3) row 0 by 1/4 1/2 1/2 1/4, row A by 1/2 1 1 1/2,
// row B by 1/2 throughout and row C like row 0: eight in all, so three source pixels of
// row A and their neighbours shape one destination pixel. At 32 bits the fourth byte is
// carried from the top-left pixel instead. The last pixel of a row, and every pixel of the
// last row, use the edge form, which reads no fourth column and no row C: the block of the
// next box is then not read past the end of the run.
template <int SB, int DB, bool Frac>
void Box3Bytes(const KXFixedScaler& scaler, const BYTE* s, BYTE* d, LONG w, ptrdiff_t a,
               ptrdiff_t b, ptrdiff_t c, bool last) {
  const LONG step = XStepOf(scaler);
  for (int64_t i = 0; i < w; ++i, d += DB) {
    const BYTE* r0 = s + Position<Frac>(step, i) * SB;
    const BYTE* rA = r0 + a;
    const BYTE* rB = r0 + b;
    if (last || i == w - 1) {
      for (int ch = 0; ch < DB; ++ch) {
        const unsigned sum = r0[ch] + r0[SB + ch] + r0[2 * SB + ch] + rA[ch] + rA[SB + ch] +
                             rA[2 * SB + ch] + rB[ch] + rB[SB + ch];
        d[ch] = static_cast<BYTE>(sum >> 3);
      }
      continue;
    }
    const BYTE* rC = r0 + c;
    for (int ch = 0; ch < 3; ++ch) {
      const unsigned quarter = r0[ch] + r0[3 * SB + ch] + rC[ch] + rC[3 * SB + ch];
      const unsigned half = r0[SB + ch] + r0[2 * SB + ch] + rA[ch] + rA[3 * SB + ch] + rB[ch] +
                            rB[SB + ch] + rB[2 * SB + ch] + rB[3 * SB + ch] + rC[SB + ch] +
                            rC[2 * SB + ch];
      const unsigned one = rA[SB + ch] + rA[2 * SB + ch];
      d[ch] = static_cast<BYTE>(((half >> 1) + (quarter >> 2) + one) >> 3);
    }
    if constexpr (DB == 4) d[3] = r0[3];
  }
}

// ---- 16-bit pixels: fields kept apart by masks. Red and blue share one masked sum: the
// gap of the green bits between them holds the carries of up to 16 blue values.

template <bool Is565>
struct Fields {
  static constexpr unsigned kRed = Is565 ? 0xF800u : 0x7C00u;
  static constexpr unsigned kGreen = Is565 ? 0x07E0u : 0x03E0u;
  static constexpr unsigned kBlue = 0x001Fu;
  static constexpr unsigned kRedBlue = kRed | kBlue;
  static constexpr unsigned kRedUnit = Is565 ? 0x0800u : 0x0400u;
  static constexpr unsigned kGreenUnit = 0x0020u;
};

// Each field is divided where it lies: floor of a field value shifted left, divided and
// masked, is the shifted floor of the field's quotient.
template <bool Is565>
void ThreeHalves16(const KXFixedScaler&, const BYTE* s, BYTE* d, LONG w, ptrdiff_t, ptrdiff_t,
                   ptrdiff_t, bool) {
  using F = Fields<Is565>;
  const auto mix = [](unsigned x, unsigned y, unsigned m, unsigned unit) {
    return ((2 * (x & m) + (y & m) + unit) / 3) & m;
  };
  for (int64_t p = 0; p < w / 2; ++p, s += 6, d += 4) {
    const unsigned a = KxLoadLe16(s), b = KxLoadLe16(s + 2), c = KxLoadLe16(s + 4);
    KxStoreLe16(d, mix(a, b, F::kRed, F::kRedUnit) | mix(a, b, F::kGreen, F::kGreenUnit) |
                       mix(a, b, F::kBlue, 1));
    KxStoreLe16(d + 2, mix(c, b, F::kRed, F::kRedUnit) | mix(c, b, F::kGreen, F::kGreenUnit) |
                           mix(c, b, F::kBlue, 1));
  }
}

template <bool Is565>
void ThreeHalves2D16(const KXFixedScaler& scaler, const BYTE* s, BYTE* d, LONG w, ptrdiff_t a,
                     ptrdiff_t b, ptrdiff_t c, bool last) {
  if (last) {
    ThreeHalves16<Is565>(scaler, s, d, w, a, b, c, last);
    return;
  }
  using F = Fields<Is565>;
  // Weights 4, 2, 2, 1 over the near pixel, its neighbour in the row, the pixel below and
  // the one diagonally, rounded to nearest.
  const auto mix = [](unsigned n, unsigned r, unsigned u, unsigned x, unsigned m, unsigned unit) {
    return ((4 * (n & m) + 2 * (r & m) + 2 * (u & m) + (x & m) + 4 * unit) / 9) & m;
  };
  const BYTE* t = s + a;
  for (int64_t p = 0; p < w / 2; ++p, s += 6, t += 6, d += 4) {
    const unsigned a0 = KxLoadLe16(s), a1 = KxLoadLe16(s + 2), a2 = KxLoadLe16(s + 4);
    const unsigned b0 = KxLoadLe16(t), b1 = KxLoadLe16(t + 2), b2 = KxLoadLe16(t + 4);
    KxStoreLe16(d, mix(a0, a1, b0, b1, F::kRed, F::kRedUnit) |
                       mix(a0, a1, b0, b1, F::kGreen, F::kGreenUnit) |
                       mix(a0, a1, b0, b1, F::kBlue, 1));
    KxStoreLe16(d + 2, mix(a2, a1, b2, b1, F::kRed, F::kRedUnit) |
                           mix(a2, a1, b2, b1, F::kGreen, F::kGreenUnit) |
                           mix(a2, a1, b2, b1, F::kBlue, 1));
  }
}

template <bool Is565>
inline unsigned Mean16(unsigned redBlue, unsigned green, int shift) {
  using F = Fields<Is565>;
  return ((redBlue >> shift) & F::kRedBlue) | ((green >> shift) & F::kGreen);
}

template <bool Is565, bool Frac>
void Box2_16(const KXFixedScaler& scaler, const BYTE* s, BYTE* d, LONG w, ptrdiff_t a,
             ptrdiff_t, ptrdiff_t, bool) {
  using F = Fields<Is565>;
  const LONG step = XStepOf(scaler);
  for (int64_t i = 0; i < w; ++i, d += 2) {
    const BYTE* p = s + Position<Frac>(step, i) * 2;
    const unsigned px[4] = {KxLoadLe16(p), KxLoadLe16(p + 2), KxLoadLe16(p + a),
                            KxLoadLe16(p + a + 2)};
    unsigned rb = 0, g = 0;
    for (unsigned v : px) {
      rb += v & F::kRedBlue;
      g += v & F::kGreen;
    }
    KxStoreLe16(d, Mean16<Is565>(rb, g, 2));
  }
}

// Always the eight-tap edge form at 16 bits.
template <bool Is565, bool Frac>
void Box3_16(const KXFixedScaler& scaler, const BYTE* s, BYTE* d, LONG w, ptrdiff_t a,
             ptrdiff_t b, ptrdiff_t, bool) {
  using F = Fields<Is565>;
  const LONG step = XStepOf(scaler);
  for (int64_t i = 0; i < w; ++i, d += 2) {
    const BYTE* p = s + Position<Frac>(step, i) * 2;
    const unsigned px[8] = {KxLoadLe16(p),     KxLoadLe16(p + 2),     KxLoadLe16(p + 4),
                            KxLoadLe16(p + a), KxLoadLe16(p + a + 2), KxLoadLe16(p + a + 4),
                            KxLoadLe16(p + b), KxLoadLe16(p + b + 2)};
    unsigned rb = 0, g = 0;
    for (unsigned v : px) {
      rb += v & F::kRedBlue;
      g += v & F::kGreen;
    }
    KxStoreLe16(d, Mean16<Is565>(rb, g, 3));
  }
}

template <bool Is565, bool Frac>
void Box4_16(const KXFixedScaler& scaler, const BYTE* s, BYTE* d, LONG w, ptrdiff_t a,
             ptrdiff_t b, ptrdiff_t c, bool) {
  using F = Fields<Is565>;
  const LONG step = XStepOf(scaler);
  const ptrdiff_t rows[4] = {0, a, b, c};
  for (int64_t i = 0; i < w; ++i, d += 2) {
    const BYTE* p = s + Position<Frac>(step, i) * 2;
    unsigned rb = 0, g = 0;
    for (ptrdiff_t row : rows) {
      for (int col = 0; col < 4; ++col) {
        const unsigned v = KxLoadLe16(p + row + 2 * col);
        rb += v & F::kRedBlue;
        g += v & F::kGreen;
      }
    }
    KxStoreLe16(d, Mean16<Is565>(rb, g, 4));
  }
}

// ---- 1-bit pixels: the output bit is set when enough of the box's bits are.

void ThreeHalves1(const KXFixedScaler&, const BYTE* s, BYTE* d, LONG w, ptrdiff_t, ptrdiff_t,
                  ptrdiff_t, bool) {
  Packer<1> out(d);
  for (int64_t p = 0; p < w / 2; ++p) {
    out.Put(Get<1>(s, 3 * p));
    out.Put(Get<1>(s, 3 * p + 2));
  }
  out.Finish();
}

// The byte formula on bits: set when the weights 4, 2, 2, 1 of the set bits reach 5 of 9.
void ThreeHalves2D1(const KXFixedScaler& scaler, const BYTE* s, BYTE* d, LONG w, ptrdiff_t a,
                    ptrdiff_t b, ptrdiff_t c, bool last) {
  if (last) {
    ThreeHalves1(scaler, s, d, w, a, b, c, last);
    return;
  }
  const BYTE* t = s + a;
  Packer<1> out(d);
  for (int64_t p = 0; p < w / 2; ++p) {
    const unsigned a0 = Get<1>(s, 3 * p), a1 = Get<1>(s, 3 * p + 1), a2 = Get<1>(s, 3 * p + 2);
    const unsigned b0 = Get<1>(t, 3 * p), b1 = Get<1>(t, 3 * p + 1), b2 = Get<1>(t, 3 * p + 2);
    out.Put((4 * a0 + 2 * a1 + 2 * b0 + b1 + 4) / 9);
    out.Put((2 * a1 + 4 * a2 + b1 + 2 * b2 + 4) / 9);
  }
  out.Finish();
}

// N columns of `rowCount` rows; the bit is (count + round) >> shift.
template <int Columns, int RowCount, unsigned Round, int Shift, bool Frac>
void BoxBits(const KXFixedScaler& scaler, const BYTE* s, BYTE* d, LONG w, ptrdiff_t a,
             ptrdiff_t b, ptrdiff_t c, bool) {
  const LONG step = XStepOf(scaler);
  const ptrdiff_t rows[4] = {0, a, b, c};
  Packer<1> out(d);
  for (int64_t i = 0; i < w; ++i) {
    const int64_t x = Position<Frac>(step, i);
    unsigned count = 0;
    for (int row = 0; row < RowCount; ++row) {
      for (int col = 0; col < Columns; ++col) count += Get<1>(s + rows[row], x + col);
    }
    out.Put((count + Round) >> Shift);
  }
  out.Finish();
}

template <int SB, int DB>
KXFixedRowFunction AveragingBytes(KXFixedRowKind kind) {
  switch (kind) {
    case KXFixedRowKind::RowThreeHalves: return ThreeHalvesBytes<SB, DB>;
    case KXFixedRowKind::RowThreeHalves2D: return ThreeHalves2DBytes<SB, DB>;
    case KXFixedRowKind::RowBox2Frac: return Box2Bytes<SB, DB, true>;
    case KXFixedRowKind::RowBox2Int: return Box2Bytes<SB, DB, false>;
    case KXFixedRowKind::RowBox3Frac: return Box3Bytes<SB, DB, true>;
    case KXFixedRowKind::RowBox3Int: return Box3Bytes<SB, DB, false>;
    case KXFixedRowKind::RowBox4Frac: return Box4Bytes<SB, DB, true>;
    case KXFixedRowKind::RowBox4Int: return Box4Bytes<SB, DB, false>;
    default: return nullptr;
  }
}

template <bool Is565>
KXFixedRowFunction Averaging16(KXFixedRowKind kind) {
  switch (kind) {
    case KXFixedRowKind::RowThreeHalves: return ThreeHalves16<Is565>;
    case KXFixedRowKind::RowThreeHalves2D: return ThreeHalves2D16<Is565>;
    case KXFixedRowKind::RowBox2Frac: return Box2_16<Is565, true>;
    case KXFixedRowKind::RowBox2Int: return Box2_16<Is565, false>;
    case KXFixedRowKind::RowBox3Frac: return Box3_16<Is565, true>;
    case KXFixedRowKind::RowBox3Int: return Box3_16<Is565, false>;
    case KXFixedRowKind::RowBox4Frac: return Box4_16<Is565, true>;
    case KXFixedRowKind::RowBox4Int: return Box4_16<Is565, false>;
    default: return nullptr;
  }
}

KXFixedRowFunction Averaging1(KXFixedRowKind kind) {
  switch (kind) {
    case KXFixedRowKind::RowThreeHalves: return ThreeHalves1;
    case KXFixedRowKind::RowThreeHalves2D: return ThreeHalves2D1;
    case KXFixedRowKind::RowBox2Frac: return BoxBits<2, 2, 2, 2, true>;
    case KXFixedRowKind::RowBox2Int: return BoxBits<2, 2, 2, 2, false>;
    case KXFixedRowKind::RowBox3Frac: return BoxBits<3, 3, 3, 3, true>;
    case KXFixedRowKind::RowBox3Int: return BoxBits<3, 3, 3, 3, false>;
    case KXFixedRowKind::RowBox4Frac: return BoxBits<4, 4, 8, 4, true>;
    case KXFixedRowKind::RowBox4Int: return BoxBits<4, 4, 8, 4, false>;
    default: return nullptr;
  }
}

}  // namespace

namespace pgr::base::fixed_rows {

KXFixedRowFunction AveragingRowFor(KXFixedRowKind kind, KXFixedDepthClass depthClass) {
  switch (depthClass) {
    case KXFixedDepthClass::Bits1: return Averaging1(kind);
    case KXFixedDepthClass::Bits15: return Averaging16<false>(kind);
    case KXFixedDepthClass::Bits16: return Averaging16<true>(kind);
    case KXFixedDepthClass::Bits24: return AveragingBytes<3, 3>(kind);
    case KXFixedDepthClass::Bits32: return AveragingBytes<4, 4>(kind);
    case KXFixedDepthClass::Bits32To24: return AveragingBytes<4, 3>(kind);
    default: return nullptr;  // depths 4 and 8 never average
  }
}

}  // namespace pgr::base::fixed_rows
