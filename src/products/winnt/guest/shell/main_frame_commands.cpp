// The frame's command table and what it runs: configuration files and the commit, the
// folder settings, tabs and views, the device bars' messages, the tree menus, the wizard,
// the Disconnect menu, the hosted-service error state and the timer.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "lib/kx/kx_files.h"
#include "lib/kx/kx_xml_doctypes.h"
#include "lib/kx/kx_xml_protected.h"
#include "lib/lines/os_product.h"
#include "platform/sys/codepage.h"
#include "platform/sys/error.h"
#include "platform/sys/file_ops.h"
#include "platform/sys/file_system.h"
#include "platform/sys/tick.h"
#include "platform/ui/afx_appex.h"
#include "platform/ui/afx_cmdui.h"
#include "platform/ui/afx_ribbon_customize.h"
#include "platform/ui/filedlg.h"
#include "platform/ui/focus.h"
#include "platform/ui/menu.h"
#include "platform/ui/message.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/paint.h"
#include "products/control/com/sabrel_face.h"
#include "products/control/com/sabrel_ids.h"
#include "products/winnt/guest/framework/base_view.h"
#include "products/winnt/guest/framework/dlg_base.h"
#include "products/winnt/guest/framework/ui_messages.h"
#include "products/winnt/guest/shell/frm_remote_control.h"
#include "products/winnt/guest/shell/inventory_names.h"
#include "products/winnt/guest/shell/main_frame.h"

namespace fs = std::filesystem;

