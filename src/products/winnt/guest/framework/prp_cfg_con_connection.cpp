#include "products/winnt/guest/framework/prp_cfg_con_connection.h"

#include "lib/kx/kx_guest_config.h"
#include "platform/ui/afx_ddx.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/msgbox.h"
#include "products/winnt/guest/framework/com_prof.h"
#include "lib/layout/control_records.h"
#include "products/winnt/guest/framework/ui_messages.h"
#include "products/winnt/guest/shell/main_frame.h"

namespace {

// The profile a quick connect starts with, and the page's choice for a profile it lacks.
constexpr WCHAR kConPageDefaultProfile[] = u"TCP/IP (TCP)";

}  // namespace

IMPLEMENT_DYNAMIC(CPrpCfgConConnection, CPrpBase)

BEGIN_MESSAGE_MAP(CPrpCfgConConnection, CPrpBase)
ON_WM_DESTROY()
ON_EN_CHANGE(IDC_CONPROP_HOST, OnHostNameChange)
ON_EN_CHANGE(IDC_CONPROP_DESCRIPTION, OnDescriptionChange)
ON_CBN_SELCHANGE(IDC_CONPROP_PROFILE, OnProfileSelChange)
END_MESSAGE_MAP()

// The tab names the page in the language of the moment, before the page is first shown.
CPrpCfgConConnection::CPrpCfgConConnection()
    : CPrpCfgConProp(IDD_CONPROP_CONNECTION, IDD_CONPROP_CONNECTION + kControlStringIdOffset) {}

CPrpCfgConConnection::~CPrpCfgConConnection() = default;

void CPrpCfgConConnection::BuildControlRecords() {
  CSimpleControl::ClearLayout(m_records);
  m_records.SetRootForTemplate(m_nTemplateId, m_nStringIdOffset);
  for (int id :
       {IDC_CONPROP_CONNECTION_GROUP, IDC_CONPROP_HOST_LABEL, IDC_CONPROP_PROFILE_LABEL,
        IDC_CONPROP_INFO_GROUP, IDC_CONPROP_DESCRIPTION_LABEL, IDC_CONPROP_COMMENT_LABEL}) {
    CSimpleControl::AddControl(m_records, kRecordSimple, id, {id + m_nStringIdOffset});
  }
}

void CPrpCfgConConnection::Localize(CResourceManager& resources) {
  CLocalizable<CPrpBase>::Localize(resources);
  RebuildHostLabelTexts();
  UpdateHostLabel();
}

BOOL CPrpCfgConConnection::OnInitDialog() {
  // The base shows the record while the list is still empty, then the page's texts.
  CPrpCfgConProp::OnInitDialog();
  ConnectionPropertiesData* data = m_pData;
  const CString profile = data ? data->profile : CString();
  // Two empty texts match: a new entry's description follows its Host name.
  m_bDescriptionFollowsHostName =
      data == nullptr || data->description.CompareNoCase(data->address.GetString()) == 0;

  KxXmlConfigKovraGuest* config = m_pConfig;
  if (config == nullptr) {
    CMainFrame* main = GetMainFrame();
    config = main ? main->GetGuestConfig() : nullptr;
  }
  const std::uint32_t count = config ? config->GetProfileCount() : 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    auto* entry = new CComProf(config->GetProfileAt(i));
    const int index = m_profiles.AddString(entry->GetDisplayName().GetString());
    if (index < 0 || m_profiles.SetItemData(index, reinterpret_cast<DWORD_PTR>(entry)) < 0) {
      if (index >= 0) m_profiles.DeleteString(static_cast<UINT>(index));
      delete entry;
    }
  }

  int selected = -1;
  for (int i = 0; i < m_profiles.GetCount(); ++i) {
    if (GetProfileNameAt(i).CompareNoCase(profile.GetString()) == 0) {
      selected = i;
      break;
    }
  }
  if (selected >= 0) {
    m_profiles.SetCurSel(selected);
  } else {
    const int fallback = m_profiles.FindString(-1, kConPageDefaultProfile);
    if (fallback >= 0) m_profiles.SetCurSel(fallback);
    UiMessageBox(GetSafeHwnd(), IDS_CONPROP_UNKNOWN_PROFILE, IDS_CONPROP_WARNING, MB_OK, nullptr,
                 profile.GetString());
  }
  UpdateHostLabel();
  return TRUE;
}

