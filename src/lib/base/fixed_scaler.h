#pragma once
// The fixed-point scaler: scales raw pixel rows of one depth by a fixed factor per axis in
// integer arithmetic with 16.16 steps, without descriptors, palettes or channel codes.
// Reductions average or sample; enlargements replicate pixels and rows. Setup picks, once,
// a row function for the horizontal work and a row driver for the vertical work; a run
// then scales one rectangle with one indirect call per row.
//
// The screen decoder enlarges screen blocks sent at a half, third or quarter of their
// resolution with it; its depths are colour depths, which may be below the bits a pixel
// takes (15 in 16-bit pixels, 3 in 4-bit pixels).
//
// A set-up scaler is read-only during runs, so one scaler may serve runs on different
// buffers one after the other.

#include <cstddef>
#include <cstdint>
#include <span>

#include "lib/base/fixed_rows.h"
#include "platform/sys/types.h"

enum class KXFixedDriverKind : BYTE { None, DriveRowsIntegral, DriveRowsFractional, DriveRowsThreeHalves };

class KXFixedScaler {
 public:
  KXFixedScaler() = default;

  // Factors are signed 16.16 numbers; a negative factor mirrors the axis. Mode 1 makes a
  // factor a magnification (4.0: each source pixel becomes four, 0.5: halves), mode 0 a
  // source step (2.0 halves, 0.25 enlarges four times). Accepted depth pairs: 1 to 1,
  // 3 or 4 to 3 or 4, 8 to 8, 15 to 15, 16 to 16, 24 to 24, 32 to 32 and 32 to 24. Fails,
  // and puts every field back to its initial value, for a factor of magnitude 2/65536 or
  // less, a step above 0x7FFF0000, a mode other than 0 and 1, or another depth pair.
  bool Setup(int sourceDepth, int destinationDepth, LONG xFactor, int xMode, LONG yFactor,
             int yMode);

  // Scales into `height` rows of `width` pixels at `destination`, reading from pixel
  // (sourceX, sourceY) of `source`. Strides are signed bytes. A destination stride of 0
  // means packed rows; a source stride of 0 means rows as long as the run reads, padded
  // to 4 bytes. A negative y step walks the source upwards from the start row when
  // reducing, and fills the destination upwards from `destination` when enlarging.
  //
  // True also for a width or height of 0, which does nothing. False, writing nothing, for
  // a scaler that is not set up, null pixels, a negative size or start, a start column of
  // 1- or 4-bit pixels that is not on a byte boundary, a source stride of 0 with a
  // mirrored x axis, or strides whose magnitude is below the bytes of a row the run reads
  // or writes, when it reads or writes more than one row (the rows would overlap).
  //
  // This form trusts the caller to size both buffers for what the run reaches.
  bool ScaleRect(const void* source, void* destination, LONG sourceX, LONG sourceY, LONG width,
                 LONG height, LONG sourceStride, LONG destinationStride) const;

  // The same run within known memory: `source` and `destination` point into the spans, and
  // the run is refused (false, nothing written) when it would read a byte outside
  // `sourceMemory` or write one outside `destinationMemory`.
  bool ScaleRectChecked(std::span<const BYTE> sourceMemory, const void* source,
                        std::span<BYTE> destinationMemory, void* destination, LONG sourceX,
                        LONG sourceY, LONG width, LONG height, LONG sourceStride,
                        LONG destinationStride) const;

  bool IsSet() const { return rowFunction_ != nullptr; }
  // 16.16: source pixels per destination pixel when reducing, destination pixels per source
  // pixel when enlarging; at least 1.0 in magnitude.
  LONG XStep() const { return xStep_; }
  LONG YStep() const { return yStep_; }
  BYTE SourceDepth() const { return sourceDepth_; }
  BYTE DestinationDepth() const { return destinationDepth_; }
  BYTE EffectiveSourceDepth() const { return effectiveSourceDepth_; }
  BYTE EffectiveDestinationDepth() const { return effectiveDestinationDepth_; }
  // Rows below the first row of a box at which its second, third and fourth rows lie;
  // negated for a negative y step.
  SHORT RowOffset1() const { return rowOffset1_; }
  SHORT RowOffset2() const { return rowOffset2_; }
  SHORT RowOffset3() const { return rowOffset3_; }
  bool XEnlarging() const { return xEnlarging_ != 0; }
  bool YEnlarging() const { return yEnlarging_ != 0; }
  KXFixedRowKind RowKind() const { return rowKind_; }
  KXFixedDriverKind DriverKind() const { return driverKind_; }
  KXFixedDepthClass DepthClass() const { return depthClass_; }
  KXFixedRowFunction RowFunction() const { return rowFunction_; }

 private:
  struct Plan;
  bool MakePlan(const void* source, const void* destination, LONG sourceX, LONG sourceY,
                LONG width, LONG height, LONG sourceStride, LONG destinationStride,
                Plan* plan) const;
  void Run(const Plan& plan) const;
  void Reset();

  KXFixedDriverKind driverKind_ = KXFixedDriverKind::None;
  KXFixedRowFunction rowFunction_ = nullptr;
  LONG xStep_ = 0x10000;
  LONG yStep_ = 0x10000;
  BYTE sourceDepth_ = 32;
  BYTE destinationDepth_ = 32;
  BYTE effectiveSourceDepth_ = 32;
  BYTE effectiveDestinationDepth_ = 32;
  SHORT rowOffset1_ = 1;
  SHORT rowOffset2_ = 2;
  SHORT rowOffset3_ = 3;
  BYTE xEnlarging_ = 0;
  BYTE yEnlarging_ = 0;
  KXFixedRowKind rowKind_ = KXFixedRowKind::None;
  KXFixedDepthClass depthClass_ = KXFixedDepthClass::None;
};
