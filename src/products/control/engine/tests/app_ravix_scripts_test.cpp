// The control's transfer scripts on the GUI thread: while a control is open its
// application object keeps the script window, so the runs of the control's Host command
// scripts, their confirmation dialogs and run windows live on the GUI thread beside the
// control's own windows; the close the GUI thread asks for gives them back to the engine's
// thread.

#include "products/control/engine/app_ravix.h"

#include <gtest/gtest.h>

#include <cstring>

#include "lib/qfm/qfm_engine.h"
#include "lib/qfm/qfm_record.h"
#include "lib/qfm/qfm_record_layouts.h"
#include "lib/qfm/qfm_script.h"
#include "lib/qfm/qfm_script_run.h"
#include "lib/qfm/tests/qfm_script_test_records.h"
#include "lib/qfm/ui/qfm_script_window.h"
#include "platform/ui/message.h"
#include "platform/ui/testing/modal_answerer.h"
#include "products/control/control_object.h"
#include "products/control/engine/tests/gui_application.h"
#include "products/control/tests/control_app_fixture.h"
#include "support/test_wait.h"

namespace {

using pgr::control_test::GuiControlTest;
using pgr::control_test::TaskRavix;
using pgr::ui::testing::ClickControl;
using pgr::ui::testing::ModalAnswerer;

class RavixScripts : public GuiControlTest<TaskRavix> {};

TEST_F(RavixScripts, TheControlsScriptsAskInTheGuiThreadsDialogs) {
  CQRavixCtrl control;
  ASSERT_NO_FATAL_FAILURE(OpenControl(control));
  ASSERT_NE(QfmScriptWindowHandle(), nullptr) << "the application started the script window";
  EXPECT_TRUE(QfmScriptLoopInUse().OnLoop()) << "the script loop is the GUI thread";

  // A Host command script's slot, opened as the control's glue opens it, settles as the GUI
  // thread runs it.
  QfmScriptNotify record;
  const QfmScriptHandle h = QfmScriptControlEx(kQfmScriptMode, "SCRIPT", &record);
  ASSERT_NE(h, 0);
  ASSERT_TRUE(pgr::test::WaitUntil(
      [&] {
        pgr::ui::PumpMessages();
        return QfmScriptExecute(h, "GET STATUS") == 0;
      },
      std::chrono::seconds(30)));

  // A run of that kind meets a file it may not replace: the question is the dialog 10031,
  // modal on the GUI thread, and its answer the run's decision.
  QfmScriptSession* run = QfmScriptRunCreate(kQfmScriptMode, 0x51000009, record, nullptr, nullptr);
  ASSERT_NE(run, nullptr);
  QfmScriptRunPretendConnected(run);
  QfmScriptRunBeginForTesting(run, "CALL QFM-LOCAL");
  QfmScriptRunReceiveForTesting(run, qfm_test::ScriptJobStarted(3));
  QfmScriptRunBeginForTesting(run, "COPY \"/a/*.*\" C:\\b\\");
  QfmScriptRunTakeSent(run);
  bool askedOnGui = false;
  {
    ModalAnswerer answerer;
    answerer.ExpectDialog(10031, [&](HWND dialog) {
      askedOnGui = pgr::ui::IsGuiThread();
      ClickControl(4400)(dialog);
    });
    QfmScriptRunReceiveForTesting(run, qfm_test::ScriptQuestion(3, 48, false));
  }
  EXPECT_TRUE(askedOnGui);
  const auto sent = QfmScriptRunTakeSent(run);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].command, kQfmCmdDecision);
  QfmRecTwoWords answer;
  std::memcpy(&answer, sent[0].payload.data(), sizeof answer);
  EXPECT_EQ(answer.second, 16u) << "skipped, as the user said";
  QfmScriptRunFree(run);

  QfmScriptClose(h);
  EXPECT_EQ(QfmOpenScriptCount(), 0u);
  CloseControl(control);
}

TEST_F(RavixScripts, TheCloseAskedOnTheGuiThreadGivesTheRunsBackToTheEngine) {
  {
    CQRavixCtrl control;
    ASSERT_NO_FATAL_FAILURE(OpenControl(control));
    ASSERT_NE(QfmScriptWindowHandle(), nullptr);
    CloseControl(control);
  }
  pgr::control_test::ReleaseControlApp();
  EXPECT_EQ(QfmScriptWindowHandle(), nullptr);
  EXPECT_FALSE(QfmScriptLoopInUse().OnLoop()) << "the engine's own thread again";
  EXPECT_FALSE(QfmGetEngineState().started);
}

}  // namespace
