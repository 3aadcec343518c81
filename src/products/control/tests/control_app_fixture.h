// What the control's unit tests set up alike around the control module's application:
// releasing it however many references a test took, an application for requests run on
// the exec thread, and fixtures for settings in a folder of the test's own and for
// controls that open in the GUI application.

#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "lib/qfm/qfm_engine.h"
#include "platform/ui/message.h"
#include "products/control/control_object.h"
#include "products/control/engine/app_ravix.h"
#include "products/control/engine/tests/gui_application.h"

namespace pgr::control_test {

// Drops every reference left on the module's application and the factory that built it,
// so that the next test starts without one.
inline void ReleaseControlApp() {
  QRavixModule& module = QRavixModule::Instance();
  while (module.GetAppRefs() > 0) module.ReleaseApp();
  module.SetAppFactory(nullptr);
}

// An application whose lists are emptied before the base goes.
class TestRavix : public KxAppRavix {
 public:
  ~TestRavix() override { ClearLists(); }
};

// The application for requests through the exec thread: no encryption settings to read,
// and its lists emptied before the base goes.
class TaskRavix : public KxAppRavix {
 public:
  ~TaskRavix() override { ClearLists(); }
  DWORD ApplyEncryptionLevels() override { return 0; }
};

// The user's settings in a temporary folder named `prefix` and the process id, removed
// afterwards with the application and the file-transfer engine's state.
class OwnSettingsTest : public ::testing::Test {
 protected:
  explicit OwnSettingsTest(const char* prefix) : prefix_(prefix) {}
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() / (prefix_ + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
    QfmResetForTesting();
  }
  void TearDown() override {
    ReleaseControlApp();
    std::filesystem::remove_all(folder_);
    QfmResetForTesting();
  }
  std::string prefix_;
  std::filesystem::path folder_;
};

// Controls in the GUI application, whose module builds an `App` when one is opened.
template <class App>
class GuiControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureGuiApplication();
    QfmResetForTesting();
    QRavixModule::Instance().SetAppFactory([] { return new App; });
  }
  void TearDown() override {
    pgr::ui::PumpMessages();
    ReleaseControlApp();
    QfmResetForTesting();
  }
  static void OpenControl(CQRavixCtrl& control) {
    LONG result = -1;
    ASSERT_EQ(control.Open(&result), S_OK);
    ASSERT_EQ(result, 0);
  }
  static void CloseControl(CQRavixCtrl& control) {
    LONG result = -1;
    EXPECT_EQ(control.Close(&result), S_OK);
  }
};

}  // namespace pgr::control_test
