#pragma once
// The driver's task machinery: how a request of the container's thread (or of any engine
// thread) gets the application's exec thread to run it. A task travels as engine event
// 65537; the exec thread runs it and completes it.
//
// Ownership is in the names: PostTask and HandOverTask take the task (it is deleted
// whatever happens), LendTask leaves it with the caller, who deletes it once it ran.

#include <functional>

#include "platform/sys/types.h"

class KxApp;

namespace QRavix::X {

class Networker;

// A request the driver has the application's exec thread run (engine event 65537). A
// synchronous task carries a completion event (auto-reset, unsignalled): its sender waits
// on it and deletes the task afterwards; any other task belongs to the exec thread once
// posted and is deleted after it ran.
class NetworkerTask {
 public:
  // `target`: the driver that runs the request; `extra`: a word of the request's own.
  NetworkerTask(Networker* target, bool synchronous, DWORD extra = 0);
  explicit NetworkerTask(bool synchronous = false) : NetworkerTask(nullptr, synchronous) {}
  // Closes the completion event when there is one.
  virtual ~NetworkerTask();
  NetworkerTask(const NetworkerTask&) = delete;
  NetworkerTask& operator=(const NetworkerTask&) = delete;

  // On the exec thread; the value becomes `result`.
  virtual DWORD Run() = 0;
  // On the exec thread after Run: deletes an asynchronous task, signals the sender of a
  // synchronous one (who owns it from then on).
  static void Complete(NetworkerTask* task);

  bool IsWaited() const { return completion_ != nullptr; }
  // Drops the completion event: the task becomes asynchronous.
  void MakeAsynchronous();
  void SignalDone();
  // Waits for the completion event without a time-out; cross-thread sends to the GUI
  // thread's windows are served meanwhile, posted messages stay queued. False when there
  // is no event or the wait failed.
  bool WaitDone();

  DWORD result = 0;
  Networker* const target;
  const DWORD extra;

 private:
  HANDLE completion_ = nullptr;
};

// Whether the caller is the running application's exec thread.
bool OnExecThread();

// Any thread but the exec thread: hands the task to the application's exec thread as
// event 65537, fire and forget (a synchronous task is made asynchronous first). The post's
// result, 0 when it went; without an application, or when the event cannot be made, the
// task is deleted and 1 returned.
DWORD PostTask(NetworkerTask* task);

// The GUI thread: posts the synchronous task the same way and waits for it without a
// time-out; true and its result in *result (when given) once it ran. False at once for an
// asynchronous task, and without waiting when there is no application or the post failed;
// false also for a failed wait. The task stays the caller's in every case: the caller
// deletes it afterwards (after a failed wait only once it knows the exec thread is done).
bool LendTask(NetworkerTask* task, DWORD* result);

// Has `app`'s exec thread run the task, which is the callee's from now on. A waited task:
// waits without a time-out, then deletes it and returns its result. Any other: returns 0
// once posted (the exec thread deletes it). ~0 when it could not be posted (the task is
// deleted). Never called on the exec thread, which would wait for itself.
DWORD HandOverTask(KxApp* app, NetworkerTask* task);

// Runs `handler` for `driver` on the control application's exec thread while the caller
// waits, and returns its value; on the exec thread itself runs it at once (waiting there
// would wait for itself). `failed` when there is no application or the task could not run.
DWORD WaitOnExec(Networker* driver, std::function<DWORD()> handler, DWORD failed);

}  // namespace QRavix::X
