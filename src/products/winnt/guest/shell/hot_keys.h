#pragma once
// A connection's keyboard shortcut from the value of a hot-key control: the virtual-key
// code in the low byte, the modifiers in the high byte (1 Shift, 2 Ctrl, 4 Alt; other bits
// of it are not modifiers and are left out).

#include "platform/sys/types.h"

struct KeyboardShortcutSetting {
  bool alt = false;
  bool ctrl = false;
  bool shift = false;
  LONG vkCode = -1;  // -1: no key

  friend bool operator==(const KeyboardShortcutSetting&, const KeyboardShortcutSetting&) = default;
};

KeyboardShortcutSetting KeyboardShortcutFromHotKey(DWORD hotKeyValue);
