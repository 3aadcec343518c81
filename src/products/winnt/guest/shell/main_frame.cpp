// The main frame's construction, window creation, start-up completion, data folders and
// shutdown, and the closing of one connection.
#include "products/winnt/guest/shell/main_frame.h"
#include "products/winnt/guest/framework/dlg_status_multi.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "lib/base/q3hlp_thread.h"
#include "lib/kx/kx_guest_config.h"
#include "lib/kx/kx_guest_config_access.h"
#include "lib/kx/kx_trace_opener.h"
#include "lib/kx/kx_xml_doctypes.h"
#include "lib/kx/kx_xml_protected.h"
#include "platform/com/com_types.h"
#include "platform/sys/codepage.h"
#include "platform/sys/error.h"
#include "platform/sys/folders.h"
#include "platform/sys/registry.h"
#include "platform/sys/single_instance.h"
#include "platform/sys/sync.h"
#include "platform/sys/ui_language.h"
#include "platform/ui/afx_cmdui.h"
#include "platform/ui/afx_outlookbar.h"
#include "platform/ui/beep.h"
#include "platform/ui/message.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/paint.h"
#include "platform/ui/remote_window.h"
#include "platform/ui/timer.h"
#include "platform/ui/window.h"
#include "products/control/com/sabrel_face.h"
#include "products/winnt/guest/framework/base_view.h"
#include "products/winnt/guest/framework/drop_target.h"
#include "products/winnt/guest/framework/guest_language.h"
#include "products/winnt/guest/framework/guest_settings.h"
#include "products/winnt/guest/framework/resource_manager.h"
#include "products/winnt/guest/panes/dlg_action_nimbara.h"
#include "products/winnt/guest/shell/frm_remote_control.h"
#include "products/winnt/guest/shell/pgr_guest_app.h"

namespace {
CMainFrame* g_mainFrame = nullptr;
}  // namespace

namespace {

namespace fs = std::filesystem;

CMainFrame::InstanceWait g_instanceWait = nullptr;
SabrelOpenResult::ThreadStart g_openThreadStart = nullptr;
CMainFrame::NimbaraLogOn g_nimbaraLogOn = nullptr;
CMainFrame::StartupCompleteHook g_startupCompleteHook = nullptr;
bool g_controlOptional = false;

constexpr WCHAR kFrameClassName[] = u"PgrGuestClass";
// "Local\Event" followed by the window class: one instance per user session.
constexpr WCHAR kInstanceEventName[] = u"Local\\EventPgrGuestClass";
constexpr int kInstanceLookTries = 100;
constexpr DWORD kInstanceLookPause = 200;
constexpr UINT kControlId = 10101;
// How long the frame's end waits for an Open still running.
constexpr auto kOpenEndWait = std::chrono::seconds(30);


// The application's values sit in the program key itself, where the ribbon's handlers
// keep theirs.
int ProfileInt(const WCHAR* entry, int fallback) {
  return static_cast<int>(ReadGuestValue(entry, static_cast<DWORD>(fallback)));
}

void WriteProfileValue(const WCHAR* entry, int value) {
  WriteGuestValue(entry, static_cast<DWORD>(value));
}

// A folder's text as the frame keeps it: UTF-8 with a closing separator; empty stays empty.
KxString FolderText(const fs::path& folder) {
  if (folder.empty()) return KxString();
  std::string text = folder.string();
  if (text.back() != '/') text += '/';
  return KxString(text.c_str(), true);
}

KxString JoinText(const KxString& folder, const char* name) {
  if (folder.IsEmpty()) return KxString();
  return KxString((std::string(folder.GetUtf8()) + name).c_str(), true);
}

fs::path PathOf(const KxString& text) { return text.IsEmpty() ? fs::path() : fs::path(text.GetUtf8()); }

bool ConfigFlag(const KxXmlConfig* document, std::int32_t tag, std::int32_t attribute,
                bool fallback) {
  if (document == nullptr) return fallback;
  const std::int32_t path[2] = {kKxGuestTagConfiguration, tag};
  return KxXmlConfigGetFlag2(document, path, attribute, fallback);
}

constexpr std::int32_t kGuestHideWhenMinimized = 119;
constexpr std::int32_t kGuestMinimized = 121;

// Moves a folder's content into another (made when missing), never over what is there,
// and removes the source when it is empty then. Failures are ignored.
void MoveFolderContent(const fs::path& from, const fs::path& to) {
  std::error_code error;
  if (from.empty() || to.empty() || !fs::is_directory(from, error)) return;
  fs::create_directories(to, error);
  if (!fs::exists(to, error) || fs::equivalent(from, to, error)) return;
  for (const fs::directory_entry& entry : fs::directory_iterator(from, error)) {
    const fs::path target = to / entry.path().filename();
    if (fs::exists(fs::symlink_status(target, error))) continue;
    fs::rename(entry.path(), target, error);
    if (error) {
      // Another file system: copy, then remove what was copied.
      error.clear();
      fs::copy(entry.path(), target, fs::copy_options::recursive, error);
      if (!error) fs::remove_all(entry.path(), error);
    }
  }
  if (fs::is_empty(from, error)) fs::remove(from, error);
}

void CopyFileIfMissing(const fs::path& from, const fs::path& to) {
  std::error_code error;
  if (from.empty() || to.empty() || !fs::is_regular_file(from, error)) return;
  if (fs::exists(fs::symlink_status(to, error))) return;
  fs::create_directories(to.parent_path(), error);
  fs::copy_file(from, to, fs::copy_options::skip_existing, error);
}

}  // namespace

