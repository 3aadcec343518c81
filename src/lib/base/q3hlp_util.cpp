/*
 * Gathers mostly independent helpers for text, checksums, the clock, modules, sorting and
 * throughput. The date and time functions all end in PutField, which skips a null output, so the
 * single-field forms just pass null for the other half. The module wrappers turn the thread's last
 * error into a return code, and the program-folder helper builds on one of them. QtlHeapSort
 * checks its arguments before HeapSorter does the work in place. Only the memory count reads the
 * engine's global record.
 */
#include "lib/base/q3hlp_util.h"

#include <algorithm>
#include <cstring>

#include "lib/base/kx_format.h"
#include "lib/base/q3hlp_globals.h"
#include "lib/base/qtl_trace.h"
#include "platform/sys/error.h"
#include "platform/sys/module.h"
#include "platform/sys/thread.h"
#include "platform/sys/tick.h"

std::uint32_t Q3HlpGetTickTime() { return GetTickCount(); }

void Q3HlpSetThreadPriority(std::uintptr_t) {
  // A failure is only logged; the thread carries on at its old priority.
  if (!SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST)) {
    QtlLogText("!SetThreadPriority failed!");
  }
}

void Q3HlpBinToHex(char* output, const void* bytes, std::size_t count) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  if (!output) return;
  const auto* in = static_cast<const std::uint8_t*>(bytes);
  // Null bytes skip the loop and leave an empty string. The bytes 0x0A 0xFF become "0AFF".
  for (std::size_t i = 0; in && i < count; ++i) {
    *output++ = kDigits[in[i] >> 4];
    *output++ = kDigits[in[i] & 0x0F];
  }
  *output = 0;
}

std::uint32_t Q3HlpAdler32(std::uint32_t running, const void* data, std::uint16_t length) {
  constexpr std::uint32_t kModulus = 65521;
  // The largest run whose sums cannot overflow 32 bits before they are reduced.
  constexpr std::size_t kRun = 5552;
  if (!data) return 1;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // The low half is the sum of the bytes, the high half the sum of every intermediate low half.
  // From 1, the single byte 0x61 makes both 98, giving 0x00620062.
  std::uint32_t a = running & 0xFFFF;
  std::uint32_t b = running >> 16;
  std::size_t left = length;
  while (left > 0) {
    std::size_t run = std::min(left, kRun);
    left -= run;
    for (; run >= 16; run -= 16) {
      for (int i = 0; i < 16; ++i) {
        a += *bytes++;
        b += a;
      }
    }
    while (run--) {
      a += *bytes++;
      b += a;
    }
    // Reducing once per run instead of once per byte keeps the inner loops free of divisions; both
    // sums start the next run below the modulus.
    a %= kModulus;
    b %= kModulus;
  }
  return (b << 16) | a;
}

namespace {

// Formats one fixed-width field and copies it without its terminator.
void PutField(char* output, std::size_t width, const char* format, ...) {
  if (!output) return;
  // The width copied below must stay within these 32 bytes and within the formatted text; the
  // callers here ask for 5 to 11.
  char text[32];
  va_list arguments;
  va_start(arguments, format);
  StrVPrintfBounded(text, text + sizeof text, format, arguments);
  va_end(arguments);
  std::memcpy(output, text, width);
}

}  // namespace

void Q3HlpDateTimeText(char* date, char* time) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  PutField(date, 8, "%04hu%02hhu%02hhu", now.wYear, now.wMonth, now.wDay);
  PutField(time, 5, "%02hhu:%02hhu", now.wHour, now.wMinute);
}

void Q3HlpDateTimeTextLong(char* date, char* time) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  PutField(date, 10, "%04hu-%02hhu-%02hhu", now.wYear, now.wMonth, now.wDay);
  // Milliseconds are cut to hundredths, 987 giving 98, so the field stays two digits wide.
  PutField(time, 11, "%02hhu:%02hhu:%02hhu.%02hhu", now.wHour, now.wMinute, now.wSecond,
           now.wMilliseconds / 10);
}

