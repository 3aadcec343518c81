// Task dialogs, answered as a user would: the buttons each set of flags shows, the result of
// each click, Escape's rule, links that reach only the callback, and the width in dialog
// units.

#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "dlg_test_support.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/message.h"
#include "platform/ui/modal.h"
#include "platform/ui/taskdlg.h"
#include "platform/ui/testing/modal_answerer.h"
#include "platform/ui/testing/shell_recorder.h"
#include "support/ui_screens.h"

namespace pgr::ui {
namespace {

using dlgtest::TextOf;
using testing::ClickControl;
using testing::ModalAnswerer;

// Opens real task dialogs and answers them from inside. TaskDialogIndirect blocks until the dialog
// ends, so each test first gives a ModalAnswerer a lambda, which runs while the dialog is up,
// inspects it and clicks a button. Whatever the lambda learns is stored in locals captured by
// reference and checked after the call returns. A lambda that leaves its dialog open would keep
// the test waiting, so each path through one ends the dialog. Config supplies the common settings,
// and each test changes only what it is about.
constexpr int kAllResultIds[] = {IDOK, IDCANCEL, IDRETRY, IDYES, IDNO, IDCLOSE};

// The dialog's buttons among `candidates`, left to right (then top to bottom).
std::vector<int> ButtonsLeftToRight(HWND dialog, std::vector<int> candidates) {
  // The key is {top, left}, so rows come first and the left edge decides within a row. Buttons at
  // top 100, left 80 and top 100, left 10 sort as 10, 80, and one at top 60 precedes both.
  std::vector<std::pair<std::pair<LONG, LONG>, int>> found;
  for (int id : candidates) {
    HWND button = GetDlgItem(dialog, id);
    // Absent and hidden buttons are skipped, so the result holds only what a user could click.
    if (button == nullptr || !IsWindowVisible(button)) continue;
    RECT r{};
    GetWindowRect(button, &r);
    found.push_back({{r.top, r.left}, id});
  }
  std::sort(found.begin(), found.end());
  std::vector<int> ids;
  for (const auto& f : found) ids.push_back(f.second);
  return ids;
}

TASKDIALOGCONFIG Config(HWND parent, TASKDIALOG_COMMON_BUTTON_FLAGS buttons) {
  // Zeroed, so there is no icon, callback, custom button or fixed width unless a test sets one.
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof(config);
  config.hwndParent = parent;
  // Tests that need more flags add them with |=, which keeps this one.
  config.dwFlags = TDF_POSITION_RELATIVE_TO_WINDOW;
  config.dwCommonButtons = buttons;
  config.pszWindowTitle = u"Pelgar Guest";
  config.pszMainInstruction = u"Connection failed";
  config.pszContent = u"Could not connect to the service.";
  return config;
}

class UiTaskDialog : public dlgtest::OwnerFixture {
 protected:
  UiTaskDialog() : OwnerFixture(150, 100, 700, 500) {}
};

struct ButtonSetCase {
  const char* name;
  TASKDIALOG_COMMON_BUTTON_FLAGS flags;
  std::vector<int> shown;  // left to right
};

class UiTaskDialogButtons : public UiTaskDialog,
                            public ::testing::WithParamInterface<ButtonSetCase> {};

// Each set shows its buttons in the system's order, and each button clicked is the result.
TEST_P(UiTaskDialogButtons, ShownInSystemOrderAndEachClickIsTheResult) {
  const ButtonSetCase& c = GetParam();
  // A click ends the dialog, so each button needs a dialog and an answerer of its own.
  for (int result : c.shown) {
    SCOPED_TRACE(result);
    ModalAnswerer answerer;
    std::vector<int> shown;
    answerer.ExpectDialog(kTaskDialogTemplateId, [&](HWND dialog) {
      // Asks about all six ids rather than the expected ones, so a button that should not be there
      // is noticed too.
      shown = ButtonsLeftToRight(dialog, {std::begin(kAllResultIds), std::end(kAllResultIds)});
      ClickControl(result)(dialog);
    });
    const TASKDIALOGCONFIG config = Config(owner_, c.flags);
    // Zero is no button's id, so a match below must have been written by the call.
    int button = 0;
    ASSERT_EQ(S_OK, TaskDialogIndirect(&config, &button, nullptr, nullptr));
    EXPECT_EQ(result, button);
    EXPECT_EQ(c.shown, shown);
  }
}

// The flags are combined with |, so the order in which a case names them carries no meaning; only
// the expected list fixes the order on screen. OkCancelRetry, for example, expects Retry between
// OK and Cancel.
INSTANTIATE_TEST_SUITE_P(
    Sets, UiTaskDialogButtons,
    ::testing::Values(
        ButtonSetCase{"NoneShowsOk", 0, {IDOK}},
        ButtonSetCase{"OkCancel", TDCBF_OK_BUTTON | TDCBF_CANCEL_BUTTON, {IDOK, IDCANCEL}},
        ButtonSetCase{"OkCancelRetry",
                      TDCBF_OK_BUTTON | TDCBF_CANCEL_BUTTON | TDCBF_RETRY_BUTTON,
                      {IDOK, IDRETRY, IDCANCEL}},
        ButtonSetCase{"RetryCancel", TDCBF_RETRY_BUTTON | TDCBF_CANCEL_BUTTON, {IDRETRY, IDCANCEL}},
        ButtonSetCase{"YesNoCancel", TDCBF_YES_BUTTON | TDCBF_NO_BUTTON | TDCBF_CANCEL_BUTTON,
                      {IDYES, IDNO, IDCANCEL}},
        ButtonSetCase{"YesNo", TDCBF_YES_BUTTON | TDCBF_NO_BUTTON, {IDYES, IDNO}},
        ButtonSetCase{"All", 0x3F, {IDOK, IDYES, IDNO, IDRETRY, IDCANCEL, IDCLOSE}}),
    [](const ::testing::TestParamInfo<ButtonSetCase>& param_info) {
      return std::string(param_info.param.name);
    });

TEST_F(UiTaskDialog, ButtonsAreRightAlignedBelowTheContent) {
  ModalAnswerer answerer;
  answerer.ExpectDialog(kTaskDialogTemplateId, [&](HWND dialog) {
    RECT client{};
    GetClientRect(dialog, &client);
    RECT cancel{};
    GetWindowRect(GetDlgItem(dialog, IDCANCEL), &cancel);
    // ScreenToClient converts one POINT, and right and bottom lie next to each other in a RECT, so
    // this converts the lower right corner. The left and top members stay in screen coordinates
    // and must not be mixed with it.
    ScreenToClient(dialog, reinterpret_cast<POINT*>(&cancel.right));
    RECT content{};
    GetWindowRect(GetDlgItem(dialog, kTaskDialogContentId), &content);
    RECT ok{};
    GetWindowRect(GetDlgItem(dialog, IDOK), &ok);
    // 7 dialog units of margin on the right.
    const DialogBase base = DialogBaseUnits(dialog);
    // A horizontal dialog unit is a quarter of the average character width. With a width of 7 the
    // margin is 7 * 7 / 4 = 12 pixels, rounded down.
    EXPECT_EQ(client.right - cancel.right, 7 * base.averageWidth / 4);
    // Both rectangles are still in screen coordinates, so they compare without conversion.
    EXPECT_GT(ok.top, content.bottom);
    ClickControl(IDOK)(dialog);
  });
  const TASKDIALOGCONFIG config = Config(owner_, TDCBF_OK_BUTTON | TDCBF_CANCEL_BUTTON);
  int button = 0;
  EXPECT_EQ(S_OK, TaskDialogIndirect(&config, &button, nullptr, nullptr));
}

// One way of asking to cancel and what should follow. fallbackClick is the button that ends the
// dialog when cancelling is refused; it is unused, and left 0, when `cancels` is true.
struct TaskEscapeCase {
  const char* name;
  TASKDIALOG_COMMON_BUTTON_FLAGS buttons;
  TASKDIALOG_FLAGS flags;
  bool cancels;
  int fallbackClick;
};

class UiTaskDialogEscape : public UiTaskDialog,
                           public ::testing::WithParamInterface<TaskEscapeCase> {};

// Escape and the close give IDCANCEL only with a Cancel button or when cancellation is
// allowed; otherwise the dialog stays until a button is clicked.
TEST_P(UiTaskDialogEscape, EscapeAndCloseFollowTheCancelRule) {
  const TaskEscapeCase& c = GetParam();
  for (bool byClose : {false, true}) {
    SCOPED_TRACE(byClose ? "close" : "escape");
    ModalAnswerer answerer;
    bool stayed = false;
    answerer.ExpectDialog(kTaskDialogTemplateId, [&](HWND dialog) {
      if (byClose) {
        SendMessageW(dialog, WM_CLOSE, 0, 0);
      } else {
        testing::PressEscape()(dialog);
      }
      // Lets queued messages run before looking, so that a close that was merely posted would show
      // up as well.
      PumpMessages();
      // Being alive is not enough: the dialog must also still be the current modal window.
      stayed = IsWindow(dialog) && CurrentModalWindow() == dialog;
      // When cancelling is refused nothing else would end the dialog, and TaskDialogIndirect would
      // not return.
      if (!c.cancels) ClickControl(c.fallbackClick)(dialog);
    });
    TASKDIALOGCONFIG config = Config(owner_, c.buttons);
    // Added with |= so that the position flag from Config survives.
    config.dwFlags |= c.flags;
    int button = 0;
    ASSERT_EQ(S_OK, TaskDialogIndirect(&config, &button, nullptr, nullptr));
    // A cancelling dialog is judged by its result alone; `stayed` counts only for those that must
    // remain.
    if (c.cancels) {
      EXPECT_EQ(IDCANCEL, button);
    } else {
      EXPECT_TRUE(stayed);
      EXPECT_EQ(c.fallbackClick, button);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, UiTaskDialogEscape,
    ::testing::Values(
        TaskEscapeCase{"YesNoStays", TDCBF_YES_BUTTON | TDCBF_NO_BUTTON, 0, false, IDNO},
        TaskEscapeCase{"OkAloneStays", TDCBF_OK_BUTTON, 0, false, IDOK},
        TaskEscapeCase{"CancelButtonCancels", TDCBF_OK_BUTTON | TDCBF_CANCEL_BUTTON, 0, true, 0},
        TaskEscapeCase{"AllowedCancels", TDCBF_YES_BUTTON | TDCBF_NO_BUTTON,
                       TDF_ALLOW_DIALOG_CANCELLATION, true, 0}),
    [](const ::testing::TestParamInfo<TaskEscapeCase>& param_info) {
      return std::string(param_info.param.name);
    });

// A null icon stands for a dialog without one, and `shown` selects which layout the test expects.
struct IconCase {
  const char* name;
  const WCHAR* icon;
  bool shown;
};

class UiTaskDialogIcons : public UiTaskDialog, public ::testing::WithParamInterface<IconCase> {};

// A main icon stands left of the texts, which move right to make room for it; the icon's
// area is painted.
TEST_P(UiTaskDialogIcons, IconMovesTheTextsRight) {
  const IconCase& c = GetParam();
  ModalAnswerer answerer;
  int contentLeft = 0;
  bool iconPainted = false;
  answerer.ExpectDialog(kTaskDialogTemplateId, [&](HWND dialog) {
    RECT content{};
    GetWindowRect(GetDlgItem(dialog, kTaskDialogContentId), &content);
    // Converts the upper left corner only, which is all that contentLeft needs.
    ScreenToClient(dialog, reinterpret_cast<POINT*>(&content.left));
    contentLeft = content.left;
    const QImage picture = WidgetOf(dialog)->grab().toImage();
    const DialogBase base = DialogBaseUnits(dialog);
    // The icon's corner lies 7 dialog units in from the left and the top: quarters of the average
    // character width across, eighths of the character height down.
    const int x0 = 7 * base.averageWidth / 4;
    const int y0 = 7 * base.height / 8;
    // Two pixels up and left of the icon's corner is still margin, so this pixel gives the plain
    // background.
    const QRgb background = picture.pixel(x0 - 2, y0 - 2);
    // The break below leaves only the inner loop; the test of iconPainted here stops the outer
    // one.
    for (int y = y0; y < y0 + 32 && !iconPainted; ++y) {
      for (int x = x0; x < x0 + 32; ++x) {
        if (picture.pixel(x, y) != background) {
          iconPainted = true;
          break;
        }
      }
    }
    // Saved before the click, while there is still a dialog to picture.
    EXPECT_FALSE(pgr::test::SaveScreen(WidgetOf(dialog), std::string("UiTaskDialog-Icon-") + c.name)
                     .empty());
    ClickControl(IDOK)(dialog);
  });
  TASKDIALOGCONFIG config = Config(owner_, TDCBF_OK_BUTTON);
  config.pszMainIcon = c.icon;
  int button = 0;
  ASSERT_EQ(S_OK, TaskDialogIndirect(&config, &button, nullptr, nullptr));
  // The dialog is gone by now, so its base units are measured again from the same font.
  DialogBase base = MeasureDialogBase(DialogLogFont(u"Segoe UI", 9));
  const int margin = 7 * base.averageWidth / 4;
  if (c.shown) {
    // The text must clear the icon's 32 pixels as well as the margin: with a margin of 12 it has
    // to start beyond 44.
    EXPECT_GT(contentLeft, margin + 32);
    EXPECT_TRUE(iconPainted);
  } else {
    // iconPainted is not checked here, because without an icon the texts themselves may fall in
    // the scanned square.
    EXPECT_EQ(contentLeft, margin);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Icons, UiTaskDialogIcons,
    ::testing::Values(IconCase{"Warning", TD_WARNING_ICON, true},
                      IconCase{"Error", TD_ERROR_ICON, true},
                      IconCase{"Information", TD_INFORMATION_ICON, true},
                      IconCase{"None", nullptr, false}),
    [](const ::testing::TestParamInfo<IconCase>& param_info) {
      return std::string(param_info.param.name);
    });

// What the callback heard.
struct Heard {
  // Holds each notification in the order it arrived, which lets a test check the first and the
  // last.
  std::vector<UINT> notifications;
  std::vector<std::u16string> hrefs;
};

// Serves as the dialog's callback. refData is the lpCallbackData value, here the address of a
// Heard that must outlive the dialog.
HRESULT Listen(HWND, UINT notification, WPARAM, LPARAM lParam, LONG_PTR refData) {
  auto* heard = reinterpret_cast<Heard*>(refData);
  heard->notifications.push_back(notification);
  if (notification == TDN_HYPERLINK_CLICKED) {
    // For this notification lParam points to the link's href. The text is copied into a string, so
    // it can be read after the dialog has gone.
    heard->hrefs.push_back(reinterpret_cast<const WCHAR*>(lParam));
  }
  return S_OK;
}

// Clicks the start of the content, where its link stands.
void ClickContentLink(HWND dialog) {
  QWidget* content = WidgetOf(GetDlgItem(dialog, kTaskDialogContentId));
  // A fatal failure returns from this helper only; the calling lambda goes on to click OK, so the
  // dialog still ends.
  ASSERT_NE(content, nullptr);
  // Six pixels in and half a line down falls on the first words of the content, which kLinkContent
  // makes the link.
  QTest::mouseClick(content, Qt::LeftButton, Qt::NoModifier,
                    QPoint(6, content->fontMetrics().height() / 2));
}

constexpr const WCHAR* kLinkContent =
    u"<a href=\"https://nimbara.example/password\">Update password</a> before you continue.";

TEST_F(UiTaskDialog, LinkClickReachesTheCallbackWithItsHrefAndOpensNothing) {
  // Takes the opener's place, so that a link opened by the dialog itself would be counted.
  testing::ScopedShellRecorder shell;
  Heard heard;
  ModalAnswerer answerer;
  answerer.ExpectDialog(kTaskDialogTemplateId, [&](HWND dialog) {
    ClickContentLink(dialog);
    PumpMessages();
    EXPECT_TRUE(IsWindow(dialog));  // a link click does not end the dialog
    EXPECT_FALSE(pgr::test::SaveScreen(WidgetOf(dialog), "UiTaskDialog-Link").empty());
    ClickControl(IDOK)(dialog);
  });
  TASKDIALOGCONFIG config = Config(owner_, TDCBF_OK_BUTTON);
  // Without this flag the same markup is shown as plain text.
  config.dwFlags |= TDF_ENABLE_HYPERLINKS;
  config.pszContent = kLinkContent;
  config.pfCallback = &Listen;
  // A local's address is enough, since TaskDialogIndirect returns only after the dialog has ended.
  config.lpCallbackData = reinterpret_cast<LONG_PTR>(&heard);
  int button = 0;
  ASSERT_EQ(S_OK, TaskDialogIndirect(&config, &button, nullptr, nullptr));
  EXPECT_EQ(IDOK, button);
  EXPECT_EQ(std::vector<std::u16string>{u"https://nimbara.example/password"}, heard.hrefs);
  // Opening the address is left to the callback, and Listen only records it.
  EXPECT_EQ(0u, shell.Count());
  // The lifecycle around the click.
  ASSERT_GE(heard.notifications.size(), 4u);
  EXPECT_EQ(TDN_DIALOG_CONSTRUCTED, heard.notifications.front());
  EXPECT_EQ(TDN_DESTROYED, heard.notifications.back());
}

TEST_F(UiTaskDialog, LinkWithoutCallbackDoesNothing) {
  testing::ScopedShellRecorder shell;
  ModalAnswerer answerer;
  answerer.ExpectDialog(kTaskDialogTemplateId, [&](HWND dialog) {
    ClickContentLink(dialog);
    PumpMessages();
    // With nobody to tell, the click must neither end the dialog nor reach the opener.
    EXPECT_TRUE(IsWindow(dialog));
    ClickControl(IDOK)(dialog);
  });
  TASKDIALOGCONFIG config = Config(owner_, TDCBF_OK_BUTTON);
  config.dwFlags |= TDF_ENABLE_HYPERLINKS;
  config.pszContent = kLinkContent;
  int button = 0;
  ASSERT_EQ(S_OK, TaskDialogIndirect(&config, &button, nullptr, nullptr));
  EXPECT_EQ(IDOK, button);
  EXPECT_EQ(0u, shell.Count());
}

TEST_F(UiTaskDialog, WithoutHyperlinksTheMarkupIsPlainText) {
  ModalAnswerer answerer;
  std::u16string shown;
  answerer.ExpectDialog(kTaskDialogTemplateId, [&](HWND dialog) {
    // Read while the dialog is up, because the control goes away with it.
    shown = TextOf(GetDlgItem(dialog, kTaskDialogContentId));
    ClickControl(IDOK)(dialog);
  });
  TASKDIALOGCONFIG config = Config(owner_, TDCBF_OK_BUTTON);
  config.pszContent = kLinkContent;
  int button = 0;
  ASSERT_EQ(S_OK, TaskDialogIndirect(&config, &button, nullptr, nullptr));
  // The tags and the href are expected literally, exactly as passed in.
  EXPECT_EQ(kLinkContent, shown);
}

// 220 dialog units of the task dialog's font ("Segoe UI" 9 point, which is DejaVu Sans at
// 12 pixels here, average character width 7 pixels): 220 * 7 / 4 = 385 pixels.
TEST_F(UiTaskDialog, WidthInDialogUnitsBecomesTheClientWidth) {
  EXPECT_EQ(385, TaskDialogPixelWidth(220));
  ModalAnswerer answerer;
  int clientWidth = 0;
  answerer.ExpectDialog(kTaskDialogTemplateId, [&](HWND dialog) {
    RECT client{};
    GetClientRect(dialog, &client);
    clientWidth = client.right - client.left;
    EXPECT_FALSE(pgr::test::SaveScreen(WidgetOf(dialog), "UiTaskDialog-Width220").empty());
    ClickControl(IDYES)(dialog);
  });
  TASKDIALOGCONFIG config = Config(owner_, TDCBF_YES_BUTTON | TDCBF_NO_BUTTON);
  // An icon and a long text could both affect a width chosen from the content, so the exact result
  // shows that cxWidth decides.
  config.pszMainIcon = TD_WARNING_ICON;
  config.cxWidth = 220;
  config.pszContent =
      u"Could not connect to the service. Verify that you are connected to the Wi-Fi/LAN and "
      u"that there's access to the internet. Verify also that access to the internet is not "
      u"blocked by a firewall or proxy.";
  int button = 0;
  ASSERT_EQ(S_OK, TaskDialogIndirect(&config, &button, nullptr, nullptr));
  EXPECT_EQ(IDYES, button);
  EXPECT_EQ(385, clientWidth);
}

TEST_F(UiTaskDialog, CommandLinksStackBelowTheContentAndGiveTheirIds) {
  // In a command link the text before the line break is the title and the rest is the note beneath
  // it; the second link has no note.
  const TASKDIALOG_BUTTON links[] = {{1001, u"Retry now\nTries the connection again."},
                                     {1002, u"Work offline"}};
  for (int clicked : {1001, 1002}) {
    SCOPED_TRACE(clicked);
    ModalAnswerer answerer;
    std::vector<int> order;
    answerer.ExpectDialog(kTaskDialogTemplateId, [&](HWND dialog) {
      // The helper sorts by top edge first, so stacked links come out from top to bottom, followed
      // by the Cancel button below them.
      order = ButtonsLeftToRight(dialog, {1001, 1002, IDCANCEL});
      RECT first{};
      RECT second{};
      GetWindowRect(GetDlgItem(dialog, 1001), &first);
      GetWindowRect(GetDlgItem(dialog, 1002), &second);
      EXPECT_EQ(first.left, second.left);  // stacked, one above the other
      // A RECT's bottom is exclusive, so the links may touch: if the first ends at 80, a second
      // starting at 80 passes, as 80 > 79.
      EXPECT_GT(second.top, first.bottom - 1);
      // Both runs show the same dialog, so one picture is enough.
      if (clicked == 1001) {
        EXPECT_FALSE(pgr::test::SaveScreen(WidgetOf(dialog), "UiTaskDialog-CommandLinks").empty());
      }
      ClickControl(clicked)(dialog);
    });
    TASKDIALOGCONFIG config = Config(owner_, TDCBF_CANCEL_BUTTON);
    config.dwFlags |= TDF_USE_COMMAND_LINKS;
    config.pButtons = links;
    config.cButtons = 2;
    // The default stays 1002 in both runs, so a result of 1001 must come from the click.
    config.nDefaultButton = 1002;
    int button = 0;
    ASSERT_EQ(S_OK, TaskDialogIndirect(&config, &button, nullptr, nullptr));
    EXPECT_EQ(clicked, button);
    EXPECT_EQ((std::vector<int>{1001, 1002, IDCANCEL}), order);
  }
}

TEST_F(UiTaskDialog, CustomButtonsPrecedeCommonOnesAndDefaultIsPressedByEnter) {
  const TASKDIALOG_BUTTON custom[] = {{500, u"&Reconnect"}};
  ModalAnswerer answerer;
  std::vector<int> order;
  answerer.ExpectDialog(kTaskDialogTemplateId, [&](HWND dialog) {
    order = ButtonsLeftToRight(dialog, {500, IDOK, IDCANCEL});
    // Enter names no button, so the result depends on nDefaultButton alone.
    testing::PressEnter()(dialog);
  });
  TASKDIALOGCONFIG config = Config(owner_, TDCBF_OK_BUTTON | TDCBF_CANCEL_BUTTON);
  config.pButtons = custom;
  config.cButtons = 1;
  // Neither the first button nor OK, so IDCANCEL cannot come from a default picked by position.
  config.nDefaultButton = IDCANCEL;
  int button = 0;
  ASSERT_EQ(S_OK, TaskDialogIndirect(&config, &button, nullptr, nullptr));
  EXPECT_EQ(IDCANCEL, button);
  EXPECT_EQ((std::vector<int>{500, IDOK, IDCANCEL}), order);
}

// Refuses as many button clicks as the counter behind refData allows. S_FALSE in answer to
// TDN_BUTTON_CLICKED keeps the dialog open. With a counter of 1, the click on Yes lowers it to 0
// and is refused; the click on No then finds 0, gets S_OK and closes the dialog.
HRESULT KeepOpenOnce(HWND, UINT notification, WPARAM, LPARAM, LONG_PTR refData) {
  auto* refusals = reinterpret_cast<int*>(refData);
  if (notification == TDN_BUTTON_CLICKED && *refusals > 0) {
    --*refusals;
    return S_FALSE;
  }
  return S_OK;
}

TEST_F(UiTaskDialog, CallbackMayKeepTheDialogOpen) {
  int refusals = 1;
  ModalAnswerer answerer;
  bool stayed = false;
  answerer.ExpectDialog(kTaskDialogTemplateId, [&](HWND dialog) {
    ClickControl(IDYES)(dialog);
    PumpMessages();
    // Recorded between the two clicks, since the second one ends the dialog.
    stayed = IsWindow(dialog) && CurrentModalWindow() == dialog;
    ClickControl(IDNO)(dialog);
  });
  TASKDIALOGCONFIG config = Config(owner_, TDCBF_YES_BUTTON | TDCBF_NO_BUTTON);
  config.pfCallback = &KeepOpenOnce;
  config.lpCallbackData = reinterpret_cast<LONG_PTR>(&refusals);
  int button = 0;
  ASSERT_EQ(S_OK, TaskDialogIndirect(&config, &button, nullptr, nullptr));
  EXPECT_TRUE(stayed);
  EXPECT_EQ(IDNO, button);
}

TEST_F(UiTaskDialog, VerificationBoxStateIsReturned) {
  ModalAnswerer answerer;
  answerer.ExpectDialog(kTaskDialogTemplateId, [&](HWND dialog) {
    // Ticking the box does not end the dialog, so OK can still be clicked after it.
    ClickControl(kTaskDialogVerificationId)(dialog);
    ClickControl(IDOK)(dialog);
  });
  TASKDIALOGCONFIG config = Config(owner_, TDCBF_OK_BUTTON);
  config.pszVerificationText = u"Don't show again";
  int button = 0;
  // Starts as FALSE, so a true value must have been written by the call.
  BOOL checked = FALSE;
  ASSERT_EQ(S_OK, TaskDialogIndirect(&config, &button, nullptr, &checked));
  EXPECT_TRUE(checked);
}

TEST_F(UiTaskDialog, BadArgumentsFailWithoutADialog) {
  // Starts at a value other than 0 to show that the result is reset even when the call fails.
  int button = 5;
  EXPECT_EQ(E_INVALIDARG, TaskDialogIndirect(nullptr, &button, nullptr, nullptr));
  EXPECT_EQ(0, button);
  TASKDIALOGCONFIG config = Config(owner_, TDCBF_OK_BUTTON);
  config.cButtons = 2;  // without the buttons
  EXPECT_EQ(E_INVALIDARG, TaskDialogIndirect(&config, &button, nullptr, nullptr));
  // Built afresh, so the button count from the previous case cannot cause this failure.
  config = Config(owner_, TDCBF_OK_BUTTON);
  HWND gone = CreateWindowExW(0, dlgtest::kProbeClass, u"gone", WS_OVERLAPPEDWINDOW, 0, 0, 50,
                              50, nullptr, nullptr, nullptr, nullptr);
  // The handle was real and is now stale, which differs from a null parent, meaning no owner at
  // all.
  DestroyWindow(gone);
  config.hwndParent = gone;
  EXPECT_EQ(E_INVALIDARG, TaskDialogIndirect(&config, &button, nullptr, nullptr));
}

}  // namespace
}  // namespace pgr::ui