CMainFrame* GetMainFrame() { return g_mainFrame; }

IMPLEMENT_DYNCREATE(CMainFrame, CFrameWndEx)

void CMainFrame::SetInstanceWaitForTesting(InstanceWait wait) { g_instanceWait = wait; }
void CMainFrame::SetOpenThreadStartForTesting(SabrelOpenResult::ThreadStart start) {
  g_openThreadStart = start;
}
void CMainFrame::SetControlOptionalForTesting(bool optional) { g_controlOptional = optional; }
void CMainFrame::SetNimbaraLogOnHook(NimbaraLogOn hook) { g_nimbaraLogOn = hook; }
void CMainFrame::SetStartupCompleteHook(StartupCompleteHook hook) { g_startupCompleteHook = hook; }

std::string CMainFrame::SharedConfigFolderPath() {
  const char* given = std::getenv("PGR_SHARED_CONFIG_DIR");
  if (given != nullptr && given[0] == '/') return given;
  return "/etc/pelgar";
}

std::string CMainFrame::InventoryTempFolder() {
  const fs::path cache = pgr::sys::ProductFolder(pgr::sys::Folder::Cache);
  if (cache.empty()) return std::string();
  return (cache / "Pelgar").string();
}

std::string CMainFrame::GetConfigFilePath() const { return KxGuestConfigPath(); }

