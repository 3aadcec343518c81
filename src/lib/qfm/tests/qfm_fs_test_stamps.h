#pragma once
// Stamps made in one line, and as text, so that a failed comparison shows both moments.

#include <cstdint>
#include <cstdio>
#include <string>

#include "lib/qfm/qfm_fs.h"

inline QfmStamp QfmTestStamp(int year, int month, int day, int hour, int minute, int second) {
  QfmStamp s;
  s.year = static_cast<std::uint16_t>(year);
  s.month = static_cast<std::uint8_t>(month);
  s.day = static_cast<std::uint8_t>(day);
  s.hour = static_cast<std::uint8_t>(hour);
  s.minute = static_cast<std::uint8_t>(minute);
  s.second = static_cast<std::uint8_t>(second);
  return s;
}

inline std::string QfmTestStampText(const QfmStamp& s) {
  char text[48];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%02u", s.year, s.month, s.day,
                s.hour, s.minute, s.second, s.hundredths);
  return text;
}
