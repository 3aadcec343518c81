#include "products/winnt/guest/panes/dlg_action_network.h"

#include "products/winnt/guest/panes/pane_text_table.h"

namespace {
using NetworkPane = CDlgActionNetwork;
constexpr PaneTextRecord kNetworkTexts[] = {
    {NetworkPane::IDC_FRAME, 46210},         {NetworkPane::IDC_DOMAIN_LABEL, 46212},
    {NetworkPane::IDC_GROUP_LABEL, 46214},   {NetworkPane::IDC_PROFILE_LABEL, 46216},
    {NetworkPane::IDC_SEARCH_LABEL, 46219},  {NetworkPane::IDC_CHECK_HOST, 46222},
};
}  // namespace

IMPLEMENT_DYNAMIC(CDlgActionNetwork, CDlgBaseCfg)

CDlgActionNetwork::CDlgActionNetwork(CWnd* parent) : CDlgBaseCfg(IDD, parent) {}

CDlgActionNetwork::~CDlgActionNetwork() = default;

void CDlgActionNetwork::BuildControlRecords() {
  BuildPaneTextTable(m_records, IDD, kNetworkTexts);
}
