#pragma once
// The engine's printf-style formatter. It knows nothing about where text goes: it talks to
// a sink, a record of writer entries. The bounded printf functions put sinks over byte and
// UTF-16 buffers; the trace log and the debug output build their own sinks.
//
// Differences from C's printf that callers rely on: %l is 32 bits and %ll, %L, %q, %j,
// %I64 are 64 bits; %z and %t are 32 bits; %b is binary; %#x of 0 gives 0x0; %p prints
// hexadecimal without leading zeros unless a precision or zero width asks for them; %s and
// %c take the buffer's own kind of text, %S and %C the other one (see the flags below);
// %n, %f, %e, %g and %a print their letter and take no argument; a precision on an
// integer does not cancel the zero flag.
//
// Arguments are fetched as unsigned int for sizes below 64 bits and as unsigned long long
// for 64; text arguments and %p as pointers. So that (our) %l is not checked as C's,
// none of these functions carries a printf format attribute.

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "platform/sys/types.h"

struct KxFormatSink;

// Every writer returns true when it could write everything. Counts are in units of the
// text's kind; texts need not be terminated.
using KxSinkPutCharFn = bool (*)(KxFormatSink* sink, unsigned char c);
using KxSinkFillFn = bool (*)(KxFormatSink* sink, unsigned char c, std::size_t count);
using KxSinkBytesFn = bool (*)(KxFormatSink* sink, const char* text, std::size_t count);
using KxSinkUtf16Fn = bool (*)(KxFormatSink* sink, const WCHAR* text, std::size_t count);
using KxSinkUcs4Fn = bool (*)(KxFormatSink* sink, const char32_t* text, std::size_t count);

// Flags: bits 0-1 the kind of the format string (0 code page, 1 UTF-8, 2 UTF-16, 3 UCS-4);
// bits 4-5 the selector of the kind of %s and %c arguments, bits 6-7 of %S and %C
// (selectors 0, 1, 2, 3 are code page, UTF-8, UTF-16, UCS-4).
inline constexpr std::uint32_t kKxFormatUtf8Buffer = 0x91;
inline constexpr std::uint32_t kKxFormatCpBuffer = 0x80;
inline constexpr std::uint32_t kKxFormatUtf16Buffer = 0x22;

// Sinks that carry state derive from this record and get it back by a cast in their
// entries.
struct KxFormatSink {
  KxSinkPutCharFn putChar;    // one character of the sink's own text
  KxSinkFillFn fill;          // the character count times
  KxSinkBytesFn writeRaw;     // bytes without conversion; also every number's digits
  KxSinkBytesFn writeCp;      // code-page text
  KxSinkBytesFn writeUtf8;    // UTF-8 text
  KxSinkUtf16Fn writeUtf16;   // UTF-16 text
  KxSinkUcs4Fn writeUcs4;     // UCS-4 text
  std::uint32_t flags;
};

// Formats [format, formatEnd) (its own terminator ends it earlier) into the sink. The
// format's unit size follows flags bits 0-1. Returns true when every write succeeded; a
// failed write stops the formatting at the next conversion, so the sink holds everything
// that fitted. False without writing for a null sink, format or end, or a range shorter
// than one unit.
bool KxFormatCore(KxFormatSink* sink, const void* format, const void* formatEnd,
                  va_list arguments);

// Formats through a wrapper that turns every line feed not preceded by a carriage return
// into CR LF, also across writes. The wrapper takes the outer sink's flags.
bool KxFormatLines(KxFormatSink* outer, const void* format, const void* formatEnd,
                   va_list arguments);

// Bounded printf into UTF-8, code-page and UTF-16 buffers. The result is the position of
// the terminator when the whole text fitted, else null (the buffer then holds the text cut
// where it stopped, terminated). Null begin, null end, begin not below end or a null
// format: null, buffer untouched. A text that ends exactly on the last cell counts as not
// fitting.
char* StrPrintfBounded(char* begin, char* end, const char* format, ...);
char* StrVPrintfBounded(char* begin, char* end, const char* format, va_list arguments);
char* CpStrPrintfBounded(char* begin, char* end, const char* format, ...);
char* CpStrVPrintfBounded(char* begin, char* end, const char* format, va_list arguments);
WCHAR* WStrPrintfBounded(WCHAR* begin, WCHAR* end, const WCHAR* format, ...);
WCHAR* WStrVPrintfBounded(WCHAR* begin, WCHAR* end, const WCHAR* format, va_list arguments);

// Formatting into a range that the caller goes on filling: like WStrPrintfBounded, but the
// result is the position of the terminator whether or not the text was cut (a cut text
// ends at end - 1), so that pieces can be appended one after the other. Null only for
// invalid arguments, which leave the range untouched.
WCHAR* WStrPrintfRange(WCHAR* begin, WCHAR* end, const WCHAR* format, ...);
WCHAR* WStrVPrintfRange(WCHAR* begin, WCHAR* end, const WCHAR* format, va_list arguments);

// The conversions most trace lines use, formatted without a sink: the text that
// CpStrVPrintfBounded would give, written to [out, out + capacity) without a terminator.
// Handled: the flags '-' and '0', a width and a precision in digits, the sizes h, hh, l,
// ll, L, q, j, z, Z, t and I<n>, the conversions d i D u U x X p P and s without a size
// (code-page text), and any letter that is no conversion. Anything else (' ', '+', '#',
// '*', 'w', c C S o O b, sized s), or a text longer than `capacity`, returns
// kKxFormatNotSimple, and the caller formats through KxFormatCore. The arguments are read
// from a copy: `arguments` is left where it was, whatever the result.
inline constexpr std::size_t kKxFormatNotSimple = static_cast<std::size_t>(-1);
std::size_t KxFormatSimple(char* out, std::size_t capacity, const char* format,
                           va_list arguments);

// Ready-made entries for a sink that can only write code-page text through its writeCp
// entry: put character, fill, and converters from UTF-8, UTF-16 and UCS-4 that hand the
// converted text to writeCp in parts. A zero unit inside a text is passed on as a zero
// byte.
bool KxSinkCpPutChar(KxFormatSink* sink, unsigned char c);
bool KxSinkCpFill(KxFormatSink* sink, unsigned char c, std::size_t count);
bool KxSinkUtf8ToCp(KxFormatSink* sink, const char* text, std::size_t count);
bool KxSinkUtf16ToCp(KxFormatSink* sink, const WCHAR* text, std::size_t count);
bool KxSinkUcs4ToCp(KxFormatSink* sink, const char32_t* text, std::size_t count);

// Makes `sink` a sink that writes only code-page text: `write` takes raw bytes and
// code-page text, the adapters above everything else.
void KxSinkInitCp(KxFormatSink* sink, KxSinkBytesFn write, std::uint32_t flags);
