#pragma once
// Stamps as text, so that a failed comparison shows both moments.

#include <cstdio>
#include <string>

#include "lib/qfm/qfm_fs.h"

inline std::string QfmTestStampText(const QfmStamp& s) {
  char text[48];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%02u", s.year, s.month, s.day,
                s.hour, s.minute, s.second, s.hundredths);
  return text;
}
