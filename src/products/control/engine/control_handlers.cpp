#include "products/control/engine/control_handlers.h"

#include <unordered_map>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "lib/remotecontrol/rc_session.h"
#include "lib/remotecontrol/rm_handler_client.h"
#include "lib/rm/rm_console.h"
#include "lib/session/app_object.h"
#include "lib/session/connection.h"
#include "lib/session/connection_line.h"
#include "lib/session/engine_events.h"
#include "lib/session/gateway.h"
#include "lib/session/status_record.h"
#include "lib/session/webconnect.h"
#include "lib/skins/skin_view.h"
#include "products/control/control_object.h"
#include "products/control/driver/networker.h"
#include "products/control/ui/string_table.h"

namespace {

std::atomic<KxOwnerEntryReader> gConnectionReader{nullptr};
std::atomic<KxOwnerEntryReader> gGatewaySessionReader{nullptr};

CQRavixCtrl* ControlOf(void* entry) {
  return entry != nullptr ? QRavixModule::Instance().FindRegisteredOwner(entry) : nullptr;
}

std::recursive_mutex& ReachLock() {
  static std::recursive_mutex lock;
  return lock;
}
std::unordered_map<const CQRavixCtrl*, std::uint64_t>& LiveControls() {
  static std::unordered_map<const CQRavixCtrl*, std::uint64_t> live;
  return live;
}
std::uint64_t gNextControlSerial = 0;

// The event code the base posts for a session that ended with a window to give back.
constexpr std::uint32_t kRcOpenFailedNotice = 18002;
constexpr std::uint32_t kSkinDataEvent = 11048;
constexpr std::uint32_t kStatusTooManyCredentials = 24;
// The driver's status while the login runs (authenticating).
constexpr std::int32_t kSessionStatusLoggingIn = QRavix::X::kx_status::kAuthenticating;

}  // namespace

void KxSetConnectionEntryReader(KxOwnerEntryReader reader) { gConnectionReader = reader; }
void KxSetGatewaySessionEntryReader(KxOwnerEntryReader reader) {
  gGatewaySessionReader = reader;
}
void* KxConnectionOwnerEntry(KxConnection* connection) {
  if (connection == nullptr) return nullptr;
  const KxOwnerEntryReader reader = gConnectionReader.load();
  if (reader != nullptr) return reader(connection);
  // The session start records the entry in the TCP lines it makes.
  if (KxIsClass(connection, "KxConnectionLineTcp")) {
    return static_cast<KxConnectionLineTcp*>(connection)->GetOwnerEntry();
  }
  return nullptr;
}
void* KxConnectionRecordedEntry(KxConnection* connection) {
  if (connection == nullptr) return nullptr;
  auto* source = dynamic_cast<KxOwnerEntrySource*>(connection->GetHandler());
  return source != nullptr ? source->GetRecordedEntry() : nullptr;
}
void* KxGatewaySessionOwnerEntry(Kx* session) {
  if (session == nullptr) return nullptr;
  const KxOwnerEntryReader reader = gGatewaySessionReader.load();
  if (reader != nullptr) return reader(session);
  // The gateway that made the session holds the entry the session start gave it.
  if (KxApp* app = KxApp::GetApp()) {
    for (KxGateway* gateway : app->GetGateways()) {
      if (gateway != nullptr && static_cast<Kx*>(gateway->GetSession()) == session) {
        return gateway->GetPhonebookEntry();
      }
    }
  }
  return nullptr;
}

// ---- the controls the handlers reach ----

void KxControlHandlersAnnounce(CQRavixCtrl* control) {
  if (control == nullptr) return;
  std::lock_guard hold(ReachLock());
  LiveControls()[control] = ++gNextControlSerial;
}

void KxControlHandlersWithdraw(CQRavixCtrl* control) {
  std::lock_guard hold(ReachLock());
  LiveControls().erase(control);
}

std::uint64_t KxControlHandlersSerial(const CQRavixCtrl* control) {
  std::lock_guard hold(ReachLock());
  auto found = LiveControls().find(control);
  return found != LiveControls().end() ? found->second : 0;
}

KxControlReach::KxControlReach(CQRavixCtrl* control, std::uint64_t serial) {
  ReachLock().lock();
  auto found = LiveControls().find(control);
  if (control != nullptr && serial != 0 && found != LiveControls().end() && found->second == serial) {
    control_ = control;
  }
}

KxControlReach::~KxControlReach() { ReachLock().unlock(); }

// ---- connection handlers ----

