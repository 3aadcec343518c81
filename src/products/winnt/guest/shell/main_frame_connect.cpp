// The connect road: every session the program opens to a Host starts here.

#include "products/winnt/guest/shell/main_frame.h"

TGuestConnectionListItem* CMainFrame::FindConnection(const CISabrel* control) const {
  for (const auto& record : m_connections)
    if (record && record->control == control) return record.get();
  return nullptr;
}

bool CMainFrame::Connect(KxString, KxString, KxString, DWORD, DWORD, bool, ConnectRequest**,
                         KxString, const NimbaraConnectInfo*, bool* stop, bool,
                         TGuestConnectionListItem*) {
  if (stop != nullptr) *stop = false;
  return false;
}
void CMainFrame::StartSession(CISabrel*, DWORD, DWORD, ConnectRequest**) {}
bool CMainFrame::EndSessions(CISabrel*, DWORD) { return true; }
void CMainFrame::GetScriptFolder(CString& folder, bool) const { folder = CString(); }
bool CMainFrame::RegisterRibbonCommand(UINT) { return true; }
int CMainFrame::ShowMessage(UINT textId, UINT captionId, UINT type, const WCHAR*, LONG) {
  return ShowMessage(textId, captionId, type);
}
CString CMainFrame::FormatTransferResult(DWORD, int, LONG, LONG) { return CString(); }
void CMainFrame::NotifyConnectionKinds(TGuestConnectionListItem*) {}
void CMainFrame::RefreshConnectionAccess(TGuestConnectionListItem*) {}
void CMainFrame::StartNextMultiConnection() {}
bool CMainFrame::AdoptFurtherActionRequest(TGuestConnectionListItem*, const ConnectRequest&) {
  return false;
}
bool CMainFrame::PrepareFurtherAction(TGuestConnectionListItem*, bool) { return false; }
bool CMainFrame::StartFurtherAction(TGuestConnectionListItem*, DWORD, bool, ConnectRequest**) {
  return false;
}
LONG CMainFrame::LogonNimbara(const KxString&, NimbaraConnectInfo*, GuestServiceClient*) {
  return 1;
}
LONG CMainFrame::LogonNimbaraAccount(const KxString&, const KxString&, const KxPasswordString&,
                                     bool, GuestServiceClient*, KxString*, bool*, KxString*,
                                     const KxString&) {
  return 1;
}
int CMainFrame::ShowNimbaraError(UINT, UINT, LONG, LONG, UINT, const WCHAR*) { return 0; }
