#include "lib/session/connection_line.h"

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/base/os_lock.h"
#include "lib/base/q3hlp_globals.h"
#include "lib/base/qtl_trace.h"
#include "lib/lines/num_addr.h"
#include "lib/lines/proxy_discovery.h"
#include "lib/lines/tcp_line.h"
#include "lib/lines/udp_line.h"
#include "lib/qtl/qtl_line_driver.h"
#include "lib/qtl/qtl_name_forms.h"
#include "lib/qtl/qtl_q0.h"
#include "lib/qtl/qtl_q1.h"
#include "lib/session/app_object.h"
#include "lib/session/connection_testing.h"
#include "lib/session/engine_events.h"
#include "lib/session/handler_bases.h"
#include "lib/session/status_record.h"

namespace {

enum : std::uint32_t {
  kTextListening = 1,
  kTextCalling = 2,
  kTextOpening = 3,
  kTextDisconnected = 9,
};

// The live connections, and what is known of each line a connection opened: its owner
// (null once the owner is gone) and whether the transport reported it down. Both under
// the post lock, which also serialises the reports with the open-failure path.
struct LineRecord {
  KxConnectionSubnet* owner = nullptr;
  bool down = false;
  // What the owner set up for a line it left to the transport; run when the line is freed.
  std::function<void()> release;
};
std::recursive_mutex g_postLock;
std::vector<KxConnectionSubnet*> g_registry;
std::unordered_map<Q0Cb*, LineRecord> g_lines;
std::atomic<bool> g_dropClosedReports{false};
std::atomic<DWORD> g_closedReportDelayMs{0};
std::atomic<DWORD> g_lostReportDelayMs{0};

void Unregister(KxConnectionSubnet* connection) {
  std::lock_guard<std::recursive_mutex> hold(g_postLock);
  g_registry.erase(std::remove(g_registry.begin(), g_registry.end(), connection),
                   g_registry.end());
}

bool HangUpAccepted(BYTE state) {
  switch (state) {
    case kQ0CbStatListenRequested:
    case kQ0CbStatListen:
    case kQ0CbStatCalling:
    case kQ0CbStatSession:
    case kQ0CbStatNoMoreSession:
    case kQ0CbStatFailed:
      return true;
    default:
      return false;
  }
}

void Report(KxConnection* connection, std::uint32_t text, bool withName) {
  KxApp* app = KxApp::GetApp();
  if (app == nullptr) return;
  KxErrorStatus status(connection, text, connection->GetDisplayName());
  if (withName) status.AddArgText(connection->GetName());
  app->ReportStatus(connection, 1, &status);
}

void Post(KxEvent* event) {
  KxApp* app = KxApp::GetApp();
  if (app == nullptr) {
    delete event;
    return;
  }
  app->PostEvent(event);
}

char* Duplicate(const char* text) {
  if (text == nullptr) return nullptr;
  const std::size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(n));
  if (copy != nullptr) std::memcpy(copy, text, n);
  return copy;
}

std::string Narrow(const WCHAR* text) {
  std::string out;
  if (text == nullptr) return out;
  char buffer[1024];
  KxWideToText(text, buffer, sizeof buffer);
  return buffer;
}

}  // namespace

void KxConnectionDropClosedReportsForTest(bool drop) { g_dropClosedReports.store(drop); }

void KxConnectionDelayClosedReportsForTest(DWORD milliseconds) {
  g_closedReportDelayMs.store(milliseconds);
}

void KxConnectionDelayLostReportsForTest(DWORD milliseconds) {
  g_lostReportDelayMs.store(milliseconds);
}

std::size_t KxConnectionLinesForTest() {
  std::lock_guard<std::recursive_mutex> hold(g_postLock);
  return g_lines.size();
}

// ---- KxConnectionSubnet ----

KxConnectionSubnet::KxConnectionSubnet(KxHandlerConnection* handler) : KxConnection(handler) {
  std::lock_guard<std::recursive_mutex> hold(g_postLock);
  g_registry.push_back(this);
}

void KxConnectionSubnet::CloseOnDestroy() {
  // A close thread (a failed open starts one) runs the most-derived close: it ends first.
  WaitCloseThreads();
  SetKeep(true);
  useCount_.store(0);
  Close(true);
}

