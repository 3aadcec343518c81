#include "lib/base/image_weights.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kx::imagelib {

double TriangleFilter(double x) {
  if (x < -1.0) return 0.0;
  if (x < 0.0) return x + 1.0;
  if (x < 1.0) return 1.0 - x;
  return 0.0;
}

double FilterSupport(KXFilter filter, double start) {
  double upper = start;
  double lower = 0.0;
  if (upper <= 0.5) return upper;
  do {
    const double mid = (lower + upper) * 0.5;
    // A NaN counts as inside the support.
    if (filter(mid) == 0.0) {
      upper = mid;
    } else {
      lower = mid;
    }
  } while (upper - lower > 0.5);
  return upper;
}

KXWeightTable::KXWeightTable(LONG sourceLength, LONG destinationLength, KXFilter filter)
    : sourceLength_(sourceLength) {
  if (destinationLength <= 0) return;
  const std::int64_t S = sourceLength;
  const std::int64_t D = destinationLength;
  entries_.reserve(static_cast<std::size_t>(D));

  if (S == D) {
    weights_.push_back(1.0);
    for (LONG i = 0; i < destinationLength; ++i) entries_.push_back({0, i, 1});
    maxTaps_ = 1;
    return;
  }
  if (S <= 0) {
    // Nothing to read from: entries without taps, so no user of the table reads a pixel.
    for (LONG i = 0; i < destinationLength; ++i) entries_.push_back({0, 0, 0});
    return;
  }

  const double scale = D < S ? static_cast<double>(D) / static_cast<double>(S) : 1.0;
  const double width = FilterSupport(filter, static_cast<double>(S)) / scale;
  const auto f = [&](std::int64_t j, double c) {
    return filter((static_cast<double>(j) - c) * scale);
  };

  for (std::int64_t i = 0; i < D; ++i) {
    const double c = ((static_cast<double>(i) + 0.5) * static_cast<double>(S)) /
                         static_cast<double>(D) - 0.5;
    auto left = static_cast<std::int64_t>(std::floor(c - width));
    auto right = static_cast<std::int64_t>(std::ceil(c + width));
    while (left < S && f(left, c) == 0.0) ++left;
    while (right > -1 && f(right, c) == 0.0) --right;
    const std::int64_t first = std::max<std::int64_t>(left, 0);
    const std::int64_t last = std::min<std::int64_t>(right, S - 1);
    const std::size_t at = weights_.size();
    if (last < first) {
      // Only a filter that is 0 around the centre gets here; such an entry mixes nothing.
      entries_.push_back({at, static_cast<LONG>(std::min<std::int64_t>(first, S - 1)), 0});
      continue;
    }
    for (std::int64_t j = first; j <= last; ++j) weights_.push_back(f(j, c));
    double* w = weights_.data() + at;
    const std::size_t taps = static_cast<std::size_t>(last - first + 1);
    for (std::int64_t j = left; j < first; ++j) w[0] += f(j, c);
    for (std::int64_t j = last + 1; j <= right; ++j) w[taps - 1] += f(j, c);

    double sum = 0.0;
    for (std::size_t k = 0; k < taps; ++k) sum += w[k];
    const double inv = 1.0 / sum;
    if (!std::isfinite(inv) || inv == 0.0) {
      for (std::size_t k = 0; k < taps; ++k) w[k] = 0.0;
    } else if (inv != 1.0) {
      for (std::size_t k = 0; k < taps; ++k) w[k] *= inv;
    }
    entries_.push_back({at, static_cast<LONG>(first), static_cast<LONG>(taps)});
    maxTaps_ = std::max(maxTaps_, static_cast<LONG>(taps));
  }
}

bool KXWeightTable::ClipRange(LONG* start, LONG* length, LONG* sourceFirst,
                              LONG* sourceSpan) const {
  const std::int64_t end =
      std::min<std::int64_t>(std::int64_t{*start} + *length, DestinationLength());
  const std::int64_t begin = std::max<std::int64_t>(*start, 0);
  if (end - begin < 1) {
    *start = static_cast<LONG>(begin);
    *length = static_cast<LONG>(std::max<std::int64_t>(end - begin, 0));
    return false;
  }
  *start = static_cast<LONG>(begin);
  *length = static_cast<LONG>(end - begin);
  const LONG first = entries_[*start].first;
  LONG reach = first;
  for (std::int64_t i = begin; i < end; ++i) {
    reach = std::max(reach, entries_[i].first + entries_[i].taps);
  }
  *sourceFirst = first;
  *sourceSpan = reach - first;
  return true;
}

}  // namespace kx::imagelib
