#pragma once
// The desktop's lock-key indicators: whether Caps Lock, Num Lock and Scroll Lock are on
// for the user's keyboard at this moment. The keyboard state table (keyboard.h) only
// counts the presses it saw, so it cannot say what the lights showed before the program
// started; the display server can. On an X display (Qt's xcb platform) the answer comes
// from the XKB indicators of the core keyboard, by their names "Caps Lock", "Num Lock" and
// "Scroll Lock"; where no display can tell (Wayland, offscreen) it is "unknown", and code
// comparing lock states must then leave them alone.
//
// A provider set by SetLockIndicatorProvider answers instead (tests, or a desktop that
// knows better). GUI thread only.

#include <functional>

#include "platform/ui/ui_types.h"

namespace pgr::ui {

inline constexpr unsigned kLockIndicatorCaps = 0x1;
inline constexpr unsigned kLockIndicatorNum = 0x2;
inline constexpr unsigned kLockIndicatorScroll = 0x4;

struct LockIndicatorState {
  bool known = false;  // false: nothing could be read; `on` is then 0
  unsigned on = 0;     // kLockIndicator* bits of the indicators that are lit
  bool operator==(const LockIndicatorState&) const = default;
};

using LockIndicatorProvider = std::function<LockIndicatorState()>;

// The provider's answer when one is set, else the display's.
PGR_UI_API LockIndicatorState ReadLockIndicators();
// What the display itself says, whatever provider is set.
PGR_UI_API LockIndicatorState ReadDisplayLockIndicators();
// Replaces the provider; an empty one puts the display back. Returns the one it replaced.
PGR_UI_API LockIndicatorProvider SetLockIndicatorProvider(LockIndicatorProvider provider);

}  // namespace pgr::ui
