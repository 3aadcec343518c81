/*
 * Converts text between UTF-8, UTF-16, UCS-4, ASCII and the ANSI and OEM code pages, and changes
 * its case. Public functions turn a source end into a unit count and call a counted codec; the
 * kx_counted forms take the count directly and also report whether the whole source was converted.
 * The codecs share one frame: Start deals with empty sources and missing room, a loop writes whole
 * characters, and Terminate adds the zero. Code-page work has UTF-16 on one side and uses either
 * the system or the UTF-8 codecs here, as recorded in KxCodePages. CodePageSetup fills that record
 * once, on first use through Ansi or Oem.
 */
#include "lib/base/kx_textconv.h"

#include <atomic>
#include <mutex>

#include "lib/base/kx_text.h"
#include "lib/base/os_heap.h"
#include "lib/base/os_sysinfo.h"
#include "platform/sys/codepage.h"
#include "platform/sys/error.h"

// Shared by all threads. Its fields are read after EnsureSetUp has seen setUp nonzero, which is
// why Ansi and Oem are the way to get at them.
KxCodePageState KxCodePages;

namespace {

// An ASCII character takes one unit in UTF-8, UTF-16 and UCS-4 alike, so a replacement needs no
// more room than the smallest character.
constexpr char kReplacement = 'X';

// Texts are handed to the system in parts small enough for its int counts.
constexpr std::size_t kPartUnits = 0x7C00000;
// Four bytes for each unit of a full part, and still within a positive int.
constexpr std::size_t kPartBytes = 0x1F000000;
// Sources at least this long are not copied into a temporary.
constexpr std::size_t kTemporaryLimit = 0x1FFFFFFF;

using kx_case_tables::kBlocks;
using kx_case_tables::kCaseLimit;
using kx_case_tables::kFoldPages;
using kx_case_tables::kSpecialPool;
using kx_case_tables::kUpperPages;

bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }
bool IsContinuation(unsigned char b) { return b >= 0x80 && b <= 0xBF; }

// The source range includes its terminator cell, hence the minus one: a range of one unit, or an
// end not above the start, gives 0.
template <typename T>
std::size_t SourceCount(const T* source, const T* sourceEnd) {
  if (!source || sourceEnd <= source) return 0;
  return static_cast<std::size_t>(sourceEnd - source) - 1;
}

// The index is tested before the unit is read, so source[count] is not touched. The system calls
// below get this length and therefore do not depend on a terminator.
template <typename T>
std::size_t TextLength(const T* source, std::size_t count) {
  if (!source) return 0;
  std::size_t n = 0;
  while (n < count && source[n] != 0) ++n;
  return n;
}

// ---------------------------------------------------------------------------------------
// UTF-8 reading

struct Utf8Sequence {
  // kEnd covers both a zero byte and an exhausted count; its length stays 0, so a loop has to stop
  // on it rather than advance.
  enum Kind { kEnd, kChar, kBroken };
  Kind kind = kEnd;
  char32_t value = 0;
  std::size_t length = 0;  // bytes read; for kBroken the bytes to drop
  bool surrogatePair = false;  // six-byte form of a supplementary code point
};

// Reads one sequence at s[0] with `available` bytes readable.
Utf8Sequence ReadUtf8(const unsigned char* s, std::size_t available) {
  Utf8Sequence r;
  // The default values of r already mean kEnd.
  if (available == 0 || s[0] == 0) return r;
  const unsigned char b = s[0];
  if (b < 0x80) {
    r.kind = Utf8Sequence::kChar;
    r.value = b;
    r.length = 1;
    return r;
  }
  std::size_t n;
  char32_t value, minimum;
  // Bytes 0x80 to 0xBF can only continue a sequence, and 0xFE and 0xFF start none. One byte is
  // dropped, so reading resumes right behind it.
  if (b < 0xC0 || b >= 0xFE) {
    r.kind = Utf8Sequence::kBroken;
    r.length = 1;
    return r;
  } else if (b < 0xE0) {
    // `minimum` is the smallest value that needs this many bytes. It is compared after decoding to
    // reject longer spellings of a smaller value, such as C0 80 for zero.
    n = 2, value = b & 0x1F, minimum = 0x80;
  } else if (b < 0xF0) {
    n = 3, value = b & 0x0F, minimum = 0x800;
  } else if (b < 0xF8) {
    n = 4, value = b & 0x07, minimum = 0x10000;
  } else if (b < 0xFC) {
    n = 5, value = b & 0x03, minimum = 0x200000;
  } else {
    // Five- and six-byte forms are accepted, so values reach 0x7FFFFFFF. Codecs for UTF-16 have to
    // test for values from 0x110000 up themselves.
    n = 6, value = b & 0x01, minimum = 0x4000000;
  }
  for (std::size_t k = 1; k < n; ++k) {
    // With E2 82 41 the loop stops at k = 2 and reports two broken bytes, so 41 is then read as a
    // letter of its own. A sequence cut off by the count ends the same way.
    if (k >= available || !IsContinuation(s[k])) {
      // Decoding goes on at the byte that broke the sequence.
      r.kind = Utf8Sequence::kBroken;
      r.length = k;
      return r;
    }
    value = (value << 6) | (s[k] & 0x3F);
  }
  r.length = n;
  // A low surrogate is broken when met here, because a valid one is consumed together with the
  // high surrogate in front of it.
  if (value < minimum || IsLowSurrogate(value)) {
    r.kind = Utf8Sequence::kBroken;
    return r;
  }
  // A surrogate value that passed the minimum test came from three bytes, so s[3] is the byte
  // right after it. ED A0 BD ED B8 80 gives 0xD83D and 0xDE00, which join to 0x1F600 with a length
  // of 6. A high surrogate without its partner drops three bytes.
  if (IsHighSurrogate(value)) {
    // UTF-16-based writers encode a pair as two three-byte sequences.
    if (available >= 6 && s[3] == 0xED && s[4] >= 0xB0 && s[4] <= 0xBF &&
        IsContinuation(s[5])) {
      const char32_t low = 0xDC00 + ((s[4] & 0x0F) << 6) + (s[5] & 0x3F);
      r.kind = Utf8Sequence::kChar;
      r.value = 0x10000 + ((value - 0xD800) << 10) + (low - 0xDC00);
      r.length = 6;
      r.surrogatePair = true;
      return r;
    }
    r.kind = Utf8Sequence::kBroken;
    return r;
  }
  r.kind = Utf8Sequence::kChar;
  r.value = value;
  return r;
}

