#include "lib/base/qtl_trace.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <unistd.h>

#include "lib/base/base_testing.h"
#include "lib/base/ini_settings.h"
#include "lib/base/kx_format.h"
#include "lib/base/kx_wire_le.h"
#include "lib/base/os_sysinfo.h"
#include "lib/base/q3hlp_date_time.h"
#include "lib/base/q3hlp_globals.h"
#include "lib/base/q3hlp_sem.h"
#include "lib/base/q3hlp_tick.h"
#include "platform/sys/error.h"
#include "platform/sys/file_mapping.h"
#include "platform/sys/sync.h"

namespace {

constexpr std::uint32_t kLogSlot = 4;
constexpr std::uint32_t kMinimumView = 11;
constexpr std::uint32_t kColumnWrap = 250;
constexpr std::uint32_t kMaxIndent = 69;
constexpr std::size_t kFormatChunk = 1023;
constexpr std::size_t kBatchSize = 4096;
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

// A line scope: what a thread writes between taking and giving back the log lock. Its text
// is kept as it came, with the ends of its pieces, and the line writer runs over it once
// when the scope ends; the ring then takes all of it with one reservation and one copy.
// The lock itself is taken only for that: the pieces are formatted and gathered without
// it, so threads hold it for a copy, not for the formatting. A scope that writes more than
// the pending text holds takes the lock at the first overflow and keeps it to its end, so
// lines of different threads still never mix. The ring's write position is shared with
// every engine process of the user: moving it once per line keeps their text out of the
// middle of ours. Zero-initialised without constructors, so reaching them costs no guard.
struct Batch {
  std::uint32_t depth;  // open line scopes of this thread
  std::uint32_t used;
  bool holding;  // this thread holds the log lock for its scope
  std::uint8_t bytes[kBatchSize];
};
thread_local Batch t_batch;

constexpr std::size_t kPendingText = 4096;
constexpr std::size_t kPendingPieces = 256;
struct Pending {
  std::uint32_t used;
  std::uint32_t pieces;
  bool replaying;
  std::uint32_t ends[kPendingPieces];  // where each piece ends in `text`
  char text[kPendingText];
};
thread_local Pending t_pending;

void FlushPending();
void FlushBatch();

// Takes the log lock for the rest of the scope. The settings reader's lines go past it:
// the thread that reads the settings may hold it already.
void HoldLock() {
  if (t_batch.holding || t_readingSettings) return;
  Q3HlpSemLock(kLogSlot);
  t_batch.holding = true;
}

void OpenLineScope(bool lockNow) {
  ++t_batch.depth;
  if (lockNow) HoldLock();
}

void CloseLineScope() {
  if (t_batch.depth > 1) {
    --t_batch.depth;
    return;
  }
  // Still inside the scope while its text is stored, so that the line writer's bytes
  // gather in the batch.
  if (t_pending.used != 0 || t_batch.used != 0) {
    HoldLock();
    FlushPending();
    FlushBatch();
  }
  t_batch.depth = 0;
  if (t_batch.holding) {
    t_batch.holding = false;
    Q3HlpSemUnlock(kLogSlot);
  }
}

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

// A line scope of a writer. Writers that change the log's state (indentation, save, close)
// hold the lock from the start; the others take it when their text is stored.
class LogLock {
 public:
  explicit LogLock(bool lockNow = false) { OpenLineScope(lockNow); }
  ~LogLock() { CloseLineScope(); }
  LogLock(const LogLock&) = delete;
  LogLock& operator=(const LogLock&) = delete;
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

// Repairs a header another process (or a crash) left inconsistent; returns the ring size.
std::uint32_t RepairedRingSize(std::uint32_t viewSize) {
  std::uint32_t ringSize = KxLoadLe32(g_log.view);
  if (ringSize <= kQtlLogHeaderSize || ringSize > viewSize) {
    ringSize = viewSize;
    KxStoreLe32(g_log.view, ringSize);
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

void FlushBatch() {
  const std::uint32_t used = t_batch.used;
  if (used == 0) return;
  t_batch.used = 0;
  if (g_log.viewSize.load(std::memory_order_relaxed) < kMinimumView || !g_log.view) return;
  StoreInRing(t_batch.bytes, used);
}

void PutInRing(const std::uint8_t* bytes, std::size_t length) {
  // Outside a line scope, and for the lines the settings reader writes while this thread may
  // be in the middle of one, the bytes go straight in.
  if (t_batch.depth == 0 || t_readingSettings) {
    StoreInRing(bytes, length);
    return;
  }
  if (length > kBatchSize - t_batch.used) {
    FlushBatch();
    if (length > kBatchSize) {
      StoreInRing(bytes, length);
      return;
    }
  }
  std::memcpy(t_batch.bytes + t_batch.used, bytes, length);
  t_batch.used += static_cast<std::uint32_t>(length);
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

// Formats into the tap and, when the log is active, into the log. Most formats take the
// short way: constant text goes to the line writer as it stands, and the common conversions
// are formatted without the sink machinery; both give the text the general formatter gives,
// in the same chunks.
void Format(const char* format, va_list arguments, bool toLog) {
  if (toLog) {
    const char* percent = ::strchrnul(format, '%');
    if (*percent == 0) {
      for (std::size_t at = 0, length = static_cast<std::size_t>(percent - format); at < length;
           at += kFormatChunk) {
        QtlLogWriteLines(format + at, std::min(kFormatChunk, length - at));
      }
      return;
    }
  }
  {
    char text[kFormatChunk];
    const std::size_t length = KxFormatSimple(text, sizeof text, format, arguments);
    if (length != kKxFormatNotSimple) {
      if (toLog) {
        QtlLogWriteLines(text, length);
      } else {
        Tap(text, length);
      }
      return;
    }
  }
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

namespace {

// Where the first CR or LF of text[from, to) is, or `to`: many bytes at a time, since every
// byte of every line passes here.
std::size_t FindBreak(const char* text, std::size_t from, std::size_t to) {
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  for (; from + 16 <= to; from += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + from));
    const int hits =
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(block, lf), _mm_cmpeq_epi8(block, cr)));
    if (hits != 0)
      return from + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(hits)));
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    constexpr std::uint64_t kHighs = 0x8080808080808080u;
    for (; from + 8 <= to; from += 8) {
      std::uint64_t word;
      std::memcpy(&word, text + from, 8);
      const std::uint64_t lfXor = word ^ (kOnes * '\n');
      const std::uint64_t crXor = word ^ (kOnes * '\r');
      // The lowest flagged byte is exactly the first zero byte of lfXor or crXor.
      const std::uint64_t hit =
          (((lfXor - kOnes) & ~lfXor) | ((crXor - kOnes) & ~crXor)) & kHighs;
      if (hit != 0) return from + static_cast<std::size_t>(std::countr_zero(hit) >> 3);
    }
  }
  while (from < to && text[from] != '\r' && text[from] != '\n') ++from;
  return from;
}

// Stores bytes: the file copy, the column wrap and the ring.
void RawWrite(const std::uint8_t* text, std::size_t length) {
  if (length == 0 || !Q3HlpGlobalsExist()) return;
  if (g_log.fileMode == -1) ReadFileSettings();
  if (g_log.fileMode > 0) WriteFileCopy(text, length);
  if (g_log.viewSize.load(std::memory_order_relaxed) < kMinimumView || !g_log.view) return;
  if (length >= 2 && text[0] == '\r' && text[1] == '\n') {
    g_log.column = static_cast<std::uint32_t>(length - 2);
  } else {
    if (g_log.column + length > kColumnWrap)
      RawWrite(reinterpret_cast<const std::uint8_t*>("\r\n"), 2);
    g_log.column += static_cast<std::uint32_t>(length);
  }
  if (length >= 2 && text[length - 2] == '\r' && text[length - 1] == '\n') g_log.column = 0;
  PutInRing(text, length);
}

// The line writer over text that came in pieces ending at `ends` (ascending, the last one
// `length`). Each run of the text between line breaks goes in with its line's prefix. Within
// a run, the pieces that together stay within the column limit are stored with one write:
// none of them would have wrapped, so the bytes are those that writing them one by one
// gives; a piece that would pass the limit is written alone, and wraps as it always did.
void WritePieces(const char* text, std::size_t length, const std::uint32_t* ends) {
  if (g_log.fileError != 0 && g_log.viewSize.load() >= kMinimumView) NoteFileCopyOff();
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text);
  const auto* prefix = reinterpret_cast<const std::uint8_t*>(Q3HlpGlobalsRaw()->indent);
  std::size_t piece = 0;
  std::size_t i = 0;
  while (i < length) {
    std::size_t at = i;
    i = FindBreak(text, i, length);
    while (at < i) {
      if (g_log.atLineStart || g_log.indent < g_log.indentWritten) {
        RawWrite(prefix, 2 + std::min(g_log.indent, kMaxIndent));
        g_log.indentWritten = g_log.indent;
      }
      while (ends[piece] <= at) ++piece;
      std::size_t to = std::min<std::size_t>(ends[piece], i);
      for (std::size_t next = piece + 1; to < i; ++next) {
        const std::size_t further = std::min<std::size_t>(ends[next], i);
        if (g_log.column + (further - at) > kColumnWrap) break;
        to = further;
      }
      RawWrite(bytes + at, to - at);
      g_log.atLineStart = false;
      at = to;
    }
    while (i < length && (text[i] == '\r' || text[i] == '\n')) {
      g_log.atLineStart = true;
      ++i;
    }
  }
}

