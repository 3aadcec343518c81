#pragma once
// The small text and number operations that the transfer engine, the script runner and
// the file manager window share: sizes, dates, times, durations and attributes as text,
// 64-bit counters, path and text pieces, the wildcard match.
//
// Texts are narrow (the Host's ANSI code page for names); output buffers are always
// terminated.

#include <cstddef>
#include <cstdint>

struct QfmDateTime;

// A 64-bit byte or file count kept as two 32-bit words, high word first.
struct QfmCounter {
  std::uint32_t high = 0;
  std::uint32_t low = 0;
};

inline constexpr std::uint64_t QfmCounterValue(const QfmCounter& c) {
  return (static_cast<std::uint64_t>(c.high) << 32) | c.low;
}

// The date record (day, month, 16-bit year) and the time record (minute, hour, hundredths,
// second): the two halves of QfmDateTime.
struct QfmDate {
  std::uint8_t day = 0;
  std::uint8_t month = 0;
  std::uint16_t year = 0;
};
struct QfmTime {
  std::uint8_t minute = 0;
  std::uint8_t hour = 0;
  std::uint8_t hundredths = 0;
  std::uint8_t second = 0;
};

// ---- Formatting ----

inline constexpr std::size_t kQfmSizeFullOut = 41;   // QfmFormatSize's first output
inline constexpr std::size_t kQfmSizeShortOut = 21;  // its second: 15 bytes of number, a unit
inline constexpr std::size_t kQfmDateOut = 17;       // QfmFormatDate
inline constexpr std::size_t kQfmAttribOut = 5;      // QfmAttribText

// Four letters and a zero: "r" (0x01), "a" (0x20), "h" (0x02), "s" (0x04), "-" for a
// clear bit.
void QfmAttribText(std::uint32_t attributes, char* out);

// `fullOut` (41 bytes, when given): the whole number with digit-group separators.
// `shortOut` (21 bytes, when given): the number in the largest unit of 1024 that leaves it
// non-zero ("KB", "MB", "GB", "TB", "PB", "EB"), or the number of bytes and " bytes".
void QfmFormatSize(const QfmCounter& counter, char* fullOut, char* shortOut);

// Inserts the user locale's thousands separator into the digits of the terminated text
// (after an optional sign), group by group from the right, as long as the result fits
// before `end`; groups that do not fit stay without separators.
void QfmInsertThousandsSeparators(char* text, char* end);

// The user locale's number and date facts. Linux has no user locale of the Windows kind:
// the engine uses the English (United States) facts unless told others (tests, a product
// setting). `grouping` is the Windows form ("3;0", "3;2;0"); `dateOrder` '0' month-day-
// year, '1' day-month-year, '2' year-month-day; `timeFormat` '0' 12-hour, '1' 24-hour.
struct QfmLocaleFacts {
  const char* grouping = "3;0";
  const char* separator = ",";
  char dateOrder = '0';
  char timeFormat = '0';
};
void QfmSetLocaleFacts(const QfmLocaleFacts& facts);

// The locale's short-date order when `dateOrder` is set, else its time-format value, as a
// terminated text in `out` (`size` bytes).
void QfmGetLocaleDateTimeInfo(bool dateOrder, char* out, std::size_t size);

// 16 characters and a zero, by the locale's date order: "MM-DD-YYYY hh:mm",
// "DD-MM-YYYY hh:mm" or "YYYY-MM-DD hh:mm".
void QfmFormatDate(char* out, const QfmDateTime& dateTime);

// Rewrites a text made by QfmFormatDate into year, month, day order, so that such texts
// compare in time order.
void QfmDateSortKey(char* text);

// "%5ud%02uh" from 3,600,000 seconds on, "%02u:%02u" below an hour, else
// "%02u:%02u:%02u". `out` holds at least 16 bytes.
void QfmFormatDuration(char* out, std::uint32_t seconds);

// Formats within size - 1 characters and terminates; a text that does not fit leaves
// `out` empty and gives false.
bool QfmPrintf(char* out, std::size_t size, const char* format, ...);

