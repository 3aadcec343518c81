/*
 * Runs the application object: threads post events to its queue, one exec loop takes them out, and
 * ProcessEventI handles those aimed at the application. The status value steers both ends of its
 * life: PrepareExec lets a loop start, and a status of at least kClosed ends it. Sessions,
 * connections, gateways and web connects stand in lists under one recursive lock, and the delete
 * steps run after that lock is released. CloseI starts the close of the listed objects and waits
 * for them to leave, which happens through events the exec loop handles, so the two belong on
 * different threads.
 */
#include "lib/session/app_object.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "lib/base/ini_settings.h"
#include "lib/base/kx_format.h"
#include "lib/base/kx_text.h"
#include "lib/base/kx_textconv.h"
#include "lib/base/os_folders.h"
#include "lib/base/os_heap.h"
#include "lib/base/os_lock.h"
#include "lib/base/q3hlp_thread.h"
#include "lib/base/q3hlp_tick.h"
#include "lib/base/qtl_trace.h"
#include "lib/qel/qel_config.h"
#include "lib/qel/qel_config_init.h"
#include "lib/qtl/qel_hooks.h"
#include "lib/qtl/qtl2_request.h"
#include "lib/qtl/qtl_dcb.h"
#include "lib/session/connection.h"
#include "lib/session/connection_line.h"
#include "lib/session/gateway.h"
#include "lib/session/handler_bases.h"
#include "lib/session/session.h"
#include "lib/session/station.h"
#include "lib/session/status_record.h"
#include "lib/session/webconnect.h"
#include "platform/sys/module.h"

namespace {
// The application constructed last, as GetApp returns it. The destructor clears it only while it
// still names the object being destroyed, so the end of an earlier object does not hide a later
// one.
std::atomic<KxApp*> g_app{nullptr};

// The format must take the code first and then two unsigned longs. A tick of 75042 is split into
// 75 and 42, which the callers' formats print as 0000075.042.
void TraceTimed(const char* format, std::uint32_t code) {
  const std::uint32_t tick = Q3HlpGetTickTime();
  QtlLogPrintf(format, code, static_cast<unsigned long>(tick / 1000),
               static_cast<unsigned long>(tick % 1000));
}
}  // namespace

KxApp::KxApp() {
  // OnStatusChanged as defined here runs for this first report, whatever a derived class makes of
  // it, because the derived part does not exist yet.
  SetStatus(kx_app_status::kIdle);
  g_app.store(this);
  systemEvent_ = OsEventCreate();
  housekeepingEvent_ = OsEventCreate();
}

KxApp::~KxApp() {
  KxDebugTrace("~KxApp s ");
  // A close thread still running would work on an object being destroyed: it ends within
  // its own bounded waits.
  WaitCloseThreadEnded();
  // The direct form runs CloseI on this thread, so it needs no loop to take a close event. If an
  // earlier close already brought the status into the range from kClosing to kExecEnded, CloseI
  // returns 1 at once.
  Close(true);
  // So would a loop still running: end it first.
  if (execThreadActive_.load()) {
    // The loop leaves on a status of at least kClosed, and ProcessEventI sets that status when it
    // handles kAppClosed.
    if (GetStatus() < kx_app_status::kClosed) {
      queue_.Post(KxEvent::NewArgs(this, kx_event::kAppClosed));
    }
    WaitExecEnded(10000);
  }
  // Sessions it made whose end it never handled go first: the connections wait for them.
  DeleteLeftSessions();
  // Connections that waited for sessions no longer listed go; one still referred to by a
  // listed session stays, as that session does.
  DeleteFreedConnections();
  DeleteClosedOwners();
  if (logExported_.load()) SaveQtlLog(1);
  // Each waits (bounded) for a search still running on its thread.
  for (KxQnsClient*& client : nameServers_) {
    delete client;
    client = nullptr;
  }
  KxApp* self = this;
  g_app.compare_exchange_strong(self, nullptr);
  OsHandleClose(systemEvent_);
  OsHandleClose(housekeepingEvent_);
  KxDebugTrace("~KxApp e ");
}

KxApp* KxApp::GetApp() { return g_app.load(); }

// The value is stored before the queue is woken, so that a loop that wakes up reads the closing
// status and leaves. OnStatusChanged then runs on the calling thread, which need not be the exec
// thread.
void KxApp::SetStatus(DWORD status) {
  QtlLogPrintf("\r\n***** KxApp::SetStatus(%d) ", static_cast<int>(status));
  status_.store(status);
  // A loop waiting for posts must see a closing status too.
  if (status >= kx_app_status::kClosed) queue_.Wake();
  OnStatusChanged(status, 0);
}

void KxApp::OnStatusChanged(DWORD, DWORD) {}

// Besides reading the status, this traces its name when it differs from the last one traced. The
// relaxed load keeps repeated calls cheap, and the exchange lets one of several threads that see
// the same change write the line. The remembered value is static, so it is shared by the KxApp
// objects of the process.
DWORD KxApp::GetStatus() const {
  static std::atomic<DWORD> lastTraced{0xFFFFFFFF};
  const DWORD status = status_.load();
  if (lastTraced.load(std::memory_order_relaxed) != status &&
      lastTraced.exchange(status) != status) {
    const char* name = nullptr;
    switch (status) {
      case kx_app_status::kIdle: name = "StatusIdle \n"; break;
      case kx_app_status::kOpening:
      case kx_app_status::kOpening2: name = "StatusOpening \n"; break;
      case kx_app_status::kExecuting: name = "StatusExecuting\n"; break;
      case kx_app_status::kMax: name = "StatusMax\n"; break;
      case kx_app_status::kPreClosing: name = "StatusPreClosing \n"; break;
      case kx_app_status::kClosing: name = "StatusClosing \n"; break;
      case kx_app_status::kClosed: name = "StatusClosed \n"; break;
      case kx_app_status::kExecEnded: name = "StatusExecEnded\n"; break;
      default: break;
    }
    if (name != nullptr) KxDebugTrace("\r\nKxApp::GetStatus()>%s", name);
  }
  return status;
}

// The base's events: each handled event is deleted here and true returned.
bool KxApp::ProcessEventI(KxEvent* event) {
  if (event == nullptr || !event->IsValid()) return false;
  // The object the event tells about, which is not the same as its target, the object that handles
  // it.
  Kx* subject = event->Param4Object();
  switch (event->code) {
    case kx_event::kProgressReport:
    case kx_event::kConnectionOpened:
    case kx_event::kCsLost:
    case kx_event::kDispatchStreams:
    case 19002: case 19003: case 19004: case 19005: case 19006: case 19007:
    case kx_event::kAppIgnored:
      break;
    case kx_event::kConnectionClosedKeep:
      // RemoveConnection and RemoveSession look the pointer up in the lists before they use the
      // object. A second closed event for the same object therefore finds no entry and changes
      // nothing.
      RemoveConnection(static_cast<KxConnection*>(subject), false);
      break;
    case kx_event::kConnectionClosedDelete:
      RemoveConnection(static_cast<KxConnection*>(subject), true);
      break;
    case kx_event::kConnectionLost:
      OnConnectionLost(event->param1, static_cast<KxConnection*>(subject));
      break;
    case kx_event::kConnectionClose:
      if (subject != nullptr) static_cast<KxConnection*>(subject)->CloseThread();
      break;
    case kx_event::kWebNegotiationTimeout:
      // A web connect may have gone between the post and this moment. The listing is checked by
      // address before the cast, so a removed one is not called.
      if (IsListedWebconnect(subject)) static_cast<KxWebconnect*>(subject)->OnNegotiationTimeout();
      break;
    case kx_event::kAppClose:
      if (WantsCloseNotice()) {
        // When a notice is wanted, the request is only passed on as kAppCloseAsked, and the close
        // thread is not started here.
        PostEvent(KxEvent::NewArgs(this, kx_event::kAppCloseAsked));
      } else {
        directClose_.store(false);
        // CloseI waits for sessions and connections to leave their lists, and they leave through
        // events handled on this very thread. Run here directly, it would block those events and
        // sit out its bounds, so it gets a thread of its own.
        CloseThread();
      }
      break;
    case kx_event::kSessionClosed:
    case kx_event::kSessionEnded:
    case kx_event::kRemoveDeleteSession:
      RemoveSession(static_cast<KxSession*>(subject), true);
      break;
    case kx_event::kRemoveSession:
      RemoveSession(static_cast<KxSession*>(subject), false);
      break;
    case kx_event::kNameCleared:
    case kx_event::kNameClearedAlt:
      OnNameCleared();
      break;
    case kx_event::kNameEnded:
    case kx_event::kNameEndedAlt:
      OnNameEnded();
      break;
    case kx_event::kNameNotice:
    case kx_event::kNameNoticeAlt:
      OnNameNoticeEvent(event);
      break;
    case kx_event::kNameOther:
      OnNameOther();
      break;
    case kx_event::kNameServerFound:
    case kx_event::kNameServerNotFound:
      // Deletes the event.
      OnNameServerResult(event, event->code == kx_event::kNameServerFound);
      // A break would lead to the delete below and free the event a second time.
      return true;
    case kx_event::kNameServersSettled:
      OnNameServersSettled();
      break;
    case kx_event::kSaveTraceLog:
      // Remembered so that the destructor exports the log once more, then with mode 1 instead of
      // 0.
      logExported_.store(true);
      SaveQtlLog(0);
      break;
    case kx_event::kRunTask: {
      // Taken out first: a synchronous caller may leave as soon as Done has run.
      auto* task = static_cast<KxTask*>(event->data);
      event->data = nullptr;
      if (task != nullptr) {
        task->Run();
        task->Done();
      }
      delete event;
      return true;
    }
    case kx_event::kAppClosed:
      SetStatus(kx_app_status::kClosed);
      break;
    default:
      // The event has not been deleted on this path. The false travels back through Deliver to
      // ExecI, which deletes it.
      return false;
  }
  delete event;
  return true;
}

