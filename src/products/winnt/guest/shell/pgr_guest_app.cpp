// The application object, its document template, document and view, the about box and
// the message pump of long synchronous steps.
#include "products/winnt/guest/shell/pgr_guest_app.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "lib/kx/kx_guest_config.h"
#include "lib/kx/kx_xml_protected.h"
#include "platform/com/apartment.h"
#include "platform/gdi/gdi.h"
#include "platform/sys/codepage.h"
#include "platform/sys/ini.h"
#include "platform/sys/registry.h"
#include "platform/ui/filedlg.h"
#include "platform/ui/message.h"
#include "platform/ui/monitor.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/shell.h"
#include "platform/ui/window.h"
#include "products/winnt/guest/config/config_download_dialogs.h"
#include "products/winnt/guest/framework/composition_switch.h"
#include "products/winnt/guest/framework/drop_target.h"
#include "products/winnt/guest/framework/splash_screen.h"
#include "products/winnt/guest/framework/window_desktop.h"
#include "products/winnt/guest/shell/guest_shell.h"
#include "products/winnt/guest/shell/main_frame.h"

namespace {

constexpr char16_t kProgramLink[] = u"zovodudozud://";
constexpr int kProgramLinkLength = 14;
constexpr UINT kCopyrightYear = 2026;
constexpr UINT kSplashTimeoutMs = 10000;

// The start-up configuration download's state lives as long as the process.
ConfigDownloadState g_startupDownload;

CPgrGuestApp::AboutHook g_aboutHook = nullptr;
CPgrGuestDoc::FileDialogHook g_fileDialogHook = nullptr;

char16_t FoldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? c - u'A' + u'a' : c; }

// The digits of one part, padded on the left with zeros to `width`.
CString PaddedPart(const CString& part, int width) {
  CString text = part;
  while (text.GetLength() < width) text = CString(u"0") + text;
  return text;
}

}  // namespace

const char16_t kGuestVersionText[] = u"1.00 (0001) linux-1";

void CopyArgumentsToBlock(const std::vector<std::u16string>& arguments, GuestArgumentBlock& block,
                          int* tooLong) {
  block = GuestArgumentBlock{};
  int skipped = 0;
  for (const std::u16string& argument : arguments) {
    if (block.count >= kGuestArgumentSlots) break;
    if (argument.size() > static_cast<size_t>(kGuestArgumentSlotUnits - 1)) {
      ++skipped;
      continue;
    }
    std::copy(argument.begin(), argument.end(), block.slots[block.count]);
    ++block.count;
  }
  if (tooLong != nullptr) *tooLong = skipped;
}

bool FirstArgumentIsLink(const GuestArgumentBlock& block) {
  if (block.count < 1) return false;
  const char16_t* first = block.slots[0];
  for (int i = 0; i < kProgramLinkLength; ++i) {
    if (FoldAscii(first[i]) != kProgramLink[i]) return false;
  }
  return true;
}

CString ShortVersionText(const CString& version) {
  const int close = version.ReverseFind(u')');
  return close < 0 ? version : version.Left(close + 1);
}

CString FormatComponentVersion(const CString& version) {
  CString parts[4];
  int part = 0;
  for (int i = 0; i < version.GetLength() && part < 4; ++i) {
    const WCHAR c = version.GetString()[i];
    if (c == u'.') {
      ++part;
      continue;
    }
    parts[part] += CString(c);
  }
  CString text = parts[0];
  text += u".";
  text += PaddedPart(parts[1], 2);
  text += u" (";
  text += parts[2];
  text += PaddedPart(parts[3], 3);
  text += u")";
  return text;
}

COLORREF LookBackgroundColor(UINT look) {
  switch (look) {
    case 30037: return RGB(233, 241, 248);
    case 30038: return RGB(245, 245, 245);
    case 30039: return RGB(242, 242, 250);
    case 30040: return RGB(228, 231, 238);
    case 30041: return RGB(251, 253, 255);
    default: return static_cast<COLORREF>(GetSysColor(COLOR_BTNFACE));
  }
}

// ---- CPgrGuestApp --------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CPgrGuestApp, CWinAppEx)

