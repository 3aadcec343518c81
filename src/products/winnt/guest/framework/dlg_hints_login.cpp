#include "products/winnt/guest/framework/dlg_hints_login.h"

#include "platform/gdi/gdi.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/imagelist.h"
#include "platform/ui/message.h"
#include "products/winnt/guest/framework/guest_settings.h"
#include "products/winnt/guest/framework/logon_layout.h"
#include "products/winnt/guest/framework/resource_manager.h"

IMPLEMENT_DYNAMIC(CDlgHintsLogin, CDlgHints)

BEGIN_MESSAGE_MAP(CDlgHintsLogin, CDlgHints)
ON_WM_CLOSE()
END_MESSAGE_MAP()

namespace {
// Where the icon stands on its button: at the left, 5 pixels in and 1 down.
constexpr RECT kIconMargin{5, 1, 0, 0};
constexpr int kIconSize = 24;
}  // namespace

CDlgHintsLogin::CDlgHintsLogin(CWnd* parent) : CDlgHints(IDD_HINT_LOGON, parent) {
  m_nCaptionId = 20206;
  m_nText1Id = 20208;
  m_nText2Id = 20209;
  m_nLinkTextId = 0;
  m_nOkTextId = 20207;
  m_nCancelTextId = 20366;
  m_nCheckTextId = 20205;
}

CDlgHintsLogin::~CDlgHintsLogin() {
  if (m_images != nullptr) ImageList_Destroy(m_images);
}

void CDlgHintsLogin::SetNotify(HWND window, UINT message) {
  m_hNotifyWindow = window;
  m_nNotifyMessage = message;
}

BOOL CDlgHintsLogin::CreateModeless(const WCHAR* settingsKey, const WCHAR* valueName) {
  const CString settings = GuestRegistrySection(u"Settings");
  SetRegistryPlace(settingsKey != nullptr ? settingsKey : settings.GetString(), valueName);
  if (m_hNotifyWindow == nullptr && m_pParentWnd != nullptr) {
    SetNotify(m_pParentWnd->GetSafeHwnd(), kMsgLogonHintClosed);
  }
  m_bModeless = true;
  return Create(IDD_HINT_LOGON, m_pParentWnd);
}

BOOL CDlgHintsLogin::OnInitDialog() {
  CDlgHints::OnInitDialog();
  HICON icon = nullptr;
  if (m_images == nullptr && CResourceManager::Instance().LoadIcon(IDI_SEND_CTRL_ALT_DEL, icon) &&
      icon != nullptr) {
    m_images = ImageList_Create(kIconSize, kIconSize, ILC_COLOR32 | ILC_MASK, 1, 0);
    if (m_images != nullptr && ImageList_AddIcon(m_images, icon) < 0) {
      ImageList_Destroy(m_images);
      m_images = nullptr;
    }
  }
  if (m_images != nullptr) {
    BUTTON_IMAGELIST picture{m_images, kIconMargin, BUTTON_IMAGELIST_ALIGN_LEFT};
    SendDlgItemMessage(IDOK, BCM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(&picture));
    // The text goes right of the icon: the button grows to the left when that needs room.
    if (CWnd* button = GetDlgItem(IDOK)) {
      CRect rect = ControlRect(button);
      const int needed = kIconMargin.left + kIconSize + 2 * m_nSpacingH + MeasureWindowText(button->m_hWnd);
      if (rect.Width() < needed) {
        rect.left = rect.right - needed;
        PlaceControl(button, rect);
      }
    }
  }
  return TRUE;
}

void CDlgHintsLogin::OnOK() {
  if (!UpdateData(TRUE)) return;
  Close(IDOK);
}

void CDlgHintsLogin::OnCancel() { Close(IDCANCEL); }

void CDlgHintsLogin::OnClose() { Close(IDCANCEL); }

void CDlgHintsLogin::Close(int result) {
  logon_layout::CloseNotifying(*this, m_hNotifyWindow, m_nNotifyMessage, m_bModeless, result);
}
