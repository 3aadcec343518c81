#pragma once
// The keyboard: layouts, key-to-text translation, scan codes and the keyboard state.
//
// Layouts are xkb keymaps compiled from layout names with the compose table of their
// locale; a layout handle (HKL) keeps the Windows form (language id in the low word,
// layout id in the high word) so that code which reads the primary language of a handle
// works unchanged. Known layouts: "00000409" (us), "00000407" (de), "0000040C" (fr) and
// "00000411" (jp, the 106-key keyboard). Every thread starts with the process's layout
// (us unless set for the process); tests pick theirs with LoadKeyboardLayoutW.
//
// Keys are identified three ways: the evdev code of the local keyboard, the PC scan code
// of set 1 (0xE0 or 0xE1 in the high byte for prefixed keys) and the Windows virtual key,
// which for letters and punctuation depends on the layout (the key right of "T" is VK_Y
// in us, VK_Z in de).
//
// The keyboard state is one table of 256 bytes for the process (high bit: down; low bit:
// toggled by each press), fed by the window layer as keys arrive (NoteKeyStroke); Get and
// Set act on it from any thread.

#include <vector>

#include "platform/ui/ui_types.h"

// A keyboard layout handle. 0 is no layout.
using HKL = DWORD;

inline constexpr UINT KLF_ACTIVATE = 0x00000001;
inline constexpr UINT KLF_SETFORPROCESS = 0x00000100;
inline constexpr int KL_NAMELENGTH = 9;

inline constexpr UINT MAPVK_VK_TO_VSC = 0;
inline constexpr UINT MAPVK_VSC_TO_VK = 1;
inline constexpr UINT MAPVK_VK_TO_CHAR = 2;
inline constexpr UINT MAPVK_VSC_TO_VK_EX = 3;
inline constexpr UINT MAPVK_VK_TO_VSC_EX = 4;

// Virtual keys beyond ui_types.h that the layouts produce.
inline constexpr UINT VK_KANA = 0x15;
inline constexpr UINT VK_HANGUL = 0x15;
inline constexpr UINT VK_HANJA = 0x19;
inline constexpr UINT VK_CONVERT = 0x1C;
inline constexpr UINT VK_NONCONVERT = 0x1D;
inline constexpr UINT VK_SLEEP = 0x5F;
inline constexpr UINT VK_NUMPAD9 = 0x69;
inline constexpr UINT VK_F13 = 0x7C;
inline constexpr UINT VK_VOLUME_MUTE = 0xAD;
inline constexpr UINT VK_VOLUME_DOWN = 0xAE;
inline constexpr UINT VK_VOLUME_UP = 0xAF;
inline constexpr UINT VK_MEDIA_NEXT_TRACK = 0xB0;
inline constexpr UINT VK_MEDIA_PREV_TRACK = 0xB1;
inline constexpr UINT VK_MEDIA_STOP = 0xB2;
inline constexpr UINT VK_MEDIA_PLAY_PAUSE = 0xB3;
inline constexpr UINT VK_ABNT_C1 = 0xC1;
inline constexpr UINT VK_OEM_8 = 0xDF;
inline constexpr UINT VK_OEM_102 = 0xE2;
inline constexpr UINT VK_DBE_SBCSCHAR = 0xF3;

// ---- layouts ----------------------------------------------------------------------------
// Loads (once per process) the layout named by its eight-digit id; with KLF_ACTIVATE it
// also becomes the calling thread's layout, with KLF_SETFORPROCESS every thread's that
// has not picked its own. 0 and ERROR_INVALID_PARAMETER for a name not known; 0 and
// ERROR_BAD_FORMAT when its keymap cannot be compiled.
PGR_UI_API HKL LoadKeyboardLayoutW(const WCHAR* name, UINT flags);
// The calling thread's layout becomes `layout` (a loaded one); KLF_SETFORPROCESS makes it
// the process's. The previous layout of the thread, 0 (ERROR_INVALID_PARAMETER) when
// `layout` is not loaded.
PGR_UI_API HKL ActivateKeyboardLayout(HKL layout, UINT flags);
// The layout of a thread (0: the calling one).
PGR_UI_API HKL GetKeyboardLayout(DWORD threadId);
// The eight-digit id of the calling thread's layout into KL_NAMELENGTH units.
PGR_UI_API BOOL GetKeyboardLayoutNameW(WCHAR* name);
// The loaded layouts (how many there are when count is 0 or list null).
PGR_UI_API int GetKeyboardLayoutList(int count, HKL* list);

