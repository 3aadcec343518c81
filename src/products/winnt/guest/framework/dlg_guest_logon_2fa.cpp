#include "products/winnt/guest/framework/dlg_guest_logon_2fa.h"

#include <algorithm>

#include "platform/ui/afx_ddx.h"
#include "platform/ui/ctl_types.h"
#include "products/winnt/guest/framework/dlg_guest_logon.h"
#include "products/winnt/guest/framework/logon_layout.h"

TwoFactorMask TwoFactorMaskForLength(int length) {
  switch (length) {
    case 4:
      return {u"DDDD", u"____"};
    case 6:
      return {u"DDD DDD", u"___ ___"};
    case 9:
      return {u"DDD DDD DDD", u"___ ___ ___"};
    default:
      return {nullptr, nullptr};
  }
}

IMPLEMENT_DYNAMIC(CDlgGuestLogon2FA, CDlgBaseCfg)

BEGIN_MESSAGE_MAP(CDlgGuestLogon2FA, CDlgBaseCfg)
ON_BN_CLICKED(IDC_LOGON_OK, OnLogon)
END_MESSAGE_MAP()

CDlgGuestLogon2FA::CDlgGuestLogon2FA(CWnd* parent, CString& code, TwoFactorHostName hostName,
                                     TwoFactorMessage message, bool codeLengthKnown, int codeLength)
    : CDlgBaseCfg(IDD_LOGON_TWO_FACTOR, parent),
      m_code(code),
      m_strHostName(hostName.text ? hostName.text : u""),
      m_strMessage(message.text ? message.text : u""),
      m_bLengthKnown(codeLengthKnown),
      m_nLength(codeLength) {
  SetThemedBackground(false);
}

CDlgGuestLogon2FA::~CDlgGuestLogon2FA() = default;

void CDlgGuestLogon2FA::BuildControlRecords() {
  CSimpleControl::ClearLayout(m_records);
  m_records.SetRootForTemplate(m_nTemplateId, m_nStringIdOffset);
  for (int id : {static_cast<int>(IDCANCEL), IDC_LOGON_OK, IDC_LOGON_GROUP, IDC_TWO_FACTOR_MESSAGE,
                 IDC_TWO_FACTOR_LABEL}) {
    CSimpleControl::AddControl(m_records, kRecordSimple, id, {m_nStringIdOffset + id});
  }
}

void CDlgGuestLogon2FA::Localize(CResourceManager& resources) {
  CDlgBaseCfg::Localize(resources);
  if (!m_hWnd) return;
  ApplyDecorations();
  if (m_bArranged) Arrange();
}

void CDlgGuestLogon2FA::ApplyDecorations() {
  if (!m_strMessage.IsEmpty()) SetDlgItemText(IDC_TWO_FACTOR_MESSAGE, m_strMessage);
  logon_layout::ShowHostInFrame(::GetDlgItem(m_hWnd, IDC_LOGON_GROUP), m_strHostName.str());
}

void CDlgGuestLogon2FA::DoDataExchange(CDataExchange* dx) {
  CDlgBaseCfg::DoDataExchange(dx);
  DDX_Control(dx, IDC_LOGON_BANNER, m_banner);
  DDX_Control(dx, IDC_TWO_FACTOR_CODE, m_edit);
  if (!dx->m_bSaveAndValidate) {
    // A masked edit starts from its template instead (OnInitDialog).
    m_edit.SetWindowText(m_code);
    return;
  }
  // Only what was typed: the blanks between the groups, and the placeholders of positions
  // left empty, are no part of the code.
  CString text;
  m_edit.GetWindowText(text);
  CString code;
  for (int i = 0; i < text.GetLength(); ++i) {
    const WCHAR c = text.GetAt(i);
    if (c == u' ' || c == u'\t' || (m_edit.IsMaskEnabled() && c == u'_')) continue;
    code += CString(c);
  }
  WipeText(text);
  WipeText(m_code);
  m_code = code;
  WipeText(code);
}

void CDlgGuestLogon2FA::Arrange() {
  const logon_layout::Grid grid(*this);
  const int top = grid.PlaceBanner(m_banner, IDC_LOGON_BANNER);
  const int left = grid.InsideLeft();
  const int right = grid.InsideRight();
  int y = top + grid.Y(12);

  const int messageHeight = grid.TextHeight(IDC_TWO_FACTOR_MESSAGE, right - left);
  grid.Place(IDC_TWO_FACTOR_MESSAGE, left, y, right - left, messageHeight);
  y += messageHeight + grid.Y(6);

  // The label as wide as its text, the code edit right after it.
  const int editHeight = grid.Y(14);
  const int labelHeight = grid.Y(8);
  const int labelWidth = std::min(grid.TextWidth(IDC_TWO_FACTOR_LABEL, grid.X(4)), (right - left) / 2);
  grid.Place(IDC_TWO_FACTOR_LABEL, left, y + (editHeight - labelHeight) / 2, labelWidth, labelHeight);
  const int editLeft = left + labelWidth;
  grid.Place(IDC_TWO_FACTOR_CODE, editLeft, y, std::min(grid.X(80), right - editLeft), editHeight);
  y += editHeight + grid.Y(6);

  grid.PlaceFrameAndButtons(IDC_LOGON_GROUP, top, y, {IDCANCEL, IDC_LOGON_OK});
}

BOOL CDlgGuestLogon2FA::OnInitDialog() {
  CDlgBaseCfg::OnInitDialog();
  m_banner.LoadPng(IDB_LOGON_BANNER);
  const TwoFactorMask mask = m_bLengthKnown ? TwoFactorMaskForLength(m_nLength) : TwoFactorMask{};
  if (mask.mask != nullptr) m_edit.EnableMask(mask.mask, mask.inputTemplate, u'_', u"1234567890");
  Arrange();
  m_bArranged = true;

  m_edit.SetFocus();
  // The caret at the first position: a masked edit is typed into from its start.
  m_edit.SetSel(0, 0);
  return FALSE;
}

void CDlgGuestLogon2FA::OnOK() {
  if (!UpdateData(TRUE)) return;
  EndDialog(IDOK);
}

void CDlgGuestLogon2FA::OnCancel() { EndDialog(IDCANCEL); }
