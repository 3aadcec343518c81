#include "lib/session/webconnect.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>

#include "lib/base/qtl_trace.h"
#include "lib/lines/hosted_tickets.h"
#include "lib/session/app_object.h"
#include "lib/session/client_handler.h"
#include "lib/session/client_session.h"
#include "lib/session/connection_line.h"
#include "lib/session/engine_events.h"
#include "lib/session/gateway.h"
#include "lib/session/gateway_sessions.h"
#include "lib/session/handler_bases.h"
#include "lib/session/session.h"

namespace {

constexpr std::size_t kMaxUrl = 511;

const char16_t* Wide(const KxString& text) { return text.GetWide(); }

const char16_t* Wide(const KxPasswordString& text) {
  const char16_t* wide = text.GetWide();
  return wide != nullptr ? wide : u"";
}

// A proxy credential goes to the service client only when given.
const char16_t* Optional(const char16_t* text) {
  return text != nullptr && *text != 0 ? text : nullptr;
}

bool Empty(const char16_t* text) { return text == nullptr || *text == 0; }

// The UTF-8 of a secret, in a buffer that is wiped when it goes.
class WipedUtf8 {
 public:
  explicit WipedUtf8(const KxPasswordString& text) {
    const char16_t* wide = Wide(text);
    std::size_t units = 0;
    while (wide[units] != 0) ++units;
    std::size_t bytes = 0;
    utf8_ = KxWideToUtf8Alloc(wide, units, &bytes);
    size_ = bytes + 1;
  }
  ~WipedUtf8() {
    if (utf8_ == nullptr) return;
    KxWipe(utf8_, size_);
    KxProgramRelease(utf8_);
  }
  WipedUtf8(const WipedUtf8&) = delete;
  WipedUtf8& operator=(const WipedUtf8&) = delete;
  const char* Get() const { return utf8_ != nullptr ? utf8_ : ""; }

 private:
  char* utf8_ = nullptr;
  std::size_t size_ = 0;
};

// A caller field of the pairwise ticket operations, wiped when it goes (a ticket id is a
// credential of the connection server).
struct TicketField {
  char16_t text[kTicketFieldChars] = {};
  ~TicketField() { KxWipe(text, sizeof text); }
};

void SetWideText(KxString& target, const char16_t* text) {
  if (Empty(text)) {
    target.Free();
  } else {
    target.SetWide(text);
  }
}

}  // namespace

std::string KxWebconnectJoinHostPort(const char* host, std::int32_t port) {
  const std::string name = host != nullptr ? host : "";
  // An IPv6 literal takes brackets, unless it has them already, so that its colons are not
  // read as the port's.
  const bool bracket = name.find(':') != std::string::npos && name.front() != '[';
  std::string joined = bracket ? "[" + name + "]" : name;
  joined += ":" + std::to_string(port);
  if (joined.size() > kMaxUrl) joined.resize(kMaxUrl);
  return joined;
}

DWORD KxWebconnectMapError(DWORD status, std::int32_t errorcode) {
  if (status == 200 && errorcode == 0) return 0;
  switch (errorcode) {
    case 9: return 23;
    case 21: return 24;
    case 22: return 34;
    case 30: return 25;
    case 31: return 28;
    case 32: return 32;
    case 33: return 33;
    case 34: return 26;
    case 35: return 27;
    case 36: return 30;
    case 37: return 31;
    case 38: return 29;
    case 39: return 35;
    case 54: return 39;
    case 55: return 40;
    case 56: return 41;
    default: break;
  }
  switch (status) {
    case 401: case 403: return 18;
    case 408: return 19;
    case 500: case 503: return 20;
    case 407: return 21;
    case 305: return 22;
    case 14000: case 14001: case 14002: case 14004: case 14005: case 14010: return 37;
    case 14003: case 14006: case 14007: case 14008: case 14009: return 38;
    default: return 1;
  }
}

