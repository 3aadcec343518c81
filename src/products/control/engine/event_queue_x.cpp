#include "products/control/engine/event_queue_x.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "lib/base/kx_install_id.h"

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

KxEvent* KxEventQueueX::TakeLocked(std::unique_lock<std::mutex>& hold, DWORD milliseconds,
                                   bool* timedOut) {
  const std::uint64_t wakes = wakes_;
  const auto ready = [&] { return !events_.empty() || wakes_ != wakes; };
  if (milliseconds == kInfinite)
    posted_.wait(hold, ready);
  else
    posted_.wait_for(hold, std::chrono::milliseconds(milliseconds), ready);
  if (timedOut != nullptr) *timedOut = events_.empty() && wakes_ == wakes;
  if (events_.empty()) return nullptr;
  KxEvent* event = events_.front();
  events_.pop_front();
  return event;
}

KxEvent* KxEventQueueX::Get(DWORD milliseconds) {
  std::unique_lock<std::mutex> hold(lock_);
  return TakeLocked(hold, milliseconds, nullptr);
}

KxEvent* KxEventQueueX::Pop(DWORD milliseconds) {
  bool idle = false;
  KxEvent* event = nullptr;
  std::function<void()> step;
  {
    std::unique_lock<std::mutex> hold(lock_);
    bool timedOut = false;
    event = TakeLocked(hold, milliseconds, &timedOut);
    if (event == nullptr && milliseconds != 0 && timedOut) {
      idle = true;
      step = idleStep_;
    }
  }
  // Outside the lock: the step may take its time, and producers go on meanwhile.
  if (idle) {
    if (step)
      step();
    else
      KxInstallIdStep();
  }
  return event;
}

void KxEventQueueX::SetIdleStep(std::function<void()> step) {
  std::lock_guard<std::mutex> hold(lock_);
  idleStep_ = std::move(step);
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

bool KxEventQueueX::ForgetSubject(const Kx* object) {
  std::lock_guard<std::mutex> hold(lock_);
  bool found = false;
  for (KxEvent* event : events_) {
    if (event != nullptr && event->target != nullptr && event->Names(object)) {
      event->target = nullptr;
      found = true;
    }
  }
  return found;
}

bool KxEventQueueX::Withdraw(const KxEvent* event) {
  std::lock_guard<std::mutex> hold(lock_);
  const auto it = std::find(events_.begin(), events_.end(), event);
  if (it == events_.end()) return false;
  events_.erase(it);
  return true;
}

DWORD KxEventQueueX::GetCount() {
  std::lock_guard<std::mutex> hold(lock_);
  return static_cast<DWORD>(events_.size());
}
