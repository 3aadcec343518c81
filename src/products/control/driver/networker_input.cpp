// The session driver's input requests: keys, characters and mouse events of the control
// window, each handed to the exec thread and waited for, where the remote-control
// session's senders run.

#include <map>
#include <memory>
#include <mutex>
#include <new>

#include "lib/remotecontrol/rc_session.h"
#include "platform/ui/keyboard.h"
#include "products/control/control_testing.h"
#include "products/control/driver/networker.h"
#include "products/control/driver/networker_task.h"
#include "products/control/engine/app_ravix.h"

namespace QRavix::X {

namespace {

constexpr DWORD kError = 1;               // not possible in this state
constexpr DWORD kErrInvalidStatus = 4098;  // remote control does not run
constexpr DWORD kErrNoSession = 4101;

constexpr std::int32_t kStatusIdle = 0, kStatusRcRunning = 6, kStatusClosing = 8;
constexpr std::int32_t kSessionClearedToGo = 9;

class RcSessionInput : public KxInputSink {
 public:
  explicit RcSessionInput(KxSessionSingleClientRc* session) : session_(session) {}
  std::int32_t Status() override { return session_->GetStatus(); }
  DWORD SendKeys(const BYTE* bytes, DWORD count) override { return session_->SendKeys(bytes, count); }
  DWORD SendUnicode(DWORD code, DWORD flags, DWORD kind) override {
    return session_->SendUnicode(code, flags, kind);
  }
  DWORD SendMouseEvent(DWORD message, int x, int y, DWORD keys) override {
    return session_->SendMouseEvent(message, x, y, keys);
  }
  KxSessionSingleClientRc* session() const { return session_; }

