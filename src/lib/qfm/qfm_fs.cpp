#include "lib/qfm/qfm_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "lib/base/kx_expand.h"
#include "lib/base/qtl_trace.h"
#include "lib/qfm/qfm_fs_backend.h"
#include "lib/qfm/qfm_paths.h"
#include "platform/sys/codepage.h"
#include "platform/sys/error.h"

// --- Time stamps ---------------------------------------------------------------------

namespace {

constexpr std::int64_t kQfmUnixFrom1601 = 11644473600;  // seconds from 1601 to 1970
constexpr std::int64_t kQfmTicksPerSecond = 10000000;

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
std::int64_t QfmDaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void QfmCivilFromDays(std::int64_t z, std::int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<std::int64_t>(yoe) + era * 400 + (*m <= 2);
}

unsigned QfmDaysInMonth(unsigned year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
  return kDays[month - 1];
}

QfmStamp QfmStampFromUnix(std::int64_t seconds) {
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  std::int64_t y = 0;
  unsigned m = 0, d = 0;
  QfmCivilFromDays(days, &y, &m, &d);
  QfmStamp s;
  s.year = static_cast<std::uint16_t>(y);
  s.month = static_cast<std::uint8_t>(m);
  s.day = static_cast<std::uint8_t>(d);
  QfmStampSetSecondsOfDay(&s, static_cast<std::uint32_t>(rest));
  return s;
}

bool QfmStampToUnix(const QfmStamp& s, std::int64_t* seconds) {
  if (s.month < 1 || s.month > 12 || s.year < 1601 || s.day < 1 ||
      s.day > QfmDaysInMonth(s.year, s.month) || s.hour > 23 || s.minute > 59 || s.second > 59) {
    return false;
  }
  *seconds = QfmDaysFromCivil(s.year, s.month, s.day) * 86400 + QfmStampSecondsOfDay(s);
  return true;
}

}  // namespace

void QfmStampWrite(const QfmStamp& stamp, std::uint8_t* out) {
  out[0] = stamp.day;
  out[1] = stamp.month;
  out[2] = static_cast<std::uint8_t>(stamp.year);
  out[3] = static_cast<std::uint8_t>(stamp.year >> 8);
  out[4] = stamp.minute;
  out[5] = stamp.hour;
  out[6] = stamp.hundredths;
  out[7] = stamp.second;
}

QfmStamp QfmStampRead(const std::uint8_t* in) {
  QfmStamp s;
  s.day = in[0];
  s.month = in[1];
  s.year = static_cast<std::uint16_t>(in[2] | in[3] << 8);
  s.minute = in[4];
  s.hour = in[5];
  s.hundredths = in[6];
  s.second = in[7];
  return s;
}