KxConnectionSubnet::~KxConnectionSubnet() {
  CloseOnDestroy();
  Unregister(this);
  {
    std::lock_guard<std::recursive_mutex> hold(g_postLock);
    for (auto& [line, record] : g_lines)
      if (record.owner == this) record.owner = nullptr;
  }
  // A report that found this connection before it left the registry ends first, and so
  // does a close thread it started.
  for (int waited = 0; postsRunning_.load() != 0 && waited < 5000; waited += 5) OsSleep(5);
  WaitCloseThreads();
  // A line still up (the close was refused or never ran) stays with the transport.
  if (line_ != nullptr) {
    std::lock_guard<std::recursive_mutex> hold(g_postLock);
    auto it = g_lines.find(line_);
    const bool down = line_->state == kQ0CbStatFree || line_->state == kQ0CbStatClosed ||
                      (it != g_lines.end() && it->second.down);
    if (down) FreeLine(true);
  }
}

bool KxConnectionSubnet::IsRegistered(const KxConnectionSubnet* connection) {
  std::lock_guard<std::recursive_mutex> hold(g_postLock);
  return std::find(g_registry.begin(), g_registry.end(), connection) != g_registry.end();
}

void KxConnectionSubnet::SetKind(DWORD kind) {
  kind_ = kind;
  useCount_.store(kind == kx_connection_kind::kGatewayLine ||
                          kind == kx_connection_kind::kWebconnectLine
                      ? 1
                      : 0);
}

DWORD KxConnectionSubnet::OpenI(bool listen, WORD net) {
  const DWORD status = GetStatus();
  // A connection that closed may open again.
  if (line_ == nullptr && status == kx_connection_status::kClosed) closing_.store(false);
  if (!blockAllocated_ || GetHandler() == nullptr || status == kx_connection_status::kListening ||
      status == kx_connection_status::kConnected || line_ != nullptr || closing_.load()) {
    return 1;
  }
  SetListening(listen);
  SetStatus(kx_connection_status::kOpening);
  if (listen) Report(this, kTextListening, false);
  else if (HasNoPeer()) Report(this, kTextOpening, false);
  else Report(this, kTextCalling, true);

  closeOnOpenError_.store(true);
  Q0Cb* line = new (std::nothrow) Q0Cb;
  bool prepared = false;
  if (line != nullptr) {
    line->listenPost = ListenPost;
    line->hangUpPost = HangUpPost;
    line->noMoreSessionPost = NoMoreSessionPost;
    line->net = net;
    line->sendQueueSize = 1 << 20;
    line->receiveBufferSize = 1 << 17;
    // The queue holds a semaphore slot: the table stays open until the line is freed,
    // whenever the transport closes.
    Q3HlpGlobalsOpen();
    prepared = QtlPacketQueueCreate(&line->sendQueue, line->sendQueueSize) && PrepareLine(line);
    std::lock_guard<std::recursive_mutex> hold(g_postLock);
    line_ = line;
    g_lines[line] = LineRecord{this, false, {}};
    // A failed open took the connection out of the registry; opening again puts it back,
    // or the new line's reports would find nobody.
    if (std::find(g_registry.begin(), g_registry.end(), this) == g_registry.end())
      g_registry.push_back(this);
  }
  if (prepared) Q1ListenCall(line, listen ? 0 : 1);

  const bool ok = prepared && line->err == 0 && line->state != kQ0CbStatFailed &&
                  line->state != kQ0CbStatFree;
  if (ok) {
    QtlLogPrintf("\r\nKxConnOpen kxcon:%p q0cb:%p\r\n", static_cast<void*>(this),
                 static_cast<void*>(line));
    DWORD expected = kx_connection_status::kOpening;
    if (listen) MoveStatus(expected, kx_connection_status::kListening);
    SetNetNumber(line->net == 1 && line->netAlias != 0 ? line->netAlias : line->net);
    return 0;
  }
  const DWORD rc = line == nullptr ? 431 : (prepared ? 1 : 462);
  QtlLogPrintf("\r\nKxConnOpen error kxcon:%p q0cb:%p rc:%u, snmRetErr:%u, snmRetErrSnd:%u",
               static_cast<void*>(this), static_cast<void*>(line), rc,
               line != nullptr ? static_cast<DWORD>(line->err) : 0,
               line != nullptr ? static_cast<DWORD>(line->sndErr) : 0);
  std::lock_guard<std::recursive_mutex> hold(g_postLock);
  if (errorCode_ == 0 && line != nullptr) {
    if (line->sndErr != 0) {
      errorCode_ = line->sndErr;
      errorDetail_ = line->sndProtErr;
    } else if (line->err != 0) {
      errorCode_ = line->err;
      errorDetail_ = line->protErr;
    }
  }
  if (errorCode_ == 0) {
    errorCode_ = rc;
    errorDetail_ = 0;
  }
  if (closeOnOpenError_.load()) {
    QtlLogPrintf(", closing\r\n");
    Unregister(this);
    SetStatus(kx_connection_status::kIdle);
    CloseThread();
  }
  QtlLogPrintf("\r\n");
  return 1;
}

