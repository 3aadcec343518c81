#include "lib/qfm/ui/qfm_script_window.h"

#include <atomic>
#include <functional>
#include <new>

#include "lib/qfm/qfm_script_run.h"
#include "platform/ui/message.h"
#include "platform/ui/timer.h"
#include "platform/ui/window.h"

namespace {

// The control window's message for the slots' and runs' work.
constexpr UINT kScriptWork = 4802;
constexpr UINT_PTR kTickTimer = 1;
const WCHAR kClassName[] = u"QfmScriptWindow";

std::atomic<HWND> g_window{nullptr};  // posted to from any thread

class WindowLoop final : public QfmScriptLoop {
 public:
  void Post(std::function<void()> work) override {
    auto* task = new (std::nothrow) std::function<void()>(std::move(work));
    if (task == nullptr) return;
    HWND window = g_window.load();
    if (window == nullptr ||
        !PostMessageW(window, kScriptWork, 0, reinterpret_cast<LPARAM>(task))) {
      delete task;
    }
  }
  bool OnLoop() const override { return pgr::ui::IsGuiThread(); }
};

WindowLoop& Loop() {
  static WindowLoop loop;
  return loop;
}

LRESULT ScriptWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kScriptWork) {
    auto* task = reinterpret_cast<std::function<void()>*>(lParam);
    if (task != nullptr) (*task)();
    delete task;
    return 0;
  }
  if (message == WM_TIMER && wParam == kTickTimer) {
    QfmScriptTimerStep();
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// Work still queued when the window went is freed unrun.
void DiscardWork(HWND, UINT, WPARAM, LPARAM lParam) {
  delete reinterpret_cast<std::function<void()>*>(lParam);
}

}  // namespace

bool QfmScriptWindowStart() {
  if (g_window.load() != nullptr) return true;
  static const bool registered = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &ScriptWindowProc;
    wc.lpszClassName = kClassName;
    return RegisterClassW(&wc) != 0;
  }();
  if (!registered) return false;
  HWND window = CreateWindowExW(0, kClassName, u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                nullptr, nullptr);
  if (window == nullptr) return false;
  pgr::ui::SetPostDiscardHook(kScriptWork, &DiscardWork);
  SetTimer(window, kTickTimer, 1000, nullptr);
  g_window.store(window);
  QfmScriptSetLoop(&Loop());
  return true;
}

void QfmScriptWindowStop() {
  if (g_window.load() == nullptr) return;
  QfmScriptSetLoop(nullptr);
  HWND window = g_window.exchange(nullptr);
  KillTimer(window, kTickTimer);
  DestroyWindow(window);
}

HWND QfmScriptWindowHandle() { return g_window.load(); }
