#pragma once
// The main frame's window without what its creation adds (ribbon, bars, tabs, its own
// control), for tests that build those parts themselves and drive them one by one.

#include "products/winnt/guest/shell/main_frame.h"

namespace guest_test {

class BareMainFrame : public CMainFrame {
 protected:
  int OnCreate(LPCREATESTRUCT create) { return CFrameWnd::OnCreate(create); }
  DECLARE_MESSAGE_MAP()
};

}  // namespace guest_test
