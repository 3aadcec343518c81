// Monitors: the layout's answers (monitor look-ups, monitor information, enumeration, the
// screen metrics and the work area), over fake layouts and over Qt's own screens.

#include <gtest/gtest.h>

#include <vector>

#include <QGuiApplication>
#include <QScreen>

#include "platform/ui/monitor.h"
#include "platform/ui/window.h"
#include "ui_test_window.h"

namespace {

using pgr::ui::MonitorLayout;

// Restores the pinned layout after each test, whatever the test set.
class UiMonitor : public pgr::ui::test::NoWindowsTest {
 protected:
  void TearDown() override {
    pgr::ui::SetMonitorLayout({});
    NoWindowsTest::TearDown();
  }
};

// Two monitors side by side, the primary one on the right of a taller secondary that
// reaches above it, with task bars at the bottom of the primary and the left of the other.
const std::vector<MonitorLayout> kSeam = {
    {RECT{-1280, -200, 0, 824}, RECT{-1220, -200, 0, 824}, false},
    {RECT{0, 0, 1920, 1080}, RECT{0, 0, 1920, 1040}, true},
};

MONITORINFO InfoOf(HMONITOR monitor) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  EXPECT_TRUE(GetMonitorInfoW(monitor, &info));
  return info;
}

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST_F(UiMonitor, PinnedLayoutIsOneScreenWithATaskBarBelow) {
  EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), 1);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 1080);
  EXPECT_EQ(GetSystemMetrics(SM_XVIRTUALSCREEN), 0);
  EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), 1920);
  RECT work;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
  EXPECT_TRUE(SameRect(work, RECT{0, 0, 1920, 1040}));
  const MONITORINFO info = InfoOf(MonitorFromPoint(POINT{5, 5}, MONITOR_DEFAULTTONULL));
  EXPECT_TRUE(SameRect(info.rcMonitor, RECT{0, 0, 1920, 1080}));
  EXPECT_EQ(info.dwFlags, MONITORINFOF_PRIMARY);
}

TEST_F(UiMonitor, MetricsAndWorkAreaFollowTheLayout) {
  pgr::ui::SetMonitorLayout(kSeam);
  EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), 2);
  // The primary monitor's size; the virtual screen is the union of both.
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 1080);
  EXPECT_EQ(GetSystemMetrics(SM_XVIRTUALSCREEN), -1280);
  EXPECT_EQ(GetSystemMetrics(SM_YVIRTUALSCREEN), -200);
  EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), 3200);
  EXPECT_EQ(GetSystemMetrics(SM_CYVIRTUALSCREEN), 1280);
  EXPECT_EQ(GetSystemMetrics(SM_CXMAXIMIZED), 1920 + 8);
  RECT work;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
  EXPECT_TRUE(SameRect(work, RECT{0, 0, 1920, 1040}));
}

struct LookupCase {
  const char* name;
  RECT rect;
  DWORD flags;
  int expected;  // index in kSeam, -1 for NULL
};