bool KxConnectionSubnet::LineFailing() const {
  // The line is freed under this lock, after line_ lets go of it.
  std::lock_guard<std::recursive_mutex> hold(g_postLock);
  const Q0Cb* line = line_;
  if (line == nullptr) return false;
  return line->err != 0 || line->sndErr != 0 || line->state == kQ0CbStatNoMoreSession ||
         line->state == kQ0CbStatFailed;
}

void KxConnectionSubnet::MoveStatus(DWORD expected, DWORD desired) {
  // The base keeps the status; a listen becomes "listening" only while no report has
  // moved it on meanwhile.
  std::lock_guard<std::recursive_mutex> hold(g_postLock);
  if (GetStatus() == expected) SetStatus(desired);
}

void KxConnectionSubnet::ListenPost(Q0Cb* line) { PostCallback(line, kx_subnet_post::kOpenResult); }
void KxConnectionSubnet::HangUpPost(Q0Cb* line) {
  if (g_dropClosedReports.load()) return;
  if (const DWORD delay = g_closedReportDelayMs.load(); delay != 0) OsSleep(delay);
  PostCallback(line, kx_subnet_post::kClosed);
}
void KxConnectionSubnet::NoMoreSessionPost(Q0Cb* line) {
  if (const DWORD delay = g_lostReportDelayMs.load(); delay != 0) OsSleep(delay);
  PostCallback(line, kx_subnet_post::kLost);
}

void KxConnectionSubnet::PostCallback(Q0Cb* line, BYTE command) {
  if (line == nullptr) {
    QtlLogPrintf("cpf-NULL-owner");
    return;
  }
  KxSubnetPost post;
  post.command = command;
  post.state = line->state;
  post.error = line->err;
  post.protocolError = line->protErr;
  post.sendError = line->sndErr;
  post.sendProtocolError = line->sndProtErr;
  post.net = line->net;
  post.net2 = line->netAlias;
  KxConnectionSubnet* connection = nullptr;
  bool fromMaster = true;
  {
    std::lock_guard<std::recursive_mutex> hold(g_postLock);
    Q0Cb* master = line;
    auto it = g_lines.find(line);
    if (it == g_lines.end() && line->master != nullptr && line->master != line) {
      master = line->master;
      it = g_lines.find(master);
      fromMaster = false;
    }
    if (it == g_lines.end()) {
      QtlLogPrintf("cpf-owner-not-found kxcon:%p q0cb:%p", static_cast<void*>(nullptr),
                   static_cast<void*>(line));
      return;
    }
    if (fromMaster && command == kx_subnet_post::kClosed) it->second.down = true;
    connection = it->second.owner;
    if (connection == nullptr && it->second.down) {
      // The owner left this line to the transport (or went); the transport is done
      // with it now.
      FreeLeftLine(master);
      return;
    }
    if (connection == nullptr || !IsRegistered(connection)) {
      QtlLogPrintf("cpf-owner-not-found kxcon:%p q0cb:%p", static_cast<void*>(connection),
                   static_cast<void*>(line));
      return;
    }
    connection->closeOnOpenError_.store(false);
    if (connection->errorCode_ == 0) {
      if (post.error != 0) {
        connection->errorCode_ = post.error;
        connection->errorDetail_ = post.protocolError;
      } else if (post.sendError != 0) {
        connection->errorCode_ = post.sendError;
        connection->errorDetail_ = post.sendProtocolError;
      } else if (command == kx_subnet_post::kOpenResult &&
                 post.state != kx_subnet_post::kConnectedState &&
                 post.state != kQ0CbStatListen) {
        connection->errorCode_ = post.state;
        connection->errorDetail_ = 0;
      }
    }
    ++connection->postsRunning_;
  }
  connection->OnPost(post, fromMaster);
  --connection->postsRunning_;
}

