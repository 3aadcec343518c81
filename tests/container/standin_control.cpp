// A stand-in control for the container's tests, built into a copy of the control library
// (the same module and exports) until the control object's COM face is there. It answers
// the few members the tests drive, by the control's own DISPIDs, fires its open and close
// events and one login event with an event parameter object, and tells what its client
// site looks like. Each object holds the module's lock while it lives, as the control does.

#include <atomic>
#include <string>

#include "platform/com/connection_point.h"
#include "platform/com/dispatch.h"
#include "platform/ui/ole_control.h"
#include "platform/ui/ole_page.h"
#include "platform/ui/ole_site.h"
#include "products/control/control_object.h"
#include "products/control/module/sabrel_module.h"

namespace {

using pgr::com::DispArgs;
using pgr::com::DispMember;
using pgr::com::DispatchTable;

// ---- the event parameter object: Handled and Canceled ----

class EventParam final : public IDispatch {
 public:
  VARIANT_BOOL handled = VARIANT_FALSE;
  VARIANT_BOOL canceled = VARIANT_FALSE;

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IDispatch) {
      *object = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (count) *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override {
    return Table().GetIDsOfNames(iid, names, count, lcid, ids);
  }
  HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* exception, UINT* argError) override {
    return Table().Invoke(this, id, iid, lcid, flags, params, result, exception, argError);
  }

 private:
  static EventParam& Self(void* object) { return *static_cast<EventParam*>(object); }
  static const DispatchTable& Table() {
    static const DispMember members[] = {
        {1, u"Handled", DISPATCH_PROPERTYGET, VT_BOOL,
         [](void* o, DispArgs& a) { a.ReturnBool(Self(o).handled); return S_OK; }},
        {1, u"Handled", DISPATCH_PROPERTYPUT, VT_EMPTY,
         [](void* o, DispArgs& a) { Self(o).handled = a.Bool(0); return S_OK; }, 0, 1,
         {{VT_BOOL}}},
        {2, u"Canceled", DISPATCH_PROPERTYGET, VT_BOOL,
         [](void* o, DispArgs& a) { a.ReturnBool(Self(o).canceled); return S_OK; }},
        {2, u"Canceled", DISPATCH_PROPERTYPUT, VT_EMPTY,
         [](void* o, DispArgs& a) { Self(o).canceled = a.Bool(0); return S_OK; }, 0, 1,
         {{VT_BOOL}}},
    };
    static const DispatchTable table(members, std::size(members));
    return table;
  }
  std::atomic<ULONG> refs_{1};
};

// ---- the control ----