// Encodes value (not a surrogate, at most 0x7FFFFFFF) in 1 to 6 bytes.
std::size_t EncodeUtf8(char32_t value, unsigned char* out) {
  if (value < 0x80) {
    out[0] = static_cast<unsigned char>(value);
    return 1;
  }
  std::size_t n;
  unsigned char lead;
  if (value < 0x800) {
    n = 2, lead = 0xC0;
  } else if (value < 0x10000) {
    n = 3, lead = 0xE0;
  } else if (value < 0x200000) {
    n = 4, lead = 0xF0;
  } else if (value < 0x4000000) {
    n = 5, lead = 0xF8;
  } else {
    n = 6, lead = 0xFC;
  }
  // Fills the bytes from the back, six bits at a time, and leaves the top bits for the lead byte.
  // For 0x20AC that is AC, then 82, and the remaining 2 makes E2.
  for (std::size_t k = n - 1; k > 0; --k) {
    out[k] = static_cast<unsigned char>(0x80 | (value & 0x3F));
    value >>= 6;
  }
  out[0] = static_cast<unsigned char>(lead | value);
  return n;
}

// A supplementary code point as two three-byte sequences.
std::size_t EncodeUtf8Pair(char32_t value, unsigned char* out) {
  const char32_t v = value - 0x10000;
  // Relies on EncodeUtf8 not testing for surrogates: each half lies between 0x800 and 0xFFFF and
  // so takes three bytes, six together. The value must be at least 0x10000, or the subtraction
  // above wraps.
  const std::size_t n = EncodeUtf8(0xD800 + (v >> 10), out);
  return n + EncodeUtf8(0xDC00 + (v & 0x3FF), out + n);
}

// Appends bytes when they fit whole in front of the terminator.
bool Append(char*& out, char* end, const unsigned char* bytes, std::size_t n) {
  // The comparison keeps one cell for the terminator: with three cells left, a three-byte
  // character is refused. A refusal writes nothing, so the output does not end in half a
  // character.
  if (static_cast<std::size_t>(end - out) <= n) return false;
  for (std::size_t k = 0; k < n; ++k) *out++ = static_cast<char>(bytes[k]);
  return true;
}

// ---------------------------------------------------------------------------------------
// Own codecs (counted). Each reports through `complete` (when given) whether it reached the
// end of its source, so that writers can tell a whole text from one cut for room.

template <typename S>
bool SourceEmpty(const S* source, std::size_t count) {
  return !source || count == 0 || *source == 0;
}

// The common start of every conversion: false when nothing more is to be done (begin is
// then either untouched or holds an empty text).
template <typename D, typename S>
bool Start(D* begin, D* end, const S* source, std::size_t count, bool* complete) {
  const bool empty = SourceEmpty(source, count);
  // Set before the destination is looked at, so a caller gets an answer even for a null
  // destination. For a source with text it is false until Terminate overwrites it.
  if (complete) *complete = empty;
  if (!begin || end <= begin) return false;
  // A single cell has room for the terminator alone. Text in the source then counts as cut,
  // because `complete` stays false.
  if (empty || end - begin == 1) {
    *begin = 0;
    return false;
  }
  return true;
}

// `out` must lie below end. The loops ensure this by keeping the last cell free.
template <typename D>
D* Terminate(D* out, bool all, bool* complete) {
  *out = 0;
  if (complete) *complete = all;
  return out;
}

char32_t* CountedUtf8ToUcs4(char32_t* begin, char32_t* end, const char* source,
                            std::size_t count, bool* complete) {
  if (!Start(begin, end, source, count, complete)) return begin;
  const auto* s = reinterpret_cast<const unsigned char*>(source);
  char32_t* out = begin;
  char32_t* last = end - 1;
  for (;;) {
    const Utf8Sequence seq = ReadUtf8(s, count);
    // The end of the source is tested before the room, so a text that fills the destination
    // exactly is still reported as whole.
    if (seq.kind == Utf8Sequence::kEnd) return Terminate(out, true, complete);
    if (out >= last) break;
    *out++ = seq.kind == Utf8Sequence::kChar ? seq.value : kReplacement;
    s += seq.length;
    count -= seq.length;
  }
  return Terminate(out, false, complete);
}

WCHAR* CountedUtf8ToUtf16(WCHAR* begin, WCHAR* end, const char* source, std::size_t count,
                          bool* complete) {
  if (!Start(begin, end, source, count, complete)) return begin;
  const auto* s = reinterpret_cast<const unsigned char*>(source);
  WCHAR* out = begin;
  WCHAR* last = end - 1;
  for (;;) {
    const Utf8Sequence seq = ReadUtf8(s, count);
    if (seq.kind == Utf8Sequence::kEnd) return Terminate(out, true, complete);
    if (out >= last) break;
    char32_t c = seq.kind == Utf8Sequence::kChar ? seq.value : kReplacement;
    // UTF-16 reaches no further than 0x10FFFF, while ReadUtf8 also returns larger values.
    if (c >= 0x110000) c = kReplacement;
    if (c >= 0x10000) {
      // Both halves must fit or neither is written. 0x1F600 becomes 0xF600 after the subtraction
      // and gives 0xD83D and 0xDE00.
      if (last - out < 2) break;
      c -= 0x10000;
      *out++ = static_cast<WCHAR>(0xD800 + (c >> 10));
      *out++ = static_cast<WCHAR>(0xDC00 + (c & 0x3FF));
    } else {
      *out++ = static_cast<WCHAR>(c);
    }
    // The source moves on after the character has been written, so a break above leaves the cut in
    // front of a whole character.
    s += seq.length;
    count -= seq.length;
  }
  return Terminate(out, false, complete);
}

