#pragma once
// A driver task that holds the exec worker until the test lets it go, so that a test can
// keep the application's worker busy (or never ending) at the moment it chooses.

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "products/control/driver/networker_task.h"

class Gate {
 public:
  void Enter() {
    std::unique_lock hold(lock_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(hold, [&] { return open_; });
  }
  bool WaitEntered() {
    std::unique_lock hold(lock_);
    return changed_.wait_for(hold, std::chrono::seconds(30), [&] { return entered_; });
  }
  void Open() {
    std::lock_guard hold(lock_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool open_ = false;
};

class GateTask : public QRavix::X::NetworkerTask {
 public:
  explicit GateTask(Gate* gate) : gate_(gate) {}
  DWORD Run() override {
    gate_->Enter();
    return 0;
  }

 private:
  Gate* gate_;
};
