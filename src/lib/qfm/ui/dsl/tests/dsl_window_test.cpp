// The support library's dialogs as the script windows use them: the events a dialog's
// function gets and in which order, the ends of modal and modeless dialogs, and a run's
// confirmation questions answered in the dialogs 10031 and 10047 as a user would, with
// pictures of the run window and both questions.

#include "lib/qfm/ui/dsl/dsl_window.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/base/kx_wire_le.h"
#include "lib/qfm/qfm_engine.h"
#include "lib/qfm/qfm_record.h"
#include "lib/qfm/qfm_record_layouts.h"
#include "lib/qfm/qfm_script_run.h"
#include "lib/qfm/tests/qfm_script_test_records.h"
#include "lib/qfm/ui/qfm_script_window.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/message.h"
#include "platform/ui/testing/modal_answerer.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"
#include "lib/qfm/ui/tests/qfm_ui_test_screens.h"

namespace {

using pgr::ui::testing::ClickControl;
using pgr::ui::testing::ModalAnswerer;

std::vector<std::string> g_dslEvents;

std::uint32_t DslRecordingProc(HWND, std::uint32_t event, std::uintptr_t first, std::uintptr_t second,
                               std::uintptr_t user) {
  g_dslEvents.push_back(std::to_string(event) + " " + std::to_string(first) + " " +
                        std::to_string(second) + " " + std::to_string(user));
  return event == kDslEventClose ? 0xFFFFFFFFu : 0;
}

TEST(DslWindow, AModelessDialogsEventsComeInOrderAndItsCloseEndsIt) {
  g_dslEvents.clear();
  const auto made = DslCreateDialog(nullptr, 10030, 0, nullptr, &DslRecordingProc, kDslModeless, 42);
  ASSERT_NE(made, 0);
  HWND window = reinterpret_cast<HWND>(made);
  ASSERT_NE(DslWindowOf(window), nullptr);
  EXPECT_EQ(DslGetUserData(window), 42u);
  ASSERT_EQ(g_dslEvents, std::vector<std::string>{"1 42 0 42"}) << "the init, before anything";
  pgr::ui::PumpMessages();
  EXPECT_EQ(g_dslEvents.back(), "2 0 0 42") << "the init's follow-up through the queue";

  SendMessageW(window, WM_COMMAND, kDslIdOk, 0);
  SendMessageW(window, WM_COMMAND, 100, 0);  // no library command: a control's notification
  SendMessageW(window, WM_COMMAND, IDCANCEL, 0);
  SendMessageW(window, 4802, 7, 8);
  SendMessageW(window, WM_CLOSE, 0, 0);
  const std::vector<std::string> expected = {"1 42 0 42", "2 0 0 42", "4609 4300 0 42",
                                             "4610 100 0 42", "4609 4301 0 42", "4802 7 8 42", "3 0 0 42",
                                             "4 0 0 42"};
  EXPECT_EQ(g_dslEvents, expected);
  EXPECT_FALSE(IsWindow(window)) << "a close nobody handled ends the dialog";
}

TEST(DslWindow, WhatIsNotMadeGivesZero) {
  EXPECT_EQ(DslCreateDialog(nullptr, 9999, 0, nullptr, &DslRecordingProc, kDslModeless, 0), 0)
      << "no such template";
  EXPECT_EQ(DslCreateDialog(nullptr, 10031, 0, nullptr, &DslRecordingProc, 0, 0), 0)
      << "a modal dialog needs a parent";
  EXPECT_EQ(DslCreateDialog(nullptr, 10031, 0, nullptr, nullptr, kDslModeless, 0), 0);
  EXPECT_EQ(DslWindowOf(nullptr), nullptr);
  EXPECT_EQ(DslEndDialog(nullptr, 1), 0);
}

TEST(DslWindow, PictureOfTheRunWindow) {
  const auto made = DslCreateDialog(nullptr, 10030, 0, nullptr, &DslRecordingProc, kDslModeless, 0);
  ASSERT_NE(made, 0);
  HWND window = reinterpret_cast<HWND>(made);
  for (const char16_t* line : {u"Log Open", u"CALL QFM-LOCAL LoginPassword=********",
                               u"Internal connect", u"COPY \"/home/me/*.*\" C:\\backup\\ /S",
                               u"Guest:\"C:\\home\\me\\notes.txt\""}) {
    SendDlgItemMessageW(window, 1000, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line));
  }
  SetDlgItemTextW(window, 1001, u"Canceling transfer, please wait 12 seconds.");
  ShowWindow(window, SW_SHOW);
  pgr::ui::PumpMessages();
  EXPECT_FALSE(qfm_ui_test::SaveWindowPicture(window, "QfmScriptRunWindow").empty());
  DslEndDialog(window, 0);
}

