// Modal dialogs: DialogBox returns what EndDialog gave, ends by keys and by closing,
// nests last in, first out, and a dialog no test answers fails the test by its template id.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "dlg_test_support.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/modal.h"
#include "platform/ui/resource.h"
#include "platform/ui/testing/modal_answerer.h"
#include "support/ui_screens.h"

namespace pgr::ui {
namespace {

using dlgtest::Key;
using dlgtest::kPopup;
using dlgtest::kProbeClass;
using dlgtest::kStop;
using dlgtest::Log;
using testing::ModalAnswerer;

const ResDialogItem kModalItems[] = {
    {10, kProbeClass, u"field", kStop | static_cast<DWORD>(DLGC_WANTCHARS), 0, 5, 5, 60, 12},
    {IDOK, kProbeClass, u"OK", kStop | static_cast<DWORD>(DLGC_UNDEFPUSHBUTTON), 0, 5, 25, 40, 14},
    {IDCANCEL, kProbeClass, u"Cancel", kStop | static_cast<DWORD>(DLGC_UNDEFPUSHBUTTON), 0, 50, 25,
     40, 14},
};

ResDialog Template(UINT id) {
  return ResDialog{id, u"Modal", kPopup, 0, u"MS Shell Dlg", 8, 0, 0, 100, 45, kModalItems, 3};
}

class UiDlgModal : public dlgtest::OwnerFixture {
 protected:
  UiDlgModal() : OwnerFixture(100, 100, 500, 400) {}
  void SetUp() override {
    OwnerFixture::SetUp();
    log_.endOnCommand = true;
  }
  INT_PTR Run(const ResDialog& t, Log* log = nullptr) {
    return DialogBoxIndirectParamW(nullptr, &t, owner_, &dlgtest::RecordingProc,
                                   reinterpret_cast<LPARAM>(log ? log : &log_));
  }
  Log log_;
};

// The user ends the dialog by a key; the DLGPROC ends with the command's id.
struct KeyEnd {
  Qt::Key key;
  INT_PTR result;
};

TEST_F(UiDlgModal, KeysEndTheDialogWithTheirButton) {
  for (const KeyEnd& c : {KeyEnd{Qt::Key_Return, IDOK}, KeyEnd{Qt::Key_Escape, IDCANCEL}}) {
    ModalAnswerer answerer;
    bool ownerEnabled = true;
    answerer.ExpectDialog(700, [&](HWND dialog) {
      ownerEnabled = IsWindowEnabled(owner_) != FALSE;
      EXPECT_EQ(GetFocus(), GetDlgItem(dialog, 10));
      Key(c.key);
    });
    Log log;
    log.endOnCommand = true;
    EXPECT_EQ(Run(Template(700), &log), c.result);
    EXPECT_FALSE(ownerEnabled);
    EXPECT_TRUE(IsWindowEnabled(owner_));
    EXPECT_EQ(GetActiveWindow(), owner_);
  }
}

// Closing the window is a click on Cancel.
TEST_F(UiDlgModal, CloseGivesCancel) {
  ModalAnswerer answerer;
  answerer.ExpectDialog(701, [](HWND dialog) { PostMessageW(dialog, WM_CLOSE, 0, 0); });
  EXPECT_EQ(Run(Template(701)), IDCANCEL);
  EXPECT_EQ(log_.commands, (std::vector<int>{IDCANCEL}));
}

TEST_F(UiDlgModal, EndDialogFromAnotherThread) {
  ModalAnswerer answerer;
  std::thread worker;
  answerer.ExpectDialog(702, [&](HWND dialog) {
    worker = std::thread([dialog] { EndDialog(dialog, 77); });
  });
  EXPECT_EQ(Run(Template(702)), 77);
  worker.join();
}

INT_PTR EndInInit(HWND dialog, UINT message, WPARAM, LPARAM) {
  if (message == WM_INITDIALOG) {
    EndDialog(dialog, 9);
    return TRUE;
  }
  return FALSE;
}

// Ended while initialising: no loop runs (so no answer is needed) and the window never shows.
TEST_F(UiDlgModal, EndDuringInitReturnsAtOnce) {
  ModalAnswerer answerer;
  const ResDialog t = Template(703);
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, &t, owner_, &EndInInit, 0), 9);
}

TEST_F(UiDlgModal, CreationFailureGivesMinusOne) {
  const ResDialogItem broken[] = {{1, u"NoSuchClass", u"", kStop, 0, 0, 0, 10, 10}};
  const ResDialog t{704, u"Broken", kPopup, 0, u"MS Shell Dlg", 8, 0, 0, 50, 50, broken, 1};
  EXPECT_EQ(Run(t), -1);
  EXPECT_EQ(DialogBoxParamW(nullptr, MAKEINTRESOURCEW(65000), owner_, &dlgtest::RecordingProc, 0), -1);
  EXPECT_TRUE(IsWindowEnabled(owner_));
}

// The outer dialog's end, given while the inner one runs, waits for the inner one.
TEST_F(UiDlgModal, NestedDialogsEndLastInFirstOut) {
  ModalAnswerer answerer;
  std::vector<int> order;
  HWND outer = nullptr;
  answerer.ExpectDialog(710, [&](HWND dialog) {
    outer = dialog;
    Log inner;
    const ResDialog t = Template(711);
    const INT_PTR r = DialogBoxIndirectParamW(nullptr, &t, dialog, &dlgtest::RecordingProc,
                                              reinterpret_cast<LPARAM>(&inner));
    EXPECT_EQ(r, 6);
    order.push_back(711);
    EXPECT_TRUE(IsWindow(outer));
  });
  answerer.ExpectDialog(711, [&](HWND inner) {
    EXPECT_EQ(ModalLoopDepth(), 2);
    EXPECT_FALSE(IsWindowEnabled(outer));
    EndDialog(outer, 5);
    EndDialog(inner, 6);
  });
  EXPECT_EQ(Run(Template(710)), 5);
  order.push_back(710);
  EXPECT_EQ(order, (std::vector<int>{711, 710}));
}

TEST_F(UiDlgModal, UnansweredDialogFailsNamingItsTemplate) {
  EXPECT_NONFATAL_FAILURE(
      {
        ModalAnswerer answerer;
        EXPECT_EQ(Run(Template(720)), IDCANCEL);
      },
      "template id 720");
}

// A dialog of the desktop or of no owner runs too.
TEST_F(UiDlgModal, WithoutOwner) {
  ModalAnswerer answerer;
  answerer.ExpectDialog(721, ModalAnswerer::EndWith(3), testing::Times::kAnyNumber);
  const ResDialog t = Template(721);
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, &t, nullptr, &dlgtest::RecordingProc,
                                    reinterpret_cast<LPARAM>(&log_)),
            3);
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, &t, GetDesktopWindow(), &dlgtest::RecordingProc,
                                    reinterpret_cast<LPARAM>(&log_)),
            3);
  EXPECT_EQ(answerer.TimesAnswered(ModalKind::kDialog, 721), 2);
}

}  // namespace
}  // namespace pgr::ui