// ---- events and the exec loop ----

bool KxApp::Deliver(KxEvent* event) {
  // False tells the caller that it still owns the event. After true the pointer must not be used
  // again, since the handler has deleted the event.
  if (event == nullptr || event->target == nullptr) return false;
  return event->target->ProcessEvent(event);
}

bool KxApp::ForgetTarget(const Kx* object) { return queue_.ForgetTarget(object); }

// ForgetTarget alone does not catch everything about an object: a session's end event is aimed at
// the application and merely names the session, so it has to be found by subject.
bool KxApp::ForgetSubject(const Kx* object) { return queue_.ForgetSubject(object); }

// Returns 0 when a loop may run and 1 when the status is already at kExecuting or beyond. An
// opening status is moved on to kExecuting, while one such as Idle is let through unchanged, which
// is why ExecI needs its own check against a second loop.
DWORD KxApp::PrepareExec() {
  DWORD status = GetStatus();
  // A failed exchange puts the current value into status, so the next round judges the fresh value
  // and not the old one.
  for (;;) {
    if (status >= kx_app_status::kExecuting) return 1;
    if (status != kx_app_status::kOpening && status != kx_app_status::kOpening2) return 0;
    // One step from Opening to Executing, so that two starters cannot both take it.
    if (status_.compare_exchange_weak(status, kx_app_status::kExecuting)) break;
  }
  // The exchange went past SetStatus, so the trace line and the report that SetStatus would have
  // made are made here.
  QtlLogPrintf("\r\n***** KxApp::SetStatus(%d) ", static_cast<int>(kx_app_status::kExecuting));
  OnStatusChanged(kx_app_status::kExecuting, 0);
  return 0;
}

DWORD KxApp::PostEvent(KxEvent* event) {
  if (event == nullptr) return 1;
  // Traced before the post because the event may be handled and deleted by the exec thread as soon
  // as it is queued.
  TraceTimed("\r\n<PostEvent %u @%07lu.%03lu>", event->code);
  return queue_.Post(event);
}

DWORD KxApp::RunTask(KxTask* task) {
  // The event carries the task by pointer, so the task must stay alive until its Done has run on
  // the exec thread.
  KxEvent* event = KxEvent::NewData(this, kx_event::kRunTask, task, false, 0);
  return PostEvent(event);
}

DWORD KxApp::RunTaskSync(KxTask* task) {
  // On the exec thread the wait below would never end, because the event it waits for can be
  // delivered by this thread alone.
  if (execThreadId_.load() == OsCurrentThreadId()) {
    KxDebugTrace("KxApp::RunTaskSync()<on the exec thread<\n");
    return 1;
  }
  HANDLE completion = OsEventCreate();
  if (completion == 0) return 1;
  OsWaitInfinite(completion);  // created signalled: take it, so that it is clear
  KxSyncTask sync(task, completion);
  KxEventSyncTask* event = KxEventSyncTask::New(this, &sync);
  if (event == nullptr) return 1;
  const DWORD result = PostEvent(event);
  // A refused post deleted the event (and with it its claim on the task): nothing to wait for.
  if (result != 0) return result;
  // The wait has no upper limit while the loop lives, since a task may take as long as it needs.
  // The 100 ms step only gives a chance to notice that the loop has ended.
  while (!OsWaitTimeout(completion, 100)) {
    // A loop that has ended delivers nothing more: take the event back if it is still queued.
    if (GetStatus() >= kx_app_status::kClosed && execThreadId_.load() == 0 &&
        WithdrawEvent(event)) {
      delete event;  // releases the completion
    }
  }
  // The completion is signalled both when the task ran and when its event was withdrawn. Completed
  // tells the two apart, so 0 means that the task really ran.
  return sync.Completed() ? 0 : 1;
}

void KxApp::ExecThreadMain(void* argument) {
  auto* app = static_cast<KxApp*>(argument);
  app->ExecI();
  app->execRunning_.store(false);
  // Last touch of the application: its destructor may go on once this is seen.
  app->execThreadActive_.store(false);
}

// A 0 means that the thread was started, not that its loop runs: PrepareExec decides that later on
// the new thread, and its answer is not passed back. The exchange on execRunning_ is test and set
// in one step, so of two callers one gets the thread and the other gets 1.
DWORD KxApp::ExecThread() {
  KxDebugTrace("\r\nKxApp::ExecThread()>Q3HlpBeginThread(kxAppExecThread...)\n");
  bool expected = false;
  if (!execRunning_.compare_exchange_strong(expected, true)) {
    KxDebugTrace("KxApp::ExecThread()<Already running<\n");
    return 1;
  }
  // Raised before the thread starts. A loop that ends at once could otherwise lower the flag
  // before it was raised here, and WaitExecEnded would then wait for a thread that is already
  // gone.
  execThreadActive_.store(true);
  if (Q3HlpBeginThread(ExecThreadMain, 0, this, 0) == -1) {
    execThreadActive_.store(false);
    execRunning_.store(false);
    return 1;
  }
  return 0;
}

// Runs the loop on the calling thread and comes back when it has ended or was refused. This way
// does not raise execThreadActive_, so WaitExecEnded does not wait for such a loop.
DWORD KxApp::Exec() {
  KxDebugTrace("KxApp::Exec() s");
  // A loop thread that has not reached its loop yet still has it: the caller must not take
  // it first and then never return.
  if (execRunning_.load()) return 1;
  return ExecI();
}

bool KxApp::WaitExecEnded(DWORD milliseconds) {
  const std::uint32_t start = Q3HlpGetTickTime();
  while (execThreadActive_.load()) {
    // Unsigned subtraction gives the right span even when the tick wraps: a start of 0xFFFFFFF0
    // and a present tick of 0x10 make 32 ms.
    if (Q3HlpGetTickTime() - start >= milliseconds) return false;
    OsSleep(1);
  }
  return true;
}

