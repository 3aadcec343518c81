// Nested modal loops and the answerer that plays the user in tests.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/sys/error.h"
#include "platform/sys/sys_testing.h"
#include "platform/sys/tick.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/timer.h"
#include "platform/ui/focus.h"
#include "platform/ui/message.h"
#include "platform/ui/modal.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/testing/message_recorder.h"
#include "platform/ui/testing/modal_answerer.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"
#include "message_test_window.h"

namespace pgr::ui {
namespace {

using pgr::ui::test::TestWindow;
using pgr::ui::testing::ModalAnswerer;
using pgr::ui::testing::RecordedMessage;

// Describes a modal to the answerer, which picks an expectation by this kind and id. The id is
// only a label here: the windows passed to RunModalLoop are plain TestWindows.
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
  // Empties the queue while the owner still exists, so nothing a loop left behind reaches the next
  // test.
  void TearDown() override { PumpMessages(); }
  TestWindow owner_;
};

TEST_F(UiModal, OwnerIsDisabledDuringTheLoopAndEnabledAndActiveAfter) {
  TestWindow dialog(owner_.hwnd(), WS_POPUP | WS_CAPTION);
  const HWND d = dialog.hwnd();
  // These start with the opposite of what is expected, so an answer that never ran fails the
  // checks below.
  BOOL ownerEnabledInside = TRUE;
  HWND activeInside = nullptr;
  BOOL visibleInside = FALSE;
  ModalAnswerer answerer;
  // The answer runs inside RunModalLoop on this stack, so it may capture locals by reference. The
  // owner's disabled state has to be read here, because it is undone by the time the loop has
  // returned.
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
    // QTest sends its input to a QWidget, so the window handle is first mapped to its widget.
    QTest::mouseClick(WidgetOf(window), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
  });
  EXPECT_EQ(RunModalLoop(dialog.hwnd(), owner_.hwnd(), Dialog(101)), IDYES);
}

// Ending the outer loop while an inner one is open ends nothing until the inner one ends.
TEST_F(UiModal, LoopsEndLastInFirstOut) {
  TestWindow first(owner_.hwnd(), WS_POPUP | WS_CAPTION);
  // Owned by the first dialog, which makes a chain: the inner loop disables the first dialog while
  // the outer loop keeps the owner disabled.
  TestWindow second(first.hwnd(), WS_POPUP | WS_CAPTION);
  std::vector<std::string> log;
  constexpr UINT kOpenSecond = WM_APP + 1;
  constexpr UINT kEndSecond = WM_APP + 2;
  first.OnMessage([&](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m != kOpenSecond) return std::nullopt;
    // The inner loop runs inside a message handler of the first dialog, on top of the outer loop's
    // stack. The outer RunModalLoop therefore cannot return before this call does.
    const INT_PTR r = RunModalLoop(second.hwnd(), first.hwnd(), Dialog(202));
    log.push_back("second returned " + std::to_string(r));
    return 0;
  });
  second.OnMessage([&](HWND h, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m != kEndSecond) return std::nullopt;
    // The depth is still 2 although the end of the outer loop was already requested: a loop counts
    // until it has really returned.
    log.push_back("ending second, depth " + std::to_string(ModalLoopDepth()));
    EndModalLoop(h, 20);
    return 0;
  });
  ModalAnswerer answerer;
  answerer.ExpectDialog(201, [&](HWND) { PostMessageW(first.hwnd(), kOpenSecond, 0, 0); });
  answerer.ExpectDialog(202, [&](HWND) {
    // Accepted at once, but the result 10 is kept until the inner loop has returned 20.
    EXPECT_TRUE(EndModalLoop(first.hwnd(), 10));
    // Give the loops a chance to (wrongly) end the first one now.
    PostMessageW(second.hwnd(), kEndSecond, 0, 0);
  });
  const INT_PTR r = RunModalLoop(first.hwnd(), owner_.hwnd(), Dialog(201));
  log.push_back("first returned " + std::to_string(r));
  // The log pins the order of events; the two return values alone would not show which loop ended
  // first.
  EXPECT_EQ(log, (std::vector<std::string>{"ending second, depth 2", "second returned 20",
                                           "first returned 10"}));
  EXPECT_EQ(ModalLoopDepth(), 0);
  EXPECT_TRUE(IsWindowEnabled(owner_.hwnd()));
}

