/*
 * Checks the millisecond tick, both frozen and running, and the calendar records for UTC and local
 * time. The frozen tick is one process-wide value, so the fixture releases it after each test;
 * otherwise later tests would read a stopped clock. The calendar tests turn a record back into
 * seconds and a weekday and allow two seconds of difference, since the clock moves on between
 * readings.
 */
#include "platform/sys/tick.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/sys/sync.h"
#include "platform/sys/sys_testing.h"

namespace {

class TestTick : public ::testing::Test {
 protected:
  void TearDown() override { pgr::sys::ReleaseTickForTest(); }
};

TEST_F(TestTick, WrapsAt32BitsWhileTheWideTickGoesOn) {
  // This is 16 below 2^32, so advancing by 32 passes the wrap by 16: the narrow tick shows 0x10,
  // the wide one 0x100000010. Unsigned subtraction cancels the wrap and still gives 32.
  pgr::sys::SetTickForTest(0xFFFFFFF0u);
  EXPECT_EQ(GetTickCount(), 0xFFFFFFF0u);
  pgr::sys::AdvanceTickForTest(0x20);
  EXPECT_EQ(GetTickCount(), 0x10u);
  EXPECT_EQ(GetTickCount64(), 0x100000010ull);
  // Elapsed time across the wrap, as callers compute it.
  EXPECT_EQ(GetTickCount() - 0xFFFFFFF0u, 0x20u);
}

TEST_F(TestTick, FrozenTickMovesOnlyByHand) {
  pgr::sys::SetTickForTest(1000);
  Sleep(20);
  EXPECT_EQ(GetTickCount(), 1000u);
  pgr::sys::AdvanceTickForTest(5);
  EXPECT_EQ(GetTickCount(), 1005u);
}

TEST_F(TestTick, AdvancingARunningTickFreezesItAhead) {
  const ULONGLONG before = GetTickCount64();
  pgr::sys::AdvanceTickForTest(60000);
  const ULONGLONG frozen = GetTickCount64();
  // The tick froze at a moment no earlier than before, so only a lower bound is known.
  EXPECT_GE(frozen, before + 60000);
  Sleep(10);
  EXPECT_EQ(GetTickCount64(), frozen);
}

TEST_F(TestTick, FollowsTheMonotonicClockWhenReleased) {
  // Freezing at 5 first makes the release visible, as a tick left frozen would stay behind the
  // clock.
  pgr::sys::SetTickForTest(5);
  pgr::sys::ReleaseTickForTest();
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const ULONGLONG clockMs = static_cast<ULONGLONG>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  // Read after clockMs, so a tick that follows the same clock cannot be smaller.
  const ULONGLONG tick = GetTickCount64();
  EXPECT_GE(tick, clockMs);
  EXPECT_LT(tick - clockMs, 5000u);
}

// The day of the week from the date alone (0 = Sunday), to check the record's own field.
int DayOfWeek(int y, int m, int d) {
  static const int offsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  // January and February count as part of the previous year, which puts the leap day at its end.
  // For 2024-03-01 the sum is 2024 + 506 - 20 + 5 + 2 + 1 = 2518, and 2518 % 7 = 5, a Friday.
  if (m < 3) y -= 1;
  return (y + y / 4 - y / 100 + y / 400 + offsets[m - 1] + d) % 7;
}

// Reads the fields as UTC whatever the zone, so a local record comes out shifted by exactly the
// zone's offset. Milliseconds are dropped.
time_t AsUtcSeconds(const SYSTEMTIME& t) {
  tm parts{};
  parts.tm_year = t.wYear - 1900;
  parts.tm_mon = t.wMonth - 1;
  parts.tm_mday = t.wDay;
  parts.tm_hour = t.wHour;
  parts.tm_min = t.wMinute;
  parts.tm_sec = t.wSecond;
  return timegm(&parts);
}

TEST(WallClock, SystemTimeIsUtcWithAConsistentRecord) {
  const time_t now = time(nullptr);
  SYSTEMTIME st{};
  GetSystemTime(&st);
  EXPECT_LE(std::llabs(static_cast<long long>(AsUtcSeconds(st) - now)), 2);
  EXPECT_EQ(st.wDayOfWeek, DayOfWeek(st.wYear, st.wMonth, st.wDay));
  EXPECT_LT(st.wMilliseconds, 1000);
}

TEST(WallClock, LocalTimeFollowsTheZone) {
  const char* old = std::getenv("TZ");
  // Copied because setenv may invalidate the text old points to; afterwards old only tells whether
  // TZ was set.
  const std::string saved = old ? old : "";
  // POSIX zone strings count west as positive, hence the minus sign for a zone east of UTC.
  setenv("TZ", "<+0530>-5:30", 1);  // five and a half hours east of UTC, no summer time
  tzset();
  SYSTEMTIME local{}, utc{};
  GetSystemTime(&utc);
  GetLocalTime(&local);
  // The zone is restored before the checks, so a failed one does not leave the process in the test
  // zone.
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  const long long offset = static_cast<long long>(AsUtcSeconds(local) - AsUtcSeconds(utc));
  // 5.5 hours are 19800 seconds; the two records are taken one after the other, so a second may
  // tick over between them.
  EXPECT_LE(std::llabs(offset - 19800), 2);
  EXPECT_EQ(local.wDayOfWeek, DayOfWeek(local.wYear, local.wMonth, local.wDay));
}

}  // namespace