DWORD KxConnectionSubnet::OnPost(const KxSubnetPost& post, bool fromMaster) {
  QtlLogPrintf("KxConnPost rc %u ", static_cast<DWORD>(post.error));
  QtlLogPrintf("kxcon %p q0cb %p ", static_cast<void*>(this), static_cast<void*>(line_));
  QtlLogPrintf("cmd  %u ", static_cast<DWORD>(post.command));
  QtlLogPrintf("sta  %u", static_cast<DWORD>(post.state));
  netWord_.store(post.net);
  netAlias_.store(post.net2);
  KxHandlerConnection* handler = GetHandler();
  // Once a close has begun, the line's last reports belong to that close: the handler
  // hears of the end from the close, not as a failure or a loss.
  const bool closing = closing_.load();
  switch (post.command) {
    case kx_subnet_post::kOpenResult:
      if (closing) break;
      if (post.state == kx_subnet_post::kConnectedState) {
        SetStatus(kx_connection_status::kConnected);
        if (handler != nullptr) handler->OnOpenOk(this);
      } else if (post.state == kQ0CbStatListen && IsListening()) {
        MoveStatus(kx_connection_status::kOpening, kx_connection_status::kListening);
      } else {
        SetStatus(kx_connection_status::kFailed);
        if (handler != nullptr) handler->OnOpenError(this, post.state);
      }
      break;
    case kx_subnet_post::kClosed:
      // A caller's line of a listening connection ends without ending the connection.
      if (!fromMaster) break;
      if (!closing) SetStatus(kx_connection_status::kSubnetClosed);
      if (handler != nullptr) handler->OnClosed(this);
      break;
    case kx_subnet_post::kLost: {
      if (closing) break;
      const std::uint32_t net = post.net == 1 && post.net2 != 0 ? post.net2 : post.net;
      Post(KxEvent::NewArgs(KxApp::GetApp(), kx_event::kConnectionLost, net, 0, 0,
                            KxEvent::Ref(this)));
      QtlLogPrintf("<MNSP1>");
      Report(this, kTextDisconnected, false);
      QtlLogPrintf("<MNSP4>");
      SetStatus(kx_connection_status::kFailed);
      if (handler != nullptr) handler->OnLost(this);
      break;
    }
    default:
      break;
  }
  QtlLogPrintf("<MNSP-END>");
  return GetStatus();
}

DWORD KxConnectionSubnet::Disconnect() {
  if (!blockAllocated_) return 1;
  // The listening line itself stays up for the next caller; the transport has ended the
  // lost caller's line.
  SetStatus(kx_connection_status::kListening);
  return 0;
}

DWORD KxConnectionSubnet::Release() {
  std::int32_t count = useCount_.load();
  while (count > 0) {
    if (useCount_.compare_exchange_weak(count, count - 1)) return 0;
  }
  return Close(true);
}