CMainFrame::CMainFrame() {
  g_mainFrame = this;
  ConnectNavigationPanes();
  // 3. The title of the window and of the notification icon.
  CString title;
  title.LoadString(AFX_IDS_APP_TITLE);
  const int titleLength = std::min(title.GetLength(), 299);
  std::copy_n(title.GetString(), titleLength, m_title);
  m_title[titleLength] = 0;

  // 4. The computer's name for the hosted-service requests; empty when it cannot be read.
  char host[1024] = {};
  if (gethostname(host, sizeof host - 1) == 0) m_hostName = KxString(host, true);

  // 5. The folders.
  m_sharedConfigFolder = FolderText(SharedConfigFolderPath());
  m_cacheFolder = FolderText(pgr::sys::ProductFolder(pgr::sys::Folder::Cache));
  m_dataFolder = FolderText(pgr::sys::ProductFolder(pgr::sys::Folder::Data));
  m_inventoryFolderDefault = JoinText(m_dataFolder, "Inventory/");
  SetInventoryFolder(m_inventoryFolderDefault);
  m_phonebookFolderDefault = JoinText(m_dataFolder, "Phonebook/");
  SetPhonebookFolder(m_phonebookFolderDefault);
  m_recordingFolderDefault = JoinText(m_dataFolder, "SessionRecording/");
  SetSessionRecordingFolder(m_recordingFolderDefault);
  m_scriptFolderDefault = JoinText(m_dataFolder, "Script/");
  SetScriptFolder(m_scriptFolderDefault);
  m_nimbaraFolder = JoinText(m_dataFolder, "Nimbara/");
  m_directoryFolder = JoinText(m_dataFolder, "AD/");
  std::error_code error;
  for (const KxString* folder : {&m_nimbaraFolder, &m_directoryFolder}) {
    if (!folder->IsEmpty()) fs::create_directories(PathOf(*folder), error);
  }

  // 6. and 7. The first run of a user, and the connection defaults' own name.
  InitDataFolders();
  const std::string properties = GetConnectionPropertiesPath(false);
  const std::string defaults = GetConnectionPropertiesPath(true);
  if (!properties.empty() && fs::exists(properties, error) && !fs::exists(defaults, error)) {
    fs::rename(properties, defaults, error);
  }

  // 8. The configuration: the user's own file, where the first run put it.
  m_config.reset();
  m_configPath = GetConfigFilePath();
  LoadConfiguration();
  SaveConfigurationIfNeeded();

  // 9.
  m_closing = false;
  m_ownProcessId = 0;
  m_control = nullptr;
  m_openResult.Reset();

  // 10. One trace log for the program and the engine it hosts.
  if (InitTraceLog() == 0) CloseTraceLog();

  // 11. The history sections the dialogs keep their lists in.
  if (auto* app = dynamic_cast<CPgrGuestApp*>(AfxGetApp())) {
    for (const WCHAR* section : {u"History\\Run Program", u"History\\Send Message"}) {
      HKEY key = nullptr;
      const CString path = app->GetSectionKey(section);
      if (RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS &&
          RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                          nullptr) != ERROR_SUCCESS) {
        key = nullptr;
      }
      if (key != nullptr) RegCloseKey(key);
    }
  }

  // 12. Is another instance running? Its window may not be there yet while it starts.
  m_instanceEvent = pgr::sys::CreateInstanceLock(kInstanceEventName);
  if (m_instanceEvent == nullptr) {
    const DWORD why = GetLastError();
    if (why == ERROR_ALREADY_EXISTS || why == ERROR_ACCESS_DENIED) {
      for (int attempt = 0; attempt < kInstanceLookTries; ++attempt) {
        m_otherInstance = FindWindowW(kFrameClassName, nullptr);
        if (m_otherInstance != nullptr) break;
        if (g_instanceWait != nullptr) {
          g_instanceWait(kInstanceLookPause);
        } else {
          Sleep(kInstanceLookPause);
        }
      }
    }
  }

  CPgrGuestApp* app = GetGuestApp();
  if (m_otherInstance == nullptr) {
    // 13. The language.
    m_languageChoice = ProfileInt(u"Language", 0);
    m_uiLanguage = GuestLanguageStartup(static_cast<LANGID>(m_languageChoice));
    CString text;
    text.LoadString(20236);
    CPgrGuestApp::SetSplashText(text);
  } else {
    // 14. The running instance takes over.
    if (app != nullptr) {
      app->SetSecondInstance(true);
      if (app->Arguments().count == 0) ::PostMessageW(m_otherInstance, kMsgBringToFront, 0, 0);
    }
    m_closing = true;
  }
}

