#pragma once
// Tests that tell a numeric address text from a host name, and give the address.

#include "platform/sys/types.h"

// True when the bytes from `begin` up to `end` (or up to a zero byte before it) are
// exactly a dotted IPv4 address: four parts, each decimal (leading zeros read as decimal,
// not octal) or hexadecimal with "0x"/"0X", each below 256. `address`, when given, gets
// the first part in its lowest byte (network order in memory). False for a null or empty
// range.
bool Ipv4TextParse(const char* begin, const char* end, DWORD* address);

// True when the range (same bounds as above; no brackets, no prefix length) is a numeric
// IPv6 address in any of its standard text forms; `address`, when given, gets the 16 bytes
// in network order.
bool Ipv6TextParse(const char* begin, const char* end, BYTE* address);
