#pragma once
// A connection to a Host through the hosted connection service: the web connect logs in to
// the service, obtains a ticket that names a connection server (its address, ports and
// protocol), logs out again, and opens a TCP line to that connection server over plain
// TCP, over the HTTP tunnel, or TCP first with HTTP as the fall-back. A connection-server
// login session then runs over the line and presents the ticket.
//
// Two ways to a ticket: collect mode (0) collects the connection data of a ticket id the
// caller holds (or has the service store a new ticket first); provide mode (2) has the
// service provide a ticket for a named Host, which Close gives back. Poll mode (1) is
// refused.
//
// A watch ends a connection-server negotiation that takes too long: every transport opened
// starts a watcher that posts event 1035 for the web connect unless the transport is
// closed, its session deleted or the web connect closed first. Each watcher waits for its
// own transport only, and every watcher is joined before the object goes.
//
// Threads: Open (which blocks for the service's requests), TryOpenCs, CloseTransport and
// Close run on the application's exec thread; the watchers touch nothing but the watch
// state and the application's event queue.
//
// Secrets (password, guest secret, token, one-time code, the session id to resume, the
// ticket's access secret) are kept in wiped storage and never traced.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/kx/kx_string.h"
#include "lib/lines/hosted_client.h"
#include "lib/session/client_session.h"
#include "lib/session/engine_object.h"
#include "lib/session/gateway_sessions.h"
#include "platform/sys/types.h"

class KxConnection;
class KxConnectionLineTcp;
class KxHandlerConnection;
class KxHandlerSession;
class KxHandlerSessionClient;
class KxSession;
class KxSessionSingleClient;
class KxStation;
class KxWebconnect;

// The application's maker of connection-server line handlers, given to the web connect by
// its creator and owned by it.
class KxWebconnectHandlerFactory {
 public:
  virtual ~KxWebconnectHandlerFactory() = default;
  // A new handler for a connection-server line of `webconnect`, or null.
  virtual KxHandlerConnection* CreateHandler(KxWebconnect* webconnect) = 0;
};

// Web-connect modes.
namespace kx_webconnect_mode {
enum : std::int32_t { kCollect = 0, kPoll = 1, kProvide = 2 };
}

// Results of Open besides the service's statuses and ticket errorcodes.
namespace kx_webconnect_rc {
enum : DWORD { kOk = 0, kFailed = 1, kRefusedByHook = 30 };
}

class KxWebconnect : public Kx, public KxCsloginTicketSource {
 public:
  // The build number the service logins carry.
  static constexpr std::int32_t kBuildNumber = 2026274;
  // How long a connection-server negotiation may take before event 1035.
  static constexpr DWORD kNegotiationTimeoutMs = 120000;
  static constexpr DWORD kCsTargetKind = 5;
  // Transport indexes of the per-protocol switches.
  static constexpr int kTcp = 0;
  static constexpr int kHttp = 1;

  // `requestFactory` makes the service client's requests (not owned; null: a stand-alone
  // request per call).
  explicit KxWebconnect(IKXHttpRequestFactory* requestFactory = nullptr);
  // Closes, joins every watcher and deletes the handler factory.
  ~KxWebconnect() override;

  const char* GetClassName() const override { return "KxWebconnect"; }

  // What the connection-server login session presents when the Host asks for it: the
  // mode and the ticket in use.
  DWORD GetCsloginMode() const override { return static_cast<DWORD>(mode_); }
  std::u16string GetCsloginTicket() const override { return ticketId_.GetWide(); }

  // Asked after a provided ticket was received: false stops Open with 30.
  virtual bool MayOpenTransport() { return true; }

  // ---- opening ----
  // Open in collect or provide mode; the result mapped to the control's result codes
  // (KxWebconnectMapError).
  DWORD OpenCollect(const char16_t* serviceAddress, const char16_t* userName,
                    const char16_t* domain, const char16_t* password, const char16_t* ticketId);
  DWORD OpenProvide(const char16_t* serviceAddress, const char16_t* userName,
                    const char16_t* domain, const char16_t* password, const char16_t* hostName,
                    const char16_t* hostQualifier, const char16_t* oneTimeCode);
  // Raw result: 0 transport opening; 1 failed without a more precise reason; a status of
  // the service (100 and up); a ticket errorcode of the service (below 100); 30 when
  // MayOpenTransport refused. Null texts count as empty.
  DWORD Open(const char16_t* serviceAddress, const char16_t* requestedTicketId,
             const char16_t* userName, const char16_t* domain, const char16_t* password,
             std::int32_t mode, const char16_t* hostName, const char16_t* hostQualifier,
             const char16_t* proxyUserName, const char16_t* proxyPassword,
             const char16_t* oneTimeCode);
  // Logs in to the service by the kind the fields call for; the login's status (200 logged
  // in), or 401 for a two-factor login without user name or password.
  DWORD Login(const char16_t* proxyUserName, const char16_t* proxyPassword);

