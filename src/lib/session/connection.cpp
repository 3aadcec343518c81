#include "lib/session/connection.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/base/os_lock.h"
#include "lib/base/q3hlp_thread.h"
#include "lib/base/qtl_trace.h"
#include "lib/session/app_object.h"
#include "lib/session/engine_events.h"

namespace {
// The connection whose close this thread runs, so that a delete on that thread (an owner
// told of the close synchronously) does not wait for itself.
thread_local const KxConnection* t_closing = nullptr;

char* Duplicate(const char* text) {
  if (text == nullptr) return nullptr;
  const std::size_t length = std::strlen(text);
  auto* copy = static_cast<char*>(std::malloc(length + 1));
  if (copy != nullptr) std::memcpy(copy, text, length + 1);
  return copy;
}
}  // namespace

KxConnection::KxConnection(KxHandlerConnection* handler) : handler_(handler) {}

KxConnection::~KxConnection() {
  WaitCloseThreads();
  // A close thread's closed event may still be queued: it must not reach the application
  // naming this object once it is gone.
  if (KxApp* app = KxApp::GetApp()) app->ForgetSubject(this);
  std::free(displayName_);
  std::free(name_);
}

const WCHAR* KxConnection::GetStatusText(std::uint32_t status) {
  switch (status) {
    case 1: return u"Connection %s is listening";
    case 2: return u"Connection %s is calling %s";
    case 3: return u"Connection %s is opening";
    case 4: return u"Connection %s could not find %s";
    case 5: return u"Connection %s failed";
    case 6: return u"Connection %s connected to %s ok";
    case 7: return u"Connection %s: %s now connected.";
    case 8: return u"Connection %s connected ok";
    case 9: return u"Connection %s disconnected";
    case 10: return u"Connection %s closed ok";
    default: return u"";
  }
}

void KxConnection::SetName(const char* name) {
  std::free(name_);
  name_ = Duplicate(name);
}

void KxConnection::SetDisplayName(const char* name) {
  std::free(displayName_);
  displayName_ = Duplicate(name);
}

const char* KxConnection::GetDisplayName() {
  // The reports name the connection to the operator: by the address it calls rather than
  // by an object's address in memory. The name may still change, so it is not kept.
  if (displayName_ == nullptr && name_ != nullptr && *name_ != 0) return name_;
  if (displayName_ == nullptr) {
    char text[48];
    std::snprintf(text, sizeof text, "Connection0x%zx", reinterpret_cast<std::size_t>(this));
    displayName_ = Duplicate(text);
  }
  return displayName_ ? displayName_ : "";
}

DWORD KxConnection::Disconnect() {
  SetStatus(kx_connection_status::kListening);
  return 0;
}

DWORD KxConnection::Close(bool post) {
  const DWORD status = GetStatus();
  if ((status > kx_connection_status::kConnected && status < kx_connection_status::kSubnetClosed) ||
      status >= 4099) {
    return 1;
  }
  SetStatus(kx_connection_status::kClosing);
  QtlLogPrintf("\r\nKxConnClose kxcon:%p\r\n", static_cast<void*>(this));
  SetStatus(kx_connection_status::kClosed);
  KxApp* app = KxApp::GetApp();
  if (post && app != nullptr) {
    app->PostEvent(KxEvent::NewObject(
        app, keep_ ? kx_event::kConnectionClosedKeep : kx_event::kConnectionClosedDelete,
        nullptr, KxEvent::Ref(this)));
  }
  return 0;
}

void KxConnection::CloseThreadMain(void* argument) {
  auto* connection = static_cast<KxConnection*>(argument);
  if (connection == nullptr) {
    QtlLogPrintf("ccf-NULL-owner");
    return;
  }
  t_closing = connection;
  connection->Close(true);
  t_closing = nullptr;
  // The last touch of the object: its destructor may go on from here.
  connection->closeThreads_.fetch_sub(1);
}

void KxConnection::WaitCloseThreads() {
  if (t_closing == this) return;
  while (closeThreads_.load() != 0) OsSleep(5);
}

DWORD KxConnection::CloseThread() {
  if (GetStatus() >= kx_connection_status::kClosing) {
    QtlLogPrintf(" ALRYCLOC ");
    return 1;
  }
  closeThreads_.fetch_add(1);
  if (Q3HlpBeginThread(CloseThreadMain, 0, this, 0) == -1) {
    closeThreads_.fetch_sub(1);
    return 1;
  }
  return 0;
}
