#include "lib/base/fixed_scaler.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "lib/base/qtl_trace.h"

namespace {

using std::int64_t;
using Wide = __int128;  // byte offsets of runs whose rows times strides overflow 64 bits

constexpr LONG kOne = 0x10000;
constexpr int64_t kMaxStep = 0x7FFF0000;

int64_t Magnitude(int64_t v) { return v < 0 ? -v : v; }
bool HasFraction(LONG step) { return (step & 0xFFFF) != 0; }
bool InThreeHalves(int64_t stepMagnitude) {
  return stepMagnitude >= 0x18000 && stepMagnitude <= 0x1FFFF;
}

// One axis: a magnification or source step, as a step of at least 1.0 in magnitude.
bool AxisStep(LONG factor, int mode, LONG* step, bool* enlarging) {
  if (mode != 0 && mode != 1) return false;
  const int64_t m = Magnitude(factor);
  int64_t s;
  if (m >= kOne) {
    s = factor;
    *enlarging = mode == 1 && m != kOne;
  } else {
    if (m <= 2) return false;
    *enlarging = mode == 0;
    const int64_t reciprocal = static_cast<int64_t>((std::uint64_t{1} << 32) / static_cast<std::uint64_t>(m));
    s = factor < 0 ? -reciprocal : reciprocal;
  }
  if (Magnitude(s) > kMaxStep) return false;
  *step = static_cast<LONG>(s);
  return true;
}

KXFixedDepthClass ClassOf(int source, int destination) {
  const bool knownDestination = destination == 1 || destination == 3 || destination == 4 ||
                                destination == 8 || destination == 15 || destination == 16 ||
                                destination == 24 || destination == 32;
  if (!knownDestination || source < 1 || source > 32) return KXFixedDepthClass::None;
  const bool nibbles = (source == 3 || source == 4) && (destination == 3 || destination == 4);
  if (nibbles) return KXFixedDepthClass::Bits4;
  if (source == 32 && destination == 24) return KXFixedDepthClass::Bits32To24;
  if (source != destination) return KXFixedDepthClass::None;
  switch (source) {
    case 1: return KXFixedDepthClass::Bits1;
    case 8: return KXFixedDepthClass::Bits8;
    case 15: return KXFixedDepthClass::Bits15;
    case 16: return KXFixedDepthClass::Bits16;
    case 24: return KXFixedDepthClass::Bits24;
    case 32: return KXFixedDepthClass::Bits32;
    default: return KXFixedDepthClass::None;
  }
}

bool Averages(KXFixedDepthClass c) {
  return c != KXFixedDepthClass::Bits4 && c != KXFixedDepthClass::Bits8;
}

KXFixedRowKind RowKindFor(KXFixedDepthClass cls, LONG xStep, bool xEnlarging, LONG yStep,
                          bool yEnlarging, int box) {
  const bool frac = HasFraction(xStep);
  if (xEnlarging) return frac ? KXFixedRowKind::RowEnlargeFrac : KXFixedRowKind::RowEnlargeInt;
  if (xStep == kOne) return KXFixedRowKind::RowCopy;
  // A signed test: a mirrored step never takes the three-halves kinds.
  const bool threeHalves = xStep >= 0x18000 && xStep <= 0x1FFFF;
  if (threeHalves && Averages(cls)) {
    // Rows are mixed only while rows are being reduced; an enlarged axis repeats them.
    return InThreeHalves(Magnitude(yStep)) && !yEnlarging ? KXFixedRowKind::RowThreeHalves2D
                                                          : KXFixedRowKind::RowThreeHalves;
  }
  if (threeHalves) return KXFixedRowKind::RowSampleFrac;
  if (!Averages(cls) && (box == 3 || box == 4)) {
    return frac ? KXFixedRowKind::RowPickFrac : KXFixedRowKind::RowPickInt;
  }
  if (Averages(cls) && box >= 2) {
    switch (box) {
      case 2: return frac ? KXFixedRowKind::RowBox2Frac : KXFixedRowKind::RowBox2Int;
      case 3: return frac ? KXFixedRowKind::RowBox3Frac : KXFixedRowKind::RowBox3Int;
      default: return frac ? KXFixedRowKind::RowBox4Frac : KXFixedRowKind::RowBox4Int;
    }
  }
  return frac ? KXFixedRowKind::RowSampleFrac : KXFixedRowKind::RowSampleInt;
}

int64_t RowBytes(int64_t width, int bits) { return (width * bits + 7) >> 3; }

// The vertical work, shared by the run and by the pass that measures what a run reaches.
// A visitor gets Row(source row, destination row, rows A, B, C, last) and Copy(from, to),
// all in rows relative to the run's start rows.
template <class Visitor>
void DriveRows(const KXFixedScaler& s, int64_t height, Visitor& v) {
  const LONG ys = s.YStep();
  const int a = s.RowOffset1(), b = s.RowOffset2(), c = s.RowOffset3();
  switch (s.DriverKind()) {
    case KXFixedDriverKind::DriveRowsIntegral: {
      const int64_t k = ys >> 16;
      if (!s.YEnlarging()) {
        for (int64_t i = 0; i < height; ++i) v.Row(i * k, i, a, b, c, i == height - 1);
        return;
      }
      const int64_t run = Magnitude(k);
      const int64_t dir = k < 0 ? -1 : 1;
      int64_t source = 0;
      for (int64_t i = 0; i < height; i += run, ++source) {
        v.Row(source, i * dir, a, b, c, i == height - 1);
        for (int64_t n = 1; n < run && i + n < height; ++n) v.Copy(i * dir, (i + n) * dir);
      }
      return;
    }
    case KXFixedDriverKind::DriveRowsFractional: {
      int64_t acc = 0;
      if (!s.YEnlarging()) {
        for (int64_t i = 0; i < height; ++i, acc += ys) {
          v.Row(acc >> 16, i, a, b, c, i == height - 1);
        }
        return;
      }
      // Source row j covers destination rows floor(j x step) .. floor((j + 1) x step) - 1.
      const int64_t step = Magnitude(ys);
      const int64_t dir = ys < 0 ? -1 : 1;
      int64_t source = 0;
      for (int64_t r = 0; r < height; ++source) {
        const int64_t old = acc >> 16;
        acc += step;
        const int64_t n = (acc >> 16) - old;
        v.Row(source, r * dir, a, b, c, r + n >= height);
        for (int64_t t = 1; t < n && r + t < height; ++t) v.Copy(r * dir, (r + t) * dir);
        r += n;
      }
      return;
    }
    case KXFixedDriverKind::DriveRowsThreeHalves: {
      // Pairs of destination rows from three source rows: the first row weighs rows 0 and
      // 1, the second rows 2 and 1. An odd last destination row is left as it was.
      const int64_t q = (ys >> 15) / 3;
      const int64_t pairs = height / 2;
      for (int64_t p = 0; p < pairs; ++p) {
        const bool last = p == pairs - 1;
        const int64_t first = 3 * q * p;
        v.Row(first, 2 * p, a, b, c, last);
        v.Row(first + q + a, 2 * p + 1, -a, b, c, last);
      }
      return;
    }
    default:
      return;
  }
}

struct Span {
  Wide lo = std::numeric_limits<int64_t>::max();
  Wide hi = std::numeric_limits<int64_t>::min();
  int64_t rowLo = std::numeric_limits<int64_t>::max();
  int64_t rowHi = std::numeric_limits<int64_t>::min();
  void Add(int64_t row, Wide from, Wide to) {
    lo = std::min(lo, from);
    hi = std::max(hi, to);
    rowLo = std::min(rowLo, row);
    rowHi = std::max(rowHi, row);
  }
  bool Empty() const { return lo > hi; }
};

// Measures the bytes a run reads and writes, relative to its start pointers.
struct ReachVisitor {
  KXFixedRowSpan middle[4];
  KXFixedRowSpan final[4];
  int middleCount;
  int finalCount;
  int sourceBits;
  int64_t sourceStride;
  int64_t destinationStride;
  int64_t destinationRowBytes;
  Span source;
  Span destination;
  int64_t sourceRowBytes = 0;  // the widest part of one source row a call reads

