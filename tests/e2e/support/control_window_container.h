#pragma once
// The control library created by class id and seated, activated in place, in a desktop
// container window; the test Host it talks to; and the container's ways to call its members,
// see its events and run the GUI thread until something happens.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "container/test_container.h"
#include "host_process.h"
#include "platform/com/activation.h"
#include "platform/com/apartment.h"
#include "platform/ui/message.h"
#include "platform/ui/ole_site.h"
#include "platform/ui/window.h"
#include "products/control/module/sabrel_module.h"
// Last: Qt's keyword macros must not reach the platform's headers.
#include "platform/ui/ui_qt.h"
#include "support/test_env.h"

#include <QApplication>
#include <QWidget>

namespace pgr::testcontainer {

// The test Host's screen in these tests, and the size the control's window is first seated
// at: not the window's later size, so that a stretch really scales.
inline constexpr int kScreenWidth = 320;
inline constexpr int kScreenHeight = 200;

class ControlWindowContainer : public ::testing::Test {
 protected:
  // The control's window is seated at width x height in the container's window.
  ControlWindowContainer(int width, int height) : width_(width), height_(height) {}

  void SetUp() override {
    unsetenv("http_proxy");
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    ASSERT_EQ(CallExport(SABREL_LIBRARY, "DllRegisterServer"), S_OK);
    const auto& ids = QRavix::Module::LibraryIds();
    ASSERT_EQ(container_.Create(ids.clsid), S_OK) << pgr::com::LastActivationError();
    ASSERT_EQ(container_.Advise(ids.eventsIid), S_OK);
    window_ = CreateWindowExW(0, u"Static", u"Container", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 640, 480,
                              nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    ASSERT_EQ(container_.UseDesktopSite(window_), S_OK);
    pgr::ui::OleControlSite* site = container_.DesktopSite();
    ASSERT_NE(site, nullptr);
    ASSERT_EQ(site->UIActivate(RECT{0, 0, width_, height_}), S_OK);
    control_ = site->ControlWindow();
    ASSERT_NE(control_, nullptr);
    widget_ = pgr::ui::WidgetOf(control_);
    ASSERT_NE(widget_, nullptr);
  }
  void TearDown() override {
    container_.Release();
    if (window_ != nullptr) DestroyWindow(window_);
    pgr::ui::PumpMessages();
    CoFreeUnusedLibraries();
    CallExport(SABREL_LIBRARY, "DllUnregisterServer");
    CoUninitialize();
    host_.Finish(HasFailure() ? 3000 : 20000);
    if (HasFailure()) ADD_FAILURE() << "the test Host's transcript:\n" << host_.Transcript();
  }

  DISPID Id(const char16_t* name) {
    DISPID id = DISPID_UNKNOWN;
    EXPECT_EQ(container_.IdOf(name, &id), S_OK) << "no member named so";
    return id;
  }
  LONG CallLong(const char16_t* name, std::vector<VARIANT> args) {
    VARIANT result{};
    EXPECT_EQ(container_.Call(Id(name), std::move(args), &result), S_OK);
    return result.vt == VT_I4 ? result.lVal : -1;
  }
  bool Seen(DISPID id) {
    const std::vector<DISPID> ids = container_.Sink()->Ids();
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  }
  // The control's next connection: over TCP to the test Host on this machine.
  void AimAtHost() {
    ASSERT_EQ(container_.PutLong(Id(u"CommProfile"), 0), S_OK);
    ASSERT_EQ(container_.PutText(Id(u"HostAddress"), u"127.0.0.1"), S_OK);
    ASSERT_EQ(container_.PutLong(Id(u"PortNumber"), host_.port()), S_OK);
  }
  // Runs the GUI thread's messages until `done`.
  bool Pump(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(40)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      pgr::ui::PumpMessages();
      QApplication::processEvents();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  TestContainer container_;
  HWND window_ = nullptr;
  HWND control_ = nullptr;  // the control's own window
  QWidget* widget_ = nullptr;
  pgr_testhost::HostProcess host_;

 private:
  int width_;
  int height_;
};

}  // namespace pgr::testcontainer
