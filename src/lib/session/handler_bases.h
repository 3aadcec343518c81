#pragma once
// What a connection or session notice means for the user is decided by its handler, a
// separate engine object made with the connection or session and deleted with it by the
// application. These are the default handlers: they report progress through
// KxApp::ReportStatus and, for connections, post the connection events.
//
// Connection handlers are called on transport threads, session handlers on the exec
// thread or the transport's user thread; the defaults only post and report, which any
// thread may do.

#include <cstdint>

#include "lib/session/engine_object.h"
#include "platform/sys/types.h"

class KxConnection;
class KxSession;

// The common base of both handler kinds; it adds nothing.
class KxHandler : public Kx {};

class KxHandlerConnection : public KxHandler {
 public:
  const char* GetClassName() const override { return "KxHandlerConnection"; }
  // A proxy call-back record of a TCP line, on the exec thread.
  virtual void OnProxyEvent(void* record, KxConnection* connection);
  // Posts 1001 and reports the connection's "connected" text.
  virtual void OnOpenOk(KxConnection* connection);
  // Unless a gateway owns the connection: posts 1016 (with the reason) and 1015 (close it).
  // Reports "could not find" or "failed".
  virtual void OnOpenError(KxConnection* connection, std::uint32_t reason);
  // Reports "closed ok".
  virtual std::int32_t OnClosed(KxConnection* connection);
  virtual std::int32_t OnLost(KxConnection* connection);
};

// The handler of a connection-server connection: each notice posts its event first.
class KxHandlerConnectionCs : public KxHandlerConnection {
 public:
  const char* GetClassName() const override { return "KxHandlerConnectionCs"; }
  void OnOpenOk(KxConnection* connection) override;
  void OnOpenError(KxConnection* connection, std::uint32_t reason) override;
  std::int32_t OnClosed(KxConnection* connection) override;
  std::int32_t OnLost(KxConnection* connection) override;
};

// The handler of a gateway's line; it answers its base's class name.
class KxHandlerConnectionGateway : public KxHandlerConnection {
 public:
  void OnOpenOk(KxConnection* connection) override;
  void OnOpenError(KxConnection* connection, std::uint32_t reason) override;
  std::int32_t OnClosed(KxConnection* connection) override;
  std::int32_t OnLost(KxConnection* connection) override;
};

class KxHandlerSession : public KxHandler {
 public:
  const char* GetClassName() const override { return "KxHandlerSession"; }
  // Reads the line facts and asks for the first record.
  virtual std::int32_t OnOpenOk(KxSession* session);
  // Closes the session, unless the code is 10.
  virtual std::int32_t OnOpenError(KxSession* session, std::uint32_t code);
  virtual std::int32_t OnSendOk(KxSession* session);
  virtual std::int32_t OnSendError(KxSession* session, std::uint32_t code);
  // Asks for the next record.
  virtual std::int32_t OnReceiveOk(KxSession* session);
  // As OnOpenError.
  virtual std::int32_t OnReceiveError(KxSession* session, std::uint32_t code);
  virtual std::int32_t OnHangupOk(KxSession* session);
  virtual std::int32_t OnHangupError(KxSession* session, std::uint32_t code);
  virtual std::int32_t OnStreamOk(KxSession* session);
  // As OnOpenError.
  virtual std::int32_t OnStreamError(KxSession* session, std::uint32_t code);
};
