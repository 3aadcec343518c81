#pragma once
// Monitors: the displays windows are placed on, in screen coordinates with the primary
// monitor's top-left corner at (0, 0). The layer keeps one monitor layout that every
// geometry answer reads: these calls, GetSystemMetrics (SM_CXSCREEN, SM_CYSCREEN and the
// full-screen and maximized sizes from the primary monitor; SM_CMONITORS and the virtual
// screen, the union of all monitors) and SystemParametersInfoW(SPI_GETWORKAREA) (the
// primary monitor's work area).
//
// The layout starts pinned: one 1920x1080 monitor with a 40-pixel task bar at the bottom,
// so that layouts and pictures are the same on every machine. A program that runs on a
// real display calls pgr::ui::UseQtScreens once after the application is up; from then on
// the layout is QScreen's (geometry and available geometry) and follows screens added,
// removed and changed. Tests set layouts of their own with pgr::ui::SetMonitorLayout.
// GUI thread only. Qt-free.

#include <vector>

#include "platform/ui/ui_types.h"

// A monitor handle names one monitor of one layout: a handle taken before the layout
// changed is stale (GetMonitorInfoW fails with ERROR_INVALID_PARAMETER).
struct HMONITOR__;
using HMONITOR = HMONITOR__*;

inline constexpr DWORD MONITOR_DEFAULTTONULL = 0x00000000;
inline constexpr DWORD MONITOR_DEFAULTTOPRIMARY = 0x00000001;
inline constexpr DWORD MONITOR_DEFAULTTONEAREST = 0x00000002;

inline constexpr DWORD MONITORINFOF_PRIMARY = 0x00000001;
inline constexpr int CCHDEVICENAME = 32;

struct MONITORINFO {
  DWORD cbSize;
  RECT rcMonitor;
  RECT rcWork;
  DWORD dwFlags;
};

struct MONITORINFOEXW {
  DWORD cbSize;
  RECT rcMonitor;
  RECT rcWork;
  DWORD dwFlags;
  WCHAR szDevice[CCHDEVICENAME];
};

using MONITORENUMPROC = BOOL (*)(HMONITOR monitor, HDC dc, RECT* monitorRect, LPARAM data);

// The monitor that holds most of the window's rectangle (a minimised window: its restored
// rectangle); one that holds none of it gives the nearest monitor, the primary or NULL by
// `flags`. A stale window gives NULL with ERROR_INVALID_WINDOW_HANDLE.
PGR_UI_API HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags);
// The monitor with the largest intersection; an empty rectangle counts as its top-left
// point.
PGR_UI_API HMONITOR MonitorFromRect(const RECT* rect, DWORD flags);
PGR_UI_API HMONITOR MonitorFromPoint(POINT point, DWORD flags);
// cbSize must be sizeof(MONITORINFO) or sizeof(MONITORINFOEXW) (the device name is
// "\\.\DISPLAYn", n from 1 in layout order).
PGR_UI_API BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info);
// Every monitor that meets `clip` (screen coordinates; null: all), in layout order, with
// the part of it inside the clip; stops when the callback returns FALSE. Device contexts
// are not supported: `dc` must be null (else FALSE, ERROR_INVALID_PARAMETER).
PGR_UI_API BOOL EnumDisplayMonitors(HDC dc, const RECT* clip, MONITORENUMPROC callback,
                                    LPARAM data);

namespace pgr::ui {

struct MonitorLayout {
  RECT monitor;
  RECT work;
  bool primary = false;
};

// Replaces the layout. At least one monitor; exactly one is primary (the first when none
// says so, the first that says so when several do). An empty list puts the pinned layout
// back. Stops following Qt's screens.
PGR_UI_API void SetMonitorLayout(const std::vector<MonitorLayout>& monitors);
PGR_UI_API std::vector<MonitorLayout> GetMonitorLayout();
// Takes the layout from QScreen and keeps following it (see the top of this header).
PGR_UI_API void UseQtScreens();

}  // namespace pgr::ui