DWORD KxConnectionSubnet::Close(bool post) {
  const DWORD status = GetStatus();
  if (!blockAllocated_ || (status > kx_connection_status::kConnected &&
                           status < kx_connection_status::kSubnetClosed) ||
      status >= 4099) {
    return 1;
  }
  bool expected = false;
  if (!closing_.compare_exchange_strong(expected, true)) return 1;
  SetStatus(kx_connection_status::kClosing);
  QtlLogPrintf("\r\nKxConnClose kxcon:%p q0cb:%p\r\n", static_cast<void*>(this),
               static_cast<void*>(line_));
  bool down = true;
  if (line_ != nullptr) {
    bool reported = false;
    {
      std::lock_guard<std::recursive_mutex> hold(g_postLock);
      auto it = g_lines.find(line_);
      reported = it != g_lines.end() && it->second.down;
    }
    const BYTE state = line_->state;
    // A line the transport is ending itself (its own close, a lost line) stays its own
    // until its closed report: freeing it earlier frees a block the transport still uses.
    const bool endingElsewhere = state == kQ0CbStatHangingUp || state == kQ0CbStatHungUp ||
                                 state == kQ0CbStatClosed;
    bool refused = false;
    if (!reported && HangUpAccepted(state)) {
      Q1HangUp(line_);
      // A closed transport that says it holds nothing of the line sends no report (one
      // that is still ending the line sends it when done).
      refused = line_->err == kQ0ErrTransportClosed;
      if (refused) QtlLogPrintf(" KxConnClose: the transport is closed ");
    }
    if (!reported && !refused && (HangUpAccepted(state) || endingElsewhere)) {
      // The transport's closed report ends the wait; a transport that never sends it
      // cannot hold the close.
      down = false;
      for (DWORD waited = 0; waited < closeWaitMs_; waited += 50) {
        {
          std::lock_guard<std::recursive_mutex> hold(g_postLock);
          auto it = g_lines.find(line_);
          down = it == g_lines.end() || it->second.down;
        }
        if (down && postsRunning_.load() == 0) break;
        OsSleep(50);
      }
      if (!down) {
        QtlLogPrintf(" KxConnClose: no closed report after %u ms, line left to the transport ",
                     closeWaitMs_);
      }
    }
    FreeLine(down);
  }
  SetStatus(kx_connection_status::kClosed);
  KxApp* app = KxApp::GetApp();
  if (post && app != nullptr) {
    app->PostEvent(KxEvent::NewArgs(app,
                                    GetKeep() ? kx_event::kConnectionClosedKeep
                                              : kx_event::kConnectionClosedDelete,
                                    0, 0, 0, KxEvent::Ref(this)));
  }
  return 0;
}

void KxConnectionSubnet::FreeLine(bool down) {
  std::lock_guard<std::recursive_mutex> hold(g_postLock);
  Q0Cb* line = line_;
  if (line == nullptr) return;
  line_ = nullptr;
  auto it = g_lines.find(line);
  if (!down) {
    // Left to the transport with what it needs until its closed report frees it.
    if (it != g_lines.end()) {
      it->second.owner = nullptr;
      it->second.release = LeaveLine(line);
    }
    return;
  }
  if (it != g_lines.end()) g_lines.erase(it);
  ReleaseLine(line);
  QtlPacketQueueDestroy(&line->sendQueue);
  delete line;
  Q3HlpGlobalsClose();
}

void KxConnectionSubnet::FreeLeftLine(Q0Cb* line) {
  std::lock_guard<std::recursive_mutex> hold(g_postLock);
  auto it = g_lines.find(line);
  if (it == g_lines.end()) return;
  std::function<void()> release = std::move(it->second.release);
  g_lines.erase(it);
  QtlLogPrintf(" KxConnPost: freeing q0cb:%p left to the transport ", static_cast<void*>(line));
  if (release) release();
  QtlPacketQueueDestroy(&line->sendQueue);
  delete line;
  Q3HlpGlobalsClose();
}

KxStationList* KxConnectionSubnet::Browse(DWORD type, const char* name, bool exact,
                                          DWORD timeoutCount, DWORD defaultTicks,
                                          DWORD maxAnswers, DWORD namesPerAnswer) {
  if (!blockAllocated_ || GetStatus() != kx_connection_status::kConnected || name == nullptr ||
      type >= 32) {
    return nullptr;
  }
  // Every TCP line is on net 1, told apart by its alias: a search on net 1 would go out on
  // every line at once and take the first answer, which may be another Host's. The line's
  // alias keeps the search on this connection's own line.
  const WORD net = static_cast<WORD>(netWord_.load() & 0xFF);
  const WORD alias = netAlias_.load();
  return BrowseI(type, name, exact, timeoutCount, defaultTicks, maxAnswers,
                 net == 1 && alias != 0 ? static_cast<WORD>(alias & 0xFF) : net, namesPerAnswer);
}