TEST_F(UiMonitor, RectanglesAndPointsFindTheirMonitorOrTheFallback) {
  pgr::ui::SetMonitorLayout(kSeam);
  const HMONITOR secondary = MonitorFromPoint(POINT{-10, 10}, MONITOR_DEFAULTTONULL);
  const HMONITOR primary = MonitorFromPoint(POINT{10, 10}, MONITOR_DEFAULTTONULL);
  ASSERT_NE(secondary, nullptr);
  ASSERT_NE(primary, nullptr);
  ASSERT_NE(secondary, primary);
  const HMONITOR byIndex[] = {secondary, primary};
  const LookupCase cases[] = {
      {"inside the primary", RECT{100, 100, 200, 200}, MONITOR_DEFAULTTONULL, 1},
      {"mostly on the secondary", RECT{-300, 0, 100, 100}, MONITOR_DEFAULTTONULL, 0},
      {"mostly on the primary", RECT{-100, 0, 300, 100}, MONITOR_DEFAULTTONULL, 1},
      {"off every monitor: null", RECT{5000, 0, 5100, 100}, MONITOR_DEFAULTTONULL, -1},
      {"off every monitor: primary", RECT{-5000, 0, -4900, 100}, MONITOR_DEFAULTTOPRIMARY, 1},
      {"off every monitor: nearest", RECT{-5000, 0, -4900, 100}, MONITOR_DEFAULTTONEAREST, 0},
      {"above the primary only", RECT{500, -300, 600, -250}, MONITOR_DEFAULTTONEAREST, 1},
      {"empty: its corner", RECT{-20, 30, -20, 30}, MONITOR_DEFAULTTONULL, 0},
  };
  for (const auto& c : cases) {
    const HMONITOR expected = c.expected < 0 ? nullptr : byIndex[c.expected];
    EXPECT_EQ(MonitorFromRect(&c.rect, c.flags), expected) << c.name;
  }
  EXPECT_EQ(MonitorFromPoint(POINT{-1280, -200}, MONITOR_DEFAULTTONULL), secondary);
  EXPECT_EQ(MonitorFromPoint(POINT{0, -1}, MONITOR_DEFAULTTONULL), nullptr);
  EXPECT_EQ(MonitorFromPoint(POINT{1920, 500}, MONITOR_DEFAULTTONEAREST), primary);
  EXPECT_EQ(MonitorFromPoint(POINT{1920, 500}, MONITOR_DEFAULTTONULL), nullptr);

  const MONITORINFO s = InfoOf(secondary);
  EXPECT_TRUE(SameRect(s.rcMonitor, kSeam[0].monitor));
  EXPECT_TRUE(SameRect(s.rcWork, kSeam[0].work));
  EXPECT_EQ(s.dwFlags, 0u);
  EXPECT_EQ(InfoOf(primary).dwFlags, MONITORINFOF_PRIMARY);
  MONITORINFOEXW ex{};
  ex.cbSize = sizeof ex;
  ASSERT_TRUE(GetMonitorInfoW(primary, reinterpret_cast<MONITORINFO*>(&ex)));
  EXPECT_EQ(std::u16string(ex.szDevice), u"\\\\.\\DISPLAY2");
}

TEST_F(UiMonitor, WindowsBelongToTheMonitorHoldingMostOfThem) {
  pgr::ui::SetMonitorLayout(kSeam);
  const WCHAR* cls = pgr::ui::test::TestClass(u"UiMonitorTest", DefWindowProcW);
  const HWND hwnd = CreateWindowExW(0, cls, u"m", WS_OVERLAPPEDWINDOW, -600, 100, 500, 300, nullptr,
                                    nullptr, nullptr, nullptr);
  ASSERT_NE(hwnd, nullptr);
  const HMONITOR secondary = MonitorFromPoint(POINT{-10, 10}, MONITOR_DEFAULTTONULL);
  EXPECT_EQ(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONULL), secondary);
  SetWindowPos(hwnd, nullptr, -100, 100, 500, 300, SWP_NOZORDER | SWP_NOACTIVATE);
  EXPECT_EQ(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONULL), MonitorFromPoint(POINT{10, 10}, 0));
  // A window maximised on the secondary monitor fills that monitor's work area.
  SetWindowPos(hwnd, nullptr, -600, 100, 500, 300, SWP_NOZORDER | SWP_NOACTIVATE);
  ShowWindow(hwnd, SW_SHOWMAXIMIZED);
  RECT r;
  GetWindowRect(hwnd, &r);
  EXPECT_TRUE(SameRect(r, RECT{-1220 - 4, -200 - 4, 4, 824 + 4}));
  // Minimised, it still belongs where its restored rectangle is.
  ShowWindow(hwnd, SW_MINIMIZE);
  EXPECT_EQ(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONULL), secondary);
  DestroyWindow(hwnd);
  EXPECT_EQ(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST_F(UiMonitor, EnumerationClipsAndStopsWhenAsked) {
  pgr::ui::SetMonitorLayout(kSeam);
  struct Seen {
    std::vector<RECT> parts;
    int stopAfter = 99;
  };
  const auto collect = [](HMONITOR, HDC, RECT* part, LPARAM data) -> BOOL {
    auto* seen = reinterpret_cast<Seen*>(data);
    seen->parts.push_back(*part);
    return static_cast<int>(seen->parts.size()) < seen->stopAfter ? TRUE : FALSE;
  };
  Seen all;
  ASSERT_TRUE(EnumDisplayMonitors(nullptr, nullptr, collect, reinterpret_cast<LPARAM>(&all)));
  ASSERT_EQ(all.parts.size(), 2u);
  EXPECT_TRUE(SameRect(all.parts[0], kSeam[0].monitor));
  EXPECT_TRUE(SameRect(all.parts[1], kSeam[1].monitor));

  Seen clipped;
  const RECT clip{-100, 900, 100, 1000};  // below the secondary, on the primary
  ASSERT_TRUE(EnumDisplayMonitors(nullptr, &clip, collect, reinterpret_cast<LPARAM>(&clipped)));
  ASSERT_EQ(clipped.parts.size(), 1u);
  EXPECT_TRUE(SameRect(clipped.parts[0], RECT{0, 900, 100, 1000}));

  Seen first;
  first.stopAfter = 1;
  ASSERT_TRUE(EnumDisplayMonitors(nullptr, nullptr, collect, reinterpret_cast<LPARAM>(&first)));
  EXPECT_EQ(first.parts.size(), 1u);
  EXPECT_FALSE(EnumDisplayMonitors(reinterpret_cast<HDC>(1), nullptr, collect, 0));
}

TEST_F(UiMonitor, HandlesOfAnEarlierLayoutAreStale) {
  const HMONITOR old = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  pgr::ui::SetMonitorLayout(kSeam);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  EXPECT_FALSE(GetMonitorInfoW(old, &info));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(GetMonitorInfoW(nullptr, &info));
  info.cbSize = 3;
  EXPECT_FALSE(GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, 0), &info));
}

