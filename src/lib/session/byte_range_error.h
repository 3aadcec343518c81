#pragma once
// The failure of a byte range asked for more than it holds: a reader that finds a length
// outside its buffer stops there rather than read past it. The caller catches
// KxByteRangeError at the edge of the record it was decoding.

#include <stdexcept>
#include <string>

// The byte-range message of a first() that does not fit.
inline constexpr const char* kKxByteRangeFirstFormat =
    "ByteRangeBase: first() wrong size 0 <= %lld <= %llu";

class KxByteRangeError : public std::out_of_range {
 public:
  explicit KxByteRangeError(const std::string& message) : std::out_of_range(message) {}
};

// When `condition` holds, throws KxByteRangeError with `format` (printf, a signed 64-bit
// and an unsigned 64-bit value) filled in; returns otherwise. A null format gives
// kKxByteRangeFirstFormat.
void KxByteRangeFail(bool condition, const char* format, long long value,
                     unsigned long long limit);
