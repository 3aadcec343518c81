#pragma once
// A container as the tests play one: a plain top-level window, a site in it, and the
// control made by its class factory attached to that site (activating it is the test's).

#include <gtest/gtest.h>

#include "platform/ui/ole_site.h"
#include "platform/ui/window.h"
#include "products/control/control_object.h"

namespace pgr::test {

// A container window at (x, y) of `width` x `height` with `style`; null when its class
// could not be registered or the window not made.
inline HWND MakeTestContainer(int x, int y, int width, int height, DWORD style) {
  static const bool registered = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &DefWindowProcW;
    wc.lpszClassName = u"PgrTestContainer";
    return RegisterClassW(&wc) != 0;
  }();
  if (!registered) return nullptr;
  return CreateWindowExW(0, u"PgrTestContainer", u"Container", style, x, y, width, height, nullptr, nullptr,
                         nullptr, nullptr);
}

// A site in `container` with a factory-made control attached; `*unknown` is the reference
// the container holds (the caller releases it).
inline void AttachFactoryControl(HWND container, pgr::ui::OleControlSite** site, IUnknown** unknown) {
  ASSERT_NE(container, nullptr);
  *site = pgr::ui::OleControlSite::Create(container);
  ASSERT_NE(*site, nullptr);
  ASSERT_EQ(CreateSabrelControl(nullptr, IID_IUnknown, reinterpret_cast<void**>(unknown)), S_OK);
  ASSERT_EQ((*site)->Attach(*unknown), S_OK);
}

}  // namespace pgr::test
