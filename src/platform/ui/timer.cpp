#include "platform/ui/timer.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/sys/error.h"
#include "platform/sys/tick.h"
#include "platform/ui/message.h"
#include "platform/ui/window.h"

namespace pgr::ui::detail {
namespace {

struct Timer {
  HWND hwnd;
  UINT_PTR id;
  UINT period;
  TIMERPROC proc;
  ULONGLONG due;
};

struct TimerTable {
  std::mutex mutex;
  std::vector<Timer> timers;  // in creation order: ties of due time go to the older timer
  UINT_PTR nextThreadTimerId = 1;
};

TimerTable& Table() {
  static TimerTable* table = new TimerTable;  // workers may still set timers at exit
  return *table;
}

bool Matches(const Timer& t, HWND filter) { return filter == nullptr || t.hwnd == filter; }

}  // namespace

bool TakeDueTimer(HWND filter, UINT filterMin, UINT filterMax, ULONGLONG dueBy, bool remove,
                  MSG* out) {
  if (!(filterMin == 0 && filterMax == 0) && (WM_TIMER < filterMin || WM_TIMER > filterMax)) {
    return false;
  }
  const ULONGLONG now = GetTickCount64();
  TimerTable& table = Table();
  std::lock_guard lock(table.mutex);
  Timer* best = nullptr;
  for (Timer& t : table.timers) {
    if (t.due > now || t.due > dueBy || !Matches(t, filter)) continue;
    if (!best || t.due < best->due) best = &t;
  }
  if (!best) return false;
  *out = MSG{best->hwnd, WM_TIMER, best->id, reinterpret_cast<LPARAM>(best->proc),
             static_cast<DWORD>(now), POINT{0, 0}};
  if (remove) {
    // Every period that passed meanwhile folds into this one WM_TIMER; the next is due at
    // the first period boundary after now, so the timer keeps its rhythm.
    best->due += static_cast<ULONGLONG>(best->period) * ((now - best->due) / best->period + 1);
  }
  return true;
}

DWORD MillisecondsToNextTimer() {
  const ULONGLONG now = GetTickCount64();
  TimerTable& table = Table();
  std::lock_guard lock(table.mutex);
  ULONGLONG best = ~0ull;
  for (const Timer& t : table.timers) {
    if (t.due > now && t.due - now < best) best = t.due - now;
  }
  if (best == ~0ull) return INFINITE;
  return static_cast<DWORD>(std::min<ULONGLONG>(best, USER_TIMER_MAXIMUM));
}

void DropTimersOf(HWND hwnd) {
  if (!hwnd) return;
  TimerTable& table = Table();
  std::lock_guard lock(table.mutex);
  std::erase_if(table.timers, [hwnd](const Timer& t) { return t.hwnd == hwnd; });
}

bool IsLiveTimerProc(HWND hwnd, UINT_PTR id, TIMERPROC proc) {
  TimerTable& table = Table();
  std::lock_guard lock(table.mutex);
  for (const Timer& t : table.timers) {
    if (t.hwnd == hwnd && t.id == id) return t.proc == proc;
  }
  return false;
}

}  // namespace pgr::ui::detail

using namespace pgr::ui::detail;

PGR_UI_API UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT milliseconds, TIMERPROC proc) {
  if (hwnd && !IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  const UINT period = std::clamp(milliseconds, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
  const ULONGLONG due = GetTickCount64() + period;
  UINT_PTR result = 0;
  {
    TimerTable& table = Table();
    std::lock_guard lock(table.mutex);
    Timer* existing = nullptr;
    if (hwnd || id != 0) {
      for (Timer& t : table.timers) {
        if (t.hwnd == hwnd && t.id == id) existing = &t;
      }
    }
    if (existing) {
      existing->period = period;
      existing->proc = proc;
      existing->due = due;
      result = id;
    } else {
      if (!hwnd) {
        // A new thread timer: an id no thread timer has.
        for (;;) {
          id = table.nextThreadTimerId++;
          if (id == 0) continue;
          bool used = false;
          for (const Timer& t : table.timers) used = used || (!t.hwnd && t.id == id);
          if (!used) break;
        }
      }
      table.timers.push_back(Timer{hwnd, id, period, proc, due});
      result = id;
    }
    // 0 means failure to callers: a window timer with id 0 answers 1.
    if (result == 0) result = 1;
  }
  // The GUI thread's wait may be sleeping until a later timer.
  pgr::ui::WakeGuiThread();
  return result;
}

PGR_UI_API BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  TimerTable& table = Table();
  std::lock_guard lock(table.mutex);
  for (auto it = table.timers.begin(); it != table.timers.end(); ++it) {
    if (it->hwnd == hwnd && it->id == id) {
      table.timers.erase(it);
      return TRUE;
    }
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}
