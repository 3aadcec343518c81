#include "lib/base/qtl_trace.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "lib/base/ini_settings.h"
#include "lib/base/kx_format.h"
#include "lib/base/os_sysinfo.h"
#include "lib/base/q3hlp_globals.h"
#include "lib/base/q3hlp_sem.h"
#include "lib/base/q3hlp_util.h"
#include "platform/sys/error.h"
#include "platform/sys/file_mapping.h"
#include "platform/sys/sync.h"

namespace {

constexpr std::uint32_t kLogSlot = 4;
constexpr std::uint32_t kMinimumView = 11;
constexpr std::uint32_t kColumnWrap = 250;
constexpr std::uint32_t kMaxIndent = 69;
constexpr std::size_t kFormatChunk = 1023;
constexpr char kEngineBuild[] = "Pelgar Guest for Linux 0.1";

// Per-process state of the log. Changed only under the log lock (or while the log opens
// and closes, before and after the lock exists).
struct LogState {
  HANDLE section = nullptr;
  std::uint8_t* view = nullptr;
  std::atomic<std::uint32_t> viewSize{0};
  std::uint32_t indent = 0;
  std::uint32_t indentWritten = 0;
  bool atLineStart = true;
  std::uint32_t column = 0;
  // The file copy: -1 until the settings are read, negative while they are read, 0 off,
  // 1 on, 2 on with a flush after every write.
  int fileMode = -1;
  char fileName[256] = "qtllog.txt";
  std::FILE* file = nullptr;
  // Why the copy could not be opened, until that is said in the ring (which may open later).
  int fileError = 0;
};

LogState g_log;
std::atomic<pgr::base::TraceSink> g_tap{nullptr};
// Whether a write can reach anything: a ring, a file copy, or settings not read yet.
std::atomic<bool> g_mayWrite{true};
// Set while this thread reads the log's own settings: the readers' trace lines then go
// past the lock (which the thread may hold) and skip the file.
thread_local bool t_readingSettings = false;

void UpdateMayWrite() {
  g_mayWrite.store(g_log.viewSize.load() >= kMinimumView || g_log.fileMode != 0,
                   std::memory_order_release);
}

bool Active() {
  return g_mayWrite.load(std::memory_order_acquire) && Q3HlpGlobalsExist();
}

void Tap(const char* text, std::size_t length) {
  if (pgr::base::TraceSink tap = g_tap.load(std::memory_order_acquire)) tap(text, length);
}

// Keeps the caller's last error and C error number across a write.
class ErrorKeeper {
 public:
  ErrorKeeper() : errno_(errno) {}
  ~ErrorKeeper() {
    if (errno != errno_) errno = errno_;
  }

 private:
  LastErrorKeeper lastError_;
  int errno_;
};

class LogLock {
 public:
  LogLock() : taken_(!t_readingSettings) {
    if (taken_) Q3HlpSemLock(kLogSlot);
  }
  ~LogLock() {
    if (taken_) Q3HlpSemUnlock(kLogSlot);
  }
  LogLock(const LogLock&) = delete;
  LogLock& operator=(const LogLock&) = delete;

