#include "products/winnt/guest/framework/dlg_text_find.h"

#include "platform/ui/afx_ddx.h"
#include "platform/ui/ctl_types.h"

IMPLEMENT_DYNAMIC(CDlgTextFind, CDlgBaseCfg)

BEGIN_MESSAGE_MAP(CDlgTextFind, CDlgBaseCfg)
ON_BN_CLICKED(IDC_FIND_NEXT, OnFind)
END_MESSAGE_MAP()

CDlgTextFind::CDlgTextFind(CWnd* parent, CString& findText, bool& wholeWord, bool& matchCase,
                           int& direction)
    : CDlgBaseCfg(IDD_TEXT_FIND, parent),
      m_findText(findText),
      m_wholeWord(wholeWord),
      m_matchCase(matchCase),
      m_direction(direction) {}

CDlgTextFind::~CDlgTextFind() = default;

void CDlgTextFind::BuildControlRecords() {
  CSimpleControl::ClearLayout(m_records);
  m_nStringIdOffset = kControlStringIdOffset;
  m_records.SetRootForTemplate(m_nTemplateId, m_nStringIdOffset);
  auto add = [this](int kind, int id) {
    CSimpleControl::AddControl(m_records, kind, id, {id + m_nStringIdOffset});
  };
  add(kRecordStatic, IDC_FIND_TEXT_LABEL);
  for (int id : {IDC_FIND_MATCH_GROUP, IDC_FIND_WHOLE_WORD, IDC_FIND_CASE,
                 IDC_FIND_DIRECTION_GROUP, IDC_FIND_UP, IDC_FIND_DOWN, IDC_FIND_NEXT, IDCANCEL}) {
    add(kRecordSimple, id);
  }
}

void CDlgTextFind::DoDataExchange(CDataExchange* dx) {
  CDlgBaseCfg::DoDataExchange(dx);
  CString text = m_findText;
  int wholeWord = m_wholeWord ? BST_CHECKED : BST_UNCHECKED;
  int matchCase = m_matchCase ? BST_CHECKED : BST_UNCHECKED;
  int direction = m_direction;
  DDX_Text(dx, IDC_FIND_TEXT, text);
  DDX_Check(dx, IDC_FIND_WHOLE_WORD, wholeWord);
  DDX_Check(dx, IDC_FIND_CASE, matchCase);
  DDX_Radio(dx, IDC_FIND_UP, direction);
  if (dx->m_bSaveAndValidate) {
    m_findText = text;
    m_wholeWord = wholeWord == BST_CHECKED;
    m_matchCase = matchCase == BST_CHECKED;
    m_direction = direction;
  }
}

void CDlgTextFind::OnCancel() { EndDialog(IDCANCEL); }

void CDlgTextFind::OnFind() {
  if (!UpdateData(TRUE)) return;
  EndDialog(IDOK);
}
