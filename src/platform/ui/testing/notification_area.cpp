/*
 * Feeds the layer's notification icons a pretend desktop and reads back what they show. The
 * constructor installs a probe that answers from present_, so a change made by SetPresent counts
 * from the next time the layer asks. Queries copy the layer's live views into plain values, and
 * clicks find an icon by owner and id, then emit the signal on its QSystemTrayIcon.
 */
#include "platform/ui/testing/notification_area.h"

#include <QSystemTrayIcon>

#include "platform/ui/notify_icon_qt.h"

namespace pgr::ui::testing {
namespace {

ShownNotifyIcon Shown(const detail::NotifyIconView& view) {
  ShownNotifyIcon shown;
  shown.owner = view.owner;
  shown.id = view.id;
  shown.callbackMessage = view.callbackMessage;
  shown.tip = view.tip;
  shown.iconGiven = view.iconGiven;
  shown.image = view.image;
  // A view may have no Qt icon object; it then counts as not visible.
  shown.visible = view.qt && view.qt->isVisible();
  shown.balloonTitle = view.balloonTitle;
  shown.balloonText = view.balloonText;
  shown.balloonsShown = view.balloonsShown;
  return shown;
}

// Null means either an unknown pair of owner and id or a view without a Qt object, so the click
// methods return false for both.
QSystemTrayIcon* TrayIcon(HWND owner, UINT id) {
  for (const detail::NotifyIconView& view : detail::NotifyIconViews()) {
    if (view.owner == owner && view.id == id) return view.qt.data();
  }
  return nullptr;
}

bool Activate(HWND owner, UINT id, QSystemTrayIcon::ActivationReason reason) {
  QSystemTrayIcon* icon = TrayIcon(owner, id);
  if (!icon) return false;
  Q_EMIT icon->activated(reason);
  return true;
}

}  // namespace

ScopedNotificationArea::ScopedNotificationArea(bool present) : present_(present) {
  detail::SetNotificationAreaProbe([this] { return present_; });
}

ScopedNotificationArea::~ScopedNotificationArea() {
  // What the test left goes with its desktop.
  present_ = false;
  // The poll must run while the probe still answers, now with false; the probe captures this, so
  // it is removed before the object goes.
  detail::PollNotificationArea();
  detail::SetNotificationAreaProbe({});
}

void ScopedNotificationArea::SetPresent(bool present) { present_ = present; }

std::vector<ShownNotifyIcon> ScopedNotificationArea::Icons() const {
  std::vector<ShownNotifyIcon> icons;
  for (const detail::NotifyIconView& view : detail::NotifyIconViews()) icons.push_back(Shown(view));
  return icons;
}

std::optional<ShownNotifyIcon> ScopedNotificationArea::Find(HWND owner, UINT id) const {
  for (const detail::NotifyIconView& view : detail::NotifyIconViews()) {
    if (view.owner == owner && view.id == id) return Shown(view);
  }
  return std::nullopt;
}

bool ScopedNotificationArea::RightClick(HWND owner, UINT id) {
  return Activate(owner, id, QSystemTrayIcon::Context);
}

bool ScopedNotificationArea::LeftClick(HWND owner, UINT id) {
  return Activate(owner, id, QSystemTrayIcon::Trigger);
}

bool ScopedNotificationArea::DoubleClick(HWND owner, UINT id) {
  return Activate(owner, id, QSystemTrayIcon::DoubleClick);
}

bool ScopedNotificationArea::ClickBalloon(HWND owner, UINT id) {
  QSystemTrayIcon* icon = TrayIcon(owner, id);
  if (!icon) return false;
  Q_EMIT icon->messageClicked();
  return true;
}

}  // namespace pgr::ui::testing
