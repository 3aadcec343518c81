#pragma once
// Which Qt source produces each notification of the tab control, and whether a change
// made by code sends it. QTabBar emits currentChanged for setCurrentIndex as for a click,
// where Windows' TCM_SETCURSEL is silent and its user's click can still be refused, so the
// control never listens to currentChanged: it asks and tells the parent from its own input
// handlers. Tests walk the rows as ctl_notify_table.h's are walked. Qt-free.

#include <array>

#include "platform/ui/ctl_notify_table.h"
#include "platform/ui/sheet_types.h"

namespace pgr::ui::ctl {

inline constexpr std::array<NotifyRow, 5> kTabNotifyTable{{
    {WC_TABCONTROLW, 0, WM_NOTIFY, TCN_SELCHANGING, "mouse press on another tab",
     "QTabBar::mousePressEvent (tabAt)", "TCM_SETCURSEL", CodeChange::kSilent,
     "asked from the press handler before the tab moves; TCM_SETCURSEL moves it under "
     "QSignalBlocker and asks nobody"},
    {WC_TABCONTROLW, 0, WM_NOTIFY, TCN_SELCHANGE, "mouse press on another tab",
     "QTabBar::mousePressEvent (tabAt)", "TCM_SETCURSEL", CodeChange::kSilent,
     "sent by the press handler after it moved the tab; currentChanged is never connected"},
    {WC_TABCONTROLW, 0, WM_NOTIFY, TCN_SELCHANGING, "Right arrow key",
     "QTabBar::keyPressEvent", "TCM_SETCURSEL", CodeChange::kSilent,
     "the key handler asks as the press handler does"},
    {WC_TABCONTROLW, 0, WM_NOTIFY, TCN_SELCHANGE, "Right arrow key", "QTabBar::keyPressEvent",
     "TCM_SETCURSEL", CodeChange::kSilent, "the key handler tells as the press handler does"},
    {WC_TABCONTROLW, 0, WM_NOTIFY, TCN_KEYDOWN, "Right arrow key", "QTabBar::keyPressEvent",
     "none", CodeChange::kNoCodePath, "sent only from the key handler, before the move"},
}};

// What a parent's TCN_SELCHANGING answer does: TRUE keeps the tab that was selected.
inline constexpr LRESULT kTabKeepSelection = TRUE;

}  // namespace pgr::ui::ctl