CMainFrame::~CMainFrame() {
  m_closing = true;
  EndNimbaraWorker();
  if (m_multiStatus != nullptr) {
    if (m_multiStatus->m_hWnd) m_multiStatus->DestroyWindow();
    delete m_multiStatus;
    m_multiStatus = nullptr;
  }
  m_trayIcon.RemoveIcon();
  if (m_instanceEvent != nullptr) {
    CloseHandle(m_instanceEvent);
    m_instanceEvent = nullptr;
  }
  CloseTraceLog();
  // The program's own temporary files: never the shared temporary folder's.
  RemovePrivateTempFolder();
  if (m_control != nullptr) {
    CISabrel::DestroyAndDelete(m_control);
    m_control = nullptr;
  }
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
  ON_MESSAGE(kMsgWaitCancelled, OnWaitCancelled)
  ON_MESSAGE(kMsgFrameNotice, OnFrameNotice)
  ON_MESSAGE(kMsgBringToFront, OnBringToFront)
  ON_MESSAGE(kMsgNoAction, OnNoActionMessage)
  ON_MESSAGE(kMsgStartupComplete, OnStartupComplete)
  ON_MESSAGE(WM_IDLEUPDATECMDUI, OnIdleUpdateCmdUI)
  ON_COMMAND_RANGE(CMainFrame::kDisconnectConnectionMoreFirst, CMainFrame::kDisconnectConnectionMoreFirst + CMainFrame::kDisconnectConnectionMoreCount - 1, OnDisconnectConnection)
  ON_UPDATE_COMMAND_UI_RANGE(CMainFrame::kDisconnectConnectionMoreFirst, CMainFrame::kDisconnectConnectionMoreFirst + CMainFrame::kDisconnectConnectionMoreCount - 1, OnUpdateFrameCommand)
  ON_MESSAGE(kMsgConnectFailed, OnConnectFailedMessage)
  ON_MESSAGE(kMsgMessageComposed, OnMessageComposed)
  ON_MESSAGE(kStatusWindowCloseMessage, OnMultiStatusCloseRequest)
  ON_MESSAGE(WM_COPYDATA, OnCopyData)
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

BOOL CMainFrame::PreCreateWindow(CREATESTRUCTW& cs) {
  if (!CFrameWndEx::PreCreateWindow(cs)) return FALSE;
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof existing;
  if (!GetClassInfoExW(AfxGetInstanceHandle(), kFrameClassName, &existing)) {
    // A copy of the default frame class under the name other instances look for.
    WNDCLASSEXW base{};
    base.cbSize = sizeof base;
    if (cs.lpszClass == nullptr ||
        !GetClassInfoExW(AfxGetInstanceHandle(), cs.lpszClass, &base)) {
      base = WNDCLASSEXW{};
      base.style = CS_DBLCLKS;
      base.lpfnWndProc = &DefWindowProcW;
      base.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    }
    WNDCLASSW copy{};
    copy.style = base.style;
    copy.lpfnWndProc = base.lpfnWndProc != nullptr ? base.lpfnWndProc : &DefWindowProcW;
    copy.hInstance = AfxGetInstanceHandle();
    copy.hIcon = LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(100));
    copy.hCursor = base.hCursor;
    copy.hbrBackground = base.hbrBackground;
    copy.lpszClassName = kFrameClassName;
    if (!RegisterClassW(&copy)) return FALSE;
  }
  cs.style &= ~static_cast<LONG>(WS_CAPTION);
  cs.lpszClass = kFrameClassName;
  if (ConfigFlag(m_config.get(), kKxGuestTagGeneral, kGuestMinimized, false)) {
    if (CWinApp* app = AfxGetApp()) {
      app->m_nCmdShow =
          ConfigFlag(m_config.get(), kKxGuestTagGeneral, kGuestHideWhenMinimized, true) ? SW_HIDE
                                                                                       : SW_MINIMIZE;
    }
  }
  return TRUE;
}

BOOL CMainFrame::LoadFrame(UINT resourceId, DWORD style, CWnd* parent, CCreateContext* context) {
  return CFrameWndEx::LoadFrame(resourceId, style, parent, context);
}

void CMainFrame::OnUpdateFrameTitle(BOOL) {
  CString title;
  title.LoadString(AFX_IDS_APP_TITLE);
  const int length = std::min(title.GetLength(), 299);
  std::copy_n(title.GetString(), length, m_title);
  m_title[length] = 0;
  m_trayIcon.SetTooltip(m_title);
  if (m_hWnd != nullptr) SetWindowText(m_title);
}

bool CMainFrame::CreateControl() {
  auto* wrapper = new CISabrel(static_cast<CISabrelHelper*>(this));
  BOOL created = FALSE;
  try {
    created = wrapper->Create(u"LumawebCtrl", nullptr, WS_CHILD, RECT{0, 0, 150, 50}, this,
                              kControlId, nullptr);
  } catch (...) {
    MessageBeep(static_cast<UINT>(-1));
    created = FALSE;
  }
  if (!created || wrapper->Control() == nullptr) {
    CISabrel::DestroyAndDelete(wrapper);
    return false;
  }
  m_control = wrapper;
  BSTR version = nullptr;
  if (SUCCEEDED(m_control->Control()->get_Version(&version)) && version != nullptr) {
    m_controlVersion = CString(std::u16string_view(version, SysStringLen(version)));
  }
  SysFreeString(version);
  // The open result ends the start-up's wait whatever happens: a thread that cannot
  // start sets it to a failure at once.
  m_openResult.Reset();
  m_openResult.Start(m_control->Control(),
                     g_openThreadStart != nullptr ? g_openThreadStart : &Q3HlpBeginThread);
  return true;
}

