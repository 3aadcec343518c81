#include "lib/session/handler_bases.h"

#include <cstring>

#include "lib/session/app_object.h"
#include "lib/session/connection.h"
#include "lib/session/engine_events.h"
#include "lib/session/session.h"
#include "lib/session/status_record.h"

namespace {

// The connection's status texts.
enum : std::uint32_t {
  kTextCouldNotFind = 4,
  kTextFailed = 5,
  kTextConnectedTo = 6,
  kTextNowConnected = 7,
  kTextConnectedOk = 8,
  kTextClosedOk = 10,
};

void Post(KxEvent* event) {
  KxApp* app = KxApp::GetApp();
  if (app != nullptr) {
    app->PostEvent(event);
  } else {
    delete event;
  }
}

KxApp* App() { return KxApp::GetApp(); }

// A progress report about the connection: its display name first, then the called name
// when the text has a place for it.
void ReportConnection(KxConnection* connection, std::uint32_t text, bool withName) {
  KxApp* app = App();
  if (app == nullptr || connection == nullptr) return;
  KxErrorStatus status(connection, text, connection->GetDisplayName());
  if (withName) status.AddArgText(connection->GetName());
  app->ReportStatus(connection, 1, &status);
}

std::uintptr_t OwnerOf(KxConnection* connection) {
  return KxEvent::Ref(connection ? connection->GetOwner() : nullptr);
}

}  // namespace

// ---- connections ----

void KxHandlerConnection::OnProxyEvent(void*, KxConnection*) {}

void KxHandlerConnection::OnOpenOk(KxConnection* connection) {
  Post(KxEvent::NewArgs(App(), kx_event::kConnectionOpened, 0, 0, 0, KxEvent::Ref(connection)));
  if (connection == nullptr) return;
  const bool peer = !connection->HasNoPeer();
  if (!connection->IsListening()) {
    ReportConnection(connection, peer ? kTextConnectedTo : kTextConnectedOk, peer);
  } else {
    ReportConnection(connection, peer ? kTextNowConnected : kTextConnectedOk, peer);
  }
}

void KxHandlerConnection::OnOpenError(KxConnection* connection, std::uint32_t reason) {
  if (connection == nullptr) return;
  Kx* owner = connection->GetOwner();
  const char* ownerName = owner != nullptr ? owner->GetClassName() : nullptr;
  const bool gateway = ownerName != nullptr && std::strncmp(ownerName, "KxGateway", 9) == 0;
  // A gateway handles the failure of its own line.
  if (!gateway) {
    Post(KxEvent::NewArgs(App(), kx_event::kConnectionOpenFailed, reason, 0, 0,
                          KxEvent::Ref(connection)));
    Post(KxEvent::NewArgs(App(), kx_event::kConnectionClose, 0, 0, 0, KxEvent::Ref(connection)));
  }
  if (!connection->IsListening() && !connection->HasNoPeer()) {
    ReportConnection(connection, kTextCouldNotFind, true);
  } else {
    ReportConnection(connection, kTextFailed, false);
  }
}

std::int32_t KxHandlerConnection::OnClosed(KxConnection* connection) {
  ReportConnection(connection, kTextClosedOk, false);
  return 0;
}

std::int32_t KxHandlerConnection::OnLost(KxConnection*) { return 0; }

void KxHandlerConnectionCs::OnOpenOk(KxConnection* connection) {
  Post(KxEvent::NewObject(App(), kx_event::kCsOpened, nullptr, OwnerOf(connection)));
  KxHandlerConnection::OnOpenOk(connection);
}

void KxHandlerConnectionCs::OnOpenError(KxConnection* connection, std::uint32_t reason) {
  Post(KxEvent::NewObject(App(), kx_event::kCsOpenError, nullptr, OwnerOf(connection)));
  KxHandlerConnection::OnOpenError(connection, reason);
}

std::int32_t KxHandlerConnectionCs::OnClosed(KxConnection* connection) {
  Post(KxEvent::NewArgs(App(), kx_event::kCsClosed));
  return KxHandlerConnection::OnClosed(connection);
}

std::int32_t KxHandlerConnectionCs::OnLost(KxConnection*) {
  Post(KxEvent::NewArgs(App(), kx_event::kCsLost));
  return 0;
}

void KxHandlerConnectionGateway::OnOpenOk(KxConnection* connection) {
  Post(KxEvent::NewObject(App(), kx_event::kGatewayLineOpened, nullptr, OwnerOf(connection)));
  KxHandlerConnection::OnOpenOk(connection);
}

void KxHandlerConnectionGateway::OnOpenError(KxConnection* connection, std::uint32_t reason) {
  Post(KxEvent::NewArgs(App(), kx_event::kGatewayOpenError));
  KxHandlerConnection::OnOpenError(connection, reason);
}

std::int32_t KxHandlerConnectionGateway::OnClosed(KxConnection* connection) {
  Post(KxEvent::NewArgs(App(), kx_event::kGatewayClosed));
  return KxHandlerConnection::OnClosed(connection);
}

std::int32_t KxHandlerConnectionGateway::OnLost(KxConnection*) {
  Post(KxEvent::NewArgs(App(), kx_event::kGatewayLost));
  return 0;
}

// ---- sessions ----

namespace {
constexpr std::uint32_t kLeaveOpenCode = 10;

std::int32_t CloseUnlessLeftOpen(KxSession* session, std::uint32_t code) {
  if (session != nullptr && code != kLeaveOpenCode) session->Close(true);
  return 0;
}
}  // namespace

std::int32_t KxHandlerSession::OnOpenOk(KxSession* session) {
  if (session == nullptr) return 0;
  session->ResolveLineData();
  session->Receive(nullptr, 0);
  return 0;
}

std::int32_t KxHandlerSession::OnOpenError(KxSession* session, std::uint32_t code) {
  return CloseUnlessLeftOpen(session, code);
}

std::int32_t KxHandlerSession::OnSendOk(KxSession*) { return 0; }
std::int32_t KxHandlerSession::OnSendError(KxSession*, std::uint32_t) { return 0; }

std::int32_t KxHandlerSession::OnReceiveOk(KxSession* session) {
  KxDebugTrace("\r\nKxHandlerSession::OnReceiveOk()>Receive()...\n");
  if (session != nullptr) session->Receive(nullptr, 0);
  return 0;
}

std::int32_t KxHandlerSession::OnReceiveError(KxSession* session, std::uint32_t code) {
  return CloseUnlessLeftOpen(session, code);
}

std::int32_t KxHandlerSession::OnHangupOk(KxSession*) { return 0; }
std::int32_t KxHandlerSession::OnHangupError(KxSession*, std::uint32_t) { return 0; }
std::int32_t KxHandlerSession::OnStreamOk(KxSession*) { return 0; }

std::int32_t KxHandlerSession::OnStreamError(KxSession* session, std::uint32_t code) {
  return CloseUnlessLeftOpen(session, code);
}
