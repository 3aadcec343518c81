#include "platform/ui/com_apartment_host.h"

#include <atomic>

#include "platform/com/apartment.h"
#include "platform/ui/message.h"
#include "platform/ui/window.h"

namespace {

constexpr UINT kCallMessage = WM_USER + 0x3C1;
constexpr WCHAR kClassName[] = u"PgrComApartmentCalls";

using CallFn = void (*)(void*);

LRESULT CallWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kCallMessage) {
    reinterpret_cast<CallFn>(wParam)(reinterpret_cast<void*>(lParam));
    return 1;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

class GuiApartmentHost final : public pgr::com::ApartmentHost {
 public:
  DWORD HostThreadId() override {
    DWORD id = pgr::ui::GuiThreadId();
    // Before the first window the application's thread has not been recorded yet.
    if (id == 0 && pgr::ui::IsGuiThread()) id = pgr::ui::GuiThreadId();
    return id;
  }

  void ApartmentOpened() override {
    static const bool registered = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = &CallWindowProc;
      wc.lpszClassName = kClassName;
      return RegisterClassExW(&wc) != 0;
    }();
    if (!registered || window_.load() != nullptr) return;
    window_.store(CreateWindowExW(0, kClassName, u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  nullptr, nullptr));
  }

  void ApartmentClosed() override {
    // Sends still waiting for the window are woken with a failure by its destruction.
    HWND window = window_.exchange(nullptr);
    if (window != nullptr) DestroyWindow(window);
  }

  bool SendToApartment(void (*call)(void*), void* context) override {
    HWND window = window_.load();
    if (window == nullptr) return false;
    return SendMessageW(window, kCallMessage, reinterpret_cast<WPARAM>(call),
                        reinterpret_cast<LPARAM>(context)) == 1;
  }

  HWND Window() const { return window_.load(); }

 private:
  std::atomic<HWND> window_{nullptr};
};

GuiApartmentHost& Host() {
  static auto* host = new GuiApartmentHost;  // outlives every library that calls it
  return *host;
}

// Installed as the library loads, before any apartment can open.
const bool g_installed = [] {
  pgr::com::SetApartmentHost(&Host());
  return true;
}();

}  // namespace

namespace pgr::ui {

HWND ApartmentCallWindow() { return Host().Window(); }

}  // namespace pgr::ui
