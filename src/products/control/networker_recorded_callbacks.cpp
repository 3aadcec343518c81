// The engine callbacks as they stand until they drive the session state: each is recorded
// (name, values, text, whether the caller held the callback lock) and answered from
// settable values, except that the deleted calls forget the driver's pointers.

#include <new>
#include <utility>

#include "lib/remotecontrol/rc_handler.h"
#include "lib/remotecontrol/rc_session.h"
#include "lib/session/client_session.h"
#include "products/control/control_object.h"
#include "products/control/engine/ui_task.h"
#include "products/control/networker.h"

namespace QRavix::X {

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
  if (GetSessionStatus() == kx_status::kConnecting) SetSessionStatus(kx_status::kOpening);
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
  const std::int32_t status = GetSessionStatus();
  if (status == kx_status::kConnecting || status == kx_status::kOpening)
    SetSessionStatus(kx_status::kAuthenticating);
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

void Networker::HandleConnectionLost() { Record("HandleConnectionLost"); }
void Networker::HandleConnectionRefused() { Record("HandleConnectionRefused"); }
void Networker::EndOfConnection() {
  Record("EndOfConnection");
  // The connection is gone: the driver is idle again, and a Close waiting for it ends.
  if (GetSessionStatus() != kx_status::kIdle) SetSessionStatus(kx_status::kIdle);
  if (m_bCloseRequested.exchange(0) != 0) PostUi(new (std::nothrow) UiClosedTask);
}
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
  if (m_pCtrl != nullptr) {
    m_pCtrl->PostUiTask([](CQRavixCtrl& c) {
      bool handled = false;
      c.OnRmUIStart(&handled);
    });
  }
  const bool containerDriven = m_pCtrl != nullptr && m_pCtrl->rmUiHandled;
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
