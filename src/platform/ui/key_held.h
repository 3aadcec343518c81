#pragma once
// Whether a modifier key is held at this moment, for code that acts on a command (a menu
// item chosen with Shift held). Keys typed through Qt do not pass the keyboard state table
// (keyboard.h), and a key pressed while a popup menu runs reaches only the menu, so Qt's
// own modifier state counts too: either source saying the key is held makes it held.
// GUI thread only.

#include "platform/ui/ui_types.h"

namespace pgr::ui {

// VK_SHIFT, VK_CONTROL and VK_MENU (either side); any other key from the table alone.
PGR_UI_API bool IsKeyHeld(int virtualKey);

}  // namespace pgr::ui
