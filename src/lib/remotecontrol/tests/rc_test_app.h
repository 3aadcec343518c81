#pragma once
// An application object for the remote-control tests that runs no exec loop: every event
// posted to it is recorded (code, target, values) and dropped, so a test sees exactly what
// the session and its handler asked the application to do.

#include <cstdint>
#include <mutex>
#include <vector>

#include "lib/session/app_object.h"
#include "lib/session/engine_events.h"

namespace pgr::rc_test {

class RecordingApp : public KxApp {
 public:
  struct Posted {
    std::uint32_t code;
    Kx* target;
    std::uint32_t param1;
    std::uintptr_t param4;
    void* data;
  };

  // The lists hold the test's objects: the base must not close them.
  ~RecordingApp() override { ClearLists(); }

  DWORD Open() override { return 0; }

  DWORD PostEvent(KxEvent* event) override {
    if (event == nullptr) return 1;
    {
      std::lock_guard<std::mutex> hold(lock_);
      posted_.push_back({event->code, event->target, event->param1, event->param4, event->data});
    }
    delete event;
    return 0;
  }

  std::vector<Posted> Take() {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<Posted> all;
    all.swap(posted_);
    return all;
  }

 private:
  std::mutex lock_;
  std::vector<Posted> posted_;
};

}  // namespace pgr::rc_test
