// The navigation tabs' panes and pages as the frame makes them, and what the frame asks of
// them: the phonebook pane's listing, the inventory panes' refresh and display, and the
// configuration wizard. Tests put their own in place of these through the setters.
#include "products/winnt/guest/shell/main_frame.h"

#include <string>

#include "platform/sys/codepage.h"
#include "platform/ui/afx_cmdui.h"
#include "products/winnt/guest/framework/base_view.h"
#include "products/winnt/guest/framework/prs_cfg_conprop.h"
#include "products/winnt/guest/panes/base_action_dlg.h"
#include "products/winnt/guest/panes/pane_files.h"
#include "products/winnt/guest/shell/frm_remote_control.h"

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
  if (auto* inventory = dynamic_cast<CDlgActionInventory*>(page)) {
    tab.inventoryPanes.push_back(inventory);
    // The pane asks whichever main frame runs then: the one that keeps its records.
    inventory->SetDocumentSource([](const CDlgActionInventory::DocumentVisitor& visit) {
      if (const CMainFrame* frame = GetMainFrame()) frame->EnumInventoryDocuments(visit);
    });
  }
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

// ---- the action panes' host and their part of the connections ---------------------------------

namespace {


// What the panes ask of the program's main frame; every call finds the frame anew, so
// a pane outliving its frame asks nothing of a gone one.
class MainFramePaneHost final : public IActionPaneHost {
 public:
  bool Connect(const KxString& address, const KxString& displayName, const KxString& profileName,
               DWORD kinds, DWORD commandId, bool multiple, ConnectRequest** requestSlot,
               const KxString& entryFile, const NimbaraConnectInfo* connectInfo, bool* stop) override {
    CMainFrame* frame = GetMainFrame();
    return frame != nullptr && frame->Connect(address, displayName, profileName, kinds, commandId,
                                              multiple, requestSlot, entryFile, connectInfo, stop,
                                              false, nullptr);
  }
  void StartSession(CISabrel* connection, DWORD kinds, DWORD commandId,
                    ConnectRequest** requestSlot) override {
    if (CMainFrame* frame = GetMainFrame()) frame->StartSession(connection, kinds, commandId, requestSlot);
  }
  bool EndSessions(CISabrel* connection, DWORD kinds) override {
    CMainFrame* frame = GetMainFrame();
    return frame == nullptr || frame->EndSessions(connection, kinds);
  }
  CString GetConnectionPropertiesPath(bool defaults) override {
    return CString(pgr::sys::Utf8ToUtf16String(CMainFrame::GetConnectionPropertiesPath(defaults)).c_str());
  }
  CString GetScriptFolder() override {
    CString folder;
    if (CMainFrame* frame = GetMainFrame()) frame->GetScriptFolder(folder, false);
    return folder;
  }
  int ShowMessage(UINT textId, UINT captionId, UINT type) override {
    CMainFrame* frame = GetMainFrame();
    return frame != nullptr ? frame->ShowMessage(textId, captionId, type, nullptr) : 0;
  }
  int ShowSystemError(UINT textId, DWORD error) override {
    CMainFrame* frame = GetMainFrame();
    return frame != nullptr ? frame->ShowSystemError(textId, 0, error) : 0;
  }
  bool IsDeviceHost(CISabrel* connection) override {
    CMainFrame* frame = GetMainFrame();
    const TGuestConnectionListItem* record = frame != nullptr ? frame->FindConnection(connection) : nullptr;
    const auto* window = record != nullptr ? dynamic_cast<CFrmRemoteControl*>(record->remoteFrame) : nullptr;
    return window != nullptr && window->IsDeviceHost() != FALSE;
  }
  bool RegisterRibbonCommand(UINT commandId) override {
    CMainFrame* frame = GetMainFrame();
    return frame != nullptr && frame->RegisterRibbonCommand(commandId);
  }
  DWORD GetHostOpenKinds(const KxString& address, const KxString& profileName) override {
    CMainFrame* frame = GetMainFrame();
    return frame != nullptr ? frame->GetHostOpenKinds(address, profileName) : 0;
  }
  CWnd* MenuOwner() override { return GetMainFrame(); }
  CString GetPhonebookFolder() override {
    CMainFrame* frame = GetMainFrame();
    if (frame == nullptr) return CString();
    CString folder(frame->GetPhonebookFolderPath().GetWide());
    if (folder.IsEmpty()) {
      std::string root;
      if (!CMainFrame::GetPhonebookFolder(root, false)) return CString();
      folder = CString(pgr::sys::Utf8ToUtf16String(root).c_str());
    }
    if (!folder.IsEmpty() && folder[folder.GetLength() - 1] != u'/') folder += u'/';
    return folder;
  }
  bool NewPhonebookFolder() override {
    CMainFrame* frame = GetMainFrame();
    return frame != nullptr && frame->NewFolderUnderSelection() != FALSE;
  }
  bool EditConnectionProperties(UINT titleId, const CString& file, const CString& templateFile,
                                bool create, const CString& folder, CString& savedPath) override {
    return CMainFrame::EditHostEntry(titleId, file, templateFile, create, folder, savedPath);
  }
};

MainFramePaneHost g_mainFramePaneHost;

}  // namespace

