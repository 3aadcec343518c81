#pragma once
// A window of a test class whose messages go to a handler the test sets; what the handler
// leaves (nullopt) goes to DefWindowProcW. Destroyed with the object if still alive.

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "platform/ui/message.h"
#include "platform/ui/window.h"

namespace pgr::ui::test {

class TestWindow {
 public:
  using Handler = std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)>;

  explicit TestWindow(HWND owner = nullptr, DWORD style = WS_OVERLAPPEDWINDOW) {
    static const bool registered = Register(kSharedClass);
    (void)registered;
    Create(kSharedClass, owner, style);
  }
  // A window of a class of its own, `cls` (a name another process can find it by),
  // registered here and unregistered with the object.
  explicit TestWindow(std::u16string cls, HWND owner = nullptr, DWORD style = WS_OVERLAPPEDWINDOW)
      : ownClass_(std::move(cls)) {
    Register(ownClass_.c_str());
    Create(ownClass_.c_str(), owner, style);
  }
  ~TestWindow() {
    if (IsWindow(hwnd_)) DestroyWindow(hwnd_);
    if (!ownClass_.empty()) UnregisterClassW(ownClass_.c_str(), nullptr);
  }
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  HWND hwnd() const { return hwnd_; }
  void OnMessage(Handler handler) { handler_ = std::move(handler); }

 private:
  static constexpr const char16_t* kSharedClass = u"PgrMessageTestWindow";

  static bool Register(const char16_t* cls) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &TestWindow::Procedure;
    wc.lpszClassName = cls;
    return RegisterClassExW(&wc) != 0;
  }
  void Create(const char16_t* cls, HWND owner, DWORD style) {
    hwnd_ =
        CreateWindowExW(0, cls, u"test", style, 40, 40, 240, 120, owner, nullptr, nullptr, this);
  }

  static LRESULT Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<TestWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self && self->handler_) {
      // A copy: the handler may replace itself.
      Handler handler = self->handler_;
      if (std::optional<LRESULT> r = handler(hwnd, message, wParam, lParam)) return *r;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }

  std::u16string ownClass_;
  HWND hwnd_ = nullptr;
  Handler handler_;
};

}  // namespace pgr::ui::test
