#pragma once
// Monitors, work areas and the topmost band, through the desktop that the window layer
// installs (KxDesktop); the clipboard text of the on-demand installer address.

#include "platform/sys/types.h"

// The window handle of the window layer (a checked handle that fits a 32-bit field).
struct HWND__;
using HWND = HWND__*;

struct KxRect {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};

// The system-metric numbers asked of the desktop (SM_XVIRTUALSCREEN ... SM_CMONITORS).
inline constexpr int kMetricVirtualLeft = 76;
inline constexpr int kMetricVirtualTop = 77;
inline constexpr int kMetricVirtualWidth = 78;
inline constexpr int kMetricVirtualHeight = 79;
inline constexpr int kMetricMonitorCount = 80;

// What these services need of the window layer. Until the window layer installs its own
// (KxSetDesktop), a null desktop answers: no monitors, every metric 0, and every other
// call fails with ERROR_CALL_NOT_IMPLEMENTED (120).
class KxDesktop {
 public:
  virtual ~KxDesktop() = default;
  // GetSystemMetrics for the numbers above.
  virtual int SystemMetric(int index) = 0;
  virtual bool PrimaryWorkArea(KxRect* area) = 0;
  // The work area of the monitor nearest to the window or rectangle.
  virtual bool WorkAreaNearestWindow(HWND window, KxRect* area) = 0;
  virtual bool WorkAreaNearestRect(const KxRect& rect, KxRect* area) = 0;
  // The scale factor in percent of the monitor nearest to the point; false when the
  // system cannot tell.
  virtual bool ScaleFactorNearestPoint(LONG x, LONG y, UINT* percent) = 0;
  // Into or out of the topmost band, without moving or sizing the window.
  virtual bool SetTopmost(HWND window, bool topmost) = 0;
  virtual bool BringToForeground(HWND window) = 0;
  // A top-level window of the class, also the main window of another instance of this
  // program (reached through the instance channel of platform/sys/single_instance.h).
  virtual HWND FindTopLevelWindow(const WCHAR* className) = 0;
  // Places Unicode text on the clipboard.
  virtual bool SetClipboardText(const WCHAR* text) = 0;
};

// Installs the desktop (null puts the null desktop back); returns the previous one.
KxDesktop* KxSetDesktop(KxDesktop* desktop);
KxDesktop& KxCurrentDesktop();

// 100 when the monitor or its scale factor cannot be had.
UINT GetMonitorScaleFactor(LONG x, LONG y);
// Left and top of the virtual screen, right = left + width, bottom = top + height.
void GetVirtualScreenRect(KxRect* rect);
// With more than one monitor and a window, the work area of the monitor nearest to the
// window; otherwise the primary monitor's.
bool GetWorkAreaForWindow(HWND window, KxRect* area);
// The work area of the monitor nearest to the rectangle, else the primary one's.
bool GetWorkAreaForRect(const KxRect& rect, KxRect* area);
bool HasMultipleMonitors();
// When `on`, the window also comes to the foreground.
bool SetWindowTopmost(HWND window, bool on);

// The hosted service's on-demand installer address.
inline constexpr WCHAR kInstallerAddress[] = u"https://www.pelgar.com/ondemand/host";
// Places the address on the clipboard as Unicode text.
bool CopyInstallerAddressToClipboard();