KxWebconnect::KxWebconnect(IKXHttpRequestFactory* requestFactory)
    : serviceClient_(requestFactory) {}

KxWebconnect::~KxWebconnect() {
  Close();
  SignalNegotiation();
  JoinAllWatchers();
  delete handlerFactory_;
  WipeAccessSecret();
}

void KxWebconnect::SetHandlerFactory(KxWebconnectHandlerFactory* factory) {
  if (factory == handlerFactory_) return;
  delete handlerFactory_;
  handlerFactory_ = factory;
}

void KxWebconnect::SetForcedProxy(const char* address) {
  if (address == nullptr || *address == '\0') {
    proxyForced_ = false;
    proxyAddress_.clear();
    return;
  }
  proxyForced_ = true;
  proxyAddress_ = address;
}

KxSession* KxWebconnect::ExchangeAttachedSession(KxSession* session) {
  KxSession* previous = attachedSession_;
  attachedSession_ = session;
  return previous;
}

void KxWebconnect::WipeAccessSecret() {
  if (!accessSecret_.empty()) KxWipe(accessSecret_.data(), accessSecret_.size());
  accessSecret_.clear();
}

// ---- opening ----

DWORD KxWebconnect::OpenCollect(const char16_t* serviceAddress, const char16_t* userName,
                                const char16_t* domain, const char16_t* password,
                                const char16_t* ticketId) {
  const DWORD r = Open(serviceAddress, ticketId, userName, domain, password,
                       kx_webconnect_mode::kCollect, nullptr, nullptr, nullptr, nullptr, nullptr);
  return r >= 100 ? KxWebconnectMapError(r, 4) : KxWebconnectMapError(200, static_cast<std::int32_t>(r));
}

DWORD KxWebconnect::OpenProvide(const char16_t* serviceAddress, const char16_t* userName,
                                const char16_t* domain, const char16_t* password,
                                const char16_t* hostName, const char16_t* hostQualifier,
                                const char16_t* oneTimeCode) {
  const DWORD r = Open(serviceAddress, nullptr, userName, domain, password,
                       kx_webconnect_mode::kProvide, hostName, hostQualifier, nullptr, nullptr,
                       oneTimeCode);
  return r >= 100 ? KxWebconnectMapError(r, 4) : KxWebconnectMapError(200, static_cast<std::int32_t>(r));
}