 private:
  bool taken_;
};

void ReadFileSettings() {
  if (g_log.fileMode != -1) return;
  t_readingSettings = true;
  g_log.fileMode = -2;
  const int mode = GetIniFileInt("QTL", "LogToFile", 0);
  if (mode > 0) {
    g_log.fileMode = ~mode;
    char name[sizeof g_log.fileName];
    GetIniFileString("QTL", "LogFile", "qtllog.txt", name, sizeof name);
    std::memcpy(g_log.fileName, name, sizeof name);
  }
  g_log.fileMode = mode;
  t_readingSettings = false;
  UpdateMayWrite();
}

std::uint32_t Read32(const std::uint8_t* at) {
  std::uint32_t value;
  std::memcpy(&value, at, 4);
  return value;
}
void Write32(std::uint8_t* at, std::uint32_t value) { std::memcpy(at, &value, 4); }

// Repairs a header another process (or a crash) left inconsistent; returns the ring size.
std::uint32_t RepairedRingSize(std::uint32_t viewSize) {
  std::uint32_t ringSize = Read32(g_log.view);
  if (ringSize <= kQtlLogHeaderSize || ringSize > viewSize) {
    ringSize = viewSize;
    Write32(g_log.view, ringSize);
  }
  return ringSize;
}

// Where a write of `length` bytes that starts at `start` leaves the position: a write that
// reaches the ring end wraps to the start of the text, and one longer than the ring keeps
// only its tail.
std::uint32_t EndPosition(std::uint32_t start, std::size_t length, std::uint32_t ringSize) {
  if (start + length < ringSize) return start + static_cast<std::uint32_t>(length);
  const std::uint32_t capacity = ringSize - kQtlLogHeaderSize;
  const std::size_t rest = (length - (ringSize - start)) % capacity;
  return kQtlLogHeaderSize + static_cast<std::uint32_t>(rest);
}

void CopyIntoRing(std::uint8_t* view, std::uint32_t ringSize, std::uint32_t start,
                  const std::uint8_t* bytes, std::size_t length) {
  if (start + length < ringSize) {
    std::memcpy(view + start, bytes, length);
    return;
  }
  const std::uint32_t capacity = ringSize - kQtlLogHeaderSize;
  const std::size_t first = ringSize - start;
  std::memcpy(view + start, bytes, first);
  view[8] = 1;
  bytes += first;
  std::size_t rest = length - first;
  while (rest >= capacity) {
    std::memcpy(view + kQtlLogHeaderSize, bytes, capacity);
    bytes += capacity;
    rest -= capacity;
  }
  std::memcpy(view + kQtlLogHeaderSize, bytes, rest);
}

// Processes that share the ring share no lock: each reserves its stretch by moving the
// write position with one atomic exchange, so concurrent writers never overwrite each
// other's text.
void StoreInRing(const std::uint8_t* bytes, std::size_t length) {
  const std::uint32_t viewSize = g_log.viewSize.load();
  std::uint8_t* view = g_log.view;
  const std::uint32_t ringSize = RepairedRingSize(viewSize);
  std::atomic_ref<std::uint32_t> position(*reinterpret_cast<std::uint32_t*>(view + 4));
  std::uint32_t found = position.load();
  for (;;) {
    const bool outOfRange = found > ringSize || found < kQtlLogHeaderSize;
    const std::uint32_t start = outOfRange ? ringSize : found;
    std::uint32_t end = EndPosition(start, length, ringSize);
    // A position that was out of range is marked with a blank where the text resumes, so
    // a reader sees that something was lost there.
    const std::uint32_t blank = end;
    if (outOfRange) end = blank + 1 >= ringSize ? kQtlLogHeaderSize : blank + 1;
    if (position.compare_exchange_weak(found, end)) {
      CopyIntoRing(view, ringSize, start, bytes, length);
      if (outOfRange) view[blank] = ' ';
      return;
    }
  }
}

// The copy holds what the ring holds, and the ring is the user's alone: the file is created
// for the user alone, and a symbolic link in its place is refused, so that nobody can point
// the copy at a file of their choosing.
std::FILE* OpenFileCopy(int* error) {
  const int fd = ::open(g_log.fileName, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                        0600);
  std::FILE* file = fd >= 0 ? ::fdopen(fd, "a") : nullptr;
  *error = errno;
  if (!file && fd >= 0) ::close(fd);
  return file;
}

// Says in the ring why the copy stopped: a copy that silently ends would look complete.
void NoteFileCopyOff() {
  const int error = g_log.fileError;
  g_log.fileError = 0;
  char note[sizeof g_log.fileName + 96];
  if (error == ELOOP) {
    std::snprintf(note, sizeof note, "\r\nTrace file copy off: %s is a symbolic link",
                  g_log.fileName);
  } else {
    std::snprintf(note, sizeof note, "\r\nTrace file copy off: %s cannot be opened (%s)",
                  g_log.fileName, std::strerror(error));
  }
  QtlLogWriteRaw(note, std::strlen(note));
  g_log.atLineStart = true;
}

void WriteFileCopy(const void* bytes, std::size_t length) {
  if (g_log.fileMode <= 0 || t_readingSettings) return;
  if (!g_log.file) {
    int error = 0;
    g_log.file = OpenFileCopy(&error);
    if (!g_log.file) {
      g_log.fileMode = 0;
      g_log.fileError = error != 0 ? error : EIO;
      UpdateMayWrite();
      return;
    }
  }
  std::fwrite(bytes, 1, length, g_log.file);
  if (g_log.fileMode == 2) std::fflush(g_log.file);
}

// A buffer sink that hands every full chunk of formatted text to the line writer.
struct ChunkSink : KxFormatSink {
  char buffer[kFormatChunk];
  std::size_t used = 0;
  void Flush() {
    if (used) QtlLogWriteLines(buffer, used);
    used = 0;
  }
};

bool ChunkWrite(KxFormatSink* base, const char* text, std::size_t count) {
  auto* sink = static_cast<ChunkSink*>(base);
  while (count) {
    const std::size_t n = std::min(count, kFormatChunk - sink->used);
    std::memcpy(sink->buffer + sink->used, text, n);
    sink->used += n;
    text += n;
    count -= n;
    if (sink->used == kFormatChunk) sink->Flush();
  }
  return true;
}

// Formats into the tap and, when the log is active, into the log.
void Format(const char* format, va_list arguments, bool toLog) {
  ChunkSink sink;
  KxSinkInitCp(&sink, ChunkWrite, kKxFormatCpBuffer);
  if (!toLog) {
    // Only the tap wants the text: format it whole, without touching the log.
    char text[4096];
    va_list copy;
    va_copy(copy, arguments);
    CpStrVPrintfBounded(text, text + sizeof text, format, copy);
    va_end(copy);
    Tap(text, std::strlen(text));
    return;
  }
  va_list copy;
  va_copy(copy, arguments);
  KxFormatCore(&sink, format, format + std::strlen(format) + 1, copy);
  va_end(copy);
  sink.Flush();
}

bool Wanted() { return Active() || g_tap.load(std::memory_order_acquire) != nullptr; }

void WriteTextLocked(const char* text) { QtlLogWriteLines(text, static_cast<std::size_t>(-1)); }

}  // namespace