char* CountedUtf16ToUtf8(char* begin, char* end, const WCHAR* source, std::size_t count,
                         bool* complete) {
  if (!Start(begin, end, source, count, complete)) return begin;
  char* out = begin;
  std::size_t i = 0;
  for (;;) {
    if (i >= count || source[i] == 0) return Terminate(out, true, complete);
    char32_t c = source[i];
    std::size_t used = 1;
    // The partner has to lie within the count. A high surrogate in the last counted unit is
    // therefore treated as a lone one and replaced.
    if (IsHighSurrogate(c) && i + 1 < count && IsLowSurrogate(source[i + 1])) {
      c = 0x10000 + ((c - 0xD800) << 10) + (source[i + 1] - 0xDC00);
      used = 2;
    } else if (IsSurrogate(c)) {
      c = kReplacement;
    }
    unsigned char bytes[6];
    // The character is encoded into a local buffer first because its length is not known before;
    // Append then takes it whole or ends the loop.
    if (!Append(out, end, bytes, EncodeUtf8(c, bytes))) break;
    i += used;
  }
  return Terminate(out, false, complete);
}

char* CountedUcs4ToUtf8(char* begin, char* end, const char32_t* source, std::size_t count,
                        bool* complete) {
  if (!Start(begin, end, source, count, complete)) return begin;
  char* out = begin;
  for (std::size_t i = 0;; ++i) {
    if (i >= count || source[i] == 0) return Terminate(out, true, complete);
    char32_t c = source[i];
    // Values beyond 31 bits have no six-byte form. They are left out without a replacement, and
    // the loop goes on with the next unit.
    if (c > 0x7FFFFFFF) continue;
    if (IsSurrogate(c)) c = kReplacement;
    unsigned char bytes[6];
    if (!Append(out, end, bytes, EncodeUtf8(c, bytes))) break;
  }
  return Terminate(out, false, complete);
}

char32_t* CountedUtf16ToUcs4(char32_t* begin, char32_t* end, const WCHAR* source,
                             std::size_t count, bool* complete) {
  if (!Start(begin, end, source, count, complete)) return begin;
  char32_t* out = begin;
  char32_t* last = end - 1;
  std::size_t i = 0;
  for (;;) {
    if (i >= count || source[i] == 0) return Terminate(out, true, complete);
    if (out >= last) break;
    // The index already points behind c here, so the next test looks at the following unit and a
    // pair advances it once more.
    char32_t c = source[i++];
    if (IsHighSurrogate(c) && i < count && IsLowSurrogate(source[i])) {
      c = 0x10000 + ((c - 0xD800) << 10) + (source[i++] - 0xDC00);
    } else if (IsSurrogate(c)) {
      c = kReplacement;
    }
    *out++ = c;
  }
  return Terminate(out, false, complete);
}

WCHAR* CountedUcs4ToUtf16(WCHAR* begin, WCHAR* end, const char32_t* source, std::size_t count,
                          bool* complete) {
  if (!Start(begin, end, source, count, complete)) return begin;
  WCHAR* out = begin;
  WCHAR* last = end - 1;
  for (std::size_t i = 0;; ++i) {
    if (i >= count || source[i] == 0) return Terminate(out, true, complete);
    if (out >= last) break;
    char32_t c = source[i];
    // Surrogate values are replaced even when two of them would form a pair: in UCS-4 one unit is
    // one code point.
    if (IsSurrogate(c) || c >= 0x110000) c = kReplacement;
    if (c >= 0x10000) {
      if (last - out < 2) break;
      c -= 0x10000;
      *out++ = static_cast<WCHAR>(0xD800 + (c >> 10));
      *out++ = static_cast<WCHAR>(0xDC00 + (c & 0x3FF));
    } else {
      *out++ = static_cast<WCHAR>(c);
    }
  }
  return Terminate(out, false, complete);
}

char* CountedUtf8ToAscii(char* begin, char* end, const char* source, std::size_t count,
                         bool* complete) {
  if (!Start(begin, end, source, count, complete)) return begin;
  const auto* s = reinterpret_cast<const unsigned char*>(source);
  char* out = begin;
  char* last = end - 1;
  std::size_t i = 0;
  for (;;) {
    if (i >= count || s[i] == 0) return Terminate(out, true, complete);
    const unsigned char b = s[i];
    // Continuation bytes are skipped, so a multi-byte character gives one X from its lead byte: C3
    // A9 becomes a single X. Skipped bytes and byte-order marks need no room and are tested before
    // it; a text that ends in them can thus still be reported as whole when the destination is
    // full.
    if (IsContinuation(b)) {
      ++i;
    } else if (b == 0xEF && i + 2 < count && s[i + 1] == 0xBB && s[i + 2] == 0xBF) {
      i += 3;  // byte-order mark
    } else if (out >= last) {
      break;
    } else if (b < 0x80) {
      *out++ = static_cast<char>(b);
      ++i;
    } else if (b == 0xED && i + 5 < count && s[i + 1] >= 0xA0 && s[i + 1] <= 0xAF &&
               IsContinuation(s[i + 2]) && s[i + 3] == 0xED && s[i + 4] >= 0xB0 &&
               s[i + 4] <= 0xBF && IsContinuation(s[i + 5])) {
      *out++ = kReplacement;  // one character written as a surrogate pair
      i += 6;
    } else {
      *out++ = kReplacement;
      ++i;
    }
  }
  return Terminate(out, false, complete);
}

char* CountedUtf16ToAscii(char* begin, char* end, const WCHAR* source, std::size_t count,
                          bool* complete) {
  if (!Start(begin, end, source, count, complete)) return begin;
  char* out = begin;
  char* last = end - 1;
  std::size_t i = 0;
  for (;;) {
    if (i >= count || source[i] == 0) return Terminate(out, true, complete);
    const WCHAR c = source[i];
    // Dropped wherever it stands, not just at the start, and before the room test because it takes
    // none.
    if (c == 0xFEFF) {
      ++i;
      continue;
    }
    if (out >= last) break;
    ++i;
    // Steps over the second half so that a pair gives one X. A lone surrogate also gives one,
    // being above 0x7F.
    if (IsHighSurrogate(c) && i < count && IsLowSurrogate(source[i])) ++i;
    *out++ = c < 0x80 ? static_cast<char>(c) : kReplacement;
  }
  return Terminate(out, false, complete);
}

