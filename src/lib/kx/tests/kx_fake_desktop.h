#pragma once
// A desktop with two monitors for the tests of the services that reach the window layer,
// and its installation for the length of a test.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "lib/kx/kx_desktop.h"

namespace kx_test {

inline HWND FakeWindow(std::intptr_t n) { return reinterpret_cast<HWND>(n); }

// Two monitors side by side: the primary at 0,0 (work area without a task bar of 40) and
// a second one to its left.
class FakeDesktop : public KxDesktop {
 public:
  int monitors = 2;
  std::vector<std::pair<HWND, bool>> topmostCalls;
  std::vector<HWND> foregroundCalls;
  std::u16string clipboard;
  std::function<HWND(int)> finder;
  int finds = 0;

  int SystemMetric(int index) override {
    switch (index) {
      case kMetricVirtualLeft: return monitors > 1 ? -1280 : 0;
      case kMetricVirtualTop: return 0;
      case kMetricVirtualWidth: return monitors > 1 ? 3200 : 1920;
      case kMetricVirtualHeight: return 1080;
      case kMetricMonitorCount: return monitors;
      default: return 0;
    }
  }
  bool PrimaryWorkArea(KxRect* area) override {
    *area = {0, 0, 1920, 1040};
    return true;
  }
  bool WorkAreaNearestWindow(HWND, KxRect* area) override {
    *area = {-1280, 0, 0, 1024};
    return true;
  }
  bool WorkAreaNearestRect(const KxRect& rect, KxRect* area) override {
    if (rect.right <= 0) *area = {-1280, 0, 0, 1024};
    else *area = {0, 0, 1920, 1040};
    return true;
  }
  bool ScaleFactorNearestPoint(LONG x, LONG, UINT* percent) override {
    if (x < 0) return false;  // that monitor cannot tell
    *percent = 150;
    return true;
  }
  bool SetTopmost(HWND window, bool topmost) override {
    topmostCalls.emplace_back(window, topmost);
    return true;
  }
  bool BringToForeground(HWND window) override {
    foregroundCalls.push_back(window);
    return true;
  }
  HWND FindTopLevelWindow(const WCHAR* className) override {
    EXPECT_EQ(std::u16string(className), u"PgrGuestClass");
    ++finds;
    return finder ? finder(finds) : nullptr;
  }
  bool SetClipboardText(const WCHAR* text) override {
    clipboard = text;
    return true;
  }
};

struct InstalledDesktop {
  explicit InstalledDesktop(KxDesktop* d) { previous = KxSetDesktop(d); }
  ~InstalledDesktop() { KxSetDesktop(previous); }
  KxDesktop* previous;
};

}  // namespace kx_test
