#include "lib/kx/kx_trace_opener.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "lib/base/qtl_trace.h"
#include "platform/sys/error.h"
#include "platform/sys/file_mapping.h"
#include "platform/sys/ini.h"
#include "platform/sys/memory.h"
#include "platform/sys/sync.h"

namespace {

// A view of at most this many bytes holds no text after the 9-byte header worth having.
constexpr std::uint32_t kSmallestUsable = 10;

constexpr char kWarningSessionOnly[] =
    "Warning: Log will only include this session, run as administrator to avoid!";
constexpr char kErrorOpening[] = "Error opening shared memory for log";
constexpr char kErrorMapping[] = "Error mapping log shared log memory";
constexpr char kErrorSize[] = "Log shared memory is 0 or unknown size";
constexpr char kErrorFresh[] = "Error initializing fresh log";
constexpr char kErrorHeader[] = "In memory log header is bad";

struct OpenerState {
  HANDLE mapping = nullptr;
  std::uint8_t* view = nullptr;
  std::uint32_t usableSize = 0;
  bool writable = false;
  const char* message = nullptr;
};

OpenerState g_state;

std::uint32_t RingSizeWord(const std::uint8_t* view) {
  std::uint32_t value;
  std::memcpy(&value, view, 4);
  return value;
}

std::atomic_ref<std::uint32_t> HeaderWord(std::uint8_t* view, std::size_t offset) {
  return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(view + offset));
}

bool HeaderUsable() {
  return g_state.view &&
         std::min(RingSizeWord(g_state.view), g_state.usableSize) > kSmallestUsable;
}

std::uint32_t ConfiguredBytes() {
  const INT kb = static_cast<INT>(
      GetPrivateProfileIntW(u"QTL", u"QTLLOGKB", kTraceLogDefaultKb, u"Pelgar.INI"));
  const INT clamped =
      kb < kTraceLogMinimumKb || kb > kTraceLogMaximumKb ? kTraceLogDefaultKb : kb;
  return static_cast<std::uint32_t>(clamped) * 1000u;
}

HANDLE CreateLogMapping(const WCHAR* name, std::uint32_t size, bool* created) {
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, name);
  *created = mapping && GetLastError() != ERROR_ALREADY_EXISTS;
  return mapping;
}

void Release() {
  if (g_state.view) UnmapViewOfFile(g_state.view);
  if (g_state.mapping) CloseHandle(g_state.mapping);
  g_state.view = nullptr;
  g_state.mapping = nullptr;
  g_state.usableSize = 0;
  g_state.writable = false;
}

}  // namespace

int OpenTraceLog() {
  CloseTraceLog();
  const std::uint32_t size = ConfiguredBytes();

  // The files behind the names are the user's own (mode 0600), which stands in for the
  // access list that lets the interactive user and the system accounts in.
  bool created = false;
  HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, kQtlLogLocalName);
  if (!mapping) {
    mapping = CreateLogMapping(kQtlLogGlobalName, size, &created);
    if (!mapping) {
      g_state.message = kWarningSessionOnly;
      mapping = CreateLogMapping(kQtlLogLocalName, size, &created);
    }
  }
  if (!mapping) {
    g_state.message = kErrorOpening;
    return 0;
  }
  g_state.mapping = mapping;

  const DWORD access = created ? FILE_MAP_READ | FILE_MAP_WRITE : FILE_MAP_READ;
  auto* view = static_cast<std::uint8_t*>(MapViewOfFile(mapping, access, 0, 0, 0));
  if (!view) {
    Release();
    g_state.message = kErrorMapping;
    return 0;
  }
  g_state.view = view;
  g_state.writable = created;

  const std::size_t mapped = std::min<std::size_t>(pgr::sys::MappedViewSize(view), 0xFFFFFFFFu);
  if (mapped <= kSmallestUsable) {
    Release();
    g_state.message = kErrorSize;
    return 0;
  }
  g_state.usableSize = static_cast<std::uint32_t>(created ? std::min<std::size_t>(mapped, size)
                                                          : mapped);
  return created ? kTraceLogCreated : kTraceLogExisting;
}

int InitTraceLog() {
  const int result = OpenTraceLog();
  if (result == 0) return 0;
  if (result < 0) {
    if (!g_state.view || g_state.usableSize <= kSmallestUsable) {
      g_state.message = kErrorFresh;
      return 0;
    }
    // An engine that found the new mapping first may already have set the header and
    // written into the ring, so the header is set only where it is still zero, as the
    // engine's own opener does. The ring bytes are never cleared.
    std::uint32_t zero = 0;
    HeaderWord(g_state.view, 0).compare_exchange_strong(zero, g_state.usableSize);
    zero = 0;
    HeaderWord(g_state.view, 4).compare_exchange_strong(zero, kQtlLogHeaderSize);
    return result;
  }
  if (!HeaderUsable()) {
    g_state.message = kErrorHeader;
    return 0;
  }
  return result;
}

bool ResetTraceLog() {
  // A log another process created is mapped read-only; writing its header would fault.
  if (!g_state.view || !g_state.writable || g_state.usableSize <= kSmallestUsable) return false;
  HeaderWord(g_state.view, 0).store(g_state.usableSize);
  HeaderWord(g_state.view, 4).store(kQtlLogHeaderSize);
  g_state.view[8] = 0;
  return true;
}

bool IsTraceLogValid() { return HeaderUsable(); }

void CloseTraceLog() {
  Release();
  g_state.message = nullptr;
}

const char* TraceLogMessage() { return g_state.message; }
const std::uint8_t* TraceLogView() { return g_state.view; }
std::uint32_t TraceLogUsableSize() { return g_state.usableSize; }