KxStationList* KxConnectionSubnet::BrowseI(DWORD type, const char* name, bool exact,
                                           DWORD timeoutCount, DWORD defaultTicks,
                                           DWORD maxAnswers, WORD net, DWORD namesPerAnswer) {
  return KxBrowseNet(type, name, exact, timeoutCount, defaultTicks, maxAnswers, net,
                     namesPerAnswer);
}

// ---- KxConnectionLineTcp ----

KxConnectionLineTcp::KxConnectionLineTcp(KxHandlerConnection* handler,
                                         const KxConnectionLineTcp* templateLine)
    : KxConnectionLine(handler) {
  SetKind(kx_connection_kind::kTcpLine);
  if (templateLine != nullptr) {
    http_ = templateLine->http_;
    useProxy_ = templateLine->useProxy_;
    remotePort_ = templateLine->remotePort_;
    localPort_ = templateLine->localPort_;
    url_ = Duplicate(templateLine->url_);
    proxyState_.store(templateLine->proxyState_.load());
    setting8_ = templateLine->setting8_;
    setting16_ = templateLine->setting16_;
    listenLimit_ = templateLine->listenLimit_;
  }
}

KxConnectionLineTcp::~KxConnectionLineTcp() {
  CloseOnDestroy();
  std::free(url_);
}

DWORD KxConnectionLineTcp::Close(bool post) {
  std::free(url_);
  url_ = nullptr;
  return KxConnectionSubnet::Close(post);
}

void KxConnectionLineTcp::SetUrlHttp(const char* url) {
  std::free(url_);
  url_ = nullptr;
  QtlLogPrintf("\r\nSetUrlHttp <%s>", url != nullptr ? url : "");
  if (url != nullptr && url[0] != 0) url_ = Duplicate(url);
}

std::string KxConnectionLineTcp::GetUsedProxy() const {
  if (proxy_.empty() || proxy_ == target_) return {};
  return proxy_;
}

DWORD KxConnectionLineTcp::NameClean(const char* text, std::string* result, WORD defaultPort,
                                     WORD omittedPort) {
  static const char* const kTag = "KxConnectionLineTcpNameClean";
  if (text == nullptr || text[0] == 0) return 1;
  QtlLogPrintf("\n%s: from '%s' defPort=%u\n", kTag, text, static_cast<DWORD>(defaultPort));
  const char* begin = nullptr;
  const char* end = nullptr;
  WORD netPort = 0;
  if (KxParseAddress(text, &begin, &end, &netPort) == 0) return 2;
  if (begin == end) return 1;
  const WORD textPort = ntohs(netPort);
  QtlLogPrintf("\n%s: portFromString=%u defPort=%u\n", kTag, static_cast<DWORD>(textPort),
               static_cast<DWORD>(defaultPort));
  const WORD port = textPort != 0 ? textPort : defaultPort;
  QtlLogPrintf("\n%s: port=%u\n", kTag, static_cast<DWORD>(port));
  std::string out(begin, end);
  const std::string bare = out;
  if (port != 0 && port != omittedPort) out += ":" + std::to_string(port);
  QtlLogPrintf("\n%s: result '%s' bare='%s'\n", kTag, out.c_str(), bare.c_str());
  if (result != nullptr) *result = out;
  return 0;
}

