#include "container/test_container.h"

#include <algorithm>
#include <optional>
#include <cstdio>

#include "platform/com/activation.h"
#include "platform/sys/codepage.h"

namespace pgr::testcontainer {
namespace {

EventArg Record(const VARIANT& v) {
  EventArg arg;
  const VARIANT* value = &v;
  if (v.vt == (VT_BYREF | VT_VARIANT) && v.pvarVal != nullptr) value = v.pvarVal;
  arg.vt = value->vt;
  switch (value->vt) {
    case VT_I4: arg.number = value->lVal; break;
    case VT_I2: arg.number = value->iVal; break;
    case VT_BOOL: arg.number = value->boolVal; break;
    case VT_UI4: arg.number = value->ulVal; break;
    case VT_I8: arg.number = value->llVal; break;
    case VT_BSTR: arg.text = std::u16string(pgr::com::BstrView(value->bstrVal)); break;
    case VT_DISPATCH: arg.object = value->pdispVal != nullptr; break;
    case VT_UNKNOWN: arg.object = value->punkVal != nullptr; break;
    default: break;
  }
  return arg;
}

// Puts a VARIANT_BOOL property, found by name, on an event's parameter object.
void PutFlag(IDispatch* object, const char16_t* name, bool value) {
  DISPID id = DISPID_UNKNOWN;
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  if (FAILED(object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id))) return;
  VARIANT arg{};
  arg.vt = VT_BOOL;
  arg.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{&arg, &named, 1, 1};
  object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params, nullptr,
                 nullptr, nullptr);
}

using pgr::sys::Utf16ToUtf8String;

}  // namespace

EventArg Long(LONG value) { return EventArg{VT_I4, value, {}, false}; }
EventArg Bool(bool value) { return EventArg{VT_BOOL, value ? VARIANT_TRUE : VARIANT_FALSE, {}, false}; }
EventArg Text(std::u16string value) { return EventArg{VT_BSTR, 0, std::move(value), false}; }
EventArg Object() { return EventArg{VT_DISPATCH, 0, {}, true}; }

void PrintTo(const EventArg& arg, std::ostream* out) {
  *out << "{vt " << arg.vt << ", " << arg.number;
  if (!arg.text.empty()) {
    *out << ", \"";
    for (char16_t c : arg.text) *out << (c < 0x80 ? static_cast<char>(c) : '?');
    *out << '"';
  }
  if (arg.object) *out << ", object";
  *out << '}';
}

std::string Describe(const RecordedEvent& event) {
  std::string text = "event " + std::to_string(event.id) + "(";
  for (std::size_t i = 0; i < event.args.size(); ++i) {
    const EventArg& a = event.args[i];
    if (i) text += ", ";
    if (a.vt == VT_BSTR) {
      text += "\"" + Utf16ToUtf8String(a.text) + "\"";
    } else if (a.vt == VT_DISPATCH || a.vt == VT_UNKNOWN) {
      text += a.object ? "object" : "null";
    } else if (a.vt == VT_BOOL) {
      text += a.number ? "true" : "false";
    } else {
      text += std::to_string(a.number);
    }
  }
  return text + ")";
}

// ---- EventSink ----

EventSink* EventSink::Create(REFIID eventsIid) { return new EventSink(eventsIid); }

std::vector<RecordedEvent> EventSink::Events() const {
  std::lock_guard guard(lock_);
  return events_;
}

std::vector<DISPID> EventSink::Ids() const {
  std::lock_guard guard(lock_);
  std::vector<DISPID> ids;
  for (const RecordedEvent& e : events_) ids.push_back(e.id);
  return ids;
}

void EventSink::Clear() {
  std::lock_guard guard(lock_);
  events_.clear();
}

void EventSink::AnswerHandled(DISPID id, bool handled) {
  std::lock_guard guard(lock_);
  handled_[id] = handled;
}

void EventSink::AnswerCanceled(DISPID id, bool canceled) {
  std::lock_guard guard(lock_);
  canceled_[id] = canceled;
}

void EventSink::OnEvent(std::function<void(const RecordedEvent&)> callback) {
  std::lock_guard guard(lock_);
  callback_ = std::move(callback);
}