  void Row(int64_t sourceRow, int64_t destinationRow, int a, int b, int c, bool last) {
    const int64_t offsets[4] = {0, a, b, c};
    const KXFixedRowSpan* spans = last ? final : middle;
    const int count = last ? finalCount : middleCount;
    for (int n = 0; n < count; ++n) {
      const int64_t row = sourceRow + offsets[spans[n].row];
      const Wide base = Wide{row} * sourceStride;
      const int64_t from = (spans[n].first * sourceBits) >> 3;
      const int64_t to = ((spans[n].last + 1) * sourceBits + 7) >> 3;
      source.Add(row, base + from, base + to);
      sourceRowBytes = std::max(sourceRowBytes, to - from);
    }
    Destination(destinationRow);
  }
  void Copy(int64_t from, int64_t to) {
    Destination(from);
    Destination(to);
  }
  void Destination(int64_t row) {
    const Wide base = Wide{row} * destinationStride;
    destination.Add(row, base, base + destinationRowBytes);
  }
};

// Copies the pixels of an enlarged row, and no byte beyond them: rows may be part of a
// wider bitmap, and a partial last byte keeps the pixels that follow the row.
inline void CopyRowPixels(BYTE* to, const BYTE* from, int64_t bits) {
  const std::size_t whole = static_cast<std::size_t>(bits >> 3);
  std::memcpy(to, from, whole);
  const int rest = static_cast<int>(bits & 7);
  if (rest) {
    const unsigned mask = (0xFFu << (8 - rest)) & 0xFFu;
    to[whole] = static_cast<BYTE>((from[whole] & mask) | (to[whole] & ~mask));
  }
}

struct RunVisitor {
  const KXFixedScaler& scaler;
  KXFixedRowFunction row;
  const BYTE* source;
  BYTE* destination;
  std::ptrdiff_t sourceStride;
  std::ptrdiff_t destinationStride;
  LONG width;
  int64_t rowBits;

