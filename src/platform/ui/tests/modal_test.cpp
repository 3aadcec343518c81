// Nested modal loops and the answerer that plays the user in tests.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/sys/error.h"
#include "platform/sys/tick.h"
#include "platform/ui/timer.h"
#include "platform/ui/focus.h"
#include "platform/ui/message.h"
#include "platform/ui/modal.h"
#include "platform/ui/testing/modal_answerer.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"
#include "message_test_window.h"

namespace pgr::ui {
namespace {

using pgr::ui::test::TestWindow;
using pgr::ui::testing::ModalAnswerer;

ModalInfo Dialog(UINT templateId) {
  ModalInfo info;
  info.kind = ModalKind::kDialog;
  info.id = templateId;
  return info;
}

class UiModal : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(owner_.hwnd(), nullptr);
    ShowWindow(owner_.hwnd(), SW_SHOW);
    PumpMessages();
  }
  void TearDown() override { PumpMessages(); }
  TestWindow owner_;
};

TEST_F(UiModal, OwnerIsDisabledDuringTheLoopAndEnabledAndActiveAfter) {
  TestWindow dialog(owner_.hwnd(), WS_POPUP | WS_CAPTION);
  const HWND d = dialog.hwnd();
  BOOL ownerEnabledInside = TRUE;
  HWND activeInside = nullptr;
  BOOL visibleInside = FALSE;
  ModalAnswerer answerer;
  answerer.ExpectDialog(100, [&](HWND window) {
    ownerEnabledInside = IsWindowEnabled(owner_.hwnd());
    activeInside = GetActiveWindow();
    visibleInside = IsWindowVisible(window);
    EndModalLoop(window, IDOK);
  });
  EXPECT_EQ(RunModalLoop(d, owner_.hwnd(), Dialog(100)), IDOK);
  EXPECT_FALSE(ownerEnabledInside);
  EXPECT_EQ(activeInside, d);
  EXPECT_TRUE(visibleInside);
  EXPECT_TRUE(IsWindowEnabled(owner_.hwnd()));
  EXPECT_EQ(GetActiveWindow(), owner_.hwnd());
  EXPECT_TRUE(IsWindow(d));  // the caller destroys it
}

// The answer acts as a user would: a click on the dialog, whose handler ends the loop.
TEST_F(UiModal, AnswerClicksTheDialog) {
  TestWindow dialog(owner_.hwnd(), WS_POPUP | WS_CAPTION);
  dialog.OnMessage([](HWND h, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m != WM_LBUTTONUP) return std::nullopt;
    EndModalLoop(h, IDYES);
    return 0;
  });
  ModalAnswerer answerer;
  answerer.ExpectDialog(101, [](HWND window) {
    QTest::mouseClick(WidgetOf(window), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
  });
  EXPECT_EQ(RunModalLoop(dialog.hwnd(), owner_.hwnd(), Dialog(101)), IDYES);
}

// Ending the outer loop while an inner one is open ends nothing until the inner one ends.
TEST_F(UiModal, LoopsEndLastInFirstOut) {
  TestWindow first(owner_.hwnd(), WS_POPUP | WS_CAPTION);
  TestWindow second(first.hwnd(), WS_POPUP | WS_CAPTION);
  std::vector<std::string> log;
  constexpr UINT kOpenSecond = WM_APP + 1;
  constexpr UINT kEndSecond = WM_APP + 2;
  first.OnMessage([&](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m != kOpenSecond) return std::nullopt;
    const INT_PTR r = RunModalLoop(second.hwnd(), first.hwnd(), Dialog(202));
    log.push_back("second returned " + std::to_string(r));
    return 0;
  });
  second.OnMessage([&](HWND h, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m != kEndSecond) return std::nullopt;
    log.push_back("ending second, depth " + std::to_string(ModalLoopDepth()));
    EndModalLoop(h, 20);
    return 0;
  });
  ModalAnswerer answerer;
  answerer.ExpectDialog(201, [&](HWND) { PostMessageW(first.hwnd(), kOpenSecond, 0, 0); });
  answerer.ExpectDialog(202, [&](HWND) {
    EXPECT_TRUE(EndModalLoop(first.hwnd(), 10));
    // Give the loops a chance to (wrongly) end the first one now.
    PostMessageW(second.hwnd(), kEndSecond, 0, 0);
  });
  const INT_PTR r = RunModalLoop(first.hwnd(), owner_.hwnd(), Dialog(201));
  log.push_back("first returned " + std::to_string(r));
  EXPECT_EQ(log, (std::vector<std::string>{"ending second, depth 2", "second returned 20",
                                           "first returned 10"}));
  EXPECT_EQ(ModalLoopDepth(), 0);
  EXPECT_TRUE(IsWindowEnabled(owner_.hwnd()));
}

