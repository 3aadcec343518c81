// The main frame's construction, window creation, start-up completion, data folders and
// shutdown, and the closing of one connection.
#include "products/winnt/guest/shell/main_frame.h"

#include "platform/ui/afx_cmdui.h"

#include <algorithm>
#include <vector>

#include "lib/kx/kx_xml_protected.h"
#include "products/winnt/guest/framework/base_view.h"

namespace {
CMainFrame* g_mainFrame = nullptr;
}  // namespace

CMainFrame* GetMainFrame() { return g_mainFrame; }

IMPLEMENT_DYNCREATE(CMainFrame, CFrameWndEx)

CMainFrame::CMainFrame() { g_mainFrame = this; }

CMainFrame::~CMainFrame() {
  if (g_mainFrame == this) g_mainFrame = nullptr;
}

// The command table in the order the frame answers it; the enabling rules of the frame's
// own commands are IsCommandEnabled's table (main_frame_commands.cpp).
BEGIN_MESSAGE_MAP(CMainFrame, CFrameWndEx)
  ON_WM_CREATE()
  ON_WM_SIZE()
  ON_WM_CLOSE()
  ON_WM_DESTROY()
  ON_WM_TIMER()
  ON_COMMAND(57665, OnAppExit)
  ON_COMMAND(52, OnNoAction)
  ON_COMMAND_RANGE(30031, 30041, OnApplicationLook)
  ON_UPDATE_COMMAND_UI_RANGE(30031, 30041, OnUpdateApplicationLook)
  ON_COMMAND(30042, OnNoAction)
  ON_COMMAND(30100, OnLanguage)
  ON_COMMAND(57, OnViewCaptionBar)
  ON_UPDATE_COMMAND_UI(57, OnUpdateViewCaptionBar)
  ON_COMMAND(56, OnCustomizeRibbon)
  ON_COMMAND(55, OnNoAction)
  ON_COMMAND(32788, OnSaveProgramLog)
  ON_COMMAND(32811, ToggleMainWindow)
  ON_COMMAND(32812, OnTrayExit)
  ON_COMMAND(32807, OnToggleNavigationBar)
  ON_UPDATE_COMMAND_UI(32807, OnUpdateToggleNavigationBar)
  ON_COMMAND(32839, OnOpenFileCommand)
  ON_UPDATE_COMMAND_UI(32839, OnUpdateFrameCommand)
  ON_COMMAND(32840, OnNoAction)
  ON_UPDATE_COMMAND_UI(32840, OnUpdateFrameCommand)
  ON_COMMAND(32841, OnSaveAsCommand)
  ON_UPDATE_COMMAND_UI(32841, OnUpdateFrameCommand)
  ON_COMMAND(32842, OnNoAction)
  ON_COMMAND(32843, OnWizardCommand)
  ON_UPDATE_COMMAND_UI(32843, OnUpdateFrameCommand)
  ON_COMMAND(32845, OnShowSessionRecordings)
  ON_UPDATE_COMMAND_UI(32845, OnUpdateFrameCommand)
  ON_COMMAND(32838, OnImportConfigurationCommand)
  ON_UPDATE_COMMAND_UI(32838, OnUpdateFrameCommand)
  ON_COMMAND(32846, OnImportPhonebookCsv)
  ON_UPDATE_COMMAND_UI(32846, OnUpdateFrameCommand)
  ON_COMMAND(32847, OnExportPhonebookCsv)
  ON_UPDATE_COMMAND_UI(32847, OnUpdateFrameCommand)
  ON_COMMAND_RANGE(32850, 32853, OnRoutedCommand)
  ON_UPDATE_COMMAND_UI_RANGE(32850, 32853, OnUpdateRoutedCommand)
  ON_COMMAND_RANGE(32880, 32887, OnRoutedCommand)
  ON_UPDATE_COMMAND_UI_RANGE(32880, 32887, OnUpdateRoutedCommand)
  ON_COMMAND_RANGE(32856, 32857, OnRoutedCommand)
  ON_UPDATE_COMMAND_UI_RANGE(32856, 32857, OnUpdateRoutedCommand)
  ON_COMMAND_RANGE(35000, 35100, OnRoutedCommand)
  ON_UPDATE_COMMAND_UI_RANGE(35000, 35100, OnUpdateRoutedCommand)
  ON_COMMAND(32808, OnRoutedCommand32808)
  ON_UPDATE_COMMAND_UI(32808, OnUpdateRoutedCommand)
  ON_COMMAND(30700, OnDisconnectHost)
  ON_UPDATE_COMMAND_UI(30700, OnUpdateRoutedCommand)
  ON_COMMAND(30702, OnDisconnectMain)
  ON_UPDATE_COMMAND_UI(30702, OnUpdateFrameCommand)
  ON_COMMAND(30701, OnDisconnectAll)
  ON_UPDATE_COMMAND_UI(30701, OnUpdateFrameCommand)
  ON_COMMAND_RANGE(CMainFrame::kDisconnectConnectionFirst,
                   CMainFrame::kDisconnectConnectionFirst + CMainFrame::kDisconnectConnectionCount - 1,
                   OnDisconnectConnection)
  ON_UPDATE_COMMAND_UI_RANGE(CMainFrame::kDisconnectConnectionFirst,
                             CMainFrame::kDisconnectConnectionFirst + CMainFrame::kDisconnectConnectionCount - 1,
                             OnUpdateFrameCommand)
  ON_COMMAND_RANGE(32860, 32862, OnRoutedCommand)
  ON_UPDATE_COMMAND_UI_RANGE(32860, 32862, OnUpdateRoutedCommand)
  ON_COMMAND_RANGE(32870, 32874, OnNoActionRange)
  ON_UPDATE_COMMAND_UI_RANGE(32870, 32874, OnUpdateFrameCommand)
  ON_UPDATE_COMMAND_UI(32875, OnUpdateFrameCommand)
  ON_COMMAND_RANGE(30120, 30125, OnNoActionRange)
  ON_UPDATE_COMMAND_UI_RANGE(30120, 30125, OnUpdateFrameCommand)
  ON_MESSAGE(kDeviceBarSelected, OnDeviceBarSelect)
  ON_MESSAGE(kDeviceBarRightClick, OnDeviceBarContextMenu)
  ON_MESSAGE(kDeviceBarExpanded, OnDeviceBarItemExpanded)
  ON_MESSAGE(kMsgTreeF2, OnTreeF2)
  ON_MESSAGE(kDeviceBarLabelNamed, OnPhonebookLabelEdited)
  ON_MESSAGE(kDeviceBarLabelCancelled, OnPhonebookLabelCancelled)
  ON_MESSAGE(kDeviceBarDeleting, OnDeviceBarItemDeleted)
  ON_MESSAGE(kMsgTreeF5, OnDeviceBarRefresh)
  ON_MESSAGE(kMsgNimbaraErrorCleared, OnNimbaraErrorCleared)
  ON_MESSAGE(kMsgFrameNotice, OnFrameNotice)
  ON_MESSAGE(kMsgBringToFront, OnBringToFront)
  ON_MESSAGE(kMsgNoAction, OnNoActionMessage)
  ON_MESSAGE(kMsgStartupComplete, OnStartupComplete)
  ON_MESSAGE(WM_IDLEUPDATECMDUI, OnIdleUpdateCmdUI)
