#pragma once
// Control containment for CWnd objects: a window object whose window is an embedded
// control's own window, created by the control's class id.
//
// CreateControl makes the control through the COM runtime (CoCreateInstance), gives it a
// site in the parent window before it is initialised (the site's Attach: client site
// first, then InitNew), activates it in place at the rectangle, so that the control makes
// its window as a child of the parent, and then ties this object to that window: the
// window gets the id and the window name, and it is shown only with WS_VISIBLE. Keys that
// reach the window go first to the control's accelerator translation, then, as the control
// gives them back, to OnControlKey; a key neither uses goes on to the window's ancestors
// (the frame's accelerators). Destroying the window closes the control and lets it go.
//
// The GUI thread only.

#include "platform/ui/afx_wnd.h"
#include "platform/ui/ole_interfaces.h"

namespace pgr::ui {
class OleControlSite;
}

class PGR_UI_API CControlHostWnd : public CWnd {
  DECLARE_DYNAMIC(CControlHostWnd)

 public:
  CControlHostWnd() = default;
  ~CControlHostWnd() override;

  // FALSE when this object has a window already, the parent has none, the class is not
  // registered or the control cannot be embedded or activated; nothing is left behind.
  // GetLastCreateResult tells why.
  BOOL CreateControl(REFCLSID clsid, const WCHAR* windowName, DWORD style, const RECT& rect,
                     CWnd* parent, UINT id);
  HRESULT GetLastCreateResult() const { return lastResult_; }

  // The control's IUnknown (no reference added), null without a control.
  IUnknown* GetControlUnknown() const;
  // The site in the parent window (null without a control).
  pgr::ui::OleControlSite* GetControlSite() const { return site_; }

  // A key the control gave back: TRUE when the container used it. Base: FALSE, so the
  // key goes on to the ancestors.
  virtual BOOL OnControlKey(const MSG& msg, DWORD modifiers);

  BOOL PreTranslateMessage(MSG* msg) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  static bool KeyFromSite(void* context, const MSG& msg, DWORD modifiers);
  // Closes the control and releases the site.
  void CloseControl();

  pgr::ui::OleControlSite* site_ = nullptr;
  HRESULT lastResult_ = S_OK;
};
