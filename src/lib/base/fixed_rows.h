#pragma once
// The row functions of the fixed-point scaler: each writes one destination row of `width`
// pixels from one source row (and, for the averaging kinds, the rows below it at byte
// offsets A, B and C). One function exists per kind and depth class; members of a kind
// differ only in how a pixel is addressed and moved or averaged.
//
// Pixels of 1 and 4 bits are packed with the first pixel in the most significant bits. When
// a row does not fill its last destination byte, the low bits of that byte keep what the
// destination held, so a row can end inside a byte shared with pixels it does not own.

#include <cstddef>
#include <cstdint>

#include "platform/sys/types.h"

class KXFixedScaler;

enum class KXFixedRowKind : BYTE {
  None,
  // Moving kinds: copy, sampling, picking and enlargement.
  RowCopy,
  RowSampleFrac,
  RowSampleInt,
  RowPickFrac,
  RowPickInt,
  RowEnlargeInt,
  RowEnlargeFrac,
  // Averaging kinds.
  RowThreeHalves,
  RowThreeHalves2D,
  RowBox2Frac,
  RowBox2Int,
  RowBox3Frac,
  RowBox3Int,
  RowBox4Frac,
  RowBox4Int,
};

// 15 and 16 share the moving kinds but average with different field masks; 3 is stored and
// moved as 4; 32-to-24 reads four bytes a pixel and writes the first three.
enum class KXFixedDepthClass : BYTE { None, Bits1, Bits4, Bits8, Bits15, Bits16, Bits24, Bits32, Bits32To24 };

// The scaler's x step is the only scaler field a row function reads. `a`, `b` and `c` are
// byte offsets of the further box rows from `source`; `last` marks the last call of a run.
using KXFixedRowFunction = void (*)(const KXFixedScaler& scaler, const BYTE* source,
                                    BYTE* destination, LONG width, std::ptrdiff_t a,
                                    std::ptrdiff_t b, std::ptrdiff_t c, bool last);

// Null for a kind the class has no member of (depths 4 and 8 never average; only they
// pick).
KXFixedRowFunction KXFixedRowFunctionFor(KXFixedRowKind kind, KXFixedDepthClass depthClass);

// What one call of a row function reads: pixels first..last of one of its rows (0 the row
// given, 1, 2, 3 the rows at offsets A, B and C). Pixel indexes are relative to the start
// of the source row and negative for a mirrored step.
struct KXFixedRowSpan {
  int row;
  std::int64_t first;
  std::int64_t last;
};

// The spans a call with this x step, width and last flag reads; returns their number
// (at most 4, 0 when it reads nothing).
int KXFixedRowReach(KXFixedRowKind kind, KXFixedDepthClass depthClass, LONG xStep, LONG width,
                    bool last, KXFixedRowSpan spans[4]);

// Bits a pixel of the class occupies in the source and in the destination.
int KXFixedSourceBits(KXFixedDepthClass depthClass);
int KXFixedDestinationBits(KXFixedDepthClass depthClass);