char* CountedUcs4ToAscii(char* begin, char* end, const char32_t* source, std::size_t count,
                         bool* complete) {
  if (!Start(begin, end, source, count, complete)) return begin;
  char* out = begin;
  char* last = end - 1;
  for (std::size_t i = 0;; ++i) {
    if (i >= count || source[i] == 0) return Terminate(out, true, complete);
    const char32_t c = source[i];
    // The loop header still advances the index, so the mark is passed over without using a cell.
    if (c == 0xFEFF) continue;
    if (out >= last) break;
    *out++ = c < 0x80 ? static_cast<char>(c) : kReplacement;
  }
  return Terminate(out, false, complete);
}

template <typename D>
D* CountedAsciiTo(D* begin, D* end, const char* source, std::size_t count, bool* complete) {
  if (!Start(begin, end, source, count, complete)) return begin;
  D* out = begin;
  D* last = end - 1;
  for (std::size_t i = 0;; ++i) {
    if (i >= count || source[i] == 0) return Terminate(out, true, complete);
    if (out >= last) break;
    // The cast to unsigned is needed where char is signed: a byte such as 0xE9 would otherwise be
    // negative and pass the test below 0x80.
    const auto b = static_cast<unsigned char>(source[i]);
    *out++ = static_cast<D>(b < 0x80 ? b : static_cast<unsigned char>(kReplacement));
  }
  return Terminate(out, false, complete);
}

// ---------------------------------------------------------------------------------------
// Code pages

struct CodePage {
  UINT number;
  // False means the page is treated as UTF-8 and handled by the codecs above, without system
  // calls.
  bool throughSystem;
};

// The acquire load pairs with the release store at the end of CodePageSetup: a thread that sees
// the flag set also sees the page numbers and modes. The setup locks and tests again, so several
// threads may arrive here together.
void EnsureSetUp() {
  if (std::atomic_ref<std::uint8_t>(KxCodePages.setUp).load(std::memory_order_acquire) == 0) {
    CodePageSetup();
  }
}

CodePage Ansi() {
  EnsureSetUp();
  return {KxCodePages.ansiCodePage, KxCodePages.ansiMode != 0};
}

CodePage Oem() {
  EnsureSetUp();
  return {KxCodePages.oemCodePage, KxCodePages.oemMode != 0};
}

// CodePageSetup turns these pages into CP_UTF8, which is 65001 and itself part of the list.
bool IsUnicodePage(UINT cp) { return (cp >= 1200 && cp <= 1205) || cp == 65000 || cp == 65001; }

// A page without an entry is returned unchanged. That includes CP_UTF8, so a UTF-8 ANSI page leads
// to a UTF-8 OEM page as well.
UINT DosCounterpart(UINT ansi) {
  switch (ansi) {
    case 1250: return 852;
    case 1251: return 855;
    case 1252: return 850;
    case 1253: return 869;
    case 1254: return 857;
    case 1255: return 862;
    case 1256: return 864;
    case 1257: return 775;
    default: return ansi;
  }
}

// Result of one part handed to the system: bytes or units written and source units used.
// written < 0 means the system could not convert (the caller falls back to ASCII);
// written == 0 means not even one character fitted.
struct PartResult {
  int written;
  // Less than the units handed in when the part had to be shortened to fit.
  std::size_t used;
};

// How many source units to drop after the system reported that the buffer is too small:
// half the excess, at least one.
std::size_t Excess(int needed, int room) {
  // With 110 bytes needed and 100 available the result is 5; with 101 needed the half is 0 and
  // becomes 1. The minimum of one makes the part shrink on every retry, which ends the loops that
  // use it, even if the size query returned 0.
  const std::size_t half = needed > room ? static_cast<std::size_t>(needed - room) / 2 : 0;
  return half < 1 ? 1 : half;
}

// Converts as much of the part as fits, retrying with simpler arguments or fewer units until the
// system accepts the call. A success uses all units still in the part, so `used` is the shortened
// count.
PartResult WideToSystem(UINT codePage, const WCHAR* source, std::size_t units, char* out,
                        int room) {
  DWORD flags = OsSysInfo.version >= 0x0410 ? 0x620 : 0x220;
  const char* defaultChar = "X";
  while (units > 0) {
    // Cleared so that the error read after a failure belongs to this call.
    SetLastError(ERROR_SUCCESS);
    const int n = WideCharToMultiByte(codePage, flags, source, static_cast<int>(units), out,
                                      room, defaultChar, nullptr);
    if (n > 0) return {n, units};
    const DWORD error = GetLastError();
    // Some code pages refuse flags, others a default character. Each is given up once, and the
    // tests on flags and defaultChar keep the same retry from repeating.
    if (error == ERROR_INVALID_FLAGS && flags != 0) {
      flags = 0;
    } else if (error == ERROR_INVALID_PARAMETER && defaultChar) {
      defaultChar = nullptr;
    } else if (error == ERROR_INSUFFICIENT_BUFFER) {
      // A zero output size asks for the bytes needed, with the flags and default character now in
      // force, so that the cut can follow the real excess.
      const int needed = WideCharToMultiByte(codePage, flags, source, static_cast<int>(units),
                                             nullptr, 0, defaultChar, nullptr);
      const std::size_t cut = Excess(needed, room);
      units = cut >= units ? 0 : units - cut;
      // Never hand over half a surrogate pair.
      if (units > 0 && IsHighSurrogate(source[units - 1]) && IsLowSurrogate(source[units])) {
        --units;
      }
    } else {
      return {-1, 0};
    }
  }
  // The part shrank to nothing: its first character is larger than the room.
  return {0, 0};
}

// The counterpart of WideToSystem without flags or a default character to give up, so an error
// other than a short buffer ends it at once with -1.
PartResult SystemToWide(UINT codePage, const char* source, std::size_t units, WCHAR* out,
                        int room) {
  while (units > 0) {
    SetLastError(ERROR_SUCCESS);
    const int n =
        MultiByteToWideChar(codePage, 0, source, static_cast<int>(units), out, room);
    if (n > 0) return {n, units};
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return {-1, 0};
    const int needed =
        MultiByteToWideChar(codePage, 0, source, static_cast<int>(units), nullptr, 0);
    const std::size_t cut = Excess(needed, room);
    units = cut >= units ? 0 : units - cut;
  }
  return {0, 0};
}

