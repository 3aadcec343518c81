/*
 * Drives a Guest through a login against a scripted test Host and records what happened on the
 * Guest's side. Engine callbacks reach GuestHandler, which passes each login request to LoginDesk;
 * the desk notes it and lets its own worker thread send the queued answer. GuestApp handles the
 * dispatch, gateway and web connect events on the application's loop and calls back into
 * GuestHarness when a line has reached the Host or a session is about to be removed. GuestHarness
 * opens station, line and session in that order, samples the session's status on another thread,
 * and takes everything down in EndAll. Sessions are shared by raw pointer, so the sampler and the
 * desk's worker must have let go before a session is deleted.
 */
#include "guest_harness.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "lib/base/InteropConstants.h"
#include "lib/base/qtl_trace.h"
#include "lib/qel/qel_config.h"
#include "lib/session/handler_bases.h"
#include "lib/qel/qel_modules.h"
#include "support/test_env.h"
#include "support/test_wait.h"
#include "text16.h"

namespace pgr::e2e {
namespace {

using pgr::test::WaitUntil;
using std::chrono::milliseconds;

// What a login request slot returns when the operator took the request (the session then
// reports "Authenticating").
constexpr DWORD kTaken = 0;

// The engine's debug trace goes with the trace log into the capture: both are what the
// Guest writes down, and neither may hold a secret. Static: a writer may still be inside
// the sink when it is replaced.
class DebugTap : public KxDebugSink {
 public:
  // Each call becomes one line of the capture, since the newline is appended here; a null text
  // adds nothing.
  void Text(const char* text) override {
    if (text == nullptr) return;
    TraceCapture::Append(text, std::strlen(text));
    TraceCapture::Append("\n", 1);
  }
};
DebugTap g_debugTap;

// Turns a credential the test left empty into a null argument. The pointer is borrowed from the
// string, so it holds only as long as the Credentials it came from.
const WCHAR* OrNull(const std::u16string& text) { return text.empty() ? nullptr : text.c_str(); }

}  // namespace

// The switch has no default label, so compilers that warn about unhandled enumerators point here
// when Request grows; a value outside the enumeration gives "?".
const char* RequestName(Request request) {
  switch (request) {
    case Request::kPassword: return "password";
    case Request::kAccessControl: return "access control";
    case Request::kGuestId: return "Guest ID";
    case Request::kWindows: return "Windows";
    case Request::kDirectory: return "directory";
    case Request::kRsa: return "RSA";
    case Request::kRsaPin: return "RSA PIN";
  }
  return "?";
}

// ---- the desk ----

LoginDesk::LoginDesk() : worker_([this] { WorkerMain(); }) {}

// Work still queued is finished before the join returns, because WorkerMain leaves only when its
// queue is empty. A session named in that work must therefore outlive the desk, unless Retire
// dropped the work first.
LoginDesk::~LoginDesk() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Set under the lock so the worker cannot test its condition, miss this change and then sleep
    // through the notification.
    stopping_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

// Answers queue up per kind of request and are used first in, first out: two password answers
// serve the first and the second password request. An answer must be queued before its request
// arrives, as Take does not go back to a request it left unanswered.
void LoginDesk::Answer(Request request, const Credentials& credentials) {
  std::lock_guard<std::mutex> hold(lock_);
  answers_[request].push_back(credentials);
}

std::vector<SeenRequest> LoginDesk::Requests() {
  std::lock_guard<std::mutex> hold(lock_);
  return seen_;
}

std::vector<std::pair<std::string, std::int32_t>> LoginDesk::Milestones() {
  std::lock_guard<std::mutex> hold(lock_);
  return milestones_;
}

// Waits until at least `count` requests were seen and the worker is idle. The worker takes a job
// off the queue and sets busy_ under one lock, so there is no moment in which a pending answer
// looks finished.
bool LoginDesk::WaitRequests(std::size_t count, int ms) {
  return WaitUntil(
      [&] {
        std::lock_guard<std::mutex> hold(lock_);
        // Counted once its answer (if any) has gone out.
        return seen_.size() >= count && !busy_ && work_.empty();
      },
      milliseconds(ms));
}

// Stops the answering for good: later requests are still recorded but get no answer, and answers
// not yet begun are dropped. Then it waits for a running one, whose job holds a raw session
// pointer. False means that job was still running after `ms`, so the session must not be deleted
// yet.
bool LoginDesk::Retire(int ms) {
  std::unique_lock<std::mutex> hold(lock_);
  retired_ = true;
  work_.clear();
  // The wait releases lock_, which the running job needs in order to store its result and clear
  // busy_.
  return wake_.wait_for(hold, milliseconds(ms), [&] { return !busy_; });
}

// Copies the login mask so that tests can read it after the session is gone. Without a handler or
// init info the earlier mask stays. It locks lock_ itself, so a caller must not already hold it.
void LoginDesk::KeepMask(KxSessionSingleClient* session) {
  KxHandlerSessionClient* handler = session->GetClientHandler();
  if (handler == nullptr || !handler->HasInitInfo()) return;
  std::lock_guard<std::mutex> hold(lock_);
  mask_.assign(handler->GetLoginMask(), handler->GetLoginMask() + handler->GetLoginMaskLength());
}

std::vector<std::uint8_t> LoginDesk::Mask() {
  std::lock_guard<std::mutex> hold(lock_);
  return mask_;
}

void LoginDesk::Milestone(const std::string& what, std::int32_t status) {
  std::lock_guard<std::mutex> hold(lock_);
  milestones_.emplace_back(what, status);
}

// Records the request and returns at once; sending is left to the worker, so the engine's callback
// does not wait for it. The entry for a request with no queued answer, or one after Retire, stays
// marked unanswered.
DWORD LoginDesk::Take(KxSessionSingleClient* session, Request request, DWORD reason, DWORD extra) {
  KeepMask(session);
  std::lock_guard<std::mutex> hold(lock_);
  SeenRequest seen;
  seen.request = request;
  seen.reason = reason;
  seen.extra = extra;
  seen.sessionStatus = session->GetStatus();
  auto& queue = answers_[request];
  if (!queue.empty() && !retired_) {
    seen.answered = true;
    Credentials c = queue.front();
    queue.pop_front();
    // The index this request will have once it is pushed below: with two requests already seen it
    // is 2. The worker cannot use it too early, because lock_ is held until this method returns.
    const std::size_t index = seen_.size();
    work_.push_back([this, session, request, c, index] {
      const DWORD sent = Send(session, request, c);
      // All bits set stands for "no second send", to tell it apart from a result the session
      // returned.
      const DWORD resent = c.twice ? Send(session, request, c) : ~DWORD{0};
      // Locked only after the sends, so that a request arriving while one is in progress can still
      // be recorded by Take.
      std::lock_guard<std::mutex> again(lock_);
      seen_[index].sent = sent;
      seen_[index].resent = resent;
    });
    wake_.notify_all();
  }
  seen_.push_back(seen);
  return kTaken;
}

// Runs one job at a time, in the order Take queued them, with the lock released during the job.
void LoginDesk::WorkerMain() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    wake_.wait(hold, [&] { return stopping_ || !work_.empty(); });
    // The wait ends either for work or for stopping, so an empty queue here means stopping. Jobs
    // left when stopping_ was set are run first.
    if (work_.empty()) return;
    std::function<void()> job = std::move(work_.front());
    work_.pop_front();
    busy_ = true;
    hold.unlock();
    job();
    hold.lock();
    busy_ = false;
    // Retire sleeps on the same condition variable as this worker, hence the notification after
    // each job.
    wake_.notify_all();
  }
}

