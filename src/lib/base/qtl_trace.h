#pragma once
// The engine's trace log: one ring of text in a shared mapping that every engine process
// of the user writes to, so the recent history of all of them can be read or saved at any
// time; on request every write is also appended to a text file.
//
// Writers serialise on semaphore slot 4. The slot is not recursive: code that holds it
// (the save, the banner, the indentation, the packet printers) calls only the building
// blocks marked "under the caller's lock". What a thread writes while it holds the lock is
// gathered and stored in the shared ring with one reservation when it lets go, so one
// writer's line is never split by another process's text.
//
// The log is off when [QTL] "QTLLOGKB" is 0 and "LogToFile" is 0: a trace call then
// formats nothing.

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// True while something would receive trace text (the log, its file copy or a tap). Printers
// that build a lot before writing ask first, so that a packet costs nothing while off.
bool QtlLogWanted();

// Writers that take the log lock themselves.
void QtlLogPrintf(const char* format, ...);
void QtlLogPrintfV(const char* format, va_list arguments);
void QtlLogPrintfHex(const void* data, std::uint32_t length, const char* format, ...);
void QtlLogText(const char* text);
void QtlLogText2(const char* first, const char* second);
void QtlLogText3(const char* first, const char* second, const char* third);
void QtlLogTextDump(const char* text, const void* data, std::uint16_t length);
void QtlLogHex(const void* data, std::uint16_t length);
// A hex dump in which the bytes of [maskOffset, maskOffset + maskLength) show as "**":
// records that carry a credential or key are dumped through it, so the shared log never
// shows a secret.
void QtlLogHexMasked(const void* data, std::uint16_t length, std::uint32_t maskOffset,
                     std::uint32_t maskLength);
void QtlLogTextHex(const char* text, std::uint32_t value);
void QtlLogU16(const char* format, std::uint16_t value);
void QtlLogU32(const char* format, std::uint32_t value);
void QtlLogWide(const char16_t* text);
void QtlLogIndent(std::int16_t level, const char* text);
int QelLog(const char* format, ...);

// The log lock, for printers that write a line through the building blocks. What the
// thread writes until the release reaches the ring in one piece.
void QtlLogLock();
void QtlLogUnlock();

// Building blocks, under the caller's lock (QtlLogLock).
void QtlLogPrintfNoLock(const char* format, ...);
void QtlLogFormatV(const char* format, va_list arguments);
void QtlLogPutText(const char* text);
void QtlLogWriteLines(const char* text, std::size_t length);
void QtlLogWriteRaw(const void* bytes, std::size_t length);
void QtlLogDump(const void* data, std::uint32_t length);
void QtlLogDumpMasked(const void* data, std::uint32_t length, std::uint32_t maskOffset,
                      std::uint32_t maskLength);
void QtlLogBanner();

// Number text for lines built without a format string: `value` with at least `digits`
// digits (zeros in front), in decimal or in upper-case hexadecimal, as "%0<digits>llu" and
// "%0<digits>llX" give it. Writes no terminator; returns the end of the text. `out` needs
// room for max(digits, 20) characters.
char* QtlFormatDecimal(char* out, std::uint64_t value, unsigned digits);
char* QtlFormatHex(char* out, std::uint64_t value, unsigned digits);

// Life and access.
void QtlLogOpen();
void QtlLogClose();
// The mapped ring (header included) and its size, or null when no usable view exists.
std::uint8_t* QtlLogGetBuffer(std::uint32_t* viewSize);
bool QtlLogSaveToFile(const char* fileName);

// Opened by the first open of the transport's global record and ended by its last close.
void QtlTraceLogInit();
void QtlTraceLogEnd();
// Bytes of the mapped log; 0 while no log is mapped (the log lock is then not used).
std::uint32_t QtlTraceViewSize();

// The mapping names, tried in this order; the local one is created when neither exists.
inline constexpr char16_t kQtlLogGlobalName[] = u"Global\\QTL32LOG";
inline constexpr char16_t kQtlLogLocalName[] = u"QTL32LOG";
// Ring header: ring size (32 bits), write position (32 bits), wrapped (8 bits), text.
inline constexpr std::uint32_t kQtlLogHeaderSize = 9;

namespace pgr::base {
using TraceSink = void (*)(const char* text, std::size_t length);
// A tap that receives every text the writers hand to the log, whether or not a ring or
// file is open (tests read what was traced through it). Returns the previous tap.
TraceSink SetTraceSink(TraceSink sink);
}  // namespace pgr::base