DWORD KxWebconnect::Open(const char16_t* serviceAddress, const char16_t* requestedTicketId,
                         const char16_t* userName, const char16_t* domain,
                         const char16_t* password, std::int32_t mode, const char16_t* hostName,
                         const char16_t* hostQualifier, const char16_t* proxyUserName,
                         const char16_t* proxyPassword, const char16_t* oneTimeCode) {
  SetWideText(serviceAddress_, serviceAddress);
  SetWideText(requestedTicketId_, requestedTicketId);
  SetWideText(userName_, userName);
  SetWideText(domain_, domain);
  password_.SetWide(password);
  mode_ = mode;
  SetWideText(hostName_, hostName);
  SetWideText(hostQualifier_, hostQualifier);
  oneTimeCode_.SetWide(oneTimeCode);
  QtlLogPrintf("\r\nKxWc WebConnect openning... ");

  if (serviceAddress_.IsEmpty()) return kx_webconnect_rc::kFailed;
  if (mode == kx_webconnect_mode::kPoll) {
    QtlLogPrintf("\r\nKxWc >Poll is unsuported, FAIL!!<\n");
    return kx_webconnect_rc::kFailed;
  }
  if (mode == kx_webconnect_mode::kCollect && requestedTicketId_.IsEmpty() &&
      (userName_.IsEmpty() || domain_.IsEmpty() || password_.IsEmpty())) {
    return kx_webconnect_rc::kFailed;
  }

  const DWORD login = Login(proxyUserName, proxyPassword);
  if (login != 200) {
    QtlLogPrintf("\r\nKxWc WebConnect ISC err:%u. ", static_cast<unsigned>(login));
    return login;
  }

  if (mode == kx_webconnect_mode::kCollect) {
    QtlLogPrintf("\r\nKxWc WebConnect Collect Mode. ");
    if (requestedTicketId_.IsEmpty()) {
      TicketField id, address, protocol, configuration;
      std::int32_t wait = 0;
      std::int32_t errorcode = 0;
      const DWORD stored = serviceClient_.ProvideTicketStored(
          id.text, address.text, &httpPort_, &tcpPort_, protocol.text, configuration.text, &wait,
          &errorcode, -1, -1, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, false, nullptr,
          nullptr);
      if (stored != 200 || errorcode != 0) {
        // The status is the result (a 200 with an errorcode is no success either).
        serviceClient_.Logout();
        return stored;
      }
      requestedTicketId_.SetWide(id.text);
    }
    TicketField id, address, protocol, configuration;
    std::int32_t errorcode = 0;
    const DWORD collected =
        serviceClient_.CollectTicket(id.text, address.text, &httpPort_, &tcpPort_, protocol.text,
                                     configuration.text, &errorcode, Wide(requestedTicketId_));
    if (collected != 200 || errorcode != 0) {
      serviceClient_.Logout();
      return collected;
    }
    SetWideText(ticketId_, id.text);
    SetWideText(connectionAddress_, address.text);
    SetWideText(protocol_, protocol.text);
    serviceClient_.Logout();
    return OpenTransport();
  }

  if (mode == kx_webconnect_mode::kProvide) {
    QtlLogPrintf("\r\nKxWc WebConnect Provide Mode. ");
    ProvideTicketRequest request;
    request.hostName = Wide(hostName_);
    request.hostQualifier = Wide(hostQualifier_);
    request.connectionHostId = 0;
    request.token = Wide(token_);
    // Ports set to -1 are the ones the service may fill from its one connection port.
    ProvideTicketResult result;
    result.httpPort = -1;
    result.tcpPort = -1;
    const DWORD provided = serviceClient_.ProvideTicket(request, &result);
    KxWipe(request.token.data(), request.token.size() * sizeof(char16_t));
    if (result.httpPort) httpPort_ = *result.httpPort;
    if (result.tcpPort) tcpPort_ = *result.tcpPort;
    WipeAccessSecret();
    accessSecret_ = result.nacSecret;
    if (!result.nacSecret.empty()) KxWipe(result.nacSecret.data(), result.nacSecret.size());
    if (provided != 200 || result.errorcode != 0) {
      serviceClient_.Logout();
      KxWipe(result.ticketId.data(), result.ticketId.size() * sizeof(char16_t));
      // The service's reason, when it gave one, says more than its status.
      if ((provided == 200 || provided == 403) && result.errorcode > 0) {
        return static_cast<DWORD>(result.errorcode);
      }
      return provided;
    }
    SetWideText(ticketId_, result.ticketId.c_str());
    KxWipe(result.ticketId.data(), result.ticketId.size() * sizeof(char16_t));
    ticketHeld_ = !ticketId_.IsEmpty();
    SetWideText(connectionAddress_, result.connectionAddress.c_str());
    SetWideText(protocol_, result.protocol.c_str());
    SetWideText(hostId_, result.hostId.empty() ? Wide(hostName_) : result.hostId.c_str());
    SetWideText(hostDisplayName_, result.hostDisplayName.c_str());
    SetWait(result.wait);
    serviceClient_.Logout();
    QtlLogPrintf(" [Server address: %s Protocol: %s TCP port: %d] ", connectionAddress_.GetUtf8(),
                 protocol_.GetUtf8(), static_cast<int>(tcpPort_));
    if (!MayOpenTransport()) return kx_webconnect_rc::kRefusedByHook;
    return OpenTransport();
  }

  serviceClient_.Logout();
  return OpenTransport();
}