class StandinControl final : public IDispatch,
                             public IConnectionPointContainer,
                             public pgr::ui::OleControlBase {
 public:
  StandinControl()
      : OleControlBase(QRavix::Module::LibraryIds().clsid, QRavix::Module::kOleMiscStatus),
        events_(static_cast<IDispatch*>(this), this, QRavix::Module::LibraryIds().eventsIid) {
    QRavixModule::Instance().Lock();
  }

  // IUnknown
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (iid == IID_IUnknown || iid == IID_IDispatch) {
      *object = static_cast<IDispatch*>(this);
    } else if (iid == IID_IConnectionPointContainer) {
      *object = static_cast<IConnectionPointContainer*>(this);
    } else if (QueryContainmentInterface(iid, object)) {
      return S_OK;
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  // IDispatch
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (count) *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override {
    return Table().GetIDsOfNames(iid, names, count, lcid, ids);
  }
  HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* exception, UINT* argError) override {
    return Table().Invoke(this, id, iid, lcid, flags, params, result, exception, argError);
  }

  // IConnectionPointContainer
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) override {
    pgr::com::ConnectionPoint* all[] = {&events_};
    return pgr::com::EnumConnectionPointsOf(all, 1, points);
  }
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override {
    pgr::com::ConnectionPoint* all[] = {&events_};
    return pgr::com::FindConnectionPointIn(all, 1, iid, point);
  }

 protected:
  IUnknown* ControllingUnknown() override { return static_cast<IDispatch*>(this); }
  HWND CreateControlWindow(HWND, const RECT&) override { return nullptr; }

 private:
  ~StandinControl() { QRavixModule::Instance().Unlock(); }

  static StandinControl& Self(void* object) { return *static_cast<StandinControl*>(object); }

  void Fire(DISPID id, VARIANT* args = nullptr, UINT count = 0) { events_.Fire(id, args, count); }
  void FireOk(DISPID id, bool ok) {
    VARIANT arg{};
    arg.vt = VT_BOOL;
    arg.boolVal = ok ? VARIANT_TRUE : VARIANT_FALSE;
    Fire(id, &arg, 1);
  }

  // The page address the site gives, empty for a site without a page.
  std::u16string PageAddress() const {
    IServiceProvider* provider = nullptr;
    IOleClientSite* site = ClientSite();
    if (site == nullptr ||
        FAILED(site->QueryInterface(IID_IServiceProvider, reinterpret_cast<void**>(&provider)))) {
      return {};
    }
    IPgrPageLocation* page = nullptr;
    const HRESULT hr = provider->QueryService(SID_PgrPageLocation, IID_IPgrPageLocation,
                                              reinterpret_cast<void**>(&page));
    provider->Release();
    if (FAILED(hr) || page == nullptr) return {};
    BSTR url = nullptr;
    std::u16string text;
    if (SUCCEEDED(page->GetLocationURL(&url))) text = pgr::com::BstrView(url);
    SysFreeString(url);
    page->Release();
    return text;
  }

  static const DispatchTable& Table() {
    static const DispMember members[] = {
        {12, u"IsOpen", DISPATCH_PROPERTYGET, VT_BOOL,
         [](void* o, DispArgs& a) {
           a.ReturnBool(Self(o).open_ ? VARIANT_TRUE : VARIANT_FALSE);
           return S_OK;
         }},
        {31, u"HostAddress", DISPATCH_PROPERTYGET, VT_BSTR,
         [](void* o, DispArgs& a) {
           a.ReturnBstr(pgr::com::BstrFrom(Self(o).hostAddress_));
           return S_OK;
         }},
        {31, u"HostAddress", DISPATCH_PROPERTYPUT, VT_EMPTY,
         [](void* o, DispArgs& a) {
           Self(o).hostAddress_ = pgr::com::BstrView(a.Bstr(0));
           return S_OK;
         },
         0, 1, {{VT_BSTR}}},
        {32, u"PortNumber", DISPATCH_PROPERTYGET, VT_I4,
         [](void* o, DispArgs& a) {
           a.ReturnI4(Self(o).port_);
           return S_OK;
         }},
        {32, u"PortNumber", DISPATCH_PROPERTYPUT, VT_EMPTY,
         [](void* o, DispArgs& a) {
           Self(o).port_ = a.I4(0);
           return S_OK;
         },
         0, 1, {{VT_I4}}},
        {81, u"Open", DISPATCH_METHOD, VT_I4,
         [](void* o, DispArgs& a) {
           StandinControl& c = Self(o);
           c.Fire(1);
           c.open_ = true;
           c.FireOk(2, true);
           a.ReturnI4(0);
           return S_OK;
         }},
        {82, u"Close", DISPATCH_METHOD, VT_I4,
         [](void* o, DispArgs& a) {
           StandinControl& c = Self(o);
           c.Fire(3);
           c.open_ = false;
           c.FireOk(4, true);
           a.ReturnI4(0);
           return S_OK;
         }},
        // Fires OnLoginLdap (19: Reason, EventParam) and answers whether a container
        // handled it.
        {9001, u"FireLoginLdap", DISPATCH_METHOD, VT_BOOL,
         [](void* o, DispArgs& a) {
           auto* param = new EventParam;
           VARIANT args[2]{};
           args[1].vt = VT_I4;
           args[1].lVal = a.I4(0);
           args[0].vt = VT_DISPATCH;
           args[0].pdispVal = param;
           Self(o).Fire(19, args, 2);
           a.ReturnBool(param->handled);
           param->Release();
           return S_OK;
         },
         0, 1, {{VT_I4, 0, u"Reason"}}},
        {9002, u"SiteIsDesktop", DISPATCH_PROPERTYGET, VT_BOOL,
         [](void* o, DispArgs& a) {
           a.ReturnBool(Self(o).SiteIsDesktopContainer() ? VARIANT_TRUE : VARIANT_FALSE);
           return S_OK;
         }},
        {9003, u"PageAddress", DISPATCH_PROPERTYGET, VT_BSTR,
         [](void* o, DispArgs& a) {
           a.ReturnBstr(pgr::com::BstrFrom(Self(o).PageAddress()));
           return S_OK;
         }},
    };
    static const DispatchTable table(members, std::size(members));
    return table;
  }

  std::atomic<ULONG> refs_{1};
  pgr::com::ConnectionPoint events_;
  bool open_ = false;
  std::u16string hostAddress_;
  LONG port_ = 0;
};

HRESULT CreateStandin(IUnknown* outer, REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  auto* control = new StandinControl;
  const HRESULT hr = control->QueryInterface(iid, out);
  control->Release();
  return hr;
}

__attribute__((constructor)) void UseStandin() { QRavix::Module::SetControlCreator(&CreateStandin); }

}  // namespace