bool QtlLogWanted() { return Wanted(); }

namespace pgr::base {
TraceSink SetTraceSink(TraceSink sink) { return g_tap.exchange(sink, std::memory_order_acq_rel); }
void ForgetTraceFileSettingsForTest() {
  if (g_log.file) std::fclose(g_log.file);
  g_log.file = nullptr;
  g_log.fileMode = -1;
  g_log.fileError = 0;
  std::strcpy(g_log.fileName, "qtllog.txt");
  UpdateMayWrite();
}
}  // namespace pgr::base

// ---- Building blocks --------------------------------------------------------------

void QtlLogWriteRaw(const void* bytes, std::size_t length) {
  if (!bytes || length == 0 || !Q3HlpGlobalsExist()) return;
  if (g_log.fileMode == -1) ReadFileSettings();
  WriteFileCopy(bytes, length);
  if (g_log.viewSize.load() < kMinimumView || !g_log.view) return;

  const auto* text = static_cast<const std::uint8_t*>(bytes);
  if (length >= 2 && text[0] == '\r' && text[1] == '\n') {
    g_log.column = static_cast<std::uint32_t>(length - 2);
  } else {
    if (g_log.column + length > kColumnWrap) QtlLogWriteRaw("\r\n", 2);
    g_log.column += static_cast<std::uint32_t>(length);
  }
  if (length >= 2 && text[length - 2] == '\r' && text[length - 1] == '\n') g_log.column = 0;
  StoreInRing(text, length);
}

