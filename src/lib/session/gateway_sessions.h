#pragma once
// The two small client sessions: the session a gateway runs to reach the Host behind it,
// and the session a web connect runs to log in to a connection server with the ticket the
// hosted service gave it. Both ask for the strongest encryption; each tells its owner how
// it ended by an application event.

#include <cstdint>
#include <string>

#include "lib/session/client_session.h"

// Events of the two sessions (all but the first two posted to the application).
namespace kx_gateway_event {
enum : std::uint32_t {
  kLoginSessionIgnored = 1001,      // deleted by the connection-server login session
  kCsloginEndedAuthenticated = 1027,
  kCsloginEndedUnauthenticated = 1028,
  kGatewayEndedAuthenticated = 11015,
  kGatewayEndedUnauthenticated = 11016,
  kHostAsksCslogin = 11047,         // the Host asks the connection-server login
};
}  // namespace kx_gateway_event

// What the connection-server login session reads from its owner (the web connect) when
// the Host asks for the login. The owner implements it beside its engine object.
class KxCsloginTicketSource {
 public:
  virtual ~KxCsloginTicketSource() = default;
  // The web connect's mode: 0 and 2 send the ticket with mode flag 1, others with 2.
  virtual DWORD GetCsloginMode() = 0;
  // The ticket text as the hosted service gave it.
  virtual std::u16string GetCsloginTicket() = 0;
};

class KxSessionSingleClientGateway : public KxSessionSingleClient {
 public:
  KxSessionSingleClientGateway(KxConnection* connection, KxHandlerSessionClient* handler);

  const char* GetClassName() const override { return "KxSessionSingleClientGateway"; }
  // 11008 closes; 11009 tells the application (11015 or 11016, the owner in param4);
  // every other event is the client session's.
  bool ProcessEventI(KxEvent* event) override;
};

class KxSessionSingleClientCslogin : public KxSessionSingleClient {
 public:
  // The ticket is cut at this many UTF-16 units.
  static constexpr std::size_t kTicketUnits = 129;
  static constexpr std::uint8_t kCredentialsTicketCode = 0x50;

  KxSessionSingleClientCslogin(KxConnection* connection, KxHandlerSessionClient* handler);
  // Runs the client session's close without posting first.
  ~KxSessionSingleClientCslogin() override;

  const char* GetClassName() const override { return "KxSessionSingleClientCslogin"; }
  // 1001 is dropped; 11009 tells the application (1027 or 1028, the owner in param4);
  // 11047 with an owner sends the owner's ticket; the rest is the client session's.
  bool ProcessEventI(KxEvent* event) override;

  // The credentials ticket command (0x50): the result of the send, 1 without a buffer.
  DWORD SendCredentialsTicket(const WCHAR* ticket, bool modeFlag);
  // Nothing to start once cleared: 0.
  DWORD OnClearedToGo();
};