unsigned CMainFrame::OpenControlThread(void* frame) {
  auto* self = static_cast<CMainFrame*>(frame);
  std::atomic<LONG> result{SabrelOpenResult::kPending};
  SabrelOpenResult::RunOpen(self != nullptr && self->m_control != nullptr
                                ? self->m_control->Control()
                                : nullptr,
                            &result);
  return static_cast<unsigned>(result.load());
}

void CMainFrame::CloseConnection(CISabrel* control) {
  TGuestConnectionListItem* record = control != nullptr ? FindConnection(control) : nullptr;
  if (record == nullptr || record->closing) return;
  SaveChatFont(control);
  record->closing = 1;
  // Dialogs still asking about this connection end; their handlers find it closing.
  if (CDialog* confirm = std::exchange(record->confirmDialog, nullptr);
      confirm && confirm->m_hWnd) {
    confirm->EndDialog(1);
  }
  if (CDialog* logon = std::exchange(record->logonDialog, nullptr); logon && logon->m_hWnd) {
    logon->EndDialog(2);
  }
  // The close waits for the engine with the messages running: the frame's own close may
  // run meanwhile and, finding the connection closing, go (deleting itself) without it.
  auto* remote = dynamic_cast<CFrmRemoteControl*>(record->remoteFrame);
  const HWND remoteWindow = remote != nullptr ? remote->m_hWnd : nullptr;
  const bool remoteDeletesItself = remote != nullptr && remote->m_bAutoDelete;
  if (control->Control() != nullptr) {
    LONG closed = 0;
    control->Control()->Close(&closed);
  }
  // Close may have run the control's events: the record is looked up again.
  record = FindConnection(control);
  if (record == nullptr) return;
  if (remoteWindow != nullptr && remoteDeletesItself && record->remoteFrame == remote &&
      CWnd::FromHandlePermanent(remoteWindow) != remote) {
    record->remoteFrame = nullptr;
  }
  NotifyConnectionClosed(record);
  CloseConnectionWait(record);
  if (record->multiple) {
    UpdateMultiConnectionStatus(record, LoadUiString(20031), -1, kStatusRowClosed);
  }
  record->hostedClient.reset();
  CWnd* frame = std::exchange(record->remoteFrame, nullptr);
  RemoveConnectionRecord(control);
  // The control's window is a child of the frame: it goes first.
  CISabrel::DestroyAndDelete(control);
  DestroyUnshownFrame(frame);
}

void CMainFrame::DestroyUnshownFrame(CWnd* frame) {
  auto* remote = dynamic_cast<CFrmRemoteControl*>(frame);
  if (remote == nullptr || remote->m_destroying) return;
  if (remote->m_hWnd == nullptr) {
    delete remote;  // made, but its window never was
    return;
  }
  if (!remote->IsWaitingForFirstScreen()) return;
  const BOOL deletesItself = remote->m_bAutoDelete;
  remote->DestroyWindow();
  if (!deletesItself) delete remote;
}

void CMainFrame::InitDataFolders() {
  std::error_code error;
  const std::string configFile = GetConfigFilePath();
  if (configFile.empty() || fs::exists(configFile, error)) return;
  const fs::path shared = PathOf(m_sharedConfigFolder);
  MoveFolderContent(PathOf(m_cacheFolder) / "Inventory", PathOf(m_inventoryFolderDefault));
  MoveFolderContent(shared / "PhoneBook", PathOf(m_phonebookFolderDefault));
  MoveFolderContent(shared / "Nimbara", PathOf(m_nimbaraFolder));
  CopyFileIfMissing(shared / "guest.xml", configFile);
  const std::string defaults = GetConnectionPropertiesPath(true);
  if (!defaults.empty()) CopyFileIfMissing(shared / "ConProp.xml", defaults);
}

CString CMainFrame::GetFMCacheIniPath() const {
  return CString(pgr::sys::Utf8ToUtf16String(std::string(m_cacheFolder.GetUtf8()) + "FMCache.ini"));
}