  void Row(int64_t sourceRow, int64_t destinationRow, int a, int b, int c, bool last) {
    row(scaler, source + sourceRow * sourceStride, destination + destinationRow * destinationStride,
        width, a * sourceStride, b * sourceStride, c * sourceStride, last);
  }
  void Copy(int64_t from, int64_t to) {
    CopyRowPixels(destination + to * destinationStride, destination + from * destinationStride,
                  rowBits);
  }
};

void Refuse(const char* routine, const char* reason) {
  QtlLogPrintf("\r\nKXFixedScaler::%s: %s", routine, reason);
}

}  // namespace

struct KXFixedScaler::Plan {
  bool empty = false;
  const BYTE* source = nullptr;  // pixel (sourceX, sourceY)
  BYTE* destination = nullptr;
  LONG width = 0;
  LONG height = 0;
  int64_t sourceStride = 0;
  int64_t destinationStride = 0;
  Span sourceReach;  // bytes from `source`
  Span destinationReach;
  Wide startOffset = 0;  // `source` minus the caller's source pointer
};

void KXFixedScaler::Reset() { *this = KXFixedScaler(); }

bool KXFixedScaler::Setup(int sourceDepth, int destinationDepth, LONG xFactor, int xMode,
                          LONG yFactor, int yMode) {
  LONG xs = 0, ys = 0;
  bool xe = false, ye = false;
  const KXFixedDepthClass cls = ClassOf(sourceDepth, destinationDepth);
  if (!AxisStep(xFactor, xMode, &xs, &xe) || !AxisStep(yFactor, yMode, &ys, &ye) ||
      cls == KXFixedDepthClass::None) {
    Reset();
    QtlLogPrintf("\r\nKXFixedScaler::Setup: depths %u to %u, factors %X/%u %X/%u refused",
                 static_cast<unsigned>(sourceDepth), static_cast<unsigned>(destinationDepth),
                 static_cast<unsigned>(xFactor), static_cast<unsigned>(xMode),
                 static_cast<unsigned>(yFactor), static_cast<unsigned>(yMode));
    return false;
  }
  const std::uint64_t xMag = static_cast<std::uint64_t>(Magnitude(xs));
  const std::uint64_t yMag = static_cast<std::uint64_t>(Magnitude(ys));
  int box = static_cast<int>(std::min(xMag >> 16, yMag >> 16));
  if (xe || ye) box = 1;
  box = std::min(box, 4);
  const std::uint64_t taps = std::min<std::uint64_t>(yMag >> 16, 4);
  const int sign = ys < 0 ? -1 : 1;

  xStep_ = xs;
  yStep_ = ys;
  sourceDepth_ = static_cast<BYTE>(sourceDepth);
  destinationDepth_ = static_cast<BYTE>(destinationDepth);
  effectiveSourceDepth_ = static_cast<BYTE>(KXFixedSourceBits(cls));
  effectiveDestinationDepth_ = static_cast<BYTE>(KXFixedDestinationBits(cls));
  rowOffset1_ = static_cast<SHORT>(sign * static_cast<int>((yMag / taps) >> 16));
  rowOffset2_ = static_cast<SHORT>(sign * static_cast<int>((2 * yMag / taps) >> 16));
  rowOffset3_ = static_cast<SHORT>(sign * static_cast<int>((3 * yMag / taps) >> 16));
  xEnlarging_ = xe;
  yEnlarging_ = ye;
  depthClass_ = cls;
  rowKind_ = RowKindFor(cls, xs, xe, ys, ye, box);
  rowFunction_ = KXFixedRowFunctionFor(rowKind_, cls);
  // A magnification between 1.5 and 2 takes the fractional driver: the three-halves
  // driver makes one destination row per source row when enlarging, which would read
  // more source rows than the step reaches and not magnify at all.
  if (InThreeHalves(static_cast<int64_t>(yMag)) && !ye) {
    driverKind_ = KXFixedDriverKind::DriveRowsThreeHalves;
  } else if (HasFraction(ys)) {
    driverKind_ = KXFixedDriverKind::DriveRowsFractional;
  } else {
    driverKind_ = KXFixedDriverKind::DriveRowsIntegral;
  }
  return true;
}

