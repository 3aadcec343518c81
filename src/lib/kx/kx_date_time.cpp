#include "lib/kx/kx_date_time.h"

#include <langinfo.h>
#include <locale.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>

#include "lib/kx/kx_system_internal.h"
#include "lib/kx/kx_testing.h"

using kx_detail::Ascii;
using kx_detail::CopyOut;
using kx_detail::Format;
using kx_detail::Utf16Of;

namespace {

std::mutex g_localeMutex;
std::string g_localeName;  // empty: the user's

struct LocaleHandle {
  locale_t value;
  explicit LocaleHandle(const std::string& name) {
    value = newlocale(LC_TIME_MASK | LC_CTYPE_MASK, name.c_str(), nullptr);
    if (!value) value = newlocale(LC_TIME_MASK | LC_CTYPE_MASK, "C", nullptr);
  }
  ~LocaleHandle() {
    if (value) freelocale(value);
  }
  LocaleHandle(const LocaleHandle&) = delete;
  LocaleHandle& operator=(const LocaleHandle&) = delete;
};

// The locale's time picture with its shorthand expanded, and without its seconds (and
// the separator before them) unless they are asked for.
std::string TimePicture(locale_t locale, bool withSeconds) {
  std::string picture = nl_langinfo_l(T_FMT, locale);
  const std::string ampm = nl_langinfo_l(T_FMT_AMPM, locale);
  for (int round = 0; round < 3; ++round) {
    std::string expanded;
    for (std::size_t i = 0; i < picture.size(); ++i) {
      if (picture[i] != '%' || i + 1 == picture.size()) {
        expanded += picture[i];
        continue;
      }
      const char c = picture[++i];
      if (c == 'T') expanded += "%H:%M:%S";
      else if (c == 'R') expanded += "%H:%M";
      else if (c == 'r') expanded += ampm.empty() ? "%I:%M:%S %p" : ampm;
      else if (c == 'X') expanded += "%H:%M:%S";
      else {
        expanded += '%';
        expanded += c;
      }
    }
    picture = expanded;
  }
  if (picture.empty()) picture = "%H:%M:%S";
  if (!withSeconds) {
    const std::size_t s = picture.find("%S");
    if (s != std::string::npos) {
      std::size_t from = s;
      // The separator before the seconds, unless it closes another conversion.
      if (from > 0 && picture[from - 1] != '%' &&
          !(from > 1 && picture[from - 2] == '%')) {
        --from;
      }
      picture.erase(from, s + 2 - from);
    }
  }
  return picture;
}

std::u16string Strftime(const char* picture, const std::tm& when, locale_t locale) {
  char buffer[256];
  const std::size_t n = strftime_l(buffer, sizeof buffer, picture, &when, locale);
  return Utf16Of(buffer, n);
}

struct DateTimeText {
  unsigned year = 0, month = 0, day = 0;
  unsigned hour = 0, minute = 0, second = 0;
  std::u16string zone;
};

bool ReadNumber(const WCHAR*& p, unsigned* value) {
  if (*p < u'0' || *p > u'9') return false;
  std::uint64_t v = 0;
  while (*p >= u'0' && *p <= u'9') {
    v = std::min<std::uint64_t>(v * 10 + static_cast<unsigned>(*p - u'0'), 0xFFFFFFFFu);
    ++p;
  }
  *value = static_cast<unsigned>(v);
  return true;
}

bool ParseDateTime(const WCHAR* text, DateTimeText* out) {
  const WCHAR* p = text;
  while (*p == u' ') ++p;
  if (!ReadNumber(p, &out->year) || *p++ != u'-' || !ReadNumber(p, &out->month) ||
      *p++ != u'-' || !ReadNumber(p, &out->day)) {
    return false;
  }
  if (*p == u'T' || *p == u't' || *p == u',') {
    ++p;
    while (*p == u' ') ++p;
    if (!ReadNumber(p, &out->hour)) return false;
    if ((*p == u':' || *p == u'-') && p[1] >= u'0' && p[1] <= u'9') {
      ++p;
      ReadNumber(p, &out->minute);
      if ((*p == u':' || *p == u'-') && p[1] >= u'0' && p[1] <= u'9') {
        ++p;
        ReadNumber(p, &out->second);
      }
    }
    if (*p == u'.') {
      ++p;
      while (*p >= u'0' && *p <= u'9') ++p;
    }
    while (*p == u' ') ++p;
    if (*p == u'+' || *p == u'-') {
      out->zone = p;
      while (!out->zone.empty() && out->zone.back() == u' ') out->zone.pop_back();
      return true;
    }
  }
  while (*p == u' ') ++p;
  return *p == 0;
}

bool IsLeap(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned DaysIn(unsigned year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

}  // namespace

void KxSetDateTimeLocaleForTest(const char* localeName) {
  std::lock_guard lock(g_localeMutex);
  g_localeName = localeName ? localeName : "";
}

bool FormatDateTimeText(const WCHAR* text, WCHAR* output, std::size_t size, bool withTime,
                        bool withSeconds) {
  if (output && size) output[0] = 0;
  if (!text || !*text || !output || size == 0) return false;
  DateTimeText t;
  if (!ParseDateTime(text, &t)) return false;
  if (t.hour > 23 || t.minute > 59 || t.second > 60) return false;

  std::string localeName;
  {
    std::lock_guard lock(g_localeMutex);
    localeName = g_localeName;
  }
  LocaleHandle locale(localeName);
  std::tm when{};
  when.tm_hour = static_cast<int>(t.hour);
  when.tm_min = static_cast<int>(t.minute);
  when.tm_sec = static_cast<int>(t.second);

  std::u16string result;
  if (t.year == 0 && t.month == 0) {
    result = Format("%03u, ", t.day);
  } else {
    unsigned year = t.year;
    if (year < 60) year += 2000;
    else if (year < 100) year += 1900;
    if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > DaysIn(year, t.month)) return false;
    when.tm_year = static_cast<int>(year) - 1900;
    when.tm_mon = static_cast<int>(t.month) - 1;
    when.tm_mday = static_cast<int>(t.day);
    std::tm normalised = when;
    timegm(&normalised);  // weekday and day of the year, for pictures that show them
    when.tm_wday = normalised.tm_wday;
    when.tm_yday = normalised.tm_yday;
    result = Strftime(nl_langinfo_l(D_FMT, locale.value), when, locale.value);
    if (withTime) result += u", ";
  }
  if (withTime) {
    result += Strftime(TimePicture(locale.value, withSeconds).c_str(), when, locale.value);
    if (!t.zone.empty()) result += u" " + t.zone;
  }
  return CopyOut(result, output, size);
}

void FormatNowForFileName(WCHAR* buffer) {
  if (!buffer) return;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H-%M-%S", &local);
  CopyOut(Ascii(text), buffer, 100);
}