// Runs on the worker without lock_ held. Which credentials count depends on the request: the
// password field, for one, serves the password, Guest ID, Windows, directory and RSA logins, and
// the PIN only the RSA PIN request. The result is the session's own code, or 1 for an unknown
// request.
DWORD LoginDesk::Send(KxSessionSingleClient* session, Request request, const Credentials& c) {
  switch (request) {
    case Request::kPassword:
      return session->SendCheckPwCmd(OrNull(c.password), OrNull(c.code2fa));
    case Request::kAccessControl:
      // The hosted service's part, played for the sessions the harness makes.
      if (auto* own = dynamic_cast<GuestSession*>(session)) own->SetNacCredentials(c.nacSecret, c.nacTicket);
      return session->SendLoginNacAuthSecret();
    case Request::kGuestId:
      return session->SendLoginCmd(OrNull(c.guestId), OrNull(c.password), OrNull(c.newPassword), OrNull(c.code2fa));
    case Request::kWindows:
      return session->SendLoginNt(OrNull(c.domain), OrNull(c.user), OrNull(c.password), OrNull(c.code2fa));
    case Request::kDirectory:
      return session->SendLoginLdap(OrNull(c.server), OrNull(c.user), OrNull(c.password));
    case Request::kRsa:
      return session->SendLoginRsa(OrNull(c.user), OrNull(c.passcode), OrNull(c.password), OrNull(c.newPassword));
    case Request::kRsaPin:
      return session->SendLoginRsaPin(OrNull(c.pin));
  }
  return 1;
}

