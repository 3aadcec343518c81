// The moving row functions (copy, sampling, picking, enlargement), the lookup of every row
// function and what each call reads.

#include "lib/base/fixed_rows.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "lib/base/fixed_row_pixels.h"
#include "lib/base/fixed_scaler.h"

namespace {

using namespace pgr::base::fixed_rows;
using std::int64_t;
using std::ptrdiff_t;

// ---- Pixels of whole bytes: SB bytes read, DB written (DB < SB drops the tail bytes).

template <int SB, int DB>
void CopyBytes(const KXFixedScaler&, const BYTE* s, BYTE* d, LONG w, ptrdiff_t, ptrdiff_t,
               ptrdiff_t, bool) {
  if constexpr (SB == DB) {
    std::memcpy(d, s, static_cast<std::size_t>(w) * DB);
  } else {
    for (int64_t i = 0; i < w; ++i) MovePixel<DB>(d + i * DB, s + i * SB);
  }
}

// Sampling, and with Pick the same on the row at offset A starting one pixel to the right.
template <int SB, int DB, bool Frac, bool Pick>
void SampleBytes(const KXFixedScaler& scaler, const BYTE* s, BYTE* d, LONG w, ptrdiff_t a,
                 ptrdiff_t, ptrdiff_t, bool) {
  const LONG step = XStepOf(scaler);
  const BYTE* row = Pick ? s + a : s;
  const int64_t origin = Pick ? 1 : 0;
  for (int64_t i = 0; i < w; ++i) {
    MovePixel<DB>(d + i * DB, row + (origin + Position<Frac>(step, i)) * SB);
  }
}

// Writes one source pixel `n` times at destination pixels [at, at + n).
template <int DB>
inline void Repeat(BYTE* d, int64_t at, int64_t n, const BYTE* pixel) {
  if constexpr (DB == 1) {
    std::memset(d + at, *pixel, static_cast<std::size_t>(n));
  } else {
    BYTE copy[DB];
    std::memcpy(copy, pixel, DB);
    BYTE* to = d + at * DB;
    for (int64_t t = 0; t < n; ++t, to += DB) std::memcpy(to, copy, DB);
  }
}

// The screen decoder's magnifications with the run length known to the compiler, so that
// each source pixel is one load and K stores.
template <int SB, int DB, int K>
void EnlargeBy(const BYTE* s, BYTE* d, int64_t w) {
  const int64_t whole = w / K;
  for (int64_t j = 0; j < whole; ++j, s += SB, d += K * DB) {
    BYTE pixel[DB];
    std::memcpy(pixel, s, DB);
    for (int t = 0; t < K; ++t) std::memcpy(d + t * DB, pixel, DB);
  }
  for (int64_t t = 0; t < w - whole * K; ++t) std::memcpy(d + t * DB, s, DB);
}

// A negative step fills from the right end: the first source pixel's run ends at the
// last destination pixel.
template <int SB, int DB>
void EnlargeIntBytes(const KXFixedScaler& scaler, const BYTE* s, BYTE* d, LONG w, ptrdiff_t,
                     ptrdiff_t, ptrdiff_t, bool) {
  const LONG k = XStepOf(scaler) >> 16;
  switch (k) {
    case 2: EnlargeBy<SB, DB, 2>(s, d, w); return;
    case 3: EnlargeBy<SB, DB, 3>(s, d, w); return;
    case 4: EnlargeBy<SB, DB, 4>(s, d, w); return;
    default: break;
  }
  const int64_t run = k < 0 ? -int64_t{k} : k;
  for (int64_t done = 0; done < w; done += run, s += SB) {
    const int64_t n = std::min<int64_t>(run, w - done);
    Repeat<DB>(d, k > 0 ? done : w - done - n, n, s);
  }
}

template <int SB, int DB>
void EnlargeFracBytes(const KXFixedScaler& scaler, const BYTE* s, BYTE* d, LONG w, ptrdiff_t,
                      ptrdiff_t, ptrdiff_t, bool) {
  const LONG step = XStepOf(scaler);
  const int64_t magnitude = step < 0 ? -int64_t{step} : step;
  int64_t acc = 0;
  for (int64_t done = 0; done < w; s += SB) {
    const int64_t old = acc >> 16;
    acc += magnitude;
    const int64_t n = std::min<int64_t>((acc >> 16) - old, w - done);
    Repeat<DB>(d, step > 0 ? done : w - done - n, n, s);
    done += n;
  }
}

// ---- Packed pixels of 1 or 4 bits.

template <int Bits>
void CopyPacked(const KXFixedScaler&, const BYTE* s, BYTE* d, LONG w, ptrdiff_t, ptrdiff_t,
                ptrdiff_t, bool) {
  const int64_t bits = int64_t{w} * Bits;
  const std::size_t whole = static_cast<std::size_t>(bits >> 3);
  std::memcpy(d, s, whole);
  const int rest = static_cast<int>(bits & 7);
  if (rest) {
    const unsigned mask = (0xFFu << (8 - rest)) & 0xFFu;
    d[whole] = static_cast<BYTE>((s[whole] & mask) | (d[whole] & ~mask));
  }
}

template <int Bits, typename SourceOf>
inline void PackRow(const BYTE* row, BYTE* d, LONG w, SourceOf sourceOf) {
  Packer<Bits> out(d);
  for (int64_t i = 0; i < w; ++i) out.Put(Get<Bits>(row, sourceOf(i)));
  out.Finish();
}

template <int Bits, bool Frac, bool Pick>
void SamplePacked(const KXFixedScaler& scaler, const BYTE* s, BYTE* d, LONG w, ptrdiff_t a,
                  ptrdiff_t, ptrdiff_t, bool) {
  const LONG step = XStepOf(scaler);
  const int64_t origin = Pick ? 1 : 0;
  PackRow<Bits>(Pick ? s + a : s, d, w,
                [&](int64_t i) { return origin + Position<Frac>(step, i); });
}

// Every source byte of packed pixels enlarged K times fills exactly K destination bytes,
// so the decoder's magnifications go a byte at a time through a table.
template <int Bits, int K>
constexpr std::array<std::uint32_t, 256> MakeSpread() {
  std::array<std::uint32_t, 256> table{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    std::uint32_t spread = 0;
    for (int p = 0; p < 8 / Bits; ++p) {
      const unsigned pixel = (byte >> (8 - Bits - p * Bits)) & ((1u << Bits) - 1);
      for (int c = 0; c < K; ++c) spread = (spread << Bits) | pixel;
    }
    table[byte] = spread;
  }
  return table;
}

template <int Bits, int K>
inline constexpr std::array<std::uint32_t, 256> kSpread = MakeSpread<Bits, K>();

template <int Bits, int K>
void EnlargePackedBy(const BYTE* s, BYTE* d, int64_t w) {
  constexpr int64_t kPerSourceByte = (8 / Bits) * K;  // destination pixels
  const int64_t whole = w / kPerSourceByte;
  for (int64_t j = 0; j < whole; ++j, d += K) {
    const std::uint32_t spread = kSpread<Bits, K>[s[j]];
    for (int t = 0; t < K; ++t) d[t] = static_cast<BYTE>(spread >> (8 * (K - 1 - t)));
  }
  Packer<Bits> out(d);
  int64_t source = whole * (8 / Bits);
  for (int64_t done = whole * kPerSourceByte; done < w; ++source) {
    const int64_t n = std::min<int64_t>(K, w - done);
    out.PutRun(Get<Bits>(s, source), n);
    done += n;
  }
  out.Finish();
}

template <int Bits>
void EnlargeIntPacked(const KXFixedScaler& scaler, const BYTE* s, BYTE* d, LONG w, ptrdiff_t,
                      ptrdiff_t, ptrdiff_t, bool) {
  const LONG k = XStepOf(scaler) >> 16;
  switch (k) {
    case 2: EnlargePackedBy<Bits, 2>(s, d, w); return;
    case 3: EnlargePackedBy<Bits, 3>(s, d, w); return;
    case 4: EnlargePackedBy<Bits, 4>(s, d, w); return;
    default: break;
  }
  if (k < 0) {
    const int64_t run = -int64_t{k};
    PackRow<Bits>(s, d, w, [&](int64_t i) { return (w - 1 - i) / run; });
    return;
  }
  Packer<Bits> out(d);
  int64_t done = 0;
  for (int64_t j = 0; done < w; ++j) {
    const int64_t n = std::min<int64_t>(k, w - done);
    out.PutRun(Get<Bits>(s, j), n);
    done += n;
  }
  out.Finish();
}

// Source pixel j covers destination pixels floor(j x step) .. floor((j + 1) x step) - 1, so
// destination pixel t comes from the last j with j x step < (t + 1) x 65536.
template <int Bits>
void EnlargeFracPacked(const KXFixedScaler& scaler, const BYTE* s, BYTE* d, LONG w, ptrdiff_t,
                       ptrdiff_t, ptrdiff_t, bool) {
  const LONG step = XStepOf(scaler);
  const int64_t magnitude = step < 0 ? -int64_t{step} : step;
  PackRow<Bits>(s, d, w, [&](int64_t i) {
    const int64_t t = step > 0 ? i : w - 1 - i;
    return (((t + 1) << 16) + magnitude - 1) / magnitude - 1;
  });
}

template <int SB, int DB>
KXFixedRowFunction MovingBytes(KXFixedRowKind kind, bool pick) {
  switch (kind) {
    case KXFixedRowKind::RowCopy: return CopyBytes<SB, DB>;
    case KXFixedRowKind::RowSampleFrac: return SampleBytes<SB, DB, true, false>;
    case KXFixedRowKind::RowSampleInt: return SampleBytes<SB, DB, false, false>;
    case KXFixedRowKind::RowPickFrac: return pick ? SampleBytes<SB, DB, true, true> : nullptr;
    case KXFixedRowKind::RowPickInt: return pick ? SampleBytes<SB, DB, false, true> : nullptr;
    case KXFixedRowKind::RowEnlargeInt: return EnlargeIntBytes<SB, DB>;
    case KXFixedRowKind::RowEnlargeFrac: return EnlargeFracBytes<SB, DB>;
    default: return nullptr;
  }
}

template <int Bits>
KXFixedRowFunction MovingPacked(KXFixedRowKind kind, bool pick) {
  switch (kind) {
    case KXFixedRowKind::RowCopy: return CopyPacked<Bits>;
    case KXFixedRowKind::RowSampleFrac: return SamplePacked<Bits, true, false>;
    case KXFixedRowKind::RowSampleInt: return SamplePacked<Bits, false, false>;
    case KXFixedRowKind::RowPickFrac: return pick ? SamplePacked<Bits, true, true> : nullptr;
    case KXFixedRowKind::RowPickInt: return pick ? SamplePacked<Bits, false, true> : nullptr;
    case KXFixedRowKind::RowEnlargeInt: return EnlargeIntPacked<Bits>;
    case KXFixedRowKind::RowEnlargeFrac: return EnlargeFracPacked<Bits>;
    default: return nullptr;
  }
}

bool HasFraction(LONG step) { return (step & 0xFFFF) != 0; }

}  // namespace

