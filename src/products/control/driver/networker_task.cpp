#include "products/control/driver/networker_task.h"

#include <new>
#include <utility>

#include "lib/session/app_object.h"
#include "lib/session/engine_events.h"
#include "platform/sys/sync.h"
#include "products/control/driver/networker.h"
#include "products/control/engine/app_ravix.h"

namespace QRavix::X {

NetworkerTask::NetworkerTask(Networker* taskTarget, bool synchronous, DWORD extraValue)
    : target(taskTarget), extra(extraValue) {
  if (synchronous) completion_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

NetworkerTask::~NetworkerTask() {
  if (completion_ != nullptr) CloseHandle(completion_);
}

void NetworkerTask::MakeAsynchronous() {
  if (completion_ != nullptr) CloseHandle(std::exchange(completion_, nullptr));
}

void NetworkerTask::SignalDone() {
  if (completion_ != nullptr) SetEvent(completion_);
}

bool NetworkerTask::WaitDone() {
  return completion_ != nullptr && WaitForSingleObject(completion_, INFINITE) == WAIT_OBJECT_0;
}

void NetworkerTask::Complete(NetworkerTask* task) {
  if (task == nullptr) return;
  if (task->IsWaited()) {
    task->SignalDone();
  } else {
    delete task;
  }
}

namespace {

// Wraps the task in its engine event and posts it; false when that failed (the task is
// still the caller's).
bool PostToExec(KxApp* app, NetworkerTask* task) {
  // The worker runs the request only while its driver's control lives.
  if (auto* ravix = dynamic_cast<KxAppRavix*>(app); ravix != nullptr && task != nullptr && task->target != nullptr)
    ravix->NoteDriver(task->target, task->target->GetControl());
  KxEvent* event =
      app != nullptr ? KxEvent::NewData(app, kx_event::kDriverTask, task, false, 0) : nullptr;
  if (event == nullptr) return false;
  if (app->PostEvent(event) != 0) {
    // The event never got to the queue: it is ours to free, the task the caller's.
    event->data = nullptr;
    event->ownsData = false;
    delete event;
    return false;
  }
  return true;
}

class FunctionTask final : public NetworkerTask {
 public:
  FunctionTask(Networker* taskTarget, std::function<DWORD()> handler)
      : NetworkerTask(taskTarget, true), handler_(std::move(handler)) {}
  DWORD Run() override { return handler_(); }

 private:
  std::function<DWORD()> handler_;
};

}  // namespace

bool OnExecThread() {
  KxApp* app = KxApp::GetApp();
  return app != nullptr && app->GetExecThreadId() != 0 &&
         static_cast<DWORD>(app->GetExecThreadId()) == GetCurrentThreadId();
}

DWORD PostTask(NetworkerTask* task) {
  if (task == nullptr) return 1;
  task->MakeAsynchronous();
  if (!PostToExec(KxAppRavix::GetRavix(), task)) {
    delete task;
    return 1;
  }
  return 0;
}

bool LendTask(NetworkerTask* task, DWORD* result) {
  if (task == nullptr || !task->IsWaited()) return false;
  if (!PostToExec(KxAppRavix::GetRavix(), task)) return false;
  if (!task->WaitDone()) return false;
  if (result != nullptr) *result = task->result;
  return true;
}

DWORD HandOverTask(KxApp* app, NetworkerTask* task) {
  if (task == nullptr) return 1;
  const bool waited = task->IsWaited();
  if (!PostToExec(app, task)) {
    delete task;
    return ~DWORD{0};
  }
  if (!waited) return 0;
  task->WaitDone();
  const DWORD result = task->result;
  delete task;
  return result;
}

DWORD WaitOnExec(Networker* driver, std::function<DWORD()> handler, DWORD failed) {
  if (OnExecThread()) return handler();
  KxAppRavix* app = KxAppRavix::GetRavix();
  if (app == nullptr) return failed;
  auto* task = new (std::nothrow) FunctionTask(driver, std::move(handler));
  if (task == nullptr) return failed;
  const DWORD result = HandOverTask(app, task);
  return result == ~DWORD{0} ? failed : result;
}

}  // namespace QRavix::X
