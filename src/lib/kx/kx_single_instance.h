#pragma once
// One Guest program per user session: the instance lock, and the main window of the
// instance that runs already.

#include "lib/kx/kx_desktop.h"
#include "platform/sys/types.h"

inline constexpr WCHAR kGuestWindowClass[] = u"PgrGuestClass";
// "Local\Event" followed by the window class.
inline constexpr WCHAR kGuestInstanceName[] = u"Local\\EventPgrGuestClass";

// Takes the instance lock. True when another instance holds it (or the system refuses
// access to it); *instanceEvent is then null. Otherwise *instanceEvent receives the lock,
// which the caller keeps while it runs and closes at exit (with a null out pointer the
// lock is released at once), and the result is false.
bool IsAnotherInstanceRunning(HANDLE* instanceEvent);
// When another instance runs, looks for its main window (class "PgrGuestClass") up to
// 100 times, 200 ms apart; the window, or null. The pauses are the layer's waits, so a GUI
// thread keeps serving. The out pointer is IsAnotherInstanceRunning's.
HWND FindRunningInstanceWindow(HANDLE* instanceEvent);
