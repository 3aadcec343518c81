#pragma once
// The control's side of containment: a base for a windowed control that a container
// embeds. It answers IOleObject, IOleInPlaceObject, IOleInPlaceActiveObject and
// IOleControl (and IOleWindow); the derived class supplies IUnknown (reference count and
// QueryInterface, asking QueryContainmentInterface for these faces) and its window.
//
// In-place activation asks the client site (IOleInPlaceSite, the Ex form when offered)
// whether it may activate, tells it, takes the frame and rectangle from GetWindowContext
// and has the derived class make its window as a child of the site's window there. UI
// activation tells the site, takes the focus and makes the control the frame's active
// object; UI deactivation undoes that. In-place deactivation destroys the window. The
// derived window's procedure reports focus changes and its destruction (OnControlFocus,
// OnControlWindowDestroyed), so a container that destroys its window, or a focus that
// moves elsewhere, leaves the states right.
//
// All of it runs on the GUI thread.

#include "platform/ui/ole_interfaces.h"

namespace pgr::ui {

class PGR_UI_API OleControlBase : public IOleObject,
                                  public IOleInPlaceObjectWindowless,
                                  public IOleInPlaceActiveObject,
                                  public IOleControl {
 public:
  // ---- IOleObject ----
  HRESULT SetClientSite(IOleClientSite* site) override;
  HRESULT GetClientSite(IOleClientSite** site) override;
  HRESULT SetHostNames(LPCOLESTR containerApp, LPCOLESTR containerObject) override;
  HRESULT Close(DWORD saveOption) override;
  HRESULT SetMoniker(DWORD which, IMoniker* moniker) override;
  HRESULT GetMoniker(DWORD assign, DWORD which, IMoniker** out) override;
  HRESULT InitFromData(IOleDataObject* data, BOOL creation, DWORD reserved) override;
  HRESULT GetClipboardData(DWORD reserved, IOleDataObject** out) override;
  HRESULT DoVerb(LONG verb, MSG* msg, IOleClientSite* site, LONG index, HWND parent,
                 const RECT* position) override;
  HRESULT EnumVerbs(IEnumOLEVERB** out) override;
  HRESULT Update() override;
  HRESULT IsUpToDate() override;
  HRESULT GetUserClassID(CLSID* clsid) override;
  HRESULT GetUserType(DWORD form, LPOLESTR* type) override;
  HRESULT SetExtent(DWORD aspect, SIZEL* size) override;
  HRESULT GetExtent(DWORD aspect, SIZEL* size) override;
  HRESULT Advise(IAdviseSink* sink, DWORD* cookie) override;
  HRESULT Unadvise(DWORD cookie) override;
  HRESULT EnumAdvise(IEnumSTATDATA** out) override;
  HRESULT GetMiscStatus(DWORD aspect, DWORD* status) override;
  HRESULT SetColorScheme(LOGPALETTE* palette) override;

  // ---- IOleWindow ----
  HRESULT GetWindow(HWND* hwnd) override;
  HRESULT ContextSensitiveHelp(BOOL enterMode) override;

  // ---- IOleInPlaceObject ----
  HRESULT InPlaceDeactivate() override;
  HRESULT UIDeactivate() override;
  HRESULT SetObjectRects(const RECT* position, const RECT* clip) override;
  HRESULT ReactivateAndUndo() override;

  // ---- IOleInPlaceObjectWindowless: the control always has its own window, so the
  // container's window messages are never its own (S_FALSE, *result 0) and it has no drop
  // target for the container to call (E_NOTIMPL). QueryContainmentInterface leaves this
  // face to the derived class. ----
  HRESULT OnWindowMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  HRESULT GetDropTarget(IOleDropTarget** target) override;

  // ---- IOleInPlaceActiveObject ----
  // Offers the key to OnTranslateKey; what it leaves goes to the site's
  // IOleControlSite::TranslateAccelerator, whose answer is returned.
  HRESULT TranslateAccelerator(MSG* msg) override;
  HRESULT OnFrameWindowActivate(BOOL activate) override;
  HRESULT OnDocWindowActivate(BOOL activate) override;
  HRESULT ResizeBorder(const RECT* border, IOleInPlaceUIWindow* window, BOOL frameWindow) override;
  HRESULT EnableModeless(BOOL enable) override;

  // ---- IOleControl ----
  HRESULT GetControlInfo(CONTROLINFO* info) override;
  HRESULT OnMnemonic(MSG* msg) override;
  HRESULT OnAmbientPropertyChange(DISPID id) override;
  HRESULT FreezeEvents(BOOL freeze) override;

  // ---- for the derived class ----

  // The client site the container set (no reference added), or null.
  IOleClientSite* ClientSite() const { return clientSite_; }
  HWND ControlWindow() const { return window_; }
  bool InPlaceActive() const { return inPlaceActive_; }
  bool UIActive() const { return uiActive_; }
  // FreezeEvents nesting: events should not fire while above 0.
  int EventsFrozen() const { return freezeCount_; }
  // The ambient property from the site's IDispatch (*value VT_EMPTY on failure).
  HRESULT GetAmbientProperty(DISPID id, VARIANT* value) const;
  // Whether the site is a desktop container (ole_site.h's IsDesktopContainerSite).
  bool SiteIsDesktopContainer() const;

 protected:
  // Extent 5080 x 5080 HIMETRIC (2 x 2 inches) until set.
  OleControlBase(REFCLSID clsid, DWORD miscStatus);
  virtual ~OleControlBase();
  OleControlBase(const OleControlBase&) = delete;
  OleControlBase& operator=(const OleControlBase&) = delete;

  // The IUnknown of the derived object, for the faces of this base.
  virtual IUnknown* ControllingUnknown() = 0;
  // Answers the faces of this base (with a reference) or returns false.
  bool QueryContainmentInterface(REFIID iid, void** object);

  // Makes the control's window: a WS_CHILD window of `parent` at `position`. Null fails
  // the activation.
  virtual HWND CreateControlWindow(HWND parent, const RECT& position) = 0;
  // The key path of the control's accelerator translation: true when it used the key.
  virtual bool OnTranslateKey(const MSG& msg) { (void)msg; return false; }
  // An ambient property changed (DISPID_UNKNOWN: several).
  virtual void OnAmbientChanged(DISPID id) { (void)id; }

  // From the derived window procedure: WM_SETFOCUS (true) and WM_KILLFOCUS (false). The
  // site hears of it (IOleControlSite::OnFocus); a focus gained UI-activates the control,
  // a focus lost UI-deactivates it.
  void OnControlFocus(bool gained);
  // From the derived window procedure's WM_DESTROY: the window is gone, and with it the
  // in-place activation.
  void OnControlWindowDestroyed();

 private:
  HRESULT ActivateInPlace(IOleClientSite* site, HWND parent, const RECT* position);
  HRESULT ActivateUI();
  void EndInPlaceState();

  CLSID clsid_;
  DWORD miscStatus_;
  SIZEL extent_{5080, 5080};
  IOleClientSite* clientSite_ = nullptr;
  IOleControlSite* controlSite_ = nullptr;
  IOleInPlaceSite* inPlaceSite_ = nullptr;
  bool inPlaceSiteEx_ = false;
  IOleInPlaceFrame* frame_ = nullptr;
  IOleInPlaceUIWindow* document_ = nullptr;
  HWND window_ = nullptr;
  RECT position_{};
  bool inPlaceActive_ = false;
  bool uiActive_ = false;
  bool destroyingWindow_ = false;
  int freezeCount_ = 0;
};

}  // namespace pgr::ui
