/*
 * Turns a failed range check into an exception whose message is cut to 255 characters.
 */
#include "lib/session/byte_range_error.h"

#include <cstdio>

void KxByteRangeFail(bool condition, const char* format, long long value,
                     unsigned long long limit) {
  if (!condition) return;
  char text[256];
  std::snprintf(text, sizeof text, format != nullptr ? format : kKxByteRangeFirstFormat, value,
                limit);
  throw KxByteRangeError(text);
}