DWORD KxConnectionLineTcp::Open(const WCHAR* callAddress, bool listen, WORD net,
                                const char* listenAddress) {
  static const char* const kTag = "LineTcp";
  // An open line keeps its address and target: a second open is refused before it
  // changes anything.
  if (IsActive() || GetLine() != nullptr) return 1;
  const std::string call = Narrow(callAddress);
  QtlLogPrintf(
      "\nLineTcp::Open() pCallAddress='%s' listen=%u net=%u listenAddress='%s' localPort=%u "
      "remotePort=%u isHttp=%u useProxy=%u...",
      call.c_str(), listen ? 1u : 0u, static_cast<DWORD>(net),
      listenAddress != nullptr ? listenAddress : "", static_cast<DWORD>(localPort_),
      static_cast<DWORD>(remotePort_), http_ ? 1u : 0u, useProxy_ ? 1u : 0u);
  proxy_.clear();
  target_.clear();
  listenAddress_.clear();
  if (!call.empty()) {
    SetName(call.c_str());
    const WORD port = remotePort_ != 0 ? remotePort_ : kDefaultPort;
    std::string address;
    DWORD rc = NameClean(call.c_str(), &address, port, port);
    if (rc != 0) return rc;
    // NameClean left the port out when it is the line's own: the target names it again.
    const bool hasPort = address.front() == '['
                             ? address.back() != ']'
                             : address.find(':') != std::string::npos &&
                                   address.find(':') == address.rfind(':');
    const std::string withPort = hasPort ? address : address + ":" + std::to_string(port);
    if (useProxy_) {
      QtlLogPrintf("\n%s: Checking proxy for %s...\n", kTag, address.c_str());
      std::string proxyHost;
      DWORD proxyPort = 0;
      if (kxProxySupport::proxyforurl(kProxyLookupAll, address.c_str(), &proxyHost, &proxyPort)) {
        QtlLogPrintf("\n%s(%u): Found proxy for %s: %s port %d\n", kTag, 0u, address.c_str(),
                     proxyHost.c_str(), static_cast<int>(proxyPort));
        if (proxyHost.find(':') != std::string::npos) proxyHost = "[" + proxyHost + "]";
        proxy_ = proxyHost;
        if (proxyPort != 0 && proxyPort != port) proxy_ += ":" + std::to_string(proxyPort);
      } else {
        QtlLogPrintf("\n%s: Found NoProxy for '%s' \n", kTag, address.c_str());
      }
      rc = NameClean(withPort.c_str(), &target_, port, 80);
    } else if (url_ != nullptr) {
      rc = NameClean(url_, &target_, port, 80);
    } else {
      rc = NameClean(withPort.c_str(), &target_, port, 80);
    }
    if (rc != 0) return rc;
    QtlLogPrintf(" [TCP url: [%s] via [%s]\n", target_.c_str(), proxy_.c_str());
  }
  if (listen && listenAddress != nullptr && listenAddress[0] != 0 && listenAddress[0] != ' ')
    listenAddress_ = listenAddress;
  listenOpen_ = listen;
  return OpenI(listen, net);
}

bool KxConnectionLineTcp::PrepareLine(Q0Cb* line) {
  line->protocol = kQtlProtocolTcp;
  TcpLineSettings settings;
  if (listenOpen_) {
    settings.ownPort = localPort_;
    if (!listenAddress_.empty()) {
      QtlName name;
      if (QtlTextToName(&name, listenAddress_.c_str()) != 0) settings.ownAddress = name;
    }
  } else {
    if (target_.empty()) return false;
    const char* begin = nullptr;
    const char* end = nullptr;
    WORD netPort = 0;
    const int kind = KxParseAddress(target_.c_str(), &begin, &end, &netPort);
    if (kind == 0 || begin == end) return false;
    std::string host(begin, end);
    if (kind == 2) host = host.substr(1, host.size() - 2);
    settings.callPort = netPort != 0 ? ntohs(netPort) : 80;
    std::snprintf(settings.httpHost, sizeof settings.httpHost, "%s", host.c_str());
    // The proxy is named beside the called host.
    std::snprintf(settings.httpUri, sizeof settings.httpUri, "%s", proxy_.c_str());
  }
  settings.callAlsoListen = setting8_;
  QtlTcpSetLineSettings(line, &settings);
  return true;
}

void KxConnectionLineTcp::ReleaseLine(Q0Cb* line) { QtlTcpSetLineSettings(line, nullptr); }

std::function<void()> KxConnectionLineTcp::LeaveLine(Q0Cb* line) {
  return [line] { QtlTcpSetLineSettings(line, nullptr); };
}

void KxConnectionLineTcp::OnProxyCallback(void* record) {
  if (record == nullptr) return;
  auto* words = static_cast<std::uintptr_t*>(record);
  auto* connection = reinterpret_cast<KxConnectionLineTcp*>(words[0]);
  if (connection == nullptr || !IsRegistered(connection)) return;
  connection->proxyState_.store(static_cast<DWORD>(words[1]));
  Post(KxEvent::NewData(connection, kx_event::kProxyNotice, record, false, 0));
}

