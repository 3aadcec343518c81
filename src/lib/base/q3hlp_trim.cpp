/*
 * Skips leading blanks and tabs, drops trailing ones, then slides what is left to the start of the
 * same buffer.
 */
#include "lib/base/q3hlp_trim.h"

#include <cstddef>
#include <cstring>

char* Q3HlpTrim(char* text) {
  if (!text) return text;
  const char* start = text;
  while (*start == ' ' || *start == '\t') ++start;
  std::size_t length = std::strlen(start);
  while (length > 0 && (start[length - 1] == ' ' || start[length - 1] == '\t')) --length;
  std::memmove(text, start, length);
  text[length] = 0;
  return text;
}
