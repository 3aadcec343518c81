#pragma once
// The Qt side of notification-area icons, for the layer's testing helpers
// (testing/notification_area.h): what each icon shows and the QSystemTrayIcon behind it,
// and the probe that says whether the desktop has a notification area. Never included by
// engine code.

#include <functional>
#include <string>
#include <vector>

#include <QImage>
#include <QPointer>
#include <QSystemTrayIcon>

#include "platform/ui/notify_icon.h"

namespace pgr::ui::detail {

struct NotifyIconView {
  HWND owner = nullptr;
  UINT id = 0;
  UINT callbackMessage = 0;  // 0: none (no NIF_MESSAGE yet)
  UINT version = 0;
  HICON iconGiven = nullptr;  // the handle the last NIF_ICON named (the picture is copied)
  QImage image;
  std::u16string tip;
  bool hidden = false;  // NIS_HIDDEN
  std::u16string balloonTitle;
  std::u16string balloonText;
  DWORD balloonFlags = 0;
  int balloonsShown = 0;
  QPointer<QSystemTrayIcon> qt;
};

// The icons there now, in the order they were added.
PGR_UI_API std::vector<NotifyIconView> NotifyIconViews();

// Replaces what says whether the notification area is there (empty: QSystemTrayIcon's
// own answer again); returns the previous probe. GUI thread only.
using NotificationAreaProbe = std::function<bool()>;
PGR_UI_API NotificationAreaProbe SetNotificationAreaProbe(NotificationAreaProbe probe);

// Looks at once whether the area came or went (what the poll timer does), so tests need
// not wait for the timer.
PGR_UI_API void PollNotificationArea();

}  // namespace pgr::ui::detail
