#pragma once
// Small text checks and conversions: dashed digit codes, "<from>:to:<to>" pairs, hexadecimal
// digits, name characters, URL escapes and sortable version texts.

#include <array>

#include "lib/kx/kx_string.h"
#include "platform/sys/types.h"

// Exactly 11 characters: digits, with a hyphen at positions 3 and 7 ("123-456-789").
bool IsDashedDigitCode(const WCHAR* text);
// A text longer than 6 characters holding ":to:" after its first character and before
// its end is split there; otherwise `from` is emptied, the whole text goes to `to` and
// the result is false.
bool SplitFromTo(const WCHAR* text, KxString* from, KxString* to);
bool IsFromToText(const WCHAR* text);
// Two uppercase hexadecimal digits and a terminator.
std::array<WCHAR, 3> ByteToHex(BYTE value);
// 0 to 15 for '0'-'9' and 'A'-'F', 16 for anything else.
unsigned HexDigitValue(WCHAR c);
// '0'-'9', 'A'-'F' for the low four bits.
WCHAR HexDigit(unsigned value);
// False for '/', ':' to '@', '[' to '`' except '_', and '{' to 0x7F; true otherwise.
bool IsNameCharacter(BYTE c);
// Each '%' followed by two hexadecimal digits becomes the byte they give. The bytes are
// read as UTF-8, or, when they are no valid UTF-8, as the "ANSI" code page.
KxString UrlDecodeText(const KxString& text);
// Up to four dot-separated numbers as "%03u.%03u.%03u.%03u" (missing ones 0), so that
// versions sort as text.
KxString PadVersionText(const WCHAR* text);
