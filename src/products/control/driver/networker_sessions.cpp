// The session driver's exec-thread handlers that begin and end connections, sessions and
// session kinds and pass the container's login answers to the Host, and the stub handlers
// of the requests whose parts are not built yet (each answers its preset error).

#include <new>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/kx_base64.h"
#include "lib/kx/kx_guest_config_access.h"
#include "lib/remotecontrol/rc_session.h"
#include "lib/session/client_session.h"
#include "lib/session/connection.h"
#include "lib/session/engine_events.h"
#include "lib/session/engine_object.h"
#include "lib/session/gateway.h"
#include "lib/session/phonebook_entry_engine.h"
#include "lib/session/webconnect.h"
#include "platform/sys/sync.h"
#include "platform/ui/message.h"
#include "products/control/com/sabrel_enums.h"
#include "products/control/control_object.h"
#include "products/control/driver/networker.h"
#include "products/control/engine/app_ravix.h"
#include "products/control/engine/connect_face.h"
#include "products/control/engine/control_handlers.h"
#include "products/control/engine/ui_task.h"

namespace QRavix::X {

namespace {

using Sub = ::QRavix::UI::Subscriber;

// The handler's scoped trace: its name on entry, the name closed with "}" on return.
class ScopedTrace {
 public:
  ScopedTrace(Networker& driver, const char* name, const char* arguments = "")
      : driver_(driver), name_(name) {
    driver_.Trace("\r\nCtrl_%p:QRavix::X::Networker::%s%s", static_cast<void*>(driver_.GetControl()),
                  name_, arguments);
  }
  ~ScopedTrace() {
    driver_.Trace("\r\nCtrl_%p:QRavix::X::Networker::%s}", static_cast<void*>(driver_.GetControl()),
                  name_);
  }
  ScopedTrace(const ScopedTrace&) = delete;
  ScopedTrace& operator=(const ScopedTrace&) = delete;