BEGIN_MESSAGE_MAP(CPgrGuestApp, CWinAppEx)
  ON_COMMAND(ID_APP_ABOUT, OnAppAbout)
  ON_COMMAND(32789, OnAppAbout)
  ON_COMMAND(32783, OnHelp)
  ON_COMMAND(32784, OnSupport)
  ON_COMMAND(32785, OnKnowledgebase)
  ON_COMMAND(ID_FILE_NEW, OnFileNew)
  ON_COMMAND(ID_FILE_OPEN, OnFileOpen)
END_MESSAGE_MAP()

CPgrGuestApp* GetGuestApp() { return dynamic_cast<CPgrGuestApp*>(AfxGetApp()); }

CPgrGuestApp::CPgrGuestApp() {
  // Every aspect of a restart by the session manager; the restart's own argument is
  // ignored by the command line.
  m_restartSupport = 63;
  m_appId = u"Pelgar.Pelgar TQX.PgrGuest.AppID.NoVersion";
}

CPgrGuestApp::~CPgrGuestApp() = default;

void CPgrGuestApp::SetProcessArguments(std::vector<std::u16string> arguments) {
  m_processArguments = std::move(arguments);
}

void CPgrGuestApp::SetAboutHookForTesting(AboutHook hook) { g_aboutHook = hook; }

void CPgrGuestApp::CopyCommandLine(CCommandLineInfo*) {
  CopyArgumentsToBlock(m_processArguments, m_arguments, &m_tooLongArguments);
  if (m_tooLongArguments > 0) {
    std::fprintf(stderr, "PgrGuest: %d argument(s) longer than %d characters left out\n",
                 m_tooLongArguments, kGuestArgumentSlotUnits - 1);
  }
}

void CPgrGuestApp::SetSplashText(const WCHAR* text) {
  CPgrGuestApp* app = GetGuestApp();
  if (app != nullptr && app->m_splash != nullptr) app->m_splash->SetText(text);
}

void CPgrGuestApp::HideSplash() {
  CPgrGuestApp* app = GetGuestApp();
  if (app != nullptr && app->m_splash != nullptr) app->m_splash->Hide();
}

void CPgrGuestApp::CloseSplash() {
  if (m_splash == nullptr) return;
  CWndSplashScreen* splash = m_splash;
  m_splash = nullptr;
  splash->Close();
}

CString CPgrGuestApp::GetSectionKey(const WCHAR* section) const {
  CString key = u"SOFTWARE\\";
  key += m_strRegistryKey;
  key += u"\\";
  key += m_strProfileName;
  key += u"\\";
  key += section;
  key += u"\\";
  return key;
}

CString CPgrGuestApp::SupportUrl() const {
  return GetProfileString(u"Settings", u"SupportUrl", u"https://www.pelgar.com/support");
}

CString CPgrGuestApp::KnowledgebaseUrl() const {
  return GetProfileString(u"Settings", u"KnowledgebaseUrl", u"https://www.pelgar.com/faq");
}

void CPgrGuestApp::PreLoadState() {
  if (GetContextMenuManager() != nullptr) GetContextMenuManager()->AddMenu(21043u, 121u);
}

BOOL CPgrGuestApp::LoadState(CFrameWnd* frame, const WCHAR* section) {
  // The stored divider layout of the panes is never restored: it is dropped before the
  // base reads the workspace.
  CString path = GetRegSectionPath(section != nullptr ? section : u"");
  path += u"DockingManagers\\DockingManager-147";
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_READ | KEY_WRITE, &key) == ERROR_SUCCESS) {
    RegDeleteValueW(key, u"DockingPaneAndPaneDividers");
    RegCloseKey(key);
  }
  return CWinAppEx::LoadState(frame, section);
}

bool GuestDebugMessageBoxes() {
  static const bool on = GetPrivateProfileIntW(u"QUIVEN", u"DebugMessageBoxes", 0, u"Pelgar.ini") != 0;
  return on;
}

