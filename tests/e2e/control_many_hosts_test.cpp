// Several Hosts on one machine at once: test Hosts on the same address with names, ports and
// station addresses of their own, each reached by a control of its own. Every session is up
// at the same time, each control called its own Host's station (not the first one that
// answered on any line), and each Host ends when its own Guest hangs up.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "control_e2e_fixture.h"
#include "host_fleet.h"
#include "lib/qel/qel_config.h"
#include "lib/session/phonebook_entry_engine.h"
#include "products/control/control_object.h"
#include "products/control/engine/app_ravix.h"
#include "products/control/engine/connect_face.h"
#include "products/control/driver/networker.h"
#include "shared_script.h"
#include "trace_capture.h"

namespace pgr::e2e {
namespace {

using namespace std::chrono_literals;

bool ManyHostsCalled(CQRavixCtrl& control, const std::string& name) {
  for (const std::string& n : control.GetNetworker().CallNames()) {
    if (n == name) return true;
  }
  return false;
}

// A station address of the transcript ("5258C42D3872") as the Guest's trace writes the
// node of the station it calls ("5258 C42D 3872").
std::string TracedNode(const std::string& address) {
  return address.substr(0, 4) + " " + address.substr(4, 4) + " " + address.substr(8, 4);
}

class ControlManyHosts : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OpenControlStation(qtl_, qtlOpen_, "control-many-hosts"));
    ASSERT_EQ(QRavixModule::Instance().AddAppRef(), 0u);
    QelSetMinAlgChoice(kQelAlgNone);
  }
  void TearDown() override {
    for (auto& control : controls_) control->GetNetworker().SetSession(nullptr);
    if (QRavixModule::Instance().GetApp() != nullptr) {
      EXPECT_EQ(QRavixModule::Instance().ReleaseApp(), 0u);
    }
    QRavixModule::Instance().SetAppFactory(nullptr);
    if (qtlOpen_) qtl_.Close();
    std::string why;
    fleet_.FinishAll(HasFailure() ? 3000 : 20000, &why);
    if (HasFailure()) ADD_FAILURE() << Calls() << fleet_.Transcripts();
  }

  // `count` Hosts with `script` and a control for each, each control connecting to its Host.
  void StartAndConnect(std::size_t count, const pgr_testhost::HostFleet::ScriptFor& script) {
    std::string why;
    ASSERT_TRUE(fleet_.Start(count, script, &why)) << why;
    for (std::size_t i = 0; i < count; ++i) {
      controls_.push_back(std::make_unique<DesktopCtrl>());
      QRavix::X::ControlConnectProperties ports;
      ports.remotePort = fleet_.port(i);
      QRavix::X::SetControlConnectProperties(*controls_[i], ports);
      auto* entry = new KxEnginePhonebookEntry();
      entry->SetProfile(KxString("LAN (TCP)", true));
      entry->SetAddress(KxString("127.0.0.1", true));
      entry->SetDescription(KxString("test Host", true));
      ASSERT_EQ(controls_[i]->GetNetworker().Connect(entry, 53), 0u);
    }
  }

  // Runs the controls' UI tasks until `done`.
  bool Pump(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      for (auto& control : controls_) control->RunUiTasks();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(2ms);
    }
  }
  bool AllCleared() {
    for (auto& control : controls_) {
      if (!ManyHostsCalled(*control, "OnClientClearedToGoRcPost")) return false;
    }
    return true;
  }
  // Whether every Host's transcript has come as far as `text` (read a little at a time, so
  // that the controls' tasks keep running meanwhile).
  bool AllHostsAt(const std::string& text) {
    bool all = true;
    for (std::size_t i = 0; i < fleet_.size(); ++i) all = fleet_.host(i).WaitFor(text, 5) && all;
    return all;
  }

  // Every Host noted a station address of its own, and the Guest called each of them.
  void ExpectEachHostCalledAtItsOwnStation() {
    EXPECT_TRUE(fleet_.StationAddressesDistinct()) << fleet_.Transcripts();
    const std::string text = trace_.Text();
    const std::string mark = "Direct Call specified:";
    for (const std::string& address : fleet_.StationAddresses()) {
      ASSERT_EQ(address.size(), 12u);
      // The call names the net, then the node.
      bool called = false;
      for (std::size_t at = text.find(mark); at != std::string::npos && !called; at = text.find(mark, at + 1))
        called = text.compare(at + mark.size() + 5, 14, TracedNode(address)) == 0;
      EXPECT_TRUE(called) << "no call to the station " << address;
    }
  }
  // The last control goes: the application hangs every session up, and each Host ends
  // with its own Guest's hang-up.
  void EndAllAndExpectHostsDone() {
    for (auto& control : controls_) control->GetNetworker().SetSession(nullptr);
    EXPECT_EQ(QRavixModule::Instance().ReleaseApp(), 0u);
    std::string why;
    EXPECT_TRUE(fleet_.FinishAll(20000, &why)) << why;
  }

  std::string Calls() {
    std::string out;
    for (std::size_t i = 0; i < controls_.size(); ++i) {
      out += "control " + std::to_string(i + 1) + ":";
      for (const std::string& n : controls_[i]->GetNetworker().CallNames()) out += " " + n;
      out += "\n";
    }
    return out;
  }

  KxQtl qtl_;
  bool qtlOpen_ = false;
  std::vector<std::unique_ptr<DesktopCtrl>> controls_;
  pgr_testhost::HostFleet fleet_;
  TraceCapture trace_;
};

// Two Hosts on one machine, both connected before either session ends: both are cleared to
// go and stay up together.
TEST_F(ControlManyHosts, TwoHostsOnOneMachineAreReachedAtOnce) {
  ASSERT_NO_FATAL_FAILURE(StartAndConnect(2, [](std::size_t) {
    return "expect dispatch code=1 type=6\nsend dispatch answer=1 version=6\n"
           "expect guestinit type=6\nexpect crypt keyed=1\n"
           "send initinfo " + kNoLogin + "\nexpect hangup\n";
  }));
  ASSERT_TRUE(Pump([&] { return AllCleared() && AllHostsAt("NOTE station address"); })) << Calls();
  for (auto& control : controls_) {
    EXPECT_FALSE(ManyHostsCalled(*control, "OnSessionDeleted")) << "both sessions stay up\n" << Calls();
    EXPECT_GE(control->GetNetworker().GetSessionStatus(), 3);
  }
  ExpectEachHostCalledAtItsOwnStation();
  EndAllAndExpectHostsDone();
}

// The fleet's own road: four Hosts, each with a moving picture, four controls at once;
// every Host served its screen and kept sending frames until its Guest hung up.
TEST_F(ControlManyHosts, FourHostsWithMovingScreensServeFourControlsAtOnce) {
  pgr_testhost::FleetScreen screen;
  screen.width = 320;
  screen.height = 240;
  screen.everyMs = 20;
  ASSERT_NO_FATAL_FAILURE(StartAndConnect(4, pgr_testhost::HostFleet::MovingScreen(screen)));
  ASSERT_TRUE(Pump([&] { return AllCleared() && AllHostsAt("send screen: sent"); })) << Calls();
  for (auto& control : controls_) EXPECT_FALSE(ManyHostsCalled(*control, "OnSessionDeleted")) << Calls();
  ExpectEachHostCalledAtItsOwnStation();
  EndAllAndExpectHostsDone();
  for (std::size_t i = 0; i < fleet_.size(); ++i) {
    EXPECT_TRUE(fleet_.host(i).Has("send screenstream: the Guest ended the call after")) << fleet_.host(i).Transcript();
  }
}

}  // namespace
}  // namespace pgr::e2e