TEST_F(UiModal, QuitEndsTheNestedLoopAndIsPostedAgainForTheOuterOne) {
  TestWindow dialog(owner_.hwnd(), WS_POPUP | WS_CAPTION);
  ModalAnswerer answerer;
  answerer.ExpectDialog(300, [](HWND) { PostQuitMessage(5); });
  // No one called EndModalLoop, so the quit itself ends the loop, with IDCANCEL as the result. The
  // exit code 5 travels on in the message that is posted again.
  EXPECT_EQ(RunModalLoop(dialog.hwnd(), owner_.hwnd(), Dialog(300)), IDCANCEL);
  MSG msg{};
  // Besides checking the quit, this takes it out of the queue before TearDown pumps.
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
  // Declared outside the answer and joined after the loop. The answer may only start the thread: a
  // join there would block the GUI thread, which has to serve the worker's send.
  std::thread worker;
  const HWND d = dialog.hwnd();
  ModalAnswerer answerer;
  answerer.ExpectDialog(400, [&](HWND) {
    worker = std::thread([d] {
      // The handler answers 41 + 1 = 42, and the worker passes that on as the loop's result, so 42
      // proves both the send and the ending from another thread.
      const LRESULT r = SendMessageW(d, WM_APP + 3, 41, 0);
      EndModalLoop(d, r);
    });
  });
  EXPECT_EQ(RunModalLoop(d, owner_.hwnd(), Dialog(400)), 42);
  worker.join();
}

TEST_F(UiModal, TimersFireInsideTheLoop) {
  // Sets the tick by hand, so the timer falls due without real waiting.
  pgr::sys::SetTickForTest(1000);
  TestWindow dialog(owner_.hwnd(), WS_POPUP | WS_CAPTION);
  dialog.OnMessage([](HWND h, UINT m, WPARAM w, LPARAM) -> std::optional<LRESULT> {
    if (m != WM_TIMER) return std::nullopt;
    // A timer repeats until it is killed. Its id arrives in wParam and is handed on as the loop's
    // result, here 77.
    KillTimer(h, w);
    EndModalLoop(h, static_cast<INT_PTR>(w));
    return 0;
  });
  ModalAnswerer answerer;
  answerer.ExpectDialog(450, [](HWND window) {
    SetTimer(window, 77, 100, nullptr);
    // The timer was set at tick 1000 for 100 ms; moving the tick to 1100 makes it due as soon as
    // the loop looks.
    pgr::sys::AdvanceTickForTest(100);
  });
  EXPECT_EQ(RunModalLoop(dialog.hwnd(), owner_.hwnd(), Dialog(450)), 77);
  // Hands the tick back for the tests that follow. A failed EXPECT does not leave the test, so
  // this line is reached then too.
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
  // Posted instead of destroying the window right here, so the destruction happens in a message
  // handler while the loop is running.
  answerer.ExpectDialog(500, [](HWND window) { PostMessageW(window, WM_APP + 4, 0, 0); });
  EXPECT_EQ(RunModalLoop(dialog.hwnd(), owner_.hwnd(), Dialog(500)), IDCANCEL);
  EXPECT_TRUE(IsWindowEnabled(owner_.hwnd()));
}

