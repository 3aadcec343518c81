#pragma once
// The file manager window's face toward the session driver: the window's create operation
// with its start record, the support library's keyboard pre-translation that the window's
// thread offers every message to, and the window's language.
//
// This is the window's least form: there is no window yet, so the create answers none
// (ERROR_NOT_SUPPORTED), the driver's file transfer kind fails at once and reports it,
// and the pre-translation takes no message. The language is kept for the window to come.

#include <cstdint>

#include "platform/sys/types.h"
#include "platform/ui/ui_types.h"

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
};

// Creates the file manager window on the calling thread from `start`; the window, or none
// (the thread's last error says why: ERROR_INVALID_PARAMETER for a null record,
// ERROR_NOT_SUPPORTED while the window does not exist).
HWND QfmCreateFileManagerWindow(const QfmWindowStart* start);

// True when the support library's windows took the message (the caller then neither
// translates nor dispatches it).
bool DslPreTranslateMessage(MSG* message);

// The language of the window's texts from now on, and the one in effect (0: the system's).
void QfmSetFileManagerLanguage(DWORD lcid);
DWORD QfmGetFileManagerLanguage();
