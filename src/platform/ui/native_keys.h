#pragma once
// Where the scan code of a key message comes from. The window layer puts the native scan
// code of Qt's key event into a key message's LPARAM; on X11 and Wayland that is the
// keyboard's evdev code plus 8 (the X keycode), not a PC scan code. Code that sends keys on
// to a Host turns it into the set-1 scan code (keyboard.h's ScanCodeFromEvdev).

#include "platform/ui/ui_types.h"

namespace pgr::ui {

// True when the native scan codes of key events are X keycodes (evdev + 8); false on
// platforms without a keyboard of their own (offscreen), whose key events carry whatever
// scan code their sender gave.
PGR_UI_API bool NativeScanCodesAreKeycodes();

// The set-1 scan code (0xE0xx for prefixed keys) of a key message's scan-code byte and
// virtual key: the keycode converted where the platform gives keycodes; a byte of 0 (a
// synthesised key) is looked up from the virtual key in the calling thread's layout; any
// other byte is taken as a set-1 code, extended when the message says so. 0 when none.
PGR_UI_API UINT ScanCodeOfKeyMessage(UINT virtualKey, LPARAM flags);

// The virtual key (without side) of a key whose Qt key names no virtual key (a letter of
// another alphabet, a dead key, AltGr): taken from the key's position in the calling
// thread's layout where the platform gives keycodes; 0 otherwise.
PGR_UI_API UINT VirtualKeyOfNativeKey(UINT nativeScanCode);

}  // namespace pgr::ui