void QtlLogWriteLines(const char* text, std::size_t length) {
  if (length == 0) return;
  if (!text) {
    text = "(NULL)";
    length = 6;
  }
  Tap(text, ::strnlen(text, length));
  if (!Active()) return;
  if (g_log.fileError != 0 && g_log.viewSize.load() >= kMinimumView) NoteFileCopyOff();
  const std::size_t end = ::strnlen(text, length);
  const char* prefix = Q3HlpGlobalsRaw()->indent;
  std::size_t i = 0;
  while (i < end) {
    const std::size_t start = i;
    while (i < end && text[i] != '\r' && text[i] != '\n') ++i;
    if (i > start) {
      if (g_log.atLineStart || g_log.indent < g_log.indentWritten) {
        QtlLogWriteRaw(prefix, 2 + std::min(g_log.indent, kMaxIndent));
        g_log.indentWritten = g_log.indent;
      }
      QtlLogWriteRaw(text + start, i - start);
      g_log.atLineStart = false;
    }
    while (i < end && (text[i] == '\r' || text[i] == '\n')) {
      g_log.atLineStart = true;
      ++i;
    }
  }
}

void QtlLogPutText(const char* text) { WriteTextLocked(text); }

void QtlLogFormatV(const char* format, va_list arguments) {
  if (!format || !Wanted()) return;
  if (!Active()) {
    Format(format, arguments, false);
    return;
  }
  Format(format, arguments, true);
}

void QtlLogPrintfNoLock(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  QtlLogFormatV(format, arguments);
  va_end(arguments);
}

namespace {

// Appends one byte as two upper-case hex digits, or "**" when it lies in the masked range.
char* PutByte(char* out, const std::uint8_t* bytes, std::uint32_t index, std::uint32_t maskFrom,
              std::uint32_t maskTo) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  if (index >= maskFrom && index < maskTo) {
    *out++ = '*';
    *out++ = '*';
  } else {
    *out++ = kDigits[bytes[index] >> 4];
    *out++ = kDigits[bytes[index] & 0x0F];
  }
  return out;
}

// Sixteen bytes a line: eight groups of two, '-' between the fourth and the fifth; then
// the rest in groups of two and a last odd byte. Every full line is a log line of its own.
void DumpBytes(const void* data, std::uint32_t length, std::uint32_t maskFrom,
               std::uint32_t maskTo) {
  if (!data) return;
  const auto* b = static_cast<const std::uint8_t*>(data);
  char line[48];
  std::uint32_t i = 0;
  for (; i + 16 <= length; i += 16) {
    char* out = line;
    for (std::uint32_t pair = 0; pair < 8; ++pair) {
      out = PutByte(out, b, i + 2 * pair, maskFrom, maskTo);
      out = PutByte(out, b, i + 2 * pair + 1, maskFrom, maskTo);
      *out++ = pair == 3 ? '-' : (pair == 7 ? '\n' : ' ');
    }
    QtlLogWriteLines(line, static_cast<std::size_t>(out - line));
  }
  char* out = line;
  for (; i + 2 <= length; i += 2) {
    out = PutByte(out, b, i, maskFrom, maskTo);
    out = PutByte(out, b, i + 1, maskFrom, maskTo);
    *out++ = ' ';
    if (out - line >= 40) {
      QtlLogWriteLines(line, static_cast<std::size_t>(out - line));
      out = line;
    }
  }
  if (i < length) out = PutByte(out, b, i, maskFrom, maskTo);
  if (out > line) QtlLogWriteLines(line, static_cast<std::size_t>(out - line));
}

}  // namespace

void QtlLogDump(const void* data, std::uint32_t length) { DumpBytes(data, length, 0, 0); }

void QtlLogDumpMasked(const void* data, std::uint32_t length, std::uint32_t maskOffset,
                      std::uint32_t maskLength) {
  const std::uint32_t maskTo =
      maskLength > 0xFFFFFFFFu - maskOffset ? 0xFFFFFFFFu : maskOffset + maskLength;
  DumpBytes(data, length, maskOffset, maskTo);
}