char* Utf16ToCodePage(CodePage cp, char* begin, char* end, const WCHAR* source,
                      std::size_t count, bool* complete) {
  std::size_t n = TextLength(source, count);
  // Leading byte-order marks are removed before Start runs, so a source made of marks alone counts
  // as empty and gives an empty text.
  while (n > 0 && *source == 0xFEFF) {
    ++source;
    --n;
  }
  if (!Start(begin, end, source, n, complete)) return begin;
  if (!cp.throughSystem) return CountedUtf16ToUtf8(begin, end, source, n, complete);

  LastErrorKeeper keepError;
  char* out = begin;
  while (n > 0) {
    // One cell stays reserved for the terminator. The result cannot wrap, because Start has ruled
    // out an empty destination and `out` stays below end.
    const std::size_t room = static_cast<std::size_t>(end - out) - 1;
    if (room == 0) break;
    std::size_t part = n < kPartUnits ? n : kPartUnits;
    // A pair across the border of two parts would reach the system as two lone surrogates, so its
    // first half moves to the next part.
    if (part < n && IsHighSurrogate(source[part - 1]) && IsLowSurrogate(source[part])) --part;
    const int partRoom = static_cast<int>(room < kPartBytes ? room : kPartBytes);
    const PartResult r = WideToSystem(cp.number, source, part, out, partRoom);
    // Text from earlier parts is kept, and the fallback starts where they ended. It works unit by
    // unit, so a surrogate pair gives two X here.
    if (r.written < 0) {
      // The system cannot convert: keep what is ASCII.
      for (; n > 0 && out < end - 1; ++source, --n) {
        *out++ = *source < 0x80 ? static_cast<char>(*source) : kReplacement;
      }
      break;
    }
    if (r.written == 0) break;
    out += r.written;
    source += r.used;
    n -= r.used;
    // A shortened part means that what follows did not fit, so the text is cut here. A fully used
    // part goes on with the next one.
    if (r.used < part) break;
  }
  // n counts the source units left over; zero means the whole text was converted.
  return Terminate(out, n == 0, complete);
}

WCHAR* CodePageToUtf16(CodePage cp, WCHAR* begin, WCHAR* end, const char* source,
                       std::size_t count, bool* complete) {
  if (!Start(begin, end, source, count, complete)) return begin;
  // Found after Start has made sure there is a source. The system is given this length, so
  // conversion stops in front of the terminator.
  std::size_t n = TextLength(source, count);
  if (!cp.throughSystem) return CountedUtf8ToUtf16(begin, end, source, n, complete);

  LastErrorKeeper keepError;
  WCHAR* out = begin;
  while (n > 0) {
    const std::size_t room = static_cast<std::size_t>(end - out) - 1;
    if (room == 0) break;
    const std::size_t part = n < kPartUnits ? n : kPartUnits;
    const int partRoom = static_cast<int>(room < kPartBytes ? room : kPartBytes);
    const PartResult r = SystemToWide(cp.number, source, part, out, partRoom);
    if (r.written < 0) {
      // One unit per byte from here on; a character of several bytes gives several X.
      for (; n > 0 && out < end - 1; ++source, --n) {
        const auto b = static_cast<unsigned char>(*source);
        *out++ = b < 0x80 ? b : static_cast<WCHAR>(kReplacement);
      }
      break;
    }
    if (r.written == 0) break;
    out += r.written;
    source += r.used;
    n -= r.used;
    if (r.used < part) break;
  }
  return Terminate(out, n == 0, complete);
}

// A UTF-16 temporary on the engine heap for conversions that go through UTF-16.
class WideTemporary {
 public:
  // The extra unit holds the terminator. Above the limit, or when the heap gives no memory, both
  // pointers are null; callers have to test begin() before use.
  explicit WideTemporary(std::size_t units)
      : data_(units < kTemporaryLimit
                  ? static_cast<WCHAR*>(OsHeapAlloc62((units + 1) * sizeof(WCHAR)))
                  : nullptr),
        end_(data_ ? data_ + units + 1 : nullptr) {}
  ~WideTemporary() {
    if (data_) OsHeapFree(data_);
  }
  // A copy would free the same memory a second time.
  WideTemporary(const WideTemporary&) = delete;
  WideTemporary& operator=(const WideTemporary&) = delete;
  WCHAR* begin() const { return data_; }
  WCHAR* end() const { return end_; }
  // Turns the terminator position returned by a codec into the count for the second step.
  std::size_t UnitsTo(const WCHAR* terminator) const {
    return static_cast<std::size_t>(terminator - data_);
  }

 private:
  WCHAR* data_;
  WCHAR* end_;
};

// Conversions through a temporary hold the whole source in it, so only the second step
// can cut the text.
char* CountedUtf8ToCodePage(CodePage cp, char* begin, char* end, const char* source,
                            std::size_t count, bool* complete) {
  if (!Start(begin, end, source, count, complete)) return begin;
  const std::size_t n = TextLength(source, count);
  // Without a temporary the ASCII codec is used: the text survives, but characters outside ASCII
  // are replaced.
  if (n >= kTemporaryLimit) return CountedUtf8ToAscii(begin, end, source, n, complete);
  // One unit per source byte is enough: a one-byte character gives one unit, and a pair comes from
  // at least four bytes.
  WideTemporary wide(n);
  if (!wide.begin()) return CountedUtf8ToAscii(begin, end, source, n, complete);
  WCHAR* term = CountedUtf8ToUtf16(wide.begin(), wide.end(), source, n, nullptr);
  // `complete` is handed to this step alone, since the final destination is where text can be cut.
  return Utf16ToCodePage(cp, begin, end, wide.begin(), wide.UnitsTo(term), complete);
}

char* CountedUcs4ToCodePage(CodePage cp, char* begin, char* end, const char32_t* source,
                            std::size_t count, bool* complete) {
  if (!Start(begin, end, source, count, complete)) return begin;
  const std::size_t n = TextLength(source, count);
  if (n >= kTemporaryLimit) return CountedUcs4ToAscii(begin, end, source, n, complete);
  // A code point from 0x10000 up takes two units. The doubling also halves the longest source:
  // from 0x10000000 units on, the temporary stays null and the ASCII codec takes over.
  WideTemporary wide(2 * n);
  if (!wide.begin()) return CountedUcs4ToAscii(begin, end, source, n, complete);
  WCHAR* term = CountedUcs4ToUtf16(wide.begin(), wide.end(), source, n, nullptr);
  return Utf16ToCodePage(cp, begin, end, wide.begin(), wide.UnitsTo(term), complete);
}

