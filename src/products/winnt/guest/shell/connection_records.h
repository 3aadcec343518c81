#pragma once
// The main frame's record of one open connection, in the least form the frame's own
// bookkeeping needs until connections are made: the control that carries it, the menu
// command that ends it, what the Disconnect menu shows and when the timer closes it.

#include "lib/kx/kx_string.h"
#include "platform/ui/afx_wnd.h"

class CISabrel;

struct TGuestConnectionListItem {
  CISabrel* control = nullptr;  // owned by the record while it lives
  UINT commandId = 0;           // the Disconnect menu item that ends this connection
  KxString displayName;
  CWnd* remoteFrame = nullptr;  // the connection's remote-control frame, or null
  // Tick count (GetTickCount) at which the timer closes the connection; 0: none.
  DWORD closeDeadline = 0;
  BYTE closing = 0;
};
