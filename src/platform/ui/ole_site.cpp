/*
 * Hosts a single control in a container window and answers the control's questions about its
 * surroundings. Attach gives the control this site first and initialises it second; activation
 * then runs a verb, during which the control calls back here to read its rectangle and frame and
 * to report its state. Those callbacks, not the activation methods, set the flags that SetRect,
 * Deactivate and ControlWindow depend on. Close undoes the whole arrangement, after which another
 * control can be attached. The site and its frame share one reference count, and ambient
 * properties are served from a table through Invoke.
 */
#include "platform/ui/ole_site.h"

#include "platform/com/activation.h"
#include "platform/ui/window.h"

namespace pgr::ui {

// The in-place frame a site hands out: it keeps the control's active object; menus,
// borders and the status text are not the control's business here.
class OleControlSite::Frame final : public IOleInPlaceFrame {
 public:
  // A plain back pointer without a reference: the site owns the frame, and counting it would be a
  // cycle.
  explicit Frame(OleControlSite* site) : site_(site) {}
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IOleWindow || iid == IID_IOleInPlaceUIWindow ||
        iid == IID_IOleInPlaceFrame) {
      *object = static_cast<IOleInPlaceFrame*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // Lives as long as its site.
  ULONG AddRef() override { return site_->AddRef(); }
  // May destroy this frame, because the site deletes it when the shared count reaches zero.
  ULONG Release() override { return site_->Release(); }
  // Answers the top-level window above the container, where the site's own GetWindow answers the
  // container itself.
  HRESULT GetWindow(HWND* hwnd) override {
    if (hwnd == nullptr) return E_POINTER;
    *hwnd = GetAncestor(site_->container_, GA_ROOT);
    return *hwnd ? S_OK : E_FAIL;
  }
  HRESULT ContextSensitiveHelp(BOOL) override { return S_OK; }
  HRESULT GetBorder(RECT*) override { return INPLACE_E_NOTOOLSPACE; }
  HRESULT RequestBorderSpace(const RECT*) override { return INPLACE_E_NOTOOLSPACE; }
  // Null means that the control wants no border space, which is the one request that can be
  // granted; a rectangle is refused even when it is all zeros.
  HRESULT SetBorderSpace(const RECT* widths) override {
    return widths == nullptr ? S_OK : OLE_E_INVALIDRECT;
  }
  HRESULT SetActiveObject(IOleInPlaceActiveObject* object, LPCOLESTR) override {
    site_->SetActiveObject(object);
    return S_OK;
  }
  HRESULT InsertMenus(HMENU, OLEMENUGROUPWIDTHS*) override { return E_NOTIMPL; }
  HRESULT SetMenu(HMENU, HOLEMENU, HWND) override { return S_OK; }
  HRESULT RemoveMenus(HMENU) override { return S_OK; }
  HRESULT SetStatusText(LPCOLESTR) override { return S_OK; }
  HRESULT EnableModeless(BOOL) override { return S_OK; }
  // S_FALSE tells the control that the frame did not use the key.
  HRESULT TranslateAccelerator(MSG*, WORD) override { return S_FALSE; }

  // Usable in the methods above although it is declared after them, since bodies inside a class
  // are compiled once the class is complete.
  static constexpr HRESULT INPLACE_E_NOTOOLSPACE = static_cast<HRESULT>(0x800401A1u);

 private:
  OleControlSite* site_;
};

namespace {

// The high bit of an OLE colour marks the low byte as a system colour index instead of an RGB
// value: index 5 becomes 0x80000005.
constexpr DWORD kOleSystemColour = 0x80000000u;
constexpr LONG kHimetricPerInch = 2540;
constexpr LONG kPixelsPerInch = 96;  // the layer's pinned screen

constexpr DWORD XFORMCOORDS_POSITION = 0x1;
constexpr DWORD XFORMCOORDS_SIZE = 0x2;
constexpr DWORD XFORMCOORDS_HIMETRICTOCONTAINER = 0x4;
constexpr DWORD XFORMCOORDS_CONTAINERTOHIMETRIC = 0x8;

VARIANT MakeBool(bool value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BOOL;
  // VARIANT_TRUE is -1 and not 1, so the bool cannot simply be assigned.
  v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}

VARIANT MakeI4(LONG value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}

}  // namespace

// Returns null when the container is not a live window, so callers must test the result.
OleControlSite* OleControlSite::Create(HWND container) {
  if (!IsWindow(container)) return nullptr;
  return new OleControlSite(container);
}

// Fills in defaults for the ambient properties. An id without an entry in this table makes Invoke
// answer DISP_E_MEMBERNOTFOUND, until SetAmbientProperty adds one.
OleControlSite::OleControlSite(HWND container) : container_(container), frame_(new Frame(this)) {
  ambient_[DISPID_AMBIENT_USERMODE] = MakeBool(true);
  ambient_[DISPID_AMBIENT_UIDEAD] = MakeBool(false);
  ambient_[DISPID_AMBIENT_SHOWGRABHANDLES] = MakeBool(false);
  ambient_[DISPID_AMBIENT_SHOWHATCHING] = MakeBool(false);
  ambient_[DISPID_AMBIENT_MESSAGEREFLECT] = MakeBool(false);
  ambient_[DISPID_AMBIENT_SUPPORTSMNEMONICS] = MakeBool(true);
  ambient_[DISPID_AMBIENT_LOCALEID] = MakeI4(1033);
  ambient_[DISPID_AMBIENT_BACKCOLOR] = MakeI4(static_cast<LONG>(kOleSystemColour | 5));  // window
  ambient_[DISPID_AMBIENT_FORECOLOR] = MakeI4(static_cast<LONG>(kOleSystemColour | 8));  // text
  VARIANT name;
  VariantInit(&name);
  name.vt = VT_BSTR;
  // The table owns this string; VariantClear frees it on replacement or in the destructor.
  name.bstrVal = SysAllocString(u"");
  ambient_[DISPID_AMBIENT_DISPLAYNAME] = name;
}

OleControlSite::~OleControlSite() {
  for (auto& [id, value] : ambient_) VariantClear(&value);
  delete frame_;
}

HRESULT OleControlSite::SetAmbientProperty(DISPID id, const VARIANT& value) {
  VARIANT copy;
  VariantInit(&copy);
  // The copy is made before the old value is cleared, so a failed copy leaves the table unchanged,
  // and a value that refers to the stored entry is still readable.
  const HRESULT hr = VariantCopy(&copy, &value);
  if (FAILED(hr)) return hr;
  auto it = ambient_.find(id);
  if (it != ambient_.end()) {
    VariantClear(&it->second);
    it->second = copy;
  } else {
    ambient_[id] = copy;
  }
  // The table already holds the new value here, because the control may read the property back
  // through Invoke during the notification. A control without IOleControl is not told, and that is
  // no error.
  if (control_ != nullptr) {
    IOleControl* control = nullptr;
    if (SUCCEEDED(control_->QueryInterface(IID_IOleControl, reinterpret_cast<void**>(&control)))) {
      control->OnAmbientPropertyChange(id);
      control->Release();
    }
  }
  return S_OK;
}

HRESULT OleControlSite::Attach(IUnknown* control) {
  if (control == nullptr) return E_POINTER;
  // One control per site; Close has to run before the next one.
  if (control_ != nullptr) return E_UNEXPECTED;
  IOleObject* oleObject = nullptr;
  HRESULT hr = control->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&oleObject));
  if (FAILED(hr) || oleObject == nullptr) return E_NOINTERFACE;
  // The site holds two references to the control, this one and the one from QueryInterface in
  // oleObject_. Close gives both back.
  control->AddRef();
  control_ = control;
  oleObject_ = oleObject;
  // The site comes first: controls read ambient properties while they initialise.
  hr = oleObject_->SetClientSite(this);
  if (FAILED(hr)) {
    // Both members are set by now, so Close can undo a half-finished attach and leave the site
    // ready for another try.
    Close();
    return hr;
  }
  IPersistStreamInit* persist = nullptr;
  // Support for this interface is optional: a control without it counts as attached with no
  // further initialisation.
  if (SUCCEEDED(control_->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&persist)))) {
    hr = persist->InitNew();
    persist->Release();
    if (FAILED(hr)) {
      Close();
      return hr;
    }
  }
  return S_OK;
}

