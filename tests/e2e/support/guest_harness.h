#pragma once
// The Guest's side of the end-to-end tests: the engine's own station and TCP line to the
// test Host, a client session on it, an application that does what the Guest application
// does for the session's events (keys the session and builds its streams on 11014, sends
// the Guest init on 11013 and after the stream set-up, removes ended sessions and closed
// connections), and a handler that answers each login request from a table of credentials
// through the session's login senders, on a worker thread as the control's session driver
// does. Everything the Guest could leak is kept for the secret scan: the trace log through
// the capture, every event text the application saw.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host_process.h"
#include "lib/session/client_handler.h"
#include "lib/session/client_session.h"
#include "lib/session/connection_line.h"
#include "lib/session/gateway.h"
#include "lib/session/webconnect.h"
#include "lib/session/station.h"
#include "loopback_relay.h"
#include "secret_scan.h"
#include "test_app.h"
#include "trace_capture.h"

namespace pgr::e2e {

// The name the Guest's entry gives for the test Host. The test Host registers its station
// name only (kind 0, 32 bytes padded with blanks), so the entry selects that kind with
// "h::" and gives the whole padded name.
inline const std::u16string kHostName = u"h::TESTHOST                        ";

// What the Guest application gives the session of the Guest flags (the one-time-password
// bit of the second extended flags), and what the init record then carries: the
// session's initial flags with these bits added.
inline constexpr DWORD kGuestFlagsEx = 0x04000000;
inline constexpr DWORD kGuestFlagsEx2 = 0x00000004;
inline constexpr DWORD kInitFlagsEx = 0xEA3D6A99 | kGuestFlagsEx;
inline constexpr DWORD kInitFlagsEx2 = 0x00005080 | kGuestFlagsEx2;

// The login requests a Host can make of the Guest.
enum class Request { kPassword, kAccessControl, kGuestId, kWindows, kDirectory, kRsa, kRsaPin };
const char* RequestName(Request request);

// What the Guest answers to one request. Texts left empty are passed as null.
struct Credentials {
  std::u16string password;
  std::u16string code2fa;
  std::u16string guestId;
  std::u16string newPassword;
  std::u16string user;
  std::u16string domain;
  std::u16string server;
  std::u16string passcode;
  std::u16string pin;
  // Access control: the secret and ticket the hosted service would hand out.
  std::vector<std::uint8_t> nacSecret;
  std::string nacTicket;
  // Sends the same login a second time right after the first (it must be refused: the
  // Host asked once).
  bool twice = false;
};

// One request as the handler saw it.
struct SeenRequest {
  Request request;
  DWORD reason = 0;
  DWORD extra = 0;              // RSA: the shadow value; PIN: the mode
  std::int32_t sessionStatus = 0;
  DWORD sent = 0;               // the sender's result (0: the login went out)
  DWORD resent = ~DWORD{0};     // the second send's result, when `twice` asked for one
  bool answered = false;        // a table entry was there to answer it
};

// The session the tests open: the client session with the hosted service's part of the
// access-control login played by the test (the secret and ticket it would hand out).
class GuestSession : public KxSessionSingleClient {
 public:
  using KxSessionSingleClient::KxSessionSingleClient;
  void SetNacCredentials(const std::vector<std::uint8_t>& secret, const std::string& ticket) {
    nacSecret_ = secret;
    nacTicket_ = ticket;
  }
};

// The operator's desk: the credentials table, every request as it came, and the worker
// thread that calls the senders as the control's session driver does. It outlives the
// session and its handler (the application deletes both when the session ends).
class LoginDesk {
 public:
  LoginDesk();
  ~LoginDesk();

  // The answers, per request kind, taken in order; a request with none left stays
  // unanswered (the test then ends the session itself).
  void Answer(Request request, const Credentials& credentials);
  std::vector<SeenRequest> Requests();
  // Statuses of the session where the login reached its milestones ("authenticated",
  // "cleared") in order.
  std::vector<std::pair<std::string, std::int32_t>> Milestones();
  bool WaitRequests(std::size_t count, int milliseconds);
  bool ClearedToGo() const { return clearedToGo_.load(); }
  // Waits, bounded, for the answer under way to finish, and takes no more: the session
  // is about to be deleted. False when an answer was still running at the limit.
  bool Retire(int milliseconds);

