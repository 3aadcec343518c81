#include "products/winnt/guest/shell/rc_toolbox.h"

IMPLEMENT_DYNAMIC(CToolBox, CMFCToolBar)
IMPLEMENT_DYNCREATE(CToolBoxFrm, CPaneFrameWnd)

CToolBox::CToolBox() = default;
CToolBox::~CToolBox() = default;
void CToolBox::SetStripMode() {}
void CToolBox::SetColumns(int) {}
void CToolBox::ShowAtTop() {}

CToolBoxFrm::CToolBoxFrm() = default;
CToolBoxFrm::~CToolBoxFrm() = default;
CPoint CToolBoxFrm::GetTopPosition() const { return CPoint(0, 0); }
void CToolBoxFrm::PlaceAt(int, int, int) {}
void CToolBoxFrm::ShowAtTop() {}
