#include "products/winnt/guest/shell/hot_keys.h"

KeyboardShortcutSetting KeyboardShortcutFromHotKey(DWORD hotKeyValue) {
  const DWORD modifiers = (hotKeyValue >> 8) & 0xFF;
  const DWORD key = hotKeyValue & 0xFF;
  KeyboardShortcutSetting shortcut;
  shortcut.alt = (modifiers & 4) != 0;
  shortcut.ctrl = (modifiers & 2) != 0;
  shortcut.shift = (modifiers & 1) != 0;
  shortcut.vkCode = key == 0 ? -1 : static_cast<LONG>(key);
  return shortcut;
}