TEST_F(UiModal, QuitEndsTheNestedLoopAndIsPostedAgainForTheOuterOne) {
  TestWindow dialog(owner_.hwnd(), WS_POPUP | WS_CAPTION);
  ModalAnswerer answerer;
  answerer.ExpectDialog(300, [](HWND) { PostQuitMessage(5); });
  EXPECT_EQ(RunModalLoop(dialog.hwnd(), owner_.hwnd(), Dialog(300)), IDCANCEL);
  MSG msg{};
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 5u);
}

// Posts, timers and a worker's sends keep arriving in the loop; a worker ends it.
TEST_F(UiModal, WorkerSendsArriveAndAWorkerEndsTheLoop) {
  TestWindow dialog(owner_.hwnd(), WS_POPUP | WS_CAPTION);
  dialog.OnMessage([](HWND, UINT m, WPARAM w, LPARAM) -> std::optional<LRESULT> {
    if (m != WM_APP + 3) return std::nullopt;
    return static_cast<LRESULT>(w + 1);
  });
  std::thread worker;
  const HWND d = dialog.hwnd();
  ModalAnswerer answerer;
  answerer.ExpectDialog(400, [&](HWND) {
    worker = std::thread([d] {
      const LRESULT r = SendMessageW(d, WM_APP + 3, 41, 0);
      EndModalLoop(d, r);
    });
  });
  EXPECT_EQ(RunModalLoop(d, owner_.hwnd(), Dialog(400)), 42);
  worker.join();
}

TEST_F(UiModal, TimersFireInsideTheLoop) {
  pgr::sys::SetTickForTest(1000);
  TestWindow dialog(owner_.hwnd(), WS_POPUP | WS_CAPTION);
  dialog.OnMessage([](HWND h, UINT m, WPARAM w, LPARAM) -> std::optional<LRESULT> {
    if (m != WM_TIMER) return std::nullopt;
    KillTimer(h, w);
    EndModalLoop(h, static_cast<INT_PTR>(w));
    return 0;
  });
  ModalAnswerer answerer;
  answerer.ExpectDialog(450, [](HWND window) {
    SetTimer(window, 77, 100, nullptr);
    pgr::sys::AdvanceTickForTest(100);
  });
  EXPECT_EQ(RunModalLoop(dialog.hwnd(), owner_.hwnd(), Dialog(450)), 77);
  pgr::sys::ReleaseTickForTest();
}

TEST_F(UiModal, DestroyingTheWindowEndsItsLoop) {
  TestWindow dialog(owner_.hwnd(), WS_POPUP | WS_CAPTION);
  dialog.OnMessage([](HWND h, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m != WM_APP + 4) return std::nullopt;
    DestroyWindow(h);
    return 0;
  });
  ModalAnswerer answerer;
  answerer.ExpectDialog(500, [](HWND window) { PostMessageW(window, WM_APP + 4, 0, 0); });
  EXPECT_EQ(RunModalLoop(dialog.hwnd(), owner_.hwnd(), Dialog(500)), IDCANCEL);
  EXPECT_TRUE(IsWindowEnabled(owner_.hwnd()));
}