bool KXFixedScaler::MakePlan(const void* source, const void* destination, LONG sourceX,
                             LONG sourceY, LONG width, LONG height, LONG sourceStride,
                             LONG destinationStride, Plan* plan) const {
  const char* routine = "ScaleRect";
  if (!IsSet()) return Refuse(routine, "not set up"), false;
  if (!source || !destination) return Refuse(routine, "no pixels"), false;
  if (width < 0 || height < 0 || sourceX < 0 || sourceY < 0) {
    return Refuse(routine, "negative size or start"), false;
  }
  if (width == 0 || height == 0) {
    plan->empty = true;
    return true;
  }
  const int sourceBits = effectiveSourceDepth_;
  const int destinationBits = effectiveDestinationDepth_;
  if (sourceBits < 8 && (int64_t{sourceX} * sourceBits) % 8 != 0) {
    return Refuse(routine, "start column inside a byte"), false;
  }
  const int64_t rowBytes = RowBytes(width, destinationBits);
  int64_t ds = destinationStride ? destinationStride : rowBytes;
  int64_t ss = sourceStride;
  if (ss == 0) {
    if (xStep_ < 0) return Refuse(routine, "no source stride for a mirrored row"), false;
    const int64_t pixels = xEnlarging_ ? ((int64_t{width} << 16) + xStep_ - 1) / xStep_
                                       : (int64_t{xStep_} * width + 0xFFFF) >> 16;
    ss = ((pixels * sourceBits + 31) >> 3) & ~int64_t{3};
  }

  ReachVisitor reach{};
  reach.middleCount = KXFixedRowReach(rowKind_, depthClass_, xStep_, width, false, reach.middle);
  reach.finalCount = KXFixedRowReach(rowKind_, depthClass_, xStep_, width, true, reach.final);
  reach.sourceBits = sourceBits;
  reach.sourceStride = ss;
  reach.destinationStride = ds;
  reach.destinationRowBytes = rowBytes;
  DriveRows(*this, height, reach);

  if (!reach.source.Empty() && reach.source.rowLo != reach.source.rowHi &&
      Magnitude(ss) < reach.sourceRowBytes) {
    return Refuse(routine, "source stride below a row"), false;
  }
  if (reach.destination.rowLo != reach.destination.rowHi && Magnitude(ds) < rowBytes) {
    return Refuse(routine, "destination stride below a row"), false;
  }

  const int64_t column = sourceBits < 8 ? (int64_t{sourceBits} * sourceX + 7) >> 3
                                        : int64_t{sourceBits / 8} * sourceX;
  plan->startOffset = Wide{sourceY} * ss + column;
  // No buffer reaches 2^62 bytes; a run that would is refused before any pointer moves.
  constexpr Wide kFar = Wide{1} << 62;
  const auto far = [&](const Span& s, Wide base) {
    return !s.Empty() && (base + s.lo < -kFar || base + s.hi > kFar);
  };
  if (far(reach.source, plan->startOffset) || far(reach.destination, 0)) {
    return Refuse(routine, "run beyond any buffer"), false;
  }
  plan->source = static_cast<const BYTE*>(source) + static_cast<int64_t>(plan->startOffset);
  plan->destination = static_cast<BYTE*>(const_cast<void*>(destination));
  plan->width = width;
  plan->height = height;
  plan->sourceStride = ss;
  plan->destinationStride = ds;
  plan->sourceReach = reach.source;
  plan->destinationReach = reach.destination;
  return true;
}

