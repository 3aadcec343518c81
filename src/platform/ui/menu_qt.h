#pragma once
// The Qt side of popup menus, for the layer's testing helpers and pictures: the QMenu a
// running TrackPopupMenu shows. Never included by engine code.

#include <QAction>
#include <QMenu>

#include "platform/ui/menu.h"

namespace pgr::ui {

// The menu shown by the popup-menu loop whose window is `loopWindow` (the window the modal
// hook is given), or null.
PGR_UI_API QMenu* PopupMenuWidget(HWND loopWindow);

// The command a menu action stands for (0 for separators and popups).
PGR_UI_API UINT MenuActionCommand(const QAction* action);

}  // namespace pgr::ui
