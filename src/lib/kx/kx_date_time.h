#pragma once
// Date and time texts in the user's formats.

#include <cstddef>

#include "platform/sys/types.h"

// Reads "year-month-day", then 'T' or ',', then hours, minutes and seconds separated by
// ':' or '-', a fraction after '.', and a zone beginning with '+' or '-' (each part after
// the date optional). Years below 60 are 20xx, below 100 19xx. With year and month 0 the
// output is the day number as "%03u, " (a duration); otherwise the date in the user's
// short format. When the time is asked, ", " and the time in the user's format follow the
// date (the day number of a duration) (seconds only when asked), then a blank and the
// zone as given. False, with an empty output, for an empty or unreadable text or a date
// that does not exist.
bool FormatDateTimeText(const WCHAR* text, WCHAR* output, std::size_t size, bool withTime,
                        bool withSeconds);
// The current local time as "2024-05-01T13-45-07" into a buffer of 100 characters.
void FormatNowForFileName(WCHAR* buffer);