 private:
  Networker& driver_;
  const char* name_;
};

bool IsKnownTarget(DWORD target) {
  return target == kx_target::kRemoteManagement || target == kx_target::kRemoteControl ||
         target == kx_target::kFileTransfer || target == kx_target::kChat ||
         target == kx_target::kVoid;
}

// Posts the close event (11008) to the object; a session that receives it closes itself.
void PostCloseEvent(Kx* object) {
  KxApp* app = KxApp::GetApp();
  if (app == nullptr || object == nullptr) return;
  if (KxEvent* event = KxEvent::NewArgs(object, kx_client_event::kClose)) app->PostEvent(event);
}

const WCHAR* Text(const std::u16string& text) { return text.c_str(); }

}  // namespace

// ---- the session's pieces ----

KxSessionSingleClientRc* Networker::RcSession() {
  return dynamic_cast<KxSessionSingleClientRc*>(m_pSession);
}

KxSessionSingleClient* Networker::LoginTarget() {
  const std::int32_t status = GetSessionStatus();
  if (status == kx_status::kIdle || status == kx_status::kClosing) return nullptr;
  return dynamic_cast<KxSessionSingleClient*>(m_pLoginSession);
}

KxHandlerSessionClientRcX* Networker::KindStarter() {
  KxSessionSingleClientRc* session = RcSession();
  return session != nullptr ? dynamic_cast<KxHandlerSessionClientRcX*>(session->GetRcHandler())
                            : nullptr;
}

void Networker::StopRmPart() {
  std::lock_guard guard(m_Lock);
  if (m_pState->bRmRunning != 0) {
    m_pState->bRmRunning = 0;
    Trace("RM_KxSessionSingleClientRc::klRMStopSession");
    if (KxSessionSingleClientRc* session = RcSession()) RM_KxSessionSingleClientRc::klRMStopSession(session);
  } else {
    m_pState->bRmStopPending = 1;
  }
}

// ---- BeginSession ----

DWORD Networker::n_thread_BeginSession(DWORD target, const ConnectionProperties& props) {
  char arguments[48];
  std::snprintf(arguments, sizeof arguments, "(session_type=%i)", static_cast<int>(target));
  ScopedTrace trace(*this, "n_thread_BeginSession", arguments);
  if (m_bCloseRequested.load() != 0) return QGA_ERR_INVALID_STATUS;
  const std::int32_t status = GetSessionStatus();
  if (!IsKnownTarget(target)) return QGA_ERR_INVALID_PARAMETER;
  if (m_pSession != nullptr && m_pSession->GetStatus() == 9 &&
      (GetAccessPrivileges(true) & PrivilegeOfTarget(target)) == 0) {
    return QGA_ERR_NOT_AVAILABLE;
  }
  const LONG type = SessionTypeOfTarget(target);

  if (status == kx_status::kIdle) {
    m_LoginName.clear();
    auto* entry = new (std::nothrow) KxEnginePhonebookEntry();
    if (entry == nullptr) return QGA_ERROR;
    if (KxXmlTagInstance* element = entry->Element(1)) {
      KxXmlSetTextCreate(element, 2, KxString("", true));
      KxXmlSetTextCreate(element, 3, KxString("", true));
      KxXmlSetNumberCreate(element, 31, 6);
      KxXmlSetNumberCreate(element, 34, 8);
      KxXmlSetNumberCreate(element, 35, 0);
    }
    props.WriteTo(entry, [this](const std::string& line) { Trace("%s", line.c_str()); });
    m_Props = props;
    SetPhonebookEntry(entry);
    m_ClipboardState.fill(0);
    m_PendingChanges = 0;
    m_bKeepHandler = 0;
    m_bFinalEventsDeferred = 0;
    m_CloseReason = kx_close_reason::kNone;
    m_SessionKind = target;
    if (m_pCtrl != nullptr) {
      // The application reads the ports, switches and proxy of the connection from here.
      ControlConnectProperties connect;
      connect.localPort = props.PortLocal > 0 ? props.PortLocal : 0;
      connect.remotePort = props.PortNumber > 0 ? props.PortNumber : 0;
      connect.httpIsHttp = props.HttpEncapHttpFlag != 0;
      connect.httpUseProxy = props.HttpProxyHttpFlag != 0;
      connect.tcpIsHttp = props.HttpEncapTcpFlag != 0;
      connect.tcpUseProxy = props.HttpProxyTcpFlag != 0;
      connect.httpProxyAddress = props.HttpProxyAddress.value_or(u"");
      SetControlConnectProperties(*m_pCtrl, connect);
    }
    SetSessionStatus(kx_status::kConnecting);
    PostUi(UiEvent::ValueParam(&Sub::OnInfoWindow, InfoWindowReason_Connecting));
    m_bRetryArmed = 1;
    m_bRetryCancelled = 0;
    if (m_AttemptCount.load() == 0) {
      PostUi(UiEvent::SessionOf(&Sub::OnBeginSessionPre, target));
      m_OrigProps = m_Props;
    }
    PostUi(UiEvent::Plain(&Sub::OnConnectPre));
    // The new connection starts to open: a file manager window still up goes.
    OnConnectionOpenStart();
    KxAppRavix* app = KxAppRavix::GetRavix();
    const DWORD error =
        app != nullptr ? app->NewSession(entry, static_cast<std::int32_t>(target)) : DWORD{QGA_ERROR};
    // A web connect kept for this attempt and not taken over (another road) is not used
    // later by chance.
    m_pPendingRedirect = nullptr;
    if (error == 0) return 0;
    // The application has taken the entry over (and deleted it).
    PostUi(Final(UiEvent::Ok(&Sub::OnConnectPost, 0)));
    SetPhonebookEntry(nullptr);
    SetSessionStatus(kx_status::kIdle);
    if (RetryAllowed()) {
      ScheduleRetry(kRetryDelayMs, target);
      return 0;
    }
    StopRetry();
    PostUi(Final(UiEvent::SessionOfOk(&Sub::OnBeginSessionPost, target, 0)));
    return error;
  }

  if (status == kx_status::kRunningOther || status == kx_status::kRcRunning ||
      status == kx_status::kRcStopped) {
    if (target == kx_target::kRemoteControl) {
      if (status == kx_status::kRcRunning) return QGA_ERR_INVALID_STATUS;
      if ((GetAccessPrivileges(true) & AccessPrivilege_RemoteControl) == 0)
        return QGA_ERR_NOT_AVAILABLE;
      if (status == kx_status::kRunningOther) {
        // The session runs other kinds only: its handler starts remote control in it, as
        // if the Host had cleared it for remote control; the window and the status follow
        // from that cleared-to-go step.
        KxHandlerSessionClientRcX* handler = KindStarter();
        if (handler == nullptr) return QGA_ERROR;
        PostUi(UiEvent::SessionOf(&Sub::OnBeginSessionPre, target));
        handler->RunClearedToGoAs(target);
        PostUi(UiEvent::SessionOfOk(&Sub::OnBeginSessionPost, target, 1));
        return 0;
      }
      PostUi(UiEvent::SessionOf(&Sub::OnBeginSessionPre, target));
      KxSessionSingleClientRc* session = RcSession();
      const DWORD outcome =
          session != nullptr ? session->SendEnableView(true, true) : DWORD{QGA_ERROR};
      if (outcome == 0) {
        if (m_PendingChanges != 0) {
          if (KxEnginePhonebookEntry* entry = m_pPhonebookEntry.load()) {
            m_Props.WriteTo(entry, [this](const std::string& line) { Trace("%s", line.c_str()); });
          }
          session->SendRefresh();
          m_PendingChanges = 0;
        }
        SetSessionStatus(kx_status::kRcRunning);
        m_MouseButtons = {};
        PostUi(new (std::nothrow) UiRefreshTask);
      }
      UiTask* begun = UiEvent::SessionOfOk(&Sub::OnBeginSessionPost, target, outcome == 0);
      PostUi(outcome == 0 ? begun : Final(begun));
      return outcome;
    }
    const int slot = KindSlotOf(target);
    if (GetKindState(slot) != 0) return QGA_ERR_INVALID_STATUS;
    if (target != kx_target::kVoid &&
        (GetAccessPrivileges(true) & PrivilegeOfTarget(target)) == 0) {
      return QGA_ERR_NOT_AVAILABLE;
    }
    KxHandlerSessionClientRcX* handler = KindStarter();
    if (handler == nullptr) return QGA_ERROR;
    PostUi(UiEvent::SessionOf(&Sub::OnBeginSessionPre, target));
    if (target == kx_target::kChat) SetChatStatus(1);
    // The kind starts as the Host's clearing of it would start it: its cleared-to-go step
    // runs for the open session, and the driver's steps for that kind follow.
    handler->RunClearedToGoAs(target);
    (void)type;
    return 0;
  }
  return QGA_ERR_INVALID_STATUS;
}

// ---- EndSession ----

DWORD Networker::EndWholeConnection(DWORD target, bool prePosted) {
  m_SessionKind = target;
  SetSessionStatus(kx_status::kClosing);
  m_SmartCard.RcSessionStops();
  int reason = m_CloseReason.load();
  if (reason != kx_close_reason::kLost && reason != kx_close_reason::kEndedByHost)
    m_CloseReason = kx_close_reason::kEndSession;
  if (!prePosted) PostUi(UiEvent::SessionOf(&Sub::OnEndSessionPre, target));
  PostUi(UiEvent::Plain(&Sub::OnDisconnectPre));
  PostUi(UiEvent::ValueParam(&Sub::OnInfoWindow, InfoWindowReason_Disconnecting));
  PostCloseEvent(m_pSession);
  return 0;
}

DWORD Networker::n_thread_EndSession(DWORD target) {
  char arguments[48];
  std::snprintf(arguments, sizeof arguments, "(session_type=%i)", static_cast<int>(target));
  ScopedTrace trace(*this, "n_thread_EndSession", arguments);
  if (m_pSession == nullptr || m_bCloseRequested.load() != 0) return QGA_ERR_INVALID_STATUS;
  const std::int32_t own = m_pSession->GetStatus();
  if (!(own == 2 || (own >= 4 && own <= 9))) return QGA_ERR_INVALID_STATUS;
  const DWORD kind = m_SessionKind.load();
  StopRetry();
  const SessionState state = StateSnapshot();
  const std::int32_t status = state.m_SessionStatus;
  auto othersIdle = [this](int except) {
    for (int slot : {kSlotChat, kSlotRm, kSlotQfm, kSlotVoid}) {
      if (slot != except && GetKindState(slot) != 0) return false;
    }
    return true;
  };

  if (status == kx_status::kAuthenticating) {
    if (target == kind) return EndWholeConnection(target, false);
    return QGA_ERR_INVALID_STATUS;
  }
  const bool open = status == kx_status::kRunningOther || status == kx_status::kRcStopped;
  switch (target) {
    case kx_target::kRemoteControl: {
      if (status != kx_status::kRcRunning) return QGA_ERR_INVALID_STATUS;
      if (othersIdle(-1)) return EndWholeConnection(target, false);
      PostUi(UiEvent::SessionOf(&Sub::OnEndSessionPre, target));
      KxSessionSingleClientRc* session = RcSession();
      const DWORD sent = session != nullptr ? session->SendEnableView(false, false) : DWORD{QGA_ERROR};
      PostUi(Final(UiEvent::SessionOfOk(&Sub::OnEndSessionPost, target, sent == 0)));
      if (sent == 0) SetSessionStatus(kx_status::kRcStopped);
      PostUi(new (std::nothrow) UiRefreshTask);
      return sent;
    }
    case kx_target::kChat: {
      if (state.kinds[kSlotChat] == 0) return QGA_ERR_INVALID_STATUS;
      if (status != kx_status::kRcRunning && !open) return QGA_ERR_INVALID_STATUS;
      PostUi(UiEvent::SessionOf(&Sub::OnEndSessionPre, target));
      PostUi(UiEvent::Plain(&Sub::OnChatUIEnd));
      if (open && othersIdle(kSlotChat)) return EndWholeConnection(target, true);
      KxSessionSingleClientRc* session = RcSession();
      const DWORD sent = session != nullptr ? session->SendSessionFlag(27) : DWORD{QGA_ERROR};
      PostUi(Final(UiEvent::SessionOfOk(&Sub::OnEndSessionPost, target, sent == 0)));
      if (sent == 0) SetChatStatus(0);
      return sent;
    }
    case kx_target::kFileTransfer: {
      if (state.kinds[kSlotQfm] == 0 || !(open || status == kx_status::kRcRunning))
        return QGA_ERR_INVALID_STATUS;
      PostUi(UiEvent::SessionOf(&Sub::OnEndSessionPre, target));
      {
        StateChange change(*this);
        change.Kind(kSlotQfm) = 3;
        change.Commit("QRavix::X::Networker::n_thread_EndSession");
      }
      if (m_hAttachedWnd != nullptr) PostMessageW(m_hAttachedWnd, WM_CLOSE, 0, 0);
      return 0;
    }
    case kx_target::kVoid: {
      if (state.kinds[kSlotVoid] == 0) return QGA_ERR_INVALID_STATUS;
      if (status != kx_status::kRcRunning && !open) return QGA_ERR_INVALID_STATUS;
      PostUi(UiEvent::SessionOf(&Sub::OnEndSessionPre, target));
      {
        StateChange change(*this);
        change.Kind(kSlotVoid) = 0;
        change.Commit("QRavix::X::Networker::n_thread_EndSession");
      }
      if (open && othersIdle(-1)) return EndWholeConnection(target, true);
      PostUi(Final(UiEvent::SessionOfOk(&Sub::OnEndSessionPost, target, 1)));
      return 0;
    }
    case kx_target::kRemoteManagement: {
      if (state.kinds[kSlotRm] == 0) return QGA_ERR_INVALID_STATUS;
      if (status != kx_status::kRcRunning && !open) return QGA_ERR_INVALID_STATUS;
      PostUi(UiEvent::SessionOf(&Sub::OnEndSessionPre, target));
      StopRmPart();
      {
        StateChange change(*this);
        change.Kind(kSlotRm) = 0;
        change.Commit("QRavix::X::Networker::n_thread_EndSession");
      }
      if (status == kx_status::kRcRunning) {
        PostUi(Final(::QRavix::UI::MakeUiTask([target](CQRavixCtrl& c) {
          c.ComFace().OnRmUIEnd();
          c.Root().OnEndSessionPost(SessionTypeOfTarget(target), VARIANT_TRUE);
        })));
        return 0;
      }
      if (othersIdle(-1)) return EndWholeConnection(target, true);
      PostUi(Final(UiEvent::SessionOfOk(&Sub::OnEndSessionPost, target, 1)));
      return 0;
    }
    default:
      return QGA_ERR_INVALID_STATUS;
  }
}

// ---- Close, CloseConnection, CancelLogin ----

DWORD Networker::n_thread_Close() {
  ScopedTrace trace(*this, "n_thread_Close");
  StopRetry();
  {
    std::lock_guard guard(m_Lock);
    m_pState->bRmRunning = 0;
    m_pState->bRmStopPending = 0;
  }
  std::unique_lock lock(m_Lock);
  const std::int32_t status = m_pState->m_SessionStatus;
  if (status == kx_status::kIdle) {
    PostUi(new (std::nothrow) UiClosedTask);
    m_bCloseRequested = 0;
    return 0;
  }
  if (status == kx_status::kClosing) {
    m_bCloseRequested = 1;
    return 0;
  }
  if (status == kx_status::kConnecting || status == kx_status::kOpening) {
    m_bCloseRequested = 1;
    if (KxSession* search = m_pNameSearch.load()) {
      Trace("Close: Name cancel>");
      if (auto* client = dynamic_cast<KxSessionSingleClient*>(search)) client->CancelSearch();
      // The session's open thread clears the pointer when its search ends; it may need
      // this lock meanwhile, so the wait never holds it.
      lock.unlock();
      while (m_pNameSearch.load() == search) {
        Trace("w");
        Sleep(kNameSearchWaitMs);
      }
      lock.lock();
      Trace("Close: Name cancel<");
    }
    if (m_pSession != nullptr) {
      PostCloseEvent(m_pSession);
    } else if (KxConnection* connection = m_pConnection) {
      Trace("Close: m_pConnection != NULL");
      Kx* object = connection;
      KxSession* client = nullptr;
      if (auto* gateway = dynamic_cast<KxGateway*>(object)) {
        client = gateway->GetSession();
      } else if (auto* web = dynamic_cast<KxWebconnect*>(object)) {
        client = web->GetSession();
      }
      if (client != nullptr && client->GetStatus() != 0) {
        PostCloseEvent(client);
      } else {
        // No session on the line yet: the line itself goes, or the close would wait for
        // its attempt to time out.
        connection->Close(true);
      }
    }
    return 0;
  }
  Trace("Close: Post ClientCloseSession check");
  m_CloseReason = kx_close_reason::kClose;
  m_bCloseRequested = 1;
  m_SmartCard.RcSessionStops();
  if (m_pSession != nullptr) {
    PostCloseEvent(m_pSession);
    StopRmPart();
  }
  return 0;
}

DWORD Networker::n_thread_CloseConnection() {
  ScopedTrace trace(*this, "n_thread_CloseConnection");
  if (KxConnection* connection = m_pConnection) connection->Close(true);
  return 0;
}

DWORD Networker::n_thread_CancelLogin() {
  ScopedTrace trace(*this, "n_thread_CancelLogin");
  std::lock_guard guard(m_Lock);
  const std::int32_t status = m_pState->m_SessionStatus;
  if (status == kx_status::kConnecting) {
    KxSession* client = nullptr;
    if (m_pSession == nullptr && m_pConnection != nullptr) {
      Kx* object = m_pConnection;
      if (auto* gateway = dynamic_cast<KxGateway*>(object)) client = gateway->GetSession();
    }
    if (client == nullptr) return QGA_ERR_INVALID_STATUS;
    m_bRetryCancelled = 1;
    PostCloseEvent(client);
    PostUi(UiEvent::ValueParam(&Sub::OnInfoWindow, InfoWindowReason_CancelLogin));
    return 0;
  }
  if (status == kx_status::kAuthenticating) {
    if (m_pSession == nullptr) return QGA_ERR_INVALID_STATUS;
    m_bRetryCancelled = 1;
    PostCloseEvent(m_pSession);
    PostUi(UiEvent::ValueParam(&Sub::OnInfoWindow, InfoWindowReason_CancelLogin));
    return 0;
  }
  return 0;
}

// ---- login senders ----

DWORD Networker::n_thread_SendLoginPassword(const std::u16string& password,
                                            const std::u16string& code) {
  ScopedTrace trace(*this, "n_thread_SendLoginPassword");
  KxSessionSingleClient* session = LoginTarget();
  if (session == nullptr) return QGA_ERROR;
  const DWORD sent = session->SendCheckPwCmd(Text(password), Text(code));
  if (sent == 0) m_LoginName.clear();
  if (sent != 0) return QGA_ERROR;
  ReraiseInfoWindowAfterLogin();
  return 0;
}

DWORD Networker::n_thread_SendLoginKovra(const std::u16string& id, const std::u16string& password,
                                         const std::u16string& newPassword,
                                         const std::u16string& code) {
  ScopedTrace trace(*this, "n_thread_SendLoginKovra");
  KxSessionSingleClient* session = LoginTarget();
  if (session == nullptr) return QGA_ERROR;
  const DWORD sent = session->SendLoginCmd(Text(id), Text(password), Text(newPassword), Text(code));
  if (sent == 0) m_LoginName = id;
  if (sent != 0) return QGA_ERROR;
  ReraiseInfoWindowAfterLogin();
  return 0;
}

DWORD Networker::n_thread_SendLoginWindows(const std::u16string& user, const std::u16string& domain,
                                           const std::u16string& password,
                                           const std::u16string& code) {
  ScopedTrace trace(*this, "n_thread_SendLoginWindows");
  KxSessionSingleClient* session = LoginTarget();
  if (session == nullptr) return QGA_ERROR;
  const DWORD sent = session->SendLoginNt(Text(domain), Text(user), Text(password), Text(code));
  if (sent == 0) m_LoginName = user;
  if (sent != 0) return QGA_ERROR;
  ReraiseInfoWindowAfterLogin();
  return 0;
}

DWORD Networker::n_thread_SendCurrentUserLoginWindows(const std::u16string&) {
  ScopedTrace trace(*this, "n_thread_SendCurrentUserLoginWindows");
  // There is no logon of the current user to hand on here, and the user's own credentials
  // must not go to a Host that a page chose.
  return QGA_ERR_NOT_AVAILABLE;
}

DWORD Networker::n_thread_SendLoginLdap(const std::u16string& server, const std::u16string& user,
                                        const std::u16string& password) {
  ScopedTrace trace(*this, "n_thread_SendLoginLdap");
  KxSessionSingleClient* session = LoginTarget();
  if (session == nullptr) return QGA_ERROR;
  const DWORD sent = session->SendLoginLdap(Text(server), Text(user), Text(password));
  if (sent == 0) m_LoginName = user;
  if (sent != 0) return QGA_ERROR;
  ReraiseInfoWindowAfterLogin();
  return 0;
}

DWORD Networker::n_thread_SendLoginRsa(const std::u16string& user, const std::u16string& passcode,
                                       const std::u16string& password,
                                       const std::u16string& newPassword) {
  ScopedTrace trace(*this, "n_thread_SendLoginRsa");
  KxSessionSingleClient* session = LoginTarget();
  if (session == nullptr) return QGA_ERROR;
  const DWORD sent =
      session->SendLoginRsa(Text(user), Text(passcode), Text(password), Text(newPassword));
  if (sent == 0) m_LoginName = user;
  if (sent != 0) return QGA_ERROR;
  ReraiseInfoWindowAfterLogin();
  return 0;
}

DWORD Networker::n_thread_SendLoginRsaPin(const std::u16string& pin) {
  ScopedTrace trace(*this, "n_thread_SendLoginRsaPin");
  KxSessionSingleClient* session = LoginTarget();
  if (session == nullptr) return QGA_ERROR;
  const DWORD sent = session->SendLoginRsaPin(Text(pin));
  if (sent == 0) m_LoginName.clear();
  if (sent != 0) return QGA_ERROR;
  ReraiseInfoWindowAfterLogin();
  return 0;
}

namespace {
// The secret as Base64; false when it does not decode.
bool DecodeSecret(const std::u16string& text, std::vector<std::uint8_t>* out) {
  std::string narrow;
  for (char16_t c : text) {
    if (c > 0x7F) return false;
    narrow += static_cast<char>(c);
  }
  if (narrow.empty()) return false;
  out->assign(narrow.size(), 0);
  std::uint8_t* end = Base64DecodeBounded(out->data(), out->data() + out->size(), narrow.c_str(),
                                   narrow.c_str() + narrow.size(), kKxBase64Strict);
  if (end == nullptr) return false;
  out->resize(static_cast<std::size_t>(end - out->data()));
  return !out->empty();
}
}  // namespace

DWORD Networker::n_thread_SendLoginNAC(const std::u16string& ticket, const std::u16string& secret) {
  ScopedTrace trace(*this, "n_thread_SendLoginNAC");
  KxSessionSingleClient* session = LoginTarget();
  if (session == nullptr) return QGA_ERROR;
  std::vector<std::uint8_t> decoded;
  if (!DecodeSecret(secret, &decoded)) return QGA_ERROR;
  std::string narrowTicket;
  for (char16_t c : ticket) narrowTicket += c < 0x80 ? static_cast<char>(c) : '?';
  session->SetNacCredentials(narrowTicket, decoded);
  std::fill(decoded.begin(), decoded.end(), std::uint8_t{0});
  if (session->SendLoginNacAuthSecret() != 0) return QGA_ERROR;
  ReraiseInfoWindowAfterLogin();
  return 0;
}

// ---- elevation ----

DWORD Networker::n_thread_SendElevationLogin(const std::u16string& user,
                                             const std::u16string& domain,
                                             const std::u16string& password, bool userGiven,
                                             bool passwordGiven) {
  ScopedTrace trace(*this, "n_thread_SendElevationLogin");
  if (!userGiven || !passwordGiven || user.empty() || password.empty())
    return QGA_ERR_INVALID_PARAMETER;
  KxSessionSingleClientRc* session = RcSession();
  if (session == nullptr) return QGA_ERR_NO_SESSION;
  const std::int32_t status = GetSessionStatus();
  if (status == kx_status::kIdle || status == kx_status::kClosing) return QGA_ERR_INVALID_STATUS;
  if (!session->CanRequestElevation() || session->ElevationPending() ||
      !session->ElevationNeedsPassword()) {
    return QGA_ERR_INVALID_STATUS;
  }
  const DWORD sent = session->SendElevationLogin(Text(domain), Text(user), Text(password));
  if (sent == KxSessionSingleClientRc::kElevationRefused) return QGA_ERR_INVALID_STATUS;
  return sent == 1 ? 0 : DWORD{QGA_ERROR};
}

DWORD Networker::n_thread_SendElevationRequest() {
  ScopedTrace trace(*this, "n_thread_SendElevationRequest");
  KxSessionSingleClientRc* session = RcSession();
  if (session == nullptr) return QGA_ERR_NO_SESSION;
  const std::int32_t status = GetSessionStatus();
  if (status == kx_status::kIdle || status == kx_status::kClosing) return QGA_ERR_INVALID_STATUS;
  if (!session->CanRequestElevation() || session->ElevationPending() ||
      session->ElevationNeedsPassword()) {
    return QGA_ERR_INVALID_STATUS;
  }
  return session->SendElevationRequest() == 1 ? 0 : DWORD{QGA_ERROR};
}

}  // namespace QRavix::X
