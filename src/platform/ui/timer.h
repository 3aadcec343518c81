#pragma once
// Timers on the GUI thread's queue, measured by the layer's tick (platform/sys/tick.h), so
// a test that freezes and advances the tick decides when timers are due. A due timer is a
// pending WM_TIMER (one per timer however many periods passed), retrieved after every
// posted message; retrieving it schedules the next period after the current tick.
// Timers belong to the GUI thread: SetTimer/KillTimer are safe from any thread, but the
// WM_TIMER arrives on the GUI thread. With the real tick, a Qt timer wakes the loop at the
// next due time; with a frozen tick only advancing it (and a wake) makes timers due.

#include "platform/ui/ui_types.h"

using TIMERPROC = void (*)(HWND hwnd, UINT message, UINT_PTR id, DWORD tick);

inline constexpr UINT USER_TIMER_MINIMUM = 0x0000000A;
inline constexpr UINT USER_TIMER_MAXIMUM = 0x7FFFFFFF;

// A window timer is keyed by (hwnd, id): setting a running one restarts it with the new
// period and procedure and returns id. With a null hwnd, an id naming a running thread
// timer replaces it, any other id makes a new timer whose id is returned (a window timer
// with id 0 answers 1, success being never 0). 0 for a stale
// window (ERROR_INVALID_WINDOW_HANDLE). Periods are clamped to
// USER_TIMER_MINIMUM..USER_TIMER_MAXIMUM. With `proc`, the WM_TIMER's lParam is the
// procedure and DispatchMessageW calls it with GetTickCount().
PGR_UI_API UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT milliseconds, TIMERPROC proc);
// FALSE (ERROR_INVALID_PARAMETER, 87) when no such timer runs; a pending WM_TIMER goes too.
PGR_UI_API BOOL KillTimer(HWND hwnd, UINT_PTR id);

namespace pgr::ui::detail {
// For the queue: the first due timer matching the filter (hwnd null = any; WM_TIMER must be
// in the message range, both 0 = all). `dueBy` is the tick a timer must be due at. With
// `remove` the timer's next period is scheduled. False when none is due.
PGR_UI_API bool TakeDueTimer(HWND filter, UINT filterMin, UINT filterMax, ULONGLONG dueBy,
                             bool remove, MSG* out);
// Milliseconds until the next timer that is not yet due becomes due; INFINITE when none.
// (Timers already due are retrievable: a wait never sleeps for them.)
PGR_UI_API DWORD MillisecondsToNextTimer();
// True when `proc` is the procedure of the live timer (hwnd, id): DispatchMessageW calls
// only procedures of live timers, never an arbitrary lParam of a forged WM_TIMER.
// The queue drops the timers of a destroyed window.
PGR_UI_API void DropTimersOf(HWND hwnd);
PGR_UI_API bool IsLiveTimerProc(HWND hwnd, UINT_PTR id, TIMERPROC proc);
}  // namespace pgr::ui::detail