BOOL CPgrGuestApp::InitInstance() {
  // The operator's real screens, and the engine services' desktop over them.
  pgr::ui::UseQtScreens();
  InstallGuestWindowDesktop();
  // The ribbon frame draws its own caption: the composition query says "off".
  DisableDesktopComposition();
  // Common controls, ActiveX containment, the taskbar, Rich Edit and GDI+ need no set-up
  // here: the window layer has them from the start.
  CWinAppEx::InitInstance();
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
    AfxMessageBox(50u, MB_OK);
    return FALSE;
  }
  // What the process-wide objects of the program hold before anything runs.
  GuestDebugMessageBoxes();
  RegisterGuestListClipboardFormats();
  CMainFrame::InstallPhonebookMessages();

  SetRegistryKey(u"Pelgar");
  InitContextMenuManager();

  const CString version = ShortVersionText(kGuestVersionText);
  AddDocTemplate(new CPgrDocTemplate(100, RUNTIME_CLASS(CPgrGuestDoc), RUNTIME_CLASS(CMainFrame),
                                     RUNTIME_CLASS(CMainAppViewBase)));

  CCommandLineInfo info;
  CopyCommandLine(&info);

  if (!FirstArgumentIsLink(m_arguments)) {
    auto* splash = new CWndSplashScreen;
    CRect placement;
    int flags = 0;
    int show = 0;
    if (LoadWindowPlacement(placement, flags, show)) splash->CentreOver(placement);
    if (splash->Show(nullptr, u"", version, kSplashTimeoutMs)) {
      m_splash = splash;
    } else {
      splash->Close();
    }
  }

  GuestConfigDownloadUi downloadUi;
  GuestStartupDownloadConfiguration(&g_startupDownload, &downloadUi);

  if (!ProcessShellCommand(info)) return FALSE;

  CMainFrame* frame = GetMainFrame();
  if (frame != nullptr) frame->RestoreNavigationTab();
  if (!m_secondInstance && m_pMainWnd != nullptr) {
    m_pMainWnd->ShowWindow(m_nCmdShow);
    m_pMainWnd->UpdateWindow();
  }
  return TRUE;
}

int CPgrGuestApp::ExitInstance() {
  CloseSplash();
  const int code = CWinAppEx::ExitInstance();
  CMainFrame::RemovePhonebookMessages();
  if (pgr::com::ComInitializeCount() > 0) CoUninitialize();
  return code;
}

void CPgrGuestApp::OnAppAbout() {
  if (g_aboutHook != nullptr) {
    g_aboutHook();
    return;
  }
  CAboutDlg about;
  about.DoModal();
}

void CPgrGuestApp::OnSupport() {
  ShellExecuteW(nullptr, u"open", SupportUrl(), nullptr, nullptr, 0);
}

void CPgrGuestApp::OnKnowledgebase() {
  ShellExecuteW(nullptr, u"open", KnowledgebaseUrl(), nullptr, nullptr, 0);
}

void PumpPendingMessages() {
  CWinApp* app = AfxGetApp();
  MSG msg{};
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
    if (msg.message == WM_QUIT) {
      // Left queued for the loop that owns it.
      break;
    }
    if (app != nullptr) {
      if (!app->PumpMessage()) {
        PostQuitMessage(static_cast<int>(msg.wParam));
        break;
      }
    } else {
      pgr::ui::PumpMessages();
      break;
    }
  }
  if (app == nullptr) return;
  for (LONG count = 0; app->OnIdle(count); ++count) {
  }
}

// ---- the document template, document and view --------------------------------------------

IMPLEMENT_DYNAMIC(CPgrDocTemplate, CSingleDocTemplate)

CPgrDocTemplate::CPgrDocTemplate(UINT resourceId, const CRuntimeClass* documentClass,
                                 const CRuntimeClass* frameClass, const CRuntimeClass* viewClass)
    : CSingleDocTemplate(resourceId, documentClass, frameClass, viewClass) {}

CDocument* CPgrDocTemplate::OpenDocumentFile(const WCHAR* path, BOOL) {
  CDocument* document = CSingleDocTemplate::OpenDocumentFile(path, FALSE);
  if (document != nullptr && path != nullptr) document->SetPathName(path, TRUE);
  return document;
}

IMPLEMENT_DYNCREATE(CPgrGuestDoc, CDocument)

BEGIN_MESSAGE_MAP(CPgrGuestDoc, CDocument)
  ON_COMMAND(ID_FILE_NEW, OnNewConfiguration)
  ON_COMMAND(ID_FILE_OPEN, OnOpenConfiguration)
  ON_COMMAND(ID_FILE_SAVE, OnSaveConfiguration)
  ON_COMMAND(ID_FILE_CLOSE, OnNothing)
  ON_COMMAND(ID_FILE_SAVE_AS, OnNothing)
