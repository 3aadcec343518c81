// Remote handles for windows of another instance, and the sharing of our own.

#include "platform/ui/remote_window.h"

#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

#include "platform/sys/error.h"
#include "platform/sys/single_instance.h"
#include "platform/sys/wire_le.h"
#include "platform/ui/message.h"
#include "platform/ui/window.h"

namespace pgr::ui {
namespace {

// Remote handles: bit 31 set, so the window table never takes them for its own (its
// handles stay below it); the low bits index the table of remote classes, from 1.
constexpr std::uintptr_t kRemoteBit = 0x80000000u;
// The index plus one has to fit in the handle's low 16 bits, with zero reserved as invalid.
constexpr std::size_t kRemoteLimit = 0xFFFF;
// An 8-byte data id and a 4-byte length come before the WM_COPYDATA bytes.
constexpr std::size_t kCopyHeader = 12;
// wParam and lParam, 8 bytes each.
constexpr std::size_t kPlainBlock = 16;
// WM_NULL, WM_CLOSE.
constexpr UINT kNull = 0x0000;
constexpr UINT kClose = 0x0010;

// Folds ASCII letters only, so "Main" and "MAIN" match while other letters must be identical.
// Comparisons in this layer have to use folded names on both sides.
std::u16string FoldClass(const WCHAR* name) {
  std::u16string r;
  for (; *name; ++name) {
    WCHAR c = *name;
    if (c >= u'a' && c <= u'z') c = static_cast<WCHAR>(c - u'a' + u'A');
    r.push_back(c);
  }
  return r;
}

// The mutex guards every field and is never held across a call into the instance channel.
// remoteClasses only grows, so an index inside a handle stays valid for the life of the process.
struct Tables {
  std::mutex mutex;
  // Remote handle index - 1 -> the class as the finder spelled it.
  std::vector<std::u16string> remoteClasses;
  // Our shared windows: the window -> its advertisement, and the folded classes.
  std::map<HWND, HANDLE> shared;
  std::map<std::u16string, HWND> sharedClasses;
  bool listening = false;
};

Tables& T() {
  static Tables* tables = new Tables;  // outlives static teardown, as the window table
  return *tables;
}

// Handle 0x80000001 means entry 0. The name is copied out, so callers use it without holding the
// lock.
bool RemoteClass(HWND hwnd, std::u16string* cls) {
  const auto v = reinterpret_cast<std::uintptr_t>(hwnd);
  if ((v & ~std::uintptr_t{0xFFFF}) != kRemoteBit || (v & 0xFFFF) == 0) return false;
  Tables& t = T();
  std::lock_guard lock(t.mutex);
  const std::size_t index = (v & 0xFFFF) - 1;
  if (index >= t.remoteClasses.size()) return false;
  *cls = t.remoteClasses[index];
  return true;
}

// Hears of every destroyed window, so one that was never shared simply returns. Both maps have to
// lose the window, or its class could not be shared again.
void OnSharedWindowDestroyed(HWND hwnd) {
  HANDLE advertisement = nullptr;
  {
    Tables& t = T();
    std::lock_guard lock(t.mutex);
    auto it = t.shared.find(hwnd);
    if (it == t.shared.end()) return;
    advertisement = it->second;
    t.shared.erase(it);
    for (auto c = t.sharedClasses.begin(); c != t.sharedClasses.end(); ++c) {
      if (c->second == hwnd) {
        t.sharedClasses.erase(c);
        break;
      }
    }
  }
  // Closed after the lock is released, using the copy taken above.
  CloseHandle(advertisement);
}

// Runs on a thread of its own per message; the window is reached through the layer's
// cross-thread send and post, so it is served on the GUI thread.
LONG ReceiveForWindow(HWND hwnd, DWORD message, const std::vector<BYTE>& block,
                      pgr::sys::InstanceDelivery delivery) {
  detail::RemoteMessage m;
  if (!detail::DecodeRemoteMessage(message, block.data(), block.size(), &m)) {
    // Any LONG could be a genuine answer, so a refusal is thrown instead of returned.
    throw std::runtime_error("message refused");
  }
  if (delivery == pgr::sys::InstanceDelivery::Posted) {
    // A posted WM_COPYDATA is dropped: its bytes live in m, which is gone before a posted message
    // would be handled.
    if (message != WM_COPYDATA) PostMessageW(hwnd, m.message, m.wParam, m.lParam);
    return 0;
  }
  if (message == WM_COPYDATA) {
    // Points into m, which outlives the synchronous send below. Empty data is passed as a null
    // pointer.
    COPYDATASTRUCT copy{m.copyId, static_cast<DWORD>(m.copyData.size()),
                        m.copyData.empty() ? nullptr : m.copyData.data()};
    return static_cast<LONG>(SendMessageW(hwnd, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy)));
  }
  return static_cast<LONG>(SendMessageW(hwnd, m.message, m.wParam, m.lParam));
}

// Errors that mean nobody is listening any more are reported as a vanished window; others, such as
// a timeout, pass unchanged.
DWORD WindowError(DWORD channelError) {
  switch (channelError) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_CONNECTION_REFUSED:
    case ERROR_BROKEN_PIPE: return ERROR_INVALID_WINDOW_HANDLE;
    default: return channelError;
  }
}

}  // namespace

