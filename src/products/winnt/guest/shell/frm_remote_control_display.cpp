#include "products/winnt/guest/shell/frm_remote_control.h"

void CFrmRemoteControl::ShowForSession() {}
void CFrmRemoteControl::SetStretchMode(LONG mode) { m_stretchMode = mode; }
void CFrmRemoteControl::SetFullScreen(BOOL on) { m_fullScreen = on; }
void CFrmRemoteControl::OnHostScreenSize(LONG width, LONG height) {
  m_hostWidth = static_cast<DWORD>(width);
  m_hostHeight = static_cast<DWORD>(height);
}
void CFrmRemoteControl::OnHostAndSkinSize(LONG, LONG) {}
void CFrmRemoteControl::ResizeToHost(BOOL) {}
BOOL CFrmRemoteControl::FitWindowToHostAspect(BOOL) { return FALSE; }
void CFrmRemoteControl::ClampToWorkArea(CRect&, BOOL, BOOL& moved, BOOL& cut) const {
  moved = FALSE;
  cut = FALSE;
}
void CFrmRemoteControl::MeasureWorkArea() {}
