#pragma once
// The message loop of a test's peer program: serves the window it shares with other
// instances until the test closes the peer's input, so a test that ends leaves no peer
// behind.

#include <unistd.h>

#include <thread>

#include "platform/ui/message.h"
#include "platform/ui/window.h"

namespace pgr::ui::testing {

inline void ServeUntilInputEnds(HWND window) {
  std::thread([window] {
    char buffer[256];
    while (read(0, buffer, sizeof buffer) > 0) {
    }
    PostMessageW(window, WM_CLOSE, 0, 0);
  }).detach();
}

inline void RunMessageLoop() {
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
}

}  // namespace pgr::ui::testing