// ---- the handler ----

DWORD GuestHandler::OnLoginPassword(KxSessionSingleClient* session, DWORD reason) {
  // Take returns 0, "taken", whether or not an answer is queued; an unanswered request simply
  // stays open. The other login slots work the same way.
  return desk_->Take(session, Request::kPassword, reason, 0);
}
DWORD GuestHandler::OnLoginNimbaraAccessControl(KxSessionSingleClient* session, DWORD reason) {
  return desk_->Take(session, Request::kAccessControl, reason, 0);
}
DWORD GuestHandler::OnLoginPelgar(KxSessionSingleClient* session, DWORD reason) {
  return desk_->Take(session, Request::kGuestId, reason, 0);
}
DWORD GuestHandler::OnLoginWindows(KxSessionSingleClient* session, DWORD reason) {
  return desk_->Take(session, Request::kWindows, reason, 0);
}
DWORD GuestHandler::OnLoginLdap(KxSessionSingleClient* session, DWORD reason) {
  return desk_->Take(session, Request::kDirectory, reason, 0);
}
DWORD GuestHandler::OnLoginRsa(KxSessionSingleClient* session, DWORD reason, DWORD shadow) {
  // The shadow value is kept as the request's `extra`, where most other slots record 0.
  return desk_->Take(session, Request::kRsa, reason, shadow);
}
DWORD GuestHandler::OnEnterRsaPincode(KxSessionSingleClient* session, DWORD reason, DWORD mode, const WCHAR*,
                                      DWORD, DWORD, bool) {
  // Here `extra` is the PIN mode; the remaining arguments are not recorded.
  return desk_->Take(session, Request::kRsaPin, reason, mode);
}
void GuestHandler::OnAuthenticated(KxSessionSingleClient* session) {
  // Noted before the base class runs, so the milestone carries the status the session had when the
  // callback came in.
  desk_->Milestone("authenticated", session->GetStatus());
  KxHandlerSessionClient::OnAuthenticated(session);
}
DWORD GuestHandler::OnClearedToGo(KxSessionSingleClient* session) {
  desk_->Milestone("cleared", session->GetStatus());
  // Also set ahead of the base handling, so a test waiting for it may go on while that handling is
  // still under way.
  desk_->SetClearedToGo();
  return KxHandlerSessionClient::OnClearedToGo(session);
}

// ---- the application ----

KxSession* GuestApp::SessionOf(KxEvent* event) {
  std::lock_guard<std::mutex> hold(lock_);
  // A session can travel in an event's fourth parameter, its data or its object, so all three are
  // compared. Only addresses are compared, and an event about a session that was not watched, or
  // is already removed, gives null.
  for (KxSession* s : sessions_) {
    if (event->Param4Object() == s || event->data == s || event->object == s) return s;
  }
  return nullptr;
}

// Must come before the session is opened, otherwise its first events find no session in SessionOf.
// Watching one twice does no harm, as removal erases every copy.
void GuestApp::Watch(KxSession* session) {
  std::lock_guard<std::mutex> hold(lock_);
  sessions_.push_back(session);
}

std::vector<int> GuestApp::StreamSetups() {
  std::lock_guard<std::mutex> hold(lock_);
  return streamSetups_;
}

std::vector<std::uint32_t> GuestApp::ReportNumbers() {
  std::lock_guard<std::mutex> hold(lock_);
  return reportNumbers_;
}

