#pragma once
// The window of a test control that lives in a library of its own (a control server a
// container loads by class id). The class lives as long as the library, as its procedure
// is in there: it is registered at the first window and unregistered when the library
// goes. The procedure hands the control (the window's create parameter) its focus changes
// and the window's end, which is all the containment base needs to hear.

#include "platform/ui/window.h"

namespace pgr::ui::testing {

// `Control` answers Focus(bool gained) and Destroyed().
template <class Control>
class ServedControlWindowClass {
 public:
  explicit ServedControlWindowClass(const char16_t* name) : name_(name) {}
  ServedControlWindowClass(const ServedControlWindowClass&) = delete;
  ServedControlWindowClass& operator=(const ServedControlWindowClass&) = delete;
  ~ServedControlWindowClass() {
    if (registered_) UnregisterClassW(name_, nullptr);
  }

  // A visible child of `parent` at `r` for `control`; null when the class cannot be had.
  HWND Create(HWND parent, const RECT& r, Control* control) {
    if (!Register()) return nullptr;
    return CreateWindowExW(0, name_, u"", WS_CHILD | WS_VISIBLE, r.left, r.top, r.right - r.left,
                           r.bottom - r.top, parent, nullptr, nullptr, control);
  }

 private:
  bool Register() {
    if (!registered_) {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = &Proc;
      wc.lpszClassName = name_;
      registered_ = RegisterClassExW(&wc) != 0;
    }
    return registered_;
  }

  static LRESULT Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* control = reinterpret_cast<Control*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (control != nullptr) {
      if (message == WM_SETFOCUS) control->Focus(true);
      if (message == WM_KILLFOCUS) control->Focus(false);
      if (message == WM_DESTROY) {
        // The control may go with its window: nothing later reaches it.
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        control->Destroyed();
      }
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }

  const char16_t* name_;
  bool registered_ = false;
};

}  // namespace pgr::ui::testing