DWORD KxApp::ExecI() {
  const DWORD prepared = PrepareExec();
  if (prepared != 0) return prepared;
  KxDebugTrace("KxApp::ExecI s");
  // One consumer only: a second loop started from Idle beside a running one is refused.
  std::int32_t none = 0;
  if (!execThreadId_.compare_exchange_strong(none, OsCurrentThreadId())) return 1;
  // The status is looked at before each event is taken, so events still queued once the status
  // reaches kClosed are not delivered by this loop.
  while (GetStatus() < kx_app_status::kClosed) {
    // Sleeps until a post, or until a closing status wakes it.
    KxEvent* event = queue_.Get(true);
    if (event == nullptr) continue;
    // Kept for the trace after delivery, when a handled event no longer exists.
    const std::uint32_t code = event->code;
    TraceTimed("\r\n<ExecI got event type %u @%07lu.%03lu>", code);
    const bool consumed = Deliver(event);
    const std::uint32_t tick = Q3HlpGetTickTime();
    QtlLogPrintf("\r\n<ExecI handled event type %u status %u res=%u @%07lu.%03lu>", code,
                 static_cast<unsigned>(GetStatus()), consumed ? 1u : 0u,
                 static_cast<unsigned long>(tick / 1000), static_cast<unsigned long>(tick % 1000));
    if (!consumed) delete event;
  }
  // With a closed status and no thread id here, RunTaskSync knows that nothing will be delivered
  // any more and takes its waiting event back.
  execThreadId_.store(0);
  queue_.Wake();
  clearedValue_.store(0);
  SetStatus(kx_app_status::kExecEnded);
  QtlLogPrintf("<KxApp::ExecI end>");
  return 0;
}

// ---- status reports ----

const WCHAR* KxApp::GetStatusText(std::uint32_t status) {
  // The numbers are the codes the name server steps put into their KxErrorStatus:
  // OnNameServerResult uses 0 and 1, OnNameServersSettled uses 2. The %s places must match the
  // argument texts given there, one for a single result and up to two for an activation.
  switch (status) {
    case 0: return u"Name server %s found";
    case 1: return u"Name server %s not found";
    case 2: return u"Name server(s) activated: %s %s";
    case 3: return u"No name servers active";
    default: return u"<?>";
  }
}

bool KxApp::HasNetworkAddress() {
  char host[256] = {};
  // The last byte is not offered to gethostname and stays zero from the initialiser, so a name
  // that was cut short is still terminated.
  if (gethostname(host, sizeof host - 1) != 0) return false;
  addrinfo hints{};
  // Asking for IPv4 alone is what makes the cast to sockaddr_in below valid.
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) return false;
  bool any = false;
  for (addrinfo* entry = found; entry != nullptr && !any; entry = entry->ai_next) {
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
    const std::uint32_t value = ntohl(address->sin_addr.s_addr);
    any = value != 0x7F000001 && value != 0;
  }
  freeaddrinfo(found);
  return any;
}

// The source is asked first, and a positive answer from its OnStatus ends the report. Otherwise
// kind picks the event to post: 1 gives a progress report and 2 to 4 a status report. Another
// kind, such as 0 or 5, posts nothing and is handed back as the result.
std::int32_t KxApp::ReportStatus(Kx* source, std::uint32_t kind, KxErrorStatus* status) {
  if (source != nullptr && source->IsKindOf()) {
    const std::int32_t handled = source->OnStatus(kind, status);
    if (handled > 0) return handled;
  }
  std::uint32_t code;
  if (kind == 1) {
    code = kx_event::kProgressReport;
  } else if (kind >= 2 && kind <= 4) {
    code = kx_event::kStatusReport;
  } else {
    return static_cast<std::int32_t>(kind);
  }
  WCHAR* text = status != nullptr ? status->GetText() : nullptr;
  const std::uint32_t number = status != nullptr ? status->code : 0;
  // The true hands the text over to the event. If no event could be made, the text still belongs
  // to this method and is freed below, and PostEvent turns the null event away with 1.
  KxEvent* event = KxEvent::NewDataArgs(this, code, kind, number, text, true, 0);
  if (event == nullptr) std::free(text);
  PostEvent(event);
  return static_cast<std::int32_t>(kind);
}

// Null from this method or the next means no change, so the defaults leave the texts of
// GetStatusTextFor as they are.
const WCHAR* KxApp::TranslateStatusText(const WCHAR*) { return nullptr; }
const WCHAR* KxApp::GetStatusTextOverride(std::uint32_t) { return nullptr; }

// The application's override for the status wins over the source's own text, and whichever was
// picked is then offered for translation. Without an application the source's text is returned as
// it stands.
const WCHAR* KxApp::GetStatusTextFor(Kx* source, std::uint32_t status) {
  if (source == nullptr || !source->IsKindOf()) return nullptr;
  KxApp* app = GetApp();
  const WCHAR* text = app != nullptr ? app->GetStatusTextOverride(status) : nullptr;
  if (text == nullptr) text = source->GetStatusText(status);
  if (app != nullptr) {
    const WCHAR* replaced = app->TranslateStatusText(text);
    if (replaced != nullptr) text = replaced;
  }
  return text;
}

void KxTraceSink::Write(const char* format, va_list arguments) {
  char text[256];
  StrVPrintfBounded(text, text + sizeof text, format, arguments);
  // Loaded once into a local, so that another thread clearing the pointer between the test and the
  // call cannot put a null here.
  if (KxDebugSink* sink = second.load()) sink->Text(text);
  QtlLogPrintf("\r\n[tid:%04d] [ptr: %p] %s\r\n", static_cast<int>(OsCurrentThreadId()),
               reinterpret_cast<void*>(tag.load()), text);
}

void KxTraceSink::Print(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  Write(format, arguments);
  va_end(arguments);
}

// The leading number is ignored: the output is the same as that of Print.
void KxTraceSink::Print2(std::uintptr_t, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  Write(format, arguments);
  va_end(arguments);
}

KxTraceSink* KxApp::GetTraceSink() {
  // Made at the first call and shared by the whole process, so its tag and second sink apply to
  // every user of the trace.
  static KxTraceSink sink;
  return &sink;
}

// ---- name notices ----

void KxApp::OnNameServersActivated(std::uint32_t) {}

// ---- name servers ----

bool KxApp::ActivateNameServers(DWORD, const WCHAR* group, const WCHAR* first,
                                const WCHAR* second, DWORD setting) {
  // Refused until the settled step of the previous activation has run, because that step still
  // uses the clients that would be deleted below.
  if (pendingNameServers_.load() > 0 || nameServersSettling_.load()) {
    QtlLogText("\r\nKxApp::ActivateNameServers: searches still pending ");
    return false;
  }
  const std::size_t groupLength = group != nullptr ? std::u16string_view(group).size() : 0;
  // Checked before anything is changed: after a refused group the former group, setting and
  // clients are still in place.
  if (groupLength == 0 || groupLength > 8) {
    QtlLogPrintf("\r\nKxApp::ActivateNameServers: bad group (%u characters) ",
                 static_cast<unsigned>(groupLength));
    return false;
  }
  nameServerGroup_.SetWide(group);
  nameServerSetting_ = setting;
  // No search is pending, so no event names the old clients any more.
  for (KxQnsClient*& client : nameServers_) {
    delete client;
    client = nullptr;
  }
  const WCHAR* servers[2] = {first, second};
  // Every search is counted before the first starts: an early answer must not settle the
  // activation while the other search is still to come.
  for (int i = 0; i < 2; ++i) {
    if (servers[i] == nullptr || servers[i][0] == 0) continue;
    nameServers_[i] = new (std::nothrow) KxQnsClient();
    // Only a client that was really made is counted. An empty server text or a failed allocation
    // leaves its slot null, and no answer is expected from it.
    if (nameServers_[i] != nullptr) pendingNameServers_.fetch_add(1);
  }
  for (int i = 0; i < 2; ++i) {
    KxQnsClient* client = nameServers_[i];
    if (client == nullptr) continue;
    // A name the client refuses leaves it without one: its start then fails with state 7.
    client->SetServerName(servers[i]);
    if (client->Start(10)) continue;
    // A search that could not start answers as one that found nothing, so that the
    // activation still settles.
    QtlLogPrintf("\r\nKxApp::ActivateNameServers: client %d not started, state %u ", i + 1,
                 static_cast<unsigned>(client->GetState()));
    // The event needs a text of its own, because the caller's may be gone when the exec thread
    // reads it. At most 511 characters and the terminator are copied, which makes 1024 bytes.
    const std::u16string name = std::u16string(servers[i]).substr(0, 511);
    const std::size_t bytes = (name.size() + 1) * sizeof(WCHAR);
    void* copy = std::malloc(bytes);
    if (copy != nullptr) std::memcpy(copy, name.c_str(), bytes);
    KxEvent* event = KxEvent::NewData(this, kx_event::kNameServerNotFound, copy, copy != nullptr,
                                      KxEvent::Ref(client));
    if (event == nullptr) std::free(copy);
    // A result that cannot travel as an event must still leave the count. Otherwise
    // pendingNameServers_ would stay above zero and later activations would be refused.
    if (event == nullptr || PostEvent(event) != 0) SettleOneNameServer();
  }
  return true;
}

