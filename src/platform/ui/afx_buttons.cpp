// CSplitButton and CMFCButton: the MFC-like objects over "Button" that open their own
// drop-down menu and carry their own tip.

#include "platform/ui/afx_controls.h"
#include "platform/ui/afx_menu.h"
#include "platform/ui/commctl_types.h"
#include "platform/ui/message.h"
#include "platform/ui/window.h"

IMPLEMENT_DYNAMIC(CSplitButton, CButton)
IMPLEMENT_DYNAMIC(CMFCButton, CButton)

// ---- CSplitButton ---------------------------------------------------------------------------

CSplitButton::~CSplitButton() = default;

BOOL CSplitButton::Create(const WCHAR* caption, DWORD style, const RECT& rect, CWnd* parent,
                          UINT id) {
  return CButton::Create(caption, (style & ~BS_TYPEMASK) | BS_SPLITBUTTON, rect, parent, id);
}

void CSplitButton::SetDropDownMenu(UINT menuId, UINT subMenu) {
  m_menuId = menuId;
  m_subMenu = subMenu;
  m_menu = nullptr;
}

void CSplitButton::SetDropDownMenu(CMenu* menu) {
  m_menu = menu;
  m_menuId = 0;
  m_subMenu = 0;
}

BOOL CSplitButton::SetSplitStyle(UINT style) {
  BUTTON_SPLITINFO info{};
  info.mask = BCSIF_STYLE;
  info.uSplitStyle = style;
  return static_cast<BOOL>(SendMessage(BCM_SETSPLITINFO, 0, reinterpret_cast<LPARAM>(&info)));
}

UINT CSplitButton::GetSplitStyle() const {
  BUTTON_SPLITINFO info{};
  info.mask = BCSIF_STYLE;
  SendMessage(BCM_GETSPLITINFO, 0, reinterpret_cast<LPARAM>(&info));
  return info.uSplitStyle;
}

BOOL CSplitButton::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  const auto* header = reinterpret_cast<const NMHDR*>(lParam);
  if (message != WM_NOTIFY || header == nullptr || header->code != BCN_DROPDOWN) {
    return CButton::OnChildNotify(message, wParam, lParam, result);
  }
  OnDropDown();
  if (result != nullptr) *result = 0;
  return TRUE;
}

void CSplitButton::OnDropDown() {
  CMenu loaded;
  CMenu* popup = nullptr;
  if (m_menu != nullptr) {
    popup = m_menu;
  } else if (m_menuId != 0 && loaded.LoadMenu(m_menuId)) {
    popup = loaded.GetSubMenu(static_cast<int>(m_subMenu));
  }
  if (popup == nullptr) return;
  CRect button;
  GetWindowRect(&button);
  TPMPARAMS params{};
  params.cbSize = sizeof(params);
  params.rcExclude = button;
  // The menu may end the button's window (its command can close the dialog).
  const HWND self = m_hWnd;
  SetDropDownState(TRUE);
  popup->TrackPopupMenuEx(TPM_LEFTALIGN | TPM_LEFTBUTTON | TPM_VERTICAL, button.left,
                          button.bottom, GetParent(), &params);
  if (IsWindow(self)) SetDropDownState(FALSE);
}

// ---- CMFCButton -----------------------------------------------------------------------------

CMFCButton::~CMFCButton() {
  if (m_tooltip != nullptr && ::IsWindow(m_tooltip)) ::DestroyWindow(m_tooltip);
}

void CMFCButton::SetImage(HICON icon) {
  SendMessage(BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(icon));
}

void CMFCButton::SetImage(HBITMAP bitmap) {
  SendMessage(BM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap));
}

void CMFCButton::SetTooltip(const WCHAR* text) {
  m_tooltipText = text != nullptr ? text : u"";
  if (m_hWnd == nullptr) return;
  if (m_tooltip != nullptr && !IsWindow(m_tooltip)) m_tooltip = nullptr;
  TOOLINFOW tool{};
  tool.cbSize = sizeof(tool);
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tool.hwnd = ::GetParent(m_hWnd);
  tool.uId = reinterpret_cast<UINT_PTR>(m_hWnd);
  if (m_tooltipText.IsEmpty()) {
    if (m_tooltip != nullptr) SendMessageW(m_tooltip, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    return;
  }
  tool.lpszText = const_cast<LPWSTR>(m_tooltipText.GetString());
  if (m_tooltip == nullptr) {
    m_tooltip = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, 0, 0, 0, 0,
                                ::GetParent(m_hWnd), nullptr, nullptr, nullptr);
    if (m_tooltip == nullptr) return;
    SendMessageW(m_tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    return;
  }
  if (SendMessageW(m_tooltip, TTM_GETTOOLCOUNT, 0, 0) == 0) {
    SendMessageW(m_tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  } else {
    SendMessageW(m_tooltip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
  }
}
