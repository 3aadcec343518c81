#pragma once
// The application's event queue: any thread posts, one thread (the exec thread) takes the
// events in the order the posts were accepted.
//
// The array grows and shrinks in steps of 128 slots; a post that cannot grow it deletes
// the event and fails, leaving the queue as it was. The consumer sleeps on a condition
// variable while the queue is empty, and a post wakes it only when it sleeps, so a burst
// of posts costs one wake.

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "lib/session/engine_events.h"
#include "lib/session/engine_object.h"
#include "platform/sys/types.h"

class KxEventQueue : public Kx {
 public:
  static constexpr DWORD kStep = 128;

  KxEventQueue() = default;
  // Deletes the events still queued.
  ~KxEventQueue() override;
  const char* GetClassName() const override { return "KxEventQueue"; }

  // 0 when queued; 1 for a null event or when the array could not grow (the event is then
  // deleted).
  DWORD Post(KxEvent* event);
  // The oldest event. Empty: null at once without `wait`; with it, sleeps until a post or
  // a Wake, and answers null when a Wake found the queue still empty.
  KxEvent* Get(bool wait);
  // Releases a consumer sleeping in Get.
  void Wake();
  // Aims every queued event at `object` at nobody (they are then dropped undelivered);
  // true when there was one.
  bool ForgetTarget(const Kx* object);
  // The same for every queued event that names `object` (KxEvent::Names).
  bool ForgetSubject(const Kx* object);
  // Takes a still-queued event out without deleting it; false when it is no longer queued.
  bool Withdraw(const KxEvent* event);
  // Deletes every queued event, newest first, and frees the array.
  void Clear();

  DWORD GetCount();
  DWORD GetCapacity();

 private:
  // Moves the events into a new array of `capacity` slots, oldest first; false when no
  // memory could be had (nothing changes then).
  bool Resize(DWORD capacity);
  KxEvent*& At(DWORD index) { return items_[(head_ + index) % capacity_]; }

  std::mutex lock_;
  std::condition_variable wake_;
  KxEvent** items_ = nullptr;
  DWORD head_ = 0;
  DWORD count_ = 0;
  DWORD capacity_ = 0;
  bool waiting_ = false;  // the consumer sleeps in Get
  bool woken_ = false;    // a Wake came for it
};
