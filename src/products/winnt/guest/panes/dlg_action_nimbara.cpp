#include "products/winnt/guest/panes/dlg_action_nimbara.h"

#include "products/winnt/guest/panes/pane_text_table.h"

namespace {
constexpr PaneTextRecord kNimbaraTexts[] = {{CDlgActionNimbara::IDC_FRAME, 46204}};
}  // namespace

IMPLEMENT_DYNAMIC(CDlgActionNimbara, CDlgBaseCfg)

CDlgActionNimbara::CDlgActionNimbara(CWnd* parent) : CDlgBaseCfg(IDD, parent) {}

CDlgActionNimbara::~CDlgActionNimbara() = default;

void CDlgActionNimbara::BuildControlRecords() {
  BuildPaneTextTable(m_records, IDD, kNimbaraTexts);
}
