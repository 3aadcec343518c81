#pragma once
// UTF-16 text services: %NAME% references expanded in place in a bounded buffer, from a
// given environment block or the process environment, and the engine's number parser on
// UTF-16 text.
//
// The process environment is only ever read here: setting variables is not safe while
// other threads run, so callers that need other values pass an environment block.

#include <cstdint>

#include "platform/sys/types.h"

// Expands the references in the terminated text inside [text, bufferEnd), in place; the
// result may use the whole buffer. "%%" gives one '%', an unknown name gives nothing, a
// lone last '%' stays, and references inside values are expanded too. False with the last
// error ERROR_INVALID_PARAMETER for a null text, a text not below the end, a text without
// terminator in the buffer, a result that does not fit, or values that keep referring to
// themselves; the buffer then reads as the text expanded so far, cut at the first
// reference not yet handled. Never writes at or past bufferEnd.
bool WStrExpandVars(const WCHAR* environment, WCHAR* text, WCHAR* bufferEnd);

// The value of a variable, or null when the name is null or empty, unknown, or the scratch
// range is empty. With a block (terminated "name=value" texts, ended by an empty text) the
// first entry whose name equals the given one exactly gives a pointer into the block;
// without one the process environment is read into the scratch range, and a value that is
// empty or does not fit there counts as unknown.
const WCHAR* WStrEnvLookup(const WCHAR* environment, const WCHAR* name, WCHAR* scratchBegin,
                           WCHAR* scratchEnd);

// Nested expansions allowed within the value of one reference of the text, so that a
// variable whose value refers to itself ends in a failure rather than an endless loop.
inline constexpr unsigned kKxExpandNestedLimit = 256;

// The number parser of kx_number.h on UTF-16 text (see KxParseIntUtf16).
std::uint64_t WStrToInt(unsigned width, bool isSigned, const WCHAR* text, const WCHAR** end,
                        std::int32_t radixWord);
std::uint32_t WStrToU32(const WCHAR* text, const WCHAR** end, std::int32_t radixWord);
