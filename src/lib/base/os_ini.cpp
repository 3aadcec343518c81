#include "lib/base/os_ini.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "lib/base/kx_format.h"
#include "lib/base/kx_text.h"
#include "lib/base/kx_textconv.h"
#include "lib/base/os_sysinfo.h"
#include "platform/sys/error.h"
#include "platform/sys/ini.h"

namespace {

constexpr char kDefaultPathA[] = "Pelgar.INI";
constexpr WCHAR kDefaultPathW[] = u"Pelgar.INI";
constexpr std::size_t kPathCells = kOsIniPathChars + 1;
constexpr std::size_t kDebugPiece = 1024;

// Both forms always name the same file: a change is taken only when both can hold it.
// They are changed during start-up, before any engine thread reads settings.
char g_pathA[kPathCells] = "Pelgar.INI";
WCHAR g_pathW[kPathCells] = u"Pelgar.INI";

bool TracerAttached() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("TracerPid:", 0) == 0) return std::strtol(line.c_str() + 10, nullptr, 10) != 0;
  }
  return false;
}

// The stand-in for handing text to an attached debugger: with a tracer present the text
// goes to standard error, otherwise nowhere.
void DebuggerOutput(const char* text) {
  static const bool attached = TracerAttached();
  if (attached && text) std::fputs(text, stderr);
}

std::atomic<OsDebugRoutine> g_debugRoutine{DebuggerOutput};

// Collects code-page text and hands it to the debug routine in pieces of at most 1024 bytes.
struct DebugSink : KxFormatSink {
  OsDebugRoutine routine = nullptr;
  std::size_t used = 0;
  char buffer[kDebugPiece + 1];

  void Flush() {
    if (used == 0) return;
    buffer[used] = 0;
    routine(buffer);
    used = 0;
  }
};

bool DebugWrite(KxFormatSink* base, const char* text, std::size_t count) {
  auto* sink = static_cast<DebugSink*>(base);
  for (std::size_t i = 0; i < count; ++i) {
    if (text[i] == 0) continue;  // the routine takes terminated text
    sink->buffer[sink->used++] = text[i];
    if (sink->used == kDebugPiece) sink->Flush();
  }
  return true;
}

void DebugFormat(const void* format, const void* formatEnd, std::uint32_t flags,
                 va_list arguments) {
  LastErrorKeeper keepLastError;
  OsDebugRoutine routine = g_debugRoutine.load(std::memory_order_acquire);
  if (!routine || !format) return;
  DebugSink sink;
  KxSinkInitCp(&sink, DebugWrite, flags);
  sink.routine = routine;
  va_list copy;
  va_copy(copy, arguments);
  KxFormatLines(&sink, format, formatEnd, copy);
  va_end(copy);
  sink.Flush();
}

const char* OrNull(const char* text) { return text ? text : "(null)"; }
const WCHAR* OrNull(const WCHAR* text) { return text ? text : u"(null)"; }

}  // namespace

const char* OsIniPathA() { return g_pathA; }
const WCHAR* OsIniPathW() { return g_pathW; }

std::uint32_t OsIniReadA(const char* section, const char* key, const char* defaultText,
                         char* buffer, std::uint32_t size) {
  size = std::min<std::uint32_t>(size, 0x7FFFFFFF);
  if (!buffer || size == 0) {
    OsDebugPrintf("\n%s: [%s] %s=\"%s\" (def: %s) ", g_pathA, OrNull(section), OrNull(key), "",
                  OrNull(defaultText));
    return 0;
  }
  GetPrivateProfileStringA(section, key, defaultText, buffer, size, g_pathA);
  OsDebugPrintf("\n%s: [%s] %s=\"%s\" (def: %s) ", g_pathA, OrNull(section), OrNull(key), buffer,
                OrNull(defaultText));
  return static_cast<std::uint32_t>(StrLenBounded(buffer, size));
}

std::uint32_t OsIniReadW(const WCHAR* section, const WCHAR* key, const WCHAR* defaultText,
                         WCHAR* buffer, std::uint32_t size) {
  size = std::min<std::uint32_t>(size, 0x7FFFFFFF);
  if (!buffer || size == 0) {
    OsDebugPrintfW(u"\n%s: [%s] %s=\"%s\" (def: %s) ", g_pathW, OrNull(section), OrNull(key),
                   u"", OrNull(defaultText));
    return 0;
  }
  GetPrivateProfileStringW(section, key, defaultText, buffer, size, g_pathW);
  OsDebugPrintfW(u"\n%s: [%s] %s=\"%s\" (def: %s) ", g_pathW, OrNull(section), OrNull(key),
                 buffer, OrNull(defaultText));
  return static_cast<std::uint32_t>(WStrLenBounded(buffer, size));
}

std::uint32_t OsIniRead(const void* section, const void* key, const void* defaultText,
                        void* buffer, std::uint32_t size) {
  OsVersionInit();
  if (OsSysInfo.wideMode) {
    return OsIniReadW(static_cast<const WCHAR*>(section), static_cast<const WCHAR*>(key),
                      static_cast<const WCHAR*>(defaultText), static_cast<WCHAR*>(buffer), size);
  }
  return OsIniReadA(static_cast<const char*>(section), static_cast<const char*>(key),
                    static_cast<const char*>(defaultText), static_cast<char*>(buffer), size);
}

