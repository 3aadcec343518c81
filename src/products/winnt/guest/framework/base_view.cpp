#include "products/winnt/guest/framework/base_view.h"

#include "products/winnt/guest/framework/resource_manager.h"

IMPLEMENT_DYNCREATE(CBaseView, CView)
IMPLEMENT_DYNCREATE(CDlgBaseCfgView, CBaseView)

BEGIN_MESSAGE_MAP(CDlgBaseCfgView, CBaseView)
  ON_WM_CREATE()
  ON_WM_SIZE()
END_MESSAGE_MAP()

CDlgBaseCfgView::~CDlgBaseCfgView() {
  // The page is a child of the view: its window goes first, while the object is whole.
  if (m_page && m_page->m_hWnd) m_page->DestroyWindow();
}

int CDlgBaseCfgView::OnCreate(LPCREATESTRUCT create) {
  if (CBaseView::OnCreate(create) == -1) return -1;
  if (m_page && !m_page->Create(m_nTemplateId, this)) return -1;
  return 0;
}

void CDlgBaseCfgView::OnSize(UINT type, int cx, int cy) {
  CBaseView::OnSize(type, cx, cy);
  if (m_page && m_page->m_hWnd) m_page->MoveWindow(0, 0, cx, cy, TRUE);
}

void CDlgBaseCfgView::LoadFromConfig(KxXmlConfig* document) {
  if (m_page) m_page->LoadFromConfig(document);
}

void CDlgBaseCfgView::StoreToConfig(KxXmlConfig* document) {
  if (m_page) m_page->StoreToConfig(document);
}

int CDlgBaseCfgView::OnExternalConfigChange() { return m_page ? m_page->OnExternalConfigChange() : 0; }

void CDlgBaseCfgView::OnConfigCommitted(KxXmlConfig* document) {
  if (m_page) m_page->OnConfigCommitted(document);
}

void CDlgBaseCfgView::SetConfigurationMode(DWORD flags, DWORD reserved) {
  if (m_page) m_page->SetConfigurationMode(flags, reserved);
}

void CDlgBaseCfgView::LocalizePage(CResourceManager& resources) {
  if (m_page) m_page->Localize(resources);
}

void CDlgBaseCfgView::OnActivateView(BOOL activate, CView* activateView, CView* deactiveView) {
  CBaseView::OnActivateView(activate, activateView, deactiveView);
  if (m_page && m_page->m_hWnd) m_page->RecheckExternalChange(activate);
}
