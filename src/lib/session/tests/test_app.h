#pragma once
// A test application object and recording helpers: every event the application handles is
// recorded (code and thread), and the test can make posts fail.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "lib/base/os_lock.h"
#include "lib/session/app_object.h"
#include "lib/session/engine_events.h"

namespace pgr::session_test {

class TestApp : public KxApp {
 public:
  ~TestApp() override { StopLoop(); }

  DWORD Open() override {
    SetStatus(kx_app_status::kOpening);
    return 0;
  }

  bool ProcessEventI(KxEvent* event) override {
    {
      std::lock_guard<std::mutex> hold(recordLock_);
      events_.push_back(event->code);
    }
    return KxApp::ProcessEventI(event);
  }

  DWORD PostEvent(KxEvent* event) override {
    if (refusePosts.load()) {
      delete event;
      return 1;
    }
    return KxApp::PostEvent(event);
  }

  // Opens and starts the loop on its own thread.
  void StartLoop() {
    Open();
    ExecThread();
  }
  // Ends a running loop (a close that needs no lists) and waits for it, bounded.
  void StopLoop() {
    if (!IsExecRunning()) return;
    refusePosts.store(false);
    if (GetStatus() < kx_app_status::kClosed) {
      KxApp::PostEvent(KxEvent::NewArgs(this, kx_event::kAppClosed));
    }
    WaitExecEnded(10000);
  }

  std::vector<std::uint32_t> Events() {
    std::lock_guard<std::mutex> hold(recordLock_);
    return events_;
  }

  std::atomic<bool> refusePosts{false};

 private:
  std::mutex recordLock_;
  std::vector<std::uint32_t> events_;
};

// An engine object that counts its deaths.
class CountedKx : public Kx {
 public:
  explicit CountedKx(std::atomic<int>* deaths) : deaths_(deaths) {}
  ~CountedKx() override { ++*deaths_; }

 private:
  std::atomic<int>* deaths_;
};

// A task that runs a callable and counts how often Run and Done ran; Done does not delete
// it (tests keep it on their stack).
template <typename F>
class FnTask : public KxTask {
 public:
  explicit FnTask(F f) : f_(f) {}
  void Run() override {
    ++runs;
    f_();
  }
  void Done() override { ++dones; }
  std::atomic<int> runs{0};
  std::atomic<int> dones{0};

 private:
  F f_;
};
template <typename F>
FnTask<F> MakeTask(F f) {
  return FnTask<F>(f);
}

}  // namespace pgr::session_test
