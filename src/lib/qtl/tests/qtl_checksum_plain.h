#pragma once
// The packet checksum in its plainest form, word by word as it is defined: the reference
// that the library's fast form must match bit for bit, in tests and in the fuzz target.

#include "platform/sys/types.h"

inline WORD PlainChecksum(const BYTE* packet, DWORD length) {
  const DWORD words = length / 2;
  if (words <= 4) return 0;
  WORD sum = 0;
  for (DWORD i = 0; i < words; ++i) {
    if (i != 4) sum = static_cast<WORD>(sum + (packet[2 * i] | (packet[2 * i + 1] << 8)));
    sum = static_cast<WORD>((sum << 1) | (sum >> 15));
  }
  if (length & 1) sum = static_cast<WORD>((sum & 0xFF00) | ((sum + packet[length - 1]) & 0xFF));
  return sum;
}
