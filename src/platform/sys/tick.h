#pragma once
// The millisecond tick: a 32-bit counter that wraps, from the monotonic clock. Tests can
// freeze it at a value and advance it by hand.

#include "platform/sys/types.h"

PGR_SYS_API DWORD GetTickCount();
PGR_SYS_API ULONGLONG GetTickCount64();

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};
PGR_SYS_API void GetLocalTime(SYSTEMTIME* time);
PGR_SYS_API void GetSystemTime(SYSTEMTIME* time);