KXFixedRowFunction KXFixedRowFunctionFor(KXFixedRowKind kind, KXFixedDepthClass depthClass) {
  if (kind >= KXFixedRowKind::RowThreeHalves) return AveragingRowFor(kind, depthClass);
  switch (depthClass) {
    case KXFixedDepthClass::Bits1: return MovingPacked<1>(kind, false);
    case KXFixedDepthClass::Bits4: return MovingPacked<4>(kind, true);
    case KXFixedDepthClass::Bits8: return MovingBytes<1, 1>(kind, true);
    case KXFixedDepthClass::Bits15:
    case KXFixedDepthClass::Bits16: return MovingBytes<2, 2>(kind, false);
    case KXFixedDepthClass::Bits24: return MovingBytes<3, 3>(kind, false);
    case KXFixedDepthClass::Bits32: return MovingBytes<4, 4>(kind, false);
    case KXFixedDepthClass::Bits32To24: return MovingBytes<4, 3>(kind, false);
    default: return nullptr;
  }
}

int KXFixedSourceBits(KXFixedDepthClass depthClass) {
  switch (depthClass) {
    case KXFixedDepthClass::Bits1: return 1;
    case KXFixedDepthClass::Bits4: return 4;
    case KXFixedDepthClass::Bits8: return 8;
    case KXFixedDepthClass::Bits15:
    case KXFixedDepthClass::Bits16: return 16;
    case KXFixedDepthClass::Bits24: return 24;
    case KXFixedDepthClass::Bits32:
    case KXFixedDepthClass::Bits32To24: return 32;
    default: return 0;
  }
}

