// What the frame hands a connection's control before its session starts, the chat font's
// persistence, notices and system errors, the main window's show and hide, and the bodies
// of the small configuration commands.
#include "products/winnt/guest/shell/main_frame.h"

void CMainFrame::ApplyFileManagerOptions(CISabrel*, const CString&) {}
void CMainFrame::ApplySkinSettings(CISabrel*, int, const CString&) {}
void CMainFrame::SetKeyboardShortcut(CISabrel*, WORD, LONG) {}
void CMainFrame::ApplyChatFont(CISabrel*) {}
void CMainFrame::SaveChatFont(CISabrel*) {}
LRESULT CMainFrame::OnFrameNotice(WPARAM, LPARAM) { return 0; }
int CMainFrame::ShowSystemError(UINT, UINT, DWORD) { return 0; }
void CMainFrame::ResetHints() {}
void CMainFrame::OnImportConfigurationCommand() {}
void CMainFrame::OnOpenFileCommand() {}
void CMainFrame::OnSaveAsCommand() {}
void CMainFrame::OnWizardCommand() {}
void CMainFrame::OnShowSessionRecordings() {}
void CMainFrame::OnRoutedCommand(UINT) {}
void CMainFrame::OnUpdateRoutedCommand(CCmdUI*) {}
void CMainFrame::OnSysCommand(UINT, LPARAM) {}
void CMainFrame::ToggleMainWindow() {}
LRESULT CMainFrame::OnBringToFront(WPARAM, LPARAM) { return 0; }
void CMainFrame::LoadViewsOfActiveTab(KxXmlConfig*) {}
void CMainFrame::StoreViewsOfActiveTab(KxXmlConfig*) {}
void CMainFrame::SetOpenPathHookForTesting(OpenPathHook) {}