template <class Base>
bool KxControlConnectionHandler<Base>::Bind(KxConnection* connection) {
  if (connection == nullptr) return false;
  if (ownerEntry_ != nullptr && control_ != nullptr && connection_ != nullptr) return false;
  connection_ = connection;
  void* entry = FindOwnerEntry(connection);
  if (entry != nullptr) ownerEntry_ = entry;
  control_ = ControlOf(ownerEntry_);
  controlSerial_ = KxControlHandlersSerial(control_);
  return true;
}

template <class Base>
template <class Call>
bool KxControlConnectionHandler<Base>::WithDriver(KxConnection* connection, Call call) {
  const bool bound = Bind(connection);
  KxControlReach reach(control_, controlSerial_);
  if (reach.control() == nullptr) return false;
  QRavix::X::Networker& driver = reach.control()->GetNetworker();
  driver.LockCallbacks();
  if (bound) driver.currentConnection = connection;
  call(driver);
  driver.UnlockCallbacks();
  return true;
}

template <class Base>
void KxControlConnectionHandler<Base>::OnOpenOk(KxConnection* connection) {
  DWORD taken = 0;
  WithDriver(connection, [&](QRavix::X::Networker& d) { taken = d.OnConnectionOpenOk(connection); });
  if (taken != 0) return;
  Base::OnOpenOk(connection);
}

template <class Base>
void KxControlConnectionHandler<Base>::OnOpenError(KxConnection* connection,
                                                   std::uint32_t reason) {
  WithDriver(connection,
             [&](QRavix::X::Networker& d) { d.OnConnectionOpenError(connection, reason); });
  Base::OnOpenError(connection, reason);
}

template <class Base>
std::int32_t KxControlConnectionHandler<Base>::OnClosed(KxConnection* connection) {
  WithDriver(connection, [&](QRavix::X::Networker& d) { d.OnConnectionClose(connection); });
  return Base::OnClosed(connection);
}

template <class Base>
std::int32_t KxControlConnectionHandler<Base>::OnLost(KxConnection* connection) {
  WithDriver(connection, [&](QRavix::X::Networker& d) { d.OnConnectionLost(connection); });
  return Base::OnLost(connection);
}

template class KxControlConnectionHandler<KxHandlerConnection>;
template class KxControlConnectionHandler<KxHandlerConnectionCs>;
template class KxControlConnectionHandler<KxHandlerConnectionGateway>;

void* KxHandlerConnectionX::FindOwnerEntry(KxConnection* connection) {
  return KxConnectionOwnerEntry(connection);
}

KxHandlerConnectionCsX::KxHandlerConnectionCsX(KxWebconnect* webconnect) {
  if (webconnect != nullptr) ownerEntry_ = webconnect->GetPhonebookEntry();
}

void* KxHandlerConnectionCsX::FindOwnerEntry(KxConnection* connection) {
  Kx* owner = connection->GetOwner();
  if (!KxIsClass(owner, "KxWebconnect")) return nullptr;
  return static_cast<KxWebconnect*>(owner)->GetPhonebookEntry();
}

void* KxHandlerConnectionGatewayX::FindOwnerEntry(KxConnection* connection) {
  Kx* owner = connection->GetOwner();
  if (!KxIsClass(owner, "KxGateway")) return nullptr;
  return static_cast<KxGateway*>(owner)->GetPhonebookEntry();
}

void KxHandlerConnectionGatewayX::OnOpenError(KxConnection* connection, std::uint32_t reason) {
  WithDriver(connection,
             [&](QRavix::X::Networker& d) { d.OnConnectionOpenError(connection, reason); });
  if (KxApp* app = KxApp::GetApp()) {
    KxErrorStatus status(app, 5);  // "Gateway not found"
    app->ReportStatus(this, 1, &status);
  }
  KxHandlerConnectionGateway::OnOpenError(connection, reason);
}

// ---- the remote-control session's handler ----

KxHandlerSessionClientRcX::KxHandlerSessionClientRcX(KxSessionSingleClientRc* session)
    : KxHandlerSessionClientRc(session),
      rcSession_(session),
      savedKind_(session != nullptr ? session->GetSessionKind() : 0) {}

KxHandlerSessionClientRcX::~KxHandlerSessionClientRcX() = default;

void* KxHandlerSessionClientRcX::EntryOf(KxSessionSingleClientRc* session) const {
  return session != nullptr ? session->GetOwnerEntry() : nullptr;
}

void* KxHandlerSessionClientRcX::GetOwnerEntry() const { return EntryOf(rcSession_); }

