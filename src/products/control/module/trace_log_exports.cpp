#include "products/control/module/trace_log_exports.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "lib/base/ini_settings.h"
#include "lib/base/kx_wire_le.h"
#include "lib/base/qtl_trace.h"

namespace QRavix::ModuleLog {
namespace {

constexpr int kMaxFiles = 200;
constexpr std::uint32_t kPatchBlock = 64000;

// The engine calls the save from one thread at a time; these are plain process-wide words.
std::uint32_t g_lastPosition = 0;
std::uint32_t g_pendingBytes = 0;

}  // namespace

// First the part that is not a whole block, then whole blocks. The dump sits at a fixed name:
// as with the save itself, a link there is never followed and only a regular file is
// padded. The file is opened for reading first so that a read-only dump can be made
// writable through its own descriptor, then reopened through that descriptor, so the
// name is looked up once.
void PatchUpFile(const std::string& path, std::uint32_t length) {
  const int probe = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (probe < 0) return;
  struct stat info {};
  if (::fstat(probe, &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uint64_t>(info.st_size) >= length ||
      ((info.st_mode & S_IWUSR) == 0 && ::fchmod(probe, (info.st_mode & 07777) | S_IWUSR) != 0)) {
    ::close(probe);
    return;
  }
  const std::string self = "/proc/self/fd/" + std::to_string(probe);
  const int fd = ::open(self.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ::close(probe);
  if (fd < 0) return;
  static const std::string blanks(kPatchBlock, ' ');
  std::uint64_t missing = length - static_cast<std::uint64_t>(info.st_size);
  std::size_t piece = static_cast<std::size_t>(missing % kPatchBlock);
  if (piece == 0) piece = kPatchBlock;
  while (missing > 0) {
    const ssize_t wrote = ::write(fd, blanks.data(), piece);
    if (wrote <= 0) break;
    missing -= static_cast<std::uint64_t>(wrote);
    piece = static_cast<std::size_t>(std::min<std::uint64_t>(missing, kPatchBlock));
  }
  ::close(fd);
}

void WriteLog(const char* text) {
  if (text != nullptr) QtlLogText(text);
}

bool DumpLog(const char* path) {
  QtlLogText3("\r\nSabrel version: ", " (release)", "\r\n");
  char date[50];
  const std::time_t now = std::time(nullptr);
  std::tm local {};
  localtime_r(&now, &local);
  if (std::strftime(date, sizeof date, "Sabrel Log date: %Y-%m-%d, %H:%M:%S\r\n", &local) == 0) {
    date[0] = 0;
  }
  QtlLogText(date);
  return path != nullptr && QtlLogSaveToFile(path);
}

std::string RotationName(const std::string& path, int number) {
  // Only a '.' of the file name counts: folders named with a dot (~/.local) are common here.
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  char digits[16];
  std::snprintf(digits, sizeof digits, "%03d", number);
  // Built by pieces, not as a format: the path may hold '%'.
  return path.substr(0, dot) + digits + path.substr(dot);
}

void SaveQtlLog(bool force) {
  std::uint32_t viewSize = 0;
  const std::uint8_t* view = QtlLogGetBuffer(&viewSize);
  if (view == nullptr) return;
  const std::uint32_t size = KxLoadLe32(view);
  const std::uint32_t position = KxLoadLe32(view + 4);
  if (position < kQtlLogHeaderSize || position > size) return;  // not a ring we can read
  if (position >= g_lastPosition) {
    g_pendingBytes += position - g_lastPosition;
  } else {
    // The writer wrapped round the ring since the last look.
    g_pendingBytes += (position - kQtlLogHeaderSize) + (size - g_lastPosition);
  }
  g_lastPosition = position;
  if (g_pendingBytes <= (size / 16) * 15 && !force) return;
  g_pendingBytes = 0;

  int files = GetIniFileInt("QTL", "SaveLogToDiskFiles", 0);
  char pathBuffer[298] = {};
  GetIniFileString("QTL", "SaveLogToDiskPath", "", pathBuffer, sizeof pathBuffer);
  if (files > kMaxFiles) files = kMaxFiles;
  const std::string path = pathBuffer;
  if (files == 0 || path.empty()) return;

  std::string newest;
  if (files == 1) {
    std::remove(path.c_str());
    DumpLog(path.c_str());
    newest = path;
  } else {
    if (RotationName(path, 1).empty()) return;
    for (int i = files; i >= 1; --i) {
      const std::string name = RotationName(path, i);
      if (i == files) std::remove(name.c_str());
      if (i > 1) {
        std::rename(RotationName(path, i - 1).c_str(), name.c_str());
      } else {
        DumpLog(name.c_str());
        newest = name;
      }
    }
  }
  if (GetIniFileInt("QTL", "SaveLogPatchUp", 0) == 1 && size > kQtlLogHeaderSize) {
    PatchUpFile(newest, size - kQtlLogHeaderSize);
  }
}

std::uint32_t SaveQtlLogPendingBytes() { return g_pendingBytes; }

void ResetSaveQtlLogForTest() {
  g_lastPosition = 0;
  g_pendingBytes = 0;
}

}  // namespace QRavix::ModuleLog