// Takes the dispatch and gateway events the Guest application would act on, then hands the rest of
// the work to the base. The base or the loop may delete the event, so nothing here reads it after
// the base call.
bool GuestApp::ProcessEventI(KxEvent* event) {
  if (event == nullptr) return false;
  const std::uint32_t code = event->code;
  if (code == kx_event::kStatusReport || code == kx_event::kProgressReport) {
    std::lock_guard<std::mutex> hold(lock_);
    reportNumbers_.push_back(event->param2);
  }
  if (code == kx_event::kDispatchInit || code == kx_event::kDispatchStreams) {
    auto* session = static_cast<KxSessionSingleClient*>(SessionOf(event));
    if (session != nullptr && code == kx_event::kDispatchInit) {
      session->SendGuestInfo();
    } else if (session != nullptr) {
      // The encryption is set up before the streams, and the Guest's info goes out only after
      // both, once receiving has started. A result of 0 from SetupStreamCrypt means success; it is
      // kept for StreamSetups either way.
      session->SetStreamLimit(500000);
      const WORD keyed = session->SetupStreamCrypt(nullptr);
      session->SetupStreams(false);
      {
        std::lock_guard<std::mutex> hold(lock_);
        streamSetups_.push_back(keyed);
      }
      if (keyed == 0) {
        session->Receive(nullptr, 0);
        session->SendGuestInfo();
      } else {
        // Without a key no Guest info is sent: the application is told of the failure and the
        // session is asked to close.
        PostEvent(KxEvent::NewArgs(this, kx_event::kKeyExchangeFailed, 0, 0, 0, KxEvent::Ref(session)));
        PostEvent(KxEvent::NewArgs(session, kx_event::kClientCloseSession));
      }
    }
  } else if (OnGatewayOrWebEvent(event)) {
    // The event has been deleted by then, so it must not reach the base handling below.
    return true;
  } else if (code == kx_event::kSessionEnded) {
    KxSession* session = SessionOf(event);
    if (session != nullptr) {
      // Called without lock_, because the harness's hook joins a thread and may wait seconds for
      // the desk. It also has to run before the base handles the event, while the session can
      // still be read.
      if (beforeRemove) beforeRemove(session);
      std::lock_guard<std::mutex> hold(lock_);
      sessions_.erase(std::remove(sessions_.begin(), sessions_.end(), session), sessions_.end());
    }
  }
  // A web connect's line is its own, never listed: when it ends (1003) it goes as the
  // Guest application lets it go, once no session reads it any more.
  KxConnectionLineTcp* webLine = nullptr;
  if (code == kx_event::kConnectionClosedDelete) {
    Kx* subject = event->Param4Object();
    const std::vector<KxConnection*> listed = GetConnections();
    // The class is checked before the cast, since a closed-connection event may name another kind
    // of object. The line is picked out here, ahead of the base call, because the event may be
    // gone afterwards.
    if (subject != nullptr && std::find(listed.begin(), listed.end(), subject) == listed.end() &&
        KxIsClass(subject, "KxConnectionLineTcp") &&
        static_cast<KxConnectionLineTcp*>(subject)->GetKind() == kx_connection_kind::kWebconnectLine) {
      webLine = static_cast<KxConnectionLineTcp*>(subject);
    }
  }
  // Recorded, then the base's handling (what it does not take, the loop deletes).
  const bool handled = TestApp::ProcessEventI(event);
  if (webLine != nullptr) {
    for (KxWebconnect* web : GetWebconnects()) {
      // The owning web connect drops its pointer first, so it is not left naming a line that is
      // being retired.
      if (static_cast<Kx*>(web) == webLine->GetOwner()) web->ForgetConnection(webLine);
    }
    RetireConnection(webLine);
  }
  return handled;
}

// Looks for a Host station over the line and posts the outcome back as an event for `owner`, which
// OnGatewayOrWebEvent then acts on. A null line or an empty list counts as no station found.
void GuestApp::SearchLine(KxConnectionLineTcp* line, Kx* owner, bool gateway) {
  std::unique_ptr<KxStationList> found(
      line != nullptr ? line->Browse(0, "", false, gateway ? 3 : 20, 36, 1, 8) : nullptr);
  const KxStation* first = found != nullptr ? found->Get(0) : nullptr;
  if (found != nullptr) {
    for (std::size_t i = 0; i < found->GetCount(); ++i) {
      const KxStation* s = found->Get(i);
      QtlLogPrintf("\r\n%4u %18s %s att 0x%x\n", s->GetNameType(), "", s->GetNameText(), first->GetAttribute());
    }
  }
  if (first == nullptr) {
    PostEvent(KxEvent::NewArgs(this, gateway ? kx_event::kGatewayNoStation : kx_event::kWebSearchFailed, 0, 0, 0,
                               KxEvent::Ref(owner)));
    return;
  }
  std::uint32_t code = kx_event::kWebStationFound;
  if (gateway) {
    // The answer's status word carries the station's flag byte in its high byte: that is
    // the gateway's attribute value (ready, or there but busy).
    const auto flag = static_cast<std::uint8_t>(first->GetAttribute() >> 8);
    code = (flag & pgr::interop::kGatewayFoundFlag) != 0  ? kx_event::kGatewayStationFound
           : (flag & pgr::interop::kGatewayBusyFlag) != 0 ? kx_event::kGatewayWrongStation
                                                          : kx_event::kGatewayNoStation;
  }
  if (code == kx_event::kGatewayStationFound || code == kx_event::kWebStationFound) {
    // The event gets a copy, because `found` frees its list on return. OnGatewayOrWebEvent deletes
    // that copy.
    PostEvent(KxEvent::NewData(this, code, new KxStation(*first), false, KxEvent::Ref(owner)));
  } else {
    PostEvent(KxEvent::NewArgs(this, code, 0, 0, 0, KxEvent::Ref(owner)));
  }
}

