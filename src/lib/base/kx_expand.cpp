// %NAME% expansion in place, and the UTF-16 number parser's entries.
//
// Expansion first turns every '%' into a zero unit (a marker). Names then stand between
// two markers already terminated, so they can be looked up where they are, and a failure
// halfway leaves a text that reads as cut at the first reference not yet handled.

#include "lib/base/kx_expand.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "lib/base/kx_number.h"
#include "lib/base/kx_textconv.h"
#include "platform/sys/error.h"

namespace {

constexpr WCHAR kPercent = u'%';
constexpr std::size_t kMaxValueUnits = 0x3FFFFFFF;

std::size_t Length(const WCHAR* text) {
  std::size_t n = 0;
  while (text[n]) ++n;
  return n;
}

// Every '%' in [begin, end) becomes a marker, except the last of an odd number.
void MarkPercents(WCHAR* begin, WCHAR* end) {
  WCHAR* last = nullptr;
  std::size_t count = 0;
  for (WCHAR* p = begin; p < end; ++p) {
    if (*p == kPercent) {
      *p = 0;
      last = p;
      ++count;
    }
  }
  if (count % 2) *last = kPercent;
}

WCHAR* FindMarker(WCHAR* p, WCHAR* terminator) {
  while (p < terminator && *p) ++p;
  return p;
}

bool Fail() {
  SetLastError(ERROR_INVALID_PARAMETER);
  return false;
}

const WCHAR* LookupInBlock(const WCHAR* block, const WCHAR* name) {
  for (const WCHAR* entry = block; *entry; entry += Length(entry) + 1) {
    const WCHAR* n = name;
    const WCHAR* e = entry;
    while (*n && *e == *n) {
      ++n;
      ++e;
    }
    if (!*n && *e == u'=') return e + 1;
  }
  return nullptr;
}

const WCHAR* LookupInProcess(const WCHAR* name, WCHAR* scratchBegin, WCHAR* scratchEnd) {
  // A UTF-16 unit takes at most three bytes of UTF-8.
  const std::size_t nameUnits = Length(name);
  std::unique_ptr<char[]> utf8Name(new (std::nothrow) char[3 * nameUnits + 1]);
  if (!utf8Name) return nullptr;
  Utf16ToUtf8(utf8Name.get(), utf8Name.get() + 3 * nameUnits + 1, name, name + nameUnits + 1);
  const char* value = std::getenv(utf8Name.get());
  if (!value || !*value) return nullptr;

  // Nor does a value take more UTF-16 units than it has bytes.
  const std::size_t bytes = std::strlen(value);
  std::unique_ptr<WCHAR[]> wide(new (std::nothrow) WCHAR[bytes + 1]);
  if (!wide) return nullptr;
  const std::size_t units =
      static_cast<std::size_t>(Utf8ToUtf16(wide.get(), wide.get() + bytes + 1, value, value + bytes + 1) - wide.get());
  std::size_t room = static_cast<std::size_t>(scratchEnd - scratchBegin);
  if (room > kMaxValueUnits) room = kMaxValueUnits;
  if (units == 0 || units + 1 > room) return nullptr;
  std::memcpy(scratchBegin, wide.get(), units * sizeof(WCHAR));
  scratchBegin[units] = 0;
  return scratchBegin;
}

}  // namespace

const WCHAR* WStrEnvLookup(const WCHAR* environment, const WCHAR* name, WCHAR* scratchBegin,
                           WCHAR* scratchEnd) {
  if (!name || !*name || !scratchBegin || !scratchEnd || scratchBegin >= scratchEnd) return nullptr;
  if (environment) return LookupInBlock(environment, name);
  return LookupInProcess(name, scratchBegin, scratchEnd);
}

bool WStrExpandVars(const WCHAR* environment, WCHAR* text, WCHAR* bufferEnd) {
  if (!text || !bufferEnd || text >= bufferEnd) return Fail();
  WCHAR* terminator = text;
  while (terminator < bufferEnd && *terminator) ++terminator;
  if (terminator == bufferEnd) return Fail();

  MarkPercents(text, terminator);
  WCHAR* regionEnd = terminator + 1;  // the text in use, its terminator included
  WCHAR* position = text;
  // Units between the end of the value being rescanned and the end of the region; every
  // reference before that end came out of a value.
  std::size_t valueTail = 0;
  bool inValue = false;
  unsigned nested = 0;
  for (;;) {
    WCHAR* const last = regionEnd - 1;
    WCHAR* const open = FindMarker(position, last);
    if (open == last) break;
    WCHAR* const close = FindMarker(open + 1, last);
    if (close == last) break;
    if (regionEnd >= bufferEnd) return Fail();

    const std::size_t referenceLength = static_cast<std::size_t>(close + 1 - open);
    const bool literal = close == open + 1;
    const WCHAR* value = u"%";
    std::size_t valueLength = 1;
    if (!literal) {
      if (inValue && open < regionEnd - valueTail) {
        if (++nested > kKxExpandNestedLimit) return Fail();
      } else {
        inValue = false;
        nested = 0;
      }
      value = WStrEnvLookup(environment, open + 1, regionEnd, bufferEnd);
      valueLength = value ? Length(value) : 0;
    }

    if (valueLength <= referenceLength) {
      if (valueLength) std::memmove(open, value, valueLength * sizeof(WCHAR));
      std::memmove(open + valueLength, close + 1, static_cast<std::size_t>(regionEnd - (close + 1)) * sizeof(WCHAR));
      regionEnd -= referenceLength - valueLength;
    } else {
      if (valueLength - referenceLength > static_cast<std::size_t>(bufferEnd - regionEnd)) return Fail();
      // The value may stand in the free part right behind the region, which every move of
      // the rest overwrites from its front. Steps no longer than the reference only ever
      // overwrite value units that are already copied.
      std::memmove(open, value, referenceLength * sizeof(WCHAR));
      WCHAR* at = open + referenceLength;
      std::size_t copied = referenceLength;
      while (copied < valueLength) {
        const std::size_t step = valueLength - copied < referenceLength ? valueLength - copied : referenceLength;
        std::memmove(at + step, at, static_cast<std::size_t>(regionEnd - at) * sizeof(WCHAR));
        regionEnd += step;
        std::memmove(at, value + copied, step * sizeof(WCHAR));
        at += step;
        copied += step;
      }
    }

    if (literal) {
      position = open + 1;
    } else {
      MarkPercents(open, open + valueLength);
      if (!inValue) {
        inValue = true;
        valueTail = static_cast<std::size_t>(regionEnd - (open + valueLength));
      }
      position = open;
    }
  }

  for (WCHAR* p = text; p < regionEnd - 1; ++p) {
    if (*p == 0) *p = kPercent;
  }
  regionEnd[-1] = 0;
  return true;
}

std::uint64_t WStrToInt(unsigned width, bool isSigned, const WCHAR* text, const WCHAR** end,
                        std::int32_t radixWord) {
  return KxParseIntUtf16(width, isSigned, text, end, radixWord);
}

std::uint32_t WStrToU32(const WCHAR* text, const WCHAR** end, std::int32_t radixWord) {
  return static_cast<std::uint32_t>(WStrToInt(32, false, text, end, radixWord));
}
