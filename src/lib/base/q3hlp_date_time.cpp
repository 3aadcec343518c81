/*
 * Writes local date and time as fixed-width texts without terminators, each field going through
 * PutField.
 */
#include "lib/base/q3hlp_date_time.h"

#include <cstdarg>
#include <cstddef>
#include <cstring>

#include "lib/base/kx_format.h"
#include "platform/sys/thread.h"
#include "platform/sys/tick.h"

namespace {

// Formats one fixed-width field and copies it without its terminator.
void PutField(char* output, std::size_t width, const char* format, ...) {
  // A null output skips the field, which lets the single-text routines share Q3HlpDateTimeText.
  if (!output) return;
  char text[32];
  va_list arguments;
  va_start(arguments, format);
  StrVPrintfBounded(text, text + sizeof text, format, arguments);
  va_end(arguments);
  // The width must equal the formatted length, since exactly that many bytes are copied.
  std::memcpy(output, text, width);
}

}  // namespace

void Q3HlpDateTimeText(char* date, char* time) {
  SYSTEMTIME now;
  // One clock reading serves both texts, so they agree even around midnight.
  GetLocalTime(&now);
  PutField(date, 8, "%04hu%02hhu%02hhu", now.wYear, now.wMonth, now.wDay);
  PutField(time, 5, "%02hhu:%02hhu", now.wHour, now.wMinute);
}

void Q3HlpDateTimeTextLong(char* date, char* time) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  PutField(date, 10, "%04hu-%02hhu-%02hhu", now.wYear, now.wMonth, now.wDay);
  // Hundredths are cut, not rounded: 987 ms gives 98, so the field stays two digits.
  PutField(time, 11, "%02hhu:%02hhu:%02hhu.%02hhu", now.wHour, now.wMinute, now.wSecond,
           now.wMilliseconds / 10);
}

void Q3HlpDateText(char* date) { Q3HlpDateTimeText(date, nullptr); }
void Q3HlpTimeText(char* time) { Q3HlpDateTimeText(nullptr, time); }
