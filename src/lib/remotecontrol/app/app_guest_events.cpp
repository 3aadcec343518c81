// The Guest application's event handling: every asynchronous result of the engine that is
// addressed to the application arrives here on the exec thread. Lines that opened and
// gateways or web connects that reached their Host move on to a remote-control session;
// failures are reported and closed; a session the Host cleared starts the module of its
// kind; a session that ended may be opened again, as the reconnect policy says.

#include "lib/remotecontrol/app/app_guest.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "lib/base/qtl_trace.h"
#include "lib/base/InteropConstants.h"
#include "lib/remotecontrol/screen/kx_window.h"
#include "lib/remotecontrol/rc_handler.h"
#include "lib/remotecontrol/rc_session.h"
#include "lib/session/client_handler.h"
#include "lib/session/client_session.h"
#include "lib/session/connection_line.h"
#include "lib/session/engine_events.h"
#include "lib/session/gateway.h"
#include "lib/session/guest_config_engine.h"
#include "lib/session/phonebook_entry_engine.h"
#include "lib/session/station.h"
#include "lib/session/status_record.h"
#include "lib/session/webconnect.h"

namespace {

// The session's end reasons as the remote-control session records them.
namespace end_reason {
constexpr DWORD kNone = 0;
constexpr DWORD kGuestClosed = 3;  // the Guest gave up on it (a failure seen here)
constexpr DWORD kHostEnded = 4;    // the Host ended it, or hung the call up
constexpr DWORD kLineLost = 5;     // the call failed otherwise: the connection was lost
}  // namespace end_reason

// The reconnect policies (value ids of the settings' choice).
namespace reconnect {
constexpr std::int32_t kNever = 12;
constexpr std::int32_t kHostCloses = 13;
constexpr std::int32_t kLineLost = 14;
constexpr std::int32_t kAlways = 15;
}  // namespace reconnect

// The Guest application's own status numbers (its status texts).
constexpr std::uint32_t kStatusGatewayNotFound = 5;
constexpr std::uint32_t kStatusNoEncryptionAgreed = 6;
constexpr std::uint32_t kStatusClassicRefused = 7;
constexpr std::uint32_t kStatusHostError = 9;
// The client handler's: the Host could not be reached (with and without a network
// address of this computer), and the remote-control session failed.
constexpr std::uint32_t kStatusHostUnreachable = 27;
constexpr std::uint32_t kStatusNoNetwork = 28;
constexpr std::uint32_t kStatusRcFailed = 60;

// The Host's error that says it accepts no classic encryption.
constexpr BYTE kHostErrorClassicRefused = '<';

// The search values of a gateway line's and a connection-server line's name search.
constexpr DWORD kGatewaySearch = 3;
constexpr DWORD kWebSearch = 20;

// Host feature bits that leave the session's start to the module.
constexpr DWORD kFeatureNoStartNotice = 4 | 8;

// The lines the transport opens for the Guest application: a direct TCP line, or a UDP net.
KxConnectionSubnet* AsLine(Kx* object) {
  if (KxIsClass(object, "KxConnectionLineTcp") || KxIsClass(object, "KxConnectionNetUdp")) {
    return static_cast<KxConnectionSubnet*>(object);
  }
  return nullptr;
}

KxSessionSingleClientRc* AsRcSession(Kx* object) {
  return KxIsClass(object, "KxSessionSingleClientRc") ? static_cast<KxSessionSingleClientRc*>(object)
                                                      : nullptr;
}

// Client sessions of every kind: the plain one, the remote-control one and the gateway's.
KxSessionSingleClient* AsClientSession(Kx* object) {
  const char* name = object != nullptr ? object->GetClassName() : nullptr;
  if (name == nullptr || std::strncmp(name, "KxSessionSingleClient", 21) != 0) return nullptr;
  return static_cast<KxSessionSingleClient*>(object);
}

bool IsGatewaySession(const Kx* object) { return KxIsClass(object, "KxSessionSingleClientGateway"); }

void PostClose(KxApp* app, Kx* session) {
  app->PostEvent(KxEvent::NewArgs(session, kx_client_event::kClose));
}

std::string DottedAddress(const KxStation& station) {
  const DWORD a = station.GetAddress0();
  char text[20];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", a & 0xFF, (a >> 8) & 0xFF, (a >> 16) & 0xFF,
                (a >> 24) & 0xFF);
  return text;
}

}  // namespace