HRESULT OleControlSite::CreateControl(REFCLSID clsid) {
  if (control_ != nullptr) return E_UNEXPECTED;
  IUnknown* control = nullptr;
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                reinterpret_cast<void**>(&control));
  if (FAILED(hr)) return hr;
  hr = Attach(control);
  // Drops the creation reference whatever Attach answered. After a success Attach holds its own;
  // after a failure this is the last one held here.
  control->Release();
  return hr;
}

HRESULT OleControlSite::InPlaceActivate(const RECT& rect) {
  if (oleObject_ == nullptr) return OLE_E_NOCONNECTION;
  // Stored before the verb runs, because the control asks for it through GetWindowContext while
  // DoVerb is still in progress.
  rect_ = rect;
  if (inPlaceActive_) return SetRect(rect);
  return oleObject_->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, this, 0, container_, &rect_);
}

HRESULT OleControlSite::UIActivate(const RECT& rect) {
  if (oleObject_ == nullptr) return OLE_E_NOCONNECTION;
  rect_ = rect;
  // Moves an already active control first; its result is ignored, so the verb runs even if the
  // move fails.
  if (inPlaceActive_) SetRect(rect);
  return oleObject_->DoVerb(OLEIVERB_UIACTIVATE, nullptr, this, 0, container_, &rect_);
}