void QtlLogBanner() {
  if (g_log.viewSize.load() == 0) return;
  OsVersionInit();
  QtlLogPrintfNoLock("Windows %s %hhu.%hhu SP%hu.%hu build %lu\n", OsSysInfo.wideMode ? "NT" : "9x",
                     OsSysInfo.version >> 8, OsSysInfo.version & 0xFF, OsSysInfo.servicePack >> 16,
                     OsSysInfo.servicePack & 0xFFFF, OsSysInfo.build);
  char date[11] = {};
  char time[12] = {};
  Q3HlpDateTimeTextLong(date, time);
  const std::uint32_t tick = Q3HlpGetTickTime();
  QtlLogPrintfNoLock("\nBuild %s\nTick @%lu.%03lu = %s %s\n", kEngineBuild, tick / 1000,
                     tick % 1000, date, time);
}

// ---- Writers ------------------------------------------------------------------------

void QtlLogPrintfV(const char* format, va_list arguments) {
  if (!format || !Wanted()) return;
  ErrorKeeper keep;
  if (!Active()) {
    Format(format, arguments, false);
    return;
  }
  LogLock lock;
  Format(format, arguments, true);
}

void QtlLogPrintf(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  QtlLogPrintfV(format, arguments);
  va_end(arguments);
}

int QelLog(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  QtlLogPrintfV(format, arguments);
  va_end(arguments);
  return 1;
}

void QtlLogPrintfHex(const void* data, std::uint32_t length, const char* format, ...) {
  if (!Wanted()) return;
  ErrorKeeper keep;
  LogLock lock;
  va_list arguments;
  va_start(arguments, format);
  if (format) QtlLogFormatV(format, arguments);
  va_end(arguments);
  QtlLogDump(data, length);
}

void QtlLogText(const char* text) {
  if (!Wanted()) return;
  LogLock lock;
  WriteTextLocked(text);
}

void QtlLogText2(const char* first, const char* second) {
  if (!Wanted()) return;
  LogLock lock;
  WriteTextLocked(first);
  WriteTextLocked(second);
}

void QtlLogText3(const char* first, const char* second, const char* third) {
  if (!Wanted()) return;
  LogLock lock;
  WriteTextLocked(first);
  WriteTextLocked(second);
  WriteTextLocked(third);
}

void QtlLogTextDump(const char* text, const void* data, std::uint16_t length) {
  if (!Wanted()) return;
  LogLock lock;
  WriteTextLocked(text);
  QtlLogDump(data, length);
}

void QtlLogHex(const void* data, std::uint16_t length) {
  if (!Wanted()) return;
  LogLock lock;
  QtlLogDump(data, length);
}

void QtlLogHexMasked(const void* data, std::uint16_t length, std::uint32_t maskOffset,
                     std::uint32_t maskLength) {
  if (!Wanted()) return;
  LogLock lock;
  QtlLogDumpMasked(data, length, maskOffset, maskLength);
}

void QtlLogTextHex(const char* text, std::uint32_t value) { QtlLogPrintf("%s%08IX", text, value); }
void QtlLogU16(const char* format, std::uint16_t value) { QtlLogPrintf(format, value); }
void QtlLogU32(const char* format, std::uint32_t value) { QtlLogPrintf(format, value); }
void QtlLogWide(const char16_t* text) { QtlLogPrintf("%ls", text); }

void QtlLogIndent(std::int16_t level, const char* text) {
  if (!Wanted()) return;
  LogLock lock;
  if (level >= 0) {
    if (text) WriteTextLocked(text);
    g_log.indent = std::min(g_log.indent + 3, kMaxIndent);
  } else {
    g_log.indent = g_log.indent >= 3 ? g_log.indent - 3 : 0;
    if (text) WriteTextLocked(text);
  }
}

// ---- Life and access ---------------------------------------------------------------------