std::u16string KxWebconnect::DeviceName() const {
  std::string name;
  if (KxApp* app = KxApp::GetApp()) {
    name.assign(app->GetMyName(), strnlen(app->GetMyName(), 32));
  } else {
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0) {
      name = "unknown host name";
    } else {
      name = host;
    }
  }
  KxString text(name.c_str(), true);
  return Wide(text);
}

DWORD KxWebconnect::Login(const char16_t* proxyUserName, const char16_t* proxyPassword) {
  const std::u16string device = DeviceName();
  const char16_t* proxyUser = Optional(proxyUserName);
  const char16_t* proxyPass = Optional(proxyPassword);

  if (!resumeSessionId_.IsEmpty()) {
    const WipedUtf8 id(resumeSessionId_);
    return serviceClient_.ResumeSession(device.c_str(), Wide(serviceAddress_), id.Get(),
                                        kBuildNumber, proxyUser, proxyPass);
  }
  if (!guestSecret_.IsEmpty()) {
    const WipedUtf8 secret(guestSecret_);
    return serviceClient_.LoginGuestSecret(device.c_str(), Wide(serviceAddress_), secret.Get(),
                                           kBuildNumber, proxyUser, proxyPass, nullptr);
  }
  const std::u16string user = Wide(userName_);
  if (user.find(u'@') != std::u16string::npos && domain_.IsEmpty()) {
    // An e-mail address without a domain: the account may ask for a second factor.
    if (userName_.IsEmpty() || password_.IsEmpty()) return 401;
    LoginResult result;
    return serviceClient_.LoginGuestInfo(device.c_str(), Wide(serviceAddress_), kBuildNumber,
                                         Wide(userName_), Wide(password_),
                                         Optional(Wide(oneTimeCode_)), proxyUser, proxyPass,
                                         &result);
  }
  // Optional texts go as absent when empty: the service client takes a token as a login
  // already made, and an absent domain as the service's default one.
  const char16_t* domain = Optional(Wide(domain_));
  const char16_t* token = Optional(Wide(token_));
  char16_t digest[33] = {};
  const DWORD made = ServicePasswordDigest(Wide(password_), digest);
  DWORD status;
  if (made == 200) {
    status = serviceClient_.LoginChallenge(device.c_str(), Wide(serviceAddress_), kBuildNumber,
                                           Wide(userName_), digest, domain, 3, proxyUser,
                                           proxyPass, token, nullptr);
  } else {
    status = serviceClient_.LoginChallenge(device.c_str(), Wide(serviceAddress_), kBuildNumber,
                                           Wide(userName_), Wide(password_), domain, 1,
                                           proxyUser, proxyPass, token, nullptr);
  }
  KxWipe(digest, sizeof digest);
  return status;
}

// ---- transport ----

void KxWebconnect::ForgetTransport() {
  line_ = nullptr;
  session_ = nullptr;
}

DWORD KxWebconnect::OpenTransport() {
  ForgetTransport();
  const std::string protocol = protocol_.GetUtf8();
  if (protocol == "HTTP") {
    tcpAllowed_ = false;
    httpFallback_ = true;
    tcpPort_ = -1;
  } else if (protocol == "TCP") {
    tcpAllowed_ = true;
    httpFallback_ = false;
    httpPort_ = -1;
  } else if (protocol == "TCP_HTTP") {
    tcpAllowed_ = true;
    httpFallback_ = true;
  } else {
    QtlLogPrintf("\r\nKxWc unknown protocol '%s' ", protocol.c_str());
    return kx_webconnect_rc::kFailed;
  }
  const DWORD r = TryOpenCs(!tcpAllowed_);
  opened_ = r == 0;
  StartRswt();
  return r;
}

KxConnectionLineTcp* KxWebconnect::CreateCsLine(KxHandlerConnection* handler) {
  return new (std::nothrow) KxConnectionLineTcp(handler);
}

