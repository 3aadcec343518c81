#pragma once
// What the window tests share: a window class registered the first time a test asks for it,
// and a fixture that starts and ends with no top-level window, because activation and
// z-order are process-wide and windows another test left behind would take part in them.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QEvent>

#include "platform/ui/focus.h"
#include "platform/ui/window.h"

namespace pgr::ui::test {

// Registers the class once per name, `adjust` setting what differs from a bare class, and
// returns the name. A failed registration fails every test that asks for the class, not
// only the first.
inline const WCHAR* TestClass(const WCHAR* name, WNDPROC procedure,
                              void (*adjust)(WNDCLASSEXW&) = nullptr) {
  static std::map<std::u16string, bool> registered;
  auto [entry, first] = registered.try_emplace(name, false);
  if (first) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = procedure;
    wc.lpszClassName = name;
    if (adjust != nullptr) adjust(wc);
    entry->second = RegisterClassExW(&wc) != 0;
  }
  EXPECT_TRUE(entry->second) << "registering a test window class failed";
  return name;
}

// The top-level windows, front first.
inline std::vector<HWND> ZOrder() {
  std::vector<HWND> tops;
  EnumWindows([](HWND h, LPARAM p) {
    reinterpret_cast<std::vector<HWND>*>(p)->push_back(h);
    return TRUE;
  }, reinterpret_cast<LPARAM>(&tops));
  return tops;
}

// Widgets of destroyed windows are deleted later; flushing them keeps one test's leftovers
// out of the next.
inline void DestroyTopLevelWindows() {
  for (HWND h : ZOrder()) DestroyWindow(h);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// SetUp runs the (possibly overridden) TearDown, so a fixture's own clean-up also runs first.
class NoWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override { TearDown(); }
  void TearDown() override { DestroyTopLevelWindows(); }
};

}  // namespace pgr::ui::test