char* CountedAnsiToUtf8(char* begin, char* end, const char* source, std::size_t count,
                        bool* complete) {
  if (!Start(begin, end, source, count, complete)) return begin;
  const std::size_t n = TextLength(source, count);
  if (n >= kTemporaryLimit) return CountedAsciiTo(begin, end, source, n, complete);
  WideTemporary wide(n);
  if (!wide.begin()) return CountedAsciiTo(begin, end, source, n, complete);
  // If the ANSI page is UTF-8, this step is the UTF-8 decoder, so the bytes are not simply copied:
  // broken sequences come out replaced.
  WCHAR* term = CodePageToUtf16(Ansi(), wide.begin(), wide.end(), source, n, nullptr);
  return CountedUtf16ToUtf8(begin, end, wide.begin(), wide.UnitsTo(term), complete);
}

char32_t* CountedOemToUcs4(char32_t* begin, char32_t* end, const char* source,
                           std::size_t count) {
  // No caller asks about completeness on this path, so null is passed throughout.
  if (!Start(begin, end, source, count, nullptr)) return begin;
  const std::size_t n = TextLength(source, count);
  if (n >= kTemporaryLimit) return CountedAsciiTo(begin, end, source, n, nullptr);
  WideTemporary wide(n);
  if (!wide.begin()) return CountedAsciiTo(begin, end, source, n, nullptr);
  WCHAR* term = CodePageToUtf16(Oem(), wide.begin(), wide.end(), source, n, nullptr);
  return CountedUtf16ToUcs4(begin, end, wide.begin(), wide.UnitsTo(term), nullptr);
}

// ---------------------------------------------------------------------------------------
// Case tables

char32_t Delta(const kx_case_tables::KxCasePage* pages, char32_t c) {
  if (c >= kCaseLimit) return 0;
  // Two-step lookup: the high bits choose the page, the page names a block, and the low eight bits
  // index it. For 0x3B1 that is page 3, entry 0xB1. Block 0 stands for a page without changes. The
  // entry is a pattern to XOR with the character, so 0 leaves it as it is.
  const std::uint16_t block = pages[c >> 8].deltas;
  return block ? kBlocks[block][c & 0xFF] : 0;
}

// Index of c's full upper-case mapping in the special pool, or 0.
std::uint16_t SpecialIndex(char32_t c) {
  if (c >= kCaseLimit) return 0;
  // Same lookup as in Delta, but the entry is an offset into kSpecialPool, where 0 is reserved for
  // no special mapping.
  const std::uint16_t block = kUpperPages[c >> 8].specials;
  return block ? kBlocks[block][c & 0xFF] : 0;
}

// Works in place because the XOR gives one unit for one unit. Mappings that make a character
// longer are therefore not applied here; Utf8ToUpper does that. The last cell is left alone, and
// the position where the loop stopped is returned.
template <typename T>
T* MapInPlace(const kx_case_tables::KxCasePage* pages, T* text, T* end) {
  if (!text || !end || end <= text) return text;
  T* last = end - 1;
  T* p = text;
  for (; p < last && *p != 0; ++p) *p ^= Delta(pages, *p);
  return p;
}

}  // namespace

// -----------------------------------------------------------------------------------------
// Public forms

namespace kx_counted {
WCHAR* Utf8ToUtf16(WCHAR* begin, WCHAR* end, const char* source, std::size_t count,
                   bool* complete) {
  return CountedUtf8ToUtf16(begin, end, source, count, complete);
}
char* Utf16ToUtf8(char* begin, char* end, const WCHAR* source, std::size_t count,
                  bool* complete) {
  return CountedUtf16ToUtf8(begin, end, source, count, complete);
}
char* Ucs4ToUtf8(char* begin, char* end, const char32_t* source, std::size_t count,
                 bool* complete) {
  return CountedUcs4ToUtf8(begin, end, source, count, complete);
}
WCHAR* Ucs4ToUtf16(WCHAR* begin, WCHAR* end, const char32_t* source, std::size_t count,
                   bool* complete) {
  return CountedUcs4ToUtf16(begin, end, source, count, complete);
}
char* Utf16ToAnsi(char* begin, char* end, const WCHAR* source, std::size_t count,
                  bool* complete) {
  // Ansi() runs the code-page setup if nothing has done so yet, so callers need no call of their
  // own beforehand.
  return Utf16ToCodePage(Ansi(), begin, end, source, count, complete);
}
WCHAR* AnsiToUtf16(WCHAR* begin, WCHAR* end, const char* source, std::size_t count,
                   bool* complete) {
  return CodePageToUtf16(Ansi(), begin, end, source, count, complete);
}
char* Utf8ToAnsi(char* begin, char* end, const char* source, std::size_t count,
                 bool* complete) {
  return CountedUtf8ToCodePage(Ansi(), begin, end, source, count, complete);
}
char* AnsiToUtf8(char* begin, char* end, const char* source, std::size_t count,
                 bool* complete) {
  return CountedAnsiToUtf8(begin, end, source, count, complete);
}
char* Ucs4ToAnsi(char* begin, char* end, const char32_t* source, std::size_t count,
                 bool* complete) {
  return CountedUcs4ToCodePage(Ansi(), begin, end, source, count, complete);
}
}  // namespace kx_counted

