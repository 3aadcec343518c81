#pragma once
// The languages' names for themselves.

#include <cstddef>

#include "platform/sys/types.h"

// The language's own name for itself ("Deutsch" for 0x0407); when the id is above 0xFFFF,
// " %04X" with its upper 16 bits follows. False (empty buffer) for a language the table
// does not know.
bool GetLanguageName(DWORD languageId, WCHAR* buffer, std::size_t size);
