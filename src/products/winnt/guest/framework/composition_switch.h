#pragma once
// The start-up switch that has the platform report desktop composition as off for every
// caller in the program. This platform has no composition query for the program's windows
// to ask, so the switch has nothing to change: it does nothing and says so once in the
// trace log, so that a trace of a start shows the switch was reached.

// The application calls it at start.
void EnableCompositionSwitch();
// The same switch under the name the administration side calls.
void DisableDesktopComposition();