bool KxHandlerSessionClientRcX::Bind(KxSessionSingleClientRc* session) {
  if (session == nullptr) return false;
  if (ownerEntry_ != nullptr && control_ != nullptr) return false;
  ownerEntry_ = EntryOf(session);
  control_ = ControlOf(ownerEntry_);
  controlSerial_ = KxControlHandlersSerial(control_);
  KxControlReach reach(control_, controlSerial_);
  if (reach.control() != nullptr) {
    DWORD value = kGuestFlagsEx2Set | (session->GetGuestFlagsEx2() & 0x2000);
    if (session->GetBandwidthMode() != 0) value |= 0x8;
    if (reach.control()->useOneTimePassword) value |= 0x4;
    session->SetGuestFlags(0, session->GetGuestFlagsEx(), value);
    session->SetGuestFlags(0, 0x4000000, session->GetGuestFlagsEx2());
  }
  return true;
}

template <class Call>
bool KxHandlerSessionClientRcX::WithDriver(KxSession* session, Call call) {
  const bool bound = Bind(rcSession_);
  KxControlReach reach(control_, controlSerial_);
  if (reach.control() == nullptr) return false;
  QRavix::X::Networker& driver = reach.control()->GetNetworker();
  driver.LockCallbacks();
  if (bound) driver.currentSession = session;
  call(driver);
  driver.UnlockCallbacks();
  return true;
}

std::int32_t KxHandlerSessionClientRcX::OnStatus(std::uint32_t, KxErrorStatus* status) {
  if (status != nullptr && status->code == kStatusTooManyCredentials) {
    WithDriver(rcSession_, [](QRavix::X::Networker& d) { d.OnTooManyCredentials(); });
  }
  return 0;
}

bool KxHandlerSessionClientRcX::ProcessEventI(KxEvent* event) {
  if (event == nullptr || !event->IsValid() || event->code != kSkinDataEvent) return false;
  const auto* data = static_cast<const unsigned char*>(event->data);
  if (data != nullptr) {
    DWORD value = 0;
    std::memcpy(&value, data, sizeof value);
    char text[65] = {};
    std::memcpy(text, data + sizeof value, 64);
    WithDriver(rcSession_, [&](QRavix::X::Networker& d) { d.SkinData(value, text); });
  }
  delete event;
  return true;
}

std::int32_t KxHandlerSessionClientRcX::OnOpenOk(KxSession* session) {
  DWORD taken = 0;
  WithDriver(session, [&](QRavix::X::Networker& d) { taken = d.OnSessionOpenOk(session); });
  if (taken != 0) return 0;
  return KxHandlerSessionClientRc::OnOpenOk(session);
}

std::int32_t KxHandlerSessionClientRcX::OnOpenError(KxSession* session, std::uint32_t code) {
  WithDriver(session, [&](QRavix::X::Networker& d) { d.OnSessionOpenError(session, code); });
  if (session != nullptr) {
    const char* name = session->GetClassName();
    if (name != nullptr && std::strncmp(name, "KxSessionSingleClientRc", 23) == 0) {
      if (KxApp* app = KxApp::GetApp()) {
        app->PostEvent(KxEvent::NewData(app, kRcOpenFailedNotice, session, false, 0));
      }
    }
  }
  return KxHandlerSessionClientRc::OnOpenError(session, code);
}

std::int32_t KxHandlerSessionClientRcX::OnHangupOk(KxSession* session) {
  WithDriver(session, [&](QRavix::X::Networker& d) { d.OnSessionCloseOk(session); });
  return 0;
}

std::int32_t KxHandlerSessionClientRcX::OnHangupError(KxSession* session, std::uint32_t code) {
  WithDriver(session, [&](QRavix::X::Networker& d) { d.OnSessionCloseError(session, code); });
  return 0;
}

DWORD KxHandlerSessionClientRcX::OnNameSearch(KxSessionSingleClient* session, bool searching) {
  KxDebugTrace("KxHandlerSessionClientRcX::OnNameSearch, ps=%p", static_cast<void*>(session));
  CQRavixCtrl* control =
      session != nullptr && KxIsClass(session, "KxSessionSingleClientRc")
          ? ControlOf(EntryOf(static_cast<KxSessionSingleClientRc*>(session)))
          : nullptr;
  if (control != nullptr) {
    QRavix::X::Networker& driver = control->GetNetworker();
    driver.LockCallbacks();
    driver.nameSearchSession = searching ? session : nullptr;
    driver.UnlockCallbacks();
  }
  return 0;
}