// Reads "%lu-%lu-%lu": year-month-day when the third number is below 32, else
// day-month-year; a two-digit year becomes the first year from `baseYear` on that ends in
// those digits. False on success (the date filled), true when the text is no valid date.
bool QfmParseDate(const char* text, QfmDate* out, std::uint32_t baseYear);
// Day 1 to 31 within the month's length (Gregorian February), month 1 to 12, year from
// `baseYear` to 2200. False when valid.
bool QfmValidDate(const QfmDate& date, std::uint32_t baseYear);
// Reads "%d:%d:%d": hour at most 23, minute and second at most 60. False on success.
bool QfmParseTime(const char* text, QfmTime* out);

// A text longer than `maximum` keeps its last maximum - 3 characters behind "..."; a
// maximum below 4 leaves that many dots.
void QfmShortenText(char* text, std::size_t maximum);

// ---- Counters ----

void QfmCounterClear(QfmCounter* c);
void QfmCounterAdd(QfmCounter* c, const QfmCounter& add);
void QfmCounterSub(QfmCounter* c, const QfmCounter& sub);
bool QfmCounterDiffers(const QfmCounter& a, const QfmCounter& b);
// From a pair stored low word first (QfmPair, as records carry it).
void QfmCounterFromPair(QfmCounter* out, const std::uint32_t lowHigh[2]);
// The 64-bit product of two 32-bit numbers.
void QfmCounterMul(QfmCounter* out, std::uint32_t a, std::uint32_t b);
// 0 to 100: 100 when `done` is not below `total`.
std::uint32_t QfmPercent(const QfmCounter& total, const QfmCounter& done);

// ---- Paths and texts ----

// True when the text and its zero fit; else `out` is empty and the result false.
bool QfmCopyText(char* out, std::size_t size, const char* text);
bool QfmJoinTexts(char* out, std::size_t size, const char* first, const char* second);
// The folder part ends after the last "\\", else after the last ":", else is empty. Each
// part is copied when its buffer is given; false when a part does not fit.
bool QfmSplitPath(const char* path, char* folder, std::size_t folderSize, char* name,
                  std::size_t nameSize);
// At the last "." unless the path starts with it; without one the whole path is the base.
bool QfmSplitExtension(const char* path, char* base, std::size_t baseSize, char* extension,
                       std::size_t extensionSize);
// Whether the extension names an already-compressed kind of file.
bool QfmIsCompressedType(const char* path);
// "*.*" matches everything; otherwise "name.extension" (or "name" without an extension)
// against the pattern with QfmWildcardMatch.
bool QfmMatchPattern(const char* name, const char* extension, const char* pattern);
// "*" any run (also none), "?" one character, others equal without regard to case.
bool QfmWildcardMatch(const char* text, const char* pattern);

void QfmStripQuotes(char* text);
// Removes a leading side prefix (Host or Guest, a colon and a double quote) and the
// closing double quote.
void QfmStripSidePrefix(char* text);
// Spaces and tabs at both ends.
void QfmTrim(char* text);
// Copies up to the first blank into [out, outEnd) and returns the position of the blank
// in `text`, or its end.
const char* QfmFirstWord(char* out, char* outEnd, const char* text);
// Appends "/" when the path starts with one or has one as its third character, else "\\",
// unless it already ends with either or there is no room.
void QfmAppendSeparator(char* path, std::size_t size);

// The compression level for a configured value: 1 gives 1, 2 and 5 give 2, 3 and 4 give 5,
// any other 2.
std::uint32_t QfmCompressionForOption(std::uint32_t value);

// The current time in seconds.
std::uint64_t QfmNow64();

// ---- The engine's threads and memory ----

// Starts a worker through the engine's thread service; -1 on failure.
std::intptr_t QfmStartThread(void (*routine)(void*), std::uint32_t stackSize, void* argument,
                             std::uint32_t flags);
// A block from the engine heap of kind 3 or 5; null for a size of 65,536 or more, or
// another kind.
void* QfmAlloc(std::size_t size, std::uint8_t heapKind);
// Frees the block the variable holds and clears the variable.
void QfmFree(void** pointerVariable);
