/*
 * Splits a millisecond count into hours, minutes and seconds, rounds them down to a digit budget
 * and joins the units that remain. FormatTimeInterval does the work on 64-bit spans;
 * StrFromTimeIntervalW passes its 32-bit count through it and copies the text into the caller's
 * buffer. Unit names follow the primary language, so every German sublanguage shares one set.
 */
#include "platform/ui/time_interval.h"

#include <algorithm>
#include <array>

#include "platform/sys/ui_language.h"

namespace pgr::ui {
namespace {

constexpr WORD kLangGerman = 0x07;

struct UnitNames {
  const char16_t* hours;
  const char16_t* minutes;
  const char16_t* seconds;
};

constexpr UnitNames kEnglishUnits{u"hr", u"min", u"sec"};
constexpr UnitNames kGermanUnits{u"Std.", u"Min.", u"Sek."};

int DigitCount(std::uint64_t value) {
  int n = 1;
  while (value >= 10) {
    value /= 10;
    ++n;
  }
  return n;
}

// Hours have at most 13 digits (2^64 ms) and the budget here is at least 1, so the exponent stays
// within 12 and the product fits.
std::uint64_t PowerOfTen(int exponent) {
  std::uint64_t p = 1;
  for (int i = 0; i < exponent; ++i) p *= 10;
  return p;
}

}  // namespace

std::u16string FormatTimeInterval(std::uint64_t milliseconds, int digits, LANGID language) {
  if (language == 0) language = GetThreadUILanguage();
  const UnitNames& names = PRIMARYLANGID(language) == kLangGerman ? kGermanUnits : kEnglishUnits;
  int budget = std::clamp(digits, 1, 30);

  const std::uint64_t total = milliseconds / 1000;
  std::array<std::uint64_t, 3> values{total / 3600, (total / 60) % 60, total % 60};
  const std::array<const char16_t*, 3> units{names.hours, names.minutes, names.seconds};

  // Keep `budget` significant digits: the first non-zero unit with its own digits, every
  // later one with two; what does not fit is rounded down to zero.
  int first = -1;
  int last = -1;
  for (int i = 0; i < 3; ++i) {
    if (first < 0 && values[static_cast<std::size_t>(i)] == 0) continue;
    if (first < 0) first = i;
    std::uint64_t& v = values[static_cast<std::size_t>(i)];
    const int width = i == first ? DigitCount(v) : 2;
    if (budget <= 0) {
      v = 0;
    } else if (width > budget) {
      // With 3 digits, 12:34:56 spends two on the hours; the minutes have one left, so 34 / 10 *
      // 10 gives "12 hr 30 min".
      const std::uint64_t unit = PowerOfTen(width - budget);
      v = v / unit * unit;
      budget = 0;
    } else {
      budget -= width;
    }
    // Zeros between kept units stay: 1:00:05 with 5 digits gives "1 hr 0 min 5 sec".
    if (v != 0) last = i;
  }
  if (first < 0) return std::u16string(u"0 ") + names.seconds;

  std::u16string text;
  for (int i = first; i <= last; ++i) {
    if (!text.empty()) text += u' ';
    const std::string number = std::to_string(values[static_cast<std::size_t>(i)]);
    text.append(number.begin(), number.end());
    text += u' ';
    text += units[static_cast<std::size_t>(i)];
  }
  return text;
}

}  // namespace pgr::ui

int StrFromTimeIntervalW(WCHAR* buffer, UINT bufferChars, DWORD milliseconds, int digits) {
  const std::u16string text = pgr::ui::FormatTimeInterval(milliseconds, digits);
  if (buffer == nullptr || bufferChars == 0) return static_cast<int>(text.size());
  const std::size_t n = std::min<std::size_t>(text.size(), bufferChars - 1);
  std::copy_n(text.data(), n, buffer);
  buffer[n] = 0;
  return static_cast<int>(n);
}