void CPrpCfgConConnection::DoDataExchange(CDataExchange* dx) {
  CPrpCfgConProp::DoDataExchange(dx);
  DDX_Control(dx, IDC_CONPROP_HOST_LABEL, m_hostLabel);
  DDX_Control(dx, IDC_CONPROP_HOST, m_hostName);
  DDX_Control(dx, IDC_CONPROP_PROFILE, m_profiles);
  if (m_pData == nullptr) return;
  DDX_Text(dx, IDC_CONPROP_DESCRIPTION, m_pData->description);
  DDX_Text(dx, IDC_CONPROP_COMMENT, m_pData->comment);
  DDX_Text(dx, IDC_CONPROP_HOST, m_pData->address);
  ExchangeProfileName(dx, m_pData->profile);
}

void CPrpCfgConConnection::ExchangeProfileName(CDataExchange* dx, CString& profileName) {
  if (!m_profiles.GetSafeHwnd()) return;
  if (dx->m_bSaveAndValidate) {
    profileName = GetProfileNameAt(m_profiles.GetCurSel());
    return;
  }
  // Selecting by code raises no selection notice: the label stays as it is.
  for (int i = 0; i < m_profiles.GetCount(); ++i) {
    if (GetProfileNameAt(i).CompareNoCase(profileName.GetString()) == 0) {
      m_profiles.SetCurSel(i);
      return;
    }
  }
}

CString CPrpCfgConConnection::GetProfileNameAt(int index) const {
  if (index < 0 || !m_profiles.GetSafeHwnd() || index >= m_profiles.GetCount()) return CString();
  const DWORD_PTR data = m_profiles.GetItemData(index);
  if (data == 0 || data == static_cast<DWORD_PTR>(CB_ERR)) return CString();
  return reinterpret_cast<const CComProf*>(data)->name;
}

void CPrpCfgConConnection::RebuildHostLabelTexts() {
  CString text;
  if (GetSafeHwnd()) GetDlgItemText(IDC_CONPROP_HOST_LABEL, text);
  m_strHostLabelWithHint = text;
  const int open = text.Find(u'(');
  const int close = text.ReverseFind(u')');
  if (open > 0 && close > open) {
    CString shortText = text.Left(open);
    shortText.TrimRight();
    shortText += text.Mid(close + 1);
    m_strHostLabelWithoutHint = shortText;
  }
}

void CPrpCfgConConnection::UpdateHostLabel() {
  if (!m_profiles.GetSafeHwnd()) return;
  const int selected = m_profiles.GetCurSel();
  if (selected < 0) return;
  const DWORD_PTR data = m_profiles.GetItemData(selected);
  if (data == 0 || data == static_cast<DWORD_PTR>(CB_ERR)) return;
  const auto* profile = reinterpret_cast<const CComProf*>(data);
  const bool hosted = (profile->kind & CComProf::kKindHostedService) != 0;
  SetDlgItemText(IDC_CONPROP_HOST_LABEL,
                 (hosted ? m_strHostLabelWithoutHint : m_strHostLabelWithHint).GetString());
}

void CPrpCfgConConnection::OnDestroy() {
  ClearProfiles();
  CPrpCfgConProp::OnDestroy();
}

void CPrpCfgConConnection::ClearProfiles() {
  if (!m_profiles.GetSafeHwnd()) return;
  for (int i = 0; i < m_profiles.GetCount(); ++i) {
    const DWORD_PTR data = m_profiles.GetItemData(i);
    if (data != 0 && data != static_cast<DWORD_PTR>(CB_ERR)) {
      delete reinterpret_cast<CComProf*>(data);
      m_profiles.SetItemData(i, 0);
    }
  }
  m_profiles.ResetContent();
}

void CPrpCfgConConnection::OnHostNameChange() {
  if (!m_bDescriptionFollowsHostName || m_bExchanging || m_pData == nullptr) return;
  m_bExchanging = true;
  UpdateData(TRUE);
  m_pData->description = m_pData->address;
  UpdateData(FALSE);
  m_bExchanging = false;
}

void CPrpCfgConConnection::OnDescriptionChange() {
  // Only the operator's own typing ends the following.
  if (!m_bExchanging) m_bDescriptionFollowsHostName = false;
}

void CPrpCfgConConnection::OnProfileSelChange() { UpdateHostLabel(); }
