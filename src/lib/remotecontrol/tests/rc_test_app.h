#pragma once
// An application object for the remote-control tests that runs no exec loop: every event
// posted to it is recorded (code, target, values) and dropped, so a test sees exactly what
// the session and its handler asked the application to do.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <mutex>
#include <vector>

#include "lib/remotecontrol/rc_session.h"
#include "lib/session/app_object.h"
#include "lib/session/engine_events.h"
#include "lib/session/phonebook_entry_engine.h"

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

// A session whose name search stands still until the test lets it go, or, when it
// honours cancelling, until a close cancels it.
class GatedSession : public KxSessionSingleClientRc {
 public:
  std::atomic<bool> entered{false};
  std::atomic<bool> release{false};
  std::atomic<bool> honourCancel{true};
  std::mutex nameLock;
  std::vector<std::string> names;

  // The search below reads this object's own members: its thread leaves before they go.
  ~GatedSession() override {
    release = true;
    while (!WaitOpenThread(1000)) {
    }
  }

 protected:
  KxStationList* SearchHost(DWORD, const char* name, bool, DWORD, DWORD, DWORD,
                            DWORD) override {
    {
      std::lock_guard<std::mutex> hold(nameLock);
      names.emplace_back(name != nullptr ? name : "(null)");
    }
    entered = true;
    while (!release.load() && !(honourCancel.load() && searchCancelled_.load())) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return nullptr;
  }
  void CloseSleep(DWORD) override {}
};

inline KxEnginePhonebookEntry* EntryNamed(const char* name, const char* address) {
  auto* entry = new KxEnginePhonebookEntry();
  if (name != nullptr) entry->SetHostName(KxString(name, true));
  if (address != nullptr) entry->SetAddress(KxString(address, true));
  return entry;
}

inline bool Listed(KxApp& app, KxSession* session) {
  const auto sessions = app.GetSessions();
  return std::find(sessions.begin(), sessions.end(), session) != sessions.end();
}

}  // namespace pgr::rc_test
