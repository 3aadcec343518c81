#include "platform/ui/afx_app.h"

#include "platform/ui/afx_menu.h"

#include "platform/sys/module.h"
#include "platform/ui/afx_cmdui.h"
#include "platform/ui/afx_ddx.h"
#include "platform/ui/focus.h"
#include "platform/ui/message.h"
#include "platform/ui/modal.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/resource.h"

namespace {

CWinApp* g_app = nullptr;
HINSTANCE g_resourceHandle = nullptr;

// The layer's own prompts, for programs whose resources do not carry them.
const WCHAR* BuiltInPrompt(UINT id) {
  switch (id) {
    case AFX_IDP_PARSE_INT:
      return u"Please enter an integer.";
    case AFX_IDP_PARSE_REAL:
      return u"Please enter a number.";
    case AFX_IDP_PARSE_UINT:
      return u"Please enter a positive integer.";
    default:
      return nullptr;
  }
}

}  // namespace

IMPLEMENT_DYNAMIC(CWinApp, CCmdTarget)

CWinApp::CWinApp(const WCHAR* appName) : m_strAppName(appName) {
  m_hInstance = static_cast<HINSTANCE>(GetModuleHandleW(nullptr));
  g_app = this;
}

CWinApp::~CWinApp() {
  if (g_app == this) g_app = nullptr;
}

BOOL CWinApp::InitInstance() { return TRUE; }

int CWinApp::ExitInstance() { return m_exitCode; }

BOOL CWinApp::OnIdle(LONG count) {
  if (count <= 0) {
    // Bars show their commands' states as of now: they answer the idle update.
    if (m_pMainWnd != nullptr && m_pMainWnd->m_hWnd != nullptr && m_pMainWnd->IsWindowVisible()) {
      m_pMainWnd->SendMessage(WM_IDLEUPDATECMDUI, TRUE, 0);
      m_pMainWnd->SendMessageToDescendants(WM_IDLEUPDATECMDUI, TRUE, 0, TRUE, TRUE);
    }
    return TRUE;
  }
  AfxDeleteTempMap();
  AfxDeleteTempMenuMap();
  return FALSE;
}

BOOL CWinApp::PreTranslateMessage(MSG* msg) {
  if (AfxPreTranslateMessage(msg)) return TRUE;
  if (m_pMainWnd && m_pMainWnd->m_hWnd) {
    // The main window sees what its own chain did not already offer it.
    const HWND root = msg->hwnd ? GetAncestor(msg->hwnd, GA_ROOT) : nullptr;
    if (root != m_pMainWnd->m_hWnd && m_pMainWnd->PreTranslateMessage(msg)) return TRUE;
  }
  return FALSE;
}

namespace {
bool AppPreTranslate(void* context, MSG* msg) {
  return static_cast<CWinApp*>(context)->PreTranslateMessage(msg) != FALSE;
}
}  // namespace

int CWinApp::Run() {
  MSG msg{};
  // Keys typed through Qt pass the same pre-translation as those taken from the queue.
  const pgr::ui::LoopPreTranslateScope loop(&AppPreTranslate, this);
  for (;;) {
    LONG idleCount = 0;
    while (!PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
      if (!OnIdle(idleCount++)) break;
    }
    if (!PumpMessage()) break;
  }
  return ExitInstance();
}

BOOL CWinApp::PumpMessage() {
  MSG msg{};
  const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
  if (got == 0) {
    m_exitCode = static_cast<int>(msg.wParam);
    return FALSE;
  }
  if (got != -1 && !PreTranslateMessage(&msg)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return TRUE;
}

CWinApp* AfxGetApp() { return g_app; }

CWnd* AfxGetMainWnd() { return g_app ? g_app->m_pMainWnd : nullptr; }

HINSTANCE AfxGetInstanceHandle() {
  return g_app && g_app->m_hInstance ? g_app->m_hInstance
                                     : static_cast<HINSTANCE>(GetModuleHandleW(nullptr));
}

HINSTANCE AfxGetResourceHandle() {
  return g_resourceHandle ? g_resourceHandle : AfxGetInstanceHandle();
}

void AfxSetResourceHandle(HINSTANCE instance) { g_resourceHandle = instance; }

BOOL AfxPreTranslateMessage(MSG* msg) {
  for (HWND hwnd = msg->hwnd; hwnd && IsWindow(hwnd);) {
    if (CWnd* wnd = CWnd::FromHandlePermanent(hwnd)) {
      if (wnd->PreTranslateMessage(msg)) return TRUE;
    }
    if (!(GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_CHILD)) break;
    hwnd = GetParent(hwnd);
  }
  return FALSE;
}

namespace {
HWND MessageBoxOwner() {
  CWnd* main = AfxGetMainWnd();
  if (main && main->m_hWnd && IsWindowEnabled(main->m_hWnd)) return main->m_hWnd;
  // A disabled main window means a modal loop runs: its window is the natural owner.
  if (HWND modal = pgr::ui::CurrentModalWindow()) return modal;
  return GetActiveWindow();
}
}  // namespace

int AfxMessageBox(const WCHAR* text, UINT type, UINT /*helpId*/) {
  const CString caption = g_app ? g_app->m_strAppName : CString();
  return MessageBoxW(MessageBoxOwner(), text ? text : u"", caption.GetString(), type);
}

int AfxMessageBox(UINT textId, UINT type, UINT helpId) {
  CString text;
  if (!text.LoadString(textId)) {
    if (const WCHAR* prompt = BuiltInPrompt(textId)) text = prompt;
  }
  pgr::ui::SetNextMessageBoxTextId(textId);
  return AfxMessageBox(text.GetString(), type, helpId == static_cast<UINT>(-1) ? textId : helpId);
}