// The Guest application's part for gateways and web connects: true when the event was
// one of theirs (it is then recorded and deleted here).
bool GuestApp::OnGatewayOrWebEvent(KxEvent* event) {
  const std::uint32_t code = event->code;
  Kx* owner = event->Param4Object();
  // The owner is looked up by address in the application's list before it is used. An event that
  // arrives after its gateway or web connect was removed thus finds null and has no effect.
  auto listedGateway = [&]() -> KxGateway* {
    for (KxGateway* g : GetGateways())
      if (g == owner) return g;
    return nullptr;
  };
  auto listedWeb = [&]() -> KxWebconnect* {
    for (KxWebconnect* w : GetWebconnects())
      if (w == owner) return w;
    return nullptr;
  };
  // This list decides ownership of the event and has to match the switch further down: a code
  // added only there would return false here and never reach it.
  switch (code) {
    case kx_event::kGatewayLineOpened:
    case kx_event::kGatewayStationFound:
    case kx_event::kGatewaySearchOther:
    case kx_event::kGatewayNoStation:
    case kx_event::kGatewaySessionEndedAfter:
    case kx_event::kGatewaySessionEndedBefore:
    case kx_event::kCsOpened:
    case kx_event::kWebStationFound:
    case kx_event::kWebSearchFailed:
    case kx_event::kCsLoginEndedAfter:
    case kx_event::kCsLoginEndedBefore:
      break;
    default:
      return false;
  }
  // Recorded as every event is; the base has nothing to do for these codes.
  KxEvent* record = KxEvent::NewArgs(this, code, event->param1, 0, 0, event->param4);
  // The recorded copy has no data, so the station stays with the original event. The copy is
  // deleted here if the base did not take it.
  if (!pgr::session_test::TestApp::ProcessEventI(record)) delete record;
  KxGateway* gateway = listedGateway();
  KxWebconnect* web = listedWeb();
  auto* station = static_cast<KxStation*>(event->data);
  // Detached before the event is deleted, so the station belongs to this method whatever the event
  // does with its data.
  event->data = nullptr;
  delete event;
  switch (code) {
    case kx_event::kGatewayLineOpened:
      if (gateway != nullptr) SearchLine(gateway->GetLine(), gateway, true);
      break;
    case kx_event::kGatewayStationFound:
      if (gateway != nullptr && gateway->GetSession() != nullptr && station != nullptr) {
        // Watched first, so that events raised by the opening already find their session.
        Watch(gateway->GetSession());
        gateway->GetSession()->OpenAfterSearch(station);
      }
      break;
    case kx_event::kGatewaySearchOther:
    case kx_event::kGatewayNoStation:
    case kx_event::kGatewaySessionEndedBefore:
      if (gateway != nullptr) {
        gateway->Close();
        // Passing true leaves no delete to do here, and the gateway must not be touched
        // afterwards. A web connect is removed with false and deleted by hand instead.
        RemoveGateway(gateway, true);
      }
      break;
    case kx_event::kGatewaySessionEndedAfter:
      if (gateway != nullptr) {
        // The gateway's own session goes before the hook starts the Host session on the same line.
        gateway->DeleteSessionClient();
        if (onHostReached) onHostReached(gateway->GetLine());
      }
      break;
    case kx_event::kCsOpened:
      if (web != nullptr) SearchLine(web->GetLine(), web, false);
      break;
    case kx_event::kWebStationFound:
      if (web != nullptr && station != nullptr) {
        if (web->GetSession() != nullptr) Watch(web->GetSession());
        web->ForwardToSession(station);
      }
      break;
    case kx_event::kWebSearchFailed:
    case kx_event::kCsLoginEndedBefore:
      if (web != nullptr) {
        web->Close();
        RemoveWebconnect(web, false);
        delete web;
      }
      break;
    case kx_event::kCsLoginEndedAfter:
      if (web != nullptr) {
        // Fetched before the login session ends, so the hook gets the line regardless of what that
        // call changes in the web connect.
        KxConnectionLineTcp* line = web->GetLine();
        web->EndLoginSession();
        if (onHostReached) onHostReached(line);
      }
      break;
  }
  // Frees the station even when its gateway or web connect was no longer listed. OpenAfterSearch
  // and ForwardToSession therefore must not rely on the pointer once they have returned.
  delete station;
  return true;
}

// ---- the harness ----