// Null for an index other than 0 and 1, and also for a slot whose server was not given in the last
// activation.
KxQnsClient* KxApp::GetNameServerClient(int index) const {
  return index == 0 || index == 1 ? nameServers_[index] : nullptr;
}

// Both outcomes count as an answer. The record gets code 0 or 1, the application is told, and one
// search leaves the count.
void KxApp::OnNameServerResult(KxEvent* event, bool found) {
  KxErrorStatus record(this, found ? 0 : 1,
                       event->data != nullptr ? static_cast<const WCHAR*>(event->data) : u"");
  delete event;
  ReportStatus(this, 1, &record);
  SettleOneNameServer();
}

void KxApp::SettleOneNameServer() {
  // fetch_sub returns the value before the subtraction. With two searches the first answer sees 2
  // and leaves, and the second sees 1 and goes on to settle the activation.
  if (pendingNameServers_.fetch_sub(1) != 1) return;
  // Until the settled step has run, the clients stay as they are.
  nameServersSettling_.store(true);
  // Posted rather than called, so that the settled step runs on the exec thread even when
  // ActivateNameServers came here on another one.
  if (PostEvent(KxEvent::NewArgs(this, kx_event::kNameServersSettled)) != 0) {
    // Without a settled step to lower it, the flag would block ActivateNameServers from then on.
    nameServersSettling_.store(false);
  }
}

void KxApp::OnNameServersSettled() {
  KxQnsClient* first = nameServers_[0];
  KxQnsClient* second = nameServers_[1];
  if (KxQtl* qtl = GetQtl()) {
    // Null clients are passed on too, so ApplyNameServers must cope with a server that was not
    // given.
    qtl->ApplyNameServers(nameServerGroup_.GetWide(), first, second,
                          static_cast<WORD>(nameServerSetting_));
  }
  std::uint32_t found = 0;
  for (KxQnsClient* client : nameServers_) {
    if (client != nullptr && client->GetState() == KxQnsClient::kFoundServer) ++found;
  }
  OnNameServersActivated(found);
  if (first != nullptr || second != nullptr) {
    KxErrorStatus record(this, 2);
    for (KxQnsClient* client : nameServers_) {
      if (client != nullptr) record.AddArgText(client->GetStation().GetNameText());
    }
    ReportStatus(this, 1, &record);
  }
  // Lowered last, because from here on ActivateNameServers may delete the clients used above.
  nameServersSettling_.store(false);
}
std::int32_t KxApp::OnNameNotice(const WCHAR*, const std::uint8_t*, std::uint32_t) { return 0; }

std::int32_t KxApp::OnNameNoticeUtf8(const char* name, const std::uint8_t* record,
                                     std::uint32_t kind, std::uintptr_t) {
  WCHAR wide[257] = {};
  if (name != nullptr) {
    kx_counted::Utf8ToUtf16(wide, wide + 257, name, std::strlen(name));
  }
  // The last value, which OnNameNoticeEvent fills from the event's param4, is not passed on to the
  // wide form.
  return OnNameNotice(wide, record, kind);
}

// A cleared name arrives at OnNameNotice as an empty name with a null record, so an override must
// not read the record unchecked.
std::int32_t KxApp::OnNameCleared() { return OnNameNotice(u"", nullptr, 0); }
std::int32_t KxApp::OnNameOther() { return 0; }
std::int32_t KxApp::OnNameEnded() { return 0; }

void KxApp::OnNameNoticeEvent(KxEvent* event) {
  const auto* record = static_cast<const std::uint8_t*>(event->data);
  if (record == nullptr) return;
  // The name lies in the record's last 53 bytes (a station record has 106): never read past
  // them, terminated or not.
  constexpr std::size_t kNameOffset = 53;
  // The record runs to 106 bytes, so 53 remain from offset 53. The buffer has one byte more, and
  // its initial zero ends a name that fills all 53.
  constexpr std::size_t kNameBytes = 106 - kNameOffset;
  char name[kNameBytes + 1] = {};
  std::memcpy(name, record + kNameOffset, kNameBytes);
  // Byte 9 selects the conversion: 0xFE sends the name through the UTF-8 path, another value
  // through the ANSI one. Byte 4 is handed on as the kind in both cases.
  if (record[9] == 0xFE) {
    OnNameNoticeUtf8(name, record, record[4], event->param4);
    return;
  }
  WCHAR wide[128] = {};
  kx_counted::AnsiToUtf16(wide, wide + 128, name, std::strlen(name));
  OnNameNotice(wide, record, record[4]);
}

// ---- small stores ----

const char* KxApp::GetFirstText() { return firstText_.GetAnsi(); }

void KxApp::SetMyName(const char* name) {
  // Clears what a longer earlier name left behind, and leaves the stored name empty when null is
  // given.
  std::memset(myName_, 0, sizeof myName_);
  if (name != nullptr) StrCopyN(myName_, myName_ + sizeof myName_, name, name + std::strlen(name) + 1);
}

DWORD KxApp::SetTransportName(const KxString& name, DWORD type, DWORD shared) {
  KxQtl* qtl = GetQtl();
  if (qtl == nullptr) return 1;
  // A name without UTF-8 text goes to the transport as an empty text rather than as null.
  const char* text = name.GetUtf8();
  return qtl->SetMyName(text != nullptr ? text : "", type, shared != 0);
}

// ---- lists ----

namespace {
// Copies the pointers so that a caller can walk them while the list itself changes. The copy keeps
// no object alive, and the list lock must be held while it is made.
template <typename T>
std::vector<T*> Snapshot(KxList<void*>& list) {
  std::vector<T*> items;
  for (INT i = 0; i < list.GetCount(); ++i) items.push_back(static_cast<T*>(list.GetAt(i)));
  return items;
}
}  // namespace

// Does not look for an earlier entry: a connection added twice is listed twice, and
// RemoveConnection then takes out both entries.
DWORD KxApp::AddConnection(KxConnection* connection) {
  std::lock_guard<std::recursive_mutex> hold(listLock_);
  connections_.Add(connection);
  return 0;
}

DWORD KxApp::AddSession(KxSession* session) {
  std::lock_guard<std::recursive_mutex> hold(listLock_);
  sessions_.Add(session);
  return 0;
}

DWORD KxApp::AddGateway(KxGateway* gateway) {
  std::lock_guard<std::recursive_mutex> hold(listLock_);
  gateways_.Add(gateway);
  return 0;
}

DWORD KxApp::AddWebconnect(KxWebconnect* webconnect) {
  std::lock_guard<std::recursive_mutex> hold(listLock_);
  webconnects_.Add(webconnect);
  return 0;
}

namespace {
// Sets the flag on a hit and leaves it alone otherwise, so that several calls can share one flag,
// as RemoveGateway does. The caller holds the list lock.
template <typename T>
void Forget(std::vector<T*>& list, const T* object, bool* found) {
  const auto at = std::find(list.begin(), list.end(), object);
  if (at == list.end()) return;
  list.erase(at);
  *found = true;
}
}  // namespace

// An owned gateway is one the application deletes itself: CloseAllGateways moves it to
// closedGateways_, and DeleteClosedOwners deletes it. The search keeps a second call from entering
// it twice, which would lead to two deletes.
void KxApp::OwnGateway(KxGateway* gateway) {
  std::lock_guard<std::recursive_mutex> hold(listLock_);
  if (gateway != nullptr && std::find(ownedGateways_.begin(), ownedGateways_.end(), gateway) == ownedGateways_.end())
    ownedGateways_.push_back(gateway);
}

void KxApp::OwnWebconnect(KxWebconnect* webconnect) {
  std::lock_guard<std::recursive_mutex> hold(listLock_);
  if (webconnect != nullptr &&
      std::find(ownedWebconnects_.begin(), ownedWebconnects_.end(), webconnect) == ownedWebconnects_.end())
    ownedWebconnects_.push_back(webconnect);
}

