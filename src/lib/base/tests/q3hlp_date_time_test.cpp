#include "lib/base/q3hlp_date_time.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/sys/sys_testing.h"
#include "platform/sys/tick.h"

namespace {

TEST(DateTimeText, FixedWidthFieldsWithoutTerminator) {
  pgr::sys::ReleaseTickForTest();
  char date[12], time[12];
  std::memset(date, '#', sizeof date);
  std::memset(time, '#', sizeof time);
  Q3HlpDateTimeText(date, time);
  EXPECT_EQ(date[8], '#');
  EXPECT_EQ(time[5], '#');
  EXPECT_EQ(time[2], ':');
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(date[i] >= '0' && date[i] <= '9');

  std::memset(date, '#', sizeof date);
  std::memset(time, '#', sizeof time);
  Q3HlpDateTimeTextLong(date, time);
  EXPECT_EQ(std::string(date, 11).substr(4, 1), "-");
  EXPECT_EQ(date[7], '-');
  EXPECT_EQ(date[10], '#');
  EXPECT_EQ(time[8], '.');
  EXPECT_EQ(time[11], '#');
  Q3HlpDateTimeText(nullptr, nullptr);  // both optional
}

}  // namespace