int KXFixedDestinationBits(KXFixedDepthClass depthClass) {
  return depthClass == KXFixedDepthClass::Bits32To24 ? 24 : KXFixedSourceBits(depthClass);
}

int KXFixedRowReach(KXFixedRowKind kind, KXFixedDepthClass depthClass, LONG xStep, LONG width,
                    bool last, KXFixedRowSpan spans[4]) {
  if (width <= 0) return 0;
  const int64_t w = width;
  const bool frac = HasFraction(xStep);
  const auto pos = [&](int64_t i) {
    return frac ? Position<true>(xStep, i) : Position<false>(xStep, i);
  };
  const int64_t lo = std::min(pos(0), pos(w - 1));
  const int64_t hi = std::max(pos(0), pos(w - 1));
  int n = 0;
  const auto add = [&](int row, int64_t first, int64_t lastPixel) {
    spans[n++] = {row, first, lastPixel};
  };
  const int64_t magnitude = xStep < 0 ? -int64_t{xStep} : xStep;

  switch (kind) {
    case KXFixedRowKind::RowCopy:
      add(0, 0, w - 1);
      break;
    case KXFixedRowKind::RowSampleFrac:
    case KXFixedRowKind::RowSampleInt:
      add(0, lo, hi);
      break;
    case KXFixedRowKind::RowPickFrac:
    case KXFixedRowKind::RowPickInt:
      add(1, lo + 1, hi + 1);
      break;
    case KXFixedRowKind::RowEnlargeInt:
      add(0, 0, (w - 1) / (magnitude >> 16));
      break;
    case KXFixedRowKind::RowEnlargeFrac:
      add(0, 0, ((w << 16) + magnitude - 1) / magnitude - 1);
      break;
    case KXFixedRowKind::RowThreeHalves:
    case KXFixedRowKind::RowThreeHalves2D: {
      const int64_t pairs = w / 2;
      if (pairs == 0) break;
      add(0, 0, 3 * pairs - 1);
      if (kind == KXFixedRowKind::RowThreeHalves2D && !last) add(1, 0, 3 * pairs - 1);
      break;
    }
    case KXFixedRowKind::RowBox2Frac:
    case KXFixedRowKind::RowBox2Int:
      add(0, lo, hi + 1);
      add(1, lo, hi + 1);
      break;
    case KXFixedRowKind::RowBox4Frac:
    case KXFixedRowKind::RowBox4Int:
      for (int row = 0; row < 4; ++row) add(row, lo, hi + 3);
      break;
    case KXFixedRowKind::RowBox3Frac:
    case KXFixedRowKind::RowBox3Int:
      if (depthClass == KXFixedDepthClass::Bits1) {
        for (int row = 0; row < 3; ++row) add(row, lo, hi + 2);
      } else if (depthClass == KXFixedDepthClass::Bits15 ||
                 depthClass == KXFixedDepthClass::Bits16 || last || w == 1) {
        // The edge form: three pixels of rows 0 and A, two of row B.
        add(0, lo, hi + 2);
        add(1, lo, hi + 2);
        add(2, lo, hi + 1);
      } else {
        // Every pixel but the last reads a 4 x 4 block; the last one the edge form.
        const int64_t edge = pos(w - 1);
        const int64_t innerLo = std::min(pos(0), pos(w - 2));
        const int64_t innerHi = std::max(pos(0), pos(w - 2));
        const int64_t first = std::min(innerLo, edge);
        add(0, first, std::max(innerHi + 3, edge + 2));
        add(1, first, std::max(innerHi + 3, edge + 2));
        add(2, first, std::max(innerHi + 3, edge + 1));
        add(3, innerLo, innerHi + 3);
      }
      break;
    default:
      break;
  }
  return n;
}
