#pragma once
// What the file manager window's tests set: the message boxes the window would show go to
// a hook instead, and the hotkey layout changes while the window stands.

#include <string>

#include "platform/ui/ui_types.h"

struct QfmWindowStart;
struct QfmWireRecord;

using QfmMessageHook = void (*)(const std::u16string& text);
void QfmSetMessageHook(QfmMessageHook hook);
void QfmSetHotkeyLayout(HWND window, int layout);
// Whether a command is enabled by the toolbar and menu rules.
bool QfmWindowCommandEnabled(HWND window, int id);
// A command's menu text in the window's hotkey layout ("&Delete\tF8").
std::u16string QfmWindowMenuText(HWND window, int command);

// A window whose panes make no connection (the fuzz target's): records reach a pane's
// receive processing through QfmWindowFeed; what the panes would send goes nowhere.
HWND QfmOpenWindowUnconnected(const QfmWindowStart* start);
void QfmWindowFeed(HWND window, int pane, const QfmWireRecord& record);
// The names the pane's list shows, as the window reads them back.
int QfmWindowRowCount(HWND window, int pane);
// The tooltip of a toolbar button (empty for a button without one).
const char16_t* QfmToolbarTip(int command);