// Narrow file names are UTF-8, so the two forms convert through UTF-8. A path that either
// form cannot hold whole (too long, or not convertible back to itself) is refused rather
// than replaced by the bare file name in one form only.
bool OsIniSetPathA(const char* path) {
  if (!path || !*path) path = kDefaultPathA;
  OsDebugPrintf("\nPelgar.INI=\"%s\"\n   Chg To:\"%s\"...", g_pathA, path);
  const std::size_t length = StrLenBounded(path, kPathCells);
  if (length > kOsIniPathChars) {
    OsDebugText("Pelgar.INI path not changed: the path is too long.\r\n");
    return false;
  }
  if (std::strcmp(path, g_pathA) == 0) return true;

  WCHAR wide[kPathCells];
  const WCHAR* wideEnd = Utf8ToUtf16(wide, wide + kPathCells, path, path + length + 1);
  char back[kPathCells];
  Utf16ToUtf8(back, back + kPathCells, wide, wideEnd + 1);
  if (wideEnd == wide || wideEnd == wide + kOsIniPathChars || std::strcmp(back, path) != 0) {
    OsDebugText("Pelgar.INI path not changed: the wide form cannot hold it.\r\n");
    return false;
  }
  std::memcpy(g_pathA, path, length + 1);
  std::copy(static_cast<const WCHAR*>(wide), wideEnd + 1, g_pathW);
  OsDebugText("Pelgar.INI path changed ok.\r\n");
  return true;
}

bool OsIniSetPathW(const WCHAR* path) {
  if (!path || !*path) path = kDefaultPathW;
  OsDebugPrintfW(u"\nPelgar.INI=\"%s\"\n   Chg To:\"%s\"...", g_pathW, path);
  const std::size_t length = WStrLenBounded(path, kPathCells);
  if (length > kOsIniPathChars) {
    OsDebugText("Pelgar.INI path not changed: the path is too long.\r\n");
    return false;
  }
  if (std::equal(path, path + length + 1, g_pathW)) return true;

  char narrow[kPathCells];
  const char* narrowEnd = Utf16ToUtf8(narrow, narrow + kPathCells, path, path + length + 1);
  WCHAR back[kPathCells];
  const WCHAR* backEnd = Utf8ToUtf16(back, back + kPathCells, narrow, narrowEnd + 1);
  const bool same = static_cast<std::size_t>(backEnd - back) == length &&
                    std::equal(path, path + length, back);
  if (narrowEnd == narrow || narrowEnd == narrow + kOsIniPathChars || !same) {
    OsDebugText("Pelgar.INI path not changed: the narrow form cannot hold it.\r\n");
    return false;
  }
  std::copy(path, path + length + 1, g_pathW);
  std::memcpy(g_pathA, narrow, static_cast<std::size_t>(narrowEnd - narrow) + 1);
  OsDebugText("Pelgar.INI path changed ok.\r\n");
  return true;
}

bool OsIniSetPath(const void* path) {
  OsVersionInit();
  if (OsSysInfo.wideMode) return OsIniSetPathW(static_cast<const WCHAR*>(path));
  return OsIniSetPathA(static_cast<const char*>(path));
}

OsDebugRoutine OsDebugSetRoutine(OsDebugRoutine routine) {
  return g_debugRoutine.exchange(routine, std::memory_order_acq_rel);
}

void OsDebugText(const char* text) {
  LastErrorKeeper keepLastError;
  OsDebugRoutine routine = g_debugRoutine.load(std::memory_order_acquire);
  if (routine && text) routine(text);
}

void OsDebugTextW(const WCHAR* text) {
  LastErrorKeeper keepLastError;
  OsDebugRoutine routine = g_debugRoutine.load(std::memory_order_acquire);
  if (!routine || !text) return;
  char piece[kDebugPiece + 1];
  std::size_t used = 0;
  for (; *text; ++text) {
    const char low = static_cast<char>(*text & 0xFF);
    if (low == 0) continue;
    piece[used++] = low;
    if (used == kDebugPiece) {
      piece[used] = 0;
      routine(piece);
      used = 0;
    }
  }
  if (used) {
    piece[used] = 0;
    routine(piece);
  }
}

void OsDebugVPrintf(const char* format, va_list arguments) {
  if (!format) return;
  DebugFormat(format, format + std::strlen(format) + 1, kKxFormatCpBuffer, arguments);
}

void OsDebugVPrintfW(const WCHAR* format, va_list arguments) {
  if (!format) return;
  DebugFormat(format, format + std::char_traits<char16_t>::length(format) + 1,
              kKxFormatUtf16Buffer, arguments);
}

void OsDebugPrintf(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  OsDebugVPrintf(format, arguments);
  va_end(arguments);
}

void OsDebugPrintfW(const WCHAR* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  OsDebugVPrintfW(format, arguments);
  va_end(arguments);
}