KxHandlerSessionClient* KxWebconnect::CreateCsSessionHandler() {
  return new (std::nothrow) KxHandlerSessionClient();
}

KxSessionSingleClient* KxWebconnect::CreateCsSession(KxConnectionLineTcp* line,
                                                     KxHandlerSessionClient* handler) {
  return new (std::nothrow) KxSessionSingleClientCslogin(line, handler);
}

DWORD KxWebconnect::OpenCsLine(KxConnectionLineTcp* line, const char* callAddress) {
  const KxString address(callAddress, true);
  return line->Open(address.GetWide(), false, 0, nullptr);
}

DWORD KxWebconnect::TryOpenCs(bool useHttp) {
  static const char kWhere[] = "KxWebconnect::TryOpenCs";
  useHttp_ = useHttp;
  const int index = useHttp ? kHttp : kTcp;
  const std::int32_t port = useHttp ? httpPort_ : tcpPort_;
  if (port <= 0 || port > 0xFFFF) {
    // The ticket named no port for this transport.
    QtlLogPrintf("\n%s: No %s port for CS '%s'\n", kWhere, useHttp ? "HTTP" : "TCP",
                 connectionAddress_.GetUtf8());
    return kx_webconnect_rc::kFailed;
  }
  KxHandlerConnection* handler =
      handlerFactory_ != nullptr ? handlerFactory_->CreateHandler(this) : nullptr;
  if (handler == nullptr) {
    QtlLogPrintf("\n%s: Could not allocate handler for CS '%s'\n", kWhere,
                 connectionAddress_.GetUtf8());
    return kx_webconnect_rc::kFailed;
  }
  KxConnectionLineTcp* line = CreateCsLine(handler);
  if (line == nullptr) {
    QtlLogPrintf("\n%s: Could not allocate line for CS '%s'\n", kWhere,
                 connectionAddress_.GetUtf8());
    delete handler;
    return kx_webconnect_rc::kFailed;
  }
  line->SetOwner(this);
  line_ = line;
  if (proxyForced_) useProxy_[index] = false;
  line->SetHttp(isHttp_[index]);
  line->SetUseProxy(useProxy_[index]);
  line->SetLocalPort(0);
  line->SetRemotePort(static_cast<WORD>(port));
  line->SetKind(kx_connection_kind::kWebconnectLine);
  line->SetOwnerEntry(phonebookEntry_);

  const std::string url = KxWebconnectJoinHostPort(connectionAddress_.GetUtf8(), port);
  QtlLogPrintf(" [CS url: %s] ", url.c_str());
  std::string callAddress = url;
  if (proxyForced_) {
    QtlLogPrintf("\n%s: Forced proxy %s for %s\n", kWhere, proxyAddress_.c_str(), url.c_str());
    line->SetUrlHttp(url.c_str());
    callAddress = proxyAddress_;
  }

  KxHandlerSessionClient* sessionHandler = CreateCsSessionHandler();
  KxSessionSingleClient* session =
      sessionHandler != nullptr ? CreateCsSession(line, sessionHandler) : nullptr;
  if (session == nullptr) {
    delete sessionHandler;
    line_ = nullptr;
    delete line;
    delete handler;
    return kx_webconnect_rc::kFailed;
  }
  session_ = session;
  if (KxApp* app = KxApp::GetApp()) session->SetMyName(app->GetMyName());
  session->SetOwnerObject(this);
  session->SetTargetKind(kCsTargetKind);
  QtlLogPrintf("\r\nKxWc [open TCP line... ");
  const DWORD r = OpenCsLine(line, callAddress.c_str());
  if (r != 0) DropFailedTransport(line, handler);
  return r;
}

