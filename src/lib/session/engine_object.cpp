#include "lib/session/engine_object.h"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/base/kx_format.h"
#include "lib/base/kx_text.h"
#include "lib/base/kx_textconv.h"
#include "lib/base/os_lock.h"
#include "lib/kx/kx_string.h"
#include "lib/session/engine_events.h"
#include "lib/session/session_testing.h"
#include "platform/sys/error.h"
#include "platform/sys/shell_folders.h"

std::int32_t Kx::OnStatus(std::uint32_t, KxErrorStatus*) { return 0; }
bool Kx::ProcessEventI(KxEvent*) { return false; }
const WCHAR* Kx::GetStatusText(std::uint32_t) { return nullptr; }
const char* Kx::GetClassName() const { return "Kx"; }

bool Kx::IsKindOf() const {
  const char* name = GetClassName();
  return name == nullptr || (name[0] == 'K' && name[1] == 'x');
}

bool Kx::ProcessEvent(KxEvent* event) {
  if (event == nullptr || !event->IsValid()) return false;
  return ProcessEventI(event);
}

bool KxIsClass(const Kx* object, const char* name) {
  if (object == nullptr || name == nullptr) return false;
  const char* own = object->GetClassName();
  return own != nullptr && std::strcmp(own, name) == 0;
}

void KxTask::Done() { delete this; }

KxSyncTask::~KxSyncTask() { OsHandleClose(completion_); }
void KxSyncTask::Run() {
  if (task_) task_->Run();
}
void KxSyncTask::Done() {
  if (task_) task_->Done();
  completed_ = true;
  // Last touch: the caller may leave (and this object end) as soon as it is signalled.
  OsEventSignal(completion_);
}
void KxSyncTask::Abandon() { OsEventSignal(completion_); }

// ---- debug trace ----

namespace {
std::atomic<KxDebugSink*> g_debugSink{nullptr};
}

KxDebugSink* KxSetDebugSink(KxDebugSink* sink) { return g_debugSink.exchange(sink); }

void KxDebugTrace(const char* format, ...) {
  KxDebugSink* sink = g_debugSink.load(std::memory_order_acquire);
  if (sink == nullptr || format == nullptr) return;
  char text[4096];
  va_list arguments;
  va_start(arguments, format);
  StrVPrintfBounded(text, text + sizeof text, format, arguments);
  va_end(arguments);
  sink->Text(text);
}

// ---- fixed-buffer texts ----

std::size_t KxTextToWide(const char* source, WCHAR* destination, std::size_t size) {
  const std::size_t units = size / sizeof(WCHAR);
  if (destination == nullptr || units == 0) return 0;
  if (source == nullptr) {
    destination[0] = 0;
    return 0;
  }
  const std::size_t length = std::strlen(source);
  WCHAR* end = AnsiToUtf16(destination, destination + units, source, source + length + 1);
  return static_cast<std::size_t>(end - destination);
}

std::size_t KxWideCopyFill(const WCHAR* source, WCHAR* destination, std::size_t size) {
  const std::size_t units = size / sizeof(WCHAR);
  if (destination == nullptr || units == 0) return 0;
  std::size_t copied = 0;
  if (source != nullptr) {
    while (copied + 1 < units && source[copied] != 0) {
      destination[copied] = source[copied];
      ++copied;
    }
  }
  for (std::size_t i = copied; i < units; ++i) destination[i] = 0;
  return copied;
}

std::size_t KxWideToText(const WCHAR* source, char* destination, std::size_t size) {
  if (destination == nullptr || size == 0) return 0;
  if (source == nullptr) {
    destination[0] = 0;
    return 0;
  }
  std::size_t length = 0;
  while (source[length] != 0) ++length;
  char* end = Utf16ToAnsi(destination, destination + size, source, source + length + 1);
  return static_cast<std::size_t>(end - destination);
}

namespace {
// At most `characters` characters of the source; the field holds characters + 1 bytes, so
// a code page with one byte per character always fits them.
void TextToField(char* destination, const WCHAR* source, std::size_t characters) {
  if (destination == nullptr) return;
  destination[0] = 0;
  if (source == nullptr) return;
  std::size_t length = 0;
  while (length < characters && source[length] != 0) ++length;
  kx_counted::Utf16ToAnsi(destination, destination + characters + 1, source, length);
}
}  // namespace

void KxTextToField16(char* destination, const WCHAR* source) {
  TextToField(destination, source, 16);
}
void KxTextToField33(char* destination, const WCHAR* source) {
  TextToField(destination, source, 33);
}
void KxTextToField64(char* destination, const WCHAR* source) {
  TextToField(destination, source, 64);
}
void KxTextToField511(char* destination, const WCHAR* source) {
  TextToField(destination, source, 511);
}

KxByteRange KxByteRangeOf(const char* text) {
  KxByteRange range;
  range.data = text;
  range.length = text ? std::strlen(text) : 0;
  return range;
}