void CMainFrame::SaveConfigurationIfNeeded() {
  // A document read with values that are not yet in the user's protected form asks to be
  // written again; a file the user cannot write stays as it is.
  if (!m_config || m_configPath.empty() || m_config->GetUnboundSecretsRead() == 0) return;
  if (access(m_configPath.c_str(), W_OK) != 0) return;
  m_config->WriteFile(m_configPath.c_str(), kKxXmlValueRecord);
}

const std::string& CMainFrame::PrivateTempFolder() {
  if (!m_privateTemp.empty()) return m_privateTemp;
  fs::path base = pgr::sys::ProductFolder(pgr::sys::Folder::Runtime);
  std::error_code error;
  if (base.empty()) base = fs::temp_directory_path(error);
  if (base.empty() || error) return m_privateTemp;
  std::string pattern = (base / "guest-XXXXXX").string();
  // mkdtemp makes the folder 0700 and unique to this process.
  if (mkdtemp(pattern.data()) == nullptr) return m_privateTemp;
  m_privateTemp = pattern;
  return m_privateTemp;
}

void CMainFrame::RemovePrivateTempFolder() {
  if (m_privateTemp.empty()) return;
  std::error_code error;
  fs::remove_all(m_privateTemp, error);
  m_privateTemp.clear();
}

