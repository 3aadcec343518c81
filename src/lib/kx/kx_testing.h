#pragma once
// Test seams of the kx library. Only tests and the definitions include this header.

#include "platform/sys/types.h"

// Date and time texts: the locale whose date and time formats are used (null: the user's).
void KxSetDateTimeLocaleForTest(const char* localeName);

// Single instance: the number of looks for the running instance's window and the pause
// between them (0, 0 restores 100 and 200).
void KxSetInstancePollForTest(DWORD tries, DWORD pauseMilliseconds);
