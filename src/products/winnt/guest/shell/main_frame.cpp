// The main frame's construction, window creation, start-up completion, data folders and
// shutdown, and the closing of one connection.
#include "products/winnt/guest/shell/main_frame.h"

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

BEGIN_MESSAGE_MAP(CMainFrame, CFrameWndEx)
  ON_WM_CREATE()
  ON_WM_SIZE()
  ON_WM_CLOSE()
  ON_WM_DESTROY()
END_MESSAGE_MAP()

KxXmlConfigKovraGuest* CMainFrame::GetGuestConfig() const {
  return dynamic_cast<KxXmlConfigKovraGuest*>(m_config.get());
}

BOOL CMainFrame::PreCreateWindow(CREATESTRUCTW& cs) { return CFrameWndEx::PreCreateWindow(cs); }
BOOL CMainFrame::LoadFrame(UINT resourceId, DWORD style, CWnd* parent, CCreateContext* context) {
  return CFrameWndEx::LoadFrame(resourceId, style, parent, context);
}
void CMainFrame::OnUpdateFrameTitle(BOOL) {}
BOOL CMainFrame::CreateNavigationBar() { return FALSE; }
TNavigationBarTabView* CMainFrame::CreateNavigationPage(UINT, int, int) { return nullptr; }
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
