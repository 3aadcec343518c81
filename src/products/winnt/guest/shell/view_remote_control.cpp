#include "products/winnt/guest/shell/view_remote_control.h"

IMPLEMENT_DYNCREATE(CViewRemoteControl, CView)

CViewRemoteControl::CViewRemoteControl() = default;
CViewRemoteControl::~CViewRemoteControl() = default;
void CViewRemoteControl::SetControl(CISabrel* control) { m_control = control; }
void CViewRemoteControl::SetHostSize(int width, int height) {
  m_hostWidth = width;
  m_hostHeight = height;
}
void CViewRemoteControl::OnDraw(CDC*) {}
