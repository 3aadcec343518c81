#pragma once
// What the application needs of the gateway and web-connect objects that reach a Host
// through a gateway station or the hosted connection service: their kinds, their close,
// and the sessions they hold.

#include "lib/session/engine_object.h"
#include "platform/sys/types.h"

class KxSession;

class KxGateway : public Kx {
 public:
  const char* GetClassName() const override { return "KxGateway"; }
  // Closes its session client, the client's handler and its line; the object stays.
  virtual void Close() {}
  // The client that runs the gateway's session, or null; and that client's session.
  virtual Kx* GetSessionClient() { return nullptr; }
  virtual KxSession* GetClientSession() { return nullptr; }
};

class KxWebconnect : public Kx {
 public:
  const char* GetClassName() const override { return "KxWebconnect"; }
  // Closes the web connection and releases the hosted-service session; the object stays.
  virtual void Close() {}
  KxSession* GetSession() const { return session_; }
  void SetSession(KxSession* session) { session_ = session; }
  // The negotiation ran out of time: close the session and try the connection server again.
  virtual void OnNegotiationTimeout() {}

 private:
  KxSession* session_ = nullptr;
};
