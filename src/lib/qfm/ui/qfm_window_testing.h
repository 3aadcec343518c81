#pragma once
// What the file manager window's tests set: the message boxes the window would show go to
// a hook instead, and the hotkey layout changes while the window stands.

#include <string>

#include "platform/ui/ui_types.h"

using QfmMessageHook = void (*)(const std::u16string& text);
void QfmSetMessageHook(QfmMessageHook hook);
void QfmSetHotkeyLayout(HWND window, int layout);
// Whether a command is enabled by the toolbar and menu rules.
bool QfmWindowCommandEnabled(HWND window, int id);
// A command's menu text in the window's hotkey layout ("&Delete\tF8").
std::u16string QfmWindowMenuText(HWND window, int command);
