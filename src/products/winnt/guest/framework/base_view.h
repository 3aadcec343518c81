#pragma once
// The options views: CBaseView is what the main frame broadcasts configuration events to;
// CDlgBaseCfgView hosts one configuration page as its child, sized with the view, and
// passes the events on to it.

#include <memory>

#include "lib/kx/kx_xml_document.h"
#include "platform/ui/afx_view.h"
#include "products/winnt/guest/framework/cfg_base.h"

class CResourceManager;

class CBaseView : public CView {
  DECLARE_DYNCREATE(CBaseView)

 public:
  CBaseView() = default;

  // The configuration events, in slot order; the base does nothing.
  virtual void LoadFromConfig(KxXmlConfig* /*document*/) {}
  virtual void StoreToConfig(KxXmlConfig* /*document*/) {}
  // As CDlgBaseCfg::OnExternalConfigChange: 0 when the view takes the change now.
  virtual int OnExternalConfigChange() { return 0; }
  virtual void OnConfigCommitted(KxXmlConfig* /*document*/) {}
  virtual void OnConfigNotify(void* /*notification*/) {}
  virtual void SetConfigurationMode(DWORD /*flags*/, DWORD /*reserved*/) {}
  // Re-applies the hosted page's texts (language switch); the base has none.
  virtual void LocalizePage(CResourceManager& /*resources*/) {}
};

class CDlgBaseCfgView : public CBaseView {
  DECLARE_DYNCREATE(CDlgBaseCfgView)

 public:
  // Without a page: a view made by class name.
  CDlgBaseCfgView() = default;
  // Owns `page`; its window is made from `templateId` when the view's window is made.
  CDlgBaseCfgView(CDlgBaseCfg* page, UINT templateId) : m_page(page), m_nTemplateId(templateId) {}
  ~CDlgBaseCfgView() override;

  void LoadFromConfig(KxXmlConfig* document) override;
  void StoreToConfig(KxXmlConfig* document) override;
  int OnExternalConfigChange() override;
  void OnConfigCommitted(KxXmlConfig* document) override;
  void SetConfigurationMode(DWORD flags, DWORD reserved) override;
  void LocalizePage(CResourceManager& resources) override;

  void OnDraw(CDC* /*dc*/) override {}
  // After the framework's handling, the page deals with a change that arrived while it was
  // hidden.
  void OnActivateView(BOOL activate, CView* activateView, CView* deactiveView) override;

  CDlgBaseCfg* GetPage() const { return m_page.get(); }
  UINT GetTemplateId() const { return m_nTemplateId; }

 protected:
  // -1 when the view itself or the hosted page's window cannot be made.
  int OnCreate(LPCREATESTRUCT create);
  void OnSize(UINT type, int cx, int cy);

  std::unique_ptr<CDlgBaseCfg> m_page;
  UINT m_nTemplateId = 0;

  DECLARE_MESSAGE_MAP()
};