char32_t* Utf8ToUcs4(char32_t* begin, char32_t* end, const char* source,
                     const char* sourceEnd) {
  return CountedUtf8ToUcs4(begin, end, source, SourceCount(source, sourceEnd), nullptr);
}
WCHAR* Utf8ToUtf16(WCHAR* begin, WCHAR* end, const char* source, const char* sourceEnd) {
  return CountedUtf8ToUtf16(begin, end, source, SourceCount(source, sourceEnd), nullptr);
}
char* Utf16ToUtf8(char* begin, char* end, const WCHAR* source, const WCHAR* sourceEnd) {
  return CountedUtf16ToUtf8(begin, end, source, SourceCount(source, sourceEnd), nullptr);
}
char* Ucs4ToUtf8(char* begin, char* end, const char32_t* source, const char32_t* sourceEnd) {
  return CountedUcs4ToUtf8(begin, end, source, SourceCount(source, sourceEnd), nullptr);
}
char32_t* Utf16ToUcs4(char32_t* begin, char32_t* end, const WCHAR* source,
                      const WCHAR* sourceEnd) {
  return CountedUtf16ToUcs4(begin, end, source, SourceCount(source, sourceEnd), nullptr);
}
WCHAR* Ucs4ToUtf16(WCHAR* begin, WCHAR* end, const char32_t* source,
                   const char32_t* sourceEnd) {
  return CountedUcs4ToUtf16(begin, end, source, SourceCount(source, sourceEnd), nullptr);
}
char* Utf8ToAscii(char* begin, char* end, const char* source, const char* sourceEnd) {
  return CountedUtf8ToAscii(begin, end, source, SourceCount(source, sourceEnd), nullptr);
}
char* Utf16ToAscii(char* begin, char* end, const WCHAR* source, const WCHAR* sourceEnd) {
  return CountedUtf16ToAscii(begin, end, source, SourceCount(source, sourceEnd), nullptr);
}
char* Ucs4ToAscii(char* begin, char* end, const char32_t* source, const char32_t* sourceEnd) {
  return CountedUcs4ToAscii(begin, end, source, SourceCount(source, sourceEnd), nullptr);
}
// Not a plain copy: bytes from 0x80 up come out as X.
char* AsciiToStr(char* begin, char* end, const char* source, const char* sourceEnd) {
  return CountedAsciiTo(begin, end, source, SourceCount(source, sourceEnd), nullptr);
}
WCHAR* AsciiToUtf16(WCHAR* begin, WCHAR* end, const char* source, const char* sourceEnd) {
  return CountedAsciiTo(begin, end, source, SourceCount(source, sourceEnd), nullptr);
}
char32_t* AsciiToUcs4(char32_t* begin, char32_t* end, const char* source,
                      const char* sourceEnd) {
  return CountedAsciiTo(begin, end, source, SourceCount(source, sourceEnd), nullptr);
}

// Copies UTF-8 while repairing it. The output needs no more bytes than the source: a broken byte
// is replaced by one X, a six-byte surrogate pair shrinks to four bytes, and the rest keeps its
// length.
char* Utf8Sanitize(char* begin, char* end, const char* source, const char* sourceEnd) {
  std::size_t count = SourceCount(source, sourceEnd);
  if (!Start(begin, end, source, count, nullptr)) return begin;
  const auto* s = reinterpret_cast<const unsigned char*>(source);
  char* out = begin;
  for (;;) {
    const Utf8Sequence seq = ReadUtf8(s, count);
    if (seq.kind == Utf8Sequence::kEnd) break;
    unsigned char bytes[6];
    std::size_t n;
    std::size_t used;
    if (seq.kind == Utf8Sequence::kBroken) {
      // Only the lead byte is replaced; what follows it is tested on its own.
      bytes[0] = kReplacement;
      n = 1;
      // Differs from the converters, which drop the whole broken run. E2 82 41 becomes XXA here,
      // while Utf8ToUtf16 gives XA.
      used = 1;
    } else if (seq.surrogatePair) {
      n = EncodeUtf8(seq.value, bytes);
      used = seq.length;
    } else {
      // Copied as read, so the five- and six-byte forms that ReadUtf8 accepts pass through.
      for (n = 0; n < seq.length; ++n) bytes[n] = s[n];
      used = seq.length;
    }
    if (!Append(out, end, bytes, n)) break;
    s += used;
    count -= used;
  }
  *out = 0;
  return out;
}

// Maps one character at a time, a special mapping taking precedence over the XOR table. A special
// mapping can write several characters for one, so the result may be longer than the source, and
// the destination should not be sized from the source alone.
char* Utf8ToUpper(char* begin, char* end, const char* source, const char* sourceEnd) {
  std::size_t count = SourceCount(source, sourceEnd);
  if (!Start(begin, end, source, count, nullptr)) return begin;
  const auto* s = reinterpret_cast<const unsigned char*>(source);
  char* out = begin;
  for (;;) {
    const Utf8Sequence seq = ReadUtf8(s, count);
    if (seq.kind == Utf8Sequence::kEnd) break;
    if (seq.kind == Utf8Sequence::kBroken) {
      // Broken input is passed on byte by byte instead of being replaced, so the function does not
      // repair text.
      if (!Append(out, end, s, 1)) break;
      ++s;
      --count;
      continue;
    }
    // The longest special mapping is three BMP characters of three bytes.
    unsigned char bytes[12];
    std::size_t n = 0;
    if (const std::uint16_t special = SpecialIndex(seq.value)) {
      for (const char16_t* m = kSpecialPool + special; *m != 0; ++m) {
        char32_t c = *m;
        // Pool texts are UTF-16 and end with a zero, so m[1] is at worst that zero. The pair is
        // joined because UTF-8 encodes the whole code point.
        if (IsHighSurrogate(c) && IsLowSurrogate(m[1])) {
          c = 0x10000 + ((c - 0xD800) << 10) + (m[1] - 0xDC00);
          ++m;
        }
        // Keeps the form of the source: a character read from two three-byte sequences is written
        // that way again.
        n += c >= 0x10000 && seq.surrogatePair ? EncodeUtf8Pair(c, bytes + n)
                                               : EncodeUtf8(c, bytes + n);
      }
    } else {
      const char32_t c = seq.value ^ Delta(kUpperPages, seq.value);
      n = seq.surrogatePair ? EncodeUtf8Pair(c, bytes) : EncodeUtf8(c, bytes);
    }
    if (!Append(out, end, bytes, n)) break;
    s += seq.length;
    count -= seq.length;
  }
  *out = 0;
  return out;
}