  // From the handler, on the exec thread.
  DWORD Take(KxSessionSingleClient* session, Request request, DWORD reason, DWORD extra);
  void Milestone(const std::string& what, std::int32_t status);
  void SetClearedToGo() { clearedToGo_.store(true); }
  // The session's login mask, copied from its handler when the login was asked for.
  void KeepMask(KxSessionSingleClient* session);
  std::vector<std::uint8_t> Mask();

 private:
  void WorkerMain();
  static DWORD Send(KxSessionSingleClient* session, Request request, const Credentials& c);

  std::mutex lock_;
  std::condition_variable wake_;
  std::map<Request, std::deque<Credentials>> answers_;
  std::vector<SeenRequest> seen_;
  std::vector<std::pair<std::string, std::int32_t>> milestones_;
  std::vector<std::uint8_t> mask_;
  std::deque<std::function<void()>> work_;
  bool busy_ = false;
  bool retired_ = false;
  bool stopping_ = false;
  std::atomic<bool> clearedToGo_{false};
  std::thread worker_;
};

// The client session's handler with the login requests taken to the desk, as the
// control's derived handlers take them to its login events.
class GuestHandler : public KxHandlerSessionClient {
 public:
  explicit GuestHandler(LoginDesk* desk) : desk_(desk) {}

  DWORD OnLoginPassword(KxSessionSingleClient* session, DWORD reason) override;
  DWORD OnLoginNimbaraAccessControl(KxSessionSingleClient* session, DWORD reason) override;
  DWORD OnLoginPelgar(KxSessionSingleClient* session, DWORD reason) override;
  DWORD OnLoginWindows(KxSessionSingleClient* session, DWORD reason) override;
  DWORD OnLoginLdap(KxSessionSingleClient* session, DWORD reason) override;
  DWORD OnLoginRsa(KxSessionSingleClient* session, DWORD reason, DWORD shadow) override;
  DWORD OnEnterRsaPincode(KxSessionSingleClient* session, DWORD reason, DWORD mode, const WCHAR* pin,
                          DWORD minLength, DWORD maxLength, bool nonNumeric) override;
  void OnAuthenticated(KxSessionSingleClient* session) override;
  DWORD OnClearedToGo(KxSessionSingleClient* session) override;

 private:
  LoginDesk* desk_;
};

// The application: the Guest application's part for sessions, and a record of every
// event and status report.
class GuestApp : public pgr::session_test::TestApp {
 public:
  bool ProcessEventI(KxEvent* event) override;
  // Called on the exec thread before an ended session is removed and deleted.
  std::function<void(KxSession*)> beforeRemove;
  // Called on the exec thread when a gateway (11015) or a web connect (1027) reached its
  // Host: the Guest application opens a session on the line, as NewSessionOnConnection.
  std::function<void(KxConnectionLineTcp*)> onHostReached;
  // The key exchange's result of each stream set-up (0: keyed).
  std::vector<int> StreamSetups();
  // A session whose events this application handles.
  void Watch(KxSession* session);
  // Every status report's number, with a text or without, in order.
  std::vector<std::uint32_t> ReportNumbers();

 private:
  KxSession* SessionOf(KxEvent* event);
  // The name search of a gateway line (1004, search value 3) or a connection-server line
  // (1018, search value 20), and what it posts.
  void SearchLine(KxConnectionLineTcp* line, Kx* owner, bool gateway);
  bool OnGatewayOrWebEvent(KxEvent* event);

  std::mutex lock_;
  std::vector<KxSession*> sessions_;
  std::vector<int> streamSetups_;
  std::vector<std::uint32_t> reportNumbers_;
};

// A whole Guest with its test Host. One per test.
class GuestHarness {
 public:
  GuestHarness();
  ~GuestHarness();

