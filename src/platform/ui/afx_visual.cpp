// The application's visual manager and its colour table.

#include "platform/ui/afx_visual.h"

#include <memory>

#include "platform/gdi/gdi.h"

namespace {

// Not destroyed at exit: a derived manager may hold drawing objects whose tables are gone
// by then. DestroyInstance frees it when the program wants to.
std::unique_ptr<CMFCVisualManager>& Instance() {
  // Built on the first call, so a call made during static initialisation still finds it. The
  // pointer inside starts out null and is null again after DestroyInstance.
  static auto* instance = new std::unique_ptr<CMFCVisualManager>();
  return *instance;
}

}  // namespace

IMPLEMENT_DYNCREATE(CMFCVisualManager, CObject)
IMPLEMENT_DYNCREATE(CMFCVisualManagerWindows7, CMFCVisualManager)
IMPLEMENT_DYNCREATE(CMFCVisualManagerOfficeXP, CMFCVisualManager)
IMPLEMENT_DYNCREATE(CMFCVisualManagerWindows, CMFCVisualManagerOfficeXP)
IMPLEMENT_DYNCREATE(CMFCVisualManagerOffice2003, CMFCVisualManagerOfficeXP)
IMPLEMENT_DYNCREATE(CMFCVisualManagerVS2005, CMFCVisualManagerOffice2003)
IMPLEMENT_DYNCREATE(CMFCVisualManagerVS2008, CMFCVisualManagerVS2005)
IMPLEMENT_DYNCREATE(CMFCVisualManagerOffice2007, CMFCVisualManagerOffice2003)

BOOL CMFCVisualManagerWindows::m_b3DTabsXPTheme = FALSE;

namespace {
// Kept outside the manager objects, so the scheme can be chosen before an Office 2007 manager
// exists and outlives its replacement.
CMFCVisualManagerOffice2007::Style g_office2007Style = CMFCVisualManagerOffice2007::Office2007_LunaBlue;
}  // namespace

void CMFCVisualManagerOffice2007::SetStyle(Style style) {
  g_office2007Style = style;
  // The cast gives null both when there is no manager and when it is of another class. Then only
  // the stored scheme changes, and a later Office 2007 manager picks it up in
  // OnUpdateSystemColors.
  if (auto* current = dynamic_cast<CMFCVisualManagerOffice2007*>(Instance().get())) {
    current->OnUpdateSystemColors();
  }
}

CMFCVisualManagerOffice2007::Style CMFCVisualManagerOffice2007::GetStyle() {
  return g_office2007Style;
}

void CMFCVisualManagerOffice2007::OnUpdateSystemColors() {
  // The base call must come first: it rewrites the whole table, bar face included, and would wipe
  // out the scheme's tint if it ran after the switch.
  CMFCVisualManager::OnUpdateSystemColors();
  switch (g_office2007Style) {
    case Office2007_LunaBlue: m_clrBarFace = RGB(233, 241, 248); break;
    case Office2007_ObsidianBlack: m_clrBarFace = RGB(245, 245, 245); break;
    case Office2007_Silver: m_clrBarFace = RGB(242, 242, 250); break;
    case Office2007_Aqua: m_clrBarFace = RGB(228, 231, 238); break;
  }
}

// A virtual call from here would not reach a derived override, so the plain table is read
// directly. GetInstance and SetDefaultManager run OnUpdateSystemColors once the object is
// complete.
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
  // A class without a creator gives a null object; the cast then yields null too, and deleting
  // null does nothing.
  auto* manager = dynamic_cast<CMFCVisualManager*>(object);
  if (manager == nullptr) {
    delete object;
    return FALSE;
  }
  // The new manager's own colours apply from the start, as they do after a system change.
  manager->OnUpdateSystemColors();
  // The old manager is deleted here, so a pointer kept from an earlier GetInstance dangles
  // afterwards.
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