HRESULT EventSink::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IDispatch || iid == eventsIid_) {
    *object = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG EventSink::AddRef() { return ++refs_; }

ULONG EventSink::Release() {
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

HRESULT EventSink::GetTypeInfoCount(UINT* count) {
  if (count == nullptr) return E_POINTER;
  *count = 0;
  return S_OK;
}

HRESULT EventSink::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (info) *info = nullptr;
  return E_NOTIMPL;
}

HRESULT EventSink::GetIDsOfNames(REFIID, LPOLESTR*, UINT count, LCID, DISPID* ids) {
  for (UINT i = 0; ids && i < count; ++i) ids[i] = DISPID_UNKNOWN;
  return DISP_E_UNKNOWNNAME;
}

HRESULT EventSink::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result,
                          EXCEPINFO*, UINT*) {
  RecordedEvent event;
  event.id = id;
  const UINT count = params ? params->cArgs : 0;
  for (UINT i = count; i > 0; --i) event.args.push_back(Record(params->rgvarg[i - 1]));
  std::function<void(const RecordedEvent&)> callback;
  std::optional<bool> handled;
  std::optional<bool> canceled;
  {
    std::lock_guard guard(lock_);
    events_.push_back(event);
    callback = callback_;
    if (auto it = handled_.find(id); it != handled_.end()) handled = it->second;
    if (auto it = canceled_.find(id); it != canceled_.end()) canceled = it->second;
  }
  // The event parameter object is the first object argument.
  for (UINT i = count; i > 0 && (handled || canceled); --i) {
    const VARIANT& v = params->rgvarg[i - 1];
    if (v.vt == VT_DISPATCH && v.pdispVal != nullptr) {
      if (handled) PutFlag(v.pdispVal, u"Handled", *handled);
      if (canceled) PutFlag(v.pdispVal, u"Canceled", *canceled);
      break;
    }
  }
  if (result) VariantInit(result);
  if (callback) callback(event);
  return S_OK;
}

// ---- ScriptingSite ----

ScriptingSite* ScriptingSite::Create(std::u16string pageUrl, LONG zone) {
  return new ScriptingSite(std::move(pageUrl), zone);
}

HRESULT ScriptingSite::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (iid == IID_IUnknown || iid == IID_IOleClientSite) {
    *object = static_cast<IOleClientSite*>(this);
  } else if (iid == IID_IServiceProvider) {
    *object = static_cast<IServiceProvider*>(this);
  } else if (iid == IID_IPgrPageLocation) {
    *object = static_cast<IPgrPageLocation*>(this);
  } else {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG ScriptingSite::AddRef() { return ++refs_; }

ULONG ScriptingSite::Release() {
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

HRESULT ScriptingSite::SaveObject() { return E_NOTIMPL; }
HRESULT ScriptingSite::GetMoniker(DWORD, DWORD, IMoniker** out) {
  if (out) *out = nullptr;
  return E_NOTIMPL;
}
HRESULT ScriptingSite::GetContainer(IOleContainer** out) {
  if (out) *out = nullptr;
  return E_NOINTERFACE;
}
HRESULT ScriptingSite::ShowObject() { return S_OK; }
HRESULT ScriptingSite::OnShowWindow(BOOL) { return S_OK; }
HRESULT ScriptingSite::RequestNewObjectLayout() { return E_NOTIMPL; }

HRESULT ScriptingSite::QueryService(REFGUID service, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  // A page's host: the page location, never the desktop-container service.
  if (service == SID_PgrPageLocation) return QueryInterface(iid, object);
  return E_NOINTERFACE;
}

HRESULT ScriptingSite::GetLocationURL(BSTR* url) {
  if (url == nullptr) return E_POINTER;
  *url = pgr::com::BstrFrom(url_);
  return *url ? S_OK : E_OUTOFMEMORY;
}

HRESULT ScriptingSite::MapUrlToZone(LPCOLESTR, LONG* zone) {
  if (zone == nullptr) return E_POINTER;
  *zone = zone_;
  return S_OK;
}

// ---- TestContainer ----

TestContainer::~TestContainer() { Release(); }

HRESULT TestContainer::Create(REFCLSID clsid) {
  if (control_ != nullptr) return E_UNEXPECTED;
  return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                          reinterpret_cast<void**>(&control_));
}

HRESULT TestContainer::Put(DISPID id, const VARIANT& value) {
  if (control_ == nullptr) return OLE_E_NOCONNECTION;
  VARIANT arg = value;
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{&arg, &named, 1, 1};
  return control_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params,
                          nullptr, nullptr, nullptr);
}

HRESULT TestContainer::PutLong(DISPID id, LONG value) { return Put(id, LongArg(value)); }

HRESULT TestContainer::PutText(DISPID id, std::u16string_view value) {
  VARIANT arg = TextArg(value);
  const HRESULT hr = Put(id, arg);
  VariantClear(&arg);
  return hr;
}

HRESULT TestContainer::PutBool(DISPID id, bool value) { return Put(id, BoolArg(value)); }

HRESULT TestContainer::Get(DISPID id, VARIANT* value) {
  if (value == nullptr) return E_POINTER;
  VariantInit(value);
  if (control_ == nullptr) return OLE_E_NOCONNECTION;
  DISPPARAMS params{nullptr, nullptr, 0, 0};
  return control_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &params,
                          value, nullptr, nullptr);
}

HRESULT TestContainer::GetLong(DISPID id, LONG* value) {
  VARIANT v{};
  HRESULT hr = Get(id, &v);
  if (SUCCEEDED(hr)) {
    VARIANT converted{};
    hr = VariantChangeType(&converted, &v, 0, VT_I4);
    if (SUCCEEDED(hr) && value) *value = converted.lVal;
  }
  VariantClear(&v);
  return hr;
}