// The lock is released on return, so the pointers are a picture of the moment. A caller that needs
// the objects to stay listed must hold the lock itself or, for sessions, use VisitSessions.
std::vector<KxConnection*> KxApp::GetConnections() {
  std::lock_guard<std::recursive_mutex> hold(listLock_);
  return Snapshot<KxConnection>(connections_);
}

std::vector<KxSession*> KxApp::GetSessions() {
  std::lock_guard<std::recursive_mutex> hold(listLock_);
  return Snapshot<KxSession>(sessions_);
}

// The lock is held across the calls, so another thread cannot take a session off the list
// meanwhile. The mutex is recursive, so visit may use the list methods, and the walk goes over a
// copy, so it may also remove entries. It must not wait for the exec thread, which may need the
// same lock.
void KxApp::VisitSessions(const std::function<void(KxSession*)>& visit) {
  std::lock_guard<std::recursive_mutex> hold(listLock_);
  for (KxSession* session : Snapshot<KxSession>(sessions_)) visit(session);
}

std::vector<KxGateway*> KxApp::GetGateways() {
  std::lock_guard<std::recursive_mutex> hold(listLock_);
  return Snapshot<KxGateway>(gateways_);
}

std::vector<KxWebconnect*> KxApp::GetWebconnects() {
  std::lock_guard<std::recursive_mutex> hold(listLock_);
  return Snapshot<KxWebconnect>(webconnects_);
}

DWORD KxApp::RemoveConnection(KxConnection* connection, bool deleteIt) {
  if (connection == nullptr) {
    QtlLogPrintf(" NCFD ");
    return 1;
  }
  int removed = 0;
  {
    std::lock_guard<std::recursive_mutex> hold(listLock_);
    // Searches again after each removal, because the positions shift and the same connection may
    // be listed more than once.
    for (INT i; (i = connections_.Find(connection)) >= 0;) {
      connections_.RemoveAt(i);
      ++removed;
    }
  }
  if (removed == 0) {
    QtlLogPrintf(" ICFD ");
    return 1;
  }
  // Outside the lock: a destructor may post, report or look at the lists.
  for (int n = 0; n < removed; ++n) {
    // When the connection is kept, the hook runs once for each entry taken out, so twice for one
    // listed twice.
    OnConnectionRemoved(connection, deleteIt);
    if (deleteIt) {
      RetireConnection(connection);
      break;  // listed twice is still one object
    }
  }
  return 0;
}

// Walks sessions_ without taking the lock; the callers already hold it.
bool KxApp::SessionRefersTo(const KxConnection* connection) {
  for (INT i = 0; i < sessions_.GetCount(); ++i) {
    auto* session = static_cast<KxSession*>(sessions_.GetAt(i));
    if (session != nullptr && session->GetConnection() == connection) return true;
  }
  return false;
}

namespace {

// Deletes an engine object and then its handler, each after the events aimed at it were
// dropped from the queue.
template <typename Object>
void ForgetAndDeleteWithHandler(KxApp& app, Object* object) {
  // Fetched first, since the object cannot be asked for its handler once it is deleted.
  auto* handler = object->GetHandler();
  app.ForgetTarget(object);
  delete object;
  app.ForgetTarget(handler);
  delete handler;
}

}  // namespace

void KxApp::DeleteConnectionNow(KxConnection* connection) { ForgetAndDeleteWithHandler(*this, connection); }

// Deletes the connection at once, or parks it in retired_ while a listed session still refers to
// it. A parked one is looked at again by DeleteFreedConnections, which RemoveSession calls after
// taking a session off the list.
void KxApp::RetireConnection(KxConnection* connection) {
  if (connection == nullptr) return;
  {
    // A line may close (and its closed event be handled) while the session on it is still
    // closing on its own thread: that thread reads the connection until the session ends.
    std::lock_guard<std::recursive_mutex> hold(listLock_);
    if (SessionRefersTo(connection)) {
      if (std::find(retired_.begin(), retired_.end(), connection) == retired_.end()) {
        retired_.push_back(connection);
      }
      QtlLogPrintf(" CFDW ");
      return;
    }
  }
  DeleteConnectionNow(connection);
}

std::size_t KxApp::RetiredConnectionCount() {
  std::lock_guard<std::recursive_mutex> hold(listLock_);
  return retired_.size();
}

// Picks under the lock and deletes after releasing it. With A and B retired and a listed session
// still on A, B is deleted now and A waits for that session to go.
void KxApp::DeleteFreedConnections() {
  std::vector<KxConnection*> freed;
  {
    std::lock_guard<std::recursive_mutex> hold(listLock_);
    for (auto it = retired_.begin(); it != retired_.end();) {
      if (SessionRefersTo(*it)) {
        ++it;
      } else {
        freed.push_back(*it);
        it = retired_.erase(it);
      }
    }
  }
  for (KxConnection* connection : freed) DeleteConnectionNow(connection);
}

void KxApp::ForgetOwner(const Kx* owner) {
  // A listed line outlives the gateway or web connect that owned it; its later reports must
  // not reach the deleted owner.
  std::lock_guard<std::recursive_mutex> hold(listLock_);
  for (KxConnection* connection : Snapshot<KxConnection>(connections_)) {
    if (connection->GetOwner() == owner) connection->SetOwner(nullptr);
  }
}

DWORD KxApp::RemoveGateway(KxGateway* gateway, bool deleteIt) {
  if (gateway == nullptr) {
    QtlLogPrintf(" NGWFD ");
    return 1;
  }
  bool found = false;
  {
    std::lock_guard<std::recursive_mutex> hold(listLock_);
    for (INT i; (i = gateways_.Find(gateway)) >= 0;) {
      gateways_.RemoveAt(i);
      found = true;
    }
    // CloseAllGateways empties the main list, so a gateway may by then stand in closedGateways_
    // alone. It must leave the owned and closed lists as well, or DeleteClosedOwners would delete
    // it again.
    Forget(ownedGateways_, gateway, &found);
    Forget(closedGateways_, gateway, &found);
  }
  // A gateway that stands on no list is still accepted when its class fits, so one that was never
  // added can be deleted through here as well.
  if (!found && !KxIsClass(gateway, "KxGateway")) {
    QtlLogPrintf(" IGWFD ");
    return 1;
  }
  if (deleteIt) {
    ForgetOwner(gateway);
    ForgetTarget(gateway);
    delete gateway;
  }
  return 0;
}

DWORD KxApp::RemoveSession(KxSession* session, bool deleteIt) {
  if (session == nullptr) {
    QtlLogPrintf(" NSFD ");
    return 1;
  }
  INT remaining = 0;
  KxWebconnect* holder = nullptr;
  {
    std::lock_guard<std::recursive_mutex> hold(listLock_);
    bool owned = false;
    Forget(ownedSessions_, session, &owned);
    const INT index = sessions_.Find(session);
    // One ClearLists took off its list is still this application's to delete.
    if (index < 0 && !owned) {
      QtlLogPrintf(" ISFD ");
      return 1;
    }
    if (index >= 0) sessions_.RemoveAt(index);
    remaining = sessions_.GetCount();
    for (INT i = 0; i < webconnects_.GetCount(); ++i) {
      auto* webconnect = static_cast<KxWebconnect*>(webconnects_.GetAt(i));
      // A web connect that names this session has to let go of it before it is deleted, or it
      // would keep a pointer to a dead object.
      if (webconnect != nullptr && webconnect->GetSession() == session) {
        holder = webconnect;
        break;
      }
    }
  }
  // Called after the lock is released, but still before the delete below.
  if (holder != nullptr) holder->SetSession(nullptr);
  if (deleteIt) {
    DeleteSessionNow(session);
    // The address is printed as a number only; the object behind it no longer exists.
    QtlLogPrintf("\r\nDARS (0x%zx)new count %zu ", reinterpret_cast<std::size_t>(session),
                 static_cast<std::size_t>(remaining));
  }
  // A connection that closed before this session ended may go now.
  DeleteFreedConnections();
  // Runs after each successful removal, whether the session was deleted or kept.
  OnSessionRemoved();
  return 0;
}

