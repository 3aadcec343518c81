#pragma once
// The engine's application object: one per process, reachable from every engine thread.
// It serialises the engine's work: threads post events, and one exec thread delivers each
// to its target in the order the posts were accepted.

#include <atomic>
#include <cstdint>

#include "lib/session/engine_events.h"
#include "lib/session/engine_object.h"
#include "lib/session/exec_queue.h"
#include "platform/sys/types.h"

// Application status values; from kPreClosing up everything counts as closing, and the
// closing values only grow.
namespace kx_app_status {
enum : DWORD {
  kIdle = 0,
  kOpening = 1,
  kOpening2 = 2,
  kExecuting = 3,
  kMax = 4,
  kPreClosing = 4097,
  kCloseThreadStarted = 4098,
  kClosing = 4099,
  kClosed = 4100,
  kExecEnded = 4101,
  kOpenFailed = 4102,
};
}  // namespace kx_app_status

class KxApp : public Kx {
 public:
  KxApp();
  ~KxApp() override;

  // The one application object: set by the constructor, cleared by the destructor.
  static KxApp* GetApp();

  const char* GetClassName() const override { return "KxApp"; }
  bool ProcessEventI(KxEvent* event) override;

  DWORD GetStatus() const { return status_.load(); }
  virtual void SetStatus(DWORD status);
  virtual void OnStatusChanged(DWORD status, DWORD unused);

  // ---- events and the exec loop ----
  // False when the event has no target; else the target's ProcessEvent.
  virtual bool Deliver(KxEvent* event);
  // Called before an engine object is deleted while events for it may still be queued:
  // those are then dropped undelivered.
  virtual bool ForgetTarget(const Kx* object);
  // 1 when already executing (or closing, or failed); Opening becomes Executing.
  virtual DWORD PrepareExec();
  // Any thread. 0 when queued; 1 for a null event or a full memory (the event is deleted).
  virtual DWORD PostEvent(KxEvent* event);
  // Runs the task on the exec thread (Run, then Done). On failure the task was not run
  // and stays the caller's.
  virtual DWORD RunTask(KxTask* task);
  // As RunTask, and returns once Run and Done have run. A post that fails returns its
  // failure at once; a task whose event is dropped undelivered (the exec loop ended
  // before it) returns 1 and was not run. Refused (1) on the exec thread itself, which
  // would wait for itself.
  virtual DWORD RunTaskSync(KxTask* task);
  // Starts the exec loop on a thread of its own; 1 when it runs already or could not start.
  virtual DWORD ExecThread();
  // Runs the exec loop on the calling thread.
  virtual DWORD Exec();
  virtual DWORD Open() = 0;

  // The exec loop: delivers events until the status reaches Closed.
  DWORD ExecI();
  // Waits at most `milliseconds` for an exec loop started by ExecThread to end.
  bool WaitExecEnded(DWORD milliseconds);

  KxEventQueue& Queue() { return queue_; }
  std::int32_t GetExecThreadId() const { return execThreadId_.load(); }
  bool IsExecRunning() const { return execRunning_.load(); }

 private:
  static void ExecThreadMain(void* argument);

  std::atomic<DWORD> status_{kx_app_status::kIdle};
  KxEventQueue queue_;
  std::atomic<bool> execRunning_{false};
  std::atomic<bool> execThreadActive_{false};  // a thread from ExecThread has not left yet
  std::atomic<DWORD> clearedValue_{0};
  std::atomic<std::int32_t> execThreadId_{0};
};