HRESULT TestContainer::GetText(DISPID id, std::u16string* value) {
  VARIANT v{};
  HRESULT hr = Get(id, &v);
  if (SUCCEEDED(hr)) {
    VARIANT converted{};
    hr = VariantChangeType(&converted, &v, 0, VT_BSTR);
    if (SUCCEEDED(hr) && value) *value = std::u16string(pgr::com::BstrView(converted.bstrVal));
    VariantClear(&converted);
  }
  VariantClear(&v);
  return hr;
}

HRESULT TestContainer::Call(DISPID id, std::vector<VARIANT> args, VARIANT* result) {
  HRESULT hr = OLE_E_NOCONNECTION;
  if (control_ != nullptr) {
    std::reverse(args.begin(), args.end());
    DISPPARAMS params{args.data(), nullptr, static_cast<UINT>(args.size()), 0};
    VARIANT local{};
    hr = control_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params,
                          result ? result : &local, nullptr, nullptr);
    VariantClear(&local);
  }
  for (VARIANT& arg : args) VariantClear(&arg);
  return hr;
}

HRESULT TestContainer::IdOf(std::u16string_view name, DISPID* id) {
  if (control_ == nullptr) return OLE_E_NOCONNECTION;
  std::u16string text(name);
  LPOLESTR names[] = {text.data()};
  return control_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, id);
}

HRESULT TestContainer::Advise(REFIID eventsIid) {
  if (control_ == nullptr) return OLE_E_NOCONNECTION;
  if (point_ != nullptr) return E_UNEXPECTED;
  IConnectionPointContainer* points = nullptr;
  HRESULT hr = control_->QueryInterface(IID_IConnectionPointContainer,
                                        reinterpret_cast<void**>(&points));
  if (FAILED(hr)) return hr;
  hr = points->FindConnectionPoint(eventsIid, &point_);
  points->Release();
  if (FAILED(hr)) {
    point_ = nullptr;
    return hr;
  }
  sink_ = EventSink::Create(eventsIid);
  hr = point_->Advise(static_cast<IDispatch*>(sink_), &cookie_);
  if (FAILED(hr)) {
    point_->Release();
    point_ = nullptr;
    sink_->Release();
    sink_ = nullptr;
  }
  return hr;
}

HRESULT TestContainer::Unadvise() {
  if (point_ == nullptr) return S_FALSE;
  const HRESULT hr = point_->Unadvise(cookie_);
  point_->Release();
  point_ = nullptr;
  cookie_ = 0;
  return hr;
}

HRESULT TestContainer::UseScriptingSite(std::u16string pageUrl, LONG zone) {
  if (control_ == nullptr) return OLE_E_NOCONNECTION;
  if (desktopSite_ != nullptr) return E_UNEXPECTED;
  IOleObject* object = nullptr;
  HRESULT hr = control_->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&object));
  if (FAILED(hr)) return hr;
  ScriptingSite* site = ScriptingSite::Create(std::move(pageUrl), zone);
  hr = object->SetClientSite(site);
  object->Release();
  if (FAILED(hr)) {
    site->Release();
    return hr;
  }
  if (site_ != nullptr) site_->Release();
  site_ = site;
  return S_OK;
}

HRESULT TestContainer::UseDesktopSite(HWND window) {
  if (control_ == nullptr) return OLE_E_NOCONNECTION;
  if (desktopSite_ != nullptr || site_ != nullptr) return E_UNEXPECTED;
  pgr::ui::OleControlSite* site = pgr::ui::OleControlSite::Create(window);
  if (site == nullptr) return E_INVALIDARG;
  const HRESULT hr = site->Attach(control_);
  if (FAILED(hr)) {
    site->Release();
    return hr;
  }
  desktopSite_ = site;
  return S_OK;
}

void TestContainer::Release() {
  Unadvise();
  if (desktopSite_ != nullptr) {
    desktopSite_->Close();
    desktopSite_->Release();
    desktopSite_ = nullptr;
  }
  if (control_ != nullptr && site_ != nullptr) {
    IOleObject* object = nullptr;
    if (SUCCEEDED(control_->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&object)))) {
      object->SetClientSite(nullptr);
      object->Release();
    }
  }
  if (site_ != nullptr) {
    site_->Release();
    site_ = nullptr;
  }
  if (sink_ != nullptr) {
    sink_->Release();
    sink_ = nullptr;
  }
  if (control_ != nullptr) {
    control_->Release();
    control_ = nullptr;
  }
}

VARIANT LongArg(LONG value) {
  VARIANT v{};
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}

VARIANT TextArg(std::u16string_view value) {
  VARIANT v{};
  v.vt = VT_BSTR;
  v.bstrVal = pgr::com::BstrFrom(value);
  return v;
}

VARIANT BoolArg(bool value) {
  VARIANT v{};
  v.vt = VT_BOOL;
  v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}

}  // namespace pgr::testcontainer