  // Starts the test Host with `script`; false with its first line in `first`.
  bool StartHost(const std::string& script, std::string* first);
  // The engine's station, key exchange and a TCP line to `port` (the Host's by default, or
  // a relay's).
  bool OpenLine(std::string* error, std::uint16_t port = 0);
  // The engine's station and key exchange alone (OpenLine runs it first).
  bool OpenStation(std::string* error);
  // A gateway to 127.0.0.1:`port` over a TCP line; with `proxy` ("host:port") the line
  // goes through that HTTP proxy (one that refuses CONNECT makes it an HTTP tunnel). The
  // Host behind the gateway gets a session once the gateway login is through.
  bool OpenGateway(std::string* error, std::uint16_t port, const std::string& proxy = "");
  // A web connect that collects the ticket `ticketId` from the hosted service at
  // `serviceUrl` and opens the line to the connection server the ticket names; with
  // `proxy` the line goes through that HTTP proxy. The Open's result (0: the line opens).
  DWORD OpenWebconnect(const std::u16string& serviceUrl, const std::u16string& ticketId,
                       const std::string& proxy = "");
  // Opens a client session on the line with the Host's station name: 0 when the call is
  // under way. The session belongs to the application from then on.
  DWORD OpenSession(const std::u16string& hostName = kHostName);
  // The encryption the next session wants (its entry's preferred encryption): 0 the
  // compatible mode, 2 none, 3 to 7 the encrypting levels; the session's default when
  // not set.
  void SetWantedEncryption(DWORD choice) { wanted_ = static_cast<std::int64_t>(choice); }
  // Ends the session (when still there) and waits, bounded, for the application to have
  // removed and deleted it and for the connections to be gone. False with `why` when
  // something was left behind.
  bool EndAll(std::string* why);
  // Waits for the session to be removed by the application.
  bool WaitSessionGone(int milliseconds);

  // Status reports the application saw, by number.
  std::vector<std::uint32_t> ReportNumbers();
  bool Reported(std::uint32_t number);
  // Every event text and the trace (tap and saved ring) scanned for the secrets.
  std::string ScanGuest(const SecretScanner& scanner);

  GuestApp& app() { return app_; }
  LoginDesk& desk() { return desk_; }
  // The session while it lives (null once the application removed it); only the test
  // thread reads it, before EndAll.
  GuestSession* session() { return sessionGone_.load() ? nullptr : session_.load(); }
  // What the handler kept of the Host's init info, copied when the login was asked for.
  std::vector<std::uint8_t> Mask() { return desk_.Mask(); }
  pgr_testhost::HostProcess& host() { return host_; }
  TraceCapture& trace() { return trace_; }
  // Session statuses sampled while it lived: in order, repeats left out.
  std::vector<std::int32_t> StatusTrail();

 private:
  void SampleStatus();
  // Makes and opens the session of `line` on a thread of its own (Open blocks for its name
  // search, and the exec thread must go on meanwhile).
  void OpenSessionLater(KxConnectionLineTcp* line);
  std::thread opener_;
  std::int64_t wanted_ = -1;
  std::atomic<DWORD> laterOpen_{~DWORD{0}};

 public:
  // The result of the session's Open made after a gateway or web connect reached its Host
  // (~0 while none was made).
  DWORD LaterOpenResult() const { return laterOpen_.load(); }
  bool HasSession() const { return session_.load() != nullptr; }

 private:

  TraceCapture trace_;
  KxDebugSink* previousDebugSink_ = nullptr;
  pgr_testhost::HostProcess host_;
  LoginDesk desk_;
  GuestApp app_;
  KxQtl qtl_;
  bool qtlOpen_ = false;
  KxConnectionLineTcp* line_ = nullptr;
  std::unique_ptr<KxStationList> found_;
  std::atomic<int> connectionHandlersGone_{0};
  std::atomic<GuestSession*> session_{nullptr};
  std::atomic<bool> sessionGone_{false};
  std::mutex trailLock_;
  std::vector<std::int32_t> trail_;
  std::atomic<bool> sampling_{false};
  std::thread sampler_;
};

// "role host ... " helpers for the scripts.
std::string HostHeader(const std::string& secrets);

}  // namespace pgr::e2e
