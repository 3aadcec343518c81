#pragma once
// The stored method of the own block codec: the output is the input, unchanged, in both
// directions.
//
// Every method routine of the codec shares this contract: it fills an output of the given
// capacity from the input, reports the output length, and raises the shared overflow flag
// when the output would not fit (or, for decoding, when the input is malformed). Routines
// only ever set the flag; the codec clears it before the call and reads it afterwards.

#include <cstdint>

// Copies the input when inputLength <= capacity and stores the length (when outputLength
// is given); otherwise sets *overflow to 1 and writes nothing else.
void KxCodecCopy(void* output, std::uint16_t* outputLength, std::uint16_t capacity,
                 const void* input, std::uint16_t inputLength, std::uint8_t* overflow);
