#pragma once
// The script window: the script loop of the file transfer engine as a logical loop of the
// GUI thread. A hidden message-only window takes the work the script control and its runs
// post (the control window's 4802) and runs their one-second timer, so every script run
// lives on the GUI thread beside the windows it may show; the transport's completions
// reach it as posts from their own threads. While it stands, a run's confirmation
// questions are the support library's dialogs 10031 and 10047, modal on the GUI thread,
// and with [QFM] "ShowScriptDebug" set each run shows its run window (10030) with its
// statistics lines.

#include "platform/ui/ui_types.h"

// Makes the window and puts the loop in place of the engine's own thread (idempotent).
// False when there is no GUI application whose thread the caller is, or the window could
// not be made; the engine's thread then stays.
//
// While it stands, a line of an instance word with bit 0x10 that the GUI thread itself
// sends waits in a nested loop of the GUI thread, which goes on serving the script work,
// the transport's events and every window until the line has ended.
bool QfmScriptWindowStart();
// Gives the engine's own thread back and destroys the window; work still queued for the
// window moves to the engine's thread in its order. Called before the engine's shutdown,
// whose end of every run then runs on the engine's thread. From another thread the stop
// is only asked for: the GUI thread does it when it next takes its messages.
void QfmScriptWindowStop();
// The window, or none while it is not started.
HWND QfmScriptWindowHandle();
