#pragma once
// What the Guest framework tests share: the process-wide resource manager over a module as
// the main frame sets it up at start (English platform), clean-up of top-level windows,
// plain parent windows, and the rectangles and clicks the dialog tests read and make.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <QWidget>

#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sys/module.h"
#include "platform/sys/ui_language.h"
#include "platform/ui/afx_app.h"
#include "platform/ui/afx_rect.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/resource.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"
#include "products/winnt/guest/framework/guest_language.h"
#include "products/winnt/guest/framework/resource_manager.h"
#include "products/winnt/guest/resources/guest_resources.h"

namespace guest_test {

// The Guest program's own resource module, registered as the program's module.
inline HINSTANCE RegisterGuestResources() {
  return pgr::ui::RegisterResourceModule(guest_res::GuestResourceModule(),
                                         GetModuleHandleW(nullptr));
}

// The process-wide resource manager over `module` on an English platform, `module` as the
// program's resource module, and the language started as the main frame starts it.
inline void StartEnglishResources(HINSTANCE module) {
  auto translator = std::make_unique<CResourceManagerTranslator>(
      module, [] { return std::array<LANGID, 3>{1033, 1033, 1033}; });
  CResourceManager::SetInstance(std::make_unique<CResourceManager>(std::move(translator)));
  AfxSetResourceHandle(module);
  GuestLanguageStartup(1033);
}

// The same over `module`, registered first as `instance`; StopResources(instance) ends it.
inline void StartEnglishResources(const pgr::ui::ResModule& module, HINSTANCE instance) {
  pgr::ui::RegisterResourceModule(module, instance);
  StartEnglishResources(instance);
}

// Undoes StartEnglishResources, including what the language start changed in the process,
// so that the next test starts from English.
inline void StopResources() {
  AfxSetResourceHandle(nullptr);
  CResourceManager::SetInstance(nullptr);
  SetThreadUILanguage(0);
  SetUiLanguageId(1033);
}

// The same, and takes back the module StartEnglishResources registered as `instance`.
inline void StopResources(HINSTANCE instance) {
  StopResources();
  pgr::ui::UnregisterResourceModule(instance);
}

// A test over the Guest program's own resources, English at start.
class GuestResourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    instance_ = RegisterGuestResources();
    StartEnglishResources(instance_);
  }
  void TearDown() override { StopResources(); }

  HINSTANCE instance_ = nullptr;
};

// Destroys every top-level window a test (or a failed one before it) left behind, and lets
// Qt delete their widgets now rather than at some later turn of a loop.
inline void DestroyAllTopLevel() {
  std::vector<HWND> tops;
  EnumWindows([](HWND h, LPARAM p) {
    reinterpret_cast<std::vector<HWND>*>(p)->push_back(h);
    return TRUE;
  }, reinterpret_cast<LPARAM>(&tops));
  for (HWND h : tops) DestroyWindow(h);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

inline LRESULT PlainWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// Registers (once per name) a window class that does only what DefWindowProc does, to host
// the controls under test; `background` as a class brush (nullptr: none). Returns `name`.
inline const WCHAR* PlainParentClass(const WCHAR* name, HBRUSH background = nullptr) {
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof existing;
  if (!GetClassInfoExW(nullptr, name, &existing)) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &PlainWindowProc;
    wc.hbrBackground = background;
    wc.lpszClassName = name;
    EXPECT_NE(RegisterClassExW(&wc), 0);
  }
  return name;
}

// The whole of a file as bytes; empty when it cannot be read.
inline std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A dialog item's rectangle in the dialog's client coordinates.
inline CRect ChildRect(HWND dialog, int id) {
  CRect r;
  GetWindowRect(GetDlgItem(dialog, id), &r);
  ScreenToClient(dialog, reinterpret_cast<POINT*>(&r.left));
  ScreenToClient(dialog, reinterpret_cast<POINT*>(&r.right));
  return r;
}

// Clicks a check box or radio button on its box, where a user aims.
inline void ClickBox(HWND control) {
  QWidget* widget = pgr::ui::WidgetOf(control);
  QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(6, widget->height() / 2));
}

}  // namespace guest_test
