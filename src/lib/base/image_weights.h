#pragma once
// The weights of one axis of the filtered scaler: for each destination index, the run of
// source indexes it mixes and their weights. Built once per scaler, so scaling itself only
// multiplies and adds.

#include <cstddef>
#include <vector>

#include "platform/sys/types.h"

namespace kx::imagelib {

// A filter: a plain function of the distance from a destination pixel's centre, in
// source pixels scaled to the destination when shrinking. 0 outside its support.
using KXFilter = double (*)(double);

// Linear interpolation: 1 - |x| inside (-1, 1), 0 elsewhere.
double TriangleFilter(double x);

// The radius beyond which `filter` is 0, found by bisection between 0 and `start` (the
// source length) to within half a pixel; `start` itself when it is 0.5 or less.
double FilterSupport(KXFilter filter, double start);

class KXWeightTable {
 public:
  // Invariants: the taps of every entry lie inside 0..sourceLength-1, first indexes never
  // decrease, and the weights of an entry sum to 1 (pixels beyond an edge count as the
  // edge pixel), or are all 0 when their sum was not finite.
  KXWeightTable(LONG sourceLength, LONG destinationLength, KXFilter filter);

  LONG SourceLength() const { return sourceLength_; }
  LONG DestinationLength() const { return static_cast<LONG>(entries_.size()); }

  LONG First(LONG i) const { return entries_[i].first; }
  LONG Taps(LONG i) const { return entries_[i].taps; }
  const double* Weights(LONG i) const { return weights_.data() + entries_[i].weight; }
  // Source indexes first .. end-1 of entry i.
  void Range(LONG i, LONG* first, LONG* end) const {
    *first = entries_[i].first;
    *end = entries_[i].first + entries_[i].taps;
  }
  // Cuts [start, start + length) to the destination; false when nothing is left. Gives the
  // first source index the remaining entries read and the number of source indexes from
  // there to the end of the furthest one.
  bool ClipRange(LONG* start, LONG* length, LONG* sourceFirst, LONG* sourceSpan) const;
  // The largest tap count, 0 for an empty table.
  LONG MaxTaps() const { return maxTaps_; }

 private:
  struct Entry {
    std::size_t weight;  // index of the first weight in weights_
    LONG first;
    LONG taps;
  };
  LONG sourceLength_;
  LONG maxTaps_ = 0;
  std::vector<double> weights_;
  std::vector<Entry> entries_;
};

}  // namespace kx::imagelib
