#include "lib/session/gateway_sessions.h"

#include <algorithm>

#include "lib/base/kx_wire_le.h"
#include "lib/session/app_object.h"
#include "lib/session/client_log.h"
#include "lib/session/engine_events.h"

namespace {

// The strongest encryption choice: both sessions carry credentials of others.
constexpr DWORD kStrongestEncryption = 7;
// The connection-server login session's dispatch target.
constexpr DWORD kConnectionServerTarget = 5;

// Form O: no object, the owner as param4, to the application.
void TellApplication(std::uint32_t code, Kx* owner) {
  KxApp* app = KxApp::GetApp();
  if (!app) return;
  app->PostEvent(KxEvent::NewObject(app, code, nullptr, KxEvent::Ref(owner)));
}

void Trace(const char* text) { KxClientLog("%s", text); }

}  // namespace

// ---- gateway ----

KxSessionSingleClientGateway::KxSessionSingleClientGateway(KxConnection* connection,
                                                           KxHandlerSessionClient* handler)
    : KxSessionSingleClient(connection, handler) {
  SetWantedEncryption(kStrongestEncryption);
}

bool KxSessionSingleClientGateway::ProcessEventI(KxEvent* event) {
  if (!event || !event->IsValid()) return false;
  switch (event->code) {
    case kx_client_event::kClose:
      delete event;
      Close(true);
      return true;
    case kx_client_event::kClosed:
      delete event;
      TellApplication(IsAuthenticated() ? kx_gateway_event::kGatewayEndedAuthenticated
                                        : kx_gateway_event::kGatewayEndedUnauthenticated,
                      GetOwnerObject());
      return true;
    default:
      return KxSessionSingleClient::ProcessEventI(event);
  }
}

// ---- connection-server login ----

KxSessionSingleClientCslogin::KxSessionSingleClientCslogin(KxConnection* connection,
                                                           KxHandlerSessionClient* handler)
    : KxSessionSingleClient(connection, handler) {
  SetSessionType(6);
  SetWantedEncryption(kStrongestEncryption);
  SetTargetKind(kConnectionServerTarget);
}

KxSessionSingleClientCslogin::~KxSessionSingleClientCslogin() {
  StopWorkInside();
  KxSessionSingleClient::CloseI(false, false);
}

bool KxSessionSingleClientCslogin::ProcessEventI(KxEvent* event) {
  if (!event || !event->IsValid()) return false;
  switch (event->code) {
    case kx_gateway_event::kLoginSessionIgnored:
      delete event;
      return true;
    case kx_client_event::kClosed:
      delete event;
      TellApplication(IsAuthenticated() ? kx_gateway_event::kCsloginEndedAuthenticated
                                        : kx_gateway_event::kCsloginEndedUnauthenticated,
                      GetOwnerObject());
      return true;
    case kx_gateway_event::kHostAsksCslogin: {
      auto* source = dynamic_cast<KxCsloginTicketSource*>(GetOwnerObject());
      if (!source) {
        if (GetOwnerObject()) Trace("\r\nKxSessionSingleClientCslogin: owner gives no ticket ");
        return KxSessionSingleClient::ProcessEventI(event);
      }
      const DWORD mode = source->GetCsloginMode();
      const std::u16string ticket = source->GetCsloginTicket();
      SendCredentialsTicket(ticket.c_str(), mode == 0 || mode == 2);
      delete event;
      return true;
    }
    default:
      return KxSessionSingleClient::ProcessEventI(event);
  }
}

DWORD KxSessionSingleClientCslogin::SendCredentialsTicket(const WCHAR* ticket, bool modeFlag) {
  QtlDcb* block = nullptr;
  BYTE* buffer = GetBuffer(&block, 4096, 0);
  if (!buffer) return 1;
  Trace("SendCredentialsTicket");
  std::size_t units = 0;
  if (ticket)
    while (units < kTicketUnits && ticket[units] != 0) ++units;
  const auto n = static_cast<std::uint16_t>(units);
  buffer[0] = kCredentialsTicketCode;
  KxStoreLe16(buffer + 1, static_cast<std::uint16_t>(n + 16));
  KxStoreLe16(buffer + 3, 0);
  KxStoreLe32(buffer + 5, modeFlag ? 1 : 2);
  KxStoreLe32(buffer + 9, 0);
  KxStoreLe16(buffer + 13, static_cast<std::uint16_t>(2 * n));
  KxStoreLe16(buffer + 15, 0);
  for (std::size_t i = 0; i < units; ++i) KxStoreLe16(buffer + 17 + 2 * i, static_cast<std::uint16_t>(ticket[i]));
  return KxSS_AppendNullAndSend(this, buffer, static_cast<WORD>(17 + 2 * n), block);
}

DWORD KxSessionSingleClientCslogin::OnClearedToGo() {
  Trace("\r\nKxSessionSingleClientCslogin::OnClearedToGo ");
  return 0;
}
