// The main frame's answers to the events of the connections' controls.

#include "products/winnt/guest/shell/main_frame.h"

bool CMainFrame::EndSessionKinds(CISabrel*, DWORD) { return true; }
bool CMainFrame::ReportLoginReason(const CString&, LONG) { return true; }
bool CMainFrame::ReportConnectFailure(TGuestConnectionListItem*, int, const CString&) {
  return false;
}
void CMainFrame::ReportSessionError(TGuestConnectionListItem*, DWORD, const CString&,
                                    const CString&) {}
LRESULT CMainFrame::OnConnectFailedMessage(WPARAM, LPARAM) { return 0; }
void CMainFrame::SetUnicodeKeyboardMode(CISabrel*, BOOL) {}
void CMainFrame::SetShowRemoteMouseMovements(CISabrel*, BOOL) {}
