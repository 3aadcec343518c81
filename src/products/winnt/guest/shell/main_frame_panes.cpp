// The navigation tabs' panes and pages as the frame makes them, and what the frame asks of
// them: the phonebook pane's listing, the inventory panes' refresh and display, and the
// configuration wizard. Tests put their own in place of these through the setters.
#include "products/winnt/guest/shell/main_frame.h"

#include "products/winnt/guest/panes/dlg_action_inventory.h"
#include "products/winnt/guest/panes/dlg_action_network.h"
#include "products/winnt/guest/panes/dlg_action_nimbara.h"
#include "products/winnt/guest/panes/dlg_action_phonebook.h"
#include "products/winnt/guest/panes/dlg_action_quick_connect.h"
#include "products/winnt/guest/settings/config_wizard.h"
#include "products/winnt/guest/settings/settings_stand_ins.h"

namespace {

// The two pie charts share their template; the navigation text tells them apart.
constexpr UINT kOperatingSystemsText = 21076;

}  // namespace

CDlgBaseCfg* CMainFrame::MakeNavigationPage(UINT templateId, UINT textId) {
  switch (templateId) {
    case CDlgActionNimbara::IDD: return new CDlgActionNimbara;
    case CDlgActionQuickConnect::IDD: return new CDlgActionQuickConnect;
    case CDlgActionPhoneBook::IDD: return new CDlgActionPhoneBook;
    case CDlgActionNetwork::IDD: return new CDlgActionNetwork;
    case CDlgActionInventorySummary::IDD: return new CDlgActionInventorySummary;
    case CDlgActionInventoryDetails::IDD: return new CDlgActionInventoryDetails;
    case CDlgActionInventoryPieChart::IDD:
      if (textId == kOperatingSystemsText) return new CDlgActionInventoryPieChartOS;
      return new CDlgActionInventoryPieChartTotMem;
    case CDlgCfgInfoScreen::IDD_PROGRAM:
    case CDlgCfgInfoScreen::IDD_SESSION: return new CDlgCfgInfoScreen(templateId);
    case CDlgCfgGeneral::IDD: return new CDlgCfgGeneral;
    case CDlgCfgFolders::IDD: return new CDlgCfgFolders;
    case CDlgCfgSession::IDD: return new CDlgCfgSession;
    case CDlgCfgDefaultConnectionProperties::IDD: return new CDlgCfgDefaultConnectionProperties;
    case CDlgCfgRemoteControl::IDD: return new CDlgCfgRemoteControl;
    case CDlgCfgLocalResources::IDD: return new CDlgCfgLocalResources;
    case CDlgCfgSkins::IDD: return new CDlgCfgSkins;
    case CDlgCfgFMLayout::IDD: return new CDlgCfgFMLayout;
    case CDlgCfgFMOptions::IDD: return new CDlgCfgFMOptions;
    case CDlgCfgCommunicationProfiles::IDD: return new CDlgCfgCommunicationProfiles;
    default: return new CDlgBaseCfg(templateId);
  }
}

void CMainFrame::KeepNavigationPane(TNavigationBarTabView& tab, CDlgBaseCfg* page) {
  if (auto* nimbara = dynamic_cast<CDlgActionNimbara*>(page)) tab.nimbaraPane = nimbara;
  if (auto* quick = dynamic_cast<CDlgActionQuickConnect*>(page)) tab.quickConnectPane = quick;
  if (auto* network = dynamic_cast<CDlgActionNetwork*>(page)) tab.networkPane = network;
  if (auto* phonebook = dynamic_cast<CDlgActionPhoneBook*>(page)) tab.phonebookPane = phonebook;
  if (auto* inventory = dynamic_cast<CDlgActionInventory*>(page)) tab.inventoryPanes.push_back(inventory);
}

void CMainFrame::ConnectNavigationPanes() {
  m_paneCalls.showPhonebookFolder = [](CDlgActionPhoneBook* pane, const KxString& folder,
                                       const WCHAR* pattern, BOOL refresh) {
    if (pane) pane->LoadFolder(CString(folder.GetWide()), CString(pattern), refresh != FALSE);
  };
  m_paneCalls.addPhonebookEntry = [](CDlgActionPhoneBook* pane, const KxString& file) {
    if (pane) pane->AddEntryIfInFolder(CString(file.GetWide()));
  };
  m_paneCalls.requestInventoryRefresh = [](CDlgActionInventory* pane) {
    if (pane) pane->RequestRefresh();
  };
  m_paneCalls.showInventoryFile = [](CDlgActionInventory* pane, const KxString& file) {
    if (pane) pane->ShowInventoryFile(CString(file.GetWide()));
  };
  m_inventoryRefresh = [](CDlgActionInventory* pane) {
    if (pane) pane->RequestRefresh();
  };
  m_inventoryLookChanged = [](CDlgActionInventory* pane) {
    if (pane) pane->ApplyLookColours();
  };
  m_wizardRunner = [](KxXmlConfig* copy, BOOL flag, const CString& caption) -> INT_PTR {
    CPrsConfigWizard wizard(caption);
    wizard.Init(copy, static_cast<DWORD>(flag));
    return wizard.DoModal();
  };
}