HRESULT OleControlSite::SetRect(const RECT& rect) {
  if (control_ == nullptr) return OLE_E_NOCONNECTION;
  rect_ = rect;
  if (!inPlaceActive_) return S_OK;  // taken at the next activation
  IOleInPlaceObject* inPlace = nullptr;
  HRESULT hr = control_->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&inPlace));
  if (FAILED(hr)) return hr;
  // Position and clip are the same rectangle, so the control is not clipped any further by the
  // site.
  hr = inPlace->SetObjectRects(&rect_, &rect_);
  inPlace->Release();
  return hr;
}

HRESULT OleControlSite::OfferKey(MSG* msg) {
  if (msg == nullptr) return E_POINTER;
  if (activeObject_ == nullptr) return S_FALSE;
  IOleInPlaceActiveObject* active = activeObject_;
  active->AddRef();  // the control may deactivate itself while it handles the key
  const HRESULT hr = active->TranslateAccelerator(msg);
  active->Release();
  // Everything except S_OK, failure codes included, becomes S_FALSE, so the caller goes on to
  // process the key itself.
  return hr == S_OK ? S_OK : S_FALSE;
}

// Takes the control down in the reverse order of activation. The flags are not cleared here but in
// OnUIDeactivate and OnInPlaceDeactivate, which the control calls back during these steps.
HRESULT OleControlSite::Deactivate() {
  if (control_ == nullptr || !inPlaceActive_) return S_OK;
  IOleInPlaceObject* inPlace = nullptr;
  HRESULT hr = control_->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&inPlace));
  if (FAILED(hr)) return hr;
  if (uiActive_) inPlace->UIDeactivate();
  hr = inPlace->InPlaceDeactivate();
  inPlace->Release();
  return hr;
}

HRESULT OleControlSite::Close() {
  if (control_ == nullptr) return S_OK;
  AddRef();  // the control's release of its site must not end this one midway
  Deactivate();
  HRESULT hr = S_OK;
  if (oleObject_ != nullptr) {
    hr = oleObject_->Close(OLECLOSE_NOSAVE);
    // Makes the control drop its references to this site, which would otherwise keep the site
    // alive.
    oleObject_->SetClientSite(nullptr);
    oleObject_->Release();
    oleObject_ = nullptr;
  }
  SetActiveObject(nullptr);
  IUnknown* control = control_;
  // Cleared before the last release, so a callback made while the control goes away finds no
  // control to use.
  control_ = nullptr;
  inPlaceActive_ = uiActive_ = controlHasFocus_ = false;
  control->Release();
  // Balances the AddRef at the top and may delete this object, so only the local result is used
  // afterwards.
  Release();
  return hr;
}

