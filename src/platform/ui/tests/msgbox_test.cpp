// Message boxes, answered as a user would: clicking a button, pressing Escape or Enter;
// and one shown before the program has made any window.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QTest>

#include <cstdlib>
#include <string>
#include <vector>

#include "dlg_test_support.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/modal.h"
#include "platform/ui/testing/message_recorder.h"
#include "platform/ui/testing/modal_answerer.h"
#include "support/ui_screens.h"

namespace pgr::ui {
namespace {

using dlgtest::TextOf;
using testing::ClickResult;
using testing::ModalAnswerer;

// Ids a box may have, for checking it has exactly the expected ones.
std::vector<int> ButtonsOf(HWND box) {
  std::vector<int> ids;
  for (int id : {IDOK, IDCANCEL, IDABORT, IDRETRY, IDIGNORE, IDYES, IDNO, IDHELP, IDTRYAGAIN,
                 IDCONTINUE}) {
    if (MessageBoxButton(box, id) != nullptr) ids.push_back(id);
  }
  return ids;
}

class UiMsgBox : public dlgtest::OwnerFixture {
 protected:
  UiMsgBox() : OwnerFixture(200, 150, 600, 400) {}
};

struct TypeCase {
  const char* name;
  UINT type;
  std::vector<int> buttons;  // in order, ids sorted as ButtonsOf lists them
};

class UiMsgBoxTypes : public UiMsgBox, public ::testing::WithParamInterface<TypeCase> {};

// Each button of each type gives its own result when clicked.
TEST_P(UiMsgBoxTypes, ClickedButtonIsTheResult) {
  const TypeCase& c = GetParam();
  for (int result : c.buttons) {
    SCOPED_TRACE(result);
    ModalAnswerer answerer;
    std::vector<int> present;
    answerer.ExpectMessageBoxText(u"Continue?", c.type, [&](HWND box) {
      present = ButtonsOf(box);
      ClickResult(result)(box);
    });
    EXPECT_EQ(MessageBoxW(owner_, u"Continue?", u"Question", c.type), result);
    EXPECT_EQ(present, c.buttons);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Types, UiMsgBoxTypes,
    ::testing::Values(TypeCase{"Ok", MB_OK, {IDOK}},
                      TypeCase{"OkCancel", MB_OKCANCEL, {IDOK, IDCANCEL}},
                      TypeCase{"AbortRetryIgnore", MB_ABORTRETRYIGNORE, {IDABORT, IDRETRY, IDIGNORE}},
                      TypeCase{"YesNoCancel", MB_YESNOCANCEL, {IDCANCEL, IDYES, IDNO}},
                      TypeCase{"YesNo", MB_YESNO, {IDYES, IDNO}},
                      TypeCase{"RetryCancel", MB_RETRYCANCEL, {IDCANCEL, IDRETRY}},
                      TypeCase{"CancelTryContinue", MB_CANCELTRYCONTINUE,
                               {IDCANCEL, IDTRYAGAIN, IDCONTINUE}}),
    [](const ::testing::TestParamInfo<TypeCase>& param_info) {
      return std::string(param_info.param.name);
    });

// Escape and the window's close end the box only where a Cancel button is (OK alone: IDOK);
// otherwise the box stays until a button is clicked.
struct EscapeCase {
  const char* name;
  UINT type;
  int escapeResult;  // 0: the box stays
  int fallbackClick;
};

class UiMsgBoxEscape : public UiMsgBox, public ::testing::WithParamInterface<EscapeCase> {};

TEST_P(UiMsgBoxEscape, EscapeAndCloseFollowTheCancelRule) {
  const EscapeCase& c = GetParam();
  for (bool byClose : {false, true}) {
    SCOPED_TRACE(byClose ? "close" : "escape");
    ModalAnswerer answerer;
    bool stayed = false;
    answerer.ExpectMessageBox(0, [&](HWND box) {
      if (byClose) {
        SendMessageW(box, WM_CLOSE, 0, 0);
      } else {
        testing::PressEscape()(box);
      }
      PumpMessages();  // the close's IDCANCEL is posted
      stayed = IsWindow(box) && CurrentModalWindow() == box;
      if (c.escapeResult == 0) ClickResult(c.fallbackClick)(box);
    });
    const int result = MessageBoxW(owner_, u"Escape?", u"Keys", c.type);
    if (c.escapeResult != 0) {
      EXPECT_EQ(result, c.escapeResult);
    } else {
      EXPECT_TRUE(stayed);
      EXPECT_EQ(result, c.fallbackClick);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, UiMsgBoxEscape,
    ::testing::Values(EscapeCase{"OkGivesOk", MB_OK, IDOK, 0},
                      EscapeCase{"OkCancelGivesCancel", MB_OKCANCEL, IDCANCEL, 0},
                      EscapeCase{"YesNoCancelGivesCancel", MB_YESNOCANCEL, IDCANCEL, 0},
                      EscapeCase{"YesNoStays", MB_YESNO, 0, IDNO},
                      EscapeCase{"AbortRetryIgnoreStays", MB_ABORTRETRYIGNORE, 0, IDIGNORE},
                      EscapeCase{"OkHelpGivesOk", MB_OK | MB_HELP, IDOK, 0}),
    [](const ::testing::TestParamInfo<EscapeCase>& param_info) {
      return std::string(param_info.param.name);
    });

struct DefaultCase {
  UINT type;
  int focused;
};

TEST_F(UiMsgBox, DefaultButtonHasTheFocusAndTakesEnter) {
  for (const DefaultCase& c : {DefaultCase{MB_YESNOCANCEL, IDYES},
                               DefaultCase{MB_YESNOCANCEL | MB_DEFBUTTON2, IDNO},
                               DefaultCase{MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
                               DefaultCase{MB_OKCANCEL | MB_DEFBUTTON4, IDOK},
                               DefaultCase{MB_OK | MB_HELP | MB_DEFBUTTON2, IDHELP}}) {
    SCOPED_TRACE(c.type);
    ModalAnswerer answerer;
    answerer.ExpectMessageBox(0, [&](HWND box) {
      EXPECT_EQ(GetFocus(), MessageBoxButton(box, c.focused));
      if (c.focused == IDHELP) {
        ClickResult(IDOK)(box);
      } else {
        testing::PressEnter()(box);
      }
    });
    EXPECT_EQ(MessageBoxW(owner_, u"Default?", u"Keys", c.type), c.focused == IDHELP ? IDOK : c.focused);
  }
}

// Help sends WM_HELP to the owner and leaves the box open.
TEST_F(UiMsgBox, HelpButtonAsksTheOwner) {
  testing::MessageRecorder recorder(owner_, {WM_HELP});
  ModalAnswerer answerer;
  HWND shown = nullptr;
  answerer.ExpectMessageBox(0, [&](HWND box) {
    shown = box;
    ClickResult(IDHELP)(box);
    EXPECT_TRUE(IsWindow(box));
    EXPECT_EQ(recorder.Count(WM_HELP), 1);
    ClickResult(IDOK)(box);
  });
  EXPECT_EQ(MessageBoxW(owner_, u"Help?", u"Help", MB_OK | MB_HELP), IDOK);
  ASSERT_EQ(recorder.Count(WM_HELP), 1);
}

// The answerer finds the box by the text id the caller set, and sees its text and type.
TEST_F(UiMsgBox, TextIdReachesTheAnswerer) {
  ModalAnswerer answerer;
  std::u16string text;
  answerer.ExpectMessageBox(710, [&](HWND box) {
    text = MessageBoxText(box);
    ClickResult(IDYES)(box);
  });
  answerer.ExpectMessageBox(0, ClickResult(IDNO));
  SetNextMessageBoxTextId(710);
  EXPECT_EQ(MessageBoxW(owner_, u"Delete & go?", u"Files", MB_YESNO), IDYES);
  EXPECT_EQ(text, u"Delete & go?");
  // The id was for that box only.
  EXPECT_EQ(MessageBoxW(owner_, u"Again?", u"Files", MB_YESNO), IDNO);
}

TEST_F(UiMsgBox, UnansweredBoxFailsNamingItsTextId) {
  EXPECT_NONFATAL_FAILURE(
      {
        ModalAnswerer answerer;
        SetNextMessageBoxTextId(733);
        MessageBoxW(owner_, u"Nobody answers", u"Lost", MB_OKCANCEL);
      },
      "message box, text id 733, type 0x1 (MB_OKCANCEL), text \"Nobody answers\"");
}

struct LanguageCase {
  WORD language;
  std::u16string yes, no, caption;
};

TEST_F(UiMsgBox, ButtonTextsFollowTheLanguage) {
  for (const LanguageCase& c : {LanguageCase{0x0407, u"&Ja", u"&Nein", u"Fehler"},
                                LanguageCase{0x0409, u"&Yes", u"&No", u"Error"},
                                LanguageCase{0x040C, u"&Yes", u"&No", u"Error"}}) {
    SCOPED_TRACE(c.language);
    ModalAnswerer answerer;
    answerer.ExpectMessageBox(0, [&](HWND box) {
      EXPECT_EQ(TextOf(MessageBoxButton(box, IDYES)), c.yes);
      EXPECT_EQ(TextOf(MessageBoxButton(box, IDNO)), c.no);
      EXPECT_EQ(TextOf(box), c.caption);
      ClickResult(IDNO)(box);
    });
    EXPECT_EQ(MessageBoxExW(owner_, u"Sprache?", nullptr, MB_YESNO, c.language), IDNO);
  }
}

// Short texts keep one line; long ones wrap at the maximum width and make the box taller.
TEST_F(UiMsgBox, TextGrowsToAMaximumThenWraps) {
  const std::u16string shortText = u"Saved.";
  std::u16string longText;
  for (int i = 0; i < 40; ++i) longText += u"The session could not be opened. ";
  RECT shortRect{}, longRect{};
  ModalAnswerer answerer;
  answerer.ExpectMessageBox(0, [&](HWND box) {
    GetWindowRect(GetDlgItem(box, kMessageBoxTextId), &shortRect);
    ClickResult(IDOK)(box);
  });
  answerer.ExpectMessageBox(0, [&](HWND box) {
    GetWindowRect(GetDlgItem(box, kMessageBoxTextId), &longRect);
    EXPECT_EQ(MessageBoxText(box), longText);
    ClickResult(IDOK)(box);
  });
  EXPECT_EQ(MessageBoxW(owner_, shortText.c_str(), u"Short", MB_OK), IDOK);
  EXPECT_EQ(MessageBoxW(owner_, longText.c_str(), u"Long", MB_OK), IDOK);
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const int maxWidth = (work.right - work.left) / 3;
  EXPECT_LT(shortRect.right - shortRect.left, 80);
  EXPECT_LT(shortRect.bottom - shortRect.top, 30);
  EXPECT_GT(longRect.right - longRect.left, maxWidth - 80);
  EXPECT_LE(longRect.right - longRect.left, maxWidth + 8);  // rounded up to dialog units
  EXPECT_GT(longRect.bottom - longRect.top, 5 * (shortRect.bottom - shortRect.top));
}

// Without an owner, a task-modal box holds every window of the program.
TEST_F(UiMsgBox, TaskModalWithoutOwnerDisablesTheProgramsWindows) {
  ModalAnswerer answerer;
  bool ownerEnabled = true;
  answerer.ExpectMessageBox(0, [&](HWND box) {
    ownerEnabled = IsWindowEnabled(owner_) != FALSE;
    ClickResult(IDOK)(box);
  });
  EXPECT_EQ(MessageBoxW(nullptr, u"Stop.", u"Task", MB_OK | MB_TASKMODAL), IDOK);
  EXPECT_FALSE(ownerEnabled);
  EXPECT_TRUE(IsWindowEnabled(owner_));
}

TEST_F(UiMsgBox, TopmostAndSystemModalBoxesAreTopmost) {
  for (UINT type : {MB_OK, MB_OK | MB_TOPMOST, MB_OK | MB_SYSTEMMODAL}) {
    SCOPED_TRACE(type);
    ModalAnswerer answerer;
    bool topmost = false;
    answerer.ExpectMessageBox(0, [&](HWND box) {
      topmost = (GetWindowLongW(box, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
      ClickResult(IDOK)(box);
    });
    EXPECT_EQ(MessageBoxW(owner_, u"On top?", u"Z", type), IDOK);
    EXPECT_EQ(topmost, type != MB_OK);
  }
}

TEST_F(UiMsgBox, BadTypeFails) {
  EXPECT_EQ(MessageBoxW(owner_, u"x", u"y", 7), 0);
}

struct PictureCase {
  const char* name;
  UINT type;
  const char16_t* text;
};

TEST_F(UiMsgBox, Pictures) {
  const PictureCase cases[] = {
      {"ok-hand", MB_OK | MB_ICONHAND, u"The connection to the remote computer was lost."},
      {"okcancel-question", MB_OKCANCEL | MB_ICONQUESTION, u"Do you want to end the session?"},
      {"abortretryignore-exclamation", MB_ABORTRETRYIGNORE | MB_ICONEXCLAMATION,
       u"The file could not be copied.\nIt is in use by another program."},
      {"yesnocancel-asterisk", MB_YESNOCANCEL | MB_ICONASTERISK | MB_DEFBUTTON2,
       u"Save the changed settings before closing?"},
      {"yesno-none", MB_YESNO, u"Replace the existing file?"},
      {"retrycancel-exclamation", MB_RETRYCANCEL | MB_ICONEXCLAMATION,
       u"The partner does not answer. It may be switched off, or a firewall may be "
       u"blocking the connection; check both and try again."},
      {"canceltrycontinue-hand", MB_CANCELTRYCONTINUE | MB_ICONHAND | MB_HELP,
       u"Transfer failed."},
  };
  for (const PictureCase& c : cases) {
    SCOPED_TRACE(c.name);
    ModalAnswerer answerer;
    answerer.ExpectMessageBox(0, [&](HWND box) {
      PumpMessages();
      EXPECT_FALSE(pgr::test::SaveScreen(WidgetOf(box), std::string("UiMsgBox-") + c.name).empty());
      EndDialog(box, IDCANCEL);
    });
    MessageBoxW(owner_, c.text, u"Remote Control", c.type);
  }
}

// ---- a message box before any window -----------------------------------------------------

// Run in a fresh process of its own, where nothing has created a window yet.
TEST(UiMsgBoxDeathTest, AMessageBoxShownFirstThingRuns) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (GuiThreadId() != 0) std::_Exit(3);  // not fresh: the check would prove nothing
        ModalAnswerer answer;
        answer.ExpectMessageBoxText(u"First thing", ClickResult(IDOK));
        const int result = MessageBoxW(nullptr, u"First thing", u"Layer", MB_OKCANCEL);
        std::_Exit(result == IDOK ? 0 : 10 + static_cast<int>(GetLastError() % 100));
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace pgr::ui
