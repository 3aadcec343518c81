// The time-interval text: significant digits over hours, minutes and seconds, the units in
// English or German, and the buffer rules of the Windows-shaped call.

#include <gtest/gtest.h>

#include <string>

#include "platform/sys/ui_language.h"
#include "platform/ui/time_interval.h"

namespace pgr::ui {
namespace {

struct TimeIntervalCase {
  std::uint64_t ms;
  int digits;
  const char16_t* english;
  const char16_t* german;
};

TEST(TimeInterval, SignificantDigitsAndUnitsInBothLanguages) {
  const TimeIntervalCase cases[] = {
      {0, 30, u"0 sec", u"0 Sek."},
      {999, 30, u"0 sec", u"0 Sek."},
      {34000, 3, u"34 sec", u"34 Sek."},
      {34000, 1, u"30 sec", u"30 Sek."},
      {74000, 3, u"1 min 14 sec", u"1 Min. 14 Sek."},
      {74000, 2, u"1 min 10 sec", u"1 Min. 10 Sek."},
      {74000, 1, u"1 min", u"1 Min."},
      {3723000, 30, u"1 hr 2 min 3 sec", u"1 Std. 2 Min. 3 Sek."},
      {3605000, 30, u"1 hr 0 min 5 sec", u"1 Std. 0 Min. 5 Sek."},
      {3600000, 30, u"1 hr", u"1 Std."},
      {3723000, 0, u"1 hr", u"1 Std."},
      // The largest span a 32-bit millisecond count holds: 49 days and a bit.
      {0xFFFFFFFFu, 30, u"1193 hr 2 min 47 sec", u"1193 Std. 2 Min. 47 Sek."},
      {0xFFFFFFFFu, 3, u"1190 hr", u"1190 Std."},
      // Past a 32-bit count: 100 days, 1 second.
      {8640001000ull, 30, u"2400 hr 0 min 1 sec", u"2400 Std. 0 Min. 1 Sek."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.ms) + " ms, " + std::to_string(c.digits) + " digits");
    EXPECT_EQ(FormatTimeInterval(c.ms, c.digits, 1033), c.english);
    EXPECT_EQ(FormatTimeInterval(c.ms, c.digits, 1031), c.german);
    // Swiss German is German; every language without texts of its own speaks English.
    EXPECT_EQ(FormatTimeInterval(c.ms, c.digits, 2055), c.german);
    EXPECT_EQ(FormatTimeInterval(c.ms, c.digits, 1049), c.english);
  }
}

TEST(TimeInterval, WindowsCallFollowsTheThreadLanguageAndTheBuffer) {
  const LANGID before = GetThreadUILanguage();
  SetThreadUILanguage(1031);
  WCHAR buffer[64];
  EXPECT_EQ(StrFromTimeIntervalW(buffer, 64, 74000, 30), 14);
  EXPECT_EQ(std::u16string(buffer), u"1 Min. 14 Sek.");
  SetThreadUILanguage(1033);
  EXPECT_EQ(StrFromTimeIntervalW(nullptr, 0, 74000, 30), 12);
  WCHAR small[5] = {u'#', u'#', u'#', u'#', u'#'};
  EXPECT_EQ(StrFromTimeIntervalW(small, 5, 74000, 30), 4);
  EXPECT_EQ(std::u16string(small), u"1 mi");
  SetThreadUILanguage(before);
}

}  // namespace
}  // namespace pgr::ui