 private:
  KxSessionSingleClientRc* session_;
};

// One request as a task the exec thread runs while the caller waits; `handler` runs there.
template <typename F>
DWORD SendAndWait(Networker* driver, F handler) {
  return WaitOnExec(driver, std::move(handler), kError);
}

struct TestSinks {
  std::mutex lock;
  std::map<const Networker*, KxInputSink*> sinks;
};
// Ends with the library, so that unloading it loses nothing.
TestSinks& TheTestSinks() {
  static TestSinks t;
  return t;
}
KxInputSink* TestSinkOf(const Networker* driver) {
  TestSinks& t = TheTestSinks();
  std::lock_guard<std::mutex> g(t.lock);
  if (t.sinks.empty()) return nullptr;
  auto it = t.sinks.find(driver);
  return it == t.sinks.end() ? nullptr : it->second;
}

}  // namespace

void SetInputSinkForTest(Networker* driver, KxInputSink* sink) {
  TestSinks& t = TheTestSinks();
  std::lock_guard<std::mutex> g(t.lock);
  if (sink == nullptr) {
    t.sinks.erase(driver);
  } else {
    t.sinks[driver] = sink;
  }
}

KxInputSink* Networker::InputSink() {
  if (KxInputSink* test = TestSinkOf(this)) return test;
  KxSessionSingleClientRc* rc = RcSession();
  if (rc == nullptr) return nullptr;
  auto* current = static_cast<RcSessionInput*>(rcInput_.get());
  if (current == nullptr || current->session() != rc) rcInput_ = std::make_unique<RcSessionInput>(rc);
  return rcInput_.get();
}

void Networker::ClearMouseButtons() {
  m_MouseButtons.flags = 0;
  m_MouseButtons.x = 0;
  m_MouseButtons.y = 0;
}

// ---- requests (the control window's thread) ----

DWORD Networker::SendKey(UINT virtualKey, DWORD flags, BOOL unicodeMode, const HookKeyRecord* record) {
  HookKeyRecord copy;
  if (record != nullptr) {
    copy = *record;
  } else {
    // A key without a record is one of this thread's window messages.
    copy.flags = flags;
    copy.virtualKey = virtualKey;
    GetKeyboardState(copy.keyboardState);
    copy.keyboardLayout = GetKeyboardLayout(0);
  }
  return SendAndWait(this, [this, virtualKey, flags, unicodeMode, copy] {
    return n_thread_SendKeys(virtualKey, flags, unicodeMode, copy);
  });
}

DWORD Networker::SendUnicode(DWORD character, DWORD flags, DWORD kind) {
  return SendAndWait(this, [=, this] { return n_thread_SendUnicode(character, flags, kind); });
}

DWORD Networker::SendMouse(UINT message, int x, int y, DWORD keys) {
  if (m_pSession == nullptr && TestSinkOf(this) == nullptr) return kError;
  return SendAndWait(this, [=, this] { return n_thread_SendMouse(message, x, y, keys); });
}

DWORD Networker::ReleaseMouseButtons() {
  return SendAndWait(this, [this] { return n_thread_ReleaseMouseButtons(); });
}

// ---- handlers (the exec thread) ----

DWORD Networker::n_thread_SendKeys(UINT virtualKey, DWORD flags, BOOL unicodeMode, const HookKeyRecord& record) {
  const std::int32_t status = GetSessionStatus();
  KxInputSink* sink = InputSink();
  if (status == kStatusIdle || status == kStatusClosing || sink == nullptr || sink->Status() != kSessionClearedToGo)
    return kError;
  KeyCacheEntry& entry = m_KeyCache[KxKeyCacheIndex(virtualKey, flags)];
  return KxTranslateKey(*sink, entry.count, entry.units, virtualKey, flags, unicodeMode != 0, record);
}

DWORD Networker::n_thread_SendUnicode(DWORD character, DWORD flags, DWORD kind) {
  KxInputSink* sink = InputSink();
  if (sink == nullptr || sink->Status() != kSessionClearedToGo || GetSessionStatus() != kStatusRcRunning)
    return kErrNoSession;
  return sink->SendUnicode(character, flags, kind);
}

DWORD Networker::n_thread_SendMouse(UINT message, int x, int y, DWORD keys) {
  KxInputSink* sink = InputSink();
  if (sink == nullptr) return kError;
  const std::int32_t status = GetSessionStatus();
  if (status == kStatusIdle || status == kStatusClosing) return kError;
  if (status != kStatusRcRunning || sink->Status() != kSessionClearedToGo) return kErrInvalidStatus;
  const DWORD outcome = sink->SendMouseEvent(message, x, y, keys);
  if (outcome != 0) return outcome;
  BYTE set = 0, clear = 0;
  switch (message) {
    case kx_rc_mouse::kMove: break;
    case kx_rc_mouse::kLeftDown: set = 0x01; break;
    case kx_rc_mouse::kLeftUp: clear = 0x01; break;
    case kx_rc_mouse::kRightDown: set = 0x02; break;
    case kx_rc_mouse::kRightUp: clear = 0x02; break;
    case kx_rc_mouse::kMiddleDown: set = 0x10; break;
    case kx_rc_mouse::kMiddleUp: clear = 0x10; break;
    case kx_rc_mouse::kExtraDown: set = 0x20; break;
    case kx_rc_mouse::kExtraUp: clear = 0x20; break;
    default: return outcome;  // double clicks and wheels leave the record as it is
  }
  m_MouseButtons.flags = static_cast<BYTE>((m_MouseButtons.flags | set) & ~clear);
  m_MouseButtons.x = x;
  m_MouseButtons.y = y;
  return outcome;
}

DWORD Networker::n_thread_ReleaseMouseButtons() {
  const std::int32_t status = GetSessionStatus();
  if (status == kStatusIdle || status == kStatusClosing) return kError;
  KxInputSink* sink = InputSink();
  if (status != kStatusRcRunning || sink == nullptr || sink->Status() != kSessionClearedToGo)
    return kErrInvalidStatus;
  const BYTE held = m_MouseButtons.flags;
  const int x = m_MouseButtons.x, y = m_MouseButtons.y;
  if (held & 0x01) sink->SendMouseEvent(kx_rc_mouse::kLeftUp, x, y, 0);
  if (held & 0x02) sink->SendMouseEvent(kx_rc_mouse::kRightUp, x, y, 0);
  if (held & 0x10) sink->SendMouseEvent(kx_rc_mouse::kMiddleUp, x, y, 0);
  if (held & 0x20) sink->SendMouseEvent(kx_rc_mouse::kExtraUp, x, y, 0);
  ClearMouseButtons();
  return 0;
}

}  // namespace QRavix::X
