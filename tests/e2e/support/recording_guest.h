#pragma once
// The Guest application recording what it sees, for the end-to-end tests: every event code
// (with the status and progress reports' numbers), how many remote-control sessions it
// made and how each ended. `Base` is the Guest application the test starts.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "lib/remotecontrol/app/app_guest.h"
#include "lib/remotecontrol/rc_session.h"
#include "lib/session/engine_events.h"
#include "lib/session/engine_object.h"

namespace pgr::e2e {

template <class Base>
class RecordingGuest : public Base {
 public:
  bool ProcessEventI(KxEvent* event) override {
    if (event != nullptr) {
      std::lock_guard<std::mutex> hold(lock_);
      events_.push_back(event->code);
      if (event->code == kx_event::kStatusReport || event->code == kx_event::kProgressReport) {
        reports_.push_back(event->param2);
      }
    }
    return Base::ProcessEventI(event);
  }
  void OnSessionCreated(KxSessionSingleClientRc* session, std::int32_t type, const KxString* address,
                        const KxString* description) override {
    ++made;
    Base::OnSessionCreated(session, type, address, description);
  }
  void OnSessionEnded(KxSession* session) override {
    if (KxIsClass(session, "KxSessionSingleClientRc")) {
      std::lock_guard<std::mutex> hold(lock_);
      endReasons_.push_back(static_cast<KxSessionSingleClientRc*>(session)->GetEndReason());
    }
    Base::OnSessionEnded(session);
  }

  std::vector<std::uint32_t> Events() {
    std::lock_guard<std::mutex> hold(lock_);
    return events_;
  }
  std::vector<DWORD> EndReasons() {
    std::lock_guard<std::mutex> hold(lock_);
    return endReasons_;
  }
  std::vector<std::uint32_t> Reports() {
    std::lock_guard<std::mutex> hold(lock_);
    return reports_;
  }

  std::atomic<int> made{0};

 protected:
  // Also guards what a derived test application records beside these.
  std::mutex lock_;
  std::vector<std::uint32_t> events_;

 private:
  std::vector<DWORD> endReasons_;
  std::vector<std::uint32_t> reports_;
};

}  // namespace pgr::e2e