void Q3HlpDateText(char* date) { Q3HlpDateTimeText(date, nullptr); }
void Q3HlpTimeText(char* time) { Q3HlpDateTimeText(nullptr, time); }

DWORD OsGetModuleFileName(HMODULE module, std::uint32_t size, char* buffer) {
  if (!buffer || size == 0) return ERROR_INVALID_PARAMETER;
  // Cleared first so that an error left by an earlier call is not reported as this one's.
  SetLastError(ERROR_SUCCESS);
  const DWORD length = GetModuleFileNameA(module, buffer, size);
  // A result equal to the size means the path was cut off. That may come without an error code, so
  // the fallback below reports a short buffer.
  if (length == 0 || length >= size) {
    const DWORD error = GetLastError();
    buffer[0] = 0;
    return error != ERROR_SUCCESS ? error : ERROR_INSUFFICIENT_BUFFER;
  }
  return 0;
}

DWORD OsLoadModule(const char* name, HMODULE* module) {
  HMODULE loaded = LoadLibraryA(name);
  if (module) *module = loaded;
  if (loaded) return 0;
  const DWORD error = GetLastError();
  return error != ERROR_SUCCESS ? error : ERROR_UNIDENTIFIED_ERROR;
}

DWORD OsLoadProc(HMODULE module, const char* name, void** address) {
  SetLastError(ERROR_SUCCESS);
  FARPROC entry = GetProcAddress(module, name);
  if (address) *address = reinterpret_cast<void*>(entry);
  if (entry) return 0;
  const DWORD error = GetLastError();
  return error != ERROR_SUCCESS ? error : ERROR_UNIDENTIFIED_ERROR;
}

char* Q3HlpPathInProgramFolder(char* name) {
  constexpr std::size_t kRoom = 260;
  if (!name) return name;
  // With no terminator in the first 260 bytes this yields 260, and the room check below then
  // leaves the name alone.
  const std::size_t nameLength = ::strnlen(name, kRoom);
  // Names that already say where they are stay as they are; ':' and '\' keep their meaning
  // for names that came from Windows settings.
  if (std::memchr(name, '/', nameLength) || std::memchr(name, '\\', nameLength) ||
      std::memchr(name, ':', nameLength)) {
    return name;
  }
  char program[kRoom + 1];
  if (OsGetModuleFileName(nullptr, sizeof program, program) != 0) return name;
  char* slash = std::strrchr(program, '/');
  if (!slash) return name;
  // Counts the slash too: "/opt/app/prog" gives 9, so "log.txt" moves to offset 9 and the result
  // is "/opt/app/log.txt".
  const std::size_t folderLength = static_cast<std::size_t>(slash - program) + 1;
  if (folderLength + nameLength >= kRoom) return name;
  // The name moves up first, terminator included, because the folder is then written over its old
  // place. The ranges can overlap, hence memmove.
  std::memmove(name + folderLength, name, nameLength + 1);
  std::memcpy(name, program, folderLength);
  return name;
}

namespace {

class HeapSorter {
 public:
  HeapSorter(std::uint8_t* base, std::size_t size, QtlCompare compare, void* context)
      : base_(base), size_(size), compare_(compare), context_(context) {}

  void Sort(std::size_t count) {
    // Builds the heap from the last parent back to the root, so both subtrees are already heaps
    // when an element sinks. Each later pass puts the largest remaining element at the end and
    // repairs the shorter heap. The count must not be 0, or count - 1 would wrap.
    for (std::size_t parent = count / 2; parent-- > 0;) SiftDown(parent, count);
    for (std::size_t last = count - 1; last > 0; --last) {
      Swap(0, last);
      SiftDown(0, last);
    }
  }

 private:
  std::uint8_t* At(std::size_t index) const { return base_ + index * size_; }
  bool After(const void* a, const void* b) const { return compare_(a, b, context_) > 0; }

