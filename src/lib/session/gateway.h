#pragma once
// A connection to a Host through a gateway station: a TCP line to the gateway and a gateway
// client session over it, which the gateway relays to the Host. The gateway object binds
// them together: it holds the line, the session (with the session's handler) and the two
// addresses, opens the line, and closes or deletes the session again.
//
// The application makes a gateway for a phonebook entry that asks for one, records the
// entry and the session type of the request in it, lists it and opens it; once the Host is
// reached it deletes the session client and asks for a new session with the recorded
// entry and type.
//
// No lock of its own: Open, Close and DeleteSessionClient run on the application's exec
// thread (or the control's dispatcher), never at once for one gateway. A live session is
// closed on its own close thread, so Close never waits for the session's threads.

#include <cstdint>

#include "lib/kx/kx_string.h"
#include "lib/session/client_session.h"
#include "lib/session/engine_object.h"
#include "platform/sys/types.h"

class KxConnectionLineTcp;
class KxHandlerConnection;
class KxHandlerSession;
class KxHandlerSessionClient;
class KxSession;

class KxGateway : public Kx {
 public:
  // The port of the gateway station, and the target kind of a gateway session.
  static constexpr WORD kGatewayPort = 1970;
  static constexpr DWORD kGatewayTargetKind = 2;

  KxGateway();
  // Deletes the session client; the line is never closed here (the application's
  // connection list owns it).
  ~KxGateway() override;

  const char* GetClassName() const override { return "KxGateway"; }

  // The factories Open calls for each object its caller did not supply; a subclass may
  // replace them. Null when the object cannot be made.
  virtual KxConnectionLineTcp* CreateLine();  // no handler, no owner, remote port 1970
  virtual KxHandlerConnection* CreateLineHandler();
  virtual KxSessionSingleClient* CreateSession();  // the gateway session, no line or handler
  virtual KxHandlerSessionClient* CreateSessionHandler();

  // Opens the line to `gatewayAddress` (UTF-8) and attaches the session that reaches
  // `hostAddress` (UTF-8; null or empty: the gateway address) through it. 1 when the
  // gateway address is missing or no line can be had (nothing is attached then);
  // otherwise the line's open result (0: under way), with line, session and handlers
  // attached for Close to undo even when the open failed.
  DWORD Open(KxConnectionLineTcp* line, const char* gatewayAddress, const char* hostAddress,
             KxHandlerSessionClient* sessionHandler, KxHandlerConnection* lineHandler,
             KxSessionSingleClient* session = nullptr);
  // Detaches the session: a session never opened or already closed is closed and deleted
  // here with its handler; a live one is asked to close on its own thread (the application
  // deletes it when it reports its end). Hands the line back only when the gateway owns
  // it. Always 0.
  virtual DWORD Close();
  // Closes the session at once and deletes it and its handler. Always 0.
  DWORD DeleteSessionClient();

  void* GetPhonebookEntry() const { return phonebookEntry_; }
  void SetPhonebookEntry(void* entry) { phonebookEntry_ = entry; }
  std::int32_t GetSessionType() const { return sessionType_; }
  void SetSessionType(std::int32_t type) { sessionType_ = type; }

  KxConnectionLineTcp* GetLine() const { return line_; }
  KxSessionSingleClient* GetSession() const { return session_; }
  // The session client (the gateway session, which closes itself on event 11008) and its
  // session, as the application asks for them when the gateway's line is lost.
  virtual Kx* GetSessionClient();
  virtual KxSession* GetClientSession();
  const KxString& GetGatewayAddress() const { return gatewayAddress_; }
  const KxString& GetHostAddress() const { return hostAddress_; }
  bool GetOwnsLine() const { return ownsLine_; }
  // When set, Close hands the line back (one use fewer, or its close when none is left).
  void SetOwnsLine(bool owns) { ownsLine_ = owns; }

 private:
  KxConnectionLineTcp* line_ = nullptr;
  bool ownsLine_ = false;
  KxSessionSingleClient* session_ = nullptr;
  KxString gatewayAddress_;
  KxString hostAddress_;
  void* phonebookEntry_ = nullptr;
  std::int32_t sessionType_ = 0;
};

// The close both the gateway and the web connect give a session they hold: a session never
// opened or already closed is closed at once and deleted (unless a close of its own is
// under way) with its handler; any other is asked to close on its own close thread and
// left alive.
void KxCloseOwnedSession(KxSession* session);
// Closes the session at once and deletes it (unless its own close is under way) and its
// handler.
void KxDeleteOwnedSession(KxSession* session);
