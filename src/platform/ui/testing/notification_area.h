#pragma once
// A notification area for tests: while it lives, the layer's notification icons
// (notify_icon.h) see a desktop whose area is there or not as the test says, the test
// sees which icons are shown (tip, picture, balloon), and it clicks them as a user would
// (through each icon's QSystemTrayIcon, so the layer's own mapping of Qt's clicks to the
// owner's callback message is what runs). GUI thread only.

#include <optional>
#include <string>
#include <vector>

#include <QImage>

#include "platform/ui/notify_icon.h"

namespace pgr::ui::testing {

struct ShownNotifyIcon {
  HWND owner = nullptr;
  UINT id = 0;
  UINT callbackMessage = 0;
  std::u16string tip;
  HICON iconGiven = nullptr;  // the handle last given; the picture is a copy
  QImage image;
  bool visible = false;  // shown on the desktop (not NIS_HIDDEN, has a picture)
  std::u16string balloonTitle;
  std::u16string balloonText;
  int balloonsShown = 0;
};

class PGR_UI_API ScopedNotificationArea {
 public:
  explicit ScopedNotificationArea(bool present = true);
  ~ScopedNotificationArea();
  ScopedNotificationArea(const ScopedNotificationArea&) = delete;
  ScopedNotificationArea& operator=(const ScopedNotificationArea&) = delete;

  // The area appears or vanishes (the panel starts or ends). The layer notices at its next
  // poll or request; icons go with a vanished area.
  void SetPresent(bool present);
  bool Present() const { return present_; }

  std::vector<ShownNotifyIcon> Icons() const;
  std::optional<ShownNotifyIcon> Find(HWND owner, UINT id) const;

  // The user's clicks on an icon; false when there is no such icon.
  bool RightClick(HWND owner, UINT id);
  bool LeftClick(HWND owner, UINT id);
  bool DoubleClick(HWND owner, UINT id);
  bool ClickBalloon(HWND owner, UINT id);

 private:
  bool present_;
};

}  // namespace pgr::ui::testing
