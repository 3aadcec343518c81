// Another instance of a program, for the tests of windows shared between instances.
//
//   pgr_ui_instance_peer serve <class>
//     Shares a hidden top-level window of the class, prints "ready" and then one line per
//     message the window gets: "msg <hex> <wParam> <lParam> <sent|posted>" (a sent one
//     answers wParam + lParam), "copydata <wParam> <dwData> <size> <hash>" (it answers the
//     hash), "close" for WM_CLOSE, which ends the program. End of input closes it too.
//   pgr_ui_instance_peer find <class> <command>...
//     Prints "found <0|1> <remote> <IsWindow>" for FindWindowW(class), then runs each
//     command on the handle and prints its result:
//       post:<message>                  -> "post <ok> <error>"
//       send:<message>:<w>:<l>[:<ms>]   -> "send <ok> <result> <error>" (SendMessageTimeoutW
//                                          with <ms>, else SendMessageW)
//       copydata:<size>                 -> "copydata <result> <error>" (a pattern block)
//     and ends.

#include <unistd.h>

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "instance_peer_protocol.h"
#include "platform/sys/error.h"
#include "platform/ui/message.h"
#include "platform/ui/remote_window.h"
#include "platform/ui/testing/peer_window_loop.h"
#include "platform/ui/window.h"

namespace {

HWND g_window = nullptr;

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

LRESULT PeerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COPYDATA) {
    const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    const auto hash =
        pgr_instance_peer::CopyHash(static_cast<const std::uint8_t*>(copy->lpData), copy->cbData);
    Say("copydata " + std::to_string(wParam) + " " + std::to_string(copy->dwData) + " " +
        std::to_string(copy->cbData) + " " + std::to_string(hash));
    return hash;
  }
  if (message == WM_CLOSE) {
    Say("close");
    DestroyWindow(hwnd);
    PostQuitMessage(0);
    return 0;
  }
  if (message >= WM_USER) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%X", message);
    const bool sent = InSendMessage();
    Say(std::string("msg ") + hex + " " + std::to_string(static_cast<long long>(wParam)) + " " +
        std::to_string(static_cast<long long>(lParam)) + (sent ? " sent" : " posted"));
    return static_cast<LRESULT>(wParam) + lParam;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

std::u16string Wide(const char* text) {
  std::u16string r;
  for (; *text; ++text) r.push_back(static_cast<char16_t>(*text));
  return r;
}

int Serve(const std::u16string& cls) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &PeerProc;
  wc.lpszClassName = cls.c_str();
  if (!RegisterClassExW(&wc)) return 2;
  g_window = CreateWindowExW(0, cls.c_str(), u"peer", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr,
                             nullptr, nullptr, nullptr);
  if (!g_window) return 3;
  if (!pgr::ui::ShareWindowWithOtherInstances(g_window)) {
    Say("error " + std::to_string(GetLastError()));
    return 4;
  }
  pgr::ui::testing::ServeUntilInputEnds(g_window);
  Say("ready");
  pgr::ui::testing::RunMessageLoop();
  return 0;
}

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = text.find(':', start);
    parts.push_back(text.substr(start, colon - start));
    if (colon == std::string::npos) return parts;
    start = colon + 1;
  }
}

int Find(const std::u16string& cls, int count, char** commands) {
  const HWND hwnd = FindWindowW(cls.c_str(), nullptr);
  Say(std::string("found ") + (hwnd ? "1 " : "0 ") +
      (pgr::ui::IsRemoteWindowHandle(hwnd) ? "1 " : "0 ") + (IsWindow(hwnd) ? "1" : "0"));
  for (int i = 0; i < count; ++i) {
    const std::vector<std::string> p = Split(commands[i]);
    const auto number = [&](std::size_t k) {
      return k < p.size() ? std::strtoll(p[k].c_str(), nullptr, 0) : 0;
    };
    if (p[0] == "post") {
      const BOOL ok = PostMessageW(hwnd, static_cast<UINT>(number(1)), 0, 0);
      Say("post " + std::to_string(ok) + " " + std::to_string(ok ? 0 : GetLastError()));
    } else if (p[0] == "send") {
      SetLastError(0);
      LRESULT result = 0;
      BOOL ok = TRUE;
      if (p.size() > 4) {
        DWORD_PTR answer = 0;
        ok = static_cast<BOOL>(SendMessageTimeoutW(
            hwnd, static_cast<UINT>(number(1)), static_cast<WPARAM>(number(2)),
            static_cast<LPARAM>(number(3)), 0, static_cast<UINT>(number(4)), &answer));
        result = static_cast<LRESULT>(answer);
      } else {
        result = SendMessageW(hwnd, static_cast<UINT>(number(1)), static_cast<WPARAM>(number(2)),
                              static_cast<LPARAM>(number(3)));
      }
      Say("send " + std::to_string(ok) + " " + std::to_string(static_cast<long long>(result)) +
          " " + std::to_string(GetLastError()));
    } else if (p[0] == "copydata") {
      std::vector<std::uint8_t> block =
          pgr_instance_peer::PatternBlock(static_cast<std::size_t>(number(1)));
      COPYDATASTRUCT copy{0, static_cast<DWORD>(block.size()), block.data()};
      SetLastError(0);
      const LRESULT result = SendMessageW(hwnd, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy));
      Say("copydata " + std::to_string(static_cast<long long>(result)) + " " +
          std::to_string(GetLastError()));
    } else {
      Say("unknown " + p[0]);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 1;
  QApplication app(argc, argv);
  const std::u16string cls = Wide(argv[2]);
  if (std::string(argv[1]) == "serve") return Serve(cls);
  if (std::string(argv[1]) == "find") return Find(cls, argc - 3, argv + 3);
  return 1;
}