int CMainFrame::OnCreate(LPCREATESTRUCT create) {
  // 1.
  if (CFrameWndEx::OnCreate(create) == -1) return -1;

  // 3. A later instance hands its command line to the running one and ends. (Another
  // user's instance is never found, so there is no refused hand-over to recover from.)
  if (m_otherInstance != nullptr) {
    CPgrGuestApp::HideSplash();
    auto block = std::make_unique<GuestHandOverBlock>();
    if (CPgrGuestApp* app = GetGuestApp()) block->arguments = app->Arguments();
    COPYDATASTRUCT copy{0, static_cast<DWORD>(sizeof(GuestHandOverBlock)), block.get()};
    ::SendMessageW(m_otherInstance, WM_COPYDATA, reinterpret_cast<WPARAM>(m_hWnd),
                   reinterpret_cast<LPARAM>(&copy));
    PostMessage(WM_COMMAND, ID_APP_EXIT, 0);
    return -1;
  }
  // Later instances find this window by its class.
  pgr::ui::ShareWindowWithOtherInstances(m_hWnd);

  // 4.
  const int look = ProfileInt(u"ApplicationLook", 30038);
  OnApplicationLook(look == 30041 ? 30037 : static_cast<UINT>(look));

  // 5. The ribbon's window, then its structure.
  m_ribbon.EnablePrintPreview(FALSE);
  if (m_ribbon.m_hWnd == nullptr) m_ribbon.Create(this, 0x50002800, 0xE806);
  CreateRibbon();

  // 6.
  if (m_closing) {
    if (CPgrGuestApp* app = GetGuestApp()) app->CloseSplash();
    return 0;
  }

  // 7.
  m_ribbon.ShowCategory(3, FALSE);
  if (look == 30041) OnApplicationLook(30041);
  FillLanguageBox();
  if (m_uiLanguage != 1033) LocalizeRibbon();

  // 8. The status bar with its message element and the hosted-service state element.
  if (!m_statusBar.Create(this, 0x50008200, 0xE801)) return -1;
  m_statusBar.AddElement(new CMFCRibbonStatusBarPane(51, u"", TRUE), u"");
  {
    CString text, largest;
    text.LoadString(11040);
    largest.LoadString(11041);
    HICON icon = nullptr;
    CResourceManager::Instance().LoadIcon(204, icon);
    m_serviceStatusPane = new CMFCRibbonStatusBarPane(55, text, TRUE, icon, largest);
    m_statusBar.AddExtendedElement(m_serviceStatusPane, text, FALSE);
    m_serviceStatusShown = false;
  }

  // 9. Docking: top, right and bottom (the layer docks without the smart markers).
  EnableAutoHidePanes(CBRS_ALIGN_ANY);
  EnableDocking(CBRS_ALIGN_TOP | CBRS_ALIGN_RIGHT | CBRS_ALIGN_BOTTOM);

  // 10.
  if (!CreateNavigationBar() || !CreateMessageBar()) return -1;
  EnableDocking(CBRS_ALIGN_TOP | CBRS_ALIGN_RIGHT | CBRS_ALIGN_BOTTOM | CBRS_ALIGN_LEFT);
  ModifyStyle(0, FWS_PREFIXTITLE);

  // 11.
  {
    CString text;
    text.LoadString(20237);
    CPgrGuestApp::SetSplashText(text);
  }

  // 12. The notification icon, kept only when the window hides into it.
  {
    HICON icon = nullptr;
    CResourceManager::Instance().LoadIcon(205, icon);
    m_trayIcon.CreateIcon(nullptr, kMsgTrayCallback, m_title, icon, 106, 106);
    m_trayIcon.SetIconList(205, 206);
    if (!ConfigFlag(m_config.get(), kKxGuestTagGeneral, kGuestHideWhenMinimized, true)) {
      m_trayIcon.RemoveIcon();
    }
  }

  // 13.
  if (m_ribbon.GetCategory(1) != nullptr) ActivateRibbonCategory(1);

  // 14.
  if (!CreateControl() && !g_controlOptional) return -1;

  // 15.
  if (ProfileInt(u"RibbonMinimized", 0) != 0 && m_ribbon.m_hWnd != nullptr) {
    m_ribbon.SetMinimized(TRUE);
    ::RedrawWindow(m_ribbon.m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
  }

  // 16. The command line's check only decides whether the window starts minimised or
  // hidden.
  ParseCommandLine(true);

  // 17.
  PostMessage(kMsgStartupComplete, 0, 0);
  return 0;
}

LRESULT CMainFrame::OnStartupComplete(WPARAM, LPARAM) {
  if (m_startupComplete || m_startupWaiting) return 1;
  // 1. Phonebook files dropped on the Remote Control tab's tree.
  if (m_remoteControlTab != nullptr && m_remoteControlTab->deviceBar.m_hWnd != nullptr) {
    m_remoteControlTab->deviceBar.RegisterDropTarget(&m_remoteControlTab->deviceBar,
                                                     GetPhoneBookTreeClipboardFormat());
  }
  // 2. The control opens on its own thread; the window stays alive meanwhile and the
  // rest of start-up runs once the result is there.
  if (m_control != nullptr && m_openResult.Pending()) {
    m_startupWaiting = true;
    SetTimer(kStartupWaitTimer, kStartupWaitPeriod, &CMainFrame::StartupWaitTick);
    return 1;
  }
  FinishStartup();
  return 1;
}

void CMainFrame::StartupWaitTick(HWND hwnd, UINT, UINT_PTR id, DWORD) {
  CMainFrame* frame = GetMainFrame();
  if (frame == nullptr || frame->m_hWnd != hwnd) {
    ::KillTimer(hwnd, id);
    return;
  }
  if (frame->m_control != nullptr && frame->m_openResult.Pending()) return;
  ::KillTimer(hwnd, id);
  frame->m_startupWaiting = false;
  frame->FinishStartup();
}

void CMainFrame::FinishStartup() {
  // 3.
  SetUiLanguageId(m_uiLanguage);
  SetThreadUILanguage(m_uiLanguage);
  m_ownProcessId = GetCurrentProcessId();
  // 4.
  if (m_config) {
    for (TNavigationBarTabView* tab : {m_remoteControlTab, m_configurationTab}) {
      if (tab != nullptr) tab->deviceBar.LoadViews(m_config.get());
    }
  }
  // 5.
  {
    CString text;
    text.LoadString(20238);
    CPgrGuestApp::SetSplashText(text);
  }
  // 6.
  if (m_remoteControlTab != nullptr && m_remoteControlTab->nimbaraPane != nullptr) {
    if (g_nimbaraLogOn != nullptr) {
      g_nimbaraLogOn(m_remoteControlTab->nimbaraPane);
    } else {
      m_remoteControlTab->nimbaraPane->LogOnAndRefresh();
    }
  }
  // 7.
  SetTimer(1000, 1000, nullptr);
  // 8.
  if (CPgrGuestApp* app = GetGuestApp()) app->CloseSplash();
  // 9. The command line, then the start requests it queued.
  ParseCommandLine(false);
  ProcessStartRequests();
  // 10.
  if (ConfigFlag(m_config.get(), kKxGuestTagManager, kKxGuestRunWizard, false)) RunConfigWizard();
  m_startupComplete = true;
  if (g_startupCompleteHook != nullptr) g_startupCompleteHook(this);
}

void CMainFrame::OnSize(UINT type, int cx, int cy) {
  // Three passes: the ribbon, the bars and the view settle only after the third.
  CFrameWndEx::OnSize(type, cx, cy);
  CFrameWndEx::OnSize(type, cx, cy);
  CFrameWndEx::OnSize(type, cx, cy);
}

void CMainFrame::OnClose() {
  if (CloseGate()) return;
  CFrameWndEx::OnClose();
}

void CMainFrame::OnAppExit() {
  m_closing = true;
  PostMessage(WM_CLOSE, 0, 0);
}

void CMainFrame::OnDestroy() {
  // 1.
  m_closing = true;
  KillTimer(kStartupWaitTimer);
  m_startupWaiting = false;
  // 2. An Open still running on its thread would leave the engine up with nobody to close
  // it (and its threads running while the library goes): its result is waited for first,
  // the window kept serving, since the control may call back into this thread meanwhile.
  if (m_control != nullptr && m_openResult.Pending()) {
    const auto deadline = std::chrono::steady_clock::now() + kOpenEndWait;
    while (m_openResult.Pending() && std::chrono::steady_clock::now() < deadline) {
      PumpPendingMessages();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  if (m_control != nullptr) {
    if (m_openResult.Opened() && m_control->Control() != nullptr) {
      LONG closed = 0;
      m_control->Control()->Close(&closed);
    }
    CISabrel::DestroyAndDelete(m_control);
    m_control = nullptr;
  }
  // 3.
  WriteProfileValue(u"RibbonMinimized", m_ribbon.IsMinimized() ? 1 : 0);
  // 4. Unsaved settings of the Remote Control tab.
  if (m_remoteControlTab != nullptr && m_remoteControlTab->modified) {
    CString format, text;
    format.LoadString(20042);
    const CString tabTitle(m_remoteControlTab->title.IsEmpty() ? "" : m_remoteControlTab->title.GetUtf8());
    text.Format(format, tabTitle.GetString());
    CString caption;
    caption.LoadString(20371);
    if (::MessageBoxW(m_hWnd, text, caption, MB_YESNO | MB_ICONEXCLAMATION) == IDYES) {
      SaveConfiguration(m_remoteControlTab);
    }
  }
  // 5.
  if (m_inventoryTab != nullptr) {
    auto& records = m_inventoryTab->inventoryRecords;
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
      CInventoryTreeItem* record = *it;
      if (record == nullptr) continue;
      delete record->Document();
      record->attachment = nullptr;
      delete record;
    }
    records.clear();
  }
  // 6.
  if (m_navigationBar.m_hWnd != nullptr) {
    CMFCOutlookBarTabCtrl* tabs = m_navigationBar.GetUnderlyingWindow();
    WriteProfileValue(u"NavigationTab", tabs != nullptr ? tabs->GetActiveTab() : 0);
    if (m_tabViews.size() >= 3 && m_tabViews[2]) {
      CDeviceBar& bar = m_tabViews[2]->deviceBar;
      const int section = bar.GetActiveSection();
      WriteProfileValue(u"NavigationRDTabGroup", section);
      const int position = section >= 0 ? bar.GetSelectedPosition(section) : -1;
      if (position >= 0) {
        int page = position;
        if (section == 0) {
          page = 0;
          for (int kind = 0; kind < 3; ++kind) {
            if (m_tabViews[2]->pageKindPositions[kind] == position) page = kind;
          }
        }
        WriteProfileValue(u"NavigationRDTabPage", page);
      }
    }
  }
  // 7.
  m_config.reset();
  // 8. The temporary inventory files of the product's own folder.
  {
    std::error_code error;
    const std::string folder = InventoryTempFolder();
    if (!folder.empty()) {
      for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() >= 12 && name.compare(0, 9, "Inventory") == 0 &&
            name.compare(name.size() - 4, 4, ".xml") == 0 && entry.is_regular_file(error)) {
          fs::remove(entry.path(), error);
        }
      }
    }
  }
  // 9. (The 100 ms pause before the base's end waited for nothing the layer needs.)
  CFrameWndEx::OnDestroy();
}


void CMainFrame::SetConfig(std::unique_ptr<KxXmlConfig> document, std::string path) {
  m_config = std::move(document);
  m_configPath = std::move(path);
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
