#include "platform/ui/ole_control.h"

#include "platform/ui/focus.h"
#include "platform/ui/ole_site.h"
#include "platform/ui/window.h"

namespace pgr::ui {

namespace {
template <typename T>
void ReleaseAndClear(T*& pointer) {
  if (pointer != nullptr) {
    T* old = pointer;
    pointer = nullptr;
    old->Release();
  }
}
}  // namespace

OleControlBase::OleControlBase(REFCLSID clsid, DWORD miscStatus)
    : clsid_(clsid), miscStatus_(miscStatus) {}

OleControlBase::~OleControlBase() {
  ReleaseAndClear(frame_);
  ReleaseAndClear(document_);
  ReleaseAndClear(inPlaceSite_);
  ReleaseAndClear(controlSite_);
  ReleaseAndClear(clientSite_);
}

bool OleControlBase::QueryContainmentInterface(REFIID iid, void** object) {
  if (object == nullptr) return false;
  if (iid == IID_IOleObject) {
    *object = static_cast<IOleObject*>(this);
  } else if (iid == IID_IOleWindow || iid == IID_IOleInPlaceObject) {
    *object = static_cast<IOleInPlaceObject*>(this);
  } else if (iid == IID_IOleInPlaceActiveObject) {
    *object = static_cast<IOleInPlaceActiveObject*>(this);
  } else if (iid == IID_IOleControl) {
    *object = static_cast<IOleControl*>(this);
  } else {
    return false;
  }
  ControllingUnknown()->AddRef();
  return true;
}

// ---- IOleObject ----

HRESULT OleControlBase::SetClientSite(IOleClientSite* site) {
  if (site == clientSite_) return S_OK;
  if (site == nullptr && inPlaceActive_) InPlaceDeactivate();
  if (site != nullptr) site->AddRef();
  ReleaseAndClear(controlSite_);
  ReleaseAndClear(clientSite_);
  clientSite_ = site;
  if (site != nullptr) {
    IOleControlSite* controlSite = nullptr;
    if (SUCCEEDED(site->QueryInterface(IID_IOleControlSite, reinterpret_cast<void**>(&controlSite)))) {
      controlSite_ = controlSite;
    }
  }
  return S_OK;
}

HRESULT OleControlBase::GetClientSite(IOleClientSite** site) {
  if (site == nullptr) return E_POINTER;
  *site = clientSite_;
  if (clientSite_) clientSite_->AddRef();
  return S_OK;
}

HRESULT OleControlBase::SetHostNames(LPCOLESTR, LPCOLESTR) { return S_OK; }

HRESULT OleControlBase::Close(DWORD) {
  InPlaceDeactivate();
  return S_OK;
}

HRESULT OleControlBase::SetMoniker(DWORD, IMoniker*) { return E_NOTIMPL; }
HRESULT OleControlBase::GetMoniker(DWORD, DWORD, IMoniker** out) {
  if (out) *out = nullptr;
  return E_NOTIMPL;
}
HRESULT OleControlBase::InitFromData(IOleDataObject*, BOOL, DWORD) { return E_NOTIMPL; }
HRESULT OleControlBase::GetClipboardData(DWORD, IOleDataObject** out) {
  if (out) *out = nullptr;
  return E_NOTIMPL;
}

HRESULT OleControlBase::DoVerb(LONG verb, MSG*, IOleClientSite* site, LONG, HWND parent,
                               const RECT* position) {
  IOleClientSite* activeSite = clientSite_ != nullptr ? clientSite_ : site;
  switch (verb) {
    case OLEIVERB_INPLACEACTIVATE:
      return ActivateInPlace(activeSite, parent, position);
    case OLEIVERB_PRIMARY:
    case OLEIVERB_SHOW:
    case OLEIVERB_UIACTIVATE: {
      const HRESULT hr = ActivateInPlace(activeSite, parent, position);
      return FAILED(hr) ? hr : ActivateUI();
    }
    case OLEIVERB_HIDE:
      UIDeactivate();
      if (window_ != nullptr) ShowWindow(window_, SW_HIDE);
      return S_OK;
    case OLEIVERB_DISCARDUNDOSTATE:
      return S_OK;
    default:
      break;
  }
  if (verb > 0) {  // a verb this control does not have: the primary one instead
    const HRESULT hr = DoVerb(OLEIVERB_PRIMARY, nullptr, site, 0, parent, position);
    return FAILED(hr) ? hr : OLEOBJ_S_INVALIDVERB;
  }
  return E_NOTIMPL;
}

HRESULT OleControlBase::EnumVerbs(IEnumOLEVERB** out) {
  if (out) *out = nullptr;
  return E_NOTIMPL;
}
HRESULT OleControlBase::Update() { return S_OK; }
HRESULT OleControlBase::IsUpToDate() { return S_OK; }

HRESULT OleControlBase::GetUserClassID(CLSID* clsid) {
  if (clsid == nullptr) return E_POINTER;
  *clsid = clsid_;
  return S_OK;
}

HRESULT OleControlBase::GetUserType(DWORD, LPOLESTR* type) {
  if (type) *type = nullptr;
  return E_NOTIMPL;
}

HRESULT OleControlBase::SetExtent(DWORD aspect, SIZEL* size) {
  if (size == nullptr) return E_POINTER;
  if (aspect != DVASPECT_CONTENT) return E_FAIL;
  if (size->cx < 0 || size->cy < 0) return E_INVALIDARG;
  extent_ = *size;
  return S_OK;
}

HRESULT OleControlBase::GetExtent(DWORD aspect, SIZEL* size) {
  if (size == nullptr) return E_POINTER;
  if (aspect != DVASPECT_CONTENT) return E_FAIL;
  *size = extent_;
  return S_OK;
}

HRESULT OleControlBase::Advise(IAdviseSink*, DWORD* cookie) {
  if (cookie) *cookie = 0;
  return E_NOTIMPL;
}
HRESULT OleControlBase::Unadvise(DWORD) { return E_NOTIMPL; }
HRESULT OleControlBase::EnumAdvise(IEnumSTATDATA** out) {
  if (out) *out = nullptr;
  return E_NOTIMPL;
}

HRESULT OleControlBase::GetMiscStatus(DWORD, DWORD* status) {
  if (status == nullptr) return E_POINTER;
  *status = miscStatus_;
  return S_OK;
}

HRESULT OleControlBase::SetColorScheme(LOGPALETTE*) { return E_NOTIMPL; }

// ---- IOleWindow ----

HRESULT OleControlBase::GetWindow(HWND* hwnd) {
  if (hwnd == nullptr) return E_POINTER;
  *hwnd = window_;
  return window_ != nullptr ? S_OK : E_FAIL;
}

HRESULT OleControlBase::ContextSensitiveHelp(BOOL) { return E_NOTIMPL; }

// ---- in-place activation ----

HRESULT OleControlBase::ActivateInPlace(IOleClientSite* site, HWND parent, const RECT* position) {
  if (inPlaceActive_) {
    if (position != nullptr) SetObjectRects(position, position);
    if (window_ != nullptr && !IsWindowVisible(window_)) ShowWindow(window_, SW_SHOW);
    return S_OK;
  }
  if (site == nullptr) return E_UNEXPECTED;
  IOleInPlaceSite* inPlaceSite = nullptr;
  inPlaceSiteEx_ = SUCCEEDED(site->QueryInterface(IID_IOleInPlaceSiteEx,
                                                  reinterpret_cast<void**>(&inPlaceSite)));
  if (!inPlaceSiteEx_ &&
      FAILED(site->QueryInterface(IID_IOleInPlaceSite, reinterpret_cast<void**>(&inPlaceSite)))) {
    return E_NOINTERFACE;
  }
  inPlaceSite_ = inPlaceSite;
  if (inPlaceSite_->CanInPlaceActivate() != S_OK) {
    ReleaseAndClear(inPlaceSite_);
    return E_FAIL;
  }
  HRESULT hr = S_OK;
  if (inPlaceSiteEx_) {
    BOOL noRedraw = FALSE;
    hr = static_cast<IOleInPlaceSiteEx*>(inPlaceSite_)->OnInPlaceActivateEx(&noRedraw, 0);
  } else {
    hr = inPlaceSite_->OnInPlaceActivate();
  }
  if (FAILED(hr)) {
    ReleaseAndClear(inPlaceSite_);
    return hr;
  }
  inPlaceActive_ = true;

  RECT framePosition{};
  RECT clip{};
  OLEINPLACEFRAMEINFO info{};
  info.cb = sizeof info;
  hr = inPlaceSite_->GetWindowContext(&frame_, &document_, &framePosition, &clip, &info);
  if (FAILED(hr)) {
    EndInPlaceState();
    return hr;
  }
  HWND siteWindow = nullptr;
  if (FAILED(inPlaceSite_->GetWindow(&siteWindow)) || siteWindow == nullptr) siteWindow = parent;
  position_ = position != nullptr ? *position : framePosition;
  window_ = siteWindow != nullptr ? CreateControlWindow(siteWindow, position_) : nullptr;
  if (window_ == nullptr) {
    EndInPlaceState();
    return E_FAIL;
  }
  if (!IsWindowVisible(window_)) ShowWindow(window_, SW_SHOW);
  return S_OK;
}

HRESULT OleControlBase::ActivateUI() {
  if (!inPlaceActive_ || window_ == nullptr) return OLE_E_NOT_INPLACEACTIVE;
  if (!uiActive_) {
    uiActive_ = true;  // first: taking the focus below comes back through OnControlFocus
    inPlaceSite_->OnUIActivate();
    if (frame_ != nullptr) frame_->SetActiveObject(static_cast<IOleInPlaceActiveObject*>(this), nullptr);
    if (document_ != nullptr) {
      document_->SetActiveObject(static_cast<IOleInPlaceActiveObject*>(this), nullptr);
    }
  }
  HWND focus = GetFocus();
  if (focus != window_ && !IsChild(window_, focus)) SetFocus(window_);
  return S_OK;
}

HRESULT OleControlBase::UIDeactivate() {
  if (!uiActive_) return S_OK;
  uiActive_ = false;
  if (frame_ != nullptr) frame_->SetActiveObject(nullptr, nullptr);
  if (document_ != nullptr) document_->SetActiveObject(nullptr, nullptr);
  if (inPlaceSite_ != nullptr) inPlaceSite_->OnUIDeactivate(FALSE);
  return S_OK;
}

HRESULT OleControlBase::InPlaceDeactivate() {
  if (!inPlaceActive_) return S_OK;
  UIDeactivate();
  if (window_ != nullptr) {
    destroyingWindow_ = true;
    DestroyWindow(window_);
    destroyingWindow_ = false;
    window_ = nullptr;
  }
  EndInPlaceState();
  return S_OK;
}

void OleControlBase::EndInPlaceState() {
  inPlaceActive_ = false;
  window_ = nullptr;
  ReleaseAndClear(frame_);
  ReleaseAndClear(document_);
  if (inPlaceSite_ != nullptr) {
    if (inPlaceSiteEx_) {
      static_cast<IOleInPlaceSiteEx*>(inPlaceSite_)->OnInPlaceDeactivateEx(TRUE);
    } else {
      inPlaceSite_->OnInPlaceDeactivate();
    }
    ReleaseAndClear(inPlaceSite_);
  }
}

HRESULT OleControlBase::SetObjectRects(const RECT* position, const RECT*) {
  if (position == nullptr) return E_POINTER;
  if (position->right < position->left || position->bottom < position->top) return E_INVALIDARG;
  position_ = *position;
  if (window_ != nullptr) {
    MoveWindow(window_, position->left, position->top, position->right - position->left,
               position->bottom - position->top, TRUE);
  }
  return S_OK;
}

HRESULT OleControlBase::ReactivateAndUndo() { return E_NOTIMPL; }

HRESULT OleControlBase::OnWindowMessage(UINT, WPARAM, LPARAM, LRESULT* result) {
  if (result == nullptr) return E_POINTER;
  *result = 0;
  return S_FALSE;
}

HRESULT OleControlBase::GetDropTarget(IOleDropTarget** target) {
  if (target == nullptr) return E_POINTER;
  *target = nullptr;
  return E_NOTIMPL;
}

void OleControlBase::OnControlFocus(bool gained) {
  if (controlSite_ != nullptr) controlSite_->OnFocus(gained ? TRUE : FALSE);
  if (gained) {
    if (inPlaceActive_ && !uiActive_) ActivateUI();
  } else {
    UIDeactivate();
  }
}

void OleControlBase::OnControlWindowDestroyed() {
  if (destroyingWindow_) return;  // our own InPlaceDeactivate
  window_ = nullptr;
  if (inPlaceActive_) {
    UIDeactivate();
    EndInPlaceState();
  }
}

// ---- IOleInPlaceActiveObject ----

HRESULT OleControlBase::TranslateAccelerator(MSG* msg) {
  if (msg == nullptr) return E_POINTER;
  if (OnTranslateKey(*msg)) return S_OK;
  if (controlSite_ == nullptr) return S_FALSE;
  return controlSite_->TranslateAccelerator(msg, 0) == S_OK ? S_OK : S_FALSE;
}

HRESULT OleControlBase::OnFrameWindowActivate(BOOL) { return S_OK; }
HRESULT OleControlBase::OnDocWindowActivate(BOOL) { return S_OK; }
HRESULT OleControlBase::ResizeBorder(const RECT*, IOleInPlaceUIWindow*, BOOL) { return S_OK; }
HRESULT OleControlBase::EnableModeless(BOOL) { return S_OK; }

// ---- IOleControl ----

HRESULT OleControlBase::GetControlInfo(CONTROLINFO* info) {
  if (info == nullptr) return E_POINTER;
  info->hAccel = nullptr;
  info->cAccel = 0;
  info->dwFlags = 0;
  return S_OK;
}

HRESULT OleControlBase::OnMnemonic(MSG*) { return E_NOTIMPL; }

HRESULT OleControlBase::OnAmbientPropertyChange(DISPID id) {
  OnAmbientChanged(id);
  return S_OK;
}

HRESULT OleControlBase::FreezeEvents(BOOL freeze) {
  if (freeze) {
    ++freezeCount_;
  } else if (freezeCount_ > 0) {
    --freezeCount_;
  }
  return S_OK;
}

HRESULT OleControlBase::GetAmbientProperty(DISPID id, VARIANT* value) const {
  if (value == nullptr) return E_POINTER;
  VariantInit(value);
  if (clientSite_ == nullptr) return E_FAIL;
  IDispatch* ambient = nullptr;
  HRESULT hr = clientSite_->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&ambient));
  if (FAILED(hr)) return hr;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  hr = ambient->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, value,
                       nullptr, nullptr);
  ambient->Release();
  if (FAILED(hr)) VariantInit(value);
  return hr;
}

bool OleControlBase::SiteIsDesktopContainer() const { return IsDesktopContainerSite(clientSite_); }

}  // namespace pgr::ui
