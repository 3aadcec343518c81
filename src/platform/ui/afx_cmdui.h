#pragma once
// Command states: the CCmdUI that ON_UPDATE_COMMAND_UI handlers fill (enabled, checked,
// radio mark, text), and the idle update that asks every bar for its commands' states.
//
// A bar (ribbon, tool bar, status bar) makes one CCmdUI per element and calls DoUpdate
// with its frame as the target: the frame routes the question as it routes the command
// itself (active view, the view's document and its template, the frame, the
// application), and the first state handler found answers unless it calls
// ContinueRouting. With disableIfNoHandler a command nobody answers is enabled exactly
// when some target has a handler for the command itself. Derived classes apply the state
// to their element by overriding the four setters; the base applies it to m_pOther when
// set (a window: enabled, button check, text) and otherwise only records it.
//
// The idle update: when the application's message queue runs dry, CWinApp::OnIdle(0)
// sends WM_IDLEUPDATECMDUI (wParam TRUE: disable commands without handlers) to the
// visible main window and to its permanent descendants; bars answer it by updating their
// elements. All of this runs on the GUI thread.

#include "platform/ui/afx_string.h"
#include "platform/ui/afx_wnd.h"

inline constexpr UINT WM_IDLEUPDATECMDUI = 0x0363;

class PGR_UI_API CCmdUI {
 public:
  CCmdUI() = default;
  virtual ~CCmdUI() = default;
  CCmdUI(const CCmdUI&) = delete;
  CCmdUI& operator=(const CCmdUI&) = delete;

  UINT m_nID = 0;            // the command
  UINT m_nIndex = 0;         // the element's position in its bar
  CWnd* m_pOther = nullptr;  // the window that shows the command, if any
  // Set by Enable: DoUpdate's "no handler" rule leaves a state handler's choice alone.
  BOOL m_bEnableChanged = FALSE;
  BOOL m_bContinueRouting = FALSE;

  virtual void Enable(BOOL on = TRUE);
  // 0 clear, 1 checked, 2 indeterminate.
  virtual void SetCheck(int check = 1);
  virtual void SetRadio(BOOL on = TRUE);
  virtual void SetText(const WCHAR* text);
  // Called by a state handler that leaves the answer to the next target on the route.
  void ContinueRouting() { m_bContinueRouting = TRUE; }

  // Asks the target for the state of m_nID (see the top of this header). TRUE when a
  // state handler answered.
  BOOL DoUpdate(CCmdTarget* target, BOOL disableIfNoHandler);
};

// A CCmdUI that keeps what the handlers set: what a command's state ended as, for
// callers that draw elements of their own and for the check before a command runs.
class PGR_UI_API CCmdUIState : public CCmdUI {
 public:
  explicit CCmdUIState(UINT id = 0) { m_nID = id; }

  void Enable(BOOL on = TRUE) override;
  void SetCheck(int check = 1) override;
  void SetRadio(BOOL on = TRUE) override;
  void SetText(const WCHAR* text) override;

  BOOL m_bEnabled = TRUE;
  int m_nCheck = 0;
  BOOL m_bRadio = FALSE;
  CString m_strText;
  BOOL m_bCheckChanged = FALSE;
  BOOL m_bRadioChanged = FALSE;
  BOOL m_bTextChanged = FALSE;
};
