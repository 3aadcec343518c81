// The application's visual manager and its colour table.

#include "platform/ui/afx_visual.h"

#include <memory>

#include "platform/gdi/gdi.h"

namespace {

// Not destroyed at exit: a derived manager may hold drawing objects whose tables are gone
// by then. DestroyInstance frees it when the program wants to.
std::unique_ptr<CMFCVisualManager>& Instance() {
  static auto* instance = new std::unique_ptr<CMFCVisualManager>();
  return *instance;
}

}  // namespace

IMPLEMENT_DYNCREATE(CMFCVisualManager, CObject)
IMPLEMENT_DYNCREATE(CMFCVisualManagerWindows7, CMFCVisualManager)

CMFCVisualManager::CMFCVisualManager() { ReadSystemColors(); }

CMFCVisualManager::~CMFCVisualManager() = default;

CMFCVisualManager* CMFCVisualManager::GetInstance() {
  std::unique_ptr<CMFCVisualManager>& instance = Instance();
  if (!instance) {
    instance = std::make_unique<CMFCVisualManager>();
    instance->OnUpdateSystemColors();
  }
  return instance.get();
}

BOOL CMFCVisualManager::SetDefaultManager(const CRuntimeClass* managerClass) {
  if (managerClass == nullptr) {
    DestroyInstance();
    return TRUE;
  }
  if (!managerClass->IsDerivedFrom(RUNTIME_CLASS(CMFCVisualManager))) return FALSE;
  CObject* object = managerClass->CreateObject();
  auto* manager = dynamic_cast<CMFCVisualManager*>(object);
  if (manager == nullptr) {
    delete object;
    return FALSE;
  }
  // The new manager's own colours apply from the start, as they do after a system change.
  manager->OnUpdateSystemColors();
  Instance().reset(manager);
  return TRUE;
}

void CMFCVisualManager::DestroyInstance() { Instance().reset(); }

void CMFCVisualManager::ReadSystemColors() {
  m_clrBarFace = GetSysColor(COLOR_3DFACE);
  m_clrBarShadow = GetSysColor(COLOR_3DSHADOW);
  m_clrBarDkShadow = GetSysColor(COLOR_3DDKSHADOW);
  m_clrBarHilite = GetSysColor(COLOR_3DHIGHLIGHT);
  m_clrBarLight = GetSysColor(COLOR_3DLIGHT);
  m_clrBarText = GetSysColor(COLOR_BTNTEXT);
  m_clrHighlight = GetSysColor(COLOR_HIGHLIGHT);
  m_clrHighlightText = GetSysColor(COLOR_HIGHLIGHTTEXT);
  m_clrMenuText = GetSysColor(COLOR_MENUTEXT);
  m_clrWindow = GetSysColor(COLOR_WINDOW);
}

void CMFCVisualManager::OnUpdateSystemColors() { ReadSystemColors(); }

void CMFCVisualManager::OnFillDialogBackground(CDC* dc, CRect rect) {
  if (dc == nullptr) return;
  dc->FillSolidRect(&rect, m_clrBarFace);
}
