#pragma once
// Driving a dialog as a user and reading it back, for the Guest's dialog tests: an item
// clicked with the mouse, a box's check state, the messages queued so far dispatched or
// taken out, and a colour as Qt's pixels hold it.

#include <QColor>
#include <QTest>
#include <QWidget>

#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/message.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"

namespace guest_test {

// The style of a template item shown in its dialog.
inline constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;

inline HWND Item(HWND dialog, int id) { return GetDlgItem(dialog, id); }

inline void Click(HWND dialog, int id) {
  QTest::mouseClick(pgr::ui::WidgetOf(GetDlgItem(dialog, id)), Qt::LeftButton);
}

inline bool Checked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }

// Dispatches what is queued, with a bound for a window that keeps posting to itself.
inline void Pump() {
  MSG msg{};
  for (int i = 0; i < 1000 && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// Takes the queued `message`s for `window` out and gives their wParams in order.
inline std::vector<WPARAM> Posted(HWND window, UINT message) {
  std::vector<WPARAM> found;
  MSG msg{};
  while (PeekMessageW(&msg, window, message, message, PM_REMOVE)) found.push_back(msg.wParam);
  return found;
}

inline QRgb Rgb(COLORREF color) {
  return qRgb(GetRValue(color), GetGValue(color), GetBValue(color));
}

}  // namespace guest_test
