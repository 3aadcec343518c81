#include "platform/sys/tick.h"

#include <atomic>
#include <ctime>

#include "platform/sys/sys_testing.h"

namespace {

// The frozen test tick, or kRunning while the tick follows the clock. One atomic word,
// so setting, advancing and reading from different threads never tear.
constexpr ULONGLONG kRunning = ~0ull;
std::atomic<ULONGLONG> g_testTick{kRunning};

ULONGLONG MonotonicMilliseconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<ULONGLONG>(ts.tv_sec) * 1000u + static_cast<ULONGLONG>(ts.tv_nsec) / 1000000u;
}

void FillSystemTime(const tm& t, long nanoseconds, SYSTEMTIME* out) {
  out->wYear = static_cast<WORD>(t.tm_year + 1900);
  out->wMonth = static_cast<WORD>(t.tm_mon + 1);
  out->wDayOfWeek = static_cast<WORD>(t.tm_wday);  // 0 = Sunday on both systems
  out->wDay = static_cast<WORD>(t.tm_mday);
  out->wHour = static_cast<WORD>(t.tm_hour);
  out->wMinute = static_cast<WORD>(t.tm_min);
  // A leap second (60) shows as 59, the last second Windows has.
  out->wSecond = static_cast<WORD>(t.tm_sec > 59 ? 59 : t.tm_sec);
  out->wMilliseconds = static_cast<WORD>(nanoseconds / 1000000);
}

}  // namespace

PGR_SYS_API ULONGLONG GetTickCount64() {
  const ULONGLONG frozen = g_testTick.load();
  return frozen != kRunning ? frozen : MonotonicMilliseconds();
}

PGR_SYS_API DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

PGR_SYS_API void GetLocalTime(SYSTEMTIME* time) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm t{};
  localtime_r(&ts.tv_sec, &t);
  FillSystemTime(t, ts.tv_nsec, time);
}

PGR_SYS_API void GetSystemTime(SYSTEMTIME* time) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm t{};
  gmtime_r(&ts.tv_sec, &t);
  FillSystemTime(t, ts.tv_nsec, time);
}

namespace pgr::sys {

PGR_SYS_API void SetTickForTest(DWORD value) { g_testTick.store(value); }

PGR_SYS_API void AdvanceTickForTest(DWORD milliseconds) {
  // Advancing a running tick freezes it where it stood, then moves it on.
  ULONGLONG current = g_testTick.load();
  ULONGLONG next;
  do {
    next = (current == kRunning ? MonotonicMilliseconds() : current) + milliseconds;
  } while (!g_testTick.compare_exchange_weak(current, next));
}

PGR_SYS_API void ReleaseTickForTest() { g_testTick.store(kRunning); }

}  // namespace pgr::sys