DWORD KxHandlerSessionClientRcX::OnClearedToGo(KxSessionSingleClient* session) {
  std::lock_guard hold(handlerLock_);
  Bind(rcSession_);
  const DWORD result = KxHandlerSessionClientRc::OnClearedToGo(session);
  KxControlReach reach(control_, controlSerial_);
  CQRavixCtrl* control = reach.control();
  if (control == nullptr || rcSession_ == nullptr) return result;
  if (result >= 3 && result <= 11) {
    std::uint32_t what = 0;
    switch (rcSession_->GetSessionKind()) {
      case 52: what = QRavix::UI::msg::kRemoteManagement; break;
      case 53: what = QRavix::UI::msg::kRemoteDesktop; break;
      case 54: what = QRavix::UI::msg::kFileManagement; break;
      case 55: what = QRavix::UI::msg::kChat; break;
      default: break;
    }
    if (what != 0) {
      auto& table = QRavix::UI::StringTable::Instance();
      std::u16string kind;
      std::u16string text;
      table.Load(what, &kind);
      QRavix::UI::StringTable::Format(table, &text, QRavix::UI::msg::kHostDoesNotAllow, {kind});
      control->PostUiTask([text](CQRavixCtrl& c) {
        c.OnErrorMsg(QRavix::UI::msg::kHostDoesNotAllow, text);
      });
    }
  } else if (result == 0) {
    const DWORD multi = rcSession_->GetMultiGuest() ? 1 : 2;
    control->PostUiTask([multi](CQRavixCtrl& c) { c.OnHostMultiGuestInfo(multi, 0, 0); });
  }
  return result;
}

DWORD KxHandlerSessionClientRcX::RunClearedToGoAs(DWORD kind) {
  std::lock_guard hold(handlerLock_);
  if (rcSession_ == nullptr) return 0;
  rcSession_->SetSessionKind(kind);
  const DWORD result = KxHandlerSessionClientRc::OnClearedToGo(rcSession_);
  rcSession_->SetSessionKind(savedKind_);
  return result;
}

void KxHandlerSessionClientRcX::ReportInventoryFile(std::int32_t value, const WCHAR* fileName) {
  std::lock_guard<std::recursive_mutex> hold(rmLock_);
  if (rmHandler_ == nullptr) return;
  KxString name;
  name.SetWide(fileName != nullptr ? fileName : u"");
  const char* narrow = name.GetAnsi();
  RM_InventoryAvailable(rmHandler_, value, narrow != nullptr ? narrow : "");
}

DWORD KxHandlerSessionClientRcX::SendRmMessage(DWORD value, const char* text) {
  std::lock_guard<std::recursive_mutex> hold(rmLock_);
  if (rmHandler_ == nullptr) return 0;
  const char* message = text != nullptr ? text : "";
  // The console's own block: it comes back to the console with its result and is freed
  // there, with its copy of the text.
  RmCommandBlock* block =
      RmConsoleNewDataBlock(message, static_cast<DWORD>(std::strlen(message) + 1), value);
  if (block == nullptr) return 1;
  RmSession* session = rmHandler_->GetRmSession();
  if (session == nullptr) {
    // A bridge without a conversation hands nothing back: the block would be lost.
    RmConsoleFreeBlock(block);
    return 1;
  }
  RM_SessionCommand(session, block);
  return 1;
}

DWORD KxHandlerSessionClientRcX::OnRcNotice(DWORD first, DWORD second) {
  Bind(rcSession_);
  KxControlReach reach(control_, controlSerial_);
  CQRavixCtrl* control = reach.control();
  if (control != nullptr && control->skin != nullptr) control->skin->OnRcNotice(first, second);
  return 0;
}

DWORD KxHandlerSessionClientRcX::OnParseHostStatus(KxSessionSingleClient* session,
                                                   const BYTE* record, DWORD left) {
  const DWORD result = KxHandlerSessionClientRc::OnParseHostStatus(session, record, left);
  WithDriver(session, [&](QRavix::X::Networker& d) { d.HostStatusNotice(session, record, left); });
  return result;
}

void KxHandlerSessionClientRcX::OnSmartCardPacket(KxSessionSingleClient* session,
                                                  const BYTE* data, DWORD length) {
  WithDriver(session, [&](QRavix::X::Networker& d) { d.HostSmartCardPacket(data, length); });
}

DWORD KxHandlerSessionClientRcX::PostAppEvent(KxEvent* event) {
  Bind(rcSession_);
  KxControlReach reach(control_, controlSerial_);
  CQRavixCtrl* control = reach.control();
  if (control != nullptr &&
      control->GetNetworker().GetSessionStatus() == kSessionStatusLoggingIn) {
    // While the driver logs in, the control's thread decides when the event is delivered.
    if (control->PostUiTask([event](CQRavixCtrl&) {
          KxApp* app = KxApp::GetApp();
          if (app == nullptr || !app->Deliver(event)) delete event;
        })) {
      return 0;
    }
    delete event;
    return 0;
  }
  return KxHandlerSessionClientRc::PostAppEvent(event);
}

bool KxHandlerSessionClientRcX::AllowsPointerShape() {
  Bind(rcSession_);
  // The control's RemoteCursor property is its say on showing the Host's pointer shape.
  KxControlReach reach(control_, controlSerial_);
  return reach.control() != nullptr && reach.control()->remoteCursor;
}