TEST_F(UiModal, EndedBeforeItBeganReturnsAtOnceUnshown) {
  TestWindow dialog(owner_.hwnd(), WS_POPUP | WS_CAPTION);
  // The request is remembered for the window although no loop runs on it yet; the later
  // RunModalLoop finds it and returns 33.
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
  // -1 is the failure result. The owner must come out enabled even so, which the last check
  // covers.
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
  // The global keeps its value from test to test; zeroing it stops the IDCANCEL of an earlier test
  // from passing for this one.
  g_result = 0;
  // The macro wants exactly one failure. The expectation for id 1 never matches, and kAnyNumber
  // keeps the answerer from reporting it as one that never ran, which would be a second failure.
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
  // The failure comes from the answerer's destructor, so the answerer has to live and die inside
  // the macro's statement.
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
  // Both results are packed into one number: IDOK is 1 and IDCANCEL is 2, so 1 + 100 * 2 = 201.
  // Any other pair of button results gives a different sum.
  EXPECT_EQ(g_result, IDOK + 100 * IDCANCEL);
}

TEST_F(UiModal, WithNoAnswererTheGuardFailsTheTestInsteadOfHanging) {
  TestWindow dialog(owner_.hwnd(), WS_POPUP | WS_CAPTION);
  g_owner = owner_.hwnd();
  g_dialog = dialog.hwnd();
  // The setting is global, so its old value is kept and put back at the end, whatever it was.
  const bool wasOn = testing::UnansweredModalsFail();
  testing::FailUnansweredModals(true);
  ModalInfo box;
  box.kind = ModalKind::kMessageBox;
  box.id = 4714;
  box.type = 0x24;
  // The macro's statement can use static variables but not automatic ones, hence the static copy
  // of the local description.
  static ModalInfo s_box;
  s_box = box;
  EXPECT_NONFATAL_FAILURE(g_result = RunModalLoop(g_dialog, g_owner, s_box),
                          "no answer: message box, text id 4714, type 0x24");
  EXPECT_EQ(g_result, IDCANCEL);
  testing::FailUnansweredModals(wasOn);
}


// Failures kept, for checking many cases in one test or the whole of a message.
std::vector<std::string> g_reports;
// Handed to an answerer or to an action as its reporter: failures land in g_reports instead of
// failing the running test. Tests clear the list first, since it is global.
void Collect(const std::string& message) { g_reports.push_back(message); }

// Which message boxes an expectation by text, text id and type answers.
struct BoxMatchCase {
  const char* name;
  bool byText;  // else by text id
  std::u16string text;
  UINT id;
  // With no value the expectation is made through the overload without a type, which is a
  // different thing from expecting type 0.
  std::optional<UINT> type;  // none: any type
  std::u16string boxText;
  UINT boxId;
  UINT boxType;
  bool answered;
};

// GoogleTest finds this overload by argument lookup and prints the case by its name in a failure,
// not as raw bytes.
void PrintTo(const BoxMatchCase& c, std::ostream* os) { *os << c.name; }

class UiModalBoxMatch : public UiModal, public ::testing::WithParamInterface<BoxMatchCase> {};

TEST_P(UiModalBoxMatch, AnswersOnlyTheBoxesItDescribes) {
  const BoxMatchCase& c = GetParam();
  g_reports.clear();
  INT_PTR result = 0;
  {
    ModalAnswerer answerer(&Collect);
    // 77 is no standard button result, so it can only come from this expectation and not from some
    // default of the box.
    const auto action = ModalAnswerer::EndWith(77);
    // An expectation that matches nothing must not be reported as never run, or the misses below
    // would show two reports instead of one.
    const auto times = testing::Times::kAnyNumber;
    // Exactly one of these four conditions holds for a case, so each case tests a single overload.
    if (c.byText && c.type) answerer.ExpectMessageBoxText(c.text, *c.type, action, times);
    if (c.byText && !c.type) answerer.ExpectMessageBoxText(c.text, action, times);
    if (!c.byText && c.type) answerer.ExpectMessageBox(c.id, *c.type, action, times);
    if (!c.byText && !c.type) answerer.ExpectMessageBox(c.id, action, times);
    SetNextMessageBoxTextId(c.boxId);
    result = MessageBoxW(owner_.hwnd(), c.boxText.c_str(), u"Match", c.boxType);
  }
  // Checked after the inner block, so reports made when the answerer is destroyed are counted as
  // well.
  if (c.answered) {
    EXPECT_EQ(result, 77);
    EXPECT_EQ(g_reports, std::vector<std::string>{});
  } else {
    // An unexpected box ends with IDCANCEL even if it has no Cancel button, as in the cases with
    // MB_OK or MB_YESNO.
    EXPECT_EQ(result, IDCANCEL);
    ASSERT_EQ(g_reports.size(), 1u);
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(g_reports[0].rfind("unexpected modal: message box", 0), 0u) << g_reports[0];
  }
}