// Nothing will ever run the login session of a line that failed to open: it goes now with
// its handler. A line whose open never started is freed here too; one whose open started
// and failed is closed by its own close thread and left to that.
void KxWebconnect::DropFailedTransport(KxConnectionLineTcp* line, KxHandlerConnection* handler) {
  if (KxSession* session = session_) {
    session_ = nullptr;
    KxDeleteOwnedSession(session);
  }
  line_ = nullptr;
  if (line->GetStatus() == kx_connection_status::kIdle && line->GetLine() == nullptr) {
    delete line;
    delete handler;
  }
}

void KxWebconnect::CloseTransport() {
  // The negotiation of this transport is over, whatever comes next.
  SignalNegotiation();
  if (KxSession* session = session_) {
    session_ = nullptr;
    if (httpFallback_) {
      // The end this session reports must not end the attempt that follows.
      session->SetOwnerObject(nullptr);
    }
    KxCloseOwnedSession(session);
  }
  if (KxConnectionLineTcp* line = line_) {
    line_ = nullptr;
    line->Release();
  }
  if (httpFallback_) {
    const DWORD r = TryOpenCs(true);
    httpFallback_ = false;
    if (r == 0) StartRswt();
  }
}

DWORD KxWebconnect::Close() {
  if (opened_) {
    QtlLogPrintf("\r\nKxWc [KxWcClose entered object %p ", static_cast<void*>(this));
    opened_ = false;
    if (attachedSession_ != nullptr) attachedSession_->SetOwnerObject(nullptr);
    SignalNegotiation();
    tcpAllowed_ = false;
    httpFallback_ = false;
    CloseTransport();
    QtlLogPrintf("\r\nKxWc KxWcClose exits object %p]", static_cast<void*>(this));
  } else {
    // A watch of a transport whose open failed still waits: the close ends it too.
    SignalNegotiation();
  }
  if (ticketHeld_) {
    ticketHeld_ = false;
    serviceClient_.ReleaseSession(Wide(ticketId_));
  }
  return 0;
}

DWORD KxWebconnect::DeleteSessionClient() {
  if (KxSession* session = session_) {
    session_ = nullptr;
    KxDeleteOwnedSession(session);
  }
  SignalNegotiation();
  return 0;
}

void KxWebconnect::DetachLine(KxConnectionLineTcp* line) {
  if (line != nullptr && line == line_) ForgetTransport();
}

void KxWebconnect::ForgetConnection(const KxConnection* connection) {
  if (connection == nullptr) return;
  if (static_cast<const KxConnection*>(line_) == connection) line_ = nullptr;
  if (session_ != nullptr && session_->GetConnection() == connection) session_ = nullptr;
}

void KxWebconnect::OnNegotiationTimeout() {
  {
    std::lock_guard<std::mutex> hold(watchLock_);
    // A time-out posted for a transport that has ended since is stale.
    if (timedOutGeneration_ != watchGeneration_) return;
  }
  QtlLogPrintf("\r\nKxWc negotiation timeout: close the transport ");
  // A live login session without a fall-back after it reports its own end when its close
  // is done; otherwise, when nothing is left to try, the application hears it here, or the
  // web connect would wait for ever.
  const std::int32_t status = session_ != nullptr ? session_->GetStatus() : 0;
  const bool sessionReports = status != kx_session_status::kCreated &&
                              status != kx_session_status::kClosed && !httpFallback_;
  CloseTransport();
  if (line_ == nullptr && !sessionReports) {
    if (KxApp* app = KxApp::GetApp()) {
      if (KxEvent* event = KxEvent::NewArgs(app, kx_event::kCsLoginEndedBefore, 0, 0, 0,
                                            KxEvent::Ref(this))) {
        app->PostEvent(event);
      }
    }
  }
}

KxHandlerSession* KxWebconnect::GetSessionHandler() const {
  return session_ != nullptr ? session_->GetHandler() : nullptr;
}

// The line was given exactly these switches when it was made.
bool KxWebconnect::GetIsHttp() const { return isHttp_[useHttp_ ? kHttp : kTcp]; }

bool KxWebconnect::GetUseProxy() const { return useProxy_[useHttp_ ? kHttp : kTcp]; }