GuestHarness::GuestHarness() {
  // The sink is process-wide and the previous one is put back by the destructor, so harnesses that
  // overlap have to end in reverse order.
  previousDebugSink_ = KxSetDebugSink(&g_debugTap);
  app_.onHostReached = [this](KxConnectionLineTcp* line) { OpenSessionLater(line); };
  // Runs just before a session is removed and ends every use of it by other threads: first the
  // sampler, then the desk's worker. Sessions other than the harness's own, such as a gateway's,
  // are passed over.
  app_.beforeRemove = [this](KxSession* session) {
    if (session != session_.load()) return;
    sampling_.store(false);
    if (sampler_.joinable()) sampler_.join();
    {
      // The status it ends in, which a quick close may have kept the sampler from seeing.
      std::lock_guard<std::mutex> hold(trailLock_);
      const std::int32_t last = session->GetStatus();
      if (trail_.empty() || trail_.back() != last) trail_.push_back(last);
    }
    if (!desk_.Retire(5000)) ADD_FAILURE() << "a login answer still ran when the session was deleted";
    // Set last, because WaitSessionGone returns on it. session_ keeps its old address, so this
    // flag and not the pointer tells whether the session still exists.
    sessionGone_.store(true);
  };
}

GuestHarness::~GuestHarness() {
  std::string why;
  // When a test has already called EndAll, this pass finds session_ null and the station closed,
  // and skips those steps. The reasons are dropped here; a test that wants them calls EndAll
  // itself.
  EndAll(&why);
  KxSetDebugSink(previousDebugSink_);
}

bool GuestHarness::StartHost(const std::string& script, std::string* first) { return host_.Start(script, first); }

bool GuestHarness::OpenStation(std::string* error) {
  if (qtlOpen_) return true;
  app_.SetMyName("GUEST");
  app_.StartLoop();
  if (qtl_.SetMyName("GUEST", 0, false) != 0 || qtl_.Open(0, false, 0, 16, 32, 16, 8, 0) != 0) {
    *error = "the Guest's station did not open";
    return false;
  }
  // Set as soon as the station is open, so that EndAll closes it even if a later step here fails.
  qtlOpen_ = true;
  QelRegisterModules();
  const bool levels[8] = {true, true, true, true, true, true, true, true};
  if (!app_.InitCrypt(3, true, levels, 8)) {
    *error = "the key exchange did not start";
    return false;
  }
  QelSetMinAlgChoice(kQelAlgNone);
  if (qtl_.OpenProtocols(0) != 0) {
    *error = "the station's protocols did not open";
    return false;
  }
  app_.SetQtl(&qtl_);
  return true;
}

// Port 0 means the test Host's own port, so StartHost must have run by then. The line is kept in
// line_ for OpenSession.
bool GuestHarness::OpenLine(std::string* error, std::uint16_t port) {
  if (!OpenStation(error)) return false;
  line_ = new KxConnectionLineTcp(new pgr::session_test::CountedHandlerConnection(&connectionHandlersGone_));
  app_.AddConnection(line_);
  line_->SetRemotePort(port != 0 ? port : host_.port());
  if (line_->Open(u"127.0.0.1", false, 0, nullptr) != 0) {
    *error = "the line did not open";
    return false;
  }
  // A result of 0 from Open does not yet mean connected, so the status is polled for up to 20
  // seconds.
  if (!WaitUntil([&] { return line_->GetStatus() == kx_connection_status::kConnected; }, std::chrono::seconds(20))) {
    *error = "the line did not come up: status " + std::to_string(line_->GetStatus());
    return false;
  }
  return true;
}

// Success only means the gateway's open was accepted. The rest follows through events: line
// opened, station search, gateway session, and after that session's end onHostReached, which opens
// the Host session on the same line.
bool GuestHarness::OpenGateway(std::string* error, std::uint16_t port, const std::string& proxy) {
  if (!OpenStation(error)) return false;
  auto* gateway = new KxGateway();
  gateway->SetSessionType(6);
  app_.AddGateway(gateway);
  auto* line = new KxConnectionLineTcp(nullptr);
  // A gateway line: one use is the line's own, so the gateway session's end leaves it up
  // for the Host session that follows on it.
  line->SetKind(kx_connection_kind::kGatewayLine);
  line->SetRemotePort(port);
  if (!proxy.empty()) {
    // The line finds its proxy as the system names it: the environment.
    setenv("http_proxy", ("http://" + proxy).c_str(), 1);
    // An exemption in either spelling could make the line skip the proxy, so both are cleared.
    // http_proxy is removed again right after the open, so it does not affect later connections.
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
    line->SetUseProxy(true);
  }
  app_.AddConnection(line);
  const DWORD rc = gateway->Open(line, "127.0.0.1", nullptr, new GuestHandler(&desk_),
                                 new KxHandlerConnectionGateway(), nullptr);
  if (!proxy.empty()) unsetenv("http_proxy");
  if (rc != 0) {
    *error = "the gateway did not open: " + std::to_string(rc);
    return false;
  }
  return true;
}