TEST_F(UiMonitor, LayoutKeepsExactlyOnePrimary) {
  pgr::ui::SetMonitorLayout({{RECT{0, 0, 800, 600}, RECT{0, 0, 800, 560}, false},
                             {RECT{800, 0, 1600, 600}, RECT{800, 0, 1600, 600}, false}});
  auto layout = pgr::ui::GetMonitorLayout();
  ASSERT_EQ(layout.size(), 2u);
  EXPECT_TRUE(layout[0].primary);
  EXPECT_FALSE(layout[1].primary);
  pgr::ui::SetMonitorLayout({{RECT{0, 0, 800, 600}, RECT{0, 0, 800, 560}, false},
                             {RECT{800, 0, 1600, 600}, RECT{800, 0, 1600, 600}, true},
                             {RECT{1600, 0, 2400, 600}, RECT{1600, 0, 2400, 600}, true}});
  layout = pgr::ui::GetMonitorLayout();
  EXPECT_FALSE(layout[0].primary);
  EXPECT_TRUE(layout[1].primary);
  EXPECT_FALSE(layout[2].primary);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 800);
  RECT work;
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  EXPECT_TRUE(SameRect(work, RECT{800, 0, 1600, 600}));
}

// Offscreen and under Xvfb alike, Qt has screens; the layout then is theirs.
TEST_F(UiMonitor, QtScreensBecomeTheLayout) {
  pgr::ui::UseQtScreens();
  const QList<QScreen*> screens = QGuiApplication::screens();
  ASSERT_FALSE(screens.isEmpty());
  EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), static_cast<int>(screens.size()));
  const QScreen* primary = QGuiApplication::primaryScreen();
  ASSERT_NE(primary, nullptr);
  const QRect g = primary->geometry();
  const QRect a = primary->availableGeometry();
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), g.width());
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), g.height());
  RECT work;
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  EXPECT_TRUE(SameRect(work, RECT{a.left(), a.top(), a.left() + a.width(), a.top() + a.height()}));
  const MONITORINFO info = InfoOf(MonitorFromPoint(POINT{g.left(), g.top()}, MONITOR_DEFAULTTONULL));
  EXPECT_EQ(info.dwFlags, MONITORINFOF_PRIMARY);
  EXPECT_EQ(info.rcMonitor.right - info.rcMonitor.left, g.width());
}

}  // namespace