// Asks the control each time and keeps no copy of the handle. Null covers an inactive control, one
// without the interface and one that fails to answer.
HWND OleControlSite::ControlWindow() const {
  if (control_ == nullptr || !inPlaceActive_) return nullptr;
  IOleInPlaceObject* inPlace = nullptr;
  if (FAILED(control_->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&inPlace)))) {
    return nullptr;
  }
  HWND hwnd = nullptr;
  if (FAILED(inPlace->GetWindow(&hwnd))) hwnd = nullptr;
  inPlace->Release();
  return hwnd;
}

void OleControlSite::SetActiveObject(IOleInPlaceActiveObject* object) {
  // Adds before it releases, so that setting the same object again cannot drop its last reference.
  if (object) object->AddRef();
  if (activeObject_) activeObject_->Release();
  activeObject_ = object;
}

// ---- IUnknown ----

HRESULT OleControlSite::QueryInterface(REFIID iid, void** object) {
  // Each cast picks a different base subobject, and the pointer handed out must match the
  // requested interface's table of slots. IUnknown goes through IOleClientSite each time, so that
  // comparing two IUnknown pointers identifies the site.
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IOleClientSite) {
    *object = static_cast<IOleClientSite*>(this);
  } else if (iid == IID_IOleWindow || iid == IID_IOleInPlaceSite || iid == IID_IOleInPlaceSiteEx) {
    *object = static_cast<IOleInPlaceSiteEx*>(this);
  } else if (iid == IID_IOleControlSite) {
    *object = static_cast<IOleControlSite*>(this);
  } else if (iid == IID_IDispatch) {
    *object = static_cast<IDispatch*>(this);
  } else if (iid == IID_IServiceProvider) {
    *object = static_cast<IServiceProvider*>(this);
  } else if (iid == IID_IOleContainer || iid == IID_IParseDisplayName) {
    *object = static_cast<IOleContainer*>(this);
  } else {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG OleControlSite::AddRef() { return ++refs_; }

ULONG OleControlSite::Release() {
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

// ---- IOleClientSite ----

HRESULT OleControlSite::SaveObject() { return S_OK; }
HRESULT OleControlSite::GetMoniker(DWORD, DWORD, IMoniker** out) {
  if (out) *out = nullptr;
  return E_NOTIMPL;
}
HRESULT OleControlSite::GetContainer(IOleContainer** out) {
  if (out == nullptr) return E_POINTER;
  *out = static_cast<IOleContainer*>(this);
  AddRef();
  return S_OK;
}
HRESULT OleControlSite::ShowObject() { return S_OK; }
HRESULT OleControlSite::OnShowWindow(BOOL) { return S_OK; }
HRESULT OleControlSite::RequestNewObjectLayout() { return E_NOTIMPL; }

// ---- IOleWindow, IOleInPlaceSite(Ex) ----

HRESULT OleControlSite::GetWindow(HWND* hwnd) {
  if (hwnd == nullptr) return E_POINTER;
  *hwnd = IsWindow(container_) ? container_ : nullptr;
  return *hwnd ? S_OK : E_FAIL;
}
HRESULT OleControlSite::ContextSensitiveHelp(BOOL) { return S_OK; }
HRESULT OleControlSite::CanInPlaceActivate() { return IsWindow(container_) ? S_OK : S_FALSE; }
HRESULT OleControlSite::OnInPlaceActivate() {
  inPlaceActive_ = true;
  return S_OK;
}
HRESULT OleControlSite::OnUIActivate() {
  uiActive_ = true;
  return S_OK;
}

// Called by the control while it activates. It hands out the frame with a reference, the rectangle
// stored by the activating call, and the container's client area as the clip.
HRESULT OleControlSite::GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document,
                                         RECT* position, RECT* clip, OLEINPLACEFRAMEINFO* info) {
  if (frame == nullptr || document == nullptr || position == nullptr || clip == nullptr) {
    return E_POINTER;
  }
  *frame = frame_;
  frame_->AddRef();
  *document = nullptr;  // the frame is the only UI window
  *position = rect_;
  RECT client{};
  GetClientRect(container_, &client);
  *clip = client;
  if (info != nullptr) {
    info->fMDIApp = FALSE;
    info->hwndFrame = GetAncestor(container_, GA_ROOT);
    info->haccel = nullptr;
    info->cAccelEntries = 0;
  }
  return S_OK;
}

HRESULT OleControlSite::Scroll(SIZE) { return S_FALSE; }
HRESULT OleControlSite::OnUIDeactivate(BOOL) {
  uiActive_ = false;
  SetActiveObject(nullptr);
  return S_OK;
}
HRESULT OleControlSite::OnInPlaceDeactivate() {
  inPlaceActive_ = false;
  uiActive_ = false;
  // Also drops the active object, so OfferKey stops sending keys to a control that is no longer
  // active.
  SetActiveObject(nullptr);
  return S_OK;
}
HRESULT OleControlSite::DiscardUndoState() { return S_OK; }
HRESULT OleControlSite::DeactivateAndUndo() { return Deactivate(); }

// Loops back to the control: SetRect stores the request and, while the control is active, confirms
// it through SetObjectRects.
HRESULT OleControlSite::OnPosRectChange(const RECT* position) {
  if (position == nullptr) return E_POINTER;
  return SetRect(*position);  // the container grants what the control asks
}

HRESULT OleControlSite::OnInPlaceActivateEx(BOOL* noRedraw, DWORD flags) {
  if (noRedraw) *noRedraw = FALSE;
  if (flags & ACTIVATE_WINDOWLESS) return E_NOTIMPL;  // windowed controls only
  return OnInPlaceActivate();
}
HRESULT OleControlSite::OnInPlaceDeactivateEx(BOOL) { return OnInPlaceDeactivate(); }
HRESULT OleControlSite::RequestUIActivate() { return S_OK; }

// ---- IOleControlSite ----

HRESULT OleControlSite::OnControlInfoChanged() { return S_OK; }
HRESULT OleControlSite::LockInPlaceActive(BOOL) { return S_OK; }
HRESULT OleControlSite::GetExtendedControl(IDispatch** out) {
  if (out) *out = nullptr;
  return E_NOTIMPL;
}

// Converts between HIMETRIC and pixels at 96 per inch, so 2540 HIMETRIC is 96 pixels. A position
// and a size are scaled alike, but one of the two flags must be present.
HRESULT OleControlSite::TransformCoords(POINTL* himetric, POINTF* container, DWORD flags) {
  if (himetric == nullptr || container == nullptr) return E_POINTER;
  if ((flags & (XFORMCOORDS_POSITION | XFORMCOORDS_SIZE)) == 0) return E_INVALIDARG;
  if (flags & XFORMCOORDS_HIMETRICTOCONTAINER) {
    // The cast to float comes first so that the whole expression is floating point, worked from
    // left to right; 96 / 2540 in integers would be 0.
    container->x = static_cast<float>(himetric->x) * kPixelsPerInch / kHimetricPerInch;
    container->y = static_cast<float>(himetric->y) * kPixelsPerInch / kHimetricPerInch;
    return S_OK;
  }
  if (flags & XFORMCOORDS_CONTAINERTOHIMETRIC) {
    // Adding 0.5 before the cut to an integer rounds a positive length to the nearest unit: 10
    // pixels give 264.58, then 265.08, stored as 265.
    himetric->x = static_cast<LONG>(container->x * kHimetricPerInch / kPixelsPerInch + 0.5f);
    himetric->y = static_cast<LONG>(container->y * kHimetricPerInch / kPixelsPerInch + 0.5f);
    return S_OK;
  }
  return E_INVALIDARG;
}

HRESULT OleControlSite::TranslateAccelerator(MSG* msg, DWORD modifiers) {
  if (msg == nullptr) return E_POINTER;
  // The handler's answer decides: true means that the key was used, and without a handler the key
  // goes back to the control.
  if (keyHandler_ != nullptr && keyHandler_(keyContext_, *msg, modifiers)) return S_OK;
  return S_FALSE;
}

HRESULT OleControlSite::OnFocus(BOOL gotFocus) {
  controlHasFocus_ = gotFocus != FALSE;
  return S_OK;
}
HRESULT OleControlSite::ShowPropertyFrame() { return E_NOTIMPL; }

// ---- IDispatch ----

HRESULT OleControlSite::GetTypeInfoCount(UINT* count) {
  if (count == nullptr) return E_POINTER;
  *count = 0;
  return S_OK;
}
HRESULT OleControlSite::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (info) *info = nullptr;
  return E_NOTIMPL;
}
HRESULT OleControlSite::GetIDsOfNames(REFIID, LPOLESTR*, UINT count, LCID, DISPID* ids) {
  if (ids != nullptr) {
    // Marks each name as unknown, so a caller that ignores the result does not read stale ids.
    // Ambient properties are reached by number.
    for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  }
  return DISP_E_UNKNOWNNAME;
}