END_MESSAGE_MAP()

LRESULT CMainFrame::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SYSCOMMAND:
      OnSysCommand(static_cast<UINT>(wParam), lParam);
      return 0;
    case WM_ACTIVATEAPP:
      if (m_closing) return 0;
      break;
    case WM_NOTIFY: {
      const auto* notify = reinterpret_cast<const NMHDR*>(lParam);
      LRESULT result = 0;
      if (notify && notify->code == TTN_NEEDTEXTW &&
          OnToolTipText(0, const_cast<NMHDR*>(notify), &result)) {
        return result;
      }
      break;
    }
    default:
      if (const UINT changed = VisualManagerChangedMessage(); changed != 0 && message == changed) {
        return OnVisualManagerChanged(wParam, lParam);
      }
      break;
  }
  return CFrameWndEx::WindowProc(message, wParam, lParam);
}

KxXmlConfigKovraGuest* CMainFrame::GetGuestConfig() const {
  return dynamic_cast<KxXmlConfigKovraGuest*>(m_config.get());
}

BOOL CMainFrame::PreCreateWindow(CREATESTRUCTW& cs) { return CFrameWndEx::PreCreateWindow(cs); }
BOOL CMainFrame::LoadFrame(UINT resourceId, DWORD style, CWnd* parent, CCreateContext* context) {
  return CFrameWndEx::LoadFrame(resourceId, style, parent, context);
}
void CMainFrame::OnUpdateFrameTitle(BOOL) {}
bool CMainFrame::CreateControl() { return false; }
unsigned CMainFrame::OpenControlThread(void*) { return 0; }
void CMainFrame::CloseConnection(CISabrel*) {}
void CMainFrame::InitDataFolders() {}
CString CMainFrame::GetFMCacheIniPath() const { return {}; }
void CMainFrame::SaveConfigurationIfNeeded() {}
const std::string& CMainFrame::PrivateTempFolder() { return m_privateTemp; }
int CMainFrame::OnCreate(LPCREATESTRUCT create) { return CFrameWnd::OnCreate(create); }
LRESULT CMainFrame::OnStartupComplete(WPARAM, LPARAM) { return 1; }
void CMainFrame::OnSize(UINT type, int cx, int cy) { CFrameWndEx::OnSize(type, cx, cy); }
void CMainFrame::OnClose() { CFrameWndEx::OnClose(); }
void CMainFrame::OnAppExit() {}
void CMainFrame::OnDestroy() { CFrameWndEx::OnDestroy(); }