// ---- translation ------------------------------------------------------------------------
// The characters a key produces under `layout` with the keyboard `state` (the Shift,
// Ctrl, Alt, Caps Lock and Num Lock bytes count; Ctrl with Alt is AltGr). The count of
// units written to `out` (at most `room`); 0 when the key produces none; a negative count
// for a dead key, whose spacing character is written and whose accent waits for the next
// key of the same thread: that key writes the composed character, or the accent followed
// by its own character when they do not compose. Ctrl with a letter gives the control
// character (Ctrl+A 0x01); Alt alone does not change the character. `scanCode` tells
// keys with the same virtual key apart and with 0x8000 marks a key up (nothing is
// translated). `flags` 0x4 leaves the waiting accent as it is.
PGR_UI_API int ToUnicodeEx(UINT virtualKey, UINT scanCode, const BYTE* state, WCHAR* out,
                           int room, UINT flags, HKL layout);
PGR_UI_API int ToUnicode(UINT virtualKey, UINT scanCode, const BYTE* state, WCHAR* out,
                         int room, UINT flags);
// Scan codes, virtual keys and characters of `layout` (0: the calling thread's):
// VK_TO_VSC the scan code (low byte), VSC_TO_VK the virtual key (Shift, Ctrl and Alt
// without side; the code may carry 0xE0 in its high byte), VK_TO_CHAR the unshifted
// character (letters in upper case, a dead key's with bit 31 set), VSC_TO_VK_EX the
// virtual key with its side, VK_TO_VSC_EX the scan code with its prefix. 0 when there is
// none.
PGR_UI_API UINT MapVirtualKeyExW(UINT code, UINT mapType, HKL layout);
PGR_UI_API UINT MapVirtualKeyW(UINT code, UINT mapType);

// ---- the keyboard state ------------------------------------------------------------------
PGR_UI_API BOOL GetKeyboardState(BYTE* state);
PGR_UI_API BOOL SetKeyboardState(const BYTE* state);
// High bit (0x8000 as SHORT) down, low bit toggled.
PGR_UI_API SHORT GetKeyState(int virtualKey);
// Down now (0x8000), from the same table: there is no other keyboard to ask.
PGR_UI_API SHORT GetAsyncKeyState(int virtualKey);

// ---- accelerators -----------------------------------------------------------------------
// A table of keys that stand for commands. An entry with FVIRTKEY matches the key message
// (WM_KEYDOWN, WM_SYSKEYDOWN) of that virtual key when Shift, Ctrl and Alt are held exactly
// as its flags say; one without matches the character message (WM_CHAR, WM_SYSCHAR) of
// that character, Alt as FALT says, Shift and Ctrl not looked at. The first matching entry
// wins. Tables are made from entries at run time or loaded from a module's resources.
using HACCEL = void*;

inline constexpr BYTE FVIRTKEY = 0x01;
inline constexpr BYTE FNOINVERT = 0x02;
inline constexpr BYTE FSHIFT = 0x04;
inline constexpr BYTE FCONTROL = 0x08;
inline constexpr BYTE FALT = 0x10;

struct ACCEL {
  BYTE fVirt;
  WORD key;
  WORD cmd;
};