void FlushPending() {
  if (t_pending.used == 0 || t_pending.replaying) return;
  HoldLock();
  t_pending.replaying = true;
  if (g_tap.load(std::memory_order_acquire)) {
    for (std::uint32_t k = 0, from = 0; k < t_pending.pieces; from = t_pending.ends[k++]) {
      Tap(t_pending.text + from, t_pending.ends[k] - from);
    }
  }
  if (Active()) WritePieces(t_pending.text, t_pending.used, t_pending.ends);
  t_pending.used = 0;
  t_pending.pieces = 0;
  t_pending.replaying = false;
}

}  // namespace

void QtlLogWriteRaw(const void* bytes, std::size_t length) {
  if (!bytes || length == 0) return;
  if (t_batch.depth != 0) HoldLock();
  FlushPending();
  RawWrite(static_cast<const std::uint8_t*>(bytes), length);
}

void QtlLogWriteLines(const char* text, std::size_t length) {
  if (length == 0) return;
  if (!text) {
    text = "(NULL)";
    length = 6;
  }
  const std::size_t end =
      length == static_cast<std::size_t>(-1) ? std::strlen(text) : ::strnlen(text, length);
  // Inside a line scope the text waits for the scope's end, so that the line writer runs
  // once over the whole line (the tap gets it then, piece by piece). The settings reader's
  // lines, written while this thread may be in the middle of the pending text, go straight
  // through.
  if (t_batch.depth != 0 && !t_readingSettings && !t_pending.replaying && end != 0 &&
      (Active() || g_tap.load(std::memory_order_relaxed))) {
    if (end > kPendingText - t_pending.used || t_pending.pieces == kPendingPieces) FlushPending();
    if (end <= kPendingText) {
      std::memcpy(t_pending.text + t_pending.used, text, end);
      t_pending.used += static_cast<std::uint32_t>(end);
      t_pending.ends[t_pending.pieces++] = t_pending.used;
      return;
    }
  }
  Tap(text, end);
  if (!Active() || end == 0) return;
  const std::uint32_t ends[1] = {
      static_cast<std::uint32_t>(std::min<std::size_t>(end, 0xFFFFFFFFu))};
  WritePieces(text, ends[0], ends);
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

char* QtlFormatDecimal(char* out, std::uint64_t value, unsigned digits) {
  char text[20];
  char* first = text + sizeof text;
  do {
    *--first = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (auto length = static_cast<unsigned>(text + sizeof text - first); length < digits; ++length)
    *out++ = '0';
  while (first < text + sizeof text) *out++ = *first++;
  return out;
}

char* QtlFormatHex(char* out, std::uint64_t value, unsigned digits) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  char text[16];
  char* first = text + sizeof text;
  do {
    *--first = kDigits[value & 15];
    value >>= 4;
  } while (value != 0);
  for (auto length = static_cast<unsigned>(text + sizeof text - first); length < digits; ++length)
    *out++ = '0';
  while (first < text + sizeof text) *out++ = *first++;
  return out;
}

// ---- Writers ------------------------------------------------------------------------

void QtlLogLock() { OpenLineScope(false); }
void QtlLogUnlock() { CloseLineScope(); }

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
  LogLock lock(true);
  if (level >= 0) {
    if (text) WriteTextLocked(text);
    FlushPending();  // the text went in at the old indentation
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
  const std::uint32_t size =
      static_cast<std::uint32_t>(GetIniFileInt("QTL", "QTLLOGKB", 1000)) * 1000;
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
          const std::uint32_t n =
              std::min<std::uint32_t>(size, static_cast<std::uint32_t>(viewSize));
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
    LogLock lock(true);
    if (Q3HlpGlobalsExist() && Q3HlpGlobalsRaw()->highestStage > kQ3HlpStageQtl2Opening) {
      QtlLogBanner();
      QtlLogPutText("Closing main log output\n ");
    }
    FlushPending();
    FlushBatch();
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

// Containers save to one fixed name again and again, often in a folder others can write
// to, and the copy holds what the ring holds: a link in place of the file is never
// followed, only a regular file is written (a FIFO would block the save, a device would
// take the log elsewhere), and the file is the user's alone, also when an earlier save
// left it readable by others. -1 with errno set when the name cannot be used.
static int OpenSaveTarget(const char* fileName) {
  const int fd = ::open(fileName,
                        O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                        0600);
  if (fd < 0) return -1;
  struct stat info {};
  int error = 0;
  if (::fstat(fd, &info) != 0) {
    error = errno;
  } else if (!S_ISREG(info.st_mode)) {
    error = EINVAL;
  } else if (info.st_uid == ::geteuid() && (info.st_mode & 077) != 0 &&
             ::fchmod(fd, info.st_mode & 07700) != 0) {
    error = errno;
  } else if (::ftruncate(fd, 0) != 0) {
    error = errno;
  } else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    error = errno;
  }
  if (error == 0) return fd;
  ::close(fd);
  errno = error;
  return -1;
}

bool QtlLogSaveToFile(const char* fileName) {
  if (!Q3HlpGlobalsExist() || Q3HlpGlobalsStage() == kQ3HlpStageNone ||
      g_log.viewSize.load() == 0 || !g_log.view || !fileName) {
    // Nothing to save: the caller tells it from a file it could not write by error 0.
    SetLastError(ERROR_SUCCESS);
    return false;
  }
  LogLock lock(true);
  QtlLogBanner();
  QtlLogPrintfNoLock("Write log to file:%s\n", fileName);
  // The banner and this line belong to the saved text.
  FlushPending();
  FlushBatch();
  const int fd = OpenSaveTarget(fileName);
  std::FILE* out = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
  if (!out) {
    const int error = errno;
    if (fd >= 0) ::close(fd);
    QtlLogPutText("\r\nOpen file failed.");
    QtlLogPrintfNoLock(" (%s)", error == EINVAL ? "not a regular file" : std::strerror(error));
    SetLastErrorFromErrno(error);
    return false;
  }
  const std::uint32_t ringSize = RepairedRingSize(g_log.viewSize.load());
  std::uint32_t position = KxLoadLe32(g_log.view + 4);
  if (position > ringSize || position < kQtlLogHeaderSize) position = ringSize;
  std::size_t written = 0;
  const std::size_t expected =
      g_log.view[8] ? ringSize - kQtlLogHeaderSize : position - kQtlLogHeaderSize;
  if (g_log.view[8]) {
    written += std::fwrite(g_log.view + position, 1, ringSize - position, out);
    written += std::fwrite(g_log.view + kQtlLogHeaderSize, 1, position - kQtlLogHeaderSize, out);
  } else {
    written += std::fwrite(g_log.view + kQtlLogHeaderSize, 1, position - kQtlLogHeaderSize, out);
  }
  // A short write (a full disk) is a failed save, even when the close succeeds.
  const bool writeFailed = std::ferror(out) != 0;
  const int writeError = errno;
  const bool ok = (std::fclose(out) == 0) && written == expected;
  const int error = writeFailed ? writeError : errno;
  QtlLogPrintfNoLock("\r\nBytes written : %lu\n", static_cast<std::uint32_t>(written));
  // The reason why a save failed, as the system gives it (a full disk never reads as
  // "nothing to save").
  if (!ok) SetLastErrorFromErrno(error != 0 ? error : EIO);
  return ok;
}

void QtlTraceLogInit() { QtlLogOpen(); }
void QtlTraceLogEnd() { QtlLogClose(); }
std::uint32_t QtlTraceViewSize() { return g_log.viewSize.load(); }