void CMainFrame::SetConfig(std::unique_ptr<KxXmlConfig> document, std::string path) {
  m_config = std::move(document);
  m_configPath = std::move(path);
}

bool CMainFrame::CommitConfiguration(const void* pendingChange, int, int) {
  if (!m_config || pendingChange) return false;

  // What the document holds before the views store into it: a refused commit puts it
  // back, so that the pages' reload shows what is stored and not the values that failed.
  std::vector<char> before(64 * 1024);
  std::size_t length = 0;
  DWORD written = m_config->WriteText(before.data(), before.size(), &length, 0);
  if (written == 0x10001 && length > before.size()) {
    before.resize(length);
    written = m_config->WriteText(before.data(), before.size(), &length, 0);
  }
  if (written != 0) return false;
  before.resize(length);
  before.push_back('\0');

  BroadcastStoreToConfig();
  // Saved with protected values, and with protection even when the file was read without:
  // the document holds passwords, and none may go to disk in clear.
  if (m_config->GetWriteEncodingMode() == kKxXmlEncodeNone) {
    m_config->SetWriteEncodingMode(kKxXmlEncodeSecret);
  }
  if (m_configPath.empty() || m_config->WriteFile(m_configPath.c_str(), kKxXmlValueRecord) != 0) {
    m_config->LoadText(before.data());
    return false;
  }
  BroadcastConfigCommitted();
  return true;
}

void CMainFrame::AddOptionsView(CBaseView* view) {
  if (view && std::find(m_views.begin(), m_views.end(), view) == m_views.end()) m_views.push_back(view);
}

void CMainFrame::RemoveOptionsView(CBaseView* view) {
  m_views.erase(std::remove(m_views.begin(), m_views.end(), view), m_views.end());
}

void CMainFrame::BroadcastLoadFromConfig() {
  if (!m_config) return;
  for (CBaseView* view : m_views) view->LoadFromConfig(m_config.get());
}

void CMainFrame::BroadcastStoreToConfig() {
  if (!m_config) return;
  for (CBaseView* view : m_views) view->StoreToConfig(m_config.get());
}

void CMainFrame::BroadcastExternalConfigChange() {
  for (CBaseView* view : m_views) {
    // A view that keeps its edits (the user said No, or it is hidden and asks later) must
    // not be loaded over them.
    if (view->OnExternalConfigChange() == 0 && m_config) view->LoadFromConfig(m_config.get());
  }
}

void CMainFrame::BroadcastConfigCommitted() {
  if (!m_config) return;
  for (CBaseView* view : m_views) view->OnConfigCommitted(m_config.get());
}

void CMainFrame::BroadcastConfigNotify(void* notification) {
  for (CBaseView* view : m_views) view->OnConfigNotify(notification);
}

void CMainFrame::BroadcastConfigurationMode(DWORD flags, DWORD reserved) {
  for (CBaseView* view : m_views) view->SetConfigurationMode(flags, reserved);
}

void CMainFrame::LocalizeViews(CResourceManager& resources) {
  for (CBaseView* view : m_views) view->LocalizePage(resources);
}