  // Opens the transport the ticket's protocol names (HTTP when TCP is not allowed) and
  // starts the negotiation watch, also when the open failed. 1 for an unknown protocol.
  DWORD OpenTransport();
  // A line to the connection server over HTTP (`useHttp`) or TCP and the login session on
  // it: 0 when the line is opening; 1 when the ticket names no port for the transport or
  // an object could not be made; else the line's open failure (the login session is then
  // dropped at once).
  DWORD TryOpenCs(bool useHttp);
  // Ends the current transport and, once, tries HTTP instead.
  void CloseTransport();
  // Ends everything and gives a provided ticket back; the object stays. Always 0.
  virtual DWORD Close();
  // Closes the login session at once and deletes it and its handler. Always 0.
  DWORD DeleteSessionClient();
  // The line went elsewhere: forget line and session (no close) when it is the current one.
  void DetachLine(KxConnectionLineTcp* line);
  // The connection is gone: each of the line and the login session that refers to it is
  // forgotten (nothing is closed or deleted here).
  void ForgetConnection(const KxConnection* connection);
  // The application's handling of event 1035: the negotiation took too long, so the
  // transport ends and the fall-back, if any is left, is tried. With nothing left, the
  // application is told the login ended before success (1028), unless the closing login
  // session tells it. A time-out of a transport that has ended since is ignored.
  virtual void OnNegotiationTimeout();

  // ---- negotiation watch ----
  // Starts a watcher for the current transport; false when no thread could start.
  bool StartRswt();
  void SetNegotiationTimeoutMs(DWORD milliseconds) { negotiationTimeoutMs_ = milliseconds; }
  // Ends the wait of every running watcher (it posts nothing).
  void SignalNegotiation();
  // Watchers started and not yet joined.
  std::size_t WatcherCount();

  // ---- settings ----
  void SetHandlerFactory(KxWebconnectHandlerFactory* factory);  // owned from now on
  void SetOwnerCallback(KxWebconnectHandlerFactory* factory) { SetHandlerFactory(factory); }
  void SetToken(const char16_t* token) { token_.SetWide(token); }
  void SetGuestSecret(const char16_t* secret) { guestSecret_.SetWide(secret); }
  void SetResumeSessionId(const char16_t* id) { resumeSessionId_.SetWide(id); }
  void SetPhonebookEntry(void* entry) { phonebookEntry_ = entry; }
  void SetSessionType(std::int32_t type) { sessionType_ = type; }
  void SetWait(std::int32_t wait) { wait_ = wait < 0 ? 0 : wait; }
  // Empty or null clears the forced proxy.
  void SetForcedProxy(const char* address);
  // The line switches of a transport (kTcp or kHttp): run as an HTTP tunnel, use a proxy.
  void SetIsHttp(int transport, bool on) { isHttp_[transport & 1] = on; }
  void SetUseProxy(int transport, bool on) { useProxy_[transport & 1] = on; }
  // The application's session that runs through this web connect; returns the previous.
  KxSession* ExchangeAttachedSession(KxSession* session);
  // While either keep flag is set the web connect outlives the loss of its connection
  // (whoever prepared it means to use it again); with both clear it goes with its line.
  void SetKeep(int which, bool on) { keep_[which & 1] = on; }
  bool GetKeep(int which) const { return keep_[which & 1]; }
  bool IsKept() const { return keep_[0] || keep_[1]; }
  // The count of Hosts the service offered for this web connect; a negative count is none.
  void SetOfferedHosts(std::int32_t count) { offeredHosts_ = count < 0 ? 0 : count; }
  std::int32_t GetOfferedHosts() const { return offeredHosts_; }