constexpr UINT kYesNoQuestion = MB_YESNO | MB_ICONQUESTION;

// A given type is compared by buttons and icon; default button, modality and MB_HELP do not count.
// A missing icon is a demand too: expecting plain MB_YESNO does not answer a box that also has the
// question icon.
INSTANTIATE_TEST_SUITE_P(
    Cases, UiModalBoxMatch,
    ::testing::Values(
        BoxMatchCase{"TextAnyType", true, u"Delete?", 0, std::nullopt, u"Delete?", 0,
                     MB_OKCANCEL | MB_ICONHAND, true},
        BoxMatchCase{"TextWhateverItsTextId", true, u"Delete?", 0, std::nullopt, u"Delete?", 710,
                     MB_OK, true},
        BoxMatchCase{"TextIsWholeNotPart", true, u"Delete", 0, std::nullopt, u"Delete?", 0, MB_OK,
                     false},
        BoxMatchCase{"TextIsCaseSensitive", true, u"delete?", 0, std::nullopt, u"Delete?", 0,
                     MB_OK, false},
        BoxMatchCase{"TypeIgnoresDefaultButtonAndModality", true, u"Delete?", 0, kYesNoQuestion,
                     u"Delete?", 0,
                     kYesNoQuestion | MB_DEFBUTTON2 | MB_TOPMOST | MB_TASKMODAL, true},
        BoxMatchCase{"TypeWithOtherButtons", true, u"Delete?", 0, kYesNoQuestion, u"Delete?", 0,
                     MB_YESNOCANCEL | MB_ICONQUESTION, false},
        BoxMatchCase{"TypeWithOtherIcon", true, u"Delete?", 0, kYesNoQuestion, u"Delete?", 0,
                     MB_YESNO | MB_ICONEXCLAMATION, false},
        BoxMatchCase{"TypeWithoutIconMeansNone", true, u"Delete?", 0, MB_YESNO, u"Delete?", 0,
                     kYesNoQuestion, false},
        BoxMatchCase{"OkWithoutIcon", true, u"Done.", 0, MB_OK, u"Done.", 0, MB_OK | MB_HELP,
                     true},
        BoxMatchCase{"IdAndType", false, u"", 710, MB_OKCANCEL, u"x", 710, MB_OKCANCEL, true},
        BoxMatchCase{"IdAndOtherType", false, u"", 710, MB_OKCANCEL, u"x", 710,
                     MB_OKCANCEL | MB_ICONHAND, false},
        BoxMatchCase{"OtherId", false, u"", 710, std::nullopt, u"x", 711, MB_OK, false}),
    [](const ::testing::TestParamInfo<BoxMatchCase>& param_info) {
      // Becomes part of the test's name, so case names must be unique and made of letters and
      // digits.
      return std::string(param_info.param.name);
    });