// ---- steps of the dispatcher that need the application ----

namespace {

// The name search of a gateway line (1004) or a connection-server line (1018): the event is
// gone by now; the result goes back to the application as the event that carries it on.
void SearchLine(KxAppGuest* app, KxConnectionLineTcp* line, Kx* owner, bool gateway) {
  std::unique_ptr<KxStationList> found(
      line != nullptr ? line->Browse(0, "", false, gateway ? kGatewaySearch : kWebSearch, 36, 1, 8)
                      : nullptr);
  const KxStation* first = found != nullptr ? found->Get(0) : nullptr;
  if (first == nullptr) {
    app->PostEvent(KxEvent::NewArgs(app, gateway ? kx_event::kGatewayNoStation : kx_event::kWebSearchFailed,
                                    0, 0, 0, KxEvent::Ref(owner)));
    return;
  }
  for (std::size_t i = 0; i < found->GetCount(); ++i) {
    const KxStation* station = found->Get(i);
    QtlLogPrintf("\r\n%4u %18s %s att 0x%x\n", station->GetNameType(), DottedAddress(*station).c_str(),
                 station->GetNameText(), static_cast<unsigned>(first->GetAttribute()));
  }
  std::uint32_t code = kx_event::kWebStationFound;
  if (gateway) {
    // The station's flag byte rides in the attribute word's second byte.
    const auto flag = static_cast<BYTE>(first->GetAttribute() >> 8);
    code = (flag & pgr::interop::kGatewayFoundFlag) != 0  ? kx_event::kGatewayStationFound
           : (flag & pgr::interop::kGatewayBusyFlag) != 0 ? kx_event::kGatewayWrongStation
                                                          : kx_event::kGatewayNoStation;
  }
  if (code == kx_event::kGatewayStationFound || code == kx_event::kWebStationFound) {
    // The copy is the event's data but not owned by it: the handling deletes it.
    auto* copy = new (std::nothrow) KxStation(*first);
    KxEvent* next = copy != nullptr ? KxEvent::NewData(app, code, copy, false, KxEvent::Ref(owner)) : nullptr;
    if (next == nullptr) delete copy;
    app->PostEvent(next);
  } else {
    app->PostEvent(KxEvent::NewArgs(app, code, 0, 0, 0, KxEvent::Ref(owner)));
  }
}

// A gateway or web connect that goes before it reached its Host still holds the entry it
// was given to call: the entry goes with it.
template <typename Owner>
void DeleteHeldEntry(Owner* owner) {
  delete static_cast<KxEnginePhonebookEntry*>(owner->GetPhonebookEntry());
  owner->SetPhonebookEntry(nullptr);
}

KxGateway* ListedGateway(KxApp* app, Kx* object) {
  for (KxGateway* gateway : app->GetGateways()) {
    if (gateway == object) return gateway;
  }
  return nullptr;
}

KxWebconnect* ListedWebconnect(KxApp* app, Kx* object) {
  for (KxWebconnect* webconnect : app->GetWebconnects()) {
    if (webconnect == object) return webconnect;
  }
  return nullptr;
}

// 1003: a line ended and goes, with its handler. The application's lists hold the direct
// and gateway lines; a web connect's line is the web connect's own: it forgets the line,
// and unless it is kept for another attempt, the web connect goes too.
void OnLineClosed(KxAppGuest* app, Kx* object) {
  auto* connection = static_cast<KxConnection*>(object);
  if (connection == nullptr) return;
  const std::vector<KxConnection*> listed = app->GetConnections();
  const bool isListed = std::find(listed.begin(), listed.end(), connection) != listed.end();
  if (isListed || !KxIsClass(object, "KxConnectionLineTcp") ||
      static_cast<KxConnectionLineTcp*>(object)->GetKind() != kx_connection_kind::kWebconnectLine) {
    app->RemoveConnection(connection, true);
    return;
  }
  auto* line = static_cast<KxConnectionLineTcp*>(object);
  KxWebconnect* webconnect = ListedWebconnect(app, line->GetOwner());
  if (webconnect != nullptr) webconnect->ForgetConnection(line);
  app->RetireConnection(line);
  if (webconnect != nullptr && !webconnect->IsKept()) {
    webconnect->Close();
    app->RemoveWebconnect(webconnect, true);
  }
}

// A found station for a gateway (1008) or web connect (1022): its login session calls it.
void HandStation(KxApp* app, Kx* object, const KxStation* station) {
  if (station == nullptr) return;
  if (KxGateway* gateway = ListedGateway(app, object)) {
    if (gateway->GetSession() != nullptr) gateway->GetSession()->OpenAfterSearch(station);
  } else if (KxWebconnect* webconnect = ListedWebconnect(app, object)) {
    webconnect->OnStationFound(station);
  }
}

// 11014: the Host's dispatch answer stacks the streams; key them, then start receiving and
// send the Guest's init record. A failed key exchange is reported and the session closed.
void SetUpStreams(KxAppGuest* app, KxSessionSingleClient* session) {
  session->SetStreamLimit(500000);
  const WORD keyed = session->SetupStreamCrypt(nullptr);
  session->SetupStreams(false);
  if (keyed == 0) {
    session->Receive(nullptr, 0);
    session->SendGuestInfo();
    return;
  }
  app->PostEvent(KxEvent::NewArgs(app, kx_event::kKeyExchangeFailed, 0, 0, 0, KxEvent::Ref(session)));
  PostClose(app, session);
}

}  // namespace