// Only a listed session can be taken into ownership, and false reports one that is not. Owning
// means that DeleteLeftSessions deletes the session with the application if no event has removed
// it by then.
bool KxApp::OwnSession(KxSession* session) {
  std::lock_guard<std::recursive_mutex> hold(listLock_);
  if (session == nullptr || sessions_.Find(session) < 0) return false;
  if (std::find(ownedSessions_.begin(), ownedSessions_.end(), session) == ownedSessions_.end())
    ownedSessions_.push_back(session);
  return true;
}

void KxApp::DeleteSessionNow(KxSession* session) { ForgetAndDeleteWithHandler(*this, session); }

void KxApp::DeleteLeftSessions() {
  std::vector<KxSession*> left;
  {
    std::lock_guard<std::recursive_mutex> hold(listLock_);
    // The swap empties the member list in one step. A RemoveSession that comes later for one of
    // these finds it neither listed nor owned and returns 1, so it is not deleted twice.
    left.swap(ownedSessions_);
    for (KxSession* session : left) {
      const INT index = sessions_.Find(session);
      if (index >= 0) sessions_.RemoveAt(index);
    }
  }
  for (KxSession* session : left) {
    QtlLogPrintf("\r\nKxApp: session 0x%zx left at the end ",
                 reinterpret_cast<std::size_t>(session));
    // Its end event, still queued, must not name it any more.
    ForgetSubject(session);
    DeleteSessionNow(session);
  }
  if (!left.empty()) DeleteFreedConnections();
}

DWORD KxApp::RemoveWebconnect(KxWebconnect* webconnect, bool deleteIt) {
  if (webconnect == nullptr) {
    QtlLogPrintf(" NCSFD ");
    return 1;
  }
  bool found = false;
  {
    std::lock_guard<std::recursive_mutex> hold(listLock_);
    const INT index = webconnects_.Find(webconnect);
    if (index >= 0) {
      webconnects_.RemoveAt(index);
      found = true;
    }
    // As with gateways, an entry left in the owned or closed list would lead to a second delete at
    // the end.
    Forget(ownedWebconnects_, webconnect, &found);
    Forget(closedWebconnects_, webconnect, &found);
  }
  if (!found && !KxIsClass(webconnect, "KxWebconnect")) {
    QtlLogPrintf(" ICSFD ");
    return 1;
  }
  if (deleteIt) {
    ForgetOwner(webconnect);
    ForgetTarget(webconnect);
    delete webconnect;
  }
  return 0;
}

// Compares addresses and does not read the object, so it can also be asked about a pointer whose
// object may already be gone.
bool KxApp::IsListedWebconnect(const Kx* object) {
  std::lock_guard<std::recursive_mutex> hold(listLock_);
  return object != nullptr && webconnects_.Find(const_cast<Kx*>(object)) >= 0;
}

// Forgets the entries without deleting the objects. Web connects stay listed, and ownedSessions_
// is left alone, so owned sessions can still be removed and deleted.
void KxApp::ClearLists() {
  std::lock_guard<std::recursive_mutex> hold(listLock_);
  sessions_.RemoveAll();
  gateways_.RemoveAll();
  connections_.RemoveAll();
}

void KxApp::OnConnectionRemoved(KxConnection*, bool) {}
void KxApp::OnSessionRemoved() { CleanFileBox(); }

// ---- connection lost ----

void KxApp::OnConnectionLost(std::uint32_t net, KxConnection* connection) {
  // The transport forgets the sub-net's calls first.
  QtlDcb block{};
  // For this command the net number travels in the block's length field.
  block.command = kQtlCmdHangupSameNet;
  block.length = static_cast<WORD>(net);
  // The block lies on this stack, so a command still pending has to end before the method returns.
  if (QTL2c(&block) == kQtlRcPending) QtlWaitCommandDone(&block);

  // The report may come after its connection went (a gateway's or web connect's line goes
  // with its owner): only a connection that still exists is looked at.
  bool live = connection == nullptr;
  if (!live) {
    std::lock_guard<std::recursive_mutex> hold(listLock_);
    // A sub-net connection need not be in the list, so being registered as one counts as existing
    // too.
    live = connections_.Find(connection) >= 0 ||
           KxConnectionSubnet::IsRegistered(reinterpret_cast<const KxConnectionSubnet*>(connection));
  }
  if (!live) {
    QtlLogPrintf("\r\nConnectionLost: connection %p is gone ", static_cast<void*>(connection));
    return;
  }
  if (connection != nullptr && connection->IsListening()) {
    // A listening line stays for the next caller.
    connection->Disconnect();
    return;
  }
  const std::vector<KxSession*> sessions = GetSessions();
  QtlLogPrintf("\r\nConnectionLost: List has %zu KxSessions conn net %u ", sessions.size(),
               static_cast<unsigned>(net));
  int closed = 0;
  for (KxSession* session : sessions) {
    QtlLogPrintf("sess net %d ", static_cast<int>(session->GetNetNumber()));
    // Without a connection in the report this matches the sessions that have none themselves, and
    // those are closed.
    if (session->GetConnection() == connection) {
      session->Close(true);
      ++closed;
    }
  }
  if (connection == nullptr) return;
  if (closed != 0) {
    // A gateway's line that carries the Host's session: once lost, nothing else closes it
    // (a direct line goes with its last use; the gateway releases only a line it owns),
    // and it would stay listed until the application closes.
    if (KxIsClass(connection, "KxConnectionLineTcp") &&
        static_cast<KxConnectionLineTcp*>(connection)->GetKind() == kx_connection_kind::kGatewayLine) {
      const std::vector<KxGateway*> gateways = GetGateways();
      Kx* owner = connection->GetOwner();
      // The owner is first compared by address with the listed gateways. Only one that is found is
      // asked whether it owns the line, so a gateway that has gone is not touched.
      const auto listed = std::find(gateways.begin(), gateways.end(), owner);
      if (listed == gateways.end() || !(*listed)->GetOwnsLine()) {
        QtlLogPrintf("GwLineLost ");
        connection->CloseThread();
      }
    }
    return;
  }
  QtlLogPrintf("NoSessForCon ");
  Kx* owner = connection->GetOwner();
  // An owner that is no longer listed is not touched (its line outlived it).
  if (owner != nullptr) {
    const std::vector<KxGateway*> gateways = GetGateways();
    const bool listed = std::find(gateways.begin(), gateways.end(), owner) != gateways.end() ||
                        IsListedWebconnect(owner);
    if (!listed) owner = nullptr;
  }
  if (owner != nullptr && owner->IsKindOf() && KxIsClass(owner, "KxGateway")) {
    QtlLogPrintf("GW ");
    auto* gateway = static_cast<KxGateway*>(owner);
    Kx* client = gateway->GetSessionClient();
    if (client != nullptr && gateway->GetClientSession() != nullptr) {
      // Aimed at the gateway's client, which is to close its own session; the line itself is not
      // closed here. Without a client or a client session nothing is posted.
      PostEvent(KxEvent::NewArgs(client, kx_event::kClientCloseSession));
    }
    return;
  }
  if (owner != nullptr && owner->IsKindOf() && KxIsClass(owner, "KxWebconnect")) {
    QtlLogPrintf("WB ");
    KxSession* session = static_cast<KxWebconnect*>(owner)->GetSession();
    if (session != nullptr) session->CloseThread(true);
    return;
  }
  // Neither a listed gateway nor a listed web connect answers for this line, so it is closed
  // directly, on a thread of its own.
  connection->CloseThread();
}

// ---- close ----

DWORD KxApp::Close(bool direct) {
  // The direct form does the whole close on the calling thread and returns CloseI's result. The
  // other form only posts the request, so it needs a running loop, and its 0 means asked, not
  // closed.
  QtlLogPrintf("KxApp::Close() %d", direct ? 1 : 0);
  if (direct) {
    directClose_.store(true);
    return CloseI();
  }
  PostEvent(KxEvent::NewArgs(this, kx_event::kAppClose));
  return 0;
}

void KxApp::CloseThreadMain(void* argument) {
  auto* app = static_cast<KxApp*>(argument);
  app->CloseI();
  // Must stay the last access to the application: the destructor goes on once WaitCloseThreadEnded
  // sees the flag down.
  app->closeThreadActive_.store(false);
}

