#include "products/winnt/guest/framework/visual_manager_flat.h"

IMPLEMENT_DYNCREATE(CMFCVisualManagerFlat, CMFCVisualManagerWindows7)

CMFCVisualManagerFlat::CMFCVisualManagerFlat() { m_brBackground.CreateSolidBrush(m_clrBackground); }

CMFCVisualManagerFlat::~CMFCVisualManagerFlat() = default;

void CMFCVisualManagerFlat::OnUpdateSystemColors() {
  CMFCVisualManagerWindows7::OnUpdateSystemColors();
  m_clrBarText = kBarTextColor;
  m_clrMenuText = kMenuTextColor;
}

void CMFCVisualManagerFlat::OnFillDialogBackground(CDC* dc, CRect rect) {
  if (!dc) return;
  dc->FillRect(&rect, &m_brBackground);
  dc->Draw3dRect(&rect, GetBarShadowColor(), GetBarShadowColor());
}