HRESULT OleControlSite::Invoke(DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS* params,
                               VARIANT* result, EXCEPINFO*, UINT*) {
  if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  auto it = ambient_.find(id);
  // Tests a single bit, so a call that combines property-get with method still succeeds; writes go
  // through SetAmbientProperty instead.
  if (it == ambient_.end() || (flags & DISPATCH_PROPERTYGET) == 0) return DISP_E_MEMBERNOTFOUND;
  if (params != nullptr && params->cArgs != 0) return DISP_E_BADPARAMCOUNT;
  if (result == nullptr) return E_POINTER;
  // Treats the result as uninitialised memory, which VariantCopy could not safely clear. The
  // caller then owns a copy, including its string.
  VariantInit(result);
  return VariantCopy(result, &it->second);
}

// ---- IServiceProvider ----

HRESULT OleControlSite::QueryService(REFGUID service, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  // The service is this site itself, offered only while desktopContainer_ is set; QueryInterface
  // adds the reference the caller must release.
  if (service == SID_PgrDesktopContainer && desktopContainer_) return QueryInterface(iid, object);
  return E_NOINTERFACE;
}

// ---- IOleContainer ----

HRESULT OleControlSite::ParseDisplayName(IBindCtx*, LPOLESTR, ULONG*, IMoniker** out) {
  if (out) *out = nullptr;
  return E_NOTIMPL;
}
HRESULT OleControlSite::EnumObjects(DWORD, IEnumUnknown** out) {
  if (out) *out = nullptr;
  return E_NOTIMPL;
}
HRESULT OleControlSite::LockContainer(BOOL) { return S_OK; }

// Lets a control find out whether its site belongs to a desktop program. A null site, a site
// without a service provider and a refused service all count as no.
bool IsDesktopContainerSite(IOleClientSite* site) {
  if (site == nullptr) return false;
  IServiceProvider* provider = nullptr;
  if (FAILED(site->QueryInterface(IID_IServiceProvider, reinterpret_cast<void**>(&provider))) ||
      provider == nullptr) {
    return false;
  }
  IUnknown* service = nullptr;
  const HRESULT hr = provider->QueryService(SID_PgrDesktopContainer, IID_IUnknown,
                                            reinterpret_cast<void**>(&service));
  provider->Release();
  if (FAILED(hr) || service == nullptr) return false;
  // Only the presence of the service matters, so its reference is given back at once.
  service->Release();
  return true;
}

}  // namespace pgr::ui