TEST_F(UiModal, EndedBeforeItBeganReturnsAtOnceUnshown) {
  TestWindow dialog(owner_.hwnd(), WS_POPUP | WS_CAPTION);
  ASSERT_TRUE(EndModalLoop(dialog.hwnd(), 33));
  // No answer needed: the loop never begins.
  EXPECT_EQ(RunModalLoop(dialog.hwnd(), owner_.hwnd(), Dialog(600)), 33);
  EXPECT_FALSE(IsWindowVisible(dialog.hwnd()));
  EXPECT_TRUE(IsWindowEnabled(owner_.hwnd()));
}

TEST_F(UiModal, StaleWindowsFail) {
  TestWindow dialog(owner_.hwnd(), WS_POPUP | WS_CAPTION);
  const HWND d = dialog.hwnd();
  DestroyWindow(d);
  SetLastError(0);
  EXPECT_EQ(RunModalLoop(d, owner_.hwnd(), Dialog(700)), -1);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_FALSE(EndModalLoop(d, IDOK));
  EXPECT_TRUE(IsWindowEnabled(owner_.hwnd()));
}

// EXPECT_NONFATAL_FAILURE's statement sees no locals: the windows are kept here.
HWND g_owner = nullptr;
HWND g_dialog = nullptr;
INT_PTR g_result = 0;

TEST_F(UiModal, AnUnexpectedModalFailsNamingItsTemplateAndEndsWithCancel) {
  TestWindow dialog(owner_.hwnd(), WS_POPUP | WS_CAPTION);
  g_owner = owner_.hwnd();
  g_dialog = dialog.hwnd();
  g_result = 0;
  EXPECT_NONFATAL_FAILURE(
      {
        ModalAnswerer answerer;
        answerer.ExpectDialog(1, ModalAnswerer::EndWith(IDOK), testing::Times::kAnyNumber);
        g_result = RunModalLoop(g_dialog, g_owner, Dialog(4711));
      },
      "unexpected modal: dialog, template id 4711");
  EXPECT_EQ(g_result, IDCANCEL);
}

TEST_F(UiModal, AnExpectationThatNeverRanFailsWhenTheAnswererGoes) {
  EXPECT_NONFATAL_FAILURE(
      {
        ModalAnswerer answerer;
        answerer.ExpectDialog(4712, ModalAnswerer::EndWith(IDOK));
      },
      "an expected modal never ran: dialog, template id 4712");
}

TEST_F(UiModal, AnExpectationOnceIsUsedUpAfterItRan) {
  TestWindow dialog(owner_.hwnd(), WS_POPUP | WS_CAPTION);
  g_owner = owner_.hwnd();
  g_dialog = dialog.hwnd();
  EXPECT_NONFATAL_FAILURE(
      {
        ModalAnswerer answerer;
        answerer.ExpectDialog(4713, ModalAnswerer::EndWith(IDOK));
        g_result = RunModalLoop(g_dialog, g_owner, Dialog(4713));
        g_result += 100 * RunModalLoop(g_dialog, g_owner, Dialog(4713));
      },
      "unexpected modal: dialog, template id 4713");
  EXPECT_EQ(g_result, IDOK + 100 * IDCANCEL);
}

TEST_F(UiModal, WithNoAnswererTheGuardFailsTheTestInsteadOfHanging) {
  TestWindow dialog(owner_.hwnd(), WS_POPUP | WS_CAPTION);
  g_owner = owner_.hwnd();
  g_dialog = dialog.hwnd();
  const bool wasOn = testing::UnansweredModalsFail();
  testing::FailUnansweredModals(true);
  ModalInfo box;
  box.kind = ModalKind::kMessageBox;
  box.id = 4714;
  box.type = 0x24;
  static ModalInfo s_box;
  s_box = box;
  EXPECT_NONFATAL_FAILURE(g_result = RunModalLoop(g_dialog, g_owner, s_box),
                          "no answer: message box, text id 4714, type 0x24");
  EXPECT_EQ(g_result, IDCANCEL);
  testing::FailUnansweredModals(wasOn);
}

}  // namespace
}  // namespace pgr::ui
