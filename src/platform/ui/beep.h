#pragma once
// MessageBeep, and the record of every beep asked for. A beep is the only sign some
// refusals give (a letter typed into a digits-only edit); the log lets a test see one that
// no speaker would play (offscreen runs have no sound).

#include <vector>

#include "platform/sys/types.h"
#include "platform/ui/ui_types.h"

// The sound a beep plays: one of the MB_ICON* values, MB_OK (0, the default sound) or
// kSimpleBeep. Every kind plays Qt's one beep; the log keeps the kind asked for.
// Callable from any thread; always answers TRUE.
PGR_UI_API BOOL MessageBeep(UINT type);

namespace pgr::ui {

// The plain speaker beep (MessageBeep(0xFFFFFFFF)).
inline constexpr UINT kSimpleBeep = 0xFFFFFFFFu;

// The kinds MessageBeep was called with since the last ClearBeepLog, oldest first. The log
// keeps the newest kBeepLogLimit entries, so a long-running program does not grow it.
inline constexpr std::size_t kBeepLogLimit = 1024;
PGR_UI_API std::vector<UINT> BeepLog();
PGR_UI_API void ClearBeepLog();

}  // namespace pgr::ui
