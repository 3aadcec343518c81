#pragma once
// The control's built-in interface end to end: a desktop control, opened as a container
// opens it, whose login requests only its built-in interface answers, beside one test
// Host; the events a container sees of the login; the user's input to the built-in
// dialogs (the text typed, put into the edit, and a button pressed, as its click
// notification - these programs keep Qt's test input devices out, since their
// application outlives them at exit); and the secret scan of what the login left.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "control_e2e_fixture.h"
#include "host_process.h"
#include "lib/qel/qel_config.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/focus.h"
#include "platform/ui/message.h"
#include "platform/ui/window.h"
#include "products/control/control_object.h"
#include "products/control/engine/tests/gui_application.h"
#include "products/control/tests/control_event_log.h"
#include "secret_scan.h"
#include "trace_capture.h"

namespace pgr::e2e {

inline void DialogType(HWND dialog, int id, const std::string& text) {
  const HWND edit = GetDlgItem(dialog, id);
  ASSERT_NE(edit, nullptr) << "no edit " << id;
  ::SetFocus(edit);
  const std::u16string wide(text.begin(), text.end());
  ASSERT_TRUE(SetDlgItemTextW(dialog, id, wide.c_str()));
}

inline void DialogClick(HWND dialog, int id) {
  const HWND button = GetDlgItem(dialog, id);
  ASSERT_NE(button, nullptr) << "no button " << id;
  ASSERT_TRUE(IsWindowEnabled(button)) << "button " << id << " is disabled";
  SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
}

inline std::u16string DialogText(HWND dialog, int id) {
  WCHAR text[256] = {};
  GetDlgItemTextW(dialog, id, text, 256);
  return text;
}

// A desktop control (every site level passes) that leaves its login requests to its
// built-in interface.
class BuiltInUiDesktopCtrl final : public CQRavixCtrl {
 public:
  bool AllowSafetyLevel(QRavix::SafetyLevel) override { return true; }
};

// What a container sees of a login it does not answer itself.
class BuiltInUiLog final : public QRavix::UI::EventLog {
 public:
  void OnSessionStarted(LONG type) override { Add("SessionStarted " + std::to_string(type)); }
  void OnLoginFailed(LONG why) override { Add("LoginFailed " + std::to_string(why)); }
  void OnEndSessionPost(LONG type, VARIANT_BOOL ok) override {
    Add("EndSessionPost " + std::to_string(type) + " " + std::to_string(ok));
  }
  void OnLoginNimbaraAccessControl(LONG reason, QRavix::UI::EventParamRecord*,
                                   const QRavix::UI::NacDataRecord*) override {
    Add("AccessControl " + std::to_string(reason));
  }
  void OnErrorMsg(LONG number, const WCHAR* text, QRavix::UI::EventParamRecord*) override {
    Add("Error " + std::to_string(number));
    errorTexts.push_back(text != nullptr ? text : u"");
  }
  // The numbers of the errors raised, in order.
  std::vector<LONG> Errors() {
    std::vector<LONG> numbers;
    for (const std::string& line : Seen()) {
      if (line.rfind("Error ", 0) == 0) numbers.push_back(std::stol(line.substr(6)));
    }
    return numbers;
  }
  std::vector<std::u16string> errorTexts;
};

template <typename Param>
class BuiltInUiE2e : public ::testing::TestWithParam<Param> {
 protected:
  // `home`: the test home's folder for the control's settings.
  explicit BuiltInUiE2e(const char* home) : home_(home) {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OpenControlStation(qtl_, qtlOpen_, home_));
    QelSetMinAlgChoice(kQelAlgNone);
    EnsureGuiApplication();
    ASSERT_TRUE(control_.CreateTaskWindow());
    control_.Chain().LateSet().Subscribe(&log_);
    // The built-in interface's login members and CancelLogin answer only an open control.
    LONG opened = -1;
    ASSERT_EQ(control_.Open__nocheck(&opened), S_OK);
    ASSERT_EQ(opened, 0);
  }
  void TearDown() override {
    if (!qtlOpen_) return;
    // Close as a container does, whatever the login came to: it must come back. The case
    // may have gone on at the Host's hang-up, before the Guest's own end: the control stays
    // registered until Close is through, or the end of its session would find no control
    // to tell and Close would wait for it for ever.
    LONG closed = -1;
    EXPECT_EQ(control_.Close__nocheck(&closed), S_OK);
    control_.GetNetworker().SetSession(nullptr);
    QRavixModule& module = QRavixModule::Instance();
    while (module.GetAppRefs() > 0) module.ReleaseApp();
    module.SetAppFactory(nullptr);
    qtl_.Close();
    pgr::ui::PumpMessages();
    control_.Chain().LateSet().Unsubscribe(&log_);
    control_.DestroyTaskWindow();
    host_.Finish(this->HasFailure() ? 3000 : 20000);
    if (this->HasFailure()) {
      ADD_FAILURE() << "seen:" << log_.Joined() << "\nthe test Host's transcript:\n" << host_.Transcript();
    }
  }

  // Runs the window's messages and the control's UI tasks until `done`.
  bool Pump(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(40)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      pgr::ui::PumpMessages();
      control_.RunUiTasks();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  // None of `secrets` (name, value) in the trace or the error texts, in any form the
  // scanner knows.
  void ExpectNoSecretLeft(const TraceCapture& trace, const std::vector<std::pair<std::string, std::string>>& secrets) {
    SecretScanner scanner;
    for (const auto& [name, value] : secrets) ASSERT_TRUE(scanner.Add(name, value)) << name;
    // The login was traced: a scan of nothing would prove nothing.
    ASSERT_TRUE(trace.Has("Ctrl_"));
    EXPECT_EQ(Describe(scanner.ScanText("trace", trace.Text())), "");
    for (const std::u16string& text : log_.errorTexts) {
      EXPECT_EQ(Describe(scanner.ScanWide("error text", text)), "");
    }
  }

  const char* home_;
  KxQtl qtl_;
  bool qtlOpen_ = false;
  BuiltInUiDesktopCtrl control_;
  BuiltInUiLog log_;
  pgr_testhost::HostProcess host_;
};

}  // namespace pgr::e2e
