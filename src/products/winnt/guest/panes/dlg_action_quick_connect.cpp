#include "products/winnt/guest/panes/dlg_action_quick_connect.h"

#include "products/winnt/guest/panes/pane_text_table.h"

namespace {
// The split button shows the same text as the button whose place it takes.
using QuickConnectPane = CDlgActionQuickConnect;
constexpr PaneTextRecord kQuickConnectTexts[] = {
    {QuickConnectPane::IDC_CONNECT, 46226},          {QuickConnectPane::IDC_BROWSE, 46225},
    {QuickConnectPane::IDC_PROPERTIES, 46227},       {QuickConnectPane::IDC_PROPERTIES_SPLIT, 46227},
    {QuickConnectPane::IDC_CONNECT_FRAME, 46232},    {QuickConnectPane::IDC_ADDRESS_LABEL, 46233},
    {QuickConnectPane::IDC_PROFILE_LABEL, 46224},    {QuickConnectPane::IDC_CONNECTIONS_FRAME, 46237},
};
}  // namespace

IMPLEMENT_DYNAMIC(CDlgActionQuickConnect, CDlgBaseCfg)

CDlgActionQuickConnect::CDlgActionQuickConnect(CWnd* parent) : CDlgBaseCfg(IDD, parent) {}

CDlgActionQuickConnect::~CDlgActionQuickConnect() = default;

void CDlgActionQuickConnect::BuildControlRecords() {
  BuildPaneTextTable(m_records, IDD, kQuickConnectTexts);
}
