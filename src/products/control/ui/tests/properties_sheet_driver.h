#pragma once
// Driving the Connection Properties sheet as a user does: its tabs chosen, buttons
// clicked, list entries picked, edits typed into and left, trackbars moved; and what the
// sheet shows read back. Shared by the sheet's tests and its end-to-end test, whose
// program keeps Qt's test input out: each control's own notices stand for the user's
// mouse and keys (the controls' tests show that those give the same notices).

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/focus.h"
#include "platform/ui/message.h"
#include "platform/ui/sheet_types.h"
#include "platform/ui/trackbar_types.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"
#include "products/control/ui/property_pages.h"

namespace QRavix::UI::sheet_driver {

// The tabs, in their order.
enum SheetTab { kDesktopTab, kKeyboardTab, kMouseTab, kCompressionTab, kEncryptionTab, kDisplayTab, kProtectionTab, kAboutTab };

inline HWND Tabs(HWND sheet) { return GetDlgItem(sheet, IDC_SHEET_TABS); }
inline std::u16string TabLabel(HWND sheet, int index) {
  WCHAR buffer[64] = {};
  TCITEMW item{};
  item.mask = TCIF_TEXT;
  item.pszText = buffer;
  item.cchTextMax = 64;
  SendMessageW(Tabs(sheet), TCM_GETITEMW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
  return buffer;
}
// The page shown now: the visible child of the tab view's container.
inline HWND ShownPage(HWND sheet) {
  const HWND container = GetWindow(Tabs(sheet), GW_CHILD);
  for (HWND page = GetWindow(container, GW_CHILD); page != nullptr; page = GetWindow(page, GW_HWNDNEXT)) {
    if (IsWindowVisible(page)) return page;
  }
  return nullptr;
}
// A choice of the tab as a click tells it: asked first (a refusal keeps the tab), then
// moved and told; the page shown then.
inline HWND ShowTab(HWND sheet, int index) {
  const HWND tabs = Tabs(sheet);
  NMHDR asking{tabs, static_cast<UINT_PTR>(IDC_SHEET_TABS), TCN_SELCHANGING};
  if (SendMessageW(sheet, WM_NOTIFY, IDC_SHEET_TABS, reinterpret_cast<LPARAM>(&asking)) == 0) {
    SendMessageW(tabs, TCM_SETCURSEL, static_cast<WPARAM>(index), 0);
    NMHDR told{tabs, static_cast<UINT_PTR>(IDC_SHEET_TABS), TCN_SELCHANGE};
    SendMessageW(sheet, WM_NOTIFY, IDC_SHEET_TABS, reinterpret_cast<LPARAM>(&told));
  }
  return ShownPage(sheet);
}
inline void PressButton(HWND dialog, int id) {
  const HWND button = GetDlgItem(dialog, id);
  ASSERT_NE(button, nullptr) << id;
  SendMessageW(button, BM_CLICK, 0, 0);
}
inline void Click(HWND page, int id) {
  const HWND button = GetDlgItem(page, id);
  ASSERT_NE(button, nullptr) << id;
  ASSERT_TRUE(IsWindowEnabled(button)) << "control " << id << " is disabled";
  SendMessageW(button, BM_CLICK, 0, 0);
}
inline bool IsChecked(HWND page, int id) { return IsDlgButtonChecked(page, id) == BST_CHECKED; }
inline bool IsEnabled(HWND page, int id) { return IsWindowEnabled(GetDlgItem(page, id)) != FALSE; }
// A user's pick in a drop-down list.
inline void Pick(HWND page, int id, int index) {
  const HWND list = GetDlgItem(page, id);
  ASSERT_NE(list, nullptr) << id;
  SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
  SendMessageW(page, WM_COMMAND, MAKEWPARAM(id, CBN_SELENDOK), reinterpret_cast<LPARAM>(list));
}
inline int Selection(HWND page, int id) { return static_cast<int>(SendDlgItemMessageW(page, id, CB_GETCURSEL, 0, 0)); }
// Types into an edit and leaves it.
inline void Type(HWND page, int id, const char16_t* text, bool leave = true) {
  const HWND edit = GetDlgItem(page, id);
  ASSERT_NE(edit, nullptr) << id;
  SetFocus(edit);
  SetWindowTextW(edit, text);
  if (leave) SetFocus(GetDlgItem(GetAncestor(page, GA_ROOT), IDC_SHEET_OK));
}
inline std::u16string ItemText(HWND window, int id) {
  WCHAR buffer[512] = {};
  GetDlgItemTextW(window, id, buffer, 512);
  return buffer;
}
// A user's move of a trackbar by `steps`: each step moves it and tells the page.
inline void Slide(HWND page, int id, int steps) {
  const HWND slider = GetDlgItem(page, id);
  ASSERT_NE(slider, nullptr) << id;
  for (int i = 0; i < std::abs(steps); ++i) {
    const LRESULT at = SendMessageW(slider, TBM_GETPOS, 0, 0);
    SendMessageW(slider, TBM_SETPOS, TRUE, at + (steps > 0 ? 1 : -1));
    const LRESULT now = SendMessageW(slider, TBM_GETPOS, 0, 0);
    SendMessageW(page, WM_HSCROLL, MAKEWPARAM(steps > 0 ? TB_LINEDOWN : TB_LINEUP, static_cast<WORD>(now)),
                 reinterpret_cast<LPARAM>(slider));
    NMTRBTHUMBPOSCHANGING notice{};
    notice.hdr = NMHDR{slider, static_cast<UINT_PTR>(id), TRBN_THUMBPOSCHANGING};
    notice.dwPos = static_cast<DWORD>(now);
    notice.nReason = steps > 0 ? TB_LINEDOWN : TB_LINEUP;
    SendMessageW(page, WM_NOTIFY, static_cast<WPARAM>(id), reinterpret_cast<LPARAM>(&notice.hdr));
  }
}
inline bool ApplyEnabled(HWND sheet) { return IsWindowEnabled(GetDlgItem(sheet, IDC_SHEET_APPLY)) != FALSE; }
}  // namespace QRavix::UI::sheet_driver
