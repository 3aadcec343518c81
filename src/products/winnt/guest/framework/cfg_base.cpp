#include "products/winnt/guest/framework/cfg_base.h"

#include <cstdint>
#include <string_view>

#include "lib/kx/kx_registry.h"
#include "lib/kx/kx_string.h"
#include "platform/gdi/gdi.h"
#include "platform/sys/registry.h"
#include "platform/sys/version.h"
#include "platform/ui/afx_controls.h"
#include "platform/ui/afx_visual.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/window.h"
#include "products/winnt/guest/framework/guest_language.h"
#include "products/winnt/guest/shell/main_frame.h"
#include "products/winnt/guest/framework/ui_messages.h"

WORD GetWindowsVersion() {
  static const WORD version = [] {
    const DWORD packed = GetVersion();
    return static_cast<WORD>(((packed & 0xFF) << 8) | ((packed >> 8) & 0xFF));
  }();
  return version;
}

bool AreThemesActive() {
  WCHAR text[101] = {};
  if (!RegReadString(HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows\\CurrentVersion\\ThemeManager",
                     u"ThemeActive", text, sizeof(text) - sizeof(WCHAR), false)) {
    return false;
  }
  // Read as a decimal number the way the system's own readers do: blanks, a sign, digits,
  // and whatever follows ignored; no digits at all reads as 0.
  const WCHAR* p = text;
  while (*p == u' ' || *p == u'\t') ++p;
  if (*p == u'+' || *p == u'-') ++p;
  std::int64_t value = 0;
  for (; *p >= u'0' && *p <= u'9' && value <= 0x7FFFFFFF; ++p) value = value * 10 + (*p - u'0');
  return value != 0;
}

// ---- CDlgBaseCfg ------------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CDlgBaseCfg, CDlgBase)

BEGIN_MESSAGE_MAP(CDlgBaseCfg, CDlgBase)
  ON_WM_ERASEBKGND()
  ON_WM_CTLCOLOR()
  ON_MESSAGE(kPageModifiedMessage, OnPageModified)
  ON_COMMAND(kPageApplyButton, OnApplyButton)
  ON_COMMAND(kPageCancelButton, OnCancelButton)
END_MESSAGE_MAP()

CDlgBaseCfg::CDlgBaseCfg(UINT templateId, CWnd* parent) : CDlgBase(templateId, parent) {
  CDlgBaseCfg::ResetState();
}

CDlgBaseCfg::~CDlgBaseCfg() = default;

void CDlgBaseCfg::ResetState() {
  CDlgBase::ResetState();
  m_bModified = false;
  m_bExternalChangeDeferred = false;
  const bool themed = GetWindowsVersion() >= 0x0600 && AreThemesActive();
  m_bThemed = themed;
  m_bCustomBackground = themed;
}

void CDlgBaseCfg::RecheckExternalChange(BOOL) {
  if (!m_bExternalChangeDeferred) return;
  // Nobody loads the page after this late answer (the frame's broadcast is long over), so
  // a page that takes the change loads the document itself.
  if (OnExternalConfigChange() == 0) ReloadFromConfig();
}

int CDlgBaseCfg::OnExternalConfigChange() {
  m_bExternalChangeDeferred = false;
  if (m_bModified) {
    if (!m_hWnd || !IsWindowVisible()) {
      m_bExternalChangeDeferred = true;
      return kExternalChangeDeferred;
    }
    if (UiMessageBox(m_hWnd, kUpdateRequestTextId, kUpdateRequestCaptionId, MB_YESNO) == IDNO) {
      return IDNO;
    }
  }
  ClearModified();
  return 0;
}

bool CDlgBaseCfg::SaveConfiguration() {
  CMainFrame* frame = GetMainFrame();
  if (frame && frame->CommitConfiguration(nullptr, 0, 0)) {
    m_bModified = false;
    return true;
  }
  ReloadFromConfig();
  return false;
}

void CDlgBaseCfg::ReloadFromConfig() {
  CMainFrame* frame = GetMainFrame();
  if (KxXmlConfig* document = frame ? frame->GetConfig() : nullptr) LoadFromConfig(document);
  m_bModified = false;
}

bool CDlgBaseCfg::ApplyChanges() { return SaveConfiguration(); }

