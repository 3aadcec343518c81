// ATL-shaped dialogs: maps with the handled flag and chaining, direct and DWLP_MSGRESULT
// answers, modal and modeless runs with the final message, reflection to a subclassed
// control, and a modal loop that keeps delivering posted tasks so a dialog ends itself.

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "dlg_test_support.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/atl_window.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/message.h"
#include "platform/ui/resource.h"
#include "platform/ui/testing/modal_answerer.h"
#include "platform/ui/window.h"

namespace pgr::atl {
namespace {

using ui::testing::ModalAnswerer;

constexpr UINT kAtlTemplate = 910;
constexpr int kAtlEdit = 11;
constexpr int kAtlButton = 12;
constexpr UINT kAtlAsk = WM_USER + 40;

const ui::ResDialogItem kAtlItems[] = {
    {kAtlEdit, u"Edit", u"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER, 0, 5, 5, 80, 12},
    {kAtlButton, u"Button", u"Go", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, 5, 22, 40, 14},
    {IDOK, u"Button", u"OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 50, 22, 40, 14},
};
const ui::ResDialog kAtlDialogs[] = {
    {kAtlTemplate, u"Atl", ui::dlgtest::kPopup, 0, u"MS Shell Dlg", 8, 0, 0, 100, 45, kAtlItems,
     std::size(kAtlItems)},
};
const ui::ResLanguage kAtlLanguages[] = {{1033, nullptr, 0, kAtlDialogs, 1, nullptr, 0, nullptr, 0}};
const ui::ResModule kAtlModule{"atl-test", kAtlLanguages, 1};
const char kAtlInstanceTag = 0;

HINSTANCE AtlInstance() {
  static const HINSTANCE instance = ui::RegisterResourceModule(
      kAtlModule, reinterpret_cast<HINSTANCE>(const_cast<char*>(&kAtlInstanceTag)));
  return instance;
}

// The base map: OK ends with 1, a question is answered 7, the rest is left.
class AtlBaseDialog : public CDialogImplBase {
 public:
  AtlBaseDialog() : CDialogImplBase(AtlInstance(), kAtlTemplate) {}
  std::vector<UINT> seen;  // messages the base map saw before WM_INITDIALOG was over
  bool initDone = false;

  BEGIN_MSG_MAP(AtlBaseDialog)
    if (!initDone) seen.push_back(uMsg);
    MESSAGE_HANDLER(kAtlAsk, OnAsk)
    COMMAND_ID_HANDLER(IDOK, OnOk)
  END_MSG_MAP()

  LRESULT OnAsk(UINT, WPARAM, LPARAM, BOOL&) { return 7; }
  LRESULT OnOk(WORD, WORD, HWND, BOOL&) {
    EndDialog(1);
    return 0;
  }
};

// The derived map comes first: it focuses the edit and keeps the focus (FALSE), passes a
// question on when told to, and ends with 2 on the button.
class AtlDerivedDialog : public AtlBaseDialog {
 public:
  bool passQuestion = false;
  int questions = 0;

  BEGIN_MSG_MAP(AtlDerivedDialog)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInit)
    MESSAGE_HANDLER(kAtlAsk, OnAskFirst)
    COMMAND_HANDLER(kAtlButton, BN_CLICKED, OnButton)
    CHAIN_MSG_MAP(AtlBaseDialog)
  END_MSG_MAP()

  LRESULT OnInit(UINT, WPARAM, LPARAM, BOOL&) {
    ::SetFocus(GetDlgItem(kAtlEdit));
    initDone = true;
    return FALSE;
  }
  LRESULT OnAskFirst(UINT, WPARAM, LPARAM, BOOL& handled) {
    ++questions;
    if (passQuestion) handled = FALSE;
    return 3;
  }
  LRESULT OnButton(WORD, WORD, HWND, BOOL&) {
    EndDialog(2);
    return 0;
  }
};

class UiAtlDialog : public ui::dlgtest::OwnerFixture {
 protected:
  UiAtlDialog() : OwnerFixture(100, 100, 400, 300) {}
};

TEST_F(UiAtlDialog, ModalRunEndsWithTheHandlersResultAndChainsToTheBase) {
  struct Case {
    int control;
    INT_PTR result;
  };
  for (const Case c : {Case{IDOK, 1}, Case{kAtlButton, 2}}) {
    AtlDerivedDialog dialog;
    ModalAnswerer answerer;
    int focusAtStart = 0;
    answerer.ExpectDialog(kAtlTemplate, [&](HWND window) {
      focusAtStart = GetDlgCtrlID(GetFocus());
      EXPECT_EQ(dialog.m_hWnd, window);
      EXPECT_TRUE(dialog.IsModalRun());
      SendMessageW(GetDlgItem(window, c.control), BM_CLICK, 0, 0);
    });
    EXPECT_EQ(dialog.DoModal(owner_), c.result);
    // The init handler's FALSE kept the focus it set.
    EXPECT_EQ(focusAtStart, kAtlEdit);
    // The tie was there before the window: the map saw its creation and its font before
    // the init message.
    ASSERT_FALSE(dialog.seen.empty());
    EXPECT_EQ(dialog.seen.front(), WM_NCCREATE);
    EXPECT_NE(std::find(dialog.seen.begin(), dialog.seen.end(), WM_SETFONT), dialog.seen.end());
    EXPECT_EQ(dialog.m_hWnd, nullptr);
  }
}

TEST_F(UiAtlDialog, ClearedHandledFlagFallsThroughToTheChainedMapAndAnswersThroughMsgResult) {
  AtlDerivedDialog dialog;
  ASSERT_NE(dialog.Create(owner_), nullptr);
  // Handled by the derived map: its answer comes back through DWLP_MSGRESULT.
  EXPECT_EQ(SendMessageW(dialog.m_hWnd, kAtlAsk, 0, 0), 3);
  dialog.passQuestion = true;
  EXPECT_EQ(SendMessageW(dialog.m_hWnd, kAtlAsk, 0, 0), 7);
  EXPECT_EQ(dialog.questions, 2);
  // Nobody handles it: the default handling answers 0.
  EXPECT_EQ(SendMessageW(dialog.m_hWnd, WM_USER + 41, 0, 0), 0);
}

TEST_F(UiAtlDialog, MissingTemplateGivesMinusOneAndNoWindow) {
  class Missing : public CDialogImplBase {
   public:
    Missing() : CDialogImplBase(AtlInstance(), 999) {}
    BEGIN_MSG_MAP(Missing)
    END_MSG_MAP()
  };
  Missing dialog;
  EXPECT_EQ(dialog.DoModal(owner_), -1);
  EXPECT_EQ(dialog.Create(owner_), nullptr);
  EXPECT_EQ(dialog.m_hWnd, nullptr);
}

// A heap dialog that destroys itself from inside a handler and deletes itself at its final
// message; the handler still uses the object after DestroyWindow returns.
class AtlSelfDeleting : public CDialogImplBase {
 public:
  explicit AtlSelfDeleting(std::vector<std::string>* log)
      : CDialogImplBase(AtlInstance(), kAtlTemplate), log_(log) {}
  ~AtlSelfDeleting() override { log_->push_back("deleted"); }

  BEGIN_MSG_MAP(AtlSelfDeleting)
    COMMAND_ID_HANDLER(IDOK, OnOk)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
  END_MSG_MAP()

  LRESULT OnOk(WORD, WORD, HWND, BOOL&) {
    DestroyWindow();
    log_->push_back(m_hWnd == nullptr ? "handler after destroy, untied" : "handler after destroy, tied");
    return 0;
  }
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
    log_->push_back("destroy");
    handled = FALSE;
    return 0;
  }
  void OnFinalMessage(HWND) override {
    log_->push_back("final");
    delete this;
  }

 private:
  std::vector<std::string>* log_;
};

TEST_F(UiAtlDialog, ModelessDialogGetsItsFinalMessageAfterTheOutermostHandler) {
  std::vector<std::string> log;
  auto* dialog = new AtlSelfDeleting(&log);
  const HWND window = dialog->Create(owner_);
  ASSERT_NE(window, nullptr);
  SendMessageW(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(log, (std::vector<std::string>{"destroy", "handler after destroy, tied", "final", "deleted"}));
}

// A button that takes its own clicks when its parent reflects them.
class AtlReflectedButton : public CSubclassWindow {
 public:
  int clicks = 0;
  BEGIN_MSG_MAP(AtlReflectedButton)
    REFLECTED_COMMAND_CODE_HANDLER(BN_CLICKED, OnClicked)
    DEFAULT_REFLECTION_HANDLER()
  END_MSG_MAP()
  LRESULT OnClicked(WORD, WORD, HWND, BOOL&) {
    ++clicks;
    return 0;
  }
};

class AtlReflectingDialog : public CDialogImplBase {
 public:
  AtlReflectingDialog() : CDialogImplBase(AtlInstance(), kAtlTemplate) {}
  AtlReflectedButton button;
  int parentCommands = 0;
  BEGIN_MSG_MAP(AtlReflectingDialog)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInit)
    if (uMsg == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) ++parentCommands;
    REFLECT_NOTIFICATIONS()
  END_MSG_MAP()
  LRESULT OnInit(UINT, WPARAM, LPARAM, BOOL&) {
    button.SubclassWindow(GetDlgItem(kAtlButton));
    return TRUE;
  }
};

TEST_F(UiAtlDialog, NotificationsAreReflectedToTheSubclassedSender) {
  AtlReflectingDialog dialog;
  ASSERT_NE(dialog.Create(owner_), nullptr);
  const HWND button = dialog.GetDlgItem(kAtlButton);
  ASSERT_EQ(dialog.button.m_hWnd, button);
  SendMessageW(button, BM_CLICK, 0, 0);
  EXPECT_EQ(dialog.button.clicks, 1);
  EXPECT_EQ(dialog.parentCommands, 1);
  // A command that names no control is not reflected (and nobody takes it).
  EXPECT_EQ(SendMessageW(dialog.m_hWnd, WM_COMMAND, MAKEWPARAM(kAtlButton, BN_CLICKED), 0), 0);
  EXPECT_EQ(dialog.parentCommands, 2);
  EXPECT_EQ(dialog.button.clicks, 1);
  // The subclassed control still does its own work: its text reads back through the
  // former procedure.
  WCHAR text[8] = {};
  GetWindowTextW(button, text, 8);
  EXPECT_EQ(std::u16string(text), u"Go");
  // Letting go gives the window its procedure back.
  EXPECT_EQ(dialog.button.UnsubclassWindow(), button);
  SendMessageW(button, BM_CLICK, 0, 0);
  EXPECT_EQ(dialog.button.clicks, 1);
}

// A window that receives the UI tasks posted to it: each task ends a dialog.
constexpr UINT kAtlTaskMessage = 1036;
LRESULT AtlTaskWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kAtlTaskMessage) {
    reinterpret_cast<CDialogImplBase*>(lParam)->EndDialog(static_cast<INT_PTR>(wParam));
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

TEST_F(UiAtlDialog, ModalLoopDeliversPostedTasksSoTheDialogEndsFromInside) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = &AtlTaskWindowProc;
  wc.lpszClassName = u"AtlTaskWindow";
  RegisterClassExW(&wc);
  const HWND tasks = CreateWindowExW(0, u"AtlTaskWindow", u"", WS_CHILD, 0, 0, 10, 10, owner_, nullptr,
                                     nullptr, nullptr);
  ASSERT_NE(tasks, nullptr);
  AtlDerivedDialog dialog;
  ModalAnswerer answerer;
  answerer.ExpectDialog(kAtlTemplate, [&](HWND) {
    // Posted, as the engine posts; only the running loop can deliver it.
    PostMessageW(tasks, kAtlTaskMessage, 5, reinterpret_cast<LPARAM>(&dialog));
  });
  EXPECT_EQ(dialog.DoModal(owner_), 5);
}

TEST(UiAtlFont, BoldCopyKeepsFaceAndSize) {
  LOGFONTW face{};
  face.lfHeight = -13;
  face.lfWeight = FW_NORMAL;
  face.lfItalic = TRUE;
  const std::u16string name = u"DejaVu Sans";
  std::copy(name.begin(), name.end(), face.lfFaceName);
  const HFONT plain = CreateFontIndirectW(&face);
  ASSERT_NE(plain, nullptr);
  const HFONT bold = CreateBoldFont(plain);
  ASSERT_NE(bold, nullptr);
  LOGFONTW read{};
  ASSERT_EQ(GetObjectW(bold, sizeof(read), &read), static_cast<int>(sizeof(read)));
  EXPECT_EQ(read.lfWeight, FW_BOLD);
  EXPECT_EQ(read.lfHeight, -13);
  EXPECT_EQ(read.lfItalic, TRUE);
  EXPECT_EQ(std::u16string(read.lfFaceName), name);
  DeleteObject(bold);
  DeleteObject(plain);
  EXPECT_EQ(CreateBoldFont(nullptr), nullptr);
}

}  // namespace
}  // namespace pgr::atl