void QtlLogOpen() {
  // The line state lives with the transport's record, which the first open clears.
  g_log.indent = 0;
  g_log.indentWritten = 0;
  g_log.atLineStart = true;
  g_log.column = 0;
  ReadFileSettings();
  const std::uint32_t size = static_cast<std::uint32_t>(GetIniFileInt("QTL", "QTLLOGKB", 1000)) * 1000;
  if (size != 0 && !g_log.view) {
    HANDLE section = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, kQtlLogGlobalName);
    if (!section) section = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, kQtlLogLocalName);
    bool created = false;
    if (!section) {
      section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, 0, 0, size, kQtlLogLocalName);
      created = section && GetLastError() != ERROR_ALREADY_EXISTS;
    }
    if (section) {
      auto* view = static_cast<std::uint8_t*>(
          MapViewOfFile(section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
      if (view) {
        std::size_t viewSize = pgr::sys::MappedViewSize(view);
        if (viewSize == 0) viewSize = created ? size : 0;
        viewSize = std::min<std::size_t>(viewSize, 0xFFFFFFFFu);
        if (viewSize >= kMinimumView && created) {
          // A new mapping is all zeros. Another process may have found it and written
          // into it already (repairing the header itself), so the header is set only
          // where it is still zero, and nothing is cleared.
          const std::uint32_t n = std::min<std::uint32_t>(size, static_cast<std::uint32_t>(viewSize));
          std::uint32_t zero = 0;
          std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(view))
              .compare_exchange_strong(zero, n);
          zero = 0;
          std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(view + 4))
              .compare_exchange_strong(zero, kQtlLogHeaderSize);
        }
        g_log.section = section;
        g_log.view = view;
        g_log.viewSize.store(static_cast<std::uint32_t>(viewSize));
      } else {
        CloseHandle(section);
      }
    }
  }
  UpdateMayWrite();
  SemInitClear(static_cast<std::uint16_t>(kLogSlot));
  QtlLogPrintf("Logging started (%lu kb)!\r\n", size / 1000);
}

void QtlLogClose() {
  {
    LogLock lock;
    if (Q3HlpGlobalsExist() && Q3HlpGlobalsRaw()->highestStage > kQ3HlpStageQtl2Opening) {
      QtlLogBanner();
      QtlLogPutText("Closing main log output\n ");
    }
    if (g_log.view) UnmapViewOfFile(g_log.view);
    if (g_log.section) CloseHandle(g_log.section);
    g_log.view = nullptr;
    g_log.section = nullptr;
  }
  g_log.viewSize.store(0);
  UpdateMayWrite();
}

std::uint8_t* QtlLogGetBuffer(std::uint32_t* viewSize) {
  const std::uint32_t size = g_log.viewSize.load();
  if (viewSize) *viewSize = size;
  return size >= kMinimumView ? g_log.view : nullptr;
}

bool QtlLogSaveToFile(const char* fileName) {
  if (!Q3HlpGlobalsExist() || Q3HlpGlobalsStage() == kQ3HlpStageNone ||
      g_log.viewSize.load() == 0 || !g_log.view || !fileName) {
    return false;
  }
  LogLock lock;
  QtlLogBanner();
  QtlLogPrintfNoLock("Write log to file:%s\n", fileName);
  std::FILE* out = std::fopen(fileName, "wb+");
  if (!out) {
    QtlLogPutText("\r\nOpen file failed.");
    return false;
  }
  const std::uint32_t ringSize = RepairedRingSize(g_log.viewSize.load());
  std::uint32_t position = Read32(g_log.view + 4);
  if (position > ringSize || position < kQtlLogHeaderSize) position = ringSize;
  std::size_t written = 0;
  if (g_log.view[8]) {
    written += std::fwrite(g_log.view + position, 1, ringSize - position, out);
    written += std::fwrite(g_log.view + kQtlLogHeaderSize, 1, position - kQtlLogHeaderSize, out);
  } else {
    written += std::fwrite(g_log.view + kQtlLogHeaderSize, 1, position - kQtlLogHeaderSize, out);
  }
  const bool ok = std::fclose(out) == 0;
  QtlLogPrintfNoLock("\r\nBytes written : %lu\n", static_cast<std::uint32_t>(written));
  return ok;
}

void QtlTraceLogInit() { QtlLogOpen(); }
void QtlTraceLogEnd() { QtlLogClose(); }
std::uint32_t QtlTraceViewSize() { return g_log.viewSize.load(); }
