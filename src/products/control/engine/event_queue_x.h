#pragma once
// The control application's own event queue: any thread posts, the control application's
// exec worker takes the events in the order the posts were accepted. A null event is queued
// like any other and taken as "no event".

#include <condition_variable>
#include <cstdint>
#include <deque>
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
  // Aims queued events at `object` at nobody; true when there was one.
  bool ForgetTarget(const Kx* object);
  DWORD GetCount();

 private:
  std::mutex lock_;
  std::condition_variable posted_;
  std::deque<KxEvent*> events_;
  std::uint64_t wakes_ = 0;
};
