#include "lib/kx/kx_date_time.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <time.h>

#include <cstdio>
#include <ctime>
#include <iterator>
#include <string>

#include "lib/kx/kx_testing.h"

namespace {

struct LocaleSetting {
  explicit LocaleSetting(const char* name) { KxSetDateTimeLocaleForTest(name); }
  ~LocaleSetting() { KxSetDateTimeLocaleForTest(nullptr); }
};

struct DateCase {
  const char16_t* text;
  bool withTime;
  bool withSeconds;
  const char16_t* expected;
};

void CheckDates(const DateCase* begin, const DateCase* end) {
  for (const DateCase* c = begin; c != end; ++c) {
    WCHAR out[100] = u"junk";
    const bool made = FormatDateTimeText(c->text, out, 100, c->withTime, c->withSeconds);
    EXPECT_EQ(made, *c->expected != 0) << std::string(c->text, c->text + 10);
    EXPECT_EQ(std::u16string(out), c->expected);
  }
}

TEST(FormatDateTimeText, ReadsTheTextAndWritesTheLocaleForms) {
  LocaleSetting c("C");  // "%m/%d/%y" and "%H:%M:%S"
  const DateCase cases[] = {
      {u"2024-05-01T13:45:07", true, false, u"05/01/24, 13:45"},
      {u"2024-05-01T13:45:07", true, true, u"05/01/24, 13:45:07"},
      {u"2024-05-01T13:45:07", false, false, u"05/01/24"},
      {u"2024-05-01,13:45:07.250+02:00", true, false, u"05/01/24, 13:45 +02:00"},
      {u"2024-05-01T13-45-07-05:00", true, true, u"05/01/24, 13:45:07 -05:00"},
      {u"2024-05-01", true, false, u"05/01/24, 00:00"},
      // A duration: the day count, then the time.
      {u"0-0-3T04:05:06", true, true, u"003, 04:05:06"},
      {u"0000-00-012", false, false, u"012, "},
      {u"2024-02-30", false, false, u""},
      {u"2024-13-01", false, false, u""},
      {u"2024-05-01T25:00:00", true, false, u""},
      {u"yesterday", false, false, u""},
      {u"", true, true, u""},
  };
  CheckDates(std::begin(cases), std::end(cases));
}

TEST(FormatDateTimeText, TwoDigitYearsAndTheUsersFormat) {
  if (locale_t l = newlocale(LC_TIME_MASK, "en_US.UTF-8", nullptr)) {
    freelocale(l);
  } else {
    GTEST_SKIP() << "en_US.UTF-8 is not installed";
  }
  LocaleSetting us("en_US.UTF-8");  // "%m/%d/%Y" and "%I:%M:%S %p"
  const DateCase cases[] = {
      {u"24-05-01T13:45:07", true, false, u"05/01/2024, 01:45 PM"},
      {u"85-05-01T13:45:07+02:00", true, true, u"05/01/1985, 01:45:07 PM +02:00"},
      {u"59-12-31", false, false, u"12/31/2059"},
      {u"60-01-01", false, false, u"01/01/1960"},
      {u"0-05-01", false, false, u"05/01/2000"},
      {u"1999-05-01", false, false, u"05/01/1999"},
  };
  CheckDates(std::begin(cases), std::end(cases));
}

TEST(FormatNowForFileName, IsTheLocalTimeInAFileNameForm) {
  WCHAR buffer[100];
  const std::time_t before = std::time(nullptr);
  FormatNowForFileName(buffer);
  const std::u16string text = buffer;
  ASSERT_EQ(text.size(), 19u);
  for (std::size_t i : {4u, 7u, 13u, 16u}) EXPECT_EQ(text[i], u'-') << i;
  EXPECT_EQ(text[10], u'T');
  std::tm local{};
  localtime_r(&before, &local);
  char year[16];
  std::snprintf(year, sizeof year, "%04d", local.tm_year + 1900);
  EXPECT_EQ(text.substr(0, 4), std::u16string(year, year + 4));
}

}  // namespace
