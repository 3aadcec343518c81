#pragma once
// The dialog side of the file manager's support library: the window record `DslWindow`
// of each of its dialogs, the making and ending of modal and modeless dialogs from the
// library's dialog templates, and the common dialog procedure that turns window messages
// into numbered events for the owner's window function.
//
// This is what the script windows need of it: the record, creation, ending and the events
// below. Accelerators, the pre-translation, the control table and the owner-drawn and list
// controls come with the file manager's dialogs.

#include <cstdint>

#include "platform/sys/types.h"
#include "platform/ui/ui_types.h"

// The owner's window function: (window, event, first value, second value, user value). For
// the close event, -1 means not handled: the dialog then ends with 0.
using DslWindowProc = std::uint32_t (*)(HWND window, std::uint32_t event, std::uintptr_t first,
                                        std::uintptr_t second, std::uintptr_t user);

// Events.
inline constexpr std::uint32_t kDslEventInit = 1;        // first: the user value
inline constexpr std::uint32_t kDslEventAfterInit = 2;   // posted once the init returned
inline constexpr std::uint32_t kDslEventClose = 3;
inline constexpr std::uint32_t kDslEventDestroy = 4;
inline constexpr std::uint32_t kDslEventSize = 6;         // first: width << 16 | height
inline constexpr std::uint32_t kDslEventTimer = 0x11;     // first: the timer id
inline constexpr std::uint32_t kDslEventCommand = 0x1201;  // first: low word the command id
// A control's notification: WM_NOTIFY with first the control id and second the header,
// or a control's own command code with first = MAKELONG(id, code) and second 0; the
// function's result is the notification's answer.
inline constexpr std::uint32_t kDslEventNotify = 4610;
// Every message from 4800 on reaches the function with its number as the event.
inline constexpr std::uint32_t kDslFirstPrivateMessage = 4800;

// Command ids of the library's dialogs.
inline constexpr int kDslIdOk = 4300;
inline constexpr int kDslIdCancel = 4301;
inline constexpr int kDslIdHelp = 4302;

inline constexpr std::uint32_t kDslWindowTag = 1590025;
inline constexpr std::uint32_t kDslModeless = 0x1;

struct DslWindow {
  std::uint32_t tag = kDslWindowTag;
  HWND window = nullptr;
  DslWindowProc callback = nullptr;
  HWND parent = nullptr;
  std::uintptr_t user = 0;
  std::uint32_t helpContext = 0;
  std::uint32_t flags = 0;
  std::uint16_t dialogId = 0;
  bool* initialised = nullptr;  // the creator's: set once the dialog owns the record
  int dragList = 0;             // the list a row drag started from, while it runs
  bool dragRight = false;       // started with the right button
};

// A row drag of the library's own: the dialog holds the mouse from a list's begin-drag
// until the button goes up; a release over another list of the dialog reaches the source
// list's owner as kDslEventNotify with first = MAKELONG(source list id, kDslDropCode) and
// second the DslDrop record (Shift held: a move).
inline constexpr std::uint32_t kDslDropCode = 17;
inline constexpr int kDslDropCopy = 0;
inline constexpr int kDslDropMove = 1;
inline constexpr int kDslDropRightButton = 255;
struct DslDrop {
  int kind = kDslDropCopy;
  int targetList = 0;
  POINT point{};  // in the dialog's client coordinates
};
void DslBeginDrag(HWND dialog, int listId, bool rightButton);

// The module the library takes its templates from when a call names none: the file
// manager's UI module, whose script and confirmation templates (10030, 10031, 10047) the
// library registers itself.
HINSTANCE DslResourceModule();

// Modeless (flags bit 0): the dialog's window, 0 on failure. Modal: the result given to
// DslEndDialog (the id of the button that ended it by convention), 0 when the parent is
// no window or the template is missing, -1 when the dialog could not run.
std::intptr_t DslCreateDialog(HINSTANCE module, std::uint16_t dialogId, std::uint32_t helpContext,
                              HWND parent, DslWindowProc callback, std::uint32_t flags,
                              std::uintptr_t user);
// Ends a modal dialog with the result, destroys a modeless one; 1 done, 0 failed.
int DslEndDialog(HWND window, std::intptr_t result);
// The record of a library dialog, none for another window.
DslWindow* DslWindowOf(HWND window);
std::uintptr_t DslGetUserData(HWND window);
void DslSetUserData(HWND window, std::uintptr_t value);
