#pragma once
// Reading back what a dialog shows: a window's text and a combo box's items.

#include <string>
#include <vector>

#include "platform/ui/ctl_types.h"
#include "platform/ui/message.h"
#include "platform/ui/window.h"

namespace guest_test {

inline std::u16string Text(HWND window) {
  WCHAR buffer[256] = {};
  GetWindowTextW(window, buffer, 256);
  return buffer;
}

inline std::vector<std::u16string> ComboItems(HWND combo) {
  std::vector<std::u16string> items;
  const auto count = static_cast<int>(SendMessageW(combo, CB_GETCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    WCHAR buffer[128] = {};
    SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buffer));
    items.emplace_back(buffer);
  }
  return items;
}

}  // namespace guest_test
