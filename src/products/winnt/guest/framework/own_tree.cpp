#include "products/winnt/guest/framework/own_tree.h"

#include "platform/ui/afx_view.h"
#include "platform/ui/message.h"

IMPLEMENT_DYNAMIC(CTreeCtrlEx, CTreeCtrl)

ITreeItemData* CTreeCtrlEx::DataOf(HTREEITEM item) const {
  if (!item) return nullptr;
  return reinterpret_cast<ITreeItemData*>(GetItemData(item));
}

CWnd* CTreeCtrlEx::RequestTarget() const {
  for (HWND hwnd = ::GetParent(m_hWnd); hwnd; hwnd = ::GetParent(hwnd)) {
    CWnd* wnd = CWnd::FromHandlePermanent(hwnd);
    if (wnd && wnd->IsKindOf(RUNTIME_CLASS(CFrameWnd))) return wnd;
  }
  return GetTopLevelParent();
}

bool CTreeCtrlEx::HandleKeyDown(MSG* msg) {
  if (msg->message != WM_KEYDOWN) return false;
  const WPARAM key = msg->wParam;
  if (key == VK_RETURN || key == VK_ESCAPE) {
    CEdit* edit = GetEditControl();
    if (!edit || !edit->m_hWnd) return false;
    // Straight to the edit: a dialog around the tree would take Enter and Escape itself.
    MSG toEdit = *msg;
    toEdit.hwnd = edit->m_hWnd;
    ::TranslateMessage(&toEdit);
    ::DispatchMessageW(&toEdit);
    return true;
  }
  if (key != VK_F2 && key != VK_F5) return false;
  const HTREEITEM selected = GetSelectedItem();
  ITreeItemData* data = DataOf(selected);
  if (!data) return false;
  CWnd* target = RequestTarget();
  if (key == VK_F2) {
    if (!data->CanRename()) return false;
    EnsureVisible(selected);
    EditLabel(selected);
    if (target) {
      target->SendMessage(kRenameRequest, reinterpret_cast<WPARAM>(GetRootItem()), data->Value());
    }
    return true;
  }
  if (target) {
    target->SendMessage(kRefreshRequest, reinterpret_cast<WPARAM>(GetRootItem()), data->Value());
  }
  return true;
}

BOOL CTreeCtrlEx::PreTranslateMessage(MSG* msg) {
  if (HandleKeyDown(msg)) return TRUE;
  return CTreeCtrl::PreTranslateMessage(msg);
}

