#include "lib/kx/kx_desktop.h"

#include <atomic>

#include "platform/sys/error.h"

namespace {

class NullDesktop final : public KxDesktop {
 public:
  int SystemMetric(int) override { return 0; }
  bool PrimaryWorkArea(KxRect*) override { return Unsupported(); }
  bool WorkAreaNearestWindow(HWND, KxRect*) override { return Unsupported(); }
  bool WorkAreaNearestRect(const KxRect&, KxRect*) override { return Unsupported(); }
  bool ScaleFactorNearestPoint(LONG, LONG, UINT*) override { return Unsupported(); }
  bool SetTopmost(HWND, bool) override { return Unsupported(); }
  bool BringToForeground(HWND) override { return Unsupported(); }
  HWND FindTopLevelWindow(const WCHAR*) override {
    Unsupported();
    return nullptr;
  }
  bool SetClipboardText(const WCHAR*) override { return Unsupported(); }

 private:
  static bool Unsupported() {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return false;
  }
};

NullDesktop g_nullDesktop;
std::atomic<KxDesktop*> g_desktop{&g_nullDesktop};

}  // namespace

KxDesktop* KxSetDesktop(KxDesktop* desktop) {
  return g_desktop.exchange(desktop ? desktop : &g_nullDesktop);
}

KxDesktop& KxCurrentDesktop() { return *g_desktop.load(); }

UINT GetMonitorScaleFactor(LONG x, LONG y) {
  UINT percent = 0;
  if (!KxCurrentDesktop().ScaleFactorNearestPoint(x, y, &percent) || percent == 0) return 100;
  return percent;
}

void GetVirtualScreenRect(KxRect* rect) {
  if (!rect) return;
  KxDesktop& desktop = KxCurrentDesktop();
  rect->left = desktop.SystemMetric(kMetricVirtualLeft);
  rect->top = desktop.SystemMetric(kMetricVirtualTop);
  rect->right = rect->left + desktop.SystemMetric(kMetricVirtualWidth);
  rect->bottom = rect->top + desktop.SystemMetric(kMetricVirtualHeight);
}

bool HasMultipleMonitors() { return KxCurrentDesktop().SystemMetric(kMetricMonitorCount) > 1; }

bool GetWorkAreaForWindow(HWND window, KxRect* area) {
  if (!area) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  KxDesktop& desktop = KxCurrentDesktop();
  if (window && HasMultipleMonitors() && desktop.WorkAreaNearestWindow(window, area)) return true;
  return desktop.PrimaryWorkArea(area);
}

bool GetWorkAreaForRect(const KxRect& rect, KxRect* area) {
  if (!area) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  KxDesktop& desktop = KxCurrentDesktop();
  return desktop.WorkAreaNearestRect(rect, area) || desktop.PrimaryWorkArea(area);
}

bool SetWindowTopmost(HWND window, bool on) {
  KxDesktop& desktop = KxCurrentDesktop();
  if (!desktop.SetTopmost(window, on)) return false;
  if (on) desktop.BringToForeground(window);
  return true;
}

bool CopyInstallerAddressToClipboard() {
  return KxCurrentDesktop().SetClipboardText(kInstallerAddress);
}