// Null (ERROR_INVALID_PARAMETER) for no entries or more than 32767.
PGR_UI_API HACCEL CreateAcceleratorTableW(const ACCEL* entries, int count);
// Tables loaded from resources belong to their module and stay: FALSE for them, as for a
// handle that is no table (ERROR_INVALID_HANDLE).
PGR_UI_API BOOL DestroyAcceleratorTable(HACCEL table);
// With a null `entries` the number of entries; else copies at most `count` of them and
// returns the number copied. 0 for a handle that is no table.
PGR_UI_API int CopyAcceleratorTableW(HACCEL table, ACCEL* entries, int count);
// `name` is MAKEINTRESOURCEW(id); the table in the calling thread's UI language, else in
// 1033. The same handle for the same module and id each time; null
// (ERROR_RESOURCE_NAME_NOT_FOUND) when absent.
PGR_UI_API HACCEL LoadAcceleratorsW(HINSTANCE instance, LPCWSTR name);
// When `msg` is a key or character message matching an entry, sends the entry's command
// to `hwnd` as WM_COMMAND with 1 in the high word of wParam (an accelerator, not a menu)
// and returns nonzero: the caller then neither translates nor dispatches the message. 0
// when nothing matches or `hwnd` is disabled (the key goes on as a key).
PGR_UI_API int TranslateAcceleratorW(HWND hwnd, HACCEL table, MSG* msg);

namespace pgr::ui {

// One key message as Windows would make it of a key of the local keyboard.
struct KeyStroke {
  UINT message = 0;     // WM_KEYDOWN, WM_KEYUP, WM_SYSKEYDOWN, WM_SYSKEYUP
  UINT virtualKey = 0;  // as a key message carries it (VK_SHIFT, VK_CONTROL, VK_MENU)
  UINT sideKey = 0;     // with its side, as a low-level hook sees it (VK_LSHIFT ...)
  DWORD flags = 0;      // the key message's LPARAM (repeat 1, scan code, extended, context,
                        // previous state, transition)
  UINT scanCode = 0;    // set 1 with its prefix; 0x21D for the Ctrl an AltGr press injects
};

// The set-1 scan code of an evdev key (0xE0xx for prefixed keys; Pause 0x45, Num Lock
// 0xE045 as Windows reports them), 0 for keys without one.
PGR_UI_API UINT ScanCodeFromEvdev(UINT evdevCode);
// The virtual key of an evdev key under `layout` (0: the calling thread's), keypad keys as
// with Num Lock on; 0 for keys without one.
PGR_UI_API UINT VirtualKeyFromEvdev(UINT evdevCode, HKL layout);
// The key without its side: left and right Shift, Ctrl and Alt become VK_SHIFT,
// VK_CONTROL and VK_MENU; any other key stays as it is.
PGR_UI_API UINT SidelessVirtualKey(UINT vk);
// The key messages of one press or release of an evdev key under `layout`, with the
// keyboard state at this moment: keypad keys follow Num Lock and Shift, Pause with Ctrl
// is Break (VK_CANCEL), Print Screen with Alt is SysRq (scan 0x54), and the right Alt of
// a layout with AltGr comes after an injected left Ctrl, on press and on release. The keyboard
// state is updated (NoteKeyStroke) for each. Empty for keys without a virtual key.
PGR_UI_API std::vector<KeyStroke> KeyStrokesFromEvdev(UINT evdevCode, bool down, HKL layout = 0);
// The keyboard state follows one key message: the key (and, for a sided key, its sideless
// form) goes down or up; a press that was not down flips its toggle bit.
PGR_UI_API void NoteKeyStroke(const KeyStroke& stroke);
// Every key up, toggles kept (focus left: no key stays held).
PGR_UI_API void ReleaseAllKeys();

// The primary language (low 10 bits of the language id) of a layout.
inline constexpr WORD PrimaryLanguageOf(HKL layout) { return static_cast<WORD>(layout & 0x3FF); }

}  // namespace pgr::ui