DWORD KxApp::CloseThread() {
  const DWORD status = GetStatus();
  QtlLogPrintf("\r\nKxApp::CloseThread() status 0x%x ", static_cast<unsigned>(status));
  // From Idle the status goes straight to kClosed, without a thread and without CloseI.
  if (status == kx_app_status::kIdle) {
    SetStatus(kx_app_status::kClosed);
    return 0;
  }
  if (status == kx_app_status::kOpening) {
    QtlLogPrintf(" OPENING ");
    return 1;
  }
  if (status >= kx_app_status::kCloseThreadStarted) {
    QtlLogPrintf(" ALRYCLOS ");
    return 1;
  }
  // Set before the thread starts, so that a second call is turned away. The value must lie outside
  // the range from kClosing to kExecEnded, which CloseI refuses, or the new thread would do
  // nothing.
  SetStatus(kx_app_status::kCloseThreadStarted);
  QtlLogPrintf(" CLOSTHRDS-APP ");
  // Raised ahead of the start for the same reason as in ExecThread: the thread may end before this
  // one runs on.
  closeThreadActive_.store(true);
  if (Q3HlpBeginThread(CloseThreadMain, 0, this, 0) == -1) {
    closeThreadActive_.store(false);
    QtlLogPrintf("FAILED ");
    return 1;
  }
  return 0;
}

// The list lock is held while the close threads start (not while they run), so that the
// exec thread cannot delete a listed object between the look at the list and the start.
void KxApp::CloseAllSessions() {
  std::lock_guard<std::recursive_mutex> hold(listLock_);
  for (KxSession* session : Snapshot<KxSession>(sessions_)) session->CloseThread(true);
}

void KxApp::CloseAllGateways() {
  const std::vector<KxGateway*> gateways = GetGateways();
  QtlLogPrintf("\r\nKxApp::CloseAllGateways (%zd) ", static_cast<std::ptrdiff_t>(gateways.size()));
  for (KxGateway* gateway : gateways) {
    const auto address = reinterpret_cast<std::size_t>(gateway);
    QtlLogPrintf("\r\nKxApp::CloseAllGateways close @(0x%zx) ", address);
    // Called without the list lock, so the exec thread can go on handling events that need the
    // lists.
    gateway->Close();
    QtlLogPrintf("\r\nKxApp::CloseAllGateways closed ok @(0x%zx) ", address);
    QtlLogPrintf("\r\nKxApp::CloseAllGateways deleted @(0x%zx) ", address);
  }
  QtlLogPrintf("\r\nKxApp::CloseAllGateways done ");
  std::lock_guard<std::recursive_mutex> hold(listLock_);
  for (KxGateway* gateway : Snapshot<KxGateway>(gateways_)) {
    bool owned = false;
    Forget(ownedGateways_, gateway, &owned);
    // An owned gateway moves here still alive and waits for DeleteClosedOwners. The others are
    // merely dropped from the list. Either way OnConnectionLost no longer finds them as listed
    // owners.
    if (owned) closedGateways_.push_back(gateway);
  }
  gateways_.RemoveAll();
}

void KxApp::CloseAllConnections() {
  std::lock_guard<std::recursive_mutex> hold(listLock_);
  // This only starts the closes. The entries leave the list when the exec thread handles the
  // closed events, which is what CloseI waits for next.
  for (KxConnection* connection : Snapshot<KxConnection>(connections_)) connection->CloseThread();
}

void KxApp::CloseAllWbs() {
  const std::vector<KxWebconnect*> webconnects = GetWebconnects();
  QtlLogPrintf("\r\nKxApp::CloseAllWbs (%zu) ", webconnects.size());
  for (KxWebconnect* webconnect : webconnects) webconnect->Close();
  QtlLogPrintf("\r\nKxApp::CloseAllWbs done ");
  std::lock_guard<std::recursive_mutex> hold(listLock_);
  for (KxWebconnect* webconnect : Snapshot<KxWebconnect>(webconnects_)) {
    bool owned = false;
    Forget(ownedWebconnects_, webconnect, &owned);
    if (owned) closedWebconnects_.push_back(webconnect);
  }
  webconnects_.RemoveAll();
}

// Called from the destructor once the loop was told to end. The lists are swapped out under the
// lock and the objects deleted after it, and a second call finds nothing left.
void KxApp::DeleteClosedOwners() {
  std::vector<KxGateway*> gateways;
  std::vector<KxWebconnect*> webconnects;
  {
    std::lock_guard<std::recursive_mutex> hold(listLock_);
    gateways.swap(closedGateways_);
    webconnects.swap(closedWebconnects_);
  }
  for (KxGateway* gateway : gateways) {
    ForgetOwner(gateway);
    ForgetTarget(gateway);
    delete gateway;
  }
  for (KxWebconnect* webconnect : webconnects) {
    ForgetOwner(webconnect);
    ForgetTarget(webconnect);
    delete webconnect;
  }
}

// Sessions go first because they work on the connections, then gateways, connections and web
// connects. Both waits are bounded, so an object that does not report its end delays the close but
// cannot stop it.
DWORD KxApp::CloseI() {
  const DWORD status = GetStatus();
  QtlLogPrintf("KxApp::CloseI status 0x%x ", static_cast<unsigned>(status));
  if (status >= kx_app_status::kClosing && status <= kx_app_status::kExecEnded) return 1;
  SetStatus(kx_app_status::kClosing);

  QtlLogPrintf("KxApp::CloseI call closeallsessions status 0x%x ",
               static_cast<unsigned>(GetStatus()));
  CloseAllSessions();
  QtlLogPrintf("KxApp::CloseI called closeallsessions status 0x%x ",
               static_cast<unsigned>(GetStatus()));
  // Sessions report their own end through the exec thread; a session that does not is
  // left behind after the bound.
  for (DWORD round = 0; round < sessionWaitRounds_; ++round) {
    // Asked again in each round, since sessions drop out one by one as their events are handled. A
    // round sleeps 100 ms, so 50 rounds would make about five seconds.
    const std::size_t count = GetSessions().size();
    if (count == 0) break;
    QtlLogPrintf("<ahslc %zu>", count);
    OsSleep(100);
  }
  CloseAllGateways();
  CloseAllConnections();
  std::size_t connections = GetConnections().size();
  QtlLogPrintf("<ahclc %zu>", connections);
  for (DWORD round = 0; connections != 0; ++round) {
    if (round >= connectionWaitRounds_) {
      QtlLogPrintf("<ahclc timeout %zu>", connections);
      break;
    }
    OsSleep(100);
    connections = GetConnections().size();
  }
  CloseAllWbs();
  CleanFileBox();
  // The status stays at kClosing until the exec loop handles this event and sets kClosed, which
  // then ends the loop.
  PostEvent(KxEvent::NewArgs(this, kx_event::kAppClosed));
  return 0;
}

void KxApp::WaitCloseThreadEnded() {
  // At most 400 sleeps of 100 ms, so about 40 seconds.
  for (int round = 0; closeThreadActive_.load() && round < 400; ++round) OsSleep(100);
}

// Must not be called on the exec thread, whose loop has to handle the event that brings the closed
// status.
DWORD KxApp::WaitClosed(DWORD seconds) {
  for (DWORD round = 0; GetStatus() < kx_app_status::kClosed; ++round) {
    // The test comes before the sleep and lets the round equal to the limit through. With 2
    // seconds, rounds 0 to 20 sleep, about 2.1 seconds, and round 21 gives up; with 0 there is one
    // sleep.
    if (round > 10 * seconds) {
      QtlLogPrintf("<apptcwTO>");
      return 1;
    }
    QtlLogPrintf("<apptcw %u>", static_cast<unsigned>(GetStatus()));
    OsSleep(100);
  }
  return 0;
}

// ---- key exchange ----

