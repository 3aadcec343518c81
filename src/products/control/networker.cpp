#include "products/control/networker.h"

#include <new>
#include <utility>

#include "lib/remotecontrol/rc_handler.h"
#include "lib/remotecontrol/rc_session.h"
#include "lib/session/client_session.h"
#include "lib/session/engine_events.h"
#include "lib/session/phonebook_entry_engine.h"
#include "platform/sys/sync.h"
#include "products/control/control_object.h"
#include "products/control/engine/app_ravix.h"
#include "products/control/engine/ui_task.h"

namespace QRavix::X {

NetworkerTask::NetworkerTask(Networker* target, bool synchronous, DWORD extra)
    : target(target), extra(extra) {
  if (synchronous) completion_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

NetworkerTask::~NetworkerTask() {
  if (completion_ != nullptr) CloseHandle(completion_);
}

void NetworkerTask::MakeAsynchronous() {
  if (completion_ != nullptr) CloseHandle(std::exchange(completion_, nullptr));
}

void NetworkerTask::SignalDone() {
  if (completion_ != nullptr) SetEvent(completion_);
}

bool NetworkerTask::WaitDone() {
  return completion_ != nullptr && WaitForSingleObject(completion_, INFINITE) == WAIT_OBJECT_0;
}

void NetworkerTask::Complete(NetworkerTask* task) {
  if (task == nullptr) return;
  if (task->IsWaited()) {
    task->SignalDone();
  } else {
    delete task;
  }
}

namespace {

// Wraps the task in its engine event and posts it; false when that failed (the task is
// still the caller's).
bool PostToExec(KxApp* app, NetworkerTask* task) {
  KxEvent* event =
      app != nullptr ? KxEvent::NewData(app, kx_event::kDriverTask, task, false, 0) : nullptr;
  if (event == nullptr) return false;
  if (app->PostEvent(event) != 0) {
    // The event never got to the queue: it is ours to free, the task the caller's.
    event->data = nullptr;
    event->ownsData = false;
    delete event;
    return false;
  }
  return true;
}

}  // namespace

DWORD PostTask(NetworkerTask* task) {
  if (task == nullptr) return 1;
  task->MakeAsynchronous();
  if (!PostToExec(KxAppRavix::GetRavix(), task)) {
    delete task;
    return 1;
  }
  return 0;
}

bool SendTask(NetworkerTask* task, DWORD* result) {
  if (task == nullptr || !task->IsWaited()) return false;
  if (!PostToExec(KxAppRavix::GetRavix(), task)) return false;
  if (!task->WaitDone()) return false;
  if (result != nullptr) *result = task->result;
  return true;
}

DWORD SendTask(KxApp* app, NetworkerTask* task) {
  if (task == nullptr) return 1;
  const bool waited = task->IsWaited();
  if (!PostToExec(app, task)) {
    delete task;
    return ~DWORD{0};
  }
  if (!waited) return 0;
  task->WaitDone();
  const DWORD result = task->result;
  delete task;
  return result;
}

void Networker::SetSession(KxEnginePhonebookEntry* entry) {
  KxEnginePhonebookEntry* old = sessionEntry_.exchange(entry);
  KxAppRavix* app = KxAppRavix::GetRavix();
  if (app == nullptr) return;
  if (old != nullptr && old != entry) app->UnregisterControl(old);
  if (entry != nullptr) app->RegisterControl(entry, control_);
}

KxEnginePhonebookEntry* Networker::GetSessionEntry() const { return sessionEntry_.load(); }

DWORD Networker::Connect(KxEnginePhonebookEntry* entry, std::int32_t sessionType) {
  KxAppRavix* app = KxAppRavix::GetRavix();
  if (app == nullptr) {
    delete entry;
    return ~DWORD{0};
  }
  Record("Connect", {sessionType});
  SetSession(entry);
  class Start : public NetworkerTask {
   public:
    Start(KxAppRavix* app, KxEnginePhonebookEntry* entry, std::int32_t type)
        : NetworkerTask(true), app_(app), entry_(entry), type_(type) {}
    DWORD Run() override { return app_->NewSession(entry_, type_); }

   private:
    KxAppRavix* app_;
    KxEnginePhonebookEntry* entry_;
    std::int32_t type_;
  };
  return SendTask(app, new Start(app, entry, sessionType));
}

void Networker::Close() {
  Record("Close");
  class CloseTask : public NetworkerTask {
   public:
    explicit CloseTask(Networker* driver) : NetworkerTask(driver, false) {}
    DWORD Run() override {
      // The session is closed: the control hears of it on its own thread.
      if (CQRavixCtrl* control = target->GetControl())
        control->PostUiTask(new (std::nothrow) UiClosedTask);
      return 0;
    }
  };
  if (KxAppRavix::GetRavix() != nullptr && PostTask(new (std::nothrow) CloseTask(this)) == 0)
    return;
  if (control_ != nullptr) control_->PostUiTask(new (std::nothrow) UiClosedTask);
}

void Networker::SetSmartCardRedirection(LONG mode, const std::u16string& readerId) {
  Record("SetSmartCardRedirection", {mode}, readerId.c_str());
}

DWORD Networker::SendLoginPassword(const std::u16string& password) {
  LockCallbacks();
  KxSession* session = std::exchange(loginSession, nullptr);
  UnlockCallbacks();
  auto* client = dynamic_cast<KxSessionSingleClient*>(session);
  Record("SendLoginPassword", {client != nullptr ? 1 : 0});
  if (client == nullptr) return 1;
  return client->SendCheckPwCmd(password.c_str(), nullptr) == 0 ? 0 : 1;
}

void Networker::LockCallbacks() {
  callbackLock_.lock();
  owner_.store(std::this_thread::get_id());
}

void Networker::UnlockCallbacks() {
  owner_.store(std::thread::id{});
  callbackLock_.unlock();
}

bool Networker::CallbackLockHeldByMe() const {
  return owner_.load() == std::this_thread::get_id();
}

void Networker::Record(const char* name, std::vector<std::int64_t> values, const WCHAR* text,
                       const void* object) {
  Call call;
  call.name = name;
  call.values = std::move(values);
  if (text != nullptr) call.text = text;
  call.lockHeld = CallbackLockHeldByMe();
  call.object = object;
  std::lock_guard guard(recordLock_);
  calls_.push_back(std::move(call));
}

std::vector<Networker::Call> Networker::Calls() const {
  std::lock_guard guard(recordLock_);
  return calls_;
}

std::vector<std::string> Networker::CallNames() const {
  std::lock_guard guard(recordLock_);
  std::vector<std::string> names;
  for (const Call& call : calls_) names.push_back(call.name);
  return names;
}

void Networker::ClearCalls() {
  std::lock_guard guard(recordLock_);
  calls_.clear();
}

DWORD Networker::OnConnectionOpenOk(KxConnection* c) {
  Record("OnConnectionOpenOk", {}, nullptr, c);
  return openOkAnswer;
}
void Networker::OnConnectionOpenError(KxConnection* c, DWORD reason) {
  Record("OnConnectionOpenError", {reason}, nullptr, c);
}
void Networker::OnConnectionClose(KxConnection* c) { Record("OnConnectionClose", {}, nullptr, c); }
void Networker::OnConnectionLost(KxConnection* c) { Record("OnConnectionLost", {}, nullptr, c); }
bool Networker::OnConnectionDeleted(KxConnection* c, KxGateway* gateway, KxWebconnect* web) {
  // The driver waits for the connection it runs; it forgets it as it goes.
  bool current = false;
  LockCallbacks();
  if (c != nullptr && c == currentConnection) {
    current = true;
    currentConnection = nullptr;
  }
  UnlockCallbacks();
  Record("OnConnectionDeleted", {gateway != nullptr, web != nullptr}, nullptr, c);
  return deletedAnswer || current;
}
DWORD Networker::OnSessionOpenOk(KxSession* s) {
  Record("OnSessionOpenOk", {}, nullptr, s);
  return openOkAnswer;
}
void Networker::OnSessionOpenError(KxSession* s, DWORD code) {
  Record("OnSessionOpenError", {code}, nullptr, s);
}
void Networker::OnSessionCloseOk(KxSession* s) { Record("OnSessionCloseOk", {}, nullptr, s); }
void Networker::OnSessionCloseError(KxSession* s, DWORD code) {
  Record("OnSessionCloseError", {code}, nullptr, s);
}
bool Networker::OnSessionDeleted(KxSession* s) {
  // The driver waits for the session it runs; none of its session pointers may outlive it.
  bool current = false;
  LockCallbacks();
  if (s != nullptr && s == currentSession) {
    current = true;
    currentSession = nullptr;
  }
  if (s != nullptr && s == loginSession) loginSession = nullptr;
  if (s != nullptr && s == nameSearchSession) nameSearchSession = nullptr;
  UnlockCallbacks();
  Record("OnSessionDeleted", {}, nullptr, s);
  return deletedAnswer || current;
}
void Networker::OnTooManyCredentials() { Record("OnTooManyCredentials"); }
void Networker::OnClientSkinConnected(DWORD value) { Record("OnClientSkinConnected", {value}); }
void Networker::OnClientClearedToGoChat() { Record("OnClientClearedToGoChat"); }
void Networker::OnClientClearedToGoRcPre() { Record("OnClientClearedToGoRcPre"); }
void Networker::OnClientClearedToGoRcPost() { Record("OnClientClearedToGoRcPost"); }
void Networker::OnRcClientMultiChatStart() { Record("OnRcClientMultiChatStart"); }
void Networker::OnRcClientMultiChatEnd() { Record("OnRcClientMultiChatEnd"); }
SessionStatus_t Networker::GetSessionStatus() { return sessionStatus; }

void Networker::HandleConnectionLost() { Record("HandleConnectionLost"); }
void Networker::HandleConnectionRefused() { Record("HandleConnectionRefused"); }
void Networker::EndOfConnection() { Record("EndOfConnection"); }
void Networker::GatewayOpened() { Record("GatewayOpened"); }
void Networker::OfferedHosts(DWORD count, const KxEvent* event) {
  Record("OfferedHosts", {count}, nullptr, event);
}
void Networker::RefusedSessionKind(DWORD kind) { Record("RefusedSessionKind", {kind}); }
void Networker::MessageCall(DWORD number, const WCHAR* text) {
  Record("MessageCall", {number}, text);
}
void Networker::SessionNotice(DWORD value) { Record("SessionNotice", {value}); }
void Networker::SessionCall(KxSession* s) { Record("SessionCall", {}, nullptr, s); }
void Networker::RemoteManagementNotice(KxSession* s) {
  Record("RemoteManagementNotice", {}, nullptr, s);
}
void Networker::ClipboardReceived(const void* data) {
  Record("ClipboardReceived", {}, nullptr, data);
}
void Networker::ClipboardProgress(DWORD done, DWORD total) {
  Record("ClipboardProgress", {done, total});
}
void Networker::ClipboardDone() { Record("ClipboardDone"); }
void Networker::ClipboardFailed(DWORD value) { Record("ClipboardFailed", {value}); }
void Networker::SkinData(DWORD value, const char* text64) {
  std::u16string text;
  for (int i = 0; text64 != nullptr && i < 64 && text64[i] != 0; ++i) {
    text += static_cast<WCHAR>(static_cast<unsigned char>(text64[i]));
  }
  Record("SkinData", {value}, text.c_str());
}
void Networker::HostStatusNotice(KxSession* s, const BYTE* record, DWORD left) {
  Record("HostStatusNotice", {left, record != nullptr && left > 0 ? record[0] : -1}, nullptr, s);
}
void Networker::HostSmartCardPacket(const BYTE* data, DWORD length) {
  std::vector<std::int64_t> values{length};
  for (DWORD i = 0; data != nullptr && i < length; ++i) values.push_back(data[i]);
  Record("HostSmartCardPacket", values);
}
void Networker::RcState1(DWORD value) { Record("RcState1", {value}); }
void Networker::RcState2(DWORD value) { Record("RcState2", {value}); }
void Networker::MonitorDriverResult(DWORD value) { Record("MonitorDriverResult", {value}); }
void Networker::BlankHostScreen() { Record("BlankHostScreen"); }
void Networker::StartQfm(KxSession* s) { Record("StartQfm", {}, nullptr, s); }
void Networker::StartRm(KxSession* s) {
  Record("StartRm", {}, nullptr, s);
  // The container is asked whether it drives remote management itself; the first answer
  // in the process decides how the console is registered.
  if (control_ != nullptr) {
    control_->PostUiTask([](CQRavixCtrl& c) {
      bool handled = false;
      c.OnRmUIStart(&handled);
    });
  }
  const bool containerDriven = control_ != nullptr && control_->rmUiHandled;
  QRavixModule::Instance().RegisterRmConsole(containerDriven);
  // The conversation starts at once, on the exec thread that reports the kind, while the
  // session is sure to be alive.
  auto* session = dynamic_cast<KxSessionSingleClientRc*>(s);
  auto* handler = session != nullptr
                      ? dynamic_cast<KxHandlerSessionClientRc*>(session->GetHandler())
                      : nullptr;
  rmStartStatus = handler != nullptr ? handler->StartRemoteManagement(kRmStartValue, nullptr) : -1;
  Record("StartRemoteManagement", {rmStartStatus}, nullptr, s);
}
void Networker::StartVoid(KxSession* s) { Record("StartVoid", {}, nullptr, s); }
void Networker::RcCall2(DWORD a, DWORD b) { Record("RcCall2", {a, b}); }
void Networker::RcCall3(DWORD a, DWORD b, DWORD c) { Record("RcCall3", {a, b, c}); }

}  // namespace QRavix::X
