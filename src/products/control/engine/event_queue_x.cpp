#include "products/control/engine/event_queue_x.h"

#include <chrono>

KxEventQueueX::~KxEventQueueX() {
  for (KxEvent* event : events_) delete event;
}

void KxEventQueueX::Post(KxEvent* event) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    events_.push_back(event);
  }
  posted_.notify_one();
}

KxEvent* KxEventQueueX::Get(DWORD milliseconds) {
  std::unique_lock<std::mutex> hold(lock_);
  const std::uint64_t wakes = wakes_;
  const auto ready = [&] { return !events_.empty() || wakes_ != wakes; };
  if (milliseconds == kInfinite)
    posted_.wait(hold, ready);
  else
    posted_.wait_for(hold, std::chrono::milliseconds(milliseconds), ready);
  if (events_.empty()) return nullptr;
  KxEvent* event = events_.front();
  events_.pop_front();
  return event;
}

void KxEventQueueX::Wake() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    ++wakes_;
  }
  posted_.notify_all();
}

bool KxEventQueueX::ForgetTarget(const Kx* object) {
  if (object == nullptr) return false;
  std::lock_guard<std::mutex> hold(lock_);
  bool found = false;
  for (KxEvent* event : events_) {
    if (event != nullptr && event->target == object) {
      event->target = nullptr;
      found = true;
    }
  }
  return found;
}

DWORD KxEventQueueX::GetCount() {
  std::lock_guard<std::mutex> hold(lock_);
  return static_cast<DWORD>(events_.size());
}
