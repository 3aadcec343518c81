#include "products/winnt/guest/settings/settings_stand_ins.h"

#include "platform/ui/afx_ddx.h"

IMPLEMENT_DYNAMIC(CDlgCfgPlaceholder, CDlgBaseCfg)
IMPLEMENT_DYNAMIC(CDlgCfgInfoScreen, CDlgCfgPlaceholder)
IMPLEMENT_DYNAMIC(CDlgCfgLocalResources, CDlgCfgPlaceholder)

void CDlgCfgInfoScreen::BuildControlRecords() {
  CSimpleControl::ClearLayout(m_records);
  m_records.SetRootForTemplate(m_nTemplateId);
  int frameText = 0;
  int bodyText = 0;
  if (m_nTemplateId == IDD_PROGRAM) {
    frameText = 46636;
    bodyText = 46637;
  } else if (m_nTemplateId == IDD_SESSION) {
    frameText = 46641;
    bodyText = 46642;
  } else {
    return;
  }
  CSimpleControl::AddControl(m_records, kRecordSimple, IDC_FRAME, {frameText});
  CSimpleControl::AddControl(m_records, kRecordSimple, IDC_TEXT, {bodyText});
}

void CDlgCfgLocalResources::DoDataExchange(CDataExchange* dx) {
  CDlgCfgPlaceholder::DoDataExchange(dx);
  DDX_Control(dx, IDC_READER_LIST, m_readers);
}

int CDlgCfgLocalResources::AddReader(const CString& name) {
  if (!m_readers.GetSafeHwnd()) return -1;
  return m_readers.AddString(name.GetString());
}

std::vector<CString> CDlgCfgLocalResources::Readers() const {
  std::vector<CString> names;
  if (!m_readers.GetSafeHwnd()) return names;
  for (int i = 0; i < m_readers.GetCount(); ++i) {
    CString text;
    m_readers.GetLBText(i, text);
    names.push_back(text);
  }
  return names;
}