FILETIME QfmFileTimeFromUnix(std::int64_t seconds, std::uint32_t nanoseconds) {
  std::int64_t ticks = (seconds + kQfmUnixFrom1601) * kQfmTicksPerSecond + nanoseconds / 100;
  if (ticks < 0) ticks = 0;
  const auto value = static_cast<std::uint64_t>(ticks);
  return FILETIME{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}

void QfmFileTimeToUnix(const FILETIME& time, std::int64_t* seconds, std::uint32_t* nanoseconds) {
  const std::uint64_t ticks =
      static_cast<std::uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
  *seconds = static_cast<std::int64_t>(ticks / kQfmTicksPerSecond) - kQfmUnixFrom1601;
  *nanoseconds = static_cast<std::uint32_t>(ticks % kQfmTicksPerSecond) * 100;
}

QfmStamp QfmStampFromFileTime(const FILETIME& time) {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  QfmFileTimeToUnix(time, &seconds, &nanoseconds);
  return QfmStampFromUnix(seconds);
}

bool QfmStampToFileTime(const QfmStamp& stamp, FILETIME* time) {
  std::int64_t seconds = 0;
  if (!QfmStampToUnix(stamp, &seconds)) return false;
  *time = QfmFileTimeFromUnix(seconds, 0);
  return true;
}

std::uint32_t QfmStampSecondsOfDay(const QfmStamp& stamp) {
  return (static_cast<std::uint32_t>(stamp.hour) * 60 + stamp.minute) * 60 + stamp.second;
}

void QfmStampSetSecondsOfDay(QfmStamp* stamp, std::uint32_t seconds) {
  stamp->hour = static_cast<std::uint8_t>(seconds / 3600);
  stamp->minute = static_cast<std::uint8_t>(seconds / 60 % 60);
  stamp->second = static_cast<std::uint8_t>(seconds % 60);
}

// --- The found-entry record ------------------------------------------------------------

namespace {

constexpr std::size_t kQfmEntryAttrAt = 24;
constexpr std::size_t kQfmEntrySizeHighAt = 25;
constexpr std::size_t kQfmEntrySizeLowAt = 29;
constexpr std::size_t kQfmEntryLongAt = 33;
constexpr std::size_t kQfmEntryShortAt = kQfmEntryLongAt + kQfmNameBytes;
static_assert(kQfmEntryShortAt + kQfmNameBytes <= kQfmFoundEntrySize);

void QfmPut32(std::uint8_t* out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t QfmGet32(const std::uint8_t* in) {
  return static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8 |
         static_cast<std::uint32_t>(in[2]) << 16 | static_cast<std::uint32_t>(in[3]) << 24;
}

void QfmCopyName(char* out, const char* in) {
  std::size_t n = strnlen(in, kQfmNameBytes - 1);
  std::memcpy(out, in, n);
  std::memset(out + n, 0, kQfmNameBytes - n);
}

}  // namespace

void QfmFoundEntryWrite(const QfmFoundEntry& entry, std::uint8_t* out) {
  std::memset(out, 0, kQfmFoundEntrySize);
  QfmStampWrite(entry.lastWrite, out);
  QfmStampWrite(entry.creation, out + 8);
  QfmStampWrite(entry.lastAccess, out + 16);
  out[kQfmEntryAttrAt] = entry.attributes;
  QfmPut32(out + kQfmEntrySizeHighAt, entry.sizeHigh);
  QfmPut32(out + kQfmEntrySizeLowAt, entry.sizeLow);
  QfmCopyName(reinterpret_cast<char*>(out + kQfmEntryLongAt), entry.longName);
  QfmCopyName(reinterpret_cast<char*>(out + kQfmEntryShortAt), entry.shortName);
}

QfmFoundEntry QfmFoundEntryRead(const std::uint8_t* in) {
  QfmFoundEntry e;
  e.lastWrite = QfmStampRead(in);
  e.creation = QfmStampRead(in + 8);
  e.lastAccess = QfmStampRead(in + 16);
  e.attributes = in[kQfmEntryAttrAt];
  e.sizeHigh = QfmGet32(in + kQfmEntrySizeHighAt);
  e.sizeLow = QfmGet32(in + kQfmEntrySizeLowAt);
  QfmCopyName(e.longName, reinterpret_cast<const char*>(in + kQfmEntryLongAt));
  QfmCopyName(e.shortName, reinterpret_cast<const char*>(in + kQfmEntryShortAt));
  return e;
}

bool QfmFoundEntryToHost(const QfmFoundEntry& entry, QfmFoundEntry* out) {
  *out = entry;
  std::string longName, shortName;
  if (!QfmNameToHost(entry.longName, &longName) || !QfmNameToHost(entry.shortName, &shortName) ||
      longName.size() >= kQfmNameBytes || shortName.size() >= kQfmNameBytes) {
    QtlLogPrintf("QFM name not in the code page, left out: '%s'", entry.longName);
    return false;
  }
  QfmCopyName(out->longName, longName.c_str());
  QfmCopyName(out->shortName, shortName.c_str());
  return true;
}

// --- Wildcards -------------------------------------------------------------------------

namespace {

// The UTF-16 units of a UTF-8 text, malformed bytes as U+FFFD, so that "?" takes one
// character however many bytes it has.
std::u16string QfmWide(std::string_view text) { return pgr::sys::Utf8ToUtf16String(text); }

bool QfmUnitsEqualNoCase(char16_t a, char16_t b) {
  return a == b || pgr::sys::WinUpper(a) == pgr::sys::WinUpper(b);
}

}  // namespace

bool QfmWildcardMatch(std::string_view pattern, std::string_view name) {
  if (pattern == "*.*" || pattern == "*") return true;
  const std::u16string p = QfmWide(pattern);
  const std::u16string n = QfmWide(name);
  // Iterative match with one back-track point for the last '*'.
  std::size_t pi = 0, ni = 0, starP = std::u16string::npos, starN = 0;
  while (ni < n.size()) {
    if (pi < p.size() && p[pi] == u'*') {
      starP = pi++;
      starN = ni;
    } else if (pi < p.size() && (p[pi] == u'?' || QfmUnitsEqualNoCase(p[pi], n[ni]))) {
      ++pi;
      ++ni;
    } else if (starP != std::u16string::npos) {
      pi = starP + 1;
      ni = ++starN;
    } else {
      return false;
    }
  }
  // What is left of the pattern must match nothing: stars, and a ".*" ending ("a*.*"
  // matches "abc" as on Windows).
  while (pi < p.size()) {
    if (p[pi] == u'*') {
      ++pi;
    } else if (p[pi] == u'.' && pi + 1 < p.size() && p[pi + 1] == u'*') {
      pi += 2;
    } else {
      return false;
    }
  }
  return true;
}

// --- Impersonation and errors ----------------------------------------------------------

namespace {

thread_local QfmToken t_qfmToken = 0;
std::atomic<QfmImpersonateHook> g_qfmImpersonateHook{nullptr};
std::atomic<DWORD> g_qfmErrorMode{0};

// Runs a layer call under the token: the thread's token for the call's length, the
// previous one back afterwards.
class QfmImpersonation {
 public:
  explicit QfmImpersonation(QfmToken token) : previous_(t_qfmToken) {
    const QfmImpersonateHook hook = g_qfmImpersonateHook.load();
    error_ = hook ? hook(token) : ERROR_SUCCESS;
    if (error_ != ERROR_SUCCESS) {
      QtlLogPrintf("QFM impersonafail %08" PRIXPTR " err %d(0x%08" PRIX32 ")", token,
                   static_cast<int>(error_), error_);
      SetLastError(error_);
      return;
    }
    t_qfmToken = token;
  }
  ~QfmImpersonation() { t_qfmToken = previous_; }
  QfmImpersonation(const QfmImpersonation&) = delete;
  QfmImpersonation& operator=(const QfmImpersonation&) = delete;

  DWORD Error() const { return error_; }

 private:
  QfmToken previous_;
  DWORD error_ = ERROR_SUCCESS;
};

template <typename Operation>
DWORD QfmRun(QfmToken token, Operation&& operation) {
  QfmImpersonation impersonation(token);
  if (impersonation.Error() != ERROR_SUCCESS) return impersonation.Error();
  const DWORD result = operation(QfmFsCurrent());
  return result == ERROR_SUCCESS ? result : QfmFoldError(result);
}

}  // namespace

QfmToken QfmCurrentToken() { return t_qfmToken; }

void QfmSetImpersonateHook(QfmImpersonateHook hook) { g_qfmImpersonateHook.store(hook); }

DWORD QfmFoldError(DWORD error) {
  if ((error & 0xFFFF0000u) == 0x80070000u) error &= 0xFFFFu;
  if (error == ERROR_SUCCESS) error = ERROR_UNIDENTIFIED_ERROR;
  SetLastError(error);
  return error;
}

DWORD QfmErrnoResult(int errnum) {
  return errnum == 0 ? ERROR_UNIDENTIFIED_ERROR : WinErrorFromErrno(errnum);
}

std::uint32_t QfmRandom28() {
  std::uint32_t value = 0;
  while (getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
  }
  return value & 0x0FFFFFFFu;
}

// --- Enumerations ----------------------------------------------------------------------

struct QfmSearch {
  std::uint8_t rootSearch = 0;
  std::uint8_t dotDotProduced = 0;
  void* system = nullptr;
};

namespace {

std::mutex g_qfmFirstFolderLock;
bool g_qfmFirstFolderSet = false;
QfmFoundEntry g_qfmFirstFolder;

bool QfmIsRootPattern(std::string_view pattern) {
  return pattern.size() == 6 &&
         ((pattern[0] >= 'A' && pattern[0] <= 'Z') || (pattern[0] >= 'a' && pattern[0] <= 'z')) &&
         pattern.substr(1) == ":\\*.*";
}

void QfmFillEntry(const QfmFsEntry& from, QfmFoundEntry* to) {
  *to = QfmFoundEntry{};
  to->lastWrite = QfmStampFromFileTime(from.lastWrite);
  to->creation = QfmStampFromFileTime(from.creation);
  to->lastAccess = QfmStampFromFileTime(from.lastAccess);
  to->attributes = from.attributes & kQfmFoundAttrMask;
  to->sizeHigh = static_cast<std::uint32_t>(from.size >> 32);
  to->sizeLow = static_cast<std::uint32_t>(from.size);
  QfmCopyName(to->longName, from.name.c_str());
  QfmCopyName(to->shortName, from.name.c_str());
  if (to->attributes & kQfmAttrFolder) {
    std::lock_guard lock(g_qfmFirstFolderLock);
    if (!g_qfmFirstFolderSet) {
      g_qfmFirstFolder = *to;
      g_qfmFirstFolderSet = true;
    }
  }
}

void QfmFillDotDot(QfmFoundEntry* entry) {
  {
    std::lock_guard lock(g_qfmFirstFolderLock);
    *entry = g_qfmFirstFolderSet ? g_qfmFirstFolder : QfmFoundEntry{};
  }
  entry->attributes = kQfmAttrFolder;
  QfmCopyName(entry->longName, "..");
  QfmCopyName(entry->shortName, "..");
}

// The next entry of the search: the system's, then the ".." of a root search.
DWORD QfmSearchNext(QfmFsBackend& fs, QfmSearch* search, QfmFoundEntry* entry) {
  if (search->system) {
    QfmFsEntry found;
    const DWORD r = fs.FindNext(search->system, &found);
    if (r == ERROR_SUCCESS) {
      QfmFillEntry(found, entry);
      if (std::strcmp(entry->longName, "..") == 0) search->rootSearch = 0;
      return ERROR_SUCCESS;
    }
    fs.FindClose(search->system);
    search->system = nullptr;
    if (r != ERROR_NO_MORE_FILES) return r;
  }
  if (search->rootSearch && !search->dotDotProduced) {
    search->dotDotProduced = 1;
    QfmFillDotDot(entry);
    return ERROR_SUCCESS;
  }
  return ERROR_NO_MORE_FILES;
}

}  // namespace

DWORD KXFindFirst(std::string_view pattern, QfmFoundEntry* entry, QfmSearch** search,
                  std::uint32_t /*searchFlags*/, QfmToken token) {
  *search = nullptr;
  *entry = QfmFoundEntry{};
  QfmSearch* made = nullptr;
  const DWORD result = QfmRun(token, [&](QfmFsBackend& fs) -> DWORD {
    auto* s = new QfmSearch;
    s->rootSearch = QfmIsRootPattern(pattern) ? 1 : 0;
    bool atRoot = false;
    DWORD r = fs.FindOpen(pattern, &s->system, &atRoot);
    if (r != ERROR_SUCCESS && !s->rootSearch) {
      delete s;
      return r;
    }
    r = QfmSearchNext(fs, s, entry);
    if (r != ERROR_SUCCESS) {
      if (s->system) fs.FindClose(s->system);
      delete s;
      // Nothing matched: the system's answer to a first search that finds nothing.
      return r == ERROR_NO_MORE_FILES ? ERROR_FILE_NOT_FOUND : r;
    }
    made = s;
    return ERROR_SUCCESS;
  });
  if (result != ERROR_SUCCESS) {
    *entry = QfmFoundEntry{};
    QtlLogPrintf("KXFindFirst res=0x%X", result);
    return result;
  }
  *search = made;
  QtlLogText("KXFindFirst - *pHandle != -1");
  return ERROR_SUCCESS;
}

DWORD KXFindNext(QfmSearch* search, QfmFoundEntry* entry, std::uint32_t /*searchFlags*/,
                 QfmToken token) {
  if (!search) return ERROR_INVALID_HANDLE;
  return QfmRun(token, [&](QfmFsBackend& fs) { return QfmSearchNext(fs, search, entry); });
}

DWORD QfmFindClose(QfmSearch* search, QfmToken token) {
  if (!search) return ERROR_SUCCESS;
  const DWORD r = QfmRun(token, [&](QfmFsBackend& fs) -> DWORD {
    if (search->system) fs.FindClose(search->system);
    return ERROR_SUCCESS;
  });
  delete search;
  return r;
}

// --- Files -----------------------------------------------------------------------------

namespace {

DWORD QfmOpen(std::string_view path, QfmOpenMode mode, bool write, QfmFileHandle* file,
              QfmToken token) {
  *file = kQfmInvalidFile;
  return QfmRun(token, [&](QfmFsBackend& fs) { return fs.Open(path, mode, write, file); });
}

}  // namespace

DWORD KXFileOpenRead(std::string_view path, QfmFileHandle* file, bool write, QfmToken token) {
  const DWORD r = QfmOpen(path, QfmOpenMode::kRead, write, file, token);
  if (r != ERROR_SUCCESS) {
    const std::string text(path);
    const char* description = WinErrorText(r);
    QtlLogText("*************************");
    QtlLogPrintf("KXFileOpenRead(%s) return Error <%u>", text.c_str(), r);
    QtlLogText(" Description:");
    QtlLogText(description ? description : "");
    QtlLogText("*************************");
  }
  return r;
}

DWORD QfmFileOpenShared(std::string_view path, QfmFileHandle* file, bool write, QfmToken token) {
  return QfmOpen(path, QfmOpenMode::kShared, write, file, token);
}

DWORD QfmFileCreate(std::string_view path, QfmFileHandle* file, QfmToken token) {
  return QfmOpen(path, QfmOpenMode::kCreateAlways, true, file, token);
}

DWORD QfmFileCreateLike(std::string_view path, QfmFileHandle* file, std::string_view modelPath,
                        QfmFileHandle modelFile, QfmToken token) {
  *file = kQfmInvalidFile;
  return QfmRun(token,
                [&](QfmFsBackend& fs) { return fs.CreateLike(path, modelPath, modelFile, file); });
}

DWORD QfmFileOpenAlways(std::string_view path, QfmFileHandle* file, QfmToken token) {
  return QfmOpen(path, QfmOpenMode::kOpenAlways, true, file, token);
}

DWORD QfmFileCreateNew(std::string_view path, QfmFileHandle* file, QfmToken token) {
  return QfmOpen(path, QfmOpenMode::kCreateNew, true, file, token);
}

DWORD QfmFileOpenBeneath(std::string_view destination, std::string_view relative, bool create,
                         QfmFileHandle* file, QfmToken token) {
  *file = kQfmInvalidFile;
  return QfmRun(
      token, [&](QfmFsBackend& fs) { return fs.OpenBeneath(destination, relative, create, file); });
}

DWORD QfmFileClose(QfmFileHandle file, QfmToken token) {
  if (file == kQfmInvalidFile) return kQfmFailed;
  return QfmRun(token, [&](QfmFsBackend& fs) { return fs.Close(file); });
}

DWORD QfmFileCloseStamped(QfmFileHandle file, const char* path, std::uint8_t attributes,
                          const QfmStamp* lastWrite, const QfmStamp* creation,
                          const QfmStamp* lastAccess, std::uint32_t /*searchFlags*/,
                          QfmToken token) {
  if (file == kQfmInvalidFile) return kQfmFailed;
  return QfmRun(token, [&](QfmFsBackend& fs) -> DWORD {
    FILETIME times[3]{};
    const QfmStamp* stamps[3] = {creation, lastAccess, lastWrite};
    const FILETIME* given[3] = {};
    for (int i = 0; i < 3; ++i) {
      // A stamp that names no moment cannot be put on a file; it counts as not given.
      if (stamps[i] && QfmStampToFileTime(*stamps[i], &times[i])) given[i] = &times[i];
    }
    DWORD r = ERROR_SUCCESS;
    if (given[0] || given[1] || given[2]) r = fs.SetTimes(file, given[0], given[1], given[2]);
    const DWORD closed = fs.Close(file);
    if (r == ERROR_SUCCESS) r = closed;
    if (path) {
      const DWORD set = fs.SetAttributes(path, attributes & kQfmSetAttrMask);
      if (r == ERROR_SUCCESS) r = set;
    }
    return r;
  });
}

DWORD QfmFileRead(QfmFileHandle file, void* buffer, std::uint32_t size, std::uint32_t* count,
                  QfmToken token) {
  *count = 0;
  if (size > kQfmIoPieceMax) size = kQfmIoPieceMax;
  return QfmRun(token, [&](QfmFsBackend& fs) { return fs.Read(file, buffer, size, count); });
}

DWORD QfmFileWrite(QfmFileHandle file, const void* buffer, std::uint32_t size, QfmToken token) {
  return QfmRun(token, [&](QfmFsBackend& fs) -> DWORD {
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    while (size > 0) {
      const std::uint32_t piece = size < kQfmIoPieceMax ? size : kQfmIoPieceMax;
      std::uint32_t written = 0;
      const DWORD r = fs.Write(file, bytes, piece, &written);
      if (r != ERROR_SUCCESS) return r;
      // Nothing written although bytes remain: a failure, whatever the system says.
      if (written == 0) return ERROR_UNIDENTIFIED_ERROR;
      bytes += written;
      size -= written;
    }
    return ERROR_SUCCESS;
  });
}

DWORD QfmFileSeek(QfmFileHandle file, LONG offsetLow, LONG* offsetHigh, DWORD method,
                  QfmToken token) {
  std::int64_t offset = offsetHigh ? (static_cast<std::int64_t>(*offsetHigh) << 32) |
                                         static_cast<std::uint32_t>(offsetLow)
                                   : offsetLow;
  std::uint64_t position = 0;
  const DWORD r =
      QfmRun(token, [&](QfmFsBackend& fs) { return fs.Seek(file, offset, method, &position); });
  if (r != ERROR_SUCCESS) return kQfmFailed;
  if (offsetHigh) *offsetHigh = static_cast<LONG>(position >> 32);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(position);
}

DWORD QfmFileSize(QfmFileHandle file, DWORD* sizeHigh, QfmToken token) {
  std::uint64_t size = 0;
  const DWORD r = QfmRun(token, [&](QfmFsBackend& fs) { return fs.Size(file, &size); });
  if (r != ERROR_SUCCESS) return kQfmFailed;
  if (sizeHigh) *sizeHigh = static_cast<DWORD>(size >> 32);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(size);
}

DWORD QfmFileDelete(std::string_view path, QfmToken token) {
  return QfmRun(token, [&](QfmFsBackend& fs) { return fs.Delete(path); });
}

DWORD QfmFileMove(std::string_view from, std::string_view to, QfmToken token) {
  return QfmRun(token, [&](QfmFsBackend& fs) { return fs.Move(from, to, false); });
}

DWORD QfmFileMoveReplace(std::string_view from, std::string_view to, QfmToken token) {
  return QfmRun(token, [&](QfmFsBackend& fs) { return fs.Move(from, to, true); });
}

DWORD QfmGetAttributes(std::string_view path, std::uint8_t* attributes, QfmToken token) {
  *attributes = 0;
  return QfmRun(token, [&](QfmFsBackend& fs) { return fs.GetAttributes(path, attributes); });
}

DWORD QfmSetAttributes(std::string_view path, std::uint8_t attributes, QfmToken token) {
  return QfmRun(token, [&](QfmFsBackend& fs) {
    return fs.SetAttributes(path, attributes & kQfmSetAttrMask);
  });
}

DWORD QfmCreateFolder(std::string_view path, QfmToken token) {
  return QfmRun(token, [&](QfmFsBackend& fs) { return fs.CreateFolder(path); });
}

DWORD QfmRemoveFolder(std::string_view path, QfmToken token) {
  return QfmRun(token, [&](QfmFsBackend& fs) { return fs.RemoveFolder(path); });
}

// --- Temporaries -----------------------------------------------------------------------

namespace {

// The folder part of a path (before its last separator) and the separator to join with.
void QfmTempFolder(std::string_view path, std::string* folder, char* separator) {
  const std::size_t cut = path.find_last_of("\\/");
  if (cut == std::string_view::npos) {
    *folder = "C:";
    *separator = '\\';
    return;
  }
  *separator = path[cut];
  *folder = std::string(path.substr(0, cut));
  if (folder->empty() && *separator == '/') *folder = "";  // "/name": the root
}

std::string QfmTempName() {
  char name[16];
  std::snprintf(name, sizeof name, "%7.7X.TMP", QfmRandom28());
  return name;
}

}  // namespace

std::string QfmTempFileName(std::string_view path) {
  std::string folder;
  char separator = '\\';
  QfmTempFolder(path, &folder, &separator);
  return folder + separator + QfmTempName();
}

DWORD QfmTempFileCreate(std::string_view path, std::string* tempPath, QfmFileHandle* file,
                        QfmToken token) {
  *file = kQfmInvalidFile;
  tempPath->clear();
  std::string folder;
  char separator = '\\';
  QfmTempFolder(path, &folder, &separator);
  return QfmRun(token, [&](QfmFsBackend& fs) -> DWORD {
    DWORD r = ERROR_FILE_EXISTS;
    // A name taken by chance (or by someone guessing) is passed over for another.
    for (int attempt = 0; attempt < 32 && (r == ERROR_FILE_EXISTS || r == ERROR_ALREADY_EXISTS);
         ++attempt) {
      const std::string name = QfmTempName();
      r = fs.CreateTemporary(folder.empty() ? std::string_view("/") : std::string_view(folder),
                             name, file);
      if (r == ERROR_SUCCESS) *tempPath = folder + separator + name;
    }
    return r;
  });
}

DWORD QfmTempFileCommit(std::string_view tempPath, std::string_view target, bool replace,
                        QfmToken token) {
  return QfmRun(token,
                [&](QfmFsBackend& fs) { return fs.CommitTemporary(tempPath, target, replace); });
}

// --- Drives ----------------------------------------------------------------------------

std::uint32_t QfmDriveType(std::uint32_t driveNumber, QfmToken token) {
  if (driveNumber > 25) return kQfmDriveTypeInvalid;
  std::uint32_t type = kQfmDriveTypeInvalid;
  const DWORD r = QfmRun(token, [&](QfmFsBackend& fs) -> DWORD {
    type = fs.DriveType(driveNumber);
    return ERROR_SUCCESS;
  });
  return r == ERROR_SUCCESS ? type : kQfmDriveTypeInvalid;
}

DWORD QfmDiskFreeSpace(std::string_view root, DWORD* sectorsPerCluster, DWORD* bytesPerSector,
                       DWORD* freeClusters, DWORD* totalClusters, QfmToken token) {
  QfmDiskSpace space;
  const DWORD r = QfmRun(token, [&](QfmFsBackend& fs) { return fs.DiskFreeSpace(root, &space); });
  if (sectorsPerCluster) *sectorsPerCluster = space.sectorsPerCluster;
  if (bytesPerSector) *bytesPerSector = space.bytesPerSector;
  if (freeClusters) *freeClusters = space.freeClusters;
  if (totalClusters) *totalClusters = space.totalClusters;
  return r;
}

namespace {

void QfmCopyBounded(char* out, std::size_t size, const std::string& text) {
  // Cut at a character's start so that the text stays valid UTF-8.
  std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
  while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  std::memcpy(out, text.data(), n);
  std::memset(out + n, 0, size - n);
}

}  // namespace

DWORD QfmVolumeName(std::string_view root, char* name, QfmToken token) {
  std::string label, fsName;
  const DWORD r =
      QfmRun(token, [&](QfmFsBackend& fs) { return fs.VolumeInfo(root, &label, &fsName); });
  QfmCopyBounded(name, kQfmVolumeNameBytes, r == ERROR_SUCCESS ? label : std::string());
  return r;
}

DWORD QfmFileSystemName(std::string_view root, char* name, QfmToken token) {
  std::string label, fsName;
  const DWORD r =
      QfmRun(token, [&](QfmFsBackend& fs) { return fs.VolumeInfo(root, &label, &fsName); });
  QfmCopyBounded(name, kQfmVolumeNameBytes, r == ERROR_SUCCESS ? fsName : std::string());
  return r;
}

DWORD QfmNetworkName(std::uint32_t driveNumber, std::string* name, QfmToken token) {
  name->clear();
  if (driveNumber > 25) return ERROR_INVALID_PARAMETER;
  return QfmRun(token, [&](QfmFsBackend& fs) { return fs.NetworkName(driveNumber, name); });
}

std::uint32_t QfmCurrentDrive(QfmToken token) {
  std::uint32_t drive = 0;
  QfmRun(token, [&](QfmFsBackend& fs) -> DWORD {
    drive = fs.CurrentDrive();
    return ERROR_SUCCESS;
  });
  return drive;
}

std::string QfmKnownFolder(std::uint32_t folder, QfmToken token) {
  std::string path;
  QfmRun(token, [&](QfmFsBackend& fs) -> DWORD {
    path = fs.KnownFolder(folder);
    return ERROR_SUCCESS;
  });
  return path;
}

// --- Macros --------------------------------------------------------------------------

DWORD QfmExpandPath(std::string_view path, std::string* expanded, QfmToken token) {
  expanded->clear();
  return QfmRun(token, [&](QfmFsBackend& fs) -> DWORD {
    std::u16string block;
    for (const auto& [name, value] : fs.Macros()) {
      block += pgr::sys::Utf8ToUtf16String(name + "=" + value);
      block.push_back(u'\0');
    }
    block.push_back(u'\0');
    constexpr std::size_t kCells = 560 / sizeof(WCHAR);
    const std::u16string text = pgr::sys::Utf8ToUtf16String(path);
    if (text.size() >= kCells || text.find(u'\0') != std::u16string::npos) {
      return ERROR_INVALID_PARAMETER;
    }
    WCHAR buffer[kCells] = {};
    std::copy(text.begin(), text.end(), buffer);
    if (!WStrExpandVars(block.data(), buffer, buffer + kCells)) return ERROR_INVALID_PARAMETER;
    *expanded = pgr::sys::Utf16ToUtf8String(std::u16string_view(buffer));
    return ERROR_SUCCESS;
  });
}

// --- Time ------------------------------------------------------------------------------

void QfmStampToLocal(QfmStamp* stamp, QfmToken token) {
  QfmImpersonation impersonation(token);
  if (impersonation.Error() != ERROR_SUCCESS) return;
  std::int64_t seconds = 0;
  if (!QfmStampToUnix(*stamp, &seconds)) return;
  const time_t t = static_cast<time_t>(seconds);
  struct tm local {};
  if (!localtime_r(&t, &local)) return;
  *stamp = QfmStampFromUnix(seconds + local.tm_gmtoff);
}

void QfmStampToUtc(QfmStamp* stamp, QfmToken token) {
  QfmImpersonation impersonation(token);
  if (impersonation.Error() != ERROR_SUCCESS) return;
  std::int64_t seconds = 0;
  if (!QfmStampToUnix(*stamp, &seconds)) return;
  // The stamp's fields as a local time: mktime finds the offset, summer time included.
  struct tm local {};
  local.tm_year = stamp->year - 1900;
  local.tm_mon = stamp->month - 1;
  local.tm_mday = stamp->day;
  local.tm_hour = stamp->hour;
  local.tm_min = stamp->minute;
  local.tm_sec = stamp->second;
  local.tm_isdst = -1;
  const time_t t = mktime(&local);
  if (t == static_cast<time_t>(-1)) return;
  *stamp = QfmStampFromUnix(static_cast<std::int64_t>(t));
}

QfmStamp QfmNow(QfmToken token) {
  QfmImpersonation impersonation(token);
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  return QfmStampFromUnix(now.tv_sec);
}

DWORD QfmErrorModeBegin(QfmToken token) {
  QfmImpersonation impersonation(token);
  if (impersonation.Error() != ERROR_SUCCESS) return kQfmErrorModeImpersonationFailed;
  return g_qfmErrorMode.exchange(kQfmErrorModeQuiet);
}

void QfmErrorModeEnd(DWORD previousMode, QfmToken token) {
  QfmImpersonation impersonation(token);
  if (impersonation.Error() != ERROR_SUCCESS) return;
  g_qfmErrorMode.store(previousMode);
}

// --- Shared descriptor helpers ---------------------------------------------------------

DWORD QfmFdRead(int fd, void* buffer, std::uint32_t size, std::uint32_t* count) {
  ssize_t n;
  while ((n = read(fd, buffer, size)) < 0 && errno == EINTR) {
  }
  if (n < 0) return QfmErrnoResult(errno);
  *count = static_cast<std::uint32_t>(n);
  return ERROR_SUCCESS;
}

DWORD QfmFdWrite(int fd, const void* buffer, std::uint32_t size, std::uint32_t* written) {
  ssize_t n;
  while ((n = write(fd, buffer, size)) < 0 && errno == EINTR) {
  }
  if (n < 0) return QfmErrnoResult(errno);
  *written = static_cast<std::uint32_t>(n);
  return ERROR_SUCCESS;
}

DWORD QfmFdSeek(int fd, std::int64_t offset, DWORD method, std::uint64_t* position) {
  const int whence = method == 0 ? SEEK_SET : method == 1 ? SEEK_CUR : method == 2 ? SEEK_END : -1;
  if (whence < 0) return ERROR_INVALID_PARAMETER;
  const off_t r = lseek(fd, static_cast<off_t>(offset), whence);
  if (r < 0) return errno == EINVAL ? ERROR_NEGATIVE_SEEK : QfmErrnoResult(errno);
  *position = static_cast<std::uint64_t>(r);
  return ERROR_SUCCESS;
}

DWORD QfmFdSize(int fd, std::uint64_t* size) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return QfmErrnoResult(errno);
  *size = static_cast<std::uint64_t>(st.st_size);
  return ERROR_SUCCESS;
}

DWORD QfmFdSetTimes(int fd, const FILETIME* lastAccess, const FILETIME* lastWrite) {
  struct timespec times[2];
  const FILETIME* given[2] = {lastAccess, lastWrite};
  for (int i = 0; i < 2; ++i) {
    if (!given[i] || (given[i]->dwLowDateTime == 0 && given[i]->dwHighDateTime == 0)) {
      times[i].tv_sec = 0;
      times[i].tv_nsec = UTIME_OMIT;
      continue;
    }
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
    QfmFileTimeToUnix(*given[i], &seconds, &nanoseconds);
    times[i].tv_sec = static_cast<time_t>(seconds);
    times[i].tv_nsec = static_cast<long>(nanoseconds);
  }
  if (futimens(fd, times) != 0) return QfmErrnoResult(errno);
  return ERROR_SUCCESS;
}

DWORD QfmFdListFolder(int folderFd, std::vector<std::string>* names) {
  names->clear();
  const int copy = fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return QfmErrnoResult(errno);
  DIR* dir = fdopendir(copy);
  if (!dir) {
    const int e = errno;
    close(copy);
    return QfmErrnoResult(e);
  }
  rewinddir(dir);
  errno = 0;
  while (const dirent* d = readdir(dir)) {
    if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0) {
      names->emplace_back(d->d_name);
    }
    errno = 0;
  }
  const int e = errno;
  closedir(dir);
  return e == 0 ? ERROR_SUCCESS : QfmErrnoResult(e);
}

bool QfmBeneathParts(std::string_view relative, std::vector<std::string>* parts) {
  parts->clear();
  if (relative.empty() || relative[0] == '\\' || relative[0] == '/') return false;
  if (relative.find_first_of(std::string_view(":\0", 2)) != std::string_view::npos) return false;
  std::size_t i = 0;
  while (i <= relative.size()) {
    std::size_t j = relative.find_first_of("\\/", i);
    if (j == std::string_view::npos) j = relative.size();
    const std::string_view part = relative.substr(i, j - i);
    if (part == "..") return false;
    if (!part.empty() && part != ".") parts->emplace_back(part);
    i = j + 1;
  }
  return !parts->empty();
}

// --- Backend choice --------------------------------------------------------------------

namespace {
std::atomic<QfmFsBackend*> g_qfmBackend{nullptr};
}  // namespace

QfmFsBackend& QfmFsCurrent() {
  QfmFsBackend* b = g_qfmBackend.load();
  return b ? *b : QfmPosixBackend();
}

void QfmFsUse(QfmFsBackend* backend) { g_qfmBackend.store(backend); }
