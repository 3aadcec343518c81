#include "platform/ui/monitor.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>

#include <QGuiApplication>
#include <QObject>
#include <QPointer>
#include <QScreen>

#include "platform/ui/window.h"

namespace {

struct MonitorTable {
  std::vector<pgr::ui::MonitorLayout> monitors;
  // Bumped with every new layout, so handles of an old one fail.
  std::uint32_t generation = 1;
  bool followingQt = false;
};

std::vector<pgr::ui::MonitorLayout> PinnedLayout() {
  return {{RECT{0, 0, 1920, 1080}, RECT{0, 0, 1920, 1040}, true}};
}

MonitorTable& Table() {
  static MonitorTable table{PinnedLayout()};
  return table;
}

// The layout's rules: at least one monitor, exactly one primary.
std::vector<pgr::ui::MonitorLayout> Normalised(std::vector<pgr::ui::MonitorLayout> monitors) {
  if (monitors.empty()) return PinnedLayout();
  bool seen = false;
  for (auto& m : monitors) {
    m.primary = m.primary && !seen;
    seen = seen || m.primary;
  }
  if (!seen) monitors.front().primary = true;
  return monitors;
}

void Install(std::vector<pgr::ui::MonitorLayout> monitors) {
  MonitorTable& t = Table();
  t.monitors = Normalised(std::move(monitors));
  t.generation = (t.generation + 1) & 0x00FFFFFFu;
  if (t.generation == 0) t.generation = 1;
}

HMONITOR HandleOf(std::size_t index) {
  const std::uintptr_t value =
      (static_cast<std::uintptr_t>(Table().generation) << 8) | static_cast<std::uintptr_t>(index + 1);
  return reinterpret_cast<HMONITOR>(value);
}

// The index a handle names in the current layout, or -1.
int IndexOf(HMONITOR monitor) {
  const auto value = reinterpret_cast<std::uintptr_t>(monitor);
  const MonitorTable& t = Table();
  if ((value >> 8) != t.generation) return -1;
  const std::uintptr_t slot = value & 0xFF;
  if (slot == 0 || slot > t.monitors.size()) return -1;
  return static_cast<int>(slot - 1);
}

int PrimaryIndex() {
  const auto& m = Table().monitors;
  for (std::size_t i = 0; i < m.size(); ++i) {
    if (m[i].primary) return static_cast<int>(i);
  }
  return 0;
}

long long Overlap(const RECT& a, const RECT& b) {
  const long long w = std::min(a.right, b.right) - std::max(a.left, b.left);
  const long long h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
  return w > 0 && h > 0 ? w * h : 0;
}

// Squared distance from a point to a rectangle (0 inside).
long long DistanceSquared(const RECT& r, POINT p) {
  const long long dx = p.x < r.left ? r.left - p.x : (p.x >= r.right ? p.x - (r.right - 1) : 0);
  const long long dy = p.y < r.top ? r.top - p.y : (p.y >= r.bottom ? p.y - (r.bottom - 1) : 0);
  return dx * dx + dy * dy;
}

// Squared distance between two rectangles' nearest edges (0 when they touch or meet).
long long DistanceSquared(const RECT& a, const RECT& b) {
  const long long dx = std::max<long long>({0, static_cast<long long>(b.left) - a.right,
                                            static_cast<long long>(a.left) - b.right});
  const long long dy = std::max<long long>({0, static_cast<long long>(b.top) - a.bottom,
                                            static_cast<long long>(a.top) - b.bottom});
  return dx * dx + dy * dy;
}

HMONITOR Fallback(int nearest, DWORD flags) {
  if (flags & MONITOR_DEFAULTTONEAREST) return HandleOf(static_cast<std::size_t>(nearest));
  if (flags & MONITOR_DEFAULTTOPRIMARY) return HandleOf(static_cast<std::size_t>(PrimaryIndex()));
  return nullptr;
}

HMONITOR FromRect(const RECT& rect, DWORD flags) {
  const auto& m = Table().monitors;
  if (rect.right <= rect.left || rect.bottom <= rect.top) {
    return MonitorFromPoint(POINT{rect.left, rect.top}, flags);
  }
  int best = -1;
  long long bestArea = 0;
  int nearest = 0;
  long long nearestDistance = LLONG_MAX;
  for (std::size_t i = 0; i < m.size(); ++i) {
    const long long area = Overlap(rect, m[i].monitor);
    if (area > bestArea) {
      bestArea = area;
      best = static_cast<int>(i);
    }
    const long long d = DistanceSquared(rect, m[i].monitor);
    if (d < nearestDistance) {
      nearestDistance = d;
      nearest = static_cast<int>(i);
    }
  }
  if (best >= 0) return HandleOf(static_cast<std::size_t>(best));
  return Fallback(nearest, flags);
}

RECT FromQRect(const QRect& r) { return RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }

std::vector<pgr::ui::MonitorLayout> QtLayout() {
  std::vector<pgr::ui::MonitorLayout> monitors;
  const QScreen* primary = QGuiApplication::primaryScreen();
  for (const QScreen* s : QGuiApplication::screens()) {
    monitors.push_back({FromQRect(s->geometry()), FromQRect(s->availableGeometry()), s == primary});
  }
  return monitors;
}

// Re-reads Qt's screens while the layout follows them.
class ScreenFollower : public QObject {
 public:
  void Watch(QScreen* screen) {
    connect(screen, &QScreen::geometryChanged, this, [] { Refresh(); });
    connect(screen, &QScreen::availableGeometryChanged, this, [] { Refresh(); });
  }
  static void Refresh() {
    if (Table().followingQt) Install(QtLayout());
  }
};

ScreenFollower* Follower() {
  static QPointer<ScreenFollower> follower;
  if (follower.isNull()) {
    follower = new ScreenFollower;
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (app != nullptr) {
      follower->setParent(app);
      for (QScreen* s : QGuiApplication::screens()) follower->Watch(s);
      QObject::connect(app, &QGuiApplication::screenAdded, follower, [](QScreen* s) {
        Follower()->Watch(s);
        ScreenFollower::Refresh();
      });
      QObject::connect(app, &QGuiApplication::screenRemoved, follower, [] { ScreenFollower::Refresh(); });
      QObject::connect(app, &QGuiApplication::primaryScreenChanged, follower,
                       [] { ScreenFollower::Refresh(); });
    }
  }
  return follower;
}

}  // namespace

