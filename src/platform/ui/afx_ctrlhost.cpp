// A CWnd over an embedded control's window, made by class id through a site.

#include "platform/ui/afx_ctrlhost.h"

#include "platform/ui/ole_site.h"
#include "platform/ui/window.h"

IMPLEMENT_DYNAMIC(CControlHostWnd, CWnd)

CControlHostWnd::~CControlHostWnd() {
  // Here, while the object is still this class, so that the destruction closes the control.
  if (m_hWnd != nullptr) DestroyWindow();
  CloseControl();
}

BOOL CControlHostWnd::CreateControl(REFCLSID clsid, const WCHAR* windowName, DWORD style,
                                    const RECT& rect, CWnd* parent, UINT id) {
  if (m_hWnd != nullptr || site_ != nullptr || parent == nullptr || parent->m_hWnd == nullptr) {
    lastResult_ = E_UNEXPECTED;
    return FALSE;
  }
  pgr::ui::OleControlSite* site = pgr::ui::OleControlSite::Create(parent->m_hWnd);
  if (site == nullptr) {
    lastResult_ = E_INVALIDARG;
    return FALSE;
  }
  HRESULT hr = site->CreateControl(clsid);
  if (SUCCEEDED(hr)) hr = site->InPlaceActivate(rect);
  const HWND window = SUCCEEDED(hr) ? site->ControlWindow() : nullptr;
  if (SUCCEEDED(hr) && window == nullptr) hr = E_FAIL;
  if (FAILED(hr) || !SubclassWindow(window)) {
    site->Close();
    site->Release();
    lastResult_ = FAILED(hr) ? hr : E_FAIL;
    return FALSE;
  }
  site_ = site;
  site_->SetKeyHandler(&CControlHostWnd::KeyFromSite, this);
  lastResult_ = S_OK;
  SetDlgCtrlID(static_cast<int>(id));
  if (windowName != nullptr) SetWindowText(windowName);
  // The control shows its window when activated; the creator's style decides.
  if ((style & WS_VISIBLE) == 0) {
    ShowWindow(SW_HIDE);
  } else if (!IsWindowVisible()) {
    ShowWindow(SW_SHOWNA);
  }
  return TRUE;
}

IUnknown* CControlHostWnd::GetControlUnknown() const {
  return site_ != nullptr ? site_->Control() : nullptr;
}

BOOL CControlHostWnd::OnControlKey(const MSG& /*msg*/, DWORD /*modifiers*/) { return FALSE; }

bool CControlHostWnd::KeyFromSite(void* context, const MSG& msg, DWORD modifiers) {
  return static_cast<CControlHostWnd*>(context)->OnControlKey(msg, modifiers) != FALSE;
}

BOOL CControlHostWnd::PreTranslateMessage(MSG* msg) {
  if (msg != nullptr && site_ != nullptr && msg->message >= WM_KEYFIRST &&
      msg->message <= WM_KEYLAST && site_->OfferKey(msg) == S_OK) {
    return TRUE;
  }
  return CWnd::PreTranslateMessage(msg);
}

void CControlHostWnd::CloseControl() {
  if (site_ == nullptr) return;
  pgr::ui::OleControlSite* site = site_;
  site_ = nullptr;
  site->SetKeyHandler(nullptr, nullptr);
  site->Close();
  site->Release();
}

LRESULT CControlHostWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DESTROY) {
    // The control's own handling first: its window, and with it the activation, ends.
    const LRESULT result = CWnd::WindowProc(message, wParam, lParam);
    CloseControl();
    return result;
  }
  return CWnd::WindowProc(message, wParam, lParam);
}
