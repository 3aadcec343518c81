#pragma once
// The control application's own event queue: any thread posts, the control application's
// exec worker takes the events in the order the posts were accepted. A null event is queued
// like any other and taken as "no event".
//
// The consumer waits on a condition over the list itself rather than on a counting
// semaphore: a capped count would leave pushes beyond the cap uncounted, and a consumer
// could sleep while they sit in the list.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include "lib/session/engine_events.h"
#include "lib/session/engine_object.h"
#include "platform/sys/types.h"

class KxEventQueueX {
 public:
  KxEventQueueX() = default;
  // Deletes the events still queued.
  ~KxEventQueueX();
  KxEventQueueX(const KxEventQueueX&) = delete;
  KxEventQueueX& operator=(const KxEventQueueX&) = delete;

  // Appends the event; never refuses (the count is not capped, so no post is stranded).
  void Post(KxEvent* event);
  // The oldest event. Waits at most `milliseconds` (kInfinite: until a post or a Wake);
  // null when the wait ended with nothing queued, or when the oldest entry was null.
  static constexpr DWORD kInfinite = 0xFFFFFFFFu;
  KxEvent* Get(DWORD milliseconds);
  // Releases a consumer waiting in Get (it answers null when nothing is queued).
  void Wake();
  // The same under the names the exec thread knows: Push appends; Pop waits at most
  // `milliseconds` and, when that wait ends with nothing queued and the time-out was not
  // 0, runs one idle step (the installation id's state machine, KxInstallIdStep) before
  // answering null. Pop(0) on an empty queue answers null at once, without the step.
  void Push(KxEvent* event) { Post(event); }
  KxEvent* Pop(DWORD milliseconds);
  // What Pop's idle step runs (null: KxInstallIdStep). For tests.
  void SetIdleStep(std::function<void()> step);

  // Aims queued events at `object` at nobody; true when there was one.
  bool ForgetTarget(const Kx* object);
  bool ForgetSubject(const Kx* object);
  // Takes the event out of the queue; true when it was queued.
  bool Withdraw(const KxEvent* event);
  DWORD GetCount();

 private:
  // Waits up to `milliseconds` for an event or a wake and takes the first event, if any;
  // `timedOut` (may be null) says the wait ended with neither.
  KxEvent* TakeLocked(std::unique_lock<std::mutex>& hold, DWORD milliseconds, bool* timedOut);

  std::mutex lock_;
  std::condition_variable posted_;
  std::deque<KxEvent*> events_;
  std::uint64_t wakes_ = 0;
  std::function<void()> idleStep_;
};
