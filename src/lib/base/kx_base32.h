#pragma once
// The engine's own 32-letter text form of binary values (ids, key-store shares, key bytes).
//
// Alphabet "0123456789ABCDEFGHKMNPQRSTUVWXYZ": I, J, L and O are left out so that a text
// read aloud or copied by hand cannot be misread. The bytes form one bit stream, lowest
// bits first: five bytes read as a 40-bit little-endian number give eight letters, and a
// last partial letter takes the bits left over. Stored shares and peers depend on this
// exact order.
//
// Decoding is lenient because texts are typed: both cases are accepted, I, J and L read as
// 1 and O as 0, and every other character (separators, anything from 128 up) is skipped.

#include "platform/sys/types.h"

// Letters the encoders write for `length` bytes, the terminator not counted.
inline constexpr DWORD KxBase32TextLength(DWORD length) {
  return static_cast<DWORD>((8ull * length + 4) / 5);
}

// Writes KxBase32TextLength(length) letters, then a terminator.
void KxBase32Encode(char* text, const void* bytes, DWORD length);
void KxBase32EncodeW(WCHAR* text, const void* bytes, DWORD length);
// Bytes written, at most `capacity`; decoding stops there. When the text ends with bits
// still held they form one more byte. 0 for a null or empty text or a capacity of 0.
DWORD KxBase32Decode(void* bytes, DWORD capacity, const char* text);
DWORD KxBase32DecodeW(void* bytes, DWORD capacity, const WCHAR* text);