BOOL ShareWindowWithOtherInstances(HWND hwnd) {
  if (!IsWindow(hwnd) || GetParent(hwnd) != nullptr ||
      (GetWindowLongW(hwnd, GWL_STYLE) & WS_CHILD)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Room for 256 characters and the terminator.
  WCHAR name[257] = {};
  if (GetClassNameW(hwnd, name, 257) <= 0) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  Tables& t = T();
  const std::u16string folded = FoldClass(name);
  {
    std::lock_guard lock(t.mutex);
    // Has to come before the class test, which would otherwise find the window's own entry and
    // report a conflict.
    if (t.shared.count(hwnd)) return TRUE;
    if (t.sharedClasses.count(folded)) {
      SetLastError(ERROR_ALREADY_EXISTS);
      return FALSE;
    }
    // One listener serves all shared windows, so it is added only on the first share.
    if (!t.listening) {
      detail::AddWindowDestroyListener(OnSharedWindowDestroyed);
      t.listening = true;
    }
  }
  // Messages may arrive before the maps below are filled, so the callback depends on the window
  // handle alone. The lock is open between the check above and the entry below; the GUI-thread
  // rule keeps a second share out of that gap.
  HANDLE advertisement = pgr::sys::AdvertiseInstanceWindow(
      name,
      [hwnd](DWORD message, const std::vector<BYTE>& block, pgr::sys::InstanceDelivery delivery) {
        return ReceiveForWindow(hwnd, message, block, delivery);
      });
  if (!advertisement) return FALSE;
  std::lock_guard lock(t.mutex);
  t.shared.emplace(hwnd, advertisement);
  t.sharedClasses.emplace(folded, hwnd);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

bool IsRemoteWindowHandle(HWND hwnd) {
  std::u16string cls;
  return RemoteClass(hwnd, &cls);
}

namespace detail {

// Asked by both the encoder and the decoder, so a sender's choice of message is checked again on
// arrival.
bool CrossesInstances(UINT message) {
  return message == kNull || message == kClose || message == WM_COPYDATA ||
         (message >= WM_USER && message <= 0xFFFF);
}

HWND FindRemoteWindow(const WCHAR* className) {
  // A class atom is a small number in place of a pointer, so it has to be ruled out before
  // className[0] is read.
  if (className == nullptr || (reinterpret_cast<std::uintptr_t>(className) >> 16) == 0 ||
      className[0] == 0) {
    return nullptr;
  }
  const std::u16string folded = FoldClass(className);
  Tables& t = T();
  {
    std::lock_guard lock(t.mutex);
    // Our own shared window is never a window of another process.
    if (t.sharedClasses.count(folded)) return nullptr;
  }
  // The look-up leaves the caller's last error as it was, whether or not an instance is found.
  const DWORD before = GetLastError();
  if (!pgr::sys::FindInstanceByWindowClass(className)) {
    SetLastError(before);
    return nullptr;
  }
  SetLastError(before);
  std::lock_guard lock(t.mutex);
  // A class found before gets its earlier handle back, so repeated searches neither change the
  // handle nor grow the table.
  std::size_t index = 0;
  for (; index < t.remoteClasses.size(); ++index) {
    if (FoldClass(t.remoteClasses[index].c_str()) == folded) break;
  }
  if (index == t.remoteClasses.size()) {
    if (index >= kRemoteLimit) return nullptr;
    t.remoteClasses.emplace_back(className);
  }
  return reinterpret_cast<HWND>(kRemoteBit | (index + 1));
}

BOOL PostToRemoteWindow(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  std::u16string cls;
  if (!RemoteClass(hwnd, &cls)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Tested here because the encoder accepts WM_COPYDATA, which is valid for sends.
  if (message == WM_COPYDATA) {
    SetLastError(ERROR_MESSAGE_SYNC_ONLY);
    return FALSE;
  }
  std::vector<BYTE> block;
  // The encoder has already set the last error when it refuses.
  if (!EncodeRemoteMessage(message, wParam, lParam, &block)) return FALSE;
  if (!pgr::sys::PostToInstanceWindow(cls.c_str(), message, block.data(),
                                      static_cast<DWORD>(block.size()), kRemoteSendTimeout)) {
    SetLastError(WindowError(GetLastError()));
    return FALSE;
  }
  return TRUE;
}

bool SendToRemoteWindow(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, DWORD timeout,
                        LRESULT* result) {
  *result = 0;
  std::u16string cls;
  if (!RemoteClass(hwnd, &cls)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  std::vector<BYTE> block;
  if (!EncodeRemoteMessage(message, wParam, lParam, &block)) return false;
  LONG answer = 0;
  if (!pgr::sys::SendToInstanceWindow(cls.c_str(), message, block.data(),
                                      static_cast<DWORD>(block.size()), timeout, &answer)) {
    SetLastError(WindowError(GetLastError()));
    return false;
  }
  *result = static_cast<LRESULT>(answer);
  return true;
}

bool EncodeRemoteMessage(UINT message, WPARAM wParam, LPARAM lParam, std::vector<BYTE>* block) {
  block->clear();
  if (!CrossesInstances(message)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
  }
  if (message == WM_COPYDATA) {
    const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    // The header is taken from the limit rather than added to the caller's size, so the comparison
    // cannot wrap. A null lpData is fine when cbData is zero.
    if (copy == nullptr || (copy->cbData != 0 && copy->lpData == nullptr) ||
        copy->cbData > pgr::sys::kInstanceMessageLimit - kCopyHeader) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    // Five data bytes make a 17-byte block: id at 0, length at 8, data from 12.
    block->resize(kCopyHeader + copy->cbData);
    KxStoreLe64(block->data(), static_cast<std::uint64_t>(copy->dwData));
    KxStoreLe32(block->data() + 8, copy->cbData);
    if (copy->cbData) std::memcpy(block->data() + kCopyHeader, copy->lpData, copy->cbData);
    return true;
  }
  block->resize(kPlainBlock);
  KxStoreLe64(block->data(), static_cast<std::uint64_t>(wParam));
  KxStoreLe64(block->data() + 8, static_cast<std::uint64_t>(lParam));
  return true;
}

bool DecodeRemoteMessage(DWORD message, const BYTE* block, std::size_t size, RemoteMessage* out) {
  *out = RemoteMessage{};
  if (!CrossesInstances(message) || (size && block == nullptr)) return false;
  out->message = message;
  if (message == WM_COPYDATA) {
    // The header must be complete before its length field is read.
    if (size < kCopyHeader) return false;
    const std::uint32_t length = KxLoadLe32(block + 8);
    // The stated length must match exactly: a 17-byte block has to say 5, so neither missing nor
    // trailing bytes pass.
    if (length != size - kCopyHeader) return false;
    out->copyId = static_cast<ULONG_PTR>(KxLoadLe64(block));
    out->copyData.assign(block + kCopyHeader, block + size);
    return true;
  }
  if (size != kPlainBlock) return false;
  out->wParam = static_cast<WPARAM>(KxLoadLe64(block));
  out->lParam = static_cast<LPARAM>(KxLoadLe64(block + 8));
  return true;
}

}  // namespace detail
}  // namespace pgr::ui
