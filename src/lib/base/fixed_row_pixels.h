#pragma once
// Pixel access shared by the fixed-point row functions; not for other users.

#include <cstdint>
#include <cstring>

#include "lib/base/fixed_scaler.h"
#include "platform/sys/types.h"

namespace pgr::base::fixed_rows {

// Pixel `index` of a packed row of 1 or 4 bits; the index may be negative for a mirrored
// walk, which addresses the bytes before the row start.
template <int Bits>
inline unsigned Get(const BYTE* row, std::int64_t index) {
  const std::int64_t bit = index * Bits;
  return (row[bit >> 3] >> (8 - Bits - static_cast<int>(bit & 7))) & ((1u << Bits) - 1);
}

// Gathers packed pixels MSB first and stores each full byte. Finish() merges a partial
// last byte: its high bits belong to the row, its low bits keep the destination's.
template <int Bits>
class Packer {
 public:
  explicit Packer(BYTE* out) : out_(out) {}
  void Put(unsigned value) {
    acc_ = (acc_ << Bits) | value;
    filled_ += Bits;
    if (filled_ == 8) {
      *out_++ = static_cast<BYTE>(acc_);
      acc_ = 0;
      filled_ = 0;
    }
  }
  // The value `count` times; whole bytes of it are stored at once.
  void PutRun(unsigned value, std::int64_t count) {
    for (; count > 0 && filled_ != 0; --count) Put(value);
    constexpr int kPerByte = 8 / Bits;
    if (count >= kPerByte) {
      const BYTE repeated = static_cast<BYTE>(value * (0xFFu / ((1u << Bits) - 1)));
      for (; count >= kPerByte; count -= kPerByte) *out_++ = repeated;
    }
    for (; count > 0; --count) Put(value);
  }
  void Finish() {
    if (filled_ == 0) return;
    const int keep = 8 - filled_;
    *out_ = static_cast<BYTE>((acc_ << keep) | (*out_ & ((1u << keep) - 1)));
  }

 private:
  BYTE* out_;
  unsigned acc_ = 0;
  int filled_ = 0;
};

// The source position of destination pixel i: floor(i x step / 65536) for a step with a
// fraction (a 64-bit 16.16 walk), i x k for an integral step k.
template <bool Frac>
inline std::int64_t Position(LONG step, std::int64_t i) {
  if constexpr (Frac) {
    return (i * step) >> 16;
  } else {
    return i * (step >> 16);
  }
}

template <int Bytes>
inline void MovePixel(BYTE* to, const BYTE* from) {
  std::memcpy(to, from, Bytes);
}

inline LONG XStepOf(const KXFixedScaler& scaler) { return scaler.XStep(); }

// The averaging members (in fixed_box_rows.cpp); null for depths 4 and 8.
KXFixedRowFunction AveragingRowFor(KXFixedRowKind kind, KXFixedDepthClass depthClass);

}  // namespace pgr::base::fixed_rows
