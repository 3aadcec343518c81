#include "products/winnt/guest/shell/tests/bare_main_frame.h"

BEGIN_MESSAGE_MAP(guest_test::BareMainFrame, CMainFrame)
  ON_WM_CREATE()
END_MESSAGE_MAP()
