#pragma once
// Bytes as hexadecimal text.

#include <cstddef>

// Two upper-case hex digits per byte and a terminator: the output holds 2 * count + 1.
void Q3HlpBinToHex(char* output, const void* bytes, std::size_t count);
