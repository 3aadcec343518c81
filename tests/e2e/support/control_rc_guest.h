// The Guest application the control's remote-control end-to-end tests drive: a real
// remote-control session to the test Host, with no drawing window, which the test then
// binds to the control's driver.

#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "guest_on_test_station.h"
#include "lib/kx/kx_phonebook_entry.h"
#include "lib/remotecontrol/app/app_guest.h"
#include "lib/remotecontrol/rc_handler.h"
#include "lib/remotecontrol/rc_session.h"
#include "lib/session/phonebook_entry_engine.h"
#include "lib/session/session_object.h"
#include "support/test_wait.h"

namespace pgr::e2e {

class ControlRcGuest : public pgr::e2e::GuestOnTestStation {
 public:
  // `settings` names the Guest's settings folder, one per test program part.
  explicit ControlRcGuest(const char* settings) : settings_(settings) {}
  ~ControlRcGuest() override { Shut(); }

  DWORD AdjustConnectSettings(KxEnginePhonebookEntry*, KxConnectSettings* settings) override {
    settings->remotePort = hostPort;
    return 0;
  }
  KxWindow* OnStartGuiRc(KxSessionSingleClientRc* rc) override {
    session.store(rc);
    return nullptr;
  }
  bool Start(std::string* error) {
    UseSettings(settings_, 12);  // reconn_never
    return OpenOnTestStation(error);
  }
  DWORD Begin() {
    struct Begin : KxTask {
      ControlRcGuest* app;
      DWORD result = ~DWORD{0};
      void Run() override {
        auto* entry = new KxEnginePhonebookEntry();
        entry->SetProfile(KxString("LAN (TCP)", true));
        entry->SetAddress(KxString("127.0.0.1", true));
        result = app->NewSession(entry, kx_rc_kind::kRemoteControl);
      }
      void Done() override {}
    } task;
    task.app = this;
    if (RunTaskSync(&task) != 0) return ~DWORD{0};
    return task.result;
  }
  void Shut() { CloseOnTestStation(); }

  // The session once it is cleared to go; null when it was not within `limit`.
  KxSessionSingleClientRc* WaitCleared(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    KxSessionSingleClientRc* rc = nullptr;
    const bool cleared = pgr::test::WaitUntil(
        [&] {
          rc = session.load();
          return rc != nullptr && rc->GetStatus() >= kx_session_status::kClearedToGo;
        },
        limit);
    return cleared ? rc : nullptr;
  }

  std::atomic<std::uint16_t> hostPort{0};
  std::atomic<KxSessionSingleClientRc*> session{nullptr};

 private:
  const char* settings_;
};

}  // namespace pgr::e2e
