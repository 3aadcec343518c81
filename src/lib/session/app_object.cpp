#include "lib/session/app_object.h"

#include <atomic>

#include "lib/base/os_lock.h"
#include "lib/base/q3hlp_thread.h"
#include "lib/base/q3hlp_tick.h"
#include "lib/base/qtl_trace.h"

namespace {
std::atomic<KxApp*> g_app{nullptr};

void TraceTimed(const char* format, std::uint32_t code) {
  const std::uint32_t tick = Q3HlpGetTickTime();
  QtlLogPrintf(format, code, static_cast<unsigned long>(tick / 1000),
               static_cast<unsigned long>(tick % 1000));
}
}  // namespace

KxApp::KxApp() {
  SetStatus(kx_app_status::kIdle);
  g_app.store(this);
}

KxApp::~KxApp() {
  KxDebugTrace("~KxApp s ");
  // A loop still running would deliver into an object being destroyed: end it first.
  if (execThreadActive_.load()) {
    if (GetStatus() < kx_app_status::kClosed) PostEvent(KxEvent::NewArgs(this, kx_event::kAppClosed));
    WaitExecEnded(10000);
  }
  KxApp* self = this;
  g_app.compare_exchange_strong(self, nullptr);
  KxDebugTrace("~KxApp e ");
}

KxApp* KxApp::GetApp() { return g_app.load(); }

void KxApp::SetStatus(DWORD status) {
  QtlLogPrintf("\r\n***** KxApp::SetStatus(%d) ", static_cast<int>(status));
  status_.store(status);
  // A loop waiting for posts must see a closing status too.
  if (status >= kx_app_status::kClosed) queue_.Wake();
  OnStatusChanged(status, 0);
}

void KxApp::OnStatusChanged(DWORD, DWORD) {}

bool KxApp::ProcessEventI(KxEvent* event) {
  if (event == nullptr || !event->IsValid()) return false;
  switch (event->code) {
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
      delete event;
      return true;
    default:
      return false;
  }
}

// ---- events and the exec loop ----

bool KxApp::Deliver(KxEvent* event) {
  if (event == nullptr || event->target == nullptr) return false;
  return event->target->ProcessEvent(event);
}

bool KxApp::ForgetTarget(const Kx* object) { return queue_.ForgetTarget(object); }

DWORD KxApp::PrepareExec() {
  const DWORD status = GetStatus();
  if (status >= kx_app_status::kExecuting) return 1;
  if (status == kx_app_status::kOpening || status == kx_app_status::kOpening2) {
    SetStatus(kx_app_status::kExecuting);
  }
  return 0;
}

DWORD KxApp::PostEvent(KxEvent* event) {
  if (event == nullptr) return 1;
  TraceTimed("\r\n<PostEvent %u @%07lu.%03lu>", event->code);
  return queue_.Post(event);
}

DWORD KxApp::RunTask(KxTask* task) {
  KxEvent* event = KxEvent::NewData(this, kx_event::kRunTask, task, false, 0);
  return PostEvent(event);
}

DWORD KxApp::RunTaskSync(KxTask* task) {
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
  while (!OsWaitTimeout(completion, 100)) {
    // A loop that has ended delivers nothing more: take the event back if it is still queued.
    if (GetStatus() >= kx_app_status::kClosed && execThreadId_.load() == 0 &&
        queue_.Withdraw(event)) {
      delete event;  // releases the completion
    }
  }
  return sync.Completed() ? 0 : 1;
}

void KxApp::ExecThreadMain(void* argument) {
  auto* app = static_cast<KxApp*>(argument);
  app->ExecI();
  app->execRunning_.store(false);
  // Last touch of the application: its destructor may go on once this is seen.
  app->execThreadActive_.store(false);
}

DWORD KxApp::ExecThread() {
  KxDebugTrace("\r\nKxApp::ExecThread()>Q3HlpBeginThread(kxAppExecThread...)\n");
  bool expected = false;
  if (!execRunning_.compare_exchange_strong(expected, true)) {
    KxDebugTrace("KxApp::ExecThread()<Already running<\n");
    return 1;
  }
  execThreadActive_.store(true);
  if (Q3HlpBeginThread(ExecThreadMain, 0, this, 0) == -1) {
    execThreadActive_.store(false);
    execRunning_.store(false);
    return 1;
  }
  return 0;
}

DWORD KxApp::Exec() {
  KxDebugTrace("KxApp::Exec() s");
  return ExecI();
}

bool KxApp::WaitExecEnded(DWORD milliseconds) {
  const std::uint32_t start = Q3HlpGetTickTime();
  while (execThreadActive_.load()) {
    if (Q3HlpGetTickTime() - start >= milliseconds) return false;
    OsSleep(1);
  }
  return true;
}

DWORD KxApp::ExecI() {
  const DWORD prepared = PrepareExec();
  if (prepared != 0) return prepared;
  KxDebugTrace("KxApp::ExecI s");
  execThreadId_.store(OsCurrentThreadId());
  while (GetStatus() < kx_app_status::kClosed) {
    // Sleeps until a post, or until a closing status wakes it.
    KxEvent* event = queue_.Get(true);
    if (event == nullptr) continue;
    const std::uint32_t code = event->code;
    TraceTimed("\r\n<ExecI got event type %u @%07lu.%03lu>", code);
    const bool consumed = Deliver(event);
    const std::uint32_t tick = Q3HlpGetTickTime();
    QtlLogPrintf("\r\n<ExecI handled event type %u status %u res=%u @%07lu.%03lu>", code,
                 static_cast<unsigned>(GetStatus()), consumed ? 1u : 0u,
                 static_cast<unsigned long>(tick / 1000), static_cast<unsigned long>(tick % 1000));
    if (!consumed) delete event;
  }
  execThreadId_.store(0);
  queue_.Wake();
  clearedValue_.store(0);
  SetStatus(kx_app_status::kExecEnded);
  QtlLogPrintf("<KxApp::ExecI end>");
  return 0;
}
