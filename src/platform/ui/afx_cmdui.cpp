// Command states and their routing question.

#include "platform/ui/afx_cmdui.h"

#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/focus.h"
#include "platform/ui/message.h"
#include "platform/ui/window.h"

void CCmdUI::Enable(BOOL on) {
  m_bEnableChanged = TRUE;
  if (m_pOther == nullptr || m_pOther->m_hWnd == nullptr) return;
  // A window about to be disabled gives the focus on to the next control first, so the
  // keyboard never ends on a dead window.
  if (!on && ::GetFocus() == m_pOther->m_hWnd) {
    if (const HWND parent = ::GetParent(m_pOther->m_hWnd)) {
      SendMessageW(parent, WM_NEXTDLGCTL, 0, FALSE);
    }
  }
  m_pOther->EnableWindow(on);
}

void CCmdUI::SetCheck(int check) {
  if (m_pOther == nullptr || m_pOther->m_hWnd == nullptr) return;
  // Only buttons carry a check; other windows have no place for it.
  if (m_pOther->SendMessage(WM_GETDLGCODE) & DLGC_BUTTON)
    m_pOther->SendMessage(BM_SETCHECK, static_cast<WPARAM>(check));
}

void CCmdUI::SetRadio(BOOL on) { SetCheck(on ? 1 : 0); }

void CCmdUI::SetText(const WCHAR* text) {
  if (m_pOther == nullptr || m_pOther->m_hWnd == nullptr) return;
  m_pOther->SetWindowText(text);
}

BOOL CCmdUI::DoUpdate(CCmdTarget* target, BOOL disableIfNoHandler) {
  // 0 and 0xFFFF are the ids of separators and of elements without a command.
  if (target == nullptr || m_nID == 0 || LOWORD(m_nID) == 0xFFFF) return TRUE;
  m_bEnableChanged = FALSE;
  m_bContinueRouting = FALSE;
  const BOOL answered = target->OnCmdMsg(m_nID, CN_UPDATE_COMMAND_UI, this, nullptr);
  if (disableIfNoHandler && !m_bEnableChanged) {
    AFX_CMDHANDLERINFO info{nullptr, nullptr};
    Enable(target->OnCmdMsg(m_nID, static_cast<int>(CN_COMMAND), this, &info));
  }
  return answered;
}

void CCmdUIState::Enable(BOOL on) {
  CCmdUI::Enable(on);
  m_bEnabled = on ? TRUE : FALSE;
}

void CCmdUIState::SetCheck(int check) {
  CCmdUI::SetCheck(check);
  m_nCheck = check;
  m_bCheckChanged = TRUE;
}

void CCmdUIState::SetRadio(BOOL on) {
  // The window's mark, without recording it as a check.
  CCmdUI::SetCheck(on ? 1 : 0);
  m_bRadio = on ? TRUE : FALSE;
  m_bRadioChanged = TRUE;
}

void CCmdUIState::SetText(const WCHAR* text) {
  CCmdUI::SetText(text);
  m_strText = text != nullptr ? text : u"";
  m_bTextChanged = TRUE;
}
