#pragma once
// The user's input to the control's built-in dialogs in the control's end-to-end tests:
// the text typed, put into the edit, and a button pressed, as its click notification.
// (These programs keep Qt's test input devices out: their application outlives them at
// exit.)

#include <gtest/gtest.h>

#include <string>

#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/focus.h"
#include "platform/ui/message.h"
#include "platform/ui/window.h"

namespace pgr::e2e {

inline void DialogType(HWND dialog, int id, const std::string& text) {
  const HWND edit = GetDlgItem(dialog, id);
  ASSERT_NE(edit, nullptr) << "no edit " << id;
  ::SetFocus(edit);
  const std::u16string wide(text.begin(), text.end());
  ASSERT_TRUE(SetDlgItemTextW(dialog, id, wide.c_str()));
}

inline void DialogClick(HWND dialog, int id) {
  const HWND button = GetDlgItem(dialog, id);
  ASSERT_NE(button, nullptr) << "no button " << id;
  ASSERT_TRUE(IsWindowEnabled(button)) << "button " << id << " is disabled";
  SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
}

inline std::u16string DialogText(HWND dialog, int id) {
  WCHAR text[256] = {};
  GetDlgItemTextW(dialog, id, text, 256);
  return text;
}

}  // namespace pgr::e2e
