// The script window: the script control's and its runs' work runs on the GUI thread once
// the window is started, and goes back to the engine's own thread when it stops.

#include "lib/qfm/ui/qfm_script_window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "lib/qfm/qfm_engine.h"
#include "lib/qfm/qfm_script.h"
#include "lib/qfm/qfm_script_run.h"
#include "lib/base/os_ini.h"
#include "platform/sys/ini.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/message.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"
#include <QApplication>
#include <QWidget>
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

// The run window of a run, when [QFM] "ShowScriptDebug" asks for it: shown while the run
// lives, with a line per statistics line, and gone with the run.
HWND ScriptWindowShownRunWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->isVisible() && widget->windowTitle() == QStringLiteral("File transfer script"))
      return pgr::ui::WindowOf(widget);
  }
  return nullptr;
}

TEST(QfmScriptWindow, ShowScriptDebugShowsEachRunsWindowWithItsLines) {
  QfmResetForTesting();
  ASSERT_TRUE(QfmScriptWindowStart());
  QfmScriptSession* hidden = QfmScriptRunCreate(0, 0x51000003, QfmScriptNotify{}, nullptr, nullptr);
  ASSERT_NE(hidden, nullptr);
  EXPECT_EQ(ScriptWindowShownRunWindow(), nullptr) << "not asked for";
  QfmScriptRunFree(hidden);

  ASSERT_TRUE(WritePrivateProfileStringA("QFM", "ShowScriptDebug", "1", OsIniPathA()));
  QfmScriptSession* run = QfmScriptRunCreate(0, 0x51000004, QfmScriptNotify{}, nullptr, nullptr);
  ASSERT_NE(run, nullptr);
  WritePrivateProfileStringA("QFM", "ShowScriptDebug", nullptr, OsIniPathA());
  HWND window = ScriptWindowShownRunWindow();
  ASSERT_NE(window, nullptr);
  QfmScriptRunBeginForTesting(run, "SET Delta=Yes LoginPassword=x");  // a syntax error
  const auto lines = SendDlgItemMessageW(window, 1000, LB_GETCOUNT, 0, 0);
  EXPECT_EQ(static_cast<std::size_t>(lines), QfmScriptStatistics(0x51000004).size());
  EXPECT_GE(lines, 3);
  QfmScriptRunFree(run);
  pgr::ui::PumpMessages();
  EXPECT_FALSE(IsWindow(window));
  QfmScriptWindowStop();
  QfmResetForTesting();
}

}  // namespace