bool KxApp::SetCryptLevels(const bool levels[8]) {
  BYTE record[kQelConfigBytes] = {};
  if (!QELConfigGet(record, sizeof record)) {
    QtlLogPrintf("\r\nInternal error from crypto while loading config ");
    return false;
  }
  // Clears the whole mask first, so levels enabled earlier do not linger. A null array therefore
  // leaves nothing enabled.
  std::memset(record + kQelCfgEnabledMask, 0, kQelMaskBytes);
  for (int i = 0; i < 8; ++i) {
    // Level i is bit i of the first mask byte: levels 0 and 2 together give 0x05.
    if (levels != nullptr && levels[i]) record[kQelCfgEnabledMask] |= static_cast<BYTE>(1u << i);
  }
  QtlLogPrintfHex(record + kQelCfgEnabledMask, kQelMaskBytes, "\r\nEnabledChos:    ");
  // Level 0 is marked available whatever the loaded record says, so a caller that enables level 0
  // alone has a choice that takes effect.
  record[kQelCfgAvailableMask] |= 1;
  bool useful = false;
  for (DWORD i = 0; i < kQelMaskBytes; ++i) {
    // A level counts only when it is both enabled and available: enabled 0x06 with available 0x05
    // leaves 0x04.
    useful = useful || (record[kQelCfgEnabledMask + i] & record[kQelCfgAvailableMask + i]) != 0;
  }
  // An empty choice is traced but not refused here; whether it is stored is up to QELConfigSet.
  if (!useful) QtlLogPrintf("\r\nUseless config!, should allow at least one crypt level! ");
  const bool stored = QELConfigSet(record, sizeof record);
  BYTE effective[kQelMaskBytes] = {};
  // Read back so that the trace shows the masks in force, also when the store was refused.
  if (QELConfigGet(record, sizeof record)) {
    for (DWORD i = 0; i < kQelMaskBytes; ++i) {
      effective[i] = record[kQelCfgEnabledMask + i] & record[kQelCfgAvailableMask + i];
    }
  }
  QtlLogPrintfHex(effective, kQelMaskBytes, "\r\nEffectiveChos:  ");
  if (!stored) {
    QtlLogPrintf("\r\nBad config (maybe)!, list of enabled crypt levels not accepted by crypto ");
  }
  return stored;
}

bool KxApp::InitCrypt(DWORD style, bool answers, const bool levels[8], DWORD entries) {
  // A call after a completed one fails before SetCryptLevels runs, so the levels in force are not
  // touched.
  if (cryptInitialised_ || !SetCryptLevels(levels)) {
    QtlLogPrintf("\r\nInitCrypt FAILED !!! ");
    return false;
  }
  BYTE record[kQelConfigBytes] = {};
  bool ok = QELConfigGet(record, sizeof record);
  // Styles 2 and 4 are kept, and another value, such as 0 or 7, becomes 3.
  const BYTE encryptionStyle = style == 2 ? 2 : style == 4 ? 4 : 3;
  record[kQelCfgPoolMode] = encryptionStyle;
  QtlLogPrintf("\r\nEncryptionStyle %d ", static_cast<int>(encryptionStyle));
  QtlLogPrintf("entries %d ", static_cast<int>(entries));
  ok = ok && QELConfigSet(record, sizeof record) && QELConfigGet(record, sizeof record);
  if (!ok) {
    QtlLogPrintf("\r\nQELConfigSet/Get FAILED !!! ");
    QtlLogPrintf("\r\nInitCrypt FAILED !!! ");
    return false;
  }
  const WORD result = QELConfigInit(answers, style == 4 ? 500 : 50, 180);
  // Set whatever QELConfigInit returned, so it is called at most once for this object. Failures
  // before this point leave the flag down and allow another try.
  cryptInitialised_ = true;
  QtlLogPrintf("\r\nQELConfigInit rc = %d ", static_cast<int>(result));
  return result == 0;
}

// ---- file box ----

bool KxApp::HasFileBox() { return !fileBoxFolder_.IsEmpty(); }

void KxApp::InitFileBoxFolder() {
  char value[261] = {};
  GetIniFileString("FileBox", "PgrFileBox", "", value, sizeof value);
  std::string folder = value;
  // A single dash in the setting switches the file box off: both folders become empty, and
  // HasFileBox then gives false.
  if (folder == "-") {
    fileBoxFolder_.SetUtf8("");
    exportedFileBoxFolder_.SetUtf8("");
    return;
  }
  if (folder.empty()) {
    const std::int32_t role = KxIsClass(this, "KxAppHost") ? 0 : kOsRoleGuest;
    OsFolderTable* table = KxFolderCacheCreateA(role, nullptr);
    if (table != nullptr) {
      // The downloads folder is preferred and the temporary one is the second choice. If neither
      // gives a path, the %TEMP% text below is used and expanded later.
      for (std::uint32_t index : {std::uint32_t{kFolderDownloads}, std::uint32_t{kFolderTemp}}) {
        char* path = KxFolderCachePathA(table, index, false);
        if (path != nullptr) {
          folder = path;
          // The path was handed over by the folder table, so it is freed here once folder holds a
          // copy.
          OsHeapFree(path);
        }
        if (!folder.empty()) break;
      }
      KxFolderCacheDelete(table);
    }
    if (folder.empty()) folder = "%TEMP%/";
    // The slash is added only when missing: both /data/in and /data/in/ become
    // /data/in/PgrFileBox.
    if (folder.back() != '/') folder += '/';
    folder += "PgrFileBox";
  }
  KxString expanded(folder.c_str(), true);
  // Expands variables both in the built fallback and in a folder taken from the settings.
  expanded.ExpandVars(0);
  const char* text = expanded.GetUtf8();
  fileBoxFolder_.SetUtf8(text);
  exportedFileBoxFolder_.SetUtf8(text);
}

void KxApp::RefreshFileBoxFolder() {
  const std::string old = fileBoxFolder_.GetUtf8();
  InitFileBoxFolder();
  const std::string now = fileBoxFolder_.GetUtf8();
  // The old folder goes only when the name has changed, so an unchanged setting does not remove
  // the folder and make it anew.
  if (now != old && !old.empty()) RemoveFileBoxFolder(fileBoxOwner_, old.c_str());
  if (!now.empty()) {
    fileBoxOwner_ = -1;
    PrepareFileBoxFolder(0, now.c_str(), false);
  }
}

void KxApp::RemoveFileBoxFolder(std::int32_t, const char* folder) {
  // Only an empty folder goes: what a Host pushed and nobody took stays.
  if (folder != nullptr && folder[0] != 0) rmdir(folder);
}

void KxApp::PrepareFileBoxFolder(std::int32_t, const char* folder, bool exists) {
  QtlLogPrintf("\nPgrFileBox=%s\n", folder ? folder : "");
  if (folder == nullptr || folder[0] == 0) return;
  // Mode 0700 keeps the folder to the user the process runs as. The result is not checked, so a
  // folder that is already there is simply used.
  if (!exists) mkdir(folder, 0700);
  // Makes the folder known through the environment to this process and to programs it starts
  // afterwards.
  setenv("PgrFileBox", folder, 1);
}

// Runs after each session removal and near the end of CloseI. It goes by the stored folder name
// and does not clear it, so the setting outlives the directory.
void KxApp::CleanFileBox() {
  std::string folder;
  folder = fileBoxFolder_.GetUtf8();
  if (!folder.empty()) RemoveFileBoxFolder(fileBoxOwner_, folder.c_str());
}

// ---- housekeeping wake ----

void KxApp::WaitHousekeeping() { OsWaitInfinite(housekeepingEvent_); }
void KxApp::SignalHousekeeping() { OsEventSignal(housekeepingEvent_); }

// ---- trace log export ----

DWORD KxApp::SaveQtlLog(DWORD mode) {
  // The control library's export takes a byte ("force") and gives nothing back.
  using Export = void (*)(BYTE);
  // Kept once found, so later exports skip the lookup. Two threads that look it up together store
  // the same address.
  static std::atomic<Export> exportRoutine{nullptr};
  Export routine = exportRoutine.load();
  if (routine == nullptr) {
    // The control library, when this process has loaded it; looked up again next time
    // when it has not.
    HMODULE module = GetModuleHandleA("libSabrel.so");
    // A missing library or routine also returns 0, so the caller cannot tell from the result
    // whether a log was written.
    if (module == 0) return 0;
    routine = reinterpret_cast<Export>(GetProcAddress(module, "_SaveQTLLog"));
    if (routine == nullptr) return 0;
    exportRoutine.store(routine);
  }
  // Any mode other than 0 becomes 1: the event kSaveTraceLog exports with 0, the destructor with
  // 1.
  routine(static_cast<BYTE>(mode != 0 ? 1 : 0));
  return 0;
}
