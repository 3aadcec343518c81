#pragma once
// A wait hook for tests: serves work queued from other threads while its thread waits, as
// the GUI thread does, and tells the test when the thread has entered a wait (a wait asks
// HasWork just before it sleeps).

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/sys/sync.h"

namespace pgr::test {

class WorkQueueHook : public pgr::sys::WaitHook {
 public:
  bool HasWork() override {
    entered_.store(true);
    entered_.notify_all();
    std::lock_guard lock(mutex_);
    return !work_.empty();
  }
  void Serve() override {
    std::vector<std::function<void()>> work;
    {
      std::lock_guard lock(mutex_);
      work.swap(work_);
    }
    for (auto& w : work) w();
  }
  void Queue(std::function<void()> w) {
    std::lock_guard lock(mutex_);
    work_.push_back(std::move(w));
  }
  void AwaitEntered() { entered_.wait(false); }

 private:
  std::atomic<bool> entered_{false};
  std::mutex mutex_;
  std::vector<std::function<void()>> work_;
};

}  // namespace pgr::test