// ---- a run's questions ----

constexpr std::uint32_t kDslJob = 5;

class DslQuestions : public ::testing::Test {
 protected:
  void SetUp() override {
    QfmResetForTesting();
    ASSERT_TRUE(QfmScriptWindowStart());
    run_ = QfmScriptRunCreate(0, 0x51000002, QfmScriptNotify{}, nullptr, nullptr);
    ASSERT_NE(run_, nullptr);
    QfmScriptRunPretendConnected(run_);
    QfmScriptRunBeginForTesting(run_, "CALL QFM-LOCAL");
    QfmScriptRunReceiveForTesting(run_, qfm_test::ScriptJobStarted(kDslJob));
    QfmScriptRunBeginForTesting(run_, "COPY \"/a/*.*\" C:\\b\\");
    QfmScriptRunTakeSent(run_);
  }
  void TearDown() override {
    QfmScriptRunFree(run_);
    QfmScriptWindowStop();
    QfmResetForTesting();
  }
  // Asks the run about a file; the decision it sent back.
  std::uint32_t Ask(std::uint32_t code, bool description) {
    QfmScriptRunReceiveForTesting(run_, qfm_test::ScriptQuestion(kDslJob, code, description));
    const auto sent = QfmScriptRunTakeSent(run_);
    EXPECT_EQ(sent.size(), 1u);
    if (sent.empty()) return 0xDEAD;
    return KxLoadLe32(sent[0].payload.data() + 4);
  }

  QfmScriptSession* run_ = nullptr;
};

TEST_F(DslQuestions, TheUsersAnswerInTheDialogIsTheRunsDecision) {
  ModalAnswerer answerer;
  answerer.ExpectDialog(10031, [](HWND dialog) {
    EXPECT_FALSE(qfm_ui_test::SaveWindowPicture(dialog, "QfmScriptConfirm").empty());
    ClickControl(4401)(dialog);
  });
  EXPECT_EQ(Ask(40, false), 8u) << "try again";
  answerer.ExpectDialog(10031, ClickControl(4400));
  EXPECT_EQ(Ask(41, false), 16u) << "skip";
}

TEST_F(DslQuestions, TheRulesDialogShowsAndEditsTheDecisionWord) {
  ModalAnswerer answerer;
  std::vector<int> shown;
  answerer.ExpectDialog(10047, [&](HWND dialog) {
    for (int id : {4500, 4501, 4506, 4509}) {
      if (IsDlgButtonChecked(dialog, id) == BST_CHECKED) shown.push_back(id);
    }
    EXPECT_FALSE(qfm_ui_test::SaveWindowPicture(dialog, "QfmScriptConfirmRules").empty());
    ClickControl(4500)(dialog);   // skip existing files from now on
    ClickControl(4509)(dialog);   // and no longer keep read-only ones
    ClickControl(kDslIdOk)(dialog);
  });
  // Nothing decided yet: every "keep" box shows checked.
  const std::uint32_t decision = Ask(37, true);
  EXPECT_EQ(shown, (std::vector<int>{4506, 4509}));
  EXPECT_EQ(decision, 0x1000u | 0x200000u | 0x1u) << "the rules, remembered for the job";
  EXPECT_EQ(Ask(38, true), decision) << "asked no more";

}

// Rules that leave the question's kind undecided (every "keep" box still checked) are sent
// once, but never answer the next question of that kind: the job would send the file into
// the same question again and again.
TEST_F(DslQuestions, RulesThatDecideNothingAreAskedAgain) {
  ModalAnswerer answerer;
  answerer.ExpectDialog(10047, ClickControl(kDslIdOk));
  EXPECT_EQ(Ask(36, true), 0x1u) << "nothing decided, for the rest of the job";
  answerer.ExpectDialog(10047, ClickControl(kDslIdCancel));
  EXPECT_EQ(Ask(36, true), 16u) << "asked again, and skipped";
  EXPECT_EQ(answerer.TimesAnswered(pgr::ui::ModalKind::kDialog, 10047), 2);
}

}  // namespace
