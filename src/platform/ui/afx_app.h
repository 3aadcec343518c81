#pragma once
// The MFC-like application object and the program-wide helpers: the one CWinApp of the
// process, the instance and resource modules, the message loop with pre-translation, and
// AfxMessageBox.

#include "platform/ui/afx_string.h"
#include "platform/ui/afx_wnd.h"
#include "platform/ui/ui_types.h"

class PGR_UI_API CWinApp : public CCmdTarget {
  DECLARE_DYNAMIC(CWinApp)

 public:
  // The process has one application object: constructing it makes it AfxGetApp()'s
  // answer until it is destroyed.
  explicit CWinApp(const WCHAR* appName = nullptr);
  ~CWinApp() override;
  CWinApp(const CWinApp&) = delete;
  CWinApp& operator=(const CWinApp&) = delete;

  HINSTANCE m_hInstance = nullptr;
  CWnd* m_pMainWnd = nullptr;
  CString m_strAppName;
  // How the program shows its main window at start (SW_*): SW_SHOWNORMAL unless the
  // program decides otherwise (hidden 0, minimised 6).
  int m_nCmdShow = SW_SHOWNORMAL;

  // TRUE to run the loop; base: TRUE.
  virtual BOOL InitInstance();
  // The process's exit code; base: the WM_QUIT code the loop ended with.
  virtual int ExitInstance();
  // Retrieves and dispatches until WM_QUIT, each message first offered to
  // PreTranslateMessage; idle time runs OnIdle with a rising count until it returns
  // FALSE. Returns ExitInstance().
  virtual int Run();
  // Takes one message from the queue (waiting for one) and dispatches it after
  // PreTranslateMessage; FALSE when it was WM_QUIT (its code kept for ExitInstance).
  virtual BOOL PumpMessage();
  // Base: the CWnd chain from the message's window up to its top-level window (each
  // PreTranslateMessage, innermost first), then the main window's.
  virtual BOOL PreTranslateMessage(MSG* msg);
  // Base: count 0 sends WM_IDLEUPDATECMDUI (wParam TRUE) to the main window, when it is
  // visible, and to its permanent descendants, and asks for more idle time; from count 1
  // the temporary wrappers are deleted and no more is asked.
  virtual BOOL OnIdle(LONG count);

 protected:
  int m_exitCode = 0;
};

PGR_UI_API CWinApp* AfxGetApp();
PGR_UI_API CWnd* AfxGetMainWnd();
// The application's instance, else the program's module.
PGR_UI_API HINSTANCE AfxGetInstanceHandle();
// The module whose resource tables dialogs, strings and images come from; the instance
// unless set.
PGR_UI_API HINSTANCE AfxGetResourceHandle();
PGR_UI_API void AfxSetResourceHandle(HINSTANCE instance);

// The CWnd chain of the message's window (innermost first, up to its top-level window):
// TRUE when one of them consumed the message.
PGR_UI_API BOOL AfxPreTranslateMessage(MSG* msg);

// A message box owned by the main window (else the active window), captioned with the
// application's name. MB_* type; returns IDOK...
PGR_UI_API int AfxMessageBox(const WCHAR* text, UINT type = 0, UINT helpId = 0);
// The text is the string `textId` of the resource module, else the layer's own prompt of
// that id (the data-exchange prompts); the modal hook sees `textId`.
PGR_UI_API int AfxMessageBox(UINT textId, UINT type = 0, UINT helpId = static_cast<UINT>(-1));