  // ---- getters ----
  void* GetPhonebookEntry() const { return phonebookEntry_; }
  std::int32_t GetSessionType() const { return sessionType_; }
  std::int32_t GetMode() const { return mode_; }
  // The collect and provide modes work with a ticket (GetTicketId).
  bool UsesTicket() const {
    return mode_ == kx_webconnect_mode::kCollect || mode_ == kx_webconnect_mode::kProvide;
  }
  std::int32_t GetWait() const { return wait_; }
  const KxString& GetTicketId() const { return ticketId_; }
  const KxString& GetConnectionAddress() const { return connectionAddress_; }
  const KxString& GetHostId() const { return hostId_; }
  const KxString& GetHostDisplayName() const { return hostDisplayName_; }
  const KxString& GetDomain() const { return domain_; }
  const KxString& GetProtocol() const { return protocol_; }
  const KxString& GetRequestedTicketId() const { return requestedTicketId_; }
  bool IsOpened() const { return opened_; }
  bool IsTicketHeld() const { return ticketHeld_; }
  bool GetUseHttpIndex() const { return useHttp_; }
  bool GetHttpFallback() const { return httpFallback_; }
  bool GetTcpAllowed() const { return tcpAllowed_; }
  std::int32_t GetTcpPort() const { return tcpPort_; }
  std::int32_t GetHttpPort() const { return httpPort_; }
  KxConnectionLineTcp* GetLine() const { return line_; }
  // The connection-server login session.
  KxSession* GetSession() const { return session_; }
  // The application clears the session it deletes.
  void SetSession(KxSession* session) { session_ = session; }
  KxSession* GetAttachedSession() const { return attachedSession_; }
  KxHandlerSession* GetSessionHandler() const;
  bool GetIsHttp() const;
  bool GetUseProxy() const;
  std::int32_t GetPort() const;
  // The address the line connects through when it is not its call address; without a
  // line the forced proxy.
  std::string GetProxy() const;
  std::int32_t GetPortForProtocol() const;
  ServiceClient& GetServiceClient() { return serviceClient_; }
  // The access secret of a provided ticket (bytes).
  const std::string& GetAccessSecret() const { return accessSecret_; }
  // Hands a station that the name search found to the login session, which opens on it
  // (its buffers, then the call); 1 without a login session.
  DWORD ForwardToSession(const KxStation* station);
  DWORD OnStationFound(const KxStation* station) { return ForwardToSession(station); }
  // The login session is done with (the Host was reached): it goes with its handler.
  DWORD EndLoginSession() { return DeleteSessionClient(); }

 protected:
  // What TryOpenCs makes and opens; a subclass may replace them.
  virtual KxConnectionLineTcp* CreateCsLine(KxHandlerConnection* handler);
  virtual KxHandlerSessionClient* CreateCsSessionHandler();
  virtual KxSessionSingleClient* CreateCsSession(KxConnectionLineTcp* line,
                                                 KxHandlerSessionClient* handler);
  virtual DWORD OpenCsLine(KxConnectionLineTcp* line, const char* callAddress);
  // The device name the logins carry.
  virtual std::u16string DeviceName() const;

 private:
  struct Watcher {
    std::thread thread;
    bool done = false;  // under watchLock_
  };
  void RunWatch(Watcher* watcher, std::uint64_t generation);
  void JoinFinishedWatchers();
  void JoinAllWatchers();
  void ForgetTransport();
  void DropFailedTransport(KxConnectionLineTcp* line, KxHandlerConnection* handler);
  void WipeAccessSecret();

  KxConnectionLineTcp* line_ = nullptr;
  KxWebconnectHandlerFactory* handlerFactory_ = nullptr;
  KxSession* session_ = nullptr;
  KxSession* attachedSession_ = nullptr;
  ServiceClient serviceClient_;
  std::int32_t mode_ = kx_webconnect_mode::kCollect;
  KxString requestedTicketId_;
  KxString serviceAddress_;
  KxString userName_;
  KxString domain_;
  KxPasswordString password_;
  KxString hostName_;
  KxString hostQualifier_;
  KxString hostId_;
  KxString hostDisplayName_;
  bool opened_ = false;
  bool ticketHeld_ = false;
  KxString connectionAddress_;
  std::int32_t tcpPort_ = -1;
  std::int32_t httpPort_ = -1;
  KxString ticketId_;
  KxPasswordString token_;
  KxPasswordString guestSecret_;
  KxPasswordString resumeSessionId_;
  KxPasswordString oneTimeCode_;
  void* phonebookEntry_ = nullptr;
  std::int32_t sessionType_ = 0;
  std::int32_t wait_ = 0;
  KxString protocol_;
  std::string accessSecret_;
  bool useHttp_ = false;
  bool tcpAllowed_ = false;
  bool httpFallback_ = false;
  bool isHttp_[2] = {false, true};
  bool useProxy_[2] = {false, true};
  bool proxyForced_ = false;
  std::string proxyAddress_;
  bool keep_[2] = {false, false};
  std::int32_t offeredHosts_ = 0;

  // The negotiation watch: a manual-reset event per transport. Every close bumps the
  // generation, which ends the wait of every watcher started before it; the watchers are
  // joined before the object goes, so none can post for a freed web connect.
  DWORD negotiationTimeoutMs_ = kNegotiationTimeoutMs;
  std::mutex watchLock_;
  std::condition_variable watchSignal_;
  std::uint64_t watchGeneration_ = 0;
  // The generation whose watcher timed out last; a time-out of an earlier one is stale.
  std::uint64_t timedOutGeneration_ = ~std::uint64_t{0};
  std::vector<Watcher*> watchers_;
};

// The control's result code of a service status and a ticket errorcode: 0 for 200 with
// errorcode 0; else by the errorcode when it is one the service names, else by the status.
DWORD KxWebconnectMapError(DWORD status, std::int32_t errorcode);

// "host:port", a host that is an IPv6 literal in brackets.
std::string KxWebconnectJoinHostPort(const char* host, std::int32_t port);