namespace {
// The connection-server lines' handlers, as the Guest application makes them.
class CsHandlerFactory : public KxWebconnectHandlerFactory {
 public:
  KxHandlerConnection* CreateHandler(KxWebconnect*) override { return new KxHandlerConnectionCs(); }
};
}  // namespace

// Returns the result of the web connect's open, or all bits set when the station did not open or
// the task did not run. The `proxy` is given without a scheme, which is added here.
DWORD GuestHarness::OpenWebconnect(const std::u16string& serviceUrl, const std::u16string& ticketId,
                                   const std::string& proxy) {
  std::string error;
  if (!OpenStation(&error)) {
    ADD_FAILURE() << error;
    return ~DWORD{0};
  }
  auto* web = new KxWebconnect();
  web->SetHandlerFactory(new CsHandlerFactory());
  web->SetSessionType(6);
  app_.AddWebconnect(web);
  if (!proxy.empty()) {
    setenv("http_proxy", ("http://" + proxy).c_str(), 1);
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
  }
  // The web connect's open runs on the exec thread, as the application runs it.
  DWORD rc = ~DWORD{0};
  auto task = pgr::session_test::MakeTask(
      [&] { rc = web->OpenCollect(serviceUrl.c_str(), u"", u"", u"", ticketId.c_str()); });
  // The task writes `rc` and reads the arguments by reference, which works because this call waits
  // for it to finish.
  if (app_.RunTaskSync(&task) != 0) ADD_FAILURE() << "the web connect's open did not run";
  if (!proxy.empty()) unsetenv("http_proxy");
  return rc;
}

// Opens the Host session once a gateway or web connect has reached the Host. Only the first line
// counts: with a session already set, or a null line, nothing happens.
void GuestHarness::OpenSessionLater(KxConnectionLineTcp* line) {
  if (line == nullptr || session_.load() != nullptr) return;
  auto* session = new GuestSession(line, new GuestHandler(&desk_));
  app_.Watch(session);
  app_.AddSession(session);
  session->SetMyName("GUEST");
  session->SetGuestFlags(0, kGuestFlagsEx, kGuestFlagsEx2);
  // Stored before the sampler starts, since SampleStatus dereferences session_ without a null
  // check.
  session_.store(session);
  sampling_.store(true);
  sampler_ = std::thread([this] { SampleStatus(); });
  // Open gets a thread of its own because this method is called from the application's event
  // handling, which would otherwise wait for it. EndAll joins the thread.
  opener_ = std::thread([this, session] { laterOpen_.store(session->Open(kHostName.c_str(), 1, false)); });
}

// Needs the line from OpenLine. The session is watched and added before it is opened, so its
// events and its removal are handled from the start.
DWORD GuestHarness::OpenSession(const std::u16string& hostName) {
  auto* session = new GuestSession(line_, new GuestHandler(&desk_));
  app_.Watch(session);
  app_.AddSession(session);
  session->SetMyName("GUEST");
  // The Guest application's flags for an entry with one-time passwords.
  session->SetGuestFlags(0, kGuestFlagsEx, kGuestFlagsEx2);
  // A negative value means the test asked for no particular encryption, and the session keeps its
  // default.
  if (wanted_ >= 0) session->SetWantedEncryption(static_cast<DWORD>(wanted_));
  session_.store(session);
  sampling_.store(true);
  sampler_ = std::thread([this] { SampleStatus(); });
  return session->Open(hostName.c_str(), 1, false);
}

