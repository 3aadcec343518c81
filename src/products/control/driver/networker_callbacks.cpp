// The engine's callbacks into the session driver: they move the session status as the
// connection and the session make progress, post the UI events to the control's thread
// and, once the connection is gone, run the final events that bring the driver back to
// idle and decide whether the connection is tried again.
//
// The engine's handlers call in from transport and session threads, each call between
// LockCallbacks and UnlockCallbacks; the dispatcher calls in on the exec thread. Lock
// order: the callback lock before m_Lock, never the other way round. Every call is also
// kept in the driver's call record, which the glue's tests read.

#include <cstdio>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "lib/remotecontrol/clipboard/clipboard_store.h"
#include "lib/remotecontrol/rc_handler.h"
#include "lib/remotecontrol/rc_session.h"
#include "lib/session/app_object.h"
#include "lib/session/client_session.h"
#include "lib/session/connection.h"
#include "lib/session/connection_line.h"
#include "lib/session/engine_events.h"
#include "lib/session/gateway.h"
#include "lib/session/webconnect.h"
#include "platform/sys/sync.h"
#include "platform/sys/tick.h"
#include "platform/ui/message.h"
#include "platform/ui/timer.h"
#include "products/control/com/sabrel_enums.h"
#include "products/control/control_object.h"
#include "products/control/driver/networker.h"
#include "products/control/engine/ui_task.h"
#include "products/control/ui/string_table.h"