char* Utf16ToAnsi(char* begin, char* end, const WCHAR* source, const WCHAR* sourceEnd) {
  return Utf16ToCodePage(Ansi(), begin, end, source, SourceCount(source, sourceEnd), nullptr);
}
char* Utf16ToOem(char* begin, char* end, const WCHAR* source, const WCHAR* sourceEnd) {
  return Utf16ToCodePage(Oem(), begin, end, source, SourceCount(source, sourceEnd), nullptr);
}
WCHAR* AnsiToUtf16(WCHAR* begin, WCHAR* end, const char* source, const char* sourceEnd) {
  return CodePageToUtf16(Ansi(), begin, end, source, SourceCount(source, sourceEnd), nullptr);
}
WCHAR* OemToUtf16(WCHAR* begin, WCHAR* end, const char* source, const char* sourceEnd) {
  return CodePageToUtf16(Oem(), begin, end, source, SourceCount(source, sourceEnd), nullptr);
}
char* Utf8ToAnsi(char* begin, char* end, const char* source, const char* sourceEnd) {
  return CountedUtf8ToCodePage(Ansi(), begin, end, source, SourceCount(source, sourceEnd),
                               nullptr);
}
char* AnsiToUtf8(char* begin, char* end, const char* source, const char* sourceEnd) {
  return CountedAnsiToUtf8(begin, end, source, SourceCount(source, sourceEnd), nullptr);
}
char* Ucs4ToAnsi(char* begin, char* end, const char32_t* source, const char32_t* sourceEnd) {
  return CountedUcs4ToCodePage(Ansi(), begin, end, source, SourceCount(source, sourceEnd),
                               nullptr);
}
char* Ucs4ToOem(char* begin, char* end, const char32_t* source, const char32_t* sourceEnd) {
  return CountedUcs4ToCodePage(Oem(), begin, end, source, SourceCount(source, sourceEnd),
                               nullptr);
}
char32_t* OemToUcs4(char32_t* begin, char32_t* end, const char* source,
                    const char* sourceEnd) {
  return CountedOemToUcs4(begin, end, source, SourceCount(source, sourceEnd));
}

// Uses the one-to-one table alone, so a character that has a special mapping does not grow here.
char32_t* Ucs4MapCase(char32_t* text, char32_t* end) {
  return MapInPlace(kUpperPages, text, end);
}

char32_t* Ucs4FoldCase(char32_t* text, char32_t* end) {
  return MapInPlace(kFoldPages, text, end);
}

WCHAR* WStrToUpper(WCHAR* text, WCHAR* end) {
  if (!text || !end || end <= text) return text;
  WCHAR* last = end - 1;
  WCHAR* p = text;
  while (p < last && *p != 0) {
    // The partner must lie in front of the last cell, which is kept out of the mapping.
    if (IsHighSurrogate(p[0]) && p + 1 < last && IsLowSurrogate(p[1])) {
      const char32_t c = 0x10000 + ((p[0] - 0xD800) << 10) + (p[1] - 0xDC00);
      const char32_t delta = Delta(kUpperPages, c);
      // Taking 0x10000 off a code point leaves its low 16 bits alone, so the pattern can be split
      // over the halves: the low ten bits go to the second, the rest to the first. For 0x10428,
      // stored as D801 DC28, a pattern of 0x28 changes DC28 to DC00 and gives 0x10400.
      p[0] ^= static_cast<WCHAR>(delta >> 10);
      p[1] ^= static_cast<WCHAR>(delta & 0x3FF);
      p += 2;
    } else {
      // A lone surrogate is no character and is left unchanged.
      if (!IsSurrogate(*p)) *p ^= static_cast<WCHAR>(Delta(kUpperPages, *p));
      ++p;
    }
  }
  return p;
}

namespace {
char* OsUpperInParts(char* text, char* end) {
  if (!text || !end || end <= text) return text;
  // At most the last cell, so the system is not given that cell to change.
  char* terminator = StrFindEnd(text, end);
  // The system takes a 32-bit length; long texts go in parts below 2 GiB.
  constexpr std::size_t kOsPart = 0x40000000;
  for (char* p = text; p < terminator;) {
    const std::size_t rest = static_cast<std::size_t>(terminator - p);
    const std::size_t part = rest < kOsPart ? rest : kOsPart;
    // Converts in place with an explicit length, so a part needs no terminator of its own.
    CharUpperBuffA(p, static_cast<DWORD>(part));
    p += part;
  }
  return terminator;
}
}  // namespace

char* StrOsCaseMap1(char* text, char* end) { return OsUpperInParts(text, end); }
char* StrOsCaseMap2(char* text, char* end) { return OsUpperInParts(text, end); }
// Zero is returned without asking the system.
char CharOsCaseMap(char c) { return c == 0 ? 0 : CharUpperCharA(c); }

// Threads that find the flag unset queue on the lock; the first does the work and the others leave
// at the second test. That test may be relaxed because the lock already orders it after the first
// thread's writes.
void CodePageSetup() {
  static std::mutex setUpLock;
  std::lock_guard<std::mutex> guard(setUpLock);
  std::atomic_ref<std::uint8_t> setUp(KxCodePages.setUp);
  if (setUp.load(std::memory_order_relaxed) != 0) return;

  // WideToSystem chooses its flags by this version, and its callers have passed through here by
  // way of Ansi or Oem.
  if (OsSysInfo.version == 0) OsVersionInit();
  UINT ansi = GetACP();
  UINT oem = GetOEMCP();
  std::uint8_t ansiMode = 1;
  // With no page reported or a Unicode one, the text is taken as UTF-8 and mode 0 keeps it away
  // from the system calls.
  if (ansi == 0 || IsUnicodePage(ansi)) {
    ansi = CP_UTF8;
    ansiMode = 0;
  }
  // Page 437 or no page is replaced by the DOS page that goes with the ANSI page, such as 850 for
  // 1252. This relies on `ansi` having been settled above.
  if (oem == 0 || oem == 437) {
    oem = DosCounterpart(ansi);
  } else if (IsUnicodePage(oem)) {
    oem = CP_UTF8;
  }
  KxCodePages.ansiCodePage = static_cast<std::uint16_t>(ansi);
  KxCodePages.oemCodePage = static_cast<std::uint16_t>(oem);
  KxCodePages.ansiMode = ansiMode;
  // Derived from the final number, so it also covers a UTF-8 page that came from DosCounterpart.
  KxCodePages.oemMode = oem == CP_UTF8 ? 0 : 1;
  // Has to stay the last store: EnsureSetUp reads the other fields without the lock once it sees
  // this flag.
  setUp.store(1, std::memory_order_release);
}