// Polls about every 200 microseconds and stores only changes: readings 1, 1, 3, 3 leave the trail
// 1, 3. A status held for less than one interval can be missed, so the trail shows the order of
// states but need not hold them all.
void GuestHarness::SampleStatus() {
  while (sampling_.load()) {
    const std::int32_t s = session_.load()->GetStatus();
    {
      std::lock_guard<std::mutex> hold(trailLock_);
      if (trail_.empty() || trail_.back() != s) trail_.push_back(s);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

std::vector<std::int32_t> GuestHarness::StatusTrail() {
  std::lock_guard<std::mutex> hold(trailLock_);
  return trail_;
}

bool GuestHarness::WaitSessionGone(int ms) {
  // Also true when no session was ever opened, so a test that expects one must check that
  // separately.
  return WaitUntil([&] { return session_.load() == nullptr || sessionGone_.load(); }, milliseconds(ms));
}

// Closes everything in dependency order: session, gateways and web connects, connections, event
// loop, station. It carries on after a failure, adds each reason to `why`, and returns false if
// there was one.
bool GuestHarness::EndAll(std::string* why) {
  bool clean = true;
  // Joined first, as this thread may still be inside Open on the session that is about to be
  // closed.
  if (opener_.joinable()) opener_.join();
  if (session_.load() != nullptr && !sessionGone_.load()) {
    app_.PostEvent(KxEvent::NewArgs(session_.load(), kx_event::kClientCloseSession));
    if (!WaitSessionGone(20000)) {
      *why += "the session was not removed and deleted\n";
      clean = false;
      // On a timeout beforeRemove may not have run, so the sampler is stopped here; destroying a
      // std::thread that is still joinable ends the program.
      sampling_.store(false);
      if (sampler_.joinable()) sampler_.join();
    }
  }
  if (app_.IsExecRunning()) app_.Drain();
  if (!app_.GetSessions().empty()) {
    *why += "sessions left in the application's list\n";
    clean = false;
  }
  // Gateways and web connects stay listed after they reached their Host (the
  // application's close ends them); a gateway or web connect whose session still runs is
  // a leak.
  for (KxGateway* gateway : app_.GetGateways()) {
    if (gateway->GetSession() != nullptr) {
      *why += "a gateway still holds its session\n";
      clean = false;
    }
    gateway->Close();
    app_.RemoveGateway(gateway, true);
  }
  for (KxWebconnect* web : app_.GetWebconnects()) {
    if (web->GetSession() != nullptr) {
      *why += "a web connect still holds its login session\n";
      clean = false;
    }
    web->Close();
    app_.RemoveWebconnect(web, false);
    delete web;
  }
  // The line is the test's: closed here when its last session left it open.
  for (KxConnection* connection : app_.GetConnections()) connection->Close(true);
  // Closed connections leave the list through events, so the loop has to keep running until this
  // wait is over.
  if (!WaitUntil([&] { return app_.GetConnections().empty(); }, std::chrono::seconds(20))) {
    *why += "connections left in the application's list\n";
    clean = false;
  }
  app_.StopLoop();
  // Whatever did not leave in time is taken off by hand, now that no event can be handled
  // alongside.
  for (KxConnection* connection : app_.GetConnections()) app_.RemoveConnection(connection, true);
  for (KxSession* session : app_.GetSessions()) app_.RemoveSession(session, false);
  // The application lets go of the station before it is closed.
  app_.SetQtl(nullptr);
  if (qtlOpen_) {
    qtl_.Close();
    qtlOpen_ = false;
  }
  session_.store(nullptr);
  line_ = nullptr;
  return clean;
}

std::vector<std::uint32_t> GuestHarness::ReportNumbers() { return app_.ReportNumbers(); }

bool GuestHarness::Reported(std::uint32_t number) {
  const auto numbers = ReportNumbers();
  return std::find(numbers.begin(), numbers.end(), number) != numbers.end();
}

// Searches the three places where a Guest could write a secret down: the live trace, the saved log
// and the text of its reports. Call it once the conversation is over, or later output goes
// unsearched.
std::string GuestHarness::ScanGuest(const SecretScanner& scanner) {
  std::vector<SecretFinding> found = scanner.ScanText("the trace", trace_.Text());
  static int saved = 0;
  // The counter gives each scan in the process a file of its own: saved-log-1.txt, then
  // saved-log-2.txt.
  const auto file = pgr::test::TestHome() / ("saved-log-" + std::to_string(++saved) + ".txt");
  for (SecretFinding& f : scanner.ScanText("the saved log", TraceCapture::SavedLog(file))) found.push_back(f);
  for (const auto& r : app_.Reports()) {
    for (SecretFinding& f : scanner.ScanWide("report " + std::to_string(r.number) + " '" + Narrow(r.text) + "'", r.text))
      found.push_back(f);
  }
  return Describe(found);
}

// The opening lines of a Host script, to be followed by the conversation. Port 0 lets the system
// pick a free port, which the harness reads from host_.port(). `secrets` must be whole lines
// ending in a newline, as the next script line is appended directly.
std::string HostHeader(const std::string& secrets) {
  return "role host\nlisten tcp 127.0.0.1:0\nname 1 TESTHOST\n" + secrets;
}

}  // namespace pgr::e2e