// Expectations are tried in order: a text one given first wins over a later one by id.
TEST_F(UiModal, BoxExpectationsAreTriedInOrder) {
  ModalAnswerer answerer;
  answerer.ExpectMessageBoxText(u"Quit?", kYesNoQuestion, testing::ClickResult(IDNO));
  // Both boxes fit both expectations. The text one comes first and serves one box, giving IDNO;
  // once it is used up, the second box falls through to this one and gets IDYES.
  answerer.ExpectMessageBox(720, testing::ClickResult(IDYES));
  SetNextMessageBoxTextId(720);
  EXPECT_EQ(MessageBoxW(owner_.hwnd(), u"Quit?", u"Order", kYesNoQuestion), IDNO);
  // Set again because the text id applies to the next message box only.
  SetNextMessageBoxTextId(720);
  EXPECT_EQ(MessageBoxW(owner_.hwnd(), u"Quit?", u"Order", kYesNoQuestion), IDYES);
}

TEST_F(UiModal, ABoxOfTheWrongTypeFailsNamingItsTextAndType) {
  g_owner = owner_.hwnd();
  // Text and buttons match and only the icon differs, so the type alone causes the miss. The
  // report names the box that appeared, not the expectation, and escapes the quotes inside its
  // text.
  EXPECT_NONFATAL_FAILURE(
      {
        ModalAnswerer answerer;
        answerer.ExpectMessageBoxText(u"Overwrite \"a.txt\"?", kYesNoQuestion,
                                      testing::ClickResult(IDYES), testing::Times::kAnyNumber);
        g_result = MessageBoxW(g_owner, u"Overwrite \"a.txt\"?", u"Files",
                               MB_YESNO | MB_ICONEXCLAMATION);
      },
      "unexpected modal: message box without text id, type 0x34 (MB_YESNO | "
      "MB_ICONEXCLAMATION), text \"Overwrite \\\"a.txt\\\"?\"");
  EXPECT_EQ(g_result, IDCANCEL);
  EXPECT_NONFATAL_FAILURE(
      {
        ModalAnswerer answerer;
        answerer.ExpectMessageBoxText(u"Gone?", MB_OKCANCEL, ModalAnswerer::EndWith(IDOK));
      },
      "an expected modal never ran: message box, text \"Gone?\", type MB_OKCANCEL");
}

// A long text is cut after 80 characters, never inside one; the text id is named.
TEST_F(UiModal, AnUnexpectedBoxNamesItsTextIdAndTheStartOfItsText) {
  std::u16string text = u"\u00c4";  // two bytes in the message
  for (int i = 0; i < 78; ++i) text += u"x";
  // One Ä, 78 x and the first euro sign make 80 characters, so the cut falls before the second
  // euro sign. In UTF-8 the kept part is 2 + 78 + 3 = 83 bytes: the limit counts characters, not
  // bytes.
  text += u"\u20ac\u20ac and more\nlines";  // the euro sign is the 80th character
  g_reports.clear();
  {
    ModalAnswerer answerer(&Collect);
    SetNextMessageBoxTextId(733);
    EXPECT_EQ(MessageBoxW(owner_.hwnd(), text.c_str(), u"Long", MB_OKCANCEL), IDCANCEL);
  }
  ASSERT_EQ(g_reports.size(), 1u);
  const std::string expected =
      "unexpected modal: message box, text id 733, type 0x1 (MB_OKCANCEL), text \"\xc3\x84" +
      std::string(78, 'x') + "\xe2\x82\xac...\"";
  EXPECT_EQ(g_reports[0], expected);
}

// The ready-made actions act through the box's buttons as the user does: the box is told
// of a button click, as it would be by a real click or key.
struct UserActionCase {
  const char* name;
  ModalAnswerer::Action action;
  UINT type;
  int result;
};

void PrintTo(const UserActionCase& c, std::ostream* os) { *os << c.name; }

class UiModalUserActions : public UiModal, public ::testing::WithParamInterface<UserActionCase> {};