bool KxConnectionLineTcp::ProcessEventI(KxEvent* event) {
  if (event == nullptr || !event->IsValid() || event->code != kx_event::kProxyNotice)
    return false;
  auto* words = static_cast<std::uintptr_t*>(event->data);
  if (GetHandler() != nullptr) GetHandler()->OnProxyEvent(event->data, this);
  if (words != nullptr) {
    for (int i = 4; i <= 7; ++i) std::free(reinterpret_cast<void*>(words[i]));
    std::free(words);
  }
  delete event;
  return true;
}

// ---- KxConnectionNetUdp ----

struct KxConnectionNetUdp::UdpState {
  UdpLine line;
  std::vector<char> names;  // 257 bytes per address text
  std::string ownAddress;
  bool listen = true;
  BYTE flag = 0;
};

KxConnectionNetUdp::KxConnectionNetUdp(KxHandlerConnection* handler) : KxConnectionNet(handler) {
  SetKind(kx_connection_kind::kUdpNet);
}

KxConnectionNetUdp::~KxConnectionNetUdp() {
  CloseOnDestroy();
  // A line left to the transport took the state with it (udp_ is then null).
  delete udp_;
}

void KxConnectionNetUdp::SetPacketLimit(std::int32_t limit) {
  packetLimit_ = limit < 0 || limit > kMaxPacket ? kMaxPacket : limit;
}

DWORD KxConnectionNetUdp::OpenNet(bool listen, BYTE flag, const KxAddressTextList* addresses,
                                  const char* ownAddress) {
  if (GetLine() != nullptr) return 1;
  delete udp_;
  udp_ = new (std::nothrow) UdpState;
  if (udp_ == nullptr) return 1;
  udp_->flag = flag;
  udp_->listen = listen;
  if (ownAddress != nullptr && ownAddress[0] != 0 && ownAddress[0] != ' ')
    udp_->ownAddress = ownAddress;
  const std::size_t count = addresses != nullptr ? std::min<std::size_t>(addresses->GetCount(), 65535) : 0;
  for (std::size_t i = 0; i < count; ++i) {
    const KxAddressText text = addresses->GetCopy(i);
    if (text.IsEmpty()) continue;
    const std::size_t at = udp_->names.size();
    udp_->names.resize(at + kUdpListNameSize, 0);
    std::memcpy(udp_->names.data() + at, text.GetText(),
                strnlen(text.GetText(), kUdpListNameSize - 1));
  }
  return OpenI(listen, 0);
}

bool KxConnectionNetUdp::PrepareLine(Q0Cb* line) {
  if (udp_ == nullptr) return false;
  line->protocol = kQtlProtocolUdp;
  UdpLine& u = udp_->line;
  std::snprintf(u.manualAddress, sizeof u.manualAddress, "%s", udp_->ownAddress.c_str());
  u.udpOwnPort = ownPort_;
  u.udpPeerPort = peerPort_;
  u.transportFlags = udp_->flag;
  if (packetLimit_ < u.udpPacketSize) u.udpPacketSize = static_cast<WORD>(packetLimit_);
  const std::size_t names = udp_->names.size() / kUdpListNameSize;
  if (names != 0) {
    // The listed stations stand in for a broadcast the net may not have.
    u.broadcastOn = broadcast_ ? 1 : 0;
    u.userListNames = reinterpret_cast<const char(*)[kUdpListNameSize]>(udp_->names.data());
    u.userListCount = static_cast<WORD>(names);
  }
  line->lineData = static_cast<QtlLineRecord*>(&u);
  return true;
}

void KxConnectionNetUdp::ReleaseLine(Q0Cb* line) { line->lineData = nullptr; }

std::function<void()> KxConnectionNetUdp::LeaveLine(Q0Cb* line) {
  // The line's record lives in the net's state, which the transport still reads.
  UdpState* state = std::exchange(udp_, nullptr);
  return [line, state] {
    line->lineData = nullptr;
    delete state;
  };
}
