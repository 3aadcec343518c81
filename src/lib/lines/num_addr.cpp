#include "lib/lines/num_addr.h"

#include <arpa/inet.h>

#include <cstring>

namespace {

enum State { kStart, kAfterDot, kZero, kHexPrefix, kDecimal, kHex };

const char* RangeEnd(const char* begin, const char* end) {
  const void* zero = std::memchr(begin, 0, static_cast<std::size_t>(end - begin));
  return zero ? static_cast<const char*>(zero) : end;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool Ipv4TextParse(const char* begin, const char* end, DWORD* address) {
  if (!begin || !end || end <= begin) return false;
  end = RangeEnd(begin, end);
  if (end == begin) return false;
  State state = kStart;
  DWORD number = 0;
  DWORD parts[4] = {};
  int dots = 0;
  for (const char* p = begin; p < end; ++p) {
    const char c = *p;
    if (c == '.') {
      if (state != kZero && state != kDecimal && state != kHex) return false;
      if (dots == 3) return false;
      parts[dots++] = number;
      number = 0;
      state = kAfterDot;
      continue;
    }
    if (c == 'x' || c == 'X') {
      if (state != kZero) return false;
      state = kHexPrefix;
      continue;
    }
    const int hex = HexValue(c);
    if (hex < 0) return false;
    if (c == '0') {
      switch (state) {
        case kZero: state = kDecimal; break;
        case kHexPrefix: state = kHex; break;
        case kDecimal: number *= 10; break;
        case kHex: number *= 16; break;
        default: state = kZero; break;
      }
    } else if (c >= '1' && c <= '9') {
      if (state == kHexPrefix || state == kHex) {
        number = number * 16 + static_cast<DWORD>(hex);
        state = kHex;
      } else {
        number = number * 10 + static_cast<DWORD>(hex);
        state = kDecimal;
      }
    } else {
      // 'a'..'f' and 'A'..'F'
      if (state != kHexPrefix && state != kHex) return false;
      number = number * 16 + static_cast<DWORD>(hex);
      state = kHex;
    }
    if (number >= 256) return false;
  }
  if ((state != kZero && state != kDecimal && state != kHex) || dots != 3) return false;
  parts[3] = number;
  if (address) *address = parts[0] | (parts[1] << 8) | (parts[2] << 16) | (parts[3] << 24);
  return true;
}

bool Ipv6TextParse(const char* begin, const char* end, BYTE* address) {
  if (!begin || !end || end <= begin) return false;
  end = RangeEnd(begin, end);
  const std::size_t length = static_cast<std::size_t>(end - begin);
  // The longest text form (eight full groups, or six and a dotted tail) fits in 45.
  if (length == 0 || length > INET6_ADDRSTRLEN - 1) return false;
  char text[INET6_ADDRSTRLEN];
  std::memcpy(text, begin, length);
  text[length] = 0;
  BYTE bytes[16];
  if (::inet_pton(AF_INET6, text, bytes) != 1) return false;
  if (address) std::memcpy(address, bytes, 16);
  return true;
}

namespace {

// A decimal port 1..65535 spanning exactly [begin, end).
bool ParsePort(const char* begin, const char* end, WORD* port) {
  if (begin == end || end - begin > 5) return false;
  DWORD value = 0;
  for (const char* p = begin; p < end; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + static_cast<DWORD>(*p - '0');
  }
  if (value == 0 || value > 65535) return false;
  *port = htons(static_cast<WORD>(value));
  return true;
}

}  // namespace

int KxParseAddress(const char* text, const char** hostBegin, const char** hostEnd,
                   WORD* port) {
  if (hostBegin != nullptr) *hostBegin = text;
  if (hostEnd != nullptr) *hostEnd = text;
  if (port != nullptr) *port = 0;
  if (text == nullptr) return 0;
  const char* end = text + std::strlen(text);
  const char* hb = text;
  const char* he = end;
  WORD value = 0;
  int kind = 1;
  if (text[0] == '[') {
    const char* close = std::strchr(text, ']');
    if (close == nullptr || !Ipv6TextParse(text + 1, close, nullptr)) return 0;
    hb = text;
    he = close + 1;
    if (*he == ':') {
      if (!ParsePort(he + 1, end, &value)) return 0;
    } else if (*he != 0) {
      return 0;
    }
    kind = 2;
  } else {
    const char* first = std::strchr(text, ':');
    const char* last = std::strrchr(text, ':');
    if (first != nullptr && first == last) {
      he = first;
      if (!ParsePort(first + 1, end, &value)) return 0;
    }
  }
  if (hostBegin != nullptr) *hostBegin = hb;
  if (hostEnd != nullptr) *hostEnd = he;
  if (port != nullptr) *port = value;
  return kind;
}
