#pragma once
// The container's side of control containment: one site per embedded control.
//
// A site lives in a container window of the GUI thread and offers the control what it
// calls on: IOleClientSite, IOleInPlaceSiteEx (so IOleInPlaceSite and IOleWindow),
// IOleControlSite, the ambient properties through IDispatch, IServiceProvider and a small
// IOleContainer; the in-place frame it hands out through GetWindowContext records the
// control's active object. The container drives the control through the site: attach
// (the client site is set before InitNew), in-place activation with a rectangle in the
// container's client coordinates (the control makes its window as a child of the container
// window there), UI activation with the focus, moves, key offers, deactivation and close.
//
// Desktop container: a site answers the service SID_PgrDesktopContainer (ole_interfaces.h)
// unless told not to, so a control can tell a desktop program from a scripting host that
// places it in a page (a scripting site turns the service off).
//
// All of it runs on the GUI thread. Sites are reference counted; Create gives the first
// reference.

#include <map>

#include "platform/ui/ole_interfaces.h"

namespace pgr::ui {

class PGR_UI_API OleControlSite final : public IOleClientSite,
                                        public IOleInPlaceSiteEx,
                                        public IOleControlSite,
                                        public IDispatch,
                                        public IServiceProvider,
                                        public IOleContainer {
 public:
  // A site in `container`; null for a window that is not one. One reference.
  static OleControlSite* Create(HWND container);

  // ---- container side ----

  // Whether the site answers the desktop-container service (default: yes).
  void SetDesktopContainer(bool offer) { desktopContainer_ = offer; }
  bool DesktopContainer() const { return desktopContainer_; }
  // Sets an ambient property (a copy is kept) and tells an attached control.
  HRESULT SetAmbientProperty(DISPID id, const VARIANT& value);

  // Takes a reference to the control and makes this its client site, then initialises a
  // control that has IPersistStreamInit with InitNew. E_NOINTERFACE when it has no
  // IOleObject; E_UNEXPECTED when a control is attached already.
  HRESULT Attach(IUnknown* control);
  // CoCreateInstance by class id, then Attach.
  HRESULT CreateControl(REFCLSID clsid);
  // In-place activation at `rect` (client coordinates of the container): the control
  // makes its child window there. OLE_E_NOCONNECTION without a control.
  HRESULT InPlaceActivate(const RECT& rect);
  // In-place activation too when needed; the control takes the focus.
  HRESULT UIActivate(const RECT& rect);
  // Moves the control (IOleInPlaceObject::SetObjectRects).
  HRESULT SetRect(const RECT& rect);
  // Offers a key message to the UI-active control first (its accelerator translation);
  // S_OK when it used the key, S_FALSE when the container should handle it.
  HRESULT OfferKey(MSG* msg);
  // UI and in-place deactivation: the control's window goes.
  HRESULT Deactivate();
  // Deactivates, closes the control without saving, takes the client site back and lets
  // the control go. Nothing to do without a control.
  HRESULT Close();

  IUnknown* Control() const { return control_; }
  HWND Container() const { return container_; }
  // The control's window while it is in-place active, else null.
  HWND ControlWindow() const;
  RECT Rect() const { return rect_; }
  bool InPlaceActive() const { return inPlaceActive_; }
  bool UIActive() const { return uiActive_; }
  // What the control last said through IOleControlSite::OnFocus.
  bool ControlHasFocus() const { return controlHasFocus_; }
  // The control's active object as set on the site's frame (null when none).
  IOleInPlaceActiveObject* ActiveObject() const { return activeObject_; }

  // Keys the control gives back (IOleControlSite::TranslateAccelerator) go here; true
  // means handled (S_OK to the control). Without a handler they are left (S_FALSE).
  using KeyHandler = bool (*)(void* context, const MSG& msg, DWORD modifiers);
  void SetKeyHandler(KeyHandler handler, void* context) {
    keyHandler_ = handler;
    keyContext_ = context;
  }

  // ---- IUnknown ----
  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // ---- IOleClientSite ----
  HRESULT SaveObject() override;
  HRESULT GetMoniker(DWORD assign, DWORD which, IMoniker** out) override;
  HRESULT GetContainer(IOleContainer** out) override;
  HRESULT ShowObject() override;
  HRESULT OnShowWindow(BOOL show) override;
  HRESULT RequestNewObjectLayout() override;

  // ---- IOleWindow, IOleInPlaceSite(Ex) ----
  HRESULT GetWindow(HWND* hwnd) override;
  HRESULT ContextSensitiveHelp(BOOL enterMode) override;
  HRESULT CanInPlaceActivate() override;
  HRESULT OnInPlaceActivate() override;
  HRESULT OnUIActivate() override;
  HRESULT GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document,
                           RECT* position, RECT* clip, OLEINPLACEFRAMEINFO* info) override;
  HRESULT Scroll(SIZE extent) override;
  HRESULT OnUIDeactivate(BOOL undoable) override;
  HRESULT OnInPlaceDeactivate() override;
  HRESULT DiscardUndoState() override;
  HRESULT DeactivateAndUndo() override;
  HRESULT OnPosRectChange(const RECT* position) override;
  HRESULT OnInPlaceActivateEx(BOOL* noRedraw, DWORD flags) override;
  HRESULT OnInPlaceDeactivateEx(BOOL noRedraw) override;
  HRESULT RequestUIActivate() override;

  // ---- IOleControlSite ----
  HRESULT OnControlInfoChanged() override;
  HRESULT LockInPlaceActive(BOOL lock) override;
  HRESULT GetExtendedControl(IDispatch** out) override;
  HRESULT TransformCoords(POINTL* himetric, POINTF* container, DWORD flags) override;
  HRESULT TranslateAccelerator(MSG* msg, DWORD modifiers) override;
  HRESULT OnFocus(BOOL gotFocus) override;
  HRESULT ShowPropertyFrame() override;

  // ---- IDispatch: the ambient properties (get only) ----
  HRESULT GetTypeInfoCount(UINT* count) override;
  HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
  HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid,
                        DISPID* ids) override;
  HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params,
                 VARIANT* result, EXCEPINFO* exception, UINT* argError) override;

  // ---- IServiceProvider ----
  HRESULT QueryService(REFGUID service, REFIID iid, void** object) override;

  // ---- IOleContainer ----
  HRESULT ParseDisplayName(IBindCtx* context, LPOLESTR name, ULONG* eaten,
                           IMoniker** out) override;
  HRESULT EnumObjects(DWORD flags, IEnumUnknown** out) override;
  HRESULT LockContainer(BOOL lock) override;

 private:
  class Frame;
  explicit OleControlSite(HWND container);
  ~OleControlSite();
  void SetActiveObject(IOleInPlaceActiveObject* object);

  ULONG refs_ = 1;
  HWND container_;
  Frame* frame_;
  IUnknown* control_ = nullptr;
  IOleObject* oleObject_ = nullptr;
  IOleInPlaceActiveObject* activeObject_ = nullptr;
  RECT rect_{};
  bool inPlaceActive_ = false;
  bool uiActive_ = false;
  bool controlHasFocus_ = false;
  bool desktopContainer_ = true;
  KeyHandler keyHandler_ = nullptr;
  void* keyContext_ = nullptr;
  std::map<DISPID, VARIANT> ambient_;
};

// Whether the client site is a desktop container: it answers SID_PgrDesktopContainer
// through IServiceProvider. False for a null site.
PGR_UI_API bool IsDesktopContainerSite(IOleClientSite* site);

}  // namespace pgr::ui
