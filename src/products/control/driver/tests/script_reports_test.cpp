// The file transfer engine's reports of a Host command script reach the driver that runs
// it: through the control application's session call-backs, by the file copy's job number
// or else by the script session the driver runs, on the control's thread; the driver then
// records the outcome, moves an inventory on and ends the script with its event. Reports
// for a script that is over reach nobody.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "lib/qfm/qfm_engine.h"
#include "lib/session/phonebook_entry_engine.h"
#include "platform/ui/message.h"
#include "products/control/com/sabrel_enums.h"
#include "products/control/control_object.h"
#include "products/control/driver/networker.h"
#include "products/control/driver/tests/recording_script_engine.h"
#include "products/control/engine/app_ravix.h"
#include "products/control/engine/tests/gui_application.h"
#include "products/control/engine/tests/transfer_start.h"
#include "products/control/engine/transfer_face.h"
#include "products/control/tests/control_app_fixture.h"
#include "products/control/tests/raised_lines.h"

namespace {

using pgr::control_test::TestRavix;

using QRavix::X::Networker;
using pgr::test::RecordingEngine;

class ScriptReports : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureGuiApplication();
    ASSERT_NO_FATAL_FAILURE(StartTransferEngineForApp());
    ASSERT_TRUE(control_.CreateTaskWindow());
    app_.RegisterControl(&entry_, &control_);
    engine_.folder = u"/tmp/";
    engine_.facts.session = true;
    engine_.facts.privileges = ~0;
    engine_.facts.canInventory = true;
    // A file copy's number goes into the application's job map, as the engine's own
    // services do.
    engine_.onRegister = [this](std::uint32_t id, std::uint32_t instance, CQRavixCtrl* control) {
      app_.AddTransferJob(id, instance, control);
    };
    N().SetScriptServices(&engine_);
    N().SetSessionStatus(QRavix::X::kx_status::kRcRunning);
    Raised();
  }
  void TearDown() override {
    Raised();
    N().SetScriptServices(nullptr);
    control_.DestroyTaskWindow();
    QRavix::X::ForgetTransferFace(control_);
    QfmResetForTesting();
  }
  Networker& N() { return control_.GetNetworker(); }
  // The script and inventory events raised since the last call, "name values 'texts'".
  std::vector<std::string> Raised() {
    for (int round = 0; round < 10; ++round) pgr::ui::PumpMessages();
    return pgr::test::TakeScriptEvents(control_);
  }
  // The engine's session for the driver's running script (no job number).
  QfmSession RunningScript(std::uint32_t code) {
    QfmSession session;
    session.jobHandle = static_cast<std::uintptr_t>(N().CurrentScript());
    session.sessionValue = code;
    return session;
  }

  TestRavix app_;
  KxEnginePhonebookEntry entry_;
  CQRavixCtrl control_;
  RecordingEngine engine_;
};

TEST_F(ScriptReports, AScriptsOutcomeAndEndComeFromTheEnginesStateReports) {
  ASSERT_EQ(N().n_thread_ScriptExecuteCommand(3), 0u);
  ASSERT_NE(N().CurrentScript(), 0);
  QfmSession failed = RunningScript(21);
  QfmDeliverState(&failed, 14, 3);
  QfmSession ended = RunningScript(1001);
  QfmDeliverState(&ended, 0, 0);
  EXPECT_EQ(Raised(), std::vector<std::string>{"OnScriptOperationResult 14 3 0"});
  EXPECT_EQ(N().CurrentScript(), 0);

  // Late reports of that script: no driver runs it any more.
  QfmDeliverState(&ended, 0, 0);
  QfmDeliverProgress(&ended, QfmProgress{{0, 36, 0, 0}});
  EXPECT_TRUE(Raised().empty());
  EXPECT_EQ(QRavix::X::TakeTransferFaceCalls(control_).driverCalls.size(), 2u)
      << "only the two reports of the running script reached the driver";
}

TEST_F(ScriptReports, AFileCopyIsFoundByItsJobNumberAndEndsWithItsInstance) {
  ASSERT_EQ(N().n_thread_ScriptTransferFile(u"/tmp/a", u"C:\\a", true, 42), 0u);
  const std::uint32_t job = engine_.lastRecord.transferId;
  ASSERT_NE(job, 0u);
  QfmSession copy;
  copy.jobNumber = job;  // the engine's own job handle for the copy
  copy.jobHandle = 0x5150;
  copy.sessionValue = 1001;
  QfmDeliverState(&copy, 0, 0);
  EXPECT_EQ(Raised(), std::vector<std::string>{"OnScriptOperationResult 0 0 42"});
  EXPECT_EQ(N().CurrentScript(), 0);
}

TEST_F(ScriptReports, AnInventoryMovesOnWithTheEnginesProgressReports) {
  ASSERT_EQ(N().n_thread_GetInventory(0x10), 0u);
  QfmSession inventory = RunningScript(0);
  auto progress = [&](std::uint32_t code, std::uint32_t count) {
    QfmDeliverProgress(&inventory, QfmProgress{{99, code, 0, count}});
  };
  progress(3, 1000);  // the total
  progress(6, 400);   // bytes on their way
  progress(2, 0);     // progress without bytes
  progress(36, 0);    // the end
  const std::vector<std::string> raised = Raised();
  ASSERT_EQ(raised.size(), 3u);
  EXPECT_EQ(raised[0], "OnInventoryProgress 600 1000");
  EXPECT_EQ(raised[1], "OnInventoryProgress 600 1000");
  EXPECT_EQ(raised[2].rfind("OnInventoryFile 0 '/tmp/inventory", 0), 0u) << raised[2];
  EXPECT_EQ(N().CurrentScript(), 0);
}

}  // namespace