END_MESSAGE_MAP()

void CPgrGuestDoc::SetFileDialogHookForTesting(FileDialogHook hook) { g_fileDialogHook = hook; }

namespace {

bool ChooseConfigurationFile(bool open, CString& path) {
  if (g_fileDialogHook != nullptr) return g_fileDialogHook(open, path);
  CString filter;
  filter.LoadString(20600);
  // Save passes "noname" as default extension, so that a name typed without one is kept
  // apart from the listed files.
  CFileDialog dialog(open ? TRUE : FALSE, open ? nullptr : u"noname", u".xml",
                     OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, filter, AfxGetMainWnd());
  if (dialog.DoModal() != IDOK) return false;
  path = dialog.GetPathName();
  return true;
}

std::string Utf8Path(const CString& path) { return pgr::sys::Utf16ToUtf8String(path.str()); }

}  // namespace

void CPgrGuestDoc::OnNewConfiguration() {
  CMainFrame* frame = GetMainFrame();
  if (frame == nullptr) return;
  auto document = std::make_unique<KxXmlConfigKovraGuest>();
  if (document->CreateDefault() != 0) return;
  frame->SetConfig(std::move(document), frame->GetConfigPath());
  frame->ApplyConfiguration();
}

void CPgrGuestDoc::OnOpenConfiguration() {
  CMainFrame* frame = GetMainFrame();
  if (frame == nullptr) return;
  CString path;
  if (!ChooseConfigurationFile(true, path)) return;
  auto document = std::make_unique<KxXmlConfigKovraGuest>();
  if (document->Load(Utf8Path(path).c_str()) != 0) return;
  frame->SetConfig(std::move(document), frame->GetConfigPath());
  frame->ApplyConfiguration();
}

void CPgrGuestDoc::OnSaveConfiguration() {
  CMainFrame* frame = GetMainFrame();
  if (frame == nullptr) return;
  CString path;
  if (!ChooseConfigurationFile(false, path)) return;
  KxXmlConfigKovraGuest document;
  if (document.CreateDefault() != 0) return;
  frame->StoreViewsOfActiveTab(&document);
  frame->BroadcastStoreToConfig();
  document.WriteFile(Utf8Path(path).c_str(), kKxXmlValueRecord);
}

IMPLEMENT_DYNCREATE(CMainAppViewBase, CView)

IMPLEMENT_DYNCREATE(CGuestToolTipFixed, CWnd)

BOOL CGuestToolTipFixed::OnShow(NMHDR*, LRESULT* result) {
  if (m_hWnd != nullptr) {
    ::SetWindowPos(m_hWnd, HWND_TOP, 0, 0, 0, 0,
                   SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
  }
  if (result != nullptr) *result = 0;
  return FALSE;
}

// ---- the about box ----------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CAboutDlg, CDlgBaseCfg)

CAboutDlg::CAboutDlg() : CDlgBaseCfg(IDD_ABOUTBOX) {
  CString format;
  format.LoadString(20106);
  m_copyright.Format(format, kCopyrightYear);
  m_guestVersion = ShortVersionText(kGuestVersionText);
  if (CMainFrame* frame = GetMainFrame()) {
    m_componentVersion = FormatComponentVersion(frame->GetControlVersion());
  }
}

void CAboutDlg::BuildControlRecords() {
  CSimpleControl::ClearLayout(m_records);
  m_nStringIdOffset = kControlStringIdOffset;
  m_records.SetRootForTemplate(m_nTemplateId, m_nStringIdOffset);
  for (int id : {IDOK, 4001, 4005, 4007}) {
    CSimpleControl::AddControl(m_records, kRecordSimple, id, {id + m_nStringIdOffset});
  }
}

BOOL CAboutDlg::OnInitDialog() {
  const BOOL result = CDlgBaseCfg::OnInitDialog();
  SetDlgItemText(4000, m_copyright);
  SetDlgItemText(4004, m_guestVersion);
  SetDlgItemText(4006, m_componentVersion);
  return result;
}

LRESULT CAboutDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CLOSE) {
    EndDialog(IDOK);
    return 0;
  }
  return CDlgBaseCfg::WindowProc(message, wParam, lParam);
}
