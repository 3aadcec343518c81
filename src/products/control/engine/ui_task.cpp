#include "products/control/engine/ui_task.h"

#include <atomic>
#include <mutex>
#include <unordered_map>

#include "platform/sys/sync.h"
#include "platform/ui/message.h"
#include "platform/ui/window.h"
#include "products/control/control_object.h"

namespace QRavix::UI {
namespace {

constexpr const WCHAR* kWindowClass = u"PgrRavixUiTasks";

// The control of each task window; one lock for the map and the posts, so that a window
// cannot be destroyed between the look-up and the post.
std::mutex& WindowLock() {
  static std::mutex lock;
  return lock;
}
std::unordered_map<const CQRavixCtrl*, HWND>& Windows() {
  static std::unordered_map<const CQRavixCtrl*, HWND> windows;
  return windows;
}

std::atomic<DWORD> g_lastThread{0};
std::atomic<int> g_tasksRun{0};

void DiscardTask(HWND, UINT, WPARAM, LPARAM lParam) {
  delete reinterpret_cast<KxUiTask*>(lParam);
}

LRESULT TaskWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != kUiTaskMessage) return DefWindowProcW(hwnd, message, wParam, lParam);
  auto* task = reinterpret_cast<KxUiTask*>(lParam);
  auto* control = reinterpret_cast<CQRavixCtrl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (task != nullptr && control != nullptr) {
    g_lastThread = GetCurrentThreadId();
    ++g_tasksRun;
    task->Run(control);
  }
  delete task;
  return 0;
}

bool ClassReady() {
  static const bool ready = [] {
    pgr::ui::SetPostDiscardHook(kUiTaskMessage, &DiscardTask);
    WNDCLASSW wc{};
    wc.lpfnWndProc = &TaskWindowProc;
    wc.lpszClassName = kWindowClass;
    return RegisterClassW(&wc) != 0;
  }();
  return ready;
}

}  // namespace

bool CreateUiTaskWindow(CQRavixCtrl* control) {
  if (control == nullptr || !ClassReady()) return false;
  std::lock_guard<std::mutex> hold(WindowLock());
  if (Windows().count(control) != 0) return true;
  HWND window = CreateWindowExW(0, kWindowClass, u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                nullptr, nullptr);
  if (window == nullptr) return false;
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(control));
  Windows()[control] = window;
  control->window = window;
  return true;
}

void DestroyUiTaskWindow(CQRavixCtrl* control) {
  HWND window = nullptr;
  {
    std::lock_guard<std::mutex> hold(WindowLock());
    auto found = Windows().find(control);
    if (found == Windows().end()) return;
    window = found->second;
    Windows().erase(found);
    if (control->window == window) control->window = nullptr;
  }
  SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  DestroyWindow(window);
}

HWND GetUiTaskWindow(const CQRavixCtrl* control) {
  std::lock_guard<std::mutex> hold(WindowLock());
  auto found = Windows().find(control);
  return found != Windows().end() ? found->second : nullptr;
}

bool PostUiTask(CQRavixCtrl* control, KxUiTask* task) {
  if (task == nullptr) return false;
  {
    std::lock_guard<std::mutex> hold(WindowLock());
    auto found = control != nullptr ? Windows().find(control) : Windows().end();
    if (found != Windows().end() &&
        PostMessageW(found->second, kUiTaskMessage, 0, reinterpret_cast<LPARAM>(task)))
      return true;
  }
  delete task;
  return false;
}

DWORD LastUiTaskThread() { return g_lastThread.load(); }
int UiTasksRun() { return g_tasksRun.load(); }

}  // namespace QRavix::UI