// ---- the dispatcher ----

namespace {

// Events of the remote-control session that only the Guest application names.
constexpr std::uint32_t kRcConnectFailed = 11032;
constexpr std::uint32_t kRcGuiEnded = 11051;
constexpr std::uint32_t kRcChatEnded = 11052;
constexpr std::uint32_t kRc11053 = 11053;
constexpr std::uint32_t kRc11054 = 11054;
constexpr std::uint32_t kRcFailed = 11066;
constexpr std::uint32_t kRcFileBoxAction = 11115;
constexpr std::uint32_t kRcStartNotice = 11050;

// 1001: a direct line (or UDP net) reached the Host's transport; the session goes on it.
// Gateway lines (kind 3) and connection-server lines (kind 4) belong to their owners.
void OnLineOpened(KxAppGuest* app, Kx* object) {
  KxConnectionSubnet* line = AsLine(object);
  if (line == nullptr || line->GetKind() == 3 || line->GetKind() == 4) return;
  auto* entry = static_cast<KxEnginePhonebookEntry*>(line->GetOwnerEntry());
  if (entry == nullptr) return;
  // The session owns the entry from here; a second report of the line must not hand it on
  // again.
  line->SetOwnerEntry(nullptr);
  app->NewSessionOnConnection(entry, static_cast<std::int32_t>(line->GetSessionType()), line, 1);
}

// 1014: the transport lost a line. Its calls end with the hang-up code as a Host's own end
// does, and may be told so before the line is marked failed: every remote-control session
// on the line whose Host did not say it ended lost its connection, which the reconnect
// policy tells apart from the Host's end.
void OnLineLost(KxAppGuest* app, Kx* line) {
  if (line == nullptr) return;
  for (KxSession* listed : app->GetSessions()) {
    KxSessionSingleClientRc* session = AsRcSession(listed);
    if (session == nullptr || static_cast<Kx*>(session->GetConnection()) != line) continue;
    KxHandlerSessionClientRc* handler = session->GetRcHandler();
    if (handler != nullptr && handler->HostSentEnd()) continue;
    const DWORD reason = session->GetEndReason();
    if (reason == end_reason::kNone || reason == end_reason::kHostEnded) session->SetEndReason(end_reason::kLineLost);
  }
}

// 1027: the connection server put the web connect through to its Host.
void OnWebconnectReachedHost(KxAppGuest* app, KxWebconnect* webconnect) {
  if (webconnect == nullptr) return;
  webconnect->EndLoginSession();
  auto* entry = static_cast<KxEnginePhonebookEntry*>(webconnect->GetPhonebookEntry());
  if (entry == nullptr) return;
  webconnect->SetPhonebookEntry(nullptr);
  // The service names the Host it put the call through to when it chose one (a provided
  // ticket); a collected ticket names none, and the entry's own Host is the one to call.
  if (!webconnect->GetHostId().IsEmpty()) entry->SetAddress(webconnect->GetHostId());
  if (!webconnect->GetHostDisplayName().IsEmpty()) entry->SetDescription(webconnect->GetHostDisplayName());
  app->NewSessionOnConnection(entry, webconnect->GetSessionType(), webconnect->GetLine(), 0);
}

// 11015: the gateway put its session through to the Host.
void OnGatewayReachedHost(KxAppGuest* app, KxGateway* gateway) {
  if (gateway == nullptr) return;
  gateway->DeleteSessionClient();
  auto* entry = static_cast<KxEnginePhonebookEntry*>(gateway->GetPhonebookEntry());
  if (entry == nullptr) return;
  gateway->SetPhonebookEntry(nullptr);
  app->NewSessionOnConnection(entry, gateway->GetSessionType(), gateway->GetLine(), 0);
}

// 11042: the Host refused the session; its handler kept why.
void OnHostRefused(KxAppGuest* app, Kx* object) {
  KxSessionSingleClient* session = AsClientSession(object);
  if (session == nullptr) return;
  KxHandlerSessionClient* handler = session->GetClientHandler();
  if (handler == nullptr) return;
  if (handler->GetHostError() == kHostErrorClassicRefused) {
    KxErrorStatus record(app, kStatusClassicRefused);
    app->ReportStatus(session, 3, &record);
  } else {
    KxErrorStatus record(app, kStatusHostError, handler->GetHostErrorMessage().GetWide());
    app->ReportStatus(session, 3, &record);
  }
}

// 11032: a remote-control call did not come through. The failure is reported once the
// attempts the settings allow are used up; the session closes either way.
void OnConnectFailed(KxAppGuest* app, KxSessionSingleClientRc* session) {
  if (session == nullptr) return;
  if (session->GetEndReason() == end_reason::kNone) session->SetEndReason(end_reason::kGuestClosed);
  KxGuestConfigEngine* config = app->GetGuestConfig();
  const std::int32_t limit = config != nullptr ? config->GetConnectAttempts() : 1;
  if (limit != 0 && app->GetReconnectCounter() >= limit - 1) {
    const std::uint32_t status = app->HasNetworkAddress() ? kStatusHostUnreachable : kStatusNoNetwork;
    KxErrorStatus record(session->GetRcHandler(), status, session->GetTargetText().GetWide());
    app->ReportStatus(session, 3, &record);
  }
  session->CloseThread(true);
}

// 11066: the remote-control session failed after it was under way.
void OnRcFailed(KxAppGuest* app, KxSessionSingleClientRc* session) {
  if (session == nullptr) return;
  if (session->GetEndReason() == end_reason::kNone) session->SetEndReason(end_reason::kGuestClosed);
  KxErrorStatus record(session->GetRcHandler(), kStatusRcFailed);
  app->ReportStatus(session, 2, &record);
  session->CloseThread(true);
}


// Codes the Guest application takes without acting on them.
bool IsIgnored(std::uint32_t code) {
  switch (code) {
    case kx_event::kGuestIgnored1:
    case kx_event::kGuestIgnored2:
    case 11012: case 11029: case 11033: case 11034: case 11035: case 11037: case 11044:
    case 11046: case 11049: case 11050: case 11061: case 11062: case 11063: case 11065:
    case 11112: case 11113: case 11114: case 19010:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool KxAppGuest::ProcessEventI(KxEvent* event) {
  if (event == nullptr || !event->IsValid()) return false;
  const std::uint32_t code = event->code;
  if (code != kx_event::kProgressReport) QtlLogPrintf(" GEv %u ", static_cast<unsigned>(code));
  Kx* object = event->Param4Object();

  if (IsIgnored(code)) {
    delete event;
    return true;
  }
  switch (code) {
    case kx_event::kStatusReport:
      OnStatusEvent(event->data, event->param1, event->param2);
      break;
    case kx_event::kProgressReport:
      OnProgressEvent(event->data);
      break;
    case kx_event::kConnectionOpened:
      OnLineOpened(this, object);
      break;
    case kx_event::kConnectionLost:
      // Marked here, then the base's handling of the lost line.
      OnLineLost(this, object);
      return KxApp::ProcessEventI(event);
    case kx_event::kConnectionClosedDelete:
      OnLineClosed(this, object);
      break;
    case kx_event::kGatewayLineOpened: {
      KxGateway* gateway = ListedGateway(this, object);
      delete event;
      if (gateway != nullptr) SearchLine(this, gateway->GetLine(), gateway, true);
      return true;
    }
    case kx_event::kGatewaySearchOther:
    case kx_event::kGatewayNoStation:
    case kx_event::kGatewaySessionEndedBefore:
      if (KxGateway* gateway = ListedGateway(this, object)) {
        gateway->Close();
        DeleteHeldEntry(gateway);
        RemoveGateway(gateway, true);
      }
      break;
    case kx_event::kGatewayStationFound:
    case kx_event::kWebStationFound: {
      auto* station = static_cast<KxStation*>(event->data);
      event->data = nullptr;
      HandStation(this, object, station);
      delete station;
      break;
    }
    case kx_event::kGatewayOpenError: {
      KxErrorStatus record(this, kStatusGatewayNotFound);
      ReportStatus(this, 1, &record);
      break;
    }
    case kx_event::kCsOpened: {
      KxWebconnect* webconnect = ListedWebconnect(this, object);
      delete event;
      if (webconnect != nullptr) {
        if (webconnect->GetLine() != nullptr) {
          SearchLine(this, webconnect->GetLine(), webconnect, false);
        } else {
          PostEvent(KxEvent::NewArgs(this, kx_event::kWebSearchFailed, 0, 0, 0, KxEvent::Ref(webconnect)));
        }
      }
      return true;
    }
    case kx_event::kWebSearchFailed:
    case kx_event::kCsLoginEndedBefore:
      if (KxWebconnect* webconnect = ListedWebconnect(this, object)) {
        webconnect->Close();
        DeleteHeldEntry(webconnect);
        RemoveWebconnect(webconnect, false);
        delete webconnect;
      }
      break;
    case kx_event::kCsLoginEndedAfter:
      OnWebconnectReachedHost(this, ListedWebconnect(this, object));
      break;
    case kx_event::kGuestSlotNotice:
      OnEvent1301(event->data);
      break;
    case kx_event::kSessionEnded:
      if (object != nullptr) {
        OnSessionEnded(static_cast<KxSession*>(object));
        RemoveSession(static_cast<KxSession*>(object), true);
      }
      break;
    case kx_event::kDispatchInit:
      if (KxSessionSingleClient* client = AsClientSession(object)) client->SendGuestInfo();
      break;
    case kx_event::kDispatchStreams:
      if (KxSessionSingleClient* client = AsClientSession(object)) SetUpStreams(this, client);
      break;
    case kx_event::kGatewaySessionEndedAfter:
      OnGatewayReachedHost(this, ListedGateway(this, object));
      break;
    case kx_rc_event::kClearedToGoRc: OnClearedToGoRc(event); break;
    case kx_rc_event::kClearedToGoChat: OnClearedToGoChat(event); break;
    case kx_rc_event::kClearedToGoQfm: OnClearedToGoQfm(event); break;
    case kx_rc_event::kClearedToGoRm: OnClearedToGoRm(event); break;
    case kx_rc_event::kClearedToGoMsg: OnClearedToGoMsg(event); break;
    case kx_rc_event::kClearedToGoInv: OnClearedToGoInv(event); break;
    case kx_rc_event::kClearedToGoRun: OnClearedToGoRun(event); break;
    case kx_rc_event::kClearedToGoSys: OnClearedToGoSys(event); break;
    case kx_rc_event::kClearedToGoVoid: OnClearedToGoVoid(event); break;
    case kx_rc_event::kOpenErrorEnded:
      Hook102(static_cast<KxSession*>(object));
      OnEndGuiRc(static_cast<KxSession*>(object));
      break;
    case kRcConnectFailed:
      OnConnectFailed(this, AsRcSession(object));
      break;
    case kx_event::kKeyExchangeFailed: {
      KxErrorStatus record(this, kStatusNoEncryptionAgreed);
      ReportStatus(object, 3, &record);
      break;
    }
    case kx_event::kHostRefused:
      OnHostRefused(this, object);
      break;
    case kRcGuiEnded: OnEndGuiRc(static_cast<KxSession*>(object)); break;
    case kRcChatEnded: OnChatEnded(static_cast<KxSession*>(object)); break;
    case kRc11053: OnEvent11053(static_cast<KxSession*>(object)); break;
    case kRc11054: Hook102(static_cast<KxSession*>(object)); break;
    case 11055: Hook106(static_cast<KxSession*>(object)); break;
    case 11056: Hook107(static_cast<KxSession*>(object)); break;
    case 11057: Hook108(static_cast<KxSession*>(object)); break;
    case 11058: Hook109(static_cast<KxSession*>(object)); break;
    case kRcFailed:
      OnRcFailed(this, AsRcSession(object));
      break;
    case kx_event::kNameCleared:
      Hook103(static_cast<KxSession*>(object));
      break;
    case kx_event::kNameEnded:
      OnChatEnded(static_cast<KxSession*>(object));
      Hook114(static_cast<KxSession*>(object));
      break;
    case kx_event::kNameOther:
      OnChatStarted(static_cast<KxSession*>(object));
      break;
    case kx_rc_event::kPendingInput:
      if (KxSessionSingleClientRc* rc = AsRcSession(static_cast<Kx*>(event->data))) rc->OnPendingInput();
      break;
    case kRcFileBoxAction:
      OnFileBoxAction(object, event->data);
      break;
    case kx_rc_event::kRmStopSession:
      if (KxSessionSingleClientRc* rc = AsRcSession(static_cast<Kx*>(event->data))) {
        RM_KxSessionSingleClientRc::klRMStopSession(rc);
      }
      break;
    default:
      return KxApp::ProcessEventI(event);
  }
  delete event;
  return true;
}

// ---- the reconnect decision ----

void KxAppGuest::OnSessionEnded(KxSession* ended) {
  KxSessionSingleClientRc* session = AsRcSession(ended);
  if (session == nullptr) return;
  KxGuestConfigEngine* config = GetGuestConfig();
  const std::int32_t action = config != nullptr ? config->GetReconnectAction() : reconnect::kNever;
  const DWORD reason = session->GetEndReason();
  const std::int32_t type = static_cast<std::int32_t>(session->GetSessionKind());
  QtlLogPrintf("Act %u Typ %u Rea %u", static_cast<unsigned>(action), static_cast<unsigned>(type),
               static_cast<unsigned>(reason));
  // A copy the session does not own: the session goes with its entry right after this.
  auto again = [&]() {
    const KxEnginePhonebookEntry* entry = session->GetOwnerEntry();
    KxEnginePhonebookEntry* copy = entry != nullptr ? new (std::nothrow) KxEnginePhonebookEntry(*entry) : nullptr;
    NewSession(copy, type);
  };
  switch (reason) {
    case 0:
    case 1:
    case 2: {
      // The call never came through: try again until the attempts are used up.
      const std::int32_t limit = config != nullptr ? config->GetConnectAttempts() : 3;
      QtlLogPrintf("Connect failed. Counter %d Max %d ", GetReconnectCounter(), limit);
      if (limit != 0 && ++reconnectCounter_ >= limit) {
        reconnectCounter_.store(0);
        return;
      }
      // Counted once more for the new attempt (the limit counts attempts, not failures).
      ++reconnectCounter_;
      again();
      return;
    }
    // Each policy as the settings name it to the user: "only when Host closes session"
    // reconnects after the Host's end, "only when connection is lost" after a lost line.
    case end_reason::kHostEnded:
      if (action == reconnect::kAlways || action == reconnect::kHostCloses) again();
      return;
    case end_reason::kLineLost:
      if (action == reconnect::kAlways || action == reconnect::kLineLost) again();
      return;
    default:
      // The Guest ended it (3), or a reason this code does not know.
      return;
  }
}

// ---- cleared to go ----

namespace {

// The session of a cleared-to-go event, by kind: the remote-control session goes on to its
// module; a gateway's session has no module and is closed. Null when there is nothing to
// start.
KxSessionSingleClientRc* ClearedSession(KxAppGuest* app, KxEvent* event, const char* name) {
  Kx* data = static_cast<Kx*>(event->data);
  if (data == nullptr) {
    if (name != nullptr) QtlLogPrintf("\n%s Event=%p, no data\n", name, static_cast<void*>(event));
    return nullptr;
  }
  if (IsGatewaySession(data)) {
    PostClose(app, data);
    return nullptr;
  }
  KxSessionSingleClientRc* session = AsRcSession(data);
  // The call came through: the run of failed attempts is over, so the next failure gets
  // every attempt the settings allow again.
  if (session != nullptr) app->SetReconnectCounter(0);
  return session;
}

}  // namespace

void KxAppGuest::OnClearedToGoRc(KxEvent* event) {
  KxSessionSingleClientRc* session = ClearedSession(this, event, nullptr);
  if (session == nullptr) return;
  const bool reuse = session->GetWindow() != nullptr;
  if (KxWindow* window = OnStartGuiRc(session)) {
    session->SetWindow(window);
    OnWindowBound(session, window, reuse);
  }
  if ((session->GetHostFeatureList() & kFeatureNoStartNotice) == 0) {
    PostEvent(KxEvent::NewData(this, kRcStartNotice, session, false, 0));
  }
}

void KxAppGuest::OnClearedToGoChat(KxEvent* event) {
  if (KxSessionSingleClientRc* session = ClearedSession(this, event, "KxAppGuest::OnClearedToGoChat")) {
    session->SendSessionFlag(2);
  }
}

void KxAppGuest::OnClearedToGoQfm(KxEvent* event) {
  if (KxSessionSingleClientRc* session = ClearedSession(this, event, "KxAppGuest::OnClearedToGoQfm")) {
    StartQfm(session);
  }
}

void KxAppGuest::OnClearedToGoRm(KxEvent* event) {
  if (KxSessionSingleClientRc* session = ClearedSession(this, event, "KxAppGuest::OnClearedToGoRm")) {
    StartRm(session);
  }
}

void KxAppGuest::OnClearedToGoMsg(KxEvent* event) {
  if (KxSessionSingleClientRc* session = ClearedSession(this, event, "KxAppGuest::OnClearedToGoMsg")) {
    StartMsg(session);
  }
}

void KxAppGuest::OnClearedToGoInv(KxEvent* event) {
  if (KxSessionSingleClientRc* session = ClearedSession(this, event, "KxAppGuest::OnClearedToGoInv")) {
    StartInv(session);
  }
}

void KxAppGuest::OnClearedToGoRun(KxEvent* event) {
  if (KxSessionSingleClientRc* session = ClearedSession(this, event, "KxAppGuest::OnClearedToGoRun")) {
    StartRun(session);
  }
}

void KxAppGuest::OnClearedToGoSys(KxEvent* event) {
  if (KxSessionSingleClientRc* session = ClearedSession(this, event, "KxAppGuest::OnClearedToGoSys")) {
    StartSys(session, event->param1);
  }
}

void KxAppGuest::OnClearedToGoVoid(KxEvent* event) {
  if (KxSessionSingleClientRc* session = ClearedSession(this, event, "KxAppGuest::OnClearedToGoVoid")) {
    StartVoid(session);
  }
}