std::int32_t KxWebconnect::GetPort() const {
  if (line_ != nullptr) return line_->GetRemotePort();
  return useHttp_ ? httpPort_ : tcpPort_;
}

std::string KxWebconnect::GetProxy() const {
  if (line_ != nullptr) return line_->GetUsedProxy();
  return proxyForced_ ? proxyAddress_ : std::string();
}

std::int32_t KxWebconnect::GetPortForProtocol() const {
  return std::strcmp(protocol_.GetUtf8(), "HTTP") == 0 ? httpPort_ : tcpPort_;
}

DWORD KxWebconnect::ForwardToSession(const KxStation* station) {
  // Only the login session this web connect made places calls for it.
  if (!KxIsClass(session_, "KxSessionSingleClientCslogin")) return 1;
  // Buffers first, then the call: what a client session does with the station its search
  // found.
  return static_cast<KxSessionSingleClient*>(session_)->OpenAfterSearch(station);
}

// ---- negotiation watch ----

void KxWebconnect::SignalNegotiation() {
  {
    std::lock_guard<std::mutex> hold(watchLock_);
    ++watchGeneration_;
  }
  watchSignal_.notify_all();
}

std::size_t KxWebconnect::WatcherCount() {
  JoinFinishedWatchers();
  std::lock_guard<std::mutex> hold(watchLock_);
  return watchers_.size();
}

bool KxWebconnect::StartRswt() {
  QtlLogPrintf("\r\nKxWc  WebConnect RSWT ");
  JoinFinishedWatchers();
  auto* watcher = new (std::nothrow) Watcher();
  if (watcher == nullptr) {
    QtlLogPrintf(" WebConnect RSWT FAILED ");
    return false;
  }
  std::lock_guard<std::mutex> hold(watchLock_);
  const std::uint64_t generation = watchGeneration_;
  try {
    watcher->thread = std::thread([this, watcher, generation] { RunWatch(watcher, generation); });
  } catch (...) {
    delete watcher;
    QtlLogPrintf(" WebConnect RSWT FAILED ");
    return false;
  }
  watchers_.push_back(watcher);
  return true;
}

void KxWebconnect::RunWatch(Watcher* watcher, std::uint64_t generation) {
  bool ended;
  {
    std::unique_lock<std::mutex> hold(watchLock_);
    ended = watchSignal_.wait_for(hold, std::chrono::milliseconds(negotiationTimeoutMs_),
                                  [&] { return watchGeneration_ != generation; });
    if (!ended) timedOutGeneration_ = generation;
  }
  // The object outlives this thread (it joins its watchers before it goes), so the post
  // can run without the lock.
  if (!ended) {
    QtlLogPrintf(" WebConnect CS negotiation timeout ");
    if (KxApp* app = KxApp::GetApp()) {
      if (KxEvent* event = KxEvent::NewArgs(app, kx_event::kWebNegotiationTimeout, 0, 0, 0,
                                            KxEvent::Ref(this))) {
        app->PostEvent(event);
      }
    }
  }
  std::lock_guard<std::mutex> hold(watchLock_);
  watcher->done = true;
}

void KxWebconnect::JoinFinishedWatchers() {
  std::vector<Watcher*> finished;
  {
    std::lock_guard<std::mutex> hold(watchLock_);
    for (auto it = watchers_.begin(); it != watchers_.end();) {
      if ((*it)->done) {
        finished.push_back(*it);
        it = watchers_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (Watcher* watcher : finished) {
    watcher->thread.join();
    delete watcher;
  }
}

void KxWebconnect::JoinAllWatchers() {
  std::vector<Watcher*> all;
  {
    std::lock_guard<std::mutex> hold(watchLock_);
    all.swap(watchers_);
  }
  for (Watcher* watcher : all) {
    if (watcher->thread.joinable()) watcher->thread.join();
    delete watcher;
  }
}
