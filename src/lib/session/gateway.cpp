#include "lib/session/gateway.h"

#include <new>
#include <vector>

#include "lib/base/qtl_trace.h"
#include "lib/session/app_object.h"
#include "lib/session/client_handler.h"
#include "lib/session/client_session.h"
#include "lib/session/connection_line.h"
#include "lib/session/gateway_sessions.h"
#include "lib/session/handler_bases.h"
#include "lib/session/session.h"

namespace {

// A handler goes with queued events for it dropped first, as the application's own
// deletes do.
void DeleteHandler(KxHandlerSession* handler) {
  if (handler == nullptr) return;
  if (KxApp* app = KxApp::GetApp()) app->ForgetTarget(handler);
  delete handler;
}

// A session the application also lists leaves its list before it goes, so that the list
// never names a freed session.
void Unlist(KxSession* session) {
  KxApp* app = KxApp::GetApp();
  if (app == nullptr) return;
  for (KxSession* listed : app->GetSessions()) {
    if (listed == session) {
      app->RemoveSession(session, false);
      return;
    }
  }
}

}  // namespace

// A session whose own close is under way (Close answered 2) still runs that close: it is
// left to whoever started it, and loses its handler first so that the close cannot call
// the handler deleted here.
void KxCloseOwnedSession(KxSession* session) {
  if (session == nullptr) return;
  const std::int32_t status = session->GetStatus();
  if (status == kx_session_status::kCreated || status == kx_session_status::kClosed) {
    KxDeleteOwnedSession(session);
    return;
  }
  // A live session ends on its close thread and reports its end to the application, which
  // deletes it then.
  session->CloseThread(true);
}

void KxDeleteOwnedSession(KxSession* session) {
  if (session == nullptr) return;
  KxHandlerSession* handler = session->GetHandler();
  if (session->Close(false) != 2) {
    Unlist(session);
    delete session;
  } else {
    session->SetHandler(nullptr);
  }
  DeleteHandler(handler);
}

KxGateway::KxGateway() = default;

KxGateway::~KxGateway() { DeleteSessionClient(); }

KxConnectionLineTcp* KxGateway::CreateLine() {
  auto* line = new (std::nothrow) KxConnectionLineTcp(nullptr);
  if (line != nullptr) {
    line->SetRemotePort(kGatewayPort);
    // A gateway's line: the Host session follows the gateway session on it.
    line->SetKind(kx_connection_kind::kGatewayLine);
  }
  return line;
}

KxHandlerConnection* KxGateway::CreateLineHandler() {
  return new (std::nothrow) KxHandlerConnection();
}

KxSessionSingleClient* KxGateway::CreateSession() {
  return new (std::nothrow) KxSessionSingleClientGateway(nullptr, nullptr);
}

KxHandlerSessionClient* KxGateway::CreateSessionHandler() {
  return new (std::nothrow) KxHandlerSessionClient();
}

DWORD KxGateway::Open(KxConnectionLineTcp* line, const char* gatewayAddress,
                      const char* hostAddress, KxHandlerSessionClient* sessionHandler,
                      KxHandlerConnection* lineHandler, KxSessionSingleClient* session) {
  if (gatewayAddress == nullptr || *gatewayAddress == '\0') return 1;
  if (line == nullptr) line = CreateLine();
  if (line == nullptr) return 1;

  line->SetOwner(this);
  gatewayAddress_.SetUtf8(gatewayAddress);
  line_ = line;

  if (lineHandler == nullptr) lineHandler = CreateLineHandler();
  line->SetHandler(lineHandler);

  hostAddress_.SetUtf8(hostAddress != nullptr && *hostAddress != '\0' ? hostAddress
                                                                       : gatewayAddress);

  if (session == nullptr) session = CreateSession();
  session_ = session;
  if (session == nullptr) {
    // A line without its session would reach the gateway for nothing.
    QtlLogPrintf("\r\nKxGateway::Open no session ");
    return 1;
  }
  if (KxApp* app = KxApp::GetApp()) session->SetMyName(app->GetMyName());
  session->SetOwnerObject(this);
  session->SetTargetKind(kGatewayTargetKind);
  session->SetConnection(line);
  if (sessionHandler == nullptr) sessionHandler = CreateSessionHandler();
  session->SetHandler(sessionHandler);

  // The line is its own until it opens: the open's result is the gateway's.
  return line->Open(gatewayAddress_.GetWide(), false, 0, nullptr);
}

DWORD KxGateway::Close() {
  QtlLogPrintf("KxGwCloseS 0x%zx ", reinterpret_cast<std::size_t>(this));
  if (KxSessionSingleClient* session = session_) {
    session_ = nullptr;
    KxCloseOwnedSession(session);
  }
  if (line_ != nullptr && ownsLine_) {
    KxConnectionLineTcp* line = line_;
    line_ = nullptr;
    line->Release();
  }
  QtlLogPrintf("KxGwCloseE 0x%zx ", reinterpret_cast<std::size_t>(this));
  return 0;
}

DWORD KxGateway::DeleteSessionClient() {
  if (session_ == nullptr) return 0;
  QtlLogPrintf("\r\nKxGateway::DeleteSessionClient");
  KxSessionSingleClient* session = session_;
  session_ = nullptr;
  KxDeleteOwnedSession(session);
  return 0;
}

Kx* KxGateway::GetSessionClient() { return session_; }

KxSession* KxGateway::GetClientSession() { return session_; }
