#pragma once
// Shared by the dialog tests: a control class whose WM_GETDLGCODE answer is its style's low
// word (so a template says how each control treats keys), and a DLGPROC that records what
// it is told.

#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>

#include <string>
#include <vector>

#include "platform/ui/afx_app.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/focus.h"
#include "platform/ui/message.h"
#include "platform/ui/resource.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"

namespace pgr::ui::dlgtest {

// Template styles: an item shown in its dialog, one the Tab key stops at, and a modal frame
// hidden until the dialog shows it or shown at once.
inline constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
inline constexpr DWORD kStop = kChild | WS_TABSTOP;
inline constexpr DWORD kPopup = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
inline constexpr DWORD kShownPopup = kPopup | WS_VISIBLE;

inline std::u16string TextOf(HWND hwnd) {
  WCHAR buffer[256] = {};
  GetWindowTextW(hwnd, buffer, 256);
  return buffer;
}

inline constexpr const WCHAR* kProbeClass = u"DlgProbe";

// A control that answers WM_GETDLGCODE with (style & 0xFFFF) and turns BM_CLICK into
// BN_CLICKED, as a button does.
inline LRESULT ProbeProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_GETDLGCODE:
      return static_cast<LRESULT>(GetWindowLongW(hwnd, GWL_STYLE) & 0xFFFF);
    case BM_CLICK:
      SendMessageW(GetParent(hwnd), WM_COMMAND,
                   MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(hwnd)), BN_CLICKED),
                   reinterpret_cast<LPARAM>(hwnd));
      return 0;
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

inline void RegisterProbeClass() {
  static bool done = false;
  if (done) return;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = &ProbeProc;
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<std::intptr_t>(COLOR_WINDOW + 1));
  wc.lpszClassName = kProbeClass;
  done = RegisterClassExW(&wc) != 0;
}

// What a recording DLGPROC saw; the init parameter points to one of these.
struct Log {
  std::vector<int> commands;  // ids of WM_COMMAND BN_CLICKED, in order
  LPARAM initParam = 0;
  HWND initFocusArgument = nullptr;
  BOOL initAnswer = TRUE;
  int focusInInit = 0;  // a control id the DLGPROC focuses in WM_INITDIALOG; 0: none
  LRESULT notifyAnswer = 0;
  bool endOnCommand = false;  // EndDialog(id) on every command
};

inline INT_PTR RecordingProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* log = reinterpret_cast<Log*>(GetWindowLongPtrW(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG:
      log = reinterpret_cast<Log*>(lParam);
      SetWindowLongPtrW(dialog, DWLP_USER, lParam);
      log->initParam = lParam;
      log->initFocusArgument = reinterpret_cast<HWND>(wParam);
      if (log->focusInInit != 0) SetFocus(GetDlgItem(dialog, log->focusInInit));
      return log->initAnswer;
    case WM_COMMAND:
      // Only clicks: edits tell their parent of focus and changes too.
      if (log == nullptr || HIWORD(wParam) != BN_CLICKED) return FALSE;
      log->commands.push_back(LOWORD(wParam));
      if (log->endOnCommand) EndDialog(dialog, LOWORD(wParam));
      return TRUE;
    case WM_NOTIFY:
      if (log == nullptr) return FALSE;
      SetWindowLongPtrW(dialog, DWLP_MSGRESULT, log->notifyAnswer);
      return TRUE;
    default:
      return FALSE;
  }
}

// A shown top-level window owning the dialogs or boxes a test runs; destroyed, and its
// last messages handled, when the test ends.
class OwnerFixture : public ::testing::Test {
 protected:
  OwnerFixture(int x, int y, int cx, int cy) : x_(x), y_(y), cx_(cx), cy_(cy) {}
  void SetUp() override {
    RegisterProbeClass();
    owner_ = CreateWindowExW(0, kProbeClass, u"owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, x_, y_,
                             cx_, cy_, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(owner_, nullptr);
  }
  void TearDown() override {
    if (IsWindow(owner_)) DestroyWindow(owner_);
    PumpMessages();
  }
  HWND owner_ = nullptr;

 private:
  int x_, y_, cx_, cy_;
};

// A modeless dialog made from a template (MakeDialog), active, with its first messages
// served, whose procedure records into log_; destroyed when the test ends.
class DialogFixture : public ::testing::Test {
 protected:
  void MakeDialog(const ResDialog& dialogTemplate, DLGPROC procedure = &RecordingProc) {
    dialog_ = CreateDialogIndirectParamW(nullptr, &dialogTemplate, nullptr, procedure,
                                         reinterpret_cast<LPARAM>(&log_));
    ASSERT_NE(dialog_, nullptr);
    SetActiveWindow(dialog_);
    PumpMessages();
  }
  void TearDown() override {
    if (IsWindow(dialog_)) DestroyWindow(dialog_);
    PumpMessages();
  }
  HWND Item(int id) const { return GetDlgItem(dialog_, id); }

  HWND dialog_ = nullptr;
  Log log_;
};

inline int FocusId() { return GetFocus() ? GetDlgCtrlID(GetFocus()) : 0; }

// A key pressed by the user on the focused window.
inline void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QWidget* target = WidgetOf(GetFocus());
  ASSERT_NE(target, nullptr) << "no focused window to type on";
  QTest::keyClick(target, key, modifiers);
}

// A test of MFC-like dialogs over `module`: registered as the test's own instance and made
// the framework's resource handle for the test; the previous handle and the module's
// registration are given back afterwards, with the messages and temporary wrappers left.
class AfxDialogsTest : public ::testing::Test {
 protected:
  AfxDialogsTest(const ResModule& module, HINSTANCE instance) : module_(module), instance_(instance) {}
  void SetUp() override {
    RegisterResourceModule(module_, instance_);
    previous_ = AfxGetResourceHandle();
    AfxSetResourceHandle(instance_);
  }
  void TearDown() override {
    PumpMessages();
    AfxSetResourceHandle(previous_);
    UnregisterResourceModule(instance_);
    AfxDeleteTempMap();
  }

  const ResModule& module_;
  const HINSTANCE instance_;
  HINSTANCE previous_ = nullptr;
};

}  // namespace pgr::ui::dlgtest
