#include "products/winnt/guest/framework/window_desktop.h"

#include <vector>

#include "lib/kx/kx_desktop.h"
#include "platform/ui/clipboard_mime.h"
#include "platform/ui/focus.h"
#include "platform/ui/monitor.h"
#include "platform/ui/monitor_scale.h"
#include "platform/ui/window.h"

namespace {

// The layer shows the desktop as one screen: the work area of any window or rectangle is
// the primary one, and the scale factor is not known to it (the services then take 100).
class WindowLayerDesktop final : public KxDesktop {
 public:
  int SystemMetric(int index) override { return GetSystemMetrics(index); }

  bool PrimaryWorkArea(KxRect* area) override {
    RECT work{};
    if (!area || !SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0)) return false;
    *area = {work.left, work.top, work.right, work.bottom};
    return true;
  }
  bool WorkAreaNearestWindow(HWND, KxRect* area) override { return PrimaryWorkArea(area); }
  bool WorkAreaNearestRect(const KxRect&, KxRect* area) override { return PrimaryWorkArea(area); }
  bool ScaleFactorNearestPoint(LONG x, LONG y, UINT* percent) override {
    DEVICE_SCALE_FACTOR scale = 0;
    if (percent == nullptr ||
        GetScaleFactorForMonitor(MonitorFromPoint(POINT{x, y}, MONITOR_DEFAULTTONEAREST), &scale) != 0)
      return false;
    *percent = static_cast<UINT>(scale);
    return true;
  }

  bool SetTopmost(HWND window, bool topmost) override {
    return SetWindowPos(window, topmost ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                        SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE) != FALSE;
  }
  bool BringToForeground(HWND window) override { return SetForegroundWindow(window) != FALSE; }
  // Also finds the main window of another instance of the program, when that instance
  // shares it (remote_window.h).
  HWND FindTopLevelWindow(const WCHAR* className) override {
    return FindWindowW(className, nullptr);
  }

  bool SetClipboardText(const WCHAR* text) override {
    if (!text) return false;
    std::u16string_view view(text);
    pgr::ui::ClipboardItem item;
    item.format = CF_UNICODETEXT;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(view.data());
    item.bytes.assign(bytes, bytes + (view.size() + 1) * sizeof(char16_t));
    return pgr::ui::WriteClipboardItems({item}, nullptr);
  }
};

}  // namespace

KxDesktop& GuestWindowDesktop() {
  static WindowLayerDesktop desktop;
  return desktop;
}

KxDesktop* InstallGuestWindowDesktop() { return KxSetDesktop(&GuestWindowDesktop()); }
