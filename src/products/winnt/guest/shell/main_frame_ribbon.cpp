// Ribbon content and texts, visual styles, the language switch, the navigation bar's
// content and its restored position.
#include "products/winnt/guest/shell/main_frame.h"

BOOL CMainFrame::CreateRibbon() { return TRUE; }
BOOL CMainFrame::CreateNavigationBar() { return TRUE; }
TNavigationBarTabView* CMainFrame::CreateNavigationPage(UINT, int, int) { return nullptr; }
void CMainFrame::LocalizeRibbonElements(UINT, UINT, BOOL) {}
void CMainFrame::LocalizeRibbonCategory(UINT, CMFCRibbonCategory*) {}
void CMainFrame::LocalizeRibbonPanel(CMFCRibbonCategory*, int, UINT) {}
void CMainFrame::LocalizeRibbon() {}
void CMainFrame::FillLanguageBox() {}
void CMainFrame::OnLanguage() {}
void CMainFrame::OnApplicationLook(UINT) {}
void CMainFrame::OnUpdateApplicationLook(CCmdUI*) {}
LRESULT CMainFrame::OnIdleUpdateCmdUI(WPARAM, LPARAM) { return 0; }
BOOL CMainFrame::OnToolTipText(UINT, NMHDR*, LRESULT*) { return FALSE; }
BOOL CMainFrame::CreateMessageBar() { return TRUE; }
void CMainFrame::CreateNavigationPanes() {}
void CMainFrame::RestoreNavigationTab() {}

IMPLEMENT_DYNAMIC(CMenuRibbonBar, CMFCRibbonBar)
BOOL CMenuRibbonBar::LoadBarState(const WCHAR* profileName, int index) {
  return LoadState(profileName, index, static_cast<UINT>(-1));
}

IMPLEMENT_DYNAMIC(CNavigationBar, CMFCOutlookBar)
BOOL CNavigationBar::LoadState(const WCHAR*, int, UINT) { return TRUE; }
BOOL CNavigationBar::SaveState(const WCHAR*, int, UINT) { return TRUE; }
CString CNavigationBar::GetPaneName() const { return {}; }
BOOL CNavigationBar::OnShowControlBarMenu(CPoint) { return TRUE; }
void CNavigationBar::OnTabActivated(int tab) { CMFCOutlookBar::OnTabActivated(tab); }