namespace {

constexpr UINT kCmdIdsErrorCaption = 20370;
constexpr UINT kCmdIdsWarningCaption = 20371;
constexpr UINT kCmdIdsInformationCaption = 20372;
constexpr UINT kCmdIdsDeleteInventory = 20019;
constexpr UINT kCmdIdsDeleteAllOlder = 20020;
constexpr UINT kCmdIdsDeleteOlder = 20021;
constexpr UINT kCmdIdsRememberToSave = 20044;
constexpr UINT kCmdIdsSaveFailed = 20045;
constexpr UINT kCmdIdsApplyFailed = 20046;
constexpr UINT kCmdIdsLoadFailed = 20047;
constexpr UINT kCmdIdsTempFailed = 20060;
constexpr UINT kCmdIdsWizardCaption = 20076;
constexpr UINT kCmdIdsDeleteFolder = 20167;
constexpr UINT kCmdIdsDeleteFolderFailed = 20168;
constexpr UINT kCmdIdsNewFolder = 20169;
constexpr UINT kCmdIdsConfigFilter = 20600;
constexpr UINT kCmdIdsRenameFailed = 23100;
constexpr UINT kCmdIdsCreateFailed = 23101;
constexpr UINT kCmdIdsCopyFailed = 23105;
constexpr UINT kCmdIdsMoveFailed = 23106;
constexpr UINT kCmdIdsNameEmpty = 23130;
constexpr UINT kCmdIdsNameDots = 23131;
constexpr UINT kCmdIdsNameSeparator = 23132;
constexpr UINT kCmdIdsNimbaraErrorTip = 11041;

constexpr UINT kCmdInventoryDelete = 32870;
constexpr UINT kCmdInventoryDeleteAllOlder = 32871;
constexpr UINT kCmdInventoryDeleteOlder = 32872;
constexpr UINT kCmdTreeRefresh = 32873;
constexpr UINT kCmdInventoryUpdate = 32874;
constexpr UINT kCmdFolderNew = 30120;
constexpr UINT kCmdFolderRename = 30121;
constexpr UINT kCmdFolderDelete = 30122;
constexpr UINT kCmdDisconnect = 30702;
constexpr UINT kCmdDisconnectHost = 30700;

constexpr WCHAR kCmdSupportLogName[] = u"PgrGuestWin.Log";
constexpr std::size_t kCmdSupportLogPathMax = 260;
constexpr std::size_t kCmdSupportLogLinesMax = 1000;
constexpr DWORD kCmdNoticeSupportLogKind = 9;
constexpr DWORD kCmdNoticeSupportLogSavedKind = 0x20009;
constexpr LONG kCmdNoticeSupportLogSaved = 4;
constexpr LONG kCmdNoticeSupportLogFailed = 5;

constexpr UINT kNimbaraStatusElement = 55;
constexpr UINT kTrayIconNormal = 205;
constexpr UINT kTrayIconError = 207;
constexpr UINT kTrayMenu = 106;
constexpr INT_PTR kWizardFinished = 12325;

// Guards the device bar's own selection of its first item, which reports back here.
bool g_cmdSelectingFirstItem = false;

bool KindIn(int kind, std::initializer_list<int> kinds) {
  return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

std::u16string CmdWide(const KxString& text) {
  return text.IsEmpty() ? std::u16string() : std::u16string(text.GetWide());
}

std::string CmdUtf8(const std::u16string& text) { return pgr::sys::Utf16ToUtf8String(text); }

std::u16string WithoutTrailingSlash(std::u16string path) {
  while (path.size() > 1 && path.back() == u'/') path.pop_back();
  return path;
}

// Saved with protected values, and with protection even when the file was read without:
// the document holds passwords, and none may go to disk in clear.
bool WriteProtectedDocument(KxXmlConfig* document, const std::string& path) {
  if (!document || path.empty()) return false;
  if (document->GetWriteEncodingMode() == kKxXmlEncodeNone) {
    document->SetWriteEncodingMode(kKxXmlEncodeSecret);
  }
  return document->WriteFile(path.c_str(), kKxXmlValueRecord) == 0;
}

// The document's text, to put it back when a save fails; false when it cannot be had.
bool SnapshotDocument(KxXmlConfig* document, std::vector<char>& text) {
  text.assign(64 * 1024, '\0');
  std::size_t length = 0;
  DWORD written = document->WriteText(text.data(), text.size(), &length, 0);
  if (written == 0x10001 && length > text.size()) {
    text.resize(length);
    written = document->WriteText(text.data(), text.size(), &length, 0);
  }
  if (written != 0) return false;
  text.resize(length);
  text.push_back('\0');
  return true;
}

}  // namespace

// ---- the command table ------------------------------------------------------------------

UINT CMainFrame::DisconnectCommandId(std::size_t position) {
  if (position < kDisconnectConnectionCount) {
    return kDisconnectConnectionFirst + static_cast<UINT>(position);
  }
  position -= kDisconnectConnectionCount;
  if (position < kDisconnectConnectionMoreCount) {
    return kDisconnectConnectionMoreFirst + static_cast<UINT>(position);
  }
  return 0;
}

bool CMainFrame::IsCommandEnabled(UINT id, const CommandState& state) {
  const int kind = state.activeTabKind;
  struct Rule {
    UINT first;
    UINT last;
    bool (*enabled)(const CommandState& state, int kind);
  };
  static constexpr Rule kRules[] = {
      {32839, 32839, [](const CommandState&, int) { return false; }},  // Open File
      {32840, 32840,  // Save file
       [](const CommandState& s, int k) { return k == 3 && s.activeTabModified && s.activeTabHasTitle; }},
      {32841, 32841, [](const CommandState&, int k) { return KindIn(k, {1, 2, 3, 5}); }},  // Save as
      {32843, 32843, [](const CommandState&, int k) { return k >= 1 && k <= 5; }},  // Wizard
      {32845, 32845, [](const CommandState&, int k) { return k >= 1 && k <= 4; }},  // Recordings
      {32838, 32838, [](const CommandState&, int k) { return KindIn(k, {1, 2, 5}); }},  // Import
      {32846, 32846, [](const CommandState&, int k) { return k == 1; }},  // Import phonebook
      {32847, 32847,  // Export phonebook
       [](const CommandState& s, int k) { return k == 1 && s.phonebookPaneActive; }},
      {30701, 30702, [](const CommandState& s, int) { return s.connectionsOpen; }},  // Disconnect
      {kDisconnectConnectionFirst, kDisconnectConnectionFirst + kDisconnectConnectionCount - 1,
       [](const CommandState& s, int) { return s.connectionsOpen; }},
      {kDisconnectConnectionMoreFirst,
       kDisconnectConnectionMoreFirst + kDisconnectConnectionMoreCount - 1,
       [](const CommandState& s, int) { return s.connectionsOpen; }},
      {32875, 32875, [](const CommandState&, int) { return false; }},
  };
  for (const Rule& rule : kRules) {
    if (id >= rule.first && id <= rule.last) return rule.enabled(state, kind);
  }
  return true;  // the rest of the frame's own commands are always there
}

CMainFrame::CommandState CMainFrame::CurrentCommandState() const {
  CommandState state;
  state.activeTabKind = m_activeTabKind;
  if (m_activeTabView) {
    state.activeTabModified = m_activeTabView->modified != 0;
    state.activeTabHasTitle = !m_activeTabView->title.IsEmpty();
  }
  const TNavigationBarTabView* remote = m_remoteControlTab;
  if (remote && m_activeTabView == remote && m_activePane && remote->phonebookViewIndex >= 0 &&
      remote->phonebookViewIndex < static_cast<int>(remote->views.size())) {
    state.phonebookPaneActive =
        m_activePane == remote->views[static_cast<std::size_t>(remote->phonebookViewIndex)];
  }
  state.connectionsOpen = !m_connections.empty();
  return state;
}

void CMainFrame::OnUpdateFrameCommand(CCmdUI* cmdUI) {
  if (cmdUI) cmdUI->Enable(IsCommandEnabled(cmdUI->m_nID, CurrentCommandState()) ? TRUE : FALSE);
}

void CMainFrame::OnNoAction() {}
void CMainFrame::OnNoActionRange(UINT) {}

void CMainFrame::OnToggleNavigationBar() {
  if (!m_navigationBar.m_hWnd) return;
  ShowPane(&m_navigationBar, m_navigationBar.IsVisible() ? FALSE : TRUE, FALSE, FALSE);
  RecalcLayout(TRUE);
}

void CMainFrame::OnUpdateToggleNavigationBar(CCmdUI* cmdUI) {
  if (cmdUI) cmdUI->SetCheck(m_navigationBar.m_hWnd && m_navigationBar.IsVisible() ? 1 : 0);
}

void CMainFrame::OnViewCaptionBar() {
  if (!m_captionBar.m_hWnd) return;
  ShowPane(&m_captionBar, m_captionBar.IsVisible() ? FALSE : TRUE, FALSE, FALSE);
  RecalcLayout(FALSE);
}

void CMainFrame::OnUpdateViewCaptionBar(CCmdUI* cmdUI) {
  if (cmdUI) cmdUI->SetCheck(m_captionBar.m_hWnd && m_captionBar.IsVisible() ? 1 : 0);
}

void CMainFrame::OnCustomizeRibbon() {
  auto dialog = std::make_unique<CMFCRibbonCustomizeDialog>(this, &m_ribbon);
  dialog->DoModal();
}

// The support log goes beside the user's own configuration: the machine-wide folder is
// not the user's to write.
void CMainFrame::OnSaveProgramLog() {
  if (m_control == nullptr || m_control->Control() == nullptr) return;
  const std::string configFile = GetConfigFilePath();
  std::u16string file;
  if (!configFile.empty()) {
    file = pgr::sys::Utf8ToUtf16String(
        (std::filesystem::path(configFile).parent_path() / "").string());
  }
  file += kCmdSupportLogName;
  if (file.size() >= kCmdSupportLogPathMax) file.resize(kCmdSupportLogPathMax - 1);

  std::string platform, productName, versionText, deviceKind, deviceModel;
  KxOsProductName(platform, productName, versionText, deviceKind, deviceModel);
  std::string system = productName;
  if (!versionText.empty()) system += (system.empty() ? "" : " ") + versionText;
  std::u16string lines = u"\nOperating system: " + pgr::sys::Utf8ToUtf16String(system);
  if (lines.size() > kCmdSupportLogLinesMax) lines.resize(kCmdSupportLogLinesMax);

  HRESULT saved = E_FAIL;
  QRavix::ISabrinCore20* core = nullptr;
  if (SUCCEEDED(m_control->Control()->QueryInterface(QRavix::IID_ISabrinCore20,
                                                     reinterpret_cast<void**>(&core))) &&
      core != nullptr) {
    BSTR name = SysAllocStringLen(file.data(), static_cast<UINT>(file.size()));
    BSTR extra = SysAllocStringLen(lines.data(), static_cast<UINT>(lines.size()));
    saved = core->SaveSupportLog(name, extra);
    SysFreeString(extra);
    SysFreeString(name);
    core->Release();
  }
  if (saved == S_OK) {
    ShowNotice(kCmdNoticeSupportLogSavedKind, kCmdNoticeSupportLogSaved, 0, file.c_str());
  } else {
    ShowNotice(kCmdNoticeSupportLogKind, kCmdNoticeSupportLogFailed, 0, file.c_str());
  }
}

void CMainFrame::OnTrayExit() { PostMessage(WM_COMMAND, 57665, 0); }

void CMainFrame::OnDisconnectHost() {
  if (CWnd* pane = ActivePaneWindow()) pane->SendMessage(WM_COMMAND, kCmdDisconnectHost, 0);
}

void CMainFrame::OnDisconnectMain() {
  if (CWnd* pane = ActivePaneWindow()) pane->SendMessage(WM_COMMAND, kCmdDisconnect, 0);
}

void CMainFrame::OnDisconnectAll() {
  for (const auto& record : m_connections) {
    if (record->remoteFrame && record->remoteFrame->m_hWnd) {
      record->remoteFrame->PostMessage(WM_COMMAND, kCmdDisconnectHost, 0);
    }
  }
}

// Every session kind the connection's window has open ends.
void CMainFrame::OnDisconnectConnection(UINT id) {
  for (const auto& record : m_connections) {
    if (record->commandId != id) continue;
    auto* frame = dynamic_cast<CFrmRemoteControl*>(record->remoteFrame);
    if (frame == nullptr) continue;
    // A window that lost its control has nothing left to end (a null control would name
    // a queued record).
    CISabrel* control = frame->GetControl();
    if (control == nullptr) return;
    const DWORD kinds = frame->GetSessionFlags();
    SabrelGuard("disconnecting a connection", [&] { EndSessions(control, kinds); });
    return;
  }
}

void CMainFrame::RebuildDisconnectMenu() {
  for (std::size_t i = 0; i < m_connections.size(); ++i) {
    m_connections[i]->commandId = DisconnectCommandId(i);
  }
  std::vector<CMFCRibbonBaseElement*> elements;
  for (const BOOL excludeQuickAccess : {TRUE, FALSE}) {
    CMFCRibbonBaseElement* found = m_ribbon.FindByID(kCmdDisconnect, FALSE, excludeQuickAccess);
    if (found && std::find(elements.begin(), elements.end(), found) == elements.end()) {
      elements.push_back(found);
    }
  }
  for (CMFCRibbonBaseElement* element : elements) {
    auto* button = dynamic_cast<CMFCRibbonButton*>(element);
    if (!button) continue;
    for (int i = button->GetSubItemCount() - 1; i >= 2; --i) button->RemoveSubItem(i);
    for (const auto& record : m_connections) {
      if (record->commandId == 0) continue;
      button->AddSubItem(new CMFCRibbonButton(record->commandId, record->displayName.GetWide()));
    }
  }
}

// ---- the configuration --------------------------------------------------------------------

int CMainFrame::ShowMessage(UINT textId, UINT captionId, UINT type) {
  return UiMessageBox(m_hWnd, textId, captionId, type);
}

std::vector<TNavigationBarTabView*> CMainFrame::TabsOrConfigurationTabs(
    TNavigationBarTabView* tabView) const {
  std::vector<TNavigationBarTabView*> tabs;
  if (tabView) {
    tabs.push_back(tabView);
  } else {
    if (m_remoteControlTab) tabs.push_back(m_remoteControlTab);
    if (m_configurationTab && m_configurationTab != m_remoteControlTab) tabs.push_back(m_configurationTab);
  }
  return tabs;
}

bool CMainFrame::StoreAndWriteConfiguration(const std::vector<TNavigationBarTabView*>& tabs) {
  if (!m_config) return false;
  // What the document holds before the views store into it: a refused save puts it
  // back, so that the pages' reload shows what is stored and not the values that failed.
  std::vector<char> before;
  if (!SnapshotDocument(m_config.get(), before)) return false;
  for (TNavigationBarTabView* tab : tabs) {
    if (tab->deviceBar.m_hWnd) tab->deviceBar.StoreViews(m_config.get());
  }
  BroadcastStoreToConfig();
  if (!WriteProtectedDocument(m_config.get(), m_configPath)) {
    m_config->LoadText(before.data());
    return false;
  }
  return true;
}

BOOL CMainFrame::SaveConfigurationAs(TNavigationBarTabView* tabView) {
  if (!tabView) return FALSE;
  const CString filter = LoadUiString(kCmdIdsConfigFilter);
  CFileDialog dialog(FALSE, u"xml", u"", OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, filter,
                     m_hWnd ? this : nullptr);
  if (dialog.DoModal() != IDOK) return FALSE;
  return WriteConfigurationFile(tabView, dialog.GetPathName());
}

BOOL CMainFrame::WriteConfigurationFile(TNavigationBarTabView* tabView, const CString& path) {
  if (WriteProtectedDocument(m_config.get(), path.ToUtf8())) {
    if (tabView) tabView->modified = 0;
    return TRUE;
  }
  ShowMessage(kCmdIdsSaveFailed, kCmdIdsErrorCaption, MB_ICONEXCLAMATION);
  return FALSE;
}

BOOL CMainFrame::LoadConfiguration() {
  auto document = std::make_unique<KxXmlConfigKovraGuest>();
  // A file that cannot be read leaves the complete default document, and a damaged one
  // is kept beside itself before anything can save over it.
  DWORD result = 1;
  if (!m_configPath.empty()) {
    result = KxGuestConfigLoad(*document, m_configPath.c_str(), nullptr);
  } else {
    document->CreateDefault();
  }
  m_config = std::move(document);
  ApplyConfiguration();
  return result == 0 ? TRUE : FALSE;
}

BOOL CMainFrame::SaveConfiguration(TNavigationBarTabView* tabView) {
  const std::vector<TNavigationBarTabView*> tabs = TabsOrConfigurationTabs(tabView);
  if (!StoreAndWriteConfiguration(tabs)) {
    ShowMessage(kCmdIdsSaveFailed, kCmdIdsErrorCaption, 0);
    return FALSE;
  }
  for (TNavigationBarTabView* tab : tabs) tab->modified = 0;
  BroadcastConfigCommitted();
  return TRUE;
}

BOOL CMainFrame::CommitConfiguration(TNavigationBarTabView* tabView) {
  if (!m_config) return FALSE;
  if (tabView && tabView->kind != kTabKindRemoteControl && tabView->kind != kTabKindConfiguration) {
    // Device-configuration tabs keep their edits in the document until saved as a file.
    if (m_activeTabKind == kTabKindDeviceConfig2 || m_activeTabKind == kTabKindDeviceConfig3) {
      if (tabView->deviceBar.m_hWnd) tabView->deviceBar.StoreViews(m_config.get());
      tabView->modified = 1;
      return TRUE;
    }
    return FALSE;
  }
  if (!SaveConfiguration(tabView)) return FALSE;
  ApplyConfiguration();
  return TRUE;
}

bool CMainFrame::CommitConfiguration(const void* pendingChange, int, int) {
  if (!m_config || pendingChange) return false;
  return CommitConfiguration(static_cast<TNavigationBarTabView*>(nullptr)) != FALSE;
}

void CMainFrame::ApplyConfiguration() {
  if (!m_config) return;
  if (KxXmlConfigKovraGuest* guest = GetGuestConfig()) {
    if (guest->GetHideWhenMinimized()) {
      if (!m_trayIcon.m_hWnd) {
        if (m_trayIcon.CreateIcon(this, kMsgTrayCallback, m_title, nullptr, 1, kTrayMenu)) {
          m_trayIcon.SetIcon(kTrayIconNormal);
        }
      } else {
        m_trayIcon.ShowIcon();
      }
    } else if (m_trayIcon.m_hWnd) {
      m_trayIcon.HideIcon();
    }
  }
  SetInventoryFolder(KxString());
  SetPhonebookFolder(KxString());
  SetSessionRecordingFolder(KxString());
  SetScriptFolder(KxString());
}

namespace {

// The folder a setter takes: the text, else the configuration's value, with a trailing
// slash; else the default. Local paths are POSIX paths, compared as they are spelled.
bool ChooseFolder(KxString& current, const KxString& fallback, const KxString& text,
                  const KxString* configured) {
  std::u16string folder = CmdWide(text);
  if (folder.empty() && configured) folder = CmdWide(*configured);
  if (!folder.empty() && folder.back() != u'/') folder.push_back(u'/');
  if (folder.empty()) folder = CmdWide(fallback);
  if (folder == CmdWide(current)) return false;
  current = KxString(folder.c_str());
  if (!folder.empty()) CreateDirectoryPath(folder.c_str(), nullptr, nullptr);
  return true;
}

}  // namespace

BOOL CMainFrame::SetInventoryFolder(const KxString& text) {
  KxXmlConfigKovraGuest* guest = GetGuestConfig();
  if (!ChooseFolder(m_inventoryFolder, m_inventoryFolderDefault, text,
                    guest ? guest->GetFolderInventory() : nullptr)) {
    return FALSE;
  }
  RefreshInventoryTree();
  return TRUE;
}

BOOL CMainFrame::SetPhonebookFolder(const KxString& text) {
  KxXmlConfigKovraGuest* guest = GetGuestConfig();
  if (!ChooseFolder(m_phonebookFolder, m_phonebookFolderDefault, text,
                    guest ? guest->GetFolderPhonebook() : nullptr)) {
    return FALSE;
  }
  RefreshPhonebookTree();
  return TRUE;
}

BOOL CMainFrame::SetSessionRecordingFolder(const KxString& text) {
  KxXmlConfigKovraGuest* guest = GetGuestConfig();
  return ChooseFolder(m_recordingFolder, m_recordingFolderDefault, text,
                      guest ? guest->GetFolderSessionRecording() : nullptr)
             ? TRUE
             : FALSE;
}

BOOL CMainFrame::SetScriptFolder(const KxString& text) {
  KxXmlConfigKovraGuest* guest = GetGuestConfig();
  return ChooseFolder(m_scriptFolder, m_scriptFolderDefault, text,
                      guest ? guest->GetFolderExecuteScript() : nullptr)
             ? TRUE
             : FALSE;
}

BOOL CMainFrame::LoadConfigurationFile(TNavigationBarTabView* tabView, const CString& path) {
  if (!m_config) return FALSE;
  const std::vector<TNavigationBarTabView*> tabs = TabsOrConfigurationTabs(tabView);
  for (TNavigationBarTabView* tab : tabs) {
    if (tab->deviceBar.m_hWnd) tab->deviceBar.NotifyConfigurationReplacing(path.GetString());
  }
  if (m_config->Load(path.ToUtf8().c_str()) != 0) {
    ShowMessage(kCmdIdsLoadFailed, kCmdIdsErrorCaption, 0);
    return FALSE;
  }
  for (TNavigationBarTabView* tab : tabs) {
    if (tab->deviceBar.m_hWnd) tab->deviceBar.LoadViews(m_config.get());
  }
  BroadcastLoadFromConfig();
  return TRUE;
}

BOOL CMainFrame::ImportConfiguration(TNavigationBarTabView* tabView, const CString& path) {
  if (!LoadConfigurationFile(tabView, path)) return FALSE;
  if (tabView && tabView->kind == kTabKindDeviceConfig3) {
    ShowMessage(kCmdIdsRememberToSave, kCmdIdsInformationCaption, MB_ICONEXCLAMATION);
    tabView->modified = 1;
  } else {
    CommitConfiguration(tabView);
  }
  return TRUE;
}

std::string CMainFrame::TempConfigurationFolder() {
  const std::string& own = PrivateTempFolder();
  if (!own.empty()) return own;
  if (!m_ownTempFolder.empty() && fs::is_directory(m_ownTempFolder)) return m_ownTempFolder;
  // The frame's private folder is not to be had: one of this use's own, readable by the
  // user alone, removed again with the file.
  std::error_code error;
  fs::path base = fs::temp_directory_path(error);
  if (error || base.empty()) return std::string();
  std::string pattern = (base / "pgrguest-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return std::string();
  m_ownTempFolder = pattern;
  return m_ownTempFolder;
}

void CMainFrame::RemoveTempConfiguration(const CString& path) {
  std::error_code error;
  if (!path.IsEmpty()) fs::remove(fs::path(path.ToUtf8()), error);
  if (!m_ownTempFolder.empty()) {
    fs::remove(m_ownTempFolder, error);  // only when empty
    m_ownTempFolder.clear();
  }
}

BOOL CMainFrame::WriteTempConfiguration(KxXmlConfig* document, CString& path) {
  path.Empty();
  if (!document) return FALSE;
  const std::string folder = TempConfigurationFolder();
  if (folder.empty()) return FALSE;
  std::string name = (fs::path(folder) / "PgrHostXXXXXX").string();
  const int fd = mkstemp(name.data());  // 0600
  if (fd < 0) {
    RemoveTempConfiguration(CString());
    return FALSE;
  }
  fchmod(fd, S_IRUSR | S_IWUSR);
  std::FILE* file = fdopen(fd, "wb");
  if (!file) {
    close(fd);
    RemoveTempConfiguration(CString(pgr::sys::Utf8ToUtf16String(name)));
    return FALSE;
  }
  if (document->GetWriteEncodingMode() == kKxXmlEncodeNone) {
    document->SetWriteEncodingMode(kKxXmlEncodeSecret);
  }
  if (KxXmlWriteFile(document, file, kKxXmlValueRecord) != 0) {  // closes the file
    RemoveTempConfiguration(CString(pgr::sys::Utf8ToUtf16String(name)));
    return FALSE;
  }
  path = CString(pgr::sys::Utf8ToUtf16String(name));
  return TRUE;
}

KxXmlConfigKovraGuest* CMainFrame::CopyConfiguration(KxXmlConfigKovraGuest* document) {
  if (!document) return nullptr;
  CString path;
  if (!WriteTempConfiguration(document, path)) return nullptr;
  auto copy = std::make_unique<KxXmlConfigKovraGuest>();
  copy->CreateDefault();
  const DWORD result = copy->Load(path.ToUtf8().c_str());
  RemoveTempConfiguration(path);
  return result == 0 ? copy.release() : nullptr;
}

void CMainFrame::RunConfigWizard() {
  TNavigationBarTabView* tab = m_remoteControlTab;
  if (!tab) return;
  SaveConfiguration(tab);
  std::unique_ptr<KxXmlConfigKovraGuest> copy(CopyConfiguration(GetGuestConfig()));
  if (!copy) {
    ShowMessage(kCmdIdsTempFailed, kCmdIdsErrorCaption, 0);
    return;
  }
  CString caption = LoadUiString(kCmdIdsWizardCaption);
  caption += CString(CmdWide(tab->title));
  const INT_PTR result =
      m_wizardRunner ? m_wizardRunner(copy.get(), tab->kind != kTabKindDeviceConfig2 ? TRUE : FALSE, caption)
                     : IDCANCEL;
  if (result != kWizardFinished) return;
  CString path;
  const bool written = WriteTempConfiguration(copy.get(), path) != FALSE;
  if (!written || !ImportConfiguration(tab, path)) {
    ShowMessage(kCmdIdsApplyFailed, kCmdIdsErrorCaption, 0);
  }
  if (written) RemoveTempConfiguration(path);
}

// ---- notices and the hosted-service error state ---------------------------------------

void CMainFrame::ShowNotice(DWORD kindWord, LONG subCode, LONG number, const WCHAR* text) {
  auto* notice = new (std::nothrow) TFrameNotice;
  if (!notice) return;
  notice->kind = LOWORD(kindWord);
  notice->captionIndex = HIWORD(kindWord);
  notice->subCode = subCode;
  notice->number = number;
  if (text) {
    std::size_t i = 0;
    for (; i + 1 < std::size(notice->text) && text[i] != 0; ++i) notice->text[i] = text[i];
    notice->text[i] = 0;
  }
  OnFrameNotice(0, reinterpret_cast<LPARAM>(notice));
}

void CMainFrame::SetNimbaraErrorState(LONG error, BOOL shown) {
  m_nimbaraErrorShown = shown != FALSE;
  m_serviceStatusShown = shown != FALSE;
  if (shown) {
    if (m_serviceStatus) {
      m_serviceStatus->SetText(LoadUiString(NimbaraErrorToStringId(static_cast<int>(error), 0)));
      m_serviceStatus->SetToolTipText(LoadUiString(kCmdIdsNimbaraErrorTip));
    }
    if (m_trayIcon.m_hWnd) m_trayIcon.SetIcon(kTrayIconError);
  } else if (m_trayIcon.m_hWnd) {
    m_trayIcon.SetIcon(kTrayIconNormal);
  }
  if (m_statusBar.m_hWnd) {
    m_statusBar.RecalcLayout();
    ::RedrawWindow(m_statusBar.m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
  }
  OnUpdateFrameTitle(TRUE);
}

LRESULT CMainFrame::OnNimbaraErrorCleared(WPARAM wParam, LPARAM) {
  if (wParam == kNimbaraStatusElement && m_nimbaraErrorShown) {
    m_nimbaraErrorShown = false;
    m_serviceStatusShown = false;
    if (m_statusBar.m_hWnd) {
      m_statusBar.RecalcLayout();
      ::RedrawWindow(m_statusBar.m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    }
    if (m_trayIcon.m_hWnd) m_trayIcon.SetIcon(kTrayIconNormal);
  }
  return 1;
}

// ---- tabs and views -----------------------------------------------------------------------

TNavigationBarTabView* CMainFrame::FindTabView(UINT key) const {
  for (const auto& tab : m_tabViews) {
    if (tab->key == key) return tab.get();
  }
  return nullptr;
}

int CMainFrame::FindTabIndex(UINT key) const {
  auto* tabs = const_cast<CNavigationBar&>(m_navigationBar).GetUnderlyingWindow();
  if (!tabs) return -1;
  for (int i = 0; i < tabs->GetTabsNum(); ++i) {
    CWnd* page = tabs->GetTabWnd(i);
    if (page && static_cast<UINT>(page->GetDlgCtrlID()) == key) return i;
  }
  return -1;
}

void CMainFrame::SetActiveTabKind(int kind) {
  m_activeTabKind = kind;
  m_activeTabView = nullptr;
  if (auto* tabs = m_navigationBar.GetUnderlyingWindow()) {
    if (CWnd* page = tabs->GetTabWnd(tabs->GetActiveTab())) {
      m_activeTabView = FindTabView(static_cast<UINT>(page->GetDlgCtrlID()));
    }
  }
  OnUpdateFrameTitle(TRUE);
}

void CMainFrame::OnNavigationTabActivated(int tab) {
  if (m_closing) return;
  auto* tabs = m_navigationBar.GetUnderlyingWindow();
  if (!tabs || tab < 0 || tab >= tabs->GetTabsNum()) return;
  CWnd* page = tabs->GetTabWnd(tab);
  if (!page) return;
  TNavigationBarTabView* tabView = FindTabView(static_cast<UINT>(page->GetDlgCtrlID()));
  if (!tabView) return;
  const bool deviceKind =
      tabView->kind == kTabKindDeviceConfig2 || tabView->kind == kTabKindDeviceConfig3;
  if (!(tabView->modified && deviceKind) && m_captionBar.m_hWnd) {
    ShowPane(&m_captionBar, FALSE, FALSE, FALSE);
    RecalcLayout();
  }
  if (tabView->refreshPending) {
    tabView->refreshPending = 0;
    if (tabView->kind == kTabKindInventory) ScanInventoryFolder();
  }
  ShowView(tabView, tabView->currentView);
  if (!tabView->currentView && tabView->deviceBar.m_hWnd) tabView->deviceBar.Select(0, 0);
  SetActiveTabKind(tabView->kind);
}

void CMainFrame::ActivateTabView(TNavigationBarTabView* tabView) {
  if (!tabView) return;
  const int index = FindTabIndex(tabView->key);
  if (index < 0) return;
  m_navigationBar.GetUnderlyingWindow()->SetActiveTab(index);
  OnNavigationTabActivated(index);
}

void CMainFrame::ShowView(TNavigationBarTabView* tabView, CView* view) {
  if (!tabView || !view || !GetActiveView()) return;
  if (view != GetActiveView()) {
    CView* old = GetActiveView();
    const int oldId = old->GetDlgCtrlID();
    const int newId = view->GetDlgCtrlID();
    old->SetDlgCtrlID(newId);
    view->SetDlgCtrlID(oldId);
    old->ShowWindow(SW_HIDE);
    if (view->m_hWnd) {
      view->ShowWindow(SW_SHOW);
      SetActiveView(view);
      RecalcLayout();
      view->Invalidate();
    }
    tabView->currentView = view;
    // The action pane is the window of the view that one of the (view index, pane) pairs
    // names.
    m_activePane = nullptr;
    const auto found = std::find(tabView->views.begin(), tabView->views.end(), view);
    if (found != tabView->views.end()) {
      const int index = static_cast<int>(found - tabView->views.begin());
      const bool paneView = index == tabView->phonebookViewIndex ||
                            index == tabView->quickConnectViewIndex ||
                            index == tabView->nimbaraViewIndex ||
                            index == tabView->networkViewIndex ||
                            (index == tabView->inventoryViewIndex && !tabView->inventoryPanes.empty());
      if (paneView) m_activePane = view;
    }
  }
  if (tabView->kind == kTabKindRemoteControl) {
    ShowPhonebookFolder(tabView->phonebookPane);
  } else if (tabView->kind == kTabKindInventory) {
    ShowSelectedInventory();
  }
}

LRESULT CMainFrame::OnDeviceBarSelect(WPARAM wParam, LPARAM lParam) {
  TNavigationBarTabView* tab = FindTabView(static_cast<UINT>(wParam));
  if (!tab) return 1;
  CView* view = lParam ? reinterpret_cast<CView*>(lParam) : tab->currentView;
  ShowView(tab, view);
  if (!view && !g_cmdSelectingFirstItem && tab->deviceBar.m_hWnd) {
    g_cmdSelectingFirstItem = true;
    tab->deviceBar.Select(0, 0);
    g_cmdSelectingFirstItem = false;
  }
  return 1;
}

int CMainFrame::ActivateRibbonCategory(int category) {
  CMFCRibbonCategory* found = m_ribbon.GetCategory(category);
  if (!found || !found->IsVisible()) return 0;
  const BOOL result = m_ribbon.SetActiveCategory(found);
  if (m_ribbon.m_hWnd) m_ribbon.RecalcLayout();
  return result;
}

// The layer's visual managers keep no style number of their own beside the chosen look,
// so the look never needs to be put back after the framework's handling.
LRESULT CMainFrame::OnVisualManagerChanged(WPARAM wParam, LPARAM lParam) {
  if (m_closing) return 0;
  const UINT message = VisualManagerChangedMessage();
  return message != 0 ? CFrameWndEx::WindowProc(message, wParam, lParam) : 0;
}

// The window layer registers no such message: a change of look reaches the frame through
// its style command alone.
UINT CMainFrame::VisualManagerChangedMessage() { return 0; }

LRESULT CMainFrame::OnNoActionMessage(WPARAM, LPARAM) { return 1; }

// ---- the timer ----------------------------------------------------------------------------

std::vector<CISabrel*> CMainFrame::ConnectionsDueAt(DWORD now) const {
  std::vector<CISabrel*> due;
  for (const auto& record : m_connections) {
    if (record->closeDeadline != 0 && TickReached(now, record->closeDeadline)) {
      due.push_back(record->control);
    }
  }
  return due;
}

void CMainFrame::OnTimer(UINT_PTR id) {
  CFrameWndEx::OnTimer(id);
  if (id == kCloseGateTimer) {
    PostMessage(WM_CLOSE, 0, 0);
    return;
  }
  // Closing changes the list: the due ones are collected first, then closed in order.
  for (CISabrel* control : ConnectionsDueAt(GetTickCount())) CloseConnection(control);
}

// ---- the device bars' trees ------------------------------------------------------------------

bool CMainFrame::IsPhonebookMessage(WPARAM wParam, TNavigationBarTabView** tabView) const {
  TNavigationBarTabView* tab = m_remoteControlTab;
  if (!tab || LOWORD(wParam) != (tab->key & 0xFFFF) ||
      static_cast<int>(HIWORD(wParam)) != tab->phonebookSection) {
    return false;
  }
  if (tabView) *tabView = tab;
  return true;
}

bool CMainFrame::IsInventoryMessage(WPARAM wParam, TNavigationBarTabView** tabView) const {
  TNavigationBarTabView* tab = m_inventoryTab;
  if (!tab || LOWORD(wParam) != (tab->key & 0xFFFF) ||
      static_cast<int>(HIWORD(wParam)) != tab->inventorySection) {
    return false;
  }
  if (tabView) *tabView = tab;
  return true;
}

KxString CMainFrame::GetPhonebookItemPath(const CInventoryTreeItem* record) const {
  std::u16string path;
  for (const CInventoryTreeItem* r = record; r && !r->isRoot; r = r->parent) {
    if (!r->name.IsEmpty()) path = CmdWide(r->name) + u"/" + path;
  }
  std::u16string root = CmdWide(m_phonebookFolder);
  if (!root.empty() && root.back() != u'/') root.push_back(u'/');
  return KxString((root + path).c_str());
}

UINT CMainFrame::RefusedFolderNameReason(const KxString& name) {
  const std::u16string text = CmdWide(name);
  if (text.empty()) return kCmdIdsNameEmpty;
  if (text == u"." || text == u"..") return kCmdIdsNameDots;
  for (const char16_t c : text) {
    if (c == u'/' || c == u'\\' || c < 0x20 || c == 0x7F) return kCmdIdsNameSeparator;
  }
  return 0;
}

UINT CMainFrame::TrackTreeMenu(const std::vector<UINT>& items) {
  HMENU menu = ::CreatePopupMenu();
  if (!menu) return 0;
  for (const UINT id : items) {
    if (id == 0) {
      ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    } else {
      const CString text = LoadUiString(id == kCmdFolderNew ? kCmdIdsNewFolder : id);
      ::AppendMenuW(menu, MF_STRING, id, text.GetString());
    }
  }
  POINT point{};
  ::GetCursorPos(&point);
  UINT choice = 0;
  auto* app = dynamic_cast<CWinAppEx*>(AfxGetApp());
  if (app && app->GetContextMenuManager()) {
    choice = app->GetContextMenuManager()->TrackPopupMenu(menu, point.x, point.y, this);
  } else {
    choice = static_cast<UINT>(::TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, point.x,
                                                point.y, 0, m_hWnd, nullptr));
  }
  ::DestroyMenu(menu);
  PostMessage(WM_NULL, 0, 0);  // lets the menu close cleanly
  return choice;
}

LRESULT CMainFrame::OnDeviceBarContextMenu(WPARAM wParam, LPARAM lParam) {
  auto* record = reinterpret_cast<CInventoryTreeItem*>(lParam);
  if (!record) return 0;
  TNavigationBarTabView* tab = nullptr;
  if (IsInventoryMessage(wParam, &tab)) {
    ShowInventoryMenu(tab, record);
  } else if (IsPhonebookMessage(wParam, &tab)) {
    ShowPhonebookMenu(tab, record);
  }
  return 0;
}

void CMainFrame::ShowInventoryMenu(TNavigationBarTabView* tab, CInventoryTreeItem* record) {
  std::vector<UINT> items;
  if (record->isRoot) {
    items = {kCmdTreeRefresh, kCmdInventoryDeleteAllOlder};
  } else {
    if (record->isHost) items = {kCmdInventoryUpdate, 0};
    items.push_back(kCmdInventoryDelete);
    if (record->isHost) items.push_back(kCmdInventoryDeleteOlder);
  }
  const UINT choice = TrackTreeMenu(items);
  if (std::find(items.begin(), items.end(), choice) == items.end()) return;
  const UINT question = MB_YESNO | MB_ICONQUESTION;
  switch (choice) {
    case kCmdInventoryUpdate:
      CollectInventoryAgain(record);
      break;
    case kCmdInventoryDelete:
      if (ShowMessage(kCmdIdsDeleteInventory, kCmdIdsWarningCaption, question) == IDYES) {
        DeleteInventoryRecordAndChildren(tab, record);
      }
      break;
    case kCmdInventoryDeleteOlder:
      if (ShowMessage(kCmdIdsDeleteOlder, kCmdIdsWarningCaption, question) == IDYES) {
        DeleteOlderInventories(record);
      }
      break;
    case kCmdInventoryDeleteAllOlder:
      if (ShowMessage(kCmdIdsDeleteAllOlder, kCmdIdsWarningCaption, question) == IDYES) {
        std::vector<CInventoryTreeItem*> hosts;
        for (CInventoryTreeItem* r : tab->inventoryRecords) {
          if (r->isHost) hosts.push_back(r);
        }
        for (CInventoryTreeItem* host : hosts) DeleteOlderInventories(host);
      }
      break;
    case kCmdTreeRefresh:
      RefreshInventoryTree();
      break;
    default:
      break;
  }
}

// Its history entries first (last to first), then the record: an entry whose file cannot
// be deleted stays with its item, and then its Host stays too, so that no entry is left
// without the record it lies under.
void CMainFrame::DeleteInventoryRecordAndChildren(TNavigationBarTabView* tab,
                                                  CInventoryTreeItem* record) {
  const bool host = record->isHost != 0;
  const std::u16string history = host ? HistoryFolderOfFile(CmdWide(record->path)) : std::u16string();
  const auto failed = [this](const CInventoryTreeItem* entry) {
    const CString name(CmdWide(entry->name));
    UiMessageBox(m_hWnd, kIdsFailedDeletingInventory, kCmdIdsErrorCaption, MB_ICONEXCLAMATION,
                 nullptr, name.GetString());
  };
  bool childStays = false;
  std::vector<CInventoryTreeItem*> children;
  for (CInventoryTreeItem* entry : tab->inventoryRecords) {
    if (entry->parent == record) children.push_back(entry);
  }
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    if (!DeleteInventoryItem(*it)) {
      failed(*it);
      childStays = true;
    }
  }
  bool recordGone = false;
  if (!childStays) {
    if (DeleteInventoryItem(record)) {
      recordGone = true;
    } else {
      failed(record);
    }
  }
  if (host && recordGone && !history.empty()) {
    DeleteFolder(WithoutTrailingSlash(history).c_str(), nullptr);
  }
  RequestInventoryPanesRefresh();
}

void CMainFrame::ShowPhonebookMenu(TNavigationBarTabView* tab, CInventoryTreeItem* record) {
  std::vector<UINT> items = {kCmdFolderNew};
  if (!record->isRoot) {
    items.push_back(kCmdFolderRename);
    items.push_back(kCmdFolderDelete);
  } else {
    items.push_back(kCmdTreeRefresh);
  }
  const UINT choice = TrackTreeMenu(items);
  if (std::find(items.begin(), items.end(), choice) == items.end()) return;
  switch (choice) {
    case kCmdFolderNew:
      NewPhonebookFolder(record);
      break;
    case kCmdFolderRename:
      tab->deviceBar.EditViewLabel(tab->phonebookSection, record->item, kDeviceBarEditRename);
      break;
    case kCmdFolderDelete:
      if (ShowMessage(kCmdIdsDeleteFolder, kCmdIdsWarningCaption, MB_YESNO) == IDYES) {
        DeletePhonebookFolder(tab, record);
      }
      break;
    case kCmdTreeRefresh:
      RefreshPhonebookTree();
      break;
    default:
      break;
  }
}

// Only a named folder below the root goes, and a link in its place goes as a link: what
// it points at stays.
void CMainFrame::DeletePhonebookFolder(TNavigationBarTabView* tab, CInventoryTreeItem* record) {
  if (record->isRoot) return;
  const int section = tab->phonebookSection;
  if (record->name.IsEmpty()) {
    // Never made on disk: only its item goes.
    tab->deviceBar.DeleteSubtree(section, record->item);
    return;
  }
  const std::u16string path = WithoutTrailingSlash(CmdWide(GetPhonebookItemPath(record)));
  const std::u16string root = WithoutTrailingSlash(CmdWide(m_phonebookFolder));
  bool deleted = false;
  if (!path.empty() && path != root) {
    std::error_code error;
    const fs::path local(CmdUtf8(path));
    if (fs::is_symlink(fs::symlink_status(local, error))) {
      deleted = fs::remove(local, error) && !error;
    } else {
      deleted = DeleteFolder(path.c_str(), nullptr);
    }
  }
  if (!deleted) {
    ShowMessage(kCmdIdsDeleteFolderFailed, kCmdIdsErrorCaption, 0);
    return;
  }
  tab->deviceBar.DeleteSubtree(section, record->item);
}

LRESULT CMainFrame::OnDeviceBarItemExpanded(WPARAM wParam, LPARAM lParam) {
  auto* record = reinterpret_cast<CInventoryTreeItem*>(lParam);
  if (!record) return 0;
  TNavigationBarTabView* tab = nullptr;
  if (IsPhonebookMessage(wParam, &tab)) {
    if (!record->loaded && !record->isRoot) LoadPhonebookSubfolders(record);
    if (tab->deviceBar.m_hWnd) tab->deviceBar.RecalcLayout();
  } else if (IsInventoryMessage(wParam, &tab)) {
    if (!record->loaded && !record->isRoot) LoadHistoryEntries(record);
  }
  return 0;
}

LRESULT CMainFrame::OnTreeF2(WPARAM, LPARAM) { return 0; }

LRESULT CMainFrame::OnPhonebookLabelEdited(WPARAM wParam, LPARAM lParam) {
  auto* record = reinterpret_cast<CInventoryTreeItem*>(lParam);
  TNavigationBarTabView* tab = nullptr;
  if (!record || !IsPhonebookMessage(wParam, &tab) || record->isRoot) return 0;
  const int section = tab->phonebookSection;
  const CString label = tab->deviceBar.GetItemText(section, record->item);
  const KxString labelText(label.GetString());
  const bool isNew = record->name.IsEmpty();
  if (!isNew && labelText == record->name) return 0;  // kept its name: nothing to do

  const UINT failedText = isNew ? kCmdIdsCreateFailed : kCmdIdsRenameFailed;
  const KxString oldName = record->name;
  // A name that would leave the folder, or name none, is refused before anything on disk.
  if (const UINT reason = RefusedFolderNameReason(labelText)) {
    if (!isNew) tab->deviceBar.SetItemText(section, record->item, CmdWide(oldName).c_str());
    const CString appended = LoadUiString(reason);
    UiMessageBox(m_hWnd, failedText, kCmdIdsErrorCaption, MB_ICONEXCLAMATION, nullptr, nullptr,
                 kUiNoNumber, appended.GetString());
    tab->deviceBar.EditViewLabel(section, record->item, kDeviceBarEditRename);
    return 0;
  }

  const std::u16string oldPath = WithoutTrailingSlash(CmdWide(GetPhonebookItemPath(record)));
  record->name = labelText;
  record->path = labelText;
  const std::u16string newPath = WithoutTrailingSlash(CmdWide(GetPhonebookItemPath(record)));
  DWORD error = 0;
  bool done = false;
  if (isNew) {
    done = ::CreateDirectoryW(newPath.c_str(), nullptr) != FALSE;
  } else {
    done = ::MoveFileExW(oldPath.c_str(), newPath.c_str(), 0) != FALSE;
  }
  if (!done) error = GetLastError();
  if (done) {
    if (m_paneCalls.showPhonebookFolder && tab->phonebookPane) {
      m_paneCalls.showPhonebookFolder(tab->phonebookPane, GetPhonebookItemPath(record), u"*.rzp", FALSE);
    }
    tab->deviceBar.SortChildren(section, record->parent && !record->parent->isRoot
                                             ? record->parent->item
                                             : tab->phonebookRootItem);
    return 0;
  }
  record->name = oldName;
  record->path = oldName;
  if (!isNew) tab->deviceBar.SetItemText(section, record->item, CmdWide(oldName).c_str());
  ShowSystemError(failedText, 0, error);
  // Edited again; cancelling that edit takes a folder that was never made away (0x806).
  tab->deviceBar.EditViewLabel(section, record->item, kDeviceBarEditRename);
  return 0;
}

LRESULT CMainFrame::OnPhonebookLabelCancelled(WPARAM wParam, LPARAM lParam) {
  auto* record = reinterpret_cast<CInventoryTreeItem*>(lParam);
  TNavigationBarTabView* tab = nullptr;
  if (!record || !IsPhonebookMessage(wParam, &tab) || record->isRoot) return 0;
  if (record->name.IsEmpty()) tab->deviceBar.DeleteView(tab->phonebookSection, record->item);
  return 0;
}

LRESULT CMainFrame::OnDeviceBarItemDeleted(WPARAM wParam, LPARAM lParam) {
  auto* record = reinterpret_cast<CInventoryTreeItem*>(lParam);
  TNavigationBarTabView* tab = nullptr;
  if (!record || !IsPhonebookMessage(wParam, &tab)) return 0;
  if (tab->phonebookRoot == record) tab->phonebookRoot = nullptr;
  delete record;
  return 0;
}

LRESULT CMainFrame::OnDeviceBarRefresh(WPARAM wParam, LPARAM) {
  const auto rootOf = [](TNavigationBarTabView* tab, int section) -> WPARAM {
    if (!tab || !tab->deviceBar.m_hWnd) return 0;
    CTreeCtrlEx* tree = tab->deviceBar.GetTree(section);
    return tree ? reinterpret_cast<WPARAM>(tree->GetRootItem()) : 0;
  };
  if (wParam == 0) return 0;
  if (wParam == rootOf(m_remoteControlTab, m_remoteControlTab ? m_remoteControlTab->phonebookSection : -1)) {
    RefreshPhonebookTree();
  } else if (wParam == rootOf(m_inventoryTab, m_inventoryTab ? m_inventoryTab->inventorySection : -1)) {
    RefreshInventoryTree();
  }
  return 0;
}

BOOL CMainFrame::OnDeviceBarDrop(int section, UINT barId, DWORD_PTR data, const CString& path,
                                 BOOL move, BOOL, BOOL isFolder, DROPEFFECT, CPoint) {
  // Only files: a folder dropped on a folder is not a phonebook entry.
  return OnPhonebookFileDropped(section, barId, reinterpret_cast<CInventoryTreeItem*>(data), path,
                                move, isFolder);
}

BOOL CMainFrame::OnPhonebookFileDropped(int section, UINT key, CInventoryTreeItem* target,
                                        const CString& source, BOOL move, BOOL skip) {
  TNavigationBarTabView* tab = m_remoteControlTab;
  if (!tab || (key & 0xFFFF) != (tab->key & 0xFFFF) || section != tab->phonebookSection || !target) {
    return FALSE;
  }
  if (skip) return FALSE;
  const std::u16string from = source.str();
  const std::size_t slash = from.find_last_of(u'/');
  const std::u16string name = slash == std::u16string::npos ? from : from.substr(slash + 1);
  if (name.empty()) return FALSE;
  const std::u16string to = CmdWide(GetPhonebookItemPath(target)) + name;
  const bool done = move ? ::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_COPY_ALLOWED) != FALSE
                         : ::CopyFileW(from.c_str(), to.c_str(), TRUE) != FALSE;
  if (!done) {
    ShowSystemError(move ? kCmdIdsMoveFailed : kCmdIdsCopyFailed, 0, GetLastError());
    return FALSE;
  }
  if (m_paneCalls.addPhonebookEntry && tab->phonebookPane) {
    m_paneCalls.addPhonebookEntry(tab->phonebookPane, KxString(to.c_str()));
  }
  return TRUE;
}