HMONITOR MonitorFromPoint(POINT point, DWORD flags) {
  const auto& m = Table().monitors;
  int nearest = 0;
  long long nearestDistance = LLONG_MAX;
  for (std::size_t i = 0; i < m.size(); ++i) {
    const long long d = DistanceSquared(m[i].monitor, point);
    if (d == 0) return HandleOf(i);
    if (d < nearestDistance) {
      nearestDistance = d;
      nearest = static_cast<int>(i);
    }
  }
  return Fallback(nearest, flags);
}

HMONITOR MonitorFromRect(const RECT* rect, DWORD flags) {
  if (rect == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return FromRect(*rect, flags);
}

HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags) {
  RECT r;
  if (!GetWindowRect(hwnd, &r)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if (IsIconic(hwnd)) {
    WINDOWPLACEMENT placement{};
    placement.length = sizeof(WINDOWPLACEMENT);
    if (GetWindowPlacement(hwnd, &placement)) r = placement.rcNormalPosition;
  }
  return FromRect(r, flags);
}

BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info) {
  const int index = IndexOf(monitor);
  if (index < 0 || info == nullptr ||
      (info->cbSize != sizeof(MONITORINFO) && info->cbSize != sizeof(MONITORINFOEXW))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const pgr::ui::MonitorLayout& m = Table().monitors[static_cast<std::size_t>(index)];
  info->rcMonitor = m.monitor;
  info->rcWork = m.work;
  info->dwFlags = m.primary ? MONITORINFOF_PRIMARY : 0;
  if (info->cbSize == sizeof(MONITORINFOEXW)) {
    auto* ex = reinterpret_cast<MONITORINFOEXW*>(info);
    const std::u16string name = u"\\\\.\\DISPLAY" + std::u16string(1, u'1' + static_cast<char16_t>(index % 9));
    std::fill(std::begin(ex->szDevice), std::end(ex->szDevice), u'\0');
    std::copy(name.begin(), name.end(), ex->szDevice);
  }
  return TRUE;
}

BOOL EnumDisplayMonitors(HDC dc, const RECT* clip, MONITORENUMPROC callback, LPARAM data) {
  if (dc != nullptr || callback == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The callback may change the layout; the walk keeps to the one it started with.
  const std::vector<pgr::ui::MonitorLayout> monitors = Table().monitors;
  const std::uint32_t generation = Table().generation;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    RECT part = monitors[i].monitor;
    if (clip != nullptr) {
      part = RECT{std::max(part.left, clip->left), std::max(part.top, clip->top),
                  std::min(part.right, clip->right), std::min(part.bottom, clip->bottom)};
      if (part.right <= part.left || part.bottom <= part.top) continue;
    }
    const HMONITOR handle = reinterpret_cast<HMONITOR>((static_cast<std::uintptr_t>(generation) << 8) |
                                                       static_cast<std::uintptr_t>(i + 1));
    if (!callback(handle, nullptr, &part, data)) break;
  }
  return TRUE;
}

namespace pgr::ui {

void SetMonitorLayout(const std::vector<MonitorLayout>& monitors) {
  Table().followingQt = false;
  Install(monitors);
}

std::vector<MonitorLayout> GetMonitorLayout() { return Table().monitors; }

void UseQtScreens() {
  Follower();
  Table().followingQt = true;
  Install(QtLayout());
}

}  // namespace pgr::ui
