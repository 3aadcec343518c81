#pragma once
// The engine's one integer parser: ports, lengths, address parts and settings are all read
// with it. It detects the radix from a prefix or takes a given one, allows '_' between
// digit groups, limits the result to a bit width and reports where the number ended; it
// also reads bit strings and four fixed alphabets as packed byte strings.
//
// Radix word: bits 0-5 the radix (0 detect from "0x"/"0" prefixes, 1 bit string, 2-36
// digits, 60 Base32 with the digits first, 61 hexadecimal bytes, 62 RFC 4648 Base32 bytes,
// 63 Base64 bytes; 37-59 read nothing); bit 6: the end pointer holds the end of the text
// on entry; bits 8-15 a bit width below the result's (0: the full width). A negative word
// is negated first, swaps signed and unsigned, and turns radix 1 into detection.
//
// End: when not null, receives the position after the last character used, or the text's
// start when no number was read. Nothing fails loudly: text without a number gives 0, and
// a number too large gives the value of its first digit group (when it had a group
// separator and that value fits) or 0 with the end at the start.

#include <cstdint>

#include "platform/sys/types.h"

inline constexpr std::int32_t kKxRadixEndGiven = 0x40;

std::int64_t StrToI64(const char* text, const char** end, std::int32_t radixWord);
std::int32_t StrToI32(const char* text, const char** end, std::int32_t radixWord);
std::uint64_t StrToU64(const char* text, const char** end, std::int32_t radixWord);
std::uint32_t StrToU32(const char* text, const char** end, std::int32_t radixWord);

// The core: a result of `width` bits (1 to 64), signed or not, in the low bits of the
// returned value (a negative result in two's complement of 64 bits).
std::uint64_t StrToInt(unsigned width, bool isSigned, const char* text, const char** end,
                       std::int32_t radixWord);

// The same core over UTF-16 text: units from 0x80 on are no blank, digit, sign or alphabet
// character, U+FFFE is passed over wherever it stands and U+FFFF reads as 127.
std::uint64_t KxParseIntUtf16(unsigned width, bool isSigned, const WCHAR* text,
                              const WCHAR** end, std::int32_t radixWord);
