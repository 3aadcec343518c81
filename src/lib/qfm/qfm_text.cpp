#include "lib/qfm/qfm_text.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "lib/base/kx_format.h"
#include "lib/base/os_heap.h"
#include "lib/base/q3hlp_thread.h"
#include "lib/qfm/qfm_record_layouts.h"

namespace {

// ---- Locale facts ----

struct NumberFormat {
  int groups[6] = {};
  int groupCount = 0;
  bool repeatLast = false;
  char separator[5] = {};
};

std::mutex g_localeLock;
QfmLocaleFacts g_locale;
std::string g_grouping = "3;0";
std::string g_separator = ",";
bool g_numberFormatRead = false;
NumberFormat g_numberFormat;

// The grouping text gives up to 5 sizes; a final 0 repeats the last one; no group at all
// means groups of 3, repeated. An empty separator becomes ".".
NumberFormat ReadNumberFormat(const std::string& grouping, const std::string& separator) {
  NumberFormat f;
  const char* p = grouping.c_str();
  while (*p != 0 && f.groupCount < 6) {
    if (std::isdigit(static_cast<unsigned char>(*p)) == 0) {
      ++p;
      continue;
    }
    const int size = static_cast<int>(std::strtol(p, const_cast<char**>(&p), 10));
    if (size == 0) {
      f.repeatLast = f.groupCount > 0;
      break;
    }
    if (f.groupCount < 5) f.groups[f.groupCount++] = size;
  }
  if (f.groupCount == 0) {
    f.groups[0] = 3;
    f.groupCount = 1;
    f.repeatLast = true;
  }
  std::strncpy(f.separator, separator.empty() ? "." : separator.c_str(), 4);
  return f;
}

NumberFormat CurrentNumberFormat() {
  std::lock_guard<std::mutex> lock(g_localeLock);
  if (!g_numberFormatRead) {
    g_numberFormat = ReadNumberFormat(g_grouping, g_separator);
    g_numberFormatRead = true;
  }
  return g_numberFormat;
}

char CurrentDateOrder() {
  std::lock_guard<std::mutex> lock(g_localeLock);
  return g_locale.dateOrder;
}

// The number printed into a small buffer with separators and, when there is room, the
// unit appended.
void SizeText(std::uint32_t value, const char* unit, char* out) {
  char number[15];
  std::snprintf(number, sizeof number, "%u", value);
  QfmInsertThousandsSeparators(number, number + sizeof number);
  std::snprintf(out, kQfmSizeShortOut, "%s%s", number, unit);
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool CopyPart(char* out, std::size_t size, const char* text, std::size_t length) {
  if (out == nullptr) return true;
  if (length + 1 > size) {
    if (size > 0) out[0] = 0;
    return false;
  }
  std::memcpy(out, text, length);
  out[length] = 0;
  return true;
}

}  // namespace

// ---- Formatting ----

void QfmAttribText(std::uint32_t attributes, char* out) {
  out[0] = (attributes & 0x01) ? 'r' : '-';
  out[1] = (attributes & 0x20) ? 'a' : '-';
  out[2] = (attributes & 0x02) ? 'h' : '-';
  out[3] = (attributes & 0x04) ? 's' : '-';
  out[4] = 0;
}

void QfmFormatSize(const QfmCounter& counter, char* fullOut, char* shortOut) {
  const std::uint64_t value = QfmCounterValue(counter);
  if (fullOut != nullptr) {
    std::snprintf(fullOut, kQfmSizeFullOut, "%llu", static_cast<unsigned long long>(value));
    QfmInsertThousandsSeparators(fullOut, fullOut + kQfmSizeFullOut);
  }
  if (shortOut != nullptr) {
    // Each step of 10 bits is the next unit of 1024: 2^50 bytes are a petabyte, 2^60 an
    // exabyte.
    static const char* const kUnits[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    std::uint64_t shown = value;
    int steps = 0;
    while (steps < 6 && (shown >> 10) != 0) {
      shown >>= 10;
      ++steps;
    }
    SizeText(static_cast<std::uint32_t>(shown), steps == 0 ? " bytes" : kUnits[steps - 1],
             shortOut);
  }
}

void QfmInsertThousandsSeparators(char* text, char* end) {
  if (text == nullptr || end <= text) return;
  const NumberFormat f = CurrentNumberFormat();
  const std::size_t room = static_cast<std::size_t>(end - text);
  std::size_t length = strnlen(text, room);
  if (length >= room) return;
  const std::size_t sign = (text[0] == '+' || text[0] == '-') ? 1 : 0;
  std::size_t digits = 0;
  while (sign + digits < length && std::isdigit(static_cast<unsigned char>(text[sign + digits])))
    ++digits;
  const std::size_t separatorLength = std::strlen(f.separator);
  // Walk the digits from the right, one group at a time.
  std::size_t right = sign + digits;  // end of the digits not yet grouped
  int group = 0;
  while (true) {
    const int size = f.groups[group < f.groupCount ? group : f.groupCount - 1];
    if (group >= f.groupCount && !f.repeatLast) break;
    if (right - sign <= static_cast<std::size_t>(size)) break;
    const std::size_t at = right - static_cast<std::size_t>(size);
    if (length + separatorLength + 1 > room) break;
    std::memmove(text + at + separatorLength, text + at, length - at + 1);
    std::memcpy(text + at, f.separator, separatorLength);
    length += separatorLength;
    right = at;
    ++group;
  }
}

void QfmSetLocaleFacts(const QfmLocaleFacts& facts) {
  std::lock_guard<std::mutex> lock(g_localeLock);
  g_grouping = facts.grouping != nullptr ? facts.grouping : "";
  g_separator = facts.separator != nullptr ? facts.separator : "";
  g_locale = facts;
  g_locale.grouping = nullptr;
  g_locale.separator = nullptr;
  g_numberFormatRead = false;
}

void QfmGetLocaleDateTimeInfo(bool dateOrder, char* out, std::size_t size) {
  if (out == nullptr || size == 0) return;
  std::lock_guard<std::mutex> lock(g_localeLock);
  const char value[2] = {dateOrder ? g_locale.dateOrder : g_locale.timeFormat, 0};
  QfmCopyText(out, size, value);
}

void QfmFormatDate(char* out, const QfmDateTime& t) {
  // Each field within its width, so the text is always 16 characters.
  const int day = t.day % 100, month = t.month % 100, year = t.year % 10000;
  const int hour = t.hour % 100, minute = t.minute % 100;
  switch (CurrentDateOrder()) {
    case '0':
      std::snprintf(out, kQfmDateOut, "%.02d-%.02d-%4d %.2d:%.2d", month, day, year, hour, minute);
      break;
    case '1':
      std::snprintf(out, kQfmDateOut, "%.02d-%.02d-%4d %.2d:%.2d", day, month, year, hour, minute);
      break;
    default:
      std::snprintf(out, kQfmDateOut, "%.4d-%.02d-%02d %.2d:%.2d", year, month, day, hour, minute);
      break;
  }
}

void QfmDateSortKey(char* text) {
  if (text == nullptr || strnlen(text, kQfmDateOut) < kQfmDateOut - 1) return;
  const char order = CurrentDateOrder();
  if (order != '0' && order != '1') return;  // already year first
  char key[kQfmDateOut];
  const char* month = order == '0' ? text : text + 3;
  const char* day = order == '0' ? text + 3 : text;
  std::memcpy(key, text + 6, 4);
  key[4] = '-';
  std::memcpy(key + 5, month, 2);
  key[7] = '-';
  std::memcpy(key + 8, day, 2);
  std::memcpy(key + 10, text + 10, 7);  // " hh:mm" and the zero
  std::memcpy(text, key, kQfmDateOut);
}

void QfmFormatDuration(char* out, std::uint32_t seconds) {
  if (seconds >= 3600000u)
    std::snprintf(out, 16, "%5ud%02uh", seconds / 86400, (seconds / 3600) % 24);
  else if (seconds < 3600)
    std::snprintf(out, 16, "%02u:%02u", seconds / 60, seconds % 60);
  else
    std::snprintf(out, 16, "%02u:%02u:%02u", seconds / 3600, (seconds / 60) % 60, seconds % 60);
}

bool QfmPrintf(char* out, std::size_t size, const char* format, ...) {
  if (out == nullptr || size == 0) return false;
  // One cell more than the output: the formatter counts a text that ends on its last cell
  // as not fitting, and size - 1 characters are to fit.
  std::string scratch(size + 1, '\0');
  va_list arguments;
  va_start(arguments, format);
  const char* end = StrVPrintfBounded(scratch.data(), scratch.data() + size + 1, format, arguments);
  va_end(arguments);
  if (end == nullptr || static_cast<std::size_t>(end - scratch.data()) > size - 1) {
    out[0] = 0;
    return false;
  }
  std::memcpy(out, scratch.data(), static_cast<std::size_t>(end - scratch.data()) + 1);
  return true;
}

bool QfmValidDate(const QfmDate& d, std::uint32_t baseYear) {
  if (d.day < 1 || d.day > 31 || d.month < 1 || d.month > 12) return true;
  if (d.year < baseYear || d.year > 2200) return true;
  if (d.month == 2) {
    const bool leap = (d.year % 4 == 0 && d.year % 100 != 0) || d.year % 400 == 0;
    return d.day > (leap ? 29 : 28);
  }
  if (d.month == 4 || d.month == 6 || d.month == 9 || d.month == 11) return d.day > 30;
  return false;
}

bool QfmParseDate(const char* text, QfmDate* out, std::uint32_t baseYear) {
  unsigned long a = 0, b = 0, c = 0;
  if (text == nullptr || std::sscanf(text, "%lu-%lu-%lu", &a, &b, &c) != 3) return true;
  unsigned long year, month, day;
  if (c < 32) {
    year = a;
    month = b;
    day = c;
  } else {
    day = a;
    month = b;
    year = c;
  }
  if (year < 100) {
    unsigned long full = baseYear - baseYear % 100 + year;
    if (full < baseYear) full += 100;
    year = full;
  }
  if (year > 0xFFFF || month > 0xFF || day > 0xFF) return true;
  const QfmDate date{static_cast<std::uint8_t>(day), static_cast<std::uint8_t>(month),
                     static_cast<std::uint16_t>(year)};
  if (QfmValidDate(date, baseYear)) return true;
  *out = date;
  return false;
}

bool QfmParseTime(const char* text, QfmTime* out) {
  int hour = 0, minute = 0, second = 0;
  if (text == nullptr || std::sscanf(text, "%d:%d:%d", &hour, &minute, &second) != 3) return true;
  if (hour < 0 || hour > 23 || minute < 0 || minute > 60 || second < 0 || second > 60) return true;
  *out = QfmTime{static_cast<std::uint8_t>(minute), static_cast<std::uint8_t>(hour), 0,
                 static_cast<std::uint8_t>(second)};
  return false;
}

void QfmShortenText(char* text, std::size_t maximum) {
  const std::size_t length = std::strlen(text);
  if (length <= maximum) return;
  if (maximum < 4) {
    std::memset(text, '.', maximum);
    text[maximum] = 0;
    return;
  }
  const std::size_t kept = maximum - 3;
  std::memmove(text + 3, text + length - kept, kept + 1);
  std::memcpy(text, "...", 3);
}

// ---- Counters ----

void QfmCounterClear(QfmCounter* c) { *c = QfmCounter{}; }

void QfmCounterAdd(QfmCounter* c, const QfmCounter& add) {
  const std::uint32_t low = c->low + add.low;
  c->high += add.high + (low < c->low ? 1 : 0);
  c->low = low;
}

void QfmCounterSub(QfmCounter* c, const QfmCounter& sub) {
  const std::uint32_t borrow = c->low < sub.low ? 1 : 0;
  c->low -= sub.low;
  c->high -= sub.high + borrow;
}

bool QfmCounterDiffers(const QfmCounter& a, const QfmCounter& b) {
  return a.high != b.high || a.low != b.low;
}

void QfmCounterFromPair(QfmCounter* out, const std::uint32_t lowHigh[2]) {
  out->low = lowHigh[0];
  out->high = lowHigh[1];
}

void QfmCounterMul(QfmCounter* out, std::uint32_t a, std::uint32_t b) {
  const std::uint64_t product = static_cast<std::uint64_t>(a) * b;
  out->high = static_cast<std::uint32_t>(product >> 32);
  out->low = static_cast<std::uint32_t>(product);
}

std::uint32_t QfmPercent(const QfmCounter& total, const QfmCounter& done) {
  const std::uint64_t t = QfmCounterValue(total);
  const std::uint64_t d = QfmCounterValue(done);
  if (d >= t) return 100;
  // done * 100 overflows 64 bits from a high word of 42,949,672 on.
  if (done.high >= 42949672u) return static_cast<std::uint32_t>(d / (t / 100));
  return static_cast<std::uint32_t>(d * 100 / t);
}

// ---- Paths and texts ----

bool QfmCopyText(char* out, std::size_t size, const char* text) {
  return CopyPart(out, size, text, std::strlen(text));
}

bool QfmJoinTexts(char* out, std::size_t size, const char* first, const char* second) {
  const std::size_t a = std::strlen(first);
  const std::size_t b = std::strlen(second);
  if (a + b + 1 > size) {
    if (size > 0) out[0] = 0;
    return false;
  }
  std::memcpy(out, first, a);
  std::memcpy(out + a, second, b + 1);
  return true;
}

bool QfmSplitPath(const char* path, char* folder, std::size_t folderSize, char* name,
                  std::size_t nameSize) {
  const char* cut = std::strrchr(path, '\\');
  if (cut == nullptr) cut = std::strrchr(path, ':');
  const std::size_t folderLength = cut != nullptr ? static_cast<std::size_t>(cut - path) + 1 : 0;
  const bool folderFits = CopyPart(folder, folderSize, path, folderLength);
  const bool nameFits =
      CopyPart(name, nameSize, path + folderLength, std::strlen(path + folderLength));
  return folderFits && nameFits;
}

bool QfmSplitExtension(const char* path, char* base, std::size_t baseSize, char* extension,
                       std::size_t extensionSize) {
  const char* dot = std::strrchr(path, '.');
  if (dot == path) dot = nullptr;
  const std::size_t length = std::strlen(path);
  const std::size_t baseLength = dot != nullptr ? static_cast<std::size_t>(dot - path) : length;
  const bool baseFits = CopyPart(base, baseSize, path, baseLength);
  const char* ext = dot != nullptr ? dot + 1 : path + length;
  const bool extensionFits = CopyPart(extension, extensionSize, ext, std::strlen(ext));
  return baseFits && extensionFits;
}

bool QfmIsCompressedType(const char* path) {
  static const char* const kTypes[] = {"ZIP", "LZH", "ARJ", "ZOO", "LHA",
                                       "TGZ", "GIF", "JPG", "AVI"};
  const char* dot = std::strrchr(path, '.');
  if (dot == nullptr || dot == path) return false;
  for (const char* type : kTypes)
    if (strcasecmp(dot + 1, type) == 0) return true;
  return false;
}

bool QfmWildcardMatch(const char* text, const char* pattern) {
  // Iterative, with one back-tracking point for the last star: linear in practice and no
  // recursion on hostile patterns.
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*text != 0) {
    if (*pattern == '*') {
      star = pattern++;
      resume = text;
    } else if (*pattern == '?' || (*pattern != 0 && Lower(*pattern) == Lower(*text))) {
      ++pattern;
      ++text;
    } else if (star != nullptr) {
      pattern = star + 1;
      text = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == 0;
}

bool QfmMatchPattern(const char* name, const char* extension, const char* pattern) {
  if (std::strcmp(pattern, "*.*") == 0) return true;
  std::string full = name;
  if (extension != nullptr && *extension != 0) {
    full += '.';
    full += extension;
  }
  return QfmWildcardMatch(full.c_str(), pattern);
}

void QfmStripQuotes(char* text) {
  char* out = text;
  for (const char* in = text; *in != 0; ++in)
    if (*in != '"') *out++ = *in;
  *out = 0;
}

void QfmStripSidePrefix(char* text) {
  for (const char* side : {"Host:\"", "Guest:\""}) {
    const std::size_t n = std::strlen(side);
    if (strncasecmp(text, side, n) == 0) {
      std::memmove(text, text + n, std::strlen(text + n) + 1);
      if (char* quote = std::strrchr(text, '"')) *quote = 0;
      return;
    }
  }
}

void QfmTrim(char* text) {
  std::size_t length = std::strlen(text);
  while (length > 0 && IsBlank(text[length - 1])) --length;
  text[length] = 0;
  std::size_t start = 0;
  while (IsBlank(text[start])) ++start;
  if (start > 0) std::memmove(text, text + start, length - start + 1);
}

const char* QfmFirstWord(char* out, char* outEnd, const char* text) {
  const char* p = text;
  while (*p != 0 && !IsBlank(*p)) ++p;
  if (out != nullptr && outEnd > out) {
    std::size_t n = static_cast<std::size_t>(p - text);
    const std::size_t room = static_cast<std::size_t>(outEnd - out) - 1;
    if (n > room) n = room;
    std::memcpy(out, text, n);
    out[n] = 0;
  }
  return p;
}

void QfmAppendSeparator(char* path, std::size_t size) {
  const std::size_t length = strnlen(path, size);
  if (length + 2 > size) return;
  if (length > 0 && (path[length - 1] == '\\' || path[length - 1] == '/')) return;
  const bool slash = path[0] == '/' || (length >= 3 && path[2] == '/');
  path[length] = slash ? '/' : '\\';
  path[length + 1] = 0;
}

std::uint32_t QfmCompressionForOption(std::uint32_t value) {
  switch (value) {
    case 1:
      return 1;
    case 3:
    case 4:
      return 5;
    default:
      return 2;
  }
}

std::uint64_t QfmNow64() { return static_cast<std::uint64_t>(std::time(nullptr)); }

std::intptr_t QfmStartThread(void (*routine)(void*), std::uint32_t stackSize, void* argument,
                             std::uint32_t flags) {
  if (routine == nullptr) return -1;
  return Q3HlpBeginThread(routine, stackSize, argument, flags);
}

void* QfmAlloc(std::size_t size, std::uint8_t heapKind) {
  if (size >= 65536 || (heapKind != 3 && heapKind != 5)) return nullptr;
  return OsHeapAllocKind(heapKind, size);
}

void QfmFree(void** pointerVariable) {
  if (pointerVariable != nullptr) OsHeapFreeAndClear(pointerVariable);
}
