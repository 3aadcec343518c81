// The running instance the Guest program's process tests hand over to, and the window
// message a test sends to the running program.
//
//   pgr_guest_instance_peer serve <file>
//     Holds the program's instance lock, shares a window of the program's class, prints
//     "ready", then for each WM_COPYDATA writes its bytes to <file> (replacing it) and
//     prints "copydata <dwData> <size>", for any other message from WM_USER on prints
//     "msg <hex>". The end of input closes it.
//   pgr_guest_instance_peer close
//     Finds the program's window by its class and posts it WM_CLOSE; prints "closed <ok>".

#include <unistd.h>

#include <QApplication>

#include <cstdio>
#include <fstream>
#include <string>

#include "platform/sys/single_instance.h"
#include "platform/ui/message.h"
#include "platform/ui/remote_window.h"
#include "platform/ui/testing/peer_window_loop.h"
#include "platform/ui/window.h"

namespace {

constexpr char16_t kClass[] = u"PgrGuestClass";
constexpr char16_t kLock[] = u"Local\\EventPgrGuestClass";

HWND g_window = nullptr;
std::string g_file;

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

LRESULT PeerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COPYDATA) {
    const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    std::ofstream(g_file, std::ios::binary | std::ios::trunc)
        .write(static_cast<const char*>(copy->lpData), copy->cbData);
    Say("copydata " + std::to_string(copy->dwData) + " " + std::to_string(copy->cbData));
    return 1;
  }
  if (message == WM_CLOSE) {
    DestroyWindow(hwnd);
    PostQuitMessage(0);
    return 0;
  }
  if (message >= WM_USER) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%X", message);
    Say(std::string("msg ") + hex);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

int Serve() {
  HANDLE lock = pgr::sys::CreateInstanceLock(kLock);
  if (lock == nullptr) {
    Say("error lock " + std::to_string(GetLastError()));
    return 2;
  }
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &PeerProc;
  wc.lpszClassName = kClass;
  if (!RegisterClassExW(&wc)) return 3;
  g_window = CreateWindowExW(0, kClass, u"peer", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr,
                             nullptr, nullptr, nullptr);
  if (g_window == nullptr || !pgr::ui::ShareWindowWithOtherInstances(g_window)) {
    Say("error window " + std::to_string(GetLastError()));
    return 4;
  }
  pgr::ui::testing::ServeUntilInputEnds(g_window);
  Say("ready");
  pgr::ui::testing::RunMessageLoop();
  CloseHandle(lock);
  return 0;
}

int Close() {
  const HWND hwnd = FindWindowW(kClass, nullptr);
  const BOOL ok = hwnd != nullptr && PostMessageW(hwnd, WM_CLOSE, 0, 0);
  Say(std::string("closed ") + (ok ? "1" : "0"));
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  QApplication app(argc, argv);
  const std::string mode = argv[1];
  if (mode == "serve" && argc >= 3) {
    g_file = argv[2];
    return Serve();
  }
  if (mode == "close") return Close();
  return 1;
}
