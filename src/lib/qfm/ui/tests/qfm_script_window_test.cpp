// The script window: the script control's and its runs' work runs on the GUI thread once
// the window is started, and goes back to the engine's own thread when it stops.

#include "lib/qfm/ui/qfm_script_window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "lib/qfm/qfm_engine.h"
#include "lib/qfm/qfm_script.h"
#include "lib/qfm/qfm_script_run.h"
#include "platform/ui/message.h"
#include "support/test_wait.h"

namespace {

// Pumps the GUI thread until `condition` holds (bounded).
template <typename Condition>
bool ScriptWindowPumpUntil(Condition condition) {
  return pgr::test::WaitUntil([&] {
    pgr::ui::PumpMessages();
    return condition();
  }, std::chrono::seconds(30));
}

TEST(QfmScriptWindow, TheScriptLoopRunsOnTheGuiThreadWhileTheWindowStands) {
  QfmResetForTesting();
  QfmInitBlock block{};
  block.version = kQfmInitVersion;
  block.kind = 1;
  ASSERT_EQ(QfmInit(&block), 0u);
  ASSERT_TRUE(QfmScriptWindowStart());
  ASSERT_NE(QfmScriptWindowHandle(), nullptr);
  EXPECT_TRUE(QfmScriptWindowStart()) << "once is enough";

  // Work posted from another thread runs on the GUI thread.
  std::atomic<bool> ran{false};
  std::atomic<bool> onGui{false};
  std::thread poster([&] {
    QfmScriptLoopInUse().Post([&] {
      onGui = pgr::ui::IsGuiThread();
      ran = true;
    });
  });
  poster.join();
  ASSERT_TRUE(ScriptWindowPumpUntil([&] { return ran.load(); }));
  EXPECT_TRUE(onGui.load());

  // A script's lines settle only as the GUI thread runs them.
  QfmScriptNotify record;
  const QfmScriptHandle h = QfmScriptControlEx(kQfmScriptMode, "SCRIPT", &record);
  ASSERT_NE(h, 0);
  ASSERT_TRUE(ScriptWindowPumpUntil([&] { return QfmScriptExecute(h, "GET STATUS") == 0; }));
  ASSERT_EQ(QfmScriptExecute(h, "SET Delta=yes"), 0u);
  EXPECT_EQ(QfmScriptExecute(h, "GET STATUS"), kQfmScriptStateBusy) << "nothing pumped yet";
  ASSERT_TRUE(ScriptWindowPumpUntil([&] { return QfmScriptExecute(h, "GET STATUS") == 0; }));
  ASSERT_EQ(QfmScriptExecute(h, "SCRIPTEND"), 0u);
  ASSERT_TRUE(ScriptWindowPumpUntil([] { return QfmOpenScriptCount() == 0; }));

  QfmScriptWindowStop();
  EXPECT_EQ(QfmScriptWindowHandle(), nullptr);
  EXPECT_FALSE(QfmScriptLoopInUse().OnLoop()) << "the engine's own thread again";
  QfmResetForTesting();
}

}  // namespace
