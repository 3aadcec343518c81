#pragma once
// One key as the control window hands it to the session driver: the key message, its
// keystroke flags and virtual key, and what the translation needs to turn it into
// characters (the keyboard state and layout of the thread that processed the key).
//
// The record keeps the fixed 276-byte layout of the key records the window posts to
// itself (message 1037): whoever posts one allocates it zeroed, the receiver copies and
// frees it. The poster fills message, flags, virtual key and the from-keyboard byte; the
// keyboard state and the layout are filled when the key is processed.

#include <cstddef>
#include <cstdint>

#include "platform/sys/types.h"

struct HookKeyRecord {
  // WM_KEYDOWN 0x100, WM_KEYUP 0x101, WM_SYSKEYDOWN 0x104 or WM_SYSKEYUP 0x105.
  DWORD message = 0;
  // A key message's LPARAM: repeat count (0-15), scan code (16-23), extended (24),
  // context/Alt (29), previous state (30), transition/up (31). Bit 25 asks for the key
  // to go as a virtual key whatever the keyboard form.
  DWORD flags = 0;
  DWORD virtualKey = 0;
  // One byte per virtual key as GetKeyboardState reports it: high bit down, low bit
  // toggled.
  BYTE keyboardState[256] = {};
  // The keyboard layout (HKL) of the thread that processed the key.
  DWORD keyboardLayout = 0;
  // 1: the record comes from the window's own keyboard capture (the stand-in for the
  // low-level hook); 0: it was built from a window message.
  BYTE fromHook = 0;
  BYTE reserved[3] = {};
};

static_assert(sizeof(HookKeyRecord) == 276);
static_assert(offsetof(HookKeyRecord, flags) == 4);
static_assert(offsetof(HookKeyRecord, virtualKey) == 8);
static_assert(offsetof(HookKeyRecord, keyboardState) == 12);
static_assert(offsetof(HookKeyRecord, keyboardLayout) == 268);
static_assert(offsetof(HookKeyRecord, fromHook) == 272);

// Keystroke-flag bits the key path and the translation test.
inline constexpr DWORD kKeyFlagExtended = 0x01000000;
inline constexpr DWORD kKeyFlagAsVirtualKey = 0x02000000;
inline constexpr DWORD kKeyFlagContext = 0x20000000;
inline constexpr DWORD kKeyFlagPrevious = 0x40000000;
inline constexpr DWORD kKeyFlagTransition = 0x80000000;

inline constexpr BYTE KeyFlagScanCode(DWORD flags) { return static_cast<BYTE>((flags >> 16) & 0xFF); }