const WCHAR* KxLocalHostName() {
  // Filled once; a second thread racing the first writes the same text.
  static KxString* name = [] {
    char buffer[256] = {};
    if (gethostname(buffer, sizeof buffer - 1) != 0) buffer[0] = 0;
    return new KxString(buffer, true);
  }();
  return name->GetWide();
}

// ---- local user identity ----

namespace {

constexpr DWORD kNameBuffer = 514;

bool NoAccountName(WCHAR*, DWORD*) { return false; }  // no domain accounts here

bool SystemUserName(WCHAR* buffer, DWORD* size) { return GetUserNameW(buffer, size) != 0; }

bool SystemComputerName(WCHAR* buffer, DWORD* size) {
  return GetComputerNameW(buffer, size) != 0;
}

// The account's full name: the first comma-separated field of its comment.
bool SystemDisplayName(WCHAR* buffer, DWORD* size) {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> storage(16384);
  if (getpwuid_r(geteuid(), &entry, storage.data(), storage.size(), &found) != 0 ||
      found == nullptr || entry.pw_gecos == nullptr) {
    return false;
  }
  std::size_t length = 0;
  while (entry.pw_gecos[length] != 0 && entry.pw_gecos[length] != ',') ++length;
  if (length == 0) return false;
  WCHAR* end = kx_counted::Utf8ToUtf16(buffer, buffer + *size, entry.pw_gecos, length);
  *size = static_cast<DWORD>(end - buffer);
  return true;
}

const KxIdentitySources kSystemSources = {NoAccountName, SystemUserName, SystemComputerName,
                                          SystemDisplayName};
std::atomic<const KxIdentitySources*> g_identitySources{&kSystemSources};

WCHAR* WideDup(const WCHAR* begin, std::size_t length) {
  auto* copy = static_cast<WCHAR*>(std::malloc((length + 1) * sizeof(WCHAR)));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, begin, length * sizeof(WCHAR));
  copy[length] = 0;
  return copy;
}

std::size_t WideLength(const WCHAR* text, std::size_t limit) {
  std::size_t length = 0;
  while (length < limit && text[length] != 0) ++length;
  return length;
}

// Asks one source into the buffer; the name's length, 0 when none (or one too long).
std::size_t Ask(bool (*source)(WCHAR*, DWORD*), WCHAR* buffer) {
  buffer[0] = 0;
  DWORD size = kNameBuffer;
  if (source == nullptr || !source(buffer, &size)) return 0;
  buffer[kNameBuffer - 1] = 0;
  const std::size_t length = WideLength(buffer, kNameBuffer);
  return length < kNameBuffer - 1 ? length : 0;
}

}  // namespace

void KxSetIdentitySourcesForTest(const KxIdentitySources* sources) {
  g_identitySources.store(sources ? sources : &kSystemSources);
}

KxUserIdentity::~KxUserIdentity() { Reset(); }

void KxUserIdentity::Reset() {
  std::free(userName_);
  std::free(displayName_);
  std::free(domain_);
  std::free(extra_);
  userName_ = displayName_ = domain_ = extra_ = nullptr;
  for (auto& value : values_) value = -1;
  lastValue_ = 0;
  loaded_ = false;
  blocked_ = false;
}

bool KxUserIdentity::Query() {
  if (loaded_ || blocked_) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  Reset();
  const KxIdentitySources* sources = g_identitySources.load();
  WCHAR buffer[kNameBuffer];

  const std::size_t account = Ask(sources->accountName, buffer);
  if (account > 0) {
    std::size_t slash = 0;
    while (slash < account && buffer[slash] != u'\\') ++slash;
    if (slash > 0 && slash + 1 < account) {
      domain_ = WideDup(buffer, slash);
      userName_ = WideDup(buffer + slash + 1, account - slash - 1);
      loaded_ = domain_ != nullptr && userName_ != nullptr;
    }
  }
  if (!loaded_) {
    std::free(domain_);
    std::free(userName_);
    domain_ = userName_ = nullptr;
    const std::size_t user = Ask(sources->userName, buffer);
    if (user > 0) {
      userName_ = WideDup(buffer, user);
      loaded_ = userName_ != nullptr;
    }
    const std::size_t computer = Ask(sources->computerName, buffer);
    if (computer > 0) domain_ = WideDup(buffer, computer);
  }
  if (!loaded_) return false;
  const std::size_t display = Ask(sources->displayName, buffer);
  displayName_ = display > 0 ? WideDup(buffer, display)
                             : WideDup(userName_, WideLength(userName_, kNameBuffer));
  return true;
}

const WCHAR* KxUserIdentity::GetUserName() {
  if (!loaded_) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return userName_;
}

const WCHAR* KxUserIdentity::GetDomain() {
  if (!loaded_) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return domain_;
}

const WCHAR* KxUserIdentity::GetDisplayName() {
  if (!loaded_) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (displayName_ != nullptr) return displayName_;
  if (userName_ != nullptr) return userName_;
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return nullptr;
}