TEST_P(UiModalUserActions, TheBoxSeesTheButtonsClick) {
  const UserActionCase& c = GetParam();
  std::vector<RecordedMessage> commands;
  ModalAnswerer answerer;
  // Id 0 stands for a box without a text id, since this test sets none. The recorder can be
  // attached only in here, because the box has no window before the call or after it.
  answerer.ExpectMessageBox(0, [&](HWND box) {
    testing::MessageRecorder recorder(box, {WM_COMMAND});
    c.action(box);
    // Lets a click that the action only queued arrive while the recorder still lives; the messages
    // are then copied out, because the recorder goes at the end of the lambda.
    PumpMessages();
    commands = recorder.Messages();
  });
  EXPECT_EQ(MessageBoxW(owner_.hwnd(), u"Act?", u"User", c.type), c.result);
  ASSERT_EQ(commands.size(), 1u);
  // WM_COMMAND carries the control's id in the low word of wParam and the notification in the high
  // word. The buttons of a box use their result as id, so one value checks both.
  EXPECT_EQ(LOWORD(commands[0].wParam), c.result);
  EXPECT_EQ(HIWORD(commands[0].wParam), BN_CLICKED);
}

// Enter acts on the default button: with MB_DEFBUTTON2 that is the second of Yes and No, hence
// IDNO.
INSTANTIATE_TEST_SUITE_P(
    Actions, UiModalUserActions,
    ::testing::Values(UserActionCase{"ClickResult", testing::ClickResult(IDNO), MB_YESNO, IDNO},
                      UserActionCase{"ClickResultBesideHelp", testing::ClickResult(IDRETRY),
                                     MB_RETRYCANCEL | MB_HELP, IDRETRY},
                      UserActionCase{"ClickControl", testing::ClickControl(IDYES), MB_YESNO,
                                     IDYES},
                      UserActionCase{"PressEnterOnTheDefault", testing::PressEnter(),
                                     MB_YESNO | MB_DEFBUTTON2, IDNO},
                      UserActionCase{"PressEscape", testing::PressEscape(), MB_OKCANCEL,
                                     IDCANCEL}),
    [](const ::testing::TestParamInfo<UserActionCase>& param_info) {
      return std::string(param_info.param.name);
    });

// A button the user could not click fails the test and ends the box instead of waiting.
TEST_F(UiModal, ClickingAButtonTheBoxLacksFailsAndEndsIt) {
  g_reports.clear();
  {
    ModalAnswerer answerer;
    // Collect goes to the action here, not to the answerer: the expectation matches, and it is the
    // click that fails. Result 6 is IDYES, which an OK and Cancel box does not offer.
    answerer.ExpectMessageBox(0, testing::ClickResult(IDYES, &Collect));
    EXPECT_EQ(MessageBoxW(owner_.hwnd(), u"Only OK", u"User", MB_OKCANCEL), IDCANCEL);
  }
  EXPECT_EQ(g_reports, std::vector<std::string>{
                           "the modal window has no button for result 6; ending it with IDCANCEL"});
}

TEST_F(UiModal, ClickingADisabledControlFailsAndEndsTheDialog) {
  TestWindow dialog(owner_.hwnd(), WS_POPUP | WS_CAPTION);
  // For a child window the menu argument holds the control id, here 1001, by which ClickControl
  // finds the button. WS_DISABLED makes it a control that exists but cannot be clicked.
  const HWND button = CreateWindowExW(0, WC_BUTTONW, u"Go", WS_CHILD | WS_VISIBLE | WS_DISABLED,
                                      10, 10, 60, 20, dialog.hwnd(),
                                      reinterpret_cast<HMENU>(static_cast<std::intptr_t>(1001)),
                                      nullptr, nullptr);
  ASSERT_NE(button, nullptr);
  g_reports.clear();
  ModalAnswerer answerer;
  answerer.ExpectDialog(800, testing::ClickControl(1001, &Collect));
  EXPECT_EQ(RunModalLoop(dialog.hwnd(), owner_.hwnd(), Dialog(800)), IDCANCEL);
  // An assertion, because the next line reads the first element.
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(g_reports[0], "the modal window has a disabled control 1001; ending it with IDCANCEL");
}

}  // namespace
}  // namespace pgr::ui
