/*
 * Serves the control's class object to COM and writes or removes the library's registration.
 * GetClassObject checks the class id and hands out the one static factory, which passes creation
 * on to CreateSabrelControl. The factory keeps no count of its own: its references and server
 * locks go to QRavixModule, whose total CanUnloadNow tests. Registration first builds plain
 * descriptions from the ids and the module path, then gives them to pgr::com step by step.
 */
#include "products/control/module/sabrel_module.h"

#include "products/control/control_object.h"

namespace QRavix::Module {
namespace {

// The control's class object. It lives as long as the library; while a client holds a
// reference to it, or has locked it, the library stays loaded: each of those is one lock of
// the module, counted with the living controls.
class ClassFactory final : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
      *object = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override {
    QRavixModule::Instance().Lock();
    // The total for the whole module, not for this object: with one control alive and nothing else
    // locked, a first reference returns 2.
    return static_cast<ULONG>(QRavixModule::Instance().GetLockCount());
  }
  // Nothing is deleted at zero, because the factory is a static object.
  ULONG Release() override {
    QRavixModule::Instance().Unlock();
    return static_cast<ULONG>(QRavixModule::Instance().GetLockCount());
  }
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    // An aggregating outer object may ask only for the inner object's own IUnknown.
    if (outer != nullptr && iid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    const HRESULT hr = CreateSabrelControl(outer, iid, object);
    // A failed creation must hand the caller null, whatever the call left there.
    if (FAILED(hr)) *object = nullptr;
    return hr;
  }
  HRESULT LockServer(BOOL lock) override {
    if (lock) {
      QRavixModule::Instance().Lock();
    } else {
      QRavixModule::Instance().Unlock();
    }
    return S_OK;
  }
};

ClassFactory g_factory;

}  // namespace

HRESULT CanUnloadNow() { return QRavixModule::Instance().GetLockCount() == 0 ? S_OK : S_FALSE; }

HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (clsid != LibraryIds().clsid) return CLASS_E_CLASSNOTAVAILABLE;
  // On success this takes the client's reference, so CanUnloadNow gives S_FALSE until it is
  // released.
  return g_factory.QueryInterface(iid, out);
}

pgr::com::ServerRegistration ClassRegistration(const Ids& ids, const std::u16string& modulePath) {
  pgr::com::ServerRegistration r;
  r.clsid = ids.clsid;
  r.description = kClassDescription;
  r.libraryPath = modulePath;
  r.threadingModel = u"Apartment";
  r.progId = kProgId;
  r.versionIndependentProgId = kVersionIndependentProgId;
  r.insertable = true;
  r.programmable = true;
  r.control = true;
  r.toolboxBitmapId = kToolboxBitmapId;
  r.hasMiscStatus = true;
  r.miscStatus = kOleMiscStatus;
  r.appId = ids.appId;
  r.typeLib = ids.libId;
  r.version = u"1.0";
  return r;
}

pgr::com::TypeLibRegistration TypeLibRegistration(const Ids& ids,
                                                  const std::u16string& modulePath) {
  pgr::com::TypeLibRegistration r;
  r.libId = ids.libId;
  r.major = 1;
  r.minor = 0;
  r.lcid = kTypeLibLocale;
  r.description = kTypeLibDescription;
  r.libraryPath = modulePath;
  std::u16string folder = modulePath;
  const std::size_t slash = folder.find_last_of(u'/');
  // Cuts the file name and its slash: "/opt/a/x.so" gives "/opt/a". A path with no slash gives an
  // empty folder.
  folder.resize(slash == std::u16string::npos ? 0 : slash);
  r.helpDir = folder;
  r.interfaces = ids.interfaces;
  return r;
}

HRESULT RegisterServer(const Ids& ids, const std::u16string& modulePath) {
  // Tested before the first key is written, so an empty path changes nothing. A later failure
  // leaves the keys of the steps already done.
  if (modulePath.empty()) return E_UNEXPECTED;
  HRESULT hr = pgr::com::RegisterAppId(ids.appId, kAppName);
  if (FAILED(hr)) return hr;
  hr = pgr::com::RegisterInprocServer(ClassRegistration(ids, modulePath));
  if (FAILED(hr)) return hr;
  return pgr::com::RegisterTypeLibKeys(TypeLibRegistration(ids, modulePath));
}

HRESULT UnregisterServer(const Ids& ids, const std::u16string& modulePath) {
  // Rebuilds the same descriptions that registration used, so the ids and path should be the ones
  // registered.
  HRESULT hr = pgr::com::UnregisterInprocServer(ClassRegistration(ids, modulePath));
  if (FAILED(hr)) return hr;
  hr = pgr::com::UnregisterTypeLibKeys(TypeLibRegistration(ids, modulePath));
  if (FAILED(hr)) return hr;
  return pgr::com::UnregisterAppId(ids.appId, kAppName);
}

}  // namespace QRavix::Module
