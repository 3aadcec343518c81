#pragma once
// A control registered for one phonebook entry, an application that records what the
// engine posts and reports, and the readers that tell which entry a connection or gateway
// session belongs to.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "lib/session/app_object.h"
#include "lib/session/connection.h"
#include "lib/session/engine_events.h"
#include "lib/session/status_record.h"
#include "products/control/control_object.h"
#include "products/control/driver/networker.h"
#include "products/control/engine/control_handlers.h"
#include "products/control/tests/control_test_helpers.h"

namespace pgr::control_test {

class RecordingApp : public KxApp {
 public:
  struct Posted {
    std::uint32_t code, param1, param2;
  };
  struct Report {
    Kx* reporter;
    std::uint32_t kind, code;
    Kx* source;
  };
  ~RecordingApp() override { ClearLists(); }
  DWORD Open() override { return 0; }
  DWORD PostEvent(KxEvent* event) override {
    if (event == nullptr) return 1;
    {
      std::lock_guard hold(lock_);
      posted_.push_back({event->code, event->param1, event->param2});
    }
    delete event;
    return 0;
  }
  std::int32_t ReportStatus(Kx* source, std::uint32_t kind, KxErrorStatus* status) override {
    {
      std::lock_guard hold(lock_);
      reports_.push_back({source, kind, status != nullptr ? status->code : 0,
                          status != nullptr ? status->source : nullptr});
    }
    return KxApp::ReportStatus(source, kind, status);
  }
  std::vector<Posted> TakePosted() {
    std::lock_guard hold(lock_);
    return std::exchange(posted_, {});
  }
  std::vector<Report> TakeReports() {
    std::lock_guard hold(lock_);
    return std::exchange(reports_, {});
  }

 private:
  std::mutex lock_;
  std::vector<Posted> posted_;
  std::vector<Report> reports_;
};

// Entries are only compared by address.
inline int gEntryWithControl = 1;
inline int gEntryWithoutControl = 2;
inline std::mutex gEntryLock;
inline std::map<const Kx*, void*> gEntries;

inline void* ReadEntry(Kx* object) {
  std::lock_guard hold(gEntryLock);
  const auto found = gEntries.find(object);
  return found != gEntries.end() ? found->second : nullptr;
}

class ControlGlueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QRavixModule::Instance().SetOwnerLookup([this](KxEnginePhonebookEntry* entry) -> CQRavixCtrl* {
      return static_cast<void*>(entry) == &gEntryWithControl ? &control : nullptr;
    });
    KxSetConnectionEntryReader(&ReadEntry);
    KxSetGatewaySessionEntryReader(&ReadEntry);
  }
  void TearDown() override {
    QRavixModule::Instance().SetOwnerLookup(nullptr);
    KxSetConnectionEntryReader(nullptr);
    KxSetGatewaySessionEntryReader(nullptr);
    std::lock_guard hold(gEntryLock);
    gEntries.clear();
  }
  static void SetEntry(const Kx* object, void* entry) {
    std::lock_guard hold(gEntryLock);
    gEntries[object] = entry;
  }
  QRavix::X::Networker& Driver() { return control.GetNetworker(); }

  RecordingApp app;
  CQRavixCtrl control;
};

}  // namespace pgr::control_test