namespace QRavix::X {

namespace {

using Sub = ::QRavix::UI::Subscriber;
using ::QRavix::UI::StringTable;

constexpr std::uint32_t kEndedByHostEvent = 11030;
constexpr std::uint32_t kCsWaitMessage = 2084;
constexpr std::uint32_t kNoEncryptionMessage = 2017;
constexpr std::uint32_t kLoginRefusedReason = 24;
constexpr UINT kCsWaitTickMs = 1000;
// The session's end reason for "ended by the Host" and the one that says it already was.
constexpr DWORD kSessionEndedByHost = 4;
constexpr DWORD kSessionEndAlreadyTold = 3;

// Posts the close event (11008) to the session: a session that receives it closes itself.
void PostClose(Kx* object) {
  KxApp* app = KxApp::GetApp();
  if (app == nullptr || object == nullptr) return;
  if (KxEvent* event = KxEvent::NewArgs(object, kx_client_event::kClose)) app->PostEvent(event);
}

void CloseWindow(HWND window) {
  if (window != nullptr) PostMessageW(window, WM_CLOSE, 0, 0);
}

bool IsGatewayConnection(KxConnection* connection) {
  return connection != nullptr && KxIsClass(connection->GetOwner(), "KxGateway");
}

// The engine target the connection was made for, 0 when it names none.
DWORD TargetOfConnection(KxConnection* connection) {
  if (connection == nullptr) return 0;
  Kx* owner = connection->GetOwner();
  if (KxIsClass(owner, "KxGateway")) {
    return static_cast<DWORD>(static_cast<KxGateway*>(owner)->GetSessionType());
  }
  if (KxIsClass(owner, "KxWebconnect")) {
    return static_cast<DWORD>(static_cast<KxWebconnect*>(owner)->GetSessionType());
  }
  if (auto* line = dynamic_cast<KxConnectionLine*>(connection)) return line->GetSessionType();
  return 0;
}

DWORD TargetOfSession(KxSession* session) {
  auto* rc = dynamic_cast<KxSessionSingleClientRc*>(session);
  return rc != nullptr ? rc->GetSessionKind() : 0;
}

void TraceCall(Networker& driver, const char* name) {
  driver.Trace("\r\nCtrl_%p:QRavix::X::Networker::%s", static_cast<void*>(driver.GetControl()),
               name);
}

bool CloseUnderWay(const Networker& driver) { return driver.m_bCloseRequested.load() != 0; }

// The session type of the final events: the session's kind, replaced by the one the held
// connection reports; the kind that was begun when neither names one.
DWORD FinalType(Networker& driver, KxSession* session) {
  DWORD type = TargetOfSession(session);
  if (const DWORD held = TargetOfConnection(driver.m_pConnection)) type = held;
  if (type == 0) type = driver.m_SessionKind.load();
  return type;
}

// The connection-server waits in progress, by timer id (the timer procedure gets no
// driver of its own). Entries go when their wait ends.
std::mutex gCsWaitLock;
std::map<UINT_PTR, Networker*> gCsWaits;

}  // namespace

// ---- the callback lock ----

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

// ---- the call record ----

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


// ---- connection callbacks ----

DWORD Networker::OnConnectionOpenStart() {
  Record("OnConnectionOpenStart");
  TraceCall(*this, "OnConnectionOpenStart");
  CloseWindow(m_hAttachedWnd);
  return 0;
}

DWORD Networker::OnConnectionOpenPending(KxConnection* connection) {
  Record("OnConnectionOpenPending", {}, nullptr, connection);
  TraceCall(*this, "OnConnectionOpenPending");
  KxApp* app = KxApp::GetApp();
  if (connection == nullptr || app == nullptr) return 0;
  if (IsGatewayConnection(connection)) {
    // The gateway does not close its own line: the application does.
    if (KxEvent* event = KxEvent::NewArgs(app, kx_event::kConnectionClose, 0, 0, 0, KxEvent::Ref(connection)))
      app->PostEvent(event);
    return 0;
  }
  Kx* owner = connection->GetOwner();
  if (!KxIsClass(owner, "KxWebconnect")) return 0;
  auto* web = static_cast<KxWebconnect*>(owner);
  bool known = false;
  for (KxWebconnect* listed : app->GetWebconnects()) known |= listed == web;
  if (!known) return 0;
  // The way just tried is used up; a way still kept is tried at once after the final
  // events, on this same web connect.
  web->SetKeep(web->GetUseHttpIndex() ? KxWebconnect::kHttp : KxWebconnect::kTcp, false);
  if (web->IsKept()) m_pPendingRedirect = web;
  return 0;
}

KxWebconnect* Networker::TakePendingRedirect() {
  KxWebconnect* web = m_pPendingRedirect;
  m_pPendingRedirect = nullptr;
  KxApp* app = KxApp::GetApp();
  if (web == nullptr || app == nullptr) return nullptr;
  // Only one the application still lists can be used again.
  for (KxWebconnect* listed : app->GetWebconnects()) {
    if (listed == web) return web;
  }
  return nullptr;
}

void Networker::UpdateLineSettings(const LineSettings& settings) {
  Record("UpdateLineSettings", {settings.portNumber, settings.portLocal});
  const auto flag = [](BYTE value) -> std::int16_t { return value != 0 ? -1 : 0; };
  std::lock_guard<std::recursive_mutex> hold(m_Lock);
  m_Props.PortNumber = settings.portNumber == 0 ? -1 : settings.portNumber;
  m_Props.PortLocal = settings.portLocal == 0 ? -1 : settings.portLocal;
  m_Props.HttpEncapHttpFlag = flag(settings.httpEncapHttp);
  m_Props.HttpProxyHttpFlag = flag(settings.httpProxyHttp);
  m_Props.HttpEncapTcpFlag = flag(settings.httpEncapTcp);
  m_Props.HttpProxyTcpFlag = flag(settings.httpProxyTcp);
  if (settings.httpProxyAddress.has_value()) {
    if (m_Props.HttpProxyAddress != settings.httpProxyAddress) m_Props.HttpProxyAddress = settings.httpProxyAddress;
  } else {
    m_Props.HttpProxyAddress.reset();
  }
  m_Props.NimbaraViaHttp = settings.hostedViaHttp;
}

DWORD Networker::OnConnectionOpenOk(KxConnection* connection) {
  Record("OnConnectionOpenOk", {}, nullptr, connection);
  TraceCall(*this, "OnConnectionOpenOk");
  if (CloseUnderWay(*this)) {
    // Close came first: the new line goes at once.
    CloseConnection();
    return 1;
  }
  ClipboardConnectionReset();
  if (!IsGatewayConnection(connection)) {
    SetSessionStatus(kx_status::kOpening, "QRavix::X::Networker::OnConnectionOpenOk");
    PostUi(UiEvent::Ok(&Sub::OnConnectPost, 1));
  }
  return 0;
}

void Networker::OnConnectionOpenError(KxConnection* connection, DWORD reason) {
  Record("OnConnectionOpenError", {reason}, nullptr, connection);
  Trace("\r\nCtrl_%p:QRavix::X::Networker::OnConnectionOpenError(err=%u)",
        static_cast<void*>(m_pCtrl), static_cast<unsigned>(reason));
  // A close that came while the line was still opening found nothing to close: the line
  // goes now, or its other roads would keep the close waiting until they time out.
  if (CloseUnderWay(*this)) CloseConnection();
}

void Networker::OnConnectionClose(KxConnection* connection) {
  Record("OnConnectionClose", {}, nullptr, connection);
  TraceCall(*this, "OnConnectionClose");
}

void Networker::OnConnectionLost(KxConnection* connection) {
  Record("OnConnectionLost", {}, nullptr, connection);
  TraceCall(*this, "OnConnectionLost");
}

bool Networker::OnConnectionDeleted(KxConnection* connection, KxGateway* gateway,
                                    KxWebconnect* web) {
  Record("OnConnectionDeleted", {gateway != nullptr, web != nullptr}, nullptr, connection);
  TraceCall(*this, "OnConnectionDeleted");
  PostUi(new (std::nothrow) UiRefreshTask);
  LockCallbacks();
  const bool ours = connection != nullptr && (m_pConnection == connection || m_pConnection == nullptr);
  const bool sessionHeld = m_pSession != nullptr;
  const DWORD type = FinalType(*this, nullptr);
  if (ours && m_pConnection == connection) m_pConnection = nullptr;
  UnlockCallbacks();
  // A line of a session the driver still holds ends with that session; a line of an
  // earlier connection (the driver is idle again) has nothing left to end.
  if (!ours || sessionHeld || GetSessionStatus() == kx_status::kIdle) return false;
  return ScheduleFinalEvents(type);
}

// ---- session callbacks ----

DWORD Networker::OnSessionOpenOk(KxSession* session) {
  Record("OnSessionOpenOk", {}, nullptr, session);
  TraceCall(*this, "OnSessionOpenOk");
  StopRetry();
  const bool showMouse = m_Props.ShowRemoteMouseMovements != 0;
  if (auto* rc = dynamic_cast<KxSessionSingleClientRc*>(session)) rc->SetHostPointer(showMouse);
  if (GetSessionStatus() != kx_status::kOpening) PostUi(UiEvent::Ok(&Sub::OnConnectPost, 1));
  SetSessionStatus(kx_status::kAuthenticating, "QRavix::X::Networker::OnSessionOpenOk");
  DWORD type = TargetOfSession(session);
  if (type == 0) type = m_SessionKind.load();
  PostUi(UiEvent::SessionOfOk(&Sub::OnBeginSessionPost, type, 1));
  if (CloseUnderWay(*this)) {
    PostClose(session);
    return 1;
  }
  return 0;
}

void Networker::OnSessionOpenError(KxSession* session, DWORD code) {
  Record("OnSessionOpenError", {code}, nullptr, session);
  CloseWindow(m_hAttachedWnd);
  Trace("\r\nCtrl_%p:QRavix::X::Networker::OnSessionOpenError(err=%i)",
        static_cast<void*>(m_pCtrl), static_cast<int>(code));
}

void Networker::OnSessionCloseOk(KxSession* session) {
  Record("OnSessionCloseOk", {}, nullptr, session);
  TraceCall(*this, "OnSessionCloseOk");
}

void Networker::OnSessionCloseError(KxSession* session, DWORD code) {
  Record("OnSessionCloseError", {code}, nullptr, session);
  Trace("\r\nCtrl_%p:QRavix::X::Networker::OnSessionCloseError(err=%i)",
        static_cast<void*>(m_pCtrl), static_cast<int>(code));
}

bool Networker::OnSessionDeleted(KxSession* session) {
  Record("OnSessionDeleted", {}, nullptr, session);
  TraceCall(*this, "OnSessionDeleted");
  LockCallbacks();
  const bool ours = session != nullptr && session == m_pSession;
  // None of the driver's session pointers may outlive the session.
  if (session != nullptr && session == m_pLoginSession) m_pLoginSession = nullptr;
  KxSession* searching = session;
  if (session != nullptr) m_pNameSearch.compare_exchange_strong(searching, nullptr);
  const DWORD type = ours ? FinalType(*this, m_pSession) : 0;
  UnlockCallbacks();
  if (!ours) return false;
  PostUi(new (std::nothrow) UiRefreshTask);
  SetPhonebookEntry(nullptr);
  return ScheduleFinalEvents(type);
}

void Networker::OnTooManyCredentials() {
  Record("OnTooManyCredentials");
  TraceCall(*this, "OnTooManyCredentials");
  m_CloseReason = kx_close_reason::kLoginRefused;
}

// ---- cleared to go ----

void Networker::OnClientClearedToGoChat() {
  Record("OnClientClearedToGoChat");
  StateChange change(*this);
  change.Kind(kSlotChat) = 1;
  if (change.OldStatus() == kx_status::kOpening || change.OldStatus() == kx_status::kAuthenticating)
    change.Status() = kx_status::kStarting;
  change.Commit("QRavix::X::Networker::OnClientClearedToGoChat");
}

void Networker::OnClientClearedToGoRcPre() {
  Record("OnClientClearedToGoRcPre");
  {
    StateChange change(*this);
    change.Status() = kx_status::kStarting;
    change.Commit("QRavix::X::Networker::OnClientClearedToGoRcPre");
  }
  m_BlankState = 0;
}

void Networker::OnClientClearedToGoRcPost() {
  Record("OnClientClearedToGoRcPost");
  if (m_bSkinStarted != 0) return;
  m_bSkinStarted = 1;
  // No skin download to start: the window is ready now.
  OnClientSkinConnected(0);
}

void Networker::OnClientSkinConnected(DWORD value) {
  Record("OnClientSkinConnected", {value});
  std::int32_t oldStatus = 0;
  bool othersIdle = false;
  {
    StateChange change(*this);
    oldStatus = change.OldStatus();
    othersIdle = change.OldKind(kSlotChat) == 0 && change.OldKind(kSlotRm) == 0 &&
                 change.OldKind(kSlotQfm) == 0 && change.OldKind(kSlotVoid) == 0;
    change.Status() = kx_status::kRcRunning;
    change.Commit("QRavix::X::Networker::OnClientSkinConnected");
  }
  m_MouseButtons = {};
  if (oldStatus == kx_status::kStarting && othersIdle) {
    PostUi(UiEvent::SessionOf(&Sub::OnSessionStarted, kx_target::kRemoteControl));
    PostUi(new (std::nothrow) UiRefreshTask);
  }
  SmartCardRcSessionStarted();
}

void Networker::StartQfm(KxSession* session) {
  Record("StartQfm", {}, nullptr, session);
  {
    StateChange change(*this);
    change.Kind(kSlotQfm) = 1;
    if (change.OldStatus() == kx_status::kOpening || change.OldStatus() == kx_status::kAuthenticating)
      change.Status() = kx_status::kRunningOther;
    change.Commit();
  }
  StartQfmWindow(session);
}

void Networker::StartRm(KxSession* session) {
  Record("StartRm", {}, nullptr, session);
  std::int32_t oldStatus = 0;
  {
    StateChange change(*this);
    oldStatus = change.OldStatus();
    change.Kind(kSlotRm) = 2;
    if (oldStatus == kx_status::kOpening || oldStatus == kx_status::kAuthenticating)
      change.Status() = kx_status::kRunningOther;
    m_pState->bRmStopPending = 0;
    change.Commit();
  }
  if (oldStatus == kx_status::kOpening || oldStatus == kx_status::kAuthenticating) {
    PostUi(UiEvent::SessionOf(&Sub::OnSessionStarted, kx_target::kRemoteManagement));
  } else {
    PostUi(UiEvent::SessionOfOk(&Sub::OnBeginSessionPost, kx_target::kRemoteManagement, 1));
  }
  // The container is asked first; how the bridge is set up follows its answer, and only
  // then does the conversation start (StartRmUI).
  if (m_pCtrl != nullptr) {
    m_pCtrl->PostUiTask([this, session](CQRavixCtrl&) { StartRmUI(session); });
  }
}

void Networker::StartVoid(KxSession* session) {
  Record("StartVoid", {}, nullptr, session);
  std::int32_t oldStatus = 0;
  {
    StateChange change(*this);
    oldStatus = change.OldStatus();
    change.Kind(kSlotVoid) = 2;
    if (oldStatus == kx_status::kOpening || oldStatus == kx_status::kAuthenticating)
      change.Status() = kx_status::kRunningOther;
    change.Commit();
  }
  if (oldStatus == kx_status::kOpening || oldStatus == kx_status::kAuthenticating) {
    PostUi(UiEvent::SessionOf(&Sub::OnSessionStarted, kx_target::kVoid));
  } else {
    PostUi(UiEvent::SessionOfOk(&Sub::OnBeginSessionPost, kx_target::kVoid, 1));
  }
}

void Networker::OnRcClientMultiChatStart() {
  Record("OnRcClientMultiChatStart");
  std::int32_t oldStatus = 0;
  std::int32_t oldChat = 0;
  {
    StateChange change(*this);
    oldStatus = change.OldStatus();
    oldChat = change.OldKind(kSlotChat);
    change.Kind(kSlotChat) = 2;
    if (oldStatus == kx_status::kStarting) change.Status() = kx_status::kRunningOther;
    change.Commit("QRavix::X::Networker::OnRcClientMultiChatStart");
  }
  if (oldChat == 1) {
    if (oldStatus == kx_status::kStarting) {
      PostUi(UiEvent::SessionOf(&Sub::OnSessionStarted, kx_target::kChat));
    } else {
      PostUi(UiEvent::SessionOfOk(&Sub::OnBeginSessionPost, kx_target::kChat, 1));
    }
  }
  PostUi(UiEvent::WithParam(&Sub::OnChatUIStart));
}

void Networker::OnRcClientMultiChatEnd() {
  Record("OnRcClientMultiChatEnd");
  std::int32_t newStatus = 0;
  bool othersIdle = false;
  {
    StateChange change(*this);
    const std::int32_t oldChat = change.OldKind(kSlotChat);
    change.Kind(kSlotChat) = 0;
    if (oldChat == 1 && change.OldStatus() == kx_status::kStarting)
      change.Status() = kx_status::kRunningOther;
    newStatus = change.Status();
    othersIdle = change.Kind(kSlotRm) == 0 && change.Kind(kSlotQfm) == 0;
    change.Commit("QRavix::X::Networker::OnRcClientMultiChatEnd");
  }
  PostUi(UiEvent::Plain(&Sub::OnChatUIEnd));
  auto* session = dynamic_cast<KxSessionSingleClientRc*>(m_pSession);
  if (session == nullptr || !othersIdle ||
      (newStatus != kx_status::kRunningOther && newStatus != kx_status::kRcStopped)) {
    return;
  }
  // Nothing else runs in the session: the Host ended it by ending the chat.
  if (session->GetEndReason() != kSessionEndAlreadyTold) {
    session->SetEndReason(kSessionEndedByHost);
    if (KxApp* app = KxApp::GetApp()) {
      app->PostEvent(KxEvent::NewArgs(app, kEndedByHostEvent, 0, 0, 0, KxEvent::Ref(session)));
    }
  }
  PostClose(session);
}

// ---- dispatcher callbacks ----

namespace {

// The lost line and the Host's end: from the login on the connection is closing. The
// status is written under the lock like every change of the state record, but without a
// trace or UI events: the final events tell the container.
void EndingSeen(Networker& d, int reason) {
  CloseWindow(d.m_hAttachedWnd);
  bool ending = false;
  {
    std::lock_guard guard(d.m_Lock);
    const std::int32_t status = d.m_pState->m_SessionStatus;
    ending = status >= kx_status::kAuthenticating && status <= kx_status::kRcStopped;
    // The engine reports the Guest's own hang-up as a lost line too: after Close, a
    // cancelled login, no common encryption, or once the connection ends for a reason
    // already known (the Host refused further logins, EndSession, the Host's end), the
    // line's end is that one's.
    const bool askedFor = d.m_bCloseRequested.load() != 0 || d.guestEndsLine.load() ||
                          d.m_CloseReason.load() != kx_close_reason::kNone ||
                          (d.m_bRetryCancelled.load() != 0 && status == kx_status::kAuthenticating);
    if (reason == kx_close_reason::kLost && askedFor) ending = false;
    if (ending) {
      d.m_CloseReason = reason;
      d.m_pState->m_SessionStatus = kx_status::kClosing;
    }
  }
  if (ending) d.m_SmartCard.RcSessionStops();
  d.Trace("\r\nCtrl_%p:m_CloseReason=%i, m_SessionStatus=%i", static_cast<void*>(d.GetControl()),
          d.m_CloseReason.load(), static_cast<int>(d.GetSessionStatus()));
}

}  // namespace

void Networker::HandleConnectionLost() {
  Record("HandleConnectionLost");
  EndingSeen(*this, kx_close_reason::kLost);
}

void Networker::HandleConnectionRefused() {
  Record("HandleConnectionRefused");
  EndingSeen(*this, kx_close_reason::kEndedByHost);
}

void Networker::EndOfConnection() {
  Record("EndOfConnection");
  CompleteClose();
}

void Networker::GatewayOpened() {
  Record("GatewayOpened");
  m_bKeepHandler = 1;
  // The gateway found the Host: the information window, while it is up, says so.
  if (m_pCtrl != nullptr && m_pCtrl->InfoWindowUp())
    PostUi(UiEvent::ValueParam(&Sub::OnInfoWindow, InfoWindowReason_Connected));
}

void Networker::ReraiseInfoWindowAfterLogin() {
  if (m_pCtrl != nullptr && m_pCtrl->LoginInterrupted())
    PostUi(UiEvent::ValueParam(&Sub::OnInfoWindow, InfoWindowReason_Connecting));
}

void Networker::OnEncryptionNoMatch() {
  // The message only when no further attempt follows.
  const bool retrying = m_bRetryArmed.load() != 0 && m_bRetryCancelled.load() == 0 &&
                        (m_ConnectAttempts == 0 ||
                         static_cast<std::uint32_t>(m_AttemptCount.load()) + 1 < m_ConnectAttempts);
  Record("OnEncryptionNoMatch", {retrying ? 0 : kNoEncryptionMessage});
  // The session hangs up now: its login failed.
  guestEndsLine = true;
  if (retrying || m_pCtrl == nullptr) return;
  std::u16string text;
  StringTable::Instance().Load(kNoEncryptionMessage, &text);
  m_pCtrl->PostUiTask([text = std::move(text)](CQRavixCtrl& c) {
    c.OnErrorMsg(kNoEncryptionMessage, text);
  });
}

void Networker::SessionNotice(DWORD value) {
  Record("SessionNotice", {value});
  PostUi(UiEvent::Value(&Sub::OnHostKeyboardFlags, static_cast<LONG>(value)));
}

void Networker::RemoteManagementNotice(KxSession* session) {
  Record("RemoteManagementNotice", {}, nullptr, session);
  // The remote-management part ended on the Host: end that kind as the container would.
  PostUi(new (std::nothrow) UiEndSessionTask(SessionTypeOfTarget(kx_target::kRemoteManagement)));
}

// ---- the final events ----

bool Networker::ScheduleFinalEvents(DWORD type) {
  if (m_SmartCard.active) {
    // Redirection still winds down: it runs the final events once it is done.
    LockCallbacks();
    m_pConnection = nullptr;
    m_pSession = nullptr;
    UnlockCallbacks();
    m_bFinalEventsDeferred = 1;
    m_DeferredFinalType = static_cast<int>(type);
    return false;
  }
  return PostFinalEvents(type);
}

void Networker::RunDeferredFinalEvents() {
  if (m_bFinalEventsDeferred == 0) return;
  m_bFinalEventsDeferred = 0;
  if (PostFinalEvents(static_cast<DWORD>(m_DeferredFinalType))) CompleteClose();
}

bool Networker::PostFinalEvents(DWORD type) {
  const std::int32_t oldStatus = GetSessionStatus();
  const std::int32_t oldChat = GetChatState();
  const int reason = m_CloseReason.load();
  Trace("\r\nNetworker::ScheduleFinalEvents(%i):%u,%i,%i,%i ", static_cast<int>(type),
        static_cast<unsigned>(GetTickCount()), static_cast<int>(oldStatus),
        static_cast<int>(oldChat), reason);

  EndScriptAtConnectionEnd();
  ClipboardFinalEvents();

  LockCallbacks();
  m_pConnection = nullptr;
  m_pSession = nullptr;
  UnlockCallbacks();
  m_Props.ResetToControlDefaults();
  m_bSkinStarted = 0;
  guestEndsLine = false;

  SetSessionStatus(kx_status::kIdle, "QRavix::X::Networker::PostFinalEvents");
  {
    StateChange change(*this);
    change.Kind(kSlotRm) = 0;
    change.Kind(kSlotQfm) = 0;
    change.Kind(kSlotChat) = 0;
    change.Kind(kSlotVoid) = 0;
    change.Commit("QRavix::X::Networker::PostFinalEvents");
  }

  auto lost = [&] {
    PostUi(Final(UiEvent::Plain(&Sub::OnConnectionLost)));
    ScheduleKioskRestart(kRetryDelayMs, type);
  };
  auto openingFailed = [&] {
    if (RetryAllowed()) {
      ScheduleRetry(kRetryDelayMs, type);
    } else {
      StopRetry();
      PostUi(Final(UiEvent::SessionOfOk(&Sub::OnBeginSessionPost, type, 0)));
    }
  };
  switch (reason) {
    case kx_close_reason::kLost:
      lost();
      break;
    case kx_close_reason::kEndedByHost:
      PostUi(Final(UiEvent::Plain(&Sub::OnEndedByHost)));
      ScheduleKioskRestart(kRetryDelayMs, type);
      break;
    case kx_close_reason::kClose:
      if (oldChat == 1 && oldStatus != kx_status::kStarting) {
        PostUi(Final(UiEvent::SessionOfOk(&Sub::OnBeginSessionPost, kx_target::kChat, 0)));
      } else if (oldChat == 2) {
        PostUi(UiEvent::Plain(&Sub::OnChatUIEnd));
      }
      break;
    case kx_close_reason::kEndSession:
      PostUi(Final(UiEvent::Plain(&Sub::OnDisconnectPost)));
      PostUi(Final(UiEvent::SessionOfOk(&Sub::OnEndSessionPost, type, 1)));
      break;
    case kx_close_reason::kLoginRefused:
      PostUi(Final(UiEvent::Value(&Sub::OnLoginFailed, kLoginRefusedReason)));
      break;
    default:
      switch (oldStatus) {
        case kx_status::kConnecting:
          if (m_pPendingRedirect != nullptr) {
            // The web connection is redirected: the same type begins again at once (its
            // session start takes the web connect over) and the repeated connection events
            // stay with the control.
            if (m_pCtrl != nullptr) m_pCtrl->eventSuppression.Set();
            ScheduleBegin(type);
          }
          PostUi(Final(UiEvent::Ok(&Sub::OnConnectPost, 0)));
          openingFailed();
          break;
        case kx_status::kOpening:
          openingFailed();
          break;
        case kx_status::kAuthenticating:
          if (!CloseUnderWay(*this)) {
            PostUi(Final(UiEvent::Value(&Sub::OnLoginFailed, 0)));
            if (m_bRetryCancelled.load() == 0) ScheduleKioskRestart(kRetryDelayMs, type);
          }
          break;
        case kx_status::kRunningOther:
        case kx_status::kRcRunning:
        case kx_status::kRcStopped:
          lost();
          break;
        default:
          break;
      }
      break;
  }
  m_CloseReason = kx_close_reason::kNone;
  return CloseUnderWay(*this);
}

void Networker::CompleteClose() {
  if (CloseUnderWay(*this)) PostUi(new (std::nothrow) UiClosedTask);
  m_bCloseRequested = 0;
  m_CloseReason = kx_close_reason::kNone;
  m_bFinalEventsDeferred = 0;
}

// ---- the connection-server wait ----

void Networker::StartCsWait(int seconds, KxEvent* event) {
  const UINT_PTR id = reinterpret_cast<UINT_PTR>(&m_CsWaitStart);
  {
    std::lock_guard guard(gCsWaitLock);
    // A wait that is replaced hands its event on at once: nothing is lost.
    if (auto* old = static_cast<KxEvent*>(m_pCsWaitEvent)) {
      if (KxApp* app = KxApp::GetApp()) {
        app->PostEvent(old);
      } else {
        delete old;
      }
    }
    m_CsWaitSeconds = seconds;
    m_pCsWaitEvent = event;
    m_CsWaitStart = GetTickCount();
    gCsWaits[id] = this;
  }
  PostUi(new (std::nothrow) UiTimerStartTask(kCsWaitTickMs, id, &Networker::CsWaitTimerProc));
}

void Networker::StopWorkers() {
  m_SmartCard.Stop();
  StopQfmWindow();
  KxEvent* event = nullptr;
  {
    std::lock_guard guard(gCsWaitLock);
    gCsWaits.erase(reinterpret_cast<UINT_PTR>(&m_CsWaitStart));
    event = static_cast<KxEvent*>(std::exchange(m_pCsWaitEvent, nullptr));
  }
  // As a replaced wait does: the held event goes on at once, nothing is lost.
  if (event != nullptr) {
    if (KxApp* app = KxApp::GetApp()) {
      app->PostEvent(event);
    } else {
      delete event;
    }
  }
}

void Networker::CsWaitTimerProc(HWND window, UINT message, UINT_PTR id, DWORD) {
  if (message == 0) return;
  Networker* self = nullptr;
  KxEvent* event = nullptr;
  int left = 0;
  {
    std::lock_guard guard(gCsWaitLock);
    auto found = gCsWaits.find(id);
    if (found == gCsWaits.end()) return;
    self = found->second;
    const int passed = static_cast<int>((GetTickCount() - self->m_CsWaitStart) / 1000);
    left = self->m_CsWaitSeconds - passed;
    if (passed >= self->m_CsWaitSeconds || CloseUnderWay(*self)) {
      event = static_cast<KxEvent*>(std::exchange(self->m_pCsWaitEvent, nullptr));
      gCsWaits.erase(found);
      left = -1;
    }
  }
  if (left < 0) {
    KillTimer(window, id);
    if (event != nullptr) {
      if (KxApp* app = KxApp::GetApp()) {
        app->PostEvent(event);
      } else {
        delete event;
      }
    }
    return;
  }
  std::u16string text;
  const std::u16string seconds = [left] {
    const std::string digits = std::to_string(left);
    return std::u16string(digits.begin(), digits.end());
  }();
  if (!StringTable::Format(StringTable::Instance(), &text, kCsWaitMessage, {seconds})) {
    text = ::QRavix::UI::FormatMessageArgs(
        u"Authenticated on connection server. Waiting %1!d! sec", {seconds});
  }
  self->PostUi(UiEvent::Message(&Sub::OnInfoMsg, kCsWaitMessage, std::move(text)));
}

// ---- the file manager window's end ----

void Networker::EndGuiQfm(const std::u16string& localPath, const std::u16string& remotePath) {
  m_hAttachedWnd = nullptr;
  {
    StateChange change(*this);
    const std::int32_t was = change.OldKind(kSlotQfm);
    change.Kind(kSlotQfm) = 0;
    change.Commit("QRavix::X::Networker::EndGuiQfm");
    // Closed by the user, not by EndSession.
    if (was != 3) PostUi(UiEvent::SessionOf(&Sub::OnEndSessionPre, kx_target::kFileTransfer));
  }
  if (m_pCtrl != nullptr) {
    m_pCtrl->PostUiTask([localPath, remotePath](CQRavixCtrl& c) {
      c.ComFace().OnQfmUIEnd(localPath.c_str(), remotePath.c_str());
    });
  }
  if (m_bCloseAfterWindow != 0) {
    m_bCloseAfterWindow = 0;
    Close();
    return;
  }
  const SessionState state = StateSnapshot();
  bool anotherKind = false;
  for (int slot = 0; slot < kKindSlots; ++slot) {
    anotherKind = anotherKind || state.kinds[slot] == 1 || state.kinds[slot] == 2;
  }
  if (anotherKind || state.m_SessionStatus == kx_status::kRcRunning) {
    PostUi(Final(UiEvent::SessionOfOk(&Sub::OnEndSessionPost, kx_target::kFileTransfer, 1)));
    return;
  }
  if (m_pSession == nullptr) return;
  m_SessionKind = kx_target::kFileTransfer;
  SetSessionStatus(kx_status::kClosing, "QRavix::X::Networker::EndGuiQfm");
  m_SmartCard.RcSessionStops();
  const int reason = m_CloseReason.load();
  if (reason != kx_close_reason::kLost && reason != kx_close_reason::kEndedByHost)
    m_CloseReason = kx_close_reason::kEndSession;
  PostUi(UiEvent::Plain(&Sub::OnDisconnectPre));
  PostUi(UiEvent::ValueParam(&Sub::OnInfoWindow, InfoWindowReason_Disconnecting));
  PostClose(m_pSession);
}

// ---- calls of the other parts of the session (recorded; theirs to act on) ----

void Networker::OfferedHosts(DWORD count, const KxEvent* event) {
  Record("OfferedHosts", {count}, nullptr, event);
}
void Networker::RefusedSessionKind(DWORD kind) { Record("RefusedSessionKind", {kind}); }
void Networker::MessageCall(DWORD number, const WCHAR* text) {
  Record("MessageCall", {number}, text);
  // The container hears of every error of its session before the session's end.
  std::u16string copy = text != nullptr ? std::u16string(text) : std::u16string();
  if (m_pCtrl != nullptr) {
    m_pCtrl->PostUiTask(
        [number, copy = std::move(copy)](CQRavixCtrl& c) { c.OnErrorMsg(number, copy); });
  }
}
// The remote-management console's call for the Host's inventory.
void Networker::SessionCall(KxSession* s) {
  Record("SessionCall", {}, nullptr, s);
  n_thread_GetInventoryForConsole();
}
void Networker::ClipboardReceived(std::unique_ptr<KxClipboardStore> store) {
  Record("ClipboardReceived", {}, nullptr, store.get());
  OnClipboardData(std::move(store));
}
void Networker::ClipboardProgress(DWORD done, DWORD total) {
  Record("ClipboardProgress", {done, total});
  OnClipboardProgress(done, total);
}
void Networker::ClipboardDone() {
  Record("ClipboardDone");
  OnClipboardEmpty();
}
void Networker::ClipboardFailed(DWORD value) {
  Record("ClipboardFailed", {value});
  OnClipboardFailed(value);
}
void Networker::SkinData(DWORD value, const char* text64) {
  std::u16string text;
  for (int i = 0; text64 != nullptr && i < 64 && text64[i] != 0; ++i) {
    text += static_cast<WCHAR>(static_cast<unsigned char>(text64[i]));
  }
  Record("SkinData", {value}, text.c_str());
}
void Networker::HostStatusNotice(KxSession* s, const BYTE* record, DWORD left) {
  Record("HostStatusNotice", {left, record != nullptr && left > 0 ? record[0] : -1}, nullptr, s);
  OnHostMultiGuestRecord(record, left);
}
void Networker::HostSmartCardPacket(const BYTE* data, DWORD length) {
  std::vector<std::int64_t> values{length};
  for (DWORD i = 0; data != nullptr && i < length; ++i) values.push_back(data[i]);
  Record("HostSmartCardPacket", values);
  SmartCardHostData(data, length);
}
// The Guest handling leaves blanking at connect to the driver, which follows the Host's
// answers and tells the user what came of it.
void Networker::BlankHostScreen() {
  Record("BlankHostScreen");
  BlankScreenAtConnect();
}
void Networker::RcCall2(DWORD a, DWORD b) { Record("RcCall2", {a, b}); }
void Networker::RcCall3(DWORD a, DWORD b, DWORD c) { Record("RcCall3", {a, b, c}); }

}  // namespace QRavix::X
