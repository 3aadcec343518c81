// The script window: the script control's and its runs' work runs on the GUI thread once
// the window is started, and goes back to the engine's own thread when it stops.

#include "lib/qfm/ui/qfm_script_window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "lib/qfm/qfm_engine.h"
#include "lib/qfm/qfm_script.h"
#include "lib/qfm/qfm_script_run.h"
#include "lib/qfm/tests/qfm_script_test_records.h"
#include "lib/qfm/ui/tests/qfm_ui_test_screens.h"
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

// A Guest's engine (kind 1: with the script control area) and the script window.
void ScriptWindowStartEngine() {
  QfmResetForTesting();
  QfmInitBlock block{};
  block.version = kQfmInitVersion;
  block.kind = 1;
  ASSERT_EQ(QfmInit(&block), 0u);
  ASSERT_TRUE(QfmScriptWindowStart());
}

TEST(QfmScriptWindow, TheScriptLoopRunsOnTheGuiThreadWhileTheWindowStands) {
  ASSERT_NO_FATAL_FAILURE(ScriptWindowStartEngine());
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

// ---- the GUI thread waits for its own lines ----

std::atomic<std::int64_t> g_scriptWindowClock{0};
std::int64_t ScriptWindowClock() { return g_scriptWindowClock.load(); }

bool ScriptWindowHasStat(QfmScriptHandle h, const std::string& text) {
  for (const QfmScriptStat& st : QfmScriptStatistics(h))
    if (st.text.find(text) != std::string::npos) return true;
  return false;
}

// The engine, the window and a script whose lines wait (instance bit 0x10), on the test's
// clock.
void ScriptWindowOpenWaiting(QfmScriptHandle* h) {
  ASSERT_NO_FATAL_FAILURE(ScriptWindowStartEngine());
  g_scriptWindowClock.store(1'800'000'000);
  QfmScriptSetClock(&ScriptWindowClock);
  QfmScriptNotify record;
  *h = QfmScriptControlEx(kQfmScriptMode | kQfmScriptWaitBit, "SCRIPT", &record);
  ASSERT_NE(*h, 0);
  ASSERT_TRUE(ScriptWindowPumpUntil([&] { return QfmScriptExecute(*h, "GET STATUS") == 0; }));
}

// The COM side's wait (instance bit 0x10) on the GUI thread, which is the script loop: the
// line's end comes from work another thread posts while the caller waits, and the wait
// answers the line's result, not 0 at once.
TEST(QfmScriptWindow, AWaitingLineOfTheGuiThreadKeepsTheLoopGoingUntilItsEnd) {
  QfmScriptHandle h = 0;
  ASSERT_NO_FATAL_FAILURE(ScriptWindowOpenWaiting(&h));

  // Another thread moves the run's clock past the WAIT once the line has begun, and posts
  // the timer's step: only a loop that goes on running serves it.
  std::thread clock([&] {
    if (!pgr::test::WaitUntil([&] { return ScriptWindowHasStat(h, "WAIT"); }, std::chrono::seconds(30))) return;
    g_scriptWindowClock.fetch_add(60);
    QfmScriptLoopInUse().Post([] { QfmScriptTimerStep(); });
  });
  EXPECT_EQ(QfmScriptExecute(h, "WAIT 00:00:30 /Delay"), 0u) << "the WAIT's own end";
  clock.join();
  EXPECT_EQ(QfmScriptExecute(h, "GET STATUS"), 0u) << "the line had ended when the call returned";
  EXPECT_EQ(QfmScriptExecute(h, "SET Nonsense=1"), kQfmScriptSyntax) << "a failing line's code";

  QfmScriptClose(h);
  EXPECT_EQ(QfmOpenScriptCount(), 0u) << "the close waited on the GUI thread too";
  QfmScriptSetClock(nullptr);
  QfmScriptWindowStop();
  QfmResetForTesting();
}

// The window stopped while the GUI thread waits for a line: the line ends on the engine's
// thread, and the wait still answers its result.
TEST(QfmScriptWindow, AWaitOutlivesTheWindowStoppedMeanwhile) {
  QfmScriptHandle h = 0;
  ASSERT_NO_FATAL_FAILURE(ScriptWindowOpenWaiting(&h));
  std::atomic<bool> stopped{false};
  std::thread other([&] {
    if (!pgr::test::WaitUntil([&] { return ScriptWindowHasStat(h, "WAIT"); }, std::chrono::seconds(30))) return;
    QfmScriptLoopInUse().Post([&] {
      QfmScriptWindowStop();
      stopped = true;
    });
    if (!pgr::test::WaitUntil([&] { return stopped.load(); }, std::chrono::seconds(30))) return;
    g_scriptWindowClock.fetch_add(60);
    QfmScriptLoopInUse().Post([] { QfmScriptTimerStep(); });
  });
  EXPECT_EQ(QfmScriptExecute(h, "WAIT 00:00:30 /Delay"), 0u);
  other.join();
  EXPECT_TRUE(stopped.load());
  EXPECT_EQ(QfmScriptWindowHandle(), nullptr);
  QfmScriptClose(h);
  EXPECT_EQ(QfmOpenScriptCount(), 0u);
  QfmScriptSetClock(nullptr);
  QfmResetForTesting();
}

// The stop: work still queued for the window runs on the engine's thread afterwards, and a
// stop asked from another thread happens when the GUI thread next takes its messages.
TEST(QfmScriptWindow, StoppingHandsQueuedWorkToTheEnginesThread) {
  QfmResetForTesting();
  ASSERT_TRUE(QfmScriptWindowStart());
  std::atomic<bool> ran{false};
  std::atomic<bool> onGui{true};
  PostQuitMessage(5);
  QfmScriptLoopInUse().Post([&] {
    onGui = pgr::ui::IsGuiThread();
    ran = true;
  });
  QfmScriptWindowStop();
  ASSERT_TRUE(pgr::test::WaitUntil([&] { return ran.load(); }, std::chrono::seconds(30)));
  EXPECT_FALSE(onGui.load()) << "the queued work went to the engine's thread";
  MSG quit{};
  ASSERT_TRUE(PeekMessageW(&quit, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(quit.message, static_cast<UINT>(WM_QUIT)) << "a quit queued meanwhile stays";
  EXPECT_EQ(quit.wParam, 5u);

  // Work that still finds the window's loop once the window went goes there too.
  ASSERT_TRUE(QfmScriptWindowStart());
  QfmScriptLoop& windowLoop = QfmScriptLoopInUse();
  QfmScriptWindowStop();
  ran = false;
  onGui = true;
  windowLoop.Post([&] {
    onGui = pgr::ui::IsGuiThread();
    ran = true;
  });
  ASSERT_TRUE(pgr::test::WaitUntil([&] { return ran.load(); }, std::chrono::seconds(30)));
  EXPECT_FALSE(onGui.load());

  ASSERT_TRUE(QfmScriptWindowStart());
  HWND window = QfmScriptWindowHandle();
  std::thread([] { QfmScriptWindowStop(); }).join();
  EXPECT_EQ(QfmScriptWindowHandle(), window) << "not from another thread itself";
  ASSERT_TRUE(ScriptWindowPumpUntil([] { return QfmScriptWindowHandle() == nullptr; }));
  EXPECT_FALSE(IsWindow(window));
  EXPECT_FALSE(QfmScriptLoopInUse().OnLoop());
  QfmResetForTesting();
}

// A cancel's countdown: the run window's status line follows the Host's cancel answer
// (record 48) second by second and ends with the plain notice.
TEST(QfmScriptWindow, TheRunWindowCountsTheCancelDown) {
  QfmResetForTesting();
  ASSERT_TRUE(QfmScriptWindowStart());
  ASSERT_TRUE(WritePrivateProfileStringA("QFM", "ShowScriptDebug", "1", OsIniPathA()));
  QfmScriptSession* run = QfmScriptRunCreate(0, 0x51000005, QfmScriptNotify{}, nullptr, nullptr);
  WritePrivateProfileStringA("QFM", "ShowScriptDebug", nullptr, OsIniPathA());
  ASSERT_NE(run, nullptr);
  HWND window = ScriptWindowShownRunWindow();
  ASSERT_NE(window, nullptr);
  auto status = [&] {
    WCHAR text[128] = {};
    GetDlgItemTextW(window, 1001, text, 128);
    return std::u16string(text);
  };
  QfmScriptRunPretendConnected(run);
  QfmScriptRunBeginForTesting(run, "CALL QFM-LOCAL");
  QfmScriptRunReceiveForTesting(run, qfm_test::ScriptJobStarted(7));
  QfmScriptRunBeginForTesting(run, "COPY \"/a/*.*\" C:\\b\\");
  QfmScriptRunCancelForTesting(run);
  EXPECT_EQ(status(), u"Canceling transfer, please wait.");
  QfmRecTwoWords answer;
  answer.first = 7;
  answer.second = 2;
  QfmScriptRunReceiveForTesting(run, qfm_test::ScriptRecord(kQfmCmdCancelAnswer, answer));
  EXPECT_EQ(status(), u"Canceling transfer, please wait 2 seconds.");
  pgr::ui::PumpMessages();
  EXPECT_FALSE(qfm_ui_test::SaveWindowPicture(window, "QfmScriptRunWindowCancel").empty());
  QfmScriptTimerStep();
  EXPECT_EQ(status(), u"Canceling transfer, please wait 1 seconds.");
  answer.second = 1;
  QfmScriptRunReceiveForTesting(run, qfm_test::ScriptRecord(kQfmCmdCancelAnswer, answer));
  EXPECT_EQ(status(), u"Canceling transfer, please wait 1 seconds.") << "the larger count stays";
  QfmScriptTimerStep();
  EXPECT_EQ(status(), u"Canceling transfer, please wait.");
  QfmScriptTimerStep();
  EXPECT_EQ(status(), u"Canceling transfer, please wait.") << "nothing more to count";
  QfmScriptRunFree(run);
  QfmScriptWindowStop();
  QfmResetForTesting();
}

}  // namespace
