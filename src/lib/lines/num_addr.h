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

// Splits an address text "host", "host:port", "[IPv6]" or "[IPv6]:port" into its host
// (from *hostBegin up to *hostEnd; brackets kept) and port (network byte order; 0 when the
// text has none). A text with more than one colon and no brackets is a bare IPv6 literal
// and all host. Returns 0 for an invalid text (null, an unclosed bracket or one around no IPv6 literal, anything but a
// port after the bracket, a port that is not 1 to 65535 in decimal), 1 for a plain host
// (possibly empty), 2 for a bracketed IPv6 literal.
int KxParseAddress(const char* text, const char** hostBegin, const char** hostEnd,
                   WORD* port);