void CDlgBaseCfg::OnCancel() {
  if (m_bModified) ReloadFromConfig();
}

LRESULT CDlgBaseCfg::OnPageModified(WPARAM, LPARAM) {
  m_bModified = true;
  return 0;
}

void CDlgBaseCfg::OnApplyButton() { ApplyChanges(); }
void CDlgBaseCfg::OnCancelButton() { OnCancel(); }

// ---- configuration values ----------------------------------------------------------------------

int CDlgBaseCfg::GetNumberAttribute(const KxXmlTagInstance* tag, int attributeId) {
  const KxXmlAttributeNumber* attribute = tag ? tag->FindNumberAttribute(attributeId) : nullptr;
  return attribute ? attribute->GetValue() : 0;
}

bool CDlgBaseCfg::SetNumberAttribute(KxXmlTagInstance* tag, int attributeId, int value) {
  KxXmlAttributeNumber* attribute = tag ? tag->FindNumberAttribute(attributeId) : nullptr;
  if (!attribute) return false;
  attribute->SetValue(value);
  return true;
}

void CDlgBaseCfg::GetStringAttribute(const KxXmlTagInstance* tag, int attributeId, CString& text) {
  text.Empty();
  const KxXmlAttributeString* attribute = tag ? tag->FindStringAttribute(attributeId) : nullptr;
  const KxString* value = attribute ? attribute->GetText() : nullptr;
  const WCHAR* wide = value ? value->GetWide() : nullptr;
  if (wide) text = wide;
}

bool CDlgBaseCfg::SetStringAttribute(KxXmlTagInstance* tag, int attributeId, const WCHAR* text) {
  KxXmlAttributeString* attribute = tag ? tag->FindStringAttribute(attributeId) : nullptr;
  if (!attribute) return false;
  attribute->SetText(KxString(text ? text : u""));
  return true;
}

// ---- background ---------------------------------------------------------------------------------

HBRUSH CDlgBaseCfg::BackgroundBrush() {
  m_backgroundBrush.DeleteObject();
  m_backgroundBrush.CreateSolidBrush(GetDialogBackgroundColor());
  return static_cast<HBRUSH>(m_backgroundBrush.GetSafeHandle());
}

BOOL CDlgBaseCfg::OnEraseBkgnd(CDC* dc) {
  if (!m_bThemed || !m_bCustomBackground) return CDlgBase::OnEraseBkgnd(dc);
  if (GetExStyle() & WS_EX_TRANSPARENT) return TRUE;
  CRect rect;
  GetClientRect(&rect);
  // Past the edges too, so that no strip of the system colour shows while resizing.
  rect.InflateRect(5, 5);
  CMFCVisualManager::GetInstance()->OnFillDialogBackground(dc, rect);
  return TRUE;
}

HBRUSH CDlgBaseCfg::OnCtlColor(CDC* dc, CWnd* control, UINT kind) {
  const HBRUSH framework = CDlgBase::OnCtlColor(dc, control, kind);
  if (!m_bCustomBackground) return framework;
  const HBRUSH hollow = static_cast<HBRUSH>(GetStockObject(HOLLOW_BRUSH));
  const bool editOrList = kind == CTLCOLOR_EDIT || kind == CTLCOLOR_LISTBOX;
  if (!m_bThemed) {
    if (editOrList) return framework;
    dc->SetBkMode(TRANSPARENT);
    return BackgroundBrush();
  }
  const char* className = control ? control->GetRuntimeClass()->m_lpszClassName : "";
  if (std::string_view(className) == "CEdit") return framework;
  if (std::string_view(className) == "CStatic") {
    dc->SetBkMode(TRANSPARENT);
    return hollow;
  }
  if (editOrList) return framework;
  dc->SetBkMode(TRANSPARENT);
  const DWORD buttonType = control ? (control->GetStyle() & BS_TYPEMASK) : 0;
  const bool checkOrRadio = buttonType == BS_CHECKBOX || buttonType == BS_AUTOCHECKBOX ||
                            buttonType == BS_RADIOBUTTON || buttonType == BS_AUTORADIOBUTTON;
  return checkOrRadio ? BackgroundBrush() : hollow;
}