IActionPaneHost* MainFrameActionPaneHost() { return &g_mainFramePaneHost; }

bool CMainFrame::EditHostEntry(UINT titleId, const CString& file, const CString& templateFile,
                               bool create, const CString& folder, CString& savedPath) {
  savedPath = CString();
  // A new entry gets its name from its description in the folder, when the sheet saves it.
  CPrsCfgConProp sheet(titleId, CPrsCfgConProp::kEntryModePhonebook, KxString(file.GetString()),
                       KxString(templateFile.GetString()), create, KxString(folder.GetString()),
                       GetMainFrame());
  if (sheet.DoModal() != IDOK || !sheet.Saved()) return false;
  savedPath = CString(pgr::sys::Utf8ToUtf16String(sheet.Path()).c_str());
  return true;
}

DWORD CMainFrame::GetHostOpenKinds(const KxString& address, const KxString& profileName) const {
  for (const auto& record : m_connections) {
    if (record && record->control != nullptr && record->address.EqualsNoCase(address) &&
        record->profileName.EqualsNoCase(profileName)) {
      return record->openKinds;
    }
  }
  return 0;
}

void CMainFrame::ForEachActionPane(const std::function<void(CBaseActionDlg*)>& call) const {
  TNavigationBarTabView* tab = m_remoteControlTab;
  if (tab == nullptr || !call) return;
  // The panes are found through the tab's views, which hold them, so that only windows
  // that exist are asked.
  for (CView* view : tab->views) {
    auto* holder = dynamic_cast<CDlgBaseCfgView*>(view);
    auto* pane = holder != nullptr ? dynamic_cast<CBaseActionDlg*>(holder->GetPage()) : nullptr;
    if (pane != nullptr && pane->GetSafeHwnd() != nullptr) call(pane);
  }
}

void CMainFrame::TellPanesConnectionOpened(const TGuestConnectionListItem* record) const {
  if (record == nullptr || record->control == nullptr) return;
  ForEachActionPane([record](CBaseActionDlg* pane) {
    pane->OnConnectionOpened(record->control, record->address, record->displayName, record->profileName);
    pane->SetItemOpenKinds(record->control, record->openKinds);
  });
}

void CMainFrame::TellPanesConnectionKinds(const TGuestConnectionListItem* record, DWORD kinds) const {
  if (record == nullptr || record->control == nullptr) return;
  ForEachActionPane([record, kinds](CBaseActionDlg* pane) { pane->SetItemOpenKinds(record->control, kinds); });
}

void CMainFrame::TellPanesAllowedKinds(const TGuestConnectionListItem* record, DWORD kinds) const {
  if (record == nullptr || record->control == nullptr) return;
  ForEachActionPane([record, kinds](CBaseActionDlg* pane) { pane->SetItemAllowedKinds(record->control, kinds); });
}

void CMainFrame::TellPanesConnectionClosed(const TGuestConnectionListItem* record) const {
  if (record == nullptr || record->control == nullptr) return;
  ForEachActionPane([record](CBaseActionDlg* pane) { pane->OnConnectionClosed(record->control); });
}

CWnd* CMainFrame::ActivePaneWindow() const {
  if (m_activePane == nullptr || m_activePane->GetSafeHwnd() == nullptr) return nullptr;
  // The active pane is a view hosting the pane's dialog; the dialog answers.
  if (auto* view = dynamic_cast<CDlgBaseCfgView*>(m_activePane)) {
    CDlgBaseCfg* page = view->GetPage();
    if (page != nullptr && page->GetSafeHwnd() != nullptr) return page;
  }
  return m_activePane;
}

void CMainFrame::OnRoutedCommand(UINT id) {
  if (CWnd* pane = ActivePaneWindow()) pane->SendMessage(WM_COMMAND, id, 0);
}

void CMainFrame::OnUpdateRoutedCommand(CCmdUI* cmdUI) {
  if (cmdUI == nullptr) return;
  CWnd* pane = ActivePaneWindow();
  if (pane == nullptr) {
    cmdUI->Enable(FALSE);
    return;
  }
  pane->SendMessage(kMsgPaneCommandState, cmdUI->m_nID, reinterpret_cast<LPARAM>(cmdUI));
}