  // Moves the element at `hole` down until no child is larger. Small elements are held
  // aside while the larger children move up into the hole; large ones are exchanged.
  void SiftDown(std::size_t hole, std::size_t count) {
    if (size_ <= kHeldSize) {
      std::uint8_t held[kHeldSize];
      std::memcpy(held, At(hole), size_);
      for (;;) {
        // Compares with the held copy, because the slot at the hole still contains bytes of an
        // element that has already moved up.
        const std::size_t child = LargerChild(hole, count, held);
        if (child == kNone) break;
        std::memcpy(At(hole), At(child), size_);
        hole = child;
      }
      std::memcpy(At(hole), held, size_);
      return;
    }
    for (;;) {
      const std::size_t child = LargerChild(hole, count, At(hole));
      if (child == kNone) break;
      Swap(hole, child);
      hole = child;
    }
  }

  // The child of `parent` that is larger than `value` and than its sibling, or kNone.
  std::size_t LargerChild(std::size_t parent, std::size_t count, const void* value) const {
    const std::size_t left = 2 * parent + 1;
    if (left >= count) return kNone;
    std::size_t best = kNone;
    const void* bestValue = value;
    if (After(At(left), bestValue)) {
      best = left;
      bestValue = At(left);
    }
    const std::size_t right = left + 1;
    // bestValue is the left child if that beat the value, so the right one must beat both. Ties
    // keep the earlier choice, and equal elements do not sink.
    if (right < count && After(At(right), bestValue)) best = right;
    return best;
  }

  void Swap(std::size_t a, std::size_t b) {
    std::uint8_t chunk[64];
    std::uint8_t* pa = At(a);
    std::uint8_t* pb = At(b);
    // Swaps through a small stack buffer so any element size works without allocation: 150 bytes
    // go as 64, 64 and 22.
    for (std::size_t done = 0; done < size_; done += sizeof chunk) {
      const std::size_t n = std::min(sizeof chunk, size_ - done);
      std::memcpy(chunk, pa + done, n);
      std::memcpy(pa + done, pb + done, n);
      std::memcpy(pb + done, chunk, n);
    }
  }

  static constexpr std::size_t kHeldSize = 128;
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::uint8_t* base_;
  std::size_t size_;
  QtlCompare compare_;
  void* context_;
};

}  // namespace

void QtlHeapSort(void* base, std::size_t count, std::size_t size, QtlCompare compare,
                 void* context) {
  if (!base || !compare || size == 0 || count < 2) return;
  HeapSorter(static_cast<std::uint8_t*>(base), size, compare, context).Sort(count);
}

std::uint32_t QtlSpeedBytesPerSecond(std::uint32_t speedBytes, std::uint32_t speedTicks) {
  // The division drops the remainder: 1000 bytes over 300 ticks is 3 per tick, hence 54 a second.
  // Fewer bytes than ticks gives 0, which is raised to 1 below.
  const std::uint64_t perTick = speedTicks ? speedBytes / speedTicks : speedBytes;
  // The product is 64 bits wide so that a large sample is capped below rather than wrapping.
  const std::uint64_t perSecond = perTick * 18;
  if (perSecond == 0) return 1;
  return perSecond > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(perSecond);
}

std::uint16_t Q3HlpMemCount() {
  // Existence is tested before the stage, and the record is read only once both tests pass.
  if (!Q3HlpGlobalsExist() || Q3HlpGlobalsStage() == kQ3HlpStageNone) return 0;
  return Q3HlpGlobalsRaw()->memCount;
}

char* Q3HlpTrim(char* text) {
  if (!text) return text;
  const char* start = text;
  while (*start == ' ' || *start == '\t') ++start;
  // Measured from the first kept character, so text of nothing but blanks has length 0 and becomes
  // empty.
  std::size_t length = std::strlen(start);
  while (length > 0 && (start[length - 1] == ' ' || start[length - 1] == '\t')) --length;
  std::memmove(text, start, length);
  text[length] = 0;
  return text;
}
