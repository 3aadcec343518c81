#pragma once
// StrFromTimeIntervalW: a time span in milliseconds as hours, minutes and seconds in a UI
// language ("1 hr 2 min 3 sec", "1 Std. 2 Min. 3 Sek."), rounded down to a number of
// significant digits counted over the hours, then two digits each for minutes and seconds.
// Units before the first non-zero one are left out, and so are those after the last digit
// kept; "0 sec" for less than a second. German has its own unit names, every other
// language the English ones.

#include <cstdint>
#include <string>

#include "platform/sys/types.h"
#include "platform/ui/ui_types.h"

// The text for the calling thread's UI language, truncated to `bufferChars` - 1 characters
// and terminated; the number of characters written. With a null buffer or size 0: the
// length the whole text needs. `digits` below 1 counts as 1; more than 30 as 30.
PGR_UI_API int StrFromTimeIntervalW(WCHAR* buffer, UINT bufferChars, DWORD milliseconds, int digits);

namespace pgr::ui {

// The same text in `language` (0: the calling thread's UI language), for any span: a
// session may outlast the 49 days a 32-bit count holds.
PGR_UI_API std::u16string FormatTimeInterval(std::uint64_t milliseconds, int digits, LANGID language = 0);

}  // namespace pgr::ui