void KXFixedScaler::Run(const Plan& plan) const {
  RunVisitor run{*this,
                 rowFunction_,
                 plan.source,
                 plan.destination,
                 static_cast<std::ptrdiff_t>(plan.sourceStride),
                 static_cast<std::ptrdiff_t>(plan.destinationStride),
                 plan.width,
                 int64_t{plan.width} * effectiveDestinationDepth_};
  DriveRows(*this, plan.height, run);
}

bool KXFixedScaler::ScaleRect(const void* source, void* destination, LONG sourceX, LONG sourceY,
                              LONG width, LONG height, LONG sourceStride,
                              LONG destinationStride) const {
  Plan plan;
  if (!MakePlan(source, destination, sourceX, sourceY, width, height, sourceStride,
                destinationStride, &plan)) {
    return false;
  }
  if (!plan.empty) Run(plan);
  return true;
}

bool KXFixedScaler::ScaleRectChecked(std::span<const BYTE> sourceMemory, const void* source,
                                     std::span<BYTE> destinationMemory, void* destination,
                                     LONG sourceX, LONG sourceY, LONG width, LONG height,
                                     LONG sourceStride, LONG destinationStride) const {
  const auto offsetIn = [](const auto& memory, const void* p, Wide* offset) {
    const auto begin = reinterpret_cast<std::uintptr_t>(memory.data());
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    if (at < begin || at - begin > memory.size()) return false;
    *offset = static_cast<Wide>(at - begin);
    return true;
  };
  Wide sourceAt = 0, destinationAt = 0;
  if (source && destination &&
      (!offsetIn(sourceMemory, source, &sourceAt) ||
       !offsetIn(destinationMemory, destination, &destinationAt))) {
    Refuse("ScaleRectChecked", "pixels outside their memory");
    return false;
  }
  Plan plan;
  if (!MakePlan(source, destination, sourceX, sourceY, width, height, sourceStride,
                destinationStride, &plan)) {
    return false;
  }
  if (plan.empty) return true;
  const auto inside = [](const Span& s, Wide base, std::size_t size) {
    return s.Empty() || (base + s.lo >= 0 && base + s.hi <= static_cast<Wide>(size));
  };
  if (!inside(plan.sourceReach, sourceAt + plan.startOffset, sourceMemory.size())) {
    Refuse("ScaleRectChecked", "run reads outside the source");
    return false;
  }
  if (!inside(plan.destinationReach, destinationAt, destinationMemory.size())) {
    Refuse("ScaleRectChecked", "run writes outside the destination");
    return false;
  }
  Run(plan);
  return true;
}
