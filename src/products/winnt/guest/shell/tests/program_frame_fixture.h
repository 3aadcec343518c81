#pragma once
// What the tests of the program's own main frame share: the resources, an application with
// the program's registry key, the stand-in control registered, a machine-wide
// configuration folder of the test's own, and the frame's end and clean-up.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "platform/com/apartment.h"
#include "platform/sys/sys_testing.h"
#include "platform/ui/message.h"
#include "products/winnt/guest/framework/tests/guest_test_fixture.h"
#include "products/winnt/guest/resources/guest_resources.h"
#include "products/winnt/guest/shell/main_frame.h"
#include "products/winnt/guest/shell/pgr_guest_app.h"
#include "products/winnt/guest/shell/tests/control_library.h"
#include "support/test_env.h"
#include "support/test_wait.h"

namespace guest_test {

class ProgramFrameTest : public ::testing::Test {
 protected:
  static HRESULT CallServer(const char* name) {
    return CallLibraryExport(PGR_GUEST_FAKE_SABREL, name);
  }
  static void SetUpTestSuite() { ASSERT_EQ(CallServer("DllRegisterServer"), S_OK); }
  static void TearDownTestSuite() { CallServer("DllUnregisterServer"); }
  static void NoInstanceWait(DWORD) {}

  void SetUp() override {
    StartEnglishResources(guest_res::RegisterGuestResources());
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    app_ = std::make_unique<CPgrGuestApp>();
    app_->SetRegistryKey(u"Pelgar");
    CMainFrame::SetInstanceWaitForTesting(&NoInstanceWait);
    shared_ = std::filesystem::path(testing::TempDir()) /
              ("shared-" + std::to_string(getpid()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(shared_);
    std::filesystem::create_directories(shared_);
    setenv("PGR_SHARED_CONFIG_DIR", shared_.c_str(), 1);
  }

  void TearDown() override {
    if (frame_ != nullptr) {
      if (frame_->GetSafeHwnd() != nullptr) frame_->DestroyWindow();
      delete frame_;
      frame_ = nullptr;
    }
    pgr::ui::PumpMessages();
    pgr::sys::ReleaseTickForTest();
    CMainFrame::SetInstanceWaitForTesting(nullptr);
    CMainFrame::SetOpenThreadStartForTesting(nullptr);
    unsetenv("PGR_SHARED_CONFIG_DIR");
    app_.reset();
    while (pgr::com::ComInitializeCount() > 0) CoUninitialize();
    StopResources();
    std::error_code error;
    std::filesystem::remove_all(shared_, error);
  }

  std::unique_ptr<CPgrGuestApp> app_;
  // The program's frame made and its start-up run to its end, on a frozen clock (tick 1000)
  // that only the start-up's own waits move on.
  void StartFrameOnFrozenClock() {
    pgr::sys::SetTickForTest(1000);
    frame_ = new CMainFrame;
    ASSERT_TRUE(frame_->LoadFrame(100, WS_OVERLAPPEDWINDOW));
    ASSERT_TRUE(pgr::test::WaitUntil([&] {
      pgr::sys::AdvanceTickForTest(CMainFrame::kStartupWaitPeriod);
      pgr::ui::PumpMessages();
      return frame_->IsStartupComplete();
    }));
  }

  CMainFrame* frame_ = nullptr;
  std::filesystem::path shared_;
};

}  // namespace guest_test
