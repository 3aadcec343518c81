#pragma once
// The file manager window's face toward the session driver: the start record the driver
// fills, the window's opening on the GUI thread, the support library's keyboard
// pre-translation, and the window's texts (qfm_texts.h).
//
// The window is a modeless dialog of the GUI thread: its panes talk to the Guest's own
// engine (panes 0 and 2) and to the Host's (pane 1) through comm objects whose events
// reach it as posted messages, so no thread of its own runs it. When it is destroyed it
// hands its final folders to the owner's end routine.

#include <cstdint>
#include <string>

#include "platform/sys/types.h"
#include "platform/ui/ui_types.h"
#include "lib/qfm/ui/qfm_texts.h"

class CQRavixCtrl;

// The start record (zeroed, then filled in this order by the session driver).
struct QfmWindowStart {
  std::uint16_t reserved0 = 0;
  std::uint32_t reserved1 = 0;
  HWND parent = nullptr;             // the control's window; none for a windowless control
  std::uint32_t reserved2[2] = {};
  CQRavixCtrl* control = nullptr;    // the owning control
  char localAddress[19] = {};        // "0qtl02000000000000"
  char hostAddress[19] = {};         // "0qtl" + peer type + peer address, upper-case hex
  char guestName[256] = {};          // ANSI, at most 255 characters
  char hostName[256] = {};           // ANSI, at most 255 characters
  std::uint8_t flags[2] = {1, 1};
  std::uint32_t reserved3 = 0;
  std::uint32_t encryption = 0;      // the session's encryption number
  std::uint32_t reserved4 = 0;
  char localStartFolder[256] = {};   // ANSI, at most 255 characters
  char remoteStartFolder[256] = {};  // ANSI, at most 255 characters
  char16_t hostNameWide[256] = {};   // at most 255 units
  // The owner's end routine: the final folders of panes 0 and 1 (empty when the options
  // keep no session paths), called once when the window is destroyed, on the GUI thread.
  void (*ended)(void* owner, const char* localFolder, const char* remoteFolder) = nullptr;
  void* endOwner = nullptr;
};

// Opens the file manager window on the GUI thread from `start` (copied); the window, or
// none: ERROR_INVALID_PARAMETER for a null record, ERROR_NOT_SUPPORTED when the caller is
// not the GUI thread of a GUI application, ERROR_NOT_READY while the engine is not started,
// else the reason the dialog could not be made.
HWND QfmOpenWindow(const QfmWindowStart* start);

// What a window shows, for its tests: the folder of a pane (empty for no window) and
// whether the pane has listed it to its end.
std::string QfmWindowFolder(HWND window, int pane);
bool QfmWindowListed(HWND window, int pane);

// True when the support library's windows took the message (the caller then neither
// translates nor dispatches it): a key of a file manager window's accelerators.
bool DslPreTranslateMessage(MSG* message);

