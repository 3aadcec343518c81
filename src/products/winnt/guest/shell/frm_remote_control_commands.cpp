#include "products/winnt/guest/shell/frm_remote_control.h"

void CFrmRemoteControl::PrepareToolbarForHost() {}
void CFrmRemoteControl::OnMonitorsChanged() {}
void CFrmRemoteControl::BuildMonitorMenu() {}
void CFrmRemoteControl::OnUacBitsChanged(DWORD bits) { m_uacBits = bits; }
void CFrmRemoteControl::OnHostUserStateChanged(LONG state, const CString&, const CString&) {
  m_lastUserState = state;
}
void CFrmRemoteControl::OnBlankScreenResult(LONG) {}
void CFrmRemoteControl::OnInstallDriverResult(BOOL) {}
void CFrmRemoteControl::ShowDeviceMenu(LONG, LONG) {}
void CFrmRemoteControl::RemoveToolbarButton(UINT, BOOL) {}
void CFrmRemoteControl::ShowToolBox() {}
void CFrmRemoteControl::HideToolBox() {}
LRESULT CFrmRemoteControl::OnLogonHintClosed(WPARAM, LPARAM) { return 0; }
LRESULT CFrmRemoteControl::OnElevationClosed(WPARAM, LPARAM) { return 0; }
BOOL CFrmRemoteControl::OnCmdMsg(UINT id, int code, void* extra, AFX_CMDHANDLERINFO* info) {
  return CFrameWndEx::OnCmdMsg(id, code, extra, info);
}
